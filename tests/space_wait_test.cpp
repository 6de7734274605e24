// The parse-ahead's wait for ring space lasts its whole 100 ms unless the
// reader is being stopped, and a stop ends it at once, so that a seek or a
// close does not wait out the rest of it. The wait is a WakeFlag: a timed
// wait that a raise ends early.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "demux/mpeg_file_reader.h"
#include "internals.h"
#include "platform/platform.h"

namespace psreader {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(WakeFlag, TimesOutUnlessRaisedAndARaiseEndsTheWait) {
    platform::WakeFlag flag;
    auto start = Clock::now();
    EXPECT_FALSE(flag.WaitMs(30));
    EXPECT_GE(Clock::now() - start, milliseconds(30));

    flag.Raise();  // before the wait: the wait ends at once, and stays up
    start = Clock::now();
    EXPECT_TRUE(flag.WaitMs(60000));
    EXPECT_TRUE(flag.WaitMs(60000));
    EXPECT_LT(Clock::now() - start, milliseconds(30000));

    flag.Clear();
    EXPECT_FALSE(flag.WaitMs(1));

    std::thread raiser([&flag] {
        std::this_thread::sleep_for(milliseconds(20));
        flag.Raise();
    });
    start = Clock::now();
    EXPECT_TRUE(flag.WaitMs(60000));
    EXPECT_LT(Clock::now() - start, milliseconds(30000));
    raiser.join();
}

TEST(SpaceWait, LastsTheWholeWaitUnlessAStopIsRequested) {
    MpegFileReader reader;
    auto start = Clock::now();
    EXPECT_TRUE(reader.WaitForSpace());
    EXPECT_GE(Clock::now() - start, milliseconds(SPACE_WAIT_MS));
    EXPECT_TRUE(ReaderInternals(reader).bufferFull.load());

    // What StopWorker does, from another thread, while the wait runs.
    std::thread stopper([&reader] {
        std::this_thread::sleep_for(milliseconds(20));
        ReaderInternals(reader).stopRequested.store(true);
        ReaderInternals(reader).stopWake.Raise();
    });
    EXPECT_FALSE(reader.WaitForSpace());
    stopper.join();
    // Asked again with the stop standing, it answers at once.
    start = Clock::now();
    EXPECT_FALSE(reader.WaitForSpace());
    EXPECT_LT(Clock::now() - start, milliseconds(SPACE_WAIT_MS));
}

}  // namespace
}  // namespace psreader
