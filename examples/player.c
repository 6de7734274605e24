/*
 * A minimal player loop over the psreader C interface: open a program
 * stream through our own file operations, find the tracks, read the audio
 * and video samples interleaved (asking again on ERR_RETRY), seek to the
 * middle, read on, close.
 *
 *     cc player.c $(pkg-config --cflags --libs psreader) -o player
 *     ./player movie.mpg
 */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <psreader.h>

/* ---- The source: FileOperations over stdio ------------------------------
 * The library hands our openSource the name we gave it, unchanged, and never
 * looks inside; so this example stores each byte of the path in one UTF-16
 * unit and reads it back the same way. */

static void *OpenSource(const uint16_t *name, uint32_t mode) {
    char path[4096];
    size_t i = 0;
    (void)mode; /* always SOURCE_MODE_READ */
    while (name[i] != 0 && i + 1 < sizeof path) {
        path[i] = (char)name[i];
        ++i;
    }
    path[i] = '\0';
    return fopen(path, "rb");
}

static int32_t SeekSource(void *handle, uint32_t offset, uint32_t origin) {
    int whence = origin == SEEK_FROM_START ? SEEK_SET : SEEK_CUR;
    return fseek((FILE *)handle, (long)offset, whence) == 0 ? 0 : -1;
}

static int32_t ReadSource(void *handle, void *buffer, uint32_t count, uint32_t *countRead) {
    size_t got = fread(buffer, 1, count, (FILE *)handle);
    *countRead = (uint32_t)got;
    return got > 0 ? 1 : 0; /* nothing delivered: the end, or an error */
}

static uint32_t SourceSize(void *handle, uint32_t reserved) {
    FILE *file = (FILE *)handle;
    long here = ftell(file);
    long size;
    (void)reserved;
    fseek(file, 0, SEEK_END);
    size = ftell(file);
    fseek(file, here, SEEK_SET);
    return size < 0 ? 0 : (uint32_t)size;
}

static int32_t CloseSource(void *handle) { return fclose((FILE *)handle) == 0 ? 0 : -1; }

static const FileOperations kFileOps = {OpenSource, SeekSource, ReadSource, NULL, SourceSize, CloseSource};

/* ---- Playing -------------------------------------------------------------- */

typedef struct Track {
    void *handle;
    TrackInfo info;
    uint8_t *buffer;
    uint32_t capacity;
    uint32_t next; /* index of the next sample */
    uint32_t samples, keyFrames;
    uint64_t bytes;
    uint32_t lastTime;
    int ended;
} Track;

static void SleepMs(long ms) {
    struct timespec pause = {0, ms * 1000000L};
    nanosleep(&pause, NULL);
}

/* Fetches the track's next sample. Returns the library's result. */
static uint32_t ReadNext(void *reader, Track *track) {
    SampleInfo sample = {NULL, 0, 0, 0, track->next};
    uint32_t size;
    /* A null buffer asks for the size only; grow the buffer when needed. */
    uint32_t result = kxDromoTrackGetSampleByIndex(reader, track->handle, &sample);
    if (result != ERR_NONE) return result;
    size = sample.size & ~SAMPLE_KEY_FRAME;
    if (size > track->capacity) {
        uint8_t *bigger = realloc(track->buffer, size);
        if (bigger == NULL) return ERR_FAILED;
        track->buffer = bigger;
        track->capacity = size;
    }
    sample.buffer = track->buffer;
    result = kxDromoTrackGetSampleByIndex(reader, track->handle, &sample);
    if (result != ERR_NONE) return result;
    /* A real player decodes track->buffer here. */
    track->samples += 1;
    track->bytes += sample.size & ~SAMPLE_KEY_FRAME;
    track->keyFrames += (sample.size & SAMPLE_KEY_FRAME) != 0;
    track->lastTime = sample.time;
    track->next += 1;
    return ERR_NONE;
}

/* Reads the tracks in turn until all have ended or one has reached untilMs.
 * Every track must be read along: the worker stops parsing while either
 * track's buffer is full, so a player that left one track behind would wait
 * for ever on the other. */
static int Play(void *reader, Track *tracks, int count, uint32_t untilMs) {
    int active = count;
    while (active > 0) {
        int progress = 0;
        int i;
        active = 0;
        for (i = 0; i < count; ++i) {
            uint32_t result;
            if (tracks[i].ended) continue;
            ++active;
            result = ReadNext(reader, &tracks[i]);
            if (result == ERR_NONE) {
                if (tracks[i].lastTime >= untilMs) return 1;
                progress = 1;
            } else if (result == ERR_END_OF_STREAM) {
                tracks[i].ended = 1;
            } else if (result != ERR_RETRY) {
                fprintf(stderr, "sample %u: error 0x%08X\n", (unsigned)tracks[i].next, (unsigned)result);
                return 0;
            }
        }
        if (active > 0 && !progress) SleepMs(1); /* parsing is behind: ask again soon */
    }
    return 1;
}

static void Report(const char *when, const Track *tracks, int count) {
    int i;
    for (i = 0; i < count; ++i) {
        printf("%s %s: %u samples, %llu bytes, %u key frames, last at %u ms\n", when,
               tracks[i].info.type == TRACK_TYPE_VIDEO ? "video" : "audio", (unsigned)tracks[i].samples,
               (unsigned long long)tracks[i].bytes, (unsigned)tracks[i].keyFrames, (unsigned)tracks[i].lastTime);
    }
}

int main(int argc, char **argv) {
    uint16_t name[4096];
    void *reader = NULL;
    uint32_t result, trackCount = 0, durationMs = 0;
    Track tracks[2];
    int count = 0, i;
    size_t n;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.mpg\n", argv[0]);
        return 2;
    }
    for (n = 0; argv[1][n] != '\0' && n + 1 < sizeof name / sizeof name[0]; ++n) name[n] = (unsigned char)argv[1][n];
    name[n] = 0;

    result = kxDromoFileOpen(&reader, name, &kFileOps);
    if (result != ERR_NONE) {
        fprintf(stderr, "%s: cannot open (0x%08X)\n", argv[1], (unsigned)result);
        return 1;
    }
    kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &trackCount);
    kxDromoFileGetParameter(reader, PID_DURATION, &durationMs);
    printf("%s: %u tracks, %u ms\n", argv[1], (unsigned)trackCount, (unsigned)durationMs);

    /* Index 0 is the audio track (or the video track when there is no
     * audio); index 1 is the video track. */
    memset(tracks, 0, sizeof tracks);
    for (i = 0; i < (int)trackCount && i < 2; ++i) {
        if (kxDromoTrackOpen(&tracks[count].handle, reader, i) != ERR_NONE) continue;
        kxDromoTrackInfo(reader, tracks[count].handle, &tracks[count].info);
        ++count;
    }

    /* Play the first half, then seek to the middle and play to the end. */
    if (!Play(reader, tracks, count, durationMs / 2)) return 1;
    Report("before the seek", tracks, count);
    {
        uint64_t position = (uint64_t)(durationMs / 2) * 10000; /* 100 ns units */
        result = kxDromoFileSetParameter(reader, PID_POSITION, &position);
        if (result != ERR_NONE) {
            fprintf(stderr, "seek failed (0x%08X)\n", (unsigned)result);
            return 1;
        }
    }
    /* After a seek the indexes start again at 0 from the new position. */
    for (i = 0; i < count; ++i) {
        tracks[i].next = 0;
        tracks[i].ended = 0;
        tracks[i].samples = tracks[i].keyFrames = 0;
        tracks[i].bytes = 0;
    }
    if (!Play(reader, tracks, count, 0xFFFFFFFFu)) return 1;
    Report("after the seek", tracks, count);

    for (i = 0; i < count; ++i) {
        kxDromoTrackClose(reader, tracks[i].handle);
        free(tracks[i].buffer);
    }
    kxDromoFileClose(reader); /* ends every track handle too */
    return 0;
}
