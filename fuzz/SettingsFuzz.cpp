// Any bytes as the settings file: no crash, the file's own content kept, and
// nothing written back but the one documented key.

#include "Util/Settings.h"

#include <SimpleIni.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsSettingKey(const char* key) {
    return strcasecmp(key, "DumpItemList") == 0;
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "settings fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto dir =
        std::filesystem::temp_directory_path() / ("trovehold-fuzz-settings-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "Data/SKSE/Plugins");
    std::filesystem::current_path(dir);
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = Trovehold::kSettingsPath;
    std::string original(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << original;
    }

    Trovehold::Settings settings{{"DumpItemList", false}};
    Trovehold::LoadINI(settings);
    Check(settings.size() == 1 && settings.count("DumpItemList") == 1, "the settings gained or lost a key");

    CSimpleIniA before;
    CSimpleIniA after;
    bool parsed = before.LoadData(original) >= 0;
    Check(std::filesystem::exists(path), "the file is gone");
    auto written = ReadAll(path);
    if (written == original)
        return 0;
    Check(parsed, "a file that could not be read was replaced");
    Check(after.LoadData(written) >= 0, "the written file does not parse");
    // Written back only for a missing key, which then holds its default.
    Check(!settings["DumpItemList"], "the file was rewritten although it held the setting");
    const char* added = after.GetValue("", "DumpItemList", nullptr);
    Check(added && std::string(added) == "false", "the setting was not written with its default");

    // Everything the file held is still there, but the one setting's value.
    CSimpleIniA::TNamesDepend sections;
    before.GetAllSections(sections);
    for (auto& section : sections) {
        Check(after.GetSectionSize(section.pItem) >= 0, "a section of the file was lost");
        CSimpleIniA::TNamesDepend keys;
        before.GetAllKeys(section.pItem, keys);
        for (auto& key : keys) {
            const char* value = after.GetValue(section.pItem, key.pItem, nullptr);
            Check(value != nullptr, "a key of the file was lost");
            bool unnamed = section.pItem[0] == '\0';
            if (!(unnamed && IsSettingKey(key.pItem)))
                Check(std::string(value) == before.GetValue(section.pItem, key.pItem, ""),
                      "a value was changed");
        }
    }
    // And nothing else was added.
    CSimpleIniA::TNamesDepend afterSections;
    after.GetAllSections(afterSections);
    for (auto& section : afterSections) {
        CSimpleIniA::TNamesDepend keys;
        after.GetAllKeys(section.pItem, keys);
        for (auto& key : keys) {
            bool known = before.GetValue(section.pItem, key.pItem, nullptr) != nullptr;
            Check(known || (section.pItem[0] == '\0' && IsSettingKey(key.pItem)),
                  "an undocumented key was added");
        }
    }
    return 0;
}
