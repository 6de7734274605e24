// The stream model: the expected samples, times and facts of a committed
// test stream, worked out from the tools' files as expected_stream.h says.
#include "support/expected_stream.h"

#include <algorithm>
#include <cstdlib>

#include "psreader.h"
#include "support/start_code_search.h"
#include "support/test_data.h"

namespace psreader {
namespace test {

namespace {

constexpr std::uint32_t UNTIMED = 0xFFFFFFFFu;

// 90 kHz ticks of a row's DTS, else its PTS; false when it has neither.
bool RowTicks(const CsvTable& table, std::size_t row, std::uint64_t* ticks) {
    const std::string& stamp = table.Empty(row, "dts") ? table.At(row, "pts") : table.At(row, "dts");
    if (stamp.empty()) return false;
    *ticks = std::strtoull(stamp.c_str(), nullptr, 10);
    return true;
}

std::uint32_t TicksToMs(std::uint64_t ticks) { return static_cast<std::uint32_t>((ticks & 0x1FFFFFFFFull) / 90u); }

// A row's time in whole ms of the 32-bit 90 kHz clock, UNTIMED without one.
std::uint32_t RowTime(const CsvTable& table, std::size_t row) {
    std::uint64_t ticks = 0;
    return RowTicks(table, row, &ticks) ? TicksToMs(ticks) : UNTIMED;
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

// The index rules: the untimed run before the first timed sample timed back
// from it by the nominal rate (each sample ending where the next begins, no
// time before 0), untimed runs between timed samples spread evenly, and the
// untimed run after the last timed sample timed on from it, by the nominal
// rate or else by the spacing last used between two samples (the timed
// sample's bytes before its first frame, which its timestamp times, end the
// frame before and do not count). Without any timed sample nothing is
// delivered.
std::vector<ExpectedSample> Deliverable(const std::vector<ExpectedSample>& arrived, const NominalRate& rate) {
    std::vector<ExpectedSample> delivered;
    std::size_t lastTimed = SIZE_MAX;
    std::size_t untimed = 0;
    std::uint32_t spacing = 0;
    for (const ExpectedSample& sample : arrived) {
        if (!sample.timed) {
            ++untimed;
            delivered.push_back(sample);
            continue;
        }
        if (lastTimed == SIZE_MAX && untimed != 0) {
            std::uint64_t remaining = 0;
            if (rate.divisor != 0) {
                for (std::size_t i = 0; i < untimed; ++i) remaining += rate.Dividend(delivered[i]);
            }
            for (std::size_t i = 0; i < untimed; ++i) {
                const std::uint64_t back = rate.divisor != 0 ? remaining / rate.divisor : 0;
                delivered[i].sourceTime =
                    back >= sample.sourceTime ? 0u : sample.sourceTime - static_cast<std::uint32_t>(back);
                delivered[i].extrapolated = true;
                if (rate.divisor != 0) remaining -= rate.Dividend(delivered[i]);
            }
        } else if (lastTimed != SIZE_MAX) {
            const std::uint32_t t0 = delivered[lastTimed].sourceTime;
            const std::uint32_t step = (sample.sourceTime - t0) / static_cast<std::uint32_t>(untimed + 1);
            // A clock running backwards gives no spacing to go on with.
            if (sample.sourceTime - t0 < 0x80000000u) spacing = step;
            for (std::size_t i = 1; i <= untimed; ++i) {
                delivered[lastTimed + i].sourceTime = t0 + static_cast<std::uint32_t>(i) * step;
            }
        }
        delivered.push_back(sample);
        lastTimed = delivered.size() - 1;
        untimed = 0;
    }
    if (lastTimed == SIZE_MAX) return {};
    if (untimed == 0) return delivered;
    const std::uint32_t t0 = delivered[lastTimed].sourceTime;
    std::uint64_t elapsed = 0;
    for (std::size_t i = 1; i <= untimed; ++i) {
        ExpectedSample& sample = delivered[lastTimed + i];
        if (rate.divisor != 0) {
            const ExpectedSample& before = delivered[lastTimed + i - 1];
            elapsed += rate.Dividend(before);
            if (i == 1 && rate.bySize) elapsed -= std::uint64_t{before.lead} * 1000u;
            sample.sourceTime = t0 + static_cast<std::uint32_t>(elapsed / rate.divisor);
        } else {
            sample.sourceTime = t0 + static_cast<std::uint32_t>(i) * spacing;
        }
        sample.extrapolated = true;
    }
    return delivered;
}

// A sequence header's bytes from its start code up to the first start code
// that is not an extension start code (00 00 01 B5): what tells one coded
// sequence from another, without the GOP header and user data after it.
std::vector<std::uint8_t> SequencePart(const std::vector<std::uint8_t>& header) {
    std::size_t end = header.size();
    for (std::size_t at = FindPrefixByteByByte(header.data(), header.size(), 4); at + 3 < header.size();
         at = FindPrefixByteByByte(header.data(), header.size(), at + 1)) {
        if (header[at + 3] != 0xB5) {
            end = at;
            break;
        }
    }
    return std::vector<std::uint8_t>(header.begin(), header.begin() + static_cast<long>(end));
}

// The extrapolated times against ffprobe's own, which it derives from the
// frames themselves: they may differ by up to one frame.
void CheckExtrapolatedTimes(const std::vector<ExpectedSample>& samples, std::uint32_t toleranceMs,
                            const std::string& what, std::vector<std::string>* problems) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].extrapolated) continue;
        const std::uint32_t probe = samples[i].probeTime;
        const std::uint32_t ours = samples[i].sourceTime;
        if (probe == UNTIMED) {
            problems->push_back(what + " sample " + std::to_string(i) + ": no ffprobe time");
        } else if ((ours > probe ? ours - probe : probe - ours) > toleranceMs) {
            problems->push_back(what + " sample " + std::to_string(i) + ": " + std::to_string(ours) + " ms, ffprobe " +
                                std::to_string(probe) + " ms");
        }
    }
}

std::uint32_t AudioCodecFor(const std::string& name) {
    if (name == "mp1") return CODEC_MPEG_AUDIO_LAYER1;
    if (name == "mp2") return CODEC_MPEG_AUDIO_LAYER2;
    if (name == "mp3") return CODEC_MPEG_AUDIO_LAYER3;
    return 0;
}

std::uint32_t Number(const JsonValue& value) { return static_cast<std::uint32_t>(value.AsInt()); }

void BuildAudio(const CsvTable& pes, ExpectedStream* expected) {
    const JsonValue& facts = expected->facts["audio"];
    const std::string& name = expected->name;
    expected->audioEs = LoadTestFile(facts["es_file"].AsString());
    expected->sampleRate = Number(facts["sample_rate"]);
    expected->channels = Number(facts["channels"]);
    expected->audioCodec = AudioCodecFor(facts["codec_name"].AsString());
    expected->audioByteRate = Number(facts["bit_rate"]) / 8u;
    if (expected->audioEs.size() != static_cast<std::size_t>(facts["es_size"].AsInt())) {
        expected->problems.push_back(facts["es_file"].AsString() + " is not es_size bytes long");
    }

    // ffprobe's audio frames: where each begins in the elementary stream
    // and its time, in ticks.
    const CsvTable frames = CsvTable::Load(name + ".audio_packets.csv");
    std::vector<std::size_t> frameOffsets;
    std::vector<std::uint64_t> frameTicks;
    for (std::size_t row = 0; row < frames.Rows(); ++row) {
        std::uint64_t ticks = 0;
        if (!RowTicks(frames, row, &ticks)) continue;
        frameOffsets.push_back(static_cast<std::size_t>(frames.Int(row, "es_offset")));
        frameTicks.push_back(ticks);
    }
    std::uint64_t frameTicksMax = 0;
    for (std::size_t i = 1; i < frameTicks.size(); ++i) {
        frameTicksMax = std::max(frameTicksMax, frameTicks[i] - frameTicks[i - 1]);
    }

    const std::vector<std::uint8_t>& es = expected->audioEs;
    std::vector<ExpectedSample> arrived;
    std::size_t offset = 0;
    for (std::size_t row = 0; row < pes.Rows(); ++row) {
        if (pes.At(row, "stream") != "audio") continue;
        const std::size_t size = static_cast<std::size_t>(pes.Int(row, "payload_size"));
        if (offset + size > es.size()) break;
        ExpectedSample sample;
        sample.esOffset = offset;
        sample.bytes.assign(es.begin() + static_cast<long>(offset), es.begin() + static_cast<long>(offset + size));
        sample.sourceTime = RowTime(pes, row);
        sample.timed = sample.sourceTime != UNTIMED;
        // ffprobe's time for a payload: that of the first frame that begins
        // at or after its first byte, or, when none does, the end of the
        // last frame.
        const std::size_t frame = static_cast<std::size_t>(
            std::lower_bound(frameOffsets.begin(), frameOffsets.end(), offset) - frameOffsets.begin());
        if (frame < frameTicks.size()) {
            sample.probeTime = TicksToMs(frameTicks[frame]);
            if (frameOffsets[frame] < offset + size) sample.lead = static_cast<std::uint32_t>(frameOffsets[frame] - offset);
        } else if (frameTicks.size() >= 2) {
            sample.probeTime = TicksToMs(frameTicks.back() + (frameTicks.back() - frameTicks[frameTicks.size() - 2]));
        }
        arrived.push_back(std::move(sample));
        offset += size;
    }
    if (offset != es.size()) expected->problems.push_back("the audio PES payloads do not add up to the audio stream");
    NominalRate rate;
    rate.divisor = expected->audioByteRate;
    rate.bySize = true;
    expected->audio = Deliverable(arrived, rate);
    CheckExtrapolatedTimes(expected->audio, static_cast<std::uint32_t>((frameTicksMax + 89u) / 90u), "audio",
                           &expected->problems);
}

void BuildVideo(const CsvTable& pes, ExpectedStream* expected) {
    const JsonValue& facts = expected->facts["video"];
    const std::string& name = expected->name;
    expected->videoEs = LoadTestFile(facts["es_file"].AsString());
    const std::vector<std::uint8_t>& es = expected->videoEs;
    expected->width = Number(facts["width"]);
    expected->height = Number(facts["height"]);
    expected->frameRate100 = FrameRate100(facts["r_frame_rate"].AsString());
    const std::string& codec = facts["codec_name"].AsString();
    expected->videoCodec = codec == "mpeg1video" ? CODEC_MPEG1_VIDEO : codec == "mpeg2video" ? CODEC_MPEG2_VIDEO : 0;
    if (es.size() != static_cast<std::size_t>(facts["es_size"].AsInt())) {
        expected->problems.push_back(facts["es_file"].AsString() + " is not es_size bytes long");
    }

    // Where each video PES payload begins in the elementary stream.
    std::vector<std::size_t> pesStart;
    std::vector<std::uint32_t> pesTime;
    std::size_t offset = 0;
    for (std::size_t row = 0; row < pes.Rows(); ++row) {
        if (pes.At(row, "stream") != "video") continue;
        pesStart.push_back(offset);
        pesTime.push_back(RowTime(pes, row));
        offset += static_cast<std::size_t>(pes.Int(row, "payload_size"));
    }
    if (offset != es.size() || pesStart.empty()) {
        expected->problems.push_back("the video PES payloads do not add up to the video stream");
        return;
    }

    // Picture and sequence header start codes.
    struct Boundary {
        std::size_t offset;
        bool picture;
    };
    std::vector<Boundary> boundaries;
    for (std::size_t at = FindPrefixByteByByte(es.data(), es.size()); at + 3 < es.size();
         at = FindPrefixByteByByte(es.data(), es.size(), at + 4)) {
        if (es[at + 3] == 0x00 || es[at + 3] == 0xB3) boundaries.push_back({at, es[at + 3] == 0x00});
    }
    const CsvTable frames = CsvTable::Load(name + ".frames.csv");
    bool headerDone = false;
    std::size_t lastPacket = SIZE_MAX;
    // A repeated sequence header that codes another sequence than the first
    // header, waiting to lead the picture after it.
    std::vector<std::uint8_t> lead;
    std::size_t leadOffset = 0;
    for (std::size_t b = 0; b < boundaries.size(); ++b) {
        const std::size_t begin = boundaries[b].offset;
        const std::size_t end = b + 1 < boundaries.size() ? boundaries[b + 1].offset : es.size();
        if (!boundaries[b].picture) {
            if (!headerDone) continue;
            const std::vector<std::uint8_t> piece(es.begin() + static_cast<long>(begin),
                                                  es.begin() + static_cast<long>(end));
            if (SequencePart(piece) == SequencePart(expected->videoHeader)) {
                expected->skippedHeaderBytes += end - begin;
            } else {
                lead = piece;
                leadOffset = begin;
            }
            continue;
        }
        if (!headerDone) {
            expected->videoHeader.assign(es.begin(), es.begin() + static_cast<long>(begin));
            headerDone = true;
        }
        ExpectedSample sample;
        sample.esOffset = lead.empty() ? begin : leadOffset;
        sample.bytes = lead;
        sample.bytes.insert(sample.bytes.end(), es.begin() + static_cast<long>(begin),
                            es.begin() + static_cast<long>(end));
        lead.clear();
        // The packet that holds the first byte of the picture's start code;
        // its timestamp belongs to the first picture that begins there.
        const std::size_t packet = static_cast<std::size_t>(
            std::upper_bound(pesStart.begin(), pesStart.end(), begin) - pesStart.begin() - 1);
        const bool firstInPacket = packet != lastPacket;
        lastPacket = packet;
        sample.sourceTime = firstInPacket ? pesTime[packet] : UNTIMED;
        sample.timed = sample.sourceTime != UNTIMED;
        const std::size_t picture = expected->allPictures.size();
        if (picture < frames.Rows()) {
            const std::string& type = frames.At(picture, "pict_type");
            sample.pictureType = type.empty() ? '?' : type[0];
            sample.key = type == "I";
            std::uint64_t ticks = 0;
            if (RowTicks(frames, picture, &ticks)) sample.probeTime = TicksToMs(ticks);
        }
        if (sample.key) ++expected->iPictures;
        expected->allPictures.push_back(std::move(sample));
    }
    if (expected->allPictures.size() != frames.Rows()) {
        expected->problems.push_back(std::to_string(expected->allPictures.size()) + " pictures split from " +
                                     facts["es_file"].AsString() + ", " + std::to_string(frames.Rows()) +
                                     " frames from ffprobe");
    }
    NominalRate rate;
    rate.divisor = expected->frameRate100;
    expected->video = Deliverable(expected->allPictures, rate);
    if (rate.divisor != 0) {
        CheckExtrapolatedTimes(expected->video, (100000u + rate.divisor - 1u) / rate.divisor, "video",
                               &expected->problems);
    }
}

std::vector<std::uint8_t> Joined(const std::vector<ExpectedSample>& samples, std::vector<std::uint8_t> out) {
    for (const ExpectedSample& sample : samples) out.insert(out.end(), sample.bytes.begin(), sample.bytes.end());
    return out;
}

}  // namespace

std::uint32_t FrameRate100(const std::string& ratio) {
    const std::size_t slash = ratio.find('/');
    if (slash == std::string::npos) return 0;
    const unsigned long long denominator = std::strtoull(ratio.c_str() + slash + 1, nullptr, 10);
    if (denominator == 0) return 0;
    return static_cast<std::uint32_t>((std::strtoull(ratio.c_str(), nullptr, 10) * 200u / denominator + 1u) / 2u);
}

std::string ExpectedStream::MpgPath() const { return TestDataPath(name + ".mpg"); }

std::vector<std::uint8_t> ExpectedStream::DeliveredVideoStream() const { return Joined(video, videoHeader); }

std::vector<std::uint8_t> ExpectedStream::DeliveredAudioStream() const { return Joined(audio, {}); }

std::vector<ExpectedSample> ExpectedStream::PreviewPictures() const {
    std::size_t first = 0;
    while (first < allPictures.size() && !allPictures[first].timed) ++first;
    std::vector<ExpectedSample> pictures;
    bool skipping = first < allPictures.size() && allPictures[first].pictureType == 'I';
    std::uint32_t lastTimed = 0;
    std::uint32_t sinceTimed = 0;
    for (std::size_t i = first; i < allPictures.size(); ++i) {
        const ExpectedSample& picture = allPictures[i];
        if (picture.timed) {
            lastTimed = picture.sourceTime;
            sinceTimed = 0;
        } else {
            ++sinceTimed;
        }
        if (i > first && skipping && picture.pictureType == 'B') continue;
        if (i > first) skipping = false;
        ExpectedSample preview = picture;
        preview.sourceTime = picture.timed || frameRate100 == 0
                                 ? lastTimed
                                 : lastTimed + static_cast<std::uint32_t>(sinceTimed * 100000ull / frameRate100);
        preview.time = preview.sourceTime - allPictures[first].sourceTime;
        pictures.push_back(std::move(preview));
    }
    return pictures;
}

namespace {

// The latest end of a frame of either stream, as ffprobe times them: a
// picture's PTS plus one frame period (NAME.frames.csv), an audio frame's
// PTS plus its samples at the sample rate (NAME.audio_packets.csv); in
// ticks, 0 when neither file gives one.
std::uint64_t LatestEndTicks(const std::string& name, const ExpectedStream& expected) {
    std::uint64_t end = 0;
    if (expected.hasVideo && expected.frameRate100 != 0) {
        const CsvTable frames = CsvTable::Load(name + ".frames.csv");
        for (std::size_t row = 0; row < frames.Rows(); ++row) {
            if (frames.Empty(row, "pts")) continue;
            const std::uint64_t pts = std::strtoull(frames.At(row, "pts").c_str(), nullptr, 10);
            end = std::max<std::uint64_t>(end, pts + 9000000u / expected.frameRate100);
        }
    }
    if (expected.hasAudio && expected.sampleRate != 0) {
        const std::string codec = expected.facts["audio"]["codec_name"].AsString();
        const std::uint64_t samples = codec == "mp1" ? 384 : codec == "mp3" && expected.sampleRate < 32000 ? 576 : 1152;
        const CsvTable frames = CsvTable::Load(name + ".audio_packets.csv");
        for (std::size_t row = 0; row < frames.Rows(); ++row) {
            if (frames.Empty(row, "pts")) continue;
            const std::uint64_t pts = std::strtoull(frames.At(row, "pts").c_str(), nullptr, 10);
            end = std::max<std::uint64_t>(end, pts + samples * 90000u / expected.sampleRate);
        }
    }
    return end;
}

}  // namespace

ExpectedStream ModelStream(const std::string& name) {
    ExpectedStream expected;
    expected.name = name;
    std::string error;
    if (!JsonValue::Parse(LoadTestText(name + ".json"), &expected.facts, &error)) {
        expected.problems.push_back(name + ".json: " + error);
        return expected;
    }
    expected.fileSize = static_cast<std::uint32_t>(LoadTestFile(name + ".mpg").size());
    const CsvTable pes = CsvTable::Load(name + ".pes.csv");
    if (pes.Rows() == 0) expected.problems.push_back(name + ".pes.csv has no rows");

    expected.hasAudio = expected.facts.Has("audio");
    expected.hasVideo = expected.facts.Has("video");
    if (expected.hasAudio) BuildAudio(pes, &expected);
    if (expected.hasVideo) BuildVideo(pes, &expected);

    std::uint32_t first = UNTIMED;
    if (!expected.video.empty()) first = expected.video.front().sourceTime;
    if (!expected.audio.empty()) first = std::min(first, expected.audio.front().sourceTime);
    expected.startOffset = first;
    const std::uint64_t endTicks = LatestEndTicks(name, expected);
    if (endTicks == 0) expected.problems.push_back(name + ": ffprobe's frames give no end");
    expected.durationMs = TicksToMs(endTicks) - first;
    for (auto* track : {&expected.audio, &expected.video, &expected.allPictures}) {
        for (ExpectedSample& sample : *track) {
            sample.time = sample.sourceTime > first ? sample.sourceTime - first : 0;
        }
    }
    return expected;
}

}  // namespace test
}  // namespace psreader
