#include "plugins/PluginFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace sim::plugins {

namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::string Hex(std::uint64_t value, int digits = 0) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string Extension(const std::string& name) {
    auto lower = AsciiLower(name);
    // A ghosted file is the file it hides.
    if (lower.size() > 6 && lower.ends_with(".ghost"))
        lower.resize(lower.size() - 6);
    auto dot = lower.rfind('.');
    return dot == std::string::npos ? std::string() : lower.substr(dot);
}

// Windows-1252's 0x80-0x9F; the undefined five keep their value.
constexpr char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Inflated bodies larger than this are no record the game writes.
constexpr std::size_t kMaxInflated = 64u << 20;
// A record's subrecords without data are markers, one or two of them (an
// actor's DATA); more than this many are told of. Each costs its reader a
// step for six bytes of body: a small compressed record can inflate to
// millions of them.
constexpr std::size_t kManyEmptySubrecords = 1024;

} // namespace

std::string SignatureText(Signature sig) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<unsigned char>(sig >> (8 * i));
        if (c < 0x20 || c > 0x7E)
            return Hex(sig, 8);
        text += static_cast<char>(c);
    }
    return text;
}

std::string DecodeWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        AppendUtf8(out, c >= 0x80 && c < 0xA0 ? k1252High[c - 0x80] : c);
    }
    return out;
}

// --- Subrecords ----------------------------------------------------------------

std::optional<float> Subrecord::F32(std::size_t at) const {
    auto bits = U32(at);
    if (!bits)
        return std::nullopt;
    float value;
    std::memcpy(&value, &*bits, sizeof value);
    return value;
}

bool SubrecordReader::Next(Subrecord& out) {
    if (!error_.empty())
        return false;
    std::optional<std::uint32_t> oversized;
    for (;;) {
        if (at_ == body_.size()) {
            if (oversized)
                error_ = "XXXX at " + Hex(at_ - 10) + " is followed by no subrecord";
            return false;
        }
        if (body_.size() - at_ < 6) {
            error_ = "subrecord header at " + Hex(at_) + " runs past the record's end";
            return false;
        }
        const auto* p = body_.data() + at_;
        Signature type = ReadU32(p);
        std::size_t size = oversized ? *oversized : ReadU16(p + 4);
        if (body_.size() - at_ - 6 < size) {
            error_ = SignatureText(type) + " at " + Hex(at_) + " (" + std::to_string(size) +
                     " bytes) runs past the record's end";
            return false;
        }
        if (type == Sig("XXXX") && !oversized) {
            if (size != 4) {
                error_ = "XXXX at " + Hex(at_) + " holds " + std::to_string(size) + " bytes, not 4";
                return false;
            }
            oversized = ReadU32(p + 6);
            at_ += 10;
            continue;
        }
        out.type = type;
        out.data = body_.subspan(at_ + 6, size);
        out.offset = at_;
        at_ += 6 + size;
        return true;
    }
}

// --- Inflating -----------------------------------------------------------------

bool Inflate(std::span<const std::uint8_t> stream, std::size_t size, std::vector<std::uint8_t>& out,
             std::string& error) {
    if (out.size() < std::max<std::size_t>(size, 1))
        out.resize(std::max<std::size_t>(size, 1));
    uLongf length = static_cast<uLongf>(size);
    int rc = uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
    if (rc == Z_BUF_ERROR && length == size) {
        error = "the zlib stream inflates to more than its stated " + std::to_string(size) + " bytes";
        return false;
    }
    if (rc != Z_OK) {
        error = std::string("the zlib stream is bad (") +
                (rc == Z_DATA_ERROR  ? "corrupt data"
                 : rc == Z_BUF_ERROR ? "it ends early"
                                     : "zlib error") +
                ")";
        return false;
    }
    if (length != size) {
        error = "the zlib stream inflates to " + std::to_string(length) + " bytes, not the stated " +
                std::to_string(size);
        return false;
    }
    return true;
}

// --- The file --------------------------------------------------------------------

PluginFile PluginFile::Open(const std::filesystem::path& path) {
    // The name is printed and compared as UTF-8 text: a Linux folder may
    // hold a name of Windows-1252 bytes, as an archive unpacked there
    // leaves it, and that is how Windows would have shown it.
    auto name = PathText(path.filename());
    if (!IsValidUtf8(name))
        name = DecodeWindows1252(name);
    return FromBytes(std::move(name), MappedFile::Open(path));
}

PluginFile PluginFile::FromBytes(std::string name, MappedFile bytes) {
    PluginFile file(std::move(name), std::move(bytes));
    file.ReadHeader();
    return file;
}

bool PluginFile::IsLight() const {
    return (header_.flags & kLightFlag) != 0 || Extension(name_) == ".esl";
}

bool PluginFile::IsMaster() const {
    auto ext = Extension(name_);
    return (header_.flags & kMasterFlag) != 0 || ext == ".esm" || ext == ".esl";
}

void PluginFile::Fail(std::size_t offset, const std::string& what) const {
    throw FileError(name_ + ": at offset " + Hex(offset) + ": " + what);
}

std::string PluginFile::Where(const Record& record) const {
    return name_ + ": record " + SignatureText(record.type) + " " + Hex(record.formID, 8) + " at offset " +
           Hex(record.offset);
}

void PluginFile::ReadHeader() {
    auto bytes = file_.Bytes();
    if (bytes.size() < kHeaderSize)
        Fail(0, "the file is " + std::to_string(bytes.size()) + " bytes, too short for a TES4 header");
    if (ReadU32(bytes.data()) != Sig("TES4"))
        Fail(0, "not a plug-in file: it starts with " + SignatureText(ReadU32(bytes.data())) + ", not TES4");
    std::size_t size = ReadU32(bytes.data() + 4);
    if (bytes.size() - kHeaderSize < size)
        Fail(0, "the TES4 header of " + std::to_string(size) + " bytes runs past the end of the file (" +
                    std::to_string(bytes.size()) + " bytes)");
    header_.flags = ReadU32(bytes.data() + 8);
    if (header_.flags & kCompressedFlag)
        Fail(0, "the TES4 header is marked compressed");
    header_.end = kHeaderSize + size;
    SubrecordReader reader(bytes.subspan(kHeaderSize, size));
    Subrecord sub;
    bool hedr = false;
    while (reader.Next(sub)) {
        switch (sub.type) {
        case Sig("HEDR"):
            if (sub.data.size() < 12)
                Fail(kHeaderSize + sub.offset,
                     "HEDR holds " + std::to_string(sub.data.size()) + " bytes, not 12");
            header_.version = *sub.F32(0);
            header_.recordCount = *sub.U32(4);
            header_.nextObjectID = *sub.U32(8);
            hedr = true;
            break;
        case Sig("CNAM"):
            header_.author = sub.Text();
            break;
        case Sig("SNAM"):
            header_.description = sub.Text();
            break;
        case Sig("MAST"):
            if (sub.Text().empty())
                Fail(kHeaderSize + sub.offset, "a MAST without a file name");
            header_.masters.emplace_back(sub.Text());
            break;
        case Sig("ONAM"):
            for (std::size_t i = 0; i + 4 <= sub.data.size(); i += 4)
                header_.overridden.push_back(*sub.U32(i));
            break;
        default:
            break;
        }
    }
    if (!reader.Error().empty())
        Fail(kHeaderSize, "TES4 header: " + reader.Error());
    if (!hedr)
        Fail(0, "the TES4 header has no HEDR");
}

bool PluginFile::Body(Record& record, std::vector<std::uint8_t>& scratch, Diagnostics& diagnostics) const {
    auto stored =
        file_.Bytes().subspan(record.offset + kHeaderSize, ReadU32(file_.Bytes().data() + record.offset + 4));
    if (record.flags & kCompressedFlag) {
        if (stored.size() < 4) {
            diagnostics.Warn(Where(record) + ": compressed, but holds no length (skipped)");
            return false;
        }
        std::size_t size = ReadU32(stored.data());
        if (size > kMaxInflated) {
            diagnostics.Warn(Where(record) + ": states an inflated size of " + std::to_string(size) +
                             " bytes (skipped)");
            return false;
        }
        std::string error;
        if (!Inflate(stored.subspan(4), size, scratch, error)) {
            diagnostics.Warn(Where(record) + ": " + error + " (skipped)");
            return false;
        }
        record.body = std::span<const std::uint8_t>(scratch.data(), size);
    } else {
        record.body = stored;
    }
    // The check walks the subrecords without keeping them: six bytes of a
    // body can be a subrecord, and a list of them would cost several times
    // the body itself.
    SubrecordReader reader(record.body);
    Subrecord sub;
    std::size_t count = 0, empty = 0;
    while (reader.Next(sub)) {
        ++count;
        empty += sub.data.empty();
    }
    if (!reader.Error().empty()) {
        diagnostics.Warn(Where(record) + ": " + reader.Error() +
                         (record.flags & kCompressedFlag ? " (inflated)" : "") + " (skipped)");
        return false;
    }
    if (empty > kManyEmptySubrecords)
        diagnostics.Warn(Where(record) + ": holds " + std::to_string(empty) +
                         " subrecords without data (of " + std::to_string(count) + ", in " +
                         std::to_string(record.body.size()) + " bytes" +
                         (record.flags & kCompressedFlag ? " inflated" : "") +
                         "): read, though no tool writes such a record");
    return true;
}

void PluginFile::Walk(const std::function<void(Record&)>& visit) const {
    struct Group {
        std::size_t end;
        std::uint32_t cell;
        std::int32_t type;
    };
    auto bytes = file_.Bytes();
    std::vector<Group> groups;
    std::size_t at = header_.end;
    for (;;) {
        while (!groups.empty() && at == groups.back().end)
            groups.pop_back();
        if (groups.empty() && at == bytes.size())
            return;
        std::size_t limit = groups.empty() ? bytes.size() : groups.back().end;
        if (limit - at < kHeaderSize)
            Fail(at,
                 "a header of 24 bytes runs past " + (groups.empty() ? std::string("the end of the file")
                                                                     : "its group's end at " + Hex(limit)));
        const auto* p = bytes.data() + at;
        Signature type = ReadU32(p);
        std::size_t size = ReadU32(p + 4);
        if (type == Sig("GRUP")) {
            if (size < kHeaderSize || limit - at < size)
                Fail(at, "a group of " + std::to_string(size) + " bytes runs past " +
                             (groups.empty() ? std::string("the end of the file")
                                             : "its parent's end at " + Hex(limit)));
            auto groupType = static_cast<std::int32_t>(ReadU32(p + 12));
            std::uint32_t cell = groups.empty() ? 0 : groups.back().cell;
            if (groupType == 6 || groupType == 8 || groupType == 9 || groupType == 10)
                cell = ReadU32(p + 8);
            else if (groupType != 7)
                cell = 0;
            groups.push_back({at + size, cell, groupType});
            at += kHeaderSize;
            continue;
        }
        if (groups.empty())
            Fail(at, "a " + SignatureText(type) + " record outside any group");
        if (limit - at - kHeaderSize < size)
            Fail(at,
                 "record " + SignatureText(type) + " " + Hex(ReadU32(p + 12), 8) + " of " +
                     std::to_string(size) + " bytes runs past " +
                     (limit == bytes.size() ? "the end of the file" : "its group's end at " + Hex(limit)));
        Record record;
        record.type = type;
        record.flags = ReadU32(p + 8);
        record.formID = ReadU32(p + 12);
        record.formVersion = ReadU16(p + 20);
        record.offset = at;
        record.cell = groups.back().cell;
        record.groupType = groups.back().type;
        at += kHeaderSize + size;
        visit(record);
    }
}

void PluginFile::ForEachRecord(const std::function<void(const Record&)>& visit,
                               Diagnostics& diagnostics) const {
    std::vector<std::uint8_t> scratch;
    Walk([&](Record& record) {
        // The game's reader passes over ignored records; a deleted one stands
        // for no fields (its body may be empty or cut short), so a caller
        // that wants fields has none from it.
        if (record.flags & kIgnoredFlag)
            return diagnostics.Warn(Where(record) + ": marked ignored: the game passes over it (skipped)");
        if (record.flags & kDeletedFlag)
            return diagnostics.Warn(Where(record) + ": marked deleted: it holds no fields to read (skipped)");
        if (Body(record, scratch, diagnostics))
            visit(record);
    });
}

void PluginFile::ForEachRecordHeader(const std::function<void(const Record&)>& visit) const {
    Walk([&](Record& record) { visit(record); });
}

std::optional<Record> PluginFile::ReadRecord(std::size_t offset, std::vector<std::uint8_t>& scratch,
                                             Diagnostics& diagnostics) const {
    auto bytes = file_.Bytes();
    if (offset < header_.end || offset > bytes.size() || bytes.size() - offset < kHeaderSize)
        Fail(offset, "no record here");
    const auto* p = bytes.data() + offset;
    if (bytes.size() - offset - kHeaderSize < ReadU32(p + 4))
        Fail(offset, "the record runs past the end of the file");
    Record record;
    record.type = ReadU32(p);
    record.flags = ReadU32(p + 8);
    record.formID = ReadU32(p + 12);
    record.formVersion = ReadU16(p + 20);
    record.offset = offset;
    if (!Body(record, scratch, diagnostics))
        return std::nullopt;
    return record;
}

} // namespace sim::plugins
