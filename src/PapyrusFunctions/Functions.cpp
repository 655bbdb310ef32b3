#include "PapyrusFunctions/Functions.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/FoundList.h"
#include "Trovehold/Registry.h"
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
    Trovehold::SyncCellStorage(nullptr);
}

std::vector<RE::Actor*> GetPlayerFollowers(RE::StaticFunctionTag*) {
    return Trovehold::GetPlayerFollowers();
}

RE::TESObjectREFR* GetCurrentContainer(RE::StaticFunctionTag*) {
    return RE::LookupReferenceByHandle(RE::ContainerMenu::GetTargetRefHandle()).get();
}

void RegisterPersistentStorage(RE::StaticFunctionTag*, RE::TESObjectREFR* ref) {
    Trovehold::RegisterPersistentStorage(ref);
}

template <class R, class... Args>
void BindNative(RE::BSScript::IVirtualMachine* vm, const char* name,
                R (*fn)(RE::StaticFunctionTag*, Args...)) {
    auto* native = new (std::nothrow) RE::BSScript::NativeFunctionOf<R, Args...>(name, kScriptName, fn);
    if (!native)
        SKSE::stl::report_and_fail("out of memory");
    vm->BindNativeMethod(native);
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
