// The in-memory source of the tests: the FileOperations table over a byte
// buffer, its call records and its fault switches.
#include "support/memory_source.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace psreader {
namespace test {

namespace {
// Each source enters itself in a process-wide registry when constructed; an open looks the name up
// there and returns a heap handle that points back at the source. Seeks and reads go through that
// handle, ask one shared function whether they are to fail, work on the handle's own position and
// append a call record. Counters, records and switches belong to the source and are shared by its
// handles under the source's mutex, while registryMutex covers the map and the name numbers. The
// two mutexes are never held together. A source must outlive its handles, which keep a bare
// pointer to it.
std::mutex registryMutex;
// Built on first use, so the map exists even for a source constructed during static
// initialisation. It takes no lock itself: callers hold registryMutex.
std::map<std::u16string, MemorySource*>& Registry() {
    static std::map<std::u16string, MemorySource*> registry;
    return registry;
}
long nextSourceNumber = 0;

// Copies the units so that the map compares names by content, not by address. A null pointer gives
// the empty key, which matches no source because registered names begin with "memory:".
std::u16string Key(const std::uint16_t* name) {
    std::u16string key;
    for (; name != nullptr && *name != 0; ++name) key.push_back(static_cast<char16_t>(*name));
    return key;
}
}  // namespace

// The position is 64 bits wide, so adding 32-bit offsets does not wrap at 4 GiB. It may lie beyond
// the end of the data.
struct MemorySource::OpenHandle {
    MemorySource* source;
    std::uint64_t position;
};

std::vector<std::uint16_t> Utf16(const std::string& text) {
    std::vector<std::uint16_t> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

MemorySource::MemorySource(std::vector<std::uint8_t> data) : bytes(std::move(data)) {
    std::lock_guard<std::mutex> guard(registryMutex);
    // The number only goes up, under the lock, so a later source does not take over the name of a
    // destroyed one. The first is "memory:1".
    name = Utf16("memory:" + std::to_string(++nextSourceNumber));
    Registry()[Key(name.data())] = this;
}

MemorySource::~MemorySource() {
    std::lock_guard<std::mutex> guard(registryMutex);
    Registry().erase(Key(name.data()));
}

const FileOperations* MemorySource::Operations() {
    // The initialisers follow the member order of FileOperations; the fourth entry is null because
    // this source provides no function for it.
    static const FileOperations table = {&OpenEntry, &SeekEntry, &ReadEntry, nullptr, &SizeEntry, &CloseEntry};
    return &table;
}

void* MemorySource::OpenEntry(const std::uint16_t* sourceName, std::uint32_t mode) {
    MemorySource* source = nullptr;
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        auto found = Registry().find(Key(sourceName));
        if (found != Registry().end()) source = found->second;
    }
    if (source == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(source->mutex);
    // A refused open is recorded with result 0 but not counted: Modes() lists it, Opens() does
    // not.
    if (source->failOpen) {
        source->calls.push_back({CallKind::Open, mode, 0, 0});
        return nullptr;
    }
    ++source->opens;
    ++source->openHandles;
    source->calls.push_back({CallKind::Open, mode, 0, 1});
    return new OpenHandle{source, 0};
}

// The caller holds the source's mutex. The number advances whatever the answer, and againNext is
// tested first, so it can swallow a numbered fault: with AnswerAgainNext(2) and FailAtCall(2) on a
// new source, calls 1 and 2 both answer -2 and call 3 is carried out.
int MemorySource::NextSourceCallFate(bool isSeek) {
    long number = ++sourceCalls;
    if (againNext > 0) {
        --againNext;
        return -2;
    }
    if (number == againAtCall) return -2;
    if (number == failAtCall) return -1;
    // The sign test is needed because the idle value -1 would otherwise match every call number.
    if (failFromCall >= 0 && number >= failFromCall) return -1;
    if (isSeek ? failSeeks : failReads) return -1;
    return 0;
}

std::int32_t MemorySource::SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin) {
    auto* open = static_cast<OpenHandle*>(handle);
    MemorySource& source = *open->source;
    std::lock_guard<std::mutex> guard(source.mutex);
    ++source.seeks;
    int fate = source.NextSourceCallFate(true);
    std::int32_t result = 0;
    // A faulted seek leaves the position alone, so repeating it after -2 has the same starting
    // point.
    if (fate != 0) {
        result = fate;
    } else if (origin == SEEK_FROM_START) {
        open->position = offset;
    } else if (origin == SEEK_FROM_CURRENT) {
        // The offset is unsigned, so this moves forward only. No check is made against the size: a
        // seek past the end succeeds and the next read delivers nothing.
        open->position += offset;
    } else {
        result = -1;
    }
    source.calls.push_back({CallKind::Seek, offset, origin, result});
    return result;
}

std::int32_t MemorySource::ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
    auto* open = static_cast<OpenHandle*>(handle);
    MemorySource& source = *open->source;
    std::lock_guard<std::mutex> guard(source.mutex);
    ++source.reads;
    int fate = source.NextSourceCallFate(false);
    std::uint32_t delivered = 0;
    std::int32_t result;
    if (fate != 0) {
        result = fate;
    } else {
        std::uint64_t size = source.bytes.size();
        // Without the comparison the unsigned subtraction would wrap: size 100 and position 150
        // must give 0, not a huge count.
        std::uint64_t available = open->position < size ? size - open->position : 0;
        std::uint64_t wanted = count;
        if (source.readLimit != 0) wanted = std::min<std::uint64_t>(wanted, source.readLimit);
        // With size 100, position 90, count 64 and a limit of 16, wanted is 16, available is 10
        // and 10 bytes are delivered with result 1. The next read delivers 0.
        delivered = static_cast<std::uint32_t>(std::min(wanted, available));
        if (delivered > 0) std::memcpy(buffer, source.bytes.data() + open->position, delivered);
        open->position += delivered;
        source.bytesRead += delivered;
        // Like a file: a read at the end delivers nothing and fails.
        result = delivered > 0 ? 1 : 0;
    }
    // An answer of -2 leaves the caller's count untouched, while a failure with -1 stores 0.
    if (countRead != nullptr && fate != -2) *countRead = delivered;
    source.calls.push_back({CallKind::Read, count, delivered, result});
    return result;
}

// Does not consult NextSourceCallFate, so the fault switches do not affect it and it uses up no
// call number.
std::uint32_t MemorySource::SizeEntry(void* handle, std::uint32_t reserved) {
    auto* open = static_cast<OpenHandle*>(handle);
    MemorySource& source = *open->source;
    std::lock_guard<std::mutex> guard(source.mutex);
    auto size = static_cast<std::uint32_t>(source.bytes.size());
    source.calls.push_back({CallKind::Size, reserved, 0, size});
    return size;
}

std::int32_t MemorySource::CloseEntry(void* handle) {
    auto* open = static_cast<OpenHandle*>(handle);
    MemorySource& source = *open->source;
    {
        std::lock_guard<std::mutex> guard(source.mutex);
        ++source.closes;
        --source.openHandles;
        source.calls.push_back({CallKind::Close, 0, 0, 0});
    }
    // The handle is freed after the lock is released and must not be used again; the source and
    // its counters stay.
    delete open;
    return 0;
}

void MemorySource::FailOpen(bool fail) {
    std::lock_guard<std::mutex> g(mutex);
    failOpen = fail;
}
void MemorySource::AnswerAgainNext(int count) {
    std::lock_guard<std::mutex> g(mutex);
    againNext = count;
}
// Holds one number at a time, so a second call replaces the first. A number already passed has no
// effect.
void MemorySource::AnswerAgainAtCall(long n) {
    std::lock_guard<std::mutex> g(mutex);
    againAtCall = n;
}
void MemorySource::FailAtCall(long n) {
    std::lock_guard<std::mutex> g(mutex);
    failAtCall = n;
}
void MemorySource::FailFromCall(long n) {
    std::lock_guard<std::mutex> g(mutex);
    failFromCall = n;
}
void MemorySource::FailSeeks(bool fail) {
    std::lock_guard<std::mutex> g(mutex);
    failSeeks = fail;
}
void MemorySource::FailReads(bool fail) {
    std::lock_guard<std::mutex> g(mutex);
    failReads = fail;
}
void MemorySource::LimitReads(std::uint32_t maxBytes) {
    std::lock_guard<std::mutex> g(mutex);
    readLimit = maxBytes;
}

// Returns a copy made under the lock, so a test can walk it while another thread keeps adding
// records.
std::vector<MemorySource::Call> MemorySource::Calls() const {
    std::lock_guard<std::mutex> g(mutex);
    return calls;
}
long MemorySource::SourceCalls() const {
    std::lock_guard<std::mutex> g(mutex);
    return sourceCalls;
}
int MemorySource::Opens() const {
    std::lock_guard<std::mutex> g(mutex);
    return opens;
}
int MemorySource::Closes() const {
    std::lock_guard<std::mutex> g(mutex);
    return closes;
}
int MemorySource::OpenHandles() const {
    std::lock_guard<std::mutex> g(mutex);
    return openHandles;
}
long MemorySource::Seeks() const {
    std::lock_guard<std::mutex> g(mutex);
    return seeks;
}
long MemorySource::Reads() const {
    std::lock_guard<std::mutex> g(mutex);
    return reads;
}
std::uint64_t MemorySource::BytesRead() const {
    std::lock_guard<std::mutex> g(mutex);
    return bytesRead;
}

// Built from the records, so ClearCalls() empties this list too.
std::vector<std::uint32_t> MemorySource::Modes() const {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::uint32_t> modes;
    for (const Call& call : calls)
        if (call.kind == CallKind::Open) modes.push_back(call.first);
    return modes;
}

std::vector<std::uint32_t> MemorySource::Origins() const {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::uint32_t> origins;
    for (const Call& call : calls)
        if (call.kind == CallKind::Seek) origins.push_back(call.second);
    return origins;
}

// Drops the records only. The counters and the call numbering run on, so numbers given to the
// fault switches still count from the source's first call.
void MemorySource::ClearCalls() {
    std::lock_guard<std::mutex> g(mutex);
    calls.clear();
}

}  // namespace test
}  // namespace psreader
