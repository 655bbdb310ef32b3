#include "Audit.h"

#include "Trovehold/GameForms.h"
#include "Trovehold/Registry.h"
#include "Trovehold/Selection.h"

#include <algorithm>
#include <unordered_set>

namespace sim::audit {

namespace {

using Trovehold::GameForms::kDisplayContainerBase;
using Trovehold::GameForms::kHolderRace;

constexpr const char* kListNames[] = {"new", "found", "stored"};

struct Holding {
    Place place;
    bool mirrored = false; // the home's synchronisation counts it as lying in the home
    bool oddEntries = false;
};

// A storage of listPersistentStorage, live or kept by an unloaded cell.
struct Storage {
    RE::FormID id = 0;
    RE::TESBoundObject* base = nullptr;
    RE::TESObjectCELL* cell = nullptr;
};

struct Survey {
    std::vector<Storage> storages;
    std::set<const RE::TESObjectCELL*> homesWithStorage;
    std::map<RE::FormID, std::vector<Holding>> holdings; // artifact to where it is
    RE::TESObjectREFR* menuTarget = nullptr;
    const RE::TESObjectCELL* playerCell = nullptr;
    std::unordered_set<RE::FormID> unloadedCells; // those whose references the game keeps as records
};

bool IsHome(const RE::TESObjectCELL* cell, const RE::BGSKeyword* homeKeyword) {
    if (!cell || !cell->IsInteriorCell() || !homeKeyword)
        return false;
    auto* location = cell->GetLocation();
    return location && location->HasKeyword(homeKeyword);
}

template <class T> T* FormAs(World& world, RE::FormID id) {
    auto* form = world.Find(id);
    return form ? form->As<T>() : nullptr;
}

// A reference as the audit reads it: a live one, or the record the game keeps
// of one whose cell has unloaded. Its base and its cell stay loaded either
// way; what changed on it comes from the object or from the record.
struct Seen {
    struct Entry {
        RE::TESBoundObject* object = nullptr;
        std::int32_t delta = 0;
        bool leveled = false;
    };
    RE::FormID id = 0;
    RE::TESBoundObject* base = nullptr;
    RE::TESObjectCELL* cell = nullptr;
    std::uint32_t formFlags = 0;
    bool actor = false, teammate = false, highProcess = false;
    bool unloaded = false;
    std::vector<Entry> entries;

    bool Disabled() const { return (formFlags & RE::TESForm::kDisabled) != 0; }
    bool Deleted() const { return (formFlags & RE::TESForm::kDeleted) != 0; }
};

bool InHighProcess(World& world, const RE::Actor& actor) {
    auto* lists = world.GetProcessLists();
    if (!lists)
        return false;
    auto handle = actor.GetHandle().native_handle();
    return std::any_of(lists->highActorHandles.begin(), lists->highActorHandles.end(),
                       [&](const RE::ActorHandle& h) { return h.native_handle() == handle; });
}

Seen Live(World& world, RE::TESObjectREFR& ref) {
    Seen r;
    r.id = ref.GetFormID();
    r.base = ref.GetBaseObject();
    r.cell = ref.GetParentCell();
    r.formFlags = ref.formFlags;
    if (auto* actor = ref.As<RE::Actor>()) {
        r.actor = true;
        r.teammate = actor->IsPlayerTeammate();
        r.highProcess = InHighProcess(world, *actor);
    }
    if (ref.inventoryChanges)
        for (auto* entry : *ref.inventoryChanges->entryList)
            if (entry && entry->object)
                r.entries.push_back({entry->object, entry->countDelta, entry->IsLeveled()});
    return r;
}

Seen Kept(World& world, const SaveGame::Reference& kept) {
    Seen r;
    r.id = kept.formID;
    r.base = FormAs<RE::TESBoundObject>(world, kept.base);
    r.cell = FormAs<RE::TESObjectCELL>(world, kept.cell);
    r.formFlags = kept.formFlags;
    r.actor = kept.actor;
    r.teammate = (kept.boolFlags & RE::Actor::kPlayerTeammate) != 0;
    // An actor of an unloaded cell is in no process list, whatever it was in before.
    r.highProcess = false;
    r.unloaded = true;
    // An entry whose object is no form of the world is one the cell's load drops too.
    for (auto& e : kept.entries)
        if (auto* object = FormAs<RE::TESBoundObject>(world, e.object))
            r.entries.push_back({object, e.delta, e.leveled});
    return r;
}

// The records of the references of unloaded cells, by form ID.
std::unordered_map<RE::FormID, const SaveGame::Reference*> KeptByID(const World& world) {
    std::unordered_map<RE::FormID, const SaveGame::Reference*> kept;
    for (auto& [cell, refs] : world.UnloadedReferences())
        for (auto& r : refs)
            kept.emplace(r.formID, &r);
    return kept;
}

// The list's references, whether their cells are loaded or not.
std::vector<Storage> ListedStorages(World& world, const RE::BGSListForm* list,
                                    const std::unordered_map<RE::FormID, const SaveGame::Reference*>& kept) {
    std::vector<Storage> storages;
    if (!list)
        return storages;
    std::unordered_set<RE::FormID> seen;
    for (auto id : list->IDs()) {
        if (!seen.insert(id).second)
            continue;
        if (auto* ref = FormAs<RE::TESObjectREFR>(world, id))
            storages.push_back({id, ref->GetBaseObject(), ref->GetParentCell()});
        else if (auto k = kept.find(id); k != kept.end())
            storages.push_back({id, FormAs<RE::TESBoundObject>(world, k->second->base),
                                FormAs<RE::TESObjectCELL>(world, k->second->cell)});
    }
    return storages;
}

// The container a reference of this base starts with, as the game gives it.
const RE::TESContainer* ContainerOf(const RE::TESBoundObject* base) {
    if (!base)
        return nullptr;
    if (auto* container = base->As<RE::TESObjectCONT>())
        return container;
    if (auto* npc = base->As<RE::TESNPC>())
        return npc;
    return nullptr;
}

struct Count {
    std::int32_t total = 0;
    bool odd = false; // several change entries, a leveled one, or one below 0
};

// Each object's total, base container and every change entry together, as the
// game counts them; the kit's inventory listing, which the plug-in reads, takes
// only an object's first change entry, so where there are several (or a
// leveled one, or one below 0) the count is marked odd. Read without the
// listing itself, so that the audit leaves the game's call counts alone.
std::map<RE::TESBoundObject*, Count> Contents(const Seen& ref) {
    std::map<RE::TESBoundObject*, Count> counts;
    if (auto* container = ContainerOf(ref.base))
        container->ForEachContainerObject([&](RE::ContainerObject& c) {
            if (c.obj)
                counts[c.obj].total += c.count;
            return RE::BSContainer::ForEachResult::kContinue;
        });
    std::map<RE::TESBoundObject*, int> entries;
    for (auto& entry : ref.entries) {
        auto& c = counts[entry.object];
        c.total += entry.delta;
        c.odd |= ++entries[entry.object] > 1 || entry.leveled || entry.delta < 0;
    }
    return counts;
}

// Where the reference puts the artifacts it holds or is.
void Note(Survey& s, const Seen& ref, const std::unordered_set<RE::FormID>& storages, const ModLists& lists) {
    auto* base = ref.base;
    auto* cell = ref.cell;
    bool home = IsHome(cell, lists.homeKeyword);
    bool storage = storages.count(ref.id) != 0;
    // A persistent reference stays when its cell unloads; its place is in an unloaded cell all the same.
    bool unloaded = ref.unloaded || (cell && s.unloadedCells.count(cell->GetFormID()));
    Place where{Place::Kind::Container, ref.id, base, cell, home, unloaded, 0};
    bool holder = storage || ref.actor || (base && base->GetFormType() == RE::FormType::Container);
    if (!holder) {
        if (ref.Disabled() || !cell || !Trovehold::IsArtifact(base))
            return;
        where.kind = Place::Kind::Floor;
        where.count = 1;
        s.holdings[base->GetFormID()].push_back({where, home});
        return;
    }
    // The home's synchronisation reads containers, disabled or not, and
    // enabled actors of one race; never a storage or a display case.
    bool mirrored = home && !storage && base && base->GetFormID() != kDisplayContainerBase;
    if (storage) {
        where.kind = Place::Kind::Storage;
    } else if (ref.id == kPlayerFormID) {
        where.kind = Place::Kind::Player;
        mirrored = false;
    } else if (ref.actor) {
        where.kind = ref.teammate && ref.highProcess ? Place::Kind::Follower : Place::Kind::Actor;
        auto* npc = base ? base->As<RE::TESNPC>() : nullptr;
        mirrored = mirrored && !ref.Disabled() && npc && npc->race && npc->race->GetFormID() == kHolderRace;
    }
    for (auto& [item, count] : Contents(ref)) {
        if (!Trovehold::IsArtifact(item))
            continue;
        auto place = where;
        place.count = count.total;
        if (count.total > 0 || count.odd)
            s.holdings[item->GetFormID()].push_back({place, mirrored, count.odd});
    }
}

// The live references first, then what the unloaded cells keep: an artifact
// left in a cell the player walked away from is still there.
Survey Look(World& world, const ModLists& lists) {
    Survey s;
    s.storages = ListedStorages(world, lists.listPersistentStorage, KeptByID(world));
    std::unordered_set<RE::FormID> storages;
    for (auto& storage : s.storages) {
        storages.insert(storage.id);
        if (IsHome(storage.cell, lists.homeKeyword))
            s.homesWithStorage.insert(storage.cell);
    }
    s.menuTarget = world.MenuTarget();
    s.playerCell = world.PlayerCell();
    for (auto& [cell, kept] : world.UnloadedReferences())
        s.unloadedCells.insert(cell);

    for (auto* ref : world.References())
        if (ref && !ref->IsDeleted())
            Note(s, Live(world, *ref), storages, lists);
    for (auto& [cell, kept] : world.UnloadedReferences())
        for (auto& r : kept)
            if (auto ref = Kept(world, r); !ref.Deleted())
                Note(s, ref, storages, lists);
    return s;
}

// A list's entries by form ID, read once for all artifacts.
struct Entries {
    std::unordered_set<RE::FormID> dataFile, added;
    explicit Entries(const RE::BGSListForm* list) {
        if (!list)
            return;
        for (auto id : list->DataFileIDs())
            dataFile.insert(id);
        for (auto id : list->AddedIDs())
            added.insert(id);
    }
};

std::string CellName(const RE::TESObjectCELL* cell) {
    if (!cell)
        return "no cell";
    return cell->GetName()[0] ? cell->GetName() : "the cell";
}

// What an artifact's places say, before any list is looked at.
struct Standing {
    bool carried = false, carriedByPlayer = false, inRegisteredStorage = false, inHome = false;
    bool inHomeWithoutStorage = false, oddEntries = false, anyCopy = false;
    std::vector<std::string> missingCopies, staleCopies; // the homes whose storage lacks or keeps a copy
    std::string belongs;
};

// A home's hidden storage, which holds copies, not the artifacts themselves.
bool IsHidden(const RE::TESBoundObject* base, const ModLists& lists) {
    return base && lists.storageBase && base->GetFormID() == lists.storageBase->GetFormID();
}

Standing Stand(const std::vector<Holding>& holdings, const Survey& s, const ModLists& lists) {
    auto hidden = [&](const RE::TESBoundObject* base) { return IsHidden(base, lists); };
    Standing st;
    // The cells it lies in for their storage, and those whose hidden storage has a copy.
    std::set<const RE::TESObjectCELL*> liesIn, copiesIn;
    for (auto& h : holdings) {
        auto& p = h.place;
        st.oddEntries |= h.oddEntries;
        if (p.count <= 0)
            continue;
        st.carried |= p.kind == Place::Kind::Player || p.kind == Place::Kind::Follower;
        st.carriedByPlayer |= p.kind == Place::Kind::Player;
        if (p.kind == Place::Kind::Storage) {
            // A registered storage's items are real ones, lying where it stands.
            (hidden(p.base) ? copiesIn : liesIn).insert(p.cell);
            st.inRegisteredStorage |= !hidden(p.base);
        }
        if (h.mirrored) {
            bool storageThere = s.homesWithStorage.count(p.cell) != 0;
            st.inHome |= storageThere;
            st.inHomeWithoutStorage |= !storageThere;
            if (storageThere)
                liesIn.insert(p.cell);
        }
    }
    st.anyCopy = !copiesIn.empty();
    for (auto* cell : liesIn) {
        // A home whose storage is a registered container holds its items itself.
        bool hasHidden = std::any_of(s.storages.begin(), s.storages.end(),
                                     [&](const Storage& r) { return r.cell == cell && hidden(r.base); });
        if (s.homesWithStorage.count(cell) && hasHidden && !copiesIn.count(cell))
            st.missingCopies.push_back(CellName(cell));
    }
    for (auto* cell : copiesIn)
        if (!liesIn.count(cell))
            st.staleCopies.push_back(CellName(cell));
    st.belongs = st.inRegisteredStorage || st.inHome ? "stored" : st.carried ? "found" : "new";
    return st;
}

// Decides one artifact's verdict. The reasons that follow from the rules are
// tried first, so that a flag is drift only when none of them explains it.
void Judge(Finding& f, const std::vector<Holding>& holdings, const Survey& s, const ModLists& lists,
           const Context& context) {
    const auto id = f.artifact->GetFormID();
    const auto st = Stand(holdings, s, lists);
    f.belongs = st.belongs;
    const auto& missing = st.missingCopies;
    const auto& stale = st.staleCopies;

    const std::set<std::string> held(f.lists.begin(), f.lists.end());
    const bool listsAgree = held.size() == 1 && held.count(f.belongs);
    if (listsAgree && missing.empty() && stale.empty())
        return;

    auto rule = [&](std::string why) {
        f.verdict = Verdict::Rule;
        f.reason = std::move(why);
    };
    auto drift = [&](std::string why) {
        f.verdict = Verdict::Drift;
        f.reason = std::move(why);
    };
    auto join = [](const std::vector<std::string>& parts) {
        std::string text;
        for (auto& p : parts)
            text += (text.empty() ? "" : ", ") + p;
        return text;
    };

    if (context.pendingTasks) {
        rule("deferred work of the plug-in is still waiting (" + std::to_string(context.pendingTasks) +
             " task(s)); a wait step lets it run");
        return;
    }
    if (s.menuTarget && s.menuTarget->GetParentCell() == s.playerCell &&
        s.homesWithStorage.count(s.playerCell)) {
        rule("a container menu is open in the home: the plug-in leaves the home's moves to the "
             "synchronisation when it closes");
        return;
    }
    if (!missing.empty() || !stale.empty()) {
        std::string what = !missing.empty() ? "the storage in " + join(missing) + " has no copy yet"
                                            : "the storage in " + join(stale) + " keeps a copy of what left";
        rule(what + ": a home's storage mirrors it only when it synchronises (a container menu on one of its "
                    "containers closing, an artifact activated there, a move out of a container there, "
                    "SyncCellStorage)");
        return;
    }
    if (st.oddEntries) {
        rule("a holder has odd change entries for it (several, a leveled one, or one below 0): the plug-in "
             "counts one item by its change entries as the game does, which need not be the inventory's "
             "total");
        return;
    }
    if (held.count("stored") && f.belongs != "stored" && st.inHomeWithoutStorage) {
        rule("it lies in a home that has no storage now (none was made yet, or the one listed is gone): its "
             "items count as stored again once the player enters the home and a storage is made");
        return;
    }
    if (held.size() >= 2 && held.count(f.belongs)) {
        std::vector<std::string> extra;
        for (auto& l : f.lists)
            if (l != f.belongs)
                extra.push_back(l);
        for (auto& l : extra)
            if (f.dataFileLists.count(l)) {
                rule("in two lists: the data file puts it in " + l +
                     ", and the plug-in takes out only what it added");
                return;
            }
        rule("in two lists: the rules add it to " + f.belongs + " without taking it out of " + join(extra) +
             " (a move into or out of a registered storage leaves the new list alone, the stored rescan the "
             "found list)");
        return;
    }
    if (f.belongs == "stored" && !held.count("stored")) {
        // The storages that make it stored: a registered one holding it, or the
        // storage of a home it lies in.
        std::set<RE::FormID> storages;
        for (auto& h : holdings) {
            if (h.place.count <= 0)
                continue;
            if (h.place.kind == Place::Kind::Storage && !IsHidden(h.place.base, lists))
                storages.insert(h.place.ref);
            if (h.mirrored)
                for (auto& storage : s.storages)
                    if (storage.cell == h.place.cell)
                        storages.insert(storage.id);
        }
        auto move = context.lastMoves.find(id);
        bool unreadSince = std::any_of(storages.begin(), storages.end(), [&](RE::FormID storage) {
            auto at = context.storageUnloadedAt.find(storage);
            return at != context.storageUnloadedAt.end() &&
                   (move == context.lastMoves.end() || move->second.step < at->second);
        });
        if (unreadSince) {
            rule("the storage that makes it stored has been in an unloaded cell since it last moved: the "
                 "game keeps no object of a storage made during play there, so the plug-in cannot read it "
                 "(the stored rescan drops what it holds, and a home's storage that loses its copy takes it "
                 "out of the stored list without finding this one) until the cell loads");
            return;
        }
    }
    if (held.empty()) {
        auto listed = context.listedAt.find(id);
        if (listed != context.listedAt.end() && listed->second == context.rescans)
            drift("it was in a list earlier and is in none now");
        else if (listed != context.listedAt.end())
            rule("a rescan took it out of its list since: the found and stored rescans keep only what the "
                 "player and the followers carry or the storages hold, and put nothing into new");
        else
            rule("in no list: nothing has listed it since the registry was built (a move through the player, "
                 "a follower or a home lists it, and so do the rescans)");
        return;
    }
    auto move = context.lastMoves.find(id);
    const bool moved = move != context.lastMoves.end();
    if (f.belongs == "stored" && st.inRegisteredStorage && !held.count("stored")) {
        // A move into a storage in the step that registers it may come before.
        bool movedIn = moved && std::any_of(holdings.begin(), holdings.end(), [&](const Holding& h) {
                           auto since = context.storageSince.find(h.place.ref);
                           return h.place.count > 0 && h.place.kind == Place::Kind::Storage &&
                                  h.place.ref == move->second.to && since != context.storageSince.end() &&
                                  move->second.step > since->second;
                       });
        if (!movedIn) {
            rule("a registered storage held it before it was registered: registering lists nothing, "
                 "RescanStoredArtifacts does");
            return;
        }
    }
    if (!moved) {
        rule("it has not moved since the registry was built: the lists hold what the start and the rescans "
             "gave it (RescanFoundArtifacts lists what the player and the followers carry, "
             "RescanStoredArtifacts what the storages hold)");
        return;
    }
    if (held.count("stored") && f.belongs != "stored" && !st.anyCopy) {
        rule("stored, with no copy in any storage: only a storage that loses its copy takes an artifact out "
             "of the stored list, and this one went into a container of a home before the home's storage had "
             "its copy (a display case among them, which the storage never reads), or was picked up while "
             "stored");
        return;
    }
    if (held == std::set<std::string>{"found"} && f.belongs == "new") {
        if (move->second.to == kPlayerFormID) {
            rule(
                "its last container change brought it to the player, who holds none: the plug-in goes by the "
                "event, which moved nothing or was followed by a move it was not told of");
            return;
        }
        if (move->second.from != kPlayerFormID) {
            rule("its last move did not come from the player: the rules leave the found list alone when a "
                 "follower or a container puts it elsewhere");
            return;
        }
        bool actorHolds = std::any_of(holdings.begin(), holdings.end(), [](const Holding& h) {
            return h.place.count > 0 && h.place.kind == Place::Kind::Actor;
        });
        if (actorHolds) {
            rule("an actor who does not follow the player holds it: handing it to one changes no list, and "
                 "the found list follows a team change only at the rescan after the next location change");
            return;
        }
    }
    if (held == std::set<std::string>{"new"} && f.belongs == "found" && !st.carriedByPlayer) {
        rule("only a follower carries it: the found list learns of a new follower's artifacts at the rescan "
             "after a team change");
        return;
    }
    drift("no rule leaves it there: it belongs in " + f.belongs + ", the lists say " +
          (held.empty() ? std::string("none") : join(f.lists)));
}

} // namespace

bool ScanRegistry(World& world, bool keywordsDistributed) {
    auto& data = world.Data();
    const auto keywords = Trovehold::FindSelectionKeywords(data, keywordsDistributed);
    Trovehold::artifactMap.clear();
    Trovehold::artifactFormTypes.clear();
    if (!keywords.include || !keywords.exclude || !keywords.armorRace) {
        Trovehold::IndexArtifacts();
        return false;
    }
    Trovehold::ScanArtifacts(&data, keywords);
    return true;
}

void Context::Stepped(World& world, const ModLists& lists, bool rescanned) {
    if (rescanned)
        ++rescans;
    const auto kept = KeptByID(world);
    for (auto& storage : ListedStorages(world, lists.listPersistentStorage, kept)) {
        storageSince.try_emplace(storage.id, steps);
        if (kept.count(storage.id))
            storageUnloadedAt[storage.id] = steps;
    }
    ++steps;
    for (auto* list : {lists.listNew, lists.listFound, lists.listStored}) {
        if (!list)
            continue;
        for (auto id : list->DataFileIDs())
            listedAt[id] = rescans;
        for (auto id : list->AddedIDs())
            if (world.Find(id))
                listedAt[id] = rescans;
    }
}

const char* KindName(Place::Kind kind) {
    switch (kind) {
    case Place::Kind::Player:
        return "player";
    case Place::Kind::Follower:
        return "follower";
    case Place::Kind::Actor:
        return "actor";
    case Place::Kind::Container:
        return "container";
    case Place::Kind::Floor:
        return "floor";
    case Place::Kind::Storage:
        return "storage";
    }
    return "place";
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Agrees:
        return "agrees";
    case Verdict::Rule:
        return "rule";
    case Verdict::Drift:
        return "drift";
    }
    return "?";
}

std::vector<Finding> Run(World& world, const ModLists& lists, const Context& context) {
    std::vector<Finding> findings;
    if (!lists.listNew || !lists.listFound || !lists.listStored)
        return findings;
    auto survey = Look(world, lists);
    std::vector<RE::FormID> ids;
    for (auto& [id, form] : Trovehold::artifactMap)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    static const std::vector<Holding> nowhere;
    const Entries entries[] = {Entries(lists.listNew), Entries(lists.listFound), Entries(lists.listStored)};
    for (auto id : ids) {
        Finding f;
        f.artifact = Trovehold::artifactMap.at(id);
        auto it = survey.holdings.find(id);
        auto& holdings = it == survey.holdings.end() ? nowhere : it->second;
        for (auto& h : holdings)
            if (h.place.count > 0)
                f.places.push_back(h.place);
        for (int l = 0; l < 3; ++l) {
            bool fromDataFile = entries[l].dataFile.count(id) != 0;
            if (fromDataFile || entries[l].added.count(id))
                f.lists.push_back(kListNames[l]);
            if (fromDataFile)
                f.dataFileLists.insert(kListNames[l]);
        }
        Judge(f, holdings, survey, lists, context);
        findings.push_back(std::move(f));
    }
    return findings;
}

} // namespace sim::audit
