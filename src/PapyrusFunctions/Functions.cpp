/*
 * Exposes the plug-in's state and operations to the mod's script as global native functions. The
 * wrappers hold no logic of their own: each takes the tag argument that marks a function as
 * global, ignores it, and forwards to the Trovehold namespace or the game, or returns a shared
 * value. Bind registers them one by one through BindNative, all under the same script name.
 */
#include "PapyrusFunctions/Functions.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Followers.h"
#include "Trovehold/Registry.h"
#include "Trovehold/Rescan.h"
#include "Trovehold/StorageSync.h"

#include <SKSE/SKSE.h>
#include <spdlog/spdlog.h>

#include <new>

namespace Trovehold::PapyrusFunctions {

namespace {

bool Load(RE::StaticFunctionTag*) {
    return Init(false);
}

std::uint32_t GetArtifactCount(RE::StaticFunctionTag*) {
    return static_cast<std::uint32_t>(artifactMap.size());
}

void RescanStoredArtifacts(RE::StaticFunctionTag*) {
    Trovehold::RescanStoredArtifacts();
}

void RescanFoundArtifacts(RE::StaticFunctionTag*) {
    Trovehold::RescanFoundArtifacts();
}

void RescanNewArtifacts(RE::StaticFunctionTag*) {
    Trovehold::RescanNewArtifacts();
}

RE::TESObjectREFR* GetCellStorage(RE::StaticFunctionTag*) {
    return currentCellStorage;
}

void SyncCellStorage(RE::StaticFunctionTag*) {
    // The qualifier matters: a plain SyncCellStorage(nullptr) would pick this wrapper, take the
    // null as its tag and call itself without end.
    Trovehold::SyncCellStorage(nullptr);
}

std::vector<RE::Actor*> GetPlayerFollowers(RE::StaticFunctionTag*) {
    return Trovehold::GetPlayerFollowers();
}

RE::TESObjectREFR* GetCurrentContainer(RE::StaticFunctionTag*) {
    // A handle that resolves to no reference gives a null pointer, which the script sees as None.
    return RE::TESObjectREFR::LookupByHandle(RE::ContainerMenu::GetTargetRefHandle()).get();
}

void RegisterPersistentStorage(RE::StaticFunctionTag*, RE::TESObjectREFR* ref) {
    Trovehold::RegisterPersistentStorage(ref);
}

template <class F> void BindNative(RE::BSScript::IVirtualMachine* vm, const char* name, F fn) {
    try {
        vm->RegisterFunction(name, kScriptName, fn);
    } catch (const std::bad_alloc&) {
        // This call does not return, so the line below is logged only for a function that was
        // registered.
        SKSE::stl::report_and_fail("out of memory");
    }
    spdlog::info("Registered {}", name);
}

} // namespace

void Bind(RE::BSScript::IVirtualMachine* vm) {
    BindNative(vm, "Load", Load);
    BindNative(vm, "GetArtifactCount", GetArtifactCount);
    BindNative(vm, "RescanStoredArtifacts", RescanStoredArtifacts);
    BindNative(vm, "RescanFoundArtifacts", RescanFoundArtifacts);
    BindNative(vm, "RescanNewArtifacts", RescanNewArtifacts);
    BindNative(vm, "GetCellStorage", GetCellStorage);
    BindNative(vm, "SyncCellStorage", SyncCellStorage);
    BindNative(vm, "GetPlayerFollowers", GetPlayerFollowers);
    BindNative(vm, "GetCurrentContainer", GetCurrentContainer);
    BindNative(vm, "RegisterPersistentStorage", RegisterPersistentStorage);
}

} // namespace Trovehold::PapyrusFunctions
