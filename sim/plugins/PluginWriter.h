#pragma once
// Writes plug-in files and string tables the way the game's tools lay them
// out, for tests, fuzz seeds and benchmarks: one top group per record type in
// the order first used, interior cells under blocks with their references.

#include "plugins/PluginFile.h"
#include "plugins/Strings.h"

#include <map>
#include <string>
#include <vector>

namespace sim::plugins {

// A record's subrecords, in order.
class Fields {
public:
    Fields& Raw(Signature type, std::vector<std::uint8_t> data);
    Fields& Text(Signature type, std::string_view text); // zero-terminated
    Fields& U32(Signature type, std::uint32_t value);
    Fields& U16(Signature type, std::uint16_t value);
    Fields& U8(Signature type, std::uint8_t value);
    // KSIZ and KWDA.
    Fields& Keywords(const std::vector<std::uint32_t>& keywords);
    Fields& FormIDs(Signature type, const std::vector<std::uint32_t>& ids);
    // `count` subrecords of the type without data, one after the other,
    // held as one entry however many they are.
    Fields& Empty(Signature type, std::size_t count);
    // The encoded subrecords; XXXX before any of more than 65535 bytes.
    std::vector<std::uint8_t> Encode() const;

private:
    struct Sub {
        Signature type;
        std::vector<std::uint8_t> data;
        std::size_t times = 1;
    };
    std::vector<Sub> subs_;
};

// Little-endian pieces for subrecord data.
class Bytes {
public:
    Bytes& U8(std::uint8_t v);
    Bytes& U16(std::uint16_t v);
    Bytes& U32(std::uint32_t v);
    Bytes& F32(float v);
    Bytes& Zeros(std::size_t n);
    std::vector<std::uint8_t> Take() { return std::move(data_); }

private:
    std::vector<std::uint8_t> data_;
};

class PluginWriter {
public:
    struct Options {
        std::uint32_t flags = 0;
        float version = 1.7f;
        std::string author = "Trovehold";
        std::string description;
        std::vector<std::string> masters;
        std::uint16_t formVersion = 44;
        std::uint32_t nextObjectID = 0x800;
    };
    explicit PluginWriter(Options options) : options_(std::move(options)) {}

    // A record in the top group of its type. Compressed records hold the
    // inflated size, then a zlib stream.
    void Add(Signature type, std::uint32_t formID, const Fields& fields, std::uint32_t flags = 0,
             bool compress = false);
    // An interior cell; references go into its temporary children, or its
    // persistent ones when their flags say so.
    void AddCell(std::uint32_t formID, const Fields& fields, std::uint32_t flags = 0);
    void AddReference(std::uint32_t cellID, Signature type, std::uint32_t formID, const Fields& fields,
                      std::uint32_t flags = 0);

    std::vector<std::uint8_t> Bytes() const;
    void Write(const std::filesystem::path& path) const;

private:
    struct Rec {
        Signature type;
        std::uint32_t formID, flags;
        std::vector<std::uint8_t> body;
        bool compress;
    };
    std::vector<std::uint8_t> EncodeRecord(const Rec& rec, std::uint32_t& count) const;

    Options options_;
    std::vector<Signature> order_;
    std::map<Signature, std::vector<Rec>> groups_;
    struct Cell {
        Rec record;
        std::vector<Rec> persistent, temporary;
    };
    std::vector<Cell> cells_;
};

// A string table file's bytes.
std::vector<std::uint8_t> EncodeStringTable(const std::map<std::uint32_t, std::string>& strings,
                                            StringKind kind);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A zlib stream of the data (Deflate.cpp). Kept out of the writer's own file:
// the mod's build tools write no compressed record and carry no zlib.
std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> data);

} // namespace sim::plugins
