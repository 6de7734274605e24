// The source calls through the 32-bit or the 64-bit table.
#include "source/source_operations.h"

namespace psreader {

namespace {
constexpr FileOffset NARROW_REACH = 0xFFFFFFFFu;
}

bool SourceOperations::CanRead() const {
    if (wide != nullptr) return wide->openSource != nullptr && wide->seekSource != nullptr && wide->readSource != nullptr;
    return narrow != nullptr && narrow->openSource != nullptr && narrow->seekSource != nullptr &&
           narrow->readSource != nullptr;
}

void* SourceOperations::OpenSource(const std::uint16_t* name) const {
    if (wide != nullptr) return wide->openSource(name, SOURCE_MODE_READ);
    return narrow->openSource(name, SOURCE_MODE_READ);
}

std::int32_t SourceOperations::Seek(void* handle, FileOffset offset, std::uint32_t origin) const {
    if (wide != nullptr) return wide->seekSource(handle, offset, origin);
    if (offset > NARROW_REACH) return -1;
    return narrow->seekSource(handle, static_cast<std::uint32_t>(offset), origin);
}

std::int32_t SourceOperations::Read(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) const {
    if (wide != nullptr) return wide->readSource(handle, buffer, count, countRead);
    return narrow->readSource(handle, buffer, count, countRead);
}

FileOffset SourceOperations::Size(void* handle) const {
    if (wide != nullptr) return wide->getSourceSize != nullptr ? wide->getSourceSize(handle) : 0;
    return narrow != nullptr && narrow->getSourceSize != nullptr ? narrow->getSourceSize(handle, 0) : 0;
}

void SourceOperations::CloseSource(void* handle) const {
    if (wide != nullptr) {
        if (wide->closeSource != nullptr) wide->closeSource(handle);
    } else if (narrow != nullptr && narrow->closeSource != nullptr) {
        narrow->closeSource(handle);
    }
}

}  // namespace psreader
