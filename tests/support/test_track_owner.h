// TestTrackOwner: the owner a track sees in tests, standing in for the
// reader. It lets a test raise the seeking flag, choose the source byte rate
// and decide what happens when a track waits for ring-buffer space.
//
// WaitForSpace counts its calls and asks the test's handler; without a
// handler it yields the thread briefly and answers true, unless Stop() was
// called, after which it answers false (the reader is stopping). The handler
// runs on the thread that feeds the track. The track's signals (space freed,
// sample indexed) are counted.
#ifndef PSREADER_TESTS_SUPPORT_TEST_TRACK_OWNER_H
#define PSREADER_TESTS_SUPPORT_TEST_TRACK_OWNER_H

#include <atomic>
#include <cstdint>
#include <functional>

#include "tracks/track_owner.h"

namespace psreader {
namespace test {

class TestTrackOwner : public TrackOwner {
public:
    TestTrackOwner() = default;
    virtual ~TestTrackOwner() = default;
    TestTrackOwner(const TestTrackOwner&) = delete;
    TestTrackOwner& operator=(const TestTrackOwner&) = delete;

    bool IsSeeking() const override { return seeking.load(); }
    bool WaitForSpace() override;
    void OnSpaceFreed() override { spaceFreedCalls.fetch_add(1); }
    void OnSampleIndexed(const MediaTrack& /*track*/, bool keyFrameTimed) override {
        indexedCalls.fetch_add(1);
        if (keyFrameTimed) keyFramesTimed.fetch_add(1);
    }
    std::uint32_t GetByteRate() override;

    // Answers of WaitForSpace from now on come from handler (empty: default).
    void OnWait(std::function<bool()> handler) { waitHandler = std::move(handler); }
    void Stop() { stopped.store(true); }

    std::atomic<bool> seeking{false};
    std::atomic<std::uint32_t> byteRate{0};
    std::atomic<long> waitCalls{0};
    std::atomic<long> byteRateCalls{0};
    // How often the track told of space freed by a read, of a node linked
    // into its index, and of a link from which on a key frame has its time.
    std::atomic<long> spaceFreedCalls{0};
    std::atomic<long> indexedCalls{0};
    std::atomic<long> keyFramesTimed{0};

private:
    std::function<bool()> waitHandler;
    std::atomic<bool> stopped{false};
};

}  // namespace test
}  // namespace psreader

#endif
