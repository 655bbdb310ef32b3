#include "session/Session.h"

#include "Trovehold/Registry.h"
#include "game/FormID.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/TextFile.h"
#include "scenario/BuildWorld.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <variant>

namespace sim {

using scenario::Target;
namespace step = scenario::step;
namespace expect = scenario::expect;

namespace {

constexpr const char* kScript = "TroveholdPlayer";

// The game and the plug-in stay until the process ends, held here so that a
// leak checker sees them kept on purpose.
struct Kept {
    World* world = nullptr;
    ScriptExtender* skse = nullptr;
    PluginLibrary* library = nullptr;
};
Kept kept;
using Trovehold::GameForms::kPlayerBaseFormID;

std::string Join(const std::vector<std::string>& parts, const char* separator = ", ") {
    std::string text;
    for (auto& p : parts)
        text += (text.empty() ? "" : separator) + p;
    return text;
}

} // namespace

std::string FormName::Text() const {
    return "[" + HexID(id) + "]" + (name.empty() ? "" : " " + name);
}

Session::Session(const scenario::Scenario& scenario, SessionOptions options)
    : scenario_(scenario), options_(std::move(options)), sandbox_(Sandbox::Make(options_.folder)) {
    auto& w = scenario_.world;
    info_.scenario = scenario_.file;
    info_.plugin = options_.plugin;
    info_.sandbox = sandbox_.Root();
    info_.settings = sandbox_.SettingsFile();
    info_.log = sandbox_.LogFile(w.edition);
    if (options_.loadPlugin && !std::filesystem::exists(options_.plugin))
        throw std::runtime_error("no plug-in at " + options_.plugin.string());
    std::error_code ec;
    scenarioPath_ = std::filesystem::absolute(scenario_.file, ec);

    sandbox_.Enter();
    if (w.settings) {
        std::ofstream out(sandbox_.SettingsFile(), std::ios::binary | std::ios::trunc);
        out << *w.settings;
        if (!out)
            throw std::runtime_error("cannot write " + sandbox_.SettingsFile().string());
        info_.settingsState = "written from the scenario";
    } else if (w.settingsUnreadable) {
        sandbox_.BlockSettingsFile();
        info_.settingsState = "unreadable: a folder stands in its place";
    } else if (std::filesystem::exists(sandbox_.SettingsFile())) {
        // A folder there is a settings file that cannot be read, which the
        // plug-in handles; a device or a pipe would have it read forever.
        if (!std::filesystem::is_directory(sandbox_.SettingsFile()))
            if (auto refusal = RefusalOf(sandbox_.SettingsFile(), kMaxSettingsBytes); !refusal.empty())
                throw std::runtime_error("the settings file " + sandbox_.SettingsFile().string() +
                                         " already there cannot be used: " + refusal);
        info_.settingsState = "already there, left as it was";
    } else {
        info_.settingsState = "none; the plug-in uses its defaults";
    }

    world_ = kept.world = new World();
    skse_ = kept.skse = new ScriptExtender(*world_, w.edition);
    skse_->hideTasks = !w.taskInterface;
    try {
        BuildWorld();
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("the world cannot be built: ") + e.what());
    }
    // The world as the data files make it, for a new game after a played one.
    newGame_ = world_->Save();
    std::vector<const RE::BGSListForm*> shown;
    for (auto& alias : lists_)
        shown.push_back(FormAs<RE::BGSListForm>(alias));
    journal_ = ListJournal::Follow(*world_, shown);

    auditing_ = options_.audit;
    for (auto& s : scenario_.steps)
        if (auto* audit = s.As<step::Audit>()) {
            auditing_ = true;
            for (auto& item : audit->drift)
                expectedDrift_.insert(ids_.at(item));
        }
    if (auditing_) {
        auto before = std::move(world_->onContainerChanged);
        world_->onContainerChanged = [this, before](const RE::TESContainerChangedEvent& e) {
            if (registryKeywords_)
                history_.Moved(e);
            if (before)
                before(e);
        };
    }
    if (!options_.loadPlugin)
        return;
    BreakStart();
    if (options_.startOnly) {
        // The start a tool waits for in another process: it ends this one.
        platform::RemoveDocumentsFolder();
        Start();
    } else if (w.documents) {
        Start();
    } else {
        StartWithoutDocuments();
    }
    if (auditing_)
        FollowRegistry(nullptr);
}

Session::~Session() = default;

// --- Building --------------------------------------------------------------

void Session::BuildWorld() {
    auto built = sim::BuildWorld(*world_, scenario_.world);
    dataLoaded_ = std::move(built.dataLoaded);
    ids_ = std::move(built.ids);
    aliases_ = std::move(built.aliases);
    lists_ = std::move(built.lists);
}

// What the game lacks or refuses from the start, and how it keeps inventories.
void Session::BreakStart() {
    auto& w = scenario_.world;
    for (auto service : w.missing)
        SetAvailable(service, false);
    skse_->refuseListener = w.refuseListener;
    skse_->refusePapyrus = w.refusePapyrus;
    world_->SetDropEmptiedEntries(w.dropEmptiedEntries);
}

void Session::SetAvailable(scenario::Service service, bool available) {
    switch (service) {
    case scenario::Service::DataHandler:
        world_->SetDataHandlerAvailable(available);
        break;
    case scenario::Service::Player:
        world_->SetPlayerAvailable(available);
        break;
    case scenario::Service::ProcessLists:
        world_->SetProcessListsAvailable(available);
        break;
    case scenario::Service::EventSources:
        world_->SetEventSourceHolderAvailable(available);
        break;
    case scenario::Service::Placing:
        world_->SetPlacingAvailable(available);
        break;
    }
}

// Without a Documents folder the plug-in ends the game as it starts, so the
// start runs in a process of its own; this one keeps the world, without the
// plug-in, to tell how it ended.
void Session::StartWithoutDocuments() {
    const auto output = sandbox_.Root() / "start-output.txt";
    auto ended = platform::RunStartApart(
        [this] {
            platform::RemoveDocumentsFolder();
            Start();
        },
        options_.tool,
        {"start-only", scenarioPath_.string(), "--dir", sandbox_.Root().string(), "--plugin",
         options_.plugin.string()},
        output);
    auto& text = ended.output;
    if (ended.code == platform::kStartFailedExitCode)
        throw std::runtime_error(text.substr(0, text.find('\n')));
    startEnded_ = StartEnd{ended.code, text};
    info_.pluginName = "started in a process of its own";
    if (ended.code == 0) {
        info_.warnings.push_back(
            "the start without a Documents folder went through, in a process of its own");
        return;
    }
    // The fatal report comes last.
    auto end = text.find_last_not_of("\r\n");
    auto last = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    last = last.substr(last.find_last_of('\n') == std::string::npos ? 0 : last.find_last_of('\n') + 1);
    info_.warnings.push_back("the game ended during start-up with exit code " + std::to_string(ended.code) +
                             (last.empty() ? "" : ": " + last));
}

void Session::Start() {
    library_ = kept.library = new PluginLibrary(options_.plugin);
    if (!skse_->LoadPlugin(library_->EntryPoints()))
        throw std::runtime_error("the script extender did not load " + options_.plugin.string());
    auto& plugin = skse_->QueriedInfo();
    info_.pluginName =
        std::string(plugin.name ? plugin.name : "?") + " " + REL::Version::unpack(plugin.version).string(".");

    // Natives are checked against the mod's script where its source is at hand.
    std::map<std::string, VirtualMachine::Declaration> declarations;
#ifdef TROVEHOLD_PSC_PATH
    if (std::filesystem::exists(TROVEHOLD_PSC_PATH))
        declarations = VirtualMachine::ReadDeclarations(TROVEHOLD_PSC_PATH);
#endif
    auto& vm = skse_->StartVirtualMachine(std::move(declarations));
    for (auto& refusal : vm.Refusals())
        info_.warnings.push_back("native refused: " + refusal);
    info_.log = sandbox_.FindLog(scenario_.world.edition);
    auto lines = NewLogLines();
    if (options_.followLog)
        info_.startLog = std::move(lines);
    stepLog_ = LogBytes();
}

// --- Looking things up -------------------------------------------------------

RE::TESForm* Session::Form(const std::string& alias) const {
    auto it = ids_.find(alias);
    return it == ids_.end() ? nullptr : world_->Find(it->second);
}

std::string Session::AliasOf(RE::FormID id) const {
    auto it = aliases_.find(id);
    return it == aliases_.end() ? std::string() : it->second;
}

std::vector<RE::FormID> Session::ListContents(const RE::BGSListForm& list) const {
    return list.IDs();
}

std::vector<RE::TESObjectREFR*> Session::Storages() const {
    std::vector<RE::TESObjectREFR*> refs;
    auto* list = FormAs<RE::BGSListForm>("listPersistentStorage");
    if (!list)
        return refs;
    for (auto id : ListContents(*list))
        if (auto* form = world_->Find(id))
            if (auto* ref = form->As<RE::TESObjectREFR>())
                refs.push_back(ref);
    return refs;
}

std::vector<RE::TESObjectREFR*> Session::StoragesIn(const std::string& cellAlias) const {
    auto* cell = FormAs<RE::TESObjectCELL>(cellAlias);
    std::vector<RE::TESObjectREFR*> refs;
    for (auto* ref : Storages())
        if (ref->GetParentCell() == cell)
            refs.push_back(ref);
    return refs;
}

RE::TESObjectREFR* Session::Resolve(const Target& target) const {
    switch (target.kind) {
    case Target::Kind::None:
        return nullptr;
    case Target::Kind::Storage: {
        auto storages = StoragesIn(target.name);
        if (storages.empty())
            throw std::runtime_error("no storage container lies in " + target.name);
        return storages.front();
    }
    case Target::Kind::Alias:
        break;
    }
    auto it = ids_.find(target.name);
    auto* form = it == ids_.end() ? nullptr : world_->Find(it->second);
    auto* ref = form ? form->As<RE::TESObjectREFR>() : nullptr;
    if (!ref)
        throw std::runtime_error(target.name + " is not in the world");
    return ref;
}

RE::Actor* Session::ResolveActor(const Target& target) const {
    auto* actor = Resolve(target)->As<RE::Actor>();
    if (!actor)
        throw std::runtime_error(target.name + " is not an actor");
    return actor;
}

FormName Session::Name(RE::FormID id) const {
    FormName n{id, {}};
    auto* form = world_->Find(id);
    auto alias = aliases_.find(id);
    if (!form && world_->IsUnloaded(id)) {
        n.name = (alias != aliases_.end() ? alias->second : std::string("reference")) + " (cell not loaded)";
    } else if (!form) {
        n.name = "(no such form)";
    } else if (auto* ref = form->As<RE::TESObjectREFR>()) {
        if (alias != aliases_.end())
            n.name = alias->second;
        else if (ref->GetBaseObject())
            n.name = ref->GetBaseObject()->GetName();
    } else {
        n.name = form->GetName();
        if (n.name.empty() && alias != aliases_.end())
            n.name = alias->second;
    }
    return n;
}

std::string Session::Describe(const RE::BSScript::Variable& value) const {
    return std::visit(
        [&](auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "None";
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::uint32_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, RE::TESObjectREFR*>)
                return v ? Name(v->GetFormID()).Text() : "None";
            else {
                std::vector<std::string> actors;
                for (auto* a : v)
                    actors.push_back(a ? Name(a->GetFormID()).Text() : "None");
                return "[" + Join(actors) + "]";
            }
        },
        value.value);
}

// A new game is made before its world loads: the player's cell finishes
// loading after the new-game message, as the game loads it.
void Session::LoadPlayersCell() {
    if (auto* cell = world_->PlayerCell())
        world_->FinishCellLoad(cell);
}

NativeResult Session::Typed(const RE::BSScript::Variable& value) const {
    NativeResult typed;
    auto form = [&](const RE::TESObjectREFR* ref) -> std::optional<FormName> {
        return ref ? std::optional(Name(ref->GetFormID())) : std::nullopt;
    };
    std::visit(
        [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                typed.type = NativeResult::Type::Bool;
                typed.boolean = v;
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                typed.type = NativeResult::Type::Int;
                typed.integer = v;
            } else if constexpr (std::is_same_v<T, RE::TESObjectREFR*>) {
                typed.type = NativeResult::Type::Reference;
                typed.reference = form(v);
            } else if constexpr (std::is_same_v<T, std::vector<RE::Actor*>>) {
                typed.type = NativeResult::Type::Array;
                for (auto* a : v)
                    typed.array.push_back(form(a));
            }
        },
        value.value);
    return typed;
}

RE::BSScript::Variable Session::CallNative(const std::string& name,
                                           const std::vector<RE::BSScript::Variable>& args) {
    auto* vm = skse_->Machine();
    if (!vm || !vm->Find(kScript, name))
        throw std::runtime_error("the plug-in bound no native " + std::string(kScript) + "." + name);
    return vm->Call(kScript, name, args);
}

// --- Playing ---------------------------------------------------------------

std::vector<Failure> Session::Run(Observer& observer) {
    observer.Started(info_);
    std::vector<Failure> failures;
    for (auto& step : scenario_.steps) {
        StepRecord record;
        record.step = &step;
        if (auto* expect = step.As<step::Expect>()) {
            try {
                record.failure = Check(*expect, record);
            } catch (const std::exception& e) {
                record.failure = e.what();
            }
        } else if (auto* audit = step.As<step::Audit>()) {
            record.audit = Audit(false);
            record.failure = AuditProblems(*record.audit, audit->drift);
        } else {
            journal_->Take(); // what changed between steps is no step's
            auto before = Take();
            auto logStart = LogSize();
            auto deferredBefore = Deferred();
            auto played = std::chrono::steady_clock::now();
            try {
                Play(step, record);
            } catch (const std::exception& e) {
                record.failure = e.what();
            }
            world_->RunTasks();
            record.inGame = std::chrono::steady_clock::now() - played;
            Compare(before, Take(), record);
            stepLog_ = LogBytes(logStart);
            auto deferredAfter = Deferred();
            record.syncsRan = deferredAfter.syncs - deferredBefore.syncs;
            record.rescansRan = deferredAfter.rescans - deferredBefore.rescans;
            if (auditing_)
                FollowRegistry(&step, &record);
            if (options_.audit) {
                record.audit = Audit(true);
                if (auto problems = AuditProblems(*record.audit, {}))
                    record.failure = record.failure ? *record.failure + "; " + *problems : *problems;
            }
        }
        CheckMainThread(record);
        CheckReferenceWalks(record);
        if (options_.followLog)
            record.log = NewLogLines();
        if (record.failure)
            failures.push_back({step.line, *record.failure});
        observer.Stepped(record);
    }
    auto state = Final();
    if (state.deferred.offMainThread > offMainThreadSeen_)
        failures.push_back({0, std::to_string(state.deferred.offMainThread - offMainThreadSeen_) +
                                   " game call(s) made off the main thread after the last step"});
    state.failures = failures;
    observer.Finished(info_, state);
    return failures;
}

void Session::Play(const scenario::Step& step, StepRecord& record) {
    if (startEnded_)
        throw std::runtime_error("the game ended during start-up");
    std::visit(
        [&](const auto& action) {
            using T = std::decay_t<decltype(action)>;
            // Expectations and audits are checked, not played.
            if constexpr (!std::is_same_v<T, step::Expect> && !std::is_same_v<T, step::Audit>)
                Play(action, record);
        },
        step.action);
}

// Fails the step when `from` holds fewer than `count` of the item.
void Session::NeedHeld(const Target& from, RE::TESObjectREFR* ref, const std::string& item,
                       std::int32_t count) const {
    auto has = world_->CountOf(ref, FormAs<RE::TESBoundObject>(item));
    if (has < count)
        throw std::runtime_error(from.Text() + " holds " + std::to_string(std::max(has, 0)) + " " + item +
                                 ", not " + std::to_string(count));
}

void Session::Play(const step::Message& s, StepRecord&) {
    skse_->SendMessage(s.type);
    if (s.type == SKSE::MessagingInterface::kNewGame)
        LoadPlayersCell();
}

void Session::Play(const step::ModEvent& s, StepRecord&) {
    world_->SendModEvent(s.event);
}

void Session::Play(const step::Move& s, StepRecord&) {
    auto* from = Resolve(s.from);
    auto* to = Resolve(s.to);
    NeedHeld(s.from, from, s.item, s.count);
    world_->MoveItem(from, to, FormAs<RE::TESBoundObject>(s.item), s.count);
}

void Session::Play(const step::PickUp& s, StepRecord&) {
    auto* loose = Resolve(s.loose);
    if (loose->IsDeleted() || !loose->GetParentCell())
        throw std::runtime_error(s.loose.name + " no longer lies in the world");
    world_->PickUp(loose, Resolve(s.by));
}

void Session::Play(const step::Drop& s, StepRecord&) {
    auto* from = Resolve(s.from);
    NeedHeld(s.from, from, s.item, 1);
    auto* loose = world_->DropItem(from, FormAs<RE::TESBoundObject>(s.item));
    if (loose && !s.as.empty()) {
        ids_[s.as] = loose->GetFormID();
        aliases_[loose->GetFormID()] = s.as;
    }
}

void Session::Play(const step::Consume& s, StepRecord&) {
    auto* from = Resolve(s.from);
    NeedHeld(s.from, from, s.item, s.count);
    world_->Consume(from, FormAs<RE::TESBoundObject>(s.item), s.count);
}

void Session::Play(const step::Enter& s, StepRecord&) {
    auto along = GoingAlong(s.followers);
    world_->EnterCell(FormAs<RE::TESObjectCELL>(s.cell), s.loaded);
    for (auto* follower : along)
        world_->FollowPlayer(follower);
}

void Session::Play(const step::FinishLoad& s, StepRecord&) {
    world_->FinishCellLoad(FormAs<RE::TESObjectCELL>(s.cell));
}

void Session::Play(const step::OpenMenu& s, StepRecord&) {
    world_->OpenContainerMenu(Resolve(s.container));
}

void Session::Play(const step::CloseMenu&, StepRecord&) {
    world_->CloseContainerMenu();
}

void Session::Play(const step::Activate& s, StepRecord&) {
    world_->Activate(Resolve(s.target), Resolve(s.by));
}

void Session::Play(const step::Location& s, StepRecord&) {
    world_->ChangeLocation(ResolveActor(s.actor),
                           s.location.empty() ? nullptr : FormAs<RE::BGSLocation>(s.location));
}

void Session::Play(const step::Join& s, StepRecord&) {
    world_->SetTeammate(ResolveActor(s.follower), true);
}

void Session::Play(const step::Leave& s, StepRecord&) {
    world_->SetTeammate(ResolveActor(s.follower), false);
}

void Session::Play(const step::Save& s, StepRecord&) {
    skse_->SendMessage(SKSE::MessagingInterface::kSaveGame);
    saves_[s.slot] = world_->Save();
    savedHistories_[s.slot] = history_;
}

void Session::Play(const step::NewGame&, StepRecord&) {
    history_ = {};
    world_->NewGame(newGame_);
    skse_->SendMessage(SKSE::MessagingInterface::kNewGame);
    LoadPlayersCell();
}

void Session::Play(const step::Load& s, StepRecord&) {
    skse_->SendMessage(SKSE::MessagingInterface::kPreLoadGame);
    history_ = savedHistories_[s.slot];
    world_->RestoreSave(saves_.at(s.slot));
    skse_->SendMessage(SKSE::MessagingInterface::kPostLoadGame);
    // The game puts the player back into the saved cell.
    if (s.entersCell && world_->PlayerCell())
        world_->EnterCell(world_->PlayerCell(), true);
}

void Session::Play(const step::Call& s, StepRecord& record) {
    std::vector<RE::BSScript::Variable> args;
    if (s.argument) {
        RE::BSScript::Variable arg;
        if (auto* ref = Resolve(*s.argument))
            arg.value = ref;
        args.push_back(arg);
    }
    auto result = CallNative(s.native, args);
    auto& type = skse_->Machine()->Find(kScript, s.native)->returnType;
    if (type != RE::BSScript::TypeCode::None) {
        record.result = Describe(result);
        record.value = Typed(result);
        // A reference the script gets back as None is still a reference.
        if (type == RE::BSScript::TypeCode::ObjectReference)
            record.value->type = NativeResult::Type::Reference;
    }
    if (s.returns)
        if (auto wanted = Unexpected(*s.returns, result))
            throw std::runtime_error(s.native + " returned " + Describe(result) + ", not " + *wanted);
}

// What a native should have returned, as text, when it returned something else.
std::optional<std::string> Session::Unexpected(const scenario::Returns& want,
                                               const RE::BSScript::Variable& result) const {
    struct Judge {
        const Session& session;
        const decltype(RE::BSScript::Variable::value)& got;
        std::optional<std::string> operator()(const scenario::returns::Bool& want) const {
            auto* value = std::get_if<bool>(&got);
            return value && *value == want.value ? std::nullopt
                                                 : std::optional<std::string>(want.value ? "true" : "false");
        }
        std::optional<std::string> operator()(const scenario::returns::Int& want) const {
            auto* value = std::get_if<std::uint32_t>(&got);
            return value && *value == want.value ? std::nullopt
                                                 : std::optional<std::string>(std::to_string(want.value));
        }
        std::optional<std::string> operator()(const scenario::returns::Reference& want) const {
            auto* value = std::get_if<RE::TESObjectREFR*>(&got);
            auto* expected = session.Resolve(want.ref);
            if ((value ? *value : nullptr) == expected)
                return std::nullopt;
            return expected ? session.Name(expected->GetFormID()).Text() : "None";
        }
        std::optional<std::string> operator()(const scenario::returns::Actors& want) const {
            std::vector<RE::FormID> ids, expected;
            if (auto* actors = std::get_if<std::vector<RE::Actor*>>(&got))
                for (auto* a : *actors)
                    ids.push_back(a ? a->GetFormID() : 0);
            std::vector<std::string> names;
            for (auto& a : want.actors) {
                auto* actor = session.Resolve({Target::Kind::Alias, a});
                expected.push_back(actor->GetFormID());
                names.push_back(session.Name(actor->GetFormID()).Text());
            }
            return ids == expected ? std::nullopt : std::optional<std::string>("[" + Join(names) + "]");
        }
    };
    return std::visit(Judge{*this, result.value}, want);
}

void Session::Play(const step::Wait& s, StepRecord&) {
    world_->AdvanceTime(std::chrono::milliseconds(s.milliseconds));
}

// --- Changes to the world under the plug-in, without any event ---------------

void Session::Play(const step::TakeAway& s, StepRecord&) {
    for (auto service : s.services)
        SetAvailable(service, false);
}

void Session::Play(const step::GiveBack& s, StepRecord&) {
    for (auto service : s.services)
        SetAvailable(service, true);
}

void Session::Play(const step::Disable& s, StepRecord&) {
    world_->SetDisabled(Resolve(s.ref), true);
}

void Session::Play(const step::Enable& s, StepRecord&) {
    world_->SetDisabled(Resolve(s.ref), false);
}

void Session::Play(const step::Delete& s, StepRecord&) {
    auto* ref = Resolve(s.ref);
    if (ref->IsDeleted())
        throw std::runtime_error(s.ref.Text() + " is deleted already");
    world_->DeleteReference(ref);
}

// --- Events on their own ----------------------------------------------------

std::vector<RE::Actor*> Session::GoingAlong(const std::vector<std::string>& followers) const {
    std::vector<RE::Actor*> along;
    for (auto& alias : followers) {
        auto* actor = ResolveActor({Target::Kind::Alias, alias});
        // The game takes only the player's teammates along.
        if (!actor->IsPlayerTeammate())
            throw std::runtime_error(alias + " is not a follower, so it does not go along");
        along.push_back(actor);
    }
    return along;
}

std::uint32_t Session::RawValue(const scenario::RawID& id, bool handle) const {
    if (id.number)
        return *id.number;
    if (id.target.kind == Target::Kind::None)
        return 0;
    if (handle || id.target.kind == Target::Kind::Storage) {
        auto* ref = Resolve(id.target);
        return handle ? ref->GetHandle().native_handle() : ref->GetFormID();
    }
    auto it = ids_.find(id.target.name);
    if (it == ids_.end())
        throw std::runtime_error(id.target.name + " is not in the world");
    return it->second;
}

void Session::Play(const step::OtherMenu& s, StepRecord&) {
    if (s.opening)
        world_->OpenMenu(s.menu);
    else
        world_->CloseMenu(s.menu);
}

void Session::Play(const step::ContainerChanged& s, StepRecord&) {
    RE::TESContainerChangedEvent event{RawValue(s.oldContainer, false),
                                       RawValue(s.newContainer, false),
                                       RawValue(s.item, false),
                                       s.count,
                                       RE::ObjectRefHandle(RawValue(s.reference, true)),
                                       0};
    world_->SendContainerChangedEvent(event);
}

void Session::Play(const step::LeaveCell& s, StepRecord&) {
    auto* cell = s.cell.empty() ? world_->PlayerCell() : FormAs<RE::TESObjectCELL>(s.cell);
    if (!cell)
        throw std::runtime_error("the player is in no cell to leave");
    world_->LeaveCell(cell);
}

// --- Observing -------------------------------------------------------------

Session::Snapshot Session::Take() {
    Snapshot s;
    for (auto* storage : Storages()) {
        auto& items = s.storages[storage->GetFormID()];
        for (auto& [obj, data] : storage->GetInventory())
            if (data.first > 0)
                items[obj->GetFormID()] = data.first;
    }
    s.notifications = world_->Notifications().size();
    s.messageBoxes = world_->MessageBoxes().size();
    return s;
}

void Session::Compare(const Snapshot& before, const Snapshot& after, StepRecord& record) {
    std::vector<ListChange> changes;
    for (auto& alias : lists_)
        changes.push_back({alias, {}, {}});
    for (auto& c : journal_->Take())
        (c.added ? changes[c.list].added : changes[c.list].removed).push_back(Name(c.id));
    for (auto& change : changes)
        if (!change.added.empty() || !change.removed.empty())
            record.lists.push_back(std::move(change));
    std::set<RE::FormID> storages;
    for (auto& [id, items] : before.storages)
        storages.insert(id);
    for (auto& [id, items] : after.storages)
        storages.insert(id);
    static const std::map<RE::FormID, std::int32_t> empty;
    for (auto id : storages) {
        auto b = before.storages.find(id), a = after.storages.find(id);
        auto& was = b == before.storages.end() ? empty : b->second;
        auto& now = a == after.storages.end() ? empty : a->second;
        std::set<RE::FormID> items;
        for (auto& [item, count] : was)
            items.insert(item);
        for (auto& [item, count] : now)
            items.insert(item);
        auto* ref = world_->Find(id) ? world_->Find(id)->As<RE::TESObjectREFR>() : nullptr;
        std::string cell = ref && ref->GetParentCell() ? ref->GetParentCell()->GetName() : "";
        for (auto item : items) {
            auto countIn = [&](auto& m) {
                auto it = m.find(item);
                return it == m.end() ? 0 : it->second;
            };
            StorageChange change{Name(id), cell, Name(item), countIn(was), countIn(now)};
            if (change.before != change.after)
                record.storages.push_back(std::move(change));
        }
    }
    auto& notes = world_->Notifications();
    record.notifications.assign(notes.begin() + static_cast<std::ptrdiff_t>(before.notifications),
                                notes.end());
    auto& boxes = world_->MessageBoxes();
    record.messageBoxes.assign(boxes.begin() + static_cast<std::ptrdiff_t>(before.messageBoxes), boxes.end());
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> Session::LogLines() const {
    return SplitLines(LogBytes());
}

std::vector<std::string> Session::NewLogLines() {
    if (LogSize() < logOffset_)
        logOffset_ = 0; // a new log was begun
    auto text = LogBytes(logOffset_);
    // Only whole lines; a line still being written waits for the next step.
    auto end = text.rfind('\n');
    if (end == std::string::npos)
        return {};
    logOffset_ += end + 1;
    return SplitLines(text.substr(0, end + 1));
}

// Where a standard form of the Data folder was looked for, as the output names it.
std::string Session::StandardFormSource(const std::string& alias) const {
    for (auto& d : scenario_.world.standardDataForms)
        if (d.alias == alias)
            return d.file + " of the Data folder (form " + HexID(d.localID).substr(2) + ")";
    return "the load order";
}

FinalState Session::Final() {
    FinalState state;
    for (auto& alias : lists_) {
        auto* list = FormAs<RE::BGSListForm>(alias);
        if (!list)
            continue;
        std::vector<FormName> names;
        for (auto id : ListContents(*list))
            names.push_back(Name(id));
        state.lists.emplace_back(alias, std::move(names));
    }
    for (auto* storage : Storages()) {
        StorageState s;
        s.storage = Name(storage->GetFormID());
        s.cell = storage->GetParentCell() ? storage->GetParentCell()->GetName() : "";
        s.disabled = storage->IsDisabled();
        for (auto& [obj, data] : storage->GetInventory())
            if (data.first > 0)
                s.items.emplace_back(Name(obj->GetFormID()), data.first);
        state.storages.push_back(std::move(s));
    }
    state.pendingTasks = world_->PendingTimers();
    state.deferred = Deferred();
    state.settingsExists = std::filesystem::exists(sandbox_.SettingsFile());
    return state;
}

// --- Auditing ----------------------------------------------------------------

std::size_t AuditRecord::Count(audit::Verdict verdict) const {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                  [&](const AuditEntry& e) { return e.verdict == verdict; }));
}

// The plug-in says when it has built its registry; the step that made it say
// so tells the keyword-distribution state it was built under.
void Session::FollowRegistry(const scenario::Step* step, const StepRecord* record) {
    if (!registryKeywords_) {
        auto lines = LogLines();
        constexpr std::string_view kBuilt = "[info] Total artifacts: ";
        auto built = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return l.rfind(kBuilt, 0) == 0; });
        if (built == lines.end())
            return;
        registryCount_ = built->substr(kBuilt.size());
        auto* event = step ? step->As<step::ModEvent>() : nullptr;
        registryKeywords_ = event && event->event == Trovehold::GameForms::kKeywordsDistributedEvent;
        history_ = {};
    }
    // A rescan drops from its list what it no longer finds, into no list.
    auto* call = step ? step->As<step::Call>() : nullptr;
    bool rescan = call && (call->native == "RescanFoundArtifacts" || call->native == "RescanStoredArtifacts");
    if (record)
        for (auto& n : record->notifications)
            rescan |= n == "Team changed, rescanning the found list";
    history_.Stepped(*world_, AuditedLists(), rescan);
}

// A place in an unloaded cell says so by its cell; its reference goes by its
// name or its base's, as a live one does.
FormName Session::PlaceName(const audit::Place& place) const {
    if (!place.unloaded)
        return Name(place.ref);
    auto alias = aliases_.find(place.ref);
    if (alias != aliases_.end())
        return {place.ref, alias->second};
    return {place.ref, place.base ? std::string(place.base->GetName()) : std::string()};
}

audit::ModLists Session::AuditedLists() const {
    return {FormAs<RE::BGSListForm>("listNew"),    FormAs<RE::BGSListForm>("listFound"),
            FormAs<RE::BGSListForm>("listStored"), FormAs<RE::BGSListForm>("listPersistentStorage"),
            FormAs<RE::BGSKeyword>("homeKeyword"), FormAs<RE::TESBoundObject>("storageBase")};
}

AuditRecord Session::Audit(bool automatic) {
    AuditRecord record;
    record.automatic = automatic;
    auto lists = AuditedLists();
    if (!lists.listNew || !lists.listFound || !lists.listStored) {
        record.note = "Trovehold.esp is not loaded: there are no lists to audit";
        return record;
    }
    if (!registryKeywords_) {
        record.note = "the plug-in has not built its registry yet: no form is an artifact";
        return record;
    }
    if (!registryScanned_) {
        audit::ScanRegistry(*world_, *registryKeywords_);
        registryScanned_ = true;
    }
    // Both copies of the selection ran over the same forms; a difference is the tool's fault.
    if (std::to_string(Trovehold::artifactMap.size()) != registryCount_)
        record.note = "the plug-in counts " + registryCount_ + " artifacts, this tool " +
                      std::to_string(Trovehold::artifactMap.size()) + ": the audit cannot be trusted";
    auto context = history_;
    context.pendingTasks = world_->PendingTimers();
    for (auto& f : audit::Run(*world_, lists, context)) {
        AuditEntry e;
        e.artifact = Name(f.artifact->GetFormID());
        for (auto& p : f.places)
            e.places.push_back({p.kind, PlaceName(p), p.cell ? Name(p.cell->GetFormID()).name : std::string(),
                                p.home, p.unloaded, p.count});
        e.lists = f.lists;
        e.dataFileLists.assign(f.dataFileLists.begin(), f.dataFileLists.end());
        e.belongs = f.belongs;
        e.verdict = f.verdict;
        e.reason = f.reason;
        record.entries.push_back(std::move(e));
    }
    return record;
}

// Drift fails the step: an audit step's unless the step shows it on purpose,
// and an audit after a step only where the drift first appears.
std::optional<std::string> Session::AuditProblems(const AuditRecord& audit,
                                                  const std::vector<std::string>& drift) {
    std::vector<std::string> problems;
    auto describe = [](const AuditEntry& e) {
        return e.artifact.Text() + " belongs in " + e.belongs + ", the lists say " +
               (e.lists.empty() ? std::string("none") : Join(e.lists)) + ": " + e.reason;
    };
    if (!audit.note.empty() && !audit.entries.empty())
        problems.push_back(audit.note);
    std::set<RE::FormID> drifting;
    for (auto& e : audit.entries)
        if (e.verdict == audit::Verdict::Drift)
            drifting.insert(e.artifact.id);
    if (audit.automatic) {
        for (auto& e : audit.entries)
            if (e.verdict == audit::Verdict::Drift && !drifting_.count(e.artifact.id) &&
                !expectedDrift_.count(e.artifact.id))
                problems.push_back("audit: drift of " + describe(e));
        drifting_ = std::move(drifting);
    } else {
        std::set<RE::FormID> wanted;
        for (auto& item : drift)
            wanted.insert(ids_.at(item));
        for (auto& e : audit.entries)
            if (e.verdict == audit::Verdict::Drift && !wanted.count(e.artifact.id))
                problems.push_back("drift of " + describe(e));
        for (auto id : wanted)
            if (!drifting.count(id)) {
                auto entry = std::find_if(audit.entries.begin(), audit.entries.end(),
                                          [&](const AuditEntry& e) { return e.artifact.id == id; });
                problems.push_back(
                    Name(id).Text() + " was to drift, but " +
                    (entry == audit.entries.end()
                         ? (audit.note.empty() ? std::string("it is not an artifact") : audit.note)
                     : entry->verdict == audit::Verdict::Rule
                         ? "the rules explain it: " + entry->reason
                         : std::string("its lists agree with where it is")));
            }
    }
    if (problems.empty())
        return std::nullopt;
    return Join(problems, "; ");
}

} // namespace sim
