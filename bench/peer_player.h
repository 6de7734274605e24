// PeerPlayer: libavformat driven the way a player drives it:
// avformat_open_input with stream-info probing, av_read_frame over every
// packet, each packet's bytes copied once into the player's buffer, seeks
// with av_seek_frame. Its I/O goes through AVIO callbacks over FileSource.
#ifndef PSREADER_BENCH_PEER_PLAYER_H
#define PSREADER_BENCH_PEER_PLAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "results.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace bench {

class PeerPlayer {
public:
    PeerPlayer();
    ~PeerPlayer();
    PeerPlayer(const PeerPlayer&) = delete;
    PeerPlayer& operator=(const PeerPlayer&) = delete;

    // avformat_open_input and avformat_find_stream_info.
    bool Open(const std::string& path, std::string* error);
    // Reads packets until one of each stream kind present has been seen.
    bool FirstPackets();
    DemuxResult PlayAll();
    SeekResult Seek(std::uint32_t ms);
    void Close();

private:
    int KindOf(int streamIndex) const;  // 0 audio, 1 video, -1 other

    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    void* file = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::uint8_t> buffer;
};

}  // namespace bench

#endif
