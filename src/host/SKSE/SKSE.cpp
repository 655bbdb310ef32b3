#include "SKSE/SKSE.h"

#include "platform/Platform.h"

#include <spdlog/spdlog.h>

namespace SKSE {

namespace {
struct Binding {
    PluginHandle handle = 0;
    bool bound = false;
    Edition edition = Edition::SE;
    const MessagingInterface* messaging = nullptr;
    const PapyrusInterface* papyrus = nullptr;
    const TaskInterface* task = nullptr;
    RE::BSTEventSource<ModCallbackEvent>* modCallbacks = nullptr;
};
Binding binding;

// Messaging that logs a refused listener, as the binding does for its callers.
class LoggingMessaging final : public MessagingInterface {
public:
    bool RegisterListener(const char* sender, EventCallback* callback) const override {
        if (!inner || !inner->RegisterListener(sender, callback)) {
            spdlog::error("Failed to register messaging listener for {}", sender ? sender : "");
            return false;
        }
        return true;
    }
    RE::BSTEventSource<ModCallbackEvent>* GetModCallbackEventSource() const override {
        return inner ? inner->GetModCallbackEventSource() : nullptr;
    }
    const MessagingInterface* inner = nullptr;
};
LoggingMessaging loggingMessaging;

class LoggingPapyrus final : public PapyrusInterface {
public:
    bool Register(RegFunction* callback) const override {
        if (!inner || !inner->Register(callback)) {
            spdlog::error("Failed to register for papyrus interface");
            return false;
        }
        return true;
    }
    const PapyrusInterface* inner = nullptr;
};
LoggingPapyrus loggingPapyrus;
} // namespace

void Init(const LoadInterface* loadInterface) {
    if (!loadInterface)
        stl::report_and_fail("interface is null");
    if (loadInterface->Version() > LoadInterface::kInterfaceVersion)
        spdlog::warn("interface definition is out of date");
    binding.handle = loadInterface->GetPluginHandle();
    binding.edition = loadInterface->GetEdition();
    binding.bound = true;
    binding.messaging =
        static_cast<const MessagingInterface*>(loadInterface->QueryInterface(LoadInterface::kMessaging));
    binding.papyrus =
        static_cast<const PapyrusInterface*>(loadInterface->QueryInterface(LoadInterface::kPapyrus));
    binding.task = static_cast<const TaskInterface*>(loadInterface->QueryInterface(LoadInterface::kTask));
    binding.modCallbacks = binding.messaging ? binding.messaging->GetModCallbackEventSource() : nullptr;
    loggingMessaging.inner = binding.messaging;
    loggingPapyrus.inner = binding.papyrus;
    RE::detail::BindRuntime(loadInterface->GetGame());
}

PluginHandle GetPluginHandle() {
    return binding.handle;
}
Edition GetEdition() {
    return binding.edition;
}
const MessagingInterface* GetMessagingInterface() {
    return &loggingMessaging;
}
const PapyrusInterface* GetPapyrusInterface() {
    return &loggingPapyrus;
}
const TaskInterface* GetTaskInterface() {
    return binding.task;
}
RE::BSTEventSource<ModCallbackEvent>* GetModCallbackEventSource() {
    return binding.modCallbacks;
}

namespace log {
std::optional<std::filesystem::path> log_directory() {
    auto documents = host::platform::DocumentsFolder();
    if (!documents) {
        spdlog::error("failed to get known folder path");
        return std::nullopt;
    }
    // The log is opened before the binding exists; until then the game's
    // executable is the only one to tell the edition.
    const bool vr = binding.bound ? binding.edition == Edition::VR : host::platform::RunningVrEdition();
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
