// FileReaderBase: the root of the reader classes. It opens and closes the
// source through the caller's FileOperations or FileOperations64, keeps the source's name, and
// offers a read at an absolute position whose seek-and-read pair is atomic.
//
// Threads: Open, Close and the destructor run in the caller's thread while no
// other thread uses the reader. ReadAt may be called from any thread; its
// lock keeps another ReadAt from slipping between its seek and its read.
#ifndef PSREADER_SOURCE_FILE_READER_BASE_H
#define PSREADER_SOURCE_FILE_READER_BASE_H

#include <cstdint>

#include "platform/platform.h"
#include "source/file_offset.h"
#include "source/file_operations.h"
#include "source/source_operations.h"

namespace psreader {

class TrackInterface;

enum ReadAtResult : std::uint32_t {
    READ_AT_FAILED = 0,
    READ_AT_DONE = 1,
    READ_AT_AGAIN = 2,
};

class FileReaderBase {
public:
    FileReaderBase();
    virtual ~FileReaderBase();
    FileReaderBase(const FileReaderBase&) = delete;
    FileReaderBase& operator=(const FileReaderBase&) = delete;

    // ERR_INVALID_ARG for a null table, ERR_UNAVAILABLE when openSource gives
    // no handle. Does not close a source already open: callers close first.
    // A name longer than the 259 units kept is cut (the caller's table still
    // receives the whole name).
    virtual std::uint32_t Open(const std::uint16_t* sourceName, const SourceOperations& fileOps);
    // Closes the source if one is open. Always ERR_NONE.
    virtual std::uint32_t Close();
    virtual std::uint32_t SetParameter(std::uint32_t id, void* value) = 0;
    virtual std::uint32_t GetParameter(std::uint32_t id, void* value) = 0;
    virtual std::uint32_t GetTrack(std::int32_t index, TrackInterface** trackOut) = 0;
    virtual std::uint32_t ReleaseTrack(TrackInterface* track) = 0;
    // Seeks to position and reads *size bytes into buffer; *size receives the
    // count read. -2 answers are not repeated here: READ_AT_AGAIN.
    virtual ReadAtResult ReadAt(void* buffer, FileOffset position, std::uint32_t* size);
    // Whole pictures, for preview readers only; every other reader answers
    // ERR_NOT_IMPLEMENTED.
    virtual std::uint32_t GetNextPreviewFrame(PreviewFrame* frame);

    const std::uint16_t* SourceName() const { return sourceName; }
    const SourceOperations& Operations() const { return fileOps; }
    void* Handle() const { return fileHandle; }

protected:
    SourceOperations fileOps;
    void* fileHandle = nullptr;
    std::uint16_t sourceName[SOURCE_NAME_UNITS] = {};
    platform::Lock lock;

private:
    std::uint32_t CloseSource();
};

}  // namespace psreader

#endif
