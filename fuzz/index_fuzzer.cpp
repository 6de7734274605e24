// libFuzzer entry point of the index target (see fuzz_targets.h).
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    psreader::fuzz::RunOrAbort(psreader::fuzz::Target::Index, data, size);
    return 0;
}
