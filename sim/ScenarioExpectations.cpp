// Reads the steps that expect something of the mod, the game or the files.
#include "ScenarioReader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sim::scenario {

namespace {

// Short names of the mod's lists in expectations.
const std::map<std::string, std::string> kListShorthands = {{"new", "listNew"},
                                                            {"found", "listFound"},
                                                            {"stored", "listStored"},
                                                            {"storages", "listPersistentStorage"}};

struct RecordFieldInfo {
    const char* name;
    RecordField::Type type;
    std::size_t offset, size;
};

// The version record as the script extender reads it.
constexpr RecordFieldInfo kRecordFields[] = {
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

std::string RecordFieldList() {
    std::string text;
    for (auto& f : kRecordFields)
        text += (text.empty() ? "" : ", ") + std::string(f.name);
    return text;
}

// A key the expectation cannot do without.
template <class T>
T Needed(const Reader& r, const std::string& what, const char* key, const std::optional<T>& value) {
    if (!value)
        r.FailAt(r.Line(), "expect = \"" + what + "\" needs '" + key + "'");
    return *value;
}

} // namespace

// --- Expectations ------------------------------------------------------

// The expectations by name, each with its reader, which returns the keys it
// may have; any other name is a list's.
std::span<const Parser::ExpectationReader> Parser::ExpectationReaders() {
    static const ExpectationReader readers[] = {
        {"count", &Parser::ReadCountExpectation},
        {"storage", &Parser::ReadStorageExpectation},
        {"artifacts", &Parser::ReadArtifactsExpectation},
        {"ended", &Parser::ReadEndedExpectation},
        {"notification", &Parser::ReadShownExpectation<expect::Notification>},
        {"messagebox", &Parser::ReadShownExpectation<expect::MessageBox>},
        {"log", &Parser::ReadLogExpectation},
        {"settings", &Parser::ReadSettingsExpectation},
        {"version", &Parser::ReadVersionExpectation},
        {"reference", &Parser::ReadReferenceExpectation},
        {"deferred", &Parser::ReadDeferredExpectation},
    };
    return readers;
}

std::string Parser::ReadExpectation(Reader& r, Expectation& e) {
    auto what = *r.String("expect");
    for (auto& reader : ExpectationReaders())
        if (what == reader.name)
            return (this->*reader.read)(r, what, e);
    return ReadListExpectation(r, what, e);
}

// The items a key names; none when it is absent.
std::vector<std::string> Parser::ExpectItems(Reader& r, const char* key) {
    std::vector<std::string> out;
    for (auto& i : r.Strings(key).value_or(std::vector<std::string>{}))
        out.push_back(ExpectItem(r, key, i));
    return out;
}

std::string Parser::ReadCountExpectation(Reader& r, const std::string& what, Expectation& e) {
    expect::Count c;
    c.item = ExpectItem(r, "item", Needed(r, what, "item", r.String("item")));
    c.in = ReadTarget(r, "in", Needed(r, what, "in", r.String("in")), TargetUse::Container);
    c.equals = Needed(r, what, "equals", r.Int("equals"));
    e = c;
    return "item, in, equals";
}

std::string Parser::ReadStorageExpectation(Reader& r, const std::string& what, Expectation& e) {
    expect::Storage c;
    c.cell = ExpectCell(r, "cell", Needed(r, what, "cell", r.String("cell")));
    c.containers = r.Int("containers");
    c.disabled = r.Bool("disabled");
    c.has = ExpectItems(r, "has");
    c.lacks = ExpectItems(r, "lacks");
    e = c;
    return "cell, containers, disabled, has, lacks";
}

std::string Parser::ReadArtifactsExpectation(Reader& r, const std::string& what, Expectation& e) {
    e = expect::Artifacts{Needed(r, what, "equals", r.Int("equals"))};
    return "equals";
}

std::string Parser::ReadEndedExpectation(Reader& r, const std::string&, Expectation& e) {
    expect::Ended c;
    c.code = r.Int("code").value_or(1);
    c.contains = r.String("contains").value_or("");
    e = c;
    return "code, contains";
}

template <class T>
std::string Parser::ReadShownExpectation(Reader& r, const std::string& what, Expectation& e) {
    T c;
    c.text = r.String("text").value_or("");
    c.count = r.Int("count");
    if (c.text.empty() && !c.count)
        r.FailAt(r.Line(), "expect = \"" + what + "\" needs 'text', 'count' or both");
    e = c;
    return "text, count";
}

std::string Parser::ReadListExpectation(Reader& r, const std::string& what, Expectation& e) {
    auto list = what;
    auto shorthand = kListShorthands.find(list);
    if (shorthand != kListShorthands.end())
        list = shorthand->second;
    auto symbol = symbols_.find(list);
    bool isList = symbol != symbols_.end() && symbol->second.section == Symbol::Section::Form &&
                  symbol->second.kind == FormKind::List;
    if (!isList && shorthand != kListShorthands.end())
        r.Fail("expect", "expect = \"" + what + "\" checks the mod's list " + list +
                             ", which this world does not have: " +
                             (scenario_.world.standardForms ? "Trovehold.esp is not in the load order"
                                                            : "standard = false leaves the mod's forms out"));
    if (!isList)
        r.Fail("expect", "unknown expectation \"" + what +
                             "\" (one of: a list such as found, new, stored, storages or a list's alias; "
                             "count, storage, artifacts, log, notification, messagebox, ended, "
                             "settings, version, reference, deferred)");
    expect::List c;
    c.list = list;
    c.name = what;
    c.has = ListEntries(r, "has");
    c.lacks = ListEntries(r, "lacks");
    c.size = r.Int("size");
    if (c.has.empty() && c.lacks.empty() && !c.size) {
        // A key written in their place is the mistake to name.
        r.Finish("has, lacks, size, note");
        r.FailAt(r.Line(), "expect = \"" + what + "\" needs 'has', 'lacks' or 'size'");
    }
    e = c;
    return "has, lacks, size";
}

// --- Expectations of the log, the settings file, the version record, one
// reference and the deferred work --------------------------------------

std::string Parser::ReadLogExpectation(Reader& r, const std::string&, Expectation& out) {
    expect::Log e;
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
    if (e.bytes) {
        out = e;
        return "bytes, of";
    }
    if (e.lines) {
        if (*e.lines < 0)
            r.Fail("lines", "lines is a count, 0 or more");
        out = e;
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
    out = e;
    return "line, contains, count, present, after, of";
}

std::string Parser::ReadSettingsExpectation(Reader& r, const std::string&, Expectation& out) {
    expect::Settings e;
    e.exists = r.Bool("exists");
    e.bytes = r.String("bytes");
    if (!e.exists && !e.bytes)
        r.FailAt(r.Line(), "expect = \"settings\" needs 'exists', 'bytes' or both");
    if (e.bytes && e.exists == false)
        r.Fail("bytes", "a settings file that is not there has no bytes");
    out = e;
    return "exists, bytes";
}

// A packed version: an integer, or four numbers as text ("1.0.0.0").
std::int64_t Parser::ReadVersion(Reader& r, const toml::node& node, std::string_view key) {
    // Appended: GCC 12 warns falsely (-Wrestrict) on "'" + std::string(key) here.
    std::string quoted = "'";
    quoted.append(key).append("'");
    if (node.is_integer()) {
        auto value = node.as_integer()->get();
        if (value < 0 || value > 0xFFFFFFFFll)
            r.Fail(node, quoted + " must be an unsigned 32-bit integer");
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
            digits.find_first_not_of("0123456789") != std::string::npos || (end == std::string::npos) != last)
            r.Fail(node, quoted + " must be four numbers such as \"1.0.0.0\", not \"" + text + "\"");
        parts[i] = std::stoll(digits);
        if (parts[i] > limits[i])
            r.Fail(node, quoted +
                             " packs major and minor up to 255, patch up to 4095 "
                             "and build up to 15, not \"" +
                             text + "\"");
        at = end + 1;
    }
    return parts[0] << 24 | parts[1] << 16 | parts[2] << 4 | parts[3];
}

std::string Parser::ReadVersionExpectation(Reader& r, const std::string&, Expectation& out) {
    expect::Version e;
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
            f.number = *r.Int(info.name);
            if (f.number < 0 || f.number > 0xFFFFFFFFll)
                r.Fail(*node, "'" + f.name + "' must be an unsigned 32-bit integer");
            break;
        case RecordField::Type::Version:
            f.number = ReadVersion(r, *node, info.name);
            break;
        case RecordField::Type::Text:
            f.text = *r.String(info.name);
            if (f.text.size() >= info.size || f.text.find('\0') != std::string::npos)
                r.Fail(*node, "'" + f.name + "' holds at most " + std::to_string(info.size - 1) +
                                  " characters and a terminating zero");
            break;
        case RecordField::Type::Versions: {
            if (!node->is_array())
                r.TypeError(*node, info.name, "a list of versions");
            auto& list = *node->as_array();
            if (list.size() > info.size / 4)
                r.Fail(*node, "'" + f.name + "' holds at most " + std::to_string(info.size / 4) + " entries");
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
        e.fields.push_back(std::move(f));
    }
    if (e.fields.empty())
        r.FailAt(r.Line(),
                 "expect = \"version\" needs at least one field of the record (" + RecordFieldList() + ")");
    out = std::move(e);
    return RecordFieldList();
}

std::string Parser::ReadReferenceExpectation(Reader& r, const std::string&, Expectation& out) {
    expect::Reference c;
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
    c.has = ExpectItems(r, "has");
    c.lacks = ExpectItems(r, "lacks");
    if (!c.base && !c.cell && !c.position && !c.disabled && !c.persistent && !c.deleted && c.has.empty() &&
        c.lacks.empty())
        r.FailAt(r.Line(), "expect = \"reference\" needs something to check: base, cell, position, "
                           "disabled, persistent, deleted, has or lacks");
    out = c;
    return "ref, base, cell, position, disabled, persistent, deleted, has, lacks";
}

// `position = [x, y, z]`, integers or numbers.
std::optional<RE::NiPoint3> Parser::ReadPosition(Reader& r) {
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

std::string Parser::ReadDeferredExpectation(Reader& r, const std::string&, Expectation& out) {
    expect::Deferred d;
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
        r.FailAt(r.Line(), "expect = \"deferred\" needs 'syncs', 'rescans', 'pending' or 'offMainThread'");
    out = d;
    return "syncs, rescans, pending, offMainThread";
}

// What a list may hold: any form, a reference, or the storage of a cell.
std::vector<std::string> Parser::ListEntries(Reader& r, std::string_view key) {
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

} // namespace sim::scenario
