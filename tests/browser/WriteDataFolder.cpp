// Writes a Data folder of plug-in files for the registry page's tests and
// benchmark:
//   trovehold-write-data DIR           the sample folder the tool's tests read
//   trovehold-write-data DIR FORMS     a load order of about FORMS item forms
// The large one is the same on every run: every kind and every verdict, light
// files, a file that overrides its neighbour's forms, names no two alike.

#include "plugins/writer/PluginWriter.h"
#include "plugins/writer/SampleData.h"

#include "Trovehold/GameForms.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

using namespace sim::plugins;
namespace GameForms = Trovehold::GameForms;

constexpr std::size_t kFormsPerFile = 1000;
constexpr std::size_t kFormsPerLightFile = 200;
// Skyrim.esm's keywords a mod's clutter carries, by local ID.
constexpr std::uint32_t kClutterKeywords = 0x00100000;
constexpr std::size_t kClutterKeywordCount = 24;

std::vector<std::uint8_t> WeaponData(std::uint16_t flags1, std::uint32_t flags2) {
    return Bytes().Zeros(12).U16(flags1).Zeros(26).U32(flags2).Zeros(56).Take();
}

void WriteMasters(const std::filesystem::path& dir) {
    PluginWriter::Options options;
    options.flags = kMasterFlag;
    PluginWriter skyrim(options);
    skyrim.Add(Sig("KYWD"), GameForms::kArmorRaceKeyword.localID, Fields().Text(Sig("EDID"), "ActorTypeNPC"));
    for (std::uint32_t k = 0; k < kClutterKeywordCount; ++k)
        skyrim.Add(Sig("KYWD"), kClutterKeywords + k,
                   Fields().Text(Sig("EDID"), "VendorItemClutter" + std::to_string(k)));
    skyrim.Add(Sig("RACE"), GameForms::kArmorRaceDefault,
               Fields().Text(Sig("EDID"), "DefaultRace").Text(Sig("FULL"), "Default"));
    skyrim.Add(Sig("RACE"), 0x00013740,
               Fields().Text(Sig("EDID"), "ArgonianRace").Text(Sig("FULL"), "Argonian"));
    skyrim.Add(Sig("RACE"), 0x00013746,
               Fields()
                   .Text(Sig("EDID"), "NordRace")
                   .Text(Sig("FULL"), "Nord")
                   .Keywords({GameForms::kArmorRaceKeyword.localID}));
    skyrim.Add(Sig("SNDR"), 0x0003E5B0, Fields().Text(Sig("EDID"), "ITMBookUpSD"));
    skyrim.Add(Sig("SNDR"), 0x000C7A54, Fields().Text(Sig("EDID"), "ITMNoteUpSD"));
    const char* arts[] = {"Clutter\\Books\\BookTome01.nif", "Clutter\\Notes\\Note01.nif",
                          "Clutter\\Books\\Journal01.nif", "Clutter\\Maps\\FishMap01.nif"};
    for (std::uint32_t a = 0; a < 4; ++a)
        skyrim.Add(Sig("STAT"), 0x000E0000 + a,
                   Fields().Text(Sig("EDID"), "BookArt" + std::to_string(a)).Text(Sig("MODL"), arts[a]));
    skyrim.Write(dir / "Skyrim.esm");
    options.masters = {"Skyrim.esm"};
    PluginWriter update(options);
    update.Add(Sig("KYWD"), 0x01AFC11A, Fields().Text(Sig("EDID"), "TroveholdInclude"));
    update.Add(Sig("KYWD"), 0x01AFC11C, Fields().Text(Sig("EDID"), "TroveholdExclude"));
    update.Write(dir / "Update.esm");
}

// Item `n` of the load order, of the kind and fate its number picks; `self`
// is the master index of the file's own forms.
Fields Item(std::size_t n, const std::string& prefix, std::uint32_t& type) {
    const Signature kinds[] = {Sig("WEAP"), Sig("ARMO"), Sig("BOOK"), Sig("MISC"),
                               Sig("ALCH"), Sig("INGR"), Sig("SLGM")};
    constexpr const char* nouns[] = {"Blade", "Helm", "Tome", "Trinket", "Draught", "Petal", "Gem"};
    std::size_t kind = n % 7, fate = (n / 7) % 6;
    type = kinds[kind];
    char text[96];
    Fields f;
    std::snprintf(text, sizeof text, "%s%s%06zu", prefix.c_str(), nouns[kind], n);
    f.Text(Sig("EDID"), text);
    bool named = !(kind <= 1 && fate == 5);
    if (named) {
        std::snprintf(text, sizeof text, "%s %s No. %zu", prefix.c_str(), nouns[kind], n);
        f.Text(Sig("FULL"), text);
    }
    f.U32(Sig("YNAM"), 0x0003E5B0);
    std::vector<std::uint32_t> keywords;
    const std::uint32_t include = 0x01AFC11A, exclude = 0x01AFC11C;
    if (fate == 1 || (kind >= 4 && fate <= 2))
        keywords.push_back(include);
    if (fate == 2)
        keywords.push_back(exclude);
    if (fate == 3)
        keywords.push_back(kClutterKeywords + static_cast<std::uint32_t>(n % kClutterKeywordCount));
    if (!keywords.empty())
        f.Keywords(keywords);
    switch (kind) {
    case 0:
        f.Text(Sig("MODL"), "Weapons\\Iron\\LongSword.nif");
        f.Raw(Sig("DATA"), Bytes().U32(25).F32(9).U16(7).Take());
        f.Raw(Sig("DNAM"), WeaponData(fate == 4 ? 0x08 : 0, 0));
        break;
    case 1:
        f.Raw(Sig("BOD2"), Bytes().U32(4).U32(0).Take());
        f.U32(Sig("RNAM"), fate == 4 ? 0x00013740 : fate == 3 ? 0x00013746 : GameForms::kArmorRaceDefault);
        f.Raw(Sig("DATA"), Bytes().U32(10).F32(5).Take());
        break;
    case 2:
        f.Raw(Sig("DATA"),
              Bytes().U8(fate == 4 ? 0x04 : 0).U8(0).Zeros(2).U32(0xFFFFFFFF).U32(10).F32(1).Take());
        f.U32(Sig("INAM"), 0x000E0000 + static_cast<std::uint32_t>(fate % 4));
        break;
    default:
        f.Text(Sig("MODL"), "Clutter\\Misc.nif");
        f.Raw(Sig("DATA"), Bytes().U32(10).F32(1).Take());
        break;
    }
    return f;
}

void WriteLoadOrder(const std::filesystem::path& dir, std::size_t forms) {
    WriteMasters(dir);
    std::string plugins = "# written by trovehold-write-data\n";
    std::size_t n = 0, files = 0;
    std::string previous;
    while (n < forms) {
        bool light = files % 25 == 24;
        char name[32];
        std::snprintf(name, sizeof name, light ? "Trinkets%03zu.esl" : "Armory%03zu.esp", files);
        PluginWriter::Options options;
        options.masters = {"Skyrim.esm", "Update.esm"};
        // Every tenth file patches the one before it: a record that wins.
        bool patch = !light && files % 10 == 9 && !previous.empty();
        if (patch)
            options.masters.push_back(previous);
        if (light)
            options.flags = kLightFlag;
        PluginWriter file(options);
        auto self = static_cast<std::uint32_t>(options.masters.size()) << 24;
        std::string prefix = light ? "Trinket" : "Armory" + std::to_string(files);
        std::size_t count = std::min(forms - n, light ? kFormsPerLightFile : kFormsPerFile);
        for (std::size_t i = 0; i < count; ++i, ++n) {
            std::uint32_t type = 0;
            auto fields = Item(n, prefix, type);
            file.Add(type, self | static_cast<std::uint32_t>(0x800 + i), fields, 0, i % 4 == 0);
        }
        if (patch)
            for (std::uint32_t i = 0; i < 20; ++i) {
                std::uint32_t type = 0;
                auto fields = Item(n - count - kFormsPerFile + i, "Patched", type);
                file.Add(type, (2u << 24) | (0x800 + i), fields);
            }
        file.Write(dir / name);
        plugins += std::string("*") + name + "\n";
        if (!light)
            previous = name;
        ++files;
    }
    WriteFile(dir / "Plugins.txt", {plugins.begin(), plugins.end()});
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: trovehold-write-data DIR [FORMS]\n");
        return 2;
    }
    try {
        std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        if (argc == 2)
            WriteSampleData(dir);
        else
            WriteLoadOrder(dir, std::strtoull(argv[2], nullptr, 10));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trovehold-write-data: %s\n", e.what());
        return 1;
    }
    return 0;
}
