#pragma once
// A Papyrus script as the compiler understands it: a name, a parent, doc
// comments and global native functions. Nothing else is part of the subset.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools::papyrus {

struct Parameter {
    std::string type; // "Int", "ObjectReference", "Actor[]"
    std::string name;
};

struct Function {
    std::string name;
    std::string returnType; // empty: returns nothing
    std::string doc;
    std::vector<Parameter> params;
    bool global = false;
    bool native = false;
    std::uint32_t line = 0;
};

struct Script {
    std::string sourceFile; // the file name alone, as the compiled file records it
    std::string name;
    std::string parent; // empty: extends nothing
    std::string doc;
    std::vector<Function> functions;
};

// "TroveholdPlayer.psc:12: error: ..." for what the compiler does not take.
class CompileError : public std::runtime_error {
public:
    CompileError(std::string file, std::uint32_t line, std::string message);
    std::string file;
    std::uint32_t line;
    std::string message;
};

} // namespace tools::papyrus
