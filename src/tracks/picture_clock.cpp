// The pictures' decoding and presentation times (tracks/picture_clock.h).
#include "tracks/picture_clock.h"

#include <algorithm>

namespace psreader {

namespace {

// Whole ms of a continued clock value in ticks, stopping short of NO_TIME.
std::uint32_t MsOf(std::uint64_t ticks) {
    const std::uint64_t ms = ticks / TICKS_PER_MS;
    return ms >= NO_TIME ? NO_TIME - 1 : static_cast<std::uint32_t>(ms);
}

// The temporal reference wraps at 1024.
constexpr std::uint32_t TEMPORAL_MASK = 0x3FF;

}  // namespace

void PictureClock::Reset() {
    referenceKnown = false;
    referencePresentationKnown = false;
    lastDecodeMs = 0;
    guessPending = false;
}

std::uint64_t PictureClock::FramesTicks(std::uint32_t frames) const {
    if (rateNumerator == 0) return 0;
    return frames * (std::uint64_t{TICKS_PER_MS} * 1000u) * rateDenominator / rateNumerator;
}

PictureClockAnswer PictureClock::Time(const PictureTimes& times, const std::uint8_t* head, std::uint32_t length) {
    PictureClockAnswer answer;
    answer.time = times.time;
    if (length < 2) return answer;
    const auto temporal = static_cast<std::uint16_t>((head[0] << 2) | (head[1] >> 6));
    const std::uint8_t type = PictureCodingType(head[1]);
    const bool reference = type == CODING_TYPE_I || type == CODING_TYPE_P;
    std::uint32_t waits = 0;
    bool guess = false;
    if (reference) {
        if (times.afterGroup) {
            waits = temporal + 1u;
        } else if (referenceKnown) {
            waits = (temporal - referenceTemporal) & TEMPORAL_MASK;
        } else {
            waits = 1;
            guess = true;
        }
    } else if (type == CODING_TYPE_B && guessPending) {
        const std::uint32_t frames = (guessedTemporal - temporal + 1u) & TEMPORAL_MASK;
        answer.corrects = true;
        answer.correctedOffset = static_cast<std::int32_t>(FramesTicks(frames) / TICKS_PER_MS);
    }
    if (type == CODING_TYPE_B || reference) guessPending = false;

    if (times.presentationGiven && times.time != NO_TIME && !times.decodeGiven && reference && guess &&
        !referencePresentationKnown) {
        // Nothing before this reference picture tells how long it waits (a
        // parse that began inside a group of pictures, after a seek): the
        // picture after it tells when it was decoded, since a B picture is
        // decoded right after it and the next reference picture when it is
        // shown. It is left untimed, for the index to time it back from
        // that picture, as the parse from the start times it; its offset is
        // a frame until the first B picture after it corrects it.
        const std::uint64_t back = FramesTicks(waits);
        const std::uint64_t presentation = times.presentationTicks;
        answer.time = NO_TIME;
        answer.guessedTime = std::max(MsOf(presentation > back ? presentation - back : 0), lastDecodeMs);
        answer.presentationOffset = static_cast<std::int32_t>(back / TICKS_PER_MS);
        answer.guessed = true;
        guessPending = true;
        guessedTemporal = temporal;
    } else if (times.presentationGiven && times.time != NO_TIME) {
        const std::uint64_t presentation = times.presentationTicks;
        if (!times.decodeGiven && reference) {
            // Decoded when the reference picture before it is shown.
            std::uint64_t decode = referencePresentationTicks;
            if (!referencePresentationKnown) {
                const std::uint64_t back = FramesTicks(waits);
                decode = presentation > back ? presentation - back : 0;
            }
            // Decoding times only rise: a stream whose PTS do not follow its
            // pictures' order (an encoder that stamps them in decoding
            // order) gets no decoding time before the last one.
            answer.time = std::max(MsOf(decode), lastDecodeMs);
        }
        answer.presentationOffset =
            static_cast<std::int32_t>(static_cast<std::int64_t>(MsOf(presentation)) - answer.time);
        lastDecodeMs = answer.time;
    } else {
        answer.presentationOffset = static_cast<std::int32_t>(FramesTicks(waits) / TICKS_PER_MS);
        if (guess) {
            answer.guessed = true;
            guessPending = true;
            guessedTemporal = temporal;
        }
    }
    if (reference) {
        referenceKnown = true;
        referenceTemporal = temporal;
        referencePresentationKnown = times.presentationGiven && times.time != NO_TIME;
        referencePresentationTicks = times.presentationTicks;
    }
    return answer;
}

}  // namespace psreader
