// Real elementary streams (the pictures and audio payloads of the committed
// streams, as ffmpeg extracted them) laid out anew by our stream writer in
// the ways other muxers write them: a sequence header in a packet of its
// own, the first packets without timestamps, audio that starts late. Every
// picture keeps the decoding time ffprobe reported for it in the original
// stream and every audio payload its packet's PTS, so the times a player
// must get are ffprobe's, whatever the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/expected_stream_check.h"
#include "support/player.h"
#include "support/ps_writer.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

constexpr std::uint8_t VIDEO_ID = 0xE0;
constexpr std::uint8_t AUDIO_ID = 0xC0;

struct Layout {
    const char* name;
    const char* stream;  // committed stream whose elementary streams are used
    bool video = true;
    bool audio = true;
    bool headerOwnPacket = false;   // the bytes before the first picture in a packet of their own
    std::size_t untimedVideo = 0;   // leading video packets written without timestamps
    std::size_t untimedAudio = 0;   // leading audio packets written without timestamps
    std::uint32_t audioFromMs = 0;  // audio payloads earlier than this (from the first picture) left out
};

// One sample a player must get: its bytes and its time on the source's
// clock in ms, within tolerance.
struct Want {
    Bytes bytes;
    std::uint32_t time = 0;
    std::uint32_t tolerance = 1;
    bool key = false;
};

struct Remuxed {
    Bytes data;
    Bytes header;  // PID_HEADER_DATA
    std::vector<Want> video;
    std::vector<Want> audio;
};

std::int64_t Ticks(const CsvTable& table, std::size_t row, const char* column) {
    return table.Empty(row, column) ? NO_TIMESTAMP : static_cast<std::int64_t>(table.Int(row, column));
}

Remuxed Remux(const ExpectedStream& expected, const Layout& layout) {
    struct Unit {
        std::uint8_t id;
        std::int64_t order;  // ticks the units are interleaved by
        PesOptions options;
        Bytes payload;
    };
    std::vector<Unit> units;
    Remuxed out;
    std::int64_t firstPicture = -1;

    if (layout.video) {
        const CsvTable frames = CsvTable::Load(expected.name + ".frames.csv");
        const std::vector<ExpectedSample>& pictures = expected.allPictures;
        const std::vector<std::uint8_t>& es = expected.videoEs;
        out.header = expected.videoHeader;
        std::size_t packet = 0;
        if (layout.headerOwnPacket) {
            Unit unit{VIDEO_ID, 0, PesOptions(), out.header};
            units.push_back(unit);
        }
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            // A packet from the end of the picture before (a repeated
            // sequence header included) to the end of this one.
            std::size_t begin = i == 0 ? (layout.headerOwnPacket ? pictures[0].esOffset : 0)
                                       : pictures[i - 1].esOffset + pictures[i - 1].bytes.size();
            std::size_t end = pictures[i].esOffset + pictures[i].bytes.size();
            if (i + 1 == pictures.size()) end = es.size();
            Unit unit{VIDEO_ID, 0, PesOptions(),
                      Bytes(es.begin() + static_cast<long>(begin), es.begin() + static_cast<long>(end))};
            const std::int64_t pts = Ticks(frames, i, "pts");
            const std::int64_t dts = Ticks(frames, i, "dts");
            const std::int64_t decode = dts != NO_TIMESTAMP ? dts : pts;
            unit.order = decode;
            if (firstPicture < 0) firstPicture = decode;
            if (packet++ >= layout.untimedVideo) {
                unit.options.pts = pts != NO_TIMESTAMP ? pts : dts;
                if (dts != NO_TIMESTAMP && dts != pts) unit.options.dts = dts;
            }
            units.push_back(unit);
            Want want;
            want.bytes = pictures[i].bytes;
            want.time = static_cast<std::uint32_t>(decode / 90);
            want.key = pictures[i].key;
            out.video.push_back(want);
        }
        if (layout.headerOwnPacket) units.front().order = units[1].order;
    }
    if (layout.audio) {
        const CsvTable pes = CsvTable::Load(expected.name + ".pes.csv");
        // A payload timed back from the first timestamp starts where its
        // bytes start, which lies up to one frame before its first frame.
        const std::uint32_t frameMs = expected.sampleRate != 0 ? 1152u * 1000u / expected.sampleRate + 1u : 1u;
        std::size_t offset = 0;
        std::size_t packet = 0;
        for (std::size_t row = 0; row < pes.Rows(); ++row) {
            if (pes.At(row, "stream") != "audio") continue;
            const std::size_t size = static_cast<std::size_t>(pes.Int(row, "payload_size"));
            const std::int64_t pts = Ticks(pes, row, "pts");
            Bytes payload(expected.audioEs.begin() + static_cast<long>(offset),
                          expected.audioEs.begin() + static_cast<long>(offset + size));
            offset += size;
            if (pts == NO_TIMESTAMP) continue;  // every payload of the streams used here has one
            if (firstPicture >= 0 && pts < firstPicture + static_cast<std::int64_t>(layout.audioFromMs) * 90) continue;
            Unit unit{AUDIO_ID, pts, PesOptions(), payload};
            Want want;
            want.bytes = payload;
            want.time = static_cast<std::uint32_t>(pts / 90);
            if (packet++ >= layout.untimedAudio) {
                unit.options.pts = pts;
            } else {
                want.tolerance = frameMs;  // for the check below
            }
            units.push_back(unit);
            out.audio.push_back(want);
        }
        // The leading untimed payloads end where the next one begins: each
        // starts its own bytes and those of the untimed ones after it before
        // the first timed payload, at the stream's byte rate (ffprobe's
        // bit_rate / 8), summed and truncated to ms. That lies within a
        // frame of its PTS.
        const std::size_t untimed = std::min(layout.untimedAudio, out.audio.size());
        if (untimed != 0 && untimed < out.audio.size() && expected.audioByteRate != 0) {
            const std::uint32_t first = out.audio[untimed].time;
            std::uint64_t remaining = 0;
            for (std::size_t i = 0; i < untimed; ++i) remaining += out.audio[i].bytes.size();
            for (std::size_t i = 0; i < untimed; ++i) {
                const std::uint32_t back = static_cast<std::uint32_t>(remaining * 1000u / expected.audioByteRate);
                const std::uint32_t time = first - back;
                EXPECT_LE(std::abs(static_cast<int>(time) - static_cast<int>(out.audio[i].time)),
                          static_cast<int>(out.audio[i].tolerance))
                    << "audio payload " << i;
                out.audio[i].time = time;
                out.audio[i].tolerance = 1;
                remaining -= out.audio[i].bytes.size();
            }
        }
    }
    std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.order < b.order; });
    PsWriter writer;
    for (const Unit& unit : units) {
        writer.Mpeg2Pack(static_cast<std::uint64_t>(std::max<std::int64_t>(unit.order - 9000, 0)));
        writer.Pes(unit.id, unit.options, unit.payload);
    }
    writer.ProgramEnd();
    out.data = writer.Take();
    return out;
}

// bytes: the play copied the samples' bytes (else only their sizes are
// compared, as for a reader opened with OpenFP, which keeps no bytes).
void ExpectTrack(const TrackPlay& played, const std::vector<Want>& want, std::uint32_t startOffset, const char* what,
                 bool bytes) {
    ASSERT_TRUE(played.present) << what;
    EXPECT_EQ(played.failure, ERR_NONE) << what;
    EXPECT_TRUE(played.ended) << what;
    ASSERT_EQ(played.samples.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const PlayedSample& got = played.samples[i];
        const std::int64_t time = static_cast<std::int64_t>(got.time) + startOffset;
        const bool same = bytes ? got.bytes == want[i].bytes : got.size == want[i].bytes.size();
        if (!same || got.key != want[i].key ||
            std::llabs(time - static_cast<std::int64_t>(want[i].time)) > want[i].tolerance) {
            ADD_FAILURE() << what << " sample " << i << ": size " << got.size << " (want " << want[i].bytes.size()
                          << "), time " << time << " (want " << want[i].time << " within " << want[i].tolerance
                          << "), key " << got.key;
            return;
        }
    }
}

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class RemuxedStream : public ::testing::TestWithParam<Layout> {};

TEST_P(RemuxedStream, PlaysEverySampleAtFfprobesTimes) {
    const Layout& layout = GetParam();
    const ExpectedStream expected = LoadExpectedStream(layout.stream);
    const Remuxed remuxed = Remux(expected, layout);
    // The caller's times count from the earliest first sample.
    std::uint32_t start = 0xFFFFFFFFu;
    if (!remuxed.video.empty()) start = remuxed.video.front().time;
    if (!remuxed.audio.empty()) start = std::min(start, remuxed.audio.front().time);

    for (bool foreground : {false, true}) {
        SCOPED_TRACE(foreground ? "OpenFP, then a seek to 0" : "Open");
        Player player(remuxed.data);
        if (foreground) {
            // OpenFP keeps no sample bytes, before or after a seek; the
            // seek starts the worker, which indexes the whole source and
            // may meet a track that the opening did not.
            ASSERT_EQ(player.OpenFP(), ERR_NONE);
            ASSERT_EQ(player.Seek(0), ERR_NONE);
        } else {
            ASSERT_EQ(player.Open(), ERR_NONE);
        }
        PlayOptions options;
        options.copyBytes = !foreground;
        const Playback play = player.Play(options);
        ASSERT_FALSE(play.timedOut);
        // Every track lasts the reader's duration, however late it came.
        player.RefreshTracks();
        for (void* track : {player.AudioTrack(), player.VideoTrack()}) {
            if (track == nullptr) continue;
            TrackInfo info = {};
            ASSERT_EQ(kxDromoTrackInfo(player.Reader(), track, &info), ERR_NONE);
            EXPECT_EQ(info.durationMs, player.DurationMs()) << "track type " << info.type;
        }
        if (layout.video) {
            HeaderData header{nullptr, 0};
            ASSERT_EQ(kxDromoTrackGetParameter(player.Reader(), player.VideoTrack(), PID_HEADER_DATA, &header),
                      ERR_NONE);
            Bytes bytes(header.length);
            header.buffer = bytes.data();
            ASSERT_EQ(kxDromoTrackGetParameter(player.Reader(), player.VideoTrack(), PID_HEADER_DATA, &header),
                      ERR_NONE);
            EXPECT_EQ(bytes, remuxed.header);
            ExpectTrack(play.video, remuxed.video, start, "video", !foreground);
        }
        if (layout.audio) ExpectTrack(play.audio, remuxed.audio, start, "audio", !foreground);
    }
}

const Layout kLayouts[] = {
    // One picture per packet, the header with the first: nothing unusual.
    {"picture_per_packet", "mpeg2_program"},
    {"video_only", "video_only", true, false},
    // A muxer that gives the sequence and GOP headers a packet of their own.
    {"header_own_packet_video_only", "video_only", true, false, true},
    {"header_own_packet", "mpeg2_program", true, true, true},
    // The first I picture and the B pictures after it carry no timestamp.
    {"untimed_first_pictures", "mpeg2_program", true, true, false, 3},
    {"untimed_first_pictures_video_only", "long_seek", true, false, false, 4},
    // The first audio payloads carry none.
    {"untimed_first_audio", "audio_only", false, true, false, 0, 3},
    {"untimed_first_audio_with_video", "mpeg2_program", true, true, false, 0, 2},
    // Audio that starts after more video than the video ring holds (and
    // after what OpenFP parses): its track is created after the opening.
    {"audio_after_a_full_video_ring", "long_seek", true, true, false, 0, 0, 18000},
};

INSTANTIATE_TEST_SUITE_P(Layouts, RemuxedStream, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace psreader
