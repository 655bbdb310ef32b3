#pragma once
// A scenario: a small game world and the steps played in it, read from a TOML
// file. Everything a step names is checked here, so that a mistake in the file
// is told with its line before anything runs.

#include <RE/Skyrim.h>
#include <SKSE/SKSE.h>

#include "Kinds.h"
#include "World.h"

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

enum class Action {
    Message,
    ModEvent,
    Move,
    PickUp,
    Drop,
    Consume,
    Enter,
    FinishLoad,
    OpenMenu,
    CloseMenu,
    Activate,
    Location,
    Join,
    Leave,
    Save,
    Load,
    NewGame,
    Call,
    Wait,
    Expect,
    // Events the game sends on their own (see RawEvent below).
    OtherMenu,
    ContainerChanged,
    LeaveCell,
    TakeAway,
    GiveBack,
    Disable,
    Enable,
    Delete,
    Audit,
};

// What a native's result must be.
struct Returns {
    enum class Kind { Bool, Int, Reference, Actors } kind = Kind::Bool;
    bool boolean = false;
    std::int64_t integer = 0;
    Target reference;
    std::vector<std::string> actors;
};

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

// What an expectation about one reference checks; each is left out unless given.
struct ReferenceCheck {
    Target ref;
    std::optional<std::string> base;
    std::optional<std::string> cell; // an alias, or "none"
    std::optional<RE::NiPoint3> position;
    std::optional<bool> disabled, persistent, deleted;
};

// Deferred work as the game sees it: its timers and the tasks handed to its main thread.
struct DeferredCheck {
    std::optional<std::int64_t> syncs, rescans, pending, offMainThread;
};

struct Expectation {
    enum class Kind {
        List,
        Count,
        Storage,
        Artifacts,
        Log,
        Notification,
        MessageBox,
        Ended,
        Settings,
        Version,
        Reference,
        Deferred,
    } kind = Kind::List;
    std::string list;     // list alias
    std::string listName; // as the file names it
    std::vector<std::string> has, lacks;
    std::optional<std::int64_t> size;
    std::string item;
    Target in;
    std::optional<std::int64_t> equals;
    std::string cell;
    std::optional<std::int64_t> containers;
    std::optional<bool> disabled;
    std::string line, contains, text;
    bool present = true;
    std::optional<std::int64_t> count;
    // The log and the settings file.
    std::optional<std::string> after;  // log: the line comes after this whole line
    std::optional<std::string> bytes;  // exact contents
    std::optional<std::int64_t> lines; // log: how many lines
    bool ofStep = false;               // log: only what the step before this one wrote
    std::optional<bool> exists;        // settings
    std::vector<RecordField> record;
    ReferenceCheck reference;
    DeferredCheck deferred;
};

// Events sent as they are, for the cases the game's own steps never make.

// A form ID in a raw event: an alias (its form's ID, a reference or not), the
// storage in a cell, none (0), or a number written as it is.
struct RawID {
    Target target; // Kind::None without a number: 0
    std::optional<std::uint32_t> number;
    std::string Text() const;
};

struct RawEvent {
    // A menu other than the container menu: its name, and whether it opens.
    std::string menu;
    bool opening = true;
    // A container-changed event; `reference` names a reference's handle.
    RawID item, oldContainer, newContainer, reference;
    std::int32_t count = 1;
    // The cell a leave event names; empty: the player's cell.
    std::string cell;
};

struct Step {
    std::uint32_t line = 0;
    Action action = Action::Wait;
    std::uint32_t message = 0; // message type
    std::string name;          // message, mod event, save slot, native, alias made by a drop
    std::string item;
    Target from, to, target;
    std::int32_t count = 1;
    bool flag = true; // enter: cell fully loaded; load: the player enters its cell
    std::string cell, location, actor;
    std::int64_t milliseconds = 0;
    std::optional<Target> argument;
    std::optional<Returns> returns;
    std::vector<Service> services; // taken away or given back
    Expectation expect;
    RawEvent raw;
    std::vector<std::string> followers; // enter: the followers who go along
    std::vector<std::string> drift;     // audit: the items whose drift the scenario shows on purpose
    std::string note;                   // shown with the step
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
