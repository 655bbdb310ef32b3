#include "plugins/writer/ArchiveWriter.h"

#include <zlib.h>
#ifdef TROVEHOLD_HAS_LZ4
#include <lz4frame.h>
#endif

#include <algorithm>
#include <fstream>

namespace sim::plugins {

namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}
void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Set64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
    Set32(out, at, static_cast<std::uint32_t>(v));
    Set32(out, at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::vector<std::uint8_t> Compressed(std::uint32_t version, const std::vector<std::uint8_t>& data) {
    if (version == 104) {
        uLongf length = compressBound(static_cast<uLong>(data.size()));
        std::vector<std::uint8_t> out(length);
        if (compress(out.data(), &length, data.data(), static_cast<uLong>(data.size())) != Z_OK)
            throw FileError("the archive writer could not compress a file");
        out.resize(length);
        return out;
    }
#ifdef TROVEHOLD_HAS_LZ4
    std::vector<std::uint8_t> out(LZ4F_compressFrameBound(data.size(), nullptr));
    auto length = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), nullptr);
    if (LZ4F_isError(length))
        throw FileError("the archive writer could not compress a file");
    out.resize(length);
    return out;
#else
    return data;
#endif
}

} // namespace

void ArchiveWriter::Add(std::string_view path, std::vector<std::uint8_t> data, std::optional<bool> compress) {
    auto full = ArchivePath(path);
    auto slash = full.rfind('\\');
    std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash);
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    folders_[folder].push_back({name, std::move(data), compress.value_or(options_.compress)});
}

namespace {

// The archive's folders and, in each, its files, sorted by hash as the game
// looks them up.
struct Layout {
    struct Folder {
        std::uint64_t hash;
        const std::string* name;
        std::vector<const ArchiveWriter::File*> files;
    };
    std::vector<Folder> folders;
    std::uint32_t fileCount = 0, folderNamesLength = 0, fileNamesLength = 0;
};

Layout LayOut(const std::map<std::string, std::vector<ArchiveWriter::File>>& byFolder) {
    Layout layout;
    for (auto& [name, files] : byFolder) {
        Layout::Folder folder{ArchiveHash(name, false), &name, {}};
        for (auto& file : files)
            folder.files.push_back(&file);
        std::sort(folder.files.begin(), folder.files.end(),
                  [](auto* a, auto* b) { return ArchiveHash(a->name, true) < ArchiveHash(b->name, true); });
        layout.fileCount += static_cast<std::uint32_t>(files.size());
        layout.folderNamesLength += static_cast<std::uint32_t>(name.size() + 1);
        for (auto& file : files)
            layout.fileNamesLength += static_cast<std::uint32_t>(file.name.size() + 1);
        layout.folders.push_back(std::move(folder));
    }
    std::sort(layout.folders.begin(), layout.folders.end(), [](auto& a, auto& b) { return a.hash < b.hash; });
    return layout;
}

void PutHeader(std::vector<std::uint8_t>& out, const ArchiveWriter::Options& options, const Layout& layout) {
    std::uint32_t flags = 0x1 | 0x2 | (options.compress ? 0x4 : 0) | (options.embedNames ? 0x100 : 0);
    Put32(out, 0x00415342); // "BSA\0"
    Put32(out, options.version);
    Put32(out, 36);
    Put32(out, flags);
    Put32(out, static_cast<std::uint32_t>(layout.folders.size()));
    Put32(out, layout.fileCount);
    Put32(out, layout.folderNamesLength);
    Put32(out, layout.fileNamesLength);
    Put32(out, 0); // file flags, padding
}

// The folder records, then each folder's block of file records, the folder
// records pointing at theirs; the file names after them. Returns where each
// file record is, for its size and offset once its data is written.
std::vector<std::size_t> PutRecords(std::vector<std::uint8_t>& out, bool v105, const Layout& layout) {
    std::vector<std::size_t> folderRecords;
    for (auto& folder : layout.folders) {
        folderRecords.push_back(out.size());
        Put64(out, folder.hash);
        Put32(out, static_cast<std::uint32_t>(folder.files.size()));
        Put32(out, 0);
        if (v105)
            Put64(out, 0);
    }
    std::vector<std::size_t> fileRecords;
    for (std::size_t i = 0; i < layout.folders.size(); ++i) {
        auto& folder = layout.folders[i];
        std::uint64_t offset = out.size() + layout.fileNamesLength;
        if (v105)
            Set64(out, folderRecords[i] + 16, offset);
        else
            Set32(out, folderRecords[i] + 12, static_cast<std::uint32_t>(offset));
        out.push_back(static_cast<std::uint8_t>(folder.name->size() + 1));
        out.insert(out.end(), folder.name->begin(), folder.name->end());
        out.push_back(0);
        for (auto* file : folder.files) {
            fileRecords.push_back(out.size());
            Put64(out, ArchiveHash(file->name, true));
            Put32(out, 0);
            Put32(out, 0);
        }
    }
    for (auto& folder : layout.folders)
        for (auto* file : folder.files) {
            out.insert(out.end(), file->name.begin(), file->name.end());
            out.push_back(0);
        }
    return fileRecords;
}

void PutData(std::vector<std::uint8_t>& out, const ArchiveWriter::Options& options, const Layout& layout,
             const std::vector<std::size_t>& fileRecords) {
    std::size_t k = 0;
    for (auto& folder : layout.folders)
        for (auto* file : folder.files) {
            auto start = out.size();
            if (options.embedNames) {
                auto path = folder.name->empty() ? file->name : *folder.name + "\\" + file->name;
                out.push_back(static_cast<std::uint8_t>(path.size()));
                out.insert(out.end(), path.begin(), path.end());
            }
            if (file->compress) {
                Put32(out, static_cast<std::uint32_t>(file->data.size()));
                auto stream = Compressed(options.version, file->data);
                out.insert(out.end(), stream.begin(), stream.end());
            } else {
                out.insert(out.end(), file->data.begin(), file->data.end());
            }
            auto size = static_cast<std::uint32_t>(out.size() - start);
            if (file->compress != options.compress)
                size |= 0x40000000;
            Set32(out, fileRecords[k] + 8, size);
            Set32(out, fileRecords[k] + 12, static_cast<std::uint32_t>(start));
            ++k;
        }
}

} // namespace

std::vector<std::uint8_t> ArchiveWriter::Bytes() const {
    auto layout = LayOut(folders_);
    std::vector<std::uint8_t> out;
    PutHeader(out, options_, layout);
    auto fileRecords = PutRecords(out, options_.version == 105, layout);
    PutData(out, options_, layout, fileRecords);
    return out;
}

void ArchiveWriter::Write(const std::filesystem::path& path) const {
    auto bytes = Bytes();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw FileError(PathText(path) + ": cannot be written");
}

} // namespace sim::plugins
