#pragma once
// Compiled Papyrus scripts (.pex) of Skyrim: big-endian, a string table that
// every name and type indexes, then the objects with their states and
// functions. The writer writes what the compiler's subset gives; the reader
// reads what the writer writes and refuses, with the byte offset, what it
// does not understand (variables, properties, code, debug information).

#include "papyrus/Script.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools::papyrus {

inline constexpr std::uint32_t kPexMagic = 0xFA57C0DE;
// Skyrim's format, as the Creation Kit's compiler writes it since Dawnguard.
inline constexpr std::uint8_t kPexMajor = 3, kPexMinor = 2;
inline constexpr std::uint16_t kPexGameSkyrim = 1;
// A function's flags.
inline constexpr std::uint8_t kGlobalFlag = 0x01, kNativeFlag = 0x02;

struct PexParameter {
    std::string name, type;
};

struct PexFunction {
    std::string name, returnType, doc;
    std::uint32_t userFlags = 0;
    std::uint8_t flags = 0;
    std::vector<PexParameter> params;
};

struct PexState {
    std::string name; // empty: the default state
    std::vector<PexFunction> functions;
};

struct PexObject {
    std::string name, parent, doc, autoState;
    std::uint32_t userFlags = 0;
    std::vector<PexState> states;
};

struct PexFile {
    std::uint32_t magic = 0;
    std::uint8_t major = 0, minor = 0;
    std::uint16_t game = 0;
    std::uint64_t compilationTime = 0;
    std::string sourceFile, user, machine;
    std::vector<std::string> strings;
    bool debugInfo = false;
    std::vector<std::pair<std::string, std::uint8_t>> userFlags; // name, bit
    std::vector<PexObject> objects;
};

// A compiled file that cannot be read; the message names the byte offset.
class PexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The compiled file of a script. Throws CompileError (line 0) when the script
// exceeds what the format can count.
std::vector<std::uint8_t> WritePex(const Script& script, std::uint64_t compilationTime = 0);

// Throws PexError.
PexFile ReadPex(std::span<const std::uint8_t> bytes);

} // namespace tools::papyrus
