#include "stream_survey.h"

#include <cstdio>

#include "format/mpeg_format.h"
#include "format/pes_header.h"
#include "pack_walker.h"
#include "stream_facts.h"

namespace psreader_cli {

namespace {

bool IsStartCode(const std::uint8_t* at) { return at[0] == 0 && at[1] == 0 && at[2] == 1; }

// Offset of the payload inside a PES packet of `length` bytes (start code
// included), read by the library's own header decoder; length when the
// header is damaged.
std::size_t PayloadOffset(const std::uint8_t* packet, std::size_t length) {
    constexpr std::size_t HEAD = 6;  // start code and packet length
    if (length <= HEAD) return length;
    const auto after = static_cast<std::uint32_t>(length - HEAD);
    psreader::ByteSpanReader in(packet + HEAD, after);
    const psreader::PesHeaderInfo header = psreader::ReadPesHeader(in, after);
    if (header.status != psreader::PES_HEADER_PAYLOAD) return length;
    return HEAD + header.headerLength;
}

bool HoldsSequenceHeader(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i + 4 <= length; ++i) {
        if (IsStartCode(bytes + i) && bytes[i + 3] == psreader::SEQUENCE_HEADER_CODE) return true;
    }
    return false;
}

// An H.264 sequence parameter set behind a start code: the NAL header
// (forbidden bit 0, nal_ref_idc not 0, nal_unit_type 7), then profile_idc,
// one of the profiles the standard defines. In an MPEG video stream the
// same bytes would be a slice start code, so the test is made only on
// streams that show no MPEG sequence header.
bool HoldsH264SequenceParameters(const std::uint8_t* bytes, std::size_t length) {
    static const std::uint8_t kProfiles[] = {44, 66, 77, 83, 86, 88, 100, 110, 118, 122, 128, 134, 135, 138, 139, 244};
    for (std::size_t i = 0; i + 5 <= length; ++i) {
        if (!IsStartCode(bytes + i)) continue;
        const std::uint8_t header = bytes[i + 3];
        if ((header & 0x80) != 0 || (header & 0x60) == 0 || (header & 0x1F) != 7) continue;
        for (std::uint8_t profile : kProfiles) {
            if (bytes[i + 4] == profile) return true;
        }
    }
    return false;
}

}  // namespace

const char* SurveyedStream::Name() const {
    if (descriptor->decoder == psreader::StreamDecoder::MpegVideo && h264 && !sequenceHeader) return "H.264 video";
    return descriptor->name;
}

std::string SurveyedStream::Id() const {
    char id[24];
    if (substreamId >= 0) {
        std::snprintf(id, sizeof id, "0x%02X/0x%02X", streamId, static_cast<unsigned>(substreamId));
    } else {
        std::snprintf(id, sizeof id, "0x%02X", streamId);
    }
    return id;
}

bool StreamSurvey::Follows(psreader::StreamKind kind) const {
    for (const SurveyedStream& stream : streams) {
        if (stream.followed && (kind == psreader::StreamKind::Other || stream.descriptor->kind == kind)) return true;
    }
    return false;
}

SurveyedStream& StreamSurvey::Entry(std::uint8_t streamId, int substreamId,
                                    const psreader::StreamDescriptor* descriptor) {
    for (SurveyedStream& stream : streams) {
        if (stream.streamId == streamId && stream.substreamId == substreamId) return stream;
    }
    SurveyedStream stream;
    stream.streamId = streamId;
    stream.substreamId = substreamId;
    stream.descriptor = descriptor;
    streams.push_back(stream);
    return streams.back();
}

void StreamSurvey::OnPacket(std::uint8_t streamId, const std::uint8_t* packet, std::size_t length) {
    const psreader::StreamDescriptor* descriptor = psreader::DescribeStream(streamId);
    // System headers and padding are no streams, and the ids of kind Other
    // (ECM at 0xF0 to 0xFE) carry nothing a DVD has: neither is listed.
    if (descriptor == nullptr || descriptor->kind == psreader::StreamKind::Other) return;
    std::size_t offset = PayloadOffset(packet, length);
    const std::uint8_t* payload = packet + offset;
    std::size_t payloadLength = length - offset;
    int substreamId = -1;
    if (streamId == psreader::PRIVATE_STREAM_1) {
        if (payloadLength == 0) return;
        substreamId = payload[0];
        descriptor = psreader::DescribeSubstream(payload[0]);
    }
    SurveyedStream& stream = Entry(streamId, substreamId, descriptor);
    if (descriptor->decoder == psreader::StreamDecoder::MpegAudio) {
        if (!audioFollowed && FindAudioFrameHeader(payload, payloadLength).found) {
            stream.followed = audioFollowed = true;
        }
    } else if (descriptor->decoder == psreader::StreamDecoder::MpegVideo) {
        if (!stream.sequenceHeader && HoldsSequenceHeader(payload, payloadLength)) {
            stream.sequenceHeader = true;
            if (!videoFollowed) stream.followed = videoFollowed = true;
        }
        if (!stream.h264 && HoldsH264SequenceParameters(payload, payloadLength)) stream.h264 = true;
    }
    stream.packets += 1;
}

void StreamSurvey::Survey(const std::uint8_t* bytes, std::size_t length) {
    // The last packet, cut by the survey's end, is looked at as far as it goes.
    PackWalker::Walk(
        bytes, length, PackWalker::LastUnit::Cut,
        [this](std::uint8_t code, const std::uint8_t* packet, std::size_t size) { OnPacket(code, packet, size); });
}

bool StreamSurvey::Run(const PosixSource& source, std::string* error) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    if (!source.ReadStart(kSurveyBytes, &bytes, &size, error)) {
        *error = source.Path() + ": " + *error;
        return false;
    }
    // Only the bytes actually read are surveyed, so a source shorter than kSurveyBytes is fine.
    Survey(bytes.data(), bytes.size());
    return true;
}

}  // namespace psreader_cli
