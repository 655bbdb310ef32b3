#pragma once
// A whole file as read-only bytes: mapped into memory where the file has any,
// or held in a buffer of its own (generated data, fuzz inputs).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace sim::plugins {

// A plug-in or strings file that cannot be used; the message names the file,
// and the record and byte offset where there is one.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MappedFile {
public:
    MappedFile() = default;
    // Throws FileError when the file cannot be opened or mapped.
    static MappedFile Open(const std::filesystem::path& path);
    static MappedFile FromBuffer(std::vector<std::uint8_t> bytes);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }
    std::size_t Size() const { return size_; }

private:
    void Release();

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> buffer_;
#ifdef _WIN32
    void* mapping_ = nullptr;
#endif
};

} // namespace sim::plugins
