// Checks of joined recordings (support/join_check.h).
#include "support/join_check.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

#include "support/memory_source.h"

namespace psreader {
namespace test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The faults of one check: the first few of each kind, and a count of the
// rest, so that one broken join does not bury the others.
class Faults {
public:
    std::ostream& Add(const std::string& kind) {
        pending.str("");
        pending << kind << ": ";
        current = kind;
        return pending;
    }
    // Called after each Add's message is written (by the Report helper).
    void Commit() {
        const int n = ++counts[current];
        if (n <= 3) lines.push_back(pending.str());
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> all = lines;
        for (const auto& [kind, n] : counts) {
            if (n > 3) all.push_back(kind + ": " + std::to_string(n - 3) + " more");
        }
        return all;
    }

private:
    std::ostringstream pending;
    std::string current;
    std::vector<std::string> lines;
    std::map<std::string, int> counts;
};

// Writes one fault: FAULT(faults, "kind") << "text";
class FaultLine {
public:
    FaultLine(Faults& faults, const std::string& kind) : faults(faults), out(faults.Add(kind)) {}
    ~FaultLine() { faults.Commit(); }
    FaultLine(const FaultLine&) = delete;
    FaultLine& operator=(const FaultLine&) = delete;
    template <typename T>
    FaultLine& operator<<(const T& value) {
        out << value;
        return *this;
    }

private:
    Faults& faults;
    std::ostream& out;
};

std::int64_t Distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

const std::vector<PlayedSample>& Own(const JoinPart& part, bool video) {
    return video ? part.play.video.samples : part.play.audio.samples;
}

// A later part whose sequence header differs from the first part's has it,
// as it stands before the picture, leading the picture's sample: the sample
// is that header followed by the picture's own bytes.
bool LedBySequenceHeader(const Bytes& joined, const Bytes& own) {
    return joined.size() > own.size() + 4 && joined[0] == 0 && joined[1] == 0 && joined[2] == 1 && joined[3] == 0xB3 &&
           std::equal(own.begin(), own.end(), joined.end() - static_cast<std::ptrdiff_t>(own.size()));
}

// The same sample: its bytes, or its size in a walk without bytes.
bool SameSample(const PlayedSample& got, const PlayedSample& own, bool laterPart) {
    if (got.key != own.key) return false;
    if (got.bytes.empty() && !own.bytes.empty()) return got.size == own.size || (laterPart && got.size > own.size + 4);
    return got.bytes == own.bytes || (laterPart && LedBySequenceHeader(got.bytes, own.bytes));
}

// Two frame periods of the parts on either side of a join.
std::int64_t JoinTolerance(const std::vector<JoinPart>& parts, std::size_t p) {
    const std::uint32_t period = std::max(parts[p].framePeriod, p > 0 ? parts[p - 1].framePeriod : 0u);
    return 2 * static_cast<std::int64_t>(period);
}

std::int64_t DurationTolerance(const std::vector<JoinPart>& parts) {
    std::int64_t tolerance = 0;
    for (std::size_t p = 1; p < parts.size(); ++p) tolerance += JoinTolerance(parts, p);
    return tolerance;
}

std::int64_t SumOfDurations(const std::vector<JoinPart>& parts) {
    std::int64_t sum = 0;
    for (const JoinPart& part : parts) sum += part.duration;
    return sum;
}

// The track whose first sample says where a part begins: the video, or the
// audio of a part without video.
bool BeginsByVideo(const JoinPart& part) { return !part.play.video.samples.empty(); }

// Where each part begins on the joined clock: its first sample's time less
// that sample's own time in the part alone. Empty when a part is missing.
std::vector<std::int64_t> Begins(const std::vector<JoinPart>& parts, const Playback& play, Faults& faults) {
    std::vector<std::int64_t> begins;
    std::size_t at[2] = {0, 0};  // audio, video
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const bool video = BeginsByVideo(parts[p]);
        const std::vector<PlayedSample>& got = video ? play.video.samples : play.audio.samples;
        const std::vector<PlayedSample>& own = Own(parts[p], video);
        if (own.empty() || at[video] >= got.size()) {
            FaultLine(faults, "missing part") << "part " << p << " has no " << (video ? "video" : "audio");
            return {};
        }
        begins.push_back(static_cast<std::int64_t>(got[at[video]].time) - own.front().time);
        at[0] += parts[p].play.audio.samples.size();
        at[1] += parts[p].play.video.samples.size();
    }
    return begins;
}

// The duration against the parts' sum, less lead where the opening counts
// from a later first sample.
void CheckDuration(const std::vector<JoinPart>& parts, std::int64_t duration, std::int64_t lead, Faults& faults) {
    const std::int64_t sum = SumOfDurations(parts) - lead;
    if (Distance(duration, sum) > DurationTolerance(parts)) {
        FaultLine(faults, "duration") << duration << " ms at open, the parts' sum " << sum;
    }
}

// A whole read (or walk) of the joined source against the parts: begins,
// samples, times, the order at the joins. Answers the begins (empty when a
// part is missing).
std::vector<std::int64_t> CheckRead(const std::vector<JoinPart>& parts, const Playback& play, std::uint32_t duration,
                                    Faults& faults) {
    if (play.timedOut) FaultLine(faults, "read") << "the read timed out";
    const std::vector<std::int64_t> begins = Begins(parts, play, faults);
    if (begins.empty()) return begins;
    for (std::size_t p = 1; p < parts.size(); ++p) {
        const std::int64_t end = begins[p - 1] + parts[p - 1].duration;
        if (Distance(begins[p], end) > JoinTolerance(parts, p)) {
            FaultLine(faults, "part begins") << "part " << p << " begins at " << begins[p]
                                             << " ms, the part before ends at " << end;
        }
    }
    for (const bool video : {false, true}) {
        const char* track = video ? "video" : "audio";
        const std::vector<PlayedSample>& got = video ? play.video.samples : play.audio.samples;
        std::size_t next = 0;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const std::vector<PlayedSample>& own = Own(parts[p], video);
            for (std::size_t i = 0; i < own.size(); ++i, ++next) {
                if (next >= got.size()) {
                    FaultLine(faults, "missing samples")
                        << track << " of part " << p << " from sample " << i << " of " << own.size();
                    break;
                }
                const PlayedSample& sample = got[next];
                if (!SameSample(sample, own[i], p > 0)) {
                    FaultLine(faults, "other sample") << track << " sample " << i << " of part " << p << " (size "
                                                      << sample.size << ", own " << own[i].size << ")";
                }
                const std::int64_t want = own[i].time + begins[p];
                if (Distance(sample.time, want) > 1) {
                    FaultLine(faults, "time") << track << " sample " << i << " of part " << p << " at "
                                              << sample.time << ", own " << own[i].time << " + " << begins[p];
                }
                if (sample.time >= duration) {
                    FaultLine(faults, "after the duration")
                        << track << " sample " << i << " of part " << p << " at " << sample.time << " of "
                        << duration;
                }
            }
        }
        if (next < got.size()) FaultLine(faults, "extra samples") << got.size() - next << " more " << track;
    }
    // Either track's first sample of a part lies after the last sample of
    // either track in the part before.
    std::size_t audioAt = 0;
    std::size_t videoAt = 0;
    for (std::size_t p = 0; p + 1 < parts.size(); ++p) {
        audioAt += parts[p].play.audio.samples.size();
        videoAt += parts[p].play.video.samples.size();
        std::uint32_t lastBefore = 0;
        if (audioAt > 0 && audioAt <= play.audio.samples.size()) {
            lastBefore = std::max(lastBefore, play.audio.samples[audioAt - 1].time);
        }
        if (videoAt > 0 && videoAt <= play.video.samples.size()) {
            lastBefore = std::max(lastBefore, play.video.samples[videoAt - 1].time);
        }
        for (const bool video : {false, true}) {
            const std::vector<PlayedSample>& got = video ? play.video.samples : play.audio.samples;
            const std::size_t first = video ? videoAt : audioAt;
            if (first < got.size() && !Own(parts[p + 1], video).empty() && got[first].time <= lastBefore) {
                FaultLine(faults, "order at the join")
                    << (video ? "video" : "audio") << " of part " << p + 1 << " begins at " << got[first].time
                    << ", the part before's last sample at " << lastBefore;
            }
        }
    }
    return begins;
}

PlayOptions FirstSamples(std::size_t count, bool copyBytes) {
    PlayOptions options;
    options.maxSamples = count;
    options.copyBytes = copyBytes;
    options.timeout = std::chrono::milliseconds(20000);
    return options;
}

// A seek to the middle of each part lands on a key frame of that part, at
// or before the target, at its time in the part moved on by its begin.
void CheckSeeks(Player& player, const std::vector<JoinPart>& parts, const std::vector<std::int64_t>& begins,
                bool copyBytes, Faults& faults) {
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const std::vector<PlayedSample>& own = parts[p].play.video.samples;
        if (own.empty()) continue;
        const auto target = static_cast<std::uint32_t>(begins[p] + parts[p].duration / 2);
        if (player.Seek(target) != ERR_NONE) {
            FaultLine(faults, "seek") << "the seek to " << target << " in part " << p << " failed";
            continue;
        }
        const Playback got = player.Play(FirstSamples(30, copyBytes));
        const auto key = std::find_if(got.video.samples.begin(), got.video.samples.end(),
                                      [](const PlayedSample& s) { return s.key; });
        if (key == got.video.samples.end()) {
            FaultLine(faults, "seek") << "no key frame after the seek to " << target << " in part " << p;
            continue;
        }
        if (key->time > target) {
            FaultLine(faults, "seek") << "the seek to " << target << " in part " << p << " lands at " << key->time;
        }
        const bool inPart = std::any_of(own.begin(), own.end(), [&](const PlayedSample& sample) {
            return SameSample(*key, sample, p > 0) && Distance(key->time, sample.time + begins[p]) <= 1;
        });
        if (!inPart) {
            FaultLine(faults, "seek") << "the seek to " << target << " in part " << p << " lands at " << key->time
                                      << ", on no key frame of the part at its time";
        }
    }
}

}  // namespace

std::vector<JoinPart> ReadParts(const std::vector<Bytes>& recordings, std::vector<std::string>* faults) {
    std::vector<JoinPart> parts;
    for (const Bytes& bytes : recordings) {
        JoinPart part;
        part.bytes = bytes;
        Player player(bytes);
        if (player.Open() != ERR_NONE) {
            faults->push_back("part " + std::to_string(parts.size()) + " does not open alone");
        }
        part.duration = player.DurationMs();
        part.play = player.Play();
        if (part.play.timedOut) faults->push_back("part " + std::to_string(parts.size()) + " alone timed out");
        const std::vector<PlayedSample>& timed =
            part.play.video.samples.size() > 1 ? part.play.video.samples : part.play.audio.samples;
        if (timed.size() > 1) {
            part.framePeriod = (timed.back().time - timed.front().time) / static_cast<std::uint32_t>(timed.size() - 1);
        }
        MemorySource source(bytes);
        void* preview = nullptr;
        if (!part.play.video.samples.empty() &&
            kxDromoFileOpenPrvw(&preview, source.Name(), MemorySource::Operations()) == ERR_NONE) {
            std::uint32_t duration = 0;
            kxDromoFileGetParameter(preview, PID_DURATION, &duration);
            part.previewEnd = duration + part.play.video.samples.front().time;
            kxDromoFileClose(preview);
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

Bytes JoinParts(const std::vector<JoinPart>& parts) {
    Bytes all;
    for (const JoinPart& part : parts) all.insert(all.end(), part.bytes.begin(), part.bytes.end());
    return all;
}

std::vector<std::string> CheckJoinedOpen(const std::vector<JoinPart>& parts, Playback* full) {
    Faults faults;
    Player player(JoinParts(parts));
    if (player.Open() != ERR_NONE) {
        FaultLine(faults, "open") << "the joined source does not open";
        return faults.Lines();
    }
    const std::uint32_t duration = player.DurationMs();
    CheckDuration(parts, duration, 0, faults);
    const Playback play = player.Play();
    const std::vector<std::int64_t> begins = CheckRead(parts, play, duration, faults);
    if (!begins.empty()) CheckSeeks(player, parts, begins, true, faults);
    if (full != nullptr) *full = play;
    return faults.Lines();
}

std::vector<std::string> CheckJoinedOpenFP(const std::vector<JoinPart>& parts, const Playback* full) {
    Faults faults;
    Player player(JoinParts(parts));
    if (player.OpenFP() != ERR_NONE) {
        FaultLine(faults, "open") << "the joined source does not open";
        return faults.Lines();
    }
    const std::uint32_t duration = player.DurationMs();
    CheckDuration(parts, duration, 0, faults);
    if (player.Seek(0) != ERR_NONE) {
        FaultLine(faults, "seek") << "the seek to the start failed";
        return faults.Lines();
    }
    PlayOptions sizesOnly;
    sizesOnly.copyBytes = false;
    sizesOnly.timeout = std::chrono::milliseconds(20000);
    const Playback walk = player.Play(sizesOnly);
    const std::vector<std::int64_t> begins = CheckRead(parts, walk, duration, faults);
    if (full != nullptr) {
        // A sample's time is the same however it was reached.
        for (const bool video : {false, true}) {
            const std::vector<PlayedSample>& want = video ? full->video.samples : full->audio.samples;
            const std::vector<PlayedSample>& got = video ? walk.video.samples : walk.audio.samples;
            for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
                if (Distance(got[i].time, want[i].time) > 1) {
                    FaultLine(faults, "time of the full read")
                        << (video ? "video " : "audio ") << i << " at " << got[i].time << ", the full read's "
                        << want[i].time;
                }
            }
        }
    }
    if (!begins.empty()) CheckSeeks(player, parts, begins, false, faults);
    return faults.Lines();
}

std::vector<std::string> CheckJoinedPreview(const std::vector<JoinPart>& parts, const Playback* full) {
    Faults faults;
    if (parts.empty() || parts[0].play.video.samples.empty()) return faults.Lines();
    MemorySource source(JoinParts(parts));
    void* reader = nullptr;
    if (kxDromoFileOpenPrvw(&reader, source.Name(), MemorySource::Operations()) != ERR_NONE) {
        FaultLine(faults, "open") << "the joined source does not open";
        return faults.Lines();
    }
    // The preview counts from its first picture, not from audio before it,
    // and ends where the last part's video does.
    std::uint32_t duration = 0;
    kxDromoFileGetParameter(reader, PID_DURATION, &duration);
    const std::int64_t lastShort = static_cast<std::int64_t>(parts.back().duration) - parts.back().previewEnd;
    CheckDuration(parts, duration, parts[0].play.video.samples.front().time + lastShort, faults);
    void* track = nullptr;
    TrackInfo info = {};
    if (kxDromoTrackOpen(&track, reader, 0) != ERR_NONE || kxDromoTrackInfo(reader, track, &info) != ERR_NONE) {
        FaultLine(faults, "open") << "no video track";
        kxDromoFileClose(reader);
        return faults.Lines();
    }
    Bytes buffer(info.maxSampleSize + 4);

    // Every picture of every part, in order; the filter may skip the B
    // pictures right after the first I picture.
    struct Wanted {
        std::size_t part;
        const PlayedSample* sample;
    };
    std::vector<Wanted> wanted;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (const PlayedSample& sample : parts[p].play.video.samples) wanted.push_back({p, &sample});
    }
    std::size_t next = 0;
    std::size_t delivered = 0;
    std::uint32_t previousTime = 0;
    // The full read's time of the first picture delivered, which the
    // preview counts from.
    std::int64_t fullShift = -1;
    // Where each part begins on the preview's clock, from its first
    // picture delivered.
    std::vector<std::int64_t> begins(parts.size(), -1);
    for (;;) {
        PreviewFrame frame = {buffer.data(), 0, 0, 0};
        const std::uint32_t result = kxDromoTrackGetNextFramePrvw(reader, nullptr, &frame);
        if (result != ERR_NONE) {
            if (result != ERR_END_OF_STREAM) FaultLine(faults, "preview") << "answers " << result;
            break;
        }
        PlayedSample got;
        got.bytes.assign(buffer.begin(), buffer.begin() + frame.size);
        got.size = frame.size;
        std::size_t at = next;
        while (at < wanted.size()) {
            PlayedSample own = *wanted[at].sample;
            got.key = own.key;  // the preview gives no key flag
            if (SameSample(got, own, wanted[at].part > 0)) break;
            ++at;
        }
        if (at == wanted.size()) {
            FaultLine(faults, "other picture") << "picture " << delivered << " at " << frame.time
                                               << " is none of the parts'";
            break;
        }
        if (at != next && !(delivered == 1 && wanted[at].part == 0 && at - next <= 3)) {
            FaultLine(faults, "missing pictures") << at - next << " before picture " << delivered << " (part "
                                                  << wanted[at].part << ")";
        }
        const Wanted& w = wanted[at];
        if (begins[w.part] < 0) begins[w.part] = static_cast<std::int64_t>(frame.time) - w.sample->time;
        if (Distance(frame.time, w.sample->time + begins[w.part]) > 1) {
            FaultLine(faults, "time") << "picture " << delivered << " of part " << w.part << " at " << frame.time
                                      << ", own " << w.sample->time << " + " << begins[w.part];
        }
        if (delivered > 0 && frame.time < previousTime) {
            FaultLine(faults, "order") << "picture " << delivered << " at " << frame.time << " after "
                                       << previousTime;
        }
        if (full != nullptr && at < full->video.samples.size()) {
            const std::int64_t want = full->video.samples[at].time;
            if (fullShift < 0) fullShift = want - frame.time;
            if (Distance(frame.time + fullShift, want) > 1) {
                FaultLine(faults, "time of the full read") << "picture " << delivered << " of part " << w.part
                                                           << " at " << frame.time + fullShift
                                                           << ", the full read's " << want;
            }
        }
        previousTime = frame.time;
        next = at + 1;
        ++delivered;
    }
    if (next < wanted.size()) {
        FaultLine(faults, "missing pictures") << "the preview stopped at picture " << next << " of " << wanted.size();
    }
    for (std::size_t p = 1; p < parts.size(); ++p) {
        if (begins[p] < 0 || begins[p - 1] < 0) continue;
        const std::int64_t end = begins[p - 1] + parts[p - 1].duration;
        if (Distance(begins[p], end) > JoinTolerance(parts, p)) {
            FaultLine(faults, "part begins") << "part " << p << " begins at " << begins[p]
                                             << " ms, the part before ends at " << end;
        }
    }
    kxDromoFileClose(reader);
    return faults.Lines();
}

}  // namespace test
}  // namespace psreader
