// Cutting the video stream into pictures: the start-code search, the worked
// four-payload example, start codes cut by payload ends (checked against a
// byte-by-byte segmentation of the joined stream at every cut), the building
// of the track and the other video streams.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "demux/picture_cutter.h"
#include "demux/start_code_search.h"
#include "internals.h"
#include "platform/platform.h"
#include "support/memory_source.h"
#include "support/parser_fixture.h"
#include "support/ps_writer.h"
#include "support/start_code_search.h"

namespace psreader {
namespace test {
namespace {

struct Payload {
    Bytes bytes;
    std::uint32_t time;  // NO_TIME: the packet has no timestamp
    std::uint8_t streamId = 0xE0;
};

Bytes VideoStream(const std::vector<Payload>& payloads) {
    PsWriter writer;
    writer.Mpeg2Pack();
    for (const Payload& p : payloads) {
        PesOptions options;
        // Decoding times given with the presentation times: the times here
        // are the ones the pictures are indexed with.
        if (p.time != NO_TIME) options.pts = options.dts = static_cast<std::int64_t>(TicksFromMs(p.time));
        writer.Pes(p.streamId, options, p.bytes);
    }
    return writer.Take();
}

struct Picture {
    std::uint32_t size;
    std::uint32_t time;
    bool operator==(const Picture& other) const { return size == other.size && time == other.time; }
};
std::ostream& operator<<(std::ostream& out, const Picture& p) { return out << p.size << "@" << p.time; }

std::vector<Picture> Indexed(const MpegVideoTrack& track) {
    std::vector<Picture> pictures;
    for (const SampleIndexNode* node : IndexNodes(track)) pictures.push_back({node->size, node->time.load()});
    return pictures;
}

// Pictures by a plain byte-by-byte reading of the joined payloads: a picture
// runs from after its start code 00 00 01 00 to the next picture or sequence
// header start code; the first picture whose start code begins in a payload
// (its first byte lies there, wherever its code byte lies) takes that
// payload's time, any further one beginning there is untimed.
// The track is taken as built by the first payload. The last entry is the
// picture still open at the end.
std::vector<Picture> Segment(const std::vector<Payload>& payloads) {
    Bytes joined;
    std::vector<std::uint32_t> timeAt;
    std::vector<std::size_t> payloadAt;
    for (const Payload& p : payloads) {
        joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
        timeAt.insert(timeAt.end(), p.bytes.size(), p.time);
        payloadAt.insert(payloadAt.end(), p.bytes.size(), payloadAt.empty() ? 0 : payloadAt.back() + 1);
    }
    std::size_t lastTimedPayload = SIZE_MAX;
    std::vector<Picture> pictures;
    bool open = false;
    std::size_t start = 0;
    std::uint32_t time = 0;
    for (std::size_t i = 0; i + 3 < joined.size(); ++i) {
        if (joined[i] != 0 || joined[i + 1] != 0 || joined[i + 2] != 1) continue;
        const std::uint8_t code = joined[i + 3];
        if (code != 0x00 && code != 0xB3) continue;
        if (open) pictures.push_back({static_cast<std::uint32_t>(i - start), time});
        open = code == 0x00;
        start = i + 4;
        if (!open) continue;
        const bool first = payloadAt[i] != lastTimedPayload;
        lastTimedPayload = payloadAt[i];
        time = first ? timeAt[i] : NO_TIME;
    }
    if (open) pictures.push_back({static_cast<std::uint32_t>(joined.size() - start), time});
    return pictures;
}

TEST(VideoPicturesTest, FindStartCodeAgreesWithAByteByByteSearch) {
    const std::vector<std::pair<Bytes, std::uint16_t>> cases = {
        {{0x00, 0x00, 0x00, 0x01, 0xB3}, 1},
        {{0x00, 0x01, 0x00, 0x00}, 0xFFFF},
        {{0x00, 0x00}, 0xFFFF},
        {{}, 0xFFFF},
        {{0x00, 0x00, 0x01}, 0},
        {{0x05, 0x00, 0x00, 0x01}, 1},
        {{0x05, 0x06, 0x00, 0x00, 0x01}, 2},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 3},
        {{0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01}, 3},
        {{0x00, 0x05, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00}, 0xFFFF},
        {{0x01, 0x00, 0x00, 0x00}, 0xFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindStartCode(c.first.data(), static_cast<std::uint32_t>(c.first.size())), c.second);
        EXPECT_EQ(FindStartCodeByteByByte(c.first.data(), static_cast<std::uint32_t>(c.first.size())), c.second);
    }
    // Bytes mostly 00 and 01: runs of zeros of every length, at odd and even
    // offsets, cut at every length.
    std::mt19937 random(11);
    const std::uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x01, 0x02, 0xB3};
    for (int round = 0; round < 20000; ++round) {
        Bytes data(random() % 24);
        for (auto& b : data) b = alphabet[random() % sizeof alphabet];
        ASSERT_EQ(FindStartCode(data.data(), static_cast<std::uint32_t>(data.size())),
                  FindStartCodeByteByByte(data.data(), static_cast<std::uint32_t>(data.size())))
            << "round " << round;
    }
}

TEST(VideoPicturesTest, WorkedExamplePayloadByPayload) {
    const std::vector<Payload> payloads = {
        {{0xAA, 0xBB, 0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0xC3, 0x02, 0xCE, 0xE0, 0x84,
          0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F,
          0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x00},
         1000},
        {{0x01, 0x00, 0x00, 0x57, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xAB, 0xCD},
         NO_TIME},
        {{0x12, 0x34, 0x00, 0x00, 0x01, 0x00, 0x00, 0x97, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01, 0x01,
          0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x17, 0xFF, 0xF8, 0x05, 0x06, 0x00, 0x00, 0x01},
         1080},
        {{0xB3, 0x16, 0x01, 0x20, 0xC3, 0x02, 0xCE, 0xE0, 0x84, 0x00, 0x00, 0x01, 0xB8,
          0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x4F, 0xFF, 0xF8, 0x09},
         1200},
    };
    ASSERT_EQ(payloads[0].bytes.size(), 42u);
    ASSERT_EQ(payloads[1].bytes.size(), 17u);
    ASSERT_EQ(payloads[2].bytes.size(), 29u);
    ASSERT_EQ(payloads[3].bytes.size(), 26u);
    struct After {
        std::vector<Picture> indexed;
        Picture pending;
        std::uint8_t scanState;
    };
    const std::vector<After> expected = {
        {{}, {16, 1000}, 2},
        {{{14, 1000}}, {15, NO_TIME}, 0},
        // Appending sample 2 gives the untimed sample 1 the time between.
        // Sample 3 begins in the same payload as sample 2, whose timestamp
        // is sample 2's alone: it waits, indexed, until sample 4 (1200 ms)
        // is appended.
        {{{14, 1000}, {17, 1040}, {10, 1080}}, {9, NO_TIME}, 3},
        {{{14, 1000}, {17, 1040}, {10, 1080}, {6, NO_TIME}}, {5, 1200}, 0},
    };
    MemorySource source(VideoStream(payloads));
    MpegFileReader reader;
    ASSERT_TRUE(AttachParser(reader, source));
    ASSERT_TRUE(reader.ParseNextUnit());  // pack
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(reader.ParseNextUnit());
        MpegVideoTrack* track = reader.VideoTrack();
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(Indexed(*track), expected[i].indexed);
        ASSERT_NE(TrackInternals::PendingNode(*track), nullptr);
        const SampleIndexNode* pending = TrackInternals::PendingNode(*track);
        EXPECT_EQ((Picture{pending->size, pending->time.load()}), expected[i].pending);
        EXPECT_EQ(ReaderInternals(reader).scanState, expected[i].scanState);
    }
    // The track was built from the 20 bytes at offsets 2 to 21 of payload A.
    MpegVideoTrack* track = reader.VideoTrack();
    EXPECT_EQ(TrackInternals::HeaderLength(*track), 20);
    EXPECT_EQ(Bytes(TrackInternals::HeaderBytes(*track), TrackInternals::HeaderBytes(*track) + 20),
              Bytes(payloads[0].bytes.begin() + 2, payloads[0].bytes.begin() + 22));
    EXPECT_EQ(track->Width(), 352);
    EXPECT_EQ(track->Height(), 288);
    // The I picture P0 is a key frame, the P pictures are not.
    const auto nodes = IndexNodes(*track);
    EXPECT_NE(nodes[0]->position & KEY_FRAME_BIT, 0u);
    EXPECT_EQ(nodes[1]->position & KEY_FRAME_BIT, 0u);
}

TEST(VideoPicturesTest, StartCodesCutByPayloadEndsAreFoundWhereverTheCutFalls) {
    // The first payload builds the track; the rest of the stream is cut into
    // two payloads at every offset and into three with a short middle one
    // (0 to 3 bytes). Zero stuffing before start codes makes runs of zeros
    // longer than a prefix; a repeated sequence header ends a picture and
    // its bytes belong to none.
    const Bytes first = Join({SequenceHeader(), SequenceExtension(), GopHeader(), CodedPicture(0, PictureKind::I, 20)});
    const Bytes rest = Join({CodedPicture(1, PictureKind::B, 15),
                             {0x00},
                             CodedPicture(2, PictureKind::P, 9),
                             GopHeader(false, 3),
                             CodedPicture(3, PictureKind::I, 12),
                             SequenceHeader(),
                             SequenceExtension(),
                             GopHeader(),
                             {0x00, 0x00},
                             CodedPicture(4, PictureKind::P, 11),
                             CodedPicture(5, PictureKind::B, 7),
                             {0x00, 0x00, 0x00}});
    std::vector<std::vector<std::size_t>> cuts;
    for (std::size_t a = 0; a <= rest.size(); ++a) {
        cuts.push_back({a});
        for (std::size_t k = 0; k <= 3 && a + k <= rest.size(); ++k) cuts.push_back({a, a + k});
    }
    for (std::uint32_t window : {STREAM_WINDOW_SIZE, 160u, 48u}) {
        for (const auto& cut : cuts) {
            std::vector<Payload> payloads = {{first, 1000}};
            std::size_t from = 0;
            std::uint32_t time = 1040;
            for (std::size_t to : cut) {
                payloads.push_back({Bytes(rest.begin() + static_cast<std::ptrdiff_t>(from),
                                          rest.begin() + static_cast<std::ptrdiff_t>(to)),
                                    time});
                from = to;
                time += 40;
            }
            payloads.push_back({Bytes(rest.begin() + static_cast<std::ptrdiff_t>(from), rest.end()), time});

            MemorySource source(VideoStream(payloads));
            MpegFileReader reader;
            ASSERT_TRUE(AttachParser(reader, source, window));
            ParseAll(reader);
            MpegVideoTrack* track = reader.VideoTrack();
            ASSERT_NE(track, nullptr);
            ASSERT_NE(TrackInternals::PendingNode(*track), nullptr);
            std::vector<Picture> got = Indexed(*track);
            const SampleIndexNode* pending = TrackInternals::PendingNode(*track);
            got.push_back({pending->size, pending->time.load()});
            std::vector<Picture> want = Segment(payloads);
            ASSERT_EQ(want.size(), 6u);
            // A picture that shares its payload's timestamp with an earlier
            // one is timed by the index from its neighbours: only its size
            // is the cut's business here.
            for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
                if (want[i].time == NO_TIME) want[i].time = got[i].time;
            }
            ASSERT_EQ(got, want) << "window " << window << " cut at " << cut[0]
                                 << (cut.size() > 1 ? " and " + std::to_string(cut[1]) : "");
        }
    }
}

TEST(VideoPicturesTest, CarriedPrefixStates) {
    // A payload's last bytes decide what it carries; the next payload's first
    // bytes may complete it.
    struct Case {
        const char* name;
        Bytes tail;
        std::uint8_t state;
        Bytes head;
        bool pictureStarts;
    };
    const std::vector<Case> cases = {
        {"00 00 01 | 00", {0x11, 0x00, 0x00, 0x01}, 3, {0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x22}, true},
        {"00 00 | 01 00", {0x11, 0x00, 0x00}, 2, {0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x22}, true},
        {"00 00 | 00 01 00", {0x11, 0x00, 0x00}, 2, {0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8}, true},
        {"05 00 | 00 01 00", {0x05, 0x00}, 1, {0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8}, true},
        {"05 00 | 01 00", {0x05, 0x00}, 1, {0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8}, false},
        {"05 00 01 | 00", {0x05, 0x00, 0x01}, 0, {0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x22}, false},
        {"00 00 01 | B3 ends the picture",
         {0x11, 0x00, 0x00, 0x01},
         3,
         {0xB3, 0x16, 0x01, 0x20, 0xC3, 0x02, 0xCE, 0xE0, 0x84},
         false},
    };
    const Bytes first = Join({SequenceHeader(), GopHeader(), CodedPicture(0, PictureKind::I, 10)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Payload> payloads = {{first, 1000}, {c.tail, 1040}, {c.head, 1080}};
        MemorySource source(VideoStream(payloads));
        MpegFileReader reader;
        ASSERT_TRUE(AttachParser(reader, source));
        ASSERT_TRUE(reader.ParseNextUnit());
        ASSERT_TRUE(reader.ParseNextUnit());
        ASSERT_TRUE(reader.ParseNextUnit());
        EXPECT_EQ(ReaderInternals(reader).scanState, c.state);
        ASSERT_TRUE(reader.ParseNextUnit());
        MpegVideoTrack* track = reader.VideoTrack();
        ASSERT_NE(track, nullptr);
        std::vector<Picture> got = Indexed(*track);
        const SampleIndexNode* pending = TrackInternals::PendingNode(*track);
        if (pending != nullptr) got.push_back({pending->size, pending->time.load()});
        EXPECT_EQ(got.size(), c.pictureStarts ? 2u : 1u);
        EXPECT_EQ(got, Segment(payloads));
    }
}

TEST(VideoPicturesTest, SplitPictureStartCodeTakesTheTimeOfThePacketItBeganIn) {
    // A picture start code cut by a packet's end belongs to the packet it
    // began in: the timestamp of the packet that completes it goes to the
    // next picture whose start code begins there. Payload A begins the
    // track's I picture (1000) and ends with the first bytes of a P
    // picture's start code; payload B (1080) completes it and begins a B
    // picture. The P picture began in A after A's first picture: untimed,
    // and spread between its neighbours. When A is a continuation payload
    // with a timestamp of its own (1020) and no picture start, the P picture
    // takes A's time.
    struct Case {
        const char* name;
        std::size_t prefixInA;  // bytes of the P picture's 00 00 01 00 that end payload A
        bool aBeginsThePicture;
    };
    const std::vector<Case> cases = {
        {"00 00 01 | 00", 3, true}, {"00 00 | 01 00", 2, true}, {"00 | 00 01 00", 1, true},
        {"00 00 01 | 00, A without a picture start", 3, false},
        {"00 | 00 01 00, A without a picture start", 1, false},
    };
    const Bytes head = Join({SequenceHeader(), GopHeader(), CodedPicture(0, PictureKind::I, 30)});
    const Bytes pPicture = CodedPicture(3, PictureKind::P, 30);
    const Bytes bPicture = CodedPicture(1, PictureKind::B, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes aTail(pPicture.begin(), pPicture.begin() + static_cast<std::ptrdiff_t>(c.prefixInA));
        const Bytes bBytes = Join({Bytes(pPicture.begin() + static_cast<std::ptrdiff_t>(c.prefixInA), pPicture.end()),
                                   bPicture, CodedPicture(2, PictureKind::B, 30)});
        std::vector<Payload> payloads;
        if (c.aBeginsThePicture) {
            payloads = {{Join({head, aTail}), 1000}, {bBytes, 1080}};
        } else {
            const Bytes iBody(head.end() - 10, head.end());
            payloads = {{Bytes(head.begin(), head.end() - 10), 1000}, {Join({iBody, aTail}), 1020}, {bBytes, 1080}};
        }
        MemorySource source(VideoStream(payloads));
        MpegFileReader reader;
        ASSERT_TRUE(AttachParser(reader, source));
        ParseAll(reader);
        MpegVideoTrack* track = reader.VideoTrack();
        ASSERT_NE(track, nullptr);
        std::vector<Picture> got = Indexed(*track);
        ASSERT_EQ(got.size(), 3u);
        const std::uint32_t sizes[] = {static_cast<std::uint32_t>(head.size() - SequenceHeader().size() -
                                                                  GopHeader().size() - START_CODE_LENGTH),
                                       static_cast<std::uint32_t>(pPicture.size() - START_CODE_LENGTH),
                                       static_cast<std::uint32_t>(bPicture.size() - START_CODE_LENGTH)};
        // I at 1000; P untimed between 1000 and 1080, or A's 1020; B at 1080.
        const std::uint32_t pTime = c.aBeginsThePicture ? 1040 : 1020;
        EXPECT_EQ(got, (std::vector<Picture>{{sizes[0], 1000}, {sizes[1], pTime}, {sizes[2], 1080}}));
    }
}

TEST(VideoPicturesTest, TrackIsBuiltAtTheFirstHeaderFollowedByAPicture) {
    const Bytes seq = SequenceHeader();
    const std::vector<Payload> payloads = {
        {Join({CodedPicture(0, PictureKind::I, 10), CodedPicture(1, PictureKind::P, 10)}), 1000},
        {Join({seq, CodedPicture(3, PictureKind::I, 10)}), 1120},  // 12 header bytes: refused
        {Join({seq, GopHeader()}), 1040, 0xE1},                    // its picture comes in the next payload
        {CodedPicture(2, PictureKind::I, 10), 1080, 0xE1},
        {Join({CodedPicture(5, PictureKind::P, 10)}), 1200},
        {Join({seq, GopHeader(), CodedPicture(6, PictureKind::I, 10), {0x00, 0x00}}), 1240, 0xE2},
        {Join({{0x01, 0x00, 0x00, 0x57, 0xFF, 0xF8}, Slice(1, 6)}), 1280, 0xE1},  // would complete the 0xE2 prefix
        {Join({{0x77}, CodedPicture(7, PictureKind::P, 10)}), 1320, 0xE2},
    };
    MemorySource source(VideoStream(payloads));
    MpegFileReader reader;
    ASSERT_TRUE(AttachParser(reader, source));
    ASSERT_TRUE(reader.ParseNextUnit());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(reader.ParseNextUnit());
        EXPECT_EQ(reader.VideoTrack(), nullptr) << i;
        EXPECT_FALSE(ReaderInternals(reader).videoHeaderSeen);
    }
    // Before any track, every video stream is searched: the header that
    // 0xE1's payload ended with is built into the track when its picture
    // starts the next payload.
    ASSERT_TRUE(reader.ParseNextUnit());
    MpegVideoTrack* track = reader.VideoTrack();
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->streamId, 0xE1);
    ASSERT_EQ(TrackInternals::HeaderLength(*track), 20);
    EXPECT_EQ(Bytes(TrackInternals::HeaderBytes(*track), TrackInternals::HeaderBytes(*track) + 20), payloads[2].bytes);
    EXPECT_TRUE(ReaderInternals(reader).videoHeaderSeen);
    // From then on the other streams are skipped: their pictures, headers and
    // carried prefixes change nothing.
    EXPECT_EQ(ParseAll(reader), 4);
    EXPECT_EQ(reader.VideoTrack(), track);
    EXPECT_EQ(Indexed(*track), (std::vector<Picture>{}));
    ASSERT_NE(TrackInternals::PendingNode(*track), nullptr);
    EXPECT_EQ(TrackInternals::PendingNode(*track)->size,
              CodedPicture(2, PictureKind::I, 10).size() - 4 + payloads[6].bytes.size());
}

// A sequence header cut by payload ends, wherever the cuts fall (its start
// code split too), reaches the track whole; one longer than a payload can
// hold is refused.
TEST(VideoPicturesTest, SequenceHeaderCutByPayloadEndsBuildsTheTrack) {
    const Bytes header = Join({SequenceHeader(), SequenceExtension(), GopHeader()});
    const Bytes picture = CodedPicture(0, PictureKind::I, 10);
    const Bytes stream = Join({header, picture, CodedPicture(1, PictureKind::P, 10)});
    for (std::size_t a = 1; a <= header.size() + 3; ++a) {
        for (std::size_t b : {a, a + 1, a + 3}) {
            if (b > header.size() + 3) continue;
            SCOPED_TRACE("cut at " + std::to_string(a) + " and " + std::to_string(b));
            const std::vector<Payload> payloads = {
                {Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(a)), 1000},
                {Bytes(stream.begin() + static_cast<std::ptrdiff_t>(a),
                       stream.begin() + static_cast<std::ptrdiff_t>(b)),
                 NO_TIME},
                {Bytes(stream.begin() + static_cast<std::ptrdiff_t>(b), stream.end()), 1040},
            };
            MemorySource source(VideoStream(payloads));
            MpegFileReader reader;
            ASSERT_TRUE(AttachParser(reader, source));
            ParseAll(reader);
            MpegVideoTrack* track = reader.VideoTrack();
            ASSERT_NE(track, nullptr);
            ASSERT_EQ(TrackInternals::HeaderLength(*track), header.size());
            EXPECT_EQ(Bytes(TrackInternals::HeaderBytes(*track), TrackInternals::HeaderBytes(*track) + header.size()),
                      header);
            // The picture takes the time of the payload its start code begins
            // in (untimed in the middle one, and waiting for a later time).
            EXPECT_EQ(Indexed(*track), (std::vector<Picture>{Segment(payloads).front()}));
        }
    }
    // User data after the header, in pieces of several payloads: the
    // collection grows with it and keeps every byte, up to what a payload
    // holds; past that the header is refused.
    for (std::size_t userData : {std::size_t{300}, std::size_t{5000}, std::size_t{80000}}) {
        SCOPED_TRACE("user data of " + std::to_string(userData) + " bytes");
        const Bytes lead = Join({SequenceHeader(), {0x00, 0x00, 0x01, 0xB2}});
        std::vector<Payload> payloads = {{lead, 1000}};
        Bytes whole = lead;
        for (std::size_t left = userData; left > 0;) {
            const std::size_t piece = std::min<std::size_t>(left, 40000);
            Bytes bytes(piece, 0x55);
            bytes[0] = static_cast<std::uint8_t>(left);  // each piece tells where it was
            whole.insert(whole.end(), bytes.begin(), bytes.end());
            payloads.push_back({bytes, NO_TIME});
            left -= piece;
        }
        payloads.push_back({Join({picture, CodedPicture(1, PictureKind::P, 10)}), 1040});
        MemorySource source(VideoStream(payloads));
        MpegFileReader reader;
        ASSERT_TRUE(AttachParser(reader, source));
        ParseAll(reader);
        MpegVideoTrack* track = reader.VideoTrack();
        if (whole.size() > MAX_COLLECTED_HEADER) {
            EXPECT_EQ(track, nullptr);
            continue;
        }
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(TrackInternals::HeaderLength(*track), whole.size());
        EXPECT_EQ(Bytes(TrackInternals::HeaderBytes(*track), TrackInternals::HeaderBytes(*track) + whole.size()),
                  whole);
    }
}

// A later sequence header that codes another sequence (here a new picture
// size) leads the picture after it, in whichever payload its bytes lie; one
// that repeats the track's own, GOP header and all, belongs to no sample.
TEST(VideoPicturesTest, ChangedSequenceHeaderLeadsThePictureAfterIt) {
    SequenceFields wide;
    wide.width = 720;
    wide.height = 576;
    const Bytes first = Join({SequenceHeader(), SequenceExtension(), GopHeader()});
    const Bytes changed = Join({SequenceHeader(wide), SequenceExtension(), GopHeader(false, 3)});
    const Bytes repeated = Join({SequenceHeader(), SequenceExtension(), GopHeader(false, 7)});
    const Bytes p0 = CodedPicture(0, PictureKind::I, 10);
    const Bytes p1 = CodedPicture(1, PictureKind::P, 10);
    const Bytes p2 = CodedPicture(0, PictureKind::I, 12);
    const Bytes p3 = CodedPicture(0, PictureKind::I, 14);
    const Bytes p4 = CodedPicture(1, PictureKind::P, 9);
    const std::vector<Payload> payloads = {
        {Join({first, p0, p1}), 1000},
        {Bytes(changed.begin(), changed.begin() + 7), 1080},  // the changed header cut by payload ends
        {Bytes(changed.begin() + 7, changed.end()), NO_TIME},
        {Join({p2, repeated, p3, p4}), 1120},
    };
    MemorySource source(VideoStream(payloads));
    MpegFileReader reader;
    ASSERT_TRUE(AttachParser(reader, source));
    ParseAll(reader);
    MpegVideoTrack* track = reader.VideoTrack();
    ASSERT_NE(track, nullptr);
    // The track keeps the first header.
    EXPECT_EQ(track->Width(), 352);
    EXPECT_EQ(TrackInternals::HeaderLength(*track), first.size());
    const auto nodes = IndexNodes(*track);
    ASSERT_EQ(nodes.size(), 4u);  // p4 is still pending
    const std::uint32_t stored[] = {
        static_cast<std::uint32_t>(p0.size() - 4), static_cast<std::uint32_t>(p1.size() - 4),
        static_cast<std::uint32_t>(changed.size() + p2.size()), static_cast<std::uint32_t>(p3.size() - 4)};
    const bool key[] = {true, false, true, true};
    const bool whole[] = {false, false, true, false};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i]->size, stored[i]) << i;
        EXPECT_EQ((nodes[i]->position & KEY_FRAME_BIT) != 0, key[i]) << i;
        EXPECT_EQ((nodes[i]->position & WHOLE_SAMPLE_BIT) != 0, whole[i]) << i;
    }
}

TEST(VideoPicturesTest, NoMemoryForTheTrackEndsTheStep) {
    MemorySource source(VideoStream({{Join({SequenceHeader(), GopHeader(), CodedPicture(0, PictureKind::I, 8)}), 0}}));
    MpegFileReader reader;
    ASSERT_TRUE(AttachParser(reader, source));
    ASSERT_TRUE(reader.ParseNextUnit());
    platform::FailAllAllocations(true);
    const bool result = reader.ParseNextUnit();
    platform::ResetFaults();
    EXPECT_FALSE(result);
    EXPECT_EQ(reader.VideoTrack(), nullptr);
}

}  // namespace
}  // namespace test
}  // namespace psreader
