#pragma once
// A small game with the mod's data file loaded, the plug-in linked into the
// test and started as the script extender starts it.

#include "ModForms.h"
#include "ScriptExtender.h"
#include "TestPlatform.h"
#include "platform/Folders.h"

#include <filesystem>
#include <string>

namespace support {

// The plug-in's entry points as linked into this test binary.
sim::PluginEntryPoints LinkedPlugin();

// A fresh folder as working directory and Documents folder, so that the
// settings file and the log of one test never meet another's.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path LogPath() const;
    std::string ReadLog() const;
    std::vector<std::string> LogLines() const;
    void WriteSettings(const std::string& text) const;

private:
    std::filesystem::path root_;
    std::filesystem::path previous_;
    // A fatal report ends the test's process instead of waiting for a click.
    MessageBoxAnswerer answerer_;
};

struct ModWorldOptions {
    bool withModFile = true;
    // Load the built plug-in library by path instead of the linked entry
    // points. It has its own copy of the plug-in's state and host binding, so
    // only the game's side can be inspected.
    bool sharedLibrary = false;
};

class ModWorld : public sim::ModForms {
public:
    explicit ModWorld(ModWorldOptions options = {});

    Sandbox sandbox;
    sim::World world;
    sim::ScriptExtender skse{world};

    RE::BGSKeyword* otherKeyword = nullptr;
    RE::TESRace* playerRace = nullptr;
    RE::TESRace* holderRace = nullptr; // 0x0010760A: its actors' items count as stored
    RE::TESNPC* playerBase = nullptr;
    RE::TESNPC* personBase = nullptr;
    RE::TESNPC* holderBase = nullptr;
    RE::TESObjectCONT* chestBase = nullptr;
    RE::TESObjectCONT* deferringBase = nullptr; // 0x000DC9E7
    RE::TESObjectCELL* outdoors = nullptr;
    RE::PlayerCharacter* player = nullptr;

    // Items that are artifacts (a named playable misc item without keywords)
    // and items that are not (carrying an unrelated keyword).
    RE::TESObjectMISC* Artifact(const std::string& name);
    RE::TESObjectMISC* Junk(const std::string& name);
    RE::TESObjectCELL* Home(const std::string& name);
    RE::TESObjectCELL* Interior(const std::string& name);
    RE::TESObjectREFR* Chest(RE::TESObjectCELL* cell);
    // formID 0 takes the next created ID.
    RE::Actor* Person(RE::TESObjectCELL* cell, bool follower, bool highProcess = true, RE::FormID formID = 0);
    RE::Actor* Follower(RE::TESObjectCELL* cell) { return Person(cell, true); }

    // Loads the plug-in and sends the post-load message.
    void StartPlugin();
    // Starts a new game: the registry is built and the player placed.
    void StartGame();
    // Makes the script machine exist, checking bindings against the mod's script.
    sim::VirtualMachine& StartMachine();

    RE::FormID NextLocalID() { return nextLocal_++; }

private:
    ModWorldOptions options_;
    std::unique_ptr<sim::PluginLibrary> library_;
    RE::FormID nextLocal_ = 0x900;
};

} // namespace support
