// DvdAudioTrack: one AC-3, DTS or LPCM stream of DVD private stream 1, told
// by its substream id. Its format is read from the first payload in which a
// frame begins (AC-3 and DTS: the sync frame the substream header points at;
// LPCM: the header's format byte). Each payload, less its substream header,
// becomes one sample: AC-3 and DTS samples joined are the coded stream as
// stored, LPCM samples the PCM as stored (big-endian, 20- and 24-bit
// samples in the DVD's grouped packing).
//
// Times: an AC-3 or DTS payload takes its packet's timestamp, which belongs
// to the frame at the pointer, as an MPEG audio payload's belongs to its
// first frame; a payload in which no frame begins is untimed. An LPCM
// payload is timed by its place in the PCM: the bytes since the first timed
// payload at the format's byte rate, which is exact where a muxer's stamps
// are not. A timestamp more than a second away from that count (a splice)
// starts the count again from it.
#ifndef PSREADER_TRACKS_DVD_AUDIO_TRACK_H
#define PSREADER_TRACKS_DVD_AUDIO_TRACK_H

#include <cstdint>

#include "format/dvd_audio_header.h"
#include "format/mpeg_format.h"
#include "format/stream_table.h"
#include "tracks/audio_track.h"

namespace psreader {

class DvdAudioTrack : public AudioTrack {
public:
    // A track of the substream whose id is substreamId (an AC-3, DTS or
    // LPCM id of the stream table).
    DvdAudioTrack(TrackOwner* owner, std::uint8_t substreamId);

    // Reads the format from a whole payload of the substream, substream id
    // first. Refused (false, nothing changes) when the payload's substream
    // header is short or points past it, when no AC-3 or DTS frame begins in
    // it, when the pointer reaches no sync word of the format or a header
    // the decoder refuses, or for LPCM a reserved sample size. maxSampleSize
    // becomes max(2 x sampleRate, MAX_PES_PAYLOAD), as for MPEG audio.
    bool ParseHeader(const std::uint8_t* data, std::uint32_t length) override;
    void Reset() REQUIRES(lock) override;

    // One whole payload of the substream (substream id first) becomes one
    // sample, the bytes after its substream header, timed as the file
    // comment says. A payload whose header cannot be read, or that holds
    // nothing after it, is left out. As MpegAudioTrack::AddPayload otherwise.
    bool AddPayload(std::uint32_t time, const std::uint8_t* data, std::uint32_t length);

    std::uint8_t SubstreamId() const { return substreamId; }
    // CODEC_AC3, CODEC_DTS or CODEC_LPCM; the stream table's WAVE tag.
    std::uint32_t Codec() const override;
    std::uint32_t CodecTag() const override { return descriptor.codecTag; }

private:
    // The time of the PCM count's next byte; NO_TIME until a timed payload.
    std::uint32_t LpcmTime(std::uint32_t packetTime);

    const std::uint8_t substreamId;
    const StreamDescriptor& descriptor;
    // The LPCM count (parsing thread only): the time of the payload it
    // started at, and the PCM bytes since that payload's first.
    std::uint32_t pcmOriginTime = NO_TIME;
    std::uint64_t pcmBytes = 0;
};

}  // namespace psreader

#endif
