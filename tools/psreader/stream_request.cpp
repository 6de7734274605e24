#include "stream_request.h"

#include <cstdlib>

#include "command.h"
#include "psreader.h"

namespace psreader_cli {

namespace {

// A number in C's notation (0xC0, 192); false for anything else.
bool ParseId(const std::string& text, std::uint32_t* id) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || value > 0xFF) return false;
    *id = static_cast<std::uint32_t>(value);
    return true;
}

bool AudioRequest(const std::string& text, StreamRequest* request) {
    struct Kind {
        const char* name;
        psreader::StreamDecoder decoder;
        const char* words;
    };
    static const Kind kinds[] = {
        {"ac3", psreader::StreamDecoder::Ac3, "AC-3"},
        {"dts", psreader::StreamDecoder::Dts, "DTS"},
        {"lpcm", psreader::StreamDecoder::Lpcm, "LPCM"},
    };
    if (text == "any") {
        request->audio = STREAM_CHOICE_FIRST_AUDIO;
        return true;
    }
    if (text == "none") {
        request->audio = STREAM_CHOICE_NONE;
        return true;
    }
    if (text == "mpeg") {
        request->audio = STREAM_CHOICE_DEFAULT;
        return true;
    }
    for (const Kind& kind : kinds) {
        if (text != kind.name) continue;
        request->audio = STREAM_CHOICE_FIRST_AUDIO;
        request->firstOf = kind.decoder;
        request->kindName = kind.words;
        return true;
    }
    std::uint32_t id = 0;
    if (!ParseId(text, &id)) return false;
    const psreader::StreamDescriptor* stream = psreader::DescribeStream(static_cast<std::uint8_t>(id));
    if (stream != nullptr && stream->decoder == psreader::StreamDecoder::MpegAudio) {
        request->audio = id;
        return true;
    }
    // A substream id, as ffprobe names private stream 1 audio.
    const psreader::StreamDescriptor* substream = psreader::DescribeSubstream(static_cast<std::uint8_t>(id));
    if (substream->kind != psreader::StreamKind::Audio || substream->decoder == psreader::StreamDecoder::None) {
        return false;
    }
    request->audio = STREAM_CHOICE_SUBSTREAM(id);
    return true;
}

bool VideoRequest(const std::string& text, StreamRequest* request) {
    if (text == "first") {
        request->video = STREAM_CHOICE_DEFAULT;
        return true;
    }
    if (text == "none") {
        request->video = STREAM_CHOICE_NONE;
        return true;
    }
    std::uint32_t id = 0;
    if (!ParseId(text, &id)) return false;
    const psreader::StreamDescriptor* stream = psreader::DescribeStream(static_cast<std::uint8_t>(id));
    if (stream == nullptr || stream->decoder != psreader::StreamDecoder::MpegVideo) return false;
    request->video = id;
    return true;
}

}  // namespace

std::vector<OptionSpec> StreamRequest::With(std::vector<OptionSpec> options) {
    options.push_back(ValueOption("audio-stream", "ID",
                                  "the audio stream to follow: 0xC0-0xDF (MPEG audio), a private\n"
                                  "stream 1 substream 0x80-0x8F or 0xA0-0xA7 (AC-3, DTS, LPCM), the first\n"
                                  "of a kind (mpeg, ac3, dts, lpcm), any (the default: the first audio\n"
                                  "stream of any kind) or none"));
    options.push_back(
        ValueOption("video-stream", "ID", "the video stream to follow: 0xE0-0xEF, first (the default) or none"));
    return options;
}

bool StreamRequest::FromInvocation(const Invocation& invocation, StreamRequest* request, std::string* error) {
    StreamRequest chosen;
    if (!AudioRequest(invocation.Value("audio-stream", "any"), &chosen)) {
        *error = "--audio-stream takes 0xC0-0xDF, 0x80-0x8F, 0xA0-0xA7, mpeg, ac3, dts, lpcm, any or none";
        return false;
    }
    if (!VideoRequest(invocation.Value("video-stream", "first"), &chosen)) {
        *error = "--video-stream takes 0xE0-0xEF, first or none";
        return false;
    }
    *request = chosen;
    return true;
}

}  // namespace psreader_cli
