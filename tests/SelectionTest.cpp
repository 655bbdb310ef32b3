// Which item forms become artifacts.

#include "Trovehold/Selection.h"
#include "Trovehold/Registry.h"

#include "game/World.h"
#include "generate/Generator.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>

namespace {

class SelectionTest : public ::testing::Test {
protected:
    SelectionTest() {
        world.AddFile("Skyrim.esm");
        world.AddFile("Update.esm");
        world.AddFile("Items.esp");
        includeKeyword = world.Create<RE::BGSKeyword>("Update.esm", 0xAFC11A);
        excludeKeyword = world.Create<RE::BGSKeyword>("Update.esm", 0xAFC11C);
        armorRaceKeyword = world.Create<RE::BGSKeyword>("Skyrim.esm", 0x013794);
        otherKeyword = world.Create<RE::BGSKeyword>("Skyrim.esm", 0x0A0001);
        defaultRace = world.CreateWithID<RE::TESRace>(0x00000019, "Default Race");
        otherRace = world.Create<RE::TESRace>("Skyrim.esm", 0x0A0002, "Other Race");
        bookArt = Art("Clutter\\Books\\BookBrown01.nif");
    }

    RE::TESObjectSTAT* Art(const std::string& model) {
        auto* art = world.Create<RE::TESObjectSTAT>("Items.esp", nextID++);
        art->model = model;
        return art;
    }

    // A form of its type that passes every test of its rule but the keywords.
    template <class T> T* Item(std::vector<RE::BGSKeyword*> keywords = {}, std::string name = "Item") {
        auto* form = world.Create<T>("Items.esp", nextID++, std::move(name));
        form->AddKeywords(keywords);
        if constexpr (std::is_same_v<T, RE::TESObjectARMO>)
            form->race = defaultRace;
        if constexpr (std::is_same_v<T, RE::TESObjectBOOK>)
            form->inventoryModel = bookArt;
        return form;
    }

    void Scan(bool keywordsDistributed) {
        Trovehold::artifactMap.clear();
        Trovehold::artifactFormTypes.clear();
        Trovehold::ScanArtifacts(&world.Data(), keywordsDistributed, includeKeyword, excludeKeyword,
                                 armorRaceKeyword);
    }

    static bool Entered(RE::TESForm* form) {
        auto it = Trovehold::artifactMap.find(form->GetFormID());
        return it != Trovehold::artifactMap.end() && it->second == form && Trovehold::IsArtifact(form);
    }

    sim::World world;
    RE::BGSKeyword* includeKeyword;
    RE::BGSKeyword* excludeKeyword;
    RE::BGSKeyword* armorRaceKeyword;
    RE::BGSKeyword* otherKeyword;
    RE::TESRace* defaultRace;
    RE::TESRace* otherRace;
    RE::TESObjectSTAT* bookArt;
    RE::FormID nextID = 0x800;
};

TEST_F(SelectionTest, KeywordsDecideByType) {
    enum Column { OnlyInclude, OnlyExclude, Both, Neither, Unrelated, kColumns };
    const std::array<std::vector<RE::BGSKeyword*>, kColumns> keywords = {{
        {includeKeyword},
        {excludeKeyword},
        {includeKeyword, excludeKeyword},
        {},
        {otherKeyword},
    }};
    struct Row {
        const char* type;
        std::function<RE::TESForm*(const std::vector<RE::BGSKeyword*>&)> make;
        std::optional<bool> keywordsDistributed; // none: the same either way
        std::array<bool, kColumns> accepted;
        std::array<RE::TESForm*, kColumns> forms{};
    };
    auto spellTome = [&](const std::vector<RE::BGSKeyword*>& k) {
        auto* book = Item<RE::TESObjectBOOK>(k);
        book->data.flags = RE::TESObjectBOOK::kTeachesSpell;
        return book;
    };
    auto bookWithoutArt = [&](const std::vector<RE::BGSKeyword*>& k) {
        auto* book = Item<RE::TESObjectBOOK>(k);
        book->inventoryModel = nullptr;
        return book;
    };
    std::vector<Row> rows = {
        {"weapon", [&](auto& k) { return Item<RE::TESObjectWEAP>(k); }, {}, {true, false, true, true, true}},
        {"armour", [&](auto& k) { return Item<RE::TESObjectARMO>(k); }, {}, {true, false, true, true, true}},
        {"book", [&](auto& k) { return Item<RE::TESObjectBOOK>(k); }, {}, {true, false, false, true, true}},
        {"spell tome", spellTome, {}, {true, false, false, false, false}},
        {"book without art", bookWithoutArt, {}, {true, false, false, false, false}},
        {"misc",
         [&](auto& k) { return Item<RE::TESObjectMISC>(k); },
         false,
         {true, false, true, true, false}},
        {"misc", [&](auto& k) { return Item<RE::TESObjectMISC>(k); }, true, {true, false, true, true, true}},
        {"potion", [&](auto& k) { return Item<RE::AlchemyItem>(k); }, {}, {true, false, false, false, false}},
        {"ingredient",
         [&](auto& k) { return Item<RE::IngredientItem>(k); },
         {},
         {true, false, false, false, false}},
        {"soul gem",
         [&](auto& k) { return Item<RE::TESSoulGem>(k); },
         {},
         {true, false, false, false, false}},
    };
    for (auto& row : rows)
        for (int c = 0; c < kColumns; ++c)
            row.forms[c] = row.make(keywords[c]);

    static constexpr const char* kColumnNames[] = {"only include", "only exclude", "both", "neither",
                                                   "unrelated keyword"};
    for (bool distributed : {false, true}) {
        Scan(distributed);
        for (auto& row : rows) {
            if (row.keywordsDistributed && *row.keywordsDistributed != distributed)
                continue;
            for (int c = 0; c < kColumns; ++c)
                EXPECT_EQ(Entered(row.forms[c]), row.accepted[c])
                    << row.type << ", " << kColumnNames[c] << ", keywords distributed " << distributed;
        }
    }
}

TEST_F(SelectionTest, EachTypeTestsItsOwnProperties) {
    struct Case {
        const char* what;
        std::function<RE::TESForm*()> make;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"weapon", [&] { return Item<RE::TESObjectWEAP>(); }, true},
        {"unplayable weapon",
         [&] {
             auto* w = Item<RE::TESObjectWEAP>();
             w->playable = false;
             return w;
         },
         false},
        {"bound weapon",
         [&] {
             auto* w = Item<RE::TESObjectWEAP>();
             w->weaponData.flags2 = RE::TESObjectWEAP::Data::Flag2::kBoundWeapon;
             return w;
         },
         false},
        {"weapon that cannot be dropped",
         [&] {
             auto* w = Item<RE::TESObjectWEAP>();
             w->weaponData.flags = RE::TESObjectWEAP::Data::Flag::kCantDrop;
             return w;
         },
         false},
        {"included weapon that cannot be dropped",
         [&] {
             auto* w = Item<RE::TESObjectWEAP>({includeKeyword});
             w->weaponData.flags = RE::TESObjectWEAP::Data::Flag::kCantDrop;
             return w;
         },
         false},
        {"weapon with other flags",
         [&] {
             auto* w = Item<RE::TESObjectWEAP>();
             w->weaponData.flags = static_cast<RE::TESObjectWEAP::Data::Flag>(0xF7);
             w->weaponData.flags2 = static_cast<RE::TESObjectWEAP::Data::Flag2>(0xDFFF);
             return w;
         },
         true},
        {"unnamed weapon", [&] { return Item<RE::TESObjectWEAP>({}, ""); }, false},
        {"unnamed included weapon", [&] { return Item<RE::TESObjectWEAP>({includeKeyword}, ""); }, false},

        {"armour of no race",
         [&] {
             auto* a = Item<RE::TESObjectARMO>({includeKeyword});
             a->race = nullptr;
             return a;
         },
         false},
        {"armour of the default race whatever its keywords",
         [&] {
             auto* a = Item<RE::TESObjectARMO>();
             defaultRace->AddKeywords({otherKeyword});
             return a;
         },
         true},
        {"armour of a race with the armour-race keyword",
         [&] {
             auto* race = world.Create<RE::TESRace>("Items.esp", nextID++, "Keyworded Race");
             race->AddKeywords({otherKeyword, armorRaceKeyword});
             auto* a = Item<RE::TESObjectARMO>();
             a->race = race;
             return a;
         },
         true},
        {"armour of another race",
         [&] {
             auto* a = Item<RE::TESObjectARMO>({includeKeyword});
             a->race = otherRace;
             return a;
         },
         false},
        {"armour of another race carrying the armour-race keyword itself",
         [&] {
             auto* a = Item<RE::TESObjectARMO>({armorRaceKeyword});
             a->race = otherRace;
             return a;
         },
         false},
        {"unplayable armour",
         [&] {
             auto* a = Item<RE::TESObjectARMO>();
             a->playable = false;
             return a;
         },
         false},
        {"unnamed armour", [&] { return Item<RE::TESObjectARMO>({}, ""); }, false},

        {"unplayable unnamed book",
         [&] {
             auto* b = Item<RE::TESObjectBOOK>({}, "");
             b->playable = false;
             return b;
         },
         true},
        {"book with other flags",
         [&] {
             auto* b = Item<RE::TESObjectBOOK>();
             b->data.flags = static_cast<std::uint8_t>(~RE::TESObjectBOOK::kTeachesSpell);
             return b;
         },
         true},
        {"book whose art fails",
         [&] {
             auto* b = Item<RE::TESObjectBOOK>();
             b->inventoryModel = Art("Clutter\\Note01.nif");
             return b;
         },
         false},

        {"unplayable misc item",
         [&] {
             auto* m = Item<RE::TESObjectMISC>({includeKeyword});
             m->playable = false;
             return m;
         },
         false},
        {"unnamed misc item", [&] { return Item<RE::TESObjectMISC>({includeKeyword}, ""); }, false},

        {"unplayable unnamed potion",
         [&] {
             auto* p = Item<RE::AlchemyItem>({includeKeyword}, "");
             p->playable = false;
             return p;
         },
         true},
        {"unplayable unnamed ingredient",
         [&] {
             auto* i = Item<RE::IngredientItem>({includeKeyword}, "");
             i->playable = false;
             return i;
         },
         true},
        {"unplayable unnamed soul gem",
         [&] {
             auto* s = Item<RE::TESSoulGem>({includeKeyword}, "");
             s->playable = false;
             return s;
         },
         true},
    };
    std::vector<RE::TESForm*> forms;
    for (auto& c : cases)
        forms.push_back(c.make());
    Scan(false);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Entered(forms[i]), cases[i].accepted) << cases[i].what;
}

TEST_F(SelectionTest, BookInventoryArtFileNames) {
    constexpr RE::FormID kFishMapSound = 0x000C7A54;
    constexpr RE::FormID kOtherSound = 0x000C7A55;
    auto* fishMapSound = world.CreateWithID<RE::BGSSoundDescriptorForm>(kFishMapSound);
    auto* otherSound = world.CreateWithID<RE::BGSSoundDescriptorForm>(kOtherSound);
    struct Case {
        std::optional<std::string> model; // none: no inventory art
        RE::FormID sound;                 // 0: no pick-up sound
        bool passes;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0, false},
        {"", 0, false},
        {"Clutter\\Books\\", 0, false},
        {"Clutter/Books/", 0, false},
        {"BookBrown01.nif", 0, true},
        {"Clutter\\Books\\BookBrown01.nif", 0, true},
        {"Clutter/Books\\Note01.nif", 0, false},
        {"Clutter\\Books/Note01.nif", 0, false},
        {"Notes\\Book01.nif", 0, true},
        {"Note1.nif", 0, false},
        {"NoteA.nif", 0, false},
        {"Note.nif", 0, false},
        {"LetterNote", 0, false},
        {"Notebook.nif", 0, true},
        {"note01.nif", 0, true},
        {"Note1Notebook.nif", 0, false},
        {"NotebookNote1.nif", 0, true},
        {"NotebookJournal.nif", 0, false},
        {"NoteJournals.nif", 0, false},
        {"Journals.nif", 0, true},
        {"Journal01.nif", 0, false},
        {"JournalB.nif", 0, false},
        {"MyJournal", 0, false},
        {"JournalsJournal1.nif", 0, true},
        {"journal01.nif", 0, true},
        {"FishMapNote01.nif", kOtherSound, false},
        {"FishMap01.nif", kOtherSound, true},
        {"FishMap01.nif", kFishMapSound, true},
        {"Clutter\\Maps\\FishMap01.nif", kFishMapSound, true},
        {"FishMap1234", kFishMapSound, true},
        {"FishMap123", kFishMapSound, false},
        {"FishMapNote1.nif", kFishMapSound, true},
        {"FishMapJournal.nif", kFishMapSound, true},
        {"fishmap0001.nif", kFishMapSound, false},
        {"BookBrown01.nif", kFishMapSound, false},
        {"Clutter\\FishMap01\\Book.nif", kFishMapSound, false},
        {"Clutter\\Maps\\", kFishMapSound, false},
    };
    for (const auto& c : cases) {
        auto* book = world.Create<RE::TESObjectBOOK>("Items.esp", nextID++, "Book");
        if (c.model)
            book->inventoryModel = Art(*c.model);
        book->pickupSound = c.sound == kFishMapSound ? fishMapSound
                            : c.sound == kOtherSound ? otherSound
                                                     : nullptr;
        EXPECT_EQ(Trovehold::CheckBookInventoryArt(book), c.passes)
            << (c.model ? "\"" + *c.model + "\"" : "no art") << ", sound " << std::hex << c.sound;
    }
    EXPECT_FALSE(Trovehold::CheckBookInventoryArt(nullptr));
}

TEST_F(SelectionTest, FixedFormsNeverBecomeArtifacts) {
    auto fixed = [&](auto* form) {
        form->AddKeywords({includeKeyword});
        return form;
    };
    std::vector<RE::TESForm*> removed = {
        fixed(world.Create<RE::TESObjectWEAP>("Skyrim.esm", 0x0001F4, "Unarmed")),
        fixed(world.Create<RE::TESObjectARMO>("Skyrim.esm", 0x000D64, "Skin")),
        fixed(world.Create<RE::TESObjectARMO>("Skyrim.esm", 0x069CE3, "Armour")),
        fixed(world.Create<RE::TESObjectARMO>("Skyrim.esm", 0x0CDD86, "Armour")),
        fixed(world.Create<RE::TESObjectMISC>("Skyrim.esm", 0x00000A, "Lockpick")),
        fixed(world.Create<RE::TESObjectMISC>("Skyrim.esm", 0x00000F, "Gold")),
    };
    for (auto* armour : {removed[1], removed[2], removed[3]})
        static_cast<RE::TESObjectARMO*>(armour)->race = defaultRace;
    std::vector<RE::TESForm*> kept = {Item<RE::TESObjectWEAP>(), Item<RE::TESObjectARMO>(),
                                      Item<RE::TESObjectMISC>()};

    for (bool distributed : {false, true}) {
        Scan(distributed);
        for (auto* form : removed) {
            EXPECT_FALSE(Trovehold::artifactMap.contains(form->GetFormID())) << std::hex << form->GetFormID();
            EXPECT_FALSE(Trovehold::IsArtifact(form)) << std::hex << form->GetFormID();
        }
        for (auto* form : kept)
            EXPECT_TRUE(Entered(form)) << std::hex << form->GetFormID();
        EXPECT_EQ(Trovehold::artifactMap.size(), kept.size());
    }
}

} // namespace

namespace {

// The test of its kind's rule that decides about a form, one row per test, and
// the registry agreeing with the one-form judgement.
TEST_F(SelectionTest, EachFormIsJudgedByTheTestThatDecided) {
    using V = Trovehold::Verdict;
    auto* fishMapSound = world.CreateWithID<RE::BGSSoundDescriptorForm>(0x000C7A54);
    auto book = [&](const std::string& model, std::vector<RE::BGSKeyword*> k = {}) {
        auto* b = Item<RE::TESObjectBOOK>(std::move(k));
        b->inventoryModel = Art(model);
        return b;
    };
    struct Row {
        const char* what;
        std::function<RE::TESForm*()> make;
        bool keywordsDistributed;
        V verdict;
    };
    const std::vector<Row> rows = {
        {"a named weapon", [&] { return Item<RE::TESObjectWEAP>(); }, false, V::Accepted},
        {"a keyword", [&] { return otherKeyword; }, false, V::NotItem},
        {"an unplayable weapon",
         [&] {
             auto* w = Item<RE::TESObjectWEAP>({includeKeyword});
             w->playable = false;
             return w;
         },
         false, V::NotPlayable},
        {"a bound weapon",
         [&] {
             auto* w = Item<RE::TESObjectWEAP>();
             w->weaponData.flags2 = RE::TESObjectWEAP::Data::Flag2::kBoundWeapon;
             w->weaponData.flags = RE::TESObjectWEAP::Data::Flag::kCantDrop;
             return w;
         },
         false, V::Bound},
        {"a weapon that cannot be dropped",
         [&] {
             auto* w = Item<RE::TESObjectWEAP>({excludeKeyword});
             w->weaponData.flags = RE::TESObjectWEAP::Data::Flag::kCantDrop;
             return w;
         },
         false, V::CantDrop},
        {"an excluded weapon", [&] { return Item<RE::TESObjectWEAP>({excludeKeyword}, ""); }, false,
         V::Excluded},
        {"a weapon with both keywords",
         [&] { return Item<RE::TESObjectWEAP>({includeKeyword, excludeKeyword}); }, false, V::Accepted},
        {"an unnamed armour", [&] { return Item<RE::TESObjectARMO>({includeKeyword}, ""); }, false,
         V::Unnamed},
        {"an armour of no race",
         [&] {
             auto* a = Item<RE::TESObjectARMO>({excludeKeyword}, "");
             a->race = nullptr;
             return a;
         },
         false, V::NoRace},
        {"an armour of another race",
         [&] {
             auto* a = Item<RE::TESObjectARMO>();
             a->race = otherRace;
             return a;
         },
         false, V::RaceNotAdmitted},
        {"a spell tome",
         [&] {
             auto* b = book("Note01.nif");
             b->data.flags = RE::TESObjectBOOK::kTeachesSpell;
             return b;
         },
         false, V::TeachesSpell},
        {"an included spell tome",
         [&] {
             auto* b = book("Note01.nif", {includeKeyword});
             b->data.flags = RE::TESObjectBOOK::kTeachesSpell;
             return b;
         },
         false, V::Accepted},
        {"a plain book",
         [&] {
             auto* b = Item<RE::TESObjectBOOK>();
             b->inventoryModel = nullptr;
             return b;
         },
         false, V::NoInventoryArt},
        {"a book whose art names no file", [&] { return book("Clutter\\Books\\"); }, false,
         V::NoInventoryArt},
        {"a fish-map book whose art is none",
         [&] {
             auto* b = book("BookBrown01.nif");
             b->pickupSound = fishMapSound;
             return b;
         },
         false, V::NotFishMap},
        {"a note", [&] { return book("Clutter\\Note01.nif"); }, false, V::Note},
        {"a journal", [&] { return book("Clutter\\Journal01.nif"); }, false, V::Journal},
        {"a book with both keywords",
         [&] { return Item<RE::TESObjectBOOK>({includeKeyword, excludeKeyword}); }, false, V::Excluded},
        {"a misc item with a keyword of its own", [&] { return Item<RE::TESObjectMISC>({otherKeyword}); },
         false, V::OwnKeywords},
        {"the same once keywords are distributed", [&] { return Item<RE::TESObjectMISC>({otherKeyword}); },
         true, V::Accepted},
        {"an excluded misc item", [&] { return Item<RE::TESObjectMISC>({excludeKeyword}); }, false,
         V::OwnKeywords},
        {"an excluded misc item once keywords are distributed",
         [&] { return Item<RE::TESObjectMISC>({excludeKeyword}); }, true, V::Excluded},
        {"a potion", [&] { return Item<RE::AlchemyItem>(); }, false, V::IncludeMissing},
        {"an included soul gem, unnamed", [&] { return Item<RE::TESSoulGem>({includeKeyword}, ""); }, false,
         V::Accepted},
        {"an ingredient with both keywords",
         [&] { return Item<RE::IngredientItem>({includeKeyword, excludeKeyword}); }, false, V::Excluded},
        {"gold", [&] { return world.Create<RE::TESObjectMISC>("Skyrim.esm", 0x00000F, "Gold"); }, false,
         V::RemovedID},
        // A removal takes out what came before it in the pass, whatever its kind.
        {"a book with the lockpick's ID",
         [&] {
             auto* b = world.Create<RE::TESObjectBOOK>("Skyrim.esm", 0x00000A, "Lockpick");
             b->AddKeywords({includeKeyword});
             return b;
         },
         false, V::RemovedID},
        {"an armour with the unarmed weapon's ID",
         [&] {
             auto* a = world.Create<RE::TESObjectARMO>("Skyrim.esm", 0x0001F4, "Gauntlets");
             a->race = defaultRace;
             return a;
         },
         false, V::Accepted},
    };
    std::vector<RE::TESForm*> forms;
    for (auto& row : rows)
        forms.push_back(row.make());

    auto keywords = [&](bool distributed) {
        return Trovehold::SelectionKeywords{distributed, includeKeyword, excludeKeyword, armorRaceKeyword};
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Trovehold::JudgeArtifact(forms[i], keywords(rows[i].keywordsDistributed)), rows[i].verdict)
            << rows[i].what;
    EXPECT_EQ(Trovehold::JudgeArtifact(nullptr, keywords(false)), V::NotItem);

    auto found = Trovehold::FindSelectionKeywords(world.Data(), true);
    EXPECT_TRUE(found.keywordsDistributed);
    EXPECT_EQ(found.include, includeKeyword);
    EXPECT_EQ(found.exclude, excludeKeyword);
    EXPECT_EQ(found.armorRace, armorRaceKeyword);

    for (bool distributed : {false, true}) {
        Scan(distributed);
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(Entered(forms[i]),
                      Trovehold::JudgeArtifact(forms[i], keywords(distributed)) == V::Accepted)
                << rows[i].what << ", keywords distributed " << distributed;
    }
}

// A whole generated load order: the registry holds exactly the forms that the
// one-form judgement accepts.
TEST(Selection, TheRegistryIsWhatTheJudgementAccepts) {
    sim::World world;
    auto g = sim::Generate(world, sim::Scale::Small());
    for (bool distributed : {false, true}) {
        Trovehold::artifactMap.clear();
        Trovehold::artifactFormTypes.clear();
        Trovehold::ScanArtifacts(&world.Data(), distributed, g.includeKeyword, g.excludeKeyword,
                                 g.armorRaceKeyword);
        const Trovehold::SelectionKeywords k{distributed, g.includeKeyword, g.excludeKeyword,
                                             g.armorRaceKeyword};
        std::size_t accepted = 0;
        for (auto& forms : world.Data().formArrays)
            for (auto* form : forms) {
                bool judged = Trovehold::JudgeArtifact(form, k) == Trovehold::Verdict::Accepted;
                accepted += judged;
                ASSERT_EQ(Trovehold::artifactMap.contains(form->GetFormID()), judged)
                    << std::hex << form->GetFormID() << ", keywords distributed " << distributed;
            }
        EXPECT_EQ(accepted, Trovehold::artifactMap.size());
        EXPECT_GT(accepted, 0u);
    }
}

} // namespace
