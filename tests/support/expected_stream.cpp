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

// The index rules: untimed before the first timed sample dropped, untimed
// runs between timed samples spread evenly, trailing untimed undelivered.
void BuildIndex(std::vector<ExpectedSample> arrived, std::vector<ExpectedSample>* delivered, std::size_t* undelivered,
                std::size_t* undeliveredBytes) {
    delivered->clear();
    std::size_t lastTimed = SIZE_MAX;
    std::size_t untimed = 0;
    for (ExpectedSample& sample : arrived) {
        if (sample.sourceTime == UNTIMED) {
            if (lastTimed == SIZE_MAX) continue;
            ++untimed;
            delivered->push_back(std::move(sample));
            continue;
        }
        if (untimed != 0) {
            const std::uint32_t t0 = (*delivered)[lastTimed].sourceTime;
            const std::uint32_t step = (sample.sourceTime - t0) / static_cast<std::uint32_t>(untimed + 1);
            for (std::size_t i = 1; i <= untimed; ++i) {
                (*delivered)[lastTimed + i].sourceTime = t0 + static_cast<std::uint32_t>(i) * step;
            }
        }
        delivered->push_back(std::move(sample));
        lastTimed = delivered->size() - 1;
        untimed = 0;
    }
    *undelivered = untimed;
    *undeliveredBytes = 0;
    for (std::size_t i = 0; i < untimed; ++i) {
        *undeliveredBytes += delivered->back().bytes.size();
        delivered->pop_back();
    }
}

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
            arrived.push_back(std::move(sample));
            offset += size;
        }
        EXPECT_EQ(offset, expected.audioEs.size()) << name << ": audio PES payloads and " << audioFile;
        BuildIndex(std::move(arrived), &expected.audio, &expected.audioUndelivered, &expected.audioUndeliveredBytes);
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
            const std::size_t pictureIndex = arrived.size();
            EXPECT_LT(pictureIndex, frames.size()) << name << ": more pictures than ffprobe frames";
            if (pictureIndex < frames.size()) sample.key = frames[pictureIndex][cType] == "I";
            if (sample.key) ++expected.iPictures;
            arrived.push_back(std::move(sample));
        }
        EXPECT_EQ(arrived.size(), frames.size()) << name << ": pictures split from " << videoFile;
        BuildIndex(std::move(arrived), &expected.video, &expected.videoUndelivered, &expected.videoUndeliveredBytes);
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
