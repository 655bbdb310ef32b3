// Reads the [[step]] tables: their targets, events, native calls and changes to
// the world.
#include "ScenarioReader.h"
#include "Trovehold/GameForms.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace sim::scenario {

namespace {

enum class Result { None, Bool, Int, Reference, Actors };

struct Native {
    const char* name;
    bool takesReference;
    Result result;
};
constexpr Native kNatives[] = {
    {"Load", false, Result::Bool},
    {"GetArtifactCount", false, Result::Int},
    {"RescanStoredArtifacts", false, Result::None},
    {"RescanFoundArtifacts", false, Result::None},
    {"RescanNewArtifacts", false, Result::None},
    {"GetCellStorage", false, Result::Reference},
    {"SyncCellStorage", false, Result::None},
    {"GetPlayerFollowers", false, Result::Actors},
    {"GetCurrentContainer", false, Result::Reference},
    {"RegisterPersistentStorage", true, Result::None},
};

} // namespace

// --- Targets -----------------------------------------------------------

Target Parser::ReadTarget(Reader& r, std::string_view key, const std::string& text, TargetUse use,
                          bool noneAllowed) {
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

Target Parser::RequiredTarget(Reader& r, std::string_view key, TargetUse use, const char* what) {
    auto text = r.String(key);
    if (!text)
        r.FailAt(r.Line(), std::string(what) + " needs '" + std::string(key) + "'");
    return ReadTarget(r, key, *text, use);
}

// --- Steps -------------------------------------------------------------

// The keys of the steps, each with its reader and the keys it may have
// besides its own and the note; an expectation's depend on what it expects.
std::span<const Parser::StepReader> Parser::StepReaders() {
    static const StepReader readers[] = {
        {"message", &Parser::ReadMessage, ""},
        {"kid", &Parser::ReadKid, ""},
        {"modevent", &Parser::ReadModEvent, ""},
        {"move", &Parser::ReadMove, "from, to, count"},
        {"pickup", &Parser::ReadPickUp, "by"},
        {"drop", &Parser::ReadDrop, "from, as"},
        {"consume", &Parser::ReadConsume, "from, count"},
        {"enter", &Parser::ReadEnter, "loaded, with"},
        {"finishload", &Parser::ReadFinishLoad, ""},
        {"open", &Parser::ReadOpenMenu, ""},
        {"close", &Parser::ReadCloseMenu, ""},
        {"activate", &Parser::ReadActivate, "by"},
        {"location", &Parser::ReadLocation, "actor"},
        {"join", &Parser::ReadFollowing<step::Join>, ""},
        {"leave", &Parser::ReadFollowing<step::Leave>, ""},
        {"save", &Parser::ReadSave, ""},
        {"load", &Parser::ReadLoad, "enterCell"},
        {"newgame", &Parser::ReadNewGame, ""},
        {"call", &Parser::ReadCall, "arg, returns"},
        {"wait", &Parser::ReadWait, ""},
        {"expect", &Parser::ReadExpect, nullptr},
        {"takeAway", &Parser::ReadServiceChange<step::TakeAway>, ""},
        {"giveBack", &Parser::ReadServiceChange<step::GiveBack>, ""},
        {"disable", &Parser::ReadReferenceChange<step::Disable>, ""},
        {"enable", &Parser::ReadReferenceChange<step::Enable>, ""},
        {"delete", &Parser::ReadReferenceChange<step::Delete>, ""},
        {"audit", &Parser::ReadAudit, "drift"},
        // Events on their own.
        {"openmenu", &Parser::ReadOtherMenu, ""},
        {"closemenu", &Parser::ReadOtherMenu, ""},
        {"containerchanged", &Parser::ReadContainerChanged, "old, new, count, reference"},
        {"leavecell", &Parser::ReadLeaveCell, ""},
    };
    return readers;
}

namespace {

std::string StepKeyList(std::span<const Parser::StepReader> readers) {
    std::string text;
    for (auto& a : readers)
        text += (text.empty() ? "" : ", ") + std::string(a.key);
    return text;
}

} // namespace

Step Parser::ReadStep(const toml::table& table) {
    Step s;
    s.line = LineOf(table);
    const StepReader* found = nullptr;
    for (auto& a : StepReaders()) {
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
                        "; a step is one of: " + StepKeyList(StepReaders()));
    }
    Reader r(table, file_, std::string("this ") + found->key + " step");
    s.note = r.String("note").value_or("");
    s.action = (this->*found->read)(r, found->key);
    // An expectation's reader has checked its keys.
    if (found->allowed)
        r.Finish(*found->allowed ? std::string(found->allowed) + ", note" : "note");
    return s;
}

// --- Steps of the game and the script extender ------------------------------

// The step's own key, when it names something.
std::string Parser::NeedName(Reader& r, std::string_view key) {
    auto value = *r.String(key);
    if (value.empty())
        r.Fail(key, "'" + std::string(key) + "' needs a name");
    return value;
}

// A flag that is the whole step: only true makes sense.
void Parser::NeedTrue(Reader& r, std::string_view key, const char* what) {
    if (!*r.Bool(key))
        r.Fail(key, std::string(key) + " = true " + what + "; leave the step out otherwise");
}

Action Parser::ReadMessage(Reader& r, std::string_view key) {
    auto* node = r.Get(key);
    if (node->is_integer()) {
        auto type = node->as_integer()->get();
        if (type < 0 || type > 0xFFFFFFFFll)
            r.Fail(*node, "a message type is an unsigned 32-bit integer");
        return step::Message{static_cast<std::uint32_t>(type)};
    }
    if (!node->is_string())
        r.TypeError(*node, "message", "a message name or number");
    auto name = node->as_string()->get();
    auto* m =
        std::find_if(std::begin(kMessages), std::end(kMessages), [&](auto& x) { return name == x.name; });
    if (m == std::end(kMessages)) {
        std::string names;
        for (auto& x : kMessages)
            names += (names.empty() ? "" : ", ") + std::string(x.name);
        r.Fail(*node, "unknown message \"" + name + "\" (one of: " + names + ", or a number)");
    }
    return step::Message{m->type};
}

Action Parser::ReadKid(Reader& r, std::string_view key) {
    NeedTrue(r, key, "sends the keyword-distribution event");
    return step::ModEvent{std::string(Trovehold::GameForms::kKeywordsDistributedEvent)};
}

Action Parser::ReadModEvent(Reader& r, std::string_view key) {
    return step::ModEvent{NeedName(r, key)};
}

Action Parser::ReadMove(Reader& r, std::string_view key) {
    step::Move s;
    s.item = ExpectItem(r, key, *r.String(key));
    s.from = RequiredTarget(r, "from", TargetUse::Container, "a move step");
    s.to = RequiredTarget(r, "to", TargetUse::Container, "a move step");
    s.count = ReadCount(r);
    return s;
}

Action Parser::ReadPickUp(Reader& r, std::string_view key) {
    step::PickUp s;
    s.loose = ReadTarget(r, key, *r.String(key), TargetUse::Loose);
    s.by = ReadTarget(r, "by", r.String("by").value_or(kPlayerAlias), TargetUse::Actor);
    return s;
}

Action Parser::ReadDrop(Reader& r, std::string_view key) {
    step::Drop s;
    s.item = ExpectItem(r, key, *r.String(key));
    s.from = ReadTarget(r, "from", r.String("from").value_or(kPlayerAlias), TargetUse::Container);
    if (auto as = r.String("as")) {
        Declare(*as, {Symbol::Section::Dropped, symbols_[s.item].kind, r.Line("as")});
        s.as = *as;
    }
    return s;
}

Action Parser::ReadConsume(Reader& r, std::string_view key) {
    step::Consume s;
    s.item = ExpectItem(r, key, *r.String(key));
    s.from = ReadTarget(r, "from", r.String("from").value_or(kPlayerAlias), TargetUse::Container);
    s.count = ReadCount(r);
    return s;
}

Action Parser::ReadEnter(Reader& r, std::string_view key) {
    step::Enter s;
    s.cell = ExpectCell(r, key, *r.String(key));
    s.loaded = r.Bool("loaded").value_or(true);
    s.followers = ReadGoingAlong(r);
    return s;
}

Action Parser::ReadFinishLoad(Reader& r, std::string_view key) {
    return step::FinishLoad{ExpectCell(r, key, *r.String(key))};
}

Action Parser::ReadOpenMenu(Reader& r, std::string_view key) {
    // "none": the menu opens while no reference is its target.
    return step::OpenMenu{ReadTarget(r, key, *r.String(key), TargetUse::Container, true)};
}

Action Parser::ReadCloseMenu(Reader& r, std::string_view key) {
    NeedTrue(r, key, "closes the container menu");
    return step::CloseMenu{};
}

Action Parser::ReadActivate(Reader& r, std::string_view key) {
    step::Activate s;
    s.target = ReadTarget(r, key, *r.String(key), TargetUse::Any, true);
    s.by = ReadTarget(r, "by", r.String("by").value_or(kPlayerAlias), TargetUse::Actor, true);
    return s;
}

Action Parser::ReadLocation(Reader& r, std::string_view key) {
    step::Location s;
    auto location = *r.String(key);
    if (location != "none")
        s.location = Expect(r, key, location, FormKind::Location);
    s.actor = ReadTarget(r, "actor", r.String("actor").value_or(kPlayerAlias), TargetUse::Actor);
    return s;
}

template <class T> Action Parser::ReadFollowing(Reader& r, std::string_view key) {
    auto follower = ReadTarget(r, key, *r.String(key), TargetUse::Actor);
    if (follower.name == kPlayerAlias)
        r.Fail(key, "the player cannot follow the player");
    return T{follower};
}

Action Parser::ReadSave(Reader& r, std::string_view key) {
    auto slot = NeedName(r, key);
    saves_.insert(slot);
    return step::Save{slot};
}

Action Parser::ReadLoad(Reader& r, std::string_view key) {
    step::Load s;
    s.slot = NeedName(r, key);
    if (!saves_.count(s.slot))
        r.Fail(key, "no step before this one saves to the slot \"" + s.slot + "\"");
    s.entersCell = r.Bool("enterCell").value_or(true);
    return s;
}

Action Parser::ReadNewGame(Reader& r, std::string_view key) {
    NeedTrue(r, key, "starts a new game");
    return step::NewGame{};
}

Action Parser::ReadWait(Reader& r, std::string_view key) {
    auto ms = r.Int(key);
    if (!ms || *ms <= 0)
        r.Fail(key, "wait is a number of milliseconds above 0");
    return step::Wait{*ms};
}

Action Parser::ReadExpect(Reader& r, std::string_view) {
    step::Expect s;
    auto allowed = ReadExpectation(r, s.expectation);
    r.Finish(allowed + ", note");
    return s;
}

Action Parser::ReadAudit(Reader& r, std::string_view key) {
    NeedTrue(r, key, "audits the mod's lists");
    step::Audit s;
    for (auto& i : r.Strings("drift").value_or(std::vector<std::string>{}))
        s.drift.push_back(ExpectItem(r, "drift", i));
    return s;
}

// --- Events on their own ------------------------------------------------

// The followers who go into the cell with the player.
std::vector<std::string> Parser::ReadGoingAlong(Reader& r) {
    std::vector<std::string> out;
    for (auto& a : r.Strings("with").value_or(std::vector<std::string>{})) {
        auto t = ReadTarget(r, "with", a, TargetUse::Actor);
        if (t.name == kPlayerAlias)
            r.Fail("with", "the player cannot go along with the player");
        out.push_back(t.name);
    }
    return out;
}

Action Parser::ReadOtherMenu(Reader& r, std::string_view key) {
    step::OtherMenu s;
    s.opening = key == "openmenu";
    s.menu = *r.String(key);
    if (s.menu.empty())
        r.Fail(key, "'" + std::string(key) + "' needs a menu's name, such as \"BarterMenu\"");
    auto lower = s.menu;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "containermenu")
        r.Fail(key, "the container menu opens with open = \"ref\" (or \"none\") and closes with "
                    "close = true");
    return s;
}

// An alias, "storage:CELL", "none" or a number; absent is none.
RawID Parser::ReadRawID(Reader& r, std::string_view key, RawUse use) {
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

Action Parser::ReadContainerChanged(Reader& r, std::string_view key) {
    step::ContainerChanged e;
    e.item = ReadRawID(r, key, RawUse::Form);
    e.oldContainer = ReadRawID(r, "old", RawUse::Form);
    e.newContainer = ReadRawID(r, "new", RawUse::Form);
    e.reference = ReadRawID(r, "reference", RawUse::Handle);
    auto count = r.Int("count").value_or(1);
    if (count < INT32_MIN || count > INT32_MAX)
        r.Fail("count", "count must be a 32-bit integer");
    e.count = static_cast<std::int32_t>(count);
    return e;
}

Action Parser::ReadLeaveCell(Reader& r, std::string_view key) {
    auto* node = r.Get(key);
    if (node->is_boolean()) {
        if (!node->as_boolean()->get())
            r.Fail(*node, "leavecell = true leaves the player's cell; leave the step out otherwise");
        return step::LeaveCell{};
    }
    if (!node->is_string())
        r.TypeError(*node, key, "a cell or true");
    return step::LeaveCell{ExpectCell(r, key, node->as_string()->get())};
}

// The world changed under the plug-in: a service goes or comes back, a
// reference is disabled, enabled or deleted.
template <class T> Action Parser::ReadServiceChange(Reader& r, std::string_view key) {
    return T{ReadServices(r, key)};
}

template <class T> Action Parser::ReadReferenceChange(Reader& r, std::string_view key) {
    auto name = r.String(key);
    if (name->empty())
        r.Fail(key, "'" + std::string(key) + "' needs a reference");
    auto ref = ReadTarget(r, key, *name, TargetUse::Any);
    if (ref.name == kPlayerAlias)
        r.Fail(key, "the player cannot be " + std::string(key) + "d");
    return T{ref};
}

std::int32_t Parser::ReadCount(Reader& r) {
    auto count = r.Int("count").value_or(1);
    if (count <= 0 || count > 0x7FFFFFFF)
        r.Fail("count", "count must be a positive integer");
    return static_cast<std::int32_t>(count);
}

Action Parser::ReadCall(Reader& r, std::string_view key) {
    step::Call s;
    s.native = *r.String(key);
    auto* native =
        std::find_if(std::begin(kNatives), std::end(kNatives), [&](auto& n) { return s.native == n.name; });
    if (native == std::end(kNatives)) {
        std::string names;
        for (auto& n : kNatives)
            names += (names.empty() ? "" : ", ") + std::string(n.name);
        r.Fail(key, "unknown native \"" + s.native + "\" (one of: " + names + ")");
    }
    if (native->takesReference) {
        auto arg = r.String("arg");
        if (!arg)
            r.Fail(key, s.native + " takes one argument: arg = a reference, or \"none\"");
        s.argument = ReadTarget(r, "arg", *arg, TargetUse::Any, true);
    } else if (r.Has("arg")) {
        r.Fail("arg", s.native + " takes no argument");
    }
    auto* wanted = r.Get("returns");
    if (!wanted)
        return s;
    switch (native->result) {
    case Result::None:
        r.Fail(*wanted, s.native + " returns nothing");
    case Result::Bool:
        if (!wanted->is_boolean())
            r.TypeError(*wanted, "returns", "true or false");
        s.returns = returns::Bool{wanted->as_boolean()->get()};
        break;
    case Result::Int:
        if (!wanted->is_integer())
            r.TypeError(*wanted, "returns", "an integer");
        s.returns = returns::Int{wanted->as_integer()->get()};
        break;
    case Result::Reference:
        if (!wanted->is_string())
            r.TypeError(*wanted, "returns", "a reference or \"none\"");
        s.returns =
            returns::Reference{ReadTarget(r, "returns", wanted->as_string()->get(), TargetUse::Any, true)};
        break;
    case Result::Actors: {
        returns::Actors value;
        auto actors = *r.Strings("returns");
        for (auto& a : actors)
            value.actors.push_back(ReadTarget(r, "returns", a, TargetUse::Actor).name);
        s.returns = value;
        break;
    }
    }
    return s;
}

} // namespace sim::scenario
