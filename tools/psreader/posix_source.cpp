#include "posix_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "path_name.h"

namespace psreader_cli {

namespace {

// The sources registered by name: openSource is a plain function and learns
// only the name, so it looks the PosixSource up here.
std::mutex& RegistryMutex() {
    // Built on first use, so a PosixSource constructed during static initialisation elsewhere
    // still finds a working mutex; the map below relies on the same rule.
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, PosixSource*>& Registry() {
    static std::map<std::string, PosixSource*> registry;
    return registry;
}

constexpr std::int32_t kSourceFailed = -1;

}  // namespace

// The size is fixed at open, so later growth of the file is not seen. The position may lie beyond
// it after a seek, and its 64 bits keep forward seeks from wrapping at 4 GiB.
struct PosixSource::Handle {
    PosixSource* owner;
    int fd;
    std::uint64_t size;
    std::uint64_t position;
};

// path is declared before name and so is initialised first; PathToUtf16 must read the member,
// because filePath has been moved from by then. A second object with the same path takes over the
// map entry.
PosixSource::PosixSource(std::string filePath) : path(std::move(filePath)), name(PathToUtf16(path)) {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    Registry()[path] = this;
}

PosixSource::~PosixSource() {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    auto found = Registry().find(path);
    // The entry goes only if it is still ours: when a later object for the same path has replaced
    // it, that one must stay reachable.
    if (found != Registry().end() && found->second == this) Registry().erase(found);
}

const FileOperations* PosixSource::Operations() {
    // The entries are matched by position, so they must follow the member order of FileOperations;
    // the fourth slot is null.
    static const FileOperations table = {&OpenEntry, &SeekEntry, &ReadEntry, nullptr, &SizeEntry, &CloseEntry};
    return &table;
}

const FileOperations64* PosixSource::Operations64() {
    static const FileOperations64 table = {&OpenEntry64, &SeekEntry64, &ReadEntry, &SizeEntry64, &CloseEntry};
    return &table;
}

bool PosixSource::ReadStart(std::uint32_t limit, std::vector<std::uint8_t>* bytes, std::uint64_t* size,
                            std::string* error) const {
    return ReadAt(0, limit, bytes, size, error);
}

bool PosixSource::ReadAt(std::uint64_t offset, std::uint32_t limit, std::vector<std::uint8_t>* bytes,
                         std::uint64_t* size, std::string* error) const {
    const FileOperations64* operations = Operations64();
    void* handle = operations->openSource(Name(), SOURCE_MODE_READ);
    if (handle == nullptr) {
        *error = OpenError();
        if (error->empty()) *error = "the file cannot be opened";
        return false;
    }
    *size = operations->getSourceSize(handle);
    std::uint64_t left = offset < *size ? *size - offset : 0;
    bytes->assign(left < limit ? static_cast<std::size_t>(left) : limit, 0);
    std::size_t got = 0;
    bool readable = !bytes->empty() && operations->seekSource(handle, offset, SEEK_FROM_START) >= 0;
    while (readable && got < bytes->size()) {
        std::uint32_t count = 0;
        std::int32_t result = operations->readSource(handle, bytes->data() + got,
                                                     static_cast<std::uint32_t>(bytes->size() - got), &count);
        got += count;
        if (result <= 0 || count == 0) break;
    }
    operations->closeSource(handle);
    bytes->resize(got);
    return true;
}

std::string PosixSource::OpenError() const {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    return openError;
}

void PosixSource::SetOpenError(std::string text) {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    openError = std::move(text);
}

void* PosixSource::OpenEntry(const std::uint16_t* sourceName, std::uint32_t /*mode*/) {
    // The library is C: nothing may leave this entry as an exception.
    try {
        return OpenFile(sourceName, false);
    } catch (...) {
        return nullptr;
    }
}

void* PosixSource::OpenEntry64(const std::uint16_t* sourceName, std::uint32_t /*mode*/) {
    try {
        return OpenFile(sourceName, true);
    } catch (...) {
        return nullptr;
    }
}

void* PosixSource::OpenFile(const std::uint16_t* sourceName, bool wide) {
    std::string filePath = Utf16ToPath(sourceName);
    PosixSource* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        auto found = Registry().find(filePath);
        if (found != Registry().end()) owner = found->second;
    }
    if (owner == nullptr) return nullptr;

    int fd = -1;
    if (filePath == "-") {
        struct stat input;
        if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode)) {
            owner->SetOpenError("standard input is not a seekable file; psreader needs one (redirect a file: < FILE)");
            return nullptr;
        }
        fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        owner->SetOpenError(std::strerror(errno));
        return nullptr;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        owner->SetOpenError(std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        owner->SetOpenError(std::strerror(EISDIR));
        ::close(fd);
        return nullptr;
    }
    auto size = static_cast<std::uint64_t>(status.st_size);
    if (!wide && size > 0xFFFFFFFFu) {
        owner->SetOpenError("the file is 4 GiB or larger, which the reader's 32-bit offsets cannot address");
        ::close(fd);
        return nullptr;
    }
    Handle* handle = new (std::nothrow) Handle{owner, fd, size, 0};
    if (handle == nullptr) {
        owner->SetOpenError(std::strerror(ENOMEM));
        ::close(fd);
        return nullptr;
    }
    owner->SetOpenError("");
    owner->fileSize.store(size);
    owner->openHandles.fetch_add(1);
    return handle;
}

std::int32_t PosixSource::SeekEntry(void* opaque, std::uint32_t offset, std::uint32_t origin) {
    return SeekEntry64(opaque, offset, origin);
}

std::int32_t PosixSource::SeekEntry64(void* opaque, std::uint64_t offset, std::uint32_t origin) {
    auto* handle = static_cast<Handle*>(opaque);
    if (handle == nullptr) return kSourceFailed;
    if (origin == SEEK_FROM_START) {
        handle->position = offset;
    } else if (origin == SEEK_FROM_CURRENT) {
        handle->position += offset;
    } else {
        return kSourceFailed;
    }
    return 0;
}

std::int32_t PosixSource::ReadEntry(void* opaque, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
    auto* handle = static_cast<Handle*>(opaque);
    // Cleared before the checks, so a caller that ignores the result still sees zero bytes.
    if (countRead != nullptr) *countRead = 0;
    if (handle == nullptr || buffer == nullptr || countRead == nullptr) return kSourceFailed;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t delivered = 0;
    // pread may return less than asked, so the loop goes on until the request or the file is used
    // up. With size 100, position 90 and count 32 it delivers 10 and returns 1; the next call
    // delivers 0 and returns 0.
    while (delivered < count && handle->position < handle->size) {
        ssize_t got = ::pread(handle->fd, out + delivered, count - delivered, static_cast<off_t>(handle->position));
        if (got < 0) {
            if (errno == EINTR) continue;
            // Bytes already delivered before an error still count: the call then succeeds with a
            // short count.
            break;
        }
        if (got == 0) break;  // the file shrank under us
        delivered += static_cast<std::uint32_t>(got);
        handle->position += static_cast<std::uint64_t>(got);
    }
    *countRead = delivered;
    PosixSource* owner = handle->owner;
    owner->bytesRead.fetch_add(delivered);
    owner->lastReadEnd.store(handle->position);
    return delivered > 0 ? 1 : 0;
}

std::uint32_t PosixSource::SizeEntry(void* opaque, std::uint32_t /*reserved*/) {
    auto* handle = static_cast<Handle*>(opaque);
    return handle == nullptr ? 0 : static_cast<std::uint32_t>(handle->size);
}

std::uint64_t PosixSource::SizeEntry64(void* opaque) {
    auto* handle = static_cast<Handle*>(opaque);
    return handle == nullptr ? 0 : handle->size;
}

std::int32_t PosixSource::CloseEntry(void* opaque) {
    auto* handle = static_cast<Handle*>(opaque);
    if (handle == nullptr) return kSourceFailed;
    // The owner is reached through the handle, so this must come before the delete.
    handle->owner->openHandles.fetch_sub(1);
    ::close(handle->fd);
    delete handle;
    return 0;
}

}  // namespace psreader_cli
