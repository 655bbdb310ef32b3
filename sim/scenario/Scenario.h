#pragma once
// A scenario: a small game world and the steps played in it, read from a TOML
// file. Everything a step names is checked here, so that a mistake in the file
// is told with its line before anything runs.

#include <RE/Skyrim.h>
#include <SKSE/SKSE.h>

#include "game/Kinds.h"
#include "game/World.h"

namespace sim {
struct Installation;
}

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sim::scenario {

// A mistake in the scenario file, with the line it is on (0 when the whole
// file is meant).
class Error : public std::runtime_error {
public:
    Error(std::string file, std::uint32_t line, std::string message);
    std::string file;
    std::uint32_t line;
    std::string message;
};

// One entry of an inventory: of a base container, or a change entry of a
// reference (a count against its base container, possibly leveled).
struct InventoryEntry {
    std::string item; // alias
    std::int32_t count = 0;
    bool leveled = false;
};
using Contents = std::vector<InventoryEntry>; // in the order of the file

struct Form {
    std::string alias;
    std::uint32_t line = 0;
    FormKind kind = FormKind::Misc;
    std::string file;
    RE::FormID localID = 0;
    RE::FormID fullID = 0; // set instead of file and local ID for the game's fixed forms
    std::string name;
    bool playable = true;
    std::vector<std::string> keywords;
    bool bound = false;    // weapon
    bool cantDrop = false; // weapon
    std::string race;      // armour, NPC
    bool teachesSpell = false;
    std::string inventoryArt;         // book: a static
    std::string pickupSound;          // book: a sound
    std::string model;                // static
    std::vector<std::string> members; // list: the data file's forms, references and lists among them
    Contents contents;                // container, NPC: the base container
};

struct Cell {
    std::string alias;
    std::uint32_t line = 0;
    std::string file;
    RE::FormID localID = 0;
    std::string name;
    bool interior = false;
    std::string location; // alias, or empty
};

struct Reference {
    std::string alias;
    std::uint32_t line = 0;
    std::string base;
    std::string cell;                                     // alias, or empty
    std::optional<std::pair<std::string, RE::FormID>> id; // file and local ID; else the next created ID
    bool actor = false;
    bool disabled = false;
    bool deleted = false;
    // Kept in memory while its cell is unloaded; otherwise freed then and made again.
    bool persistent = false;
    bool teammate = false;
    bool highProcess = true;
    std::optional<RE::NiPoint3> position;
    Contents inventory;
};

struct Player {
    std::string cell;
    std::optional<RE::NiPoint3> position;
    Contents inventory;
};

// What a broken or early game may lack.
enum class Service { DataHandler, Player, ProcessLists, EventSources, Placing };
const char* ServiceKey(Service service);  // as the file names it
const char* ServiceText(Service service); // as the output names it

// Forms of a Data folder's plug-in files that the scenario names by alias:
// by editor ID, or, for the standard forms of a file the folder holds, by the
// file and the local ID.
struct DataForm {
    std::string alias;
    std::string editorID;
    FormKind kind;
    std::string file; // with localID, when there is no editor ID
    RE::FormID localID = 0;
};

struct World {
    sim::Edition edition = sim::Edition::SE;
    std::vector<std::string> files;
    // A Data folder whose plug-in files load first, in their load order; the
    // scenario's own files follow.
    std::optional<std::string> data;
    // A game's folder or a Mod Organizer 2 instance the Data folder is of:
    // its overlay and the archives its string tables are searched in.
    std::shared_ptr<const sim::Installation> installation;
    std::vector<std::string> dataFiles; // the paths, in load order
    std::vector<DataForm> dataForms;
    std::vector<DataForm> standardDataForms; // the standard forms of the folder's files, by local ID
    // The mod's forms and the game's keywords it needs, made without listing them.
    bool standardForms = true;
    std::optional<std::string> settings; // text of Trovehold.ini
    // The script extender hands out its task interface; without it deferred
    // work stays on the plug-in's worker threads.
    bool taskInterface = true;
    std::vector<Form> forms; // in the order of the file
    std::vector<Cell> cells;
    std::vector<Reference> references;
    Player player;
    // A broken start: what the game lacks, what the script extender refuses,
    // a settings file that cannot be read.
    std::vector<Service> missing;
    bool refuseListener = false;
    bool refusePapyrus = false;
    bool settingsUnreadable = false;
    bool documents = true; // without, the plug-in's start ends the game
    // Change entries go when their count reaches 0, as the game drops them.
    bool dropEmptiedEntries = false;
};

// Names a reference: an alias ("player" is the player), or the storage
// container the plug-in keeps in a cell, found at run time.
struct Target {
    enum class Kind { None, Alias, Storage } kind = Kind::None;
    std::string name; // alias or cell alias
    std::string Text() const;
};

// What a native's result must be, one struct for each type of result.
namespace returns {
struct Bool {
    bool value = false;
};
struct Int {
    std::int64_t value = 0;
};
struct Reference {
    Target ref; // Kind::None: None
};
struct Actors {
    std::vector<std::string> actors; // aliases, in the array's order
};
} // namespace returns

using Returns = std::variant<returns::Bool, returns::Int, returns::Reference, returns::Actors>;

// One field of the plug-in's exported version record, as the file expects it,
// with where the script extender reads it.
struct RecordField {
    enum class Type { Number, Version, Text, Versions } type = Type::Number;
    std::string name;
    std::uint32_t line = 0;
    std::size_t offset = 0, size = 0;   // in bytes
    std::int64_t number = 0;            // Number, Version (packed)
    std::string text;                   // Text: what comes before the terminating zero
    std::vector<std::int64_t> versions; // Versions: the entries before the first zero
};

// A form ID in a raw event: an alias (its form's ID, a reference or not), the
// storage in a cell, none (0), or a number written as it is.
struct RawID {
    Target target; // Kind::None without a number: 0
    std::optional<std::uint32_t> number;
    std::string Text() const;
};

// What an expectation checks, one struct for each kind. What is optional is
// left unchecked unless given.
namespace expect {

// A form list: its entries are forms, references or "storage:CELL".
struct List {
    std::string list; // alias
    std::string name; // as the file names it, an alias or a short name such as "found"
    std::vector<std::string> has, lacks;
    std::optional<std::int64_t> size;
};

// How many of an item a container holds.
struct Count {
    std::string item;
    Target in;
    std::int64_t equals = 0;
};

// The storage containers in a cell, and the items they hold between them.
struct Storage {
    std::string cell;
    std::optional<std::int64_t> containers;
    std::optional<bool> disabled;
    std::vector<std::string> has, lacks;
};

// What the plug-in counts as artifacts.
struct Artifacts {
    std::int64_t equals = 0;
};

// The plug-in's log: its exact bytes, its number of lines, or a line in it.
struct Log {
    bool ofStep = false;               // only what the step before this one wrote
    std::optional<std::string> bytes;  // exact contents
    std::optional<std::int64_t> lines; // how many lines
    std::string line, contains;        // a whole line, or text inside one
    std::optional<std::int64_t> count; // how often the line appears
    bool present = true;
    std::optional<std::string> after; // the line comes after this whole line
};

// A text the game showed (any, when none is given): at least once, or as
// often as the count says.
struct Shown {
    std::string text;
    std::optional<std::int64_t> count;
};
struct Notification : Shown {};
struct MessageBox : Shown {};

// The game ended during start-up: its exit code and what it reported.
struct Ended {
    std::int64_t code = 1;
    std::string contains;
};

struct Settings {
    std::optional<bool> exists;
    std::optional<std::string> bytes; // exact contents
};

// Fields of the plug-in's exported version record.
struct Version {
    std::vector<RecordField> fields;
};

// One reference: where it is, what it is made from and holds, its flags.
struct Reference {
    Target ref;
    std::optional<std::string> base;
    std::optional<std::string> cell; // an alias, or "none"
    std::optional<RE::NiPoint3> position;
    std::optional<bool> disabled, persistent, deleted;
    std::vector<std::string> has, lacks;
};

// Deferred work as the game sees it: its timers and the tasks handed to its main thread.
struct Deferred {
    std::optional<std::int64_t> syncs, rescans, pending, offMainThread;
};

} // namespace expect

using Expectation = std::variant<expect::List, expect::Count, expect::Storage, expect::Artifacts, expect::Log,
                                 expect::Notification, expect::MessageBox, expect::Ended, expect::Settings,
                                 expect::Version, expect::Reference, expect::Deferred>;

// What a step does, one struct for each kind.
namespace step {

// A message of the script extender, by its type.
struct Message {
    std::uint32_t type = 0;
};

struct ModEvent {
    std::string event;
};

struct Move {
    std::string item;
    Target from, to;
    std::int32_t count = 1;
};

// An item lying in the world, picked up by an actor.
struct PickUp {
    Target loose, by;
};

struct Drop {
    std::string item;
    Target from;
    std::string as; // the alias the dropped reference gets; empty for none
};

struct Consume {
    std::string item;
    Target from;
    std::int32_t count = 1;
};

// The player enters a cell, with the followers who go along.
struct Enter {
    std::string cell;
    bool loaded = true; // false: the cell is still loading
    std::vector<std::string> followers;
};

struct FinishLoad {
    std::string cell;
};

// The container menu opens; a target of Kind::None: for no reference.
struct OpenMenu {
    Target container;
};

struct CloseMenu {};

struct Activate {
    Target target, by;
};

// An actor changes location; an empty location is none.
struct Location {
    Target actor;
    std::string location;
};

struct Join {
    Target follower;
};

struct Leave {
    Target follower;
};

struct Save {
    std::string slot;
};

struct Load {
    std::string slot;
    bool entersCell = true; // the player enters the saved cell, as the game puts them back
};

struct NewGame {};

// A native of the mod's script.
struct Call {
    std::string native;
    std::optional<Target> argument;
    std::optional<Returns> returns;
};

struct Wait {
    std::int64_t milliseconds = 0;
};

struct Expect {
    Expectation expectation;
};

// Events sent as they are, for the cases the game's own steps never make.

// A menu other than the container menu opens or closes.
struct OtherMenu {
    std::string menu;
    bool opening = true;
};

// `reference` names a reference's handle.
struct ContainerChanged {
    RawID item, oldContainer, newContainer, reference;
    std::int32_t count = 1;
};

// The player leaves a cell without entering another; empty: the player's cell.
struct LeaveCell {
    std::string cell;
};

// The world changed under the plug-in: services of the game go or come back,
// a reference is disabled, enabled or deleted.
struct TakeAway {
    std::vector<Service> services;
};

struct GiveBack {
    std::vector<Service> services;
};

struct Disable {
    Target ref;
};

struct Enable {
    Target ref;
};

struct Delete {
    Target ref;
};

// The mod's lists against where their artifacts are.
struct Audit {
    std::vector<std::string> drift; // the items whose drift the scenario shows on purpose
};

} // namespace step

using Action =
    std::variant<step::Message, step::ModEvent, step::Move, step::PickUp, step::Drop, step::Consume,
                 step::Enter, step::FinishLoad, step::OpenMenu, step::CloseMenu, step::Activate,
                 step::Location, step::Join, step::Leave, step::Save, step::Load, step::NewGame, step::Call,
                 step::Wait, step::Expect, step::OtherMenu, step::ContainerChanged, step::LeaveCell,
                 step::TakeAway, step::GiveBack, step::Disable, step::Enable, step::Delete, step::Audit>;

struct Step {
    std::uint32_t line = 0;
    std::string note; // shown with the step
    Action action;
    // The action when it is a T; none otherwise.
    template <class T> const T* As() const { return std::get_if<T>(&action); }
    std::string Text() const;
};

struct Scenario {
    std::string file; // as named to the user
    World world;
    std::vector<Step> steps;
    // Standard aliases and the forms the scenario names, for looking up kinds.
    const Form* FindForm(const std::string& alias) const;
    const Cell* FindCell(const std::string& alias) const;
    const Reference* FindReference(const std::string& alias) const;
};

// The mod's lists by their aliases, in the order they are shown.
inline constexpr const char* kStandardLists[] = {"listNew", "listFound", "listStored",
                                                 "listPersistentStorage"};
// What the file names a reference for the player.
inline constexpr const char* kPlayerAlias = "player";

// Bytes as a TOML basic string writes them ("\r\n"), cut after `limit` bytes.
std::string EscapedBytes(std::string_view bytes, std::size_t limit = 60);

// The largest scenario file read: a scenario is read whole, and its world and
// steps take several times its size in memory.
inline constexpr std::uintmax_t kMaxScenarioBytes = 64 * 1024 * 1024;

// Reads a scenario; throws Error for anything wrong in it.
Scenario Parse(std::string_view text, const std::string& file);
// Also throws Error when the path is no regular file, is larger than
// kMaxScenarioBytes or cannot be read.
Scenario ParseFile(const std::string& path);

} // namespace sim::scenario
