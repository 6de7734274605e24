// FuzzSource: FileOperations over the fuzz input, misbehaving where the
// input's rules say.
#include "fuzz_source.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace psreader {
namespace fuzz {

// What the library holds as an opaque pointer. The source pointer leads the static entries back to
// their object, and the position is 64 bits wide so that repeated 32-bit offsets add up without
// wrapping.
struct FuzzSource::Handle {
    FuzzSource* source;
    std::uint64_t position;
    bool open;
};

namespace {

// Every handle of every live FuzzSource, so that an entry can tell a handle
// of ours from anything else before it looks inside.
std::mutex registryMutex;
// Callers must hold registryMutex for as long as they use the set; the same mutex guards
// strayCalls.
std::set<const void*>& Registry() {
    static std::set<const void*> registry;
    return registry;
}

const char NAME_PREFIX[] = "fuzz:";
long strayCalls = 0;

}  // namespace

// The input is copied, so the caller's buffer need not outlive the source. The name holds this
// object's address, which stays valid because copying is deleted.
FuzzSource::FuzzSource(const std::uint8_t* data, std::size_t size) : bytes(data, data + size) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%" PRIxPTR, NAME_PREFIX, reinterpret_cast<std::uintptr_t>(this));
    for (const char* c = text; *c != 0; ++c) name.push_back(static_cast<std::uint16_t>(*c));
    name.push_back(0);
}

FuzzSource::~FuzzSource() {
    std::lock_guard<std::mutex> guard(registryMutex);
    // Runs before the handles member frees its blocks, so no address in the registry ever points
    // at freed memory.
    for (const auto& handle : handles) Registry().erase(handle.get());
}

long FuzzSource::StrayCalls() {
    std::lock_guard<std::mutex> guard(registryMutex);
    return strayCalls;
}

const FileOperations* FuzzSource::Operations() {
    // One table serves all sources: the entries carry no state and find their object through the
    // name or the handle.
    static const FileOperations table = {&OpenEntry, &SeekEntry, &ReadEntry, nullptr, &SizeEntry, &CloseEntry};
    return &table;
}

FuzzSource* FuzzSource::FromName(const std::uint16_t* sourceName) {
    if (sourceName == nullptr) return nullptr;
    std::string text;
    // The cap of 64 characters bounds the walk over a name that is not ours; our own is the prefix
    // and at most 16 hex digits on a 64-bit platform.
    for (const std::uint16_t* c = sourceName; *c != 0 && text.size() < 64; ++c) text.push_back(static_cast<char>(*c));
    if (text.compare(0, sizeof NAME_PREFIX - 1, NAME_PREFIX) != 0) return nullptr;
    std::uintptr_t address = 0;
    if (std::sscanf(text.c_str() + sizeof NAME_PREFIX - 1, "%" SCNxPTR, &address) != 1) return nullptr;
    // OpenEntry dereferences this pointer, so the name must belong to a FuzzSource that is still
    // alive.
    return reinterpret_cast<FuzzSource*>(address);
}

void FuzzSource::Breach(const std::string& what) {
    // One line per breach, and a bounded report however often it recurs.
    if (breaches.size() < 4096) breaches += what + "\n";
}

// Membership is tested before the cast, since an unknown pointer must not be read. An unknown
// handle has no source to blame and goes into the global count, whereas a closed one is reported
// to its own source.
FuzzSource::Handle* FuzzSource::Check(void* handle, const char* entry) {
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        if (Registry().count(handle) == 0) {
            ++strayCalls;
            return nullptr;
        }
    }
    auto* open = static_cast<Handle*>(handle);
    if (!open->open) {
        open->source->Breach(std::string(entry) + " on a closed handle");
        return nullptr;
    }
    return open;
}

void* FuzzSource::OpenEntry(const std::uint16_t* sourceName, std::uint32_t mode) {
    FuzzSource* source = FromName(sourceName);
    if (source == nullptr) return nullptr;
    // A wrong mode is recorded but the open goes on, so the rest of the run is still exercised.
    if (mode != SOURCE_MODE_READ) source->Breach("openSource with mode " + std::to_string(mode));
    // A refused open leaves opens unchanged, so comparing opens with closes still balances.
    if (source->failOpen) return nullptr;
    source->handles.push_back(std::unique_ptr<Handle>(new Handle{source, 0, true}));
    Handle* handle = source->handles.back().get();
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        Registry().insert(handle);
    }
    ++source->opens;
    return handle;
}

// Numbers the call and combines the rules in the order they were added. Limits and over-reporting
// can join an answer, and a later Fail or FailFrom replaces an earlier -2.
FuzzSource::Fate FuzzSource::NextCallFate() {
    std::uint32_t number = static_cast<std::uint32_t>(++sourceCalls);
    if (againLeft.size() < rules.size()) againLeft.resize(rules.size(), 0);
    Fate fate;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const Rule& rule = rules[i];
        switch (rule.fault) {
        case Fault::Again:
            // A repeated call gets a new number, so the rule counts its own
            // answers from the call it names.
            if (number == rule.call) againLeft[i] = rule.count;
            // A rule for call 3 with count 2 answers -2 to calls 3 and 4 and lets call 5 through.
            // If an earlier rule has already set an answer, this one keeps its remaining count for
            // a later call.
            if (againLeft[i] > 0 && fate.answer == 0) {
                --againLeft[i];
                fate.answer = -2;
            }
            break;
        case Fault::Fail:
            if (number == rule.call) fate.answer = -1;
            break;
        case Fault::FailFrom:
            if (number >= rule.call) fate.answer = -1;
            break;
        case Fault::ShortReads:
            // At least 1, because a readLimit of 0 means no limit.
            if (number >= rule.call) fate.readLimit = std::max<std::uint32_t>(rule.count, 1);
            break;
        case Fault::OverReport:
            if (number >= rule.call) fate.overReport = std::max<std::uint32_t>(rule.count, 1);
            break;
        case Fault::EmptyReads:
            if (number >= rule.call) fate.empty = true;
            break;
        }
    }
    return fate;
}

std::int32_t FuzzSource::SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin) {
    Handle* open = Check(handle, "seekSource");
    if (open == nullptr) return -1;
    FuzzSource& source = *open->source;
    // The fate is drawn before the origin check, so a seek with a bad origin still uses up a call
    // number.
    int answer = source.NextCallFate().answer;
    if (origin != SEEK_FROM_START && origin != SEEK_FROM_CURRENT) {
        source.Breach("seekSource with origin " + std::to_string(origin));
        return -1;
    }
    if (answer != 0) return answer;
    // Like a file: the position may pass the end; reads there deliver nothing.
    open->position = origin == SEEK_FROM_START ? offset : open->position + offset;
    return 0;
}

std::int32_t FuzzSource::ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
    Handle* open = Check(handle, "readSource");
    if (open == nullptr) return -1;
    FuzzSource& source = *open->source;
    if (countRead == nullptr) {
        source.Breach("readSource without a count");
        return -1;
    }
    Fate fate = source.NextCallFate();
    // A repeat request leaves *countRead untouched, unlike the failure below, which sets it to 0.
    if (fate.answer == -2) return -2;
    if (fate.answer != 0) {
        *countRead = 0;
        return -1;
    }
    if (fate.empty) {
        *countRead = 0;
        return 1;
    }
    std::uint64_t size = source.bytes.size();
    // A seek may have gone past the end, where the unsigned subtraction would wrap to a huge
    // count.
    std::uint64_t available = open->position < size ? size - open->position : 0;
    std::uint64_t wanted = fate.readLimit != 0 ? std::min<std::uint64_t>(count, fate.readLimit) : count;
    // With 10 bytes, position 8, count 4 and a limit of 3, wanted is 3 and available 2, so 2 are
    // delivered. An overReport of 5 then reports 7, while the position moves to 10.
    auto delivered = static_cast<std::uint32_t>(std::min(wanted, available));
    if (delivered > 0) std::memcpy(buffer, source.bytes.data() + open->position, delivered);
    open->position += delivered;
    *countRead = delivered + fate.overReport;
    // At the end of the data the answer is 0, even if overReport makes the count non-zero.
    return delivered > 0 ? 1 : 0;
}

std::uint32_t FuzzSource::SizeEntry(void* handle, std::uint32_t reserved) {
    Handle* open = Check(handle, "getSourceSize");
    if (open == nullptr) return 0;
    FuzzSource& source = *open->source;
    if (reserved != 0) source.Breach("getSourceSize with " + std::to_string(reserved));
    // The separate flag lets a reported size of 0 be told from no override. Size queries draw no
    // fate and take no call number.
    return source.sizeOverridden ? source.reportedSize : static_cast<std::uint32_t>(source.bytes.size());
}

std::int32_t FuzzSource::CloseEntry(void* handle) {
    Handle* open = Check(handle, "closeSource");
    if (open == nullptr) return -1;
    // The handle stays allocated and registered, so a second close reaches Check as a breach and
    // does not raise closes again.
    open->open = false;
    ++open->source->closes;
    return 0;
}

}  // namespace fuzz
}  // namespace psreader
