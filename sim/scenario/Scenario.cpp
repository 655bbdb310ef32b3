// Reads a scenario file: its top level and the [world] table.
#include "scenario/Scenario.h"
#include "Trovehold/GameForms.h"
#include "game/FormID.h"
#include "installation/Installation.h"
#include "platform/TextFile.h"
#include "plugins/LoadOrder.h"
#include "scenario/ScenarioReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

namespace sim::scenario {

Error::Error(std::string file_, std::uint32_t line_, std::string message_)
    : std::runtime_error(file_ + (line_ ? ":" + std::to_string(line_) : std::string()) + ": " + message_),
      file(std::move(file_)), line(line_), message(std::move(message_)) {}

namespace {

std::string KindList() {
    std::string text;
    for (auto& k : Kinds())
        if (k.word)
            text += (text.empty() ? "" : ", ") + std::string(k.word);
    return text;
}

// The forms the mod needs, made when their file is loaded.
struct StandardForm {
    const char* alias;
    GameForms::FileForm form;
    FormKind kind;
    const char* name;
};
constexpr StandardForm kStandardForms[] = {
    {"homeKeyword", GameForms::kHomeKeyword, FormKind::Keyword, "LocTypePlayerHouse"},
    {"armorRaceKeyword", GameForms::kArmorRaceKeyword, FormKind::Keyword, "ActorTypeNPC"},
    {"includeKeyword", GameForms::kIncludeKeyword, FormKind::Keyword, "TroveholdInclude"},
    {"excludeKeyword", GameForms::kExcludeKeyword, FormKind::Keyword, "TroveholdExclude"},
    {"storageBase", GameForms::kCellStorageBase, FormKind::Container, "Trovehold Storage"},
    {"listNew", GameForms::kListNew, FormKind::List, "listNew"},
    {"listStored", GameForms::kListStored, FormKind::List, "listStored"},
    {"listFound", GameForms::kListFound, FormKind::List, "listFound"},
    {"listPersistentStorage", GameForms::kListPersistentStorage, FormKind::List, "listPersistentStorage"},
};

// A local ID not given in the file, until one is chosen.
constexpr RE::FormID kAutoID = 0xFFFFFFFF;

// The player's base and the player take these whatever the load order.
using GameForms::kPlayerBaseFormID;

// TOML allows characters beyond ASCII only inside strings and comments. The
// TOML library (3.3) reaches an unreachable point on some of them where it
// expects white space (U+00A1, U+FEF8 and others), which is undefined
// behaviour, so such text is refused here first; so is one after a
// backslash in a string (past the white space a line-ending backslash trims),
// where the library asks the same question. Returns the
// line of the first one (0 for none), and whether a backslash came before it.
struct StrayCharacter {
    std::uint32_t line = 0;
    bool escaped = false;
};

StrayCharacter FindStrayCharacter(std::string_view text) {
    std::uint32_t line = 1;
    StrayCharacter escapedStray;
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
            if (escapes && c == '\\') {
                // The white space a line-ending backslash trims, then what follows it.
                auto next = text.find_first_not_of(" \t\r\n", i + 1);
                if (next != std::string_view::npos && static_cast<unsigned char>(text[next]) >= 0x80) {
                    escapedStray = {line, true};
                    i = text.size();
                    return;
                }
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
            return {line, false};
        } else {
            ++i;
        }
    }
    return escapedStray;
}

// The TOML library (3.3) makes a table for every part of a dotted key or a
// table header and frees them recursively: some 20,000 parts overflow the
// stack in its destructor, which runs even when parsing fails. A scenario
// nests a few levels, so a key deeper than this is refused before the library
// sees it. The depth counts the header's parts, the inline tables and arrays a
// value opens, and each part of the keys inside them.
constexpr std::size_t kMaxKeyDepth = 64;

// Reads a scenario's text as far as the nesting of its keys goes.
class DepthScanner {
public:
    explicit DepthScanner(std::string_view text)
        : text_(text), i_(text.starts_with("\xEF\xBB\xBF") ? 3 : 0) {}

    // The line of the first key nested deeper than kMaxKeyDepth; 0 for none.
    std::uint32_t FirstDeepKey() {
        while (i_ < text_.size()) {
            char c = text_[i_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '\n') {
                NewLine();
            } else if (c == '#') {
                while (i_ < text_.size() && text_[i_] != '\n')
                    ++i_;
            } else if ((c == '"' || c == '\'') && String()) {
                previous_ = '"';
            } else if (key_ && open_.empty() && previous_ == '\n' && c == '[') {
                if (Header() > kMaxKeyDepth)
                    return line_;
            } else {
                previous_ = c;
                ++i_;
                if (key_ ? KeyCharacter(c) : ValueCharacter(c))
                    return line_;
            }
        }
        return 0;
    }

private:
    struct Open {
        char close;        // '}' an inline table, ']' an array
        std::size_t depth; // of what it holds
    };

    bool At(std::string_view token) const { return text_.substr(i_, token.size()) == token; }
    std::size_t Inner() const { return open_.empty() ? header_ : open_.back().depth; }

    void NewLine() {
        ++line_;
        ++i_;
        if (open_.empty()) {
            key_ = true;
            parts_ = 1;
        }
        previous_ = '\n';
    }

    void SkipString(std::string_view close, bool escapes) {
        while (i_ < text_.size() && !At(close)) {
            if (text_[i_] == '\n')
                ++line_;
            i_ += escapes && text_[i_] == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n' ? 2 : 1;
        }
        i_ += close.size();
    }

    // Quotes open a string only where TOML has a key or a value, as the
    // library reads them (see FindStrayCharacter).
    bool String() {
        if (std::string_view("\n=[,{.").find(previous_) == std::string_view::npos)
            return false;
        std::size_t quotes = At("\"\"\"") || At("'''") ? 3 : 1;
        auto close = text_.substr(i_, quotes);
        i_ += quotes;
        SkipString(close, close[0] == '"');
        return true;
    }

    // A table header, [a.b] or [[a.b]]: one table per part, and an array.
    std::size_t Header() {
        std::size_t depth = At("[[") ? 2 : 1;
        i_ += depth;
        previous_ = '[';
        while (i_ < text_.size() && text_[i_] != ']' && text_[i_] != '\n') {
            if ((text_[i_] == '"' || text_[i_] == '\'') && String())
                continue;
            previous_ = text_[i_];
            depth += text_[i_++] == '.';
        }
        header_ = depth;
        previous_ = ']';
        return depth;
    }

    // Whether the key now goes too deep.
    bool KeyCharacter(char c) {
        if (c == '.') {
            ++parts_;
        } else if (c == '=') {
            valueDepth_ = Inner() + parts_;
            key_ = false;
            return valueDepth_ > kMaxKeyDepth;
        }
        return false;
    }

    // Whether the value now opens a table or an array too deep.
    bool ValueCharacter(char c) {
        switch (c) {
        case '{':
        case '[':
            // An inline table's keys go under the value's; an array's values one deeper.
            open_.push_back({c == '{' ? '}' : ']', c == '{' ? valueDepth_ : valueDepth_ + 1});
            key_ = c == '{';
            parts_ = 1;
            valueDepth_ = open_.back().depth;
            return valueDepth_ > kMaxKeyDepth;
        case ',':
            if (!open_.empty()) {
                key_ = open_.back().close == '}';
                parts_ = 1;
                valueDepth_ = open_.back().depth;
            }
            return false;
        case '}':
        case ']':
            if (!open_.empty() && open_.back().close == c)
                open_.pop_back();
            if (!open_.empty())
                valueDepth_ = open_.back().depth;
            return false;
        default:
            return false;
        }
    }

    std::string_view text_;
    std::size_t i_;
    std::vector<Open> open_;
    std::uint32_t line_ = 1;
    std::size_t header_ = 0;     // the parts of the last table header
    std::size_t parts_ = 1;      // of the key being read
    std::size_t valueDepth_ = 0; // of the value being read
    bool key_ = true;            // a key comes next, not a value
    char previous_ = '\n';
};

std::uint32_t FindDeepKey(std::string_view text) {
    return DepthScanner(text).FirstDeepKey();
}

std::string ServiceList() {
    std::string text;
    for (auto& x : kServices)
        text += (text.empty() ? "" : ", ") + std::string(x.key);
    return text;
}

std::optional<FormKind> DataKind(sim::plugins::Signature type) {
    auto* info = InfoOfSignature(type);
    if (!info || !info->word)
        return std::nullopt;
    return info->kind;
}

} // namespace

Parser::Parser(std::string_view text, const std::string& file) : file_(file) {
    scenario_.file = file;
    if (auto stray = FindStrayCharacter(text); stray.line)
        throw Error(file, stray.line,
                    stray.escaped ? "a character beyond ASCII after a backslash in a string"
                                  : "a character beyond ASCII outside a string or comment");
    if (auto line = FindDeepKey(text))
        throw Error(file, line,
                    "a key nested more than " + std::to_string(kMaxKeyDepth) +
                        " levels deep (dotted parts, table header and inline tables together)");
    try {
        root_ = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        throw Error(file, e.source().begin.line, std::string(e.description()));
    }
}

Scenario Parser::Run() {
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

// --- The world ---------------------------------------------------------

void Parser::ReadWorld(const toml::table& table) {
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
void Parser::ReadBrokenStart(Reader& r) {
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
            r.Fail("refuse", "the script extender refuses \"listener\" or \"papyrus\", not \"" + name + "\"");
    }
    w.dropEmptiedEntries = r.Bool("dropEmptiedEntries").value_or(false);
    w.documents = r.Bool("documents").value_or(true);
}

std::vector<Service> Parser::ReadServices(Reader& r, std::string_view key) {
    std::vector<Service> out;
    auto names = r.Strings(key);
    if (!names || names->empty())
        r.Fail(key, "'" + std::string(key) + "' needs at least one of: " + ServiceList());
    for (auto& name : *names) {
        auto* found =
            std::find_if(std::begin(kServices), std::end(kServices), [&](auto& x) { return name == x.key; });
        if (found == std::end(kServices))
            r.Fail(key, "unknown game service \"" + name + "\" (one of: " + ServiceList() + ")");
        out.push_back(found->service);
    }
    return out;
}

// The data file's entries of any list, the mod's own included.
void Parser::ReadLists(const toml::table& table) {
    Reader r(table, file_, "[world.lists]");
    for (auto& entry : Reader::Ordered(table)) {
        // Named, not bound: a lambda below uses it.
        const std::string& alias = entry.first;
        const toml::node* node = entry.second;
        auto it = symbols_.find(alias);
        if (it == symbols_.end() || it->second.section != Symbol::Section::Form ||
            it->second.kind != FormKind::List)
            r.Fail(*node, "'" + alias + "' in [world.lists] is not a list");
        auto own = std::find_if(scenario_.world.forms.begin(), scenario_.world.forms.end(),
                                [&](const Form& f) { return f.alias == alias; });
        if (own == scenario_.world.forms.end())
            r.Fail(*node, "list '" + alias + "' is a form of the Data folder, whose file gives its entries");
        auto& form = *own;
        if (!form.members.empty())
            r.Fail(*node, "list '" + alias + "' has its entries already on line " +
                              std::to_string(form.line) + "; give them in one place");
        form.members = ListMembers(r, alias, alias);
    }
}

// A list's data-file entries: forms, references, other lists, itself.
std::vector<std::string> Parser::ListMembers(Reader& r, std::string_view key, const std::string& list) {
    std::vector<std::string> members;
    for (auto& m : r.Strings(key).value_or(std::vector<std::string>{})) {
        auto it = symbols_.find(m);
        if (it == symbols_.end())
            r.Fail(key, "unknown form or reference '" + m + "' in list '" + list + "'");
        auto section = it->second.section;
        if (section != Symbol::Section::Form && section != Symbol::Section::Reference)
            r.Fail(key, "list '" + list + "' holds forms and references, and '" + m + "' is " +
                            (section == Symbol::Section::Cell     ? "a cell"
                             : section == Symbol::Section::Player ? "the player, made when the game starts"
                                                                  : "not one"));
        members.push_back(m);
    }
    return members;
}

// data: the folder, relative to the scenario's own; plugins: its active
// files (default: every plug-in file of the folder). game: the game's folder,
// or mo2 (and profile): a Mod Organizer 2 instance, read as the tool's --game
// and --mo2 read them.
void Parser::ReadData(Reader& r) {
    auto& w = scenario_.world;
    auto data = r.String("data");
    auto game = r.String("game");
    auto mo2 = r.String("mo2");
    auto profile = r.String("profile");
    auto plugins = r.Strings("plugins");
    if (!data && !game && !mo2) {
        if (plugins)
            r.Fail("plugins", "plugins names the active files of a Data folder: give data as well");
        if (profile)
            r.Fail("profile", "profile names a profile of a Mod Organizer 2 instance: give mo2 as well");
        return;
    }
    const char* key = data ? "data" : game ? "game" : "mo2";
    if (!!data + !!game + !!mo2 > 1)
        r.Fail(key, "give one of data, game and mo2");
    if (profile && !mo2)
        r.Fail("profile", "profile names a profile of a Mod Organizer 2 instance: give mo2 as well");
    if (plugins && !data)
        r.Fail("plugins",
               "plugins names the active files of a Data folder; a game or an instance has its own");
    // Absolute: the session plays in its sandbox folder, not where the tool was started.
    auto dir = std::filesystem::path(data ? *data : game ? *game : *mo2);
    if (dir.is_relative())
        dir = std::filesystem::path(file_).parent_path() / dir;
    std::error_code ec;
    if (auto absolute = std::filesystem::absolute(dir, ec); !ec)
        dir = absolute.lexically_normal();
    try {
        std::vector<std::filesystem::path> files;
        if (data) {
            sim::plugins::LoadOrderSources sources;
            sources.dataDir = dir;
            sources.active = plugins;
            auto order = sim::plugins::ResolveLoadOrder(sources);
            for (auto& note : order.notes)
                if (note.find("not in the Data folder") != std::string::npos)
                    r.Fail("plugins", note);
            files = order.files;
            w.data = dir.string();
        } else {
            sim::InstallationRequest request;
            request.kind =
                game ? sim::InstallationRequest::Kind::Game : sim::InstallationRequest::Kind::ModOrganizer;
            request.path = dir;
            request.profile = profile.value_or("");
            auto installation = std::make_shared<sim::Installation>(sim::OpenInstallation(request));
            files = installation->order.files;
            w.data = sim::plugins::PathText(installation->data->Root());
            w.installation = std::move(installation);
        }
        for (auto& path : files) {
            w.dataFiles.push_back(path.string());
            dataNames_.push_back(path.filename().string());
            if (!sim::plugins::PluginFile::Open(path).IsLight())
                dataFull_.push_back(path.filename().string());
        }
    } catch (const sim::plugins::FileError& e) {
        r.Fail(key, std::string(data   ? "the Data folder"
                                : game ? "the game's folder"
                                       : "the instance") +
                        " cannot be read: " + e.what());
    }
}

bool Parser::IsDataFile(const std::string& name) const {
    for (auto& f : dataNames_)
        if (sim::plugins::SameName(f, name))
            return true;
    return false;
}

// dataForms: aliases of the Data folder's forms, by editor ID.
void Parser::ReadDataForms(Reader& r, const toml::table& table) {
    auto& w = scenario_.world;
    if (!w.data)
        r.Fail("dataForms", "dataForms names forms of a Data folder: give data as well");
    std::vector<std::string> wanted;
    for (auto& [alias, node] : Reader::Ordered(table)) {
        if (!node->is_string())
            r.Fail(*node,
                   "the editor ID of '" + alias + "' in dataForms must be a string, not " + TypeName(*node));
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
        w.dataForms.push_back({alias, editorID, *kind, {}, 0});
    }
}

void Parser::AddStandardForms() {
    auto& w = scenario_.world;
    for (auto& s : kStandardForms) {
        // A file of the Data folder holds what it holds, as in the game: the
        // alias names its form by ID, if it has one.
        const std::string file(s.form.file);
        if (IsDataFile(file)) {
            symbols_[s.alias] = {Symbol::Section::Form, s.kind, 0};
            w.standardDataForms.push_back({s.alias, "", s.kind, file, s.form.localID});
            continue;
        }
        if (std::find(w.files.begin(), w.files.end(), file) == w.files.end())
            continue;
        Form f;
        f.alias = s.alias;
        f.kind = s.kind;
        f.file = file;
        f.localID = s.form.localID;
        f.name = s.kind == FormKind::List ? "" : s.name;
        symbols_[f.alias] = {Symbol::Section::Form, f.kind, 0};
        explicitIDs_.push_back({f.file, f.localID, 0, f.alias});
        w.forms.push_back(std::move(f));
    }
}

void Parser::Declare(const std::string& alias, Symbol symbol) {
    if (alias.empty() || alias.find(':') != std::string::npos || alias == "none")
        throw Error(file_, symbol.line, "'" + alias + "' cannot be an alias (no colon, not empty, not none)");
    auto [it, inserted] = symbols_.emplace(alias, symbol);
    if (!inserted) {
        auto& old = it->second;
        std::string where = old.section == Symbol::Section::Player ? "names the player"
                            : old.line == 0                        ? "is one of the standard forms"
                                            : "is already used on line " + std::to_string(old.line);
        throw Error(file_, symbol.line, "the alias '" + alias + "' " + where);
    }
}

void Parser::DeclareForm(const std::string& alias, const toml::node& node) {
    if (!node.is_table())
        throw Error(file_, LineOf(node), "form '" + alias + "' must be a table, such as { type = \"misc\" }");
    auto* type = node.as_table()->get("type");
    if (!type)
        throw Error(file_, LineOf(node), "form '" + alias + "' has no type (one of: " + KindList() + ")");
    if (!type->is_string())
        throw Error(file_, LineOf(*type), "the type of form '" + alias + "' must be a string");
    auto name = type->as_string()->get();
    auto* info = InfoOfWord(name);
    if (!info)
        throw Error(file_, LineOf(*type),
                    "form '" + alias + "' has the unknown type \"" + name + "\" (one of: " + KindList() +
                        ")");
    Declare(alias, {Symbol::Section::Form, info->kind, LineOf(node)});
}

void Parser::DeclareReference(const std::string& alias, const toml::node& node) {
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
    if (!IsItemKind(kind) && kind != FormKind::Container && kind != FormKind::Npc && kind != FormKind::Static)
        throw Error(file_, LineOf(*base),
                    "reference '" + alias + "' cannot be placed: its base '" + baseAlias + "' is a " +
                        KindName(kind));
    Declare(alias, {Symbol::Section::Reference, kind, LineOf(node)});
}

void Parser::ReadForm(const std::string& alias, const toml::table& table) {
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

void Parser::ReadCell(const std::string& alias, const toml::node& node) {
    if (!node.is_table())
        throw Error(file_, LineOf(node), "cell '" + alias + "' must be a table, such as { interior = true }");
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
            r.Fail(node, "home = true needs the keyword homeKeyword (" +
                             FileFormText(GameForms::kHomeKeyword) + "), which is not made here");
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

void Parser::ReadReference(const std::string& alias, const toml::table& table) {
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
    ref.persistent = r.Bool("persistent").value_or(false);
    ref.position = ReadPosition(r);
    std::string allowed = "base, cell, file, id, position, disabled, deleted, persistent";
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

void Parser::ReadPlayer(const toml::table& table) {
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
Contents Parser::ReadContents(Reader& r, std::string_view key, bool changeEntries) {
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
                r.Fail(*count, "the count of '" + name + "' must be " + forms + ", not " + TypeName(*count));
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
                r.Fail(element, "the count of '" + name + "' must be " + forms + ", not a list in a list");
            entry(element);
        }
    }
    return out;
}

// File and local ID; the ID is given later when it is left out.
void Parser::ReadPlace(Reader& r, std::string& file, RE::FormID& local, const std::string& alias) {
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

RE::FormID Parser::FullID(const std::string& file, RE::FormID local) const {
    auto& files = scenario_.world.files;
    auto index = std::find(files.begin(), files.end(), file) - files.begin();
    return (static_cast<RE::FormID>(index) << 24) | (local & 0x00FFFFFF);
}

void Parser::AssignIDs() {
    std::map<RE::FormID, const ExplicitID*> used;
    used[kPlayerBaseFormID] = nullptr;
    used[sim::kPlayerFormID] = nullptr;
    for (auto& e : explicitIDs_) {
        auto full = FullID(e.file, e.local);
        if (full == 0)
            throw Error(file_, e.line, "the form ID of '" + e.alias + "' is 00000000, which names no form");
        auto [it, inserted] = used.emplace(full, &e);
        if (inserted)
            continue;
        const auto hex = HexID(full);
        if (!it->second)
            throw Error(file_, e.line,
                        "the form ID " + hex + " of '" + e.alias +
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

const Symbol& Parser::Lookup(Reader& r, std::string_view key, const std::string& alias, const char* what) {
    auto it = symbols_.find(alias);
    if (it == symbols_.end())
        r.Fail(key, "unknown " + std::string(what) + " '" + alias + "'");
    return it->second;
}

std::string Parser::Expect(Reader& r, std::string_view key, const std::string& alias, FormKind kind) {
    auto& s = Lookup(r, key, alias, "form");
    if (s.section != Symbol::Section::Form || s.kind != kind)
        r.Fail(key, "'" + alias + "' is not a " + KindName(kind));
    return alias;
}

void Parser::ExpectItem(std::uint32_t line, const std::string& alias) {
    auto it = symbols_.find(alias);
    if (it == symbols_.end())
        throw Error(file_, line, "unknown item '" + alias + "'");
    if (it->second.section != Symbol::Section::Form || !IsItemKind(it->second.kind))
        throw Error(file_, line,
                    "'" + alias +
                        "' is not an item (weapon, armor, book, misc, potion, ingredient or soulgem)");
}

std::string Parser::ExpectItem(Reader& r, std::string_view key, const std::string& alias) {
    ExpectItem(r.Line(key), alias);
    return alias;
}

std::string Parser::ExpectCell(Reader& r, std::string_view key, const std::string& alias) {
    auto& s = Lookup(r, key, alias, "cell");
    if (s.section != Symbol::Section::Cell)
        r.Fail(key, "'" + alias + "' is not a cell");
    return alias;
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
    std::string text;
    try {
        text = ReadTextFile(path, kMaxScenarioBytes);
    } catch (const RefusedFile& e) {
        throw Error(path, 0, e.what());
    }
    return Parse(text, path);
}

} // namespace sim::scenario
