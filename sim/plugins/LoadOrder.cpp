#include "plugins/LoadOrder.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <unordered_map>

namespace sim::plugins {

namespace {

// Larger than any Plugins.txt, Skyrim.ccc or Skyrim.ini a game has: a file
// past it is no such list (or one that does not end).
constexpr std::uintmax_t kMaxListBytes = 16u << 20;

std::string Quoted(std::string_view name) {
    std::string text(1, '\'');
    text.append(name).push_back('\'');
    return text;
}

// A list file whole. Throws FileError naming it when it is missing, no
// regular file, too large or unreadable.
std::string ReadList(const std::filesystem::path& path) {
    auto name = PathText(path.filename());
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        throw FileError(name + ": cannot be read (no such file)");
    if (!std::filesystem::is_regular_file(status))
        throw FileError(name + ": cannot be read (a folder or a device, not a file)");
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxListBytes)
        throw FileError(name + ": cannot be read (" + std::to_string(size) +
                        " bytes, more than any such list)");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileError(name + ": cannot be read");
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxListBytes)
            throw FileError(name + ": cannot be read (more than " + std::to_string(kMaxListBytes) +
                            " bytes, more than any such list)");
    }
    if (in.bad())
        throw FileError(name + ": cannot be read");
    return text;
}

// Every file of the load order is looked for in the Data folder, by name and
// whatever its letter case: a folder that cannot be listed, or whose files
// cannot be reached, would find none of them, and the order, every plug-in
// left out, would look like a load order of nothing.
void CheckDataFolder(const std::filesystem::path& dataDir) {
    auto name = PathText(dataDir);
    std::error_code ec;
    auto status = std::filesystem::status(dataDir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw FileError(name + ": cannot be read (" + ec.message() + ")");
    if (!std::filesystem::exists(status))
        throw FileError(name + ": no such folder");
    if (!std::filesystem::is_directory(status))
        throw FileError(name + ": not a folder (the Data folder of the game is one)");
    std::filesystem::directory_iterator listing(dataDir, ec);
    if (ec)
        throw FileError(name + ": its files cannot be listed (" + ec.message() + ")");
    auto inside = std::filesystem::status(dataDir / ".", ec);
    if (ec || !std::filesystem::is_directory(inside))
        throw FileError(name + ": its files cannot be reached (" + ec.message() + ")");
}

// Lines as libloadorder splits them (Rust's str::lines): at "\n", one "\r"
// before it dropped.
template <class F> void ForEachRawLine(std::string_view text, F&& f) {
    std::size_t number = 0;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        f(line, ++number);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

// How a Plugins.txt is UTF-16, when it is: by its byte-order mark, or by
// the NULs every second byte that its ASCII letters leave. None otherwise.
std::optional<std::string> Utf16Kind(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE"))
        return "little-endian, with a byte-order mark";
    if (bytes.starts_with("\xFE\xFF"))
        return "big-endian, with a byte-order mark";
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0')
            ++(i % 2 ? odd : even);
    if (even + odd == 0)
        return std::nullopt;
    if (odd > even)
        return "little-endian, without a byte-order mark";
    if (even > odd)
        return "big-endian, without a byte-order mark";
    return "or other text with NUL bytes";
}

// Windows drops spaces at the end of a file name when it opens the file
// (Win32 path normalisation), so a name with them finds the same file.
std::string_view TrimEnd(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsPluginName(const std::string& name) {
    auto lower = AsciiLower(name);
    return lower.ends_with(".esm") || lower.ends_with(".esp") || lower.ends_with(".esl");
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// [General] sTestFile1-10 of Skyrim.ini, non-empty ones, as libloadorder's
// ini.rs reads them (Windows-1252, no quotes or escapes); each with its key.
// What cannot be read is a note, and the order is made without them.
std::vector<std::pair<std::string, std::string>> ReadTestFiles(const std::filesystem::path& path,
                                                               std::vector<std::string>& notes) {
    std::vector<std::pair<std::string, std::string>> files;
    auto lost =
        ": its sTestFile1-10 are not read, and any plug-in they make active is missing from this load "
        "order";
    std::string text;
    try {
        text = ReadList(path);
    } catch (const FileError& e) {
        notes.push_back(e.what() + std::string(lost));
        return files;
    }
    CSimpleIniA ini;
    ini.SetUnicode(false);
    if (ini.LoadData(text.data(), text.size()) < 0) {
        notes.push_back(PathText(path.filename()) + ": cannot be read as an INI file" + lost);
        return files;
    }
    for (int i = 1; i <= 10; ++i) {
        auto key = "sTestFile" + std::to_string(i);
        const char* value = ini.GetValue("General", key.c_str(), nullptr);
        if (value && *value)
            files.emplace_back(key, DecodeWindows1252(value));
    }
    return files;
}

struct Candidate {
    std::string name; // as on disk
    std::filesystem::path path;
    bool master = false;
    std::vector<std::string> masters; // decoded
};

Candidate Open(const std::filesystem::path& path) {
    auto file = PluginFile::Open(path);
    Candidate c{PathText(path.filename()), path, file.IsMaster(), {}};
    for (auto& master : file.Header().masters)
        c.masters.push_back(DecodeWindows1252(master));
    return c;
}

// libloadorder's hoist_masters (mutable.rs): a master whose own master is
// later in the order loads that master directly before itself, master or
// not. Applied depth first, so that a hoisted master brings its own along.
// A non-master hoisted so brings nothing: only masters hoist.
std::vector<Candidate> Hoist(const std::vector<Candidate>& in, std::vector<std::string>& notes) {
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < in.size(); ++i)
        at.emplace(NameKey(in[i].name), i);
    std::vector<Candidate> out;
    std::vector<int> state(in.size(), 0); // 0 waiting, 1 being placed, 2 placed
    std::function<void(std::size_t)> place = [&](std::size_t i) {
        state[i] = 1;
        if (in[i].master)
            for (auto& master : in[i].masters) {
                auto it = at.find(NameKey(master));
                // Earlier in the order (placed) or on the way here (a cycle,
                // which the loader reports): left where it is.
                if (it == at.end() || state[it->second] != 0)
                    continue;
                notes.push_back(in[i].name + " needs " + in[it->second].name +
                                ", which the order puts after it: the game loads " + in[it->second].name +
                                " just before " + in[i].name);
                place(it->second);
            }
        state[i] = 2;
        out.push_back(in[i]);
    };
    for (std::size_t i = 0; i < in.size(); ++i)
        if (state[i] == 0)
            place(i);
    return out;
}

// Without a Plugins.txt: every plug-in file of the folder by name, masters
// first, then each file after the masters it names, as a load order made by
// hand would be.
std::vector<Candidate> OrderByName(const std::vector<Candidate>& entries) {
    std::vector<Candidate> sorted;
    std::vector<bool> placed(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].master)
            continue;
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
    std::vector<Candidate> ordered;
    std::vector<int> state(sorted.size(), 0); // 0 new, 1 being placed, 2 placed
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
    return ordered;
}

// A list's name of a plug-in that is a path: the game's lists name files of
// the Data folder, and a path ("../Other/Mod.esp") would reach files outside
// it, which the load order leaves out.
std::string NotAFileName(const std::string& where, const std::string& name) {
    return where + " " + Quoted(name) +
           ", a path and no file name: a plug-in is a file of the Data folder itself; left out";
}

// Why an active name finds no file, where a near miss shows what was meant.
using Finder = std::function<std::optional<std::filesystem::path>(const std::string&)>;

std::string Missing(const Finder& find, const std::string& name, std::string_view raw) {
    std::string text = name + " is active but not in the Data folder; left out";
    if (find(name + ".ghost"))
        return text + " (" + name + ".ghost is: the game does not see ghosted files)";
    if (!raw.empty() && !IsAscii(raw) && IsValidUtf8(raw) && find(std::string(raw)))
        return text + " (Plugins.txt is read as Windows-1252: read as UTF-8, the line would name " +
               std::string(raw) + ", which is in the Data folder)";
    auto start = name.find_first_not_of(" \t");
    if (start != 0 && start != std::string::npos && find(name.substr(start)))
        return text + " (the game keeps the spaces before the name: " + name.substr(start) +
               " is in the Data folder)";
    return text;
}

// Where Plugins.txt's order and loadorder.txt's differ: SE reads only
// Plugins.txt (libloadorder's game_settings.rs gives a load order file to
// Skyrim LE alone), so a loadorder.txt beside it, as Mod Organizer's profiles
// keep one, is told of and left alone.
void CompareLoadOrderTxt(const std::filesystem::path& pluginsFile, const std::vector<PluginsLine>& lines,
                         std::vector<std::string>& notes) {
    auto file = FindInFolder(pluginsFile.parent_path(), "loadorder.txt");
    if (!file)
        return;
    std::vector<std::string> ordered;
    try {
        ordered = ParseNameList(ReadList(*file));
    } catch (const FileError&) {
        return; // the game does not read it either
    }
    std::unordered_map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < ordered.size(); ++i)
        rank.emplace(NameKey(ordered[i]), i);
    std::size_t last = 0;
    for (auto& line : lines) {
        auto it = rank.find(NameKey(line.name));
        if (it == rank.end())
            continue;
        if (it->second < last) {
            notes.push_back(PathText(file->filename()) + " orders the files otherwise than " +
                            PathText(pluginsFile.filename()) + " (first at " + line.name +
                            "): Skyrim SE reads only Plugins.txt, whose order is used");
            return;
        }
        last = it->second;
    }
}

} // namespace

std::filesystem::path GameFolderOf(const std::filesystem::path& dataDir) {
    std::error_code ec;
    auto path = std::filesystem::absolute(dataDir, ec);
    if (ec)
        path = dataDir;
    path = path.lexically_normal();
    // "Data/" normalises to a path whose last part is empty: its parent is Data itself.
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path.parent_path();
}

PluginsText ParsePluginsText(std::string_view bytes) {
    PluginsText out;
    // A file name holds no NUL (Windows allows none): text with NULs is
    // UTF-16 (Notepad's "Unicode"), which the game reads as Windows-1252 all
    // the same, each character a letter and a NUL, so that no line names a
    // file. Such lines are told of once, for the file.
    if (auto utf16 = Utf16Kind(bytes))
        out.notes.push_back(
            "Plugins.txt is UTF-16 (" + *utf16 +
            "): the game reads it as Windows-1252, where every character is followed or "
            "preceded by a NUL and no line names a file: none of its plug-ins is active (save "
            "it as ANSI, Windows-1252)");
    // libloadorder reads Plugins.txt as Windows-1252 "without BOM handling"
    // (mutable.rs, read_plugin_names): a byte-order mark is three letters of
    // the first line, which then names no file, and which no star starts.
    bool bom = bytes.starts_with("\xEF\xBB\xBF");
    std::vector<PluginsLine> lines;
    ForEachRawLine(bytes, [&](std::string_view line, std::size_t number) {
        if (bom && number == 1) {
            auto meant = TrimEnd(line.substr(3));
            if (meant.starts_with('#'))
                out.notes.push_back(
                    "Plugins.txt starts with a byte-order mark: the game reads its first line, "
                    "a comment, as a file name");
            else if (!meant.empty())
                out.notes.push_back(
                    "Plugins.txt starts with a byte-order mark: the game does not find " +
                    Quoted(DecodeWindows1252(meant.starts_with('*') ? meant.substr(1) : meant)) +
                    " on its first line");
        }
        // asterisk_based.rs, plugin_line_mapper: blank and "#" lines are no names.
        if (line.empty() || line.front() == '#')
            return;
        if (line.find('\0') != std::string_view::npos)
            return;
        // Lines end at LF alone (Rust's str::lines): a file whose lines end
        // in CR alone is one line to the game, and a CR is no letter of a
        // file name.
        if (line.find('\r') != std::string_view::npos) {
            std::string parts;
            std::size_t count = 0;
            for (std::string_view rest = line; !rest.empty();) {
                auto cr = rest.find('\r');
                auto part = TrimEnd(rest.substr(0, cr));
                if (!part.empty() && !part.starts_with('#')) {
                    parts += (count++ ? ", " : "") + Quoted(DecodeWindows1252(part));
                }
                rest = cr == std::string_view::npos ? std::string_view() : rest.substr(cr + 1);
            }
            out.notes.push_back(
                "Plugins.txt line " + std::to_string(number) +
                " holds line ends of a CR alone: the game ends lines at LF only and reads " +
                (count > 1 ? "the lines " + parts + " as one name" : "the line " + parts + " with its CR") +
                ", which names no file: " + (count > 1 ? "none of them is" : "it is not") + " active");
            return;
        }
        bool active = line.front() == '*';
        auto name = TrimEnd(active ? line.substr(1) : line);
        if (!name.empty())
            lines.push_back({DecodeWindows1252(name), active, number});
    });
    // mutable.rs, remove_duplicates_icase: of lines naming one file, the last
    // stands, with its place and its star.
    std::unordered_map<std::string, std::size_t> kept; // key to the line that stands
    std::vector<bool> dropped(lines.size(), false);
    std::vector<std::string> twice;
    for (std::size_t i = lines.size(); i-- > 0;) {
        auto [it, added] = kept.emplace(NameKey(lines[i].name), i);
        if (added)
            continue;
        dropped[i] = true;
        auto& last = lines[it->second];
        twice.push_back("Plugins.txt names " + last.name + " on lines " + std::to_string(lines[i].line) +
                        " and " + std::to_string(last.line) + ": the game keeps the last, line " +
                        std::to_string(last.line) + " (" + (last.active ? "active" : "inactive") +
                        ", at its place)");
    }
    out.notes.insert(out.notes.end(), twice.rbegin(), twice.rend());
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!dropped[i])
            out.lines.push_back(std::move(lines[i]));
    return out;
}

std::vector<std::string> ParseNameList(std::string_view bytes) {
    std::vector<std::string> names;
    ForEachRawLine(bytes, [&](std::string_view line, std::size_t) {
        auto start = line.find_first_not_of(" \t");
        line = TrimEnd(start == std::string_view::npos ? std::string_view() : line.substr(start));
        if (!line.empty() && line.front() != '#')
            names.push_back(DecodeWindows1252(line));
    });
    return names;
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

namespace {

// One resolution of the load order, in the steps the game takes.
class Resolver {
public:
    explicit Resolver(const LoadOrderSources& sources)
        : sources_(sources), dataDir_(sources.dataDir), plain_(DataFolder::Plain(dataDir_)),
          folder_(sources.folder ? *sources.folder : plain_) {}

    LoadOrder Run() {
        if (!sources_.pluginsFile && !sources_.active)
            return AllOfTheFolder();
        EarlyLoaders();
        // ini.rs, test_files: Skyrim.ini's [General] sTestFile1-10, implicitly
        // active but loading where the order puts them (game_settings.rs,
        // implicitly_active_plugins; asterisk_based.rs keeps early loading for
        // the hard-coded and Creation Club files).
        if (sources_.iniFile)
            testFiles_ = ReadTestFiles(*sources_.iniFile, order_.notes);
        ReadLines();
        std::vector<Candidate> first;
        for (auto& name : early_)
            if (auto path = Find(name); path && !Taken(name))
                first.push_back(Open(*path));
        auto listed = Listed();
        for (auto& path : UnlistedTestFiles())
            listed.push_back(Open(path));
        // Masters before the other files (generic_insert_position), the early
        // loaders before both; then the hoisting.
        std::stable_partition(listed.begin(), listed.end(), [](const Candidate& c) { return c.master; });
        first.insert(first.end(), listed.begin(), listed.end());
        for (auto& c : Hoist(first, order_.notes))
            order_.files.push_back(c.path);
        return std::move(order_);
    }

private:
    std::optional<std::filesystem::path> Find(const std::string& name) const {
        if (!IsFileName(name))
            return std::nullopt;
        if (!folder_.IsOverlay())
            return FindInFolder(dataDir_, name);
        return folder_.Find(name);
    }

    LoadOrder AllOfTheFolder() {
        std::vector<std::pair<std::string, std::filesystem::path>> found;
        for (auto& [name, path] : folder_.TopFiles())
            if (IsPluginName(name))
                found.emplace_back(name, path);
        std::sort(found.begin(), found.end());
        order_.notes.push_back("no plugins file: every plug-in file of the folder is active, by name");
        std::vector<Candidate> entries;
        for (auto& [name, path] : found)
            entries.push_back(Open(path));
        for (auto& c : OrderByName(entries))
            order_.files.push_back(c.path);
        return std::move(order_);
    }

    // The early loaders: SE's masters, then Skyrim.ccc's lines, the first
    // of each name kept (game_settings.rs, early_loading_plugins and
    // deduplicate). Skyrim.ccc is in the game folder (ccc_file_paths).
    void EarlyLoaders() {
        early_.assign(std::begin(kImplicitMasters), std::end(kImplicitMasters));
        std::optional<std::filesystem::path> ccc = sources_.cccFile;
        if (!ccc)
            ccc = FindInFolder(GameFolderOf(dataDir_), "Skyrim.ccc");
        if (!ccc)
            return;
        for (auto& name : ParseNameList(ReadList(*ccc))) {
            if (!IsFileName(name)) {
                order_.notes.push_back(NotAFileName(PathText(ccc->filename()) + " names", name));
                continue;
            }
            early_.push_back(name);
        }
    }

    void ReadLines() {
        if (sources_.active) {
            for (auto& name : *sources_.active)
                lines_.push_back({name, true, 0});
            return;
        }
        auto text = ReadList(*sources_.pluginsFile);
        auto parsed = ParsePluginsText(text);
        lines_ = std::move(parsed.lines);
        order_.notes.insert(order_.notes.end(), parsed.notes.begin(), parsed.notes.end());
        std::vector<std::string> byLine;
        ForEachRawLine(text, [&](std::string_view line, std::size_t) {
            byLine.emplace_back(TrimEnd(line.starts_with('*') ? line.substr(1) : line));
        });
        for (auto& line : lines_)
            raw_.push_back(line.line - 1 < byLine.size() ? byLine[line.line - 1] : std::string());
        CompareLoadOrderTxt(*sources_.pluginsFile, lines_, order_.notes);
    }

    const std::string* TestKey(const std::string& name) const {
        for (auto& [key, file] : testFiles_)
            if (SameName(file, name))
                return &key;
        return nullptr;
    }
    bool IsEarly(const std::string& name) const {
        return std::any_of(early_.begin(), early_.end(), [&](auto& e) { return SameName(e, name); });
    }
    // Whether the name is in the order already; takes it in when not.
    bool Taken(const std::string& name) {
        auto key = NameKey(name);
        if (std::find(seen_.begin(), seen_.end(), key) != seen_.end())
            return true;
        seen_.push_back(key);
        return false;
    }

    // Plugins.txt's active files that are no early loaders, in its order.
    std::vector<Candidate> Listed() {
        std::vector<Candidate> listed;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            auto& line = lines_[i];
            if (IsEarly(line.name)) {
                if (!line.active && Find(line.name))
                    order_.notes.push_back("Plugins.txt lists " + line.name +
                                           " as inactive: the game loads it all the same, as it always does");
                continue;
            }
            bool active = line.active;
            if (auto* key = TestKey(line.name); key && !active) {
                order_.notes.push_back("Plugins.txt lists " + line.name + " as inactive: Skyrim.ini's " +
                                       *key + " makes the game load it");
                active = true;
            }
            if (!active)
                continue;
            if (!IsFileName(line.name)) {
                order_.notes.push_back(NotAFileName(
                    "Plugins.txt" + (line.line ? " line " + std::to_string(line.line) : std::string()) +
                        " names",
                    line.name));
                continue;
            }
            auto path = Find(line.name);
            if (!path) {
                auto finder = [this](const std::string& n) { return Find(n); };
                order_.notes.push_back(Missing(finder, line.name, i < raw_.size() ? raw_[i] : std::string()));
                continue;
            }
            if (!Taken(line.name))
                listed.push_back(Open(*path));
        }
        return listed;
    }

    // Test files Plugins.txt does not name come after those it does, as the
    // files of the Data folder it leaves out do: by modification time, then
    // by name, last first (mutable.rs, find_plugins_in_dirs).
    std::vector<std::filesystem::path> UnlistedTestFiles() {
        std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> unlisted;
        for (auto& test : testFiles_) {
            // Not a structured binding: clang 14 lets no lambda capture one.
            const auto& key = test.first;
            const auto& name = test.second;
            if (IsEarly(name) || std::any_of(lines_.begin(), lines_.end(),
                                             [&](auto& line) { return SameName(line.name, name); }))
                continue;
            if (!IsFileName(name)) {
                order_.notes.push_back(NotAFileName("Skyrim.ini's " + key + " names", name));
                continue;
            }
            auto path = Find(name);
            if (!path) {
                order_.notes.push_back("Skyrim.ini's " + key + " names " + name +
                                       ", which is not in the Data folder; left out");
                continue;
            }
            if (Taken(name))
                continue;
            order_.notes.push_back(name + " is active: Skyrim.ini's " + key + " names it");
            std::error_code ec;
            unlisted.emplace_back(std::filesystem::last_write_time(*path, ec), *path);
        }
        std::sort(unlisted.begin(), unlisted.end(), [](auto& a, auto& b) {
            return a.first != b.first ? a.first < b.first : b.second.filename() < a.second.filename();
        });
        std::vector<std::filesystem::path> paths;
        for (auto& entry : unlisted)
            paths.push_back(entry.second);
        return paths;
    }

    const LoadOrderSources& sources_;
    const std::filesystem::path& dataDir_;
    DataFolder plain_;
    const DataFolder& folder_;
    LoadOrder order_;
    std::vector<std::string> early_;
    std::vector<std::pair<std::string, std::string>> testFiles_;
    std::vector<PluginsLine> lines_;
    std::vector<std::string> raw_;  // each line's name as its bytes were, for the notes
    std::vector<std::string> seen_; // folded keys of what is in the order
};

} // namespace

LoadOrder ResolveLoadOrder(const LoadOrderSources& sources) {
    CheckDataFolder(sources.dataDir);
    return Resolver(sources).Run();
}

} // namespace sim::plugins
