// MediaTrack: the sample index shared by both kinds of track. The index is a
// singly linked list of SampleIndexNode in stream order; samples that arrive
// without a time get times spread evenly between their timed neighbours, and
// those still untimed when parsing ends get times counted on from the last
// timed one (TimeTrailingSamples); a cursor makes fetches in rising index
// order cost one step each; the sample bytes live in the track's
// SampleRingBuffer.
//
// Threads: one parsing thread (the reader's worker, or the caller's thread
// while parsing in the foreground or seeking with the worker stopped) calls
// ParseHeader, AddPayload, AppendNode and writes the reader-facing fields.
// The caller's threads make the TrackInterface calls. A node is filled
// completely before AppendNode links it with one release store, so the
// caller's threads never see a partial node; interpolated and extrapolated
// times replace NO_TIME with one atomic store each. Nodes leave the list only
// in Reset and the destructor, which run while the parsing thread is
// stopped. The track lock is held by every call that moves the cursor (the
// fetches and the key-frame queries) and by a seek for its whole run, so a
// fetch never sees an index that a seek is emptying; the fields it guards
// are marked GUARDED_BY, so clang's analysis checks every use. The lock is not
// recursive: code that holds it (a seek) walks the index or calls
// FindNodeByIndex directly, never the public fetches or key-frame queries.
#ifndef PSREADER_TRACKS_MEDIA_TRACK_H
#define PSREADER_TRACKS_MEDIA_TRACK_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "memory/node_cache.h"
#include "memory/node_pool.h"
#include "memory/sample_ring_buffer.h"
#include "platform/platform.h"
#include "platform/thread_annotations.h"
#include "tracks/sample_index_node.h"
#include "tracks/track_interface.h"
#include "tracks/track_owner.h"

namespace psreader {

// Most bytes a ring buffer is ever given, whatever the stream claims.
constexpr std::uint32_t MAX_RING_CAPACITY = 64u * 1024u * 1024u;

class MediaTrack : public TrackInterface {
public:
    MediaTrack(std::uint8_t streamId, std::uint64_t duration, TrackOwner* owner);
    ~MediaTrack() override;

    // Both fetches hold the track lock and answer ERR_RETRY while the owner
    // seeks. A sample not indexed yet (or still untimed) is ERR_RETRY, and
    // ERR_END_OF_STREAM once endOfStream is set. Times count from
    // startOffset; a sample timed before it is reported at 0.
    //
    // Reading a sample's bytes releases the ring space of every sample
    // before it to the parser, and tells the owner (OnSpaceFreed), which
    // ends a parser's wait for room. A fetch with a buffer for an index below the
    // one read last copies the sample only while the parser has not reached
    // its bytes, and leaves the ring's read mark where it is (moving it back
    // would hand the parser space over samples not read yet); once the bytes
    // are gone it fills size, time and filled, copies nothing and answers
    // ERR_FAILED. A seek starts the order afresh. A sample whose bytes the
    // parser has not published yet (SampleRingBuffer) is ERR_RETRY too.
    std::uint32_t GetSampleByIndex(SampleInfo* info) override;
    std::uint32_t GetSampleByTime(SampleInfo* info) override;
    std::int32_t IsKeyFrame(std::uint32_t index) override;
    std::int32_t GetNextKeyFrame(std::uint32_t index, std::int32_t direction) override;

    // Takes the first header of the stream; true when accepted.
    virtual bool ParseHeader(const std::uint8_t* data, std::uint32_t length);
    // Links a filled node (next null) at the end of the index, giving times to
    // the untimed nodes before it, and tells the owner (OnSampleIndexed).
    // Untimed nodes before the first timed one are kept and timed back from
    // it by their nominal durations once it arrives (never before the
    // clock's 0). False only for a null node.
    bool AppendNode(SampleIndexNode* node);
    // For the parsing thread once parsing has ended, before it sets
    // endOfStream (and before a wait for ring space): the untimed samples
    // after the last timed one will never see a later time to be
    // interpolated towards, so they get times counted
    // on from the last timed sample by NominalDuration, added up exactly and
    // truncated to whole ms for each sample. Without a nominal duration they
    // are spaced as the index last spaced two samples (nothing known: the
    // last timed time itself). They then count as timed: lastTimedNode
    // becomes the tail. Nothing changes when no untimed sample trails.
    void TimeTrailingSamples();
    // For the parsing thread where the clock begins a new segment (a join,
    // a clock reset): the samples before it are never timed towards a time
    // after it. The untimed samples at the end are timed on as
    // TimeTrailingSamples does, and so are untimed samples appended before
    // the next timed one (a picture still being collected when the new
    // segment's first timestamp was met). Returns where the last sample
    // ends, in ms (its time plus its nominal duration); NO_TIME for an
    // empty index.
    std::uint32_t EndSegment();
    // How long the sample of node lasts at the stream's nominal rate: the
    // duration in ms is *dividend / divisor, and the divisor is returned (0
    // when the rate is unknown; *dividend is then not set). The divisor is
    // the same for every sample of the track, so durations add up without
    // rounding. The base knows no rate.
    virtual std::uint32_t NominalDuration(const SampleIndexNode& node, std::uint64_t* dividend) const;
    // For the parsing thread when a parse stops: a sample still being
    // collected (a picture whose end was not met) is closed with the bytes
    // it has. The base collects none.
    virtual void CloseOpenSample() {}
    // How long a sample of payloadBytes lasts at the stream's nominal rate,
    // in 90 kHz ticks, rounded down; 0 when the rate is unknown. A video
    // sample is one frame, whatever its size.
    virtual std::uint64_t NominalTicks(std::uint32_t payloadBytes) const;
    // Gives every node of the index back to the pool; the cursor and the
    // interpolation state, which point into the list, are cleared with it.
    // Runs only while no other thread uses the index: the parsing thread is
    // stopped and the caller's fetches wait on the lock, which the caller
    // holds.
    void ClearIndex() REQUIRES(lock);
    SampleIndexNode* FindNodeByIndex(std::uint32_t index) REQUIRES(lock);
    // First timed node whose time - startOffset reaches time (a node timed
    // before startOffset counts as 0).
    SampleIndexNode* FindNodeByTime(std::uint32_t time) REQUIRES(lock);
    // Fills info->size and copies the bytes when info->buffer is not null.
    virtual std::uint32_t ReadSample(SampleIndexNode* node, SampleInfo* info) REQUIRES(lock) = 0;
    // A new ring buffer for about seconds of the stream at byteRate, or at
    // rateBound when that is lower (not 0: the rate the source was measured
    // to carry, which a header's claim may far exceed), never smaller than
    // MinimumRingCapacity(); false without memory.
    bool AllocateBuffer(std::uint32_t seconds, std::uint32_t rateBound = 0);
    // Empties the index, the cursor, the interpolation state, the ring buffer
    // and endOfStream; format, startOffset and duration stay. With the
    // parsing thread stopped and the track lock held, so that no fetch is
    // walking the index meanwhile.
    virtual void Reset() REQUIRES(lock);

    // The smallest ring that always lets parsing go on while the player reads:
    // room for the largest sample being written plus the one read last.
    virtual std::uint32_t MinimumRingCapacity() const = 0;

    // For the parsing thread, when no one reads the track and its ring lacks
    // room for length bytes: releases the bytes of its oldest samples as a
    // read of a later sample would, so that the newest samples that leave
    // room for length and a quarter of the ring stay. The index keeps every
    // sample, so times and key frames stay known; a fetch of a released
    // sample with a buffer answers as for a sample before the one read last
    // (its bytes gone: ERR_FAILED with size and time). False, with nothing
    // released, when a fetch or a seek holds the track lock (the parsing
    // thread never waits for it) or no sample can go.
    bool ReleaseOldestSamples(std::uint32_t length);

    // What the reader asks of a track, on any thread. The spans are unsigned
    // 32-bit differences, as the stream's clock wraps. TimedSpanReaches:
    // from the first sample to the last one with a known time holds at least
    // spanMs. IndexedSpanReaches: from the first sample to the last one,
    // whatever that one's time (an untimed tail counts as a long span).
    bool TimedSpanReaches(std::uint32_t spanMs) const;
    bool IndexedSpanReaches(std::uint32_t spanMs) const;
    // Samples are indexed but none has a time yet: they wait for the first
    // timed one, which gives the track its first time.
    bool AwaitsFirstTime() const {
        return indexHead.load(std::memory_order_acquire) != nullptr &&
               lastTimedNode.load(std::memory_order_acquire) == nullptr;
    }
    // The time of the first indexed sample, NO_TIME when the index is empty
    // or its first samples still wait for a time.
    std::uint32_t FirstSampleTime() const;
    // Written by the reader once after opening: the clock value that the
    // caller's times count from, and the duration in 100 ns units.
    void SetTimeBase(std::uint32_t offset, std::uint64_t duration100ns);
    std::uint32_t StartOffset() const { return startOffset.load(std::memory_order_acquire); }
    // Set by the parsing thread once nothing more will be indexed (the
    // source ended, or a seek's restart failed); cleared by Reset.
    void MarkEnded() { endOfStream.store(true, std::memory_order_release); }
    bool Ended() const { return endOfStream.load(std::memory_order_acquire); }
    // Whether the track keeps sample bytes (tracks created while parsing in
    // the caller's thread have no ring until a seek gives them one; those of
    // an index-only reader never get one).
    bool HasRingBuffer() const { return ringBuffer != nullptr; }
    // For the parsing thread: the ring's writes streamed while it runs on
    // its own thread (off publishes), and their publication.
    void StreamSampleBytes(bool on);
    void PublishSampleBytes();
    // A seek holds the track lock for its whole run (demux/seek_locks.h),
    // so fetches wait for it and then see the new index; a reset takes it
    // too. Not recursive (see the note above).
    platform::Lock& SeekLock() RETURN_CAPABILITY(lock) { return lock; }

    // Format values, written by ParseHeader before the track is published.
    std::uint32_t MaxSampleSize() const { return maxSampleSize.load(std::memory_order_acquire); }
    std::uint32_t ByteRate() const { return byteRate.load(std::memory_order_acquire); }

protected:
    // The bound on a delivered sample's size, and the stream's byte rate (0
    // while unknown).
    std::atomic<std::uint32_t> maxSampleSize{0};
    std::atomic<std::uint32_t> byteRate{0};

    // What the concrete tracks use of the base's state: the owner to wait
    // through, the ring that holds the sample bytes, the nodes the parsing
    // thread indexes samples with, and the lock that their own key-frame
    // queries take.
    TrackOwner* const owner;
    std::unique_ptr<SampleRingBuffer, platform::ObjectDeleter<SampleRingBuffer>> ringBuffer;

private:
    // Read by every fetch and written once in a while (the end of parsing,
    // the opening's time base), so they stay with the values above, which
    // every fetch reads too, away from the lines the two threads write for
    // every sample (see the grouping note below).
    std::atomic<bool> endOfStream{false};
    std::atomic<std::uint32_t> startOffset{0};
    [[maybe_unused]] char readMostlyLineGap[64] = {};

protected:
    // Taken from by the parsing thread for every sample.
    NodeCache nodeCache{NodePool::Global(), SAMPLE_INDEX_NODE_SIZE};
    // Keeps the lock off the node cache's line.
    [[maybe_unused]] char parserLineGap[64] = {};
    platform::Lock lock;

    // The first node of the index, for walks of the concrete tracks.
    SampleIndexNode* IndexHead() const { return indexHead.load(std::memory_order_acquire); }
    // Moves the cursor to node, the index-th sample; lock held.
    void MoveCursor(SampleIndexNode* node, std::uint32_t index) REQUIRES(lock) {
        cursorNode = node;
        cursorIndex = index;
    }

    // For the parsing thread while the ring lacks room for length bytes:
    // prepares for a wait (PrepareForSpaceWait), then releases the oldest
    // samples of a track no one reads, or else waits through the owner.
    // False when parsing is to stop.
    bool MakeRoom(std::uint32_t length);
    // For the tracks whose sample is a payload as it came: indexes length
    // bytes at data as one sample with time, waiting through the owner while
    // the ring lacks room. A sample longer than maxSampleSize or the whole
    // ring is left out, never waited for. True when indexed or left out (also
    // when the owner stops the wait), false when no index node could be had.
    // lead: for a timed sample, its bytes before the unit its timestamp
    // times (an audio frame that begins in the payload); they end the unit
    // before, so the samples after it are timed on from the rest.
    bool IndexWholeSample(std::uint32_t time, const std::uint8_t* data, std::uint32_t length, std::uint32_t lead = 0);

    // Called by the parsing thread when it is about to wait for ring space.
    // Samples after the last timed one answer ERR_RETRY until a later time
    // comes. Once the caller has read up to the last timed sample (the
    // ring's read mark is at it), only they are left to read, and the full
    // ring keeps the later time from coming: they are timed on at the
    // nominal rate then (TimeTrailingSamples), so the caller can read on and
    // free space. Samples before the track's first timestamp, which a full
    // ring would hold for ever, are timed on from 0 the same way. Then the
    // invariant check.
    void PrepareForSpaceWait();
    // In builds that check invariants (debug builds and the fuzz targets)
    // stops the process unless the ring's oldest wanted bytes (at its read
    // mark) belong to a sample in the index: only then can a caller's read
    // ever free space, so a wait without such a sample never ends.
    // Elsewhere it does nothing.
    void CheckRingBeforeWait() const;

    // Unlocked forms, for callers that hold the lock.
    std::uint32_t FetchByIndexLocked(SampleInfo* info) REQUIRES(lock);
    // One try of GetSampleByTime, which may repeat it while it waits.
    std::uint32_t FetchByTime(SampleInfo* info);
    // ERR_END_OF_STREAM when ended (endOfStream as read before the lookup
    // that missed), else ERR_RETRY.
    static std::uint32_t MissingSampleResult(bool ended);
    // Whether the node's bytes are still to be published by the parser: the
    // fetches answer for it as for a sample not indexed yet, with or without
    // a buffer, so that a size query never promises a sample that a copy
    // then refuses.
    bool AwaitsBytes(const SampleIndexNode& node) const;
    // ReadSample for the node at index; a sample before the one read last is
    // copied as a released one (see CopyFromRing).
    std::uint32_t DeliverLocked(SampleIndexNode* node, std::uint32_t index, SampleInfo* info) REQUIRES(lock);
    // Copies the node's stored bytes to destination (nothing for an empty
    // sample, whose offset protects nothing). False without a ring buffer,
    // or for a released sample whose bytes the parser has reused (nothing is
    // copied then).
    bool CopyFromRing(const SampleIndexNode* node, std::uint8_t* destination) REQUIRES(lock);
    // Writes count 32-bit words at out, which need not be aligned.
    static void StoreWords(void* out, const std::uint32_t* words, std::uint32_t count);
    // The parameters both kinds of track answer alike: PID_DURATION (64-bit,
    // low word first), PID_CODEC and PID_CODEC_TAG. True with the words to
    // store when id is one of them.
    bool CommonParameter(std::uint32_t id, std::uint32_t codec, std::uint32_t codecTag, std::uint32_t* words,
                         std::uint32_t* count) const;
    // GetInfo for a track of the given type and codec.
    std::uint32_t FillInfo(TrackInfo* info, std::uint32_t type, std::uint32_t codec) const;

private:
    // Tests look at the index and the cursor through this peer.
    friend struct TrackInternals;

    // The fields below are grouped by the thread that writes them for every
    // sample, with a cache line between the groups: the caller's fetches
    // write the lock (above) and the cursor, the parsing thread the index's
    // tail and its timing state. Sharing a line, each sample would move it
    // from one core to the other and back.
    //
    // The cursor and what the caller read last (see the thread-safety note
    // above).
    SampleIndexNode* cursorNode GUARDED_BY(lock) = nullptr;
    std::uint32_t cursorIndex GUARDED_BY(lock) = 0;
    // Index of the sample whose bytes were read last (valid while bytesRead),
    // under lock; cleared with the index.
    std::uint32_t bytesReadIndex GUARDED_BY(lock) = 0;
    bool bytesRead GUARDED_BY(lock) = false;
    // Set by DeliverLocked while ReadSample copies a sample before the one
    // read last.
    bool deliveringReleased GUARDED_BY(lock) = false;
    [[maybe_unused]] char callerLineGap[64] = {};

    // The index (see the thread-safety note above).
    std::atomic<SampleIndexNode*> indexHead{nullptr};
    std::atomic<SampleIndexNode*> indexTail{nullptr};
    std::atomic<SampleIndexNode*> lastTimedNode{nullptr};
    // 32 bits wide, so no run of untimed samples between two timed ones
    // can overflow it.
    std::uint32_t untimedCount = 0;
    // Untimed nodes at the head of the index, before any timed one.
    std::uint32_t leadingCount = 0;
    // Whether a key frame is among the untimed nodes at the index's end.
    bool untimedKeyFrame = false;
    // The spacing in ms the index last gave two neighbouring samples: the
    // interpolation step, or the distance between two timed samples in a
    // row (times that run backwards leave it as it was). Parsing thread only;
    // 0 until known.
    std::uint32_t lastSpacing = 0;
    // Set by EndSegment until the next timed sample: untimed samples are
    // timed on from the one before them.
    bool segmentEnded = false;
    // The last timed sample indexed with a lead, and its lead bytes.
    const SampleIndexNode* leadNode = nullptr;
    std::uint32_t leadBytes = 0;

    void ClearNodes();
    // How long node lasts from its time on, in NominalDuration's units
    // (the divisor is NominalDuration's): all of it but the lead of a timed
    // sample indexed with one. 0 without a nominal rate.
    std::uint64_t DurationFromTime(const SampleIndexNode& node) const;
    // Gives the leadingCount nodes at the head times counted back from time,
    // the first timed sample's.
    void TimeLeadingSamples(std::uint32_t time);
    // Gives the untimedCount nodes after lastTimed times evenly spaced up to
    // time.
    void SpreadTimes(SampleIndexNode* lastTimed, std::uint32_t time);
    // Publishes a filled node at the end of the list.
    void Link(SampleIndexNode* node);
};

}  // namespace psreader

#endif
