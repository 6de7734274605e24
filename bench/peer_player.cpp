// PeerPlayer: libavformat opened, read packet by packet and seeked as a
// player does, for the side-by-side benchmark.
#include "peer_player.h"

#include <cstring>

#include "file_source.h"
#include "heap_meter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace bench {

namespace {

// Plays a file through libavformat and measures it. Open chains three layers, a FileSource handle,
// an AVIO context whose callbacks read it, and the format context on top, and Close takes them
// down from the top. FirstPackets, PlayAll and Seek need a successful Open, share its read
// position, and reuse one packet and one buffer.
constexpr int AVIO_BUFFER_SIZE = 0x10000;  // the same 64 KB psreader's window has

double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

PeerPlayer::PeerPlayer() : buffer(PLAYER_BUFFER_SIZE) { packet = av_packet_alloc(); }

// Close leaves the packet alone, since it outlives a single file; it is freed only here.
PeerPlayer::~PeerPlayer() {
    Close();
    av_packet_free(&packet);
}

bool PeerPlayer::Open(const std::string& path, std::string* error) {
    Close();
    file = FileSource::OpenForAvio(path);
    if (file == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(AVIO_BUFFER_SIZE));
    io = avio_alloc_context(ioBuffer, AVIO_BUFFER_SIZE, 0, file, FileSource::AvioRead, nullptr, FileSource::AvioSeek);
    format = avformat_alloc_context();
    if (io == nullptr || format == nullptr) {
        *error = "no memory";
        Close();
        return false;
    }
    // With pb set beforehand, libavformat reads through this context and leaves it to the caller
    // to free, even when the open fails.
    format->pb = io;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        format = nullptr;  // freed by the failed open
        *error = "avformat_open_input failed";
        Close();
        return false;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        *error = "avformat_find_stream_info failed";
        Close();
        return false;
    }
    return true;
}

void PeerPlayer::Close() {
    if (format != nullptr) avformat_close_input(&format);
    if (io != nullptr) {
        // avio_context_free does not free the buffer, and libavformat may have replaced the one
        // allocated in Open, so it is freed through the context's current pointer.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    FileSource::CloseForAvio(file);
    file = nullptr;
}

int PeerPlayer::KindOf(int streamIndex) const {
    switch (format->streams[streamIndex]->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        return 0;
    case AVMEDIA_TYPE_VIDEO:
        return 1;
    default:
        return -1;
    }
}

bool PeerPlayer::FirstPackets() {
    bool present[2] = {false, false};
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        int kind = KindOf(static_cast<int>(i));
        if (kind >= 0) present[kind] = true;
    }
    // A kind the file lacks counts as seen from the start: with video only, seen begins as {true,
    // false} and the first video packet ends the loop.
    bool seen[2] = {!present[0], !present[1]};
    while (!(seen[0] && seen[1])) {
        if (av_read_frame(format, packet) < 0) return false;
        int kind = KindOf(packet->stream_index);
        if (kind >= 0) {
            std::memcpy(buffer.data(), packet->data, static_cast<std::size_t>(packet->size));
            seen[kind] = true;
        }
        // Drops the packet's reference to its data before the next read reuses the packet.
        av_packet_unref(packet);
    }
    return true;
}

DemuxResult PeerPlayer::PlayAll() {
    DemuxResult result;
    std::int64_t allocations = HeapMeter::Allocations();
    while (av_read_frame(format, packet) >= 0) {
        auto size = static_cast<std::size_t>(packet->size);
        // Grown before the copy; the buffer keeps the larger size for later packets.
        if (size > buffer.size()) buffer.resize(size);
        std::memcpy(buffer.data(), packet->data, size);
        int kind = KindOf(packet->stream_index);
        if (kind >= 0) {
            ++result.samples[kind];
            result.bytes[kind] += size;
        } else {
            ++result.otherPackets;
        }
        av_packet_unref(packet);
    }
    result.allocations = HeapMeter::Allocations() - allocations;
    result.ok = true;
    return result;
}

SeekResult PeerPlayer::Seek(std::uint32_t ms) {
    SeekResult result;
    std::int64_t target = static_cast<std::int64_t>(ms) * 1000;  // AV_TIME_BASE is microseconds
    if (format->start_time != AV_NOPTS_VALUE) target += format->start_time;
    FileSource::Reset();
    std::int64_t start = MonotonicNs();
    if (av_seek_frame(format, -1, target, AVSEEK_FLAG_BACKWARD) < 0) return result;
    std::int64_t returned = MonotonicNs();
    if (av_read_frame(format, packet) < 0) return result;
    std::memcpy(buffer.data(), packet->data, static_cast<std::size_t>(packet->size));
    std::int64_t first = MonotonicNs();
    // The landing point reported is the first packet's time, whatever its
    // stream.
    AVStream* stream = format->streams[packet->stream_index];
    std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (pts != AV_NOPTS_VALUE) {
        std::int64_t us = av_rescale_q(pts, stream->time_base, AV_TIME_BASE_Q);
        if (format->start_time != AV_NOPTS_VALUE) us -= format->start_time;
        result.landedMs = us / 1000;
    }
    // Then on until a packet of each stream is in hand, as psreader's seek
    // is measured until a sample of each track is.
    bool present[2] = {false, false};
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        int kind = KindOf(static_cast<int>(i));
        if (kind >= 0) present[kind] = true;
    }
    bool seen[2] = {!present[0], !present[1]};
    int kind = KindOf(packet->stream_index);
    if (kind >= 0) seen[kind] = true;
    av_packet_unref(packet);
    while (!(seen[0] && seen[1])) {
        if (av_read_frame(format, packet) < 0) return result;
        kind = KindOf(packet->stream_index);
        if (kind >= 0) {
            std::memcpy(buffer.data(), packet->data, static_cast<std::size_t>(packet->size));
            seen[kind] = true;
        }
        av_packet_unref(packet);
    }
    std::int64_t done = MonotonicNs();
    IoCounts io = FileSource::Counts();
    result.ok = true;
    result.totalMs = Ms(done - start);
    result.firstPacketMs = Ms(first - start);
    result.callMs = Ms(returned - start);
    result.searchBytes = io.callerBytes;
    result.totalBytes = io.callerBytes + io.workerBytes;
    return result;
}

}  // namespace bench
