#include "platform/Mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace sim::platform {

FileView MapFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot be opened");
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw std::runtime_error("not a regular file");
    }
    FileView file;
    if (info.st_size == 0) {
        ::close(fd);
        return file;
    }
    void* view = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED)
        throw std::runtime_error("cannot be mapped");
    file.data = static_cast<const std::uint8_t*>(view);
    file.size = static_cast<std::size_t>(info.st_size);
    return file;
}

void UnmapFile(const FileView& view) {
    if (view.data)
        ::munmap(const_cast<std::uint8_t*>(view.data), view.size);
}

} // namespace sim::platform
