// Reads the [[step]] tables: their targets, events, native calls and changes to
// the world.
#include "ScenarioReader.h"
#include "Trovehold/GameForms.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace sim::scenario {

namespace {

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

struct ActionKey {
    const char* key;
    Action action;
};

constexpr ActionKey kActions[] = {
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
constexpr ActionKey kEventActions[] = {
    {"openmenu", Action::OtherMenu},
    {"closemenu", Action::OtherMenu},
    {"containerchanged", Action::ContainerChanged},
    {"leavecell", Action::LeaveCell},
};

const std::vector<ActionKey>& AllActions() {
    static const std::vector<ActionKey> all = [] {
        std::vector<ActionKey> keys(std::begin(kActions), std::end(kActions));
        keys.insert(keys.end(), std::begin(kEventActions), std::end(kEventActions));
        return keys;
    }();
    return all;
}

std::string ActionList() {
    std::string text;
    for (auto& a : AllActions())
        text += (text.empty() ? "" : ", ") + std::string(a.key);
    return text;
}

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

Step Parser::ReadStep(const toml::table& table) {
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
            s.name = Trovehold::GameForms::kKeywordsDistributedEvent;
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

void Parser::ReadOtherMenu(Reader& r, Step& s, std::string_view key) {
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

void Parser::ReadContainerChanged(Reader& r, Step& s) {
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

void Parser::ReadLeaveCell(Reader& r, Step& s) {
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
void Parser::ReadWorldChange(Reader& r, Step& s, std::string_view key) {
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

std::int32_t Parser::ReadCount(Reader& r) {
    auto count = r.Int("count").value_or(1);
    if (count <= 0 || count > 0x7FFFFFFF)
        r.Fail("count", "count must be a positive integer");
    return static_cast<std::int32_t>(count);
}

void Parser::ReadCall(Reader& r, Step& s) {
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

} // namespace sim::scenario
