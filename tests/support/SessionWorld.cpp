#include "SessionWorld.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

namespace support {

using namespace std::chrono_literals;
using Message = SKSE::MessagingInterface;

namespace {

constexpr const char* kScript = "TroveholdPlayer";
constexpr RE::FormID kDeferringBase = 0x000DC9E7;
constexpr RE::FormID kHolderRace = 0x0010760A;
// Around the three delays, and past them.
constexpr std::array kWaits{0ms,    100ms,  199ms,  200ms,  201ms,  1000ms,
                            1199ms, 1200ms, 1500ms, 2999ms, 3000ms, 3500ms};

template <class T> T* Pick(const std::vector<T*>& from, std::uint32_t n) {
    return from.empty() ? nullptr : from[n % from.size()];
}

std::string Ids(const std::set<RE::FormID>& ids) {
    std::string text;
    for (auto id : ids)
        text += fmt::format(" {:08X}", id);
    return text.empty() ? " (none)" : text;
}

} // namespace

const char* OpName(Op op) {
    switch (op) {
    case Op::PickUp:
        return "PickUp";
    case Op::Drop:
        return "Drop";
    case Op::Move:
        return "Move";
    case Op::Consume:
        return "Consume";
    case Op::Enter:
        return "Enter";
    case Op::FinishLoad:
        return "FinishLoad";
    case Op::OpenMenu:
        return "OpenMenu";
    case Op::OpenCase:
        return "OpenCase";
    case Op::CloseMenu:
        return "CloseMenu";
    case Op::Activate:
        return "Activate";
    case Op::ActivateArtifact:
        return "ActivateArtifact";
    case Op::Join:
        return "Join";
    case Op::Leave:
        return "Leave";
    case Op::TeamChange:
        return "TeamChange";
    case Op::Relocate:
        return "Relocate";
    case Op::Save:
        return "Save";
    case Op::Load:
        return "Load";
    case Op::Rescan:
        return "Rescan";
    case Op::Sync:
        return "Sync";
    case Op::Wait:
        return "Wait";
    case Op::Settle:
        return "Settle";
    case Op::Register:
        return "Register";
    case Op::Restock:
        return "Restock";
    }
    return "?";
}

std::vector<Step> MakeSteps(std::uint32_t seed, std::size_t count, const std::vector<Weighted>& mix) {
    std::mt19937 rng(seed);
    std::uint32_t total = 0;
    for (auto& m : mix)
        total += m.weight;
    std::vector<Step> steps;
    steps.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto roll = Below(rng, total);
        Op op = mix.back().op;
        for (auto& m : mix) {
            if (roll < m.weight) {
                op = m.op;
                break;
            }
            roll -= m.weight;
        }
        auto next = [&] { return static_cast<std::uint32_t>(rng()); };
        auto a = next(), b = next(), c = next();
        steps.push_back({op, a, b, c});
    }
    return steps;
}

// --- The world ---------------------------------------------------------------

SessionWorld::SessionWorld() {
    auto& world = w.world;
    for (int i = 0; i < 10; ++i) {
        auto* artifact = w.Artifact(fmt::format("Artifact {}", i));
        items_.push_back(artifact);
        artifacts_.insert(artifact->GetFormID());
    }
    items_.push_back(w.Junk("Junk"));
    // A chest whose base already holds an artifact, and one artifact the data
    // file itself lists as new.
    auto* oldChest = world.Create<RE::TESObjectCONT>("Items.esp", w.NextLocalID(), "Old Chest");
    oldChest->AddObject(items_[8], 1);
    w.listNew->forms.push_back(items_[9]);

    auto* homeA = w.Home("Breezehome");
    auto* homeB = w.Home("Honeyside");
    auto* inn = w.Interior("Bannered Mare");
    cells_ = {w.outdoors, homeA, homeB, inn};

    auto name = [&](RE::TESObjectREFR* ref, std::string label) {
        names_[ref->GetFormID()] = std::move(label);
        return ref;
    };
    // The data file places these, so they carry its IDs: one a list names
    // stays loaded with its cell unloaded (a registered chest, a home's
    // storage), as the game keeps it, and one made during play does not.
    auto placed = [&] { return world.FullID("Items.esp", w.NextLocalID()); };
    auto place = [&](RE::TESBoundObject* base, RE::TESObjectCELL* cell) {
        return world.PlaceReference(base, cell, placed());
    };
    names_[sim::kPlayerFormID] = "player";
    auto* chestOut = name(place(w.chestBase, w.outdoors), "outdoor chest");
    auto* stranger = name(w.Person(w.outdoors, false, true, placed()), "stranger");
    followers_ = {name(w.Person(w.outdoors, true, true, placed()), "follower 0")->GetFormID(),
                  name(w.Person(w.outdoors, false, true, placed()), "follower 1")->GetFormID(),
                  name(w.Person(w.outdoors, true, false, placed()), "follower 2")->GetFormID()};
    auto* chestA = name(place(w.chestBase, homeA), "chest A");
    auto* oldChestA = name(place(oldChest, homeA), "old chest A");
    name(place(w.deferringBase, homeA), "case A");
    auto* mannequinA = name(world.PlaceActor(w.holderBase, homeA, placed()), "mannequin A");
    // Home B has a storage the data file placed, and a disabled mannequin.
    auto* placedStorage = name(place(w.cellStorageBase, homeB), "storage B");
    placedStorage->formFlags |= RE::TESForm::kDisabled;
    auto* chestB = name(place(w.chestBase, homeB), "chest B");
    name(place(w.deferringBase, homeB), "case B");
    auto* mannequinB = name(world.PlaceActor(w.holderBase, homeB, placed()), "mannequin B");
    mannequinB->formFlags |= RE::TESForm::kDisabled;
    auto* chestInn = name(place(w.chestBase, inn), "inn chest");
    name(w.Person(inn, false, true, placed()), "innkeeper");

    for (int i : {0, 1, 2, 10})
        place(items_[i], w.outdoors);
    for (int i : {3, 10})
        place(items_[i], homeA);
    place(items_[4], inn);
    place(items_[9], homeB);
    world.SetupItem(chestOut, items_[5], 1);
    world.SetupItem(chestInn, items_[6], 2);
    world.SetupItem(chestB, items_[7], 1);
    world.SetupItem(mannequinB, items_[7], 1);
    world.SetupItem(mannequinA, items_[1], 1);
    world.SetupItem(stranger, items_[0], 1);
    world.SetupItem(chestA, items_[10], 3);
    world.SetupItem(oldChestA, items_[2], 1);
    world.SetupItem(Ref(followers_[2]), items_[6], 1);

    w.StartPlugin();
    vm = &w.skse.StartVirtualMachine();
    w.StartGame();
    if (Trovehold::artifactMap.size() != artifacts_.size())
        throw std::logic_error(fmt::format("the registry holds {} artifacts, the session made {}",
                                           Trovehold::artifactMap.size(), artifacts_.size()));
    CallNative("RegisterPersistentStorage", {{chestOut}});
    expected_ = Inventories();
}

RE::TESObjectREFR* SessionWorld::Ref(RE::FormID id) const {
    auto* form = w.world.Find(id);
    return form ? form->As<RE::TESObjectREFR>() : nullptr;
}

RE::PlayerCharacter* SessionWorld::Player() const {
    return static_cast<RE::PlayerCharacter*>(Ref(sim::kPlayerFormID));
}

RE::TESObjectCELL* SessionWorld::PlayerCell() const {
    return w.world.PlayerCell();
}

bool SessionWorld::IsStorage(const RE::TESObjectREFR& ref) const {
    return ref.GetBaseObject() == w.cellStorageBase;
}

bool SessionWorld::IsHome(const RE::TESObjectCELL* cell) const {
    return cell && cell->IsInteriorCell() && cell->GetLocation() &&
           cell->GetLocation()->HasKeyword(w.homeKeyword);
}

std::string SessionWorld::Name(const RE::TESObjectREFR* ref) {
    return ref ? Name(ref->GetFormID()) : "none";
}

std::string SessionWorld::Name(RE::FormID id) {
    if (auto it = names_.find(id); it != names_.end())
        return it->second;
    auto seen = Look(id);
    if (!seen)
        return fmt::format("{:08X} (gone)", id);
    if (seen->base == w.cellStorageBase)
        return fmt::format("storage {:08X}", id);
    return fmt::format("{} {:08X}", seen->base ? seen->base->GetName() : "?", id);
}

namespace {

// What the reference's base starts it with, as the game gives it.
std::int32_t BaseCount(const RE::TESBoundObject* base, const RE::TESBoundObject* item) {
    const RE::TESContainer* container = nullptr;
    if (auto* cont = base ? base->As<RE::TESObjectCONT>() : nullptr)
        container = cont;
    else if (auto* npc = base ? base->As<RE::TESNPC>() : nullptr)
        container = npc;
    std::int32_t n = 0;
    if (container)
        container->ForEachContainerObject([&](RE::ContainerObject& c) {
            if (c.obj == item)
                n += c.count;
            return RE::BSContainer::ForEachResult::kContinue;
        });
    return n;
}

} // namespace

std::vector<SessionWorld::Seen> SessionWorld::Everyone() {
    std::vector<Seen> all;
    for (auto* ref : w.world.References())
        if (auto seen = Look(ref->GetFormID()))
            all.push_back(std::move(*seen));
    for (auto& [cell, kept] : w.world.UnloadedReferences())
        for (auto& r : kept)
            if (auto seen = Look(r.formID))
                all.push_back(std::move(*seen));
    return all;
}

std::optional<SessionWorld::Seen> SessionWorld::Look(RE::FormID id) {
    auto& world = w.world;
    if (auto* ref = Ref(id)) {
        Seen seen{id, ref->GetBaseObject(), ref->GetParentCell(), ref->IsDeleted(), false, {}};
        for (auto* item : items_)
            if (auto n = world.CountOf(ref, item); n != 0)
                seen.items[item->GetFormID()] = n;
        return seen;
    }
    for (auto& [cell, kept] : world.UnloadedReferences())
        for (auto& r : kept) {
            if (r.formID != id)
                continue;
            auto* base = world.Find(r.base) ? world.Find(r.base)->As<RE::TESBoundObject>() : nullptr;
            auto* in = world.Find(r.cell) ? world.Find(r.cell)->As<RE::TESObjectCELL>() : nullptr;
            Seen seen{id, base, in, (r.formFlags & RE::TESForm::kDeleted) != 0, true, {}};
            for (auto* item : items_) {
                auto n = BaseCount(base, item);
                for (auto& e : r.entries)
                    if (e.object == item->GetFormID())
                        n += e.delta;
                if (n != 0)
                    seen.items[item->GetFormID()] = n;
            }
            return seen;
        }
    return std::nullopt;
}

std::vector<RE::TESObjectREFR*> SessionWorld::InPlayersCell() const {
    std::vector<RE::TESObjectREFR*> refs;
    if (auto* cell = PlayerCell())
        for (auto* ref : cell->references)
            if (ref->GetFormID() != sim::kPlayerFormID)
                refs.push_back(ref);
    return refs;
}

std::vector<RE::TESObjectREFR*> SessionWorld::Holders() const {
    std::vector<RE::TESObjectREFR*> holders{Player()};
    for (auto* ref : InPlayersCell()) {
        auto* base = ref->GetBaseObject();
        if (!IsStorage(*ref) && base && (base->Is(RE::FormType::Container) || base->Is(RE::FormType::NPC)))
            holders.push_back(ref);
    }
    return holders;
}

std::vector<RE::TESObjectREFR*> SessionWorld::LooseItemsHere() const {
    std::vector<RE::TESObjectREFR*> loose;
    for (auto* ref : InPlayersCell()) {
        auto* base = ref->GetBaseObject();
        if (!ref->IsDeleted() && !ref->IsDisabled() && base && base->Is(RE::FormType::Misc))
            loose.push_back(ref);
    }
    return loose;
}

std::vector<RE::Actor*> SessionWorld::FollowersHere() const {
    std::vector<RE::Actor*> here;
    for (auto id : followers_)
        if (auto* actor = Ref(id) ? Ref(id)->As<RE::Actor>() : nullptr;
            actor && actor->GetParentCell() == PlayerCell())
            here.push_back(actor);
    return here;
}

std::vector<RE::TESBoundObject*> SessionWorld::ItemsOf(RE::TESObjectREFR* ref) {
    std::vector<RE::TESBoundObject*> held;
    for (auto* item : items_)
        if (w.world.CountOf(ref, item) > 0)
            held.push_back(item);
    return held;
}

std::vector<RE::TESBoundObject*> SessionWorld::ItemsOf(const Seen& ref) const {
    std::vector<RE::TESBoundObject*> held;
    for (auto* item : items_)
        if (auto n = ref.items.find(item->GetFormID()); n != ref.items.end() && n->second > 0)
            held.push_back(item);
    return held;
}

void SessionWorld::PlaceActor(RE::Actor* actor, RE::TESObjectCELL* cell) {
    if (actor->parentCell == cell)
        return;
    if (actor->parentCell)
        std::erase(actor->parentCell->references, actor);
    actor->parentCell = cell;
    if (cell)
        cell->references.push_back(actor);
}

void SessionWorld::CallNative(const char* name, std::vector<RE::BSScript::Variable> args) {
    vm->Call(kScript, name, args);
}

// Those of unloaded cells too: what the game keeps of them must not change.
std::map<RE::FormID, std::map<RE::FormID, std::int32_t>> SessionWorld::Inventories() {
    std::map<RE::FormID, std::map<RE::FormID, std::int32_t>> all;
    for (auto& ref : Everyone())
        if (ref.base != w.cellStorageBase && !ref.items.empty())
            all[ref.id] = ref.items;
    return all;
}

// What the home's storage must mirror: what its holders hold and what lies
// loose in it, never the contents of storages or display cases.
std::set<RE::FormID> SessionWorld::ArtifactsInHome(RE::TESObjectCELL* cell) {
    std::set<RE::FormID> in;
    for (auto* ref : cell->references) {
        auto* base = ref->GetBaseObject();
        if (!base)
            continue;
        auto* npc = base->As<RE::TESNPC>();
        bool holder = base->Is(RE::FormType::Container) ||
                      (npc && !ref->IsDisabled() && npc->race && npc->race->GetFormID() == kHolderRace);
        if (holder) {
            if (base == w.cellStorageBase || base->GetFormID() == kDeferringBase ||
                w.listPersistentStorage->HasForm(ref))
                continue;
            for (auto* item : ItemsOf(ref))
                if (artifacts_.contains(item->GetFormID()))
                    in.insert(item->GetFormID());
        } else if (!ref->IsDisabled() && !ref->IsDeleted() && artifacts_.contains(base->GetFormID())) {
            in.insert(base->GetFormID());
        }
    }
    return in;
}

std::set<RE::FormID> SessionWorld::Carried() {
    std::set<RE::FormID> carried;
    auto add = [&](RE::TESObjectREFR* ref) {
        for (auto* item : ItemsOf(ref))
            if (artifacts_.contains(item->GetFormID()))
                carried.insert(item->GetFormID());
    };
    add(Player());
    for (auto handle : w.world.GetProcessLists()->highActorHandles) {
        auto* ref = w.world.LookupReferenceByHandle(handle.native_handle());
        auto* actor = ref ? ref->As<RE::Actor>() : nullptr;
        if (actor && actor->IsPlayerTeammate())
            add(actor);
    }
    return carried;
}

std::set<RE::FormID> SessionWorld::RunTimeForms(const RE::BGSListForm* list) const {
    auto ids = list->AddedIDs();
    return {ids.begin(), ids.end()};
}

// --- Playing -----------------------------------------------------------------

std::string SessionWorld::Play(const Step& s) {
    auto& world = w.world;
    auto* player = Player();
    switch (s.op) {
    case Op::PickUp: {
        auto* loose = Pick(LooseItemsHere(), s.a);
        if (!loose)
            return "- nothing lies here";
        RE::TESObjectREFR* by = player;
        if (s.b % 4 == 0)
            if (auto* follower = Pick(FollowersHere(), s.c))
                by = follower;
        auto* item = loose->GetBaseObject();
        expected_[by->GetFormID()][item->GetFormID()] += 1;
        world.PickUp(loose, by);
        return fmt::format("{} picks up {} ({:08X})", Name(by), item->GetName(), loose->GetFormID());
    }
    case Op::Drop:
    case Op::Consume: {
        RE::TESObjectREFR* from = player;
        if (s.b % 3 == 0)
            if (auto* follower = Pick(FollowersHere(), s.c))
                from = follower;
        auto* item = Pick(ItemsOf(from), s.a);
        if (!item)
            return "- " + Name(from) + " holds nothing";
        expected_[from->GetFormID()][item->GetFormID()] -= 1;
        if (s.op == Op::Consume) {
            world.Consume(from, item);
            return fmt::format("{} uses up {}", Name(from), item->GetName());
        }
        auto* loose = world.DropItem(from, item);
        return fmt::format("{} drops {} ({:08X})", Name(from), item->GetName(),
                           loose ? loose->GetFormID() : 0);
    }
    case Op::Move: {
        auto holders = Holders();
        auto n = holders.size();
        if (n < 2)
            return "- no one to move to";
        auto* from = holders[s.a % n];
        auto* to = holders[(s.a % n + 1 + s.b % (n - 1)) % n];
        auto* item = Pick(ItemsOf(from), s.c);
        if (!item)
            return "- " + Name(from) + " holds nothing";
        auto held = world.CountOf(from, item);
        auto count = s.c % 4 == 0 ? held : 1;
        expected_[from->GetFormID()][item->GetFormID()] -= count;
        expected_[to->GetFormID()][item->GetFormID()] += count;
        world.MoveItem(from, to, item, count);
        return fmt::format("{} {} from {} to {}", count, item->GetName(), Name(from), Name(to));
    }
    case Op::Enter: {
        if (menuOpen_) {
            world.CloseContainerMenu();
            menuOpen_ = false;
        }
        auto* cell = cells_[s.a % cells_.size()];
        bool loaded = s.b % 4 != 0;
        world.EnterCell(cell, loaded);
        // The team comes along; the others may have unloaded with their cells.
        for (auto id : followers_)
            if (auto* actor = Ref(id) ? Ref(id)->As<RE::Actor>() : nullptr;
                actor && actor->IsPlayerTeammate())
                PlaceActor(actor, cell);
        return fmt::format("enter {}{}", cell->GetName(), loaded ? "" : " (still loading)");
    }
    case Op::FinishLoad: {
        auto* cell = s.a % 4 == 0 ? cells_[s.b % cells_.size()] : PlayerCell();
        world.FinishCellLoad(cell);
        return fmt::format("{} finishes loading", cell->GetName());
    }
    case Op::OpenMenu:
    case Op::OpenCase: {
        if (menuOpen_)
            return "- a menu is open";
        RE::TESObjectREFR* target = nullptr;
        if (s.op == Op::OpenCase) {
            for (auto* ref : InPlayersCell())
                if (ref->GetBaseObject()->GetFormID() == kDeferringBase)
                    target = ref;
        } else if (s.a % 8 == 0) {
            target = Pick(world.References(), s.b); // anywhere, even gone
        } else {
            auto holders = Holders();
            holders.erase(holders.begin()); // not the player's own
            target = Pick(holders, s.b);
        }
        if (!target)
            return "- nothing to open";
        world.OpenContainerMenu(target);
        menuOpen_ = true;
        return "open the menu of " + Name(target);
    }
    case Op::CloseMenu: {
        if (!menuOpen_)
            return "- no menu is open";
        bool syncsNow = Trovehold::syncOnContainerClose && !Trovehold::delaySyncOnContainerClose;
        world.CloseContainerMenu();
        menuOpen_ = false;
        checkSync_ = syncsNow && world.PendingTimers() == 0;
        return "close the menu";
    }
    case Op::Activate:
    case Op::ActivateArtifact: {
        RE::TESObjectREFR* target = nullptr;
        if (s.op == Op::ActivateArtifact) {
            std::vector<RE::TESObjectREFR*> found;
            for (auto* ref : LooseItemsHere())
                if (artifacts_.contains(ref->GetBaseObject()->GetFormID()))
                    found.push_back(ref);
            target = Pick(found, s.a);
        } else {
            target = Pick(InPlayersCell(), s.a);
        }
        if (!target)
            return "- nothing to activate";
        RE::TESObjectREFR* by = player;
        if (s.op == Op::Activate && s.b % 5 == 0) {
            auto others = Holders();
            by = others[s.c % others.size()];
        }
        world.Activate(target, by);
        return fmt::format("{} activates {}", Name(by), Name(target));
    }
    case Op::Join:
    case Op::Leave:
    case Op::TeamChange: {
        auto id = followers_[s.a % followers_.size()];
        auto* actor = Ref(id) ? Ref(id)->As<RE::Actor>() : nullptr;
        if (!actor)
            return "- " + Name(id) + " is in a cell that is not loaded";
        bool join = s.op == Op::Join || (s.op == Op::TeamChange && !actor->IsPlayerTeammate());
        std::string what;
        if (join) {
            world.SetTeammate(actor, true);
            world.SetHighProcess(actor, true);
            PlaceActor(actor, PlayerCell());
            what = Name(actor) + " joins";
        } else if (s.b % 3 == 0) {
            world.SetHighProcess(actor, false);
            what = Name(actor) + " leaves the high process";
        } else {
            world.SetTeammate(actor, false);
            what = Name(actor) + " leaves the team";
        }
        if (s.op == Op::TeamChange || s.c % 2 == 0) {
            world.ChangeLocation(player, PlayerCell()->GetLocation());
            what += ", the player changes location";
        }
        return what;
    }
    case Op::Relocate: {
        RE::Actor* actor = player;
        if (s.a % 5 == 0) {
            auto id = followers_[s.b % followers_.size()];
            actor = Ref(id) ? Ref(id)->As<RE::Actor>() : nullptr;
            if (!actor)
                return "- " + Name(id) + " is in a cell that is not loaded";
        }
        world.ChangeLocation(actor, PlayerCell()->GetLocation());
        return Name(actor) + " changes location";
    }
    case Op::Save:
        saves_[s.a % saves_.size()] = world.Save();
        return fmt::format("save in slot {}", s.a % saves_.size());
    case Op::Load: {
        auto& save = saves_[s.a % saves_.size()];
        if (!save)
            return "- nothing saved in that slot";
        menuOpen_ = false;
        w.skse.SendMessage(Message::kPreLoadGame);
        world.RestoreSave(*save);
        expected_ = Inventories();
        w.skse.SendMessage(Message::kPostLoadGame);
        bool enter = s.b % 2 == 0;
        if (enter)
            world.EnterCell(PlayerCell());
        return fmt::format("load slot {}{}", s.a % saves_.size(),
                           enter ? ", the player enters the cell" : "");
    }
    case Op::Rescan: {
        static constexpr const char* kRescans[] = {"RescanFoundArtifacts", "RescanStoredArtifacts",
                                                   "RescanNewArtifacts"};
        checkRescan_ = static_cast<int>(s.a % 3);
        CallNative(kRescans[checkRescan_]);
        return kRescans[checkRescan_];
    }
    case Op::Sync:
        CallNative("SyncCellStorage");
        checkSync_ = world.PendingTimers() == 0;
        return checkSync_ ? "SyncCellStorage" : "SyncCellStorage (tasks pending)";
    case Op::Wait: {
        auto delay = kWaits[s.a % kWaits.size()];
        world.AdvanceTime(delay);
        return fmt::format("wait {} ms", delay.count());
    }
    case Op::Settle:
        Drain();
        CallNative("SyncCellStorage");
        CallNative("RescanFoundArtifacts");
        checkSync_ = true;
        checkRescan_ = 0;
        return "settle, SyncCellStorage, RescanFoundArtifacts";
    case Op::Register: {
        // None on purpose now and then; a chest of an unloaded cell is no object to pass.
        RE::TESObjectREFR* chest = nullptr;
        if (s.b % 4 != 0)
            for (auto& [id, label] : names_) {
                if (label != (s.a % 2 ? "inn chest" : "outdoor chest"))
                    continue;
                chest = Ref(id);
                if (!chest)
                    return "- the " + label + " is in a cell that is not loaded";
            }
        CallNative("RegisterPersistentStorage", {{chest}});
        return "RegisterPersistentStorage " + Name(chest);
    }
    case Op::Restock: {
        RE::TESObjectREFR* merchant = nullptr;
        for (auto& [id, label] : names_)
            if (label == "innkeeper")
                merchant = Ref(id);
        if (!merchant)
            return "- the innkeeper's cell is not loaded";
        auto* item = items_[s.a % items_.size()];
        expected_[merchant->GetFormID()][item->GetFormID()] += 1;
        merchant->AddObjectToContainer(item, nullptr, 1, nullptr);
        return fmt::format("the innkeeper's stock gains {}", item->GetName());
    }
    }
    return "- unknown step";
}

void SessionWorld::Drain() {
    for (int i = 0; i < 100 && w.world.PendingTimers() > 0; ++i)
        w.world.AdvanceTime(3500ms);
    if (w.world.PendingTimers() > 0)
        throw std::runtime_error("deferred tasks keep coming");
}

// --- Invariants --------------------------------------------------------------

std::optional<Violation> SessionWorld::Check() {
    auto& world = w.world;
    auto fail = [](const char* invariant, std::string detail) {
        return std::optional<Violation>(Violation{invariant, std::move(detail)});
    };
    bool sync = std::exchange(checkSync_, false);
    int rescan = std::exchange(checkRescan_, -1);

    if (auto n = world.Counts().offMainThread.load(); n != 0)
        return fail("NothingTouchedOffMainThread", fmt::format("{} game accesses off the main thread", n));

    const std::pair<const char*, RE::BGSListForm*> lists[] = {
        {"listNew", w.listNew},
        {"listFound", w.listFound},
        {"listStored", w.listStored},
        {"listPersistentStorage", w.listPersistentStorage}};
    for (auto& [name, list] : lists) {
        std::set<RE::FormID> seen;
        for (auto id : list->IDs())
            if (!seen.insert(id).second)
                return fail("NoListHoldsAnItemTwice", fmt::format("{} holds {:08X} twice", name, id));
    }
    for (auto& [name, list] : lists) {
        if (list == w.listPersistentStorage)
            continue;
        for (auto id : list->AddedIDs())
            if (!artifacts_.contains(id))
                return fail("ListEntriesAreArtifacts",
                            fmt::format("{} holds {:08X}, not an artifact", name, id));
    }

    // The storage table: every listed form, and nothing else, by its form ID.
    // A listed storage of an unloaded cell is still one.
    std::map<RE::FormID, Seen> listed;
    for (auto id : w.listPersistentStorage->AddedIDs()) {
        auto ref = Look(id);
        if (!ref)
            return fail("StorageListHoldsReferences", fmt::format("{:08X} is no reference", id));
        listed[id] = std::move(*ref);
    }
    if (Trovehold::persistentStorageMap.size() != listed.size())
        return fail("StorageMapMatchesList", fmt::format("{} listed, {} in the map", listed.size(),
                                                         Trovehold::persistentStorageMap.size()));
    for (auto& [id, ref] : listed)
        if (!Trovehold::persistentStorageMap.contains(id))
            return fail("StorageMapMatchesList", fmt::format("{} is not in the map", Name(id)));

    // Storages: one a home, artifacts only, one copy each; those of unloaded homes too.
    std::map<const RE::TESObjectCELL*, int> perCell;
    for (auto& ref : Everyone()) {
        if (ref.base != w.cellStorageBase)
            continue;
        if (++perCell[ref.cell] > 1)
            return fail("OneStoragePerHome",
                        fmt::format("{} has two storages", ref.cell ? ref.cell->GetName() : "no cell"));
        for (auto& [item, n] : ref.items) {
            auto* form = world.Find(item);
            if (n > 0 && !artifacts_.contains(item))
                return fail("StoragesHoldArtifactsOnce",
                            fmt::format("{} holds {}", Name(ref.id), form->GetName()));
            if (n > 1)
                return fail("StoragesHoldArtifactsOnce",
                            fmt::format("{} holds {} copies of {}", Name(ref.id), n, form->GetName()));
        }
    }

    if (auto* current = Trovehold::currentCellStorage) {
        // Compared by address only: a stale pointer must not be read.
        auto& refs = world.References();
        if (std::find(refs.begin(), refs.end(), current) == refs.end())
            return fail("CurrentStorageStandsInPlayersHome", "the current storage is no live reference");
        if (!IsStorage(*current) || current->GetParentCell() != PlayerCell() || !IsHome(PlayerCell()))
            return fail(
                "CurrentStorageStandsInPlayersHome",
                fmt::format("{} is current, the player is in {}", Name(current), PlayerCell()->GetName()));
    }

    auto actual = Inventories();
    if (!world.UnloadedReferences().empty())
        ++occasionalChecks["UnloadedCellsKeepWhatTheyHold"];
    for (auto& [id, items] : expected_)
        std::erase_if(items, [](const auto& count) { return count.second == 0; });
    std::erase_if(expected_, [](const auto& entry) { return entry.second.empty(); });
    if (actual != expected_) {
        for (auto& [id, items] : actual)
            if (expected_[id] != items)
                return fail("OnlyStoragesChangeInventory", Name(id) + "'s inventory changed");
        for (auto& [id, items] : expected_)
            if (!items.empty() && !actual.contains(id))
                return fail("OnlyStoragesChangeInventory", Name(id) + "'s inventory was emptied");
    }

    if (sync && Trovehold::currentCellStorage) {
        ++occasionalChecks["SyncMirrorsHome"];
        auto* storage = Trovehold::currentCellStorage;
        auto home = ArtifactsInHome(storage->GetParentCell());
        std::set<RE::FormID> held;
        for (auto* item : ItemsOf(storage))
            held.insert(item->GetFormID());
        if (held != home)
            return fail("SyncMirrorsHome",
                        fmt::format("{} holds{}; the home holds{}", Name(storage), Ids(held), Ids(home)));
    }

    std::set<RE::FormID> stored;
    for (auto* form : w.listStored->forms)
        stored.insert(form->GetFormID());
    stored.merge(RunTimeForms(w.listStored));
    if (rescan == 0) {
        ++occasionalChecks["FoundRescanIsCarriedLessStored"];
        std::set<RE::FormID> want;
        for (auto id : Carried())
            if (!stored.contains(id))
                want.insert(id);
        if (RunTimeForms(w.listFound) != want)
            return fail("FoundRescanIsCarriedLessStored",
                        fmt::format("listFound holds{}; carried and not stored:{}",
                                    Ids(RunTimeForms(w.listFound)), Ids(want)));
    } else if (rescan == 1) {
        ++occasionalChecks["StoredRescanIsWhatStoragesHold"];
        std::set<RE::FormID> want;
        for (auto& [id, ref] : listed)
            for (auto* item : ItemsOf(ref))
                if (artifacts_.contains(item->GetFormID()))
                    want.insert(item->GetFormID());
        if (RunTimeForms(w.listStored) != want)
            return fail("StoredRescanIsWhatStoragesHold",
                        fmt::format("listStored holds{}; the storages hold{}",
                                    Ids(RunTimeForms(w.listStored)), Ids(want)));
    } else if (rescan == 2) {
        ++occasionalChecks["NewRescanListsEveryArtifact"];
        for (auto* item : items_)
            if (artifacts_.contains(item->GetFormID()) && !w.listNew->HasForm(item) &&
                !w.listFound->HasForm(item) && !w.listStored->HasForm(item))
                return fail("NewRescanListsEveryArtifact", fmt::format("{} is in no list", item->GetName()));
    }
    return std::nullopt;
}

// --- Comparing sessions --------------------------------------------------------

std::string SessionWorld::SettledState() {
    Drain();
    if (menuOpen_) {
        w.world.CloseContainerMenu();
        menuOpen_ = false;
        Drain();
    }
    auto* start = PlayerCell();
    for (auto* cell : cells_) {
        if (!IsHome(cell))
            continue;
        // Its storage may be in the cell's kept references, the home unloaded.
        auto everyone = Everyone();
        bool hasStorage = std::any_of(everyone.begin(), everyone.end(), [&](const Seen& ref) {
            return ref.cell == cell && ref.base == w.cellStorageBase;
        });
        if (!hasStorage)
            continue;
        w.world.EnterCell(cell);
        CallNative("SyncCellStorage");
    }
    w.world.EnterCell(start);
    Drain();
    CallNative("RescanStoredArtifacts");
    CallNative("RescanFoundArtifacts");
    CallNative("RescanNewArtifacts");

    std::ostringstream out;
    for (auto* list : {w.listNew, w.listFound, w.listStored, w.listPersistentStorage})
        out << fmt::format("list {:08X}:{}\n", list->GetFormID(), Ids(RunTimeForms(list)));
    // By form ID: which cells are loaded now decides the world's order, not what they hold.
    auto everyone = Everyone();
    std::sort(everyone.begin(), everyone.end(), [](const Seen& a, const Seen& b) { return a.id < b.id; });
    for (auto& ref : everyone) {
        if (ref.base && ref.base->Is(RE::FormType::Misc) && !ref.deleted && ref.cell) {
            out << fmt::format("{} lies in {}\n", Name(ref.id), ref.cell->GetName());
            continue;
        }
        auto held = ItemsOf(ref);
        if (held.empty())
            continue;
        out << fmt::format("{} in {}:", Name(ref.id), ref.cell ? ref.cell->GetName() : "-");
        for (auto* item : held)
            out << fmt::format(" {}x{}", item->GetName(), ref.items.at(item->GetFormID()));
        out << "\n";
    }
    return out.str();
}

} // namespace support
