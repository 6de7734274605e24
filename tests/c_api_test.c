/* The public header from C99: every exported function bound to a pointer of
 * exactly its declared type, the records' layout, and the null-handle
 * answers through the shared library. */
#include <stddef.h>
#include <stdio.h>

#include "psreader.h"

/* Layout rules are settled while compiling: a false condition gives the typedef an array size of
   -1, which stops the build. What needs a running library is checked in main, which calls through
   typed pointers and hands each answer to expect. That helper adds failed checks to one counter,
   and the counter decides the exit status. */
#define STATIC_CHECK(name, cond) typedef char name[(cond) ? 1 : -1]

STATIC_CHECK(sample_buffer_first, offsetof(SampleInfo, buffer) == 0);
STATIC_CHECK(sample_size, offsetof(SampleInfo, size) == sizeof(uint8_t *));
STATIC_CHECK(sample_time, offsetof(SampleInfo, time) == sizeof(uint8_t *) + 4);
STATIC_CHECK(sample_filled, offsetof(SampleInfo, filled) == sizeof(uint8_t *) + 8);
STATIC_CHECK(sample_index, offsetof(SampleInfo, index) == sizeof(uint8_t *) + 12);
STATIC_CHECK(track_info_size, sizeof(TrackInfo) == 20);
STATIC_CHECK(track_info_duration, offsetof(TrackInfo, durationMs) == 12);
STATIC_CHECK(track_info_max, offsetof(TrackInfo, maxSampleSize) == 16);
STATIC_CHECK(preview_like_sample, offsetof(PreviewFrame, filled) == offsetof(SampleInfo, filled));
STATIC_CHECK(header_length, offsetof(HeaderData, length) == sizeof(uint8_t *));
STATIC_CHECK(ops_read, offsetof(FileOperations, readSource) == 2 * sizeof(void *));
STATIC_CHECK(ops_close, offsetof(FileOperations, closeSource) == 5 * sizeof(void *));
STATIC_CHECK(ops_size, sizeof(FileOperations) == 6 * sizeof(void *));
STATIC_CHECK(options_flags_end, offsetof(OpenOptions, flags) == 16);
STATIC_CHECK(options_ops64, offsetof(OpenOptions, fileOps64) == (sizeof(void *) == 8 ? 24 : 20));
STATIC_CHECK(options_wait, offsetof(OpenOptions, waitMs) == offsetof(OpenOptions, fileOps64) + sizeof(void *));
STATIC_CHECK(ops64_size, offsetof(FileOperations64, getSourceSize) == 3 * sizeof(void *));
STATIC_CHECK(options_audio, offsetof(OpenOptions, audioStream) == 12);
STATIC_CHECK(stream_entry_size, sizeof(StreamEntry) == 4);
STATIC_CHECK(stream_list_count, offsetof(StreamList, count) == sizeof(StreamEntry *) + 4);

static int failures = 0;

/* A failed check is printed and counted but does not stop the run, so one run reports all of them. */
static void expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    uint32_t (*fileOpen)(void **, const uint16_t *, const FileOperations *) = kxDromoFileOpen;
    uint32_t (*fileOpenFP)(void **, const uint16_t *, const FileOperations *) = kxDromoFileOpenFP;
    uint32_t (*fileOpenPrvw)(void **, const uint16_t *, const FileOperations *) = kxDromoFileOpenPrvw;
    uint32_t (*fileClose)(void *) = kxDromoFileClose;
    uint32_t (*fileSet)(void *, uint32_t, void *) = kxDromoFileSetParameter;
    uint32_t (*fileGet)(void *, uint32_t, void *) = kxDromoFileGetParameter;
    uint32_t (*trackOpen)(void **, void *, int32_t) = kxDromoTrackOpen;
    uint32_t (*trackClose)(void *, void *) = kxDromoTrackClose;
    uint32_t (*trackSet)(void *, void *, uint32_t, void *) = kxDromoTrackSetParameter;
    uint32_t (*trackGet)(void *, void *, uint32_t, void *) = kxDromoTrackGetParameter;
    uint32_t (*trackInfo)(void *, void *, TrackInfo *) = kxDromoTrackInfo;
    uint32_t (*byIndex)(void *, void *, SampleInfo *) = kxDromoTrackGetSampleByIndex;
    uint32_t (*byTime)(void *, void *, SampleInfo *) = kxDromoTrackGetSampleByTime;
    int32_t (*isKey)(void *, void *, uint32_t) = kxDromoTrackIsKeyFrame;
    int32_t (*nextKey)(void *, void *, uint32_t, int32_t) = kxDromoTrackGetNextKeyFrame;
    uint32_t (*nextFrame)(void *, void *, PreviewFrame *) = kxDromoTrackGetNextFramePrvw;
    uint32_t (*fileOpenEx)(void **, const uint16_t *, const FileOperations *, const OpenOptions *) = kxDromoFileOpenEx;
    const char *(*resultText)(uint32_t) = kxDromoResultText;
    uint32_t (*version)(void) = kxDromoVersion;
    OpenOptions options = {sizeof(OpenOptions), OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_SUBSTREAM(0x80),
                           OPEN_FLAG_PICTURE_HEADERS, NULL, 0};

    void *handle = (void *)&failures;
    uint32_t value = 0;
    TrackInfo info;
    SampleInfo sample;
    PreviewFrame frame;
    const uint16_t name[] = {'x', 0};

    expect(fileOpen(&handle, name, NULL) == ERR_INVALID_ARG, "open with null table");
    expect(fileOpenFP(&handle, name, NULL) == ERR_INVALID_ARG, "open FP with null table");
    expect(fileOpenPrvw(&handle, name, NULL) == ERR_INVALID_ARG, "open preview with null table");
    expect(fileOpenEx(&handle, name, NULL, &options) == ERR_INVALID_ARG, "open with options and null table");
    options.size = sizeof(OpenOptions) + 4;
    expect(fileOpenEx(&handle, name, NULL, &options) == ERR_INVALID_ARG, "open with options of unknown size");
    expect(handle == (void *)&failures, "failed opens leave the handle untouched");
    expect(resultText(ERR_RETRY) != NULL && resultText(0x12345678u) != NULL, "result texts");
    expect(version() == kxDromoVersion(), "version");
    expect(fileClose(NULL) == ERR_INVALID_ARG, "close null");
    expect(fileSet(NULL, PID_POSITION, &value) == ERR_INVALID_ARG, "set on null reader");
    expect(fileGet(NULL, PID_DURATION, &value) == ERR_INVALID_ARG, "get on null reader");
    expect(trackOpen(&handle, NULL, 0) == ERR_INVALID_ARG, "track open on null reader");
    expect(trackClose(NULL, NULL) == ERR_NONE, "track close");
    expect(trackSet(NULL, NULL, PID_POSITION, &value) == ERR_INVALID_ARG, "track set on null");
    expect(trackGet(NULL, NULL, PID_CODEC, &value) == ERR_INVALID_ARG, "track get on null");
    expect(trackInfo(NULL, NULL, &info) == ERR_INVALID_ARG, "track info on null");
    expect(byIndex(NULL, NULL, &sample) == ERR_INVALID_ARG, "by index on null");
    expect(byTime(NULL, NULL, &sample) == ERR_INVALID_ARG, "by time on null");
    expect(isKey(NULL, NULL, 0) == 0, "key frame on null");
    expect(nextKey(NULL, NULL, 0, 1) == -1, "next key frame on null");
    expect(nextFrame(NULL, NULL, &frame) == ERR_INVALID_ARG, "preview frame on null");

    if (failures == 0) printf("C interface: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
