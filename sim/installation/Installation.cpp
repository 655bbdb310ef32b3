#include "installation/Installation.h"

#include "installation/GameFolder.h"
#include "installation/ModOrganizer.h"
#include "plugins/StringsSearch.h"

#include <SimpleIni.h>

namespace sim {

namespace {

using plugins::FileError;
using plugins::FindInFolder;
using plugins::PathText;

plugins::LoadOrder Order(const std::filesystem::path& dataDir, const plugins::DataFolder* folder,
                         const std::optional<std::filesystem::path>& pluginsFile,
                         const std::optional<std::filesystem::path>& iniFile) {
    plugins::LoadOrderSources sources;
    sources.dataDir = dataDir;
    sources.folder = folder;
    sources.pluginsFile = pluginsFile;
    sources.iniFile = iniFile;
    return plugins::ResolveLoadOrder(sources);
}

void Finish(Installation& out, const std::filesystem::path& gameDir,
            const std::optional<std::filesystem::path>& iniFile) {
    auto lists = plugins::ReadArchiveLists(iniFile, FindInFolder(gameDir, "Skyrim_Default.ini"));
    out.archives = plugins::LoadedArchives(lists.names, out.order.files);
    out.used.push_back("archives: " + lists.from + ", then those named after the plug-ins");
    // The game's language picks its string tables: [General] sLanguage.
    if (iniFile) {
        CSimpleIniA ini;
        ini.SetUnicode(false);
        std::string text;
        try {
            text = ReadSmallText(*iniFile);
        } catch (const FileError&) {
            return;
        }
        if (ini.LoadData(text.data(), text.size()) >= 0)
            if (const char* language = ini.GetValue("General", "sLanguage", nullptr); language && *language) {
                out.language = language;
                out.used.push_back("language: " + out.language + " (" + PathText(iniFile->filename()) +
                                   "'s sLanguage)");
            }
    }
}

} // namespace

Installation OpenInstallation(const InstallationRequest& request) {
    Installation out;
    using Kind = InstallationRequest::Kind;
    if (request.kind == Kind::Data) {
        out.data = std::make_shared<plugins::DataFolder>(plugins::DataFolder::Plain(request.path));
        out.order = Order(request.path, nullptr, request.pluginsFile, request.iniFile);
        Finish(out, plugins::GameFolderOf(request.path), request.iniFile);
        return out;
    }
    std::filesystem::path gameDir = request.path;
    std::optional<std::filesystem::path> pluginsFile = request.pluginsFile, iniFile = request.iniFile;
    std::vector<std::filesystem::path> layers;
    std::vector<std::string> notes;
    if (request.kind == Kind::ModOrganizer) {
        auto profile = ReadModOrganizer(request.path, request.profile);
        gameDir = profile.gameDir;
        layers = std::move(profile.layers);
        notes = std::move(profile.notes);
        if (!pluginsFile)
            pluginsFile = profile.pluginsFile;
        if (!iniFile)
            iniFile = profile.iniFile;
        out.used.push_back(profile.used);
        out.used.push_back("game: " + PathText(gameDir));
    }
    auto user = FindUserFiles(gameDir);
    if (!pluginsFile)
        pluginsFile = user.pluginsFile;
    if (!iniFile)
        iniFile = user.iniFile;
    if (pluginsFile) {
        out.used.push_back("Plugins.txt: " + PathText(*pluginsFile) +
                           (request.pluginsFile ? " (given)" : ""));
    } else {
        std::string searched;
        for (auto& place : user.searched)
            if (place.ends_with("Plugins.txt"))
                searched += (searched.empty() ? "" : ", ") + place;
        out.used.push_back("Plugins.txt: none found (searched " + searched + ")");
    }
    out.used.push_back("Skyrim.ini: " + (iniFile ? PathText(*iniFile) : std::string("none found")));
    auto dataDir = DataOf(gameDir);
    if (layers.empty()) {
        out.data = std::make_shared<plugins::DataFolder>(plugins::DataFolder::Plain(dataDir));
        out.order = Order(dataDir, nullptr, pluginsFile, iniFile);
    } else {
        auto overlay = std::make_shared<plugins::DataFolder>(plugins::DataFolder::Overlay(std::move(layers)));
        out.order = Order(dataDir, overlay.get(), pluginsFile, iniFile);
        out.data = std::move(overlay);
    }
    out.order.notes.insert(out.order.notes.begin(), notes.begin(), notes.end());
    Finish(out, gameDir, iniFile);
    return out;
}

} // namespace sim
