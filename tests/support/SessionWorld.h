#pragma once
// A small game for long sessions of random play against the linked plug-in:
// the outdoors, two homes and an inn, containers of every kind the plug-in
// tells apart, three actors who join and leave the player's team, and the
// invariants that must hold whatever the order of play.

#include "ModWorld.h"

#include <array>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace support {

// Sanitized builds run several times slower; their sessions are shorter.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

enum class Op : std::uint8_t {
    PickUp,
    Drop,
    Move,
    Consume,
    Enter,
    FinishLoad,
    OpenMenu,
    OpenCase, // the menu of the current home's display case
    CloseMenu,
    Activate,
    ActivateArtifact, // the player activates an artifact lying in the cell
    Join,
    Leave,
    TeamChange, // a follower joins or leaves, then the player changes location
    Relocate,
    Save,
    Load,
    Rescan,
    Sync,
    Wait,
    Settle,
    Register,
    Restock, // a merchant's stock grows by one item, as scripts add it
};
const char* OpName(Op op);

// The numbers pick among what is there when the step is played (an item the
// holder has, a container in the player's cell), so that any sub-sequence of
// a session still plays.
struct Step {
    Op op = Op::Wait;
    std::uint32_t a = 0, b = 0, c = 0;
};

// A number below n from the generator's raw output: the same on every
// platform, unlike the standard distributions.
inline std::uint32_t Below(std::mt19937& rng, std::uint32_t n) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(rng()) * n) >> 32);
}

struct Weighted {
    Op op;
    std::uint32_t weight;
};
std::vector<Step> MakeSteps(std::uint32_t seed, std::size_t count, const std::vector<Weighted>& mix);
// Every move a player makes, weighted as a session of play mixes them.
inline const std::vector<Weighted> kEveryMove = {
    {Op::PickUp, 8},
    {Op::Drop, 8},
    {Op::Move, 14},
    {Op::Consume, 2},
    {Op::Enter, 8},
    {Op::FinishLoad, 2},
    {Op::OpenMenu, 5},
    {Op::OpenCase, 3},
    {Op::CloseMenu, 7},
    {Op::Activate, 4},
    {Op::ActivateArtifact, 4},
    {Op::Join, 2},
    {Op::Leave, 2},
    {Op::TeamChange, 2},
    {Op::Relocate, 2},
    {Op::Save, 2},
    {Op::Load, 2},
    {Op::Rescan, 4},
    {Op::Sync, 3},
    {Op::Wait, 8},
    {Op::Settle, 2},
    {Op::Register, 1},
    {Op::Restock, 3},
};

struct Violation {
    std::string invariant;
    std::string detail;
};

class SessionWorld {
public:
    SessionWorld();

    // Plays one step; returns what it did, or "-" with the reason it had
    // nothing to act on.
    std::string Play(const Step& step);
    // The invariants, including those that hold right after the step just
    // played (a sync with nothing pending, a rescan).
    std::optional<Violation> Check();
    // Moves time on until no deferred task is pending.
    void Drain();
    // Syncs every home that has a storage and rescans all three lists, then
    // describes the lists, the storages and every other inventory, one fact a
    // line, in a fixed order.
    std::string SettledState();

    ModWorld w;
    sim::VirtualMachine* vm = nullptr;
    // How often each of the invariants that hold only after some steps was checked.
    std::map<std::string, std::size_t> occasionalChecks;

private:
    // A reference as the checks read it: a live one, or the record the game
    // keeps of one while its cell is unloaded.
    struct Seen {
        RE::FormID id = 0;
        const RE::TESBoundObject* base = nullptr;
        const RE::TESObjectCELL* cell = nullptr;
        bool deleted = false;
        bool unloaded = false;
        std::map<RE::FormID, std::int32_t> items; // the session's items it holds, counts not 0
    };
    // The live references in the world's order, then the unloaded cells'.
    std::vector<Seen> Everyone();
    // A reference of the world by its form ID, live or not; none when neither.
    std::optional<Seen> Look(RE::FormID id);
    std::string Name(RE::FormID id);

    // None while the reference's cell is unloaded: the game has no object for it.
    RE::TESObjectREFR* Ref(RE::FormID id) const;
    RE::PlayerCharacter* Player() const;
    RE::TESObjectCELL* PlayerCell() const;
    bool IsStorage(const RE::TESObjectREFR& ref) const;
    bool IsHome(const RE::TESObjectCELL* cell) const;
    std::string Name(const RE::TESObjectREFR* ref);
    std::vector<RE::TESObjectREFR*> InPlayersCell() const;
    std::vector<RE::TESObjectREFR*> Holders() const; // player, actors and containers here
    std::vector<RE::TESObjectREFR*> LooseItemsHere() const;
    std::vector<RE::Actor*> FollowersHere() const;
    std::vector<RE::TESBoundObject*> ItemsOf(RE::TESObjectREFR* ref);
    std::vector<RE::TESBoundObject*> ItemsOf(const Seen& ref) const;
    void PlaceActor(RE::Actor* actor, RE::TESObjectCELL* cell);
    void CallNative(const char* name, std::vector<RE::BSScript::Variable> args = {});
    std::map<RE::FormID, std::map<RE::FormID, std::int32_t>> Inventories();
    std::set<RE::FormID> ArtifactsInHome(RE::TESObjectCELL* cell);
    std::set<RE::FormID> Carried();
    std::set<RE::FormID> RunTimeForms(const RE::BGSListForm* list) const;

    std::vector<RE::TESBoundObject*> items_; // artifacts, then the junk item
    std::set<RE::FormID> artifacts_;
    std::vector<RE::TESObjectCELL*> cells_;
    std::vector<RE::FormID> followers_;
    std::map<RE::FormID, std::string> names_;
    bool menuOpen_ = false;
    std::array<std::optional<sim::SaveGame>, 2> saves_;
    // Every inventory but the storages' as the steps left it: the plug-in
    // changes no other.
    std::map<RE::FormID, std::map<RE::FormID, std::int32_t>> expected_;
    bool checkSync_ = false;
    int checkRescan_ = -1;
};

} // namespace support
