// The fuzz targets' entry logic, shared by the libFuzzer programs (built
// with clang) and by the replay of saved findings in the ordinary test
// suite (built with any compiler), so that a finding replays exactly.
//
//   play     the whole input is a program stream: kxDromoFileOpen, every
//            sample of both tracks read like a player, seeks to times taken
//            from the input's last bytes, reads after each seek, close.
//   index    kxDromoFileOpenFP: the index walked without a worker, the
//            parameters, key-frame and by-time queries, then a seek (which
//            starts the worker) and the whole index walked to its end; no
//            fetch with a buffer may deliver bytes.
//   preview  kxDromoFileOpenPrvw: preview pictures to the end, a seek.
//   source   the first CONTROL_BYTES bytes choose the open function, how the
//            caller's source misbehaves (answers -2, fails, short reads, a
//            wrong size, a refused open) and the seek; the rest is the stream.
//
// Every run checks, besides what FuzzPlayer checks: a failed open answers a
// documented code and writes no handle; after the close every handle the
// source opened was closed exactly once and the table was used as promised;
// the platform heap holds no more blocks than before (except node-pool
// blocks, which the process keeps); the close took at most 2 s and the
// whole input at most 20 s of wall-clock time. The library itself, built
// for fuzzing, stops the process when a worker is about to wait for ring
// space that no read could ever free.
#ifndef PSREADER_FUZZ_FUZZ_TARGETS_H
#define PSREADER_FUZZ_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace psreader {
namespace fuzz {

enum class Target { Play, Index, Preview, Source };

constexpr std::size_t CONTROL_BYTES = 16;

const char* TargetName(Target target);
bool TargetFromName(const std::string& name, Target* target);

// Runs one input; an empty string when every check held, else what failed.
std::string RunTarget(Target target, const std::uint8_t* data, std::size_t size);

// For the libFuzzer entry points: RunTarget, and on a failed check the
// report on stderr and abort(), which libFuzzer records as a crash.
void RunOrAbort(Target target, const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
}  // namespace psreader

#endif
