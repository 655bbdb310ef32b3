#include "Util/Settings.h"

#include <SimpleIni.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Trovehold {
namespace {

void WarnUnreadable() {
    spdlog::warn("{} could not be read, using default values.", kSettingsPath);
}

// The whole file, or nothing if any part of it cannot be read.
std::optional<std::string> ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data;
    char buffer[4096];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return std::nullopt;
    return data;
}

// Collects the saved document with CR LF line ends, as the game's Windows files
// have, wherever the plug-in is built. SimpleIni hands over each line end on its
// own, as its platform newline; a line break inside a name stays as it is.
class WindowsLinesWriter : public CSimpleIniA::OutputWriter {
public:
    explicit WindowsLinesWriter(std::string& text) : text_(text) {}
    void Write(const char* piece) override {
        text_ += std::string_view(piece) == SI_NEWLINE_A ? "\r\n" : piece;
    }

private:
    std::string& text_;
};

// Found as the document finds it, whatever the letter case: a key that is
// there but missed would have its line overwritten with the default.
bool HasKey(const CSimpleIniA& ini, const std::string& key) {
    return ini.GetValue("", key.c_str(), nullptr) != nullptr;
}

// Whether two documents hold the same sections, keys and values.
bool SameContent(const CSimpleIniA& a, const CSimpleIniA& b) {
    CSimpleIniA::TNamesDepend sections;
    a.GetAllSections(sections);
    CSimpleIniA::TNamesDepend otherSections;
    b.GetAllSections(otherSections);
    if (sections.size() != otherSections.size())
        return false;
    for (const auto& section : sections) {
        if (a.GetSectionSize(section.pItem) != b.GetSectionSize(section.pItem))
            return false;
        CSimpleIniA::TNamesDepend keys;
        a.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            const char* value = b.GetValue(section.pItem, key.pItem, nullptr);
            if (!value || std::string_view(value) != a.GetValue(section.pItem, key.pItem, ""))
                return false;
        }
    }
    return true;
}

} // namespace

void LoadINI(Settings& settings) {
    for (const auto& [key, value] : settings)
        spdlog::info("[DEFAULT] {} = {}", key, value);

    try {
        const std::filesystem::path path{kSettingsPath};
        std::error_code error;
        const bool present = std::filesystem::exists(path, error);
        // Anything but a plain absence (access denied, a broken folder) means a file
        // may be there; writing the defaults over it would lose the user's values.
        if (error) {
            WarnUnreadable();
            return;
        }
        if (!present) {
            spdlog::warn("{} does not exist, using default values.", kSettingsPath);
            return;
        }

        // Likewise a file read only in part must not be replaced by what was read.
        CSimpleIniA ini;
        const auto data = ReadWhole(path);
        if (!data || ini.LoadData(*data) < 0) {
            WarnUnreadable();
            return;
        }

        bool changed = false;
        for (auto& [key, value] : settings) {
            if (HasKey(ini, key)) {
                value = ini.GetBoolValue("", key.c_str(), value);
                spdlog::info("[INI] {} = {}", key, value);
            } else {
                ini.SetBoolValue("", key.c_str(), value);
                changed = true;
            }
        }
        if (!changed)
            return;

        spdlog::info("New settings detected, adding to Trovehold.ini");
        std::string text;
        WindowsLinesWriter writer(text);
        if (ini.Save(writer) < 0)
            return; // half a document would cost the user the rest of the file
        // Some malformed lines (an unclosed section header, say) do not survive
        // SimpleIni's own round trip; better no new key than a mangled file.
        CSimpleIniA reread;
        // A NUL byte ends the parse, so what follows it was never read and would be lost.
        const bool readAll = data->find('\0') == std::string::npos;
        if (!readAll || reread.LoadData(text) < 0 || !SameContent(ini, reread)) {
            spdlog::warn("{} cannot be rewritten without losing content, leaving it unchanged.",
                         kSettingsPath);
            return;
        }
        // Nothing may be allocated once the file is emptied, or running out of
        // memory there would leave it empty: a file stream allocates its buffer
        // after opening, the C library falls back to no buffer instead.
        const auto name = path.string();
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(name.c_str(), "wb"), &std::fclose);
        if (!out)
            return;
        std::fwrite(text.data(), 1, text.size(), out.get());
    } catch (const std::exception& e) {
        spdlog::error("{}", e.what());
    }
}

} // namespace Trovehold
