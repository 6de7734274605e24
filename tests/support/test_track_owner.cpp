// TestTrackOwner: the stand-in reader that tracks see in their tests.
#include "support/test_track_owner.h"

#include <thread>

namespace psreader {
namespace test {

bool TestTrackOwner::WaitForSpace() {
    waitCalls.fetch_add(1);
    if (waitHandler) return waitHandler();
    if (stopped.load()) return false;
    std::this_thread::yield();
    return true;
}

std::uint32_t TestTrackOwner::GetByteRate() {
    byteRateCalls.fetch_add(1);
    return byteRate.load();
}

}  // namespace test
}  // namespace psreader
