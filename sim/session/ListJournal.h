#pragma once
// What the shown form lists gained and lost, as the game tells it: a step of
// the tool costs what it changed, not what the lists hold. The game tells of
// each append with its entry, and of any other change only that the list
// changed (the plug-in takes entries out by compacting a list's arrays
// itself); the journal keeps the entries' IDs in the lists' own order and
// finds what went by comparing them with the arrays, which a removal leaves
// in order: a binary search for the one entry a removal takes out.

#include "game/World.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace sim {

class ListJournal {
public:
    struct Change {
        std::size_t list; // its index among the lists followed
        RE::FormID id;
        bool added;
    };

    // Follows the lists from now on, through the world's hooks; the journal
    // lives as long as the world may tell it anything.
    static std::shared_ptr<ListJournal> Follow(World& world,
                                               const std::vector<const RE::BGSListForm*>& lists);

    // What changed since the last call, each entry once, in the order it first
    // changed: an entry gained and lost again (or lost and gained) is left out.
    std::vector<Change> Take();

private:
    struct Mirror {
        const RE::BGSListForm* list = nullptr;
        std::vector<RE::FormID> forms, temporary; // the IDs of both arrays, in order (0: no form)
        std::unordered_map<RE::FormID, std::uint32_t> counts;
        std::size_t repeated = 0; // IDs held more than once: the binary search needs none
    };

    void Appended(std::size_t list, RE::FormID id);
    void Rewritten(std::size_t list);
    template <class Current>
    void Shrunk(std::size_t list, std::vector<RE::FormID>& held, std::size_t size, const Current& now);
    void Reread(std::size_t list);
    void Gained(std::size_t list, RE::FormID id);
    void Lost(std::size_t list, RE::FormID id);

    std::mutex mutex_;
    std::unordered_map<const RE::BGSListForm*, std::size_t> index_; // fixed once followed
    std::vector<Mirror> mirrors_;
    std::vector<Change> changes_;
};

} // namespace sim
