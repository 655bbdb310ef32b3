#include "Generator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <unordered_set>

namespace sim {

// --- Scales ------------------------------------------------------------------

Scale Scale::Small() {
    Scale s;
    s.name = "small";
    s.itemForms = 5'000;
    s.files = 24;
    s.artifacts = 500;
    s.storages = 6;
    s.followers = 2;
    s.followerItems = 30;
    s.bystanders = 4;
    s.homeReferences = 150;
    s.homeContainers = 8;
    s.containerItems = 30;
    s.homeArtifacts = 40;
    return s;
}

Scale Scale::Medium() {
    Scale s;
    s.name = "medium";
    s.itemForms = 60'000;
    s.files = 120;
    s.artifacts = 5'000;
    s.storages = 15;
    s.followers = 4;
    s.followerItems = 100;
    s.bystanders = 15;
    s.homeReferences = 600;
    s.homeContainers = 30;
    s.containerItems = 100;
    s.homeArtifacts = 150;
    return s;
}

Scale Scale::Large() {
    Scale s;
    s.name = "large";
    s.itemForms = 250'000;
    s.files = 250;
    s.artifacts = 20'000;
    s.storages = 30;
    s.followers = 6;
    s.followerItems = 200;
    s.bystanders = 30;
    s.homeReferences = 1'500;
    s.homeContainers = 80;
    s.containerItems = 150;
    s.homeArtifacts = 400;
    return s;
}

Scale Scale::WithArtifacts(std::size_t artifacts) {
    Scale s = Large();
    s.name = std::to_string(artifacts);
    s.artifacts = artifacts;
    // The same load order; only how many of its forms are artifacts changes.
    s.itemForms = std::max(s.itemForms, artifacts * 5);
    s.followerItems = std::max<std::size_t>(10, artifacts / 100);
    s.homeReferences = std::max<std::size_t>(60, artifacts / 25);
    s.homeContainers = std::max<std::size_t>(2, s.homeReferences * 80 / 1'500);
    s.homeArtifacts = std::max<std::size_t>(10, s.homeReferences * 400 / 1'500);
    return s;
}

std::optional<Scale> Scale::Named(std::string_view name) {
    if (name == "small")
        return Small();
    if (name == "medium")
        return Medium();
    if (name == "large")
        return Large();
    std::size_t count = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), count);
    if (error != std::errc{} || end != name.data() + name.size() || count < 100)
        return std::nullopt;
    return WithArtifacts(count);
}

// --- Building ------------------------------------------------------------------

namespace {

using RE::FormID;
using RE::FormType;

using namespace Trovehold::GameForms;

// The seven item types in the order the registry scans them, each with its
// share of a big load order (per thousand) and how readily its forms are
// collectibles (relative weight).
struct ItemType {
    FormType type;
    unsigned share;
    unsigned artifactWeight;
    const char* label;
};
constexpr std::array<ItemType, 7> kItemTypes{{
    {FormType::Weapon, 300, 100, "Weapon"},
    {FormType::Armor, 340, 100, "Armor"},
    {FormType::Book, 100, 90, "Book"},
    {FormType::Misc, 130, 80, "Misc"},
    {FormType::AlchemyItem, 70, 25, "Potion"},
    {FormType::Ingredient, 40, 25, "Ingredient"},
    {FormType::SoulGem, 20, 40, "Soul Gem"},
}};

class Builder {
public:
    Builder(World& world, const Scale& scale, std::uint32_t seed) : world_(world), draw_(seed) {
        out_.scale = scale;
        out_.seed = seed;
    }

    GeneratedWorld Run() {
        if (!world_.Data().files.empty())
            throw std::invalid_argument("the generator needs an empty world");
        const auto& s = out_.scale;
        if (s.files < 8 || s.files > 0xFE || s.artifacts == 0 || s.itemForms < s.artifacts * 2 ||
            s.storages < 3 || s.homeContainers == 0 || s.homeArtifacts == 0)
            throw std::invalid_argument("scale out of range: " + s.name);
        LoadOrder();
        FixedForms();
        Keywords();
        Bases();
        ItemForms();
        SplitLists();
        Cells();
        Home();
        Storages();
        Actors();
        FillLists();
        return std::move(out_);
    }

private:
    // --- Identity ------------------------------------------------------------

    FormID NextID(std::size_t fileIndex) {
        auto& next = nextLocal_[fileIndex];
        return (static_cast<FormID>(fileIndex) << 24) | next++;
    }
    template <class T> T* Make(std::size_t fileIndex, std::string name = {}) {
        return world_.CreateWithID<T>(NextID(fileIndex), std::move(name));
    }
    std::size_t AnyMod() { return draw_.Pick(mods_); }

    void LoadOrder() {
        for (auto name : kImplicitMasters)
            world_.AddFile(std::string(name));
        baseFiles_ = kImplicitMasters.size();
        std::size_t mods = out_.scale.files - baseFiles_;
        std::size_t modPosition = mods / 2;
        for (std::size_t i = 0; i < mods; ++i) {
            if (i == modPosition) {
                trovehold_ = world_.Data().files.size();
                world_.AddFile(std::string(kModFile));
                continue;
            }
            char name[32];
            std::snprintf(name, sizeof name, "Mod%03zu.esp", i);
            mods_.push_back(world_.Data().files.size());
            world_.AddFile(name);
        }
        nextLocal_.assign(world_.Data().files.size(), 0x800);
        // Clear of the fixed forms the base game defines below.
        nextLocal_[0] = 0x110000;

        // Where item forms come from: the base game has its share, and a few big
        // overhauls carry far more than the many small mods.
        fileWeights_.assign(world_.Data().files.size(), 0);
        fileWeights_[0] = 60;
        fileWeights_[2] = fileWeights_[4] = 12;
        fileWeights_[3] = 2;
        std::vector<std::size_t> ranks;
        for (std::size_t i = baseFiles_; i < fileWeights_.size(); ++i)
            if (i != trovehold_)
                ranks.push_back(i);
        draw_.Shuffle(ranks);
        for (std::size_t r = 0; r < ranks.size(); ++r)
            fileWeights_[ranks[r]] = 1 + 160 / (r + 2);
    }

    void FixedForms() {
        static_cast<ModForms&>(out_) = CreateModForms(world_);

        defaultRace_ = world_.CreateWithID<RE::TESRace>(kArmorRaceDefault, "Default Race");
        holderRace_ = world_.CreateWithID<RE::TESRace>(kHolderRace, "Mannequin Race");
        for (FormID id = 0x00013740; id <= 0x00013749; ++id) {
            auto* race = world_.CreateWithID<RE::TESRace>(id, "Race");
            race->AddKeyword(out_.armorRaceKeyword);
            playableRaces_.push_back(race);
        }
        for (FormID id = 0x000131E0; id < 0x000131E0 + 40; ++id)
            creatureRaces_.push_back(world_.CreateWithID<RE::TESRace>(id, "Creature"));
        playerBase_ = world_.CreateWithID<RE::TESNPC>(kPlayerBaseFormID, "Prisoner");
        playerBase_->race = playableRaces_[6];
        displayCaseBase_ = world_.CreateWithID<RE::TESObjectCONT>(kDisplayContainerBase, "Display Case");
        fishMapSound_ = world_.CreateWithID<RE::BGSSoundDescriptorForm>(kFishMapPickupSound);
        bookSound_ = world_.CreateWithID<RE::BGSSoundDescriptorForm>(0x000C7A50);
        tamriel_ = world_.CreateWithID<RE::TESWorldSpace>(0x0000003C, "Tamriel");

        // Forms the rules accept that never count as artifacts.
        for (FormID id : kRemovedWeapons)
            out_.others.push_back(world_.CreateWithID<RE::TESObjectWEAP>(id, "Unarmed"));
        for (FormID id : kRemovedArmor) {
            auto* skin = world_.CreateWithID<RE::TESObjectARMO>(id, "Skin");
            skin->race = defaultRace_;
            out_.others.push_back(skin);
        }
        for (FormID id : kRemovedMisc)
            out_.others.push_back(
                world_.CreateWithID<RE::TESObjectMISC>(id, id == kRemovedMisc[0] ? "Lockpick" : "Gold"));
        for (auto* f : out_.others)
            ++out_.itemFormsOfType[static_cast<std::uint8_t>(f->GetFormType())];
    }

    void Keywords() {
        // Weapon types, materials, vendor classes and the like: most items carry
        // a few, and big mods bring their own.
        for (int i = 0; i < 160; ++i)
            otherKeywords_.push_back(Make<RE::BGSKeyword>(0));
        for (int i = 0; i < 140; ++i)
            otherKeywords_.push_back(Make<RE::BGSKeyword>(AnyMod()));
    }

    void Bases() {
        // Inventory art of books: the file name decides notes and journals.
        auto art = [&](const char* path) {
            auto* s = Make<RE::TESObjectSTAT>(0);
            s->model = path;
            return s;
        };
        for (auto* p : {"Clutter\\Books\\BookBasic01.nif", "Clutter\\Books\\BookTall02.nif",
                        "Clutter\\Books\\Notebook01.nif", "Clutter\\Books\\Journalbook01.nif",
                        "Clutter\\Notes\\Notes01Open.nif", "Clutter/Books/LeatherBook03.nif"})
            bookArt_.push_back(art(p));
        fishMapArt_ = art("Clutter\\Books\\FishMapMarker01.nif");
        for (auto* p : {"Clutter\\Notes\\Note01.nif", "Clutter\\Notes\\NoteParchment.nif",
                        "Clutter\\Books\\Journal01.nif", "Clutter\\Books\\Journal.nif"})
            noteArt_.push_back(art(p));
        treasureArt_ = art("Clutter\\Books\\Treasure01.nif");
        emptyArt_ = art("");
        for (int i = 0; i < 120; ++i)
            statics_.push_back(art("Architecture\\Clutter.nif"));
    }

    // --- Item forms ------------------------------------------------------------

    void OtherKeywords(RE::BGSKeywordForm& form, std::size_t lo, std::size_t hi) {
        std::size_t n = lo + draw_.Below(hi - lo + 1);
        for (std::size_t i = 0; i < n; ++i)
            form.AddKeyword(draw_.Pick(otherKeywords_));
    }
    void IncludeExclude(RE::BGSKeywordForm& form, bool include, bool exclude) {
        if (include)
            form.AddKeyword(out_.includeKeyword);
        if (exclude)
            form.AddKeyword(out_.excludeKeyword);
    }
    std::string Name(const char* label) { return std::string(label) + " " + std::to_string(++named_); }

    RE::TESBoundObject* Weapon(std::size_t file, bool artifact) {
        auto* w = Make<RE::TESObjectWEAP>(file, Name("Weapon"));
        OtherKeywords(*w, 2, 5);
        // Unrelated bits.
        using Flag = RE::TESObjectWEAP::Data::Flag;
        w->weaponData.flags = static_cast<Flag>(draw_.Below(8));
        if (artifact) {
            auto r = draw_.Below(100);
            IncludeExclude(*w, r < 12, r >= 8 && r < 12);
            return w;
        }
        auto r = draw_.Below(100);
        if (r < 20)
            w->playable = false;
        else if (r < 35)
            w->weaponData.flags2.set(RE::TESObjectWEAP::Data::Flag2::kBoundWeapon);
        else if (r < 50)
            w->weaponData.flags.set(RE::TESObjectWEAP::Data::Flag::kCantDrop);
        else if (r < 80)
            IncludeExclude(*w, false, true);
        else
            w->fullName = "";
        return w;
    }

    RE::TESBoundObject* Armor(std::size_t file, bool artifact) {
        auto* a = Make<RE::TESObjectARMO>(file, Name("Armor"));
        OtherKeywords(*a, 1, 4);
        if (artifact) {
            a->race = draw_.Chance(850) ? defaultRace_ : draw_.Pick(playableRaces_);
            auto r = draw_.Below(100);
            IncludeExclude(*a, r < 8, r >= 5 && r < 8);
            return a;
        }
        a->race = defaultRace_;
        auto r = draw_.Below(100);
        if (r < 35) {
            a->playable = false; // creature skins and the like
            a->race = draw_.Pick(creatureRaces_);
        } else if (r < 45)
            a->race = nullptr;
        else if (r < 70)
            a->race = draw_.Pick(creatureRaces_);
        else if (r < 85)
            IncludeExclude(*a, false, true);
        else
            a->fullName = "";
        return a;
    }

    RE::TESBoundObject* Book(std::size_t file, bool artifact) {
        auto* b = Make<RE::TESObjectBOOK>(file, Name("Book"));
        OtherKeywords(*b, 0, 2);
        b->pickupSound = bookSound_;
        b->inventoryModel = draw_.Pick(bookArt_);
        auto r = draw_.Below(100);
        if (artifact) {
            if (r < 60)
                return b;
            if (r < 70) {
                b->pickupSound = fishMapSound_;
                b->inventoryModel = fishMapArt_;
            } else if (r < 90) {
                b->data.flags |= RE::TESObjectBOOK::kTeachesSpell;
                IncludeExclude(*b, true, false);
            } else {
                b->inventoryModel = draw_.Pick(noteArt_);
                IncludeExclude(*b, true, false);
            }
            return b;
        }
        if (r < 40)
            b->data.flags |= RE::TESObjectBOOK::kTeachesSpell; // spell tomes
        else if (r < 60)
            b->inventoryModel = draw_.Pick(noteArt_); // notes and journals
        else if (r < 70)
            b->inventoryModel = nullptr;
        else if (r < 75)
            b->inventoryModel = emptyArt_;
        else if (r < 80) {
            b->pickupSound = fishMapSound_;
            b->inventoryModel = treasureArt_;
        } else if (r < 90)
            IncludeExclude(*b, false, true);
        else
            IncludeExclude(*b, true, true);
        return b;
    }

    RE::TESBoundObject* Misc(std::size_t file, bool artifact) {
        auto* m = Make<RE::TESObjectMISC>(file, Name("Misc"));
        auto r = draw_.Below(100);
        if (artifact) {
            if (r >= 65) {
                OtherKeywords(*m, 0, 2);
                IncludeExclude(*m, true, r >= 95);
            }
            return m;
        }
        if (r < 65)
            OtherKeywords(*m, 1, 3); // clutter with vendor keywords
        else if (r < 75)
            m->playable = false;
        else if (r < 85)
            m->fullName = "";
        else
            IncludeExclude(*m, false, true);
        return m;
    }

    template <class T> RE::TESBoundObject* Consumable(std::size_t file, bool artifact, const char* label) {
        auto* c = Make<T>(file, Name(label));
        OtherKeywords(*c, 1, 3);
        if (artifact) {
            IncludeExclude(*c, true, false);
            return c;
        }
        auto r = draw_.Below(100);
        if (r >= 85)
            IncludeExclude(*c, r < 95, true);
        return c;
    }

    RE::TESBoundObject* Item(FormType type, std::size_t file, bool artifact) {
        switch (type) {
        case FormType::Weapon:
            return Weapon(file, artifact);
        case FormType::Armor:
            return Armor(file, artifact);
        case FormType::Book:
            return Book(file, artifact);
        case FormType::Misc:
            return Misc(file, artifact);
        case FormType::AlchemyItem:
            return Consumable<RE::AlchemyItem>(file, artifact, "Potion");
        case FormType::Ingredient:
            return Consumable<RE::IngredientItem>(file, artifact, "Ingredient");
        default:
            return Consumable<RE::TESSoulGem>(file, artifact, "Soul Gem");
        }
    }

    void ItemForms() {
        const auto& s = out_.scale;
        std::size_t total = s.itemForms - out_.others.size();
        std::array<std::size_t, kItemTypes.size()> count{}, artifacts{};
        std::size_t shareSum = 0, weighted = 0;
        for (auto& t : kItemTypes)
            shareSum += t.share;
        std::size_t assigned = 0;
        for (std::size_t i = 0; i < kItemTypes.size(); ++i) {
            count[i] = total * kItemTypes[i].share / shareSum;
            assigned += count[i];
            weighted += count[i] * kItemTypes[i].artifactWeight;
        }
        count[1] += total - assigned;
        weighted += (total - assigned) * kItemTypes[1].artifactWeight;
        std::size_t artifactSum = 0;
        for (std::size_t i = 0; i < kItemTypes.size(); ++i) {
            artifacts[i] =
                std::min(count[i], s.artifacts * count[i] * kItemTypes[i].artifactWeight / weighted);
            artifactSum += artifacts[i];
        }
        artifacts[0] += s.artifacts - artifactSum;

        // Which file each form comes from, then the forms file by file, as the
        // game loads them.
        std::vector<std::size_t> cumulative;
        std::size_t weightSum = 0;
        for (auto w : fileWeights_)
            cumulative.push_back(weightSum += w);
        std::vector<std::vector<std::size_t>> perFile(kItemTypes.size(),
                                                      std::vector<std::size_t>(fileWeights_.size(), 0));
        std::vector<std::vector<char>> accept(kItemTypes.size());
        for (std::size_t i = 0; i < kItemTypes.size(); ++i) {
            for (std::size_t n = 0; n < count[i]; ++n) {
                auto at = draw_.Below(weightSum);
                auto file = std::upper_bound(cumulative.begin(), cumulative.end(), at) - cumulative.begin();
                ++perFile[i][static_cast<std::size_t>(file)];
            }
            accept[i].assign(count[i], 0);
            std::fill_n(accept[i].begin(), artifacts[i], 1);
            draw_.Shuffle(accept[i]);
        }
        std::array<std::size_t, kItemTypes.size()> next{};
        for (std::size_t file = 0; file < fileWeights_.size(); ++file) {
            for (std::size_t i = 0; i < kItemTypes.size(); ++i) {
                for (std::size_t n = 0; n < perFile[i][file]; ++n) {
                    bool artifact = accept[i][next[i]++] != 0;
                    auto* form = Item(kItemTypes[i].type, file, artifact);
                    (artifact ? out_.artifacts : out_.others).push_back(form);
                    ++out_.itemFormsOfType[static_cast<std::uint8_t>(kItemTypes[i].type)];
                }
            }
        }
        // Junk for inventories: forms that are no artifacts, the usual clutter.
        junk_ = out_.others;
    }

    void SplitLists() {
        auto order = out_.artifacts;
        draw_.Shuffle(order);
        std::size_t stored =
            std::max(out_.scale.homeArtifacts + out_.scale.storages, order.size() * 35 / 100);
        std::size_t found = order.size() * 15 / 100;
        if (stored + found > order.size())
            throw std::invalid_argument("too few artifacts for the home and the storages");
        out_.storedArtifacts.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(stored));
        out_.foundArtifacts.assign(order.begin() + static_cast<std::ptrdiff_t>(stored),
                                   order.begin() + static_cast<std::ptrdiff_t>(stored + found));
        out_.newArtifacts.assign(order.begin() + static_cast<std::ptrdiff_t>(stored + found), order.end());
        out_.homeArtifactForms.assign(out_.storedArtifacts.begin(),
                                      out_.storedArtifacts.begin() +
                                          static_cast<std::ptrdiff_t>(out_.scale.homeArtifacts));
    }

    // --- The world -------------------------------------------------------------

    RE::BGSLocation* Location(bool home) {
        auto* location = Make<RE::BGSLocation>(home ? 3 : 0, "Location");
        if (home)
            location->AddKeyword(out_.homeKeyword);
        location->AddKeyword(draw_.Pick(otherKeywords_));
        return location;
    }
    RE::TESObjectCELL* Interior(bool home, std::string name) {
        auto* cell = Make<RE::TESObjectCELL>(home ? 3 : AnyMod(), std::move(name));
        cell->cellFlags = RE::TESObjectCELL::kInterior;
        cell->location = Location(home);
        return cell;
    }

    void Cells() {
        out_.outdoors = Make<RE::TESObjectCELL>(0, "Whiterun Plains");
        out_.outdoors->worldSpace = tamriel_;
        out_.home = Interior(true, "Lakeview Manor");
        for (int i = 0; i < 8; ++i)
            otherHomes_.push_back(Interior(true, "Home"));
        for (int i = 0; i < 12; ++i)
            otherCells_.push_back(Interior(false, "Hall"));
        otherCells_.push_back(out_.outdoors);

        for (int i = 0; i < 10; ++i) {
            auto* chest = Make<RE::TESObjectCONT>(i < 6 ? 0 : AnyMod(), "Chest");
            // Base contents, with the empty slots the game leaves.
            for (int j = 0; j < 8; ++j)
                chest->AddObject(draw_.Pick(junk_), 1 + static_cast<std::int32_t>(draw_.Below(3)));
            if (i % 3 == 0)
                chest->AddEmptySlot();
            chestBases_.push_back(chest);
        }
        out_.player = world_.CreatePlayer(playerBase_, out_.home);
    }

    RE::TESObjectREFR* PlaceRef(RE::TESBoundObject* base, RE::TESObjectCELL* cell, std::size_t file = 3) {
        return world_.PlaceReference(base, cell, NextID(file));
    }
    RE::Actor* PlaceNPC(RE::TESNPC* base, RE::TESObjectCELL* cell, std::size_t file) {
        return world_.PlaceActor(base, cell, NextID(file));
    }
    RE::TESNPC* NPCBase(RE::TESRace* race, std::size_t file, const char* name) {
        auto* npc = Make<RE::TESNPC>(file, name);
        npc->race = race;
        for (int j = 0; j < 3; ++j)
            npc->AddObject(draw_.Pick(junk_), 1);
        return npc;
    }
    // Distinct junk, so that an inventory does not merge its own entries.
    void FillJunk(RE::TESObjectREFR* ref, std::size_t entries) {
        std::unordered_set<RE::TESBoundObject*> used;
        while (used.size() < entries) {
            auto* item = draw_.Pick(junk_);
            if (used.insert(item).second)
                world_.SetupItem(ref, item, 1 + static_cast<std::int32_t>(draw_.Below(5)));
        }
    }

    // What one reference the home holds is, besides the player, the followers,
    // the storage and the registered chest.
    enum class HomePiece {
        Static,
        Container,
        Mannequin, // wears some of the home's artifacts
        LooseArtifact,
        LooseJunk,
        Person,
        DisabledLooseArtifact, // or deleted
        DisplayCase,
        DisabledMannequin, // holds an artifact it does not show
    };

    // Where the home's artifacts lie: some loose, some on mannequins, the
    // rest in containers, a few of them in two.
    struct HomeLayout {
        std::size_t loose = 0, worn = 0;
        std::vector<RE::TESBoundObject*> contained;
        std::vector<HomePiece> pieces; // in the order they are placed
    };

    HomeLayout LayOutHome() {
        const auto& s = out_.scale;
        auto& home = out_.homeArtifactForms;
        HomeLayout layout;
        std::size_t mannequins = std::max<std::size_t>(1, s.homeReferences * 8 / 1'500);
        layout.loose = std::max<std::size_t>(1, home.size() / 10);
        layout.worn = std::min(home.size() - layout.loose - 1, mannequins * 6);
        layout.contained.assign(home.begin() + static_cast<std::ptrdiff_t>(layout.loose + layout.worn),
                                home.end());
        auto& pieces = layout.pieces;
        pieces.insert(pieces.end(), s.homeContainers, HomePiece::Container);
        pieces.insert(pieces.end(), mannequins, HomePiece::Mannequin);
        pieces.insert(pieces.end(), layout.loose, HomePiece::LooseArtifact);
        pieces.insert(pieces.end(), s.homeReferences / 6, HomePiece::LooseJunk);
        pieces.insert(pieces.end(), 3, HomePiece::Person);
        pieces.insert(pieces.end(), 3, HomePiece::DisabledLooseArtifact);
        pieces.push_back(HomePiece::DisplayCase);
        pieces.push_back(HomePiece::DisabledMannequin);
        // The player, the followers, the storage and the registered chest complete the count.
        std::size_t fixed = pieces.size() + 1 + s.followers + 2;
        if (fixed < s.homeReferences)
            pieces.insert(pieces.end(), s.homeReferences - fixed, HomePiece::Static);
        draw_.Shuffle(pieces);
        return layout;
    }

    // The bases the home's people stand on, and how far the artifacts are given out.
    struct HomePlacing {
        RE::TESNPC* mannequinBase = nullptr;
        RE::TESNPC* housecarl = nullptr;
        std::size_t nextLoose = 0, nextWorn = 0;
    };

    void PlaceHomePiece(HomePiece piece, HomeLayout& layout, HomePlacing& placing) {
        auto& home = out_.homeArtifactForms;
        switch (piece) {
        case HomePiece::Static:
            PlaceRef(draw_.Pick(statics_), out_.home);
            break;
        case HomePiece::Container:
            out_.homeContainers.push_back(PlaceRef(draw_.Pick(chestBases_), out_.home));
            break;
        case HomePiece::Mannequin: {
            auto* m = PlaceNPC(placing.mannequinBase, out_.home, 3);
            out_.mannequins.push_back(m);
            for (int j = 0; j < 6 && placing.nextWorn < layout.loose + layout.worn; ++j)
                world_.SetupItem(m, home[placing.nextWorn++], 1);
            break;
        }
        case HomePiece::DisabledMannequin: {
            auto* m = PlaceNPC(placing.mannequinBase, out_.home, 3);
            m->formFlags |= RE::TESForm::kDisabled;
            world_.SetupItem(m, draw_.Pick(layout.contained), 1);
            break;
        }
        case HomePiece::LooseArtifact:
            out_.looseArtifacts.push_back(PlaceRef(home[placing.nextLoose++], out_.home));
            break;
        case HomePiece::LooseJunk:
            PlaceRef(draw_.Pick(junk_), out_.home);
            break;
        case HomePiece::Person:
            PlaceNPC(placing.housecarl, out_.home, 0);
            break;
        case HomePiece::DisabledLooseArtifact: {
            auto* ref = PlaceRef(draw_.Pick(layout.contained), out_.home);
            ref->formFlags |= draw_.Chance(500) ? RE::TESForm::kDisabled : RE::TESForm::kDeleted;
            break;
        }
        case HomePiece::DisplayCase:
            out_.displayCase = PlaceRef(displayCaseBase_, out_.home);
            for (int j = 0; j < 6; ++j)
                world_.SetupItem(out_.displayCase, draw_.Pick(layout.contained), 1);
            break;
        }
    }

    // Container contents: base entries plus what the player put in.
    void FillHomeContainers(const std::vector<RE::TESBoundObject*>& contained) {
        std::vector<std::vector<RE::TESBoundObject*>> inside(out_.homeContainers.size());
        for (auto* item : contained) {
            inside[draw_.Below(inside.size())].push_back(item);
            if (draw_.Chance(150))
                inside[draw_.Below(inside.size())].push_back(item);
        }
        for (std::size_t i = 0; i < out_.homeContainers.size(); ++i) {
            auto* c = out_.homeContainers[i];
            for (auto* item : inside[i])
                world_.SetupItem(c, item, 1);
            std::size_t base = 8;
            std::size_t have = base + inside[i].size();
            if (have < out_.scale.containerItems)
                FillJunk(c, out_.scale.containerItems - have);
        }
    }

    void Home() {
        auto& home = out_.homeArtifactForms;
        auto layout = LayOutHome();
        HomePlacing placing;
        placing.mannequinBase = NPCBase(holderRace_, 3, "Mannequin");
        placing.mannequinBase->ClearObjects();
        placing.housecarl = NPCBase(playableRaces_[6], 0, "Housecarl");
        placing.nextWorn = layout.loose;
        for (auto piece : layout.pieces)
            PlaceHomePiece(piece, layout, placing);
        // Mannequins that found no artifact left to wear hand theirs to the containers.
        auto contained = layout.contained;
        contained.insert(contained.end(), home.begin() + static_cast<std::ptrdiff_t>(placing.nextWorn),
                         home.begin() + static_cast<std::ptrdiff_t>(layout.loose + layout.worn));
        FillHomeContainers(contained);

        // The hidden storage, placed by an earlier visit and kept in step.
        out_.homeStorage = world_.PlaceReference(out_.cellStorageBase, out_.home);
        out_.homeStorage->formFlags |= RE::TESForm::kDisabled;
        out_.homeStorage->persistent = true;
        for (auto* item : home)
            world_.SetupItem(out_.homeStorage, item, 1);
    }

    void Storages() {
        const auto& s = out_.scale;
        out_.homeChest = PlaceRef(chestBases_[0], out_.home);
        std::vector<RE::TESObjectREFR*> others{out_.homeChest};
        std::size_t homes = std::min<std::size_t>(otherHomes_.size(), (s.storages - 2) / 3);
        for (std::size_t i = 0; i < homes; ++i) {
            auto* storage = world_.PlaceReference(out_.cellStorageBase, otherHomes_[i]);
            storage->formFlags |= RE::TESForm::kDisabled;
            storage->persistent = true;
            others.push_back(storage);
        }
        while (others.size() < s.storages - 1)
            others.push_back(PlaceRef(draw_.Pick(chestBases_), draw_.Pick(otherCells_), AnyMod()));
        for (int i = 0; i < 20; ++i) {
            auto* container = PlaceRef(draw_.Pick(chestBases_), draw_.Pick(otherCells_), AnyMod());
            FillJunk(container, 5);
            out_.worldContainers.push_back(container);
        }

        // Stored artifacts outside this home, one storage each, some in two.
        for (std::size_t i = out_.homeArtifactForms.size(); i < out_.storedArtifacts.size(); ++i) {
            auto* item = out_.storedArtifacts[i];
            world_.SetupItem(draw_.Pick(others), item, 1);
            if (draw_.Chance(100))
                world_.SetupItem(draw_.Pick(others), item, 1);
        }
        for (auto* storage : others) {
            std::size_t entries =
                storage->inventoryChanges ? storage->inventoryChanges->entryList->size() : 0;
            FillJunk(storage, entries / 5);
        }

        // Registered over time; the home's storage came before its chest.
        out_.storages = others;
        out_.storages.push_back(out_.homeStorage);
        draw_.Shuffle(out_.storages);
        auto storage = std::find(out_.storages.begin(), out_.storages.end(), out_.homeStorage);
        auto chest = std::find(out_.storages.begin(), out_.storages.end(), out_.homeChest);
        if (chest < storage)
            std::iter_swap(chest, storage);
    }

    void Actors() {
        const auto& s = out_.scale;
        std::vector<RE::Actor*> highProcess;
        for (std::size_t i = 0; i < s.followers; ++i) {
            auto* base = NPCBase(playableRaces_[draw_.Below(playableRaces_.size())], AnyMod(), "Follower");
            auto* follower = PlaceNPC(base, out_.home, AnyMod());
            world_.SetTeammate(follower, true);
            out_.followers.push_back(follower);
            highProcess.push_back(follower);
        }
        for (std::size_t i = 0; i < s.bystanders; ++i) {
            auto* base = NPCBase(playableRaces_[draw_.Below(playableRaces_.size())], AnyMod(), "Bystander");
            auto* npc = PlaceNPC(base, out_.outdoors, AnyMod());
            FillJunk(npc, 10);
            out_.bystanders.push_back(npc);
            highProcess.push_back(npc);
        }
        draw_.Shuffle(highProcess);
        for (auto* actor : highProcess)
            world_.SetHighProcess(actor, true);

        // Found artifacts: most on the player, the rest with followers, some
        // with both; the player also carries copies of a few stored ones.
        std::vector<std::size_t> followerLoad(out_.followers.size(), 0);
        std::size_t followerCap = s.followerItems * 6 / 10;
        auto toFollower = [&](RE::TESBoundObject* item) {
            if (out_.followers.empty())
                return false;
            auto i = draw_.Below(out_.followers.size());
            if (followerLoad[i] >= followerCap)
                return false;
            ++followerLoad[i];
            world_.SetupItem(out_.followers[i], item, 1);
            return true;
        };
        for (auto* item : out_.foundArtifacts) {
            bool withFollower = draw_.Chance(150) && toFollower(item);
            if (!withFollower || draw_.Chance(100))
                world_.SetupItem(out_.player, item, 1);
        }
        for (std::size_t i = 0; i < out_.storedArtifacts.size(); i += 33)
            world_.SetupItem(out_.player, out_.storedArtifacts[i], 1);
        FillJunk(out_.player, out_.foundArtifacts.size() / 6 + 20);
        for (std::size_t i = 0; i < out_.followers.size(); ++i)
            FillJunk(out_.followers[i], s.followerItems - std::min(s.followerItems, followerLoad[i] + 3));
    }

    void FillLists() {
        // As a save's load puts them there: each in the section of its kind.
        auto fill = [](RE::BGSListForm* list, const auto& forms) {
            std::vector<RE::FormID> ids;
            for (auto* f : forms)
                ids.push_back(f->GetFormID());
            list->Import(ids);
        };
        auto order = [&](std::vector<RE::TESBoundObject*> forms) {
            draw_.Shuffle(forms);
            return forms;
        };
        fill(out_.listNew, order(out_.newArtifacts));
        fill(out_.listFound, order(out_.foundArtifacts));
        fill(out_.listStored, order(out_.storedArtifacts));
        fill(out_.listPersistentStorage, out_.storages);
    }

    World& world_;
    Draw draw_;
    GeneratedWorld out_;
    std::size_t baseFiles_ = 0;
    std::size_t trovehold_ = 0;
    std::vector<std::size_t> mods_;
    std::vector<FormID> nextLocal_;
    std::vector<std::size_t> fileWeights_;
    std::size_t named_ = 0;

    RE::TESRace* defaultRace_ = nullptr;
    RE::TESRace* holderRace_ = nullptr;
    std::vector<RE::TESRace*> playableRaces_;
    std::vector<RE::TESRace*> creatureRaces_;
    RE::TESNPC* playerBase_ = nullptr;
    RE::TESObjectCONT* displayCaseBase_ = nullptr;
    RE::BGSSoundDescriptorForm* fishMapSound_ = nullptr;
    RE::BGSSoundDescriptorForm* bookSound_ = nullptr;
    RE::TESWorldSpace* tamriel_ = nullptr;
    std::vector<RE::BGSKeyword*> otherKeywords_;
    std::vector<RE::TESObjectSTAT*> bookArt_;
    std::vector<RE::TESObjectSTAT*> noteArt_;
    RE::TESObjectSTAT* fishMapArt_ = nullptr;
    RE::TESObjectSTAT* treasureArt_ = nullptr;
    RE::TESObjectSTAT* emptyArt_ = nullptr;
    std::vector<RE::TESObjectSTAT*> statics_;
    std::vector<RE::TESObjectCONT*> chestBases_;
    std::vector<RE::TESBoundObject*> junk_;
    std::vector<RE::TESObjectCELL*> otherHomes_;
    std::vector<RE::TESObjectCELL*> otherCells_;
};

} // namespace

GeneratedWorld Generate(World& world, const Scale& scale, std::uint32_t seed) {
    return Builder(world, scale, seed).Run();
}

} // namespace sim
