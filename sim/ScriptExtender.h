#pragma once
// The script extender's side: the interfaces a plug-in is handed, the script
// virtual machine, and the loading of a plug-in library by path.

#include "World.h"

#include <filesystem>

namespace sim {

// The machine's natives, checked against the script's own declarations.
class VirtualMachine final : public RE::BSScript::IVirtualMachine {
public:
    struct Declaration {
        std::string name;
        std::vector<RE::BSScript::TypeCode> params;
        RE::BSScript::TypeCode result;
        bool global;
    };
    // Reads the "Function ... global native" lines of a script source.
    static std::map<std::string, Declaration> ReadDeclarations(const std::filesystem::path& psc);

    explicit VirtualMachine(std::map<std::string, Declaration> declarations = {});
    void BindNativeMethod(RE::BSScript::NativeFunction* fn) override;

    // Calls a bound native on the main thread; throws std::invalid_argument
    // for an unknown function or arguments of the wrong kind.
    RE::BSScript::Variable Call(std::string_view script, std::string_view function,
                                const std::vector<RE::BSScript::Variable>& args = {});
    const RE::BSScript::NativeFunction* Find(std::string_view script, std::string_view function) const;
    std::vector<std::string> BoundNames() const;
    // Bindings refused because they did not match the script's declarations.
    const std::vector<std::string>& Refusals() const { return refusals_; }

private:
    std::map<std::string, Declaration> declarations_;
    std::vector<std::unique_ptr<RE::BSScript::NativeFunction>> functions_;
    std::vector<std::string> refusals_;
};

struct PluginEntryPoints {
    const SKSE::PluginVersionData* version = nullptr;
    bool (*query)(const void* queryInterface, SKSE::PluginInfo* info) = nullptr;
    bool (*load)(const SKSE::LoadInterface* loadInterface) = nullptr;
};

// A plug-in library loaded by path, its exports found by name.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::filesystem::path& path); // throws std::runtime_error
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    const PluginEntryPoints& EntryPoints() const { return entry_; }

private:
    void* module_ = nullptr;
    PluginEntryPoints entry_;
};

class ScriptExtender final : public SKSE::LoadInterface,
                             public SKSE::MessagingInterface,
                             public SKSE::PapyrusInterface,
                             public SKSE::TaskInterface {
public:
    explicit ScriptExtender(World& world, SKSE::Edition edition = SKSE::Edition::SE);

    // What the script extender does at start: read the version record, ask
    // the plug-in to query itself, then load it.
    bool LoadPlugin(const PluginEntryPoints& plugin);
    const SKSE::PluginInfo& QueriedInfo() const { return info_; }

    // Lifecycle messages from the sender "SKSE".
    void SendMessage(std::uint32_t type, void* data = nullptr, std::uint32_t dataLen = 0);
    // Makes the script machine exist; registered callbacks run now.
    VirtualMachine& StartVirtualMachine(std::map<std::string, VirtualMachine::Declaration> declarations = {});
    VirtualMachine* Machine() { return vm_.get(); }

    // Refuse registrations, as a broken host would.
    bool refuseListener = false;
    bool refusePapyrus = false;
    std::uint32_t interfaceVersion = LoadInterface::kInterfaceVersion;
    bool hideMessaging = false;

    // LoadInterface
    std::uint32_t Version() const override { return interfaceVersion; }
    SKSE::Edition GetEdition() const override { return edition_; }
    SKSE::PluginHandle GetPluginHandle() const override { return 1; }
    const void* QueryInterface(std::uint32_t id) const override;
    RE::GameRuntime* GetGame() const override { return &world_; }
    // MessagingInterface
    bool RegisterListener(const char* sender, EventCallback* callback) const override;
    RE::BSTEventSource<SKSE::ModCallbackEvent>* GetModCallbackEventSource() const override;
    // PapyrusInterface
    bool Register(RegFunction* callback) const override;
    // TaskInterface
    void AddTask(std::function<void()> task) const override;

    std::size_t ListenerCount() const { return listeners_.size(); }
    std::size_t PapyrusCallbackCount() const { return papyrusCallbacks_.size(); }

private:
    World& world_;
    SKSE::Edition edition_;
    SKSE::PluginInfo info_{};
    mutable std::vector<std::pair<std::string, EventCallback*>> listeners_;
    mutable std::vector<RegFunction*> papyrusCallbacks_;
    std::unique_ptr<VirtualMachine> vm_;
};

} // namespace sim
