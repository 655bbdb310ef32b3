// The expectations, checked against what the game, the plug-in and the files
// show: one function for each kind.

#include "Session.h"
#include "TextFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fmt/ranges.h>
#include <fstream>
#include <sstream>

namespace sim {

using scenario::RecordField;
namespace expect = scenario::expect;
namespace step = scenario::step;

namespace {

// The delays after which the game sees the plug-in's deferred work begin.
constexpr std::chrono::milliseconds kSyncDelays[] = {std::chrono::milliseconds(200),
                                                     std::chrono::milliseconds(1200)};
constexpr std::chrono::milliseconds kRescanDelay{3000};

// How far a coordinate may be off: the game keeps positions as floats.
constexpr float kPositionTolerance = 0.01f;

std::string ReadAll(const std::filesystem::path& path, std::uintmax_t from = 0) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(0, std::ios::end);
    auto size = static_cast<std::uintmax_t>(in.tellg());
    if (from > size)
        from = 0; // a new file was begun
    in.seekg(static_cast<std::streamoff>(from));
    std::string bytes(size - from, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Where two texts part, shown with the escapes the scenario file writes.
std::string Difference(const std::string& what, const std::string& expected, const std::string& got) {
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at])
        ++at;
    auto line = 1 + std::count(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    auto from = at < 20 ? 0 : at - 20;
    auto excerpt = [&](const std::string& text) {
        // Appended, not added: GCC 12 warns falsely on a literal plus a temporary.
        std::string quoted = from ? "\"..." : "\"";
        quoted += scenario::EscapedBytes(std::string_view(text).substr(from), 60);
        quoted += '"';
        return quoted;
    };
    return what + " differs from the expected text at byte " + std::to_string(at) + " (line " +
           std::to_string(line) + "; " + std::to_string(got.size()) + " bytes, expected " +
           std::to_string(expected.size()) + "): expected " + excerpt(expected) + ", found " + excerpt(got);
}

std::string Times(std::int64_t n) {
    return n == 1 ? "once" : std::to_string(n) + " times";
}

std::string VersionText(std::uint32_t packed) {
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u (0x%08X)", packed >> 24, (packed >> 16) & 0xFF,
                  (packed >> 4) & 0xFFF, packed & 0xF, packed);
    return text;
}

} // namespace

std::optional<std::string> Session::Check(const step::Expect& expect, StepRecord& record) {
    std::vector<std::string> problems;
    std::visit([&](const auto& e) { Check(e, record, problems); }, expect.expectation);
    if (problems.empty())
        return std::nullopt;
    return fmt::format("{}", fmt::join(problems, "; "));
}

// Adds to `problems` what of `has` the contents lack and what of `lacks` they hold.
void Session::CheckHeld(const std::string& what, const std::vector<RE::FormID>& contents,
                        const std::vector<std::string>& has, const std::vector<std::string>& lacks,
                        std::vector<std::string>& problems) const {
    auto in = [&](RE::FormID id) {
        return std::find(contents.begin(), contents.end(), id) != contents.end();
    };
    for (auto& alias : has)
        if (!in(ids_.at(alias)))
            problems.push_back(what + " does not hold " + Name(ids_.at(alias)).Text());
    for (auto& alias : lacks)
        if (in(ids_.at(alias)))
            problems.push_back(what + " holds " + Name(ids_.at(alias)).Text() + ", which it should not");
}

void Session::Check(const expect::List& e, StepRecord&, std::vector<std::string>& problems) {
    auto* list = FormAs<RE::BGSListForm>(e.list);
    if (!list) {
        problems.push_back(e.list + " is not in the world: " + StandardFormSource(e.list) +
                           " has no such form list");
        return;
    }
    auto contents = ListContents(*list);
    auto listed = [&](const std::string& entry) {
        auto id = EntryID(entry);
        return id && std::find(contents.begin(), contents.end(), *id) != contents.end();
    };
    auto named = [&](const std::string& entry) {
        auto id = EntryID(entry);
        if (id)
            return Name(*id).Text();
        return entry.rfind("storage:", 0) == 0 ? "a storage in " + entry.substr(8) + " (none lies there)"
                                               : entry + " (not in the world)";
    };
    for (auto& entry : e.has)
        if (!listed(entry))
            problems.push_back(e.list + " does not hold " + named(entry));
    for (auto& entry : e.lacks)
        if (listed(entry))
            problems.push_back(e.list + " holds " + named(entry) + ", which it should not");
    if (e.size && static_cast<std::int64_t>(contents.size()) != *e.size)
        problems.push_back(e.list + " holds " + std::to_string(contents.size()) + " entries, not " +
                           std::to_string(*e.size));
    if (!problems.empty() && !contents.empty()) {
        std::vector<std::string> names;
        for (auto id : contents)
            names.push_back(Name(id).Text());
        problems.push_back(fmt::format("{} holds: {}", e.list, fmt::join(names, ", ")));
    }
}

void Session::Check(const expect::Count& e, StepRecord&, std::vector<std::string>& problems) {
    auto* ref = Resolve(e.in);
    auto count = std::max(world_->CountOf(ref, FormAs<RE::TESBoundObject>(e.item)), 0);
    if (count != e.equals)
        problems.push_back(e.in.Text() + " holds " + std::to_string(count) + " " + e.item + ", not " +
                           std::to_string(e.equals));
}

void Session::Check(const expect::Storage& e, StepRecord&, std::vector<std::string>& problems) {
    auto storages = StoragesIn(e.cell);
    if (e.containers && static_cast<std::int64_t>(storages.size()) != *e.containers)
        problems.push_back(std::to_string(storages.size()) + " storage container(s) lie in " + e.cell +
                           ", not " + std::to_string(*e.containers));
    else if (!e.containers && storages.empty())
        problems.push_back("no storage container lies in " + e.cell);
    if (e.disabled)
        for (auto* s : storages)
            if (s->IsDisabled() != *e.disabled)
                problems.push_back(Name(s->GetFormID()).Text() + " is " +
                                   (*e.disabled ? "shown" : "disabled"));
    std::vector<RE::FormID> held;
    for (auto* s : storages)
        for (auto& [obj, data] : s->GetInventory())
            if (data.first > 0)
                held.push_back(obj->GetFormID());
    if (!storages.empty() || e.containers == 0)
        CheckHeld("the storage in " + e.cell, held, e.has, e.lacks, problems);
}

void Session::Check(const expect::Ended& e, StepRecord&, std::vector<std::string>& problems) {
    if (!startEnded_ || startEnded_->code == 0) {
        problems.push_back("the game did not end during start-up");
        return;
    }
    if (startEnded_->code != e.code)
        problems.push_back("the game ended with exit code " + std::to_string(startEnded_->code) + ", not " +
                           std::to_string(e.code));
    if (startEnded_->report.find(e.contains) == std::string::npos)
        problems.push_back("the game's last words do not contain \"" + e.contains +
                           "\": " + startEnded_->report);
}

void Session::Check(const expect::Artifacts& e, StepRecord& record, std::vector<std::string>& problems) {
    auto result = CallNative("GetArtifactCount", {});
    record.result = Describe(result);
    auto* count = std::get_if<std::uint32_t>(&result.value);
    if (!count || *count != e.equals)
        problems.push_back("the plug-in counts " + Describe(result) + " artifacts, not " +
                           std::to_string(e.equals));
}

void Session::Check(const expect::Notification& e, StepRecord&, std::vector<std::string>& problems) {
    CheckShown("notification", world_->Notifications(), e, problems);
}

void Session::Check(const expect::MessageBox& e, StepRecord&, std::vector<std::string>& problems) {
    CheckShown("message box", world_->MessageBoxes(), e, problems);
}

void Session::CheckShown(const std::string& what, const std::vector<std::string>& shown,
                         const expect::Shown& e, std::vector<std::string>& problems) const {
    auto n = static_cast<std::int64_t>(e.text.empty() ? shown.size()
                                                      : std::count(shown.begin(), shown.end(), e.text));
    std::string subject = e.text.empty() ? "a " + what : "the " + what + " \"" + e.text + "\"";
    if (e.count ? n == *e.count : n != 0)
        return;
    std::string shownText;
    for (auto& s : shown)
        shownText += (shownText.empty() ? "" : ", ") + ("\"" + s + "\"");
    problems.push_back(subject + (n ? " was shown " + Times(n) : std::string(" was not shown")) +
                       (e.count ? " (expected " + (*e.count ? Times(*e.count) : "never") + ")" : "") +
                       (shown.empty() ? "" : " (shown: " + shownText + ")"));
}

std::uintmax_t Session::LogSize() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(info_.log, ec);
    return ec ? 0 : size;
}

std::string Session::LogBytes(std::uintmax_t from) const {
    return ReadAll(info_.log, from);
}

void Session::Check(const expect::Log& e, StepRecord&, Problems& problems) {
    auto bytes = e.ofStep ? stepLog_ : LogBytes();
    std::string where = e.ofStep ? "the step before's log" : "the log";
    if (e.bytes) {
        if (bytes != *e.bytes)
            problems.push_back(Difference(where, *e.bytes, bytes));
        return;
    }
    auto lines = SplitLines(bytes);
    if (e.lines) {
        if (static_cast<std::int64_t>(lines.size()) != *e.lines) {
            std::string shown;
            for (std::size_t i = 0; i < lines.size() && i < 5; ++i)
                shown += (i ? ", " : ": ") + ("\"" + lines[i] + "\"");
            problems.push_back(where + " has " + std::to_string(lines.size()) + " line(s), not " +
                               std::to_string(*e.lines) + shown + (lines.size() > 5 ? ", ..." : ""));
        }
        return;
    }
    std::size_t begin = 0;
    std::string after;
    if (e.after) {
        auto it = std::find(lines.begin(), lines.end(), *e.after);
        if (it == lines.end()) {
            problems.push_back(where + " has no line \"" + *e.after + "\" to look after");
            return;
        }
        begin = static_cast<std::size_t>(it - lines.begin()) + 1;
        after = " after \"" + *e.after + "\"";
    }
    std::size_t matches = 0;
    for (auto i = begin; i < lines.size(); ++i)
        if (e.line.empty() ? lines[i].find(e.contains) != std::string::npos : lines[i] == e.line)
            ++matches;
    auto what = e.line.empty() ? "a line containing \"" + e.contains + "\"" : "the line \"" + e.line + "\"";
    if (e.count) {
        if (static_cast<std::int64_t>(matches) != *e.count)
            problems.push_back(what + " appears " + Times(static_cast<std::int64_t>(matches)) + after +
                               " in " + where + ", not " + Times(*e.count));
    } else if (e.present && matches == 0) {
        problems.push_back("no " + what.substr(what.find(' ') + 1) + after + " in " + where +
                           (e.ofStep ? "" : " " + info_.log.string()));
    } else if (!e.present && matches > 0) {
        problems.push_back(where + " has " + what + after);
    }
}

void Session::Check(const expect::Settings& e, StepRecord&, Problems& problems) {
    auto path = sandbox_.SettingsFile();
    bool exists = std::filesystem::exists(path);
    if (e.exists && *e.exists != exists)
        problems.push_back(exists ? "the settings file " + path.string() + " is there"
                                  : "there is no settings file " + path.string());
    if (e.bytes && exists) {
        try {
            auto bytes = ReadTextFile(path, kMaxSettingsBytes);
            if (bytes != *e.bytes)
                problems.push_back(Difference("the settings file", *e.bytes, bytes));
        } catch (const RefusedFile& refused) {
            problems.push_back("the settings file " + path.string() + " cannot be read: " + refused.what());
        }
    } else if (e.bytes && !e.exists) {
        problems.push_back("there is no settings file " + path.string());
    }
}

void Session::Check(const expect::Version& e, StepRecord&, Problems& problems) {
    if (!library_) {
        problems.push_back("the plug-in was not loaded in this process");
        return;
    }
    auto* record = library_->EntryPoints().version;
    if (!record) {
        problems.push_back("the plug-in exports no version record");
        return;
    }
    // As the script extender reads it: little-endian fields at fixed offsets.
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
               std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
    };
    for (auto& f : e.fields) {
        auto fail = [&](const std::string& message) {
            problems.push_back(f.name + " (line " + std::to_string(f.line) + ") " + message);
        };
        switch (f.type) {
        case RecordField::Type::Number:
            if (u32(f.offset) != f.number)
                fail("is " + std::to_string(u32(f.offset)) + ", not " + std::to_string(f.number));
            break;
        case RecordField::Type::Version:
            if (u32(f.offset) != f.number)
                fail("is " + VersionText(u32(f.offset)) + ", not " +
                     VersionText(static_cast<std::uint32_t>(f.number)));
            break;
        case RecordField::Type::Text: {
            const auto* field = reinterpret_cast<const char*>(bytes + f.offset);
            auto length = strnlen(field, f.size);
            std::string text(field, length);
            if (length == f.size)
                fail("has no terminating zero");
            else if (text != f.text)
                fail("is \"" + scenario::EscapedBytes(text) + "\", not \"" + scenario::EscapedBytes(f.text) +
                     "\"");
            else if (std::any_of(field + length, field + f.size, [](char c) { return c != 0; }))
                fail("holds bytes other than zero after its text");
            break;
        }
        case RecordField::Type::Versions: {
            std::vector<std::int64_t> got;
            for (std::size_t at = f.offset; at < f.offset + f.size && u32(at) != 0; at += 4)
                got.push_back(u32(at));
            if (got != f.versions) {
                auto text = [](const std::vector<std::int64_t>& v) {
                    std::string s;
                    for (auto x : v)
                        s += (s.empty() ? "" : ", ") + VersionText(static_cast<std::uint32_t>(x));
                    return "[" + s + "]";
                };
                fail("holds " + text(got) + " before its first zero entry, not " + text(f.versions));
            }
            break;
        }
        }
    }
}

void Session::Check(const expect::Reference& c, StepRecord&, Problems& problems) {
    auto* ref = Resolve(c.ref);
    auto subject = c.ref.Text() == Name(ref->GetFormID()).name
                       ? Name(ref->GetFormID()).Text()
                       : c.ref.Text() + " " + Name(ref->GetFormID()).Text();
    auto formText = [&](const RE::TESForm* form) { return form ? Name(form->GetFormID()).Text() : "none"; };
    if (c.base) {
        auto* want = Form(*c.base);
        if (ref->GetBaseObject() != want)
            problems.push_back(subject + " has the base " + formText(ref->GetBaseObject()) + ", not " +
                               formText(want));
    }
    if (c.cell) {
        auto* want = *c.cell == "none" ? nullptr : FormAs<RE::TESObjectCELL>(*c.cell);
        if (ref->GetParentCell() != want)
            problems.push_back(subject + " lies in " + formText(ref->GetParentCell()) + ", not " +
                               formText(want));
    }
    if (c.position) {
        auto& p = ref->GetPosition();
        auto& w = *c.position;
        if (std::fabs(p.x - w.x) > kPositionTolerance || std::fabs(p.y - w.y) > kPositionTolerance ||
            std::fabs(p.z - w.z) > kPositionTolerance) {
            char text[160];
            std::snprintf(text, sizeof text, " stands at (%g, %g, %g), not (%g, %g, %g)", p.x, p.y, p.z, w.x,
                          w.y, w.z);
            problems.push_back(subject + text);
        }
    }
    auto flag = [&](const std::optional<bool>& want, bool is, const char* yes, const char* no) {
        if (want && *want != is)
            problems.push_back(subject + " is " + (is ? yes : no) + " (expected " + (*want ? yes : no) + ")");
    };
    flag(c.disabled, ref->IsDisabled(), "disabled", "enabled");
    flag(c.persistent, ref->persistent, "persistent", "not persistent");
    flag(c.deleted, ref->IsDeleted(), "deleted", "not deleted");
    for (auto& item : c.has)
        if (world_->CountOf(ref, FormAs<RE::TESBoundObject>(item)) <= 0)
            problems.push_back(subject + " does not hold " + Name(Form(item)->GetFormID()).Text());
    for (auto& item : c.lacks)
        if (world_->CountOf(ref, FormAs<RE::TESBoundObject>(item)) > 0)
            problems.push_back(subject + " holds " + Name(Form(item)->GetFormID()).Text() +
                               ", which it should not");
}

DeferredSummary Session::Deferred() const {
    DeferredSummary summary;
    auto work = world_->Deferred();
    auto ran = [&](std::chrono::milliseconds delay) {
        auto it = work.tasksRun.find(delay);
        return it == work.tasksRun.end() ? std::size_t(0) : it->second;
    };
    for (auto delay : kSyncDelays)
        summary.syncs += ran(delay);
    summary.rescans = ran(kRescanDelay);
    summary.pending = world_->PendingTimers() + work.tasksQueued;
    summary.offMainThread = world_->Counts().offMainThread.load();
    return summary;
}

void Session::Check(const expect::Deferred& d, StepRecord&, Problems& problems) {
    auto now = Deferred();
    auto check = [&](const std::optional<std::int64_t>& want, std::uint64_t is, const char* what) {
        if (want && static_cast<std::int64_t>(is) != *want)
            problems.push_back(std::to_string(is) + " " + what + ", not " + std::to_string(*want));
    };
    check(d.syncs, now.syncs, "deferred sync(s) ran");
    check(d.rescans, now.rescans, "team rescan(s) ran");
    check(d.pending, now.pending, "deferred task(s) pending");
    check(d.offMainThread, now.offMainThread, "game call(s) made off the main thread");
}

void Session::CheckMainThread(StepRecord& record) {
    auto off = world_->Counts().offMainThread.load();
    if (off <= offMainThreadSeen_)
        return;
    auto message = std::to_string(off - offMainThreadSeen_) + " game call(s) made off the main thread";
    offMainThreadSeen_ = off;
    record.failure = record.failure ? *record.failure + "; " + message : message;
}

void Session::CheckReferenceWalks(StepRecord& record) {
    auto changed = world_->Counts().changedInReferenceWalk.load();
    if (changed <= changedInWalksSeen_)
        return;
    auto message = std::to_string(changed - changedInWalksSeen_) +
                   " game-changing call(s) made inside a cell's reference walk";
    changedInWalksSeen_ = changed;
    record.failure = record.failure ? *record.failure + "; " + message : message;
}

std::optional<RE::FormID> Session::EntryID(const std::string& entry) const {
    if (entry.rfind("storage:", 0) == 0) {
        auto storages = StoragesIn(entry.substr(8));
        if (storages.empty())
            return std::nullopt;
        return storages.front()->GetFormID();
    }
    auto it = ids_.find(entry);
    // A reference of an unloaded cell keeps its form ID, and the lists name it.
    if (it == ids_.end() || (!world_->Find(it->second) && !world_->IsUnloaded(it->second)))
        return std::nullopt;
    return it->second;
}

} // namespace sim
