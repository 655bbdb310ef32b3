#pragma once
// Event sources and sinks, and the events the plug-in listens to.

#include "RE/References.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

namespace RE {

// The game's interned string. The game pools its strings without regard to
// letter case, so two fixed strings that differ only in case are the same
// string; against plain text the comparison is exact.
class BSFixedString {
public:
    BSFixedString() = default;
    BSFixedString(const char* s) : text_(s ? s : "") {}
    BSFixedString(std::string s) : text_(std::move(s)) {}
    BSFixedString(std::string_view s) : text_(s) {}
    const char* c_str() const { return text_.c_str(); }
    const char* data() const { return text_.c_str(); }
    std::size_t size() const { return text_.size(); }
    std::size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    operator std::string_view() const { return text_; }
    friend bool operator==(const BSFixedString& a, std::string_view b) {
        return std::string_view(a.text_) == b;
    }
    friend bool operator==(const BSFixedString& a, const char* b) {
        return a == std::string_view(b ? b : "");
    }
    friend bool operator==(const BSFixedString& a, const BSFixedString& b) {
        return a.text_.size() == b.text_.size() &&
               std::equal(a.text_.begin(), a.text_.end(), b.text_.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    }

private:
    std::string text_;
};

enum class BSEventNotifyControl { kContinue = 0, kStop = 1 };

template <class Event> class BSTEventSource;

template <class Event> class BSTEventSink {
public:
    virtual ~BSTEventSink() = default;
    virtual BSEventNotifyControl ProcessEvent(const Event* event, BSTEventSource<Event>* source) = 0;
};

// Adding a present sink or removing an absent one changes nothing; both are
// safe while an event is being delivered, also from inside a sink.
template <class Event> class BSTEventSource {
public:
    void AddEventSink(BSTEventSink<Event>* sink) {
        std::lock_guard lock(mutex_);
        if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
            sinks_.push_back(sink);
    }
    void RemoveEventSink(BSTEventSink<Event>* sink) {
        std::lock_guard lock(mutex_);
        sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
    }
    bool HasSink(const BSTEventSink<Event>* sink) const {
        std::lock_guard lock(mutex_);
        return std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end();
    }
    std::size_t SinkCount() const {
        std::lock_guard lock(mutex_);
        return sinks_.size();
    }
    // Delivers on the calling thread to every sink still subscribed when its turn comes.
    void SendEvent(const Event* event) {
        std::vector<BSTEventSink<Event>*> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = sinks_;
        }
        for (auto* sink : snapshot) {
            if (!HasSink(sink))
                continue;
            if (sink->ProcessEvent(event, this) == BSEventNotifyControl::kStop)
                break;
        }
    }

private:
    mutable std::mutex mutex_;
    std::vector<BSTEventSink<Event>*> sinks_;
};

struct TESContainerChangedEvent {
    FormID oldContainer = 0;
    FormID newContainer = 0;
    FormID baseObj = 0;
    std::int32_t itemCount = 0;
    ObjectRefHandle reference;
    std::uint16_t uniqueID = 0;
};

struct TESCellFullyLoadedEvent {
    TESObjectCELL* cell = nullptr;
};

struct BGSActorCellEvent {
    enum class CellFlag : std::uint32_t { kEnter = 0, kLeave = 1 };
    ObjectRefHandle actor;
    FormID cellID = 0;
    CellFlag flags = CellFlag::kEnter;
};

struct MenuOpenCloseEvent {
    BSFixedString menuName;
    bool opening = false;
};

struct TESActivateEvent {
    NiPointer<TESObjectREFR> objectActivated;
    NiPointer<TESObjectREFR> actionRef;
};

struct TESActorLocationChangeEvent {
    NiPointer<TESObjectREFR> actor;
    BGSLocation* oldLoc = nullptr;
    BGSLocation* newLoc = nullptr;
};

class ScriptEventSourceHolder {
public:
    static ScriptEventSourceHolder* GetSingleton();
    template <class Event> BSTEventSource<Event>* GetEventSource();

    BSTEventSource<TESContainerChangedEvent> containerChanged;
    BSTEventSource<TESCellFullyLoadedEvent> cellFullyLoaded;
    BSTEventSource<TESActivateEvent> activate;
    BSTEventSource<TESActorLocationChangeEvent> actorLocationChange;
};

template <> inline BSTEventSource<TESContainerChangedEvent>* ScriptEventSourceHolder::GetEventSource() {
    return &containerChanged;
}
template <> inline BSTEventSource<TESCellFullyLoadedEvent>* ScriptEventSourceHolder::GetEventSource() {
    return &cellFullyLoaded;
}
template <> inline BSTEventSource<TESActivateEvent>* ScriptEventSourceHolder::GetEventSource() {
    return &activate;
}
template <> inline BSTEventSource<TESActorLocationChangeEvent>* ScriptEventSourceHolder::GetEventSource() {
    return &actorLocationChange;
}

class UI {
public:
    static UI* GetSingleton();
    template <class Event> BSTEventSource<Event>* GetEventSource();
    BSTEventSource<MenuOpenCloseEvent> menuOpenClose;
};

template <> inline BSTEventSource<MenuOpenCloseEvent>* UI::GetEventSource() {
    return &menuOpenClose;
}

class ContainerMenu {
public:
    static constexpr std::string_view MENU_NAME = "ContainerMenu";
    // The handle of the reference whose inventory the menu shows.
    static RefHandle GetTargetRefHandle();
};

// A modal box with one button labelled by the game setting "sOk".
void DebugMessageBox(const char* message);
// A HUD notification; with cancelIfAlreadyQueued a queued text is not queued twice.
void DebugNotification(const char* message, const char* sound = nullptr, bool cancelIfAlreadyQueued = true);

} // namespace RE
