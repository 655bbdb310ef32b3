#include "plugins/MappedFile.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sim::plugins {

namespace {
std::string Name(const std::filesystem::path& path) {
    return path.filename().string();
}
} // namespace

MappedFile MappedFile::FromBuffer(std::vector<std::uint8_t> bytes) {
    MappedFile file;
    file.buffer_ = std::move(bytes);
    file.data_ = file.buffer_.data();
    file.size_ = file.buffer_.size();
    return file;
}

#ifdef _WIN32
MappedFile MappedFile::Open(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw FileError(Name(path) + ": cannot be opened");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        CloseHandle(handle);
        throw FileError(Name(path) + ": its size cannot be read");
    }
    MappedFile file;
    // A mapping of an empty file is refused; an empty file maps to no bytes.
    if (size.QuadPart == 0) {
        CloseHandle(handle);
        return file;
    }
    HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(handle);
    if (!mapping)
        throw FileError(Name(path) + ": cannot be mapped");
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        CloseHandle(mapping);
        throw FileError(Name(path) + ": cannot be mapped");
    }
    file.mapping_ = mapping;
    file.data_ = static_cast<const std::uint8_t*>(view);
    file.size_ = static_cast<std::size_t>(size.QuadPart);
    file.mapped_ = true;
    return file;
}

void MappedFile::Release() {
    if (mapped_) {
        UnmapViewOfFile(data_);
        CloseHandle(static_cast<HANDLE>(mapping_));
    }
    mapping_ = nullptr;
}
#else
MappedFile MappedFile::Open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(Name(path) + ": cannot be opened");
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileError(Name(path) + ": not a regular file");
    }
    MappedFile file;
    if (info.st_size == 0) {
        ::close(fd);
        return file;
    }
    void* view = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED)
        throw FileError(Name(path) + ": cannot be mapped");
    file.data_ = static_cast<const std::uint8_t*>(view);
    file.size_ = static_cast<std::size_t>(info.st_size);
    file.mapped_ = true;
    return file;
}

void MappedFile::Release() {
    if (mapped_)
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
}
#endif

MappedFile::MappedFile(MappedFile&& other) noexcept {
    *this = std::move(other);
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Release();
        buffer_ = std::move(other.buffer_);
        mapped_ = std::exchange(other.mapped_, false);
        size_ = std::exchange(other.size_, 0);
        data_ = mapped_ ? std::exchange(other.data_, nullptr) : buffer_.data();
        other.data_ = nullptr;
#ifdef _WIN32
        mapping_ = std::exchange(other.mapping_, nullptr);
#endif
    }
    return *this;
}

MappedFile::~MappedFile() {
    Release();
}

} // namespace sim::plugins
