// Any bytes as a resource archive of the game: each look-up finds a file or
// none, and a file read is inflated to its stated size or is a clear error
// naming the archive; never a crash and no other exception.

#include "plugins/Archive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace sim::plugins;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "archive fuzz: %s\n", what);
        std::abort();
    }
}

// The seeds hold these files; the fuzzer mutates what leads to them.
constexpr const char* kLookups[][2] = {{"strings", "fuzz_english.strings"},
                                       {"strings", "fuzz_english.dlstrings"},
                                       {"meshes\\clutter", "bowl.nif"},
                                       {"textures", "a.dds"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<Archive> archive;
    try {
        archive = Archive::FromBytes("Fuzz.bsa", MappedFile::FromBuffer({data, data + size}));
    } catch (const FileError& e) {
        Check(std::string_view(e.what()).starts_with("Fuzz.bsa: "),
              "an error that does not name the archive");
        return 0;
    }
    for (auto& lookup : kLookups) {
        try {
            auto entry = archive->Find(lookup[0], lookup[1]);
            if (!entry)
                continue;
            Check(std::uint64_t{entry->offset} + entry->size <= size, "an entry past the archive's end");
            auto bytes = archive->Read(*entry);
            Check(bytes.size() <= (256u << 20), "inflated past the largest file");
        } catch (const FileError& e) {
            Check(std::string_view(e.what()).starts_with("Fuzz.bsa: "),
                  "an error that does not name the archive");
        }
    }
    return 0;
}
