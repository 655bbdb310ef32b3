// trovehold-papyrus: compiles the mod's Papyrus script of global natives.
//   trovehold-papyrus SOURCE.psc OUTPUT.pex

#include "papyrus/Compiler.h"
#include "papyrus/Pex.h"

#include "OutputFile.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: trovehold-papyrus SOURCE.psc OUTPUT.pex\n";
        return 2;
    }
    const std::filesystem::path source = argv[1];
    try {
        auto text = tools::ReadSmallFile(source);
        auto script = tools::papyrus::ParseScript(text, source.string());
        tools::WriteOutputFile(argv[2], tools::papyrus::WritePex(script));
    } catch (const tools::papyrus::CompileError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "trovehold-papyrus: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
