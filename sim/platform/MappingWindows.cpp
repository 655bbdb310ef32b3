#include "platform/Mapping.h"

#include <windows.h>

#include <stdexcept>

namespace sim::platform {

FileView MapFile(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot be opened");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        CloseHandle(handle);
        throw std::runtime_error("its size cannot be read");
    }
    FileView file;
    if (size.QuadPart == 0) {
        CloseHandle(handle);
        return file;
    }
    HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(handle);
    if (!mapping)
        throw std::runtime_error("cannot be mapped");
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        CloseHandle(mapping);
        throw std::runtime_error("cannot be mapped");
    }
    file.mapping = mapping;
    file.data = static_cast<const std::uint8_t*>(view);
    file.size = static_cast<std::size_t>(size.QuadPart);
    return file;
}

void UnmapFile(const FileView& view) {
    if (!view.data)
        return;
    UnmapViewOfFile(view.data);
    CloseHandle(static_cast<HANDLE>(view.mapping));
}

} // namespace sim::platform
