/*
 * psreader: MPEG-1 / MPEG-2 program stream reader.
 *
 * The library reads .mpg, .vob, VCD and SVCD program streams through file
 * operations supplied by the caller, demultiplexes one MPEG audio stream
 * (Layer I, II or III) and one MPEG-1/MPEG-2 video stream, indexes every
 * sample with a millisecond time and hands the samples out still compressed.
 *
 * Handles. A reader handle is returned by one of the three open functions and
 * is valid until kxDromoFileClose. A track handle comes from kxDromoTrackOpen
 * and stays valid until its reader is closed (kxDromoTrackClose does not end
 * it). Handles are opaque; only the null test is made on them.
 *
 * Ownership. The caller owns the FileOperations table (it must stay valid
 * until the reader is closed), the source name and every record and buffer
 * passed in. The library writes sample bytes only into caller buffers and
 * never keeps a pointer to them.
 *
 * Threads. A reader opened with kxDromoFileOpen parses ahead on a worker
 * thread of its own. Track calls may be made from any of the caller's threads
 * while the worker runs. kxDromoFileClose must not overlap any other call on
 * the same reader or its tracks, except the fetches that wait on a reader
 * opened with OpenOptions.waitMs, which it ends. A seek (kxDromoFileSetParameter with
 * PID_POSITION) may run while another thread fetches samples: fetches and
 * key-frame queries on the tracks that existed when the seek began wait
 * until it ends and then answer from the new position (a track that the
 * seek's own parsing creates answers ERR_RETRY until the seek has ended).
 * Readers opened with kxDromoFileOpenPrvw, and those opened with
 * kxDromoFileOpenFP until their first seek, parse in the calling thread
 * only; calls on one such reader must not overlap.
 *
 * Waiting. No call waits without end, whatever the source holds:
 *  - kxDromoFileOpen reads at most the last 640 KB of the source to learn
 *    its duration, then waits, polling every 5 ms, until about 3 s of every
 *    track is indexed, a sample buffer is full, or the worker has ended.
 *  - A seek (kxDromoFileSetParameter with PID_POSITION) stops the worker,
 *    searches forward from an estimated position in the calling thread,
 *    restarts the worker there and waits, polling every 5 ms, until the
 *    first key frame after the restart is indexed and timed and about 3 s
 *    of every track is indexed (or a sample buffer is full, or the worker
 *    has ended). On a reader opened with OpenOptions.waitMs it waits only
 *    until that key frame and the first sample of every track are indexed:
 *    the worker goes on filling the buffers after the seek returns, and the
 *    fetches wait for the later samples. When it has to step
 *    back, each step goes twice as far as the one before, so a seek makes at
 *    most a few dozen tries before it restarts from the start of the source.
 *  - kxDromoFileOpenFP and kxDromoFileOpenPrvw parse in the calling thread
 *    until the tracks are known, and kxDromoTrackGetNextFramePrvw until one
 *    picture is complete: each at most to the end of the source.
 *  - kxDromoTrackGetSampleByIndex, kxDromoTrackGetSampleByTime and the two
 *    key-frame queries wait while a seek runs on another thread. On a
 *    reader opened with OpenOptions.waitMs, the two fetches also wait up to
 *    that bound for a sample the worker has not indexed yet.
 *  - kxDromoFileClose waits for the worker thread, which notices the stop
 *    after its current parsing step or within the next 64 KB of a search
 *    for a start code, whatever the bytes, and at once while it waits for
 *    sample buffer space.
 *  Every other call returns at once. One wait is the caller's: a source
 *  call answering -2 is repeated at once, without limit, so a source that
 *  answers -2 for ever holds the call that reached it (the worker's calls
 *  are ended by kxDromoFileClose only once the source answers).
 */
#ifndef PSREADER_H
#define PSREADER_H

#include <stdint.h>

#if defined(_WIN32)
#define PSREADER_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define PSREADER_EXPORT __attribute__((visibility("default")))
#else
#define PSREADER_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Every function returns one of these, except the two
 * key-frame queries, which return signed numbers. */
#define ERR_NONE            ((uint32_t)0x00000000u) /* success */
#define ERR_INVALID_ARG     ((uint32_t)0x83000001u) /* null handle or record, no such track, reader cannot be allocated */
#define ERR_NOT_IMPLEMENTED ((uint32_t)0x83000002u) /* the object does not answer this parameter */
#define ERR_END_OF_STREAM   ((uint32_t)0x83000004u) /* no such sample, and parsing has reached the end */
#define ERR_RETRY           ((uint32_t)0x83000005u) /* not indexed yet, or a seek is in progress: ask again later */
#define ERR_UNAVAILABLE     ((uint32_t)0x83000007u) /* opens: the source cannot be opened, or is no program stream with timestamps; kxDromoTrackOpen: an index other than 0 and 1 */
#define ERR_FAILED          ((uint32_t)0x8300FFFFu) /* any other failure */

/* Parameter identifiers (kxDromoFileGetParameter, kxDromoTrackGetParameter,
 * kxDromoFileSetParameter). The value pointer addresses caller memory large
 * enough for the answer. */
#define PID_AUDIO_FORMAT     ((uint32_t)0x40000001u) /* audio, get: uint32 sample rate, channels, bits per sample (16) */
#define PID_AUDIO_CHANNELS   ((uint32_t)0x40000002u) /* audio, get: uint32 channels (1 or 2) */
#define PID_AUDIO_SAMPLERATE ((uint32_t)0x40000003u) /* audio, get: uint32 sample rate in Hz */
#define PID_VIDEO_SIZE       ((uint32_t)0x40000004u) /* video, get: uint32 width, uint32 height */
#define PID_VIDEO_WIDTH      ((uint32_t)0x40000005u) /* video, get: uint32 width */
#define PID_VIDEO_HEIGHT     ((uint32_t)0x40000006u) /* video, get: uint32 height */
#define PID_HEADER_DATA      ((uint32_t)0x40000007u) /* track, get: HeaderData; video copies the sequence header when buffer is not null */
#define PID_DURATION         ((uint32_t)0x40000008u) /* reader: uint32 ms; track: uint64 in 100 ns units */
#define PID_VIDEO_FRAMERATE  ((uint32_t)0x40000009u) /* video, get: uint32 frames per second x 100 */
/* video, get: four uint32, each ratio reduced: the display aspect ratio of
 * the whole picture as shown (numerator, denominator: 16, 9), then the
 * sample aspect ratio of one pixel (64, 45 for 16:9 on 720 x 576), so that
 * width x sample numerator / sample denominator over height is the display
 * ratio. MPEG-2: from aspect_ratio_information, and the sequence display
 * extension's display size where it makes the whole picture 4:3 or 16:9;
 * MPEG-1: from pel_aspect_ratio, the sample ratio the nearest fraction of
 * terms up to 255. All four 0 for a forbidden or reserved aspect code. */
#define PID_VIDEO_ASPECT     ((uint32_t)0x40000010u)
/* video, get: two uint32, the exact frame rate as numerator and denominator
 * (30000, 1001 for 29.97; 25, 1), with an MPEG-2 sequence extension's
 * frame_rate_extension applied; both 0 for a forbidden or reserved code. */
#define PID_VIDEO_FRAMERATE_EXACT ((uint32_t)0x40000011u)
/* video, get: a video sample's presentation time, the time it is shown. The
 * value is a PresentationTime record: the caller sets index (the sample's
 * index, as for kxDromoTrackGetSampleByIndex), the library sets time (ms,
 * counted as sample times are; 0 for a time before their start). Video
 * samples carry their decoding times, in decoding order; a player shows
 * each decoded picture at its presentation time. The PTS of the packet the
 * picture's start code begins in, or, without one, as a decoder that holds
 * each I or P picture until the next one orders them: a B picture is shown
 * when it is decoded, an I or P picture the frames after its decoding that
 * its temporal reference lies after the previous I or P picture's.
 * ERR_NONE; ERR_RETRY and ERR_END_OF_STREAM as a fetch by index answers
 * for that index; ERR_INVALID_ARG for a null value. Like the key-frame
 * queries, it moves the track's lookup cursor to that sample. */
#define PID_VIDEO_PRESENTATION_TIME ((uint32_t)0x40000020u)
#define PID_TRACK_COUNT      ((uint32_t)0x43000001u) /* reader, get: uint32 tracks found (0, 1 or 2) */
#define PID_CODEC            ((uint32_t)0x43000004u) /* track, get: uint32 codec code (see below) */
#define PID_CODEC_TAG        ((uint32_t)0x43000005u) /* track, get: uint32 tag: audio 85, video 0x4745504D ("MPEG") */
#define PID_POSITION         ((uint32_t)0x43000014u) /* reader, set: uint64 time in 100 ns units; seeks there */
#define PID_BUFFER_FULL      ((uint32_t)0x43000022u) /* reader, get: one byte, 1 once a sample buffer was found full */
#define PID_STREAM_LIST      ((uint32_t)0x43000030u) /* reader, get: StreamList, every elementary stream seen at open */

/* Codec codes answered for PID_CODEC and in TrackInfo.codec. */
#define CODEC_MPEG_AUDIO_LAYER1 ((uint32_t)0x800000u)
#define CODEC_MPEG_AUDIO_LAYER2 ((uint32_t)0x400000u)
#define CODEC_MPEG_AUDIO_LAYER3 ((uint32_t)0x200000u)
#define CODEC_MPEG2_VIDEO       ((uint32_t)0x20u)
#define CODEC_MPEG1_VIDEO       ((uint32_t)0x40u)
/* Audio in DVD private stream 1 (tracks opened through kxDromoFileOpenEx
 * only). AC-3 and DTS samples are the coded frames as stored (PID_CODEC_TAG
 * 0x2000 and 0x2001, the WAVE tags); LPCM samples are the PCM as stored:
 * big-endian, interleaved, 20- and 24-bit samples in the DVD's grouped
 * packing (for each pair of sample instants the high 16 bits of every
 * sample, then the low bits: a byte each for 24-bit, a nibble each for
 * 20-bit), PID_CODEC_TAG 1; PID_AUDIO_FORMAT gives the real bits per
 * sample. */
#define CODEC_AC3               ((uint32_t)0x1000000u)
#define CODEC_DTS               ((uint32_t)0x2000000u)
#define CODEC_LPCM              ((uint32_t)0x4000000u)

/* TrackInfo.type */
#define TRACK_TYPE_VIDEO 1u
#define TRACK_TYPE_AUDIO 2u

/* Bit 31 of a video sample's size marks a key frame (an I picture). */
#define SAMPLE_KEY_FRAME ((uint32_t)0x80000000u)

/* Origins of FileOperations.seekSource. */
#define SEEK_FROM_START   1u
#define SEEK_FROM_CURRENT 2u

/* The mode the library passes to openSource. */
#define SOURCE_MODE_READ 4u

/*
 * The caller's source. The library calls only these entries:
 *  openSource(name, 4): returns a handle, or null when the source cannot be
 *      opened. Afterwards the read position is the start of the source.
 *  seekSource(handle, offset, origin): origin SEEK_FROM_START or
 *      SEEK_FROM_CURRENT (forward). Returns >= 0 on success, -2 to ask for
 *      the call to be repeated, any other negative value on failure.
 *  readSource(handle, buffer, count, countRead): reads at the current
 *      position and stores the bytes delivered at *countRead. Returns > 0 on
 *      success, -2 to ask for a repeat, 0 or negative on failure.
 *  reservedEntry: never called.
 *  getSourceSize(handle, 0): the size in bytes.
 *  closeSource(handle): called once for every handle openSource returned;
 *      the result is ignored.
 * Calls for one reader are made from one thread at a time, but not always the
 * same thread (the worker thread, or the thread making a library call).
 */
typedef struct FileOperations {
    void    *(*openSource)(const uint16_t *sourceName, uint32_t mode);
    int32_t  (*seekSource)(void *handle, uint32_t offset, uint32_t origin);
    int32_t  (*readSource)(void *handle, void *buffer, uint32_t count, uint32_t *countRead);
    void     (*reservedEntry)(void);
    uint32_t (*getSourceSize)(void *handle, uint32_t reserved);
    int32_t  (*closeSource)(void *handle);
} FileOperations;

/*
 * The caller's source with 64-bit offsets and size, for sources of 4 GB and
 * more (OpenOptions.fileOps64). The entries answer as those of
 * FileOperations, with the same -2 repeat convention:
 *  openSource(name, 4): a handle, or null.
 *  seekSource(handle, offset, origin): SEEK_FROM_START or SEEK_FROM_CURRENT
 *      (forward); >= 0 success, -2 repeat, other negative values failure.
 *  readSource(handle, buffer, count, countRead): as FileOperations.readSource.
 *  getSourceSize(handle): the size in bytes.
 *  closeSource(handle): once for every handle openSource returned.
 * A reader opened with this table makes no call through the FileOperations
 * table passed beside it (which may then be null).
 */
typedef struct FileOperations64 {
    void    *(*openSource)(const uint16_t *sourceName, uint32_t mode);
    int32_t  (*seekSource)(void *handle, uint64_t offset, uint32_t origin);
    int32_t  (*readSource)(void *handle, void *buffer, uint32_t count, uint32_t *countRead);
    uint64_t (*getSourceSize)(void *handle);
    int32_t  (*closeSource)(void *handle);
} FileOperations64;

/* One sample. buffer (in): where the bytes go, or null to learn the size
 * only; it must hold TrackInfo.maxSampleSize bytes. size (out): bytes
 * delivered, bit 31 set for a key frame. time: out for a fetch by index (ms
 * from the start of the source), in for a fetch by time. filled (out): 1.
 * index: in for a fetch by index, out for a fetch by time.
 * Which time a sample carries: an audio sample (one PES payload) the time
 * its first frame is played, its packet's PTS; a video sample (one picture)
 * its decoding time, so that video times rise in decoding order on every
 * stream: the DTS of the packet its start code begins in, or, where that
 * packet has only a PTS (GStreamer's muxer writes no DTS), the decoding
 * time derived from it (a B picture's own PTS; an I or P picture's the PTS
 * of the I or P picture before it, as ffprobe derives it). Pictures and
 * payloads without a timestamp of their own are timed between their
 * neighbours. A picture's presentation time: PID_VIDEO_PRESENTATION_TIME. */
typedef struct SampleInfo   { uint8_t *buffer; uint32_t size; uint32_t time; uint32_t filled; uint32_t index; } SampleInfo;

/* type: TRACK_TYPE_VIDEO or TRACK_TYPE_AUDIO; codec: as PID_CODEC;
 * reserved: 0; durationMs: track duration; maxSampleSize: the largest sample
 * the track delivers, in bytes. */
typedef struct TrackInfo    { uint32_t type; uint32_t codec; uint32_t reserved; uint32_t durationMs; uint32_t maxSampleSize; } TrackInfo;

/* One whole picture from a preview reader. buffer (in) must hold the video
 * track's maxSampleSize bytes plus 4; size (out) bytes written, beginning
 * with 00 00 01 00 (or, for the first picture after a sequence header that
 * codes another sequence than PID_HEADER_DATA's, with that header, the
 * picture start code after it); time (out) ms from the first timed picture,
 * counting decoding times as video samples do; filled: 1. Video samples
 * fetched by index or time begin the same way, and a sample's picture that
 * follows a sequence end code (00 00 01 B7) and a sequence header is led by
 * that header too (see OPEN_FLAG_PICTURE_HEADERS for every header). */
typedef struct PreviewFrame { uint8_t *buffer; uint32_t size; uint32_t time; uint32_t filled; } PreviewFrame;

/* The PID_HEADER_DATA record: buffer set by the caller (may be null),
 * length set by the library. */
typedef struct HeaderData   { uint8_t *buffer; uint32_t length; } HeaderData;

/* One stream a reader's parse has met (PID_STREAM_LIST). streamId: the PES
 * stream id (0xC0-0xDF MPEG audio, 0xE0-0xEF MPEG video, 0xBD private
 * stream 1, or another stream id of the program stream layer). substreamId: for private stream 1 the first
 * payload byte (0x80-0x87 AC-3, 0x88-0x8F DTS, 0xA0-0xA7 LPCM, 0x20-0x3F
 * subpictures), else 0. kind: STREAM_KIND_. state: STREAM_STATE_. */
typedef struct StreamEntry  { uint8_t streamId; uint8_t substreamId; uint8_t kind; uint8_t state; } StreamEntry;
/* The PID_STREAM_LIST record: entries and capacity set by the caller (entries
 * may be null with capacity 0), count set by the library to the number of
 * streams seen; min(count, capacity) entries are written, in the order the
 * streams first appear in the file. */
typedef struct StreamList   { StreamEntry *entries; uint32_t capacity; uint32_t count; } StreamList;

#define STREAM_KIND_AUDIO      1u
#define STREAM_KIND_VIDEO      2u
#define STREAM_KIND_SUBPICTURE 3u
#define STREAM_KIND_OTHER      4u /* private stream 1 bytes of no known substream; navigation packets (0xBF),
                                   * a stream map (0xBC) or directory (0xFF), the ids from 0xF0 */

#define STREAM_STATE_FOLLOWED     1u /* a track of the reader follows it */
#define STREAM_STATE_NOT_CHOSEN   2u /* another stream of its kind is followed, or the options exclude it */
#define STREAM_STATE_NOT_SUPPORTED 3u /* the library has no track for this kind (subpictures) */
#define STREAM_STATE_NO_FORMAT    4u /* chosen, but no packet showed a format the library reads: an AC-3
                                      * or DTS substream whose first-frame pointer reaches no sync word,
                                      * an LPCM format byte with a reserved sample size, private stream 1
                                      * without a substream header, MPEG audio without a frame header */

/* kxDromoFileOpenEx options. size must be set to the size of the structure
 * the caller knows (sizeof(OpenOptions) of its header); the fields after a
 * smaller size take their defaults (0), so a caller built against an older
 * header keeps working. A size larger than this header's structure, one that
 * ends inside a field, or one that leaves out mode is refused with
 * ERR_INVALID_ARG.
 *
 * mode: OPEN_MODE_WORKER (0) parses ahead on a worker thread as
 *   kxDromoFileOpen; OPEN_MODE_FOREGROUND indexes in the calling thread as
 *   kxDromoFileOpenFP; OPEN_MODE_PREVIEW opens a preview reader as
 *   kxDromoFileOpenPrvw (which has no audio track: audioStream must be
 *   STREAM_CHOICE_DEFAULT or STREAM_CHOICE_NONE).
 *
 * videoStream: which MPEG video stream is followed. STREAM_CHOICE_DEFAULT:
 *   the first one whose payload holds a sequence header followed by a
 *   picture (as kxDromoFileOpen); a stream id 0xE0-0xEF: that one only;
 *   STREAM_CHOICE_NONE: no video track (refused for OPEN_MODE_PREVIEW).
 *   Any other value is refused.
 *
 * audioStream: which audio stream is followed. STREAM_CHOICE_DEFAULT: the
 *   first MPEG audio stream whose payload shows a frame header (as
 *   kxDromoFileOpen: private stream 1 is never followed);
 *   STREAM_CHOICE_FIRST_AUDIO: the first audio stream of any kind whose
 *   format is read (MPEG audio, or AC-3, DTS or LPCM in private stream 1);
 *   a stream id 0xC0-0xDF: that MPEG audio stream only;
 *   STREAM_CHOICE_SUBSTREAM(id) with an AC-3, DTS or LPCM substream id
 *   (0x80-0x8F, 0xA0-0xA7): that private stream 1 substream only;
 *   STREAM_CHOICE_NONE: no audio track. Any other value is refused.
 *
 * A chosen stream that the file does not hold leaves the reader without a
 * track of that kind; PID_STREAM_LIST tells what the file holds.
 *
 * flags: OPEN_FLAG_PICTURE_HEADERS makes every sequence header (the first
 *   one too) lead the video sample of the picture after it, with the
 *   extensions, user data and group of pictures header between them, and a
 *   group of pictures header without a sequence header before it lead its
 *   picture likewise, so that the samples joined are the video elementary
 *   stream from its first sequence header on, byte for byte. Without it a sample is its picture
 *   alone, led only by a sequence header that codes another sequence than
 *   PID_HEADER_DATA's or that follows a sequence end code (00 00 01 B7).
 *   Refused for OPEN_MODE_PREVIEW. Other bits are refused.
 *
 * fileOps64: when not null, the source is opened and read through this
 *   table, with 64-bit positions, and the fileOps argument is not used. A
 *   size that ends after flags but inside this field is refused; callers
 *   that know it pass the size of the structure or
 *   offsetof(OpenOptions, fileOps64) + sizeof(void *).
 *
 * waitMs: 0 (the default): kxDromoTrackGetSampleByIndex and
 *   kxDromoTrackGetSampleByTime answer ERR_RETRY at once for a sample not
 *   indexed yet. Otherwise, while the worker parses, such a fetch waits (it
 *   sleeps, holding no lock a seek needs) until the worker has indexed the
 *   sample and published its bytes, the source has ended, the worker has
 *   created a track (a stream that starts late: the caller can open it
 *   before its first samples go), a seek or kxDromoFileClose starts on
 *   another thread, or waitMs ms have passed; it then answers as a fetch
 *   made at that moment would, and ERR_RETRY when the time ran out, a
 *   track was created, or a seek or Close started. kxDromoFileClose may
 *   then be called while fetches wait on other threads: it ends their
 *   waits and returns once they have answered; no call may begin after it
 *   has. A fetch on a reader whose worker is not running (an index-only
 *   reader before its first seek, or one whose parse has ended) answers at
 *   once. Refused for OPEN_MODE_PREVIEW. The field ends at
 *   offsetof(OpenOptions, waitMs) + 4. */
typedef struct OpenOptions {
    uint32_t size;
    uint32_t mode;
    uint32_t videoStream;
    uint32_t audioStream;
    uint32_t flags;
    const FileOperations64 *fileOps64;
    uint32_t waitMs;
} OpenOptions;

#define OPEN_MODE_WORKER     0u
#define OPEN_MODE_FOREGROUND 1u
#define OPEN_MODE_PREVIEW    2u

#define STREAM_CHOICE_DEFAULT     0u
#define STREAM_CHOICE_NONE        1u
#define STREAM_CHOICE_FIRST_AUDIO 2u
#define STREAM_CHOICE_SUBSTREAM(substreamId) (0xBD00u | (uint32_t)(uint8_t)(substreamId))

#define OPEN_FLAG_PICTURE_HEADERS 1u

/* The PID_VIDEO_PRESENTATION_TIME record: index set by the caller, time set
 * by the library (two uint32 words, so the value of the common
 * GetParameter(id, void *value) call is in and out at once). */
typedef struct PresentationTime { uint32_t index; uint32_t time; } PresentationTime;

/* Opens a source and parses ahead on a worker thread. Returns once about 3 s
 * of each track is indexed (or a buffer is full, or the source ended). A
 * stream met near the source's end is waited for however late it starts
 * (video that begins seconds after the sound), within the same bound, so
 * PID_TRACK_COUNT read once after the open counts it; a stream that starts
 * later still adds its track to PID_TRACK_COUNT when the worker meets it.
 * *readerOut is written only on success. Results: ERR_NONE; ERR_INVALID_ARG
 * (null fileOps or readerOut, no memory for the reader); ERR_UNAVAILABLE, the
 * source is not one to read, in three cases:
 *  - openSource answered null (the source cannot be opened);
 *  - no MPEG audio or video PES packet in the last 640 KB of the source
 *    carries a timestamp (the duration is read from the last one, looked for
 *    back from the end in 64 KB steps), or a seek or read of that search
 *    failed: a source too short to hold one, a program stream that carries
 *    no timestamps, or one of streams of other kinds only, such as a VobSub
 *    file of subpictures;
 *  - no pack header (00 00 01 BA) in the first 256 KB: not a program stream
 *    (a transport stream, an elementary stream, any other file), whatever
 *    packets the search from the end believed it found;
 * ERR_FAILED (no stream could be found: no MPEG audio or MPEG-1/MPEG-2 video
 * stream that can be read, such as a program stream of H.264 video; the
 * worker cannot start; no memory). */
PSREADER_EXPORT uint32_t kxDromoFileOpen(void **readerOut, const uint16_t *sourceName, const FileOperations *fileOps);

/* Opens a source and parses in the calling thread until both tracks are
 * known (or the only track holds 2 s): the parameters, the duration and the
 * index parsed so far are known. Such a reader indexes only: it keeps no
 * sample bytes, before or after a seek. A fetch with a null buffer reports
 * an indexed sample's size and time (ERR_NONE); a fetch with a buffer
 * reports them too but answers ERR_FAILED; a sample past the indexed part
 * answers ERR_RETRY. Nothing parses further until PID_POSITION is set, which
 * starts a worker at that time as kxDromoFileOpen would, but one that never
 * waits for buffer space: it indexes on to the end of the source, and a
 * fetch past the last sample then answers ERR_END_OF_STREAM. The index (a
 * small record per sample) is kept until the next seek or the close.
 * To index a whole source without copying any sample bytes: open it with
 * kxDromoFileOpenFP, set PID_POSITION to 0, then walk each track with
 * kxDromoTrackGetSampleByIndex and a null buffer from index 0 on, asking
 * again after ERR_RETRY, until ERR_END_OF_STREAM. A source in
 * which no stream is found still opens (ERR_NONE) with PID_TRACK_COUNT 0 and
 * the duration of its timestamps, so a caller can learn a file's duration
 * and that it holds nothing to play. Other results: ERR_INVALID_ARG and
 * ERR_UNAVAILABLE as for kxDromoFileOpen; ERR_FAILED (no memory, or the
 * source cannot be positioned at its start). */
PSREADER_EXPORT uint32_t kxDromoFileOpenFP(void **readerOut, const uint16_t *sourceName, const FileOperations *fileOps);

/* Opens a preview reader, which keeps only the video track and hands out
 * whole pictures through kxDromoTrackGetNextFramePrvw, parsing in the
 * calling thread. Results: ERR_INVALID_ARG and ERR_UNAVAILABLE as for
 * kxDromoFileOpen (the same three cases); ERR_FAILED when the source has no
 * MPEG video stream that can be read. */
PSREADER_EXPORT uint32_t kxDromoFileOpenPrvw(void **readerOut, const uint16_t *sourceName, const FileOperations *fileOps);

/* Opens a source as kxDromoFileOpen, kxDromoFileOpenFP or
 * kxDromoFileOpenPrvw by options->mode, following the streams the options
 * choose; a null options pointer opens as kxDromoFileOpen. Results as for
 * the open function of the mode, and ERR_INVALID_ARG for an options size or
 * value this header does not define. */
PSREADER_EXPORT uint32_t kxDromoFileOpenEx(void **readerOut, const uint16_t *sourceName, const FileOperations *fileOps,
                                           const OpenOptions *options);

/* The text of a result code ("ERR_RETRY: not indexed yet, ask again later"),
 * a constant string that lives as long as the library; an unknown code gives
 * "unknown result code". Never null. */
PSREADER_EXPORT const char *kxDromoResultText(uint32_t result);

/* The library's version: major << 16 | minor << 8 | patch (0x000100 for
 * 0.1.0). */
PSREADER_EXPORT uint32_t kxDromoVersion(void);

/* Stops the worker, destroys the tracks, closes the source and frees the
 * reader. Returns ERR_NONE; ERR_INVALID_ARG for a null reader. */
PSREADER_EXPORT uint32_t kxDromoFileClose(void *reader);

/* Reader parameters: only PID_POSITION can be set (a seek; ERR_NONE or
 * ERR_FAILED; a position at or past the end seeks to the end, where every
 * fetch answers ERR_END_OF_STREAM); PID_DURATION (the opening's, from the
 * end of the source; it grows, for the reader and its tracks, when the
 * worker reaches the source's end with samples indexed more than a second
 * past it: a joined recording whose join the opening did not find),
 * PID_TRACK_COUNT,
 * PID_BUFFER_FULL and PID_STREAM_LIST can be read. The stream list holds the
 * streams the indexing parse has met so far: a reader that parses ahead
 * meets those of about the first 3 s at open, an index-only reader those
 * before its tracks were found (more as it indexes on), a preview reader
 * none; ERR_INVALID_ARG for entries null with a capacity. Any other id: ERR_NOT_IMPLEMENTED. A preview
 * reader sets nothing: it answers ERR_NOT_IMPLEMENTED for PID_POSITION too. */
PSREADER_EXPORT uint32_t kxDromoFileSetParameter(void *reader, uint32_t id, void *value);
PSREADER_EXPORT uint32_t kxDromoFileGetParameter(void *reader, uint32_t id, void *value);

/* Index 0: the audio track if there is one, else the video track. Index 1:
 * the video track. *trackOut is always written (null on failure). Results:
 * ERR_NONE; ERR_INVALID_ARG (null reader, no such track: index 1 of a
 * reader with one track); ERR_UNAVAILABLE (an index other than 0 and 1; the
 * only place after the open where this code is answered). */
PSREADER_EXPORT uint32_t kxDromoTrackOpen(void **trackOut, void *reader, int32_t index);

/* Tells the reader that the caller no longer reads the track (the reader
 * argument is not read); the handle stays valid until its reader is closed,
 * so a close comes before kxDromoFileClose. Always ERR_NONE. See "Tracks
 * nobody reads" below. */
PSREADER_EXPORT uint32_t kxDromoTrackClose(void *reader, void *track);

/* In the track functions the reader argument is not read. */

/* Always ERR_NOT_IMPLEMENTED for a track (ERR_INVALID_ARG for a null track). */
PSREADER_EXPORT uint32_t kxDromoTrackSetParameter(void *reader, void *track, uint32_t id, void *value);
/* Track parameters, see the PID_ list. */
PSREADER_EXPORT uint32_t kxDromoTrackGetParameter(void *reader, void *track, uint32_t id, void *value);
/* Fills a TrackInfo. ERR_INVALID_ARG for a null track or record. */
PSREADER_EXPORT uint32_t kxDromoTrackInfo(void *reader, void *track, TrackInfo *info);
/* Reading the samples of a reader opened with kxDromoFileOpen. The worker
 * fills both tracks from one pass over the source and pauses whenever the
 * sample buffer of either track is full; only reading a track's samples
 * frees its buffer. A player that opens both tracks but reads one only
 * (video with the sound off) therefore stalls for good once the other
 * track's buffer is full: its fetches answer ERR_RETRY for ever. Read both
 * open tracks, in time order (fetch next from the track whose next sample is
 * earlier); a fetch with a null buffer does not free buffer space. A track
 * that is not played is best closed (kxDromoTrackClose) or never opened:
 * see "Tracks nobody reads" below.
 *
 * Buffer sizes. A track's sample buffer holds about 5 s of its stream (less
 * for a source shorter than 5 s) at the rate its header
 * gives (an MPEG audio frame header's bit rate, a sequence header's
 * bit_rate; for variable-rate video the source's average), but at no more
 * than twice the rate the source was measured to carry near its end, so a
 * header that claims far more than the stream holds costs no more memory
 * than an honest one; and never less than two of its largest samples, so
 * parsing can always go on while the player reads.
 *
 * Tracks nobody reads. Once the caller has opened a track (kxDromoTrackOpen),
 * a track that it has not opened, or has closed, does not hold the worker
 * back: after a buffer of such a track has stayed full for about 100 ms, its
 * oldest samples' bytes are released as reading them would, and the track
 * keeps a window of its newest samples (most of its buffer: about 5 s). Its
 * index stays whole, so sample counts, times and key frames stay right. A
 * track opened late may thus have lost its first samples' bytes: a fetch of
 * such a sample with a buffer answers ERR_FAILED with size and time filled,
 * as for a sample whose bytes were reused after a later one was read;
 * kxDromoTrackGetSampleByTime or the key frame functions find where its kept
 * samples begin. Until the caller opens its first track, every buffer waits
 * as during the open.
 *
 * Fetches sample sample->index. ERR_NONE; ERR_RETRY (not parsed yet);
 * ERR_END_OF_STREAM (past the last sample). Reading samples in index order
 * lets the worker reuse their buffer space. */
PSREADER_EXPORT uint32_t kxDromoTrackGetSampleByIndex(void *reader, void *track, SampleInfo *sample);
/* Fetches the first sample whose time is at or after sample->time and
 * reports its index. Results as for kxDromoTrackGetSampleByIndex. */
PSREADER_EXPORT uint32_t kxDromoTrackGetSampleByTime(void *reader, void *track, SampleInfo *sample);
/* 1 when the sample at index is a key frame, else 0 (audio: always 0). */
PSREADER_EXPORT int32_t  kxDromoTrackIsKeyFrame(void *reader, void *track, uint32_t index);
/* The next key frame after index (direction 1) or the last at or before it
 * (direction -1). -1: none (none at or before index; none after it and
 * parsing has ended; a bad direction; an audio track); -2: none yet, more
 * samples may come. */
PSREADER_EXPORT int32_t  kxDromoTrackGetNextKeyFrame(void *reader, void *track, uint32_t index, int32_t direction);
/* Preview readers only: the next whole picture, in stream order, from the
 * first picture with a time on (the B pictures right after a first I
 * picture are skipped). The end of the source closes the last picture, which
 * is delivered like the others when it is whole (the source does not end
 * inside a pack or packet, which may have cut it) and within maxSampleSize;
 * a picture larger than that is skipped. ERR_NONE; ERR_END_OF_STREAM once
 * every picture has been delivered, and for every later call; ERR_FAILED
 * (no video); ERR_NOT_IMPLEMENTED (not a preview reader). The track argument
 * is not read. */
PSREADER_EXPORT uint32_t kxDromoTrackGetNextFramePrvw(void *reader, void *track, PreviewFrame *frame);

#ifdef __cplusplus
}
#endif

#endif /* PSREADER_H */
