// The sample index both tracks share: appending and timing nodes, the
// fetches by index and by time, the ring buffer and the reset.
#include "tracks/media_track.h"

#include <algorithm>
#include <cstring>
#if defined(PSREADER_CHECK_INVARIANTS)
#include <cstdio>
#include <cstdlib>
#endif

namespace psreader {

namespace {
// Differences of 32-bit times are taken modulo 2^32: one in the upper half is
// a clock that went backwards rather than one that ran on for 25 days.
constexpr std::uint32_t BACKWARDS_DISTANCE = 0x80000000u;
}  // namespace

MediaTrack::MediaTrack(std::uint8_t streamId, std::uint64_t duration, TrackOwner* owner)
    : TrackInterface(streamId, duration), owner(owner) {}

MediaTrack::~MediaTrack() {
    ringBuffer.reset();
    // Not through the virtual slot: the derived part is already gone.
    ClearNodes();
}

bool MediaTrack::TimedSpanReaches(std::uint32_t spanMs) const {
    // Pictures after the last timed one wait for a later timestamp to give
    // them theirs, so they do not count yet.
    SampleIndexNode* head = indexHead.load(std::memory_order_acquire);
    SampleIndexNode* lastTimed = lastTimedNode.load(std::memory_order_acquire);
    if (head == nullptr || lastTimed == nullptr) return false;
    return lastTimed->time.load(std::memory_order_acquire) - head->time.load(std::memory_order_acquire) >= spanMs;
}

bool MediaTrack::IndexedSpanReaches(std::uint32_t spanMs) const {
    SampleIndexNode* head = indexHead.load(std::memory_order_acquire);
    SampleIndexNode* tail = indexTail.load(std::memory_order_acquire);
    if (head == nullptr || tail == nullptr) return false;
    return tail->time.load(std::memory_order_acquire) - head->time.load(std::memory_order_acquire) >= spanMs;
}

std::uint32_t MediaTrack::FirstSampleTime() const {
    SampleIndexNode* head = indexHead.load(std::memory_order_acquire);
    return head != nullptr ? head->time.load(std::memory_order_acquire) : NO_TIME;
}

void MediaTrack::SetTimeBase(std::uint32_t offset, std::uint64_t duration100ns) {
    startOffset.store(offset, std::memory_order_release);
    duration.store(duration100ns, std::memory_order_release);
}

std::int32_t MediaTrack::IsKeyFrame(std::uint32_t /*index*/) { return 0; }

std::int32_t MediaTrack::GetNextKeyFrame(std::uint32_t /*index*/, std::int32_t /*direction*/) { return -1; }

bool MediaTrack::ParseHeader(const std::uint8_t* /*data*/, std::uint32_t /*length*/) { return true; }

bool MediaTrack::AppendNode(SampleIndexNode* node) {
    if (node == nullptr) return false;
    // Only the parsing thread appends, so it reads its own fields relaxed.
    SampleIndexNode* lastTimed = lastTimedNode.load(std::memory_order_relaxed);
    const std::uint32_t time = node->time.load(std::memory_order_relaxed);
    const bool keyFrame = (node->position & KEY_FRAME_BIT) != 0;
    if (time == NO_TIME) {
        // Samples before the first timed one wait for it (a first I picture
        // or first audio payloads without a timestamp are still wanted) and
        // are then timed back from it (TimeLeadingSamples).
        if (lastTimed == nullptr) {
            ++leadingCount;
        } else {
            ++untimedCount;
        }
        untimedKeyFrame = untimedKeyFrame || keyFrame;
        Link(node);
        // After the end of a segment, nothing later may time it: it goes on
        // from the sample before it at once.
        if (segmentEnded && lastTimed != nullptr) TimeTrailingSamples();
        owner->OnSampleIndexed(*this, false);
        return true;
    }
    segmentEnded = false;
    if (lastTimed == nullptr && leadingCount != 0) TimeLeadingSamples(time);
    if (lastTimed != nullptr) {
        // The spacing this append gives its samples, kept for a tail that
        // ends untimed. A clock that runs backwards says nothing about it.
        const std::uint32_t distance = time - lastTimed->time.load(std::memory_order_relaxed);
        if (distance < BACKWARDS_DISTANCE) lastSpacing = distance / (untimedCount + 1);
    }
    if (untimedCount != 0) SpreadTimes(lastTimed, time);
    Link(node);
    lastTimedNode.store(node, std::memory_order_release);
    untimedCount = 0;
    // The untimed nodes before this one were all timed above.
    const bool keyFrameTimed = keyFrame || untimedKeyFrame;
    untimedKeyFrame = false;
    owner->OnSampleIndexed(*this, keyFrameTimed);
    return true;
}

void MediaTrack::SpreadTimes(SampleIndexNode* lastTimed, std::uint32_t time) {
    // Unsigned 32-bit throughout: a clock that wrapped between the two timed
    // samples still gives increasing times modulo 2^32.
    const std::uint32_t first = lastTimed->time.load(std::memory_order_relaxed);
    const std::uint32_t step = (time - first) / (untimedCount + 1);
    SampleIndexNode* node = lastTimed->next.load(std::memory_order_relaxed);
    for (std::uint32_t k = 1; k <= untimedCount && node != nullptr; ++k) {
        // One store each: a fetch sees NO_TIME (and retries) or the final time.
        node->time.store(first + k * step, std::memory_order_release);
        node = node->next.load(std::memory_order_relaxed);
    }
}

void MediaTrack::TimeLeadingSamples(std::uint32_t time) {
    // Each leading sample ends where the next one begins, the last of them
    // where the first timed sample begins: a sample's time is time less the
    // durations of itself and the leading samples after it, summed exactly
    // in 1/divisor ms and truncated. Without a nominal rate they all take
    // time; a time that would fall before the clock's 0 is 0.
    SampleIndexNode* head = indexHead.load(std::memory_order_relaxed);
    std::uint64_t dividend = 0;
    const std::uint32_t divisor = head != nullptr ? NominalDuration(*head, &dividend) : 0;
    std::uint64_t remaining = 0;
    SampleIndexNode* node = head;
    for (std::uint32_t k = 0; k < leadingCount && node != nullptr; ++k) {
        if (divisor != 0) {
            NominalDuration(*node, &dividend);
            remaining += dividend;
        }
        node = node->next.load(std::memory_order_relaxed);
    }
    node = head;
    for (std::uint32_t k = 0; k < leadingCount && node != nullptr; ++k) {
        const std::uint64_t back = divisor != 0 ? remaining / divisor : 0;
        // One store each: a fetch sees NO_TIME (and retries) or the final time.
        node->time.store(back >= time ? 0u : time - static_cast<std::uint32_t>(back), std::memory_order_release);
        if (divisor != 0) {
            NominalDuration(*node, &dividend);
            remaining -= dividend;
        }
        node = node->next.load(std::memory_order_relaxed);
    }
    leadingCount = 0;
}

void MediaTrack::TimeTrailingSamples() {
    SampleIndexNode* lastTimed = lastTimedNode.load(std::memory_order_relaxed);
    if (lastTimed == nullptr || untimedCount == 0) return;
    const std::uint32_t first = lastTimed->time.load(std::memory_order_relaxed);
    // Elapsed time since the last timed sample in 1/divisor ms, summed
    // exactly so that truncating rates (29.97 frames per second) do not
    // drift.
    std::uint64_t dividend = 0;
    const std::uint32_t divisor = NominalDuration(*lastTimed, &dividend);
    std::uint64_t elapsed = 0;
    SampleIndexNode* previous = lastTimed;
    SampleIndexNode* node = lastTimed->next.load(std::memory_order_relaxed);
    for (std::uint32_t k = 1; k <= untimedCount && node != nullptr; ++k) {
        std::uint32_t time = first + k * lastSpacing;
        if (divisor != 0) {
            // The sample starts when the one before it ends.
            elapsed += DurationFromTime(*previous);
            time = first + static_cast<std::uint32_t>(elapsed / divisor);
        }
        // One store each, as in interpolation: a fetch sees NO_TIME or the
        // final time.
        node->time.store(time, std::memory_order_release);
        previous = node;
        node = node->next.load(std::memory_order_relaxed);
    }
    // Every node is timed now; the readiness tests may count the tail.
    lastTimedNode.store(previous, std::memory_order_release);
    untimedCount = 0;
}

std::uint32_t MediaTrack::EndSegment() {
    TimeTrailingSamples();
    segmentEnded = true;
    SampleIndexNode* tail = indexTail.load(std::memory_order_relaxed);
    if (tail == nullptr) return NO_TIME;
    const std::uint32_t time = tail->time.load(std::memory_order_relaxed);
    // Samples before the first timed one wait for it still: nothing ends.
    if (time == NO_TIME) return NO_TIME;
    std::uint64_t dividend = 0;
    const std::uint32_t divisor = NominalDuration(*tail, &dividend);
    return divisor != 0 ? time + static_cast<std::uint32_t>(DurationFromTime(*tail) / divisor) : time;
}

std::uint64_t MediaTrack::DurationFromTime(const SampleIndexNode& node) const {
    std::uint64_t dividend = 0;
    if (NominalDuration(node, &dividend) == 0) return 0;
    if (&node != leadNode || leadBytes == 0) return dividend;
    SampleIndexNode lead{};
    lead.position = node.position;
    lead.size = leadBytes;
    std::uint64_t before = 0;
    NominalDuration(lead, &before);
    return dividend - std::min(dividend, before);
}

std::uint32_t MediaTrack::NominalDuration(const SampleIndexNode& /*node*/, std::uint64_t* /*dividend*/) const {
    return 0;
}

std::uint64_t MediaTrack::NominalTicks(std::uint32_t /*payloadBytes*/) const { return 0; }

void MediaTrack::Link(SampleIndexNode* node) {
    // The node is complete; the release store makes all of it visible to a
    // walker that loads the pointer with acquire. The cursor is left alone:
    // it belongs to the caller's threads (under the lock), and a null cursor
    // means "start at the head".
    SampleIndexNode* tail = indexTail.load(std::memory_order_relaxed);
    if (tail == nullptr) {
        indexHead.store(node, std::memory_order_release);
    } else {
        tail->next.store(node, std::memory_order_release);
    }
    indexTail.store(node, std::memory_order_release);
}

void MediaTrack::ClearIndex() {
    ClearNodes();
    // The cursor and the last timed node pointed into the list just given
    // back: they must not outlive it.
    cursorNode = nullptr;
    cursorIndex = 0;
    lastTimedNode.store(nullptr, std::memory_order_release);
    untimedCount = 0;
    leadingCount = 0;
    untimedKeyFrame = false;
    lastSpacing = 0;
    segmentEnded = false;
    leadNode = nullptr;
    leadBytes = 0;
    bytesReadIndex = 0;
    bytesRead = false;
}

void MediaTrack::ClearNodes() {
    FreeIndexList(indexHead.load(std::memory_order_acquire), indexTail.load(std::memory_order_acquire));
    indexHead.store(nullptr, std::memory_order_release);
    indexTail.store(nullptr, std::memory_order_release);
}

SampleIndexNode* MediaTrack::FindNodeByIndex(std::uint32_t index) {
    // Forward from the cursor when it is at or before the target, so reading
    // in rising order costs one step per call; otherwise from the head.
    SampleIndexNode* node = cursorNode;
    std::uint32_t position = cursorIndex;
    if (node == nullptr || position > index) {
        node = indexHead.load(std::memory_order_acquire);
        position = 0;
    }
    while (node != nullptr && position != index) {
        node = node->next.load(std::memory_order_acquire);
        ++position;
    }
    if (node != nullptr) {
        cursorNode = node;
        cursorIndex = index;
    }
    return node;
}

SampleIndexNode* MediaTrack::FindNodeByTime(std::uint32_t time) {
    const std::uint32_t offset = startOffset.load(std::memory_order_relaxed);
    std::uint32_t position = 0;
    for (SampleIndexNode* node = indexHead.load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire), ++position) {
        const std::uint32_t nodeTime = node->time.load(std::memory_order_acquire);
        if (nodeTime == NO_TIME) continue;
        // A time before the start offset counts as 0, as GetSampleByIndex
        // reports it, rather than as a huge unsigned difference.
        const std::uint32_t relative = nodeTime > offset ? nodeTime - offset : 0;
        if (relative >= time) {
            cursorNode = node;
            cursorIndex = position;
            return node;
        }
    }
    return nullptr;
}

bool MediaTrack::MakeRoom(std::uint32_t length) {
    PrepareForSpaceWait();
    if (owner->ReleasesUnreadSamples(*this) && ReleaseOldestSamples(length)) return true;
    return owner->WaitForSpace();
}

bool MediaTrack::ReleaseOldestSamples(std::uint32_t length) {
    if (ringBuffer == nullptr) return false;
    // A fetch or a seek holds the lock: someone is at the track after all,
    // and a seek may be waiting for this very thread to stop.
    if (!lock.TryEnter()) return false;
    // The walk starts at the sample read last (the read mark's), or at the
    // first one when none was read: the mark only moves forward.
    std::uint32_t index = bytesRead ? bytesReadIndex : 0;
    SampleIndexNode* node = bytesRead ? FindNodeByIndex(index) : IndexHead();
    const std::uint64_t capacity = ringBuffer->Capacity();
    const std::uint64_t writeEnd = ringBuffer->WriteLap() * capacity + ringBuffer->WritePos();
    const std::uint64_t wanted = std::min<std::uint64_t>(capacity, static_cast<std::uint64_t>(length) + capacity / 4);
    SampleIndexNode* mark = nullptr;
    std::uint32_t markIndex = 0;
    for (; node != nullptr; node = node->next.load(std::memory_order_acquire), ++index) {
        // An empty sample's offset protects nothing (see CopyFromRing).
        if (node->size == 0) continue;
        mark = node;
        markIndex = index;
        const std::uint64_t start = node->lap * capacity + (node->position & RING_OFFSET_MASK);
        if (capacity - (writeEnd - start) >= wanted) break;
    }
    const bool moved = mark != nullptr && !(bytesRead && markIndex == bytesReadIndex);
    if (moved) {
        // As if the caller had read up to mark: the ring's space before it
        // is the parser's again, and a fetch of an earlier sample is one of
        // a released sample.
        ringBuffer->Read(nullptr, mark->position & RING_OFFSET_MASK, 0);
        bytesRead = true;
        bytesReadIndex = markIndex;
    }
    lock.Leave();
    return moved;
}

bool MediaTrack::IndexWholeSample(std::uint32_t time, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t lead) {
    // A payload the caller could not take, or the ring could never hold, is
    // left out rather than waited for without end.
    if (length > maxSampleSize.load(std::memory_order_relaxed)) return true;
    std::uint32_t position = 0;
    std::uint32_t lap = 0;
    if (ringBuffer != nullptr) {
        if (length > ringBuffer->Capacity()) return true;
        while (!ringBuffer->HasSpace(length)) {
            if (!MakeRoom(length)) return true;
        }
        lap = ringBuffer->WriteLap();
        position = ringBuffer->Write(data, length);
    }
    SampleIndexNode* node = NewIndexNode(nodeCache, time, position, length);
    if (node == nullptr) return false;
    node->lap = lap;
    if (time != NO_TIME) {
        leadNode = node;
        leadBytes = lead;
    }
    return AppendNode(node);
}

void MediaTrack::PrepareForSpaceWait() {
    SampleIndexNode* lastTimed = lastTimedNode.load(std::memory_order_relaxed);
    SampleIndexNode* head = indexHead.load(std::memory_order_relaxed);
    if (lastTimed == nullptr && leadingCount != 0 && head != nullptr && ringBuffer != nullptr) {
        // The ring filled before the track's first timestamp: the leading
        // samples would wait for a time that the full ring keeps from
        // coming, and no read could free their bytes. With nothing to count
        // back from, they are timed on from the clock's 0 at their nominal
        // durations, so the player can read them and parsing goes on.
        head->time.store(0, std::memory_order_release);
        untimedCount = leadingCount - 1;
        leadingCount = 0;
        lastTimedNode.store(head, std::memory_order_release);
        TimeTrailingSamples();
    } else if (untimedCount != 0 && lastTimed != nullptr && ringBuffer != nullptr &&
               ringBuffer->ReadMark() == (lastTimed->position & RING_OFFSET_MASK)) {
        TimeTrailingSamples();
    }
    CheckRingBeforeWait();
}

void MediaTrack::CheckRingBeforeWait() const {
#if defined(PSREADER_CHECK_INVARIANTS)
    if (ringBuffer == nullptr) return;
    // Nodes leave the index only while the parsing thread is stopped, so
    // the walk is safe from the parsing thread.
    const std::uint32_t mark = ringBuffer->ReadMark();
    for (const SampleIndexNode* node = indexHead.load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        if ((node->position & RING_OFFSET_MASK) == mark) return;
    }
    std::fprintf(stderr,
                 "psreader: stream %02X waits for ring space, but the ring's oldest bytes (offset %u of %u) "
                 "belong to no indexed sample: no read can ever free them\n",
                 streamId, mark, ringBuffer->Capacity());
    std::abort();
#endif
}

std::uint32_t MediaTrack::MissingSampleResult(bool ended) { return ended ? ERR_END_OF_STREAM : ERR_RETRY; }

namespace {

// A fetch on a reader whose fetches wait: while it answers ERR_RETRY and a
// parse runs that may publish the sample, it sleeps until the parse
// publishes something, a seek or Close interrupts it, or the owner's bound
// passes, and tries again after a publication. The mark is taken before
// each try, so a publication between the try and the sleep ends the sleep
// at once. The fetch takes the track's lock itself; none is held while it
// sleeps, so a seek can take the locks.
template <typename Fetch>
std::uint32_t FetchWaiting(TrackOwner& owner, Fetch fetch) {
    const std::uint32_t bound = owner.FetchWaitMs();
    PublicationSignal* signal = owner.Publications();
    if (bound == 0 || signal == nullptr) return fetch();
    signal->Enter();
    const std::uint32_t start = platform::MonotonicMs();
    // Any interruption since the fetch began ends it, also one that fell
    // between two tries.
    const std::uint64_t interruptions = signal->Now().interrupted;
    std::uint32_t result;
    for (;;) {
        PublicationSignal::Mark seen = signal->Now();
        seen.interrupted = interruptions;
        // Read before the try: a parse that had ended by then had marked
        // the tracks ended, so the try's answer is final.
        const bool live = owner.MayPublish();
        result = fetch();
        if (result != ERR_RETRY || !live) break;
        const std::uint32_t spent = platform::MonotonicMs() - start;
        if (spent >= bound || signal->WaitAfter(seen, bound - spent) != PublicationSignal::WAIT_PUBLISHED) break;
    }
    signal->Leave();
    return result;
}

}  // namespace

std::uint32_t MediaTrack::GetSampleByIndex(SampleInfo* info) {
    if (info == nullptr) return ERR_INVALID_ARG;
    return FetchWaiting(*owner, [this, info]() {
        platform::LockGuard guard(lock);
        if (owner->IsSeeking()) return static_cast<std::uint32_t>(ERR_RETRY);
        return FetchByIndexLocked(info);
    });
}

std::uint32_t MediaTrack::FetchByIndexLocked(SampleInfo* info) {
    // End of stream is read before the index: the parser sets it only after
    // it has linked the last node and timed the trailing ones, so once it is
    // seen here, what the lookup misses is missing for good. Read after the
    // lookup it could report the end for a sample linked or timed meanwhile.
    const bool ended = endOfStream.load(std::memory_order_acquire);
    SampleIndexNode* node = FindNodeByIndex(info->index);
    if (node == nullptr) return MissingSampleResult(ended);
    const std::uint32_t time = node->time.load(std::memory_order_acquire);
    // A trailing untimed sample waits until a timed one follows or parsing
    // ends and times it (TimeTrailingSamples).
    if (time == NO_TIME) return MissingSampleResult(ended);
    if (AwaitsBytes(*node)) return ERR_RETRY;
    const std::uint32_t offset = startOffset.load(std::memory_order_relaxed);
    info->filled = 1;
    info->time = time > offset ? time - offset : 0;
    return DeliverLocked(node, info->index, info);
}

bool MediaTrack::AwaitsBytes(const SampleIndexNode& node) const {
    return ringBuffer != nullptr && node.size != 0 &&
           !ringBuffer->IsPublished(node.position & RING_OFFSET_MASK, node.lap, node.size);
}

std::uint32_t MediaTrack::DeliverLocked(SampleIndexNode* node, std::uint32_t index, SampleInfo* info) {
    const bool released = info->buffer != nullptr && bytesRead && index < bytesReadIndex;
    deliveringReleased = released;
    const std::uint32_t result = ReadSample(node, info);
    deliveringReleased = false;
    if (!released && result == ERR_NONE && info->buffer != nullptr) {
        bytesRead = true;
        bytesReadIndex = index;
    }
    return result;
}

std::uint32_t MediaTrack::GetSampleByTime(SampleInfo* info) {
    if (info == nullptr) return ERR_INVALID_ARG;
    return FetchWaiting(*owner, [this, info]() { return FetchByTime(info); });
}

std::uint32_t MediaTrack::FetchByTime(SampleInfo* info) {
    platform::LockGuard guard(lock);
    if (owner->IsSeeking()) return ERR_RETRY;
    // Before the lookup, as in FetchByIndexLocked.
    const bool ended = endOfStream.load(std::memory_order_acquire);
    SampleIndexNode* node = FindNodeByTime(info->time);
    if (node == nullptr) return MissingSampleResult(ended);
    if (AwaitsBytes(*node)) return ERR_RETRY;
    info->filled = 1;
    info->index = cursorIndex;
    return DeliverLocked(node, cursorIndex, info);
}

bool MediaTrack::CopyFromRing(const SampleIndexNode* node, std::uint8_t* destination) {
    if (ringBuffer == nullptr) return false;
    // Reading an empty sample would move the ring's read mark to an offset
    // that protects nothing (possibly behind samples still wanted).
    if (node->size == 0) return true;
    const std::uint32_t offset = node->position & RING_OFFSET_MASK;
    if (deliveringReleased) return ringBuffer->ReadReleased(destination, offset, node->lap, node->size);
    ringBuffer->Read(destination, offset, node->size);
    // The space before this sample is the parser's again: a parser waiting
    // for room goes on now rather than at the end of its wait.
    owner->OnSpaceFreed();
    return true;
}

void MediaTrack::StoreWords(void* out, const std::uint32_t* words, std::uint32_t count) {
    std::memcpy(out, words, count * sizeof(std::uint32_t));
}

bool MediaTrack::CommonParameter(std::uint32_t id, std::uint32_t codec, std::uint32_t codecTag, std::uint32_t* words,
                                 std::uint32_t* count) const {
    switch (id) {
    case PID_DURATION: {
        const std::uint64_t d = duration.load(std::memory_order_relaxed);
        words[0] = static_cast<std::uint32_t>(d);
        words[1] = static_cast<std::uint32_t>(d >> 32);
        *count = 2;
        return true;
    }
    case PID_CODEC:
        words[0] = codec;
        *count = 1;
        return true;
    case PID_CODEC_TAG:
        words[0] = codecTag;
        *count = 1;
        return true;
    default:
        return false;
    }
}

std::uint32_t MediaTrack::FillInfo(TrackInfo* info, std::uint32_t type, std::uint32_t codec) const {
    if (info == nullptr) return ERR_INVALID_ARG;
    info->type = type;
    info->codec = codec;
    info->reserved = 0;
    info->durationMs = static_cast<std::uint32_t>(duration.load(std::memory_order_relaxed) / 10000);
    info->maxSampleSize = maxSampleSize.load(std::memory_order_relaxed);
    return ERR_NONE;
}

bool MediaTrack::AllocateBuffer(std::uint32_t seconds, std::uint32_t rateBound) {
    ringBuffer.reset(platform::New<SampleRingBuffer>());
    if (ringBuffer == nullptr) return false;
    // 64-bit product: a stream claiming a huge rate must not wrap to a tiny
    // ring. At least the minimum that lets parsing always go on, at most the
    // fixed ceiling.
    std::uint32_t rate = byteRate.load(std::memory_order_relaxed);
    if (rateBound != 0) rate = std::min(rate, rateBound);
    std::uint64_t capacity = static_cast<std::uint64_t>(rate) * seconds;
    capacity = std::max<std::uint64_t>(capacity, MinimumRingCapacity());
    capacity = std::min<std::uint64_t>(capacity, MAX_RING_CAPACITY);
    return ringBuffer->Allocate(static_cast<std::uint32_t>(capacity));
}

void MediaTrack::StreamSampleBytes(bool on) {
    if (ringBuffer != nullptr) ringBuffer->StreamWrites(on);
}

void MediaTrack::PublishSampleBytes() {
    if (ringBuffer != nullptr) ringBuffer->Publish();
}

void MediaTrack::Reset() {
    // The index with its cursor and interpolation state.
    ClearIndex();
    if (ringBuffer != nullptr) ringBuffer->Reset();
    endOfStream.store(false, std::memory_order_release);
}

}  // namespace psreader
