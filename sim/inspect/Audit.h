#pragma once
// The audit: where each artifact really is, against the mod's lists that hold
// it. A disagreement is either one the plug-in's rules lead to (it waits for a
// later event, or the rules leave two lists holding it) or drift: a fault.
//
// Which forms are artifacts comes from the plug-in's own selection code,
// linked into this binary: its registry here is this process's copy, apart
// from the one inside the loaded plug-in.

#include "game/World.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim::audit {

// Fills this binary's copy of the plug-in's registry as the plug-in builds it,
// with the given keyword-distribution state. False when the game lacks the
// keywords the selection needs (the plug-in builds nothing then either).
bool ScanRegistry(World& world, bool keywordsDistributed);

// Where a copy of an artifact is. The reference goes by its form ID: one of a
// cell that has unloaded has no object, only the record the game keeps of it.
struct Place {
    enum class Kind { Player, Follower, Actor, Container, Floor, Storage } kind = Kind::Container;
    RE::FormID ref = 0;                 // the holder, the loose reference or the storage
    RE::TESBoundObject* base = nullptr; // its base, which stays loaded when its cell does not
    RE::TESObjectCELL* cell = nullptr;
    bool home = false;     // the cell is a home
    bool unloaded = false; // the cell is unloaded: its references, but persistent ones, are records
    std::int32_t count = 0;
};
const char* KindName(Place::Kind kind);

enum class Verdict { Agrees, Rule, Drift };
const char* VerdictName(Verdict verdict);

struct Finding {
    RE::TESForm* artifact = nullptr;
    std::vector<Place> places;
    std::vector<std::string> lists;      // "new", "found", "stored", in that order
    std::set<std::string> dataFileLists; // of those, the ones that hold it in the data file's part
    std::string belongs;                 // the list its places call for
    Verdict verdict = Verdict::Agrees;
    std::string reason; // why it is flagged; empty when it agrees
};

// One container change of an artifact, as the game sent it.
struct Move {
    RE::FormID from = 0, to = 0;
    std::uint64_t step = 0; // the number of steps before it
};

struct ModLists {
    RE::BGSListForm* listNew = nullptr;
    RE::BGSListForm* listFound = nullptr;
    RE::BGSListForm* listStored = nullptr;
    RE::BGSListForm* listPersistentStorage = nullptr;
    RE::BGSKeyword* homeKeyword = nullptr;
    RE::TESBoundObject* storageBase = nullptr; // the base of the hidden storages
};

// What the audit knows besides the world as it is now: what it has followed
// since the registry was built.
struct Context {
    // Deferred work of the plug-in still waiting on the game's clock.
    std::size_t pendingTasks = 0;
    // Artifacts that some list has held, each with the number of found and
    // stored rescans run when a list last held it.
    std::map<RE::FormID, std::uint64_t> listedAt;
    std::uint64_t rescans = 0; // the number now
    // The last container change of each artifact.
    std::map<RE::FormID, Move> lastMoves;
    std::uint64_t steps = 0;
    // Each storage of listPersistentStorage, with the number of steps when it was first seen there.
    std::map<RE::FormID, std::uint64_t> storageSince;
    // Each storage that has been in an unloaded cell, with the number of steps when it last was.
    std::map<RE::FormID, std::uint64_t> storageUnloadedAt;

    void Moved(const RE::TESContainerChangedEvent& event) {
        lastMoves[event.baseObj] = {event.oldContainer, event.newContainer, steps};
    }
    // After each step: whether a found or stored rescan ran, and what the lists hold now.
    void Stepped(World& world, const ModLists& lists, bool rescanned);
};

// Every artifact of this binary's registry, in form ID order.
std::vector<Finding> Run(World& world, const ModLists& lists, const Context& context);

} // namespace sim::audit
