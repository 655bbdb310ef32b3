// Form lists in the game's layout: the data file's entries at the front of
// `forms`, what scripts added after them and counted, and what was created
// during play by ID. The plug-in's removals and reverts edit those arrays
// directly, so each must leave the layout as the game's own calls would.

#include "Util/FormLists.h"
#include "game/World.h"
#include "session/ListJournal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using testing::ElementsAreArray;

// The list starts with `a` and `b` from its data file; `c`, `d` and `e` are
// forms of the load order, `t` and `u` references created during play.
class FormListLayout : public ::testing::Test {
protected:
    FormListLayout() {
        world.AddFile("Skyrim.esm");
        world.AddFile("Mod.esp");
        auto* cell = world.CreateCell("Skyrim.esm", 0x300, true, nullptr);
        auto* chestBase = world.Create<RE::TESObjectCONT>("Skyrim.esm", 0x100, "Chest");
        list = world.Create<RE::BGSListForm>("Mod.esp", 0x800);
        for (auto [name, id] :
             {std::pair{"a", 0x801}, {"b", 0x802}, {"c", 0x803}, {"d", 0x804}, {"e", 0x805}})
            ids[name] = world.Create<RE::TESObjectMISC>("Mod.esp", id, name)->GetFormID();
        ids["t"] = world.PlaceReference(chestBase, cell)->GetFormID();
        ids["u"] = world.PlaceReference(chestBase, cell)->GetFormID();
        list->AddDataFileForm(world.Find(ids["a"]));
        list->AddDataFileForm(world.Find(ids["b"]));
    }

    RE::FormID ID(const std::string& name) { return ids.at(name); }
    std::vector<RE::FormID> IDs(const std::vector<std::string>& names) {
        std::vector<RE::FormID> out;
        for (auto& n : names)
            out.push_back(ID(n));
        return out;
    }
    // The script-added entries of `forms`, as the count says where they start.
    std::vector<RE::FormID> ScriptAdded() {
        std::vector<RE::FormID> out;
        auto& all = static_cast<const std::vector<RE::TESForm*>&>(list->forms);
        for (auto i = list->DataFileCount(); i < all.size(); ++i)
            out.push_back(all[i]->GetFormID());
        return out;
    }

    // One step of a row: "+x" adds, "-x" removes, "revert", "save", "load", "data+x" (the data file gains x,
    // as a mod update before the save's load would).
    void Do(const std::string& step) {
        if (step == "revert")
            Trovehold::RevertAddedForms(list);
        else if (step == "save")
            save = world.Save();
        else if (step == "load")
            world.RestoreSave(save);
        else if (step.starts_with("data+"))
            list->AddDataFileForm(world.Find(ID(step.substr(5))));
        else if (step[0] == '-')
            Trovehold::RemoveAddedForm(list, world.Find(ID(step.substr(1))));
        else
            list->AddForm(world.Find(ID(step.substr(1))));
    }

    sim::World world;
    RE::BGSListForm* list;
    // By ID: a load makes the references anew.
    std::map<std::string, RE::FormID> ids;
    sim::SaveGame save;
};

struct LayoutCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> dataFile, scriptAdded, temporary;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) {
    return out << c.name;
}

class FormListLayouts : public FormListLayout, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FormListLayouts, StayAsTheGameKeepsThem) {
    auto& c = GetParam();
    for (auto& step : c.steps)
        Do(step);
    EXPECT_THAT(list->DataFileIDs(), ElementsAreArray(IDs(c.dataFile)));
    EXPECT_THAT(ScriptAdded(), ElementsAreArray(IDs(c.scriptAdded)));
    EXPECT_THAT(list->TempForms(), ElementsAreArray(IDs(c.temporary)));
    EXPECT_EQ(list->scriptAddedFormCount, c.scriptAdded.size());
    for (auto& [name, id] : ids) {
        bool listed = std::ranges::count(c.dataFile, name) + std::ranges::count(c.scriptAdded, name) +
                          std::ranges::count(c.temporary, name) >
                      0;
        EXPECT_EQ(list->HasForm(world.Find(id)), listed) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Game, FormListLayouts,
    ::testing::Values(
        LayoutCase{"AddsJoinTheSectionOfTheirID", {"+c", "+t", "+d"}, {"a", "b"}, {"c", "d"}, {"t"}},
        LayoutCase{"NoFormIsListedTwice", {"+a", "+c", "+c", "+t", "+t"}, {"a", "b"}, {"c"}, {"t"}},
        LayoutCase{"RemovalTakesAddedEntriesOnly", {"+c", "+t", "-a", "-c", "-t"}, {"a", "b"}, {}, {}},
        LayoutCase{"RemovalKeepsTheRestInOrder",
                   {"+c", "+d", "+e", "+t", "+u", "-d", "-t"},
                   {"a", "b"},
                   {"c", "e"},
                   {"u"}},
        LayoutCase{"AFormRemovedCanComeBack", {"+c", "-c", "+d", "+c"}, {"a", "b"}, {"d", "c"}, {}},
        LayoutCase{"RevertLeavesTheDataFile", {"+c", "+t", "+d", "revert"}, {"a", "b"}, {}, {}},
        LayoutCase{"ALoadImportsTheSaveAfterTheDataFile",
                   {"+c", "+t", "save", "revert", "+d", "load"},
                   {"a", "b"},
                   {"c"},
                   {"t"}},
        LayoutCase{"ALoadSkipsWhatTheDataFileNowHolds",
                   {"+c", "+d", "+e", "save", "data+d", "load"},
                   {"a", "b", "d"},
                   {"c", "e"},
                   {}},
        LayoutCase{
            "DataFileEntriesGoBeforeTheAdded", {"+c", "data+e", "-e", "revert"}, {"a", "b", "e"}, {}, {}},
        LayoutCase{"RemovalOfTheFirstAndTheLast", {"+c", "+d", "+e", "-c", "-e"}, {"a", "b"}, {"d"}, {}},
        LayoutCase{"AFormInTheDataFileAndAdded", {"+c", "+d", "data+c", "-c"}, {"a", "b", "c"}, {"d"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool's journal of a list, told by the game of each change, says after
// every step what the list gained and lost: what comparing its entries before
// and after says.
TEST_P(FormListLayouts, TheJournalTellsWhatEachStepChanged) {
    auto journal = sim::ListJournal::Follow(world, {list});
    for (auto& step : GetParam().steps) {
        auto before = list->IDs();
        Do(step);
        auto after = list->IDs();
        std::set<RE::FormID> added, removed;
        for (auto id : after)
            if (std::ranges::count(before, id) == 0)
                added.insert(id);
        for (auto id : before)
            if (std::ranges::count(after, id) == 0)
                removed.insert(id);
        std::set<RE::FormID> toldAdded, toldRemoved;
        for (auto& change : journal->Take()) {
            EXPECT_EQ(change.list, 0u);
            EXPECT_TRUE((change.added ? toldAdded : toldRemoved).insert(change.id).second) << step;
        }
        EXPECT_EQ(toldAdded, added) << step;
        EXPECT_EQ(toldRemoved, removed) << step;
    }
}

TEST_F(FormListLayout, EachAddedSectionIsKeptInOnePassAndTheDataFileStays) {
    for (auto* step : {"+c", "+d", "+e", "+t", "+u"})
        Do(step);
    const auto* c = world.Find(ID("c"));
    const auto* e = world.Find(ID("e"));
    Trovehold::KeepScriptAdded(*list, [&](const RE::TESForm* form) { return form != c && form != e; });
    Trovehold::KeepTemporary(*list, [&](RE::FormID id) { return id != ID("u"); });
    EXPECT_THAT(list->DataFileIDs(), ElementsAreArray(IDs({"a", "b"})));
    EXPECT_THAT(ScriptAdded(), ElementsAreArray(IDs({"d"})));
    EXPECT_THAT(list->TempForms(), ElementsAreArray(IDs({"t"})));
    EXPECT_EQ(list->scriptAddedFormCount, 1u);
    EXPECT_EQ(Trovehold::SectionsOf(list).temporary, 1u);
}

TEST(FormAddresses, FindsEachFormsNumberPastItsCount) {
    std::vector<RE::TESObjectMISC> forms(100);
    Trovehold::FormAddresses table(10);
    for (std::size_t i = 0; i < forms.size(); i += 2)
        table.Insert(&forms[i], i);
    for (std::size_t i = 0; i < forms.size(); ++i)
        EXPECT_EQ(table.Find(&forms[i]), i % 2 ? Trovehold::FormAddresses::kNone : i);
    EXPECT_EQ(table.Find(nullptr), Trovehold::FormAddresses::kNone);
}

} // namespace
