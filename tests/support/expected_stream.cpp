#include "support/expected_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "psreader.h"
#include "support/memory_source.h"

namespace psreader {
namespace test {

namespace {

constexpr std::uint32_t UNTIMED = 0xFFFFFFFFu;

std::string ReadText(const std::string& name) {
    std::ifstream file(TestDataPath(name));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Rows of a CSV file with a header line, as maps from column to cell.
std::vector<std::vector<std::string>> ReadCsv(const std::string& name, std::vector<std::string>* header) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream text(ReadText(name));
    std::string line;
    bool first = true;
    while (std::getline(text, line)) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream fields(line);
        while (std::getline(fields, cell, ',')) cells.push_back(cell);
        if (!line.empty() && line.back() == ',') cells.push_back("");
        if (first) {
            *header = cells;
            first = false;
        } else {
            rows.push_back(cells);
        }
    }
    return rows;
}

std::size_t Column(const std::vector<std::string>& header, const std::string& name) {
    auto found = std::find(header.begin(), header.end(), name);
    EXPECT_NE(found, header.end()) << "no column " << name;
    return static_cast<std::size_t>(found - header.begin());
}

// PES time in ms: DTS when present, else PTS; ticks mod 2^32 / 90.
std::uint32_t PesTime(const std::string& pts, const std::string& dts) {
    const std::string& chosen = dts.empty() ? pts : dts;
    if (chosen.empty()) return UNTIMED;
    const std::uint64_t ticks = std::stoull(chosen);
    return static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu) / 90u;
}

// How long a sample lasts at its track's nominal rate: Dividend / divisor
// ms, the divisor 0 when the rate is unknown. A picture lasts one frame
// period whatever its size; an audio payload as long as its bytes take.
struct NominalRate {
    std::uint32_t divisor = 0;
    bool bySize = false;
    std::uint64_t Dividend(const ExpectedSample& sample) const {
        return bySize ? static_cast<std::uint64_t>(sample.bytes.size()) * 1000u : 100000u;
    }
};

// The index rules: untimed before the first timed sample dropped, untimed
// runs between timed samples spread evenly, and the untimed run after the
// last timed sample timed on from it, by the nominal rate or else by the
// spacing last used between two samples.
void BuildIndex(std::vector<ExpectedSample> arrived, const NominalRate& rate, std::vector<ExpectedSample>* delivered) {
    delivered->clear();
    std::size_t lastTimed = SIZE_MAX;
    std::size_t untimed = 0;
    std::uint32_t spacing = 0;
    for (ExpectedSample& sample : arrived) {
        if (sample.sourceTime == UNTIMED) {
            if (lastTimed == SIZE_MAX) continue;
            ++untimed;
            delivered->push_back(std::move(sample));
            continue;
        }
        if (lastTimed != SIZE_MAX) {
            const std::uint32_t t0 = (*delivered)[lastTimed].sourceTime;
            const std::uint32_t step = (sample.sourceTime - t0) / static_cast<std::uint32_t>(untimed + 1);
            // A clock running backwards gives no spacing to go on with.
            if (sample.sourceTime - t0 < 0x80000000u) spacing = step;
            for (std::size_t i = 1; i <= untimed; ++i) {
                (*delivered)[lastTimed + i].sourceTime = t0 + static_cast<std::uint32_t>(i) * step;
            }
        }
        delivered->push_back(std::move(sample));
        lastTimed = delivered->size() - 1;
        untimed = 0;
    }
    if (untimed == 0) return;
    const std::uint32_t t0 = (*delivered)[lastTimed].sourceTime;
    std::uint64_t elapsed = 0;
    for (std::size_t i = 1; i <= untimed; ++i) {
        ExpectedSample& sample = (*delivered)[lastTimed + i];
        if (rate.divisor != 0) {
            elapsed += rate.Dividend((*delivered)[lastTimed + i - 1]);
            sample.sourceTime = t0 + static_cast<std::uint32_t>(elapsed / rate.divisor);
        } else {
            sample.sourceTime = t0 + static_cast<std::uint32_t>(i) * spacing;
        }
        sample.extrapolated = true;
    }
}

// The extrapolated times against ffprobe's own, which it derives from the
// frames themselves: they may differ by up to one frame.
void CheckExtrapolatedTimes(const std::vector<ExpectedSample>& samples, std::uint32_t toleranceMs,
                            const std::string& what) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].extrapolated) continue;
        const std::uint32_t probe = samples[i].probeTime;
        EXPECT_NE(probe, UNTIMED) << what << " sample " << i << ": no ffprobe time";
        if (probe == UNTIMED) continue;
        const std::uint32_t ours = samples[i].sourceTime;
        const std::uint32_t gap = ours > probe ? ours - probe : probe - ours;
        EXPECT_LE(gap, toleranceMs) << what << " sample " << i << ": " << ours << " ms, ffprobe " << probe << " ms";
    }
}

// 90 kHz ticks of a row's DTS, else its PTS; false when it has neither.
bool RowTicks(const std::string& pts, const std::string& dts, std::uint64_t* ticks) {
    const std::string& chosen = dts.empty() ? pts : dts;
    if (chosen.empty()) return false;
    *ticks = std::stoull(chosen);
    return true;
}

std::uint32_t TicksToMs(std::uint64_t ticks) { return static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu) / 90u; }

std::uint32_t AudioCodecFor(const std::string& name) {
    if (name == "mp1") return CODEC_MPEG_AUDIO_LAYER1;
    if (name == "mp2") return CODEC_MPEG_AUDIO_LAYER2;
    if (name == "mp3") return CODEC_MPEG_AUDIO_LAYER3;
    return 0;
}

}  // namespace

std::string JsonField(const std::string& json, const std::string& section, const std::string& key) {
    // Top-level sections are indented by two spaces in the generated files.
    std::size_t start = json.find("\n  \"" + section + "\": {");
    if (start == std::string::npos) return "";
    std::size_t end = json.find("\n  }", start);
    std::size_t at = json.find("\n    \"" + key + "\": ", start);
    if (at == std::string::npos || at > end) return "";
    at = json.find(": ", at) + 2;
    std::size_t stop = json.find_first_of(",\n", at);
    std::string value = json.substr(at, stop - at);
    if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

ExpectedStream LoadExpectedStream(const std::string& name) {
    ExpectedStream expected;
    expected.name = name;
    const std::string json = ReadText(name + ".json");
    EXPECT_FALSE(json.empty()) << name << ".json missing";
    expected.fileSize = static_cast<std::uint32_t>(LoadTestFile(name + ".mpg").size());

    std::vector<std::string> header;
    const auto pes = ReadCsv(name + ".pes.csv", &header);
    const std::size_t cStream = Column(header, "stream");
    const std::size_t cSize = Column(header, "payload_size");
    const std::size_t cPts = Column(header, "pts");
    const std::size_t cDts = Column(header, "dts");

    std::uint32_t lastTime = UNTIMED;
    for (const auto& row : pes) {
        if (row[cStream] != "audio" && row[cStream] != "video") continue;
        std::uint32_t time = PesTime(row[cPts], row[cDts]);
        if (time != UNTIMED) lastTime = time;
    }

    const std::string audioFile = JsonField(json, "audio", "es_file");
    if (!audioFile.empty()) {
        expected.hasAudio = true;
        expected.audioEs = LoadTestFile(audioFile);
        expected.sampleRate = static_cast<std::uint32_t>(std::stoul(JsonField(json, "audio", "sample_rate")));
        expected.channels = static_cast<std::uint32_t>(std::stoul(JsonField(json, "audio", "channels")));
        expected.audioCodec = AudioCodecFor(JsonField(json, "audio", "codec_name"));
        const std::string bitRate = JsonField(json, "audio", "bit_rate");
        expected.audioByteRate = bitRate.empty() ? 0u : static_cast<std::uint32_t>(std::stoul(bitRate) / 8u);

        // ffprobe's audio frames: where each begins in the elementary stream
        // and its time, in ticks.
        std::vector<std::string> frameHeader;
        const auto frames = ReadCsv(name + ".audio_packets.csv", &frameHeader);
        const std::size_t cFrameOffset = Column(frameHeader, "es_offset");
        const std::size_t cFramePts = Column(frameHeader, "pts");
        const std::size_t cFrameDts = Column(frameHeader, "dts");
        std::vector<std::size_t> frameOffsets;
        std::vector<std::uint64_t> frameTicks;
        for (const auto& row : frames) {
            std::uint64_t ticks = 0;
            if (!RowTicks(row[cFramePts], row[cFrameDts], &ticks)) continue;
            frameOffsets.push_back(std::stoul(row[cFrameOffset]));
            frameTicks.push_back(ticks);
        }
        std::uint64_t frameTicksMax = 0;
        for (std::size_t i = 1; i < frameTicks.size(); ++i) {
            frameTicksMax = std::max(frameTicksMax, frameTicks[i] - frameTicks[i - 1]);
        }

        std::vector<ExpectedSample> arrived;
        std::size_t offset = 0;
        for (const auto& row : pes) {
            if (row[cStream] != "audio") continue;
            const std::size_t size = std::stoul(row[cSize]);
            ExpectedSample sample;
            EXPECT_LE(offset + size, expected.audioEs.size()) << name;
            if (offset + size > expected.audioEs.size()) break;
            sample.bytes.assign(expected.audioEs.begin() + offset, expected.audioEs.begin() + offset + size);
            sample.sourceTime = PesTime(row[cPts], row[cDts]);
            sample.timed = sample.sourceTime != UNTIMED;
            // ffprobe's time for a payload: that of the first frame that
            // begins at or after its first byte, or, when none does, the
            // end of the last frame.
            const std::size_t frame = static_cast<std::size_t>(
                std::lower_bound(frameOffsets.begin(), frameOffsets.end(), offset) - frameOffsets.begin());
            if (frame < frameTicks.size()) {
                sample.probeTime = TicksToMs(frameTicks[frame]);
            } else if (frameTicks.size() >= 2) {
                sample.probeTime = TicksToMs(frameTicks.back() + (frameTicks.back() - frameTicks[frameTicks.size() - 2]));
            }
            arrived.push_back(std::move(sample));
            offset += size;
        }
        EXPECT_EQ(offset, expected.audioEs.size()) << name << ": audio PES payloads and " << audioFile;
        NominalRate rate;
        rate.divisor = expected.audioByteRate;
        rate.bySize = true;
        BuildIndex(std::move(arrived), rate, &expected.audio);
        CheckExtrapolatedTimes(expected.audio, static_cast<std::uint32_t>((frameTicksMax + 89u) / 90u), name + " audio");
    }

    const std::string videoFile = JsonField(json, "video", "es_file");
    if (!videoFile.empty()) {
        expected.hasVideo = true;
        expected.videoEs = LoadTestFile(videoFile);
        const std::vector<std::uint8_t>& es = expected.videoEs;
        expected.width = static_cast<std::uint32_t>(std::stoul(JsonField(json, "video", "width")));
        expected.height = static_cast<std::uint32_t>(std::stoul(JsonField(json, "video", "height")));
        const std::string rate = JsonField(json, "video", "r_frame_rate");
        const std::size_t slash = rate.find('/');
        expected.frameRate100 =
            static_cast<std::uint32_t>(std::stoull(rate.substr(0, slash)) * 100u / std::stoull(rate.substr(slash + 1)));
        const std::string codec = JsonField(json, "video", "codec_name");
        expected.videoCodec = codec == "mpeg1video" ? CODEC_MPEG1_VIDEO : codec == "mpeg2video" ? CODEC_MPEG2_VIDEO : 0;

        // Where each video PES payload begins in the elementary stream.
        std::vector<std::size_t> pesStart;
        std::vector<std::uint32_t> pesTime;
        std::size_t offset = 0;
        for (const auto& row : pes) {
            if (row[cStream] != "video") continue;
            pesStart.push_back(offset);
            pesTime.push_back(PesTime(row[cPts], row[cDts]));
            offset += std::stoul(row[cSize]);
        }
        EXPECT_EQ(offset, es.size()) << name << ": video PES payloads and " << videoFile;

        // Picture and sequence header start codes, found byte by byte.
        struct Boundary {
            std::size_t offset;
            bool picture;
        };
        std::vector<Boundary> boundaries;
        for (std::size_t i = 0; i + 3 < es.size(); ++i) {
            if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] == 0x00 || es[i + 3] == 0xB3)) {
                boundaries.push_back({i, es[i + 3] == 0x00});
            }
        }
        std::vector<std::string> frameHeader;
        const auto frames = ReadCsv(name + ".frames.csv", &frameHeader);
        const std::size_t cType = Column(frameHeader, "pict_type");
        const std::size_t cFramePts = Column(frameHeader, "pts");
        const std::size_t cFrameDts = Column(frameHeader, "dts");
        std::vector<ExpectedSample> arrived;
        bool headerDone = false;
        for (std::size_t b = 0; b < boundaries.size(); ++b) {
            const std::size_t begin = boundaries[b].offset;
            const std::size_t end = b + 1 < boundaries.size() ? boundaries[b + 1].offset : es.size();
            if (!boundaries[b].picture) {
                if (headerDone) expected.skippedHeaderBytes += end - begin;
                continue;
            }
            if (!headerDone) {
                expected.videoHeader.assign(es.begin(), es.begin() + begin);
                headerDone = true;
            }
            ExpectedSample sample;
            sample.bytes.assign(es.begin() + begin, es.begin() + end);
            // The packet that holds the picture's code byte.
            const std::size_t codeByte = begin + 3;
            const std::size_t packet =
                static_cast<std::size_t>(std::upper_bound(pesStart.begin(), pesStart.end(), codeByte) - pesStart.begin()) - 1;
            sample.sourceTime = pesTime[packet];
            sample.timed = sample.sourceTime != UNTIMED;
            const std::size_t pictureIndex = arrived.size();
            EXPECT_LT(pictureIndex, frames.size()) << name << ": more pictures than ffprobe frames";
            if (pictureIndex < frames.size()) {
                sample.key = frames[pictureIndex][cType] == "I";
                std::uint64_t ticks = 0;
                if (RowTicks(frames[pictureIndex][cFramePts], frames[pictureIndex][cFrameDts], &ticks)) {
                    sample.probeTime = TicksToMs(ticks);
                }
            }
            if (sample.key) ++expected.iPictures;
            arrived.push_back(std::move(sample));
        }
        EXPECT_EQ(arrived.size(), frames.size()) << name << ": pictures split from " << videoFile;
        NominalRate pictureRate;
        pictureRate.divisor = expected.frameRate100;
        BuildIndex(std::move(arrived), pictureRate, &expected.video);
        if (expected.frameRate100 != 0) {
            CheckExtrapolatedTimes(expected.video, (100000u + expected.frameRate100 - 1u) / expected.frameRate100,
                                   name + " video");
        }
    }

    std::uint32_t first = UNTIMED;
    if (!expected.video.empty()) first = expected.video.front().sourceTime;
    if (!expected.audio.empty()) first = std::min(first, expected.audio.front().sourceTime);
    expected.startOffset = first;
    expected.durationMs = lastTime + 1 - first;
    for (auto* track : {&expected.audio, &expected.video}) {
        for (ExpectedSample& sample : *track) {
            sample.time = sample.sourceTime > first ? sample.sourceTime - first : 0;
        }
    }
    return expected;
}

}  // namespace test
}  // namespace psreader
