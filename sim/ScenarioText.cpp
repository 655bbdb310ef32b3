// Steps, targets and IDs described as text, for reports and error messages.
#include "FormID.h"
#include "Scenario.h"
#include "ScenarioReader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace sim::scenario {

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
    if (number)
        return HexID(*number);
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

std::string MessageText(std::uint32_t type) {
    for (auto& m : kMessages)
        if (m.type == type)
            return m.name;
    return std::to_string(type);
}

std::string Join(const std::vector<std::string>& parts, const char* separator = ", ") {
    std::string s;
    for (auto& p : parts)
        s += (s.empty() ? "" : separator) + p;
    return s;
}

std::string Times(std::int32_t n) {
    return n == 1 ? std::string() : " x" + std::to_string(n);
}

// An actor who does something; the player goes without saying.
std::string By(const Target& t) {
    return t.name == kPlayerAlias ? std::string() : " by " + t.Text();
}

std::string From(const Target& t) {
    return t.name == kPlayerAlias ? std::string() : " from " + t.Text();
}

std::string Services(const std::vector<Service>& services) {
    std::string names;
    for (std::size_t i = 0; i < services.size(); ++i)
        names += std::string(i == 0                     ? ""
                             : i + 1 == services.size() ? " and "
                                                        : ", ") +
                 ServiceText(services[i]);
    return names;
}

// What an expectation checks, after "expect ".
struct ExpectationText {
    std::string operator()(const expect::List& e) const {
        std::vector<std::string> parts;
        if (!e.has.empty())
            parts.push_back("has " + Join(e.has));
        if (!e.lacks.empty())
            parts.push_back("lacks " + Join(e.lacks));
        if (e.size)
            parts.push_back("size " + std::to_string(*e.size));
        return e.name + (parts.empty() ? "" : " " + Join(parts));
    }
    std::string operator()(const expect::Storage& e) const {
        std::vector<std::string> parts;
        if (e.containers)
            parts.push_back(*e.containers == 1 ? "1 container"
                                               : std::to_string(*e.containers) + " containers");
        if (e.disabled)
            parts.push_back(*e.disabled ? "disabled" : "enabled");
        if (!e.has.empty())
            parts.push_back("has " + Join(e.has));
        if (!e.lacks.empty())
            parts.push_back("lacks " + Join(e.lacks));
        return "the storage in " + e.cell + (parts.empty() ? "" : ": " + Join(parts));
    }
    std::string operator()(const expect::Count& e) const {
        return std::to_string(e.equals) + " " + e.item + " in " + e.in.Text();
    }
    std::string operator()(const expect::Artifacts& e) const {
        return std::to_string(e.equals) + " artifacts";
    }
    std::string operator()(const expect::Ended& e) const {
        return "the game ended during start-up with exit code " + std::to_string(e.code) +
               (e.contains.empty() ? "" : ", reporting \"" + e.contains + "\"");
    }
    std::string operator()(const expect::Notification& e) const { return Shown("notification", e); }
    std::string operator()(const expect::MessageBox& e) const { return Shown("message box", e); }
    std::string operator()(const expect::Log& e) const {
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
    std::string operator()(const expect::Settings& e) const {
        if (e.exists == false)
            return "no settings file";
        return "the settings file" + (e.bytes ? " to be \"" + EscapedBytes(*e.bytes) + "\"" : std::string());
    }
    std::string operator()(const expect::Version& e) const {
        std::vector<std::string> names;
        for (auto& f : e.fields)
            names.push_back(f.name);
        return "the version record's " + Join(names);
    }
    std::string operator()(const expect::Reference& e) const;
    std::string operator()(const expect::Deferred& d) const {
        std::vector<std::string> parts;
        if (d.syncs)
            parts.push_back(std::to_string(*d.syncs) + " sync(s)");
        if (d.rescans)
            parts.push_back(std::to_string(*d.rescans) + " rescan(s)");
        if (d.pending)
            parts.push_back(std::to_string(*d.pending) + " pending");
        if (d.offMainThread)
            parts.push_back(std::to_string(*d.offMainThread) + " game call(s) off the main thread");
        return "deferred work: " + Join(parts);
    }

    static std::string Shown(const char* what, const expect::Shown& e) {
        std::string text = what;
        if (!e.text.empty())
            text += " \"" + e.text + "\"";
        if (e.count)
            text += *e.count == 0   ? " never shown"
                    : *e.count == 1 ? " shown once"
                                    : " shown " + std::to_string(*e.count) + " times";
        return text;
    }
};

std::string ExpectationText::operator()(const expect::Reference& e) const {
    std::vector<std::string> parts;
    if (e.base)
        parts.push_back("base " + *e.base);
    if (e.cell)
        parts.push_back(*e.cell == "none" ? "in no cell" : "in " + *e.cell);
    if (e.position) {
        char xyz[96];
        std::snprintf(xyz, sizeof xyz, "at (%g, %g, %g)", e.position->x, e.position->y, e.position->z);
        parts.push_back(xyz);
    }
    if (e.disabled)
        parts.push_back(*e.disabled ? "disabled" : "enabled");
    if (e.persistent)
        parts.push_back(*e.persistent ? "persistent" : "not persistent");
    if (e.deleted)
        parts.push_back(*e.deleted ? "deleted" : "not deleted");
    for (auto& i : e.has)
        parts.push_back("has " + i);
    for (auto& i : e.lacks)
        parts.push_back("lacks " + i);
    return "reference " + (e.ref.kind == Target::Kind::Storage ? "storage:" + e.ref.name : e.ref.name) +
           ": " + Join(parts);
}

// A step as the report shows it.
struct StepText {
    std::string operator()(const step::Message& s) const { return "message " + MessageText(s.type); }
    std::string operator()(const step::ModEvent& s) const { return "mod event " + s.event; }
    std::string operator()(const step::Move& s) const {
        return "move " + s.item + Times(s.count) + ": " + s.from.Text() + " -> " + s.to.Text();
    }
    std::string operator()(const step::PickUp& s) const { return "pick up " + s.loose.Text() + By(s.by); }
    std::string operator()(const step::Drop& s) const {
        return "drop " + s.item + From(s.from) + (s.as.empty() ? "" : " as " + s.as);
    }
    std::string operator()(const step::Consume& s) const {
        return "consume " + s.item + Times(s.count) + From(s.from);
    }
    std::string operator()(const step::Enter& s) const {
        std::string along;
        for (auto& f : s.followers)
            along += (along.empty() ? " with " : ", ") + f;
        return "enter " + s.cell + (s.loaded ? "" : " (still loading)") + along;
    }
    std::string operator()(const step::FinishLoad& s) const { return s.cell + " finishes loading"; }
    std::string operator()(const step::OpenMenu& s) const {
        return s.container.kind == Target::Kind::None ? "open the container menu with no target"
                                                      : "open the container menu of " + s.container.Text();
    }
    std::string operator()(const step::CloseMenu&) const { return "close the container menu"; }
    std::string operator()(const step::Activate& s) const { return "activate " + s.target.Text() + By(s.by); }
    std::string operator()(const step::Location& s) const {
        return s.actor.Text() + " changes location to " + (s.location.empty() ? "none" : s.location);
    }
    std::string operator()(const step::Join& s) const { return s.follower.name + " joins the player"; }
    std::string operator()(const step::Leave& s) const { return s.follower.name + " leaves the player"; }
    std::string operator()(const step::Save& s) const { return "save to \"" + s.slot + "\""; }
    std::string operator()(const step::Load& s) const { return "load \"" + s.slot + "\""; }
    std::string operator()(const step::NewGame&) const { return "start a new game"; }
    std::string operator()(const step::Call& s) const {
        return "call " + s.native + "(" + (s.argument ? s.argument->Text() : "") + ")";
    }
    std::string operator()(const step::Wait& s) const {
        return "wait " + std::to_string(s.milliseconds) + " ms";
    }
    std::string operator()(const step::Expect& s) const {
        return "expect " + std::visit(ExpectationText{}, s.expectation);
    }
    std::string operator()(const step::OtherMenu& s) const {
        return s.menu + (s.opening ? " opens" : " closes");
    }
    std::string operator()(const step::ContainerChanged& s) const {
        return "container-changed event: " + s.item.Text() + Times(s.count) + ", " + s.oldContainer.Text() +
               " -> " + s.newContainer.Text() +
               (s.reference.number || s.reference.target.kind != Target::Kind::None
                    ? ", reference " + s.reference.Text()
                    : "");
    }
    std::string operator()(const step::LeaveCell& s) const {
        return "the player leaves " + (s.cell.empty() ? std::string("the cell") : s.cell) + " (no entry)";
    }
    std::string operator()(const step::TakeAway& s) const { return "take away " + Services(s.services); }
    std::string operator()(const step::GiveBack& s) const { return "give back " + Services(s.services); }
    std::string operator()(const step::Disable& s) const { return "disable " + s.ref.Text(); }
    std::string operator()(const step::Enable& s) const { return "enable " + s.ref.Text(); }
    std::string operator()(const step::Delete& s) const { return "delete " + s.ref.Text(); }
    std::string operator()(const step::Audit& s) const {
        return "audit the lists" +
               (s.drift.empty() ? std::string() : " (drift shown on purpose: " + Join(s.drift) + ")");
    }
};

} // namespace

std::string Step::Text() const {
    return std::visit(StepText{}, action);
}

} // namespace sim::scenario
