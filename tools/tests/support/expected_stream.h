// ExpectedStream: what a player reading one committed test stream must get,
// worked out from what ffprobe and ffmpeg recorded for it (tests/data:
// NAME.json, NAME.pes.csv, NAME.frames.csv and the elementary streams that
// `ffmpeg -c copy` extracted), never from the tool's own output.
//
// The model of the samples:
// - An audio sample is one audio PES payload, as stored. A video sample is
//   one coded picture: from its picture start code 00 00 01 00 up to the
//   next picture or sequence header start code, found by scanning the
//   extracted video stream; sequence headers (and whatever follows them up to
//   the next picture) belong to no sample, except the first one, which is
//   the video track's stored header.
// - A sample takes the time of the PES packet holding its start (the DTS
//   when the header has both stamps, else the PTS, in whole milliseconds of
//   the 32-bit 90 kHz clock). Samples before the track's first timed one
//   never get a time and are not delivered; those between timed ones are
//   delivered with a time between their neighbours'. Those after the last
//   timed one are delivered with times counted on from it: a picture one
//   frame period (100000 / frame rate x 100 ms) after the one before it, an
//   audio payload when the one before it ends at bit_rate / 8 bytes per
//   second, durations summed exactly and truncated per sample; without a
//   rate, at the spacing last used between two samples. Those times are
//   checked against ffprobe's (NAME.frames.csv decode times; the first audio
//   frame of NAME.audio_packets.csv beginning at or after the payload) to
//   within one frame.
// - Times count from the earliest first sample of the two tracks; the
//   duration runs from there to the last PES time of the file plus 1 ms.
#ifndef PSREADER_TOOL_TESTS_EXPECTED_STREAM_H
#define PSREADER_TOOL_TESTS_EXPECTED_STREAM_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json_value.h"

namespace psreader_tool_test {

struct ExpectedSample {
    std::uint32_t size = 0;  // as delivered (a picture with its start code)
    bool timed = false;      // its PES packet carried a time
    std::uint32_t sourceMs = 0;
    bool key = false;
    char pictureType = 0;    // video: 'I', 'P', 'B' (ffprobe's pict_type)
    std::size_t esOffset = 0;
    // Delivered after the last timestamp of its track, with sourceMs
    // counted on from it.
    bool extrapolated = false;
    // sourceMs is the time the reader must deliver (not just a bound).
    bool ExactTime() const { return timed || extrapolated; }
};

// One CSV file with a header row; no quoting in these files.
class CsvTable {
public:
    static CsvTable Load(const std::string& path);
    std::size_t Rows() const { return rows.size(); }
    const std::string& At(std::size_t row, const std::string& column) const;
    bool Empty(std::size_t row, const std::string& column) const { return At(row, column).empty(); }
    std::int64_t Int(std::size_t row, const std::string& column) const;

private:
    std::map<std::string, std::size_t> columns;
    std::vector<std::vector<std::string>> rows;
};

class ExpectedStream {
public:
    // NAME as in tests/data/NAME.mpg; fails the current test when a file is
    // missing or inconsistent.
    explicit ExpectedStream(const std::string& name);

    std::string MpgPath() const;
    const JsonValue& Facts() const { return facts; }
    bool HasVideo() const { return !videoEs.empty(); }
    bool HasAudio() const { return !audioEs.empty(); }

    const std::vector<ExpectedSample>& Video() const { return video; }
    const std::vector<ExpectedSample>& Audio() const { return audio; }
    // Every picture of the video stream, delivered or not, in stream order.
    const std::vector<ExpectedSample>& AllPictures() const { return pictures; }

    std::uint32_t StartOffsetMs() const { return startOffset; }
    std::uint32_t DurationMs() const { return duration; }
    // Time relative to the start offset, as sample records carry it.
    std::uint32_t RelativeMs(const ExpectedSample& sample) const {
        return sample.sourceMs > startOffset ? sample.sourceMs - startOffset : 0;
    }

    // The extracted streams and slices of them.
    const std::vector<std::uint8_t>& VideoEs() const { return videoEs; }
    const std::vector<std::uint8_t>& AudioEs() const { return audioEs; }
    std::vector<std::uint8_t> VideoHeader() const;  // up to the first picture
    std::vector<std::uint8_t> Bytes(const std::vector<std::uint8_t>& es, const ExpectedSample& sample) const;
    // The elementary stream a player gets: header + delivered pictures, or
    // the delivered audio payloads back to back.
    std::vector<std::uint8_t> DeliveredVideoStream() const;
    std::vector<std::uint8_t> DeliveredAudioStream() const;

private:
    void BuildVideo(const CsvTable& pes, const CsvTable& frames);
    void BuildAudio(const CsvTable& pes, const CsvTable& frames);

    std::string name;
    JsonValue facts;
    std::vector<std::uint8_t> videoEs;
    std::vector<std::uint8_t> audioEs;
    std::vector<ExpectedSample> pictures;
    std::vector<ExpectedSample> video;
    std::vector<ExpectedSample> audio;
    std::uint32_t startOffset = 0;
    std::uint32_t duration = 0;
};

}  // namespace psreader_tool_test

#endif
