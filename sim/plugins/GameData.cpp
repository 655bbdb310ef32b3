#include "plugins/GameData.h"

#include "plugins/LoadOrder.h"
#include "plugins/Strings.h"
#include "plugins/StringsSearch.h"

#include "game/IDTable.h"
#include "game/Kinds.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

namespace sim::plugins {

namespace {

std::string Hex8(std::uint32_t value) {
    return fmt::format("0x{:08X}", value);
}

// Windows-1252's 0x80-0x9F; 0 where it has no character.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The record kinds made into forms; the rest of a file is passed over.
using Kind = FormKind;

// A record header flag, which Fill heeds for weapons, armour and misc items.
constexpr std::uint32_t kNonPlayable = 0x4;

// A file's own form IDs to load-order IDs, through its master list.
class IDMap {
public:
    // The owners are the file's masters in the order it lists them, with the file itself last, so
    // the list is never empty. The version decides how object IDs below 0x800 are read.
    IDMap(std::vector<const RE::TESFile*> owners, float version)
        : owners_(std::move(owners)), oldRange_(version < 1.709f) {}
    // 0 when the ID names no form a file can hold (an object ID past a light
    // file's 4096).
    RE::FormID operator()(std::uint32_t local) const {
        // The top byte picks the owner, the lower three are the object ID. With three owners,
        // 0x02000012 gives 0x12 in a file of version 1.7, but object 0x12 of the third owner in
        // one of version 1.71, where just a local ID below 0x800 as a whole counts as the
        // engine's.
        std::uint32_t index = local >> 24, object = local & 0xFFFFFF;
        // The engine's own forms, whatever file names them.
        if (oldRange_ ? object < 0x800 : (owners_.size() > 1 && local < 0x800))
            return object;
        // An index past the masters means the file itself: with two masters, 0x02 and 0x05 both
        // pick the third owner.
        auto* owner = owners_[std::min<std::size_t>(index, owners_.size() - 1)];
        if (owner->IsLight() && object > 0xFFF)
            return 0;
        return owner->FullID(object);
    }

private:
    std::vector<const RE::TESFile*> owners_;
    bool oldRange_;
};

// What a load order's records leave for an ID: the record that stands so far.
struct Winner {
    Signature type = 0;     // 0: no record yet
    std::uint16_t file = 0; // of the last record of this kind seen
    bool foreign = false;   // a form of the world before the load: left alone
    // In the sources (a form) or the kept references; none while unreadable.
    std::uint32_t index = kNone;
    static constexpr std::uint32_t kNone = ~0u;
};

struct OpenFile {
    PluginFile plugin;
    IDMap ids;
    // Filled by Open for a localized file, and left empty for the others.
    std::optional<PluginStrings> strings;
};

// Each file is walked once, every record read as its header is met, as the
// game's loader does. A field that names a form later in the same file
// waits until the file is read; a later file's record replaces the form's
// fields, and a broken one leaves those it would have replaced.
class Loader {
public:
    Loader(World& world, LoadedData& out, const LoadOptions& options)
        : world_(world), out_(out), options_(options) {}

    // All files are opened before any is walked, so a missing master ends the load before a single
    // form is made.
    void Load(const std::vector<std::filesystem::path>& loadOrder) {
        for (auto& path : loadOrder)
            Open(path);
        std::size_t records = 0;
        for (auto& file : files_)
            records += file.plugin.Header().recordCount;
        // Saves regrowth while forms are made; emplace_back still grows the vector if the headers
        // count too few.
        out_.sources.reserve(records);
        // Must be taken before the first Walk, which makes forms itself.
        worldHadForms_ = world_.FormCount() != 0;
        for (std::uint16_t i = 0; i < files_.size(); ++i) {
            // Walk and Resolve go in pairs: Resolve moves fileIndex_ on at its end, which keeps it
            // equal to i in the next Walk. Keywords, Present and Apply map IDs through
            // files_[fileIndex_], so a Walk without its Resolve would have the next file's IDs
            // read with the wrong masters.
            Walk(i);
            Resolve();
        }
        for (auto& reference : references_)
            Place(reference);
    }

private:
    // A field naming a form that was not there yet when its record was read.
    struct Link {
        RE::TESForm* form;
        // Tells Apply whether a CNTO belongs to an NPC or to a container form.
        Kind kind;
        Signature recordType, field;
        std::uint32_t source;       // the form's; applied while it still names this record
        std::size_t offset;         // of that record
        std::uint32_t recordID;     // as the file writes it, for warnings
        std::uint32_t first, count; // of its IDs in linkIDs_
        std::uint32_t amount = 0;   // of a container entry
    };
    struct Reference {
        RE::FormID id;
        Signature type;
        std::uint16_t file;
        std::size_t offset;
        std::uint32_t recordID;
        std::uint32_t base; // as the file writes it
        RE::FormID cell;
        std::uint32_t flags;
        bool deleted = false; // its last record is
    };

    Diagnostics& Diag() { return out_.diagnostics; }

    void Open(const std::filesystem::path& path) {
        auto plugin = PluginFile::Open(path);
        auto name = plugin.Name();
        std::vector<const RE::TESFile*> owners;
        for (auto& written : plugin.Header().masters) {
            // A MAST names its file in Windows-1252, the names on disk are
            // UTF-8 text; the game finds the file whatever its letter case.
            auto master = DecodeWindows1252(written);
            const RE::TESFile* file = nullptr;
            for (std::size_t k = 0; k < opened_.size() && !file; ++k)
                if (SameName(out_.files[k].name, master))
                    file = opened_[k];
            if (!file)
                file = world_.Data().LookupLoadedModByName(master);
            if (!file)
                throw FileError(
                    name + ": its master " + master +
                    " is not loaded before it (missing from the Data folder or the load order, or "
                    "later in it)");
            owners.push_back(file);
        }
        auto* self = world_.AddFile(name, plugin.IsLight());
        owners.push_back(self);
        opened_.push_back(self);
        LoadedFile loaded{name, plugin.IsLight(), plugin.IsMaster(), plugin.IsLocalized(), self->FullID(0), 0,
                          {}};
        out_.files.push_back(loaded);
        float version = plugin.Header().version;
        files_.push_back({std::move(plugin), IDMap(std::move(owners), version), std::nullopt});
        auto& file = files_.back();
        if (file.plugin.IsLocalized()) {
            auto& search = Search(path);
            file.strings = search.Open(name, options_.language);
            if (file.strings->strings) {
                out_.files.back().namesFrom = file.strings->strings->Source();
            } else {
                auto message = name + ": localized, but " +
                               StringsFileName(name, options_.language, StringKind::Strings) +
                               " is not in any place the game looks for its " + options_.language +
                               " tables: " + search.Searched();
                if (options_.missingStringsFail)
                    throw MissingStringsError(message);
                Diag().Warn(message + "; its names are left empty");
            }
        }
    }

    // One search for the whole load: each archive is opened once.
    StringsSearch& Search(const std::filesystem::path& first) {
        if (!search_) {
            if (!options_.data)
                plain_ = DataFolder::Plain(options_.dataDir.empty() ? first.parent_path() : options_.dataDir);
            search_.emplace(options_.data ? *options_.data : plain_, options_.archives, Diag());
        }
        return *search_;
    }

    void Walk(std::uint16_t index) {
        auto& file = files_[index];
        file.plugin.ForEachRecordHeader([&](const Record& header) {
            ++out_.files[index].records;
            auto* info = InfoOfSignature(header.type);
            if (!info)
                return;
            Kind kind = info->kind;
            // The game's file reader has a mode that skips ignored records
            // (record flag 0x1000, UESP's "Skyrim Mod:Mod File Format"), the
            // one it is taken to load with: not confirmed in the game itself.
            if (header.flags & kIgnoredFlag)
                return Diag().Warn(file.plugin.Where(header) +
                                   ": marked ignored: the game passes over it (left out)");
            RE::FormID id = file.ids(header.formID);
            if (!id) {
                // 0 is the null form ID, which names no form; an ID of the
                // engine's range whose object ID is 0 stands for it too.
                Diag().Warn(
                    file.plugin.Where(header) +
                    ((header.formID & 0xFFFFFF) > 0xFFF
                         ? ": its object ID does not fit a light file (left out)"
                         : ": its form ID stands for 0x00000000, the null form ID, which names no form "
                           "(left out)"));
                return;
            }
            auto& winner = winners_.Slot(id);
            bool added = winner.type == 0;
            if (added) {
                winner = Winner{header.type, index};
            } else {
                if (winner.type != header.type) {
                    Diag().Warn(file.plugin.Where(header) + ": overrides " + Hex8(id) + ", a " +
                                SignatureText(winner.type) + " of " + files_[winner.file].plugin.Name() +
                                ", with another kind of record (left out)");
                    return;
                }
                winner.file = index;
                ++out_.overrides;
                ++overrideCount_[id];
            }
            if (winner.foreign)
                return;
            if (added && worldHadForms_ && kind != Kind::Reference && kind != Kind::Actor &&
                world_.Find(id)) {
                Diag().Warn(file.plugin.Where(header) + ": " + Hex8(id) +
                            " is a form of the world already (left out)");
                winner.foreign = true;
                return;
            }
            if (header.flags & kDeletedFlag)
                return MarkDeleted(id, index, kind, header, winner, added);
            auto record = file.plugin.ReadRecord(header.offset, scratch_, Diag());
            if (!record) {
                if (winner.index == Winner::kNone)
                    broken_.insert(id);
                return;
            }
            record->cell = header.cell;
            if (kind == Kind::Reference || kind == Kind::Actor)
                Keep(id, index, *record, winner);
            else
                Fill(id, index, kind, *record, winner);
        });
    }

    // A deleted record is the form's last record like any other (the rule of
    // one: xEdit's "Conflict Detection and Resolution"), and what it leaves is
    // a deleted form: the game keeps the form and marks it (its console shows
    // such forms with [D]), which is why a file that still uses one can crash
    // it (xEdit's "Mod Cleaning": deleted references and navmeshes). Its body
    // stands for no fields: it may be empty or cut short, so it is not read,
    // and the form keeps what earlier records gave it. A deleted reference is
    // taken out of its cell, as the game deletes one.
    void MarkDeleted(RE::FormID id, std::uint16_t index, Kind kind, const Record& header, Winner& winner,
                     bool added) {
        auto& file = files_[index];
        bool reference = kind == Kind::Reference || kind == Kind::Actor;
        Diag().Warn(file.plugin.Where(header) + ": marked deleted: as the last record of " + Hex8(id) +
                    " it leaves the form deleted" +
                    (added ? std::string(reference ? ", so no reference is placed" : ", with no fields")
                           : ", keeping what earlier records gave it"));
        if (reference) {
            if (winner.index != Winner::kNone) {
                auto& kept = references_[winner.index];
                kept.file = index;
                kept.offset = header.offset;
                kept.recordID = header.formID;
                kept.deleted = true;
            }
            return;
        }
        RE::TESForm* form = winner.index == Winner::kNone ? First(id, kind, winner) : world_.Find(id);
        form->formFlags |= RE::TESForm::kDeleted;
        auto& source = out_.sources[winner.index];
        source.file = index;
        source.offset = header.offset;
        if (auto it = overrideCount_.find(id); it != overrideCount_.end())
            source.overrides = it->second;
    }

    // A reference is placed once every file is read: its base and its cell may
    // come later in its file.
    void Keep(RE::FormID id, std::uint16_t index, const Record& record, Winner& winner) {
        std::uint32_t base = 0;
        SubrecordReader reader(record.body);
        for (Subrecord sub; reader.Next(sub);)
            if (sub.type == Sig("NAME"))
                base = sub.U32().value_or(0);
        RE::FormID cell = record.cell ? files_[index].ids(record.cell) : 0;
        if (winner.index == Winner::kNone) {
            winner.index = static_cast<std::uint32_t>(references_.size());
            references_.push_back(
                {id, record.type, index, record.offset, record.formID, base, cell, record.flags});
            return;
        }
        auto& kept = references_[winner.index];
        kept = {id,          record.type, index, record.offset, record.formID, base, cell ? cell : kept.cell,
                record.flags};
    }

    template <class T> RE::TESForm* Make(RE::FormID id) { return world_.CreateWithID<T>(id); }

    // A form's first record makes it, with its source; an earlier broken record no longer stands for it.
    RE::TESForm* First(RE::FormID id, Kind kind, Winner& winner) {
        auto* form = Create(id, kind);
        winner.index = static_cast<std::uint32_t>(out_.sources.size());
        out_.sources.emplace_back().id = id;
        ++out_.forms;
        if (!broken_.empty())
            broken_.erase(id);
        return form;
    }

    RE::TESForm* Create(RE::FormID id, Kind kind) {
        auto* make = InfoOf(kind).make;
        return make ? make(world_, id) : nullptr;
    }

    // What a record gave a form, gone before a later record gives its own.
    void Clear(RE::TESForm* form, FormSource& source) {
        // Most kinds' fields can just turn playable off, so without this an override could not
        // make an item playable again.
        form->playable = true;
        world_.SetName(*form, {});
        // Just forms that carry keywords; for the others KeywordsOf gives null.
        if (auto* keywords = KeywordsOf(form))
            SetKeywords(*keywords, {});
        if (auto* keyword = form->As<RE::BGSKeyword>())
            keyword->editorID.clear();
        if (auto* weapon = form->As<RE::TESObjectWEAP>())
            weapon->weaponData = {};
        if (auto* armor = form->As<RE::TESObjectARMO>())
            armor->race = nullptr;
        if (auto* book = form->As<RE::TESObjectBOOK>()) {
            book->data = {};
            book->inventoryModel = nullptr;
            book->pickupSound = nullptr;
        }
        if (auto* stat = form->As<RE::TESObjectSTAT>())
            stat->model.clear();
        // Apply adds to the end of a list and AddObject to a container's contents, so without
        // clearing, an override's entries would join the earlier ones rather than replace them.
        if (auto* list = form->As<RE::BGSListForm>())
            list->forms.clear();
        if (auto* container = form->As<RE::TESObjectCONT>())
            container->ClearObjects();
        if (auto* npc = form->As<RE::TESNPC>()) {
            npc->ClearObjects();
            npc->race = nullptr;
        }
        if (auto* cell = form->As<RE::TESObjectCELL>()) {
            cell->cellFlags = 0;
            cell->location = nullptr;
        }
        // Empty text rather than null: FindEditorID reads the first character without testing the
        // pointer.
        source.editorID = "";
        source.model = "";
        source.pickupSound = 0;
    }

    // Most fields name one of a few forms (the same keywords, races and
    // sounds, record after record): the last few found are kept at hand.
    // Forms are only made while a file is walked, and a miss is never kept.
    RE::TESForm* FindNamed(RE::FormID id) {
        // One slot an ID, the newest ID pushing out the older. The shift mixes higher bits into
        // the slot number: 0x800 and 0x1000 go to slots 1 and 2, where their low six bits alone
        // would send both to 0.
        auto& slot = recentlyNamed_[(id ^ (id >> 11)) % recentlyNamed_.size()];
        if (slot.id == id && slot.form)
            return slot.form;
        // A null is stored too, but the test above asks for a form, so the ID is looked up again
        // next time, when the form may have been made.
        slot = {id, world_.Find(id)};
        return slot.form;
    }

    // The form a field names, of the kind wanted; none, with a warning, when
    // it is not loaded or of another kind. A form none of whose records could
    // be read is named by nothing, without a warning of its own.
    template <class T>
    T* Named(const OpenFile& file, const Record& record, std::uint32_t local, const char* what) {
        // Zero means the field names nothing, which is no error.
        if (local == 0)
            return nullptr;
        RE::FormID id = file.ids(local);
        auto* form = id ? FindNamed(id) : nullptr;
        auto* typed = form ? form->As<T>() : nullptr;
        // Warns of an ID that cannot be mapped, a form not there or one of another kind. The one
        // silent case is a mapped ID without a form that is in broken_. The message shows the
        // load-order ID, or the file's own number when there is none.
        if (!typed && !(id && !form && broken_.count(id)))
            Diag().Warn(file.plugin.Where(record) + ": its " + what + " " + Hex8(id ? id : local) +
                        (form ? " is another kind of form" : " is not loaded") + " (left out)");
        return typed;
    }

    // In the file, or in nameScratch_ when it had to be turned into UTF-8.
    std::string_view Name(const OpenFile& file, const Record& record, const Subrecord& sub) {
        if (!file.plugin.IsLocalized())
            return AsUtf8(sub.Text());
        // In a localized file the field holds the number of a string instead of the text.
        auto id = sub.U32();
        const auto* table = file.strings ? file.strings->Of(StringKind::Strings) : nullptr;
        if (!id || !table)
            return {};
        auto text = table->Find(*id);
        if (!text) {
            Diag().Warn(file.plugin.Where(record) + ": its name, string " + std::to_string(*id) +
                        ", is not in " + table->Name() + " (left empty)");
            return {};
        }
        return AsUtf8(*text);
    }

    std::string_view AsUtf8(std::string_view text) {
        if (IsValidUtf8(text))
            return text;
        nameScratch_ = TextAsUtf8(text);
        return nameScratch_;
    }

    // A field naming other forms: applied now when every form it names is
    // there, of the right kind; otherwise once the file is read, in order.
    void Refer(RE::TESForm* form, Kind kind, const Record& record, const Subrecord& sub, std::uint32_t source,
               std::uint32_t amount = 0) {
        // Keywords, the most common such field, straight into the form.
        if (sub.type == Sig("KWDA") && Keywords(form, sub))
            return;
        auto first = static_cast<std::uint32_t>(linkIDs_.size());
        std::size_t count = sub.type == Sig("KWDA") ? sub.data.size() / 4 : 1;
        for (std::size_t k = 0; k < count; ++k)
            linkIDs_.push_back(sub.U32(4 * k).value_or(0));
        Link link{form,          kind,   record.type,
                  sub.type,      source, record.offset,
                  record.formID, first,  static_cast<std::uint32_t>(count),
                  amount};
        // Lists and contents keep their order, so they always wait.
        bool ready = sub.type != Sig("LNAM") && sub.type != Sig("CNTO");
        for (std::size_t k = 0; ready && k < count; ++k)
            ready = Present(linkIDs_[first + k], sub.type);
        if (!ready) {
            links_.push_back(link);
            return;
        }
        Apply(link);
        linkIDs_.resize(first);
    }

    // The form's keywords in memory of the world's, which lasts as long as
    // the form: no heap block of their own.
    void SetKeywords(RE::BGSKeywordForm& into, std::span<RE::BGSKeyword* const> keywords) {
        // No keywords means a null array and a count of 0, with nothing allocated. Clear resets a
        // form this way.
        into.keywords = nullptr;
        into.numKeywords = static_cast<std::uint32_t>(keywords.size());
        if (keywords.empty())
            return;
        into.keywords = static_cast<RE::BGSKeyword**>(
            world_.Allocate(keywords.size() * sizeof(RE::BGSKeyword*), alignof(RE::BGSKeyword*)));
        // Copied, because the span is usually keywords_, which the next field fills anew.
        std::copy(keywords.begin(), keywords.end(), into.keywords);
    }

    // False, changing nothing, when one of them is not there yet or is no
    // keyword.
    bool Keywords(RE::TESForm* form, const Subrecord& sub) {
        // Gathers all the keywords first and touches the form after the last is found, so a false
        // leaves nothing half done and Refer can take the field up again from its start.
        keywords_.clear();
        const auto& ids = files_[fileIndex_].ids;
        for (std::size_t at = 0; at + 4 <= sub.data.size(); at += 4) {
            // The loop's bound leaves four bytes here, so the value is there and needs no test.
            auto local = *sub.U32(at);
            if (!local)
                continue;
            RE::FormID id = ids(local);
            auto* named = id ? FindNamed(id) : nullptr;
            auto* keyword = named ? named->As<RE::BGSKeyword>() : nullptr;
            if (!keyword)
                return false;
            keywords_.push_back(keyword);
        }
        SetKeywords(*KeywordsOf(form), keywords_);
        return true;
    }

    // Whether the field's form is loaded and of its kind, so that applying
    // it now warns of nothing.
    bool Present(std::uint32_t local, Signature field) {
        if (!local)
            return true;
        RE::FormID id = files_[fileIndex_].ids(local);
        auto* form = id ? FindNamed(id) : nullptr;
        if (!form)
            return false;
        switch (field) {
        case Sig("KWDA"):
            return form->As<RE::BGSKeyword>() != nullptr;
        case Sig("RNAM"):
            return form->As<RE::TESRace>() != nullptr;
        case Sig("INAM"):
            return form->As<RE::TESObjectSTAT>() != nullptr;
        case Sig("YNAM"):
            return form->As<RE::BGSSoundDescriptorForm>() != nullptr;
        case Sig("XLCN"):
            return form->As<RE::BGSLocation>() != nullptr;
        default:
            return false;
        }
    }

    void Apply(const Link& link) {
        auto& file = files_[fileIndex_];
        Record record;
        record.type = link.recordType;
        record.formID = link.recordID;
        record.offset = link.offset;
        auto* form = link.form;
        auto id = [&](std::uint32_t k) { return linkIDs_[link.first + k]; };
        switch (link.field) {
        case Sig("KWDA"): {
            keywords_.clear();
            for (std::uint32_t k = 0; k < link.count; ++k)
                if (auto* keyword = Named<RE::BGSKeyword>(file, record, id(k), "keyword"))
                    keywords_.push_back(keyword);
            SetKeywords(*KeywordsOf(form), keywords_);
            return;
        }
        case Sig("YNAM"):
            form->As<RE::TESObjectBOOK>()->pickupSound =
                Named<RE::BGSSoundDescriptorForm>(file, record, id(0), "pick-up sound");
            return;
        case Sig("INAM"):
            form->As<RE::TESObjectBOOK>()->inventoryModel =
                Named<RE::TESObjectSTAT>(file, record, id(0), "inventory art");
            return;
        case Sig("RNAM"):
            if (auto* armor = form->As<RE::TESObjectARMO>())
                armor->race = Named<RE::TESRace>(file, record, id(0), "race");
            else
                form->As<RE::TESNPC>()->race = Named<RE::TESRace>(file, record, id(0), "race");
            return;
        case Sig("XLCN"):
            form->As<RE::TESObjectCELL>()->location = Named<RE::BGSLocation>(file, record, id(0), "location");
            return;
        case Sig("LNAM"):
            if (auto* listed = Named<RE::TESForm>(file, record, id(0), "listed form"))
                form->As<RE::BGSListForm>()->forms.push_back(listed);
            return;
        case Sig("CNTO"): {
            auto* container = link.kind == Kind::Npc ? static_cast<RE::TESContainer*>(form->As<RE::TESNPC>())
                                                     : form->As<RE::TESObjectCONT>();
            auto* target = world_.Find(file.ids(id(0)));
            if (target && target->As<RE::TESBoundObject>())
                container->AddObject(target->As<RE::TESBoundObject>(),
                                     static_cast<std::int32_t>(link.amount));
            else
                ++out_.otherEntries;
            return;
        }
        default:
            return;
        }
    }

    // The fields that waited for the rest of their file, where their record
    // still stands.
    void Resolve() {
        for (auto& link : links_) {
            // A form may get a second record in the same file while fields of its first still
            // wait. If the first stood at offset 100 and the second at 500, Fill has set the
            // source to 500, and the links of 100 are dropped rather than mixed into the newer
            // fields.
            auto& source = out_.sources[link.source];
            if (source.file == fileIndex_ && source.offset == link.offset)
                Apply(link);
        }
        links_.clear();
        linkIDs_.clear();
        recentlyNamed_ = {};
        // Last, since Apply above still maps IDs with the file just read.
        ++fileIndex_;
    }

    void Fill(RE::FormID id, std::uint16_t index, Kind kind, const Record& record, Winner& winner) {
        auto& file = files_[index];
        RE::TESForm* form;
        if (winner.index == Winner::kNone) {
            form = First(id, kind, winner);
        } else {
            form = world_.Find(id);
            Clear(form, out_.sources[winner.index]);
            // A later record restores a form an earlier one deleted.
            form->formFlags &= ~RE::TESForm::kDeleted;
        }
        auto& source = out_.sources[winner.index];
        source.file = index;
        source.offset = record.offset;
        if (!overrideCount_.empty())
            if (auto it = overrideCount_.find(id); it != overrideCount_.end())
                source.overrides = it->second;
        if ((kind == Kind::Weapon || kind == Kind::Armor || kind == Kind::Misc) &&
            (record.flags & kNonPlayable))
            form->playable = false;
        bool keywords = KeywordsOf(form) != nullptr;
        // ReadRecord checked the body whole: this walk meets no fault.
        SubrecordReader reader(record.body);
        for (Subrecord sub; reader.Next(sub);) {
            switch (sub.type) {
            case Sig("EDID"):
                // Editor IDs are printed and matched as typed: UTF-8.
                source.editorID = out_.text.Keep(AsUtf8(sub.Text())).data();
                if (auto* keyword = form->As<RE::BGSKeyword>())
                    keyword->editorID = source.editorID;
                continue;
            case Sig("FULL"):
                world_.SetName(*form, Name(file, record, sub));
                continue;
            case Sig("KWDA"):
                if (keywords)
                    Refer(form, kind, record, sub, winner.index);
                continue;
            case Sig("MODL"):
                // An armour's MODL names its armour addon, not a model.
                if (kind != Kind::Armor) {
                    if (sub.Text() != lastModel_) {
                        auto known = out_.models.find(sub.Text());
                        lastModel_ =
                            known != out_.models.end() ? *known : *out_.models.emplace(sub.Text()).first;
                    }
                    source.model = lastModel_.data();
                }
                if (auto* stat = form->As<RE::TESObjectSTAT>())
                    stat->model = source.model;
                continue;
            case Sig("YNAM"):
                if (kind >= Kind::Weapon && kind <= Kind::SoulGem && sub.U32()) {
                    source.pickupSound = file.ids(*sub.U32());
                    if (kind == Kind::Book)
                        Refer(form, kind, record, sub, winner.index);
                }
                continue;
            default:
                break;
            }
            FillKind(kind, form, file, record, sub, winner.index);
        }
    }

    void FillKind(Kind kind, RE::TESForm* form, const OpenFile& file, const Record& record,
                  const Subrecord& sub, std::uint32_t source) {
        switch (kind) {
        case Kind::Weapon:
            if (sub.type == Sig("DNAM")) {
                auto* weapon = form->As<RE::TESObjectWEAP>();
                auto flags1 = sub.U16(12);
                auto flags2 = sub.U32(40);
                if (!flags1 || !flags2) {
                    Diag().Warn(file.plugin.Where(record) + ": DNAM of " + std::to_string(sub.data.size()) +
                                " bytes holds no flags (read as none)");
                    return;
                }
                weapon->weaponData.flags = static_cast<RE::TESObjectWEAP::Data::Flag>(*flags1 & 0xFF);
                weapon->weaponData.flags2 = static_cast<RE::TESObjectWEAP::Data::Flag2>(*flags2 & 0xFFFF);
                // The game's own playable test of a weapon reads this bit.
                if (*flags1 & 0x80)
                    form->playable = false;
            }
            return;
        case Kind::Armor:
            if (sub.type == Sig("RNAM"))
                Refer(form, kind, record, sub, source);
            else if (sub.type == Sig("BODT") && sub.U8(4).value_or(0) & 0x10)
                form->playable = false;
            return;
        case Kind::Book:
            if (sub.type == Sig("DATA"))
                form->As<RE::TESObjectBOOK>()->data.flags = sub.U8(0).value_or(0);
            else if (sub.type == Sig("INAM"))
                Refer(form, kind, record, sub, source);
            return;
        case Kind::List:
            if (sub.type == Sig("LNAM"))
                Refer(form, kind, record, sub, source);
            return;
        case Kind::Race:
            if (sub.type == Sig("DATA") && sub.data.size() >= 36)
                form->playable = (*sub.U32(32) & 0x1) != 0;
            return;
        case Kind::Container:
        case Kind::Npc:
            if (sub.type == Sig("CNTO")) {
                auto item = sub.U32(0);
                auto count = sub.U32(4);
                if (!item || !count)
                    return Diag().Warn(file.plugin.Where(record) + ": a CNTO of " +
                                       std::to_string(sub.data.size()) + " bytes (left out)");
                Refer(form, kind, record, sub, source, *count);
            } else if (sub.type == Sig("RNAM") && kind == Kind::Npc) {
                Refer(form, kind, record, sub, source);
            }
            return;
        case Kind::Cell:
            if (sub.type == Sig("DATA"))
                form->As<RE::TESObjectCELL>()->cellFlags =
                    sub.data.size() >= 2 ? *sub.U16() : sub.U8().value_or(0);
            else if (sub.type == Sig("XLCN"))
                Refer(form, kind, record, sub, source);
            return;
        default:
            return;
        }
    }

    void Place(const Reference& kept) {
        // The game makes the player's reference itself, whatever the files hold.
        if (kept.id == kPlayerFormID)
            return;
        auto& file = files_[kept.file];
        Record record;
        record.type = kept.type;
        record.formID = kept.recordID;
        record.offset = kept.offset;
        if (world_.Find(kept.id)) {
            Diag().Warn(file.plugin.Where(record) + ": " + Hex8(kept.id) +
                        " is a form of the world already (left out)");
            return;
        }
        auto* baseForm = kept.base ? world_.Find(file.ids(kept.base)) : nullptr;
        auto* cellForm = kept.cell ? world_.Find(kept.cell) : nullptr;
        auto* cell = cellForm ? cellForm->As<RE::TESObjectCELL>() : nullptr;
        RE::TESObjectREFR* ref = nullptr;
        if (kept.type == Sig("ACHR")) {
            auto* npc = baseForm ? baseForm->As<RE::TESNPC>() : nullptr;
            if (!npc) {
                Diag().Warn(file.plugin.Where(record) + ": its base " + Hex8(file.ids(kept.base)) +
                            (baseForm ? " is no NPC" : " is not loaded") + " (left out)");
                return;
            }
            ref = world_.PlaceActor(npc, cell, kept.id);
        } else {
            auto* bound = baseForm ? baseForm->As<RE::TESBoundObject>() : nullptr;
            // Lights, doors, markers and the like: kinds the simulated game has no forms of.
            if (!bound) {
                ++out_.otherReferences;
                return;
            }
            ref = world_.PlaceReference(bound, cell, kept.id);
        }
        ref->formFlags |= kept.flags & RE::TESForm::kDisabled;
        if (kept.deleted)
            world_.DeleteReference(ref);
        auto& source = out_.sources.emplace_back();
        source.id = kept.id;
        source.file = kept.file;
        source.offset = kept.offset;
        if (auto it = overrideCount_.find(kept.id); it != overrideCount_.end())
            source.overrides = it->second;
        ++out_.references;
    }

    World& world_;
    LoadedData& out_;
    const LoadOptions& options_;
    std::vector<OpenFile> files_;
    DataFolder plain_;
    std::optional<StringsSearch> search_;
    std::vector<const RE::TESFile*> opened_; // the world's file of each of files_
    std::uint16_t fileIndex_ = 0;            // the file being walked
    bool worldHadForms_ = false;             // before the load: a file's form may clash with one
    IDTable<Winner> winners_;
    std::unordered_map<RE::FormID, std::uint16_t> overrideCount_;
    std::unordered_set<RE::FormID> broken_; // read, and never readable so far
    std::vector<Reference> references_;
    std::vector<Link> links_;
    std::vector<std::uint32_t> linkIDs_;
    std::string_view lastModel_ = ""; // in out_.models: neighbouring records often share theirs
    std::vector<std::uint8_t> scratch_;
    std::string nameScratch_;
    std::vector<RE::BGSKeyword*> keywords_; // of the field being read
    struct Found {
        RE::FormID id = 0;
        RE::TESForm* form = nullptr;
    };
    std::array<Found, 64> recentlyNamed_{};
};

} // namespace

std::string TextAsUtf8(std::string_view text) {
    if (IsValidUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        char32_t code = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
        AppendUtf8(out, code ? code : 0xFFFD);
    }
    return out;
}

RE::FormID LoadedData::FindEditorID(std::string_view editorID) const {
    // Goes through the sources in the order the forms were made and returns the first match.
    // Sources without an editor ID are passed over, so an empty name finds nothing, and 0 means
    // not found.
    for (auto& source : sources)
        if (*source.editorID && SameName(source.editorID, editorID))
            return source.id;
    return 0;
}

const FormSource* LoadedData::Source(RE::FormID id) const {
    // One pass: a tool asks for one form, and no table is kept for it.
    auto it = std::find_if(sources.begin(), sources.end(), [&](auto& source) { return source.id == id; });
    // Points into sources, so it holds until that vector changes; null when the load made nothing
    // with this ID.
    return it == sources.end() ? nullptr : &*it;
}

LoadedData LoadPlugins(World& world, const std::vector<std::filesystem::path>& loadOrder,
                       const LoadOptions& options) {
    LoadedData out;
    // The Loader and its open files are gone when this statement ends, so what out holds must not
    // point into them. A FileError passes through to the caller, who then gets no LoadedData,
    // though the world keeps the files already added.
    Loader(world, out, options).Load(loadOrder);
    return out;
}

} // namespace sim::plugins
