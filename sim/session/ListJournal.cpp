#include "session/ListJournal.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

const std::vector<RE::TESForm*>& Forms(const RE::BGSListForm& list) {
    return list.forms;
}

std::vector<RE::FormID> FormIDs(const RE::BGSListForm& list) {
    std::vector<RE::FormID> ids;
    ids.reserve(Forms(list).size());
    for (auto* form : Forms(list))
        ids.push_back(form ? form->GetFormID() : 0);
    return ids;
}

std::vector<RE::FormID> TemporaryIDs(const RE::BGSListForm& list) {
    if (!list.scriptAddedTempForms)
        return {};
    return static_cast<const std::vector<RE::FormID>&>(*list.scriptAddedTempForms);
}

} // namespace

std::shared_ptr<ListJournal> ListJournal::Follow(World& world,
                                                 const std::vector<const RE::BGSListForm*>& lists) {
    auto journal = std::make_shared<ListJournal>();
    for (auto* list : lists) {
        Mirror m;
        m.list = list;
        if (list) {
            m.forms = FormIDs(*list);
            m.temporary = TemporaryIDs(*list);
            journal->index_.emplace(list, journal->mirrors_.size());
        }
        for (auto* part : {&m.forms, &m.temporary})
            for (auto id : *part)
                m.repeated += ++m.counts[id] == 2;
        journal->mirrors_.push_back(std::move(m));
    }
    world.onListAppended = [journal](const RE::BGSListForm& list, RE::FormID id) {
        if (auto it = journal->index_.find(&list); it != journal->index_.end()) {
            std::lock_guard lock(journal->mutex_);
            journal->Appended(it->second, id);
        }
    };
    world.onListRewritten = [journal](const RE::BGSListForm& list) {
        if (auto it = journal->index_.find(&list); it != journal->index_.end()) {
            std::lock_guard lock(journal->mutex_);
            journal->Rewritten(it->second);
        }
    };
    return journal;
}

std::vector<ListJournal::Change> ListJournal::Take() {
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        changes = std::exchange(changes_, {});
    }
    std::unordered_map<std::uint64_t, int> net;
    std::vector<Change> firsts;
    for (auto& c : changes) {
        auto [it, first] = net.try_emplace((std::uint64_t{c.list} << 32) | c.id, 0);
        if (first)
            firsts.push_back(c);
        it->second += c.added ? 1 : -1;
    }
    std::vector<Change> out;
    for (auto& c : firsts)
        if (auto n = net[(std::uint64_t{c.list} << 32) | c.id])
            out.push_back({c.list, c.id, n > 0});
    return out;
}

// A list holds a form or not: a second entry of one it holds changes nothing.
void ListJournal::Gained(std::size_t list, RE::FormID id) {
    auto& m = mirrors_[list];
    auto n = ++m.counts[id];
    m.repeated += n == 2;
    if (n == 1)
        changes_.push_back({list, id, true});
}

void ListJournal::Lost(std::size_t list, RE::FormID id) {
    auto& m = mirrors_[list];
    auto it = m.counts.find(id);
    if (it == m.counts.end())
        return;
    m.repeated -= it->second-- == 2;
    if (it->second == 0) {
        m.counts.erase(it);
        changes_.push_back({list, id, false});
    }
}

void ListJournal::Appended(std::size_t list, RE::FormID id) {
    auto& m = mirrors_[list];
    auto& part = RE::BGSListForm::IsCreatedDuringPlay(id) ? m.temporary : m.forms;
    auto size = &part == &m.forms ? Forms(*m.list).size()
                                  : (m.list->scriptAddedTempForms ? m.list->scriptAddedTempForms->size() : 0);
    if (size != part.size() + 1)
        return Reread(list); // not where an append puts it
    part.push_back(id);
    Gained(list, id);
}

void ListJournal::Rewritten(std::size_t list) {
    auto& m = mirrors_[list];
    auto& forms = Forms(*m.list);
    auto temporary = m.list->scriptAddedTempForms;
    auto tempSize = temporary ? temporary->size() : 0;
    if (forms.size() > m.forms.size() || tempSize > m.temporary.size())
        return Reread(list);
    if (forms.size() < m.forms.size())
        Shrunk(list, m.forms, forms.size(),
               [&](std::size_t i) { return forms[i] ? forms[i]->GetFormID() : RE::FormID{0}; });
    if (tempSize < m.temporary.size())
        Shrunk(list, m.temporary, tempSize, [&](std::size_t i) { return (*temporary)[i]; });
}

// The array now holds its first entries of those it held, in their order:
// the journal's part has them with the lost ones among them.
template <class Current>
void ListJournal::Shrunk(std::size_t list, std::vector<RE::FormID>& held, std::size_t size,
                         const Current& now) {
    auto& m = mirrors_[list];
    // The first entry that differs: with no ID held twice every one after it
    // differs too, so a binary search finds it.
    std::size_t first = 0;
    if (m.repeated == 0) {
        std::size_t lo = 0, hi = size;
        while (lo < hi) {
            auto mid = lo + (hi - lo) / 2;
            if (now(mid) == held[mid])
                lo = mid + 1;
            else
                hi = mid;
        }
        first = lo;
    } else {
        while (first < size && now(first) == held[first])
            ++first;
    }
    if (first == size) { // cut short
        for (auto i = size; i < held.size(); ++i)
            Lost(list, held[i]);
        held.resize(size);
        return;
    }
    if (held.size() == size + 1 && m.repeated == 0) { // one entry taken out
        auto id = held[first];
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(first));
        Lost(list, id);
        return;
    }
    // Several: walk both from there.
    std::vector<RE::FormID> kept(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(first));
    std::size_t j = first;
    for (std::size_t i = first; i < held.size(); ++i) {
        if (j < size && now(j) == held[i]) {
            kept.push_back(held[i]);
            ++j;
        } else {
            Lost(list, held[i]);
        }
    }
    if (j != size) // not the order a removal leaves
        return Reread(list);
    held = std::move(kept);
}

// After a change no append or removal explains: the lists' entries compared
// as sets.
void ListJournal::Reread(std::size_t list) {
    auto& m = mirrors_[list];
    auto forms = FormIDs(*m.list), temporary = TemporaryIDs(*m.list);
    std::unordered_map<RE::FormID, std::uint32_t> counts;
    for (auto* part : {&forms, &temporary})
        for (auto id : *part)
            ++counts[id];
    auto old = m.counts;
    for (auto& [id, n] : old)
        for (auto have = counts.count(id) ? counts[id] : 0; n > have; --n)
            Lost(list, id);
    for (auto& [id, n] : counts) {
        auto had = old.count(id) ? old[id] : 0;
        for (; had < n; ++had)
            Gained(list, id);
    }
    m.forms = std::move(forms);
    m.temporary = std::move(temporary);
}

} // namespace sim
