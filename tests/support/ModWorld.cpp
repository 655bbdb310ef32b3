#include "ModWorld.h"

#include <fstream>
#include <sstream>

extern "C" {
extern const SKSE::PluginVersionData SKSEPlugin_Version;
bool SKSEPlugin_Query(const SKSE::QueryInterface*, SKSE::PluginInfo*);
bool SKSEPlugin_Load(const SKSE::LoadInterface*);
}

namespace support {

sim::PluginEntryPoints LinkedPlugin() {
    return {&SKSEPlugin_Version, &SKSEPlugin_Query, &SKSEPlugin_Load};
}

Sandbox::Sandbox() {
    root_ = MakeTemporaryFolder("trovehold-test");
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directories(root_ / "Documents");
    std::filesystem::create_directories(root_ / "Data/SKSE/Plugins");
    std::filesystem::current_path(root_);
    sim::platform::RedirectDocumentsFolder(root_ / "Documents");
}

Sandbox::~Sandbox() {
    sim::platform::RestoreDocumentsFolder();
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path Sandbox::LogPath() const {
    return root_ / "Documents/My Games/Skyrim Special Edition/SKSE/Trovehold.log";
}

std::string Sandbox::ReadLog() const {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Sandbox::LogLines() const {
    std::vector<std::string> lines;
    std::stringstream s(ReadLog());
    std::string line;
    while (std::getline(s, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void Sandbox::WriteSettings(const std::string& text) const {
    std::ofstream out(root_ / "Data/SKSE/Plugins/Trovehold.ini", std::ios::binary);
    out << text;
}

ModWorld::ModWorld(ModWorldOptions options) : options_(options) {
    world.AddFile("Skyrim.esm");
    world.AddFile("Update.esm");
    if (options.withModFile)
        world.AddFile("Trovehold.esp");
    world.AddFile("Items.esp");

    static_cast<sim::ModForms&>(*this) = sim::CreateModForms(world);
    otherKeyword = world.Create<RE::BGSKeyword>("Skyrim.esm", 0x0A0001);
    playerRace = world.CreateWithID<RE::TESRace>(0x00013746, "Nord");
    holderRace = world.CreateWithID<RE::TESRace>(0x0010760A, "Mannequin");
    playerBase = world.CreateWithID<RE::TESNPC>(0x00000007, "Prisoner");
    playerBase->race = playerRace;
    personBase = world.Create<RE::TESNPC>("Skyrim.esm", 0x0B0001, "Lydia");
    personBase->race = playerRace;
    holderBase = world.Create<RE::TESNPC>("Skyrim.esm", 0x0B0002, "Mannequin");
    holderBase->race = holderRace;
    chestBase = world.Create<RE::TESObjectCONT>("Skyrim.esm", 0x0C0001, "Chest");
    deferringBase = world.CreateWithID<RE::TESObjectCONT>(0x000DC9E7, "Display Case");

    outdoors = world.CreateCell("Skyrim.esm", 0x0D0001, false, nullptr, "Whiterun Plains");
    player = world.CreatePlayer(playerBase, outdoors);
    // A cell's references come in its hash set's order, which the game does
    // not promise: no test may lean on the order they were placed in.
    world.SetReferenceWalkSeed(0x5EED);
}

RE::TESObjectMISC* ModWorld::Artifact(const std::string& name) {
    return world.Create<RE::TESObjectMISC>("Items.esp", NextLocalID(), name);
}

RE::TESObjectMISC* ModWorld::Junk(const std::string& name) {
    auto* item = world.Create<RE::TESObjectMISC>("Items.esp", NextLocalID(), name);
    item->AddKeyword(otherKeyword);
    return item;
}

RE::TESObjectCELL* ModWorld::Home(const std::string& name) {
    auto* location = world.Create<RE::BGSLocation>("Items.esp", NextLocalID(), name);
    location->AddKeyword(homeKeyword);
    return world.CreateCell("Items.esp", NextLocalID(), true, location, name);
}

RE::TESObjectCELL* ModWorld::Interior(const std::string& name) {
    auto* location = world.Create<RE::BGSLocation>("Items.esp", NextLocalID(), name);
    return world.CreateCell("Items.esp", NextLocalID(), true, location, name);
}

RE::TESObjectREFR* ModWorld::Chest(RE::TESObjectCELL* cell) {
    return world.PlaceReference(chestBase, cell);
}

RE::Actor* ModWorld::Person(RE::TESObjectCELL* cell, bool follower, bool highProcess, RE::FormID formID) {
    auto* actor = world.PlaceActor(personBase, cell, formID);
    world.SetTeammate(actor, follower);
    world.SetHighProcess(actor, highProcess);
    return actor;
}

void ModWorld::StartPlugin() {
    if (options_.sharedLibrary)
        library_ = std::make_unique<sim::PluginLibrary>(TROVEHOLD_PLUGIN_PATH);
    if (!skse.LoadPlugin(library_ ? library_->EntryPoints() : LinkedPlugin()))
        throw std::runtime_error("the plug-in did not load");
    skse.SendMessage(SKSE::MessagingInterface::kPostLoad);
}

void ModWorld::StartGame() {
    skse.SendMessage(SKSE::MessagingInterface::kNewGame);
    world.EnterCell(outdoors);
}

sim::VirtualMachine& ModWorld::StartMachine() {
    return skse.StartVirtualMachine(sim::VirtualMachine::ReadDeclarations(TROVEHOLD_PSC_PATH));
}

} // namespace support
