#include "plugins/PluginWriter.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sim::plugins {

namespace {
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutRecordHeader(std::vector<std::uint8_t>& out, Signature type, std::uint32_t size, std::uint32_t flags,
                     std::uint32_t formID, std::uint16_t formVersion) {
    Put32(out, type);
    Put32(out, size);
    Put32(out, flags);
    Put32(out, formID);
    Put32(out, 0);
    Put16(out, formVersion);
    Put16(out, 0);
}
// A group's header; its size is set once its contents are written.
std::size_t OpenGroup(std::vector<std::uint8_t>& out, std::uint32_t label, std::int32_t type) {
    std::size_t at = out.size();
    Put32(out, Sig("GRUP"));
    Put32(out, 0);
    Put32(out, label);
    Put32(out, static_cast<std::uint32_t>(type));
    Put32(out, 0);
    Put32(out, 0);
    return at;
}
void CloseGroup(std::vector<std::uint8_t>& out, std::size_t at) {
    Set32(out, at + 4, static_cast<std::uint32_t>(out.size() - at));
}
} // namespace

Bytes& Bytes::U8(std::uint8_t v) {
    data_.push_back(v);
    return *this;
}
Bytes& Bytes::U16(std::uint16_t v) {
    Put16(data_, v);
    return *this;
}
Bytes& Bytes::U32(std::uint32_t v) {
    Put32(data_, v);
    return *this;
}
Bytes& Bytes::F32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return U32(bits);
}
Bytes& Bytes::Zeros(std::size_t n) {
    data_.insert(data_.end(), n, 0);
    return *this;
}

Fields& Fields::Raw(Signature type, std::vector<std::uint8_t> data) {
    subs_.push_back({type, std::move(data)});
    return *this;
}
Fields& Fields::Empty(Signature type, std::size_t count) {
    subs_.push_back({type, {}, count});
    return *this;
}
Fields& Fields::Text(Signature type, std::string_view text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return Raw(type, std::move(data));
}
Fields& Fields::U32(Signature type, std::uint32_t value) {
    return Raw(type, plugins::Bytes().U32(value).Take());
}
Fields& Fields::U16(Signature type, std::uint16_t value) {
    return Raw(type, plugins::Bytes().U16(value).Take());
}
Fields& Fields::U8(Signature type, std::uint8_t value) {
    return Raw(type, {value});
}
Fields& Fields::FormIDs(Signature type, const std::vector<std::uint32_t>& ids) {
    plugins::Bytes data;
    for (auto id : ids)
        data.U32(id);
    return Raw(type, data.Take());
}
Fields& Fields::Keywords(const std::vector<std::uint32_t>& keywords) {
    U32(Sig("KSIZ"), static_cast<std::uint32_t>(keywords.size()));
    return FormIDs(Sig("KWDA"), keywords);
}

std::vector<std::uint8_t> Fields::Encode() const {
    std::vector<std::uint8_t> out;
    for (auto& [type, data, times] : subs_) {
        if (times != 1) {
            out.reserve(out.size() + 6 * times);
            for (std::size_t i = 0; i < times; ++i) {
                Put32(out, type);
                Put16(out, 0);
            }
            continue;
        }
        if (data.size() > 0xFFFF) {
            Put32(out, Sig("XXXX"));
            Put16(out, 4);
            Put32(out, static_cast<std::uint32_t>(data.size()));
            Put32(out, type);
            Put16(out, 0);
        } else {
            Put32(out, type);
            Put16(out, static_cast<std::uint16_t>(data.size()));
        }
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

void PluginWriter::Add(Signature type, std::uint32_t formID, const Fields& fields, std::uint32_t flags,
                       bool compress) {
    if (!groups_.count(type))
        order_.push_back(type);
    groups_[type].push_back({type, formID, flags, fields.Encode(), compress});
}

void PluginWriter::AddCell(std::uint32_t formID, const Fields& fields, std::uint32_t flags) {
    cells_.push_back({{Sig("CELL"), formID, flags, fields.Encode(), false}, {}, {}});
}

void PluginWriter::AddReference(std::uint32_t cellID, Signature type, std::uint32_t formID,
                                const Fields& fields, std::uint32_t flags) {
    for (auto& cell : cells_) {
        if (cell.record.formID != cellID)
            continue;
        auto& into = (flags & 0x400) ? cell.persistent : cell.temporary;
        into.push_back({type, formID, flags, fields.Encode(), false});
        return;
    }
    throw std::invalid_argument("no cell " + std::to_string(cellID) + " written before its reference");
}

std::vector<std::uint8_t> PluginWriter::EncodeRecord(const Rec& rec, std::uint32_t& count) const {
    std::vector<std::uint8_t> out;
    ++count;
    if (rec.compress) {
        auto stream = Deflate(rec.body);
        PutRecordHeader(out, rec.type, static_cast<std::uint32_t>(stream.size() + 4),
                        rec.flags | kCompressedFlag, rec.formID, options_.formVersion);
        Put32(out, static_cast<std::uint32_t>(rec.body.size()));
        out.insert(out.end(), stream.begin(), stream.end());
    } else {
        PutRecordHeader(out, rec.type, static_cast<std::uint32_t>(rec.body.size()), rec.flags, rec.formID,
                        options_.formVersion);
        out.insert(out.end(), rec.body.begin(), rec.body.end());
    }
    return out;
}

std::vector<std::uint8_t> PluginWriter::Bytes() const {
    std::vector<std::uint8_t> body;
    std::uint32_t count = 0;
    auto append = [&](const Rec& rec) {
        auto bytes = EncodeRecord(rec, count);
        body.insert(body.end(), bytes.begin(), bytes.end());
    };
    for (auto type : order_) {
        auto group = OpenGroup(body, type, 0);
        ++count;
        for (auto& rec : groups_.at(type))
            append(rec);
        CloseGroup(body, group);
    }
    if (!cells_.empty()) {
        auto top = OpenGroup(body, Sig("CELL"), 0);
        auto block = OpenGroup(body, 0, 2);
        auto subBlock = OpenGroup(body, 0, 3);
        count += 3;
        for (auto& cell : cells_) {
            append(cell.record);
            auto children = OpenGroup(body, cell.record.formID, 6);
            ++count;
            for (auto* refs : {&cell.persistent, &cell.temporary}) {
                if (refs->empty())
                    continue;
                auto group = OpenGroup(body, cell.record.formID, refs == &cell.persistent ? 8 : 9);
                ++count;
                for (auto& rec : *refs)
                    append(rec);
                CloseGroup(body, group);
            }
            CloseGroup(body, children);
        }
        CloseGroup(body, subBlock);
        CloseGroup(body, block);
        CloseGroup(body, top);
    }

    Fields header;
    header.Raw(Sig("HEDR"),
               plugins::Bytes().F32(options_.version).U32(count).U32(options_.nextObjectID).Take());
    header.Text(Sig("CNAM"), options_.author);
    if (!options_.description.empty())
        header.Text(Sig("SNAM"), options_.description);
    for (auto& master : options_.masters) {
        header.Text(Sig("MAST"), master);
        header.Raw(Sig("DATA"), plugins::Bytes().Zeros(8).Take());
    }
    auto headerBody = header.Encode();
    std::vector<std::uint8_t> out;
    PutRecordHeader(out, Sig("TES4"), static_cast<std::uint32_t>(headerBody.size()), options_.flags, 0,
                    options_.formVersion);
    out.insert(out.end(), headerBody.begin(), headerBody.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void PluginWriter::Write(const std::filesystem::path& path) const {
    WriteFile(path, Bytes());
}

std::vector<std::uint8_t> EncodeStringTable(const std::map<std::uint32_t, std::string>& strings,
                                            StringKind kind) {
    std::vector<std::uint8_t> directory, data;
    for (auto& [id, text] : strings) {
        Put32(directory, id);
        Put32(directory, static_cast<std::uint32_t>(data.size()));
        if (kind != StringKind::Strings)
            Put32(data, static_cast<std::uint32_t>(text.size() + 1));
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    }
    std::vector<std::uint8_t> out;
    Put32(out, static_cast<std::uint32_t>(strings.size()));
    Put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), directory.begin(), directory.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace sim::plugins
