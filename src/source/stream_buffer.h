// StreamBuffer: the parser's sequential view of the source. It reads the
// source through a window (64 KB as the readers set it up), asking again
// after a short read until the window is full or the source delivers
// nothing (its end), and serves small reads, skips and steps back from
// memory.
// Reads reaching more than a window past the current one go straight into
// the caller's buffer in whole windows, and long skips become one forward
// seek, so that such bytes do not pass through the window.
//
// The window holds validBytes bytes of the source starting at windowStart;
// the next byte to deliver is the one at cursor, so a move inside the window
// changes the cursor alone. After every fill the source's own position is
// at the window's end; direct reads and relative seeks rely on that. A seek
// or read answered with -2 is repeated at once. After a failed source call,
// or a read that the source's end cut short, the window no longer describes
// the source: only an absolute SeekTo reads again, and it always reads the
// source.
//
// Threads: none of its own; used by one thread at a time (the worker while it
// runs, otherwise the caller's thread).
#ifndef PSREADER_SOURCE_STREAM_BUFFER_H
#define PSREADER_SOURCE_STREAM_BUFFER_H

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "source/file_offset.h"
#include "source/file_operations.h"
#include "source/source_operations.h"
#include "source/source_call_listener.h"

namespace psreader {

class StreamBuffer {
public:
    StreamBuffer() = default;
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // Binds the stream to an open source and positions it. False for a null
    // handle or table (nothing changes), or when the window cannot be had.
    bool Attach(void* handle, const SourceOperations& operations, FileOffset startPosition, std::uint32_t windowSize);
    // Forgets the source and frees the window; positions keep their values.
    void Detach();
    // Told before every read and seek of the source from now on (null: no
    // one). Attach and Detach leave it.
    void SetSourceCallListener(SourceCallListener* listener) { sourceCallListener = listener; }
    // Makes position the next byte to deliver; no source call when it lies in
    // the window (both ends included).
    bool SeekTo(FileOffset position);
    // The three moves of the parse, inline for what the window holds (the
    // parse makes several per packet) and out of line past its ends.
    bool ReadBytes(void* destination, std::uint32_t count) {
        if (window != nullptr && count != 0 && count <= InWindow()) {
            std::memcpy(destination, window.get() + cursor, count);
            Advance(count);
            return true;
        }
        return ReadBytesBeyondWindow(destination, count);
    }
    bool SkipBytes(std::uint32_t count) {
        if (count <= InWindow()) {
            Advance(count);
            return true;
        }
        return SkipBytesBeyondWindow(count);
    }
    bool StepBack(std::uint32_t count) {
        if (cursor >= count) {
            cursor -= count;
            return true;
        }
        return SeekTo(FilePosition() - count);
    }
    // The bytes from the next one to deliver to the window's end, without
    // moving; *count is 0 (and the pointer null) when there are none.
    const std::uint8_t* PeekInPlace(std::uint32_t* count) const {
        *count = window == nullptr ? 0 : InWindow();
        return *count == 0 ? nullptr : window.get() + cursor;
    }
    // The next count bytes inside the window, advancing past them; null, with
    // nothing moved, when they are not all in the window. Valid until the
    // next operation that fills the window.
    const std::uint8_t* ReadInPlace(std::uint32_t count);

    // Absolute offset in the source of the next byte to deliver.
    FileOffset FilePosition() const { return windowStart + cursor; }
    std::uint32_t Cursor() const { return cursor; }
    std::uint32_t ValidBytes() const { return validBytes; }
    std::uint32_t WindowSize() const { return windowSize; }
    bool IsAttached() const { return handle != nullptr; }

private:
    // Bytes after the cursor that the window holds: 0 with the cursor past
    // its end (a skip beyond the source's end).
    std::uint32_t InWindow() const { return cursor > validBytes ? 0 : validBytes - cursor; }
    void Advance(std::uint32_t count) { cursor += count; }
    // Makes position the file position of the byte at the cursor.
    void Place(FileOffset position) { windowStart = position - cursor; }
    bool ReadBytesBeyondWindow(void* destination, std::uint32_t count);
    bool SkipBytesBeyondWindow(std::uint32_t count);
    bool SeekSource(FileOffset offset, std::uint32_t origin);
    bool ReadSource(void* destination, std::uint32_t count, std::uint32_t* countRead);
    bool Fill();

    void* handle = nullptr;
    SourceOperations fileOps;
    SourceCallListener* sourceCallListener = nullptr;
    platform::HeapBlock window;
    std::uint32_t validBytes = 0;
    // False after a source call failed: the source's read position may no
    // longer be the window's end, which every relative read and skip relies
    // on. SeekTo then seeks the source even for a target inside the window.
    bool synced = true;
    std::uint32_t windowSize = 0x8000;
    std::uint32_t cursor = 0;
    // The source offset of the window's first byte, in unsigned arithmetic:
    // after a failed move it is whatever keeps FilePosition where it was.
    FileOffset windowStart = 0;
};

}  // namespace psreader

#endif
