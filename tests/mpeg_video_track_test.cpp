// The video track: what its sequence header gives (checked against ffprobe's
// reading of the committed streams), pictures collected piece by piece and
// delivered with their start code, the key-frame queries, and the ring
// shared by the parser and player threads.
#include "tracks/mpeg_video_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internals.h"
#include "memory/node_pool.h"
#include "platform/platform.h"
#include "support/expected_stream_check.h"
#include "support/memory_source.h"
#include "support/test_data.h"
#include "support/test_track_owner.h"

namespace psreader {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 352 x 288, frame_rate_code 3, bit_rate_value 2875, then two more bytes.
const Bytes CIF_HEADER = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0xC3, 0x02, 0xCE, 0xE0, 0x00, 0x10};

// Taking the first argument by value lets the insert work on a private copy, so shared constants
// such as CIF_HEADER can be passed again and again without growing.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A sequence header of the given size, frame rate code and bit-rate bytes.
Bytes Header(std::uint32_t width, std::uint32_t height, std::uint8_t rateCode = 3, std::uint8_t b8 = 0x02,
             std::uint8_t b9 = 0xCE, std::uint8_t b10 = 0xE0) {
    // Width and height are 12 bits each, packed into three bytes, so neither may exceed 4095. For
    // 720 x 576 (0x2D0 and 0x240) they come out as 2D 02 40. The rate code fills the low half of
    // the eighth byte; the last two bytes bring the header to 13, the shortest length the tests
    // see accepted.
    return {0x00,
            0x00,
            0x01,
            0xB3,
            static_cast<std::uint8_t>(width >> 4),
            static_cast<std::uint8_t>(((width & 0x0F) << 4) | (height >> 8)),
            static_cast<std::uint8_t>(height),
            static_cast<std::uint8_t>(0x20 | rateCode),
            b8,
            b9,
            b10,
            0x00,
            0x10};
}

// The bytes after a picture start code: temporal reference (10 bits) and
// picture_coding_type (3 bits) across the first two bytes, then filler.
Bytes Picture(std::uint32_t size, std::uint8_t codingType, std::uint8_t seed = 0) {
    // Neighbouring filler bytes differ by 3, so the filler itself never forms a 00 00 01 prefix.
    // The seed makes bodies of equal size differ, which lets a test notice one picture delivered
    // in place of another.
    Bytes bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 3 * i + 1);
    if (size > 0) bytes[0] = 0x00;
    // The type sits in bits 3 to 5 of the second byte, giving 0x0F for I, 0x17 for P and 0x1F for
    // B. A body of fewer than two bytes therefore carries no type at all.
    if (size > 1) bytes[1] = static_cast<std::uint8_t>(0x07 | (codingType << 3));
    return bytes;
}

// Of these three values, 1 alone earns the key-frame bit; P and B pictures are both expected to
// read as ordinary samples.
constexpr std::uint8_t I_PICTURE = 1, P_PICTURE = 2, B_PICTURE = 3;

// Gives each test a track that has already accepted CIF_HEADER but has no ring yet. Tests that
// want picture bytes back must call AllocateBuffer themselves; those that look at sizes, key bits
// or the cursor can do without it.
class MpegVideoTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Allocation faults are process-wide settings, so they are cleared before the header copy
        // below needs memory.
        platform::ResetFaults();
        ASSERT_TRUE(track.ParseHeader(CIF_HEADER.data(), static_cast<std::uint32_t>(CIF_HEADER.size())));
    }
    // A failed ASSERT leaves a test at once, possibly with an allocation failure still armed.
    // Clearing it here keeps that from spilling into the next test.
    void TearDown() override { platform::ResetFaults(); }

    // One picture through the pending protocol, cut at the given offsets.
    void AddPicture(MpegVideoTrack& to, std::uint32_t time, const Bytes& body, std::vector<std::uint32_t> cuts = {},
                    std::uint32_t trim = 0) {
        // The order is fixed: start, payload pieces, trim, finish. An ASSERT that fails in here
        // returns from this helper, not from the calling test, which then runs on with a picture
        // missing.
        ASSERT_TRUE(to.StartPending(time));
        // Adding the body size as the last cut means an empty list hands the picture over in one
        // piece, while {1, 2} on 40 bytes gives pieces of 1, 1 and 38. Cuts must rise and stay
        // within the body, or the unsigned difference below would wrap.
        cuts.push_back(static_cast<std::uint32_t>(body.size()));
        std::uint32_t from = 0;
        for (std::uint32_t cut : cuts) {
            ASSERT_TRUE(to.AddPayload(body.data() + from, cut - from));
            from = cut;
        }
        // Trimming has to come before FinishPending, because finishing puts the picture in the
        // index, where the player may read it with its final size.
        to.TrimPending(trim);
        ASSERT_TRUE(to.FinishPending());
    }
    std::uint32_t Fetch(std::uint32_t index, std::uint8_t* buffer, SampleInfo* info) {
        *info = SampleInfo{buffer, 0, 0, 0, index};
        // This reads the fixture's own track. Tests that build another track fill in a SampleInfo
        // and call that track directly.
        return track.GetSampleByIndex(info);
    }

    // Declared before the track so that it is destroyed after it: the track holds a pointer to
    // this owner for its whole life.
    test::TestTrackOwner owner;
    MpegVideoTrack track{&owner, 0xE0};
};

TEST_F(MpegVideoTrackTest, SequenceHeaderGivesTheFormat) {
    EXPECT_EQ(track.Width(), 352);
    EXPECT_EQ(track.Height(), 288);
    // Rates are frames per second times 100, so code 3 (25 frames) reads 2500.
    EXPECT_EQ(track.FrameRate(), 2500);
    // The bit-rate bytes 02 CE E0 give 2 * 1024 + 0xCE * 4 + 3 = 2875. The header counts in units
    // of 400 bits, or 50 bytes, a second, hence 2875 * 50 = 143750.
    EXPECT_EQ(track.ByteRate(), 143750u);
    // The limit is two bytes per pixel: 352 * 288 * 2 = 202752. Callers size their buffers by it,
    // and larger pictures are dropped.
    EXPECT_EQ(track.MaxSampleSize(), 202752u);
    EXPECT_EQ(track.IsMpeg2(), 0);
    EXPECT_EQ(track.Codec(), CODEC_MPEG1_VIDEO);
    // A header with a fixed bit rate answers by itself; the owner is not asked for the rate of the
    // source.
    EXPECT_EQ(owner.byteRateCalls.load(), 0);
    ASSERT_EQ(TrackInternals::HeaderLength(track), CIF_HEADER.size());
    const std::uint8_t* header = TrackInternals::HeaderBytes(track);
    EXPECT_EQ(Bytes(header, header + TrackInternals::HeaderLength(track)), CIF_HEADER);

    // An extension start code anywhere after the fixed part makes it MPEG-2;
    // a start code prefix alone does not.
    struct Case {
        Bytes tail;
        std::uint8_t mpeg2;
    };
    // The second tail shows that the scan goes on past another start code. The third ends right
    // after a prefix, so looking for its code byte would read beyond the header. The fourth has
    // one zero too few, and the 0x10 that ends CIF_HEADER cannot supply it.
    const Case cases[] = {
        {{0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A}, 1},
        {{0x00, 0x00, 0x01, 0xB8, 0x00, 0x00, 0x01, 0xB5}, 1},
        {{0x00, 0x00, 0x01, 0xB8, 0x00, 0x00, 0x01}, 0},
        {{0x00, 0x01, 0xB5}, 0},
    };
    for (const Case& c : cases) {
        // A fresh track for each tail keeps an MPEG-2 verdict from one case out of the next.
        MpegVideoTrack other(&owner, 0xE0);
        const Bytes header = Concat(CIF_HEADER, c.tail);
        ASSERT_TRUE(other.ParseHeader(header.data(), static_cast<std::uint32_t>(header.size())));
        EXPECT_EQ(other.IsMpeg2(), c.mpeg2) << ::testing::PrintToString(c.tail);
        EXPECT_EQ(other.Codec(), c.mpeg2 ? CODEC_MPEG2_VIDEO : CODEC_MPEG1_VIDEO);
    }
}

// Every defined frame_rate_code against ffprobe's reading of a real stream
// whose sequence headers carry it (frame_rates.csv), as frames per second x
// 100 to the nearest and exactly; the reserved codes give no rate (and read
// nothing past the eight defined ones).
TEST_F(MpegVideoTrackTest, FrameRatesMatchTheProbe) {
    const test::CsvTable rates = test::CsvTable::Load("frame_rates.csv");
    ASSERT_EQ(rates.Rows(), 8u);
    const test::ExpectedStream stream = test::LoadExpectedStream("mpeg1_system");
    ASSERT_GT(stream.videoHeader.size(), 12u);
    for (std::size_t row = 0; row < rates.Rows(); ++row) {
        const auto code = static_cast<std::uint8_t>(rates.Int(row, "frame_rate_code"));
        SCOPED_TRACE(rates.At(row, "r_frame_rate"));
        Bytes header = stream.videoHeader;
        header[7] = static_cast<std::uint8_t>((header[7] & 0xF0) | code);
        MpegVideoTrack other(&owner, 0xE0);
        ASSERT_TRUE(other.ParseHeader(header.data(), static_cast<std::uint32_t>(header.size())));
        EXPECT_EQ(other.FrameRate(), test::FrameRate100(rates.At(row, "r_frame_rate")));
        std::uint32_t exact[2] = {0, 0};
        ASSERT_EQ(other.GetParameter(PID_VIDEO_FRAMERATE_EXACT, exact), ERR_NONE);
        EXPECT_EQ(std::to_string(exact[0]) + "/" + std::to_string(exact[1]), rates.At(row, "r_frame_rate"));
    }
    for (std::uint8_t code : {0, 9, 10, 11, 12, 13, 14, 15}) {
        MpegVideoTrack other(&owner, 0xE0);
        const Bytes header = Header(720, 576, code);
        ASSERT_TRUE(other.ParseHeader(header.data(), static_cast<std::uint32_t>(header.size())));
        EXPECT_EQ(other.FrameRate(), 0) << int(code);
        std::uint32_t exact[2] = {7, 7};
        ASSERT_EQ(other.GetParameter(PID_VIDEO_FRAMERATE_EXACT, exact), ERR_NONE);
        EXPECT_EQ(exact[0] + exact[1], 0u) << int(code);
    }
}

TEST_F(MpegVideoTrackTest, VariableBitRateTakesTheSourceRate) {
    owner.byteRate = 123456;
    // The top two bits of this byte are the low bits of the bit-rate value. They vary here to show
    // that they have no say in whether the rate is variable.
    for (std::uint8_t b10 : {0x00, 0xE0, 0xFF}) {
        MpegVideoTrack other(&owner, 0xE0);
        const Bytes header = Header(352, 288, 3, 0xFF, 0xFF, b10);
        ASSERT_TRUE(other.ParseHeader(header.data(), static_cast<std::uint32_t>(header.size())));
        EXPECT_EQ(other.ByteRate(), 123456u) << int(b10);
    }
    // Only both bytes all ones mean a variable rate.
    MpegVideoTrack other(&owner, 0xE0);
    // One bit short of all ones in the second byte, this is an ordinary rate again: 255 * 1024 +
    // 254 * 4 + 3 = 262139, times 50 is 13106950 bytes a second, and the owner's 123456 is
    // ignored.
    const Bytes header = Header(352, 288, 3, 0xFF, 0xFE, 0xC0);
    ASSERT_TRUE(other.ParseHeader(header.data(), static_cast<std::uint32_t>(header.size())));
    EXPECT_EQ(other.ByteRate(), (0xFFu * 1024 + 0xFEu * 4 + 3) * 50);
    // A source of unknown duration has no rate yet.
    owner.byteRate = 0;
    // The owner's 0 is passed on as it is, so code that divides by the rate or sizes something
    // with it has to expect zero.
    MpegVideoTrack unknown(&owner, 0xE0);
    const Bytes vbr = Header(352, 288, 3, 0xFF, 0xFF, 0xFF);
    ASSERT_TRUE(unknown.ParseHeader(vbr.data(), static_cast<std::uint32_t>(vbr.size())));
    EXPECT_EQ(unknown.ByteRate(), 0u);
}

TEST_F(MpegVideoTrackTest, RefusedHeaderLeavesTheTrackAsItWas) {
    const Bytes noWidth = Header(0, 288), noHeight = Header(352, 0);
    Bytes gopCode = Header(176, 144);
    gopCode[3] = 0xB8;
    // One byte fewer than the 13 of CIF_HEADER, which is accepted, so this case sits exactly on
    // the length limit.
    const Bytes shortHeader(CIF_HEADER.begin(), CIF_HEADER.begin() + 12);
    struct Case {
        const char* name;
        const Bytes* bytes;
        bool failAllocation;
    };
    // This header is valid and differs from the fixture's in size and frame rate. If ParseHeader
    // stored a field before making its copy, the failed allocation would leave 176 or 144 visible
    // in the checks below.
    const Bytes other = Header(176, 144, 5);
    const Case cases[] = {
        {"12 bytes", &shortHeader, false}, {"not a sequence header", &gopCode, false}, {"width 0", &noWidth, false},
        {"height 0", &noHeight, false},    {"no memory for the copy", &other, true},
    };
    const long live = platform::LiveAllocations();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 0, the very next allocation fails, which is the one for the header copy.
        if (c.failAllocation) platform::FailAllocationAfter(0);
        EXPECT_FALSE(track.ParseHeader(c.bytes->data(), static_cast<std::uint32_t>(c.bytes->size())));
        // Cleared before the checks so that the fault can neither disturb them nor reach the next
        // case.
        platform::ResetFaults();
        EXPECT_EQ(track.Width(), 352);
        EXPECT_EQ(track.Height(), 288);
        EXPECT_EQ(track.FrameRate(), 2500);
        EXPECT_EQ(track.ByteRate(), 143750u);
        EXPECT_EQ(track.MaxSampleSize(), 202752u);
        // A null buffer asks for the length alone, enough to show that the first header is still
        // the current one.
        HeaderData header{nullptr, 0};
        ASSERT_EQ(track.GetParameter(PID_HEADER_DATA, &header), ERR_NONE);
        EXPECT_EQ(header.length, CIF_HEADER.size());
        // An unchanged count means that a refused header neither leaves a block behind nor frees
        // the copy already held.
        EXPECT_EQ(platform::LiveAllocations(), live);
    }
    EXPECT_FALSE(track.ParseHeader(nullptr, 20));
}

TEST_F(MpegVideoTrackTest, NewHeaderKeepsTheOldCopyReadable) {
    // This pointer is held across the second ParseHeader. If the track freed or reused the first
    // block there, the comparison below would read dead memory.
    const std::uint8_t* old = TrackInternals::HeaderBytes(track);
    const Bytes next = Concat(Header(720, 576, 3), {0x00, 0x00, 0x01, 0xB5, 0x14});
    ASSERT_TRUE(track.ParseHeader(next.data(), static_cast<std::uint32_t>(next.size())));
    // A caller may still be copying out of the old bytes.
    EXPECT_EQ(Bytes(old, old + CIF_HEADER.size()), CIF_HEADER);
    Bytes buffer(next.size());
    // The length goes in as 0 and the bytes are copied all the same, so it is an output and not a
    // capacity. The caller must provide enough room, here the full 18 bytes.
    HeaderData header{buffer.data(), 0};
    ASSERT_EQ(track.GetParameter(PID_HEADER_DATA, &header), ERR_NONE);
    EXPECT_EQ(header.length, next.size());
    EXPECT_EQ(buffer, next);
    EXPECT_EQ(track.Width(), 720);
    EXPECT_EQ(track.IsMpeg2(), 1);
}

// Each test stream's sequence header, up to its first picture, against what
// ffprobe read from the stream (NAME.json): picture size, frame rate
// (r_frame_rate x 100, truncated: 2997 for 30000/1001) and codec.
TEST_F(MpegVideoTrackTest, RealStreamsMatchTheProbe) {
    for (const char* name : {"audio_lsf", "mpeg1_system", "mplex_vcd", "long_seek", "mpeg2_program", "mplex_dvd",
                             "ntsc_2997", "video_only"}) {
        SCOPED_TRACE(name);
        const test::ExpectedStream expected = test::LoadExpectedStream(name);
        ASSERT_TRUE(expected.hasVideo);
        ASSERT_FALSE(expected.videoHeader.empty());
        const Bytes& header = expected.videoHeader;
        MpegVideoTrack other(&owner, 0xE0);
        ASSERT_TRUE(other.ParseHeader(header.data(), static_cast<std::uint32_t>(header.size())));
        EXPECT_EQ(other.Width(), expected.width);
        EXPECT_EQ(other.Height(), expected.height);
        EXPECT_EQ(other.FrameRate(), expected.frameRate100);
        EXPECT_EQ(other.Codec(), expected.videoCodec);
        // The stored copy runs up to the first picture, so extensions that follow the fixed part
        // are kept for the player too.
        EXPECT_EQ(TrackInternals::HeaderLength(other), header.size());
    }
}

TEST_F(MpegVideoTrackTest, ParametersAndTrackInformation) {
    TrackInternals(track).duration = 0x200000005ull;
    struct Case {
        std::uint32_t id;
        std::vector<std::uint32_t> words;
    };
    const Case cases[] = {
        {PID_VIDEO_SIZE, {352, 288}},
        {PID_VIDEO_WIDTH, {352}},
        {PID_VIDEO_HEIGHT, {288}},
        {PID_DURATION, {5, 2}},
        {PID_VIDEO_FRAMERATE, {2500}},
        {PID_CODEC, {CODEC_MPEG1_VIDEO}},
        {PID_CODEC_TAG, {0x4745504D}},
        // The writer's MPEG-1 header has pel_aspect_ratio code 12; ffprobe
        // gives 352 x 288 with it 200:219 samples, 2200:1971 as shown
        // (tests/data/aspect_codes.csv).
        {PID_VIDEO_ASPECT, {2200, 1971, 200, 219}},
        {PID_VIDEO_FRAMERATE_EXACT, {25, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::uint32_t out[5] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
        ASSERT_EQ(track.GetParameter(c.id, out), ERR_NONE);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(out[i], i < c.words.size() ? c.words[i] : 0xAAAAAAAAu) << i;
    }
    std::uint32_t tag = 0;
    track.GetParameter(PID_CODEC_TAG, &tag);
    EXPECT_EQ(std::memcmp(&tag, "MPEG", 4), 0);

    // The length alone with a null buffer, then the bytes.
    HeaderData header{nullptr, 0};
    ASSERT_EQ(track.GetParameter(PID_HEADER_DATA, &header), ERR_NONE);
    EXPECT_EQ(header.length, 13u);
    Bytes buffer(13 + 4, 0xEE);
    header.buffer = buffer.data();
    ASSERT_EQ(track.GetParameter(PID_HEADER_DATA, &header), ERR_NONE);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 13), CIF_HEADER);
    EXPECT_EQ(Bytes(buffer.begin() + 13, buffer.end()), Bytes(4, 0xEE));

    for (std::uint32_t id : {PID_AUDIO_FORMAT, PID_AUDIO_CHANNELS, PID_POSITION, 0u}) {
        std::uint32_t out = 0xAAAAAAAA;
        EXPECT_EQ(track.GetParameter(id, &out), ERR_NOT_IMPLEMENTED) << id;
        EXPECT_EQ(out, 0xAAAAAAAAu);
        EXPECT_EQ(track.SetParameter(id, &out), ERR_NOT_IMPLEMENTED);
    }

    TrackInfo info{9, 9, 9, 9, 9};
    ASSERT_EQ(track.GetInfo(&info), ERR_NONE);
    EXPECT_EQ(info.type, TRACK_TYPE_VIDEO);
    EXPECT_EQ(info.codec, CODEC_MPEG1_VIDEO);
    EXPECT_EQ(info.reserved, 0u);
    EXPECT_EQ(info.durationMs, 0x200000005ull / 10000);
    EXPECT_EQ(info.maxSampleSize, 202752u);
    EXPECT_EQ(track.GetInfo(nullptr), ERR_INVALID_ARG);
}

// A picture cut into pieces at every offset (and into 1-byte first pieces)
// is delivered whole, start code in front, with the key bit of its type.
TEST_F(MpegVideoTrackTest, PicturesCutAnywhereComeBackWhole) {
    ASSERT_TRUE(track.AllocateBuffer(1));
    const std::uint8_t types[] = {I_PICTURE, P_PICTURE, B_PICTURE};
    std::vector<Bytes> bodies;
    std::vector<bool> keys;
    std::uint32_t time = 0;
    for (std::uint8_t type : types) {
        const Bytes body = Picture(40, type, type);
        // Cuts at 1 and 2 matter most, because the coding type is in the second byte and may
        // arrive alone or after a first piece without it. With the 39 single cuts this makes 43
        // ways for each type, 129 pictures in all.
        std::vector<std::vector<std::uint32_t>> cutSets = {{}, {1, 2}, {1, 2, 3}, {2, 3}};
        for (std::uint32_t k = 1; k < body.size(); ++k) cutSets.push_back({k});
        for (const auto& cuts : cutSets) {
            AddPicture(track, time += 40, body, cuts);
            bodies.push_back(body);
            keys.push_back(type == I_PICTURE);
        }
    }
    // picture_coding_type 1 in the first byte alone is not an I picture.
    Bytes fake = Picture(40, B_PICTURE);
    fake[0] = 0x08;
    // Whole, and with the misleading first byte on its own, so a type taken too early would turn
    // this B picture into a key frame.
    for (const auto& cuts : std::vector<std::vector<std::uint32_t>>{{}, {1}}) {
        AddPicture(track, time += 40, fake, cuts);
        bodies.push_back(fake);
        keys.push_back(false);
    }

    for (std::uint32_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        Bytes buffer(track.MaxSampleSize(), 0xEE);
        SampleInfo info;
        ASSERT_EQ(Fetch(i, buffer.data(), &info), ERR_NONE);
        EXPECT_EQ(info.size, (bodies[i].size() + 4) | (keys[i] ? SAMPLE_KEY_FRAME : 0u));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0, 0, 1, 0}));
        EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.begin() + 4 + bodies[i].size()), bodies[i]);
        // The byte behind the picture keeps its filler, so nothing is written beyond the reported
        // size.
        EXPECT_EQ(buffer[4 + bodies[i].size()], 0xEE);
        EXPECT_EQ(track.IsKeyFrame(i), keys[i] ? 1 : 0);
    }
}

TEST_F(MpegVideoTrackTest, DeliveryWithAndWithoutABuffer) {
    ASSERT_TRUE(track.AllocateBuffer(1));
    const Bytes body = Picture(1000, I_PICTURE);
    AddPicture(track, 100, body, {500});
    SampleInfo info;
    // A null buffer is a size query: it succeeds, and the start code and key bit are already
    // counted in.
    ASSERT_EQ(Fetch(0, nullptr, &info), ERR_NONE);
    EXPECT_EQ(info.size, 1004u | 0x80000000u);
    EXPECT_EQ(info.filled, 1u);
    Bytes buffer(1004);
    ASSERT_EQ(Fetch(0, buffer.data(), &info), ERR_NONE);
    EXPECT_EQ(info.size, 1004u | 0x80000000u);
    EXPECT_EQ(buffer, Concat({0, 0, 1, 0}, body));

    // Without a ring (foreground parsing) only the size is known.
    MpegVideoTrack bare(&owner, 0xE0);
    ASSERT_TRUE(bare.ParseHeader(CIF_HEADER.data(), 13));
    AddPicture(bare, 100, body, {1});
    Bytes untouched(1004, 0xEE);
    info = SampleInfo{untouched.data(), 0, 0, 0, 0};
    // The picture is in the index but its bytes were never stored, so a request with a buffer
    // fails. The size is filled in even so, and the buffer stays untouched.
    EXPECT_EQ(bare.GetSampleByIndex(&info), ERR_FAILED);
    EXPECT_EQ(info.size, 1004u | 0x80000000u);
    EXPECT_EQ(info.filled, 1u);
    EXPECT_EQ(untouched, Bytes(1004, 0xEE));
    info.buffer = nullptr;
    // The same sample without a buffer succeeds, since a size query needs no ring.
    EXPECT_EQ(bare.GetSampleByIndex(&info), ERR_NONE);
}

TEST_F(MpegVideoTrackTest, StartCodeBytesTakenBackOffThePicture) {
    ASSERT_TRUE(track.AllocateBuffer(1));
    const Bytes body = Picture(50, P_PICTURE);
    // The payload ended with the first two bytes of the next start code.
    AddPicture(track, 100, Concat(body, {0x00, 0x00}), {30}, 2);
    // A second picture right behind the trimmed one shows that the two bytes taken back do not
    // shift or spoil what is stored next.
    AddPicture(track, 140, body, {}, 0);
    Bytes buffer(54);
    SampleInfo info;
    ASSERT_EQ(Fetch(0, buffer.data(), &info), ERR_NONE);
    // 52 bytes went in as 30 and 22, two came off, and four of start code were added: 54.
    EXPECT_EQ(info.size, 54u);
    EXPECT_EQ(buffer, Concat({0, 0, 1, 0}, body));
    ASSERT_EQ(Fetch(1, buffer.data(), &info), ERR_NONE);
    EXPECT_EQ(buffer, Concat({0, 0, 1, 0}, body));
}

TEST_F(MpegVideoTrackTest, PicturesTooLargeForTheCallersBufferAreDropped) {
    MpegVideoTrack small(&owner, 0xE0);
    const Bytes header = Header(16, 16);
    ASSERT_TRUE(small.ParseHeader(header.data(), static_cast<std::uint32_t>(header.size())));
    ASSERT_EQ(small.MaxSampleSize(), 512u);
    // With the byte rate at 0 the ring falls back to its smallest size, twice the largest sample
    // plus 65535, here 66559 bytes.
    TrackInternals(small).byteRate = 0;
    ASSERT_TRUE(small.AllocateBuffer(1));
    EXPECT_EQ(TrackInternals(small).ringBuffer->Capacity(), 2u * 512 + 65535);

    struct Case {
        std::uint32_t stored;
        std::uint32_t trimmed;
        bool kept;
    };
    // The limit of 512 includes the start code and applies after trimming: 511 stored less 3 is
    // 508, plus 4 is exactly 512 and fits, while 512 less 3 ends at 513 and is dropped.
    const Case cases[] = {
        {508, 0, true},                   // 512 with the start code
        {509, 0, false}, {511, 3, true},  // the next start code's prefix comes off again
        {512, 3, false}, {2000, 3, false},
    };
    std::vector<std::uint32_t> keptSizes;
    std::uint32_t time = 0;
    for (const Case& c : cases) {
        AddPicture(small, time += 40, Picture(c.stored, I_PICTURE), {100, 200}, c.trimmed);
        // Dropped pictures take no index, so the two kept ones must be found at 0 and 1 with
        // nothing between them.
        if (c.kept) keptSizes.push_back(c.stored - c.trimmed + 4);
    }
    // Without this, a request past the last picture would answer ERR_RETRY, as if more might
    // follow. The loop goes one index too far on purpose to meet the end.
    TrackInternals(small).endOfStream = true;
    for (std::uint32_t i = 0; i <= keptSizes.size(); ++i) {
        Bytes buffer(512 + 16, 0xEE);
        SampleInfo info{buffer.data(), 0, 0, 0, i};
        if (i == keptSizes.size()) {
            EXPECT_EQ(small.GetSampleByIndex(&info), ERR_END_OF_STREAM);
            break;
        }
        ASSERT_EQ(small.GetSampleByIndex(&info), ERR_NONE);
        EXPECT_EQ(info.size & ~SAMPLE_KEY_FRAME, keptSizes[i]);
    }

    // A node that reaches the index by another way is still refused.
    SampleIndexNode* node = NewIndexNode(time += 40, 0, 509);
    ASSERT_TRUE(small.AppendNode(node));
    Bytes buffer(512 + 16, 0xEE);
    SampleInfo info{buffer.data(), 0, 0, 0, static_cast<std::uint32_t>(keptSizes.size())};
    EXPECT_EQ(small.GetSampleByIndex(&info), ERR_FAILED);
    // The size is reported despite the refusal, and the check below shows that not even the start
    // code was written.
    EXPECT_EQ(info.size, 513u);
    EXPECT_EQ(buffer, Bytes(512 + 16, 0xEE));
}

TEST_F(MpegVideoTrackTest, PictureCutShortByAStopIsDropped) {
    MpegVideoTrack small(&owner, 0xE0);
    const Bytes header = Header(128, 128);  // maxSampleSize 32768, ring 131071
    ASSERT_TRUE(small.ParseHeader(header.data(), static_cast<std::uint32_t>(header.size())));
    TrackInternals(small).byteRate = 0;
    ASSERT_TRUE(small.AllocateBuffer(1));
    const std::uint32_t capacity = TrackInternals(small).ringBuffer->Capacity();
    std::uint32_t count = 0;
    // Four pictures of 30000 bytes go in and leave 131071 - 120000 = 11071 bytes free. Asking
    // HasSpace first keeps AddPicture from having to wait here.
    while (TrackInternals(small).ringBuffer->HasSpace(30000)) {
        AddPicture(small, 40 * count++, Picture(30000, P_PICTURE));
    }
    ASSERT_EQ(count, capacity / 30000);

    // The owner's wait for room now answers false, which stands for a stop while the parser is
    // held up by a full ring.
    owner.OnWait([] { return false; });
    const Bytes body = Picture(30000, I_PICTURE);
    ASSERT_TRUE(small.StartPending(40 * count));
    ASSERT_TRUE(small.AddPayload(body.data(), 10000));  // still fits
    // After the first 10000 bytes just 1071 are free, so this piece must wait, and the wait is
    // refused. AddPayload still returns true: a stop is not reported to the parser as an error.
    ASSERT_TRUE(small.AddPayload(body.data() + 10000, 20000));
    EXPECT_EQ(owner.waitCalls.load(), 1);
    ASSERT_TRUE(small.FinishPending());
    // Finishing discards the incomplete picture instead of indexing it. Its index therefore stays
    // empty, and as the stream has not ended the player is told to try again.
    EXPECT_EQ(TrackInternals::PendingNode(small), nullptr);
    SampleInfo info{nullptr, 0, 0, 0, count};
    EXPECT_EQ(small.GetSampleByIndex(&info), ERR_RETRY);
}

TEST_F(MpegVideoTrackTest, NextKeyFrameBothWays) {
    // Key frames at 2 and 12; the two pictures before the first one have
    // none at or before them, which must not read as "index 0".
    for (std::uint32_t i = 0; i < 20; ++i) {
        // No ring is allocated: key-frame searches work from the index alone, so the picture bytes
        // are not needed.
        AddPicture(track, 40 * i, Picture(8, i == 2 || i == 12 ? I_PICTURE : B_PICTURE));
    }
    struct Case {
        std::uint32_t index;
        std::int32_t direction;
        std::int32_t whileParsing;
        std::int32_t atEnd;
    };
    // A forward search starts after the given index, so 12 does not find itself; a backward one
    // includes it. While parsing, -2 means the answer may still come and -1 that there is none.
    // Indices 0 and 1 backward give -1 even then, as later pictures cannot change what lies before
    // them. Directions other than 1 and -1 also give -1.
    const Case cases[] = {
        {3, 1, 12, 12},
        {12, 1, -2, -1},
        {0, 1, 2, 2},
        {19, 1, -2, -1},
        {25, 1, -2, -1},
        {11, -1, 2, 2},
        {12, -1, 12, 12},
        {19, -1, 12, 12},
        {2, -1, 2, 2},
        {25, -1, -2, -1},
        {0, -1, -1, -1},
        {1, -1, -1, -1},
        // Indices beyond the index, also those whose top bit is set.
        {0x7FFFFFFFu, -1, -2, -1},
        {0x80000000u, -1, -2, -1},
        {0xFFFFFFFFu, -1, -2, -1},
        {0x80000000u, 1, -2, -1},
        {3, 0, -1, -1},
        {3, 2, -1, -1},
        {3, -2, -1, -1},
    };
    for (bool ended : {false, true}) {
        // The index is the same in both rounds; this flag alone turns "not yet" into "none".
        TrackInternals(track).endOfStream = ended;
        for (const Case& c : cases) {
            EXPECT_EQ(track.GetNextKeyFrame(c.index, c.direction), ended ? c.atEnd : c.whileParsing)
                << c.index << " " << c.direction << " ended " << ended;
        }
    }
    // A found key frame becomes the cursor.
    ASSERT_EQ(track.GetNextKeyFrame(3, 1), 12);
    EXPECT_EQ(TrackInternals(track).cursorIndex, 12u);
    ASSERT_EQ(track.GetNextKeyFrame(11, -1), 2);
    EXPECT_EQ(TrackInternals(track).cursorIndex, 2u);
}

TEST_F(MpegVideoTrackTest, NoKeyFrameBehindLeavesTheCursor) {
    for (std::uint32_t i = 0; i < 6; ++i) AddPicture(track, 40 * i, Picture(8, P_PICTURE));
    SampleInfo info;
    // A fetch moves the cursor too, even without a buffer. It is placed at 3 so that the failed
    // searches below have something to disturb.
    ASSERT_EQ(Fetch(3, nullptr, &info), ERR_NONE);
    EXPECT_EQ(track.GetNextKeyFrame(5, -1), -1);
    EXPECT_EQ(TrackInternals(track).cursorIndex, 3u);
    // An index that does not exist answers 0 and leaves the cursor alone, whereas asking about
    // picture 5, which exists, moves it there although the answer is also 0.
    EXPECT_EQ(track.IsKeyFrame(9), 0);
    EXPECT_EQ(TrackInternals(track).cursorIndex, 3u);
    EXPECT_EQ(track.IsKeyFrame(5), 0);
    EXPECT_EQ(TrackInternals(track).cursorIndex, 5u);
}

TEST_F(MpegVideoTrackTest, KeyFrameQueriesWaitOutASeek) {
    AddPicture(track, 0, Picture(8, I_PICTURE));
    AddPicture(track, 40, Picture(8, I_PICTURE));
    // During a seek the index may be about to change, so even known pictures are not reported.
    // IsKeyFrame can say no more than 0, while the searches answer -2, which tells the caller to
    // ask again.
    owner.seeking = true;
    EXPECT_EQ(track.IsKeyFrame(0), 0);
    EXPECT_EQ(track.GetNextKeyFrame(0, 1), -2);
    EXPECT_EQ(track.GetNextKeyFrame(1, -1), -2);
    owner.seeking = false;
    EXPECT_EQ(track.IsKeyFrame(0), 1);
    EXPECT_EQ(track.GetNextKeyFrame(0, 1), 1);
}

TEST_F(MpegVideoTrackTest, ResetDropsThePendingPicture) {
    ASSERT_TRUE(track.AllocateBuffer(1));
    AddPicture(track, 0, Picture(100, I_PICTURE));
    ASSERT_TRUE(track.StartPending(40));
    // The address is remembered so that the node can be recognised when the pool hands it out
    // again.
    SampleIndexNode* pending = TrackInternals::PendingNode(track);
    const Bytes body = Picture(100, P_PICTURE);
    ASSERT_TRUE(track.AddPayload(body.data(), 50));
    track.Reset();
    EXPECT_EQ(TrackInternals::PendingNode(track), nullptr);
    // With nothing pending, finishing is a harmless success, so a parser caught between two steps
    // by a reset does not see an error.
    EXPECT_TRUE(track.FinishPending());
    EXPECT_EQ(TrackInternals(track).indexHead.load(), nullptr);
    // The pending node went back to the pool (given back after the index).
    SampleIndexNode* next = NewIndexNode(0, 0, 0);
    // This relies on the pool handing out the node returned last, so it would also notice a change
    // in the order in which Reset gives nodes back.
    EXPECT_EQ(next, pending);
    FreeIndexNode(next);
    // A reset drops samples but not the format: size and header copy survive, and no new sequence
    // header is needed to go on.
    EXPECT_EQ(track.Width(), 352);
    EXPECT_EQ(TrackInternals::HeaderLength(track), 13);
}

TEST_F(MpegVideoTrackTest, NoNodeForAPicture) {
    std::vector<SampleIndexNode*> held;
    // A new block shows that the free nodes of the earlier ones are used up. The loop below takes
    // nodes until that happens, and the last one taken already comes from the new block.
    const std::uint32_t blocks = NodePool::Global().BlockCount();
    while (NodePool::Global().BlockCount() == blocks) held.push_back(NewIndexNode(0, 0, 0));
    // Counting from 1 allows for that node. After this the pool is empty, and the next node needs
    // an allocation, which is then made to fail.
    for (std::uint32_t i = 1; i < NodePool::NODES_PER_BLOCK; ++i) held.push_back(NewIndexNode(0, 0, 0));
    platform::FailAllocationAfter(0);
    EXPECT_FALSE(track.StartPending(0));
    EXPECT_EQ(TrackInternals::PendingNode(track), nullptr);
    const Bytes body = Picture(10, I_PICTURE);
    EXPECT_TRUE(track.AddPayload(body.data(), 10));  // nothing pending: ignored
    EXPECT_TRUE(track.FinishPending());
    EXPECT_EQ(TrackInternals(track).indexHead.load(), nullptr);
    platform::ResetFaults();
    // The pool is shared by the whole process, so the nodes must go back for later tests. The
    // checks above are EXPECTs, which do not leave the test early and so cannot skip this loop.
    for (SampleIndexNode* node : held) FreeIndexNode(node);
}

TEST_F(MpegVideoTrackTest, DestructionFreesHeaderCopiesAndThePendingPicture) {
    // Warm the pool so that its blocks do not count.
    FreeIndexNode(NewIndexNode(0, 0, 0));
    // Taken after the warm-up, since the pool keeps its blocks and they would otherwise look like
    // a leak.
    const long live = platform::LiveAllocations();
    {
        MpegVideoTrack other(&owner, 0xE0);
        ASSERT_TRUE(other.ParseHeader(CIF_HEADER.data(), 13));
        const Bytes second = Header(720, 576);
        ASSERT_TRUE(other.ParseHeader(second.data(), static_cast<std::uint32_t>(second.size())));
        ASSERT_TRUE(other.AllocateBuffer(1));
        AddPicture(other, 0, Picture(100, I_PICTURE));
        // Left unfinished on purpose: the destructor has to release a pending node as well as both
        // header copies, the ring and the indexed picture.
        ASSERT_TRUE(other.StartPending(40));
        EXPECT_GT(platform::LiveAllocations(), live);
    }
    EXPECT_EQ(platform::LiveAllocations(), live);
}

// The parser collects pictures piece by piece on one thread while the
// player reads them in order on another, through a ring that wraps many
// times: every picture comes whole, with its start code and key bit.
TEST_F(MpegVideoTrackTest, ParserAndPlayerThreadsShareTheRing) {
    MpegVideoTrack video(&owner, 0xE0);
    const Bytes header = Header(160, 120);  // maxSampleSize 38400
    ASSERT_TRUE(video.ParseHeader(header.data(), static_cast<std::uint32_t>(header.size())));
    // A byte rate of 0 keeps the ring at its smallest, so that about 30 MB of pictures pass
    // through it and it wraps often.
    TrackInternals(video).byteRate = 0;
    ASSERT_TRUE(video.AllocateBuffer(5));
    constexpr std::uint32_t COUNT = 2000;
    std::vector<std::uint32_t> sizes(COUNT);
    std::mt19937 random(11);
    // Sizes run from 2 to 30001 bytes: at least 2 so that each picture has its type byte, and with
    // the start code still below the limit of 38400, so none is dropped.
    for (auto& size : sizes) size = 2 + random() % 30000;
    // Each thread rebuilds a picture from its number, so no picture data is shared outside the
    // track. The sizes are complete before the parser starts and are not changed afterwards.
    auto body = [&](std::uint32_t i) { return Picture(sizes[i], i % 12 == 0 ? I_PICTURE : P_PICTURE, i & 0xFF); };

    std::thread parser([&] {
        std::mt19937 cuts(5);
        for (std::uint32_t i = 0; i < COUNT; ++i) {
            const Bytes bytes = body(i);
            if (!video.StartPending(40 * i)) return;
            std::uint32_t from = 0;
            while (from < bytes.size()) {
                const std::uint32_t piece =
                    std::min<std::uint32_t>(static_cast<std::uint32_t>(bytes.size()) - from, 1 + cuts() % 4000);
                video.AddPayload(bytes.data() + from, piece);
                from += piece;
            }
            if (!video.FinishPending()) return;
        }
        // Set after the last picture is finished. If it came earlier, the player could meet the
        // end while pictures were still missing from the index.
        TrackInternals(video).endOfStream = true;
    });
    std::uint32_t delivered = 0;
    // Mismatches are counted and checked after the join. An ASSERT in the loop would return with
    // the parser thread still joinable, and destroying it then ends the whole process.
    std::uint32_t mismatches = 0;
    Bytes buffer(video.MaxSampleSize());
    for (;;) {
        SampleInfo info{buffer.data(), 0, 0, 0, delivered};
        const std::uint32_t result = video.GetSampleByIndex(&info);
        // The player has caught up with the parser. The same index is asked for again, because
        // delivered has not moved.
        if (result == ERR_RETRY) {
            std::this_thread::yield();
            continue;
        }
        if (result != ERR_NONE) {
            EXPECT_EQ(result, ERR_END_OF_STREAM);
            break;
        }
        const Bytes expected = Concat({0, 0, 1, 0}, body(delivered));
        const std::uint32_t key = delivered % 12 == 0 ? SAMPLE_KEY_FRAME : 0;
        if (info.size != (expected.size() | key) || Bytes(buffer.begin(), buffer.begin() + expected.size()) != expected)
            ++mismatches;
        ++delivered;
    }
    parser.join();
    EXPECT_EQ(delivered, COUNT);
    EXPECT_EQ(mismatches, 0u);
}

// Key bits of every picture of two test streams against the picture types
// ffprobe read (NAME.frames.csv) and its count of I pictures (NAME.json),
// each picture handed over with a 1-byte first piece.
TEST_F(MpegVideoTrackTest, KeyFramesOfRealStreamsMatchTheProbe) {
    for (const char* name : {"mpeg1_system", "mpeg2_program"}) {
        SCOPED_TRACE(name);
        const test::ExpectedStream expected = test::LoadExpectedStream(name);
        ASSERT_FALSE(expected.allPictures.empty());
        MpegVideoTrack other(&owner, 0xE0);
        // The same small header serves both streams: the key bit comes from the picture bytes, not
        // from the sequence header.
        ASSERT_TRUE(other.ParseHeader(CIF_HEADER.data(), 13));
        std::uint32_t time = 0;
        for (const test::ExpectedSample& picture : expected.allPictures) {
            ASSERT_GT(picture.bytes.size(), 6u);
            // The stored samples begin with their start code, while the track expects the bytes
            // after it and adds its own on delivery, so the first four are removed.
            const Bytes body(picture.bytes.begin() + 4, picture.bytes.end());
            AddPicture(other, time += 40, body, {1});
        }
        std::int64_t keys = 0;
        for (std::uint32_t i = 0; i < expected.allPictures.size(); ++i) {
            EXPECT_EQ(other.IsKeyFrame(i), expected.allPictures[i].key ? 1 : 0) << i;
            keys += other.IsKeyFrame(i);
        }
        // The total is checked against a separate count, so a mistake in the per-picture list does
        // not pass unnoticed.
        EXPECT_EQ(keys, expected.facts["video"]["i_frames"].AsInt());
    }
}

}  // namespace
}  // namespace psreader
