#include "report/Report.h"
#include "game/FormID.h"
#include "report/TextWidth.h"

#include <toml++/toml.h>

#include <algorithm>
#include <iomanip>
#include <ostream>

namespace sim {

std::string ListLabel(const std::string& alias) {
    if (alias == "listNew")
        return "new";
    if (alias == "listFound")
        return "found";
    if (alias == "listStored")
        return "stored";
    if (alias == "listPersistentStorage")
        return "storages";
    return alias;
}

namespace {

// The entries of a list or a storage the text's summary shows.
constexpr std::size_t kSummaryEntries = 20;

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

// A failure of no one step (line 0) names the file alone.
std::string Where(const RunInfo& info, std::uint32_t line) {
    return line ? info.scenario + ':' + std::to_string(line) : info.scenario;
}

// The deferred work and the calls off the main thread, shown in every run's summary.
std::string DeferredText(const DeferredSummary& d) {
    return std::to_string(d.syncs) + " sync(s) and " + std::to_string(d.rescans) + " rescan(s) ran, " +
           std::to_string(d.pending) + " pending; " + std::to_string(d.offMainThread) +
           " game call(s) off the main thread";
}

std::string PlaceText(const AuditEntry::Place& p) {
    bool player = p.kind == audit::Place::Kind::Player;
    // Appended: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary.
    std::string text = audit::KindName(p.kind);
    if (!player)
        text.append(" ").append(p.ref.Text());
    if (!player && !p.cell.empty()) {
        std::string about = p.home ? "home" : "";
        if (p.unloaded)
            about += about.empty() ? "unloaded" : ", unloaded";
        text += " in " + p.cell + (about.empty() ? "" : " (" + about + ")");
    }
    if (p.count != 1)
        text += " x" + std::to_string(p.count);
    return text;
}

void WriteAudit(std::ostream& out, const AuditRecord& a, const char* indent) {
    if (!a.note.empty()) {
        out << indent << "audit: " << a.note << "\n";
        if (a.entries.empty())
            return;
    }
    auto rule = a.Count(audit::Verdict::Rule), drift = a.Count(audit::Verdict::Drift);
    out << indent << "audit: " << a.entries.size() << " artifact(s)";
    if (rule + drift == 0) {
        out << ", all where their lists say\n";
        if (a.automatic)
            return;
    } else {
        out << ", " << rule << " flagged as following from the rules, " << drift << " drift\n";
    }
    for (auto& e : a.entries) {
        if (a.automatic && e.verdict == audit::Verdict::Agrees)
            continue;
        out << indent
            << (e.verdict == audit::Verdict::Drift  ? "! "
                : e.verdict == audit::Verdict::Rule ? "~ "
                                                    : "  ")
            << e.artifact.Text() << ": ";
        for (std::size_t i = 0; i < e.places.size(); ++i)
            out << (i ? ", " : "") << PlaceText(e.places[i]);
        if (e.places.empty())
            out << "nowhere";
        out << "; lists ";
        for (std::size_t i = 0; i < e.lists.size(); ++i) {
            auto& l = e.lists[i];
            bool dataFile =
                std::find(e.dataFileLists.begin(), e.dataFileLists.end(), l) != e.dataFileLists.end();
            out << (i ? ", " : "") << l << (dataFile ? " (data file)" : "");
        }
        if (e.lists.empty())
            out << "none";
        if (e.verdict != audit::Verdict::Agrees)
            out << "; belongs in " << e.belongs << "\n"
                << indent << "    "
                << (e.verdict == audit::Verdict::Drift ? "DRIFT: " : "follows from the rules: ") << e.reason;
        out << "\n";
    }
}

class TextReport final : public Observer {
public:
    TextReport(std::ostream& out, ReportOptions options) : out_(out), options_(options) {}

    void Started(const RunInfo& info) override {
        scenario_ = info.scenario;
        out_ << "Scenario  " << info.scenario << "\n"
             << "Plug-in   " << info.plugin.string() << " (" << info.pluginName << ")\n"
             << "Sandbox   " << info.sandbox.string() << "\n"
             << "Log       " << info.log.string() << "\n"
             << "Settings  " << info.settings.string() << " (" << info.settingsState << ")\n";
        for (auto& w : info.warnings)
            out_ << "warning: " << w << "\n";
        if (options_.showLog)
            for (auto& line : info.startLog)
                out_ << "          log " << line << "\n";
        out_ << "\n";
    }

    void Stepped(const StepRecord& r) override {
        auto& step = *r.step;
        out_ << std::setw(5) << step.line << "  " << step.Text();
        if (!step.note.empty())
            out_ << "  -- " << step.note;
        if (step.As<scenario::step::Expect>()) {
            ++expectations_;
            out_ << (r.failure ? "  FAILED" : "  ok");
        }
        out_ << "\n";
        constexpr const char* indent = "         ";
        for (auto& change : r.lists) {
            for (auto& f : change.added)
                out_ << indent << "+ " << PadRight(ListLabel(change.list), 9) << f.Text() << "\n";
            for (auto& f : change.removed)
                out_ << indent << "- " << PadRight(ListLabel(change.list), 9) << f.Text() << "\n";
        }
        for (auto& s : r.storages) {
            bool more = s.after > s.before;
            out_ << indent << (more ? "+ " : "- ") << std::left << std::setw(9) << "storage" << std::right
                 << s.item.Text();
            if (std::min(s.before, s.after) != 0 || std::max(s.before, s.after) > 1)
                out_ << " (" << s.before << " -> " << s.after << ")";
            out_ << (more ? " into " : " out of ") << s.storage.Text()
                 << (s.cell.empty() ? "" : " in " + s.cell) << "\n";
        }
        for (auto& n : r.notifications)
            out_ << indent << "notification " << Quote(n) << "\n";
        for (auto& m : r.messageBoxes)
            out_ << indent << "message box " << Quote(m) << "\n";
        if (r.syncsRan || r.rescansRan)
            out_ << indent << "deferred work ran: " << r.syncsRan << " sync(s), " << r.rescansRan
                 << " rescan(s)\n";
        if (r.result)
            out_ << indent << "returned " << *r.result << "\n";
        if (r.audit)
            WriteAudit(out_, *r.audit, indent);
        if (r.failure)
            out_ << indent << scenario_ << ":" << step.line << ": "
                 << (step.As<scenario::step::Expect>()  ? "expectation failed: "
                     : step.As<scenario::step::Audit>() ? "audit failed: "
                                                        : "step failed: ")
                 << *r.failure << "\n";
        if (options_.showLog)
            for (auto& line : r.log)
                out_ << indent << "log " << line << "\n";
    }

    void Finished(const RunInfo& info, const FinalState& state) override {
        // A list of thousands would bury the result; the JSON has every entry.
        auto more = [&](std::size_t size) {
            if (size > kSummaryEntries)
                out_ << ", \u2026 and " << size - kSummaryEntries << " more";
        };
        out_ << "\nFinal lists\n";
        for (auto& [alias, entries] : state.lists) {
            out_ << "  " << PadRight(ListLabel(alias), 9) << "(" << entries.size() << ")";
            for (std::size_t i = 0; i < entries.size() && i < kSummaryEntries; ++i)
                out_ << (i ? ", " : " ") << entries[i].Text();
            more(entries.size());
            out_ << "\n";
        }
        if (state.lists.empty())
            out_ << "  (none: Trovehold.esp is not loaded)\n";
        out_ << "Storage containers\n";
        for (auto& s : state.storages) {
            out_ << "  " << s.storage.Text() << (s.cell.empty() ? "" : " in " + s.cell)
                 << (s.disabled ? " (disabled)" : "") << ":";
            for (std::size_t i = 0; i < s.items.size() && i < kSummaryEntries; ++i)
                out_ << (i ? ", " : " ") << s.items[i].first.Text()
                     << (s.items[i].second == 1 ? "" : " x" + std::to_string(s.items[i].second));
            more(s.items.size());
            if (s.items.empty())
                out_ << " empty";
            out_ << "\n";
        }
        if (state.storages.empty())
            out_ << "  (none)\n";
        if (state.pendingTasks)
            out_ << "Still waiting: " << state.pendingTasks
                 << " deferred task(s) of the plug-in; a wait step lets them run\n";
        out_ << "Deferred  " << DeferredText(state.deferred) << "\n";
        if (options_.keptSandbox)
            out_ << "Log       " << info.log.string() << "\n"
                 << "Settings  " << info.settings.string() << (state.settingsExists ? "" : " (not there)")
                 << "\n\n";
        else
            out_ << "The sandbox goes now, with the log and the settings file; --keep or --dir keeps it.\n\n";
        if (state.failures.empty()) {
            out_ << "PASSED: " << expectations_ << " expectation(s) met\n";
        } else {
            out_ << "FAILED: " << state.failures.size() << " step(s) failed\n";
            for (auto& f : state.failures)
                out_ << "  " << Where(info, f.line) << ": " << f.message << "\n";
        }
        out_.flush();
    }

private:
    std::ostream& out_;
    ReportOptions options_;
    std::string scenario_;
    std::size_t expectations_ = 0;
};

toml::table Form(const FormName& f) {
    return toml::table{{"formID", HexID(f.id)}, {"name", f.name}};
}

toml::array Strings(const std::vector<std::string>& lines) {
    toml::array a;
    for (auto& l : lines)
        a.push_back(l);
    return a;
}

toml::table Audit(const AuditRecord& a) {
    toml::array entries;
    for (auto& e : a.entries) {
        toml::array places;
        for (auto& p : e.places) {
            auto place = Form(p.ref);
            place.insert("kind", audit::KindName(p.kind));
            place.insert("cell", p.cell);
            place.insert("home", p.home);
            place.insert("unloaded", p.unloaded);
            place.insert("count", static_cast<std::int64_t>(p.count));
            places.push_back(place);
        }
        auto entry = Form(e.artifact);
        entry.insert("places", places);
        entry.insert("lists", Strings(e.lists));
        entry.insert("dataFileLists", Strings(e.dataFileLists));
        entry.insert("belongs", e.belongs);
        entry.insert("verdict", audit::VerdictName(e.verdict));
        if (!e.reason.empty())
            entry.insert("reason", e.reason);
        entries.push_back(entry);
    }
    toml::table t{{"automatic", a.automatic},
                  {"artifacts", entries},
                  {"rule", static_cast<std::int64_t>(a.Count(audit::Verdict::Rule))},
                  {"drift", static_cast<std::int64_t>(a.Count(audit::Verdict::Drift))}};
    if (!a.note.empty())
        t.insert("note", a.note);
    return t;
}

// A native's result: its type, and its value where it has one (a None
// reference has no "form").
toml::table Result(const NativeResult& value) {
    using Type = NativeResult::Type;
    switch (value.type) {
    case Type::Bool:
        return toml::table{{"type", "bool"}, {"value", value.boolean}};
    case Type::Int:
        return toml::table{{"type", "int"}, {"value", value.integer}};
    case Type::Reference: {
        toml::table t{{"type", "reference"}};
        if (value.reference)
            t.insert("form", Form(*value.reference));
        return t;
    }
    case Type::Array: {
        toml::array forms;
        for (auto& f : value.array)
            forms.push_back(f ? Form(*f) : toml::table{});
        return toml::table{{"type", "array"}, {"forms", forms}};
    }
    case Type::None:
        break;
    }
    return toml::table{{"type", "none"}};
}

class JsonReport final : public Observer {
public:
    JsonReport(std::ostream& out, ReportOptions options) : out_(out), options_(options) {}

    void Started(const RunInfo& info) override {
        doc_.insert("formatVersion", static_cast<std::int64_t>(kJsonFormatVersion));
        doc_.insert("scenario", info.scenario);
        doc_.insert("plugin", toml::table{{"path", info.plugin.string()}, {"name", info.pluginName}});
        doc_.insert("sandbox", info.sandbox.string());
        doc_.insert("sandboxKept", options_.keptSandbox);
        doc_.insert("log", info.log.string());
        doc_.insert("warnings", Strings(info.warnings));
        if (options_.showLog)
            doc_.insert("startLog", Strings(info.startLog));
        settingsState_ = info.settingsState;
    }

    void Stepped(const StepRecord& r) override {
        auto& step = *r.step;
        toml::table t{{"line", static_cast<std::int64_t>(step.line)}, {"step", step.Text()}};
        if (!step.note.empty())
            t.insert("note", step.note);
        if (step.As<scenario::step::Expect>())
            t.insert("expectation", true);
        toml::array lists;
        for (auto& c : r.lists) {
            toml::array added, removed;
            for (auto& f : c.added)
                added.push_back(Form(f));
            for (auto& f : c.removed)
                removed.push_back(Form(f));
            lists.push_back(toml::table{{"list", c.list}, {"added", added}, {"removed", removed}});
        }
        t.insert("lists", lists);
        toml::array storages;
        for (auto& s : r.storages)
            storages.push_back(toml::table{{"storage", Form(s.storage)},
                                           {"cell", s.cell},
                                           {"item", Form(s.item)},
                                           {"before", static_cast<std::int64_t>(s.before)},
                                           {"after", static_cast<std::int64_t>(s.after)}});
        t.insert("storages", storages);
        t.insert("notifications", Strings(r.notifications));
        t.insert("messageBoxes", Strings(r.messageBoxes));
        if (r.syncsRan || r.rescansRan)
            t.insert("deferred", toml::table{{"syncs", static_cast<std::int64_t>(r.syncsRan)},
                                             {"rescans", static_cast<std::int64_t>(r.rescansRan)}});
        if (r.result)
            t.insert("resultText", *r.result);
        if (r.value)
            t.insert("result", Result(*r.value));
        if (r.audit)
            t.insert("audit", Audit(*r.audit));
        if (r.failure)
            t.insert("failure", *r.failure);
        if (options_.showLog)
            t.insert("log", Strings(r.log));
        steps_.push_back(std::move(t));
    }

    void Finished(const RunInfo& info, const FinalState& state) override {
        doc_.insert("steps", std::move(steps_));
        toml::table lists;
        for (auto& [alias, entries] : state.lists) {
            toml::array a;
            for (auto& f : entries)
                a.push_back(Form(f));
            lists.insert(alias, a);
        }
        toml::array storages;
        for (auto& s : state.storages) {
            toml::array items;
            for (auto& [item, count] : s.items) {
                auto f = Form(item);
                f.insert("count", static_cast<std::int64_t>(count));
                items.push_back(f);
            }
            auto storage = Form(s.storage);
            storage.insert("cell", s.cell);
            storage.insert("disabled", s.disabled);
            storage.insert("items", items);
            storages.push_back(storage);
        }
        auto& d = state.deferred;
        doc_.insert("final", toml::table{{"lists", lists},
                                         {"storages", storages},
                                         {"pendingTasks", static_cast<std::int64_t>(state.pendingTasks)},
                                         {"deferred",
                                          toml::table{{"syncs", static_cast<std::int64_t>(d.syncs)},
                                                      {"rescans", static_cast<std::int64_t>(d.rescans)},
                                                      {"pending", static_cast<std::int64_t>(d.pending)}}}});
        doc_.insert("offMainThread", static_cast<std::int64_t>(d.offMainThread));
        doc_.insert("settings", toml::table{{"path", info.settings.string()},
                                            {"atStart", settingsState_},
                                            {"existsAtEnd", state.settingsExists}});
        toml::array failures;
        for (auto& f : state.failures)
            failures.push_back(
                toml::table{{"line", static_cast<std::int64_t>(f.line)}, {"message", f.message}});
        doc_.insert("failures", failures);
        doc_.insert("passed", state.failures.empty());
        out_ << toml::json_formatter{doc_} << "\n";
        out_.flush();
    }

private:
    std::ostream& out_;
    ReportOptions options_;
    toml::table doc_;
    toml::array steps_;
    std::string settingsState_;
};

} // namespace

std::unique_ptr<Observer> MakeReport(std::ostream& out, ReportOptions options) {
    if (options.json)
        return std::make_unique<JsonReport>(out, options);
    return std::make_unique<TextReport>(out, options);
}

void WriteJsonError(std::ostream& out, const std::string& message) {
    toml::table doc{{"formatVersion", static_cast<std::int64_t>(kJsonFormatVersion)},
                    {"error", toml::table{{"message", message}}}};
    out << toml::json_formatter{doc} << "\n";
}

void WriteJsonScenarioError(std::ostream& out, const std::string& file, std::uint32_t line,
                            const std::string& message) {
    toml::table error{{"file", file}, {"line", static_cast<std::int64_t>(line)}, {"message", message}};
    toml::table doc{{"formatVersion", static_cast<std::int64_t>(kJsonFormatVersion)},
                    {"passed", false},
                    {"error", std::move(error)}};
    out << toml::json_formatter{doc} << "\n";
}

} // namespace sim
