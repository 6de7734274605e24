// The stream buffer's window fills, reads, skips and seeks over the caller's
// file operations.
#include "source/stream_buffer.h"

#include <cstring>

#include "platform/platform.h"

namespace psreader {

StreamBuffer::~StreamBuffer() { Detach(); }

bool StreamBuffer::Attach(void* sourceHandle, const SourceOperations& operations, FileOffset startPosition,
                          std::uint32_t size) {
    if (sourceHandle == nullptr || !operations.IsSet() || size == 0) return false;
    Detach();
    handle = sourceHandle;
    fileOps = operations;
    windowSize = size;
    // A new window holds nothing yet: positions left by an earlier source
    // must not make SeekTo serve bytes from it.
    validBytes = 0;
    cursor = 0;
    windowStart = 0;
    synced = true;
    window = platform::AllocateBlock(size);
    if (window == nullptr) return false;
    return SeekTo(startPosition);
}

void StreamBuffer::Detach() {
    handle = nullptr;
    fileOps = SourceOperations();
    window.reset();
}

bool StreamBuffer::SeekSource(FileOffset offset, std::uint32_t origin) {
    if (!fileOps.IsSet()) return false;
    if (sourceCallListener != nullptr) sourceCallListener->BeforeSourceCall();
    std::int32_t result;
    do {
        result = fileOps.Seek(handle, offset, origin);
    } while (result == SOURCE_AGAIN);
    if (result < 0) synced = false;
    return result >= 0;
}

bool StreamBuffer::ReadSource(void* destination, std::uint32_t count, std::uint32_t* countRead) {
    *countRead = 0;
    if (!fileOps.IsSet()) return false;
    if (sourceCallListener != nullptr) sourceCallListener->BeforeSourceCall();
    // A source may deliver fewer bytes than asked (a pipe, a network
    // source): it is asked again for the rest until the bytes are all there,
    // a read delivers nothing (the source's end) or a read fails.
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint32_t total = 0;
    while (total < count) {
        std::int32_t result;
        std::uint32_t got = 0;
        do {
            got = 0;
            result = fileOps.Read(handle, out + total, count - total, &got);
        } while (result == SOURCE_AGAIN);
        if (result <= 0) {
            if (total == 0) {
                synced = false;
                return false;
            }
            // A read at a file's end delivers nothing and answers 0: the
            // bytes before it are the source's last ones. Any other failure
            // after some bytes leaves them delivered, but where the source
            // now stands is unknown.
            if (result != 0 || got != 0) synced = false;
            break;
        }
        // The count comes from the caller's code: never trust it beyond what
        // was asked, or later copies would run past the destination.
        if (got > count - total) got = count - total;
        if (got == 0) break;
        total += got;
    }
    *countRead = total;
    return true;
}

// The window is filled from the source's current position, as far as the
// source holds bytes.
bool StreamBuffer::Fill() {
    // After a failed source call the source's own position is unknown, so
    // only a seek to an absolute position (SeekTo) may fill again.
    if (window == nullptr || !synced) return false;
    validBytes = 0;
    return ReadSource(window.get(), windowSize, &validBytes);
}

bool StreamBuffer::SeekTo(FileOffset target) {
    // The window covers the source from its start (position - cursor) to
    // its end (start + validBytes), both included. Compared without forming
    // the start, in 64 bits so that positions near 4 GB cannot wrap.
    const FileOffset position = FilePosition();
    std::uint64_t shifted = static_cast<std::uint64_t>(cursor) + target;
    if (synced && shifted >= position && shifted <= static_cast<std::uint64_t>(position) + validBytes) {
        cursor = static_cast<std::uint32_t>(shifted - position);
        Place(target);
        return true;
    }
    if (!SeekSource(target, SEEK_FROM_START)) return false;
    synced = true;
    if (!Fill()) return false;
    cursor = 0;
    Place(target);
    return true;
}

bool StreamBuffer::ReadBytesBeyondWindow(void* destination, std::uint32_t count) {
    if (count == 0) return true;
    // Where the stream stands after a failure as well as before the read.
    const FileOffset position = FilePosition();
    auto* out = static_cast<std::uint8_t*>(destination);
    // A skip ran past the source's end, or the source's position is unknown.
    if (window == nullptr || cursor > validBytes || !synced) return false;
    std::uint32_t left = validBytes - cursor;
    std::uint32_t excess = count - left;
    std::memcpy(out, window.get() + cursor, left);
    out += left;
    if (excess > windowSize) {
        // Whole windows go straight to the destination; the last 1 to
        // windowSize bytes come through the window.
        std::uint32_t direct = (excess - 1) / windowSize * windowSize;
        std::uint32_t got = 0;
        if (!ReadSource(out, direct, &got) || got < direct) {
            // The window no longer ends where the source stands.
            synced = false;
            return false;
        }
        out += got;
        excess -= got;
    }
    cursor = excess;
    if (!Fill()) {
        Place(position);
        return false;
    }
    if (validBytes < cursor) {
        // The source ended inside the bytes asked for. The window now holds
        // bytes past the ones the position describes, so nothing may be
        // served from it: only an absolute seek reads again.
        validBytes = 0;
        cursor = 0;
        synced = false;
        Place(position);
        return false;
    }
    std::memcpy(out, window.get(), cursor);
    Place(position + count);
    return true;
}

bool StreamBuffer::SkipBytesBeyondWindow(std::uint32_t count) {
    if (count == 0) return true;
    if (!synced) return false;
    const FileOffset position = FilePosition();
    // Count the bytes to pass beyond the window's end, in 64 bits: a cursor
    // left past the end by an earlier skip must not wrap.
    std::uint64_t beyond = static_cast<std::uint64_t>(cursor) + count - validBytes;
    if (beyond > windowSize) {
        std::uint64_t jump = (beyond - 1) / windowSize * windowSize;
        if (jump > 0xFFFFFFFFu || !SeekSource(static_cast<FileOffset>(jump), SEEK_FROM_CURRENT)) return false;
        beyond -= jump;
    }
    cursor = static_cast<std::uint32_t>(beyond);
    if (!Fill()) {
        Place(position);
        return false;
    }
    // A skip that ends beyond the source's end still succeeds while the fill
    // delivered bytes; the cursor then stands past validBytes and every
    // following read fails.
    Place(position + count);
    return true;
}

const std::uint8_t* StreamBuffer::ReadInPlace(std::uint32_t count) {
    if (window == nullptr || cursor > validBytes || count > validBytes - cursor) return nullptr;
    const std::uint8_t* bytes = window.get() + cursor;
    cursor += count;
    return bytes;
}

}  // namespace psreader
