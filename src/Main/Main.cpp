// The entry points the script extender looks for.

#include "Main/Logging.h"
#include "Main/Messages.h"
#include "Main/Version.h"
#include "Papyrus/Papyrus.h"

#include "platform/Platform.h"

#include <spdlog/spdlog.h>

#ifdef _WIN32
#define TROVEHOLD_EXPORT extern "C" __declspec(dllexport)
#else
#define TROVEHOLD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TROVEHOLD_EXPORT constinit const SKSE::PluginVersionData SKSEPlugin_Version = Trovehold::MakeVersionRecord();

TROVEHOLD_EXPORT bool SKSEPlugin_Query(const SKSE::QueryInterface*, SKSE::PluginInfo* info) {
    info->infoVersion = 1;
    info->name = SKSEPlugin_Version.pluginName;
    info->version = REL::Version::unpack(SKSEPlugin_Version.pluginVersion).pack();
    return true;
}

TROVEHOLD_EXPORT bool SKSEPlugin_Load(const SKSE::LoadInterface* loadInterface) {
    Trovehold::InitializeLogging();

    // Read back through the export, as the script extender sees it.
    auto* record =
        static_cast<const SKSE::PluginVersionData*>(host::platform::FindOwnExport("SKSEPlugin_Version"));
    if (!record)
        record = &SKSEPlugin_Version;
    spdlog::info("{} {} is loading...", record->pluginName,
                 REL::Version::unpack(record->pluginVersion).string("."));

    SKSE::Init(loadInterface);
    // A script extender without one of these still loads the plug-in; what
    // needs the missing one does not happen.
    if (auto* messaging = SKSE::GetMessagingInterface())
        messaging->RegisterListener("SKSE", Trovehold::OnSKSEMessage);
    else
        spdlog::error("Failed to register messaging listener for {}", "SKSE");
    if (auto* papyrus = SKSE::GetPapyrusInterface())
        papyrus->Register(Trovehold::Papyrus::Bind);
    else
        spdlog::error("Failed to register for papyrus interface");

    spdlog::info("{} has finished loading.", record->pluginName);
    return true;
}
