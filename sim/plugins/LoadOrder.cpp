/*
 * Builds the load list in stages: names are gathered from the fixed masters, the ccc list and the
 * active plug-ins, then each file's header is opened to put masters ahead of the rest. The text
 * parsers share one line walker, which hands out trimmed views into the caller's text, so they
 * copy what they keep. File names are matched through SameName and looked up in the Data folder
 * before they are listed. The editor ID scan stands apart and takes its files in the order given.
 */
#include "plugins/LoadOrder.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

namespace sim::plugins {

namespace {

// Returns a view, so the result lives only as long as the caller's text. '\r' goes at the back
// because files are read in binary, where a Windows line still ends in one.
std::string_view Trim(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

template <class F> void ForEachLine(std::string_view text, F&& f) {
    // A byte-order mark some editors leave at the start.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = Trim(text.substr(0, end));
        // Tested after trimming, so indented comments and lines of blanks alone are dropped too,
        // and f may call front() without a check.
        if (!line.empty() && line.front() != '#')
            f(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileError(path.filename().string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsPluginName(const std::string& name) {
    std::string lower(name);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.ends_with(".esm") || lower.ends_with(".esp") || lower.ends_with(".esl");
}

} // namespace

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<PluginsLine> ParsePluginsText(std::string_view text) {
    std::vector<PluginsLine> lines;
    ForEachLine(text, [&](std::string_view line) {
        bool active = line.front() == '*';
        if (active)
            line.remove_prefix(1);
        // Trimmed again because blanks may follow the star: "* A.esp" gives "A.esp", active, while
        // a lone "*" leaves nothing and is dropped.
        line = Trim(line);
        if (!line.empty())
            lines.push_back({std::string(line), active});
    });
    return lines;
}

std::vector<std::string> ParseNameList(std::string_view text) {
    std::vector<std::string> names;
    ForEachLine(text, [&](std::string_view line) { names.emplace_back(line); });
    return names;
}

// Tries the name as spelled before scanning, so an exact match wins where two files differ only in
// case. A match from the scan carries the spelling on disk. A folder that cannot be opened gives
// an empty scan through ec, and so nullopt.
std::optional<std::filesystem::path> FindInFolder(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    auto exact = dir / name;
    if (std::filesystem::is_regular_file(exact, ec))
        return exact;
    for (auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (SameName(entry.path().filename().string(), name) && entry.is_regular_file(ec))
            return entry.path();
    return std::nullopt;
}

// Results stand in the order the IDs are first met, not the order asked for, and IDs never met are
// absent. Records with unreadable bodies are passed over, their warnings dropped.
std::vector<std::pair<std::string, Signature>> ScanEditorIDs(const std::vector<std::filesystem::path>& files,
                                                             const std::vector<std::string>& editorIDs) {
    std::vector<std::pair<std::string, Signature>> found;
    for (auto& path : files) {
        auto file = PluginFile::Open(path);
        Diagnostics ignored;
        file.ForEachRecord(
            [&](const Record& record) {
                // Only the first subrecord is looked at: a record that does not open with EDID
                // counts as having no editor ID.
                SubrecordReader reader(record.body);
                Subrecord sub;
                if (!reader.Next(sub) || sub.type != Sig("EDID"))
                    return;
                for (auto& wanted : editorIDs) {
                    if (!SameName(sub.Text(), wanted))
                        continue;
                    // Compared exactly, unlike the ID in the file, so two requests that differ
                    // only in case each get an entry, while the same request made twice shares
                    // one.
                    auto it =
                        std::find_if(found.begin(), found.end(), [&](auto& f) { return f.first == wanted; });
                    if (it == found.end())
                        found.emplace_back(wanted, record.type);
                    else
                        it->second = record.type;
                }
            },
            ignored);
    }
    return found;
}

LoadOrder ResolveLoadOrder(const LoadOrderSources& sources) {
    LoadOrder order;
    std::error_code ec;
    if (!std::filesystem::is_directory(sources.dataDir, ec))
        throw FileError(sources.dataDir.string() + ": no such folder");
    std::vector<std::string> names;
    // The first mention of a name keeps its place: Skyrim.esm, added as an implicit master, does
    // not move when Plugins.txt lists it again.
    auto add = [&](const std::string& name) {
        for (auto& n : names)
            if (SameName(n, name))
                return;
        names.push_back(name);
    };
    for (auto* name : kImplicitMasters)
        if (FindInFolder(sources.dataDir, name))
            add(name);
    auto ccc = sources.cccFile ? *sources.cccFile : sources.dataDir.parent_path() / "Skyrim.ccc";
    if (std::filesystem::is_regular_file(ccc, ec)) {
        for (auto& name : ParseNameList(ReadText(ccc)))
            if (FindInFolder(sources.dataDir, name))
                add(name);
    } else if (sources.cccFile) {
        throw FileError(sources.cccFile->filename().string() + ": cannot be read");
    }

    std::vector<std::string> active;
    // A given active list takes precedence over a Plugins.txt, and loadorder.txt is then not read,
    // so the list's own order stands.
    if (sources.active) {
        active = *sources.active;
    } else if (sources.pluginsFile) {
        for (auto& line : ParsePluginsText(ReadText(*sources.pluginsFile)))
            if (line.active)
                active.push_back(line.name);
        auto loadOrderFile = sources.loadOrderFile ? *sources.loadOrderFile
                                                   : sources.pluginsFile->parent_path() / "loadorder.txt";
        if (std::filesystem::is_regular_file(loadOrderFile, ec)) {
            auto ordered = ParseNameList(ReadText(loadOrderFile));
            // Names not in loadorder.txt all rank last, and the stable sort keeps them in
            // Plugins.txt order: with active A, B, C and ordered C, A the ranks are 1, 2, 0,
            // giving C, A, B.
            auto rank = [&](const std::string& name) {
                for (std::size_t i = 0; i < ordered.size(); ++i)
                    if (SameName(ordered[i], name))
                        return i;
                return ordered.size();
            };
            std::stable_sort(active.begin(), active.end(),
                             [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
            order.notes.push_back("order from " + loadOrderFile.filename().string());
        } else if (sources.loadOrderFile) {
            throw FileError(sources.loadOrderFile->filename().string() + ": cannot be read");
        }
    } else {
        std::vector<std::string> found;
        for (auto& entry : std::filesystem::directory_iterator(sources.dataDir, ec))
            if (entry.is_regular_file(ec) && IsPluginName(entry.path().filename().string()))
                found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        active = found;
        order.notes.push_back("no plugins file: every plug-in file of the folder is active, by name");
    }
    for (auto& name : active) {
        if (FindInFolder(sources.dataDir, name))
            add(name);
        else
            order.notes.push_back(name + " is active but not in the Data folder; left out");
    }

    // Masters first; a non-master that a master needs goes just before it.
    struct Entry {
        std::string name;
        std::filesystem::path path;
        bool master;
        std::vector<std::string> masters;
    };
    std::vector<Entry> entries;
    for (auto& name : names) {
        // Dereferenced unchecked because each name was found in the folder before add took it.
        auto path = *FindInFolder(sources.dataDir, name);
        auto file = PluginFile::Open(path);
        entries.push_back({path.filename().string(), path, file.IsMaster(), file.Header().masters});
    }
    std::vector<Entry> sorted;
    std::vector<bool> placed(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].master)
            continue;
        // With masters A.esm and B.esm followed by P.esp, and B.esm naming P.esp, the result is
        // A.esm, P.esp, B.esm; placed keeps P.esp from being added a second time.
        for (auto& needed : entries[i].masters)
            for (std::size_t j = 0; j < entries.size(); ++j)
                if (!placed[j] && !entries[j].master && SameName(entries[j].name, needed)) {
                    sorted.push_back(entries[j]);
                    placed[j] = true;
                }
        sorted.push_back(entries[i]);
        placed[i] = true;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!placed[i])
            sorted.push_back(entries[i]);
    if (!sources.pluginsFile && !sources.active) {
        // Picked by name, masters may sort after their dependants: each file
        // goes after the masters it names, as a load order made by hand would.
        std::vector<Entry> ordered;
        std::vector<int> state(sorted.size(), 0); // 0 new, 1 being placed, 2 placed
        // Depth-first: if a.esm names b.esm, visiting a.esm goes to b.esm first, giving b.esm,
        // a.esm. State 1 is set before the recursion so that a ring of masters ends, as a file met
        // again returns at once. A named master that is not in the list matches nothing and is
        // passed over.
        std::function<void(std::size_t)> visit = [&](std::size_t i) {
            if (state[i])
                return;
            state[i] = 1;
            for (auto& needed : sorted[i].masters)
                for (std::size_t j = 0; j < sorted.size(); ++j)
                    if (SameName(sorted[j].name, needed) && (sorted[j].master || !sorted[i].master))
                        visit(j);
            state[i] = 2;
            ordered.push_back(sorted[i]);
        };
        for (std::size_t i = 0; i < sorted.size(); ++i)
            visit(i);
        sorted = std::move(ordered);
    }
    for (auto& e : sorted)
        order.files.push_back(e.path);
    return order;
}

} // namespace sim::plugins
