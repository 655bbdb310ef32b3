#include "plugins/Archive.h"

#include <zlib.h>
#ifdef TROVEHOLD_HAS_LZ4
#include <lz4frame.h>
#endif

#include <algorithm>
#include <cstdio>

namespace sim::plugins {

namespace {

constexpr std::uint32_t kHeaderSize = 36;
// The file names block (flag 0x2) is never read: files are found by hash.
constexpr std::uint32_t kFolderNames = 0x1, kCompressedByDefault = 0x4, kXbox = 0x40, kEmbeddedNames = 0x100;
constexpr std::uint32_t kToggleCompression = 0x40000000, kSizeMask = 0x3FFFFFFF;
// Larger than any file an archive of the game holds (its string tables are a
// few MB): a stated size past it is a broken record, not a reason to allocate.
constexpr std::uint32_t kMaxInflated = 256u << 20;

std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t U64(const std::uint8_t* p) {
    return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32;
}

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::uint32_t Multiplied(std::string_view text) {
    std::uint32_t hash = 0;
    for (char c : text)
        hash = hash * 0x1003F + static_cast<std::uint8_t>(c);
    return hash;
}

} // namespace

bool ArchivesReadLz4() {
#ifdef TROVEHOLD_HAS_LZ4
    return true;
#else
    return false;
#endif
}

std::string ArchivePath(std::string_view path) {
    auto out = AsciiLower(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

// UESP's "TES4 BSA Layout" notes give the hash; it has been checked here only
// against this project's own writer, not against an archive of the game, so a
// real archive whose look-ups all miss would point at this first.
std::uint64_t ArchiveHash(std::string_view name, bool file) {
    std::string_view stem = name, extension;
    if (file)
        if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
            stem = name.substr(0, dot);
            extension = name.substr(dot);
        }
    auto byte = [](char c) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)); };
    std::uint32_t low = 0;
    std::size_t length = stem.size();
    if (length > 0) {
        low = byte(stem[length - 1]) | (length >= 3 ? byte(stem[length - 2]) << 8 : 0) |
              static_cast<std::uint32_t>(std::min<std::size_t>(length, 0xFF)) << 16 | byte(stem[0]) << 24;
    }
    if (extension == ".kf")
        low |= 0x80;
    else if (extension == ".nif")
        low |= 0x8000;
    else if (extension == ".dds")
        low |= 0x8080;
    else if (extension == ".wav")
        low |= 0x80000000;
    std::uint32_t high = length > 3 ? Multiplied(stem.substr(1, length - 3)) : 0;
    high += Multiplied(extension);
    return static_cast<std::uint64_t>(high) << 32 | low;
}

Archive Archive::Open(const std::filesystem::path& path) {
    return FromBytes(PathText(path.filename()), MappedFile::Open(path));
}

Archive Archive::FromBytes(std::string name, MappedFile bytes) {
    Archive archive;
    archive.name_ = std::move(name);
    archive.file_ = std::move(bytes);
    auto data = archive.file_.Bytes();
    auto fail = [&](std::uint64_t at, const std::string& what) {
        throw FileError(archive.name_ + ": at offset " + Hex(at) + ": " + what);
    };
    if (data.size() < kHeaderSize || U32(data.data()) != 0x00415342) // "BSA\0"
        fail(0, "no archive of the game (no BSA header)");
    archive.version_ = U32(data.data() + 4);
    if (archive.version_ != 104 && archive.version_ != 105)
        fail(4, "version " + std::to_string(archive.version_) +
                    ", not 104 (Skyrim LE) or 105 (Skyrim SE and VR): no archive of this game");
    if (U32(data.data() + 8) != kHeaderSize)
        fail(8, "its folder records start at " + std::to_string(U32(data.data() + 8)) + ", not 36");
    archive.flags_ = U32(data.data() + 12);
    if (archive.flags_ & kXbox)
        fail(12, "an Xbox archive (big-endian), not one of the PC's");
    archive.folders_ = U32(data.data() + 16);
    archive.files_ = U32(data.data() + 20);
    archive.fileNamesLength_ = U32(data.data() + 28);
    std::uint64_t recordSize = archive.version_ == 105 ? 24 : 16;
    if (kHeaderSize + recordSize * archive.folders_ > data.size())
        fail(16, std::to_string(archive.folders_) + " folder records run past its end (" +
                     std::to_string(data.size()) + " bytes)");
    if (16ull * archive.files_ > data.size())
        fail(20, std::to_string(archive.files_) + " file records cannot fit its " +
                     std::to_string(data.size()) + " bytes");
    return archive;
}

std::optional<Archive::Entry> Archive::Find(std::string_view folder, std::string_view file) const {
    auto data = file_.Bytes();
    auto fail = [&](std::uint64_t at, const std::string& what) {
        throw FileError(name_ + ": at offset " + Hex(at) + ": " + what);
    };
    auto folderHash = ArchiveHash(ArchivePath(folder), false);
    auto fileHash = ArchiveHash(ArchivePath(file), true);
    bool v105 = version_ == 105;
    std::uint64_t recordSize = v105 ? 24 : 16;
    // Folders, and the files of a folder, are sorted by hash: the game finds
    // them by binary search, and so does this.
    std::uint32_t lo = 0, hi = folders_;
    std::uint64_t at = 0;
    bool found = false;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        at = kHeaderSize + recordSize * mid;
        auto hash = U64(data.data() + at);
        if (hash == folderHash) {
            found = true;
            break;
        }
        if (hash < folderHash)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (!found)
        return std::nullopt;
    std::uint32_t count = U32(data.data() + at + 8);
    std::uint64_t stated = v105 ? U64(data.data() + at + 16) : U32(data.data() + at + 12);
    if (stated < fileNamesLength_)
        fail(at, "the folder's file records are said to start before the archive does");
    std::uint64_t block = stated - fileNamesLength_;
    if (block >= data.size())
        fail(at, "the folder's file records lie past the archive's end");
    if (flags_ & kFolderNames)
        block += 1 + std::uint64_t{data[block]};
    if (block > data.size() || 16ull * count > data.size() - block)
        fail(at, "the folder's " + std::to_string(count) + " file records run past the archive's end");
    lo = 0;
    hi = count;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        std::uint64_t record = block + 16ull * mid;
        auto hash = U64(data.data() + record);
        if (hash == fileHash) {
            Entry entry;
            entry.recordAt = record;
            std::uint32_t size = U32(data.data() + record + 8);
            entry.offset = U32(data.data() + record + 12);
            entry.size = size & kSizeMask;
            entry.compressed = ((flags_ & kCompressedByDefault) != 0) != ((size & kToggleCompression) != 0);
            if (std::uint64_t{entry.offset} + entry.size > data.size())
                fail(record, "the file's " + std::to_string(entry.size) + " bytes at " + Hex(entry.offset) +
                                 " run past the archive's end");
            return entry;
        }
        if (hash < fileHash)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> Archive::Read(const Entry& entry) const {
    auto data = file_.Bytes();
    auto fail = [&](const std::string& what) {
        throw FileError(name_ + ": at offset " + Hex(entry.offset) + " (the file of the record at " +
                        Hex(entry.recordAt) + "): " + what);
    };
    if (std::uint64_t{entry.offset} + entry.size > data.size())
        fail("its " + std::to_string(entry.size) + " bytes run past the archive's end");
    auto body = data.subspan(entry.offset, entry.size);
    if (flags_ & kEmbeddedNames) {
        if (body.empty() || 1u + body[0] > body.size())
            fail("its embedded name runs past its size");
        body = body.subspan(1u + body[0]);
    }
    if (!entry.compressed)
        return {body.begin(), body.end()};
    if (body.size() < 4)
        fail("compressed, but too short to state its inflated size");
    std::uint32_t inflated = U32(body.data());
    if (inflated > kMaxInflated)
        fail("states an inflated size of " + std::to_string(inflated) +
             " bytes, more than any file it holds");
    auto stream = body.subspan(4);
    // Neither zlib nor LZ4 inflates a byte to more than about a thousand:
    // a size past that is no stream's, and is not allocated.
    if (inflated / 1100 > stream.size())
        fail("states an inflated size of " + std::to_string(inflated) + " bytes, more than its stream of " +
             std::to_string(stream.size()) + " bytes can hold");
    std::vector<std::uint8_t> out(inflated);
    if (version_ == 104) {
        uLongf length = inflated;
        int rc = uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
        if (rc != Z_OK || length != inflated)
            fail(rc == Z_BUF_ERROR ? "the zlib stream inflates to more than its stated " +
                                         std::to_string(inflated) + " bytes, or is cut short"
                 : rc == Z_OK ? "the zlib stream inflates to " + std::to_string(length) +
                                    " bytes, not the stated " + std::to_string(inflated)
                              : "its zlib stream is broken");
        return out;
    }
#ifdef TROVEHOLD_HAS_LZ4
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)))
        fail("no LZ4 decompression context");
    std::size_t written = 0, read = 0;
    std::size_t rc = 1;
    while (rc != 0 && read < stream.size()) {
        std::size_t outRoom = out.size() - written, inRoom = stream.size() - read;
        rc = LZ4F_decompress(context, out.data() + written, &outRoom, stream.data() + read, &inRoom, nullptr);
        if (LZ4F_isError(rc))
            break;
        written += outRoom;
        read += inRoom;
        // No room left and no progress: the frame holds more than stated.
        if (outRoom == 0 && inRoom == 0)
            break;
    }
    LZ4F_freeDecompressionContext(context);
    if (LZ4F_isError(rc))
        fail(std::string("its LZ4 frame is broken (") + LZ4F_getErrorName(rc) + ")");
    if (rc != 0)
        fail("its LZ4 frame is cut short, or inflates to more than its stated " + std::to_string(inflated) +
             " bytes");
    if (written != inflated)
        fail("its LZ4 frame inflates to " + std::to_string(written) + " bytes, not the stated " +
             std::to_string(inflated));
    return out;
#else
    throw NoLz4Error(name_ +
                     ": an LZ4 archive (version 105): this build reads no LZ4 archives; use the Linux or "
                     "MSVC build");
#endif
}

} // namespace sim::plugins
