// The benchmark's player of psreader: opening, the player loop with timed naps,
// seeks and the bit rates the stream headers announce.
#include "our_player.h"

#include <time.h>

#include <algorithm>

#include "file_source.h"
#include "heap_meter.h"
#include "psreader.h"

namespace bench {

namespace {

constexpr int AUDIO = 0;
constexpr int VIDEO = 1;

// How long the player sleeps when neither track has a sample ready: 0.1 ms,
// then 0.2 ms while nothing comes. Short, because the parse-ahead fills a
// ring of 5 s in a few milliseconds, and a ring found full makes it wait
// 100 ms before it looks again: a player that slept longer would measure
// those waits rather than the demultiplexing.
constexpr long FIRST_NAP_NS = 100000;
constexpr long LONGEST_NAP_NS = 200000;

void Nap(long* napNs) {
    timespec nap = {0, *napNs};
    nanosleep(&nap, nullptr);
    if (*napNs < LONGEST_NAP_NS) *napNs *= 2;
}

void NapOnRetry() {
    long napNs = FIRST_NAP_NS;
    Nap(&napNs);
}

double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Bit rate of an MPEG audio frame header at the first frame sync of data.
std::uint32_t AudioHeaderBitRate(const std::vector<std::uint8_t>& data) {
    static const std::uint16_t kbits[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 Layers II, III
    };
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) continue;
        unsigned version = (data[i + 1] >> 3) & 3;  // 3: MPEG-1
        unsigned layer = (data[i + 1] >> 1) & 3;    // 3: Layer I, 2: II, 1: III
        unsigned index = data[i + 2] >> 4;
        if (layer == 0 || index == 0 || index == 15 || version == 1) continue;
        unsigned row = version == 3 ? 3 - layer : (layer == 3 ? 3 : 4);
        return kbits[row][index] * 1000u;
    }
    return 0;
}

}  // namespace

OurPlayer::OurPlayer(std::uint32_t waitMs) : waitMs(waitMs) {
    buffers[AUDIO].resize(PLAYER_BUFFER_SIZE);
    buffers[VIDEO].resize(PLAYER_BUFFER_SIZE);
    // A PES payload holds at most 65535 bytes; reserved here so that keeping
    // the first one allocates nothing while samples are delivered.
    firstAudio.reserve(0x10000);
}

OurPlayer::~OurPlayer() { Close(); }

bool OurPlayer::Open(const std::string& path, std::string* error) {
    Close();
    firstAudio.clear();
    std::vector<std::uint16_t> name = FileSource::Utf16Path(path);
    OpenOptions options = {sizeof(OpenOptions),
                           OPEN_MODE_WORKER,
                           STREAM_CHOICE_DEFAULT,
                           STREAM_CHOICE_DEFAULT,
                           0,
                           FileSource::Operations(),
                           waitMs};
    std::uint32_t result = kxDromoFileOpenEx(&reader, name.data(), nullptr, &options);
    if (result != ERR_NONE) {
        reader = nullptr;
        *error = "kxDromoFileOpenEx failed";
        return false;
    }
    std::uint32_t count = 0;
    kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &count);
    kxDromoFileGetParameter(reader, PID_DURATION, &durationMs);
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(count) && index < 2; ++index) {
        void* handle = nullptr;
        if (kxDromoTrackOpen(&handle, reader, index) != ERR_NONE) continue;
        TrackInfo info{};
        kxDromoTrackInfo(reader, handle, &info);
        const int which = info.type == TRACK_TYPE_AUDIO ? AUDIO : VIDEO;
        tracks[which] = psreader::test::PlayTrack();
        tracks[which].handle = handle;
        tracks[which].info = info;
        counts[which] = Counts();
    }
    if (tracks[AUDIO].handle == nullptr && tracks[VIDEO].handle == nullptr) {
        *error = "no track";
        Close();
        return false;
    }
    return true;
}

void OurPlayer::Close() {
    if (reader != nullptr) kxDromoFileClose(reader);
    reader = nullptr;
    for (int which : {AUDIO, VIDEO}) {
        tracks[which] = psreader::test::PlayTrack();
        counts[which] = Counts();
    }
}

// The benchmark's part of the player loop: fetches into the player's
// buffers, counted, and naps timed into the result. Without a result (the
// first samples after an open or a seek) every nap is the shortest.
class OurPlayer::Client : public psreader::test::PlayClient {
public:
    Client(OurPlayer& player, DemuxResult* result) : player(player), result(result) {}

    psreader::test::Fetched Fetch(int which, psreader::test::PlayTrack& track, std::uint32_t* time) override {
        SampleInfo sample = {player.buffers[which].data(), 0, 0, 0, track.next};
        const std::uint32_t answer = kxDromoTrackGetSampleByIndex(player.reader, track.handle, &sample);
        if (answer == ERR_RETRY) return psreader::test::Fetched::NotReady;
        napNs = FIRST_NAP_NS;
        if (answer != ERR_NONE) {
            failed = failed || answer != ERR_END_OF_STREAM;
            return psreader::test::Fetched::Ended;
        }
        const std::uint32_t size = sample.size & ~SAMPLE_KEY_FRAME;
        if (result != nullptr && size > track.info.maxSampleSize) ++result->oversize;
        player.counts[which].bytes += size;
        ++player.counts[which].count;
        if (which == AUDIO && player.firstAudio.empty()) {
            player.firstAudio.assign(player.buffers[which].begin(), player.buffers[which].begin() + size);
        }
        *time = sample.time;
        return psreader::test::Fetched::Sample;
    }

    void Idle() override {
        if (result == nullptr) {
            NapOnRetry();
            return;
        }
        ++result->retries;
        std::int64_t before = MonotonicNs();
        std::int64_t cpuBefore = ThreadCpuNs();
        Nap(&napNs);
        result->napCpuMs += Ms(ThreadCpuNs() - cpuBefore);
        result->napMs += Ms(MonotonicNs() - before);
    }

    bool failed = false;

private:
    OurPlayer& player;
    DemuxResult* result;
    long napNs = FIRST_NAP_NS;
};

namespace {

// The tracks were found when the reader opened; no more appear.
psreader::test::PlayLimits OpenedTracks() {
    psreader::test::PlayLimits limits;
    limits.findLateTracks = false;
    limits.waitForATrack = false;
    return limits;
}

}  // namespace

bool OurPlayer::FirstSamples() {
    Client client(*this, nullptr);
    psreader::test::PlayLimits limits = OpenedTracks();
    limits.maxSamples = 1;
    psreader::test::PlayTracks(reader, tracks, client, limits);
    if (client.failed) return false;
    for (const psreader::test::PlayTrack& track : tracks) {
        if (track.handle != nullptr && track.next == 0) return false;
    }
    return true;
}

DemuxResult OurPlayer::PlayAll() {
    DemuxResult result;
    for (psreader::test::PlayTrack& track : tracks) track.ended = false;
    Client client(*this, &result);
    std::int64_t allocations = HeapMeter::Allocations();
    psreader::test::PlayTracks(reader, tracks, client, OpenedTracks());
    result.allocations = HeapMeter::Allocations() - allocations;
    std::uint8_t full = 0;
    kxDromoFileGetParameter(reader, PID_BUFFER_FULL, &full);
    result.bufferFull = full != 0;
    for (int which : {AUDIO, VIDEO}) {
        result.samples[which] = counts[which].count;
        result.bytes[which] = counts[which].bytes;
    }
    result.ok = true;
    return result;
}

PacedResult OurPlayer::PlayPaced(double speed) {
    PacedResult result;
    result.speed = speed;
    const std::int64_t start = MonotonicNs();
    bool ended[2] = {tracks[AUDIO].handle == nullptr, tracks[VIDEO].handle == nullptr};
    std::uint32_t next[2] = {0, 0};
    std::uint32_t dueMs[2] = {0, 0};  // time of the next sample, once its size query answered
    bool known[2] = {false, false};
    while (!ended[AUDIO] || !ended[VIDEO]) {
        // Learn each track's next sample time (a fetch without a buffer),
        // then hand out the earlier one when it is due.
        bool failed = false;
        for (int which : {AUDIO, VIDEO}) {
            if (ended[which] || known[which]) continue;
            SampleInfo probe = {nullptr, 0, 0, 0, next[which]};
            const std::uint32_t answer = kxDromoTrackGetSampleByIndex(reader, tracks[which].handle, &probe);
            if (answer == ERR_NONE) {
                dueMs[which] = probe.time;
                known[which] = true;
            } else if (answer != ERR_RETRY) {
                ended[which] = true;
                failed = failed || answer != ERR_END_OF_STREAM;
            }
        }
        if (failed) return result;
        int which = -1;
        for (int t : {AUDIO, VIDEO}) {
            if (!ended[t] && known[t] && (which < 0 || dueMs[t] < dueMs[which])) which = t;
        }
        const double elapsedMs = Ms(MonotonicNs() - start);
        // The earliest due time of a track whose next sample is not indexed
        // yet: that sample is late from then on.
        double firstDue = -1;
        for (int t : {AUDIO, VIDEO}) {
            if (ended[t] || known[t]) continue;
            const double due = (next[t] == 0 ? 0 : tracks[t].lastTime) / speed;
            if (firstDue < 0 || due < firstDue) firstDue = due;
        }
        if (firstDue >= 0 && firstDue <= elapsedMs && (which < 0 || firstDue <= dueMs[which] / speed)) {
            // Due, and the reader has nothing for it: what a player at this
            // speed sees as ERR_RETRY.
            ++result.retries;
            const std::int64_t before = MonotonicNs();
            NapOnRetry();
            result.retryWaitMs += Ms(MonotonicNs() - before);
            continue;
        }
        if (which < 0) {
            NapOnRetry();
            continue;
        }
        const double due = dueMs[which] / speed;
        if (due > elapsedMs) {
            const auto waitNs = static_cast<long>((due - elapsedMs) * 1e6);
            timespec nap = {waitNs / 1000000000L, waitNs % 1000000000L};
            nanosleep(&nap, nullptr);
        }
        SampleInfo sample = {buffers[which].data(), 0, 0, 0, next[which]};
        const std::uint32_t answer = kxDromoTrackGetSampleByIndex(reader, tracks[which].handle, &sample);
        if (answer != ERR_NONE) return result;
        result.lateMs = std::max(result.lateMs, Ms(MonotonicNs() - start) - due);
        tracks[which].lastTime = sample.time;
        ++next[which];
        ++result.samples;
        known[which] = false;
    }
    result.wallMs = Ms(MonotonicNs() - start);
    result.ok = true;
    return result;
}

SeekResult OurPlayer::Seek(std::uint32_t ms) {
    SeekResult result;
    for (psreader::test::PlayTrack& track : tracks) {
        track.next = 0;
        track.lastTime = 0;
        track.ended = false;
    }
    FileSource::Reset();
    std::int64_t start = MonotonicNs();
    std::uint64_t position = static_cast<std::uint64_t>(ms) * 10000u;
    std::uint32_t answer = kxDromoFileSetParameter(reader, PID_POSITION, &position);
    std::int64_t returned = MonotonicNs();
    if (answer != ERR_NONE || !FirstSamples()) return result;
    std::int64_t done = MonotonicNs();
    IoCounts io = FileSource::Counts();
    result.ok = true;
    result.totalMs = Ms(done - start);
    result.callMs = Ms(returned - start);
    if (io.firstCallerReadNs != 0) {
        result.stopMs = Ms(io.firstCallerReadNs - start);
        if (io.firstWorkerReadNs != 0) result.searchMs = Ms(io.firstWorkerReadNs - io.firstCallerReadNs);
    }
    result.searchBytes = io.callerBytes;
    result.totalBytes = io.callerBytes + io.workerBytes;
    const psreader::test::PlayTrack& shown = tracks[VIDEO].handle != nullptr ? tracks[VIDEO] : tracks[AUDIO];
    result.landedMs = shown.lastTime;
    return result;
}

std::uint32_t OurPlayer::VideoBitRate() const {
    if (tracks[VIDEO].handle == nullptr) return 0;
    HeaderData header = {nullptr, 0};
    kxDromoTrackGetParameter(reader, tracks[VIDEO].handle, PID_HEADER_DATA, &header);
    std::vector<std::uint8_t> bytes(header.length);
    header.buffer = bytes.data();
    if (header.length < 12 ||
        kxDromoTrackGetParameter(reader, tracks[VIDEO].handle, PID_HEADER_DATA, &header) != ERR_NONE) {
        return 0;
    }
    // Sequence header: 00 00 01 B3, 12 bits width, 12 bits height, 4 bits
    // aspect, 4 bits frame rate, then 18 bits of bit rate in 400 bit/s units.
    std::uint32_t value = (static_cast<std::uint32_t>(bytes[8]) << 10) | (bytes[9] << 2) | (bytes[10] >> 6);
    if (value == 0x3FFFF) return 0;  // variable rate
    return value * 400u;
}

std::uint32_t OurPlayer::AudioBitRate() const { return AudioHeaderBitRate(firstAudio); }

}  // namespace bench
