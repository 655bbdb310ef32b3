#pragma once

// The parts the scenario reader's files share (Scenario.cpp, ScenarioSteps.cpp,
// ScenarioExpectations.cpp, ScenarioText.cpp); not for use outside them.

#include "Scenario.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::scenario {

struct MessageName {
    const char* name;
    std::uint32_t type;
};
inline constexpr MessageName kMessages[] = {
    {"postload", 0},   {"postpostload", 1}, {"preloadgame", 2}, {"postloadgame", 3}, {"savegame", 4},
    {"deletegame", 5}, {"inputloaded", 6},  {"newgame", 7},     {"dataloaded", 8},
};

struct ServiceName {
    const char* key;
    const char* text;
    Service service;
};
inline constexpr ServiceName kServices[] = {
    {"dataHandler", "the data handler", Service::DataHandler},
    {"player", "the player", Service::Player},
    {"processLists", "the process lists", Service::ProcessLists},
    {"eventSources", "the event sources", Service::EventSources},
    {"placing", "placing references", Service::Placing},
};

inline std::uint32_t LineOf(const toml::node& node) {
    return node.source().begin.line;
}

inline const char* TypeName(const toml::node& node) {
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
    // The key's value when it is of type T; none when the key is absent.
    template <class T> std::optional<T> Value(std::string_view key, const char* expected) {
        auto* node = Get(key);
        if (!node)
            return std::nullopt;
        auto* value = node->as<T>();
        if (!value)
            TypeError(*node, key, expected);
        return value->get();
    }
    std::optional<std::string> String(std::string_view key) { return Value<std::string>(key, "a string"); }
    std::optional<bool> Bool(std::string_view key) { return Value<bool>(key, "true or false"); }
    std::optional<std::int64_t> Int(std::string_view key) { return Value<std::int64_t>(key, "an integer"); }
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

class Parser {
public:
    Parser(std::string_view text, const std::string& file);
    Scenario Run();

    // A step's key, how the step is read, and the further keys it may have
    // (nullptr: its reader checks them).
    struct StepReader {
        const char* key;
        Action (Parser::*read)(Reader& r, std::string_view key);
        const char* allowed;
    };
    static std::span<const StepReader> StepReaders();

private:
    // --- The world ---------------------------------------------------------
    void ReadWorld(const toml::table& table);
    void ReadBrokenStart(Reader& r);
    std::vector<Service> ReadServices(Reader& r, std::string_view key);
    void ReadLists(const toml::table& table);
    std::vector<std::string> ListMembers(Reader& r, std::string_view key, const std::string& list);
    void ReadData(Reader& r);
    bool IsDataFile(const std::string& name) const;
    void ReadDataForms(Reader& r, const toml::table& table);
    void AddStandardForms();
    void Declare(const std::string& alias, Symbol symbol);
    void DeclareForm(const std::string& alias, const toml::node& node);
    void DeclareReference(const std::string& alias, const toml::node& node);
    void ReadForm(const std::string& alias, const toml::table& table);
    void ReadCell(const std::string& alias, const toml::node& node);
    void ReadReference(const std::string& alias, const toml::table& table);
    void ReadPlayer(const toml::table& table);
    Contents ReadContents(Reader& r, std::string_view key, bool changeEntries);
    void ReadPlace(Reader& r, std::string& file, RE::FormID& local, const std::string& alias);
    struct ExplicitID {
        std::string file;
        RE::FormID local;
        std::uint32_t line;
        std::string alias;
    };
    RE::FormID FullID(const std::string& file, RE::FormID local) const;
    void AssignIDs();

    // --- Names -------------------------------------------------------------
    const Symbol& Lookup(Reader& r, std::string_view key, const std::string& alias, const char* what);
    std::string Expect(Reader& r, std::string_view key, const std::string& alias, FormKind kind);
    void ExpectItem(std::uint32_t line, const std::string& alias);
    std::string ExpectItem(Reader& r, std::string_view key, const std::string& alias);
    std::string ExpectCell(Reader& r, std::string_view key, const std::string& alias);

    // --- Targets -----------------------------------------------------------
    enum class TargetUse { Any, Actor, Loose, Container };
    Target ReadTarget(Reader& r, std::string_view key, const std::string& text, TargetUse use,
                      bool noneAllowed = false);
    Target RequiredTarget(Reader& r, std::string_view key, TargetUse use, const char* what);

    // --- Steps -------------------------------------------------------------
    Step ReadStep(const toml::table& table);

    // --- Steps of the game and the script extender ------------------------------
    std::string NeedName(Reader& r, std::string_view key);
    void NeedTrue(Reader& r, std::string_view key, const char* what);
    Action ReadMessage(Reader& r, std::string_view key);
    Action ReadKid(Reader& r, std::string_view key);
    Action ReadModEvent(Reader& r, std::string_view key);
    Action ReadMove(Reader& r, std::string_view key);
    Action ReadPickUp(Reader& r, std::string_view key);
    Action ReadDrop(Reader& r, std::string_view key);
    Action ReadConsume(Reader& r, std::string_view key);
    Action ReadEnter(Reader& r, std::string_view key);
    Action ReadFinishLoad(Reader& r, std::string_view key);
    Action ReadOpenMenu(Reader& r, std::string_view key);
    Action ReadCloseMenu(Reader& r, std::string_view key);
    Action ReadActivate(Reader& r, std::string_view key);
    Action ReadLocation(Reader& r, std::string_view key);
    template <class T> Action ReadFollowing(Reader& r, std::string_view key); // join, leave
    Action ReadSave(Reader& r, std::string_view key);
    Action ReadLoad(Reader& r, std::string_view key);
    Action ReadNewGame(Reader& r, std::string_view key);
    Action ReadWait(Reader& r, std::string_view key);
    Action ReadExpect(Reader& r, std::string_view key);
    Action ReadAudit(Reader& r, std::string_view key);

    // --- Events on their own ------------------------------------------------
    std::vector<std::string> ReadGoingAlong(Reader& r);
    Action ReadOtherMenu(Reader& r, std::string_view key);
    enum class RawUse { Form, Handle };
    RawID ReadRawID(Reader& r, std::string_view key, RawUse use);
    Action ReadContainerChanged(Reader& r, std::string_view key);
    Action ReadLeaveCell(Reader& r, std::string_view key);
    template <class T> Action ReadServiceChange(Reader& r, std::string_view key);   // take away, give back
    template <class T> Action ReadReferenceChange(Reader& r, std::string_view key); // disable, enable, delete
    std::int32_t ReadCount(Reader& r);
    Action ReadCall(Reader& r, std::string_view key);

    // --- Expectations ------------------------------------------------------
    // Each reads one kind, named `what` in the file, into `e`, and returns the keys it may have.
    struct ExpectationReader {
        const char* name;
        std::string (Parser::*read)(Reader& r, const std::string& what, Expectation& e);
    };
    static std::span<const ExpectationReader> ExpectationReaders();
    std::string ReadExpectation(Reader& r, Expectation& e);
    std::vector<std::string> ExpectItems(Reader& r, const char* key);
    std::string ReadCountExpectation(Reader& r, const std::string& what, Expectation& e);
    std::string ReadStorageExpectation(Reader& r, const std::string& what, Expectation& e);
    std::string ReadArtifactsExpectation(Reader& r, const std::string& what, Expectation& e);
    std::string ReadEndedExpectation(Reader& r, const std::string& what, Expectation& e);
    template <class T> std::string ReadShownExpectation(Reader& r, const std::string& what, Expectation& e);
    std::string ReadListExpectation(Reader& r, const std::string& what, Expectation& e);

    // --- Expectations of the log, the settings file, the version record, one
    // reference and the deferred work --------------------------------------
    std::string ReadLogExpectation(Reader& r, const std::string& what, Expectation& e);
    std::string ReadSettingsExpectation(Reader& r, const std::string& what, Expectation& e);
    std::int64_t ReadVersion(Reader& r, const toml::node& node, std::string_view key);
    std::string ReadVersionExpectation(Reader& r, const std::string& what, Expectation& e);
    std::string ReadReferenceExpectation(Reader& r, const std::string& what, Expectation& e);
    std::optional<RE::NiPoint3> ReadPosition(Reader& r);
    std::string ReadDeferredExpectation(Reader& r, const std::string& what, Expectation& e);
    std::vector<std::string> ListEntries(Reader& r, std::string_view key);

    std::string file_;
    toml::table root_;
    Scenario scenario_;
    std::vector<std::string> dataFull_;  // the Data folder's full files, in load order
    std::vector<std::string> dataNames_; // all its files, light ones too
    std::map<std::string, Symbol> symbols_;
    std::vector<ExplicitID> explicitIDs_;
    std::vector<Form> implicitForms_;
    std::set<std::string> saves_;
};

} // namespace sim::scenario
