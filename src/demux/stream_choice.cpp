// The reader's choice of streams, from the opener's option values.
#include "demux/stream_choice.h"

#include "format/mpeg_format.h"
#include "format/stream_table.h"
#include "psreader.h"

namespace psreader {

namespace {

// STREAM_CHOICE_SUBSTREAM(id): private stream 1's id in the second byte, the
// substream id in the first.
constexpr std::uint32_t SUBSTREAM_CHOICE_TAG = static_cast<std::uint32_t>(PRIVATE_STREAM_1) << 8;
bool IsSubstreamChoice(std::uint32_t value) { return (value & ~0xFFu) == SUBSTREAM_CHOICE_TAG; }
std::uint8_t ChosenSubstream(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Whether a private stream 1 substream carries audio the library has a track
// for.
bool IsAudioSubstream(std::uint8_t substreamId) {
    const StreamDescriptor* descriptor = DescribeSubstream(substreamId);
    return descriptor->kind == StreamKind::Audio && descriptor->decoder != StreamDecoder::None;
}

}  // namespace

bool StreamChoice::FromOptions(std::uint32_t videoStream, std::uint32_t audioStream, StreamChoice* choice) {
    const bool videoKnown = videoStream == STREAM_CHOICE_DEFAULT || videoStream == STREAM_CHOICE_NONE ||
                            (videoStream <= 0xFF && IsVideoStream(static_cast<std::uint8_t>(videoStream)));
    const bool audioKnown = audioStream == STREAM_CHOICE_DEFAULT || audioStream == STREAM_CHOICE_NONE ||
                            audioStream == STREAM_CHOICE_FIRST_AUDIO ||
                            (audioStream <= 0xFF && IsAudioStream(static_cast<std::uint8_t>(audioStream))) ||
                            (IsSubstreamChoice(audioStream) && IsAudioSubstream(ChosenSubstream(audioStream)));
    if (!videoKnown || !audioKnown) return false;
    choice->video = videoStream;
    choice->audio = audioStream;
    return true;
}

bool StreamChoice::AllowsVideo(std::uint8_t streamId) const {
    if (video == STREAM_CHOICE_DEFAULT) return true;
    return video == streamId;
}

bool StreamChoice::AllowsMpegAudio(std::uint8_t streamId) const {
    if (audio == STREAM_CHOICE_DEFAULT || audio == STREAM_CHOICE_FIRST_AUDIO) return true;
    return audio == streamId;
}

bool StreamChoice::AllowsSubstream(std::uint8_t substreamId) const {
    if (audio == STREAM_CHOICE_FIRST_AUDIO) return IsAudioSubstream(substreamId);
    return IsSubstreamChoice(audio) && ChosenSubstream(audio) == substreamId;
}

bool StreamChoice::AllowsPrivateAudio() const { return audio == STREAM_CHOICE_FIRST_AUDIO || IsSubstreamChoice(audio); }

bool StreamChoice::WithoutVideo() const { return video == STREAM_CHOICE_NONE; }

bool StreamChoice::WithoutAudio() const { return audio == STREAM_CHOICE_NONE; }

}  // namespace psreader
