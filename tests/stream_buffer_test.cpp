// StreamBuffer over an in-memory source: window arithmetic, direct reads and
// forward seeks for long spans, step-backs across the window start, -2
// answers and the failures at the source's end.
#include "source/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "support/memory_source.h"

namespace psreader {
namespace {

using test::MemorySource;

constexpr std::uint32_t kWindow = 0x10000;

// Byte i of the source is a function of i, so every delivered byte shows
// where it came from.
std::vector<std::uint8_t> Pattern(std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7u) ^ (i >> 9));
    return bytes;
}

class StreamBufferTest : public ::testing::Test {
protected:
    void Open(std::uint32_t size, std::uint32_t window = kWindow) {
        source = std::make_unique<MemorySource>(Pattern(size));
        handle = MemorySource::Operations()->openSource(source->Name(), SOURCE_MODE_READ);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(stream.Attach(handle, MemorySource::Operations(), 0, window));
        source->ClearCalls();
    }
    void TearDown() override {
        stream.Detach();
        if (handle != nullptr) MemorySource::Operations()->closeSource(handle);
    }
    // Brings the stream to cursor 65000 in a full first window.
    void StandAt65000() {
        ASSERT_TRUE(stream.SkipBytes(65000));
        ASSERT_EQ(stream.Cursor(), 65000u);
        ASSERT_EQ(stream.ValidBytes(), kWindow);
        source->ClearCalls();
    }
    std::vector<MemorySource::Call> ReadsAndSeeks() const {
        std::vector<MemorySource::Call> out;
        for (const auto& call : source->Calls())
            if (call.kind == MemorySource::CallKind::Read || call.kind == MemorySource::CallKind::Seek)
                out.push_back(call);
        return out;
    }
    void ExpectBytes(const std::vector<std::uint8_t>& got, std::uint32_t from) const {
        const auto& all = source->Bytes();
        ASSERT_LE(from + got.size(), all.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], all[from + i]) << "byte " << i << " of a read from " << from;
    }

    std::unique_ptr<MemorySource> source;
    void* handle = nullptr;
    StreamBuffer stream;
};

TEST_F(StreamBufferTest, LongReadGoesStraightToTheDestinationInWholeWindows) {
    Open(600000);
    StandAt65000();
    std::vector<std::uint8_t> out(200000);
    ASSERT_TRUE(stream.ReadBytes(out.data(), 200000));
    ExpectBytes(out, 65000);
    EXPECT_EQ(stream.Cursor(), 2856u);
    EXPECT_EQ(stream.FilePosition(), 265000u);
    auto calls = ReadsAndSeeks();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, MemorySource::CallKind::Read);
    EXPECT_EQ(calls[0].first, 196608u);  // three windows, direct
    EXPECT_EQ(calls[1].first, kWindow);  // then one fill
}

TEST_F(StreamBufferTest, ExactlyTwoWindowsBeyondLeavesTheCursorAtTheWindowEnd) {
    Open(600000);
    StandAt65000();
    std::vector<std::uint8_t> out(536 + 131072);
    ASSERT_TRUE(stream.ReadBytes(out.data(), static_cast<std::uint32_t>(out.size())));
    ExpectBytes(out, 65000);
    auto calls = ReadsAndSeeks();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, kWindow);
    EXPECT_EQ(stream.Cursor(), stream.ValidBytes());
    EXPECT_EQ(stream.FilePosition(), 65000u + 536 + 131072);
}

TEST_F(StreamBufferTest, LongSkipIsOneForwardSeekAndOneFill) {
    Open(600000);
    StandAt65000();
    ASSERT_TRUE(stream.SkipBytes(200000));
    auto calls = ReadsAndSeeks();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, MemorySource::CallKind::Seek);
    EXPECT_EQ(calls[0].first, 196608u);
    EXPECT_EQ(calls[0].second, static_cast<std::uint32_t>(SEEK_FROM_CURRENT));
    EXPECT_EQ(calls[1].kind, MemorySource::CallKind::Read);
    EXPECT_EQ(stream.Cursor(), 2856u);
    EXPECT_EQ(stream.FilePosition(), 265000u);
    std::vector<std::uint8_t> out(100);
    ASSERT_TRUE(stream.ReadBytes(out.data(), 100));
    ExpectBytes(out, 265000);
}

TEST_F(StreamBufferTest, ZeroCountsChangeNothing) {
    Open(1000);
    std::uint8_t byte = 0;
    ASSERT_TRUE(stream.ReadBytes(&byte, 1));
    source->ClearCalls();
    EXPECT_TRUE(stream.ReadBytes(&byte, 0));
    EXPECT_TRUE(stream.SkipBytes(0));
    EXPECT_TRUE(stream.StepBack(0));
    EXPECT_EQ(stream.Cursor(), 1u);
    EXPECT_EQ(stream.FilePosition(), 1u);
    EXPECT_TRUE(ReadsAndSeeks().empty());
}

TEST_F(StreamBufferTest, ReadEndingAtTheWindowEndIsServedFromMemoryAndTheNextByteRefills) {
    Open(200000, 4096);
    std::vector<std::uint8_t> out(4096);
    ASSERT_TRUE(stream.ReadBytes(out.data(), 4096));
    EXPECT_EQ(source->Reads(), 1);
    std::vector<std::uint8_t> one(1);
    ASSERT_TRUE(stream.ReadBytes(one.data(), 1));
    EXPECT_EQ(source->Reads(), 2);
    ExpectBytes(one, 4096);
}

TEST_F(StreamBufferTest, SeekInsideTheWindowMakesNoSourceCall) {
    Open(200000, 4096);
    ASSERT_TRUE(stream.SeekTo(10000));  // fill at 10000..14095
    ASSERT_EQ(stream.ValidBytes(), 4096u);
    ASSERT_TRUE(stream.SkipBytes(100));
    source->ClearCalls();
    struct Case {
        std::uint32_t target;
        bool inside;
    } cases[] = {{10000, true}, {14096, true}, {12000, true}, {9999, false}, {14097, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(stream.SeekTo(10000));  // back to the window's start (inside)
        source->ClearCalls();
        ASSERT_TRUE(stream.SeekTo(c.target)) << c.target;
        EXPECT_EQ(ReadsAndSeeks().empty(), c.inside) << c.target;
        EXPECT_EQ(stream.FilePosition(), c.target);
        std::vector<std::uint8_t> out(8);
        ASSERT_TRUE(stream.ReadBytes(out.data(), 8));
        ExpectBytes(out, c.target);
        if (!c.inside) {
            ASSERT_TRUE(stream.SeekTo(10000));
        }
    }
}

TEST_F(StreamBufferTest, StepBackAcrossTheWindowStartRereadsTheSameBytes) {
    Open(200000, 4096);
    std::vector<std::uint8_t> first(4097);
    ASSERT_TRUE(stream.ReadBytes(first.data(), 4097));  // cursor 1 in the second window
    ASSERT_EQ(stream.Cursor(), 1u);
    ASSERT_TRUE(stream.StepBack(2));
    EXPECT_EQ(stream.FilePosition(), 4095u);
    std::vector<std::uint8_t> again(2);
    ASSERT_TRUE(stream.ReadBytes(again.data(), 2));
    EXPECT_EQ(again[0], first[4095]);
    EXPECT_EQ(again[1], first[4096]);
}

TEST_F(StreamBufferTest, RepeatsAgainAnswersUntilTheSourceDelivers) {
    Open(100000, 4096);
    source->AnswerAgainNext(5);
    std::vector<std::uint8_t> out(10000);
    ASSERT_TRUE(stream.ReadBytes(out.data(), 10000));
    ExpectBytes(out, 0);
    source->AnswerAgainNext(3);
    ASSERT_TRUE(stream.SeekTo(50000));
    ASSERT_TRUE(stream.ReadBytes(out.data(), 100));
    out.resize(100);
    ExpectBytes(out, 50000);
}

TEST_F(StreamBufferTest, ReadInPlaceAcrossTheWindowEndReturnsNullAndMovesNothing) {
    Open(100000, 4096);
    ASSERT_TRUE(stream.SkipBytes(4000));
    EXPECT_EQ(stream.ReadInPlace(97), nullptr);
    EXPECT_EQ(stream.Cursor(), 4000u);
    EXPECT_EQ(stream.FilePosition(), 4000u);
    const std::uint8_t* bytes = stream.ReadInPlace(96);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], source->Bytes()[4000]);
    EXPECT_EQ(stream.Cursor(), 4096u);
}

TEST_F(StreamBufferTest, SkipBeyondTheSourceEndSucceedsThenReadsFail) {
    Open(10000, 4096);
    std::uint8_t byte;
    ASSERT_TRUE(stream.ReadBytes(&byte, 1));
    // The skip ends at 11001; the fill after its forward seek still
    // delivers the source's last 1808 bytes.
    ASSERT_TRUE(stream.SkipBytes(11000));
    EXPECT_GT(stream.Cursor(), stream.ValidBytes());
    EXPECT_FALSE(stream.ReadBytes(&byte, 1));
    EXPECT_EQ(stream.ReadInPlace(1), nullptr);
}

TEST_F(StreamBufferTest, SourceFailuresAndShortSourcesFail) {
    Open(10000, 4096);
    std::vector<std::uint8_t> out(20000);
    EXPECT_FALSE(stream.ReadBytes(out.data(), 20000));  // the source ends too soon
    ASSERT_TRUE(stream.SeekTo(5000));
    source->FailSeeks(true);
    EXPECT_FALSE(stream.SeekTo(0));
    source->FailSeeks(false);
    source->FailReads(true);
    EXPECT_FALSE(stream.SeekTo(1));
}

TEST_F(StreamBufferTest, AttachRefusesMissingHandleTableOrMemory) {
    Open(1000);
    StreamBuffer other;
    EXPECT_FALSE(other.Attach(nullptr, MemorySource::Operations(), 0, kWindow));
    EXPECT_FALSE(other.Attach(handle, nullptr, 0, kWindow));
    platform::FailAllAllocations(true);
    EXPECT_FALSE(other.Attach(handle, MemorySource::Operations(), 0, kWindow));
    platform::ResetFaults();
    EXPECT_TRUE(other.Attach(handle, MemorySource::Operations(), 0, kWindow));
}

TEST_F(StreamBufferTest, ShortReadsAreAskedAgainUntilTheWindowIsFull) {
    // A source that delivers at most 1000 bytes a call (a pipe): each fill
    // asks again until the window is full, and only the source's end leaves
    // it short.
    Open(10000, 4096);
    source->LimitReads(1000);
    std::vector<std::uint8_t> out(6000);
    ASSERT_TRUE(stream.ReadBytes(out.data(), 900));
    ExpectBytes(std::vector<std::uint8_t>(out.begin(), out.begin() + 900), 0);
    EXPECT_EQ(stream.ValidBytes(), 4096u);
    EXPECT_EQ(source->Reads(), 5);  // 4 x 1000 + 96
    ASSERT_TRUE(stream.ReadBytes(out.data(), 6000));
    ExpectBytes(out, 900);
    ASSERT_TRUE(stream.SeekTo(8500));  // beyond the window: a new fill
    EXPECT_EQ(stream.ValidBytes(), 1500u);
    ASSERT_TRUE(stream.ReadBytes(out.data(), 1500));
    EXPECT_FALSE(stream.ReadBytes(out.data(), 1));
}

TEST_F(StreamBufferTest, AfterAFailedFillOnlyAnAbsoluteSeekReadsAgain) {
    Open(100000, 4096);
    std::vector<std::uint8_t> out(16);
    ASSERT_TRUE(stream.SeekTo(8192));
    ASSERT_TRUE(stream.ReadBytes(out.data(), 16));
    // The next fill fails: where the source now stands is unknown, so the
    // window's bytes may be served but nothing may be read relative to it.
    source->FailAtCall(source->SourceCalls() + 1);
    ASSERT_TRUE(stream.SkipBytes(4096 - 16));  // to the window's end, from memory
    EXPECT_FALSE(stream.ReadBytes(out.data(), 16));
    EXPECT_FALSE(stream.SkipBytes(10));
    // A seek back to the window's start is not served from the stale
    // window: it seeks the source and delivers the right bytes.
    source->ClearCalls();
    ASSERT_TRUE(stream.SeekTo(8192));
    EXPECT_FALSE(ReadsAndSeeks().empty());
    ASSERT_TRUE(stream.ReadBytes(out.data(), 16));
    ExpectBytes(out, 8192);
    ASSERT_TRUE(stream.SkipBytes(5000));
    ASSERT_TRUE(stream.ReadBytes(out.data(), 16));
    ExpectBytes(out, 8192 + 16 + 5000);
}

TEST_F(StreamBufferTest, AfterAShortFillEverySeekDeliversTheBytesItNames) {
    // A 40-byte source in 16-byte windows: a 24-byte read from 20 needs bytes
    // up to 44, and the fill that should finish it delivers only 36 to 39.
    // The window then holds bytes its bookkeeping does not describe, so a
    // seek anywhere must deliver the source's own bytes again.
    for (std::uint32_t target : {0u, 12u, 14u, 16u, 20u, 22u, 34u, 36u}) {
        Open(40, 16);
        std::vector<std::uint8_t> out(24);
        ASSERT_TRUE(stream.SeekTo(20));
        ASSERT_FALSE(stream.ReadBytes(out.data(), 24));
        ASSERT_TRUE(stream.SeekTo(target)) << "target " << target;
        out.resize(4);
        ASSERT_TRUE(stream.ReadBytes(out.data(), 4)) << "target " << target;
        ExpectBytes(out, target);
        TearDown();
        handle = nullptr;
    }
}

}  // namespace
}  // namespace psreader
