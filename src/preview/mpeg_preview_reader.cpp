// The preview reader: opening with the video track only, the cutting of video
// payloads into frame slots (a payload with more pictures than free slots
// pauses at the first picture without one and goes on once the caller has
// taken pictures), the times of untimed pictures, the close of the last
// picture at the source's end, and the delivery of whole pictures with the
// leading-B-picture filter.
#include "preview/mpeg_preview_reader.h"

#include <algorithm>
#include <cstring>

#include "demux/packet_sink.h"
#include "demux/picture_sink.h"
#include "format/mpeg_format.h"
#include "format/sequence_header.h"
#include "platform/platform.h"

namespace psreader {

class MpegPreviewReader::OpeningGoal final : public ParseGoal {
public:
    explicit OpeningGoal(MpegPreviewReader& owner) : reader(owner) {}
    bool Reached() override {
        // The audio track stays until the clock is cut into segments: where
        // one begins depends on the audio's end too.
        if (reader.VideoTrack() != nullptr) return true;
        // The source's video was met (near the end, say): its track is still
        // to come, however much audio goes before it (parsing stops at the
        // source's end).
        if (reader.SourceHasVideo()) return false;
        // Without video, the reader part's test gives up once the audio
        // alone holds enough (or has ended): the source then has no usable
        // video.
        return reader.IsParseReady();
    }

private:
    MpegPreviewReader& reader;
};

// The reader part's own test: both tracks, each with its first time.
class MpegPreviewReader::BothTracksGoal final : public ParseGoal {
public:
    explicit BothTracksGoal(MpegPreviewReader& owner) : reader(owner) {}
    bool Reached() override { return reader.IsParseReady(); }

private:
    MpegPreviewReader& reader;
};

MpegPreviewReader::MpegPreviewReader() = default;

// The slot buffers go with the preview state, before the reader part
// closes.
MpegPreviewReader::~MpegPreviewReader() = default;

std::uint32_t MpegPreviewReader::Open(const std::uint16_t* sourceName, const SourceOperations& fileOps) {
    // A reader opened again starts over: its slots may have been sized for
    // another source, so their buffers go with the old state.
    preview = PreviewState();
    std::uint32_t result = OpenSourceAndScan(sourceName, fileOps);
    if (result != ERR_NONE) return result;

    // Parse from the start in this thread until the video track exists. The
    // opening's pictures go to the video track, as the reader part parses
    // them, and ParseUntilReady appends the one still pending.
    OpeningGoal goal(*this);
    if (!ParseUntilReady(goal)) return ERR_FAILED;
    MpegVideoTrack* track = VideoTrack();
    if (track == nullptr) return ERR_FAILED;
    // A clock that jumps (joined recordings, a reset) is cut into segments
    // as the other openings cut it, so that the pictures' times rise through
    // the whole source as the index's do; the opening parse is then run
    // again on the segmented clock.
    if (ClockDisagreesWithRate()) {
        // Where a segment begins depends on the end of either followed
        // stream: the parse goes on until the reader part would have both
        // tracks (or the one for PARSE_SPAN_MS), so that the search and the
        // parse again from the start have the audio track the other
        // openings have. Only a source that is searched pays for it.
        BothTracksGoal both(*this);
        if (!ParseOn(both) || !ParseAgainOnSegmentedClock(both)) return ERR_FAILED;
        track = VideoTrack();
        if (track == nullptr) return ERR_FAILED;
    }
    // Only the video track is published; the audio track is kept aside to
    // time the audio's tail where the preview's parse begins a segment.
    preview.audio.reset(WithdrawAudioTrack());
    if (preview.audio != nullptr && !IsAudioStream(preview.audio->streamId)) preview.audio.reset();

    // Times count from the first picture, normalised as every reader does
    // it (the duration on the continued clock first): an empty index (the
    // first picture had no time) leaves the clock as it is, and timestamps
    // that run backwards leave a duration of 0.
    NormaliseStartTimes();

    preview.slotCapacity = track->MaxSampleSize();
    preview.clock.SetFrameRate(track->FrameRateNumerator(), track->FrameRateDenominator());
    preview.frameRate = track->FrameRate();

    // Deliver from the beginning of the source. The start-code carry belongs
    // to the last payload the opening parse read, not to the first payload
    // met after the rewind.
    stream.SeekTo(0);
    RestartVideoScan();
    RestartFollowedClock();
    preview.tails.Clear();
    preview.filterState = FILTER_FIRST;
    return ERR_NONE;
}

std::uint32_t MpegPreviewReader::SetParameter(std::uint32_t /*id*/, void* /*value*/) { return ERR_NOT_IMPLEMENTED; }

bool MpegPreviewReader::WaitForSpace() { return false; }

void MpegPreviewReader::AppendToSlot(FrameSlot* slot, const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t size = slot->size;
    if (size < preview.slotCapacity) {
        std::uint32_t room = preview.slotCapacity - size;
        std::memcpy(slot->buffer.get() + size, data, length < room ? length : room);
    }
    // Past the capacity only the count matters, and only whether it can
    // still come back within it: the one trim a picture can see (a carried
    // prefix) takes at most 3 bytes, so the count stops at capacity + 4.
    std::uint32_t limit = preview.slotCapacity + START_CODE_LENGTH;
    slot->size = (length >= limit || size >= limit - length) ? limit : size + length;
}

// Pictures go to the frame slots: each picture start code takes a free slot
// (when the video track is known), and the bytes that follow fill it.
class MpegPreviewReader::SlotSink final : public PictureSink {
public:
    explicit SlotSink(MpegPreviewReader& owner) : reader(owner) {}
    bool HasRoomForPicture() override { return reader.VideoTrack() == nullptr || reader.HasFreeSlot(); }
    bool StartPicture(const PictureTimes& stamp) override {
        if (reader.VideoTrack() == nullptr) return true;
        FrameSlot* slot = reader.AcquireFrameSlot(stamp.time);
        reader.preview.currentSlot = slot;
        if (slot == nullptr) return false;
        slot->times = stamp;
        // A changed sequence header leads the picture, which then holds its
        // own start code after it.
        if (leadLength != 0) {
            reader.AppendToSlot(slot, lead, leadLength);
            reader.AppendToSlot(slot, PICTURE_PREFIX, START_CODE_LENGTH);
            slot->pictureOffset = leadLength + START_CODE_LENGTH;
        }
        leadLength = 0;
        return true;
    }
    void TrimPrefix(std::uint8_t count) override {
        // Only the picture's own bytes, as the video track trims them: not
        // the sequence header leading it, nor the start code after that.
        FrameSlot* slot = reader.preview.currentSlot;
        if (slot == nullptr) return;
        const std::uint32_t own = slot->size > slot->pictureOffset ? slot->size - slot->pictureOffset : 0;
        slot->size -= own < count ? own : count;
    }
    void Append(const std::uint8_t* data, std::uint32_t length) override {
        if (reader.preview.currentSlot != nullptr) reader.AppendToSlot(reader.preview.currentSlot, data, length);
    }
    bool FinishPicture() override { return reader.FinishSlot(); }
    // The video track exists before any preview parsing: nothing to build.
    // A header that codes another sequence than the track's goes with the
    // picture after it, as in the index.
    bool SequenceHeader(const std::uint8_t* header, std::uint32_t length) override {
        MpegVideoTrack* track = reader.VideoTrack();
        SequenceInfo sequence;
        if (ParseSequenceHeader(header, length, &sequence) && sequence.frameRate != 0) {
            reader.preview.frameRate = sequence.frameRate;
            reader.preview.clock.SetFrameRate(sequence.frameRateNumerator, sequence.frameRateDenominator);
        }
        if (track != nullptr && track->HeaderDiffers(header, length)) {
            lead = header;
            leadLength = length;
        }
        return true;
    }

private:
    MpegPreviewReader& reader;
    const std::uint8_t* lead = nullptr;
    std::uint32_t leadLength = 0;
};

class MpegPreviewReader::PreviewEnds final : public SegmentEnds {
public:
    PreviewEnds(MpegPreviewReader& owner, FileOffset until) : reader(owner), until(until) {}
    std::uint64_t EndTicks() override {
        std::uint64_t end = 0;
        for (const MediaTrack* track : {static_cast<const MediaTrack*>(reader.preview.audio.get()),
                                        static_cast<const MediaTrack*>(reader.VideoTrack())}) {
            if (track == nullptr) continue;
            const std::uint32_t ms = reader.SampleEndMs(reader.preview.tails, *track, until);
            if (ms != NO_TIME) end = std::max(end, std::uint64_t{ms} * TICKS_PER_MS);
        }
        // Audio the opening met no payload of (it comes after the first
        // pictures) has no track: its tail alone tells where it ends.
        if (reader.preview.audio == nullptr) end = std::max(end, reader.LatestTicks(reader.preview.tails, AUDIO_TRACK));
        return end;
    }

private:
    MpegPreviewReader& reader;
    const FileOffset until;
};

class MpegPreviewReader::PreviewSink final : public PacketSink {
public:
    explicit PreviewSink(MpegPreviewReader& owner) : reader(owner) {}
    bool Follows(std::uint8_t streamId, bool video) override {
        return (!video || reader.Choice().AllowsVideo(streamId)) && reader.Tracks().Follows(streamId, video);
    }
    bool OnPacket(const PesUnit& unit, PacketReader& packets) override {
        PreviewEnds ends(reader, unit.position);
        if (!unit.video) {
            // Previews show pictures only; the followed audio stream's
            // timestamps and sizes still tell where its samples end (any
            // MPEG audio stream's, before the opening met one), and a
            // timestamped payload's first frame header tells at which rate.
            const MediaTrack* audio = reader.preview.audio.get();
            if (audio != nullptr ? unit.streamId != audio->streamId : !IsAudioStream(unit.streamId)) {
                return packets.SkipPayload(unit.payloadLength);
            }
            if (audio != nullptr) reader.FollowedTime(unit, ends);
            if (!unit.hasTimestamp) {
                reader.preview.tails.Note(unit, nullptr);
                return packets.SkipPayload(unit.payloadLength);
            }
            const std::uint8_t* payload = nullptr;
            if (!packets.TakePayload(unit.payloadLength, &payload)) return false;
            reader.preview.tails.Note(unit, payload);
            return true;
        }
        MpegVideoTrack* track = reader.VideoTrack();
        if (track != nullptr && unit.streamId != track->streamId) return packets.SkipPayload(unit.payloadLength);
        PictureTimes time;
        time.time = reader.FollowedTime(unit, ends);
        if (time.time != NO_TIME) {
            time.decodeGiven = unit.hasDecodeTime;
            time.presentationGiven = true;
            time.presentationTicks = reader.ContinuedPresentationTicks(unit);
        }
        // An empty payload holds nothing and carries the state on unchanged.
        if (unit.payloadLength == 0) {
            reader.preview.tails.Note(unit, nullptr);
            return true;
        }
        const std::uint8_t* payload = nullptr;
        if (!packets.TakePayload(unit.payloadLength, &payload)) return false;
        reader.preview.tails.Note(unit, payload);
        SlotSink sink(reader);
        return reader.Cutter().Cut(payload, unit.payloadLength, time, sink);
    }

private:
    MpegPreviewReader& reader;
};

bool MpegPreviewReader::FinishSlot() {
    FrameSlot* slot = preview.currentSlot;
    if (slot == nullptr) return true;
    preview.currentSlot = nullptr;

    // A field picture lasts half a frame period, a frame picture a whole one;
    // counted in half frames, an untimed picture starts when the pictures
    // since the last timed one (that one included) have lasted.
    const std::uint32_t stored = slot->size < preview.slotCapacity ? slot->size : preview.slotCapacity;
    const std::uint32_t pictureBytes = stored > slot->pictureOffset ? stored - slot->pictureOffset : 0;
    const std::uint32_t halfFrames = IsFieldPicture(slot->buffer.get() + slot->pictureOffset, pictureBytes) ? 1 : 2;
    // Its decoding time, where the packet gave only a PTS, as the index
    // derives it; the clock sees every picture, in order.
    const PictureClockAnswer answer = preview.clock.Time(slot->times, slot->buffer.get() + slot->pictureOffset,
                                                         std::min(pictureBytes, PICTURE_HEAD_BYTES));
    // The preview does not wait for the picture after a reference picture
    // that only it could time: that one takes its guessed time.
    if (slot->time != NO_TIME) slot->time = answer.time != NO_TIME ? answer.time : answer.guessedTime;
    if (slot->time == NO_TIME) {
        if (preview.lastFrameTime == NO_TIME) {
            // Before the first timed picture there is nothing to count an
            // untimed one from: it is dropped.
            slot->size = 0;
            return true;
        }
        slot->time = preview.lastFrameTime +
                     (preview.frameRate == 0 ? 0u
                                             : static_cast<std::uint32_t>(preview.halfFramesSinceTimed *
                                                                          MS_PER_100_SECONDS / 2u / preview.frameRate));
        preview.halfFramesSinceTimed += halfFrames;
    } else {
        if (preview.firstFrameTime == NO_TIME) preview.firstFrameTime = slot->time;
        preview.halfFramesSinceTimed = halfFrames;
        preview.lastFrameTime = slot->time;
    }

    if (slot->size > preview.slotCapacity) {
        // Too large for any buffer sized by maxSampleSize, the caller's
        // included: dropped whole rather than handed out cut.
        slot->size = 0;
        return true;
    }
    slot->sequence = preview.nextSequence++;
    slot->size |= FRAME_COMPLETE;
    return true;
}

void MpegPreviewReader::EndParse(bool unitCut) {
    preview.parseEnded = true;
    // The source's last picture has no start code after it to close it; the
    // end of the source does, with the same tests as any other close. A
    // source that ends (or fails) inside a unit, a packet of any stream or
    // a pack header, may have cut the picture: its bytes may go on in that
    // unit or in a later one. A cut picture is no picture to show, so it is
    // dropped.
    if (unitCut) {
        if (preview.currentSlot != nullptr) preview.currentSlot->size = 0;
        preview.currentSlot = nullptr;
        return;
    }
    FinishSlot();
}

bool MpegPreviewReader::HasFreeSlot() const {
    for (const FrameSlot& slot : preview.frameSlots) {
        if ((slot.size & FRAME_COMPLETE) == 0) return true;
    }
    return false;
}

FrameSlot* MpegPreviewReader::AcquireFrameSlot(std::uint32_t time) {
    for (FrameSlot& slot : preview.frameSlots) {
        if ((slot.size & FRAME_COMPLETE) != 0) continue;
        if (slot.buffer == nullptr) {
            slot.buffer = platform::AllocateBlock(preview.slotCapacity);
            if (slot.buffer == nullptr) return nullptr;
        }
        slot.size = 0;
        slot.time = time;
        slot.pictureOffset = 0;
        return &slot;
    }
    return nullptr;
}

FrameSlot* MpegPreviewReader::FindCompleteSlot() {
    // Completion numbers grow by one per picture; the oldest waiting picture
    // is the one furthest behind the next number, which stays right when the
    // numbers wrap.
    FrameSlot* oldest = nullptr;
    std::uint32_t oldestAge = 0;
    for (FrameSlot& slot : preview.frameSlots) {
        if ((slot.size & FRAME_COMPLETE) == 0) continue;
        std::uint32_t age = preview.nextSequence - slot.sequence;
        if (oldest == nullptr || age > oldestAge) {
            oldest = &slot;
            oldestAge = age;
        }
    }
    return oldest;
}

PictureType MpegPreviewReader::GetPictureType(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length < 2) return PICTURE_OTHER;
    switch (PictureCodingType(data[1])) {
    case CODING_TYPE_I:
        return PICTURE_I;
    case CODING_TYPE_P:
        return PICTURE_P;
    case CODING_TYPE_B:
        return PICTURE_B;
    default:
        return PICTURE_OTHER;
    }
}

bool MpegPreviewReader::PassesFilter(const FrameSlot* slot) {
    const std::uint32_t size = slot->size & ~FRAME_COMPLETE;
    PictureType type = size > slot->pictureOffset
                           ? GetPictureType(slot->buffer.get() + slot->pictureOffset, size - slot->pictureOffset)
                           : PICTURE_OTHER;
    switch (preview.filterState) {
    case FILTER_FIRST:
        // B pictures right after a leading I picture may refer to a
        // picture before it, which the preview never shows.
        preview.filterState = type == PICTURE_I ? FILTER_SKIP_B : FILTER_PASS;
        return true;
    case FILTER_SKIP_B:
        if (type == PICTURE_B) return false;
        preview.filterState = FILTER_PASS;
        return true;
    case FILTER_PASS:
    default:
        return true;
    }
}

std::uint32_t MpegPreviewReader::GetNextPreviewFrame(PreviewFrame* frame) {
    if (frame == nullptr || frame->buffer == nullptr) return ERR_INVALID_ARG;
    if (VideoTrack() == nullptr) return ERR_FAILED;

    for (;;) {
        FrameSlot* slot = FindCompleteSlot();
        if (slot == nullptr) {
            if (preview.parseEnded) return ERR_END_OF_STREAM;
            if (Cutter().Paused()) {
                // A payload with more pictures than slots: its scan goes on
                // where it stopped, now that the caller has taken them.
                SlotSink sink(*this);
                if (!Cutter().Resume(sink)) EndParse(false);
                continue;
            }
            // A step that fails once it has found a start code was cut inside
            // the unit it began; one that finds none has met the source's end.
            PreviewSink sink(*this);
            const FileOffset before = Packets().PacketPosition();
            if (!Packets().ParseNextUnit(sink)) EndParse(Packets().PacketPosition() != before);
            continue;
        }
        if (!PassesFilter(slot)) {
            slot->size = 0;
            continue;
        }
        std::uint32_t size = slot->size & ~FRAME_COMPLETE;
        if (slot->pictureOffset != 0) {
            // Led by a sequence header: the slot holds the start codes.
            std::memcpy(frame->buffer, slot->buffer.get(), size);
            frame->size = size;
        } else {
            std::memcpy(frame->buffer, PICTURE_PREFIX, START_CODE_LENGTH);
            std::memcpy(frame->buffer + START_CODE_LENGTH, slot->buffer.get(), size);
            frame->size = size + START_CODE_LENGTH;
        }
        frame->time = slot->time - preview.firstFrameTime;
        frame->filled = 1;
        slot->size = 0;
        return ERR_NONE;
    }
}

}  // namespace psreader
