// Steps, targets and IDs described as text, for reports and error messages.
#include "FormID.h"
#include "Scenario.h"
#include "ScenarioReader.h"

#include <cstdint>
#include <cstdio>
#include <string>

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

} // namespace sim::scenario
