// PictureClock: the decoding and presentation times of the pictures of one
// video stream, told picture by picture in decoding order from what their
// packets and picture headers say. A packet with both timestamps gives
// both. One with only a PTS (GStreamer's muxer writes no DTS) gives the
// presentation time, and the decoding time is derived as ffprobe derives
// it: a B picture is decoded when it is shown; a reference (I or P) picture
// when the reference picture before it is shown, so at that picture's PTS,
// or, where that is not known, at its own PTS less the frames it waits
// (left to the picture after it where those are not known either). A
// picture without a timestamp gets no decoding time here (the index spreads
// it between its neighbours) and is shown the frames it waits after it.
//
// The frames a picture waits from its decoding to its display, as a
// decoder that holds each reference picture until the next one reorders
// them: none for a B picture; for a reference picture as many as its
// temporal reference lies after the previous reference picture's in the
// same group of pictures (after a group's start, its temporal reference +
// 1). With nothing known before it (a parse that began after the group's
// start) one frame is guessed, and the first B picture after it tells the
// true count: the B picture shown first after the previous reference.
//
// Used by one parsing thread; the video track and the preview reader each
// keep one.
#ifndef PSREADER_TRACKS_PICTURE_CLOCK_H
#define PSREADER_TRACKS_PICTURE_CLOCK_H

#include <cstdint>

#include "format/mpeg_format.h"

namespace psreader {

// What a picture's packet said of its times. time is the packet's DTS in
// ms on the continued clock, or its PTS when decodeGiven is false; NO_TIME
// for none. With presentationGiven, presentationTicks is the PTS in 90 kHz
// ticks of the continued clock. afterGroup: a group of pictures header came
// before the picture, so its temporal reference counts from the group's
// start.
struct PictureTimes {
    std::uint32_t time = NO_TIME;
    bool decodeGiven = true;
    bool presentationGiven = false;
    std::uint64_t presentationTicks = 0;
    bool afterGroup = false;
};

// The clock's answer for one picture.
struct PictureClockAnswer {
    // The decoding time in ms; NO_TIME where the packet gave no timestamp,
    // and for a reference picture with only a PTS that nothing before it
    // times (guessed: the picture after it does).
    std::uint32_t time = NO_TIME;
    // For that picture: its PTS less the guessed frame, for a reader that
    // cannot wait for the picture after it.
    std::uint32_t guessedTime = NO_TIME;
    // ms from the decoding time to the presentation time.
    std::int32_t presentationOffset = 0;
    // The offset is a guess (see above), which a later answer corrects.
    bool guessed = false;
    // This B picture corrects the last guessed reference picture's offset
    // to correctedOffset.
    bool corrects = false;
    std::int32_t correctedOffset = 0;
};

class PictureClock {
public:
    // The exact frame rate (numerator, denominator); 0 while unknown, when
    // frames last no time.
    void SetFrameRate(std::uint32_t numerator, std::uint32_t denominator) {
        rateNumerator = numerator;
        rateDenominator = denominator;
    }
    // The pictures that follow are not those the reference pictures so far
    // were noted from (a seek).
    void Reset();
    // One picture in decoding order: its packet's times, and the first
    // length bytes after its start code (temporal_reference and
    // picture_coding_type lead them; fewer than 2 tell nothing, and the
    // packet's time is answered as it is).
    PictureClockAnswer Time(const PictureTimes& times, const std::uint8_t* head, std::uint32_t length);

private:
    // Ticks that frames frames last at the exact rate.
    std::uint64_t FramesTicks(std::uint32_t frames) const;

    std::uint32_t rateNumerator = 0;
    std::uint32_t rateDenominator = 0;
    // The last reference picture's temporal reference and PTS (in ticks),
    // each while known.
    bool referenceKnown = false;
    std::uint16_t referenceTemporal = 0;
    bool referencePresentationKnown = false;
    std::uint64_t referencePresentationTicks = 0;
    // The last decoding time a timed picture was given, which a derived one
    // never goes below.
    std::uint32_t lastDecodeMs = 0;
    // A reference picture's guessed offset waits for the B picture after it;
    // its temporal reference.
    bool guessPending = false;
    std::uint16_t guessedTemporal = 0;
};

}  // namespace psreader

#endif
