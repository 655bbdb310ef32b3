#include "papyrus/Pex.h"

#include <cstdio>

namespace tools::papyrus {

namespace {

std::string Hex(std::size_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zX", offset);
    return text;
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[noreturn]] void Fail(const std::string& what) const { FailAt(at_, what); }
    [[noreturn]] static void FailAt(std::size_t offset, const std::string& what) {
        throw PexError("compiled script, offset " + Hex(offset) + ": " + what);
    }
    std::size_t At() const { return at_; }
    std::size_t Left() const { return bytes_.size() - at_; }

    std::uint8_t U8() {
        Need(1);
        return bytes_[at_++];
    }
    std::uint16_t U16() {
        auto high = U8();
        return static_cast<std::uint16_t>(high << 8 | U8());
    }
    std::uint32_t U32() {
        std::uint32_t high = U16();
        return high << 16 | U16();
    }
    std::uint64_t U64() {
        std::uint64_t high = U32();
        return high << 32 | U32();
    }
    std::string Text() {
        auto size = U16();
        Need(size);
        std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), size);
        at_ += size;
        return text;
    }

private:
    void Need(std::size_t n) const {
        if (Left() < n)
            Fail("the file ends inside a field of " + std::to_string(n) + " bytes");
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

class PexReader {
public:
    explicit PexReader(std::span<const std::uint8_t> bytes) : in_(bytes) {}

    PexFile Read() {
        PexFile file;
        file.magic = in_.U32();
        if (file.magic != kPexMagic)
            Reader::FailAt(0,
                           "no compiled script: the magic number is " + Hex(file.magic) + ", not 0xFA57C0DE");
        file.major = in_.U8();
        file.minor = in_.U8();
        if (file.major != kPexMajor || file.minor < 1 || file.minor > kPexMinor)
            Reader::FailAt(4, "version " + std::to_string(file.major) + "." + std::to_string(file.minor) +
                                  ": Skyrim reads 3.1 and 3.2");
        file.game = in_.U16();
        if (file.game != kPexGameSkyrim)
            Reader::FailAt(6, "game " + std::to_string(file.game) + ": Skyrim's compiled scripts say 1");
        file.compilationTime = in_.U64();
        file.sourceFile = in_.Text();
        file.user = in_.Text();
        file.machine = in_.Text();
        auto count = in_.U16();
        for (std::uint16_t i = 0; i < count; ++i)
            file.strings.push_back(in_.Text());
        strings_ = &file.strings;
        file.debugInfo = in_.U8() != 0;
        if (file.debugInfo)
            in_.Fail("the file has debug information, which this reader does not read");
        auto flags = in_.U16();
        for (std::uint16_t i = 0; i < flags; ++i) {
            auto name = String();
            file.userFlags.emplace_back(name, in_.U8());
        }
        auto objects = in_.U16();
        for (std::uint16_t i = 0; i < objects; ++i)
            file.objects.push_back(Object());
        if (in_.Left() != 0)
            in_.Fail(std::to_string(in_.Left()) + " bytes follow the last object");
        return file;
    }

private:
    std::string String() {
        auto at = in_.At();
        auto index = in_.U16();
        if (index >= strings_->size())
            Reader::FailAt(at, "string " + std::to_string(index) + " of a table of " +
                                   std::to_string(strings_->size()));
        return (*strings_)[index];
    }

    PexObject Object() {
        PexObject object;
        object.name = String();
        auto sizeAt = in_.At();
        auto size = in_.U32();
        if (size < 4 || size - 4 > in_.Left())
            throw PexError("compiled script, offset " + Hex(sizeAt) + ": the object " + object.name +
                           " says " + std::to_string(size) + " bytes, the file has " +
                           std::to_string(in_.Left() + 4));
        auto end = in_.At() + size - 4;
        object.parent = String();
        object.doc = String();
        object.userFlags = in_.U32();
        object.autoState = String();
        if (in_.U16() != 0)
            in_.Fail("the object " + object.name + " has variables, which this reader does not read");
        if (in_.U16() != 0)
            in_.Fail("the object " + object.name + " has properties, which this reader does not read");
        auto states = in_.U16();
        for (std::uint16_t i = 0; i < states; ++i) {
            PexState state;
            state.name = String();
            auto functions = in_.U16();
            for (std::uint16_t j = 0; j < functions; ++j)
                state.functions.push_back(Function());
            object.states.push_back(std::move(state));
        }
        if (in_.At() != end)
            in_.Fail("the object " + object.name + " ends at " + Hex(in_.At()) + ", its size says " +
                     Hex(end));
        return object;
    }

    PexFunction Function() {
        PexFunction f;
        f.name = String();
        f.returnType = String();
        f.doc = String();
        f.userFlags = in_.U32();
        f.flags = in_.U8();
        auto params = in_.U16();
        for (std::uint16_t i = 0; i < params; ++i) {
            PexParameter p;
            p.name = String();
            p.type = String();
            f.params.push_back(std::move(p));
        }
        if (in_.U16() != 0)
            in_.Fail("the function " + f.name + " has local variables, which this reader does not read");
        if (in_.U16() != 0)
            in_.Fail("the function " + f.name + " has code, which this reader does not read");
        return f;
    }

    Reader in_;
    const std::vector<std::string>* strings_ = nullptr;
};

} // namespace

PexFile ReadPex(std::span<const std::uint8_t> bytes) {
    return PexReader(bytes).Read();
}

} // namespace tools::papyrus
