// FileReaderBase: opening and closing through the caller's table, the kept
// source name, and the locked positioned read with its three answers.
#include "source/file_reader_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_source.h"

namespace psreader {
namespace {

using test::MemorySource;
using test::Utf16;

// The base class is abstract; the reader operations are not under test here.
class PlainReader : public FileReaderBase {
public:
    std::uint32_t SetParameter(std::uint32_t, void*) override { return ERR_NOT_IMPLEMENTED; }
    std::uint32_t GetParameter(std::uint32_t, void*) override { return ERR_NOT_IMPLEMENTED; }
    std::uint32_t GetTrack(std::int32_t, TrackInterface**) override { return ERR_UNAVAILABLE; }
    std::uint32_t ReleaseTrack(TrackInterface*) override { return ERR_NONE; }
};

std::u16string Name(const FileReaderBase& reader) {
    return std::u16string(reinterpret_cast<const char16_t*>(reader.SourceName()));
}

std::vector<std::uint8_t> Counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(FileReaderBase, KeepsTheNameThroughOpenAndClose) {
    MemorySource source(Counting(100));
    PlainReader reader;
    EXPECT_EQ(Name(reader), u"No File");
    ASSERT_EQ(reader.Open(source.Name(), MemorySource::Operations()), ERR_NONE);
    std::u16string opened(reinterpret_cast<const char16_t*>(source.Name()));
    EXPECT_EQ(Name(reader), opened);
    EXPECT_EQ(reader.Close(), ERR_NONE);
    EXPECT_EQ(Name(reader), opened);
    EXPECT_EQ(source.Modes(), std::vector<std::uint32_t>{SOURCE_MODE_READ});
}

TEST(FileReaderBase, RefusesANullTableAndAnUnopenableSource) {
    MemorySource source(Counting(100));
    PlainReader reader;
    EXPECT_EQ(reader.Open(source.Name(), nullptr), ERR_INVALID_ARG);
    source.FailOpen(true);
    EXPECT_EQ(reader.Open(source.Name(), MemorySource::Operations()), ERR_UNAVAILABLE);
    EXPECT_EQ(Name(reader), u"No File");
    EXPECT_EQ(reader.Close(), ERR_NONE);
    EXPECT_EQ(source.Closes(), 0);
}

TEST(FileReaderBase, ClosesTheSourceOnceWhateverTheCalls) {
    MemorySource source(Counting(100));
    {
        PlainReader reader;
        ASSERT_EQ(reader.Open(source.Name(), MemorySource::Operations()), ERR_NONE);
        reader.Close();
        reader.Close();
        EXPECT_EQ(source.Closes(), 1);
        ASSERT_EQ(reader.Open(source.Name(), MemorySource::Operations()), ERR_NONE);
    }  // the destructor closes what is still open
    EXPECT_EQ(source.Closes(), 2);
    EXPECT_EQ(source.OpenHandles(), 0);
}

TEST(FileReaderBase, CutsANameTooLongToKeep) {
    std::string longName(400, 'x');
    // The memory source is found by its own name; a name it does not know
    // fails to open, so check the cut through a source whose table accepts any.
    static std::vector<std::uint16_t> seen;
    static FileOperations ops = *MemorySource::Operations();
    MemorySource source(Counting(10));
    static const std::uint16_t* realName;
    realName = source.Name();
    ops.openSource = [](const std::uint16_t* name, std::uint32_t mode) -> void* {
        seen.assign(name, name + std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(name)));
        return MemorySource::Operations()->openSource(realName, mode);
    };
    auto name = Utf16(longName);
    PlainReader reader;
    ASSERT_EQ(reader.Open(name.data(), &ops), ERR_NONE);
    EXPECT_EQ(seen.size(), 400u);  // the caller's table receives the whole name
    EXPECT_EQ(Name(reader), std::u16string(SOURCE_NAME_UNITS - 1, u'x'));
}

TEST(FileReaderBase, ReadAtAnswers) {
    MemorySource source(Counting(1000));
    PlainReader reader;
    std::uint8_t buffer[16] = {};
    std::uint32_t size = 16;
    EXPECT_EQ(reader.ReadAt(buffer, 0, &size), READ_AT_FAILED);  // closed
    EXPECT_EQ(size, 16u);

    ASSERT_EQ(reader.Open(source.Name(), MemorySource::Operations()), ERR_NONE);
    EXPECT_EQ(reader.ReadAt(buffer, 500, &size), READ_AT_DONE);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(500));
    EXPECT_EQ(buffer[15], static_cast<std::uint8_t>(515));

    source.ClearCalls();
    source.AnswerAgainNext(1);  // the seek answers -2: no read is made
    size = 16;
    EXPECT_EQ(reader.ReadAt(buffer, 0, &size), READ_AT_AGAIN);
    EXPECT_EQ(size, 0u);
    for (const auto& call : source.Calls()) EXPECT_NE(call.kind, MemorySource::CallKind::Read);

    source.AnswerAgainAtCall(source.SourceCalls() + 2);  // the read answers -2
    size = 16;
    EXPECT_EQ(reader.ReadAt(buffer, 0, &size), READ_AT_AGAIN);
    EXPECT_EQ(size, 0u);

    source.FailAtCall(source.SourceCalls() + 1);
    size = 16;
    EXPECT_EQ(reader.ReadAt(buffer, 0, &size), READ_AT_FAILED);
    EXPECT_EQ(size, 0u);
    for (auto origin : source.Origins()) EXPECT_EQ(origin, static_cast<std::uint32_t>(SEEK_FROM_START));
}

}  // namespace
}  // namespace psreader
