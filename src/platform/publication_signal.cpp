// The waiting fetches' condition: counters bumped without a lock, and a
// lock taken only to wake sleepers.
#include "platform/publication_signal.h"

#include <chrono>

namespace psreader {

PublicationSignal::Mark PublicationSignal::Now() const {
    return Mark{published.load(std::memory_order_seq_cst), interrupted.load(std::memory_order_seq_cst)};
}

void PublicationSignal::Wake() noexcept {
    // A waiter tests the counters under the mutex before it sleeps: taking
    // it here puts this wake either before that test (which then sees the
    // new count) or after the waiter sleeps (which the notify ends).
    { std::lock_guard<std::mutex> guard(mutex); }
    changed.notify_all();
}

void PublicationSignal::Published() noexcept {
    published.fetch_add(1, std::memory_order_seq_cst);
    if (inside.load(std::memory_order_seq_cst) != 0) Wake();
}

void PublicationSignal::Interrupt() noexcept {
    interrupted.fetch_add(1, std::memory_order_seq_cst);
    Wake();
}

PublicationSignal::WaitEnd PublicationSignal::WaitAfter(Mark seen, std::uint32_t ms) noexcept {
    std::unique_lock<std::mutex> guard(mutex);
    WaitEnd end = WAIT_TIMED_OUT;
    changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
        if (interrupted.load(std::memory_order_seq_cst) != seen.interrupted) {
            end = WAIT_INTERRUPTED;
        } else if (published.load(std::memory_order_seq_cst) != seen.published) {
            end = WAIT_PUBLISHED;
        }
        return end != WAIT_TIMED_OUT;
    });
    return end;
}

void PublicationSignal::Enter() noexcept { inside.fetch_add(1, std::memory_order_seq_cst); }

void PublicationSignal::Leave() noexcept {
    if (inside.fetch_sub(1, std::memory_order_seq_cst) == 1) Wake();
}

void PublicationSignal::Drain() noexcept {
    Interrupt();
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [this] { return inside.load(std::memory_order_seq_cst) == 0; });
}

}  // namespace psreader
