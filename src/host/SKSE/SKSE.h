/*
 * Describes a plug-in to the script extender and gives it typed access to what the extender
 * offers. The plug-in fills a PluginVersionData through its setters, passes the LoadInterface it
 * is given to Init, and then asks the free getters for the messaging, Papyrus and task interfaces.
 * Each interface class has a protected GetProxy typed as the matching plain record in detail,
 * where the function pointers sit. Those records are a binary contract, so the static_asserts stop
 * the build when a field moves.
 */
#pragma once
// The script extender as the plug-in sees it: SKSE's C records behind the
// kit's classes, the binding, the log folder and the fatal report.

#include "RE/Skyrim.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <version>
#if __has_include(<source_location>)
#include <source_location>
#endif
#include <string_view>

namespace SKSE {

using PluginHandle = std::uint32_t;
enum : PluginHandle { kInvalidPluginHandle = static_cast<PluginHandle>(-1) };

// Laid out byte for byte as the script extender reads it from the export.
struct PluginVersionData {
public:
    enum { kVersion = 1 };

    // The address buffer has 252 bytes, so at most 251 characters are kept; the name and author
    // buffers keep 255.
    constexpr void AuthorEmail(std::string_view email) noexcept {
        SetCharBuffer(email, std::span{supportEmail});
    }
    constexpr void AuthorName(std::string_view name) noexcept { SetCharBuffer(name, std::span{author}); }
    constexpr void MinimumRequiredXSEVersion(REL::Version version) noexcept { xseMinimum = version.pack(); }
    constexpr void PluginName(std::string_view name) noexcept { SetCharBuffer(name, std::span{pluginName}); }
    constexpr void PluginVersion(REL::Version version) noexcept { pluginVersion = version.pack(); }
    // This and UsesNoStructs write the same bit, so the later call decides: UsesNoStructs(false)
    // undoes an earlier HasNoStructUse().
    constexpr void HasNoStructUse(bool value = true) noexcept { noStructUse = value; }
    constexpr void UsesNoStructs(bool value = true) noexcept { noStructUse = value; }
    constexpr void UsesAddressLibrary(bool value = true) noexcept { addressLibrary = value; }
    constexpr void UsesSigScanning(bool value = true) noexcept { sigScanning = value; }
    constexpr void UsesStructsPost629(bool value = true) noexcept { structsPost629 = value; }

    // Being const, it removes assignment from the whole struct: build one record and fill it
    // through the setters.
    const std::uint32_t dataVersion{kVersion};
    std::uint32_t pluginVersion = 0;
    char pluginName[256] = {};
    char author[256] = {};
    char supportEmail[252] = {};
    // One flag bit, seven padding bits, one byte and two bytes fill the four bytes from 772 to
    // 775. A new flag must take its bit from padding1, or everything behind it shifts.
    bool noStructUse : 1 = false;
    std::uint8_t padding1 : 7 = 0;
    std::uint8_t padding2 = 0;
    std::uint16_t padding3 = 0;
    // The second group of flags fills bytes 776 to 779 in the same way, which puts
    // compatibleVersions at 780.
    bool addressLibrary : 1 = false;
    bool sigScanning : 1 = false;
    bool structsPost629 : 1 = false;
    std::uint8_t padding4 : 5 = 0;
    std::uint8_t padding5 = 0;
    std::uint16_t padding6 = 0;
    // Has no setter, so entries are written directly; unused ones stay 0.
    std::uint32_t compatibleVersions[16] = {};
    std::uint32_t xseMinimum = 0;

private:
    // Zeroes the whole buffer first and copies at most one character less than it holds, so the
    // text always ends in a null. A name of 300 characters is cut to its first 255 without notice,
    // and an empty one leaves only zeros.
    static constexpr void SetCharBuffer(std::string_view source, std::span<char> target) noexcept {
        std::fill(target.begin(), target.end(), '\0');
        std::copy_n(source.begin(), std::min(source.size(), target.size() - 1), target.begin());
    }
};
// The sixteen versions take 64 bytes from 780 and xseMinimum the last four from 844, which gives
// 848 with no padding at the end.
static_assert(sizeof(PluginVersionData) == 848);
static_assert(offsetof(PluginVersionData, pluginVersion) == 4);
static_assert(offsetof(PluginVersionData, pluginName) == 8);
static_assert(offsetof(PluginVersionData, author) == 264);
static_assert(offsetof(PluginVersionData, supportEmail) == 520);
static_assert(offsetof(PluginVersionData, compatibleVersions) == 780);
static_assert(offsetof(PluginVersionData, xseMinimum) == 844);

// The pointer needs eight-byte alignment, so four unused bytes follow infoVersion and name starts
// at 8. The checks below therefore hold for 64-bit builds only.
struct PluginInfo {
    enum { kVersion = 1 };
    std::uint32_t infoVersion;
    const char* name;
    std::uint32_t version;
};
static_assert(offsetof(PluginInfo, infoVersion) == 0);
static_assert(offsetof(PluginInfo, name) == 8);
static_assert(offsetof(PluginInfo, version) == 16);

namespace detail {
// The records the script extender hands out, as its C interface lays them out.
struct SKSEInterface {
    // Four 32-bit numbers fill the first 16 bytes, so the function pointers follow without a gap
    // at 16, 24, 32 and 40.
    std::uint32_t skseVersion;
    std::uint32_t runtimeVersion;
    std::uint32_t editorVersion;
    std::uint32_t isEditor;
    void* (*QueryInterface)(std::uint32_t);
    PluginHandle (*GetPluginHandle)();
    std::uint32_t (*GetReleaseIndex)();
    const void* (*GetPluginInfo)(const char*);
};
// Callbacks cross this boundary as void*, so the compiler can't check their signature here;
// MessagingInterface::RegisterListener asks for the typed EventCallback instead.
struct SKSEMessagingInterface {
    std::uint32_t interfaceVersion;
    bool (*RegisterListener)(PluginHandle, const char*, void*);
    bool (*Dispatch)(PluginHandle, std::uint32_t, void*, std::uint32_t, const char*);
    void* (*GetEventDispatcher)(std::uint32_t);
};
struct SKSEPapyrusInterface {
    std::uint32_t interfaceVersion;
    bool (*Register)(void*);
};
struct SKSETaskInterface {
    std::uint32_t interfaceVersion;
    void (*AddTask)(void*);
    void (*AddUITask)(void*);
};
// Work the script extender runs on the main thread, then disposes of.
class TaskDelegate {
public:
    // The order of these two functions is part of the binary contract, because the caller reaches
    // them by their place in the virtual table. Another virtual function in front of them, even a
    // destructor, would shift both.
    virtual void Run() = 0;
    virtual void Dispose() = 0;
};
static_assert(offsetof(SKSEInterface, runtimeVersion) == 4);
static_assert(offsetof(SKSEInterface, QueryInterface) == 16);
static_assert(offsetof(SKSEInterface, GetPluginHandle) == 24);
static_assert(offsetof(SKSEInterface, GetPluginInfo) == 40);
static_assert(offsetof(SKSEMessagingInterface, RegisterListener) == 8);
static_assert(offsetof(SKSEMessagingInterface, GetEventDispatcher) == 24);
static_assert(offsetof(SKSEPapyrusInterface, Register) == 8);
static_assert(offsetof(SKSETaskInterface, AddTask) == 8);
} // namespace detail

class QueryInterface {
public:
    std::uint32_t EditorVersion() const;
    bool IsEditor() const;
    REL::Version RuntimeVersion() const;
    std::uint32_t SKSEVersion() const;

protected:
    const detail::SKSEInterface* GetProxy() const;
};

class LoadInterface : public QueryInterface {
public:
    // The identifiers count up from 0, so kPapyrus is 2, kMessaging 5 and kTotal 8. Inserting a
    // name in the middle would renumber those behind it.
    enum : std::uint32_t {
        kInvalid = 0,
        kScaleform,
        kPapyrus,
        kSerialization,
        kTask,
        kMessaging,
        kObject,
        kTrampoline,
        kTotal
    };
    PluginHandle GetPluginHandle() const;
    const PluginInfo* GetPluginInfo(const char* name) const;
    std::uint32_t GetReleaseIndex() const;
    // The result is untyped: the caller must cast it to the record that belongs to the id it asked
    // for.
    void* QueryInterface(std::uint32_t id) const;
};

struct ModCallbackEvent {
    RE::BSFixedString eventName;
    RE::BSFixedString strArg;
    float numArg = 0;
    RE::TESForm* sender = nullptr;
};

class MessagingInterface {
public:
    struct Message {
        // The two 32-bit numbers behind this pointer fill bytes 8 to 15, so data lands on 16
        // without padding. What data points to depends on type, and dataLen gives its size.
        const char* sender;
        std::uint32_t type;
        std::uint32_t dataLen;
        void* data;
    };
    using EventCallback = void(Message* message);
    enum { kVersion = 2 };
    // Values follow from position, kPostLoad being 0 and kDataLoaded 8, so the order must stay as
    // it is.
    enum : std::uint32_t {
        kPostLoad,
        kPostPostLoad,
        kPreLoadGame,
        kPostLoadGame,
        kSaveGame,
        kDeleteGame,
        kInputLoaded,
        kNewGame,
        kDataLoaded,
        kTotal
    };
    // A type of its own, so that a message type can't be passed where a dispatcher is wanted; its
    // numbers have the 32-bit type the C function takes.
    enum class Dispatcher : std::uint32_t {
        kModEvent = 0,
        kCameraEvent,
        kCrosshairEvent,
        kActionEvent,
        kNiNodeUpdateEvent,
        kTotal
    };

    std::uint32_t Version() const;
    bool Dispatch(std::uint32_t messageType, void* data, std::uint32_t dataLen, const char* receiver) const;
    void* GetEventDispatcher(Dispatcher dispatcherID) const;
    bool RegisterListener(const char* sender, EventCallback* callback) const;

protected:
    const detail::SKSEMessagingInterface* GetProxy() const;
};
static_assert(offsetof(MessagingInterface::Message, sender) == 0);
static_assert(offsetof(MessagingInterface::Message, type) == 8);
static_assert(offsetof(MessagingInterface::Message, dataLen) == 12);
static_assert(offsetof(MessagingInterface::Message, data) == 16);

class PapyrusInterface {
public:
    using RegFunction2 = bool(RE::BSScript::IVirtualMachine* vm);
    enum { kVersion = 1 };
    std::uint32_t Version() const;
    // Runs the callback at once when the machine exists, else once it does.
    bool Register(RegFunction2* callback) const;

protected:
    const detail::SKSEPapyrusInterface* GetProxy() const;
};

// Runs work on the game's main thread.
class TaskInterface {
public:
    using TaskFn = std::function<void()>;
    enum { kVersion = 2 };
    std::uint32_t Version() const;
    void AddTask(TaskFn task) const;
    // Takes a raw pointer to a delegate that cleans up in its own Dispose; the other overload
    // accepts any callable instead.
    void AddTask(detail::TaskDelegate* task) const;

protected:
    // Carries a std::function through an interface that knows only delegates. The callable is
    // moved in, so it must own or outlive whatever it refers to until Run has been called.
    class Task final : public detail::TaskDelegate {
    public:
        explicit Task(TaskFn&& fn) : fn_(std::move(fn)) {}
        void Run() override;
        void Dispose() override;

    private:
        TaskFn fn_;
    };
    const detail::SKSETaskInterface* GetProxy() const;
};

// Binds the plug-in to the script extender and the running game.
void Init(const LoadInterface* loadInterface) noexcept;

PluginHandle GetPluginHandle() noexcept;
const MessagingInterface* GetMessagingInterface() noexcept;
const PapyrusInterface* GetPapyrusInterface() noexcept;
const TaskInterface* GetTaskInterface() noexcept;
RE::BSTEventSource<ModCallbackEvent>* GetModCallbackEventSource() noexcept;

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
    // Default arguments are evaluated where the call is written, so the file and line are the
    // caller's. Calling the built-ins in the body would report this header each time.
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
