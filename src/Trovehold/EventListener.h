/*
 * Receives SKSE and game events through one object that is a separate sink for each event type it
 * handles. The ProcessEvent overloads are told apart by the event pointer's type, so a source
 * reaches the right one through the matching base. The Subscribe and Unsubscribe templates tie
 * that shared object to a source, or untie it, one event type at a time, so each subscription can
 * begin and end on its own.
 */
#pragma once

#include <RE/Skyrim.h>
#include <SKSE/SKSE.h>

namespace Trovehold {

class EventListener : public RE::BSTEventSink<SKSE::ModCallbackEvent>,
                      public RE::BSTEventSink<RE::TESContainerChangedEvent>,
                      public RE::BSTEventSink<RE::TESCellFullyLoadedEvent>,
                      public RE::BSTEventSink<RE::BGSActorCellEvent>,
                      public RE::BSTEventSink<RE::MenuOpenCloseEvent>,
                      public RE::BSTEventSink<RE::TESActivateEvent>,
                      public RE::BSTEventSink<RE::TESActorLocationChangeEvent> {
public:
    static EventListener* GetSingleton();

    RE::BSEventNotifyControl ProcessEvent(const SKSE::ModCallbackEvent* event,
                                          RE::BSTEventSource<SKSE::ModCallbackEvent>* source) override;
    RE::BSEventNotifyControl ProcessEvent(const RE::TESContainerChangedEvent* event,
                                          RE::BSTEventSource<RE::TESContainerChangedEvent>* source) override;
    RE::BSEventNotifyControl ProcessEvent(const RE::TESCellFullyLoadedEvent* event,
                                          RE::BSTEventSource<RE::TESCellFullyLoadedEvent>* source) override;
    RE::BSEventNotifyControl ProcessEvent(const RE::BGSActorCellEvent* event,
                                          RE::BSTEventSource<RE::BGSActorCellEvent>* source) override;
    RE::BSEventNotifyControl ProcessEvent(const RE::MenuOpenCloseEvent* event,
                                          RE::BSTEventSource<RE::MenuOpenCloseEvent>* source) override;
    RE::BSEventNotifyControl ProcessEvent(const RE::TESActivateEvent* event,
                                          RE::BSTEventSource<RE::TESActivateEvent>* source) override;
    RE::BSEventNotifyControl
    ProcessEvent(const RE::TESActorLocationChangeEvent* event,
                 RE::BSTEventSource<RE::TESActorLocationChangeEvent>* source) override;

private:
    // Private, so that other code goes through GetSingleton and does not make a second listener
    // that Unsubscribe could not name.
    EventListener() = default;
};

// Subscribe or drop one sink of the listener.
template <class Event> void Subscribe(RE::BSTEventSource<Event>* source) {
    // A null source is skipped without a report. The cast picks the one sink base for Event; each
    // base has its own address inside the listener, and that address is what the source is given.
    if (source)
        source->AddEventSink(static_cast<RE::BSTEventSink<Event>*>(EventListener::GetSingleton()));
}
template <class Event> void Unsubscribe(RE::BSTEventSource<Event>* source) {
    // Uses the same cast as Subscribe, so the source is asked to drop the very pointer it was
    // given.
    if (source)
        source->RemoveEventSink(static_cast<RE::BSTEventSink<Event>*>(EventListener::GetSingleton()));
}

} // namespace Trovehold
