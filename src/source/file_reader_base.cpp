// FileReaderBase: opening and closing the caller's source, and the locked
// read at an absolute position.
#include "source/file_reader_base.h"

namespace psreader {

namespace {
const std::uint16_t kNoFile[] = {'N', 'o', ' ', 'F', 'i', 'l', 'e', 0};
}

FileReaderBase::FileReaderBase() { platform::CopyUtf16(sourceName, SOURCE_NAME_UNITS, kNoFile); }

FileReaderBase::~FileReaderBase() { CloseSource(); }

std::uint32_t FileReaderBase::Open(const std::uint16_t* name, const SourceOperations& operations) {
    // Parsing cannot do without positioning and reading; a table that lacks
    // them is refused before the source is opened.
    if (!operations.CanRead()) return ERR_INVALID_ARG;
    fileHandle = operations.OpenSource(name);
    if (fileHandle == nullptr) return ERR_UNAVAILABLE;
    fileOps = operations;
    // The name is only kept for reference; one too long for the field is cut
    // rather than refused, since the caller's own table has already opened it.
    platform::CopyUtf16(sourceName, SOURCE_NAME_UNITS, name);
    return ERR_NONE;
}

std::uint32_t FileReaderBase::Close() { return CloseSource(); }

std::uint32_t FileReaderBase::CloseSource() {
    if (fileHandle == nullptr) return ERR_NONE;
    fileOps.CloseSource(fileHandle);
    fileHandle = nullptr;
    return ERR_NONE;
}

ReadAtResult FileReaderBase::ReadAt(void* buffer, FileOffset position, std::uint32_t* size) {
    if (fileHandle == nullptr || !fileOps.IsSet() || size == nullptr) return READ_AT_FAILED;
    std::uint32_t count = 0;
    std::int32_t last;
    {
        platform::LockGuard guard(lock);
        last = fileOps.Seek(fileHandle, position, SEEK_FROM_START);
        if (last >= 0) last = fileOps.Read(fileHandle, buffer, *size, &count);
    }
    // A read never reports more than it was asked for.
    *size = count > *size ? *size : count;
    if (last == SOURCE_AGAIN) return READ_AT_AGAIN;
    return last > 0 ? READ_AT_DONE : READ_AT_FAILED;
}

std::uint32_t FileReaderBase::GetNextPreviewFrame(PreviewFrame* /*frame*/) { return ERR_NOT_IMPLEMENTED; }

}  // namespace psreader
