/*
 * Turns the facts and packet lists recorded for one test stream into the samples a reader must
 * deliver, with their times. The constructor loads the JSON facts and the PES list first, then
 * builds each track that the facts name, and last derives the start offset and duration from both.
 * Each track is first cut into samples with packet times, then passed through Deliverable, which
 * drops the untimed start and counts times on past the last stamp. Inconsistent data is reported
 * through gtest expectations, which mark the running test as failed but let the work go on.
 */
#include "expected_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tool_runner.h"

namespace psreader_tool_test {

// The first line names the columns and every later line becomes a row, so row 0 is the second line
// of the file.
CsvTable CsvTable::Load(const std::string& path) {
    CsvTable table;
    std::vector<std::string> lines = Lines(ReadText(path));
    EXPECT_FALSE(lines.empty()) << path;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> cells;
        std::stringstream in(lines[i]);
        std::string cell;
        while (std::getline(in, cell, ',')) cells.push_back(cell);
        // getline yields no cell after a trailing comma: "5,video," would give two cells instead
        // of three, and the last column would go missing.
        if (!lines[i].empty() && lines[i].back() == ',') cells.push_back("");
        if (i == 0) {
            for (std::size_t c = 0; c < cells.size(); ++c) table.columns[cells[c]] = c;
        } else {
            table.rows.push_back(cells);
        }
    }
    return table;
}

// An unknown column, a row past the end and a row too short for the column read alike, as an empty
// string. The static string lets that case return a reference too; other references point into the
// table and last only as long as it does.
const std::string& CsvTable::At(std::size_t row, const std::string& column) const {
    static const std::string kEmpty;
    auto found = columns.find(column);
    if (found == columns.end() || row >= rows.size() || found->second >= rows[row].size()) return kEmpty;
    return rows[row][found->second];
}

// An empty or absent cell gives 0, since strtoll finds no digits; callers that must tell the two
// apart test Empty first.
std::int64_t CsvTable::Int(std::size_t row, const std::string& column) const {
    return std::strtoll(At(row, column).c_str(), nullptr, 10);
}

namespace {

// The time a PES packet (or a frame of ffprobe's lists) hands on: its DTS
// when present, else its PTS, as whole milliseconds of the 32-bit 90 kHz
// clock.
bool PesTime(const CsvTable& pes, std::size_t row, std::uint32_t* ms) {
    // A row with neither stamp returns false and leaves *ms as it was.
    const std::string& stamp = pes.Empty(row, "dts") ? pes.At(row, "pts") : pes.At(row, "dts");
    if (stamp.empty()) return false;
    // The mask drops everything above 32 bits, as the clock wraps there: 183003 ticks give 2033
    // ms, and 4294967386 ticks wrap to 90 and give 1 ms.
    auto ticks = static_cast<std::uint64_t>(std::strtoll(stamp.c_str(), nullptr, 10));
    *ms = static_cast<std::uint32_t>((ticks & 0xFFFFFFFFu) / 90);
    return true;
}

// How long a sample lasts at its track's nominal rate, in 1/divisor ms; the
// divisor is 0 when the rate is unknown.
struct NominalRate {
    // For video this is the frame rate x 100, for audio the bytes per second. At 2997 a picture
    // lasts 100000 / 2997 = 33.4 ms; at 28000 a payload of 2000 bytes lasts 2000000 / 28000 = 71.4
    // ms.
    std::uint32_t divisor = 0;
    bool bySize = false;  // audio: its bytes x 1000; video: 100000 per picture
    std::uint64_t Dividend(const ExpectedSample& sample) const {
        return bySize ? static_cast<std::uint64_t>(sample.size) * 1000u : 100000u;
    }
};

// Keeps the samples from the first timed one on; the untimed ones after the
// last timed one are given times counted on from it.
std::vector<ExpectedSample> Deliverable(const std::vector<ExpectedSample>& all, const NominalRate& rate) {
    // The value all.size() stands for "no timed sample yet".
    std::size_t first = all.size();
    std::size_t last = 0;
    // The spacing the samples between two timed ones get; kept for a tail
    // without a rate.
    std::uint32_t spacing = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i].timed) continue;
        if (first == all.size()) {
            first = i;
        } else {
            // The subtraction is unsigned, so a time that steps backwards shows up as a huge
            // distance and leaves the earlier spacing in place. Going from 1000 to 1120 ms over
            // three samples gives a spacing of 40.
            const std::uint32_t distance = all[i].sourceMs - all[last].sourceMs;
            if (distance < 0x80000000u) spacing = distance / static_cast<std::uint32_t>(i - last);
        }
        last = i;
    }
    // Without a single timed sample there is nothing to count from, so the track delivers nothing.
    if (first == all.size()) return {};
    std::vector<ExpectedSample> kept(all.begin() + static_cast<long>(first), all.end());
    const std::size_t lastTimed = last - first;
    // Dividends are summed and divided only when a time is set, so truncation does not build up.
    // At divisor 2997 the offsets are 33, 66 and 100 ms; adding a truncated 33 each time would
    // reach only 99.
    std::uint64_t elapsed = 0;
    for (std::size_t i = lastTimed + 1; i < kept.size(); ++i) {
        const std::uint32_t t0 = kept[lastTimed].sourceMs;
        if (rate.divisor != 0) {
            // A sample starts where the one before it ends, so the duration added is that of
            // sample i - 1.
            elapsed += rate.Dividend(kept[i - 1]);
            kept[i].sourceMs = t0 + static_cast<std::uint32_t>(elapsed / rate.divisor);
        } else {
            kept[i].sourceMs = t0 + static_cast<std::uint32_t>(i - lastTimed) * spacing;
        }
        kept[i].extrapolated = true;
    }
    return kept;
}

// An extrapolated time and ffprobe's own for the same sample differ by at
// most a frame of frameMs.
void ExpectNearProbe(const ExpectedSample& sample, bool haveProbe, std::uint32_t probeMs, std::uint32_t frameMs,
                     const std::string& what) {
    // Times taken from a packet need no check here; only the counted-on ones are an estimate.
    if (!sample.extrapolated) return;
    EXPECT_TRUE(haveProbe) << what << ": no ffprobe time";
    if (!haveProbe) return;
    // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
    const std::uint32_t gap = sample.sourceMs > probeMs ? sample.sourceMs - probeMs : probeMs - sample.sourceMs;
    EXPECT_LE(gap, frameMs) << what << ": " << sample.sourceMs << " ms, ffprobe " << probeMs << " ms";
}

}  // namespace

ExpectedStream::ExpectedStream(const std::string& streamName) : name(streamName) {
    std::string error;
    EXPECT_TRUE(JsonValue::Parse(ReadText(DataPath(name + ".json")), &facts, &error)) << name << ": " << error;
    CsvTable pes = CsvTable::Load(DataPath(name + ".pes.csv"));
    if (facts.Has("video")) {
        videoEs = ReadBytes(DataPath(facts["video"]["es_file"].AsString()));
        EXPECT_EQ(videoEs.size(), static_cast<std::size_t>(facts["video"]["es_size"].AsInt())) << name;
        BuildVideo(pes, CsvTable::Load(DataPath(name + ".frames.csv")));
    }
    if (facts.Has("audio")) {
        audioEs = ReadBytes(DataPath(facts["audio"]["es_file"].AsString()));
        EXPECT_EQ(audioEs.size(), static_cast<std::size_t>(facts["audio"]["es_size"].AsInt())) << name;
        BuildAudio(pes, CsvTable::Load(DataPath(name + ".audio_packets.csv")));
    }

    // The largest value lets the audio comparison below work when there is no video. The front
    // sample of each list is a timed one, because Deliverable starts there.
    startOffset = 0xFFFFFFFFu;
    if (!video.empty()) startOffset = video.front().sourceMs;
    if (!audio.empty() && audio.front().sourceMs < startOffset) startOffset = audio.front().sourceMs;
    std::uint32_t lastTime = 0;
    // Rows of any stream count, and the last timed row in file order wins, even if an earlier one
    // has a later time.
    for (std::size_t row = 0; row < pes.Rows(); ++row) {
        std::uint32_t ms = 0;
        if (PesTime(pes, row, &ms)) lastTime = ms;
    }
    // A start of 500 ms and a last time of 10499 ms give a duration of 10000 ms.
    duration = lastTime + 1 - startOffset;
}

std::string ExpectedStream::MpgPath() const { return DataPath(name + ".mpg"); }

// Maps payload offsets to PES rows, scans the stream for start codes, and gives each picture the
// time of the packet it starts in. Picture types then come from ffprobe's list by position, so row
// i of that list must be picture i in stream order.
void ExpectedStream::BuildVideo(const CsvTable& pes, const CsvTable& frames) {
    // Where each video PES payload begins in the extracted stream.
    std::vector<std::size_t> payloadStart;
    // Runs parallel to payloadStart: entry n is the row in the PES table of the n-th video
    // payload.
    std::vector<std::size_t> pesRow;
    std::size_t offset = 0;
    for (std::size_t row = 0; row < pes.Rows(); ++row) {
        if (pes.At(row, "stream") != "video") continue;
        payloadStart.push_back(offset);
        pesRow.push_back(row);
        offset += static_cast<std::size_t>(pes.Int(row, "payload_size"));
    }
    EXPECT_EQ(offset, videoEs.size()) << name << ": PES payloads and the extracted stream differ";

    // Picture and sequence header start codes, byte by byte.
    std::vector<std::size_t> starts;
    // Sequence headers are recorded as well, since they end the picture before them. Other start
    // codes are not, so slices stay inside their picture.
    std::vector<bool> isPicture;
    for (std::size_t i = 0; i + 3 < videoEs.size(); ++i) {
        if (videoEs[i] != 0 || videoEs[i + 1] != 0 || videoEs[i + 2] != 1) continue;
        std::uint8_t code = videoEs[i + 3];
        if (code == 0x00 || code == 0xB3) {
            starts.push_back(i);
            isPicture.push_back(code == 0x00);
        }
        // With the loop's own step this moves past the four bytes of the start code.
        i += 3;
    }
    // Only moves forward, as the start codes are in ascending order. Pictures that start in the
    // same payload get the same time.
    std::size_t packet = 0;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        if (!isPicture[k]) continue;
        ExpectedSample picture;
        picture.esOffset = starts[k];
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] : videoEs.size();
        picture.size = static_cast<std::uint32_t>(end - starts[k]);
        // The packet whose payload holds the start code's last byte.
        std::size_t codeByte = starts[k] + 3;
        while (packet + 1 < payloadStart.size() && payloadStart[packet + 1] <= codeByte) ++packet;
        picture.timed = PesTime(pes, pesRow[packet], &picture.sourceMs);
        pictures.push_back(picture);
    }
    EXPECT_EQ(pictures.size(), frames.Rows()) << name << ": pictures found in the stream differ from ffprobe's frames";
    // Stops at the shorter list, so a count mismatch is reported above without reading past either
    // end; pictures left over keep type 0 and are not keys.
    for (std::size_t i = 0; i < pictures.size() && i < frames.Rows(); ++i) {
        pictures[i].pictureType = frames.At(i, "pict_type").empty() ? '?' : frames.At(i, "pict_type")[0];
        pictures[i].key = pictures[i].pictureType == 'I';
    }
    NominalRate rate;
    const std::string frameRate = facts["video"]["r_frame_rate"].AsString();
    const std::size_t slash = frameRate.find('/');
    // "30000/1001" gives 30000 x 100 / 1001 = 2997. Without a slash, or with a zero denominator,
    // the divisor stays 0 and Deliverable falls back to the last spacing.
    if (slash != std::string::npos && std::strtoull(frameRate.c_str() + slash + 1, nullptr, 10) != 0) {
        rate.divisor = static_cast<std::uint32_t>(std::strtoull(frameRate.c_str(), nullptr, 10) * 100u /
                                                  std::strtoull(frameRate.c_str() + slash + 1, nullptr, 10));
    }
    video = Deliverable(pictures, rate);
    // Deliverable removes samples only from the front, so delivered picture i is row dropped + i
    // of ffprobe's list.
    const std::size_t dropped = pictures.size() - video.size();
    for (std::size_t i = 0; i < video.size() && rate.divisor != 0; ++i) {
        std::uint32_t probeMs = 0;
        const bool haveProbe = PesTime(frames, dropped + i, &probeMs);
        // The tolerance is one frame period rounded up: 34 ms at 2997, 40 ms at 2500.
        ExpectNearProbe(video[i], haveProbe, probeMs, (100000u + rate.divisor - 1u) / rate.divisor,
                        name + " picture " + std::to_string(i));
    }
}

// Each audio payload is a sample whole, so offsets are the running sum of the payload sizes and no
// scan is needed. ffprobe lists frames, not payloads, so its times are matched up by byte offset
// afterwards.
void ExpectedStream::BuildAudio(const CsvTable& pes, const CsvTable& frames) {
    std::vector<ExpectedSample> payloads;
    std::size_t offset = 0;
    for (std::size_t row = 0; row < pes.Rows(); ++row) {
        if (pes.At(row, "stream") != "audio") continue;
        ExpectedSample payload;
        payload.esOffset = offset;
        payload.size = static_cast<std::uint32_t>(pes.Int(row, "payload_size"));
        payload.timed = PesTime(pes, row, &payload.sourceMs);
        offset += payload.size;
        payloads.push_back(payload);
    }
    EXPECT_EQ(offset, audioEs.size()) << name << ": PES payloads and the extracted stream differ";
    NominalRate rate;
    // Bits to bytes per second: 224000 becomes 28000. A bit rate of 0 leaves the divisor 0, which
    // selects the last spacing.
    rate.divisor = static_cast<std::uint32_t>(facts["audio"]["bit_rate"].AsInt() / 8);
    rate.bySize = true;
    audio = Deliverable(payloads, rate);

    // ffprobe's time for a payload: that of its first frame beginning at or
    // after the payload's first byte, or one frame past the last frame.
    std::uint32_t frameMs = 0;
    std::uint32_t previousMs = 0;
    for (std::size_t row = 0; row < frames.Rows(); ++row) {
        std::uint32_t ms = 0;
        if (!PesTime(frames, row, &ms)) continue;
        // Finds the widest gap between neighbouring frame times. Row 0 is skipped because
        // previousMs is not set yet.
        if (row != 0 && ms - previousMs > frameMs) frameMs = ms - previousMs;
        previousMs = ms;
    }
    frameMs += 1;  // both sides are truncated to whole ms
    for (std::size_t i = 0; i < audio.size(); ++i) {
        bool haveProbe = false;
        std::uint32_t probeMs = 0;
        for (std::size_t row = 0; row < frames.Rows() && !haveProbe; ++row) {
            // A matching frame without a time does not end the search; the next frame with one is
            // taken.
            if (static_cast<std::size_t>(frames.Int(row, "es_offset")) >= audio[i].esOffset) {
                haveProbe = PesTime(frames, row, &probeMs);
            }
        }
        if (!haveProbe && frames.Rows() != 0 && PesTime(frames, frames.Rows() - 1, &probeMs)) {
            // Takes the extra millisecond off again, so the estimate is exactly one frame gap
            // after the last frame.
            probeMs += frameMs - 1;
            haveProbe = true;
        }
        ExpectNearProbe(audio[i], haveProbe, probeMs, frameMs, name + " audio payload " + std::to_string(i));
    }
}

// Uses the first picture found, not the first delivered one, so dropped pictures never end up in
// the header.
std::vector<std::uint8_t> ExpectedStream::VideoHeader() const {
    if (pictures.empty()) return {};
    return std::vector<std::uint8_t>(videoEs.begin(), videoEs.begin() + static_cast<long>(pictures.front().esOffset));
}

// The sample's offset counts from the start of its own track's stream, so es must be that stream.
std::vector<std::uint8_t> ExpectedStream::Bytes(const std::vector<std::uint8_t>& es,
                                                const ExpectedSample& sample) const {
    auto begin = es.begin() + static_cast<long>(sample.esOffset);
    return std::vector<std::uint8_t>(begin, begin + sample.size);
}

// Later sequence headers belong to no sample and are left out, so the result can be shorter than
// the extracted stream even when no picture is dropped.
std::vector<std::uint8_t> ExpectedStream::DeliveredVideoStream() const {
    std::vector<std::uint8_t> out = VideoHeader();
    for (const ExpectedSample& picture : video) {
        std::vector<std::uint8_t> bytes = Bytes(videoEs, picture);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<std::uint8_t> ExpectedStream::DeliveredAudioStream() const {
    std::vector<std::uint8_t> out;
    for (const ExpectedSample& payload : audio) {
        std::vector<std::uint8_t> bytes = Bytes(audioEs, payload);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

}  // namespace psreader_tool_test
