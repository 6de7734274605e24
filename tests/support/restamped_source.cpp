// Program streams with their timestamps shifted, wrapped or reset, and a
// source of laps too large to hold in memory.
#include "support/restamped_source.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace psreader {
namespace test {

namespace {

// The clock has 33 bits. Masking a 64-bit sum with this is the modulo, so the tick after 2^33 - 1
// is 0.
constexpr std::uint64_t CLOCK_MASK = (1ull << 33) - 1;

// Drops the prefix and the marker bits and joins the rest: 21 00 05 BF 21 gives 65536 + 24448 + 16
// = 90000. Five bytes must be readable at field.
std::uint64_t FieldTicks(const std::uint8_t* field) {
    return ((static_cast<std::uint64_t>(field[0] >> 1) & 7) << 30) | (static_cast<std::uint64_t>(field[1]) << 22) |
           (static_cast<std::uint64_t>(field[2] >> 1) << 15) | (static_cast<std::uint64_t>(field[3]) << 7) |
           (field[4] >> 1);
}

// Guards both the registry and nextLapSourceNumber.
std::mutex registryMutex;
// Maps names to sources it does not own; the constructor adds an entry and the destructor removes
// it.
std::map<std::u16string, LapSource*>& Registry() {
    static std::map<std::u16string, LapSource*> registry;
    return registry;
}
long nextLapSourceNumber = 0;

std::vector<std::uint16_t> Utf16Name(const std::string& text) {
    std::vector<std::uint16_t> name(text.begin(), text.end());
    name.push_back(0);
    return name;
}

// A field rewritten to hold ticks: a PES timestamp or an MPEG-1 pack's clock
// reference in their common layout, or an MPEG-2 pack's clock reference
// base, its extension kept.
std::vector<std::uint8_t> MovedField(const std::uint8_t* field, const TimestampFieldAt& at, std::uint64_t ticks) {
    if (at.prefix != 4) {
        const auto moved = TimestampField(at.prefix, ticks);
        return std::vector<std::uint8_t>(moved.begin(), moved.end());
    }
    std::vector<std::uint8_t> out(field, field + 6);
    out[0] = static_cast<std::uint8_t>(0x44 | ((ticks >> 27) & 0x38) | ((ticks >> 28) & 0x03));
    out[1] = static_cast<std::uint8_t>(ticks >> 20);
    out[2] = static_cast<std::uint8_t>(((ticks >> 12) & 0xF8) | 0x04 | ((ticks >> 13) & 0x03));
    out[3] = static_cast<std::uint8_t>(ticks >> 5);
    out[4] = static_cast<std::uint8_t>(((ticks << 3) & 0xF8) | 0x04 | (field[4] & 0x03));
    return out;
}

std::uint64_t Mpeg2ClockBase(const std::uint8_t* f) {
    return ((static_cast<std::uint64_t>(f[0] >> 3) & 7) << 30) | ((static_cast<std::uint64_t>(f[0]) & 3) << 28) |
           (static_cast<std::uint64_t>(f[1]) << 20) | ((static_cast<std::uint64_t>(f[2]) >> 3) << 15) |
           ((static_cast<std::uint64_t>(f[2]) & 3) << 13) | (static_cast<std::uint64_t>(f[3]) << 5) |
           (static_cast<std::uint64_t>(f[4]) >> 3);
}

// A null name gives an empty key, which matches no registered source.
std::u16string Key(const std::uint16_t* name) {
    std::u16string key;
    for (; name != nullptr && *name != 0; ++name) key.push_back(static_cast<char16_t>(*name));
    return key;
}

}  // namespace

namespace {

// Walks the units of a stream as the format lays them out and lists the
// clock fields asked for: the packs' clock references, the PES timestamps.
std::vector<TimestampFieldAt> FindClockFields(const Bytes& b, bool clockReferences, bool timestamps) {
    std::vector<TimestampFieldAt> found;
    auto note = [&](std::size_t at) {
        if (at + 5 <= b.size()) found.push_back({at, FieldTicks(&b[at]), static_cast<std::uint8_t>(b[at] >> 4)});
    };
    std::size_t i = 0;
    while (i + 6 <= b.size()) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) {
            ++i;
            continue;
        }
        const std::uint8_t id = b[i + 3];
        const std::size_t length = (std::size_t{b[i + 4]} << 8) | b[i + 5];
        if (id == 0xBA) {
            // MPEG-2 packs: 14 bytes and the stuffing their last byte counts;
            // MPEG-1 packs: 12 bytes, the clock reference in a timestamp's
            // layout.
            if ((b[i + 4] & 0xC0) == 0x40) {
                if (clockReferences && i + 14 <= b.size()) found.push_back({i + 4, Mpeg2ClockBase(&b[i + 4]), 4});
                i += i + 14 <= b.size() ? 14 + (b[i + 13] & 7) : 14;
            } else {
                if (clockReferences) note(i + 4);
                i += 12;
            }
        } else if (id >= 0xBB && id <= 0xBF) {
            i += 6 + length;
        } else if ((id & 0xE0) == 0xC0 || (id & 0xF0) == 0xE0) {
            std::size_t j = i + 6;
            if (!timestamps) {
                // Passed over whole.
            } else if (j < b.size() && (b[j] & 0xC0) == 0x80) {
                const std::uint8_t flags = j + 1 < b.size() ? b[j + 1] : 0;
                if ((flags & 0x80) != 0) note(j + 3);
                if ((flags & 0xC0) == 0xC0) note(j + 8);
            } else {
                while (j < b.size() && b[j] == 0xFF) ++j;
                if (j < b.size() && (b[j] & 0xC0) == 0x40) j += 2;
                if (j < b.size() && (b[j] & 0xF0) == 0x20) note(j);
                if (j < b.size() && (b[j] & 0xF0) == 0x30) {
                    note(j);
                    note(j + 5);
                }
            }
            i += 6 + length;
        } else {
            i += 4;
        }
    }
    return found;
}

}  // namespace

std::vector<TimestampFieldAt> FindTimestampFields(const Bytes& b) { return FindClockFields(b, false, true); }

std::vector<TimestampFieldAt> FindClockReferences(const Bytes& b) { return FindClockFields(b, true, false); }

// A negative shift works through unsigned wraparound, as 2^33 divides 2^64: 900 moved by -1800
// becomes 2^33 - 900. Fields keep their size and prefix, so offsets found in stream hold in out.
Bytes ShiftTimestamps(const Bytes& stream, std::int64_t ticks) {
    Bytes out = stream;
    for (const TimestampFieldAt& field : FindTimestampFields(stream)) {
        const auto moved = TimestampField(field.prefix, (field.ticks + static_cast<std::uint64_t>(ticks)) & CLOCK_MASK);
        std::copy(moved.begin(), moved.end(), out.begin() + static_cast<std::ptrdiff_t>(field.offset));
    }
    return out;
}

// One per open call. It only borrows the source, which must outlive it.
struct LapSource::Handle {
    LapSource* source;
    std::uint64_t position;
};

LapSource::LapSource(Bytes bytes, std::uint32_t lapCount, std::uint64_t shift, std::uint64_t lap,
                     std::uint32_t perRecording)
    : base(std::move(bytes)),
      fields(FindTimestampFields(base)),
      laps(lapCount),
      firstShift(shift),
      lapTicks(lap),
      lapsPerRecording(perRecording) {
    const std::vector<TimestampFieldAt> references = FindClockReferences(base);
    fields.insert(fields.end(), references.begin(), references.end());
    std::sort(fields.begin(), fields.end(),
              [](const TimestampFieldAt& a, const TimestampFieldAt& b) { return a.offset < b.offset; });
    std::lock_guard<std::mutex> guard(registryMutex);
    name = Utf16Name("laps:" + std::to_string(++nextLapSourceNumber));
    Registry()[Key(name.data())] = this;
}

LapSource::~LapSource() {
    std::lock_guard<std::mutex> guard(registryMutex);
    Registry().erase(Key(name.data()));
}

void LapSource::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    const std::uint64_t size = base.size();
    while (count > 0) {
        const std::uint64_t lap = offset / size;
        const std::size_t from = static_cast<std::size_t>(offset % size);
        const std::size_t take = std::min<std::size_t>(count, base.size() - from);
        std::memcpy(out, base.data() + from, take);
        const std::uint64_t shift = firstShift + (lapsPerRecording != 0 ? lap % lapsPerRecording : lap) * lapTicks;
        // The fields that overlap [from, from + take), rewritten for this lap.
        auto field = std::lower_bound(fields.begin(), fields.end(), from >= 5 ? from - 5 : 0,
                                      [](const TimestampFieldAt& f, std::size_t at) { return f.offset < at; });
        for (; field != fields.end() && field->offset < from + take; ++field) {
            const auto moved = MovedField(base.data() + field->offset, *field, (field->ticks + shift) & CLOCK_MASK);
            for (std::size_t k = 0; k < moved.size(); ++k) {
                const std::size_t at = field->offset + k;
                if (at >= from && at < from + take) out[at - from] = moved[k];
            }
        }
        out += take;
        offset += take;
        count -= take;
    }
}

std::uint64_t LapSource::BytesRead() const {
    std::lock_guard<std::mutex> guard(mutex);
    return bytesRead;
}

const FileOperations* LapSource::Operations() {
    // One table serves all sources, because OpenEntry picks the instance by name. The fourth
    // operation is left null.
    static const FileOperations table = {&OpenEntry, &SeekEntry, &ReadEntry, nullptr, &SizeEntry, &CloseEntry};
    return &table;
}

const FileOperations64* LapSource::Operations64() {
    static const FileOperations64 table = {&OpenEntry64, &SeekEntry64, &ReadEntry, &SizeEntry64, &CloseEntry};
    return &table;
}

void* LapSource::OpenEntry(const std::uint16_t* sourceName, std::uint32_t mode) {
    // The 32-bit table cannot tell the size of a source of 4 GB or more.
    auto* handle = static_cast<Handle*>(OpenEntry64(sourceName, mode));
    if (handle != nullptr && handle->source->Size() > 0xFFFFFFFFu) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void* LapSource::OpenEntry64(const std::uint16_t* sourceName, std::uint32_t /*mode*/) {
    std::lock_guard<std::mutex> guard(registryMutex);
    auto found = Registry().find(Key(sourceName));
    if (found == Registry().end()) return nullptr;
    return new Handle{found->second, 0};
}

std::int32_t LapSource::SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin) {
    return SeekEntry64(handle, offset, origin);
}

std::int32_t LapSource::SeekEntry64(void* handle, std::uint64_t offset, std::uint32_t origin) {
    auto* h = static_cast<Handle*>(handle);
    const std::uint64_t target = origin == SEEK_FROM_CURRENT ? h->position + offset : offset;
    if (target > h->source->Size()) return -1;
    h->position = target;
    return 0;
}

std::int32_t LapSource::ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
    auto* h = static_cast<Handle*>(handle);
    const std::uint64_t size = h->source->Size();
    // Limits the read to what is left, which is 0 at the end. The inner min keeps the subtraction
    // from wrapping.
    const std::uint64_t take = std::min<std::uint64_t>(count, size - std::min(size, h->position));
    h->source->ReadAt(h->position, static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(take));
    h->position += take;
    *countRead = static_cast<std::uint32_t>(take);
    {
        // Handles of one source may read on different threads, so the shared counter is updated
        // under that source's mutex.
        std::lock_guard<std::mutex> guard(h->source->mutex);
        h->source->bytesRead += take;
    }
    // A short read still returns 1, with the real count in countRead; 0 means nothing was
    // delivered.
    return take > 0 ? 1 : 0;
}

std::uint32_t LapSource::SizeEntry(void* handle, std::uint32_t /*reserved*/) {
    return static_cast<std::uint32_t>(static_cast<Handle*>(handle)->source->Size());
}

std::uint64_t LapSource::SizeEntry64(void* handle) { return static_cast<Handle*>(handle)->source->Size(); }

std::int32_t LapSource::CloseEntry(void* handle) {
    // Frees only the handle; the source stays registered and can be opened again.
    delete static_cast<Handle*>(handle);
    return 0;
}

}  // namespace test
}  // namespace psreader
