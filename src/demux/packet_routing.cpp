// Routing of PES packets by the purpose of the parsing step, the taking of a
// payload into memory, and the audio path: the search for the first MPEG
// audio frame sync, the audio track's creation, one sample per payload.
#include "demux/mpeg_file_reader.h"
#include "format/audio_frame_header.h"

namespace psreader {

bool MpegFileReader::OnAudioPacket(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time,
                                   ParsePurpose purpose) {
    // Payloads that are not indexed are skipped whole: compressed audio
    // holds chance 00 00 01 patterns, which a search through it would take
    // for packets with made-up times.
    switch (purpose) {
    case PARSE_INDEX:
        return OnAudioPayload(streamId, payloadLength, time);
    case PARSE_DURATION:
        if (time != NO_TIME) durationMs.store(time + 1, std::memory_order_release);
        return stream.SkipBytes(payloadLength);
    case PARSE_PREVIEW:
        return OnAudioPayloadPreview(streamId, payloadLength, time);
    case PARSE_FIND_TIME:
        // A timestamp search goes by video times; a source without video
        // is searched by its audio times.
        if (time != NO_TIME && VideoTrack() == nullptr) parser.lastTimestamp = time;
        return stream.SkipBytes(payloadLength);
    }
    return false;
}

bool MpegFileReader::OnVideoPacket(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time,
                                   ParsePurpose purpose) {
    switch (purpose) {
    case PARSE_INDEX:
        return OnVideoPayload(streamId, payloadLength, time);
    case PARSE_DURATION:
        parser.scanMetVideo = true;
        if (time != NO_TIME) durationMs.store(time + 1, std::memory_order_release);
        return stream.SkipBytes(payloadLength);
    case PARSE_PREVIEW:
        return OnVideoPayloadPreview(streamId, payloadLength, time);
    case PARSE_FIND_TIME:
        if (time != NO_TIME) parser.lastTimestamp = time;
        return stream.SkipBytes(payloadLength);
    }
    return false;
}

bool MpegFileReader::TakePayload(std::uint16_t payloadLength) {
    parser.payload = stream.ReadInPlace(payloadLength);
    if (parser.payload != nullptr) return true;
    // The payload crosses the window's end: it is copied whole into the
    // scratch block, which holds the largest payload a packet can announce.
    if (!EnsureScratch()) return false;
    if (!stream.ReadBytes(scratch.get(), payloadLength)) return false;
    parser.payload = scratch.get();
    return true;
}

bool MpegFileReader::EnsureScratch() {
    // Allocated once, at the first payload that needs it, and kept until
    // Close. The carried start-code state is a property of the video stream,
    // not of where its bytes lie, so it is left alone here.
    if (scratch == nullptr) scratch = platform::AllocateBlock(SCRATCH_SIZE);
    return scratch != nullptr;
}

bool MpegFileReader::OnAudioPayload(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time) {
    MpegAudioTrack* track = AudioTrack();
    // Too short to hold a frame header, and too short for the track to take
    // as a sample: passed over without ending the parse.
    if (payloadLength < AUDIO_FRAME_HEADER_BYTES) return stream.SkipBytes(payloadLength);
    // Once a stream is followed, the other audio streams are passed over.
    if (track != nullptr && streamId != track->streamId) return stream.SkipBytes(payloadLength);
    if (!TakePayload(payloadLength)) return false;

    if (!audioHeaderSeen) {
        // The first stream whose payload shows a frame header the track
        // accepts is the one followed. A header the track refuses (reserved
        // values: the sync was most likely a chance pattern inside frame
        // data) builds no track; the search goes on after it. So a track the
        // caller can see always has its format, and is never replaced.
        // A refused header leaves the candidate as it was built, so one
        // candidate serves every sync of the payload.
        MpegAudioTrack* candidate = nullptr;
        for (std::uint32_t i = 0; i + AUDIO_FRAME_HEADER_BYTES <= payloadLength; ++i) {
            if (!IsAudioFrameSync(parser.payload + i)) continue;
            if (candidate == nullptr) {
                candidate = platform::New<MpegAudioTrack>(static_cast<TrackOwner*>(this), streamId);
                if (candidate == nullptr) return false;
            }
            if (!candidate->ParseHeader(parser.payload + i, AUDIO_FRAME_HEADER_BYTES)) continue;
            // A track created after the opening counts from its start
            // offset (see CreateVideoTrack).
            AdoptTimeBase(candidate);
            audioTrack.store(candidate);
            AdoptTimeBase(candidate);
            audioHeaderSeen = true;
            track = candidate;
            if (!OnTrackCreated(track)) return false;
            break;
        }
        if (track == nullptr) platform::Delete(candidate);
    }
    // No frame header in this payload and no stream followed yet: the
    // payload is passed over and the search goes on in the next one.
    if (track == nullptr) return true;
    // The whole payload, bytes before the sync included, is one sample.
    return track->AddPayload(time, parser.payload, payloadLength);
}

bool MpegFileReader::OnAudioPayloadPreview(std::uint8_t /*streamId*/, std::uint16_t payloadLength,
                                           std::uint32_t /*time*/) {
    // Previews show pictures only: the payload is passed over.
    return stream.SkipBytes(payloadLength);
}

}  // namespace psreader
