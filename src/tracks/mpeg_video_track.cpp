// The video track: its format and header copy from the first sequence header
// (format/sequence_header.h), the pending picture, the delivery of pictures
// with their start code, and the key-frame queries.
#include "tracks/mpeg_video_track.h"

#include <algorithm>
#include <cstring>

#include "format/mpeg_format.h"
#include "format/sequence_header.h"
#include "format/stream_table.h"

namespace psreader {

namespace {

// A picture's last piece may end with up to 3 bytes of the next start code,
// which the reader takes back off afterwards (TrimPending).
constexpr std::uint32_t START_CODE_SLACK = 3;
constexpr std::uint32_t MAX_PIECE = 0xFFFF;
// A picture is bounded by twice its luminance samples, and never by more
// than lets two of them and one more piece fit in the largest ring.
constexpr std::uint32_t MAX_PICTURE_SAMPLE = (MAX_RING_CAPACITY - MAX_PIECE) / 2;

// Whether the byte holding picture_coding_type marks an intra-coded picture.
bool IsIntra(std::uint8_t codingTypeByte) { return PictureCodingType(codingTypeByte) == CODING_TYPE_I; }


}  // namespace

MpegVideoTrack::MpegVideoTrack(TrackOwner* owner, std::uint8_t streamId) : MediaTrack(streamId, 0, owner) {}

MpegVideoTrack::~MpegVideoTrack() {
    HeaderCopy* copy = headerCopy.load(std::memory_order_acquire);
    while (copy != nullptr) {
        HeaderCopy* previous = copy->previous;
        platform::HeapFree(copy);
        copy = previous;
    }
    FreeIndexNode(pendingNode);
    pendingNode = nullptr;
}

std::uint32_t MpegVideoTrack::SetParameter(std::uint32_t /*id*/, void* /*value*/) { return ERR_NOT_IMPLEMENTED; }

std::uint32_t MpegVideoTrack::Codec() const {
    return isMpeg2.load(std::memory_order_relaxed) != 0 ? CODEC_MPEG2_VIDEO : CODEC_MPEG1_VIDEO;
}

std::uint32_t MpegVideoTrack::GetParameter(std::uint32_t id, void* value) {
    std::uint32_t words[4] = {0, 0, 0, 0};
    std::uint32_t count = 1;
    switch (id) {
    case PID_VIDEO_SIZE:
        words[0] = width.load(std::memory_order_relaxed);
        words[1] = height.load(std::memory_order_relaxed);
        count = 2;
        break;
    case PID_VIDEO_WIDTH:
        words[0] = width.load(std::memory_order_relaxed);
        break;
    case PID_VIDEO_HEIGHT:
        words[0] = height.load(std::memory_order_relaxed);
        break;
    case PID_VIDEO_PRESENTATION_TIME:
        if (value == nullptr) return ERR_INVALID_ARG;
        return PresentationTimeOf(static_cast<PresentationTime*>(value));
    case PID_HEADER_DATA: {
        if (value == nullptr) return ERR_INVALID_ARG;
        auto* header = static_cast<HeaderData*>(value);
        // Length and bytes come from one published copy, so they always
        // belong together.
        HeaderCopy* copy = headerCopy.load(std::memory_order_acquire);
        const std::uint32_t length = copy == nullptr ? 0 : copy->length;
        header->length = length;
        if (header->buffer != nullptr && length != 0) std::memcpy(header->buffer, copy->Bytes(), length);
        return ERR_NONE;
    }
    case PID_VIDEO_FRAMERATE:
        words[0] = frameRate.load(std::memory_order_relaxed);
        break;
    case PID_VIDEO_ASPECT:
        for (std::uint32_t i = 0; i < ASPECT_WORDS; ++i) words[i] = aspect[i].load(std::memory_order_relaxed);
        count = ASPECT_WORDS;
        break;
    case PID_VIDEO_FRAMERATE_EXACT:
        words[0] = exactFrameRate[0].load(std::memory_order_relaxed);
        words[1] = exactFrameRate[1].load(std::memory_order_relaxed);
        count = 2;
        break;
    default:
        if (!CommonParameter(id, Codec(), DescribeStream(FIRST_MPEG_VIDEO_ID)->codecTag, words, &count)) return ERR_NOT_IMPLEMENTED;
        break;
    }
    if (value == nullptr) return ERR_INVALID_ARG;
    StoreWords(value, words, count);
    return ERR_NONE;
}

std::uint32_t MpegVideoTrack::GetInfo(TrackInfo* info) { return FillInfo(info, TRACK_TYPE_VIDEO, Codec()); }

bool MpegVideoTrack::ParseHeader(const std::uint8_t* data, std::uint32_t length) {
    SequenceInfo header;
    if (!ParseSequenceHeader(data, length, &header)) return false;
    // A variable rate has no rate in the header: the source's average rate
    // stands in for it.
    std::uint32_t newByteRate = header.byteRate;
    if (header.variableRate) newByteRate = owner != nullptr ? owner->GetByteRate() : 0;
    const std::uint32_t newWidth = header.width;
    const std::uint32_t newHeight = header.height;

    auto* copy = static_cast<HeaderCopy*>(platform::HeapAlloc(sizeof(HeaderCopy) + length));
    if (copy == nullptr) return false;
    copy->previous = headerCopy.load(std::memory_order_relaxed);
    copy->length = length;
    std::memcpy(copy->Bytes(), data, length);

    width.store(static_cast<std::uint16_t>(newWidth), std::memory_order_relaxed);
    height.store(static_cast<std::uint16_t>(newHeight), std::memory_order_relaxed);
    frameRate.store(header.frameRate, std::memory_order_relaxed);
    exactFrameRate[0].store(header.frameRateNumerator, std::memory_order_relaxed);
    exactFrameRate[1].store(header.frameRateDenominator, std::memory_order_relaxed);
    clock.SetFrameRate(header.frameRateNumerator, header.frameRateDenominator);
    const std::uint32_t shape[ASPECT_WORDS] = {header.aspect.displayNumerator, header.aspect.displayDenominator,
                                               header.aspect.sampleNumerator, header.aspect.sampleDenominator};
    for (std::uint32_t i = 0; i < ASPECT_WORDS; ++i) aspect[i].store(shape[i], std::memory_order_relaxed);
    byteRate.store(newByteRate, std::memory_order_relaxed);
    isMpeg2.store(header.mpeg2 ? 1 : 0, std::memory_order_relaxed);
    headerGivesRate.store(!header.variableRate && header.byteRate != 0, std::memory_order_relaxed);
    maxSampleSize.store(std::min(newWidth * newHeight * 2u, MAX_PICTURE_SAMPLE), std::memory_order_relaxed);
    headerCopy.store(copy, std::memory_order_release);
    return true;
}

std::uint32_t MpegVideoTrack::NominalDuration(const SampleIndexNode& node, std::uint64_t* dividend) const {
    const std::uint16_t rate = frameRate.load(std::memory_order_relaxed);
    if (rate == 0) return 0;
    // frameRate counts frames per 100 s, so a frame lasts 100000 / rate ms
    // and a field half of that.
    *dividend = (node.position & FIELD_PICTURE_BIT) != 0 ? MS_PER_100_SECONDS / 2 : MS_PER_100_SECONDS;
    return rate;
}

std::uint64_t MpegVideoTrack::NominalTicks(std::uint32_t /*payloadBytes*/) const {
    const std::uint16_t rate = frameRate.load(std::memory_order_relaxed);
    return rate == 0 ? 0 : std::uint64_t{MS_PER_100_SECONDS} * TICKS_PER_MS / rate;
}

std::uint32_t MpegVideoTrack::HalfFramesMs(std::uint64_t halfFrames) const {
    const std::uint16_t rate = frameRate.load(std::memory_order_relaxed);
    return rate == 0 ? 0 : static_cast<std::uint32_t>(halfFrames * std::uint64_t{MS_PER_100_SECONDS} / 2u / rate);
}

std::uint32_t MpegVideoTrack::MinimumRingCapacity() const {
    // The picture read last stays protected while the next one is collected
    // piece by piece: two pictures and one piece always fit.
    const std::uint64_t minimum = 2ull * maxSampleSize.load(std::memory_order_relaxed) + MAX_PIECE;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(minimum, MAX_RING_CAPACITY));
}

bool MpegVideoTrack::StartPending(std::uint32_t time) {
    PictureTimes times;
    times.time = time;
    return StartPending(times);
}

bool MpegVideoTrack::StartPending(const PictureTimes& times) {
    // A picture still open here was never finished by the reader: it is
    // dropped rather than lost from the pool, and its bytes with it.
    DropPending();
    pendingTimes = times;
    pendingNode = NewIndexNode(nodeCache, times.time, 0, 0);
    pendingOversized = false;
    pendingPictureOffset = 0;
    return pendingNode != nullptr;
}

void MpegVideoTrack::DropPending() {
    // The pending picture's bytes are the last ones written to the ring:
    // the writer takes them back.
    if (pendingStored && ringBuffer != nullptr) ringBuffer->Unwrite(pendingStart, pendingStartLap);
    pendingStored = false;
    FreeIndexNode(pendingNode);
    pendingNode = nullptr;
}

void MpegVideoTrack::LeadPending(const std::uint8_t* header, std::uint32_t length) {
    if (pendingNode == nullptr || pendingNode->size != 0 || header == nullptr || length == 0) return;
    pendingNode->position |= WHOLE_SAMPLE_BIT;
    pendingPictureOffset = length + START_CODE_LENGTH;
    AddPayload(header, length);
    AddPayload(PICTURE_PREFIX, START_CODE_LENGTH);
}

bool MpegVideoTrack::HeaderDiffers(const std::uint8_t* header, std::uint32_t length) const {
    HeaderCopy* copy = headerCopy.load(std::memory_order_acquire);
    if (copy == nullptr) return false;
    return !SameSequence(copy->Bytes(), copy->length, header, length);
}

std::uint64_t MpegVideoTrack::DeliveredSize(const SampleIndexNode& node) {
    return static_cast<std::uint64_t>(node.size) + ((node.position & WHOLE_SAMPLE_BIT) != 0 ? 0 : START_CODE_LENGTH);
}

bool MpegVideoTrack::AddPayload(const std::uint8_t* data, std::uint32_t length) {
    SampleIndexNode* node = pendingNode;
    if (node == nullptr || data == nullptr || length == 0) return true;
    const std::uint32_t before = node->size;
    bool store = !pendingOversized;
    if (store && static_cast<std::uint64_t>(before) + length + START_CODE_LENGTH >
                     static_cast<std::uint64_t>(maxSampleSize.load(std::memory_order_relaxed)) + START_CODE_SLACK) {
        pendingOversized = true;
        store = false;
    }
    std::uint32_t position = 0;
    std::uint32_t lap = 0;
    if (store && ringBuffer != nullptr) {
        if (length > ringBuffer->Capacity()) {
            pendingOversized = true;
        } else {
            while (!ringBuffer->HasSpace(length)) {
                // The reader is stopping: this picture cannot be completed.
                if (!MakeRoom(length)) {
                    pendingOversized = true;
                    return true;
                }
            }
            lap = ringBuffer->WriteLap();
            position = ringBuffer->Write(data, length);
            if (!pendingStored) {
                pendingStored = true;
                pendingStart = position;
                pendingStartLap = lap;
            }
        }
    }
    // The picture's own bytes begin pendingPictureOffset bytes in (after a
    // leading sequence header). Its first bytes, where its coding extension
    // tells a field from a frame, are kept (decided when it is finished).
    const std::uint64_t end = static_cast<std::uint64_t>(before) + length;
    const std::uint32_t headFrom = pendingPictureOffset;
    if (end > headFrom && before < headFrom + PICTURE_HEAD_BYTES) {
        const std::uint32_t from = std::max(before, headFrom);
        const std::uint32_t to =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(end, headFrom + PICTURE_HEAD_BYTES));
        std::memcpy(pendingHead + (from - headFrom), data + (from - before), to - from);
    }
    if (before == 0) {
        node->position = (node->position & WHOLE_SAMPLE_BIT) | position;
        node->lap = lap;
    }
    // The coding type is the picture's second byte, whichever piece holds it.
    const std::uint32_t codingType = headFrom + 1;
    if (before <= codingType && codingType < end && IsIntra(data[codingType - before])) {
        node->position |= KEY_FRAME_BIT;
    }
    node->size = before + length;
    return true;
}

bool MpegVideoTrack::FirstKeyFrameAfterHead(std::uint32_t* time) const {
    SampleIndexNode* head = IndexHead();
    SampleIndexNode* node = head != nullptr ? head->next.load(std::memory_order_acquire) : nullptr;
    for (; node != nullptr; node = node->next.load(std::memory_order_acquire)) {
        if ((node->position & KEY_FRAME_BIT) == 0) continue;
        *time = node->time.load(std::memory_order_acquire);
        return true;
    }
    return false;
}

void MpegVideoTrack::TrimPending(std::uint32_t count) {
    if (pendingNode == nullptr) return;
    // Only the picture's own bytes: the sequence header leading it and the
    // start code put after the header are not the stream's bytes, and a
    // prefix carried from a picture with no bytes of its own begins at its
    // start code's last byte (00 00 01 00, then 00 01 ...).
    const std::uint32_t own = pendingNode->size > pendingPictureOffset ? pendingNode->size - pendingPictureOffset : 0;
    pendingNode->size -= std::min(count, own);
}

bool MpegVideoTrack::FinishPending() {
    SampleIndexNode* node = pendingNode;
    if (node == nullptr) return true;
    const bool drop = pendingOversized || DeliveredSize(*node) > maxSampleSize.load(std::memory_order_relaxed);
    pendingOversized = false;
    if (drop) {
        // Whatever of it was stored goes back to the ring at once: a dropped
        // picture's bytes would otherwise stay until a later picture is read.
        DropPending();
        return true;
    }
    const std::uint32_t pictureBytes = node->size > pendingPictureOffset ? node->size - pendingPictureOffset : 0;
    if (IsFieldPicture(pendingHead, std::min(pictureBytes, PICTURE_HEAD_BYTES))) node->position |= FIELD_PICTURE_BIT;
    TimePending(node, pictureBytes);
    pendingNode = nullptr;
    pendingStored = false;
    return AppendNode(node);
}

void MpegVideoTrack::TimePending(SampleIndexNode* node, std::uint32_t pictureBytes) {
    const PictureClockAnswer answer =
        clock.Time(pendingTimes, pendingHead, std::min(pictureBytes, PICTURE_HEAD_BYTES));
    if (answer.corrects && guessedReference != nullptr) {
        // Indexed already: a caller's thread may read it meanwhile.
        guessedReference->presentationOffset.store(answer.correctedOffset, std::memory_order_release);
    }
    if (answer.guessed) {
        guessedReference = node;
    } else if (answer.corrects) {
        guessedReference = nullptr;
    }
    if (answer.time != node->time.load(std::memory_order_relaxed)) {
        node->time.store(answer.time, std::memory_order_relaxed);
    }
    node->presentationOffset.store(answer.presentationOffset, std::memory_order_relaxed);
}

std::uint32_t MpegVideoTrack::PresentationTimeOf(PresentationTime* query) {
    platform::LockGuard guard(lock);
    if (owner->IsSeeking()) return ERR_RETRY;
    const bool ended = Ended();
    const SampleIndexNode* node = FindNodeByIndex(query->index);
    if (node == nullptr) return MissingSampleResult(ended);
    const std::uint32_t time = node->time.load(std::memory_order_acquire);
    if (time == NO_TIME) return MissingSampleResult(ended);
    const std::int64_t presentation =
        static_cast<std::int64_t>(time) + node->presentationOffset.load(std::memory_order_acquire);
    const std::int64_t offset = StartOffset();
    query->time = presentation > offset ? static_cast<std::uint32_t>(presentation - offset) : 0;
    return ERR_NONE;
}

std::uint32_t MpegVideoTrack::ReadSample(SampleIndexNode* node, SampleInfo* info) {
    const std::uint64_t delivered = DeliveredSize(*node);
    info->size = static_cast<std::uint32_t>(delivered) | (node->position & KEY_FRAME_BIT);
    // The caller's buffer holds maxSampleSize bytes and no more.
    if (delivered > maxSampleSize.load(std::memory_order_relaxed)) return ERR_FAILED;
    if (info->buffer == nullptr) return ERR_NONE;
    if (ringBuffer == nullptr) return ERR_FAILED;
    // A sample led by a sequence header holds its own start codes.
    const bool whole = (node->position & WHOLE_SAMPLE_BIT) != 0;
    // The picture first: a released picture whose bytes are gone leaves the
    // buffer untouched.
    if (!CopyFromRing(node, info->buffer + (whole ? 0 : START_CODE_LENGTH))) return ERR_FAILED;
    if (!whole) std::memcpy(info->buffer, PICTURE_PREFIX, START_CODE_LENGTH);
    return ERR_NONE;
}

void MpegVideoTrack::Reset() {
    MediaTrack::Reset();
    // The ring is empty already: nothing to take back.
    pendingStored = false;
    FreeIndexNode(pendingNode);
    pendingNode = nullptr;
    pendingOversized = false;
    pendingPictureOffset = 0;
    // The pictures after a seek are not those the references were noted
    // from.
    clock.Reset();
    guessedReference = nullptr;
}

std::int32_t MpegVideoTrack::IsKeyFrame(std::uint32_t index) {
    platform::LockGuard guard(lock);
    if (owner->IsSeeking()) return 0;
    const SampleIndexNode* node = FindNodeByIndex(index);
    return node != nullptr && (node->position & KEY_FRAME_BIT) != 0 ? 1 : 0;
}

std::int32_t MpegVideoTrack::GetNextKeyFrame(std::uint32_t index, std::int32_t direction) {
    if (direction != 1 && direction != -1) return -1;
    platform::LockGuard guard(lock);
    if (owner->IsSeeking()) return -2;
    // Running out of samples is final only once parsing has ended; until
    // then the key frame may still come.
    const std::int32_t runOut = Ended() ? -1 : -2;
    if (direction == 1) {
        SampleIndexNode* node = FindNodeByIndex(index);
        if (node == nullptr) return runOut;
        std::uint32_t position = index;
        for (node = node->next.load(std::memory_order_acquire); node != nullptr;
             node = node->next.load(std::memory_order_acquire)) {
            ++position;
            if ((node->position & KEY_FRAME_BIT) != 0) {
                MoveCursor(node, position);
                return static_cast<std::int32_t>(position);
            }
        }
        return runOut;
    }
    // Backward: the last key frame at or before index, counting index itself.
    // Positions and index compare as the unsigned numbers they are, so an
    // index of 2^31 or more is one the walk has not reached yet.
    SampleIndexNode* found = nullptr;
    std::uint32_t foundPosition = 0;
    std::uint32_t position = 0;
    for (SampleIndexNode* node = IndexHead(); node != nullptr;
         node = node->next.load(std::memory_order_acquire), ++position) {
        if ((node->position & KEY_FRAME_BIT) != 0) {
            found = node;
            foundPosition = position;
        }
        if (position >= index) {
            // No key frame at or before index: none, for good, since samples
            // indexed later all come after it.
            if (found == nullptr) return -1;
            MoveCursor(found, foundPosition);
            return static_cast<std::int32_t>(foundPosition);
        }
    }
    return runOut;
}

}  // namespace psreader
