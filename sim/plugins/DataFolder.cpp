#include "plugins/DataFolder.h"

#include "plugins/MappedFile.h"

#include <set>

namespace sim::plugins {

namespace {

// A relative path's folded key, '/' between its parts.
std::string KeyOf(std::string_view relative) {
    std::string text(relative);
    for (auto& c : text)
        if (c == '\\')
            c = '/';
    while (!text.empty() && text.front() == '/')
        text.erase(0, 1);
    return NameKey(text);
}

} // namespace

DataFolder DataFolder::Plain(std::filesystem::path dir) {
    DataFolder folder;
    folder.root_ = std::move(dir);
    return folder;
}

DataFolder DataFolder::Overlay(std::vector<std::filesystem::path> layers) {
    DataFolder folder;
    folder.overlay_ = true;
    if (layers.empty())
        return folder;
    folder.root_ = layers.front();
    folder.layers_ = std::move(layers);
    for (std::uint32_t i = 0; i < folder.layers_.size(); ++i)
        folder.Index(i);
    return folder;
}

// One walk of the layer: each file's folded path keyed once, its parent's
// key and spelling carried down rather than rebuilt from the whole path. A
// folder reached through a link is walked once, so that a link to a folder
// above it cannot make the walk endless.
void DataFolder::Index(std::uint32_t layer) {
    struct Pending {
        std::filesystem::path dir;
        std::string key, relative;
    };
    std::vector<Pending> pending{{layers_[layer], "", ""}};
    std::set<std::filesystem::path> linked;
    std::error_code ec;
    while (!pending.empty()) {
        auto at = std::move(pending.back());
        pending.pop_back();
        for (std::filesystem::directory_iterator it(at.dir, ec), end; !ec && it != end; it.increment(ec)) {
            auto name = PathText(it->path().filename());
            auto key = at.key.empty() ? NameKey(name) : at.key + "/" + NameKey(name);
            auto relative = at.relative.empty() ? name : at.relative + "/" + name;
            if (it->is_directory(ec)) {
                if (!it->is_symlink(ec) || linked.insert(std::filesystem::canonical(it->path(), ec)).second)
                    pending.push_back({it->path(), std::move(key), std::move(relative)});
                continue;
            }
            auto& where = files_[std::move(key)];
            where.layer = layer;
            where.relative = std::move(relative);
        }
        ec.clear();
    }
}

std::optional<std::filesystem::path> DataFolder::Find(std::string_view relative) const {
    if (overlay_) {
        auto it = files_.find(KeyOf(relative));
        if (it == files_.end())
            return std::nullopt;
        return layers_[it->second.layer] / PathOf(it->second.relative);
    }
    // One folder on disk: each part found whatever its letter case.
    std::filesystem::path at = root_;
    std::string_view rest = relative;
    while (!rest.empty()) {
        auto cut = rest.find_first_of("/\\");
        auto part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty())
            continue;
        auto found = rest.empty() ? FindInFolder(at, std::string(part)) : FindFolder(at, std::string(part));
        if (!found)
            return std::nullopt;
        at = *found;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(at, ec))
        return std::nullopt;
    return at;
}

std::vector<std::pair<std::string, std::filesystem::path>> DataFolder::TopFiles() const {
    std::vector<std::pair<std::string, std::filesystem::path>> out;
    std::error_code ec;
    if (!overlay_) {
        for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec))
                out.emplace_back(PathText(it->path().filename()), it->path());
        return out;
    }
    for (auto& [key, where] : files_)
        if (where.relative.find('/') == std::string::npos)
            out.emplace_back(where.relative, layers_[where.layer] / PathOf(where.relative));
    return out;
}

} // namespace sim::plugins
