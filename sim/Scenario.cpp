#include "Scenario.h"
#include "plugins/LoadOrder.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace sim::scenario {

Error::Error(std::string file_, std::uint32_t line_, std::string message_)
    : std::runtime_error(file_ + (line_ ? ":" + std::to_string(line_) : std::string()) + ": " + message_),
      file(std::move(file_)), line(line_), message(std::move(message_)) {}

namespace {

struct KindInfo {
    const char* name;
    FormKind kind;
};
constexpr KindInfo kKinds[] = {
    {"weapon", FormKind::Weapon},   {"armor", FormKind::Armor},         {"book", FormKind::Book},
    {"misc", FormKind::Misc},       {"potion", FormKind::Potion},       {"ingredient", FormKind::Ingredient},
    {"soulgem", FormKind::SoulGem}, {"keyword", FormKind::Keyword},     {"race", FormKind::Race},
    {"npc", FormKind::Npc},         {"container", FormKind::Container}, {"static", FormKind::Static},
    {"sound", FormKind::Sound},     {"location", FormKind::Location},   {"list", FormKind::List},
};

std::string KindList() {
    std::string text;
    for (auto& k : kKinds)
        text += (text.empty() ? "" : ", ") + std::string(k.name);
    return text;
}

struct MessageName {
    const char* name;
    std::uint32_t type;
};
constexpr MessageName kMessages[] = {
    {"postload", 0},   {"postpostload", 1}, {"preloadgame", 2}, {"postloadgame", 3}, {"savegame", 4},
    {"deletegame", 5}, {"inputloaded", 6},  {"newgame", 7},     {"dataloaded", 8},
};

std::string MessageText(std::uint32_t type) {
    for (auto& m : kMessages)
        if (m.type == type)
            return m.name;
    return std::to_string(type);
}

struct Native {
    const char* name;
    bool takesReference;
    std::optional<Returns::Kind> result;
};
constexpr Native kNatives[] = {
    {"Load", false, Returns::Kind::Bool},
    {"GetArtifactCount", false, Returns::Kind::Int},
    {"RescanStoredArtifacts", false, std::nullopt},
    {"RescanFoundArtifacts", false, std::nullopt},
    {"RescanNewArtifacts", false, std::nullopt},
    {"GetCellStorage", false, Returns::Kind::Reference},
    {"SyncCellStorage", false, std::nullopt},
    {"GetPlayerFollowers", false, Returns::Kind::Actors},
    {"GetCurrentContainer", false, Returns::Kind::Reference},
    {"RegisterPersistentStorage", true, std::nullopt},
};

struct ServiceName {
    const char* key;
    const char* text;
    Service service;
};
constexpr ServiceName kServices[] = {
    {"dataHandler", "the data handler", Service::DataHandler},
    {"player", "the player", Service::Player},
    {"processLists", "the process lists", Service::ProcessLists},
    {"eventSources", "the event sources", Service::EventSources},
    {"placing", "placing references", Service::Placing},
};

// Short names of the mod's lists in expectations.
const std::map<std::string, std::string> kListShorthands = {{"new", "listNew"},
                                                            {"found", "listFound"},
                                                            {"stored", "listStored"},
                                                            {"storages", "listPersistentStorage"}};

// The forms the mod needs, made when their file is loaded.
struct StandardForm {
    const char* alias;
    const char* file;
    RE::FormID localID;
    FormKind kind;
    const char* name;
};
constexpr StandardForm kStandardForms[] = {
    {"homeKeyword", "Skyrim.esm", 0x0FC1A3, FormKind::Keyword, "LocTypePlayerHouse"},
    {"armorRaceKeyword", "Skyrim.esm", 0x013794, FormKind::Keyword, "ActorTypeNPC"},
    {"includeKeyword", "Update.esm", 0xAFC11A, FormKind::Keyword, "TroveholdInclude"},
    {"excludeKeyword", "Update.esm", 0xAFC11C, FormKind::Keyword, "TroveholdExclude"},
    {"storageBase", "Trovehold.esp", 0x800, FormKind::Container, "Trovehold Storage"},
    {"listNew", "Trovehold.esp", 0x803, FormKind::List, "listNew"},
    {"listStored", "Trovehold.esp", 0x805, FormKind::List, "listStored"},
    {"listFound", "Trovehold.esp", 0x806, FormKind::List, "listFound"},
    {"listPersistentStorage", "Trovehold.esp", 0x807, FormKind::List, "listPersistentStorage"},
};

// A local ID not given in the file, until one is chosen.
constexpr RE::FormID kAutoID = 0xFFFFFFFF;

// The player's base and the player take these whatever the load order.
constexpr RE::FormID kPlayerBaseID = 0x00000007;

std::uint32_t LineOf(const toml::node& node) {
    return node.source().begin.line;
}

const char* TypeName(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a number";
    case toml::node_type::boolean:
        return "true or false";
    case toml::node_type::array:
        return "a list";
    case toml::node_type::table:
        return "a table";
    default:
        return "a date or time";
    }
}

// Reads one table, key by key; a key nobody asked for is an error.
class Reader {
public:
    Reader(const toml::table& table, const std::string& file, std::string what)
        : table_(table), file_(file), what_(std::move(what)) {}

    std::uint32_t Line() const { return LineOf(table_); }
    std::uint32_t Line(std::string_view key) const {
        auto* node = table_.get(key);
        return node ? LineOf(*node) : Line();
    }
    bool Has(std::string_view key) const { return table_.contains(key); }

    const toml::node* Get(std::string_view key) {
        used_.insert(std::string(key));
        return table_.get(key);
    }
    std::optional<std::string> String(std::string_view key) {
        auto* node = Get(key);
        if (!node)
            return std::nullopt;
        if (!node->is_string())
            TypeError(*node, key, "a string");
        return node->as_string()->get();
    }
    std::optional<bool> Bool(std::string_view key) {
        auto* node = Get(key);
        if (!node)
            return std::nullopt;
        if (!node->is_boolean())
            TypeError(*node, key, "true or false");
        return node->as_boolean()->get();
    }
    std::optional<std::int64_t> Int(std::string_view key) {
        auto* node = Get(key);
        if (!node)
            return std::nullopt;
        if (!node->is_integer())
            TypeError(*node, key, "an integer");
        return node->as_integer()->get();
    }
    std::optional<std::vector<std::string>> Strings(std::string_view key) {
        auto* node = Get(key);
        if (!node)
            return std::nullopt;
        std::vector<std::string> out;
        if (node->is_string()) {
            out.push_back(node->as_string()->get());
            return out;
        }
        if (!node->is_array())
            TypeError(*node, key, "a list of names");
        for (auto& element : *node->as_array()) {
            if (!element.is_string())
                TypeError(element, key, "a list of names");
            out.push_back(element.as_string()->get());
        }
        return out;
    }
    // A form ID: an integer (0x800 in TOML), or a hexadecimal string ("800", "0x800").
    std::optional<RE::FormID> ID(std::string_view key) {
        auto* node = Get(key);
        if (!node)
            return std::nullopt;
        std::int64_t value = -1;
        if (node->is_integer()) {
            value = node->as_integer()->get();
        } else if (node->is_string()) {
            auto text = node->as_string()->get();
            auto digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Fail(*node, "'" + std::string(key) +
                                "' must be a form ID, such as 0x800 or \"000800\", not \"" + text + "\"");
            value = std::stoll(digits, nullptr, 16);
        } else {
            TypeError(*node, key, "a form ID (an integer or a hexadecimal string)");
        }
        if (value < 0 || value > 0xFFFFFF)
            Fail(*node, "'" + std::string(key) + "' must be a local form ID from 0 to 0xFFFFFF");
        return static_cast<RE::FormID>(value);
    }
    const toml::table* Table(std::string_view key) {
        auto* node = Get(key);
        if (!node)
            return nullptr;
        if (!node->is_table())
            TypeError(*node, key, "a table");
        return node->as_table();
    }
    void Finish(std::string_view allowed) const {
        for (auto& [key, value] : table_) {
            if (used_.count(std::string(key.str())))
                continue;
            Fail(value, "unknown key '" + std::string(key.str()) + "' in " + what_ +
                            (allowed.empty() ? "" : " (it may have: " + std::string(allowed) + ")"));
        }
    }

    [[noreturn]] void Fail(const toml::node& node, const std::string& message) const {
        throw Error(file_, LineOf(node), message);
    }
    [[noreturn]] void Fail(std::string_view key, const std::string& message) const {
        throw Error(file_, Line(key), message);
    }
    [[noreturn]] void FailAt(std::uint32_t line, const std::string& message) const {
        throw Error(file_, line, message);
    }
    [[noreturn]] void TypeError(const toml::node& node, std::string_view key, const char* expected) const {
        Fail(node,
             "'" + std::string(key) + "' in " + what_ + " must be " + expected + ", not " + TypeName(node));
    }

    // A table's entries in the order of the file, not of their names.
    static std::vector<std::pair<std::string, const toml::node*>> Ordered(const toml::table& table) {
        std::vector<std::pair<std::string, const toml::node*>> entries;
        for (auto& [key, value] : table)
            entries.emplace_back(std::string(key.str()), &value);
        std::stable_sort(entries.begin(), entries.end(), [](auto& a, auto& b) {
            auto pa = a.second->source().begin, pb = b.second->source().begin;
            return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
        });
        return entries;
    }

private:
    const toml::table& table_;
    const std::string& file_;
    std::string what_;
    std::set<std::string> used_;
};

// What an alias names, known before the tables are read in full.
struct Symbol {
    enum class Section { Form, Cell, Reference, Player, Dropped } section;
    FormKind kind = FormKind::Misc; // a form's kind, or a reference's base kind
    std::uint32_t line = 0;
};

// TOML allows characters beyond ASCII only inside strings and comments. The
// TOML library (3.3) reaches an unreachable point on some of them where it
// expects white space (U+00A1, U+FEF8 and others), which is undefined
// behaviour, so such text is refused here first. Returns the line of the first
// one, or 0.
std::uint32_t LineOfStrayCharacter(std::string_view text) {
    std::uint32_t line = 1;
    std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; // a byte order mark is allowed
    auto at = [&](std::string_view token) { return text.substr(i, token.size()) == token; };
    // Moves past the end of a string whose opening quotes were just passed.
    auto skipString = [&](std::string_view close, bool escapes, bool multiLine) {
        while (i < text.size()) {
            if (at(close)) {
                i += close.size();
                return;
            }
            char c = text[i];
            if (c == '\n') {
                if (!multiLine)
                    return; // unterminated: the parser tells
                ++line;
            }
            i += escapes && c == '\\' && i + 1 < text.size() && text[i + 1] != '\n' ? 2 : 1;
        }
    };
    // A quote opens a string only where TOML has a key or a value: at the start
    // of a line or after one of "=[,{.". Elsewhere (as in `x = 0"""`) the
    // library reads on past it as plain text, so the scan does too.
    char previous = '\n';
    auto opensString = [&] { return std::string_view("\n=[,{.").find(previous) != std::string_view::npos; };
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            previous = '\n';
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if ((c == '"' || c == '\'') && !opensString()) {
            previous = c;
            ++i;
            continue;
        }
        previous = c;
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (at("\"\"\"")) {
            i += 3;
            skipString("\"\"\"", true, true);
        } else if (c == '"') {
            ++i;
            skipString("\"", true, false);
        } else if (at("'''")) {
            i += 3;
            skipString("'''", false, true);
        } else if (c == '\'') {
            ++i;
            skipString("'", false, false);
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            return line;
        } else {
            ++i;
        }
    }
    return 0;
}

class Parser {
public:
    Parser(std::string_view text, const std::string& file) : file_(file) {
        scenario_.file = file;
        if (auto line = LineOfStrayCharacter(text))
            throw Error(file, line, "a character beyond ASCII outside a string or comment");
        try {
            root_ = toml::parse(text, file);
        } catch (const toml::parse_error& e) {
            throw Error(file, e.source().begin.line, std::string(e.description()));
        }
    }

    Scenario Run() {
        Reader top(root_, file_, "the scenario");
        auto* world = top.Table("world");
        if (!world)
            throw Error(file_, 0, "the scenario has no [world] table");
        ReadWorld(*world);
        if (auto* steps = top.Get("step")) {
            if (!steps->is_array_of_tables())
                top.Fail(*steps, "steps are written as [[step]] tables");
            for (auto& step : *steps->as_array())
                scenario_.steps.push_back(ReadStep(*step.as_table()));
        }
        top.Finish("[world] and [[step]]");
        return std::move(scenario_);
    }

private:
    // --- The world ---------------------------------------------------------

    void ReadWorld(const toml::table& table) {
        Reader r(table, file_, "[world]");
        auto& w = scenario_.world;
        if (auto edition = r.String("edition")) {
            if (*edition == "SE")
                w.edition = sim::Edition::SE;
            else if (*edition == "AE")
                w.edition = sim::Edition::AE;
            else if (*edition == "VR")
                w.edition = sim::Edition::VR;
            else
                r.Fail("edition", "edition must be SE, AE or VR, not \"" + *edition + "\"");
        }
        ReadData(r);
        // The scenario's own forms go to a file of their own unless told otherwise.
        w.files = r.Strings("files").value_or(
            std::vector<std::string>{"Skyrim.esm", "Update.esm", "Trovehold.esp", "Scenario.esp"});
        if (w.data) {
            // The Data folder's full files take the first load indices; light ones need none.
            auto own = std::move(w.files);
            w.files = dataFull_;
            for (auto& f : own)
                if (!IsDataFile(f))
                    w.files.push_back(f);
        }
        if (w.files.empty())
            r.Fail("files", "the load order needs at least one file");
        if (w.files.size() >= 0xFE)
            r.Fail("files", "the load order holds at most 253 files");
        for (std::size_t i = 0; i < w.files.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (w.files[i] == w.files[j])
                    r.Fail("files", "the file " + w.files[i] + " is in the load order twice");
        w.standardForms = r.Bool("standard").value_or(true);
        w.settings = r.String("settings");
        ReadBrokenStart(r);
        w.taskInterface = r.Bool("taskInterface").value_or(true);

        auto* forms = r.Table("forms");
        auto* cells = r.Table("cells");
        auto* refs = r.Table("references");
        auto* player = r.Table("player");
        auto* lists = r.Table("lists");
        auto* dataForms = r.Table("dataForms");
        r.Finish("edition, files, standard, settings, settingsUnreadable, documents, missing, refuse, "
                 "dropEmptiedEntries, taskInterface, "
                 "forms, cells, references, player, lists, data, plugins, dataForms");

        symbols_[kPlayerAlias] = {Symbol::Section::Player, FormKind::Npc, 0};
        if (w.standardForms)
            AddStandardForms();
        if (dataForms)
            ReadDataForms(r, *dataForms);
        // Every alias first, so that the tables may name each other in any order.
        if (forms)
            for (auto& [alias, node] : Reader::Ordered(*forms))
                DeclareForm(alias, *node);
        if (cells)
            for (auto& [alias, node] : Reader::Ordered(*cells))
                Declare(alias, {Symbol::Section::Cell, FormKind::Location, LineOf(*node)});
        if (refs)
            for (auto& [alias, node] : Reader::Ordered(*refs))
                DeclareReference(alias, *node);

        if (forms)
            for (auto& [alias, node] : Reader::Ordered(*forms))
                ReadForm(alias, *node->as_table());
        if (cells)
            for (auto& [alias, node] : Reader::Ordered(*cells))
                ReadCell(alias, *node);
        if (refs)
            for (auto& [alias, node] : Reader::Ordered(*refs))
                ReadReference(alias, *node->as_table());
        if (player)
            ReadPlayer(*player);
        if (lists)
            ReadLists(*lists);
        AssignIDs();
    }

    // What the game lacks or refuses at the start, and how it keeps inventories.
    void ReadBrokenStart(Reader& r) {
        auto& w = scenario_.world;
        w.settingsUnreadable = r.Bool("settingsUnreadable").value_or(false);
        if (w.settingsUnreadable && w.settings)
            r.Fail("settingsUnreadable", "settingsUnreadable = true puts a folder where the settings file "
                                         "would be; leave 'settings' out with it");
        if (r.Has("missing"))
            w.missing = ReadServices(r, "missing");
        for (auto& name : r.Strings("refuse").value_or(std::vector<std::string>{})) {
            if (name == "listener")
                w.refuseListener = true;
            else if (name == "papyrus")
                w.refusePapyrus = true;
            else
                r.Fail("refuse",
                       "the script extender refuses \"listener\" or \"papyrus\", not \"" + name + "\"");
        }
        w.dropEmptiedEntries = r.Bool("dropEmptiedEntries").value_or(false);
        w.documents = r.Bool("documents").value_or(true);
    }

    std::vector<Service> ReadServices(Reader& r, std::string_view key) {
        std::vector<Service> out;
        auto names = r.Strings(key);
        if (!names || names->empty())
            r.Fail(key, "'" + std::string(key) + "' needs at least one of: " + ServiceList());
        for (auto& name : *names) {
            auto* found = std::find_if(std::begin(kServices), std::end(kServices),
                                       [&](auto& x) { return name == x.key; });
            if (found == std::end(kServices))
                r.Fail(key, "unknown game service \"" + name + "\" (one of: " + ServiceList() + ")");
            out.push_back(found->service);
        }
        return out;
    }

    static std::string ServiceList() {
        std::string text;
        for (auto& x : kServices)
            text += (text.empty() ? "" : ", ") + std::string(x.key);
        return text;
    }

    // The data file's entries of any list, the mod's own included.
    void ReadLists(const toml::table& table) {
        Reader r(table, file_, "[world.lists]");
        for (auto& entry : Reader::Ordered(table)) {
            // Named, not bound: a lambda below uses it.
            const std::string& alias = entry.first;
            const toml::node* node = entry.second;
            auto it = symbols_.find(alias);
            if (it == symbols_.end() || it->second.section != Symbol::Section::Form ||
                it->second.kind != FormKind::List)
                r.Fail(*node, "'" + alias + "' in [world.lists] is not a list");
            auto& form = *std::find_if(scenario_.world.forms.begin(), scenario_.world.forms.end(),
                                       [&](const Form& f) { return f.alias == alias; });
            if (!form.members.empty())
                r.Fail(*node, "list '" + alias + "' has its entries already on line " +
                                  std::to_string(form.line) + "; give them in one place");
            form.members = ListMembers(r, alias, alias);
        }
    }

    // A list's data-file entries: forms, references, other lists, itself.
    std::vector<std::string> ListMembers(Reader& r, std::string_view key, const std::string& list) {
        std::vector<std::string> members;
        for (auto& m : r.Strings(key).value_or(std::vector<std::string>{})) {
            auto it = symbols_.find(m);
            if (it == symbols_.end())
                r.Fail(key, "unknown form or reference '" + m + "' in list '" + list + "'");
            auto section = it->second.section;
            if (section != Symbol::Section::Form && section != Symbol::Section::Reference)
                r.Fail(key,
                       "list '" + list + "' holds forms and references, and '" + m + "' is " +
                           (section == Symbol::Section::Cell     ? "a cell"
                            : section == Symbol::Section::Player ? "the player, made when the game starts"
                                                                 : "not one"));
            members.push_back(m);
        }
        return members;
    }

    // data: the folder, relative to the scenario's own; plugins: its active
    // files (default: every plug-in file of the folder).
    void ReadData(Reader& r) {
        auto& w = scenario_.world;
        auto data = r.String("data");
        auto plugins = r.Strings("plugins");
        if (!data) {
            if (plugins)
                r.Fail("plugins", "plugins names the active files of a Data folder: give data as well");
            return;
        }
        auto dir = std::filesystem::path(*data);
        if (dir.is_relative())
            dir = std::filesystem::path(file_).parent_path() / dir;
        sim::plugins::LoadOrderSources sources;
        sources.dataDir = dir;
        sources.active = plugins;
        try {
            auto order = sim::plugins::ResolveLoadOrder(sources);
            for (auto& note : order.notes)
                if (note.find("not in the Data folder") != std::string::npos)
                    r.Fail("plugins", note);
            for (auto& path : order.files) {
                w.dataFiles.push_back(path.string());
                if (!sim::plugins::PluginFile::Open(path).IsLight())
                    dataFull_.push_back(path.filename().string());
            }
        } catch (const sim::plugins::FileError& e) {
            r.Fail("data", std::string("the Data folder cannot be read: ") + e.what());
        }
        w.data = dir.string();
    }

    bool IsDataFile(const std::string& name) const {
        for (auto& f : dataFull_)
            if (sim::plugins::SameName(f, name))
                return true;
        return false;
    }

    // dataForms: aliases of the Data folder's forms, by editor ID.
    void ReadDataForms(Reader& r, const toml::table& table) {
        auto& w = scenario_.world;
        if (!w.data)
            r.Fail("dataForms", "dataForms names forms of a Data folder: give data as well");
        std::vector<std::string> wanted;
        for (auto& [alias, node] : Reader::Ordered(table)) {
            if (!node->is_string())
                r.Fail(*node, "the editor ID of '" + alias + "' in dataForms must be a string, not " +
                                  TypeName(*node));
            wanted.push_back(node->as_string()->get());
        }
        std::vector<std::pair<std::string, sim::plugins::Signature>> found;
        try {
            std::vector<std::filesystem::path> files(w.dataFiles.begin(), w.dataFiles.end());
            found = sim::plugins::ScanEditorIDs(files, wanted);
        } catch (const sim::plugins::FileError& e) {
            r.Fail("data", std::string("the Data folder cannot be read: ") + e.what());
        }
        std::size_t i = 0;
        for (auto& [alias, node] : Reader::Ordered(table)) {
            auto& editorID = wanted[i++];
            auto it = std::find_if(found.begin(), found.end(), [&](auto& f) { return f.first == editorID; });
            if (it == found.end())
                r.Fail(*node, "no form of the Data folder has the editor ID " + editorID);
            auto kind = DataKind(it->second);
            if (!kind)
                r.Fail(*node, editorID + " is a " + sim::plugins::SignatureText(it->second) +
                                  " record, which a scenario cannot name");
            Declare(alias, {Symbol::Section::Form, *kind, LineOf(*node)});
            w.dataForms.push_back({alias, editorID, *kind});
        }
    }

    static std::optional<FormKind> DataKind(sim::plugins::Signature type) {
        using sim::plugins::Sig;
        switch (type) {
        case Sig("WEAP"):
            return FormKind::Weapon;
        case Sig("ARMO"):
            return FormKind::Armor;
        case Sig("BOOK"):
            return FormKind::Book;
        case Sig("MISC"):
            return FormKind::Misc;
        case Sig("ALCH"):
            return FormKind::Potion;
        case Sig("INGR"):
            return FormKind::Ingredient;
        case Sig("SLGM"):
            return FormKind::SoulGem;
        case Sig("KYWD"):
            return FormKind::Keyword;
        case Sig("RACE"):
            return FormKind::Race;
        case Sig("NPC_"):
            return FormKind::Npc;
        case Sig("CONT"):
            return FormKind::Container;
        case Sig("STAT"):
            return FormKind::Static;
        case Sig("SNDR"):
            return FormKind::Sound;
        case Sig("LCTN"):
            return FormKind::Location;
        default:
            return std::nullopt;
        }
    }

    void AddStandardForms() {
        auto& w = scenario_.world;
        for (auto& s : kStandardForms) {
            if (std::find(w.files.begin(), w.files.end(), s.file) == w.files.end())
                continue;
            // The Data folder's own files hold what they hold, as in the game.
            if (IsDataFile(s.file))
                continue;
            Form f;
            f.alias = s.alias;
            f.kind = s.kind;
            f.file = s.file;
            f.localID = s.localID;
            f.name = s.kind == FormKind::List ? "" : s.name;
            symbols_[f.alias] = {Symbol::Section::Form, f.kind, 0};
            explicitIDs_.push_back({f.file, f.localID, 0, f.alias});
            w.forms.push_back(std::move(f));
        }
    }

    void Declare(const std::string& alias, Symbol symbol) {
        if (alias.empty() || alias.find(':') != std::string::npos || alias == "none")
            throw Error(file_, symbol.line,
                        "'" + alias + "' cannot be an alias (no colon, not empty, not none)");
        auto [it, inserted] = symbols_.emplace(alias, symbol);
        if (!inserted) {
            auto& old = it->second;
            std::string where = old.section == Symbol::Section::Player ? "names the player"
                                : old.line == 0                        ? "is one of the standard forms"
                                                : "is already used on line " + std::to_string(old.line);
            throw Error(file_, symbol.line, "the alias '" + alias + "' " + where);
        }
    }

    void DeclareForm(const std::string& alias, const toml::node& node) {
        if (!node.is_table())
            throw Error(file_, LineOf(node),
                        "form '" + alias + "' must be a table, such as { type = \"misc\" }");
        auto* type = node.as_table()->get("type");
        if (!type)
            throw Error(file_, LineOf(node), "form '" + alias + "' has no type (one of: " + KindList() + ")");
        if (!type->is_string())
            throw Error(file_, LineOf(*type), "the type of form '" + alias + "' must be a string");
        auto name = type->as_string()->get();
        auto* info =
            std::find_if(std::begin(kKinds), std::end(kKinds), [&](auto& k) { return name == k.name; });
        if (info == std::end(kKinds))
            throw Error(file_, LineOf(*type),
                        "form '" + alias + "' has the unknown type \"" + name + "\" (one of: " + KindList() +
                            ")");
        Declare(alias, {Symbol::Section::Form, info->kind, LineOf(node)});
    }

    void DeclareReference(const std::string& alias, const toml::node& node) {
        if (!node.is_table())
            throw Error(file_, LineOf(node),
                        "reference '" + alias + "' must be a table, such as { base = \"chest\" }");
        auto* base = node.as_table()->get("base");
        if (!base || !base->is_string())
            throw Error(file_, base ? LineOf(*base) : LineOf(node),
                        "reference '" + alias + "' needs a base, the alias of a form");
        auto baseAlias = base->as_string()->get();
        auto it = symbols_.find(baseAlias);
        if (it == symbols_.end() || it->second.section != Symbol::Section::Form)
            throw Error(file_, LineOf(*base),
                        "unknown form '" + baseAlias + "' as base of reference '" + alias + "'");
        auto kind = it->second.kind;
        if (!IsItemKind(kind) && kind != FormKind::Container && kind != FormKind::Npc &&
            kind != FormKind::Static)
            throw Error(file_, LineOf(*base),
                        "reference '" + alias + "' cannot be placed: its base '" + baseAlias + "' is a " +
                            KindName(kind));
        Declare(alias, {Symbol::Section::Reference, kind, LineOf(node)});
    }

    void ReadForm(const std::string& alias, const toml::table& table) {
        Form f;
        f.alias = alias;
        f.line = LineOf(table);
        f.kind = symbols_[alias].kind;
        Reader r(table, file_, std::string(KindName(f.kind)) + " '" + alias + "'");
        r.Get("type");
        ReadPlace(r, f.file, f.localID, f.alias);
        f.name = r.String("name").value_or("");
        f.playable = r.Bool("playable").value_or(true);
        for (auto& k : r.Strings("keywords").value_or(std::vector<std::string>{}))
            f.keywords.push_back(Expect(r, "keywords", k, FormKind::Keyword));
        std::string allowed = "type, file, id, name, playable, keywords";
        switch (f.kind) {
        case FormKind::Weapon:
            f.bound = r.Bool("bound").value_or(false);
            f.cantDrop = r.Bool("cantDrop").value_or(false);
            allowed += ", bound, cantDrop";
            break;
        case FormKind::Armor:
            if (auto race = r.String("race"))
                f.race = Expect(r, "race", *race, FormKind::Race);
            allowed += ", race";
            break;
        case FormKind::Npc:
            if (auto race = r.String("race"))
                f.race = Expect(r, "race", *race, FormKind::Race);
            f.contents = ReadContents(r, "inventory", false);
            allowed += ", race, inventory";
            break;
        case FormKind::Container:
            f.contents = ReadContents(r, "inventory", false);
            allowed += ", inventory";
            break;
        case FormKind::Book:
            f.teachesSpell = r.Bool("teachesSpell").value_or(false);
            if (auto art = r.String("inventoryArt")) {
                auto it = symbols_.find(*art);
                if (it != symbols_.end()) {
                    f.inventoryArt = Expect(r, "inventoryArt", *art, FormKind::Static);
                } else {
                    // A model path: the static that shows it is made here.
                    Form art_;
                    art_.alias = alias + ".art";
                    art_.kind = FormKind::Static;
                    art_.file = f.file;
                    art_.localID = kAutoID;
                    art_.model = *art;
                    art_.line = r.Line("inventoryArt");
                    Declare(art_.alias, {Symbol::Section::Form, FormKind::Static, art_.line});
                    f.inventoryArt = art_.alias;
                    implicitForms_.push_back(std::move(art_));
                }
            }
            if (auto sound = r.String("pickupSound"))
                f.pickupSound = Expect(r, "pickupSound", *sound, FormKind::Sound);
            allowed += ", teachesSpell, inventoryArt (a static or a model path), pickupSound";
            break;
        case FormKind::Static:
            f.model = r.String("model").value_or("");
            allowed += ", model";
            break;
        case FormKind::List:
            f.members = ListMembers(r, "forms", alias);
            allowed += ", forms";
            break;
        default:
            break;
        }
        r.Finish(allowed);
        scenario_.world.forms.push_back(std::move(f));
        for (auto& implicit : implicitForms_)
            scenario_.world.forms.push_back(std::move(implicit));
        implicitForms_.clear();
    }

    void ReadCell(const std::string& alias, const toml::node& node) {
        if (!node.is_table())
            throw Error(file_, LineOf(node),
                        "cell '" + alias + "' must be a table, such as { interior = true }");
        Reader r(*node.as_table(), file_, "cell '" + alias + "'");
        Cell c;
        c.alias = alias;
        c.line = LineOf(node);
        ReadPlace(r, c.file, c.localID, c.alias);
        c.name = r.String("name").value_or(alias);
        auto home = r.Bool("home").value_or(false);
        c.interior = r.Bool("interior").value_or(home);
        if (auto location = r.String("location")) {
            if (home)
                r.Fail("location",
                       "cell '" + alias + "' has both home and location; a home makes its own location");
            c.location = Expect(r, "location", *location, FormKind::Location);
        }
        r.Finish("name, file, id, interior, location, home");
        if (home) {
            // A location of its own, carrying the home keyword.
            if (!symbols_.count("homeKeyword"))
                r.Fail(node, "home = true needs the keyword homeKeyword (Skyrim.esm 0x0FC1A3), which is not "
                             "made here");
            Form location;
            location.alias = alias + ".location";
            location.kind = FormKind::Location;
            location.file = c.file;
            location.localID = kAutoID;
            location.name = c.name;
            location.keywords = {"homeKeyword"};
            location.line = c.line;
            Declare(location.alias, {Symbol::Section::Form, FormKind::Location, c.line});
            c.location = location.alias;
            scenario_.world.forms.push_back(std::move(location));
        }
        scenario_.world.cells.push_back(std::move(c));
    }

    void ReadReference(const std::string& alias, const toml::table& table) {
        Reader r(table, file_, "reference '" + alias + "'");
        Reference ref;
        ref.alias = alias;
        ref.line = LineOf(table);
        ref.base = *r.String("base");
        auto kind = symbols_[alias].kind;
        ref.actor = kind == FormKind::Npc;
        if (auto cell = r.String("cell"))
            ref.cell = ExpectCell(r, "cell", *cell);
        if (r.Has("id") || r.Has("file")) {
            std::string file;
            RE::FormID local = 0;
            if (!r.Has("id"))
                r.Fail("file", "reference '" + alias + "' names a file but no id");
            ReadPlace(r, file, local, alias);
            ref.id = std::pair(file, local);
        }
        ref.disabled = r.Bool("disabled").value_or(false);
        ref.deleted = r.Bool("deleted").value_or(false);
        ref.position = ReadPosition(r);
        std::string allowed = "base, cell, file, id, position, disabled, deleted";
        if (kind == FormKind::Container || kind == FormKind::Npc) {
            ref.inventory = ReadContents(r, "inventory", true);
            allowed += ", inventory";
        }
        if (ref.actor) {
            ref.teammate = r.Bool("teammate").value_or(false);
            ref.highProcess = r.Bool("highProcess").value_or(true);
            allowed += ", teammate, highProcess";
        }
        r.Finish(allowed);
        scenario_.world.references.push_back(std::move(ref));
    }

    void ReadPlayer(const toml::table& table) {
        Reader r(table, file_, "[world.player]");
        auto& p = scenario_.world.player;
        if (auto cell = r.String("cell"))
            p.cell = ExpectCell(r, "cell", *cell);
        p.inventory = ReadContents(r, "inventory", true);
        p.position = ReadPosition(r);
        r.Finish("cell, position, inventory");
    }

    // `item = count`, in the order written. A base container's count is
    // positive. A reference's entry is a change entry: any count (0 or below
    // against the base container), `{ count = N, leveled = true }`, or a list
    // of these for several entries of one item.
    Contents ReadContents(Reader& r, std::string_view key, bool changeEntries) {
        Contents out;
        auto* table = r.Table(key);
        if (!table)
            return out;
        const std::string forms = changeEntries ? "a count, { count = N, leveled = true } or a list of them"
                                                : "a positive count or a list of them";
        for (auto& item : Reader::Ordered(*table)) {
            // Named, not bound: the lambda below uses it.
            const std::string& name = item.first;
            const toml::node* value = item.second;
            ExpectItem(LineOf(*value), name);
            auto entry = [&](const toml::node& node) {
                InventoryEntry e{name, 0, false};
                const toml::node* count = &node;
                if (node.is_table() && changeEntries) {
                    Reader er(*node.as_table(), file_, "the entry of '" + name + "'");
                    count = er.Get("count");
                    if (!count)
                        r.Fail(node, "the entry of '" + name + "' needs 'count'");
                    e.leveled = er.Bool("leveled").value_or(false);
                    er.Finish("count, leveled");
                }
                if (!count->is_integer())
                    r.Fail(*count,
                           "the count of '" + name + "' must be " + forms + ", not " + TypeName(*count));
                auto n = count->as_integer()->get();
                if (n < (changeEntries ? -0x80000000ll : 1) || n > 0x7FFFFFFF)
                    r.Fail(*count, "the count of '" + name + "' must be " +
                                       (changeEntries ? "a 32-bit integer" : "a positive integer"));
                e.count = static_cast<std::int32_t>(n);
                out.push_back(std::move(e));
            };
            if (!value->is_array()) {
                entry(*value);
                continue;
            }
            if (value->as_array()->empty())
                r.Fail(*value, "the entries of '" + name + "' are an empty list");
            for (auto& element : *value->as_array()) {
                if (element.is_array())
                    r.Fail(element,
                           "the count of '" + name + "' must be " + forms + ", not a list in a list");
                entry(element);
            }
        }
        return out;
    }

    // File and local ID; the ID is given later when it is left out.
    void ReadPlace(Reader& r, std::string& file, RE::FormID& local, const std::string& alias) {
        auto& files = scenario_.world.files;
        if (auto f = r.String("file")) {
            if (std::find(files.begin(), files.end(), *f) == files.end())
                r.Fail("file", "the file " + *f + " of '" + alias + "' is not in the load order");
            file = *f;
        } else {
            file = files.back();
        }
        if (auto id = r.ID("id")) {
            local = *id;
            explicitIDs_.push_back({file, local, r.Line("id"), alias});
        } else {
            local = kAutoID;
        }
    }

    struct ExplicitID {
        std::string file;
        RE::FormID local;
        std::uint32_t line;
        std::string alias;
    };

    RE::FormID FullID(const std::string& file, RE::FormID local) const {
        auto& files = scenario_.world.files;
        auto index = std::find(files.begin(), files.end(), file) - files.begin();
        return (static_cast<RE::FormID>(index) << 24) | (local & 0x00FFFFFF);
    }

    void AssignIDs() {
        std::map<RE::FormID, const ExplicitID*> used;
        used[kPlayerBaseID] = nullptr;
        used[sim::kPlayerFormID] = nullptr;
        for (auto& e : explicitIDs_) {
            auto full = FullID(e.file, e.local);
            if (full == 0)
                throw Error(file_, e.line,
                            "the form ID of '" + e.alias + "' is 00000000, which names no form");
            auto [it, inserted] = used.emplace(full, &e);
            if (inserted)
                continue;
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", full);
            if (!it->second)
                throw Error(file_, e.line,
                            "the form ID " + std::string(hex) + " of '" + e.alias +
                                "' belongs to the player or the player's base");
            auto& other = *it->second;
            throw Error(file_, e.line,
                        "duplicate form ID " + std::string(hex) + ": '" + e.alias + "' and '" + other.alias +
                            "'" +
                            (other.line ? " (line " + std::to_string(other.line) + ")"
                                        : " (a standard form of " + other.file + ")"));
        }
        std::map<std::string, RE::FormID> next;
        auto give = [&](const std::string& file, RE::FormID& local, std::uint32_t line) {
            if (local != kAutoID)
                return;
            auto& free = next.try_emplace(file, 0x800).first->second;
            while (used.count(FullID(file, free)))
                ++free;
            if (free > 0xFFFFFF)
                throw Error(file_, line, "no free form ID left in " + file);
            local = free;
            used.emplace(FullID(file, local), nullptr);
        };
        auto& w = scenario_.world;
        for (auto& f : w.forms)
            give(f.file, f.localID, f.line);
        for (auto& c : w.cells)
            give(c.file, c.localID, c.line);
    }

    // --- Names -------------------------------------------------------------

    const Symbol& Lookup(Reader& r, std::string_view key, const std::string& alias, const char* what) {
        auto it = symbols_.find(alias);
        if (it == symbols_.end())
            r.Fail(key, "unknown " + std::string(what) + " '" + alias + "'");
        return it->second;
    }

    std::string Expect(Reader& r, std::string_view key, const std::string& alias, FormKind kind) {
        auto& s = Lookup(r, key, alias, "form");
        if (s.section != Symbol::Section::Form || s.kind != kind)
            r.Fail(key, "'" + alias + "' is not a " + KindName(kind));
        return alias;
    }

    void ExpectItem(std::uint32_t line, const std::string& alias) {
        auto it = symbols_.find(alias);
        if (it == symbols_.end())
            throw Error(file_, line, "unknown item '" + alias + "'");
        if (it->second.section != Symbol::Section::Form || !IsItemKind(it->second.kind))
            throw Error(file_, line,
                        "'" + alias +
                            "' is not an item (weapon, armor, book, misc, potion, ingredient or soulgem)");
    }

    std::string ExpectItem(Reader& r, std::string_view key, const std::string& alias) {
        ExpectItem(r.Line(key), alias);
        return alias;
    }

    std::string ExpectCell(Reader& r, std::string_view key, const std::string& alias) {
        auto& s = Lookup(r, key, alias, "cell");
        if (s.section != Symbol::Section::Cell)
            r.Fail(key, "'" + alias + "' is not a cell");
        return alias;
    }

    enum class TargetUse { Any, Actor, Loose, Container };

    Target ReadTarget(Reader& r, std::string_view key, const std::string& text, TargetUse use,
                      bool noneAllowed = false) {
        Target t;
        if (text == "none" && noneAllowed)
            return t;
        if (text.rfind("storage:", 0) == 0) {
            if (use == TargetUse::Actor || use == TargetUse::Loose)
                r.Fail(key, "'" + std::string(key) + "' must name " +
                                (use == TargetUse::Actor ? "an actor" : "an item lying in the world") +
                                ", not a storage container");
            t.kind = Target::Kind::Storage;
            t.name = ExpectCell(r, key, text.substr(8));
            return t;
        }
        auto& s = Lookup(r, key, text, "reference");
        bool ok = false;
        switch (s.section) {
        case Symbol::Section::Player:
            ok = use != TargetUse::Loose;
            break;
        case Symbol::Section::Reference:
            ok = use == TargetUse::Any || (use == TargetUse::Actor && s.kind == FormKind::Npc) ||
                 (use == TargetUse::Loose && IsItemKind(s.kind)) ||
                 (use == TargetUse::Container && (s.kind == FormKind::Container || s.kind == FormKind::Npc));
            break;
        case Symbol::Section::Dropped:
            ok = use == TargetUse::Any || use == TargetUse::Loose;
            break;
        default:
            r.Fail(key, "'" + text + "' is a " +
                            (s.section == Symbol::Section::Cell ? std::string("cell")
                                                                : std::string(KindName(s.kind))) +
                            ", not a reference" + (noneAllowed ? " (or none)" : ""));
        }
        if (!ok) {
            const char* wanted = use == TargetUse::Actor   ? "an actor"
                                 : use == TargetUse::Loose ? "an item lying in the world"
                                                           : "a container or an actor";
            r.Fail(key, "'" + text + "' is not " + std::string(wanted));
        }
        t.kind = Target::Kind::Alias;
        t.name = text;
        return t;
    }

    Target RequiredTarget(Reader& r, std::string_view key, TargetUse use, const char* what) {
        auto text = r.String(key);
        if (!text)
            r.FailAt(r.Line(), std::string(what) + " needs '" + std::string(key) + "'");
        return ReadTarget(r, key, *text, use);
    }

    // --- Steps -------------------------------------------------------------

    struct ActionKey {
        const char* key;
        Action action;
    };
    static constexpr ActionKey kActions[] = {
        {"message", Action::Message},   {"kid", Action::ModEvent},      {"modevent", Action::ModEvent},
        {"move", Action::Move},         {"pickup", Action::PickUp},     {"drop", Action::Drop},
        {"consume", Action::Consume},   {"enter", Action::Enter},       {"finishload", Action::FinishLoad},
        {"open", Action::OpenMenu},     {"close", Action::CloseMenu},   {"activate", Action::Activate},
        {"location", Action::Location}, {"join", Action::Join},         {"leave", Action::Leave},
        {"save", Action::Save},         {"load", Action::Load},         {"newgame", Action::NewGame},
        {"call", Action::Call},         {"wait", Action::Wait},         {"expect", Action::Expect},
        {"takeAway", Action::TakeAway}, {"giveBack", Action::GiveBack}, {"disable", Action::Disable},
        {"enable", Action::Enable},     {"delete", Action::Delete},     {"audit", Action::Audit},
    };
    // Events on their own.
    static constexpr ActionKey kEventActions[] = {
        {"openmenu", Action::OtherMenu},
        {"closemenu", Action::OtherMenu},
        {"containerchanged", Action::ContainerChanged},
        {"leavecell", Action::LeaveCell},
    };
    static const std::vector<ActionKey>& AllActions() {
        static const std::vector<ActionKey> all = [] {
            std::vector<ActionKey> keys(std::begin(kActions), std::end(kActions));
            keys.insert(keys.end(), std::begin(kEventActions), std::end(kEventActions));
            return keys;
        }();
        return all;
    }

    static std::string ActionList() {
        std::string text;
        for (auto& a : AllActions())
            text += (text.empty() ? "" : ", ") + std::string(a.key);
        return text;
    }

    Step ReadStep(const toml::table& table) {
        Step s;
        s.line = LineOf(table);
        const ActionKey* found = nullptr;
        for (auto& a : AllActions()) {
            if (!table.contains(a.key))
                continue;
            if (found)
                throw Error(file_, s.line,
                            std::string("a step does one thing, and this one has both '") + found->key +
                                "' and '" + a.key + "'");
            found = &a;
        }
        if (!found) {
            std::string keys;
            for (auto& [k, v] : table)
                keys += (keys.empty() ? "'" : ", '") + std::string(k.str()) + "'";
            throw Error(file_, s.line,
                        "unknown step" + (keys.empty() ? std::string(" (it is empty)") : " " + keys) +
                            "; a step is one of: " + ActionList());
        }
        s.action = found->action;
        Reader r(table, file_, std::string("this ") + found->key + " step");
        s.note = r.String("note").value_or("");
        std::string allowed;
        auto main = [&] { return r.String(found->key); };
        auto needString = [&]() -> std::string {
            auto value = main();
            if (value->empty())
                r.Fail(found->key, std::string("'") + found->key + "' needs a name");
            return *value;
        };
        switch (s.action) {
        case Action::Message: {
            auto* node = r.Get("message");
            if (node->is_integer()) {
                auto type = node->as_integer()->get();
                if (type < 0 || type > 0xFFFFFFFFll)
                    r.Fail(*node, "a message type is an unsigned 32-bit integer");
                s.message = static_cast<std::uint32_t>(type);
            } else if (node->is_string()) {
                auto name = node->as_string()->get();
                auto* m = std::find_if(std::begin(kMessages), std::end(kMessages),
                                       [&](auto& x) { return name == x.name; });
                if (m == std::end(kMessages)) {
                    std::string names;
                    for (auto& x : kMessages)
                        names += (names.empty() ? "" : ", ") + std::string(x.name);
                    r.Fail(*node, "unknown message \"" + name + "\" (one of: " + names + ", or a number)");
                }
                s.message = m->type;
            } else {
                r.TypeError(*node, "message", "a message name or number");
            }
            break;
        }
        case Action::ModEvent:
            if (std::string_view(found->key) == "kid") {
                auto on = r.Bool("kid");
                if (!*on)
                    r.Fail("kid",
                           "kid = true sends the keyword-distribution event; leave the step out otherwise");
                s.name = "KID_KeywordDistributionDone";
            } else {
                s.name = needString();
            }
            break;
        case Action::Move:
            s.item = ExpectItem(r, "move", *main());
            s.from = RequiredTarget(r, "from", TargetUse::Container, "a move step");
            s.to = RequiredTarget(r, "to", TargetUse::Container, "a move step");
            s.count = ReadCount(r);
            allowed = "from, to, count";
            break;
        case Action::PickUp:
            s.target = ReadTarget(r, "pickup", *main(), TargetUse::Loose);
            s.from = ReadTarget(r, "by", r.String("by").value_or(kPlayerAlias), TargetUse::Actor);
            allowed = "by";
            break;
        case Action::Drop:
            s.item = ExpectItem(r, "drop", *main());
            s.from = ReadTarget(r, "from", r.String("from").value_or(kPlayerAlias), TargetUse::Container);
            if (auto as = r.String("as")) {
                Declare(*as, {Symbol::Section::Dropped, symbols_[s.item].kind, r.Line("as")});
                s.name = *as;
            }
            allowed = "from, as";
            break;
        case Action::Consume:
            s.item = ExpectItem(r, "consume", *main());
            s.from = ReadTarget(r, "from", r.String("from").value_or(kPlayerAlias), TargetUse::Container);
            s.count = ReadCount(r);
            allowed = "from, count";
            break;
        case Action::Enter:
            s.cell = ExpectCell(r, "enter", *main());
            s.flag = r.Bool("loaded").value_or(true);
            s.followers = ReadGoingAlong(r);
            allowed = "loaded, with";
            break;
        case Action::FinishLoad:
            s.cell = ExpectCell(r, "finishload", *main());
            break;
        case Action::OpenMenu:
            // "none": the menu opens while no reference is its target.
            s.target = ReadTarget(r, "open", *main(), TargetUse::Container, true);
            break;
        case Action::CloseMenu:
            if (!*r.Bool("close"))
                r.Fail("close", "close = true closes the container menu; leave the step out otherwise");
            break;
        case Action::Activate:
            s.target = ReadTarget(r, "activate", *main(), TargetUse::Any, true);
            s.from = ReadTarget(r, "by", r.String("by").value_or(kPlayerAlias), TargetUse::Actor, true);
            allowed = "by";
            break;
        case Action::Location: {
            auto location = *main();
            if (location != "none")
                s.location = Expect(r, "location", location, FormKind::Location);
            s.from = ReadTarget(r, "actor", r.String("actor").value_or(kPlayerAlias), TargetUse::Actor);
            allowed = "actor";
            break;
        }
        case Action::Join:
        case Action::Leave: {
            auto key = found->key;
            s.target = ReadTarget(r, key, *main(), TargetUse::Actor);
            if (s.target.name == kPlayerAlias)
                r.Fail(key, "the player cannot follow the player");
            break;
        }
        case Action::Save:
            s.name = needString();
            saves_.insert(s.name);
            break;
        case Action::NewGame:
            if (!*r.Bool("newgame"))
                r.Fail("newgame", "newgame = true starts a new game; leave the step out otherwise");
            break;
        case Action::Load:
            s.name = needString();
            if (!saves_.count(s.name))
                r.Fail("load", "no step before this one saves to the slot \"" + s.name + "\"");
            s.flag = r.Bool("enterCell").value_or(true);
            allowed = "enterCell";
            break;
        case Action::Call:
            ReadCall(r, s);
            allowed = "arg, returns";
            break;
        case Action::Wait: {
            auto ms = r.Int("wait");
            if (!ms || *ms <= 0)
                r.Fail("wait", "wait is a number of milliseconds above 0");
            s.milliseconds = *ms;
            break;
        }
        case Action::Expect:
            allowed = ReadExpectation(r, s.expect);
            break;
        case Action::OtherMenu:
            ReadOtherMenu(r, s, found->key);
            break;
        case Action::ContainerChanged:
            ReadContainerChanged(r, s);
            allowed = "old, new, count, reference";
            break;
        case Action::LeaveCell:
            ReadLeaveCell(r, s);
            break;
        case Action::TakeAway:
        case Action::GiveBack:
        case Action::Disable:
        case Action::Enable:
        case Action::Delete:
            ReadWorldChange(r, s, found->key);
            break;
        case Action::Audit:
            if (!*r.Bool("audit"))
                r.Fail("audit", "audit = true audits the mod's lists; leave the step out otherwise");
            for (auto& i : r.Strings("drift").value_or(std::vector<std::string>{}))
                s.drift.push_back(ExpectItem(r, "drift", i));
            allowed = "drift";
            break;
        }
        r.Finish(allowed.empty() ? "note" : allowed + ", note");
        return s;
    }

    // --- Events on their own ------------------------------------------------

    // The followers who go into the cell with the player.
    std::vector<std::string> ReadGoingAlong(Reader& r) {
        std::vector<std::string> out;
        for (auto& a : r.Strings("with").value_or(std::vector<std::string>{})) {
            auto t = ReadTarget(r, "with", a, TargetUse::Actor);
            if (t.name == kPlayerAlias)
                r.Fail("with", "the player cannot go along with the player");
            out.push_back(t.name);
        }
        return out;
    }

    void ReadOtherMenu(Reader& r, Step& s, std::string_view key) {
        s.raw.opening = key == "openmenu";
        s.raw.menu = *r.String(key);
        if (s.raw.menu.empty())
            r.Fail(key, "'" + std::string(key) + "' needs a menu's name, such as \"BarterMenu\"");
        auto lower = s.raw.menu;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "containermenu")
            r.Fail(key, "the container menu opens with open = \"ref\" (or \"none\") and closes with "
                        "close = true");
    }

    enum class RawUse { Form, Handle };

    // An alias, "storage:CELL", "none" or a number; absent is none.
    RawID ReadRawID(Reader& r, std::string_view key, RawUse use) {
        RawID id;
        auto* node = r.Get(key);
        if (!node)
            return id;
        if (node->is_integer()) {
            auto value = node->as_integer()->get();
            if (value < 0 || value > 0xFFFFFFFFll)
                r.Fail(*node, "'" + std::string(key) + "' as a number must be from 0 to 0xFFFFFFFF");
            id.number = static_cast<std::uint32_t>(value);
            return id;
        }
        if (!node->is_string())
            r.TypeError(*node, key,
                        use == RawUse::Form ? "an alias, \"none\" or a form ID as a number"
                                            : "a reference, \"none\" or a handle as a number");
        auto text = node->as_string()->get();
        if (text == "none")
            return id;
        if (text.rfind("storage:", 0) == 0) {
            id.target = {Target::Kind::Storage, ExpectCell(r, key, text.substr(8))};
            return id;
        }
        auto& symbol = Lookup(r, key, text, "form");
        if (use == RawUse::Handle &&
            (symbol.section == Symbol::Section::Form || symbol.section == Symbol::Section::Cell))
            r.Fail(key, "'" + text + "' is no reference, so it has no handle");
        id.target = {Target::Kind::Alias, text};
        return id;
    }

    void ReadContainerChanged(Reader& r, Step& s) {
        auto& e = s.raw;
        e.item = ReadRawID(r, "containerchanged", RawUse::Form);
        e.oldContainer = ReadRawID(r, "old", RawUse::Form);
        e.newContainer = ReadRawID(r, "new", RawUse::Form);
        e.reference = ReadRawID(r, "reference", RawUse::Handle);
        auto count = r.Int("count").value_or(1);
        if (count < INT32_MIN || count > INT32_MAX)
            r.Fail("count", "count must be a 32-bit integer");
        e.count = static_cast<std::int32_t>(count);
    }

    void ReadLeaveCell(Reader& r, Step& s) {
        auto* node = r.Get("leavecell");
        if (node->is_boolean()) {
            if (!node->as_boolean()->get())
                r.Fail(*node, "leavecell = true leaves the player's cell; leave the step out otherwise");
            return;
        }
        if (!node->is_string())
            r.TypeError(*node, "leavecell", "a cell or true");
        s.raw.cell = ExpectCell(r, "leavecell", node->as_string()->get());
    }

    // The world changed under the plug-in: a service goes or comes back, a
    // reference is disabled, enabled or deleted.
    void ReadWorldChange(Reader& r, Step& s, std::string_view key) {
        if (s.action == Action::TakeAway || s.action == Action::GiveBack) {
            s.services = ReadServices(r, key);
            return;
        }
        auto name = r.String(key);
        if (name->empty())
            r.Fail(key, "'" + std::string(key) + "' needs a reference");
        s.target = ReadTarget(r, key, *name, TargetUse::Any);
        if (s.target.name == kPlayerAlias)
            r.Fail(key, "the player cannot be " + std::string(key) + "d");
    }

    std::int32_t ReadCount(Reader& r) {
        auto count = r.Int("count").value_or(1);
        if (count <= 0 || count > 0x7FFFFFFF)
            r.Fail("count", "count must be a positive integer");
        return static_cast<std::int32_t>(count);
    }

    void ReadCall(Reader& r, Step& s) {
        s.name = *r.String("call");
        auto* native =
            std::find_if(std::begin(kNatives), std::end(kNatives), [&](auto& n) { return s.name == n.name; });
        if (native == std::end(kNatives)) {
            std::string names;
            for (auto& n : kNatives)
                names += (names.empty() ? "" : ", ") + std::string(n.name);
            r.Fail("call", "unknown native \"" + s.name + "\" (one of: " + names + ")");
        }
        if (native->takesReference) {
            auto arg = r.String("arg");
            if (!arg)
                r.Fail("call", s.name + " takes one argument: arg = a reference, or \"none\"");
            s.argument = ReadTarget(r, "arg", *arg, TargetUse::Any, true);
        } else if (r.Has("arg")) {
            r.Fail("arg", s.name + " takes no argument");
        }
        auto* returns = r.Get("returns");
        if (!returns)
            return;
        if (!native->result)
            r.Fail(*returns, s.name + " returns nothing");
        Returns value;
        value.kind = *native->result;
        switch (value.kind) {
        case Returns::Kind::Bool:
            if (!returns->is_boolean())
                r.TypeError(*returns, "returns", "true or false");
            value.boolean = returns->as_boolean()->get();
            break;
        case Returns::Kind::Int:
            if (!returns->is_integer())
                r.TypeError(*returns, "returns", "an integer");
            value.integer = returns->as_integer()->get();
            break;
        case Returns::Kind::Reference:
            if (!returns->is_string())
                r.TypeError(*returns, "returns", "a reference or \"none\"");
            value.reference = ReadTarget(r, "returns", returns->as_string()->get(), TargetUse::Any, true);
            break;
        case Returns::Kind::Actors:
            auto actors = *r.Strings("returns");
            for (auto& a : actors)
                value.actors.push_back(ReadTarget(r, "returns", a, TargetUse::Actor).name);
            break;
        }
        s.returns = value;
    }

    std::string ReadExpectation(Reader& r, Expectation& e) {
        auto what = *r.String("expect");
        if (auto allowed = ReadFurtherExpectation(r, what, e))
            return *allowed;
        auto items = [&](const char* key) {
            std::vector<std::string> out;
            for (auto& i : r.Strings(key).value_or(std::vector<std::string>{}))
                out.push_back(ExpectItem(r, key, i));
            return out;
        };
        auto need = [&](const char* key, auto value) {
            if (!value)
                r.FailAt(r.Line(), "expect = \"" + what + "\" needs '" + key + "'");
            return *value;
        };
        if (what == "count") {
            e.kind = Expectation::Kind::Count;
            e.item = ExpectItem(r, "item", need("item", r.String("item")));
            e.in = ReadTarget(r, "in", need("in", r.String("in")), TargetUse::Container);
            e.equals = need("equals", r.Int("equals"));
            return "item, in, equals";
        }
        if (what == "storage") {
            e.kind = Expectation::Kind::Storage;
            e.cell = ExpectCell(r, "cell", need("cell", r.String("cell")));
            e.containers = r.Int("containers");
            e.disabled = r.Bool("disabled");
            e.has = items("has");
            e.lacks = items("lacks");
            return "cell, containers, disabled, has, lacks";
        }
        if (what == "artifacts") {
            e.kind = Expectation::Kind::Artifacts;
            e.equals = need("equals", r.Int("equals"));
            return "equals";
        }
        if (what == "ended") {
            // The game ended during start-up: its exit code and what it reported.
            e.kind = Expectation::Kind::Ended;
            e.equals = r.Int("code").value_or(1);
            e.contains = r.String("contains").value_or("");
            return "code, contains";
        }
        if (what == "notification" || what == "messagebox") {
            e.kind = what == "notification" ? Expectation::Kind::Notification : Expectation::Kind::MessageBox;
            e.text = r.String("text").value_or("");
            e.count = r.Int("count");
            if (e.text.empty() && !e.count)
                r.FailAt(r.Line(), "expect = \"" + what + "\" needs 'text', 'count' or both");
            return "text, count";
        }
        auto list = what;
        if (auto it = kListShorthands.find(list); it != kListShorthands.end())
            list = it->second;
        auto symbol = symbols_.find(list);
        if (symbol == symbols_.end() || symbol->second.section != Symbol::Section::Form ||
            symbol->second.kind != FormKind::List)
            r.Fail("expect", "unknown expectation \"" + what +
                                 "\" (one of: a list such as found, new, stored, storages or a list's alias; "
                                 "count, storage, artifacts, log, notification, messagebox, ended, "
                                 "settings, version, reference, deferred)");
        e.kind = Expectation::Kind::List;
        e.list = list;
        e.listName = what;
        e.has = ListEntries(r, "has");
        e.lacks = ListEntries(r, "lacks");
        e.size = r.Int("size");
        if (e.has.empty() && e.lacks.empty() && !e.size)
            r.FailAt(r.Line(), "expect = \"" + what + "\" needs 'has', 'lacks' or 'size'");
        return "has, lacks, size";
    }

    // --- Expectations of the log, the settings file, the version record, one
    // reference and the deferred work --------------------------------------

    // The allowed keys when `what` is one of these expectations; none otherwise.
    std::optional<std::string> ReadFurtherExpectation(Reader& r, const std::string& what, Expectation& e) {
        if (what == "log")
            return ReadLogExpectation(r, e);
        if (what == "settings")
            return ReadSettingsExpectation(r, e);
        if (what == "version")
            return ReadVersionExpectation(r, e);
        if (what == "reference")
            return ReadReferenceExpectation(r, e);
        if (what == "deferred")
            return ReadDeferredExpectation(r, e);
        return std::nullopt;
    }

    std::string ReadLogExpectation(Reader& r, Expectation& e) {
        e.kind = Expectation::Kind::Log;
        if (auto of = r.String("of")) {
            if (*of != "step" && *of != "run")
                r.Fail("of", "of is \"step\" (what the step before this one wrote) or \"run\" (the whole "
                             "log, the default), not \"" +
                                 *of + "\"");
            e.ofStep = *of == "step";
        }
        auto line = r.String("line");
        auto contains = r.String("contains");
        e.bytes = r.String("bytes");
        e.lines = r.Int("lines");
        if (int(bool(line)) + int(bool(contains)) + int(bool(e.bytes)) + int(bool(e.lines)) != 1)
            r.FailAt(r.Line(), "expect = \"log\" needs one of 'line' (a whole line), 'contains', 'bytes' "
                               "(the exact text) or 'lines' (how many)");
        if (e.bytes)
            return "bytes, of";
        if (e.lines) {
            if (*e.lines < 0)
                r.Fail("lines", "lines is a count, 0 or more");
            return "lines, of";
        }
        const char* key = line ? "line" : "contains";
        e.line = line.value_or("");
        e.contains = contains.value_or("");
        if (e.line.empty() && e.contains.empty())
            r.Fail(key, std::string("'") + key + "' needs some text");
        e.count = r.Int("count");
        if (e.count && *e.count < 0)
            r.Fail("count", "count is how often the line appears, 0 or more");
        if (e.count && r.Has("present"))
            r.Fail("present", "give 'count' or 'present', not both (count = 0 is never)");
        e.present = r.Bool("present").value_or(true);
        e.after = r.String("after");
        if (e.after && e.after->empty())
            r.Fail("after", "'after' is a whole line of the log, and needs some text");
        return "line, contains, count, present, after, of";
    }

    std::string ReadSettingsExpectation(Reader& r, Expectation& e) {
        e.kind = Expectation::Kind::Settings;
        e.exists = r.Bool("exists");
        e.bytes = r.String("bytes");
        if (!e.exists && !e.bytes)
            r.FailAt(r.Line(), "expect = \"settings\" needs 'exists', 'bytes' or both");
        if (e.bytes && e.exists == false)
            r.Fail("bytes", "a settings file that is not there has no bytes");
        return "exists, bytes";
    }

    struct RecordFieldInfo {
        const char* name;
        RecordField::Type type;
        std::size_t offset, size;
    };
    // The version record as the script extender reads it.
    static constexpr RecordFieldInfo kRecordFields[] = {
        {"dataVersion", RecordField::Type::Number, 0, 4},
        {"pluginVersion", RecordField::Type::Version, 4, 4},
        {"name", RecordField::Type::Text, 8, 256},
        {"author", RecordField::Type::Text, 264, 256},
        {"supportEmail", RecordField::Type::Text, 520, 252},
        {"versionIndependenceEx", RecordField::Type::Number, 772, 4},
        {"versionIndependence", RecordField::Type::Number, 776, 4},
        {"compatibleVersions", RecordField::Type::Versions, 780, 64},
        {"seVersionRequired", RecordField::Type::Version, 844, 4},
    };

    static std::string RecordFieldList() {
        std::string text;
        for (auto& f : kRecordFields)
            text += (text.empty() ? "" : ", ") + std::string(f.name);
        return text;
    }

    // A packed version: an integer, or four numbers as text ("1.0.0.0").
    std::int64_t ReadVersion(Reader& r, const toml::node& node, std::string_view key) {
        if (node.is_integer()) {
            auto value = node.as_integer()->get();
            if (value < 0 || value > 0xFFFFFFFFll)
                r.Fail(node, "'" + std::string(key) + "' must be an unsigned 32-bit integer");
            return value;
        }
        if (!node.is_string())
            r.TypeError(node, key, "a version (\"1.0.0.0\") or an integer");
        auto text = node.as_string()->get();
        std::int64_t parts[4] = {};
        constexpr std::int64_t limits[4] = {0xFF, 0xFF, 0xFFF, 0xF};
        std::size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            auto end = text.find('.', at);
            auto digits = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            bool last = i == 3;
            if (digits.empty() || digits.size() > 4 ||
                digits.find_first_not_of("0123456789") != std::string::npos ||
                (end == std::string::npos) != last)
                r.Fail(node, "'" + std::string(key) + "' must be four numbers such as \"1.0.0.0\", not \"" +
                                 text + "\"");
            parts[i] = std::stoll(digits);
            if (parts[i] > limits[i])
                r.Fail(node, "'" + std::string(key) +
                                 "' packs major and minor up to 255, patch up to 4095 "
                                 "and build up to 15, not \"" +
                                 text + "\"");
            at = end + 1;
        }
        return parts[0] << 24 | parts[1] << 16 | parts[2] << 4 | parts[3];
    }

    std::string ReadVersionExpectation(Reader& r, Expectation& e) {
        e.kind = Expectation::Kind::Version;
        for (auto& info : kRecordFields) {
            auto* node = r.Get(info.name);
            if (!node)
                continue;
            RecordField f;
            f.type = info.type;
            f.name = info.name;
            f.line = LineOf(*node);
            f.offset = info.offset;
            f.size = info.size;
            switch (info.type) {
            case RecordField::Type::Number:
                if (!node->is_integer())
                    r.TypeError(*node, info.name, "an integer");
                f.number = node->as_integer()->get();
                if (f.number < 0 || f.number > 0xFFFFFFFFll)
                    r.Fail(*node, "'" + f.name + "' must be an unsigned 32-bit integer");
                break;
            case RecordField::Type::Version:
                f.number = ReadVersion(r, *node, info.name);
                break;
            case RecordField::Type::Text:
                if (!node->is_string())
                    r.TypeError(*node, info.name, "a string");
                f.text = node->as_string()->get();
                if (f.text.size() >= info.size || f.text.find('\0') != std::string::npos)
                    r.Fail(*node, "'" + f.name + "' holds at most " + std::to_string(info.size - 1) +
                                      " characters and a terminating zero");
                break;
            case RecordField::Type::Versions: {
                if (!node->is_array())
                    r.TypeError(*node, info.name, "a list of versions");
                auto& list = *node->as_array();
                if (list.size() > info.size / 4)
                    r.Fail(*node,
                           "'" + f.name + "' holds at most " + std::to_string(info.size / 4) + " entries");
                for (auto& element : list) {
                    auto v = ReadVersion(r, element, info.name);
                    if (v == 0)
                        r.Fail(element,
                               "'" + f.name + "' ends at its first zero entry; list the entries before it");
                    f.versions.push_back(v);
                }
                break;
            }
            }
            e.record.push_back(std::move(f));
        }
        if (e.record.empty())
            r.FailAt(r.Line(), "expect = \"version\" needs at least one field of the record (" +
                                   RecordFieldList() + ")");
        return RecordFieldList();
    }

    std::string ReadReferenceExpectation(Reader& r, Expectation& e) {
        e.kind = Expectation::Kind::Reference;
        auto& c = e.reference;
        auto ref = r.String("ref");
        if (!ref)
            r.FailAt(r.Line(), "expect = \"reference\" needs 'ref' (an alias, player or \"storage:CELL\")");
        c.ref = ReadTarget(r, "ref", *ref, TargetUse::Any);
        if (auto base = r.String("base")) {
            auto& s = Lookup(r, "base", *base, "form");
            if (s.section != Symbol::Section::Form)
                r.Fail("base", "'" + *base + "' is not a form, so it is no reference's base");
            c.base = *base;
        }
        if (auto cell = r.String("cell"))
            c.cell = *cell == "none" ? *cell : ExpectCell(r, "cell", *cell);
        c.position = ReadPosition(r);
        c.disabled = r.Bool("disabled");
        c.persistent = r.Bool("persistent");
        c.deleted = r.Bool("deleted");
        auto items = [&](const char* key) {
            std::vector<std::string> out;
            for (auto& i : r.Strings(key).value_or(std::vector<std::string>{}))
                out.push_back(ExpectItem(r, key, i));
            return out;
        };
        e.has = items("has");
        e.lacks = items("lacks");
        if (!c.base && !c.cell && !c.position && !c.disabled && !c.persistent && !c.deleted &&
            e.has.empty() && e.lacks.empty())
            r.FailAt(r.Line(), "expect = \"reference\" needs something to check: base, cell, position, "
                               "disabled, persistent, deleted, has or lacks");
        return "ref, base, cell, position, disabled, persistent, deleted, has, lacks";
    }

    // `position = [x, y, z]`, integers or numbers.
    std::optional<RE::NiPoint3> ReadPosition(Reader& r) {
        auto* node = r.Get("position");
        if (!node)
            return std::nullopt;
        auto bad = [&](const toml::node& at) {
            r.TypeError(at, "position", "a list of three numbers [x, y, z]");
        };
        if (!node->is_array() || node->as_array()->size() != 3)
            bad(*node);
        float xyz[3] = {};
        for (std::size_t i = 0; i < 3; ++i) {
            auto& element = *node->as_array()->get(i);
            if (element.is_integer())
                xyz[i] = static_cast<float>(element.as_integer()->get());
            else if (element.is_floating_point())
                xyz[i] = static_cast<float>(element.as_floating_point()->get());
            else
                bad(element);
        }
        return RE::NiPoint3{xyz[0], xyz[1], xyz[2]};
    }

    std::string ReadDeferredExpectation(Reader& r, Expectation& e) {
        e.kind = Expectation::Kind::Deferred;
        auto& d = e.deferred;
        auto count = [&](const char* key) {
            auto n = r.Int(key);
            if (n && *n < 0)
                r.Fail(key, std::string("'") + key + "' is a count, 0 or more");
            return n;
        };
        d.syncs = count("syncs");
        d.rescans = count("rescans");
        d.pending = count("pending");
        d.offMainThread = count("offMainThread");
        if (!d.syncs && !d.rescans && !d.pending && !d.offMainThread)
            r.FailAt(r.Line(),
                     "expect = \"deferred\" needs 'syncs', 'rescans', 'pending' or 'offMainThread'");
        return "syncs, rescans, pending, offMainThread";
    }

    // What a list may hold: any form, a reference, or the storage of a cell.
    std::vector<std::string> ListEntries(Reader& r, std::string_view key) {
        std::vector<std::string> out;
        for (auto& entry : r.Strings(key).value_or(std::vector<std::string>{})) {
            if (entry.rfind("storage:", 0) == 0) {
                ExpectCell(r, key, entry.substr(8));
            } else {
                auto& s = Lookup(r, key, entry, "form or reference");
                if (s.section == Symbol::Section::Cell)
                    r.Fail(key, "'" + entry + "' is a cell; a list holds forms and references");
            }
            out.push_back(entry);
        }
        return out;
    }

    std::string file_;
    toml::table root_;
    Scenario scenario_;
    std::vector<std::string> dataFull_; // the Data folder's full files, in load order
    std::map<std::string, Symbol> symbols_;
    std::vector<ExplicitID> explicitIDs_;
    std::vector<Form> implicitForms_;
    std::set<std::string> saves_;
};

} // namespace

const char* KindName(FormKind kind) {
    for (auto& k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "form";
}

const char* ServiceKey(Service service) {
    for (auto& x : kServices)
        if (x.service == service)
            return x.key;
    return "?";
}

const char* ServiceText(Service service) {
    for (auto& x : kServices)
        if (x.service == service)
            return x.text;
    return "?";
}

bool IsItemKind(FormKind kind) {
    switch (kind) {
    case FormKind::Weapon:
    case FormKind::Armor:
    case FormKind::Book:
    case FormKind::Misc:
    case FormKind::Potion:
    case FormKind::Ingredient:
    case FormKind::SoulGem:
        return true;
    default:
        return false;
    }
}

std::string Target::Text() const {
    switch (kind) {
    case Kind::None:
        return "none";
    case Kind::Storage:
        return "the storage in " + name;
    default:
        return name;
    }
}

std::string RawID::Text() const {
    if (number) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", *number);
        return hex;
    }
    return target.Text();
}

std::string EscapedBytes(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == limit) {
            out += "...";
            break;
        }
        auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

namespace {

std::string FurtherExpectationText(const Expectation& e) {
    std::vector<std::string> parts;
    auto join = [&](const char* separator) {
        std::string s;
        for (auto& p : parts)
            s += (s.empty() ? "" : separator) + p;
        return s;
    };
    switch (e.kind) {
    case Expectation::Kind::Log: {
        std::string scope = e.ofStep ? "the step before's log" : "the log";
        if (e.bytes)
            return scope + " to be \"" + EscapedBytes(*e.bytes) + "\"";
        if (e.lines)
            return scope + " to have " + std::to_string(*e.lines) + " line(s)";
        std::string text = e.line.empty() ? "a log line containing \"" + e.contains + "\""
                                          : "the log line \"" + e.line + "\"";
        if (!e.present)
            text = "no " + text.substr(text.find(' ') + 1);
        if (e.count)
            text += *e.count == 1 ? " once" : " " + std::to_string(*e.count) + " times";
        if (e.after)
            text += " after \"" + *e.after + "\"";
        return text + (e.ofStep ? " in the step before's log" : "");
    }
    case Expectation::Kind::Settings:
        if (e.exists == false)
            return "no settings file";
        return "the settings file" + (e.bytes ? " to be \"" + EscapedBytes(*e.bytes) + "\"" : std::string());
    case Expectation::Kind::Version:
        for (auto& f : e.record)
            parts.push_back(f.name);
        return "the version record's " + join(", ");
    case Expectation::Kind::Reference: {
        auto& c = e.reference;
        if (c.base)
            parts.push_back("base " + *c.base);
        if (c.cell)
            parts.push_back(*c.cell == "none" ? "in no cell" : "in " + *c.cell);
        if (c.position) {
            char xyz[96];
            std::snprintf(xyz, sizeof xyz, "at (%g, %g, %g)", c.position->x, c.position->y, c.position->z);
            parts.push_back(xyz);
        }
        if (c.disabled)
            parts.push_back(*c.disabled ? "disabled" : "enabled");
        if (c.persistent)
            parts.push_back(*c.persistent ? "persistent" : "not persistent");
        if (c.deleted)
            parts.push_back(*c.deleted ? "deleted" : "not deleted");
        for (auto& i : e.has)
            parts.push_back("has " + i);
        for (auto& i : e.lacks)
            parts.push_back("lacks " + i);
        return "reference " + (c.ref.kind == Target::Kind::Storage ? "storage:" + c.ref.name : c.ref.name) +
               ": " + join(", ");
    }
    case Expectation::Kind::Deferred: {
        auto& d = e.deferred;
        if (d.syncs)
            parts.push_back(std::to_string(*d.syncs) + " sync(s)");
        if (d.rescans)
            parts.push_back(std::to_string(*d.rescans) + " rescan(s)");
        if (d.pending)
            parts.push_back(std::to_string(*d.pending) + " pending");
        if (d.offMainThread)
            parts.push_back(std::to_string(*d.offMainThread) + " game call(s) off the main thread");
        return "deferred work: " + join(", ");
    }
    default:
        return "";
    }
}

} // namespace

std::string Step::Text() const {
    auto times = [&](std::int32_t n) { return n == 1 ? std::string() : " x" + std::to_string(n); };
    auto by = [&](const Target& t) { return t.name == kPlayerAlias ? std::string() : " by " + t.Text(); };
    switch (action) {
    case Action::Message:
        return "message " + MessageText(message);
    case Action::ModEvent:
        return "mod event " + name;
    case Action::Move:
        return "move " + item + times(count) + ": " + from.Text() + " -> " + to.Text();
    case Action::PickUp:
        return "pick up " + target.Text() + by(from);
    case Action::Drop:
        return "drop " + item + (from.name == kPlayerAlias ? "" : " from " + from.Text()) +
               (name.empty() ? "" : " as " + name);
    case Action::Consume:
        return "consume " + item + times(count) + (from.name == kPlayerAlias ? "" : " from " + from.Text());
    case Action::Enter: {
        std::string along;
        for (auto& f : followers)
            along += (along.empty() ? " with " : ", ") + f;
        return "enter " + cell + (flag ? "" : " (still loading)") + along;
    }
    case Action::FinishLoad:
        return cell + " finishes loading";
    case Action::OpenMenu:
        return target.kind == Target::Kind::None ? "open the container menu with no target"
                                                 : "open the container menu of " + target.Text();
    case Action::CloseMenu:
        return "close the container menu";
    case Action::Activate:
        return "activate " + target.Text() + by(from);
    case Action::Location:
        return from.Text() + " changes location to " + (location.empty() ? "none" : location);
    case Action::Join:
        return target.name + " joins the player";
    case Action::Leave:
        return target.name + " leaves the player";
    case Action::Save:
        return "save to \"" + name + "\"";
    case Action::Load:
        return "load \"" + name + "\"";
    case Action::NewGame:
        return "start a new game";
    case Action::Call:
        return "call " + name + "(" + (argument ? argument->Text() : "") + ")";
    case Action::Wait:
        return "wait " + std::to_string(milliseconds) + " ms";
    case Action::OtherMenu:
        return raw.menu + (raw.opening ? " opens" : " closes");
    case Action::ContainerChanged:
        return "container-changed event: " + raw.item.Text() + times(raw.count) + ", " +
               raw.oldContainer.Text() + " -> " + raw.newContainer.Text() +
               (raw.reference.number || raw.reference.target.kind != Target::Kind::None
                    ? ", reference " + raw.reference.Text()
                    : "");
    case Action::LeaveCell:
        return "the player leaves " + (raw.cell.empty() ? std::string("the cell") : raw.cell) + " (no entry)";
    case Action::TakeAway:
    case Action::GiveBack: {
        std::string names;
        for (std::size_t i = 0; i < services.size(); ++i)
            names += std::string(i == 0                     ? ""
                                 : i + 1 == services.size() ? " and "
                                                            : ", ") +
                     ServiceText(services[i]);
        return (action == Action::TakeAway ? "take away " : "give back ") + names;
    }
    case Action::Disable:
        return "disable " + target.Text();
    case Action::Enable:
        return "enable " + target.Text();
    case Action::Delete:
        return "delete " + target.Text();
    case Action::Audit: {
        std::string items;
        for (auto& d : drift)
            items += (items.empty() ? "" : ", ") + d;
        return "audit the lists" +
               (items.empty() ? std::string() : " (drift shown on purpose: " + items + ")");
    }
    case Action::Expect: {
        auto& e = expect;
        auto join = [](const std::vector<std::string>& v) {
            std::string s;
            for (auto& x : v)
                s += (s.empty() ? "" : ", ") + x;
            return s;
        };
        std::string text = "expect ";
        switch (e.kind) {
        case Expectation::Kind::List:
        case Expectation::Kind::Storage: {
            bool list = e.kind == Expectation::Kind::List;
            text += list ? e.listName : "the storage in " + e.cell;
            std::vector<std::string> parts;
            if (e.containers)
                parts.push_back(*e.containers == 1 ? "1 container"
                                                   : std::to_string(*e.containers) + " containers");
            if (e.disabled)
                parts.push_back(*e.disabled ? "disabled" : "enabled");
            if (!e.has.empty())
                parts.push_back("has " + join(e.has));
            if (!e.lacks.empty())
                parts.push_back("lacks " + join(e.lacks));
            if (e.size)
                parts.push_back("size " + std::to_string(*e.size));
            return text + (parts.empty() ? "" : (list ? " " : ": ") + join(parts));
        }
        case Expectation::Kind::Count:
            return text + std::to_string(*e.equals) + " " + e.item + " in " + e.in.Text();
        case Expectation::Kind::Artifacts:
            return text + std::to_string(*e.equals) + " artifacts";
        case Expectation::Kind::Ended:
            return text + "the game ended during start-up with exit code " + std::to_string(*e.equals) +
                   (e.contains.empty() ? "" : ", reporting \"" + e.contains + "\"");
        case Expectation::Kind::Log:
        case Expectation::Kind::Settings:
        case Expectation::Kind::Version:
        case Expectation::Kind::Reference:
        case Expectation::Kind::Deferred:
            return text + FurtherExpectationText(e);
        case Expectation::Kind::Notification:
        case Expectation::Kind::MessageBox: {
            text += e.kind == Expectation::Kind::Notification ? "notification" : "message box";
            if (!e.text.empty())
                text += " \"" + e.text + "\"";
            if (e.count)
                text += *e.count == 0   ? " never shown"
                        : *e.count == 1 ? " shown once"
                                        : " shown " + std::to_string(*e.count) + " times";
            return text;
        }
        }
    }
    }
    return "step";
}

const Form* Scenario::FindForm(const std::string& alias) const {
    for (auto& f : world.forms)
        if (f.alias == alias)
            return &f;
    return nullptr;
}

const Cell* Scenario::FindCell(const std::string& alias) const {
    for (auto& c : world.cells)
        if (c.alias == alias)
            return &c;
    return nullptr;
}

const Reference* Scenario::FindReference(const std::string& alias) const {
    for (auto& r : world.references)
        if (r.alias == alias)
            return &r;
    return nullptr;
}

Scenario Parse(std::string_view text, const std::string& file) {
    return Parser(text, file).Run();
}

Scenario ParseFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path, 0, "cannot read the file");
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str(), path);
}

} // namespace sim::scenario
