// Peers through which tests look at, and set up, the private state of the
// reader and the tracks: the library's classes name them as friends, and
// nothing outside the tests defines them. Each peer binds references to the
// fields of one object, so a test reads ReaderInternals(reader).scanState
// where the field lives today, whichever part of the reader holds it.
#ifndef PSREADER_TESTS_INTERNALS_H
#define PSREADER_TESTS_INTERNALS_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "demux/picture_cutter.h"
#include "tracks/media_track.h"
#include "tracks/mpeg_video_track.h"

namespace psreader {

struct ReaderInternals {
    explicit ReaderInternals(MpegFileReader& reader)
        : stream(reader.stream),
          videoHeaderSeen(reader.indexer.VideoHeaderSeen()),
          audioHeaderSeen(reader.indexer.AudioHeaderSeen()),
          videoTimesRise(reader.indexer.VideoTimesRise()),
          videoTrack(reader.tracks.slots[VIDEO_TRACK]),
          audioTrack(reader.tracks.slots[AUDIO_TRACK]),
          scanState(reader.cutter.scanState),
          worker(reader.worker),
          workerThread(reader.worker.workerThread),
          stopRequested(reader.worker.stopRequested),
          spaceOrStop(reader.worker.spaceOrStop),
          progress(reader.worker.progress),
          durationMs(reader.durationMs),
          bufferFull(reader.worker.bufferFull),
          workerRunning(reader.worker.workerRunning),
          workerDone(reader.worker.workerDone),
          keyFrameLimit(reader.parser.keyFrameLimit),
          fileSize(reader.parser.fileSize) {}

    StreamBuffer& stream;
    // The indexer's header flags as they stand when the peer is made.
    bool videoHeaderSeen;
    bool audioHeaderSeen;
    // Whether the video packets' times have risen packet by packet.
    bool videoTimesRise;
    // The track set's slots, for tests that publish tracks of their own.
    std::atomic<MediaTrack*>& videoTrack;
    std::atomic<MediaTrack*>& audioTrack;
    std::uint8_t& scanState;
    ParseWorker& worker;
    platform::Thread*& workerThread;
    std::atomic<bool>& stopRequested;
    platform::Event& spaceOrStop;
    platform::Event& progress;
    std::atomic<std::uint32_t>& durationMs;
    std::atomic<bool>& bufferFull;
    std::atomic<bool>& workerRunning;
    std::atomic<bool>& workerDone;
    std::uint32_t& keyFrameLimit;
    FileOffset& fileSize;
};

struct TrackInternals {
    explicit TrackInternals(const MediaTrack& constTrack)
        : track(const_cast<MediaTrack&>(constTrack)),
          indexHead(track.indexHead),
          indexTail(track.indexTail),
          cursorNode(track.cursorNode),
          cursorIndex(track.cursorIndex),
          lastTimedNode(track.lastTimedNode),
          endOfStream(track.endOfStream),
          startOffset(track.startOffset),
          duration(track.duration),
          maxSampleSize(track.maxSampleSize),
          byteRate(track.byteRate),
          ringBuffer(track.ringBuffer) {}

    // FindNodeByIndex as the fetches call it, under the track lock.
    static SampleIndexNode* FindNodeByIndex(MediaTrack& t, std::uint32_t index) {
        platform::LockGuard guard(t.lock);
        return t.FindNodeByIndex(index);
    }
    // The indexes of the samples that have a time (an untimed one waits for
    // a later time, bytes or not), in index order.
    static std::vector<std::uint32_t> TimedIndexes(const MediaTrack& t) {
        std::vector<std::uint32_t> timed;
        std::uint32_t index = 0;
        for (SampleIndexNode* node = t.indexHead.load(); node != nullptr; node = node->next.load(), ++index) {
            if (node->time.load() != NO_TIME) timed.push_back(index);
        }
        return timed;
    }
    // The video track's picture being collected.
    static SampleIndexNode*& PendingNode(MpegVideoTrack& video) { return video.pendingNode; }
    // The bytes and length of the header copy taken by the last accepted
    // ParseHeader; null and 0 before one.
    static const std::uint8_t* HeaderBytes(MpegVideoTrack& video) {
        MpegVideoTrack::HeaderCopy* copy = video.headerCopy.load();
        return copy != nullptr ? copy->Bytes() : nullptr;
    }
    static std::uint32_t HeaderLength(MpegVideoTrack& video) {
        MpegVideoTrack::HeaderCopy* copy = video.headerCopy.load();
        return copy != nullptr ? copy->length : 0;
    }

    MediaTrack& track;
    std::atomic<SampleIndexNode*>& indexHead;
    std::atomic<SampleIndexNode*>& indexTail;
    SampleIndexNode*& cursorNode;
    std::uint32_t& cursorIndex;
    std::atomic<SampleIndexNode*>& lastTimedNode;
    std::atomic<bool>& endOfStream;
    std::atomic<std::uint32_t>& startOffset;
    std::atomic<std::uint64_t>& duration;
    std::atomic<std::uint32_t>& maxSampleSize;
    std::atomic<std::uint32_t>& byteRate;
    std::unique_ptr<SampleRingBuffer, platform::ObjectDeleter<SampleRingBuffer>>& ringBuffer;
};

}  // namespace psreader

#endif
