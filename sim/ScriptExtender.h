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
    // The global and member natives of a compiled script's objects; throws
    // std::runtime_error for a file that cannot be read.
    static std::map<std::string, Declaration> ReadCompiledDeclarations(const std::filesystem::path& pex);

    explicit VirtualMachine(std::map<std::string, Declaration> declarations = {});
    bool BindNativeMethod(RE::BSScript::IFunction* fn) override;

    // Calls a bound native on the main thread; throws std::invalid_argument
    // for an unknown function or arguments of the wrong kind.
    RE::BSScript::Variable Call(std::string_view script, std::string_view function,
                                const std::vector<RE::BSScript::Variable>& args = {});
    const RE::BSScript::IFunction* Find(std::string_view script, std::string_view function) const;
    std::vector<std::string> BoundNames() const;
    // Bindings refused because they did not match the script's declarations.
    const std::vector<std::string>& Refusals() const { return refusals_; }

private:
    std::map<std::string, Declaration> declarations_;
    std::vector<std::unique_ptr<RE::BSScript::IFunction>> functions_;
    std::vector<std::string> refusals_;
};

struct PluginEntryPoints {
    const SKSE::PluginVersionData* version = nullptr;
    bool (*query)(const SKSE::QueryInterface* queryInterface, SKSE::PluginInfo* info) = nullptr;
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

// The script extender's side of its binary interface: the load record and the
// messaging, Papyrus and task records it hands out, C records of function
// pointers as the script extender lays them out. One at a time per process.
class ScriptExtender final {
public:
    explicit ScriptExtender(World& world, Edition edition = Edition::SE);
    ~ScriptExtender();
    ScriptExtender(const ScriptExtender&) = delete;
    ScriptExtender& operator=(const ScriptExtender&) = delete;

    // What the script extender does at start: read the version record, ask
    // the plug-in to query itself, then load it.
    bool LoadPlugin(const PluginEntryPoints& plugin);
    const SKSE::PluginInfo& QueriedInfo() const { return info_; }
    // Why the last plug-in was not loaded, as the script extender's log says; empty when it was.
    const std::string& Refusal() const { return refusal_; }
    // The load record as SKSEPlugin_Load receives it.
    const SKSE::LoadInterface* LoadRecord() const {
        return reinterpret_cast<const SKSE::LoadInterface*>(&load_);
    }

    // Lifecycle messages from the sender "SKSE".
    void SendMessage(std::uint32_t type, void* data = nullptr, std::uint32_t dataLen = 0);
    // Makes the script machine exist; registered callbacks run now.
    VirtualMachine& StartVirtualMachine(std::map<std::string, VirtualMachine::Declaration> declarations = {});
    VirtualMachine* Machine() { return vm_.get(); }

    // Refuse registrations, as a broken host would.
    bool refuseListener = false;
    bool refusePapyrus = false;
    // The messaging interface's version as handed out.
    std::uint32_t interfaceVersion = SKSE::MessagingInterface::kVersion;
    bool hideMessaging = false;
    bool hideTasks = false;

    std::size_t ListenerCount() const { return listeners_.size(); }
    std::size_t PapyrusCallbackCount() const { return papyrusCallbacks_.size(); }

    // The game's runtime version the edition reports.
    static REL::Version RuntimeOf(Edition edition);

private:
    using PapyrusCallback = bool(RE::BSScript::IVirtualMachine*);
    static ScriptExtender& Current();
    static void* QueryInterface(std::uint32_t id);
    static SKSE::PluginHandle GetPluginHandle();
    static std::uint32_t GetReleaseIndex();
    static const void* GetPluginInfo(const char* name);
    static bool RegisterListener(SKSE::PluginHandle handle, const char* sender, void* callback);
    static bool Dispatch(SKSE::PluginHandle handle, std::uint32_t type, void* data, std::uint32_t length,
                         const char* receiver);
    static void* GetEventDispatcher(std::uint32_t id);
    static bool RegisterPapyrus(void* callback);
    static void AddTask(void* task);
    static void AddUITask(void* task);

    bool Compatible(const SKSE::PluginVersionData& record);

    World& world_;
    REL::Version runtime_;
    std::string refusal_;
    SKSE::PluginInfo info_{};
    SKSE::detail::SKSEInterface load_{};
    SKSE::detail::SKSEMessagingInterface messaging_{};
    SKSE::detail::SKSEPapyrusInterface papyrus_{};
    SKSE::detail::SKSETaskInterface task_{};
    std::vector<std::pair<std::string, SKSE::MessagingInterface::EventCallback*>> listeners_;
    std::vector<PapyrusCallback*> papyrusCallbacks_;
    std::unique_ptr<VirtualMachine> vm_;
};

} // namespace sim
