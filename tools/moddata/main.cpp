// trovehold-esp: writes the mod's data file, Trovehold.esp.
//   trovehold-esp OUTPUT.esp

#include "moddata/ModPlugin.h"

#include "OutputFile.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: trovehold-esp OUTPUT.esp\n";
        return 2;
    }
    try {
        tools::WriteOutputFile(argv[1], tools::moddata::ModPluginBytes());
    } catch (const std::exception& e) {
        std::cerr << "trovehold-esp: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
