// The natives as the mod's scripts see them: bound on TroveholdPlayer as the
// script declares them, called by name with the machine's own values.

#include "ModWorld.h"

#include "Papyrus/Papyrus.h"
#include "Trovehold/CellStorage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using RE::BSScript::TypeCode;
using RE::BSScript::Variable;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::string> kNatives = {
    "Load",
    "GetArtifactCount",
    "RescanStoredArtifacts",
    "RescanFoundArtifacts",
    "RescanNewArtifacts",
    "GetCellStorage",
    "SyncCellStorage",
    "GetPlayerFollowers",
    "GetCurrentContainer",
    "RegisterPersistentStorage",
};
constexpr const char* kScript = "TroveholdPlayer";

RE::TESObjectREFR* AsRef(const Variable& v) {
    return RE::BSScript::TypeOf<RE::TESObjectREFR*>::Unpack(v);
}
Variable Ref(RE::TESObjectREFR* ref) {
    if (!ref)
        return {};
    return {ref};
}

class Natives : public ::testing::Test {
protected:
    Natives() : gem(w.Artifact("Gem")) {}
    void SetUp() override {
        w.StartPlugin();
        vm = &w.StartMachine();
    }
    Variable Call(const char* name, const std::vector<Variable>& args = {}) {
        return vm->Call(kScript, name, args);
    }

    support::ModWorld w;
    RE::TESObjectMISC* gem;
    sim::VirtualMachine* vm = nullptr;
};

TEST_F(Natives, BindAllTenAsTheScriptDeclaresThemAndLogEach) {
    EXPECT_THAT(vm->Refusals(), IsEmpty());
    EXPECT_EQ(vm->BoundNames(), kNatives);
    for (auto& name : kNatives) {
        auto* fn = vm->Find(kScript, name);
        ASSERT_NE(fn, nullptr) << name;
        EXPECT_TRUE(fn->isStatic) << name;
        EXPECT_FALSE(fn->isLatent) << name;
        EXPECT_FALSE(fn->callableFromTasklets) << name;
    }

    std::vector<std::string> expected = {"[info] **********FUNCTIONS***********"};
    for (auto& name : kNatives)
        expected.push_back("[info] Registered " + name);
    auto lines = w.sandbox.LogLines();
    auto banner = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(banner, lines.end());
    EXPECT_EQ(std::vector<std::string>(banner, lines.end()), expected);
}

TEST_F(Natives, TheScriptSourceDeclaresWhatTheMachineChecks) {
    auto declarations = sim::VirtualMachine::ReadDeclarations(TROVEHOLD_PSC_PATH);
    EXPECT_EQ(declarations.size(), kNatives.size());
    auto& load = declarations.at("troveholdplayer.load");
    EXPECT_EQ(load.result, TypeCode::Bool);
    EXPECT_TRUE(load.global);
    auto& followers = declarations.at("troveholdplayer.getplayerfollowers");
    EXPECT_EQ(followers.result, TypeCode::ActorArray);
    auto& reg = declarations.at("troveholdplayer.registerpersistentstorage");
    EXPECT_EQ(reg.params, std::vector<TypeCode>{TypeCode::ObjectReference});
    EXPECT_EQ(reg.result, TypeCode::None);
}

// The compiled script the mod ships declares the same natives as its source,
// and the plug-in binds all ten against it.
TEST(CompiledScript, DeclaresWhatTheSourceDoesAndThePluginBindsAllTen) {
    const auto pex = std::string(TROVEHOLD_MOD_DIR) + "/Scripts/TroveholdPlayer.pex";
    auto compiled = sim::VirtualMachine::ReadCompiledDeclarations(pex);
    auto source = sim::VirtualMachine::ReadDeclarations(TROVEHOLD_PSC_PATH);
    ASSERT_EQ(compiled.size(), kNatives.size());
    for (auto& [key, d] : source) {
        ASSERT_TRUE(compiled.count(key)) << key;
        auto& c = compiled.at(key);
        EXPECT_EQ(c.name, d.name);
        EXPECT_EQ(c.params, d.params) << key;
        EXPECT_EQ(c.result, d.result) << key;
        EXPECT_EQ(c.global, d.global) << key;
    }

    support::ModWorld w;
    w.StartPlugin();
    auto& vm = w.skse.StartVirtualMachine(std::move(compiled));
    EXPECT_THAT(vm.Refusals(), IsEmpty());
    EXPECT_EQ(vm.BoundNames(), kNatives);
}

TEST(PapyrusCallback, WithoutAMachineNothingIsBound) {
    support::ModWorld w;
    w.StartPlugin();
    EXPECT_FALSE(Trovehold::Papyrus::Bind(nullptr));
    EXPECT_EQ(w.sandbox.LogLines().back(), "[critical] couldn't get VM State");
    EXPECT_THAT(w.sandbox.ReadLog(), ::testing::Not(::testing::HasSubstr("FUNCTIONS")));
}

TEST_F(Natives, LoadBuildsTheRegistryAndTheCountFollows) {
    EXPECT_EQ(std::get<std::uint32_t>(Call("GetArtifactCount").value), 0u) << "before any build";
    EXPECT_TRUE(std::get<bool>(Call("Load").value));
    EXPECT_EQ(std::get<std::uint32_t>(Call("GetArtifactCount").value), 1u);
    EXPECT_TRUE(std::get<bool>(Call("Load").value)) << "a later call finds it built";
}

TEST_F(Natives, RescansRebuildTheLists) {
    w.StartGame();
    auto* storage = w.Chest(w.outdoors);
    Call("RegisterPersistentStorage", {Ref(storage)});
    Call("RegisterPersistentStorage", {Ref(nullptr)});
    EXPECT_EQ(w.listPersistentStorage->AddedIDs(), std::vector<RE::FormID>{storage->GetFormID()});

    Call("RescanNewArtifacts");
    EXPECT_TRUE(w.listNew->HasForm(gem));

    w.world.SetupItem(w.player, gem, 1);
    Call("RescanFoundArtifacts");
    EXPECT_TRUE(w.listFound->HasForm(gem));
    EXPECT_FALSE(w.listNew->HasForm(gem));

    w.world.SetupItem(storage, gem, 1);
    Call("RescanStoredArtifacts");
    EXPECT_TRUE(w.listStored->HasForm(gem));
}

TEST_F(Natives, ReferencesAndActorsCrossAsScriptValues) {
    w.StartGame();
    EXPECT_EQ(AsRef(Call("GetCellStorage")), nullptr);
    EXPECT_EQ(AsRef(Call("GetCurrentContainer")), nullptr);
    EXPECT_THAT(std::get<std::vector<RE::Actor*>>(Call("GetPlayerFollowers").value), IsEmpty());

    auto* home = w.Home("Breezehome");
    auto* chest = w.Chest(home);
    auto* follower = w.Follower(home);
    w.Person(home, /*follower=*/false);
    w.world.EnterCell(home);
    ASSERT_NE(Trovehold::currentCellStorage, nullptr);
    EXPECT_EQ(AsRef(Call("GetCellStorage")), Trovehold::currentCellStorage);
    EXPECT_THAT(std::get<std::vector<RE::Actor*>>(Call("GetPlayerFollowers").value), ElementsAre(follower));

    w.world.OpenContainerMenu(chest);
    EXPECT_EQ(AsRef(Call("GetCurrentContainer")), chest);
    w.world.CloseContainerMenu();

    w.world.SetupItem(chest, gem, 1);
    Call("SyncCellStorage");
    EXPECT_EQ(w.world.CountOf(Trovehold::currentCellStorage, gem), 1);
    EXPECT_TRUE(w.listStored->HasForm(gem));
}

// --- Without the mod's data file -----------------------------------------------

class NativesWithoutData : public ::testing::Test {
protected:
    void SetUp() override {
        w.StartPlugin();
        vm = &w.StartMachine();
        w.StartGame();
    }
    support::ModWorld w{{.withModFile = false}};
    sim::VirtualMachine* vm = nullptr;
};

TEST_F(NativesWithoutData, ListNativesChangeNothingAndSaySo) {
    auto* chest = w.Chest(w.outdoors);
    struct Case {
        const char* name;
        std::vector<Variable> args;
        const char* warning;
    };
    for (auto& c : {
             Case{"RescanStoredArtifacts",
                  {},
                  "RescanStoredArtifacts: the lists of Trovehold.esp are not loaded"},
             Case{"RescanFoundArtifacts",
                  {},
                  "RescanFoundArtifacts: the lists of Trovehold.esp are not loaded"},
             Case{"RescanNewArtifacts", {}, "RescanNewArtifacts: the lists of Trovehold.esp are not loaded"},
             Case{"RegisterPersistentStorage",
                  {Ref(chest)},
                  "RegisterPersistentStorage called before the mod's forms are bound"},
         }) {
        auto before = w.sandbox.LogLines().size();
        vm->Call(kScript, c.name, c.args);
        auto lines = w.sandbox.LogLines();
        EXPECT_EQ(lines.size(), before + 1) << c.name << " says it once";
        EXPECT_EQ(lines.back(), std::string("[warning] ") + c.warning);
    }
    EXPECT_TRUE(Trovehold::persistentStorageMap.empty());

    auto lines = w.sandbox.LogLines().size();
    vm->Call(kScript, "RegisterPersistentStorage", {Ref(nullptr)});
    vm->Call(kScript, "SyncCellStorage");
    EXPECT_EQ(w.sandbox.LogLines().size(), lines) << "nothing to say about None or no storage";
}

TEST_F(NativesWithoutData, TheOtherNativesGiveTheirNeutralResults) {
    EXPECT_FALSE(std::get<bool>(vm->Call(kScript, "Load").value));
    EXPECT_EQ(std::get<std::uint32_t>(vm->Call(kScript, "GetArtifactCount").value), 0u);
    EXPECT_EQ(AsRef(vm->Call(kScript, "GetCellStorage")), nullptr);
    EXPECT_EQ(AsRef(vm->Call(kScript, "GetCurrentContainer")), nullptr);
}

} // namespace
