#include "sample_pump.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "result_text.h"
#include "stream_facts.h"

namespace psreader_cli {

// Cursors are added but not removed, so a known handle keeps its place in the stream and indexes
// into the vector stay valid.
void SamplePump::AdoptTracks() {
    for (const Track& track : session.Tracks()) {
        bool known = false;
        for (const Cursor& cursor : cursors) known = known || cursor.handle == track.handle;
        if (known) continue;
        Cursor cursor;
        cursor.handle = track.handle;
        cursors.push_back(std::move(cursor));
    }
}

std::uint32_t SamplePump::Step(Cursor& cursor, const Track& track, const Visitor& visit, bool* stop) {
    // The first call passes no buffer and is used for the size; the key-frame flag shares that
    // field and must be masked off before sizing the buffer.
    SampleInfo sample{nullptr, 0, 0, 0, cursor.next};
    void* reader = session.Reader();
    std::uint32_t result = kxDromoTrackGetSampleByIndex(reader, track.handle, &sample);
    if (result != ERR_NONE) return result;
    std::uint32_t size = sample.size & ~SAMPLE_KEY_FRAME;
    // The buffer grows but does not shrink, and the track's next sample overwrites it, so a
    // visitor that needs the bytes later must copy them.
    if (cursor.buffer.size() < size) cursor.buffer.resize(size);
    // The copy is what frees the sample's ring-buffer space for the worker.
    sample = SampleInfo{cursor.buffer.data(), 0, 0, 0, cursor.next};
    result = kxDromoTrackGetSampleByIndex(reader, track.handle, &sample);
    // The cursor has not moved yet, so after a retry answer the same sample is asked for again.
    if (result != ERR_NONE) return result;
    size = sample.size & ~SAMPLE_KEY_FRAME;
    Sample delivered{
        &track, cursor.next, sample.time, size, (sample.size & SAMPLE_KEY_FRAME) != 0, cursor.buffer.data()};
    // Moved on before the visit, so when the visitor stops, a later Run continues with the
    // following sample.
    cursor.next += 1;
    cursor.lastTime = sample.time;
    *stop = !visit(delivered);
    return ERR_NONE;
}

bool SamplePump::Run(const Visitor& visit) {
    using Clock = std::chrono::steady_clock;
    AdoptTracks();
    auto lastProgress = Clock::now();
    for (;;) {
        // The track that is behind in time goes first; a track without any
        // sample yet counts as being at its start.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < cursors.size(); ++i) {
            if (!cursors[i].ended) order.push_back(i);
        }
        if (order.empty()) return true;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            auto at = [&](std::size_t k) { return cursors[k].next == 0 ? 0u : cursors[k].lastTime; };
            return at(a) < at(b);
        });

        bool progress = false;
        for (std::size_t k : order) {
            const Track* track = nullptr;
            for (const Track& candidate : session.Tracks()) {
                if (candidate.handle == cursors[k].handle) track = &candidate;
            }
            if (track == nullptr) {  // replaced by a newer track of its kind
                cursors[k].ended = true;
                continue;
            }
            bool stop = false;
            std::uint32_t result = Step(cursors[k], *track, visit, &stop);
            if (result == ERR_NONE) {
                if (stop) return true;
                progress = true;
                break;
            }
            if (result == ERR_END_OF_STREAM) {
                cursors[k].ended = true;
                progress = true;
                break;
            }
            if (result != ERR_RETRY) {
                error = session.Path() + ": " + std::string(TrackTypeName(track->info.type)) + " sample " +
                        std::to_string(cursors[k].next) + ": " + DescribeResult(result, CallKind::Sample);
                return false;
            }
        }
        if (progress) {
            lastProgress = Clock::now();
            // A track that appears while the others play is opened at once:
            // the worker keeps only a window of a track nobody has opened
            // once its ring fills, and its first samples would be gone.
            if (session.TrackCount() > session.Tracks().size() && session.RefreshTracks()) AdoptTracks();
            continue;
        }
        if (session.RefreshTracks()) {
            AdoptTracks();
            continue;
        }
        if (Clock::now() - lastProgress > std::chrono::seconds(kStallSeconds)) {
            error = session.Path() + ": parsing stalled: no sample for " + std::to_string(kStallSeconds) + " s (" +
                    ResultName(ERR_RETRY) + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace psreader_cli
