#pragma once
// The script extender as the plug-in sees it.

#include "RE/Papyrus.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <version>
#if __has_include(<source_location>)
#include <source_location>
#endif
#include <string_view>

namespace SKSE {

using PluginHandle = std::uint32_t;

// Laid out byte for byte as the script extender reads it from the export.
struct PluginVersionData {
    static constexpr std::uint32_t kVersion = 1;
    std::uint32_t dataVersion;
    std::uint32_t pluginVersion;
    char pluginName[256];
    char author[256];
    char supportEmail[252];
    std::uint32_t versionIndependenceEx;
    std::uint32_t versionIndependence;
    std::uint32_t compatibleVersions[16];
    std::uint32_t seVersionRequired;
};
static_assert(sizeof(PluginVersionData) == 848);
static_assert(offsetof(PluginVersionData, dataVersion) == 0);
static_assert(offsetof(PluginVersionData, pluginVersion) == 4);
static_assert(offsetof(PluginVersionData, pluginName) == 8);
static_assert(offsetof(PluginVersionData, author) == 264);
static_assert(offsetof(PluginVersionData, supportEmail) == 520);
static_assert(offsetof(PluginVersionData, versionIndependenceEx) == 772);
static_assert(offsetof(PluginVersionData, versionIndependence) == 776);
static_assert(offsetof(PluginVersionData, compatibleVersions) == 780);
static_assert(offsetof(PluginVersionData, seVersionRequired) == 844);

struct PluginInfo {
    std::uint32_t infoVersion;
    const char* name;
    std::uint32_t version;
};
static_assert(offsetof(PluginInfo, infoVersion) == 0);
static_assert(offsetof(PluginInfo, name) == 8);
static_assert(offsetof(PluginInfo, version) == 16);

struct ModCallbackEvent {
    RE::BSFixedString eventName;
    RE::BSFixedString strArg;
    float numArg = 0;
    RE::TESForm* sender = nullptr;
};

class MessagingInterface {
public:
    struct Message {
        const char* sender;
        std::uint32_t type;
        std::uint32_t dataLen;
        void* data;
    };
    enum : std::uint32_t {
        kPostLoad = 0,
        kPostPostLoad = 1,
        kPreLoadGame = 2,
        kPostLoadGame = 3,
        kSaveGame = 4,
        kDeleteGame = 5,
        kInputLoaded = 6,
        kNewGame = 7,
        kDataLoaded = 8,
    };
    using EventCallback = void(Message*);

    virtual ~MessagingInterface() = default;
    virtual bool RegisterListener(const char* sender, EventCallback* callback) const = 0;
    virtual RE::BSTEventSource<ModCallbackEvent>* GetModCallbackEventSource() const = 0;
};
static_assert(offsetof(MessagingInterface::Message, sender) == 0);
static_assert(offsetof(MessagingInterface::Message, type) == 8);
static_assert(offsetof(MessagingInterface::Message, dataLen) == 12);
static_assert(offsetof(MessagingInterface::Message, data) == 16);

class PapyrusInterface {
public:
    using RegFunction = bool(RE::BSScript::IVirtualMachine*);
    virtual ~PapyrusInterface() = default;
    // Runs the callback at once when the machine exists, else once it does.
    virtual bool Register(RegFunction* callback) const = 0;
};

// Runs work on the game's main thread.
class TaskInterface {
public:
    virtual ~TaskInterface() = default;
    virtual void AddTask(std::function<void()> task) const = 0;
};

enum class Edition : std::uint32_t { SE = 0, AE = 1, VR = 2 };

class LoadInterface {
public:
    enum : std::uint32_t { kMessaging = 5, kPapyrus = 2, kTask = 4 };
    static constexpr std::uint32_t kInterfaceVersion = 1;

    virtual ~LoadInterface() = default;
    virtual std::uint32_t Version() const = 0;
    virtual Edition GetEdition() const = 0;
    virtual PluginHandle GetPluginHandle() const = 0;
    virtual const void* QueryInterface(std::uint32_t id) const = 0;
    // The running game, bound for the plug-in's game calls.
    virtual RE::GameRuntime* GetGame() const = 0;
};

// Binds the plug-in to the script extender and the running game.
void Init(const LoadInterface* loadInterface);

PluginHandle GetPluginHandle();
Edition GetEdition();
const MessagingInterface* GetMessagingInterface();
const PapyrusInterface* GetPapyrusInterface();
const TaskInterface* GetTaskInterface();
RE::BSTEventSource<ModCallbackEvent>* GetModCallbackEventSource();

namespace log {
// Documents, "My Games", the edition's folder, "SKSE"; none without a Documents folder.
std::optional<std::filesystem::path> log_directory();
} // namespace log

namespace stl {
#if defined(__cpp_lib_source_location)
using source_location = std::source_location;
#else
// Where the standard library lacks it: the same two answers from the compiler.
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             int line = __builtin_LINE()) {
        return {file, line};
    }
    constexpr const char* file_name() const { return file_; }
    constexpr std::uint_least32_t line() const { return static_cast<std::uint_least32_t>(line_); }
    const char* file_ = "";
    int line_ = 0;
};
#endif

// Logs at critical level, shows a modal box and ends the process with exit code 1.
[[noreturn]] void report_and_fail(std::string_view message,
                                  source_location location = source_location::current());
} // namespace stl

} // namespace SKSE
