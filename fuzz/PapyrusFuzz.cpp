// Any bytes as a Papyrus source and as a compiled script: no crash, a clear
// refusal or a result; what compiles reads back as it was written.

#include "papyrus/Compiler.h"
#include "papyrus/Pex.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
void Check(bool condition) {
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tools::papyrus;
    try {
        ReadPex({data, size});
    } catch (const PexError&) {
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        // Named for the script the corpus's source declares.
        auto script = ParseScript(text, "TroveholdPlayer.psc");
        auto file = ReadPex(WritePex(script));
        Check(file.objects.size() == 1 && file.objects[0].name == script.name);
        Check(file.objects[0].states.at(0).functions.size() == script.functions.size());
    } catch (const CompileError&) {
    }
    return 0;
}
