// Damaged streams: committed real streams cut short, with zeroed or random
// runs of bytes, and with garbage before the first pack. Whatever the
// damage, opening and reading end (no crash, no hang, only documented
// result codes) and every sample that lies before the damaged region is
// delivered byte for byte as from the sound stream.
//
// Which samples lie before a damage at offset D is learnt from the same
// stream cut at D: all its samples except its last picture (still being
// collected when the cut came) were complete before D. The sound stream's
// own samples are first checked against the tools' expectation, so the
// comparison rests on ffmpeg's extraction, not on our reader alone.
//
// Times are compared only where the whole stream is intact (garbage in front
// of it): a sample without a timestamp of its own takes its time from the
// timed samples around it, and the next one may lie in or after the damage.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expected_stream_check.h"
#include "support/memory_source.h"
#include "support/player.h"

namespace psreader {
namespace test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr auto PLAY_TIMEOUT = std::chrono::seconds(30);

struct Outcome {
    std::uint32_t openResult = ERR_FAILED;
    Playback play;
};

Outcome OpenAndPlay(const Bytes& stream) {
    Outcome run;
    Player player(stream);
    run.openResult = player.Open();
    if (run.openResult == ERR_NONE) {
        PlayOptions options;
        options.timeout = PLAY_TIMEOUT;
        run.play = player.Play(options);
        EXPECT_EQ(player.Close(), ERR_NONE);
    }
    EXPECT_EQ(player.Source().Opens(), player.Source().Closes());
    return run;
}

// No crash is checked by running at all; this checks that the run ended
// the way the interface promises.
void ExpectOrderlyEnd(const Outcome& run, const std::string& what) {
    if (run.openResult != ERR_NONE) {
        EXPECT_TRUE(run.openResult == ERR_UNAVAILABLE || run.openResult == ERR_FAILED)
            << what << ": open answered " << std::hex << run.openResult;
        return;
    }
    EXPECT_FALSE(run.play.timedOut) << what << ": reading did not end";
    for (const TrackPlay* track : {&run.play.audio, &run.play.video}) {
        if (!track->present) continue;
        EXPECT_EQ(track->failure, ERR_NONE) << what;
        EXPECT_FALSE(track->overrun) << what << ": a sample larger than maxSampleSize";
        EXPECT_TRUE(track->ended) << what;
    }
}

bool SameSample(const PlayedSample& a, const PlayedSample& b, bool compareTimes) {
    return a.bytes == b.bytes && a.key == b.key && (!compareTimes || a.time == b.time);
}

class DamagedStream : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        name = GetParam();
        sound = LoadTestFile(std::string(name) + ".mpg");
        ASSERT_FALSE(sound.empty());
        Outcome run = OpenAndPlay(sound);
        ASSERT_EQ(run.openResult, ERR_NONE);
        base = run.play;
        ExpectOrderlyEnd(run, "sound stream");

        // The sound stream's samples against the tools' expectation.
        ExpectedStream expected = LoadExpectedStream(name);
        ASSERT_EQ(base.audio.samples.size(), expected.audio.size());
        ASSERT_EQ(base.video.samples.size(), expected.video.size());
        for (std::size_t i = 0; i < expected.audio.size(); ++i) {
            ASSERT_EQ(base.audio.samples[i].bytes, expected.audio[i].bytes) << "audio " << i;
        }
        for (std::size_t i = 0; i < expected.video.size(); ++i) {
            ASSERT_EQ(base.video.samples[i].bytes, expected.video[i].bytes) << "video " << i;
        }
    }

    // The samples of the stream cut at `offset` that were complete before
    // it: the cut stream's, less its last picture.
    const Playback& CompleteBefore(std::size_t offset) {
        auto found = cuts.find(offset);
        if (found != cuts.end()) return found->second;
        Outcome run = OpenAndPlay(Bytes(sound.begin(), sound.begin() + offset));
        ExpectOrderlyEnd(run, "cut at " + std::to_string(offset));
        Playback complete = run.play;
        if (!complete.video.samples.empty()) complete.video.samples.pop_back();
        return cuts.emplace(offset, complete).first->second;
    }

    // Every sample of `before` must open the damaged run's track, unchanged.
    void ExpectDeliveredFirst(const Outcome& damaged, const Playback& before, const std::string& what) {
        ExpectOrderlyEnd(damaged, what);
        if (damaged.openResult != ERR_NONE) return;
        for (auto member : {&Playback::audio, &Playback::video}) {
            const char* track = member == &Playback::audio ? "audio" : "video";
            const auto& want = (before.*member).samples;
            const auto& got = (damaged.play.*member).samples;
            ASSERT_GE(got.size(), want.size())
                << what << ": " << track << " samples from before the damage are missing";
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_TRUE(SameSample(got[i], want[i], false))
                    << what << ": " << track << " sample " << i << " differs (" << got[i].bytes.size() << " bytes at "
                    << got[i].time << " ms, " << want[i].bytes.size() << " bytes at " << want[i].time << " ms wanted)";
            }
        }
    }

    // Offsets spread over the stream, and the window and pack edges.
    std::vector<std::size_t> DamageOffsets() const {
        std::vector<std::size_t> offsets = {1, 100, 2047, 2048, 2049, 65535, 65536, 65537};
        for (std::size_t i = 1; i < 12; ++i) offsets.push_back(sound.size() * i / 12);
        offsets.push_back(sound.size() - 4);
        offsets.push_back(sound.size() - 1);
        return offsets;
    }

    const char* name = nullptr;
    Bytes sound;
    Playback base;
    std::map<std::size_t, Playback> cuts;
};

TEST_P(DamagedStream, CutShortDeliversAPrefixOfTheSoundStream) {
    std::size_t opened = 0;
    for (std::size_t cut : DamageOffsets()) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Outcome run = OpenAndPlay(Bytes(sound.begin(), sound.begin() + cut));
        ExpectOrderlyEnd(run, "cut");
        if (run.openResult != ERR_NONE) continue;
        ++opened;
        const auto& audio = run.play.audio.samples;
        ASSERT_LE(audio.size(), base.audio.samples.size());
        for (std::size_t i = 0; i < audio.size(); ++i) {
            ASSERT_TRUE(SameSample(audio[i], base.audio.samples[i], false)) << "audio " << i;
        }
        // The last picture is closed with the bytes that arrived before the
        // cut: the start of the sound stream's picture.
        const auto& video = run.play.video.samples;
        ASSERT_LE(video.size(), base.video.samples.size());
        for (std::size_t i = 0; i < video.size(); ++i) {
            const PlayedSample& want = base.video.samples[i];
            if (i + 1 < video.size()) {
                ASSERT_TRUE(SameSample(video[i], want, false)) << "video " << i;
            } else {
                ASSERT_LE(video[i].bytes.size(), want.bytes.size());
                ASSERT_TRUE(std::equal(video[i].bytes.begin(), video[i].bytes.end(), want.bytes.begin()))
                    << "last picture";
            }
        }
    }
    // Every cut that holds a timestamp near its end opens.
    EXPECT_GE(opened, DamageOffsets().size() - 5);
    // Uncut, the stream is the sound one, sample for sample.
    Outcome whole = OpenAndPlay(sound);
    EXPECT_EQ(whole.play.audio.samples.size(), base.audio.samples.size());
    EXPECT_EQ(whole.play.video.samples.size(), base.video.samples.size());
}

TEST_P(DamagedStream, ZeroedAndRandomRunsLeaveEarlierSamplesIntact) {
    std::mt19937 random(20261222);
    for (std::size_t offset : DamageOffsets()) {
        const Playback& before = CompleteBefore(offset);
        for (std::size_t length : {std::size_t{1}, std::size_t{188}, std::size_t{5000}}) {
            for (bool zeroed : {true, false}) {
                Bytes damaged = sound;
                std::size_t end = std::min(damaged.size(), offset + length);
                for (std::size_t i = offset; i < end; ++i) {
                    damaged[i] = zeroed ? 0 : static_cast<std::uint8_t>(random());
                }
                std::string what = std::string(zeroed ? "zeroed" : "random") + " run of " + std::to_string(length) +
                                   " at " + std::to_string(offset);
                ExpectDeliveredFirst(OpenAndPlay(damaged), before, what);
            }
        }
    }
    // The comparison is not empty: damage late in the stream leaves most
    // of it to compare.
    const Playback& late = CompleteBefore(DamageOffsets()[DamageOffsets().size() - 3]);
    EXPECT_GT(late.video.samples.size(), base.video.samples.size() / 2);
    EXPECT_GT(late.audio.samples.size(), base.audio.samples.size() / 2);
}

TEST_P(DamagedStream, GarbageBeforeTheFirstPackIsPassedOver) {
    // Garbage without a start-code prefix: runs of zero bytes (as padded
    // files begin), text, and random bytes, up to more than a window.
    std::mt19937 random(7);
    Bytes noise(70000);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random() % 255 + 1);  // never 00
    const std::string text = "This is not a program stream. ";
    Bytes words;
    while (words.size() < 3000) words.insert(words.end(), text.begin(), text.end());
    const std::vector<std::pair<std::string, Bytes>> garbage = {
        {"one zero", Bytes(1, 0)},
        {"three zeros", Bytes(3, 0)},
        {"4 KB of zeros", Bytes(4096, 0)},
        {"text", words},
        {"1 byte noise", Bytes(noise.begin(), noise.begin() + 1)},
        {"70000 bytes of noise", noise},
    };
    for (const auto& [label, front] : garbage) {
        Bytes stream = front;
        stream.insert(stream.end(), sound.begin(), sound.end());
        Outcome run = OpenAndPlay(stream);
        ASSERT_EQ(run.openResult, ERR_NONE) << label;
        ExpectOrderlyEnd(run, label);
        for (auto member : {&Playback::audio, &Playback::video}) {
            const auto& want = (base.*member).samples;
            const auto& got = (run.play.*member).samples;
            ASSERT_EQ(got.size(), want.size()) << label;
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_TRUE(SameSample(got[i], want[i], true)) << label << ": sample " << i;
            }
        }
    }
}

// The preview reader on the same damage: a picture is handed out once the
// next one begins, and its time comes from earlier pictures only, so the
// pictures of the stream cut at D that a later one closed were all complete
// before D and come out of the damaged stream unchanged, times included.
// The end of the cut stream closes its last picture too, which is handed out
// only when the cut left no unit cut short: whole, unless the cut fell
// between two units, which leaves no trace in the program stream; such a
// last picture is the whole stream's cut short.
struct Pictures {
    std::uint32_t openResult = ERR_FAILED;
    std::uint32_t lastResult = ERR_NONE;
    std::vector<std::pair<Bytes, std::uint32_t>> frames;
};

Pictures PreviewAll(const Bytes& stream) {
    Pictures pictures;
    MemorySource source(stream);
    void* reader = nullptr;
    pictures.openResult = kxDromoFileOpenPrvw(&reader, source.Name(), MemorySource::Operations());
    if (pictures.openResult != ERR_NONE) return pictures;
    void* track = nullptr;
    TrackInfo info = {};
    EXPECT_EQ(kxDromoTrackOpen(&track, reader, 0), ERR_NONE);
    EXPECT_EQ(kxDromoTrackInfo(nullptr, track, &info), ERR_NONE);
    Bytes buffer(info.maxSampleSize + 4);
    for (;;) {
        PreviewFrame frame = {buffer.data(), 0, 0, 0};
        pictures.lastResult = kxDromoTrackGetNextFramePrvw(reader, nullptr, &frame);
        if (pictures.lastResult != ERR_NONE) break;
        EXPECT_LE(frame.size, buffer.size());
        pictures.frames.emplace_back(Bytes(buffer.begin(), buffer.begin() + frame.size), frame.time);
    }
    EXPECT_EQ(kxDromoFileClose(reader), ERR_NONE);
    EXPECT_EQ(source.Opens(), source.Closes());
    return pictures;
}

TEST_P(DamagedStream, PreviewPicturesBeforeTheDamageAreIntact) {
    const Pictures whole = PreviewAll(sound);
    ASSERT_EQ(whole.openResult, ERR_NONE);
    ASSERT_EQ(whole.lastResult, ERR_END_OF_STREAM);
    ASSERT_GT(whole.frames.size(), 10u);
    std::mt19937 random(99);
    std::size_t compared = 0;
    for (std::size_t offset : DamageOffsets()) {
        const Pictures cut = PreviewAll(Bytes(sound.begin(), sound.begin() + offset));
        Bytes damaged = sound;
        for (std::size_t i = offset; i < std::min(damaged.size(), offset + 2000); ++i) {
            damaged[i] = static_cast<std::uint8_t>(random());
        }
        const Pictures hit = PreviewAll(damaged);
        for (const Pictures* run : {&cut, &hit}) {
            if (run->openResult != ERR_NONE) {
                EXPECT_TRUE(run->openResult == ERR_UNAVAILABLE || run->openResult == ERR_FAILED) << offset;
                continue;
            }
            EXPECT_TRUE(run->lastResult == ERR_END_OF_STREAM || run->lastResult == ERR_FAILED) << offset;
        }
        if (cut.openResult != ERR_NONE) continue;
        ASSERT_LE(cut.frames.size(), whole.frames.size()) << offset;
        // Closed by the next picture: complete before the cut.
        const std::size_t closed = cut.frames.empty() ? 0 : cut.frames.size() - 1;
        for (std::size_t i = 0; i < closed; ++i) {
            ASSERT_EQ(cut.frames[i], whole.frames[i]) << "cut at " << offset << ": picture " << i;
        }
        if (!cut.frames.empty() && cut.frames.back() != whole.frames[closed]) {
            // Closed by the end: cut short only where the cut left whole
            // units (and at most the first bytes of the next start code),
            // and then the whole stream's picture up to the cut.
            const auto& last = cut.frames.back();
            const auto& full = whole.frames[closed];
            bool betweenUnits = false;
            for (std::size_t at = offset >= 2 ? offset - 2 : 0; at <= offset && at + 3 <= sound.size(); ++at) {
                betweenUnits = betweenUnits || (sound[at] == 0 && sound[at + 1] == 0 && sound[at + 2] == 1);
            }
            EXPECT_TRUE(betweenUnits) << "cut at " << offset << ": last picture cut short";
            EXPECT_EQ(last.second, full.second) << offset;
            ASSERT_LT(last.first.size(), full.first.size()) << offset;
            EXPECT_TRUE(std::equal(last.first.begin(), last.first.end(), full.first.begin())) << offset;
        }
        // The damage follows the last picture of the cut stream at once, so
        // only the pictures that the next one closed lie wholly before it.
        if (hit.openResult != ERR_NONE) continue;
        ASSERT_GE(hit.frames.size(), closed) << "random run at " << offset;
        for (std::size_t i = 0; i < closed; ++i) {
            ASSERT_EQ(hit.frames[i], whole.frames[i]) << "random run at " << offset << ": picture " << i;
        }
        compared += closed;
    }
    EXPECT_GT(compared, whole.frames.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedStream, ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_dvd"));

}  // namespace
}  // namespace test
}  // namespace psreader
