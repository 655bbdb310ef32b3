#pragma once
// Plays a scenario: builds its world, loads the plug-in into it as the script
// extender does, runs the steps and tells an observer what each step changed.

#include "Audit.h"
#include "ListJournal.h"
#include "Sandbox.h"
#include "Scenario.h"
#include "ScriptExtender.h"
#include "plugins/GameData.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// The lines of a log's text, whether they end in CR LF or LF.
std::vector<std::string> SplitLines(const std::string& text);

// A form as the output names it: "[XXXXXXXX] name".
struct FormName {
    RE::FormID id = 0;
    std::string name;
    std::string Text() const;
};

struct ListChange {
    std::string list; // alias
    std::vector<FormName> added, removed;
};

// One item's count in one storage container, before and after a step.
struct StorageChange {
    FormName storage;
    std::string cell;
    FormName item;
    std::int32_t before = 0, after = 0;
};

// A native's result as the script sees it; a None reference has no form.
struct NativeResult {
    enum class Type { None, Bool, Int, Reference, Array } type = Type::None;
    bool boolean = false;
    std::int64_t integer = 0;
    std::optional<FormName> reference;
    std::vector<std::optional<FormName>> array;
};

// One artifact in an audit, as the output names it.
struct AuditEntry {
    struct Place {
        audit::Place::Kind kind = audit::Place::Kind::Container;
        FormName ref;
        std::string cell;
        bool home = false;
        bool unloaded =
            false; // the cell is unloaded: the player left it, and it dropped out of the loaded area
        std::int32_t count = 0;
    };
    FormName artifact;
    std::vector<Place> places;
    std::vector<std::string> lists, dataFileLists;
    std::string belongs;
    audit::Verdict verdict = audit::Verdict::Agrees;
    std::string reason;
};

struct AuditRecord {
    bool automatic = false; // made by --audit after the step, not by an audit step
    std::string note;       // why there is nothing to audit
    std::vector<AuditEntry> entries;
    std::size_t Count(audit::Verdict verdict) const;
};

struct StepRecord {
    const scenario::Step* step = nullptr;
    std::vector<ListChange> lists;
    std::vector<StorageChange> storages;
    std::vector<std::string> notifications, messageBoxes;
    std::vector<std::string> log;      // lines the plug-in wrote during the step, when the log is followed
    std::optional<std::string> result; // what a native returned, as text
    std::optional<NativeResult> value; // the same, typed
    std::optional<AuditRecord> audit;
    std::size_t syncsRan = 0, rescansRan = 0; // deferred work that ran during the step
    // How long the game and the plug-in took over the step (its events and the
    // tasks it handed over), beside the tool's own work for it.
    std::chrono::nanoseconds inGame{0};
    std::optional<std::string> failure;
};

struct StorageState {
    FormName storage;
    std::string cell;
    bool disabled = false;
    std::vector<std::pair<FormName, std::int32_t>> items;
};

struct Failure {
    std::uint32_t line = 0;
    std::string message;
};

struct RunInfo {
    std::string scenario;
    std::filesystem::path plugin;
    std::string pluginName; // name and version as the plug-in reports them
    std::filesystem::path sandbox, log, settings;
    std::string settingsState;         // what was done with the settings file before the start
    std::vector<std::string> startLog; // lines written while the plug-in loaded, when followed
    std::vector<std::string> warnings;
};

// The plug-in's deferred work as the game saw it: a sync is the work handed to
// the main thread after a timer of 200 ms or 1200 ms, a rescan after one of
// 3000 ms. Calls off the main thread are game calls made on any other thread.
struct DeferredSummary {
    std::size_t syncs = 0, rescans = 0;
    std::size_t pending = 0; // timers still running and tasks not yet run
    std::uint64_t offMainThread = 0;
};

struct FinalState {
    std::vector<std::pair<std::string, std::vector<FormName>>> lists;
    std::vector<StorageState> storages;
    std::size_t pendingTasks = 0;
    bool settingsExists = false;
    DeferredSummary deferred;
    std::vector<Failure> failures;
};

class Observer {
public:
    virtual ~Observer() = default;
    virtual void Started(const RunInfo& info) = 0;
    virtual void Stepped(const StepRecord& record) = 0;
    virtual void Finished(const RunInfo& info, const FinalState& state) = 0;
};

// The largest settings file the tool reads or lets the plug-in read: the
// plug-in's has one line.
inline constexpr std::uintmax_t kMaxSettingsBytes = 1024 * 1024;

struct SessionOptions {
    std::filesystem::path plugin;
    std::optional<std::filesystem::path> folder; // the sandbox; a fresh one when none
    bool followLog = false;
    bool audit = false; // an audit after every step
    // false: the world is built and nothing is loaded into it; no step is played.
    bool loadPlugin = true;
    // This tool, to play a start that ends the game in a process of its own.
    std::filesystem::path tool;
    // This process plays only the start that another one waits for.
    bool startOnly = false;
};

class Session {
public:
    // What reading the Data folder's plug-in files found, when the world has one.
    const plugins::LoadedData& DataLoaded() const { return dataLoaded_; }
    // Throws std::runtime_error when the sandbox cannot be made or the
    // plug-in cannot be loaded.
    Session(const scenario::Scenario& scenario, SessionOptions options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Plays every step; the failures are in the final state handed to the observer.
    std::vector<Failure> Run(Observer& observer);

    // The world as the scenario built it, and its forms by their aliases.
    World& Game() { return *world_; }
    RE::TESForm* FormNamed(const std::string& alias) const { return Form(alias); }
    std::string AliasOf(RE::FormID id) const; // empty when the scenario names none

private:
    struct Snapshot {
        std::map<RE::FormID, std::map<RE::FormID, std::int32_t>> storages;
        std::size_t notifications = 0, messageBoxes = 0;
    };
    void BuildWorld();
    void BreakStart();
    void SetAvailable(scenario::Service service, bool available);
    void Start();
    void StartWithoutDocuments();

    // --- Playing: one function for each kind of step ---------------------------
    void Play(const scenario::Step& step, StepRecord& record);
    void Play(const scenario::step::Message& s, StepRecord& record);
    void Play(const scenario::step::ModEvent& s, StepRecord& record);
    void Play(const scenario::step::Move& s, StepRecord& record);
    void Play(const scenario::step::PickUp& s, StepRecord& record);
    void Play(const scenario::step::Drop& s, StepRecord& record);
    void Play(const scenario::step::Consume& s, StepRecord& record);
    void Play(const scenario::step::Enter& s, StepRecord& record);
    void Play(const scenario::step::FinishLoad& s, StepRecord& record);
    void Play(const scenario::step::OpenMenu& s, StepRecord& record);
    void Play(const scenario::step::CloseMenu& s, StepRecord& record);
    void Play(const scenario::step::Activate& s, StepRecord& record);
    void Play(const scenario::step::Location& s, StepRecord& record);
    void Play(const scenario::step::Join& s, StepRecord& record);
    void Play(const scenario::step::Leave& s, StepRecord& record);
    void Play(const scenario::step::Save& s, StepRecord& record);
    void Play(const scenario::step::Load& s, StepRecord& record);
    void Play(const scenario::step::NewGame& s, StepRecord& record);
    void Play(const scenario::step::Call& s, StepRecord& record);
    void Play(const scenario::step::Wait& s, StepRecord& record);
    void Play(const scenario::step::OtherMenu& s, StepRecord& record);
    void Play(const scenario::step::ContainerChanged& s, StepRecord& record);
    void Play(const scenario::step::LeaveCell& s, StepRecord& record);
    void Play(const scenario::step::TakeAway& s, StepRecord& record);
    void Play(const scenario::step::GiveBack& s, StepRecord& record);
    void Play(const scenario::step::Disable& s, StepRecord& record);
    void Play(const scenario::step::Enable& s, StepRecord& record);
    void Play(const scenario::step::Delete& s, StepRecord& record);
    // Throws std::runtime_error when `from` holds fewer than `count` of the item.
    void NeedHeld(const scenario::Target& from, RE::TESObjectREFR* ref, const std::string& item,
                  std::int32_t count) const;
    // What a native should have returned, as text, when it returned something else.
    std::optional<std::string> Unexpected(const scenario::Returns& want,
                                          const RE::BSScript::Variable& result) const;

    // --- Checking: one function for each kind of expectation, adding what is
    // wrong to `problems` ---------------------------------------------------------
    std::optional<std::string> Check(const scenario::step::Expect& expect, StepRecord& record);
    using Problems = std::vector<std::string>;
    void Check(const scenario::expect::List& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Count& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Storage& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Artifacts& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Ended& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Notification& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::MessageBox& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Log& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Settings& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Version& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Reference& e, StepRecord& record, Problems& problems);
    void Check(const scenario::expect::Deferred& e, StepRecord& record, Problems& problems);
    void CheckHeld(const std::string& what, const std::vector<RE::FormID>& contents,
                   const std::vector<std::string>& has, const std::vector<std::string>& lacks,
                   Problems& problems) const;
    void CheckShown(const std::string& what, const std::vector<std::string>& shown,
                    const scenario::expect::Shown& e, Problems& problems) const;
    Snapshot Take();
    void Compare(const Snapshot& before, const Snapshot& after, StepRecord& record);
    std::vector<std::string> NewLogLines();
    std::vector<std::string> LogLines() const;
    FinalState Final();
    void FollowRegistry(const scenario::Step* step, const StepRecord* record = nullptr);
    AuditRecord Audit(bool automatic);
    audit::ModLists AuditedLists() const;
    FormName PlaceName(const audit::Place& place) const;
    // Drift that fails the step: an audit step's, but for the items it shows
    // drifting on purpose, and an audit after a step's where it first appears.
    std::optional<std::string> AuditProblems(const AuditRecord& audit, const std::vector<std::string>& drift);

    // The form ID a list entry names now; none when it is not in the world.
    std::optional<RE::FormID> EntryID(const std::string& entry) const;
    DeferredSummary Deferred() const;
    std::uintmax_t LogSize() const;
    std::string LogBytes(std::uintmax_t from = 0) const;
    // Fails the step during which game calls were made off the main thread.
    void CheckMainThread(StepRecord& record);
    // Fails the step during which a call changed the game inside a cell's
    // reference walk, where the game holds the cell's lock.
    void CheckReferenceWalks(StepRecord& record);

    RE::TESForm* Form(const std::string& alias) const;
    template <class T> T* FormAs(const std::string& alias) const {
        auto* f = Form(alias);
        return f ? f->As<T>() : nullptr;
    }
    // The reference a target names; throws std::runtime_error when it is not there.
    RE::TESObjectREFR* Resolve(const scenario::Target& target) const;
    RE::Actor* ResolveActor(const scenario::Target& target) const;
    std::vector<RE::TESObjectREFR*> StoragesIn(const std::string& cellAlias) const;
    std::vector<RE::TESObjectREFR*> Storages() const;
    std::vector<RE::FormID> ListContents(const RE::BGSListForm& list) const;
    FormName Name(RE::FormID id) const;
    std::string StandardFormSource(const std::string& alias) const;
    std::string Describe(const RE::BSScript::Variable& value) const;
    NativeResult Typed(const RE::BSScript::Variable& value) const;
    void LoadPlayersCell();
    // Events on their own.
    std::uint32_t RawValue(const scenario::RawID& id, bool handle) const;
    std::vector<RE::Actor*> GoingAlong(const std::vector<std::string>& followers) const;
    RE::BSScript::Variable CallNative(const std::string& name,
                                      const std::vector<RE::BSScript::Variable>& args);

    const scenario::Scenario& scenario_;
    SessionOptions options_;
    Sandbox sandbox_;
    RunInfo info_;
    // The game and the plug-in live until the process ends, as in the game:
    // the plug-in's deferred tasks may still wait on the world's clock.
    World* world_ = nullptr;
    ScriptExtender* skse_ = nullptr;
    PluginLibrary* library_ = nullptr;
    std::map<std::string, RE::FormID> ids_; // alias to form ID
    plugins::LoadedData dataLoaded_;        // the Data folder's files, when the world has one
    std::map<RE::FormID, std::string> aliases_;
    std::vector<std::string> lists_;       // aliases of the lists shown
    std::shared_ptr<ListJournal> journal_; // what the shown lists gained and lost
    std::map<std::string, SaveGame> saves_;
    SaveGame newGame_;
    std::uintmax_t logOffset_ = 0;
    // How the game ended while the plug-in started, when it did.
    struct StartEnd {
        int code = 0;
        std::string report; // what the process wrote as it ended
    };
    std::optional<StartEnd> startEnded_;
    std::filesystem::path scenarioPath_;   // the scenario file, wherever the working directory is
    std::string stepLog_;                  // what the last step that was not an expectation wrote
    std::uint64_t offMainThreadSeen_ = 0;  // calls off the main thread already blamed on a step
    std::uint64_t changedInWalksSeen_ = 0; // the same for changes inside reference walks

    bool auditing_ = false;
    // The keyword-distribution state the plug-in built its registry under, once it has.
    std::optional<bool> registryKeywords_;
    bool registryScanned_ = false;
    std::string registryCount_; // as the plug-in logged it
    audit::Context history_;
    std::map<std::string, audit::Context> savedHistories_;
    std::set<RE::FormID> drifting_;      // what the last audit after a step found drifting
    std::set<RE::FormID> expectedDrift_; // what the scenario's audit steps show drifting on purpose
};

} // namespace sim
