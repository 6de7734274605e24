// The preview reader through the exported functions: whole pictures in stream
// order, the leading-B-picture filter, the times of untimed pictures, the end
// of the source (which closes the last picture) and pictures too large for a
// slot, on byte-level streams made with PsWriter and on the committed
// ffmpeg/mplex streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "psreader.h"
#include "support/expected_stream_check.h"
#include "support/memory_source.h"
#include "support/player.h"
#include "support/ps_writer.h"

namespace psreader {
namespace test {
namespace {

constexpr std::uint8_t VIDEO_ID = 0xE0;
constexpr std::size_t GUARD_BYTES = 64;
constexpr std::uint8_t GUARD_VALUE = 0xA5;

struct Frame {
    Bytes bytes;
    std::uint32_t time = 0;
};

// One preview reader over an in-memory source. Every frame is fetched into a
// buffer of exactly maxSampleSize + 4 bytes followed by a guard area, so a
// write past what the caller was told to provide is seen.
class PreviewSession {
public:
    explicit PreviewSession(Bytes bytes) : source(std::move(bytes)) {}
    ~PreviewSession() {
        if (reader != nullptr) kxDromoFileClose(reader);
    }
    PreviewSession(const PreviewSession&) = delete;
    PreviewSession& operator=(const PreviewSession&) = delete;

    std::uint32_t Open() {
        std::uint32_t result = kxDromoFileOpenPrvw(&reader, source.Name(), MemorySource::Operations());
        if (result != ERR_NONE) return result;
        void* track = nullptr;
        result = kxDromoTrackOpen(&track, reader, 0);
        if (result != ERR_NONE) return result;
        TrackInfo info = {};
        result = kxDromoTrackInfo(reader, track, &info);
        maxSampleSize = info.maxSampleSize;
        return result;
    }

    std::uint32_t Next(Frame* out) {
        std::vector<std::uint8_t> buffer(maxSampleSize + 4 + GUARD_BYTES, GUARD_VALUE);
        PreviewFrame frame = {buffer.data(), 0xDEADBEEF, 0xDEADBEEF, 0};
        std::uint32_t result = kxDromoTrackGetNextFramePrvw(reader, nullptr, &frame);
        for (std::size_t i = maxSampleSize + 4; i < buffer.size(); ++i) {
            if (buffer[i] != GUARD_VALUE) overrun = true;
        }
        if (result == ERR_NONE) {
            if (frame.size > maxSampleSize + 4 || frame.filled != 1) overrun = true;
            std::uint32_t size = frame.size > maxSampleSize + 4 ? maxSampleSize + 4 : frame.size;
            out->bytes.assign(buffer.begin(), buffer.begin() + size);
            out->time = frame.time;
        }
        return result;
    }

    // Frames until the first result other than ERR_NONE, which is stored.
    std::vector<Frame> ReadAll(std::uint32_t* endResult) {
        std::vector<Frame> frames;
        for (;;) {
            Frame frame;
            std::uint32_t result = Next(&frame);
            if (result != ERR_NONE) {
                *endResult = result;
                return frames;
            }
            frames.push_back(std::move(frame));
        }
    }

    void* reader = nullptr;
    std::uint32_t maxSampleSize = 0;
    bool overrun = false;
    MemorySource source;
};

// ---------------------------------------------------------------------------
// Byte-level streams
// ---------------------------------------------------------------------------

struct Pic {
    PictureKind kind;
    std::size_t sliceBytes = 16;
};

struct Packet {
    std::int64_t ms = NO_TIMESTAMP;  // PTS in ms, or none
    std::vector<Pic> pictures;
};

struct Built {
    Bytes data;
    std::vector<Bytes> pictures;  // every coded picture, its start code included
};

// An MPEG-1 system stream with one video PES packet per entry; the first
// payload opens with a sequence header and a GOP header. Picture i carries
// temporal_reference i, so every picture's bytes differ.
Built BuildStream(const std::vector<Packet>& packets, const SequenceFields& fields = SequenceFields()) {
    Built built;
    PsWriter writer;
    writer.Mpeg1Pack();
    for (std::size_t p = 0; p < packets.size(); ++p) {
        Bytes payload;
        if (p == 0) payload = Join({SequenceHeader(fields), GopHeader()});
        for (const Pic& pic : packets[p].pictures) {
            Bytes coded = CodedPicture(static_cast<std::uint16_t>(built.pictures.size()), pic.kind, pic.sliceBytes);
            payload.insert(payload.end(), coded.begin(), coded.end());
            built.pictures.push_back(std::move(coded));
        }
        PesOptions options;
        options.form = PesForm::Mpeg1;
        // Decoding times given too: the index times its pictures with them.
        if (packets[p].ms != NO_TIMESTAMP) {
            options.pts = options.dts = static_cast<std::int64_t>(TicksFromMs(packets[p].ms));
        }
        writer.Pes(VIDEO_ID, options, payload);
    }
    built.data = writer.Take();
    return built;
}

// Expected frame: which picture, at which time.
using Expected = std::vector<std::pair<std::size_t, std::uint32_t>>;

void ExpectFrames(const Built& built, const std::vector<Frame>& frames, const Expected& expected) {
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frames[i].bytes, built.pictures[expected[i].first]) << "picture " << expected[i].first;
        EXPECT_EQ(frames[i].time, expected[i].second);
    }
}

constexpr PictureKind I = PictureKind::I;
constexpr PictureKind P = PictureKind::P;
constexpr PictureKind B = PictureKind::B;

struct StreamCase {
    const char* name;
    std::vector<Packet> packets;
    Expected expected;
};

// In every case the last picture of the source, which no start code closes,
// is delivered too: the end of the source closes it.
const StreamCase kStreamCases[] = {
    {"leading I drops the B pictures right after it",
     {{1000, {{I}}}, {1040, {{B}}}, {1080, {{B}}}, {1120, {{P}}}, {1160, {{B}}}, {1200, {{P}}}},
     {{0, 0}, {3, 120}, {4, 160}, {5, 200}}},
    {"leading P drops nothing",
     {{1000, {{P}}}, {1040, {{B}}}, {1080, {{B}}}, {1120, {{P}}}},
     {{0, 0}, {1, 40}, {2, 80}, {3, 120}}},
    {"an I picture ends the skipping too",
     {{1000, {{I}}}, {1040, {{B}}}, {1080, {{I}}}, {1120, {{B}}}, {1160, {{P}}}},
     {{0, 0}, {2, 80}, {3, 120}, {4, 160}}},
    {"pictures completed by one step come out in stream order",
     // The third payload closes P1 and then B2 and B3 into slots freed
     // earlier, so slot order differs from stream order. Its timestamp is
     // B2's alone: B3 and P4 follow B2 by a frame period each.
     {{1000, {{I}}}, {1120, {{P}}}, {1040, {{B}, {B}, {P}}}, {1240, {{P}}}},
     {{0, 0}, {1, 120}, {2, 40}, {3, 80}, {4, 120}, {5, 240}}},
    {"B pictures completed in the same step as the leading I are dropped",
     {{1000, {{I}, {B}, {B}, {P}}}, {1200, {{P}}}},
     {{0, 0}, {3, 120}, {4, 200}}},
    {"untimed pictures at 25 fps follow the last timed one by 40 ms each",
     {{1000, {{I}}},
      {NO_TIMESTAMP, {{P}}},
      {NO_TIMESTAMP, {{P}}},
      {1200, {{P}}},
      {NO_TIMESTAMP, {{P}}},
      {NO_TIMESTAMP, {{P}}}},
     {{0, 0}, {1, 40}, {2, 80}, {3, 200}, {4, 240}, {5, 280}}},
    {"untimed pictures before the first timed one are never delivered",
     {{NO_TIMESTAMP, {{P}}}, {NO_TIMESTAMP, {{P}}}, {2000, {{I}}}, {NO_TIMESTAMP, {{P}}}, {NO_TIMESTAMP, {{P}}}},
     {{2, 0}, {3, 40}, {4, 80}}},
};

TEST(PreviewReaderStreams, DeliversPicturesInOrderWithFilterAndTimes) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        Built built = BuildStream(c.packets);
        PreviewSession session(built.data);
        ASSERT_EQ(session.Open(), ERR_NONE);
        std::uint32_t end = ERR_NONE;
        std::vector<Frame> frames = session.ReadAll(&end);
        EXPECT_EQ(end, ERR_END_OF_STREAM);
        ExpectFrames(built, frames, c.expected);
        // The end is final.
        Frame frame;
        EXPECT_EQ(session.Next(&frame), ERR_END_OF_STREAM);
        EXPECT_EQ(session.Next(&frame), ERR_END_OF_STREAM);
        EXPECT_FALSE(session.overrun);
    }
}

TEST(PreviewReaderStreams, UntimedPicturesAdvanceByTheFramePeriod) {
    struct RateCase {
        std::uint8_t frameRateCode;
        std::uint32_t first;
        std::uint32_t second;
    };
    // Periods of 100000 / (frames per second x 100) ms, truncated; an
    // unknown rate (code 0) leaves untimed pictures at the last timed time.
    const RateCase cases[] = {{0, 0, 0}, {1, 41, 83}, {3, 40, 80}, {4, 33, 66}, {8, 16, 33}};
    for (const RateCase& c : cases) {
        SCOPED_TRACE("frame_rate_code " + std::to_string(c.frameRateCode));
        SequenceFields fields;
        fields.frameRateCode = c.frameRateCode;
        Built built = BuildStream({{500, {{P}}}, {NO_TIMESTAMP, {{P}}}, {NO_TIMESTAMP, {{P}}}, {900, {{P}}}}, fields);
        PreviewSession session(built.data);
        ASSERT_EQ(session.Open(), ERR_NONE);
        std::uint32_t end = ERR_NONE;
        ExpectFrames(built, session.ReadAll(&end), {{0, 0}, {1, c.first}, {2, c.second}, {3, 400}});
    }
}

// A 16 x 16 picture gives slots (and caller buffers) of 512 + 4 bytes. An I
// picture with a 504-byte slice is 512 bytes after its start code; a P
// picture with one is 513.
SequenceFields SmallPictures() {
    SequenceFields fields;
    fields.width = 16;
    fields.height = 16;
    return fields;
}

TEST(PreviewReaderStreams, DropsPicturesLargerThanTheSlot) {
    Built built = BuildStream(
        {{1000, {{I, 504}}}, {1040, {{P, 504}}}, {1080, {{P, 16}}}, {1120, {{P, 480}, {B, 16}}}, {1200, {{P, 16}}}},
        SmallPictures());
    // One more picture far larger than a slot, spread over many packets,
    // then two small ones.
    PsWriter writer;
    writer.Raw(built.data);
    built.pictures.push_back(CodedPicture(6, P, 5000));
    built.pictures.push_back(CodedPicture(7, P, 16));
    built.pictures.push_back(CodedPicture(8, P, 16));
    Bytes tail = Join({built.pictures[6], built.pictures[7], built.pictures[8]});
    writer.Packetize(VIDEO_ID, PesForm::Mpeg1, tail, 700, {static_cast<std::int64_t>(TicksFromMs(1240))}, true);

    PreviewSession session(writer.Take());
    ASSERT_EQ(session.Open(), ERR_NONE);
    ASSERT_EQ(session.maxSampleSize, 512u);
    std::uint32_t end = ERR_NONE;
    std::vector<Frame> frames = session.ReadAll(&end);
    EXPECT_EQ(end, ERR_END_OF_STREAM);
    // The 512-byte I picture fills the caller's buffer exactly; the 513-byte
    // P picture and the 5000-byte one are dropped, and a dropped picture's
    // time still counts: picture 7, untimed, follows picture 6 (1240 ms) by
    // one frame period.
    ExpectFrames(built, frames, {{0, 0}, {2, 80}, {3, 120}, {4, 160}, {5, 200}, {7, 280}, {8, 320}});
    EXPECT_EQ(frames.front().bytes.size(), 516u);
    EXPECT_FALSE(session.overrun);
}

// The source's last picture has no start code after it: the end of the
// source closes it, with the tests every picture meets. A picture that the
// source's end may have cut (it ends inside a unit) is not whole and is
// dropped.
TEST(PreviewReaderStreams, TheEndOfTheSourceClosesTheLastPictureWhenWhole) {
    struct EndCase {
        const char* name;
        Bytes data;
        const Built* built;  // the stream's pictures
        Expected expected;
    };
    Built built = BuildStream({{1000, {{I}}}, {1040, {{P}}}});
    // The last picture in two packets, the second one untimed, to be cut.
    const Bytes lastPicture = CodedPicture(2, P, 40);
    const Bytes firstHalf(lastPicture.begin(), lastPicture.begin() + 20);
    const Bytes secondHalf(lastPicture.begin() + 20, lastPicture.end());
    PesOptions lastOptions;
    lastOptions.form = PesForm::Mpeg1;
    lastOptions.pts = lastOptions.dts = static_cast<std::int64_t>(TicksFromMs(1080));
    const Bytes firstPacket = Join({PesHeader(VIDEO_ID, lastOptions, firstHalf.size()), firstHalf});
    lastOptions.pts = lastOptions.dts = NO_TIMESTAMP;
    const Bytes whole =
        Join({built.data, firstPacket, PesHeader(VIDEO_ID, lastOptions, secondHalf.size()), secondHalf});
    const std::size_t lastPacketAt = built.data.size() + firstPacket.size();
    built.pictures.push_back(lastPicture);
    auto cutAt = [&whole](std::size_t size) {
        return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    };
    // An audio packet after the last video packet, cut short: the picture
    // may have gone on in a video packet after it.
    AudioHeader audio;
    PesOptions audioOptions;
    audioOptions.form = PesForm::Mpeg1;
    audioOptions.pts = static_cast<std::int64_t>(TicksFromMs(1100));
    const Bytes audioPayload = AudioFrame(audio);
    const Bytes audioPacket = Join({PesHeader(0xC0, audioOptions, audioPayload.size()), audioPayload});
    const Bytes audioCut = Join({whole, Bytes(audioPacket.begin(), audioPacket.begin() + 20)});
    // The last picture too large for a slot of a 16 x 16 stream (512 bytes).
    const Built large = BuildStream({{1000, {{I}}}, {1040, {{P}}}, {1080, {{P, 600}}}}, SmallPictures());

    const EndCase cases[] = {
        {"the source ends after the last packet", whole, &built, {{0, 0}, {1, 40}, {2, 80}}},
        {"a program end code follows", Join({whole, {0x00, 0x00, 0x01, 0xB9}}), &built, {{0, 0}, {1, 40}, {2, 80}}},
        {"bytes that hold no start code follow", Join({whole, Bytes(100, 0xFF)}), &built, {{0, 0}, {1, 40}, {2, 80}}},
        {"an audio packet after it is cut short", audioCut, &built, {{0, 0}, {1, 40}}},
        {"the source ends inside the last payload", cutAt(whole.size() - 5), &built, {{0, 0}, {1, 40}}},
        {"the source ends inside the last packet's header", cutAt(lastPacketAt + 7), &built, {{0, 0}, {1, 40}}},
        {"the last picture exceeds the slot", large.data, &large, {{0, 0}, {1, 40}}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewSession session(c.data);
        ASSERT_EQ(session.Open(), ERR_NONE);
        std::uint32_t end = ERR_NONE;
        std::vector<Frame> frames = session.ReadAll(&end);
        EXPECT_EQ(end, ERR_END_OF_STREAM);
        ExpectFrames(*c.built, frames, c.expected);
        Frame frame;
        EXPECT_EQ(session.Next(&frame), ERR_END_OF_STREAM);
        EXPECT_FALSE(session.overrun);
    }
}

// Splits an elementary stream into the payloads given by their end offsets
// (the last one runs to the end) and packs each into a timed PES packet.
Bytes PacketsAt(const Bytes& elementary, const std::vector<std::size_t>& ends, std::uint32_t firstMs) {
    PsWriter writer;
    writer.Mpeg1Pack();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= ends.size(); ++i) {
        std::size_t end = i < ends.size() ? ends[i] : elementary.size();
        PesOptions options;
        options.form = PesForm::Mpeg1;
        options.pts = options.dts = static_cast<std::int64_t>(TicksFromMs(firstMs + 40 * i));
        writer.Pes(VIDEO_ID, options,
                   Bytes(elementary.begin() + static_cast<std::ptrdiff_t>(start),
                         elementary.begin() + static_cast<std::ptrdiff_t>(end)));
        start = end;
    }
    return writer.Take();
}

TEST(PreviewReaderStreams, PictureFillingTheSlotSurvivesAPrefixSplitAfterIt) {
    // The I picture is exactly 512 bytes, and its payload also carries the
    // 00 00 01 of the next picture's start code: 515 bytes reach the slot
    // before the next payload shows that the last 3 were a prefix. The
    // picture must come out whole, not dropped and not cut.
    Bytes header = Join({SequenceHeader(SmallPictures()), GopHeader(), CodedPicture(0, P, 16)});
    Bytes full = CodedPicture(1, I, 504);
    Bytes next = CodedPicture(2, P, 16);
    Bytes last = CodedPicture(3, P, 16);
    Bytes elementary = Join({header, full, next, last});
    std::size_t split = header.size() + full.size() + 3;
    PreviewSession session(PacketsAt(elementary, {header.size(), split}, 1000));
    ASSERT_EQ(session.Open(), ERR_NONE);
    std::uint32_t end = ERR_NONE;
    std::vector<Frame> frames = session.ReadAll(&end);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].bytes, full);
    // The next picture's start code began in the second packet, after the
    // picture that took its time: untimed, one frame after it. The third
    // packet's time (80 ms on) belongs to the first picture whose start
    // code begins in it, the last one.
    EXPECT_EQ(frames[2].bytes, next);
    EXPECT_EQ(frames[2].time, 80u);
    EXPECT_EQ(frames[3].bytes, last);
    EXPECT_EQ(frames[3].time, 80u);
    EXPECT_FALSE(session.overrun);
}

TEST(PreviewReaderStreams, RewindAfterOpeningDropsThePrefixCarriedByTheOpeningParse) {
    // The opening parse stops at the first payload, which ends with the
    // prefix of the next picture's start code. After the rewind the same
    // payload is read again from its first byte, 00 of the sequence header:
    // a prefix still carried would turn it into a bogus picture.
    Bytes first = CodedPicture(0, I, 40);
    Bytes second = CodedPicture(1, P, 40);
    Bytes head = Join({SequenceHeader(), GopHeader(), first});
    Bytes elementary = Join({head, second, CodedPicture(2, P, 16)});
    PreviewSession session(PacketsAt(elementary, {head.size() + 3}, 1000));
    ASSERT_EQ(session.Open(), ERR_NONE);
    std::uint32_t end = ERR_NONE;
    std::vector<Frame> frames = session.ReadAll(&end);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes, first);
    EXPECT_EQ(frames[0].time, 0u);
    EXPECT_EQ(frames[1].bytes, second);
    EXPECT_EQ(frames[1].time, 40u);
}

TEST(PreviewReaderStreams, PayloadsCutAtEveryOffsetGiveTheSamePictures) {
    // The first payload holds the headers and the first picture whole (the
    // track is built there); the rest is cut into payloads of n bytes, none
    // timed, so picture i is due at 40 ms x i whatever the cut. Start codes
    // then fall across payload boundaries at every possible place, down to
    // payloads of one byte, where a prefix spans three payloads.
    std::vector<Bytes> pictures = {CodedPicture(0, I, 16), CodedPicture(1, B, 3), CodedPicture(2, B, 30),
                                   CodedPicture(3, P, 5),  CodedPicture(4, B, 1), CodedPicture(5, P, 0),
                                   CodedPicture(6, I, 9),  CodedPicture(7, P, 16)};
    Bytes head = Join({SequenceHeader(), GopHeader(), pictures[0]});
    Bytes rest;
    for (std::size_t i = 1; i < pictures.size(); ++i) rest.insert(rest.end(), pictures[i].begin(), pictures[i].end());
    for (std::size_t n = 1; n <= rest.size(); ++n) {
        SCOPED_TRACE("payloads of " + std::to_string(n) + " bytes");
        PsWriter writer;
        writer.Mpeg1Pack();
        PesOptions options;
        options.form = PesForm::Mpeg1;
        options.pts = static_cast<std::int64_t>(TicksFromMs(2000));
        writer.Pes(VIDEO_ID, options, head);
        writer.Packetize(VIDEO_ID, PesForm::Mpeg1, rest, n);
        PreviewSession session(writer.Take());
        ASSERT_EQ(session.Open(), ERR_NONE);
        std::uint32_t end = ERR_NONE;
        std::vector<Frame> frames = session.ReadAll(&end);
        // The B pictures after the leading I are dropped.
        const std::size_t expected[] = {0, 3, 4, 5, 6, 7};
        ASSERT_EQ(frames.size(), 6u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].bytes, pictures[expected[i]]) << "frame " << i;
            EXPECT_EQ(frames[i].time, 40u * expected[i]) << "frame " << i;
        }
    }
}

TEST(PreviewReaderStreams, MorePicturesInOnePayloadThanSlotsWaitInTheStream) {
    // One payload begins 40 pictures, more than there are slots: the scan
    // stops at the first picture without a slot and goes on there once the
    // caller has taken pictures. Every picture comes out, in order, and the
    // packet after the crowded one is read as usual.
    std::vector<Packet> packets = {{1000, {{P}}}, {1040, {}}, {2000, {{P}}}, {2040, {{P}}}};
    for (int i = 0; i < 40; ++i) packets[1].pictures.push_back({P, 4});
    Built built = BuildStream(packets);
    PreviewSession session(built.data);
    ASSERT_EQ(session.Open(), ERR_NONE);
    std::uint32_t end = ERR_NONE;
    std::vector<Frame> frames = session.ReadAll(&end);
    EXPECT_EQ(end, ERR_END_OF_STREAM);
    ASSERT_GE(built.pictures.size(), 43u);
    ASSERT_EQ(frames.size(), built.pictures.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].bytes, built.pictures[i]) << i;
    Frame frame;
    EXPECT_EQ(session.Next(&frame), ERR_END_OF_STREAM);
}

TEST(PreviewReaderApi, KeepsOnlyTheVideoTrackAndRefusesSeeks) {
    // Audio comes first in the source; the preview reader destroys the audio
    // track once the video track exists.
    AudioHeader audio;
    PsWriter writer;
    writer.Mpeg1Pack();
    PesOptions audioOptions;
    audioOptions.form = PesForm::Mpeg1;
    audioOptions.pts = static_cast<std::int64_t>(TicksFromMs(900));
    writer.Pes(0xC0, audioOptions, Join({AudioFrame(audio), AudioFrame(audio)}));
    Built video = BuildStream({{1000, {{I}}}, {1040, {{P}}}, {1080, {{P}}}});
    writer.Raw(video.data);
    PreviewSession session(writer.Take());
    ASSERT_EQ(session.Open(), ERR_NONE);

    std::uint32_t count = 0;
    EXPECT_EQ(kxDromoFileGetParameter(session.reader, PID_TRACK_COUNT, &count), ERR_NONE);
    EXPECT_EQ(count, 1u);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(kxDromoTrackOpen(&first, session.reader, 0), ERR_NONE);
    ASSERT_EQ(kxDromoTrackOpen(&second, session.reader, 1), ERR_NONE);
    EXPECT_EQ(first, second);
    TrackInfo info = {};
    ASSERT_EQ(kxDromoTrackInfo(session.reader, first, &info), ERR_NONE);
    EXPECT_EQ(info.type, TRACK_TYPE_VIDEO);

    // A seek would start a worker parsing alongside the caller.
    std::uint64_t position = 0;
    EXPECT_EQ(kxDromoFileSetParameter(session.reader, PID_POSITION, &position), ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(kxDromoTrackGetNextFramePrvw(session.reader, nullptr, nullptr), ERR_INVALID_ARG);
    PreviewFrame noBuffer = {nullptr, 0, 0, 0};
    EXPECT_EQ(kxDromoTrackGetNextFramePrvw(session.reader, nullptr, &noBuffer), ERR_INVALID_ARG);

    // None of that disturbed the pictures.
    std::uint32_t end = ERR_NONE;
    ExpectFrames(video, session.ReadAll(&end), {{0, 0}, {1, 40}, {2, 80}});
}

TEST(PreviewReaderApi, DurationCountsFromTheFirstPicture) {
    struct DurationCase {
        const char* name;
        std::vector<Packet> packets;
        std::uint32_t durationMs;
    };
    const DurationCase cases[] = {
        // The last picture (1080 ms) ends a frame later, from the first
        // picture at 1000 ms.
        {"first picture timed", {{1000, {{I}}}, {1040, {{P}}}, {1080, {{P}}}}, 120},
        // The first picture has no time, so there is nothing to count from:
        // the source's own clock is kept (never "no time" subtracted). The
        // last timestamp (2000 ms) and the picture after it end two frames
        // later.
        {"first picture untimed", {{NO_TIMESTAMP, {{I}}}, {2000, {{P}}}, {NO_TIMESTAMP, {{P}}}}, 2080},
        // The last timestamp (3000 ms) is before the first picture (5000
        // ms); the latest one, the first picture's, ends a frame after it:
        // 40, not a wrapped count.
        {"timestamps running backwards", {{5000, {{I}}}, {4000, {{P}}}, {3000, {{P}}}}, 40},
    };
    for (const DurationCase& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewSession session(BuildStream(c.packets).data);
        ASSERT_EQ(session.Open(), ERR_NONE);
        std::uint32_t duration = 0;
        EXPECT_EQ(kxDromoFileGetParameter(session.reader, PID_DURATION, &duration), ERR_NONE);
        EXPECT_EQ(duration, c.durationMs);
        void* track = nullptr;
        ASSERT_EQ(kxDromoTrackOpen(&track, session.reader, 0), ERR_NONE);
        TrackInfo info = {};
        ASSERT_EQ(kxDromoTrackInfo(session.reader, track, &info), ERR_NONE);
        EXPECT_EQ(info.durationMs, c.durationMs);
    }
    // The reader opened in the caller's thread answers the same for the
    // timestamps that run backwards.
    MemorySource backwards(BuildStream(cases[2].packets).data);
    void* reader = nullptr;
    ASSERT_EQ(kxDromoFileOpenFP(&reader, backwards.Name(), MemorySource::Operations()), ERR_NONE);
    std::uint32_t duration = 1;
    EXPECT_EQ(kxDromoFileGetParameter(reader, PID_DURATION, &duration), ERR_NONE);
    EXPECT_EQ(duration, 40u);
    kxDromoFileClose(reader);
}

TEST(PreviewReaderApi, NoMemoryForASlotEndsThePreview) {
    Built built = BuildStream({{1000, {{I}}}, {1040, {{P}}}, {1080, {{P}}}});
    PreviewSession session(built.data);
    ASSERT_EQ(session.Open(), ERR_NONE);
    Frame frame;
    platform::FailAllAllocations(true);
    std::uint32_t result = session.Next(&frame);
    platform::ResetFaults();
    EXPECT_EQ(result, ERR_END_OF_STREAM);
    // The picture whose slot could not be had is lost with the rest of its
    // payload, so parsing does not pick up again once memory is back.
    EXPECT_EQ(session.Next(&frame), ERR_END_OF_STREAM);
    EXPECT_FALSE(session.overrun);
}

TEST(PreviewReaderApi, SourceWithoutVideoDoesNotOpen) {
    MemorySource source(LoadTestFile("audio_only.mpg"));
    void* reader = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(kxDromoFileOpenPrvw(&reader, source.Name(), MemorySource::Operations()), ERR_FAILED);
    EXPECT_EQ(reader, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(source.OpenHandles(), 0);
}

// A DVD coded in field pictures, as DVD muxers lay it out: every picture
// header followed by a picture coding extension with picture_structure 1
// (top field) or 2 (bottom field), a few bytes standing for the slices, and
// one timestamp per GOP. A field lasts half a frame period (20 ms at 25 fps),
// in the index (interpolated between GOPs, and timed on after the last one)
// as in the preview, which must agree with it picture by picture.
TEST(PreviewReaderStreams, FieldPicturesLastHalfAFramePeriod) {
    constexpr std::uint32_t GOPS = 3;
    constexpr std::uint32_t FIELD_MS = 20;
    const PictureKind order[] = {PictureKind::I, PictureKind::P, PictureKind::B, PictureKind::B,
                                 PictureKind::B, PictureKind::B, PictureKind::P, PictureKind::P,
                                 PictureKind::B, PictureKind::B, PictureKind::B, PictureKind::B};
    constexpr std::uint32_t FIELDS = sizeof order / sizeof order[0];
    auto field = [](std::uint16_t temporalReference, PictureKind kind, std::uint8_t structure) {
        const Bytes extension = {0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, static_cast<std::uint8_t>(0xF0 | structure),
                                 0x00, 0x00};
        return Join({PictureHeader(temporalReference, kind), extension, Slice(1, 6)});
    };
    PsWriter writer;
    std::vector<Bytes> pictures;
    for (std::uint32_t g = 0; g < GOPS; ++g) {
        Bytes payload = g == 0 ? Join({SequenceHeader(), SequenceExtension()}) : Bytes();
        payload = Join({payload, GopHeader()});
        // A GOP header belongs to the picture before it.
        if (g != 0) pictures.back() = Join({pictures.back(), GopHeader()});
        for (std::uint32_t f = 0; f < FIELDS; ++f) {
            Bytes coded = field(static_cast<std::uint16_t>(f / 2), order[f], static_cast<std::uint8_t>(1 + f % 2));
            payload.insert(payload.end(), coded.begin(), coded.end());
            pictures.push_back(std::move(coded));
        }
        PesOptions options;
        options.pts = static_cast<std::int64_t>(TicksFromMs(1000 + g * FIELDS * FIELD_MS));
        writer.Mpeg2Pack(0);
        writer.Pes(VIDEO_ID, options, payload);
    }
    writer.ProgramEnd();
    const Bytes stream = writer.Take();

    // The index: every field FIELD_MS after the one before it.
    Player player(stream);
    ASSERT_EQ(player.Open(), ERR_NONE);
    const Playback play = player.Play();
    ASSERT_FALSE(play.timedOut);
    ASSERT_EQ(play.video.samples.size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(play.video.samples[i].bytes, pictures[i]) << "picture " << i;
        EXPECT_EQ(play.video.samples[i].time, i * FIELD_MS) << "picture " << i;
    }

    // The preview: every picture, the same times.
    PreviewSession session(stream);
    ASSERT_EQ(session.Open(), ERR_NONE);
    std::uint32_t end = ERR_NONE;
    const std::vector<Frame> frames = session.ReadAll(&end);
    EXPECT_EQ(end, ERR_END_OF_STREAM);
    ASSERT_EQ(frames.size(), pictures.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].bytes, pictures[i]) << "frame " << i;
        EXPECT_NEAR(frames[i].time, play.video.samples[i].time, 1.0) << "frame " << i;
    }
}

// ---------------------------------------------------------------------------
// Real streams
// ---------------------------------------------------------------------------

class PreviewRealStream : public ::testing::TestWithParam<const char*> {};

// Every picture the stream model expects of the preview reader (see
// ExpectedStream::PreviewPictures), byte for byte, with its time.
TEST_P(PreviewRealStream, DeliversEveryPictureOfTheElementaryStream) {
    const ExpectedStream model = LoadExpectedStream(GetParam());
    const std::vector<ExpectedSample> expected = model.PreviewPictures();
    ASSERT_FALSE(expected.empty());

    PreviewSession session(LoadTestFile(model.name + ".mpg"));
    ASSERT_EQ(session.Open(), ERR_NONE);
    std::uint32_t endResult = ERR_NONE;
    std::vector<Frame> delivered = session.ReadAll(&endResult);
    EXPECT_EQ(endResult, ERR_END_OF_STREAM);
    EXPECT_FALSE(session.overrun);
    ASSERT_EQ(delivered.size(), expected.size());
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        ASSERT_EQ(delivered[i].bytes.size(), expected[i].bytes.size()) << "frame " << i;
        EXPECT_TRUE(delivered[i].bytes == expected[i].bytes) << "frame " << i;
        EXPECT_EQ(delivered[i].time, expected[i].time) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PreviewRealStream,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd", "ntsc_2997",
                                           "video_only", "audio_lsf", "long_seek", "late_video", "joined_sizes"));

// The pictures of every committed stream, from each muxer, against the count
// of ffprobe -count_frames (nb_read_frames of the video stream): every
// picture comes out, the source's last one included, except the pictures
// before the first timestamped video packet, which have no time to be shown
// at (late_video.mpg: two, by ffprobe's packet list). ffprobe's decoder
// outputs one picture less than joined_sizes.mpg holds: it drops the one at
// the change of picture size (joined_sizes.decoded_frames; -count_packets
// gives 50). gst_mpegpsmux.mpg's count is in gst_mpegpsmux.csv.
TEST(PreviewReaderCounts, EveryPictureThatFfprobeCounts) {
    struct CountCase {
        const char* name;
        const char* muxer;
        std::size_t ffprobeFrames;
        std::size_t notDecodedByFfprobe;
        std::size_t beforeFirstTimestamp;
    };
    const CountCase cases[] = {
        {"mpeg1_system", "ffmpeg -f mpeg", 100, 0, 0}, {"audio_lsf", "ffmpeg -f mpeg", 75, 0, 0},
        {"mpeg2_program", "ffmpeg -f dvd", 150, 0, 0}, {"ntsc_2997", "ffmpeg -f vob", 90, 0, 0},
        {"video_only", "ffmpeg -f vob", 75, 0, 0},     {"long_seek", "ffmpeg -f vob", 500, 0, 0},
        {"late_video", "ffmpeg -f vob", 50, 0, 2},     {"mplex_vcd", "mplex -f 1", 50, 0, 0},
        {"mplex_dvd", "mplex -f 8", 50, 0, 0},         {"joined_sizes", "mplex -f 8 -M", 49, 1, 0},
        {"gst_mpegpsmux", "GStreamer mpegpsmux", 125, 0, 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " (" + c.muxer + ")");
        PreviewSession session(LoadTestFile(std::string(c.name) + ".mpg"));
        ASSERT_EQ(session.Open(), ERR_NONE);
        std::uint32_t end = ERR_NONE;
        EXPECT_EQ(session.ReadAll(&end).size(), c.ffprobeFrames + c.notDecodedByFfprobe - c.beforeFirstTimestamp);
        EXPECT_EQ(end, ERR_END_OF_STREAM);
        EXPECT_FALSE(session.overrun);
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
