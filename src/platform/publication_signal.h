// PublicationSignal: what a fetch that waits (OpenOptions.waitMs) sleeps
// on. The parsing thread calls Published after it has published sample
// bytes or index entries and when it ends; a seek or Close calls Interrupt
// as it starts. A waiter takes a Mark before it tries its fetch and, when
// the fetch found nothing yet, sleeps until the mark is passed or its time
// runs out, so that nothing published between its try and its sleep is
// missed.
//
// Published costs two atomic operations while no one waits, so the parse
// may call it after every step. Close drains the waiters: it interrupts
// them and returns once every fetch inside a wait has left.
//
// Threads: any number of waiters; Published from the parsing thread,
// Interrupt and Drain from the thread that seeks or closes.
#ifndef PSREADER_PLATFORM_PUBLICATION_SIGNAL_H
#define PSREADER_PLATFORM_PUBLICATION_SIGNAL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace psreader {

class PublicationSignal {
public:
    struct Mark {
        std::uint64_t published;
        std::uint64_t interrupted;
    };
    enum WaitEnd : std::uint32_t {
        WAIT_PUBLISHED = 0,
        WAIT_INTERRUPTED = 1,
        WAIT_TIMED_OUT = 2,
    };

    PublicationSignal() = default;
    PublicationSignal(const PublicationSignal&) = delete;
    PublicationSignal& operator=(const PublicationSignal&) = delete;

    Mark Now() const;
    void Published() noexcept;
    void Interrupt() noexcept;
    // Sleeps until something is published or interrupted after seen, or ms
    // pass. Only between Enter and Leave.
    WaitEnd WaitAfter(Mark seen, std::uint32_t ms) noexcept;
    // A fetch that may wait enters first and leaves when it answers.
    void Enter() noexcept;
    void Leave() noexcept;
    // How many fetches have entered and not left (for tests that must know
    // a fetch is waiting before they let the worker on).
    std::uint32_t Inside() const noexcept { return inside.load(std::memory_order_seq_cst); }
    // Interrupts every waiter and returns once none is inside.
    void Drain() noexcept;

private:
    void Wake() noexcept;

    std::atomic<std::uint64_t> published{0};
    std::atomic<std::uint64_t> interrupted{0};
    std::atomic<std::uint32_t> inside{0};
    std::mutex mutex;
    std::condition_variable changed;
};

}  // namespace psreader

#endif
