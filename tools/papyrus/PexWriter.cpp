#include "papyrus/Pex.h"

#include <map>

namespace tools::papyrus {

namespace {

class Writer {
public:
    void U8(std::uint8_t v) { out_.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v >> 8));
        U8(static_cast<std::uint8_t>(v));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v >> 16));
        U16(static_cast<std::uint16_t>(v));
    }
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v >> 32));
        U32(static_cast<std::uint32_t>(v));
    }
    void Text(const std::string& text) {
        U16(static_cast<std::uint16_t>(text.size()));
        out_.insert(out_.end(), text.begin(), text.end());
    }
    void Append(const std::vector<std::uint8_t>& bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t>& Bytes() { return out_; }

private:
    std::vector<std::uint8_t> out_;
};

// Every name and type once, in the order first used; the game compares
// them without regard to letter case, but each is kept as written.
class StringTable {
public:
    std::uint16_t Index(const std::string& text) {
        auto [it, added] = indices_.try_emplace(text, strings_.size());
        if (added)
            strings_.push_back(text);
        return static_cast<std::uint16_t>(it->second);
    }
    const std::vector<std::string>& Strings() const { return strings_; }

private:
    std::map<std::string, std::size_t> indices_;
    std::vector<std::string> strings_;
};

} // namespace

std::vector<std::uint8_t> WritePex(const Script& script, std::uint64_t compilationTime) {
    if (script.functions.size() > 0xFFFF)
        throw CompileError(script.sourceFile, 0, "more functions than a compiled file can count");
    StringTable strings;
    // The object first: its indices fix the table.
    Writer object;
    object.U16(strings.Index(script.parent));
    object.U16(strings.Index(script.doc));
    object.U32(0);                 // user flags
    object.U16(strings.Index("")); // auto state: the default one
    object.U16(0);                 // variables
    object.U16(0);                 // properties
    object.U16(1);                 // states: the default one holds the functions
    object.U16(strings.Index(""));
    object.U16(static_cast<std::uint16_t>(script.functions.size()));
    for (auto& f : script.functions) {
        if (f.params.size() > 0xFFFF)
            throw CompileError(script.sourceFile, f.line, "more parameters than a compiled file can count");
        object.U16(strings.Index(f.name));
        object.U16(strings.Index(f.returnType.empty() ? "None" : f.returnType));
        object.U16(strings.Index(f.doc));
        object.U32(0);
        object.U8(static_cast<std::uint8_t>((f.global ? kGlobalFlag : 0) | (f.native ? kNativeFlag : 0)));
        object.U16(static_cast<std::uint16_t>(f.params.size()));
        for (auto& p : f.params) {
            object.U16(strings.Index(p.name));
            object.U16(strings.Index(p.type));
        }
        object.U16(0); // locals
        object.U16(0); // instructions
    }
    // The flags of the game's flags file, as the Creation Kit's compiler lists them.
    const std::pair<std::string, std::uint8_t> userFlags[] = {{"hidden", 0}, {"conditional", 1}};
    std::vector<std::uint16_t> flagNames;
    for (auto& [name, bit] : userFlags)
        flagNames.push_back(strings.Index(name));
    auto objectName = strings.Index(script.name);
    if (strings.Strings().size() > 0xFFFF)
        throw CompileError(script.sourceFile, 0, "more names than a compiled file's string table can count");
    for (auto& s : strings.Strings())
        if (s.size() > 0xFFFF)
            throw CompileError(script.sourceFile, 0,
                               "a doc comment is longer than the 65535 bytes a compiled file's text holds");

    Writer out;
    out.U32(kPexMagic);
    out.U8(kPexMajor);
    out.U8(kPexMinor);
    out.U16(kPexGameSkyrim);
    out.U64(compilationTime);
    out.Text(script.sourceFile);
    out.Text("Trovehold"); // user
    out.Text("");          // machine
    out.U16(static_cast<std::uint16_t>(strings.Strings().size()));
    for (auto& s : strings.Strings())
        out.Text(s);
    out.U8(0); // no debug information
    out.U16(static_cast<std::uint16_t>(flagNames.size()));
    for (std::size_t i = 0; i < flagNames.size(); ++i) {
        out.U16(flagNames[i]);
        out.U8(userFlags[i].second);
    }
    out.U16(1); // objects
    out.U16(objectName);
    // The object's size counts its own four bytes.
    out.U32(static_cast<std::uint32_t>(object.Bytes().size() + 4));
    out.Append(object.Bytes());
    return std::move(out.Bytes());
}

} // namespace tools::papyrus
