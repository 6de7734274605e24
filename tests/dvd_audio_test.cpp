// DVD audio in private stream 1 (AC-3, DTS, LPCM) and the choice of streams,
// on streams made by ffmpeg's DVD muxer and by mplex -f 8
// (tests/data/make_dvd_audio_streams.sh):
// each chosen stream's samples joined are what ffmpeg copies out of it, its
// format is what ffprobe reports, its times are its packets' timestamps
// (LPCM: its place in the PCM), and the stream list names every stream in
// the order ffprobe found them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/json_value.h"
#include "support/player.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

struct ChosenStream {
    const char* file;
    std::uint32_t audioChoice;
    // ffmpeg's -map 0:a:N of the stream the choice must follow, and the
    // extension of its copy.
    int audioIndex;
    const char* extension;
    std::uint32_t codec;
    std::uint32_t codecTag;
};

void PrintTo(const ChosenStream& c, std::ostream* os) { *os << c.file << " a:" << c.audioIndex; }

const ChosenStream kChosenStreams[] = {
    {"dvd_ac3_two", STREAM_CHOICE_SUBSTREAM(0x80), 0, "ac3", CODEC_AC3, 0x2000},
    {"dvd_ac3_two", STREAM_CHOICE_SUBSTREAM(0x81), 1, "ac3", CODEC_AC3, 0x2000},
    {"dvd_mixed", STREAM_CHOICE_DEFAULT, 0, "mp2", CODEC_MPEG_AUDIO_LAYER2, 85},
    {"dvd_mixed", STREAM_CHOICE_SUBSTREAM(0x80), 1, "ac3", CODEC_AC3, 0x2000},
    {"dvd_mixed", STREAM_CHOICE_SUBSTREAM(0x88), 2, "dts", CODEC_DTS, 0x2001},
    {"dvd_mixed", STREAM_CHOICE_SUBSTREAM(0xA0), 3, "pcm", CODEC_LPCM, 1},
    {"dvd_mixed", 0xC1, 4, "mp2", CODEC_MPEG_AUDIO_LAYER2, 85},
    {"dvd_lpcm", STREAM_CHOICE_SUBSTREAM(0xA0), 0, "pcm", CODEC_LPCM, 1},
    {"dvd_lpcm", STREAM_CHOICE_SUBSTREAM(0xA1), 1, "pcm", CODEC_LPCM, 1},
    // mplex numbers a substream by its input's place among all the audio
    // inputs: AC-3 second, DTS third, LPCM fourth.
    {"mplex_dvd_audio", STREAM_CHOICE_DEFAULT, 0, "mp2", CODEC_MPEG_AUDIO_LAYER2, 85},
    {"mplex_dvd_audio", STREAM_CHOICE_SUBSTREAM(0x81), 1, "ac3", CODEC_AC3, 0x2000},
    {"mplex_dvd_audio", STREAM_CHOICE_SUBSTREAM(0x8A), 2, "dts", CODEC_DTS, 0x2001},
    {"mplex_dvd_audio", STREAM_CHOICE_SUBSTREAM(0xA3), 3, "pcm", CODEC_LPCM, 1},
    // 20-bit LPCM, mono and stereo, stamped by mplex at the 20-bit rate.
    {"mplex_dvd_lpcm20", STREAM_CHOICE_SUBSTREAM(0x80), 0, "ac3", CODEC_AC3, 0x2000},
    {"mplex_dvd_lpcm20", STREAM_CHOICE_SUBSTREAM(0xA1), 1, "pcm", CODEC_LPCM, 1},
    {"mplex_dvd_lpcm20", STREAM_CHOICE_SUBSTREAM(0xA2), 2, "pcm", CODEC_LPCM, 1},
};

JsonValue Probe(const std::string& file) {
    JsonValue probe;
    std::string error;
    EXPECT_TRUE(JsonValue::Parse(LoadTestText(file + ".json"), &probe, &error)) << error;
    return probe;
}

// ffprobe's audio streams of the file, in its order (as -map 0:a:N counts).
std::vector<const JsonValue*> AudioStreams(const JsonValue& probe) {
    std::vector<const JsonValue*> audio;
    for (std::size_t i = 0; i < probe["streams"].size(); ++i) {
        if (probe["streams"][i]["codec_type"].AsString() == "audio") audio.push_back(&probe["streams"][i]);
    }
    return audio;
}

// ffprobe writes some numbers as strings ("48000").
std::uint32_t Number(const JsonValue& value) {
    if (value.kind() == JsonValue::Kind::String) return static_cast<std::uint32_t>(std::stoul(value.AsString()));
    return static_cast<std::uint32_t>(value.AsInt());
}

std::uint32_t Parameter(void* reader, void* track, std::uint32_t id, std::uint32_t word = 0) {
    std::uint32_t value[3] = {0, 0, 0};
    EXPECT_EQ(kxDromoTrackGetParameter(reader, track, id, value), ERR_NONE) << std::hex << id;
    return value[word];
}

OpenOptions Options(std::uint32_t audioStream, std::uint32_t mode = OPEN_MODE_WORKER) {
    return OpenOptions{sizeof(OpenOptions), mode, STREAM_CHOICE_DEFAULT, audioStream, 0, nullptr, 0};
}

class ChosenAudio : public ::testing::TestWithParam<ChosenStream> {};

TEST_P(ChosenAudio, DeliversWhatFfmpegCopiesAtItsTimes) {
    const ChosenStream& c = GetParam();
    const JsonValue probe = Probe(c.file);
    const std::vector<const JsonValue*> audio = AudioStreams(probe);
    ASSERT_LT(static_cast<std::size_t>(c.audioIndex), audio.size());
    const JsonValue& stream = *audio[c.audioIndex];
    const std::string prefix = std::string(c.file) + ".a" + std::to_string(c.audioIndex);

    Player player(LoadTestFile(std::string(c.file) + ".mpg"));
    const OpenOptions options = Options(c.audioChoice);
    ASSERT_EQ(player.OpenEx(&options), ERR_NONE);
    ASSERT_EQ(player.TrackCount(), 2u);
    ASSERT_NE(player.AudioTrack(), nullptr);
    void* track = player.AudioTrack();
    TrackInfo info = {};
    ASSERT_EQ(kxDromoTrackInfo(player.Reader(), track, &info), ERR_NONE);
    EXPECT_EQ(info.type, TRACK_TYPE_AUDIO);
    EXPECT_EQ(info.codec, c.codec);
    EXPECT_EQ(Parameter(player.Reader(), track, PID_CODEC), c.codec);
    EXPECT_EQ(Parameter(player.Reader(), track, PID_CODEC_TAG), c.codecTag);
    EXPECT_EQ(Parameter(player.Reader(), track, PID_AUDIO_FORMAT, 0), Number(stream["sample_rate"]));
    EXPECT_EQ(Parameter(player.Reader(), track, PID_AUDIO_FORMAT, 1), Number(stream["channels"]));
    const bool lpcm = c.codec == CODEC_LPCM;
    const std::uint32_t bits = Parameter(player.Reader(), track, PID_AUDIO_FORMAT, 2);
    EXPECT_EQ(bits, lpcm ? Number(stream["bits_per_raw_sample"]) : 16u);
    EXPECT_EQ(Parameter(player.Reader(), track, PID_AUDIO_SAMPLERATE), Number(stream["sample_rate"]));
    EXPECT_EQ(Parameter(player.Reader(), track, PID_AUDIO_CHANNELS), Number(stream["channels"]));

    const Playback play = player.Play();
    ASSERT_FALSE(play.timedOut);
    EXPECT_TRUE(play.audio.ended);
    EXPECT_FALSE(play.audio.overrun);
    EXPECT_EQ(Concatenate(play.audio.samples), LoadTestFile(prefix + "." + c.extension));

    // One sample per PES packet of the stream, each as long as ffprobe's
    // packet less the substream header; times from the packets' timestamps,
    // LPCM from its bytes at the format's rate.
    const CsvTable packets = CsvTable::Load(prefix + ".csv");
    ASSERT_EQ(play.audio.samples.size(), packets.Rows());
    const std::uint64_t byteRate = std::uint64_t{Number(stream["sample_rate"])} * Number(stream["channels"]) * bits / 8;
    std::uint64_t bytesBefore = 0;
    for (std::size_t i = 0; i < packets.Rows(); ++i) {
        const PlayedSample& sample = play.audio.samples[i];
        EXPECT_EQ(sample.size, packets.Int(i, "bytes")) << "sample " << i;
        const std::int64_t sinceFirst = static_cast<std::int64_t>(sample.time) - play.audio.samples[0].time;
        if (lpcm) {
            EXPECT_EQ(sinceFirst, static_cast<std::int64_t>(bytesBefore * 1000 / byteRate)) << "sample " << i;
            // ffmpeg's muxer stamps a point up to 20 ms into the payload,
            // and not the same point in each: the stamps wander by that much
            // (and by their truncation to ms) against the count.
            if (!packets.Empty(i, "pts")) {
                EXPECT_NEAR(sinceFirst, (packets.Int(i, "pts") - packets.Int(0, "pts")) / 90.0, 23.0) << i;
            }
        } else if (!packets.Empty(i, "pts")) {
            EXPECT_EQ(sinceFirst, packets.Int(i, "pts") / 90 - packets.Int(0, "pts") / 90) << "sample " << i;
        }
        bytesBefore += sample.size;
    }

    // An index-only reader gives the same samples, sizes and times, once a
    // seek to 0 has indexed the whole file.
    Player indexOnly(LoadTestFile(std::string(c.file) + ".mpg"));
    const OpenOptions foreground = Options(c.audioChoice, OPEN_MODE_FOREGROUND);
    ASSERT_EQ(indexOnly.OpenEx(&foreground), ERR_NONE);
    ASSERT_EQ(indexOnly.Seek(0), ERR_NONE);
    PlayOptions sizes;
    sizes.copyBytes = false;
    const Playback indexed = indexOnly.Play(sizes);
    ASSERT_EQ(indexed.audio.samples.size(), play.audio.samples.size());
    for (std::size_t i = 0; i < indexed.audio.samples.size(); ++i) {
        EXPECT_EQ(indexed.audio.samples[i].size, play.audio.samples[i].size) << "index only, sample " << i;
        EXPECT_EQ(indexed.audio.samples[i].time, play.audio.samples[i].time) << "index only, sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(DvdStreams, ChosenAudio, ::testing::ValuesIn(kChosenStreams));

// The ramps the LPCM stream was made from show through its samples as the
// DVD stores them: 16-bit big-endian, left then right; 24-bit in groups of
// two sample instants, the high 16 bits of each first, then their low bytes.
TEST(DvdLpcm, SamplesHoldTheRampInTheDvdPacking) {
    for (std::uint8_t substream : {0xA0, 0xA1}) {
        Player player(LoadTestFile("dvd_lpcm.mpg"));
        const OpenOptions options = Options(STREAM_CHOICE_SUBSTREAM(substream));
        ASSERT_EQ(player.OpenEx(&options), ERR_NONE);
        const std::vector<std::uint8_t> pcm = Concatenate(player.Play().audio.samples);
        ASSERT_GE(pcm.size(), 12000u);
        for (std::uint32_t i = 0; i < 2000; ++i) {
            if (substream == 0xA0) {
                const std::uint16_t left = static_cast<std::uint16_t>((i * 7) % 65536 - 32768);
                const std::uint16_t right = static_cast<std::uint16_t>(32767 - (i * 13) % 65536);
                const std::uint8_t* at = &pcm[i * 4];
                ASSERT_EQ((at[0] << 8) | at[1], left) << "sample " << i;
                ASSERT_EQ((at[2] << 8) | at[3], right) << "sample " << i;
            } else {
                const std::uint32_t value = ((i * 4099) % (1u << 24)) ^ (1u << 23);  // offset to signed 24 bits
                const std::uint8_t* group = &pcm[(i / 2) * 6];
                const std::uint32_t high = (group[(i % 2) * 2] << 8) | group[(i % 2) * 2 + 1];
                const std::uint32_t low = group[4 + i % 2];
                ASSERT_EQ((high << 8) | low, value) << "sample " << i;
            }
        }
    }
}

// Every stream in the order ffprobe found them, with who follows it: the default choice takes the first MPEG
// audio and the video, and leaves the private stream 1 audio unchosen.
class DvdStreamList : public ::testing::TestWithParam<const char*> {};

TEST_P(DvdStreamList, NamesEveryStreamInFileOrder) {
    const JsonValue probe = Probe(GetParam());
    Player player(LoadTestFile(std::string(GetParam()) + ".mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    StreamEntry entries[16] = {};
    StreamList list = {entries, 16, 0};
    ASSERT_EQ(kxDromoFileGetParameter(player.Reader(), PID_STREAM_LIST, &list), ERR_NONE);

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < probe["streams"].size(); ++i) {
        const JsonValue& stream = probe["streams"][i];
        const std::string id = stream["id"].AsString();
        // Navigation packets are listed, and followed by no track.
        if (id == "0x1bf") {
            expected.push_back(id + " other not supported");
            continue;
        }
        const bool followed = id == "0x1e0" || id == "0x1c0";
        const char* kind = stream["codec_type"].AsString() == "video" ? "video" : "audio";
        expected.push_back(id + " " + kind + (followed ? " followed" : " not chosen"));
    }
    std::vector<std::string> listed;
    for (std::uint32_t i = 0; i < list.count && i < 16; ++i) {
        const StreamEntry& e = entries[i];
        char id[8];
        std::snprintf(id, sizeof id, "0x%x", e.streamId == 0xBD ? e.substreamId : 0x100u + e.streamId);
        listed.push_back(std::string(id) +
                         (e.kind == STREAM_KIND_VIDEO   ? " video"
                          : e.kind == STREAM_KIND_AUDIO ? " audio"
                                                        : " other") +
                         (e.state == STREAM_STATE_FOLLOWED        ? " followed"
                          : e.state == STREAM_STATE_NOT_CHOSEN    ? " not chosen"
                          : e.state == STREAM_STATE_NOT_SUPPORTED ? " not supported"
                                                                  : " no format"));
    }
    EXPECT_EQ(listed, expected);

    // The count comes back without entries too.
    StreamList countOnly = {nullptr, 0, 0};
    ASSERT_EQ(kxDromoFileGetParameter(player.Reader(), PID_STREAM_LIST, &countOnly), ERR_NONE);
    EXPECT_EQ(countOnly.count, list.count);
    StreamList noEntries = {nullptr, 4, 0};
    EXPECT_EQ(kxDromoFileGetParameter(player.Reader(), PID_STREAM_LIST, &noEntries), ERR_INVALID_ARG);
}

INSTANTIATE_TEST_SUITE_P(DvdStreams, DvdStreamList,
                         ::testing::Values("dvd_mixed", "mplex_dvd_audio", "mplex_dvd_lpcm20"));

// The first audio stream of any kind is the first one in the file: the one
// the stream list names first among the audio streams.
TEST(DvdStreamChoice, FirstAudioIsTheFirstAudioStreamOfTheFile) {
    for (const char* file : {"dvd_ac3_two", "dvd_mixed", "dvd_lpcm", "mplex_dvd_audio", "mplex_dvd_lpcm20"}) {
        Player player(LoadTestFile(std::string(file) + ".mpg"));
        const OpenOptions options = Options(STREAM_CHOICE_FIRST_AUDIO);
        ASSERT_EQ(player.OpenEx(&options), ERR_NONE) << file;
        StreamEntry entries[16] = {};
        StreamList list = {entries, 16, 0};
        ASSERT_EQ(kxDromoFileGetParameter(player.Reader(), PID_STREAM_LIST, &list), ERR_NONE);
        const StreamEntry* firstAudio = nullptr;
        for (std::uint32_t i = 0; i < list.count && firstAudio == nullptr; ++i) {
            if (entries[i].kind == STREAM_KIND_AUDIO) firstAudio = &entries[i];
        }
        ASSERT_NE(firstAudio, nullptr) << file;
        EXPECT_EQ(firstAudio->state, STREAM_STATE_FOLLOWED) << file;
        for (std::uint32_t i = 0; i < list.count; ++i) {
            if (&entries[i] != firstAudio && entries[i].kind == STREAM_KIND_AUDIO) {
                EXPECT_EQ(entries[i].state, STREAM_STATE_NOT_CHOSEN) << file << " entry " << i;
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
