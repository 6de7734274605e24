// The fuzz targets' entry logic: open, play, index, preview or misbehave
// through the source as the input chooses, and report what broke.
#include "fuzz_targets.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fuzz_player.h"
#include "fuzz_source.h"
#include "memory/node_pool.h"
#include "platform/platform.h"
#include "psreader.h"
#include "tracks/sample_index_node.h"

namespace psreader {
namespace fuzz {

namespace {

// No sample for this long while the tracks answer ERR_RETRY is a hang.
constexpr auto STALL_LIMIT = std::chrono::seconds(10);
// One whole input, open to close, taking longer than this is a hang too,
// however steadily it went on (below libFuzzer's -timeout in
// run_fuzzers.sh, so the report says what took so long).
constexpr auto INPUT_LIMIT = std::chrono::seconds(20);
// A close stops the worker, which gives way within one 64 KB search window
// or at once while it waits for ring space: anything longer holds the
// caller.
constexpr auto CLOSE_LIMIT = std::chrono::seconds(2);
// Samples read per track after a seek: enough to run the restarted worker
// through the ring more than once, few enough to keep runs short.
constexpr std::size_t SAMPLES_AFTER_SEEK = 400;
constexpr std::size_t ALL_SAMPLES = static_cast<std::size_t>(-1);
constexpr std::size_t PREVIEW_FRAMES = 5000;

enum class OpenKind { Play, Foreground, Preview };

// Heap blocks the library holds, not counting the node pool's blocks and
// their records, which stay for the life of the process.
long HeldBlocks() { return platform::LiveAllocations() - 2 * static_cast<long>(NodePool::Global().BlockCount()); }

// The control bytes that choose seek times and (the fourth from the end) the
// open's options: from the end of the input, so that a committed stream is
// a seed as it is.
struct Hints {
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    std::uint32_t Word() const {
        return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    }
};

Hints TailHints(const std::uint8_t* data, std::size_t size) {
    Hints hints;
    for (std::size_t i = 0; i < 4 && i < size; ++i) hints.bytes[i] = data[size - 1 - i];
    return hints;
}

// A seek target: a fraction (0 to 2) of the duration, so that both seeks
// inside the stream and past its end are tried.
std::uint32_t SeekTime(void* reader, std::uint8_t hint) {
    std::uint32_t duration = 0;
    kxDromoFileGetParameter(reader, PID_DURATION, &duration);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(duration) * hint / 128u);
}

// The parse-ahead and index-only readers open as the plain functions do, or
// (the hint's low bits) through the options: following the first audio
// stream of any kind, DVD audio in private stream 1 included, and keeping
// the headers in front of the pictures.
std::uint32_t Open(OpenKind kind, void** reader, FuzzSource& source, std::uint8_t hint) {
    if (kind != OpenKind::Preview && (hint & 3) != 0) {
        const OpenOptions options = {
            sizeof(OpenOptions), kind == OpenKind::Play ? OPEN_MODE_WORKER : OPEN_MODE_FOREGROUND,
            STREAM_CHOICE_DEFAULT, (hint & 1) != 0 ? STREAM_CHOICE_FIRST_AUDIO : STREAM_CHOICE_DEFAULT,
            (hint & 2) != 0 ? OPEN_FLAG_PICTURE_HEADERS : 0u, nullptr, 0};
        return kxDromoFileOpenEx(reader, source.Name(), FuzzSource::Operations(), &options);
    }
    switch (kind) {
    case OpenKind::Play:
        return kxDromoFileOpen(reader, source.Name(), FuzzSource::Operations());
    case OpenKind::Foreground:
        return kxDromoFileOpenFP(reader, source.Name(), FuzzSource::Operations());
    case OpenKind::Preview:
        return kxDromoFileOpenPrvw(reader, source.Name(), FuzzSource::Operations());
    }
    return ERR_FAILED;
}

// What happens between a successful open and the close.
void Exercise(OpenKind kind, void* reader, const Hints& hints, FuzzPlayer& player) {
    player.Query(hints.Word());
    switch (kind) {
    case OpenKind::Play:
        player.Play(FuzzPlayer::Mode::Playing, ALL_SAMPLES);
        player.Seek(SeekTime(reader, hints.bytes[0]));
        player.Play(FuzzPlayer::Mode::Playing, SAMPLES_AFTER_SEEK);
        player.Query(hints.Word() >> 8);
        player.Seek(static_cast<std::uint32_t>(hints.bytes[1]) << 8 | hints.bytes[2]);
        player.Play(FuzzPlayer::Mode::Playing, SAMPLES_AFTER_SEEK);
        break;
    case OpenKind::Foreground:
        player.Play(FuzzPlayer::Mode::IndexSoFar, ALL_SAMPLES);
        // From the seek on the worker indexes to the end of the source,
        // however little is read: the whole index can be walked.
        player.Seek(SeekTime(reader, hints.bytes[0]));
        player.Play(FuzzPlayer::Mode::Indexing, ALL_SAMPLES);
        player.Query(hints.Word() >> 8);
        break;
    case OpenKind::Preview:
        player.Preview(PREVIEW_FRAMES);
        if ((hints.bytes[1] & 1) != 0) {
            player.Seek(SeekTime(reader, hints.bytes[0]));
            player.Preview(50);
        }
        break;
    }
}

std::string Seconds(std::chrono::steady_clock::duration elapsed) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 1000.0) + " s";
}

std::string RunOne(OpenKind kind, FuzzSource& source, const Hints& hints) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    long strayBefore = FuzzSource::StrayCalls();
    long heldBefore = HeldBlocks();
    std::string failure;

    void* const untouched = reinterpret_cast<void*>(0x5A5A);
    void* reader = untouched;
    std::uint32_t result = Open(kind, &reader, source, hints.bytes[3]);
    if (result == ERR_NONE) {
        if (reader == untouched || reader == nullptr) return "a successful open wrote no handle";
        FuzzPlayer player(reader, STALL_LIMIT);
        Exercise(kind, reader, hints, player);
        failure = player.Failure();
        const Clock::time_point closing = Clock::now();
        if (kxDromoFileClose(reader) != ERR_NONE) failure += "\nkxDromoFileClose did not answer ERR_NONE";
        const Clock::duration closeTime = Clock::now() - closing;
        if (closeTime > CLOSE_LIMIT) failure += "\nhang: kxDromoFileClose took " + Seconds(closeTime);
    } else {
        if (result != ERR_UNAVAILABLE && result != ERR_FAILED && result != ERR_INVALID_ARG) {
            failure = "open answered " + ResultName(result);
        }
        if (reader != untouched) failure += "\na failed open wrote a handle";
    }

    if (source.Opens() != source.Closes()) {
        failure += "\nthe source was opened " + std::to_string(source.Opens()) + " times and closed " +
                   std::to_string(source.Closes()) + " times";
    }
    if (!source.Breaches().empty()) failure += "\n" + source.Breaches();
    if (FuzzSource::StrayCalls() != strayBefore) failure += "\na source entry was called with a handle never opened";
    long heldAfter = HeldBlocks();
    if (heldAfter != heldBefore) {
        failure += "\n" + std::to_string(heldAfter - heldBefore) + " heap blocks left behind";
    }
    const Clock::duration total = Clock::now() - start;
    if (total > INPUT_LIMIT) failure += "\nhang: the input took " + Seconds(total) + " from open to close";
    return failure;
}

std::string RunSourceTarget(const std::uint8_t* data, std::size_t size) {
    if (size < CONTROL_BYTES) return std::string();
    const std::uint8_t* control = data;
    FuzzSource source(data + CONTROL_BYTES, size - CONTROL_BYTES);
    OpenKind kind = static_cast<OpenKind>(control[0] % 3);
    if ((control[0] & 0x04) != 0) source.FailOpen(true);
    if ((control[0] & 0x08) != 0) {
        // A size that is not the real one: a fraction (0 to 2) of it, or
        // one of the extremes.
        std::uint64_t real = size - CONTROL_BYTES;
        std::uint32_t lie = control[1] == 0xFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(real * control[1] / 128u);
        source.ReportSize(lie);
    }
    for (std::size_t rule = 0; rule < 4; ++rule) {
        std::uint8_t call = control[2 + 3 * rule];
        std::uint8_t action = control[3 + 3 * rule];
        std::uint8_t extra = control[4 + 3 * rule];
        if (call == 0) continue;
        std::uint32_t count = static_cast<std::uint32_t>(action >> 3) << 8 | extra;
        switch ((action & 7) % 6) {
        case 0:
            // At most 255 repeats: a source must answer in the end.
            source.AddRule({call, FuzzSource::Fault::Again, static_cast<std::uint32_t>(extra)});
            break;
        case 1:
            source.AddRule({call, FuzzSource::Fault::Fail, 0});
            break;
        case 2:
            source.AddRule({call, FuzzSource::Fault::FailFrom, 0});
            break;
        case 3:
            source.AddRule({call, FuzzSource::Fault::ShortReads, count});
            break;
        case 4:
            source.AddRule({call, FuzzSource::Fault::OverReport, count});
            break;
        case 5:
            source.AddRule({call, FuzzSource::Fault::EmptyReads, 0});
            break;
        }
    }
    Hints hints;
    hints.bytes[0] = control[14];
    hints.bytes[1] = 1;  // a preview reader is asked to seek too
    // The library's heap: allocation number control[15] - 1 fails, counted
    // from the open on. The node pool is given its first block beforehand,
    // so that the count does not depend on what ran before in the process.
    NodePool::Global().FreeNode(NodePool::Global().AllocateNode(sizeof(SampleIndexNode)), sizeof(SampleIndexNode));
    if (control[15] != 0) platform::FailAllocationAfter(control[15] - 1);
    std::string failure = RunOne(kind, source, hints);
    platform::ResetFaults();
    return failure;
}

}  // namespace

const char* TargetName(Target target) {
    switch (target) {
    case Target::Play:
        return "play";
    case Target::Index:
        return "index";
    case Target::Preview:
        return "preview";
    case Target::Source:
        return "source";
    }
    return "";
}

bool TargetFromName(const std::string& name, Target* target) {
    for (Target candidate : {Target::Play, Target::Index, Target::Preview, Target::Source}) {
        if (name == TargetName(candidate)) {
            *target = candidate;
            return true;
        }
    }
    return false;
}

std::string RunTarget(Target target, const std::uint8_t* data, std::size_t size) {
    if (target == Target::Source) return RunSourceTarget(data, size);
    FuzzSource source(data, size);
    OpenKind kind = target == Target::Play    ? OpenKind::Play
                    : target == Target::Index ? OpenKind::Foreground
                                              : OpenKind::Preview;
    return RunOne(kind, source, TailHints(data, size));
}

void RunOrAbort(Target target, const std::uint8_t* data, std::size_t size) {
    std::string failure = RunTarget(target, data, size);
    if (failure.empty()) return;
    std::fprintf(stderr, "psreader %s target: %s\n", TargetName(target), failure.c_str());
    std::abort();
}

}  // namespace fuzz
}  // namespace psreader
