/*
 * Connects a plug-in to the script extender and, where there is one, to the simulated game. Init
 * must run first: it asks the loader for its interfaces and keeps the pointers, the plug-in's
 * handle and the edition in one shared record, which the getters and the messaging calls then
 * read. The interface classes act as typed views over the loader's own structs, so their methods
 * mostly cast this and forward the call. The log folder can be worked out before Init, and a fatal
 * error ends the process.
 */
#include "SKSE/SKSE.h"

#include "RE/Runtime.h"
#include "platform/Platform.h"

#include <spdlog/spdlog.h>

namespace SKSE {

namespace {
// Filled by Init. Until then the getters return these defaults: null pointers and the invalid
// handle. The pointers are borrowed, so nothing here frees them.
struct Binding {
    bool bound = false;
    bool vr = false;
    PluginHandle handle = kInvalidPluginHandle;
    const MessagingInterface* messaging = nullptr;
    const PapyrusInterface* papyrus = nullptr;
    const TaskInterface* task = nullptr;
    RE::BSTEventSource<ModCallbackEvent>* modCallbacks = nullptr;
};
Binding binding;

// Returns null when the loader has no interface for the id, so callers have to check the result.
template <class T> const T* Query(const LoadInterface& load, std::uint32_t id) {
    auto* found = static_cast<const T*>(load.QueryInterface(id));
    // A version above the one compiled against only logs a warning; the pointer is still returned
    // and used.
    if (found && found->Version() > T::kVersion)
        spdlog::warn("interface definition is out of date");
    return found;
}

// The simulated game exports this from its executable, as the real game is
// found through its own executable.
using FindGame = RE::GameRuntime* (*)();
constexpr const char* kGameExport = "TroveholdSimulatedGame";

// When the export is missing or yields null, no runtime is bound here and Init carries on.
void BindGame() {
    if (auto* find = reinterpret_cast<FindGame>(host::platform::FindExecutableExport(kGameExport)))
        if (auto* game = find())
            RE::detail::BindRuntime(game);
}
} // namespace

std::uint32_t QueryInterface::EditorVersion() const {
    return GetProxy()->editorVersion;
}
bool QueryInterface::IsEditor() const {
    return GetProxy()->isEditor != 0;
}
REL::Version QueryInterface::RuntimeVersion() const {
    return REL::Version::unpack(GetProxy()->runtimeVersion);
}
std::uint32_t QueryInterface::SKSEVersion() const {
    return GetProxy()->skseVersion;
}
// The object is really the loader's struct seen under another type, so this class must not gain
// fields or virtual functions of its own.
const detail::SKSEInterface* QueryInterface::GetProxy() const {
    return reinterpret_cast<const detail::SKSEInterface*>(this);
}

PluginHandle LoadInterface::GetPluginHandle() const {
    return GetProxy()->GetPluginHandle();
}
const PluginInfo* LoadInterface::GetPluginInfo(const char* name) const {
    return static_cast<const PluginInfo*>(GetProxy()->GetPluginInfo(name));
}
std::uint32_t LoadInterface::GetReleaseIndex() const {
    return GetProxy()->GetReleaseIndex();
}
void* LoadInterface::QueryInterface(std::uint32_t id) const {
    return GetProxy()->QueryInterface(id);
}

std::uint32_t MessagingInterface::Version() const {
    return GetProxy()->interfaceVersion;
}
bool MessagingInterface::Dispatch(std::uint32_t messageType, void* data, std::uint32_t dataLen,
                                  const char* receiver) const {
    // The stored handle identifies this plug-in as the sender, so Init has to come before any
    // dispatch.
    return GetProxy()->Dispatch(binding.handle, messageType, data, dataLen, receiver);
}
void* MessagingInterface::GetEventDispatcher(Dispatcher dispatcherID) const {
    return GetProxy()->GetEventDispatcher(static_cast<std::uint32_t>(dispatcherID));
}
bool MessagingInterface::RegisterListener(const char* sender, EventCallback* callback) const {
    if (!GetProxy()->RegisterListener(binding.handle, sender, reinterpret_cast<void*>(callback))) {
        // A null sender goes to the loader unchanged, but fmt rejects a null string, so the log
        // shows an empty one instead.
        spdlog::error("Failed to register messaging listener for {}", sender ? sender : "");
        return false;
    }
    return true;
}
const detail::SKSEMessagingInterface* MessagingInterface::GetProxy() const {
    return reinterpret_cast<const detail::SKSEMessagingInterface*>(this);
}

std::uint32_t PapyrusInterface::Version() const {
    return GetProxy()->interfaceVersion;
}
bool PapyrusInterface::Register(RegFunction2* callback) const {
    if (!GetProxy()->Register(reinterpret_cast<void*>(callback))) {
        spdlog::error("Failed to register for papyrus interface");
        return false;
    }
    return true;
}
const detail::SKSEPapyrusInterface* PapyrusInterface::GetProxy() const {
    return reinterpret_cast<const detail::SKSEPapyrusInterface*>(this);
}

std::uint32_t TaskInterface::Version() const {
    return GetProxy()->interfaceVersion;
}
void TaskInterface::AddTask(TaskFn task) const {
    // The wrapper is allocated on the heap because it must outlive this call; Dispose frees it.
    GetProxy()->AddTask(new Task(std::move(task)));
}
void TaskInterface::AddTask(detail::TaskDelegate* task) const {
    GetProxy()->AddTask(task);
}
void TaskInterface::Task::Run() {
    fn_();
}
void TaskInterface::Task::Dispose() {
    // Valid only because AddTask creates the object with new; nothing may touch the task
    // afterwards.
    delete this;
}
const detail::SKSETaskInterface* TaskInterface::GetProxy() const {
    return reinterpret_cast<const detail::SKSETaskInterface*>(this);
}

void Init(const LoadInterface* loadInterface) noexcept {
    if (!loadInterface)
        stl::report_and_fail("interface is null");
    // VR's runtimes are 1.4; the other editions' are 1.5 and 1.6.
    const auto runtime = loadInterface->RuntimeVersion();
    binding.vr = runtime.major() == 1 && runtime.minor() == 4;
    binding.handle = loadInterface->GetPluginHandle();
    binding.messaging = Query<MessagingInterface>(*loadInterface, LoadInterface::kMessaging);
    binding.papyrus = Query<PapyrusInterface>(*loadInterface, LoadInterface::kPapyrus);
    binding.task = Query<TaskInterface>(*loadInterface, LoadInterface::kTask);
    // The event source comes from the messaging interface, so that query has to come first;
    // without messaging this stays null.
    binding.modCallbacks =
        binding.messaging
            ? static_cast<RE::BSTEventSource<ModCallbackEvent>*>(
                  binding.messaging->GetEventDispatcher(MessagingInterface::Dispatcher::kModEvent))
            : nullptr;
    // Set after the edition is stored, because log_directory trusts that value once this is true.
    binding.bound = true;
    BindGame();
}

PluginHandle GetPluginHandle() noexcept {
    return binding.handle;
}
const MessagingInterface* GetMessagingInterface() noexcept {
    return binding.messaging;
}
const PapyrusInterface* GetPapyrusInterface() noexcept {
    return binding.papyrus;
}
const TaskInterface* GetTaskInterface() noexcept {
    return binding.task;
}
RE::BSTEventSource<ModCallbackEvent>* GetModCallbackEventSource() noexcept {
    return binding.modCallbacks;
}

namespace log {
// Builds the path without creating the folder, for example My Games/Skyrim VR/SKSE under the
// documents folder; empty when that folder can't be found.
std::optional<std::filesystem::path> log_directory() {
    auto documents = host::platform::DocumentsFolder();
    if (!documents) {
        spdlog::error("failed to get known folder path");
        return std::nullopt;
    }
    // The log is opened before the binding exists; until then the game's
    // executable is the only one to tell the edition.
    const bool vr = binding.bound ? binding.vr : host::platform::RunningVrEdition();
    auto path = *documents / "My Games";
    path /= vr ? "Skyrim VR" : "Skyrim Special Edition";
    path /= "SKSE";
    return path;
}
} // namespace log

namespace stl {
void report_and_fail(std::string_view message, source_location location) {
    spdlog::critical("{}", message);
    auto file = std::filesystem::path(location.file_name()).filename().string();
    auto text = fmt::format("{}({}): {}", file, location.line(), message);
    host::platform::ShowFatalMessageBox(text, host::platform::OwnModuleFileName());
    host::platform::TerminateProcess(1);
}
} // namespace stl

} // namespace SKSE
