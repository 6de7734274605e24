// The pack and PES layer: start-code search, pack layouts, units with a
// length, every PES header form, timestamps, and damaged headers. Packets
// are caught by a sink that records what it was given and skips the
// payload.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "demux/packet_reader.h"
#include "demux/timeline.h"
#include "format/pes_header.h"
#include "support/memory_source.h"
#include "support/parser_fixture.h"
#include "support/ps_writer.h"
#include "support/start_code_search.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

struct Packet {
    bool video;
    std::uint8_t streamId;
    std::uint32_t payloadLength;
    // On the continued clock, as the indexing parse times it.
    std::uint32_t time;
    FileOffset position;  // stream position when the sink was entered

    bool operator==(const Packet& other) const {
        return video == other.video && streamId == other.streamId && payloadLength == other.payloadLength &&
               time == other.time && position == other.position;
    }
};

std::ostream& operator<<(std::ostream& out, const Packet& p) {
    return out << (p.video ? "video " : "audio ") << std::hex << int(p.streamId) << std::dec << " len "
               << p.payloadLength << " time " << p.time << " at " << p.position;
}

class RecordingSink : public PacketSink {
public:
    RecordingSink(const StreamBuffer& stream, std::size_t sourceSize) : stream(stream), sourceSize(sourceSize) {}
    bool Follows(std::uint8_t id, bool /*video*/) override { return follows == 0 || id == follows; }
    bool OnPacket(const PesUnit& unit, PacketReader& reader) override {
        const std::uint32_t time = unit.hasTimestamp ? timeline.ToMs(unit.ticks, unit.position) : NO_TIME;
        packets.push_back({unit.video, unit.streamId, unit.payloadLength, time, stream.FilePosition()});
        starts.push_back(unit.position - 3);
        // Payloads are skipped when they lie in the source, so the search
        // does not wander through them.
        if (stream.FilePosition() + unit.payloadLength > sourceSize) return true;
        return reader.SkipPayload(unit.payloadLength);
    }

    std::vector<Packet> packets;
    // Where each packet's start code began.
    std::vector<std::uint32_t> starts;
    // The one stream followed; 0: every stream.
    std::uint8_t follows = 0;

private:
    const StreamBuffer& stream;
    const std::size_t sourceSize;
    Timeline timeline;
};

// A packet reader over a source with the recording sink.
struct Recorder {
    explicit Recorder(MemorySource& source, std::uint32_t window = STREAM_WINDOW_SIZE)
        : fixture(source, window), sink(fixture.stream, source.Bytes().size()) {}
    bool Step() { return fixture.packets.ParseNextUnit(sink); }
    void StepAll() { ParseAll(fixture.packets, sink); }
    PacketFixture fixture;
    RecordingSink sink;
};

// Parses the bytes to their end and returns what reached the sink.
std::vector<Packet> ParseStream(const Bytes& bytes, std::uint32_t window = STREAM_WINDOW_SIZE) {
    MemorySource source(bytes);
    Recorder reader(source, window);
    EXPECT_TRUE(reader.fixture.Attached());
    reader.StepAll();
    return reader.sink.packets;
}

Packet Audio(std::uint8_t id, std::uint32_t length, std::uint32_t time, std::uint32_t position) {
    return {false, id, length, time, position};
}
Packet Video(std::uint8_t id, std::uint32_t length, std::uint32_t time, std::uint32_t position) {
    return {true, id, length, time, position};
}

PesOptions Mpeg1(std::int64_t pts = NO_TIMESTAMP) {
    PesOptions options;
    options.form = PesForm::Mpeg1;
    options.pts = pts;
    return options;
}
PesOptions Mpeg2(std::int64_t pts = NO_TIMESTAMP) {
    PesOptions options;
    options.pts = pts;
    return options;
}

TEST(PackParserTest, EachPackTellsItsLayout) {
    struct Case {
        const char* name;
        PsWriter stream;
        std::uint8_t expectedLength;
        std::uint8_t lastLength;
    };
    // Recordings of both kinds joined: the third pack is an MPEG-2 pack after
    // MPEG-1 ones, and the last one an MPEG-1 pack after MPEG-2 ones; each is
    // passed over by its own length, so the packet after it is not cut.
    PsWriter mpeg1;
    mpeg1.Mpeg1Pack(0).Mpeg1Pack(3600).Mpeg2Pack(7200);
    PsWriter mpeg2;
    mpeg2.Mpeg2Pack(0, 25200, 3).Mpeg2Pack(3600, 25200, 7).Mpeg1Pack(7200);
    for (Case& c : std::vector<Case>{{"mpeg1", mpeg1, 8, 10}, {"mpeg2", mpeg2, 10, 8}}) {
        SCOPED_TRACE(c.name);
        const std::uint32_t size = static_cast<std::uint32_t>(c.stream.Size());
        Bytes bytes = c.stream.Raw(PesHeader(0xE0, Mpeg2(0), 4)).Raw({1, 2, 3, 4}).Take();
        MemorySource source(bytes);
        Recorder reader(source);
        ASSERT_TRUE(reader.fixture.Attached());
        ASSERT_TRUE(reader.Step());
        EXPECT_EQ(reader.fixture.packets.PackHeaderLength(), c.expectedLength);
        EXPECT_EQ(reader.fixture.packets.PacketPosition(), 3u);
        EXPECT_EQ(reader.fixture.stream.FilePosition(), 4u + c.expectedLength);
        reader.StepAll();
        EXPECT_EQ(reader.fixture.packets.PackHeaderLength(), c.lastLength);
        // Stuffing and the packs of the other layout are passed over; the
        // packet after them arrives intact.
        ASSERT_EQ(reader.sink.packets.size(), 1u);
        EXPECT_EQ(reader.sink.packets[0], Video(0xE0, 4, 0, size + 14));
    }
}

TEST(PackParserTest, FirstPackOfNeitherLayoutEndsTheParse) {
    MemorySource source(PsWriter().Raw({0x00, 0x00, 0x01, 0xBA, 0x00, 0, 0, 0, 0, 0, 0, 0}).Take());
    Recorder reader(source);
    ASSERT_TRUE(reader.fixture.Attached());
    EXPECT_FALSE(reader.Step());
    EXPECT_EQ(reader.fixture.packets.PackHeaderLength(), PacketReader::PACK_LENGTH_UNKNOWN);
}

TEST(PackParserTest, UnitsWithALengthAreSkippedWhole) {
    for (std::uint8_t id = 0xBB; id <= 0xBF; ++id) {
        SCOPED_TRACE(int(id));
        // The body holds what would be a PES start code if it were parsed.
        PsWriter writer;
        writer.Mpeg1Pack().LengthUnit(id, {0x00, 0x00, 0x01, 0xC0, 0x00, 0x04, 0x0F, 0xFF, 0xFB, 0x90, 0x64, 0x00});
        const std::uint32_t next = static_cast<std::uint32_t>(writer.Size());
        ASSERT_EQ(next, 12u + 18u);
        writer.Pes(0xC1, Mpeg1(90000), {0xFF, 0xFB, 0x90, 0x64});
        EXPECT_EQ(ParseStream(writer.Take()), (std::vector<Packet>{Audio(0xC1, 4, 1000, next + 11)}));
    }
}

TEST(PackParserTest, SearchPassesOverGarbageByteByByte) {
    // Leading zeros run into the prefix: the start code is the last two zeros
    // before 01, and packetPosition is just after it.
    PsWriter writer;
    writer.Raw({0x47, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
    const std::uint32_t packStart = static_cast<std::uint32_t>(writer.Size()) - 2;
    writer.Raw({0x01, 0xBA}).Raw({0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x13, 0xB1});
    MemorySource source(writer.Take());
    Recorder reader(source);
    ASSERT_TRUE(reader.fixture.Attached());
    ASSERT_TRUE(reader.Step());
    EXPECT_EQ(reader.fixture.packets.PacketPosition(), packStart + 3);
    EXPECT_EQ(reader.fixture.packets.PackHeaderLength(), 8);
    EXPECT_FALSE(reader.Step());
}

TEST(PackParserTest, SearchFindsEveryStartCodeOfRandomBytes) {
    // Bytes drawn mostly from 00 and 01 give many prefixes, runs of zeros
    // and near misses; every id here is one the parser passes over without
    // skipping, so each step ends at the next prefix a plain byte-by-byte
    // search finds after the previous id byte. Small windows put the
    // window's end inside runs of zeros and prefixes again and again.
    std::mt19937 random(7);
    const std::uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x01, 0x01, 0xB9, 0x55};
    for (int round = 0; round < 50; ++round) {
        Bytes bytes(200 + random() % 200);
        for (auto& b : bytes) b = alphabet[random() % sizeof alphabet];
        std::vector<std::uint32_t> expected;
        for (std::size_t at = FindPrefixByteByByte(bytes.data(), bytes.size()); at + 3 < bytes.size();
             at = FindPrefixByteByByte(bytes.data(), bytes.size(), at + 4)) {
            expected.push_back(static_cast<std::uint32_t>(at + 3));
        }
        for (std::uint32_t window : {5u, 64u, STREAM_WINDOW_SIZE}) {
            MemorySource source(bytes);
            Recorder reader(source, window);
            ASSERT_TRUE(reader.fixture.Attached());
            std::vector<std::uint32_t> found;
            while (reader.Step()) found.push_back(reader.fixture.packets.PacketPosition());
            ASSERT_EQ(found, expected) << "round " << round << " window " << window;
            // Steps across the window's end never reach back before its
            // start: every byte of the source is read once.
            ASSERT_EQ(source.BytesRead(), bytes.size()) << "round " << round << " window " << window;
        }
    }
}

TEST(PackParserTest, HeaderFormsGiveTimeAndPayloadLength) {
    struct Case {
        const char* name;
        std::uint8_t streamId;
        PesOptions options;
        std::uint32_t time;
    };
    auto with = [](PesOptions options, auto change) {
        change(options);
        return options;
    };
    const std::vector<Case> cases = {
        {"mpeg1 pts", 0xE0, Mpeg1(90000), 1000},
        {"mpeg1 stuffing, std fields, pts", 0xC0,
         with(Mpeg1(180000),
              [](PesOptions& o) {
                  o.stuffing = 2;
                  o.stdBuffer = true;
              }),
         2000},
        {"mpeg1 pts and dts: the dts", 0xE3, with(Mpeg1(270000), [](PesOptions& o) { o.dts = 180000; }), 2000},
        {"mpeg1 std fields, pts and dts", 0xDF,
         with(Mpeg1(270000),
              [](PesOptions& o) {
                  o.dts = 90;
                  o.stdBuffer = true;
              }),
         1},
        {"mpeg1 no timestamp", 0xEF, with(Mpeg1(), [](PesOptions& o) { o.stuffing = 3; }), NO_TIME},
        {"mpeg1 std fields, no timestamp", 0xC7, with(Mpeg1(), [](PesOptions& o) { o.stdBuffer = true; }), NO_TIME},
        {"mpeg2 pts", 0xE0, Mpeg2(89), 0},
        {"mpeg2 pts and dts: the dts", 0xC0, with(Mpeg2(900000), [](PesOptions& o) { o.dts = 810000; }), 9000},
        {"mpeg2 no timestamp", 0xE1, Mpeg2(), NO_TIME},
        {"mpeg2 pts, optional fields and stuffing", 0xE0,
         with(Mpeg2(450000),
              [](PesOptions& o) {
                  o.extraHeaderData = {0x01, 0x02, 0x03};
                  o.stuffing = 4;
              }),
         5000},
        {"mpeg2 no timestamp, header data", 0xC2,
         with(Mpeg2(),
              [](PesOptions& o) {
                  o.extraHeaderData = {0xAA, 0x00, 0x00};
              }),
         NO_TIME},
        {"mpeg2 no timestamp, flags 01", 0xE0, with(Mpeg2(), [](PesOptions& o) { o.ptsDtsFlags = 1; }), NO_TIME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        PsWriter writer;
        writer.Mpeg2Pack();
        const std::uint32_t packet = static_cast<std::uint32_t>(writer.Size());
        const std::uint32_t header = static_cast<std::uint32_t>(PesHeader(c.streamId, c.options, 0).size());
        writer.Pes(c.streamId, c.options, payload).Pes(0xC0, Mpeg2(0), payload);
        const bool video = (c.streamId & 0xF0) == 0xE0;
        const std::vector<Packet> got = ParseStream(writer.Take());
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], (Packet{video, c.streamId, 7, c.time, packet + header}));
        // The following packet is found right after the payload.
        EXPECT_EQ(got[1].position, packet + header + 7 + 14);
    }
}

TEST(PackParserTest, WorkedHeaderBytesFromTheStream) {
    // MPEG-1 video header with PES_packet_length 2048, two stuffing bytes,
    // STD fields 40 20 and a PTS of 0: 2048 - 2 - 2 - 5 payload bytes.
    Bytes bytes = {0x00, 0x00, 0x01, 0xE0, 0x08, 0x00, 0xFF, 0xFF, 0x40, 0x20, 0x21, 0x00, 0x01, 0x00, 0x01};
    bytes.resize(bytes.size() + 2039, 0x77);
    EXPECT_EQ(ParseStream(bytes), (std::vector<Packet>{Video(0xE0, 2039, 0, 15)}));
}

TEST(PackParserTest, SinkChoosesTheStreamsParsedAndTheRestArePassedOverWhole) {
    // The audio packet's payload holds what would be a video packet if it
    // were searched through: a stream the sink does not follow is passed
    // over by its length.
    PsWriter writer;
    writer.Mpeg1Pack().Pes(0xC0, Mpeg1(900), {0x00, 0x00, 0x01, 0xE0, 0x00, 0x03, 0x0F, 0x01, 0x02});
    const std::uint32_t video = static_cast<std::uint32_t>(writer.Size());
    writer.Pes(0xE0, Mpeg1(1800), {5, 6, 7, 8});
    const Bytes bytes = writer.Take();
    MemorySource source(bytes);
    Recorder reader(source);
    ASSERT_TRUE(reader.fixture.Attached());
    reader.sink.follows = 0xE0;
    reader.StepAll();
    EXPECT_EQ(reader.sink.packets, (std::vector<Packet>{Video(0xE0, 4, 20, video + 11)}));
    // Followed, the same audio packet is handed on.
    EXPECT_EQ(ParseStream(bytes).size(), 2u);
}

TEST(PackParserTest, TimestampFieldsInTicks) {
    struct Case {
        Bytes field;
        std::uint64_t ticks;
    };
    const std::vector<Case> cases = {
        {{0x21, 0x00, 0x05, 0xBF, 0x21}, 90000},
        {{0x21, 0x00, 0x01, 0x00, 0xB3}, 89},
        {{0x21, 0x00, 0x01, 0x00, 0xB5}, 90},
        {{0x29, 0x00, 0x05, 0xBF, 0x21}, (1ull << 32) + 90000},  // bit 32 set
        {{0x27, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFull},
        {{0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, (1ull << 33) - 1},
        {{0x20, 0x00, 0x00, 0x00, 0x00}, 0},  // marker bits are not tested
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeTimestamp(c.field.data()), c.ticks) << std::hex << int(c.field[0]) << " " << int(c.field[4]);
    }
    // A field cut short by the end of the source ends the header reading.
    MemorySource truncated(Bytes{0x21, 0x00, 0x05, 0xBF});
    PacketFixture fixture(truncated);
    ASSERT_TRUE(fixture.Attached());
    EXPECT_EQ(ReadPesHeader(fixture.stream, 0x0006).status, PES_HEADER_READ_FAILED);
}

TEST(PackParserTest, UnknownFormAndOtherStartCodesAreSearchedThrough) {
    // A packet whose first byte after the length is 00 is not understood:
    // nothing of it is consumed, and a packet inside it is found by the next
    // step. A program end and a video start code outside a payload end
    // nothing either.
    PsWriter writer;
    writer.Mpeg1Pack().Raw({0x00, 0x00, 0x01, 0xE0, 0x00, 0x0E, 0x00});
    const std::uint32_t inner = static_cast<std::uint32_t>(writer.Size());
    writer.Pes(0xC0, Mpeg1(90), {0xFF, 0xFD, 0x00, 0x00}).ProgramEnd();
    writer.Raw({0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0x00});
    const std::uint32_t last = static_cast<std::uint32_t>(writer.Size());
    writer.Pes(0xE0, Mpeg2(), {0x09, 0x09});
    EXPECT_EQ(ParseStream(writer.Take()),
              (std::vector<Packet>{Audio(0xC0, 4, 1, inner + 11), Video(0xE0, 2, NO_TIME, last + 9)}));
}

TEST(PackParserTest, DamagedHeadersDropOnlyTheirPacket) {
    // Each damaged packet is followed by a good one, which must arrive whole.
    struct Case {
        const char* name;
        Bytes damaged;
    };
    auto header = [](PesOptions options) { return PesHeader(0xE0, options, 0); };
    PesOptions shortPts = Mpeg2(90000);
    shortPts.headerDataLength = 4;
    PesOptions shortDts = Mpeg2(90000);
    shortDts.dts = 0;
    shortDts.headerDataLength = 9;
    PesOptions allStuffing = Mpeg1();
    allStuffing.stuffing = 6;
    allStuffing.packetLength = 4;
    PesOptions zero = Mpeg2(90000);
    zero.packetLength = 0;
    const std::vector<Case> cases = {
        {"mpeg2 pts in 4 header bytes", Join({header(shortPts), Bytes(20, 0x66)})},
        {"mpeg2 pts and dts in 9 header bytes", Join({header(shortDts), Bytes(20, 0x66)})},
        // Packets cut short: the length says 3 bytes, the header reads on
        // into the next packet, which must still be found.
        {"mpeg1 length shorter than its header", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x03, 0x40, 0x20, 0x21}},
        {"mpeg2 length shorter than its header", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x03, 0x81, 0x80, 0x05}},
        {"mpeg2 header data longer than the packet", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x03, 0x81, 0x00, 0x20}},
        {"stuffing beyond the length", header(allStuffing)},
        {"length 0", header(zero)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsWriter writer;
        writer.Mpeg2Pack().Raw(c.damaged);
        const std::uint32_t good = static_cast<std::uint32_t>(writer.Size());
        writer.Pes(0xC0, Mpeg2(180000), {0xFF, 0xFD, 0x10, 0x20});
        const Bytes bytes = writer.Take();
        EXPECT_EQ(ParseStream(bytes), (std::vector<Packet>{Audio(0xC0, 4, 2000, good + 14)}));
        EXPECT_EQ(ParseStream(bytes, 7), (std::vector<Packet>{Audio(0xC0, 4, 2000, good + 14)}));
    }
}

TEST(PackParserTest, TruncatedHeadersEndTheParseWithoutAPacket) {
    const std::vector<PesOptions> forms = [] {
        PesOptions old = Mpeg1(90000);
        old.stuffing = 1;
        old.stdBuffer = true;
        old.dts = 0;
        PesOptions both = Mpeg2(90000);
        both.dts = 0;
        return std::vector<PesOptions>{old, Mpeg2(90000), both};
    }();
    for (const PesOptions& form : forms) {
        const Bytes header = PesHeader(0xE0, form, 100);
        for (std::size_t cut = 1; cut < header.size(); ++cut) {
            MemorySource source(Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut)));
            Recorder reader(source, 4);
            ASSERT_TRUE(reader.fixture.Attached());
            EXPECT_FALSE(reader.Step()) << "cut " << cut;
            EXPECT_TRUE(reader.sink.packets.empty()) << "cut " << cut;
        }
    }
}

TEST(PackParserTest, MixedStreamIsTheSameThroughEveryWindowSize) {
    // Headers straddle the window's end at many places when it is small.
    PsWriter writer;
    std::vector<Packet> expected;
    for (int i = 0; i < 40; ++i) {
        if (i % 2 == 0) {
            writer.Mpeg2Pack(static_cast<std::uint64_t>(i) * 3600, 25200, static_cast<std::uint8_t>(i % 4));
        }
        if (i == 0) writer.SystemHeader();
        if (i % 5 == 0) writer.Padding(static_cast<std::uint16_t>(i));
        PesOptions options = i % 3 == 0 ? Mpeg1() : Mpeg2();
        if (i % 4 != 3) options.pts = static_cast<std::int64_t>(i) * 3003;
        if (i % 4 == 1) options.dts = options.pts - 1000;
        if (i % 3 == 0) options.stdBuffer = i % 2 == 0;
        options.stuffing = static_cast<std::uint8_t>(i % 3);
        const std::uint8_t id = i % 2 == 0 ? 0xE0 : 0xC0;
        const Bytes payload(static_cast<std::size_t>(20 + i * 7), static_cast<std::uint8_t>(0x10 + i));
        const std::uint32_t position =
            static_cast<std::uint32_t>(writer.Size() + PesHeader(id, options, payload.size()).size());
        std::uint32_t time = NO_TIME;
        if (options.pts != NO_TIMESTAMP) {
            time = static_cast<std::uint32_t>((options.dts != NO_TIMESTAMP ? options.dts : options.pts) / 90);
        }
        expected.push_back({id == 0xE0, id, static_cast<std::uint32_t>(payload.size()), time, position});
        writer.Pes(id, options, payload);
    }
    writer.ProgramEnd();
    const Bytes bytes = writer.Take();
    for (std::uint32_t window : {STREAM_WINDOW_SIZE, 64u, 13u, 6u}) {
        SCOPED_TRACE(window);
        EXPECT_EQ(ParseStream(bytes, window), expected);
    }
}

// Every audio and video PES packet of the committed streams, as ffprobe
// lists them without parsing (NAME.pes.csv: position, payload size, PTS,
// DTS), reaches a handler with the same start, length and time.
TEST(PackParserTest, RealStreamsGiveThePacketsTheToolsList) {
    for (const char* name : {"mpeg1_system", "mpeg2_program", "mplex_dvd", "mplex_vcd", "ntsc_2997", "audio_only",
                             "audio_lsf", "audio_mp3", "video_only", "long_seek"}) {
        SCOPED_TRACE(name);
        const CsvTable pes = CsvTable::Load(std::string(name) + ".pes.csv");
        std::vector<std::string> expected;
        for (std::size_t row = 0; row < pes.Rows(); ++row) {
            const std::string& stream = pes.At(row, "stream");
            if (stream != "audio" && stream != "video") continue;
            const std::string& stamp = pes.Empty(row, "dts") ? pes.At(row, "pts") : pes.At(row, "dts");
            const std::uint32_t time =
                stamp.empty() ? NO_TIME : static_cast<std::uint32_t>(std::stoull(stamp) & 0xFFFFFFFFu) / 90;
            expected.push_back(stream + " " + std::to_string(std::stoul(pes.At(row, "stream_id"), nullptr, 16) & 0xFF) +
                               " at " + pes.At(row, "pos") + " len " + pes.At(row, "payload_size") + " time " +
                               std::to_string(time));
        }
        ASSERT_FALSE(expected.empty());

        MemorySource source(LoadTestFile(std::string(name) + ".mpg"));
        Recorder reader(source);
        ASSERT_TRUE(reader.fixture.Attached());
        reader.StepAll();
        std::vector<std::string> got;
        for (std::size_t i = 0; i < reader.sink.packets.size(); ++i) {
            const Packet& p = reader.sink.packets[i];
            got.push_back(std::string(p.video ? "video " : "audio ") + std::to_string(p.streamId) + " at " +
                          std::to_string(reader.sink.starts[i]) + " len " + std::to_string(p.payloadLength) + " time " +
                          std::to_string(p.time));
        }
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
