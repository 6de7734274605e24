// The clock scan: a walk over the whole source that follows one stream's
// timestamps by the library's clock rules.
#include "clock_scan.h"

#include "demux/clock_rules.h"
#include "format/pes_header.h"
#include "format/stream_table.h"
#include "pack_walker.h"

namespace psreader_cli {

void ClockScan::OnTimestamp(std::uint64_t ticks, std::uint64_t fileOffset) {
    if (!timed) {
        timed = true;
        segmentStart = previous = ticks;
        return;
    }
    const std::int64_t step = psreader::ClockDistance(previous, ticks);
    if (psreader::IsClockJump(step)) {
        // The next part goes on from where this one ended.
        segmentBaseMs = lastContinuedMs;
        segmentStart = ticks;
        ClockJump jump;
        jump.continuedMs = static_cast<std::uint32_t>(segmentBaseMs);
        jump.stepMs = step / static_cast<std::int64_t>(psreader::TICKS_PER_MS);
        jump.fileOffset = fileOffset;
        jumps.push_back(jump);
    }
    previous = ticks;
    std::int64_t sinceStart = psreader::ClockDistance(segmentStart, ticks);
    // A timestamp a little behind its part's first one (B pictures, audio
    // led by video) counts from the part's start.
    std::uint64_t continued =
        segmentBaseMs + (sinceStart > 0 ? static_cast<std::uint64_t>(sinceStart) / psreader::TICKS_PER_MS : 0);
    if (continued > lastContinuedMs) lastContinuedMs = continued;
}

std::size_t ClockScan::Scan(const std::uint8_t* bytes, std::size_t length, std::uint64_t fileOffset) {
    return PackWalker::Walk(bytes, length, PackWalker::LastUnit::Keep,
                            [&](std::uint8_t code, const std::uint8_t* packet, std::size_t size) {
                                const psreader::StreamDescriptor* descriptor = psreader::DescribeStream(code);
                                if (descriptor == nullptr) return;
                                const bool video = descriptor->decoder == psreader::StreamDecoder::MpegVideo;
                                const bool audio = descriptor->decoder == psreader::StreamDecoder::MpegAudio;
                                if (!video && !audio) return;
                                // The first video stream is the reference; audio only until a
                                // video stream turns up before any timestamp was followed.
                                if (referenceId < 0 || (video && !referenceIsVideo && !timed)) {
                                    referenceId = code;
                                    referenceIsVideo = video;
                                }
                                int& firstId = video ? firstVideoId : firstAudioId;
                                if (firstId < 0) firstId = code;
                                if ((code != referenceId && code != firstId) || size < 6) return;
                                psreader::ByteSpanReader in(packet + 6, static_cast<std::uint32_t>(size - 6));
                                psreader::PesHeaderInfo header =
                                    psreader::ReadPesHeader(in, static_cast<std::uint32_t>(size - 6));
                                if (header.status != psreader::PES_HEADER_PAYLOAD || !header.hasTimestamp) return;
                                // The first timestamp of each kind: the player's times count
                                // from the earlier of the two.
                                if (code == firstId) {
                                    bool& seen = video ? videoTimed : audioTimed;
                                    std::uint64_t& first = video ? firstVideoTicks : firstAudioTicks;
                                    if (!seen) first = header.ticks;
                                    seen = true;
                                }
                                if (code == referenceId)
                                    OnTimestamp(header.ticks, fileOffset + static_cast<std::uint64_t>(packet - bytes));
                            });
}

std::uint32_t ClockScan::LeadMs() const {
    if (!timed) return 0;
    const std::uint64_t reference = referenceIsVideo ? firstVideoTicks : firstAudioTicks;
    const bool otherTimed = referenceIsVideo ? audioTimed : videoTimed;
    const std::uint64_t other = referenceIsVideo ? firstAudioTicks : firstVideoTicks;
    if (!otherTimed) return 0;
    const std::int64_t lead = psreader::ClockDistance(other, reference);
    return lead > 0 ? static_cast<std::uint32_t>(lead / static_cast<std::int64_t>(psreader::TICKS_PER_MS)) : 0;
}

bool ClockScan::Run(const PosixSource& source, std::string* error) {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        std::uint64_t size = 0;
        if (!source.ReadAt(offset, kWindowBytes, &bytes, &size, error)) {
            *error = source.Path() + ": " + *error;
            return false;
        }
        if (bytes.empty()) return true;
        std::size_t stop = Scan(bytes.data(), bytes.size(), offset);
        if (bytes.size() < kWindowBytes) return true;  // the last window
        // A packet cut by the window's end is read again with the next.
        offset += stop == 0 ? bytes.size() : stop;
    }
}

}  // namespace psreader_cli
