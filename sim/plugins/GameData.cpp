#include "plugins/GameData.h"

#include "plugins/LoadOrder.h"
#include "plugins/Strings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory_resource>
#include <optional>

namespace sim::plugins {

namespace {

std::string Hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

bool ValidUtf8(std::string_view text) {
    // Most names are plain ASCII: eight bytes at a time until one is not.
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    for (; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        if (n == 4 || i + n >= text.size() + (n == 0))
            return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += n + 1;
    }
    return true;
}

// Windows-1252's 0x80-0x9F; 0 where it has no character.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The record kinds made into forms; the rest of a file is passed over.
enum class Kind {
    None,
    Weapon,
    Armor,
    Book,
    Misc,
    Potion,
    Ingredient,
    SoulGem,
    Keyword,
    FormList,
    Static,
    Sound,
    Race,
    Container,
    NPC,
    Cell,
    Location,
    World,
    Reference,
    Actor
};

Kind KindOf(Signature type) {
    switch (type) {
    case Sig("WEAP"):
        return Kind::Weapon;
    case Sig("ARMO"):
        return Kind::Armor;
    case Sig("BOOK"):
        return Kind::Book;
    case Sig("MISC"):
        return Kind::Misc;
    case Sig("ALCH"):
        return Kind::Potion;
    case Sig("INGR"):
        return Kind::Ingredient;
    case Sig("SLGM"):
        return Kind::SoulGem;
    case Sig("KYWD"):
        return Kind::Keyword;
    case Sig("FLST"):
        return Kind::FormList;
    case Sig("STAT"):
        return Kind::Static;
    case Sig("SNDR"):
        return Kind::Sound;
    case Sig("RACE"):
        return Kind::Race;
    case Sig("CONT"):
        return Kind::Container;
    case Sig("NPC_"):
        return Kind::NPC;
    case Sig("CELL"):
        return Kind::Cell;
    case Sig("LCTN"):
        return Kind::Location;
    case Sig("WRLD"):
        return Kind::World;
    case Sig("REFR"):
        return Kind::Reference;
    case Sig("ACHR"):
        return Kind::Actor;
    default:
        return Kind::None;
    }
}

constexpr std::uint32_t kNonPlayable = 0x4;

// A file's own form IDs to load-order IDs, through its master list.
class IDMap {
public:
    IDMap(std::vector<const RE::TESFile*> owners, float version)
        : owners_(std::move(owners)), oldRange_(version < 1.709f) {}
    // 0 when the ID names no form a file can hold (an object ID past a light
    // file's 4096).
    RE::FormID operator()(std::uint32_t local) const {
        std::uint32_t index = local >> 24, object = local & 0xFFFFFF;
        // The engine's own forms, whatever file names them.
        if (oldRange_ ? object < 0x800 : (owners_.size() > 1 && local < 0x800))
            return object;
        auto* owner = owners_[std::min<std::size_t>(index, owners_.size() - 1)];
        if (owner->IsLight() && object > 0xFFF)
            return 0;
        return owner->FullID(object);
    }

private:
    std::vector<const RE::TESFile*> owners_;
    bool oldRange_;
};

struct Winner {
    std::uint16_t file;
    Signature type;
    std::size_t offset;
    RE::FormID cell;
};

struct OpenFile {
    PluginFile plugin;
    IDMap ids;
    std::optional<PluginStrings> strings;
};

class Loader {
public:
    Loader(World& world, LoadedData& out, const LoadOptions& options)
        : world_(world), out_(out), options_(options) {}

    void Load(const std::vector<std::filesystem::path>& loadOrder) {
        for (auto& path : loadOrder)
            Open(path);
        std::size_t records = 0;
        for (auto& file : files_)
            records += file.plugin.Header().recordCount;
        winners_.reserve(records);
        out_.sources.reserve(records);
        world_.ReserveForms(records);
        for (std::uint16_t i = 0; i < files_.size(); ++i)
            Collect(i);
        for (auto& pending : order_)
            pending.form = Create(pending.id, *pending.winner);
        for (auto& pending : order_)
            Fill(pending.id, *pending.winner, pending.form ? pending.form : world_.Find(pending.id));
        // A form whose every record is broken is not made at all, and the
        // forms that named it name nothing in its place.
        if (!unreadable_.empty()) {
            std::unordered_set<const RE::TESForm*> gone;
            for (auto id : unreadable_) {
                gone.insert(world_.Find(id));
                world_.Unmake(id);
            }
            ForgetNamed(gone);
        }
        for (auto& pending : references_)
            Place(pending.id, *pending.winner);
    }

private:
    Diagnostics& Diag() { return out_.diagnostics; }

    void Open(const std::filesystem::path& path) {
        auto plugin = PluginFile::Open(path);
        auto name = plugin.Name();
        std::vector<const RE::TESFile*> owners;
        for (auto& master : plugin.Header().masters) {
            auto* file = world_.Data().LookupLoadedModByName(master);
            if (!file)
                throw FileError(
                    name + ": its master " + master +
                    " is not loaded before it (missing from the Data folder or the load order, or "
                    "later in it)");
            owners.push_back(file);
        }
        auto* self = world_.AddFile(name, plugin.IsLight());
        owners.push_back(self);
        LoadedFile loaded{name, plugin.IsLight(), plugin.IsMaster(), plugin.IsLocalized(), self->FullID(0),
                          0};
        out_.files.push_back(loaded);
        float version = plugin.Header().version;
        files_.push_back({std::move(plugin), IDMap(std::move(owners), version), std::nullopt});
        auto& file = files_.back();
        if (file.plugin.IsLocalized()) {
            auto dir = options_.dataDir.empty() ? path.parent_path() : options_.dataDir;
            file.strings = OpenPluginStrings(dir, name, options_.language);
            if (!file.strings->strings)
                Diag().Warn(name + ": localized, but " +
                            StringsFileName(name, options_.language, StringKind::Strings) + " is not in " +
                            (dir / "Strings").string() + "; its names are left empty");
        }
    }

    // Headers only: a body is read once, for the record that wins.
    void Collect(std::uint16_t index) {
        auto& file = files_[index];
        file.plugin.ForEachRecordHeader([&](const Record& record) {
            ++out_.files[index].records;
            Kind kind = KindOf(record.type);
            if (kind == Kind::None)
                return;
            RE::FormID id = file.ids(record.formID);
            if (!id) {
                Diag().Warn(file.plugin.Where(record) +
                            ": its object ID does not fit a light file (left out)");
                return;
            }
            RE::FormID cell = record.cell ? file.ids(record.cell) : 0;
            auto [it, added] = winners_.try_emplace(id, Winner{index, record.type, record.offset, cell});
            if (added) {
                (kind == Kind::Reference || kind == Kind::Actor ? references_ : order_)
                    .push_back({id, &it->second});
                return;
            }
            if (it->second.type != record.type) {
                Diag().Warn(file.plugin.Where(record) + ": overrides " + Hex8(id) + ", a " +
                            SignatureText(it->second.type) + " of " + files_[it->second.file].plugin.Name() +
                            ", with another kind of record (left out)");
                return;
            }
            ++out_.overrides;
            ++overrideCount_[id];
            earlier_[id].push_back(it->second);
            it->second = Winner{index, record.type, record.offset, cell ? cell : it->second.cell};
        });
    }

    // The winning record, or when it cannot be read (warned) the one it
    // overrides, as the game would have kept that one.
    std::optional<Record> Read(RE::FormID id, Winner& w) {
        auto record = files_[w.file].plugin.ReadRecord(w.offset, scratch_, Diag(), &subrecords_);
        auto earlier = earlier_.find(id);
        while (!record && earlier != earlier_.end() && !earlier->second.empty()) {
            w = earlier->second.back();
            earlier->second.pop_back();
            record = files_[w.file].plugin.ReadRecord(w.offset, scratch_, Diag(), &subrecords_);
        }
        return record;
    }

    // Each form or reference gets one, once: their IDs come from winners_.
    FormSource& AddSource(RE::FormID id) {
        auto& source = out_.sources.emplace_back();
        source.id = id;
        return source;
    }

    template <class T> RE::TESForm* Make(RE::FormID id) { return world_.CreateWithID<T>(id); }

    RE::TESForm* Create(RE::FormID id, const Winner& w) {
        if (world_.Find(id)) {
            Diag().Warn(files_[w.file].plugin.Name() + ": " + Hex8(id) +
                        " is a form of the world already (left out)");
            return nullptr;
        }
        switch (KindOf(w.type)) {
        case Kind::Weapon:
            return Make<RE::TESObjectWEAP>(id);
        case Kind::Armor:
            return Make<RE::TESObjectARMO>(id);
        case Kind::Book:
            return Make<RE::TESObjectBOOK>(id);
        case Kind::Misc:
            return Make<RE::TESObjectMISC>(id);
        case Kind::Potion:
            return Make<RE::AlchemyItem>(id);
        case Kind::Ingredient:
            return Make<RE::IngredientItem>(id);
        case Kind::SoulGem:
            return Make<RE::TESSoulGem>(id);
        case Kind::Keyword:
            return Make<RE::BGSKeyword>(id);
        case Kind::FormList:
            return Make<RE::BGSListForm>(id);
        case Kind::Static:
            return Make<RE::TESObjectSTAT>(id);
        case Kind::Sound:
            return Make<RE::BGSSoundDescriptorForm>(id);
        case Kind::Race:
            return Make<RE::TESRace>(id);
        case Kind::Container:
            return Make<RE::TESObjectCONT>(id);
        case Kind::NPC:
            return Make<RE::TESNPC>(id);
        case Kind::Cell:
            return Make<RE::TESObjectCELL>(id);
        case Kind::Location:
            return Make<RE::BGSLocation>(id);
        case Kind::World:
            return Make<RE::TESWorldSpace>(id);
        default:
            return nullptr;
        }
    }

    // The form a field names, of the kind wanted; none, with a warning, when
    // it is not loaded or of another kind.
    template <class T>
    T* Named(const OpenFile& file, const Record& record, std::uint32_t local, const char* what) {
        if (local == 0)
            return nullptr;
        RE::FormID id = file.ids(local);
        auto* form = id ? FindNamed(id) : nullptr;
        auto* typed = form ? form->As<T>() : nullptr;
        if (!typed)
            Diag().Warn(file.plugin.Where(record) + ": its " + what + " " + Hex8(id ? id : local) +
                        (form ? " is another kind of form" : " is not loaded") + " (left out)");
        return typed;
    }

    // Most fields name one of a few forms (the same keywords, races and
    // sounds, record after record): the last few found are kept at hand.
    // Every form is made before the first field is read, and none is unmade
    // before the last.
    RE::TESForm* FindNamed(RE::FormID id) {
        auto& slot = recentlyNamed_[(id ^ (id >> 11)) % recentlyNamed_.size()];
        if (slot.id != id || !slot.id)
            slot = {id, world_.Find(id)};
        return slot.form;
    }

    // In the file, or in scratch_ when it had to be turned into UTF-8.
    std::string_view Name(const OpenFile& file, const Record& record, const Subrecord& sub) {
        if (!file.plugin.IsLocalized())
            return AsUtf8(sub.Text());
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
        if (ValidUtf8(text))
            return text;
        nameScratch_ = TextAsUtf8(text);
        return nameScratch_;
    }

    void Keywords(const OpenFile& file, const Record& record, const Subrecord& sub,
                  RE::BGSKeywordForm* into) {
        into->keywords.clear();
        into->keywords.reserve(sub.data.size() / 4);
        for (std::size_t at = 0; at + 4 <= sub.data.size(); at += 4)
            if (auto* keyword = Named<RE::BGSKeyword>(file, record, *sub.U32(at), "keyword"))
                into->keywords.push_back(keyword);
    }

    void Fill(RE::FormID id, Winner& w, RE::TESForm* form) {
        if (!form)
            return;
        auto record = Read(id, w);
        if (!record) {
            unreadable_.push_back(id);
            return;
        }
        auto& file = files_[w.file];
        auto& source = AddSource(id);
        source.file = w.file;
        source.offset = w.offset;
        if (!overrideCount_.empty())
            if (auto it = overrideCount_.find(id); it != overrideCount_.end())
                source.overrides = it->second;
        ++out_.forms;
        Kind kind = KindOf(w.type);
        if ((kind == Kind::Weapon || kind == Kind::Armor || kind == Kind::Misc) &&
            (record->flags & kNonPlayable))
            form->playable = false;
        auto* keywords = KeywordsOf(form);
        for (auto& sub : subrecords_) {
            switch (sub.type) {
            case Sig("EDID"):
                source.editorID = out_.text.Keep(sub.Text());
                if (auto* keyword = form->As<RE::BGSKeyword>())
                    keyword->editorID = source.editorID;
                continue;
            case Sig("FULL"):
                world_.SetName(*form, Name(file, *record, sub));
                continue;
            case Sig("KWDA"):
                if (keywords)
                    Keywords(file, *record, sub, keywords);
                continue;
            case Sig("MODL"):
                // An armour's MODL names its armour addon, not a model.
                if (kind != Kind::Armor) {
                    if (sub.Text() != lastModel_) {
                        auto known = out_.models.find(sub.Text());
                        lastModel_ =
                            known != out_.models.end() ? *known : *out_.models.emplace(sub.Text()).first;
                    }
                    source.model = lastModel_;
                }
                if (auto* stat = form->As<RE::TESObjectSTAT>())
                    stat->model = source.model;
                continue;
            case Sig("YNAM"):
                if (kind >= Kind::Weapon && kind <= Kind::SoulGem && sub.U32()) {
                    source.pickupSound = file.ids(*sub.U32());
                    if (auto* book = form->As<RE::TESObjectBOOK>())
                        book->pickupSound =
                            Named<RE::BGSSoundDescriptorForm>(file, *record, *sub.U32(), "pick-up sound");
                }
                continue;
            default:
                break;
            }
            FillKind(kind, form, file, *record, sub);
        }
    }

    void FillKind(Kind kind, RE::TESForm* form, const OpenFile& file, const Record& record,
                  const Subrecord& sub) {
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
                form->As<RE::TESObjectARMO>()->race =
                    Named<RE::TESRace>(file, record, sub.U32().value_or(0), "race");
            else if (sub.type == Sig("BODT") && sub.U8(4).value_or(0) & 0x10)
                form->playable = false;
            return;
        case Kind::Book:
            if (sub.type == Sig("DATA"))
                form->As<RE::TESObjectBOOK>()->data.flags = sub.U8(0).value_or(0);
            else if (sub.type == Sig("INAM"))
                form->As<RE::TESObjectBOOK>()->inventoryModel =
                    Named<RE::TESObjectSTAT>(file, record, sub.U32().value_or(0), "inventory art");
            return;
        case Kind::FormList:
            if (sub.type == Sig("LNAM"))
                if (auto* listed = Named<RE::TESForm>(file, record, sub.U32().value_or(0), "listed form"))
                    form->As<RE::BGSListForm>()->forms.push_back(listed);
            return;
        case Kind::Race:
            if (sub.type == Sig("DATA") && sub.data.size() >= 36)
                form->playable = (*sub.U32(32) & 0x1) != 0;
            return;
        case Kind::Container:
        case Kind::NPC:
            if (sub.type == Sig("CNTO")) {
                auto* container = kind == Kind::NPC ? static_cast<RE::TESContainer*>(form->As<RE::TESNPC>())
                                                    : form->As<RE::TESObjectCONT>();
                auto item = sub.U32(0);
                auto count = sub.U32(4);
                if (!item || !count)
                    return Diag().Warn(file.plugin.Where(record) + ": a CNTO of " +
                                       std::to_string(sub.data.size()) + " bytes (left out)");
                auto* target = world_.Find(file.ids(*item));
                if (target && target->As<RE::TESBoundObject>())
                    container->AddObject(target->As<RE::TESBoundObject>(), static_cast<std::int32_t>(*count));
                else
                    ++out_.otherEntries;
            } else if (sub.type == Sig("RNAM") && kind == Kind::NPC) {
                form->As<RE::TESNPC>()->race =
                    Named<RE::TESRace>(file, record, sub.U32().value_or(0), "race");
            }
            return;
        case Kind::Cell:
            if (sub.type == Sig("DATA"))
                form->As<RE::TESObjectCELL>()->cellFlags =
                    sub.data.size() >= 2 ? *sub.U16() : sub.U8().value_or(0);
            else if (sub.type == Sig("XLCN"))
                form->As<RE::TESObjectCELL>()->location =
                    Named<RE::BGSLocation>(file, record, sub.U32().value_or(0), "location");
            return;
        default:
            return;
        }
    }

    void ForgetNamed(const std::unordered_set<const RE::TESForm*>& gone) {
        auto drop = [&](auto*& pointer) {
            if (gone.count(pointer))
                pointer = nullptr;
        };
        for (auto& pending : order_) {
            auto* form = world_.Find(pending.id);
            if (!form)
                continue;
            if (auto* keywords = KeywordsOf(form))
                std::erase_if(keywords->keywords, [&](auto* k) { return gone.count(k) != 0; });
            if (auto* list = form->As<RE::BGSListForm>())
                std::erase_if(list->forms, [&](auto* f) { return gone.count(f) != 0; });
            if (auto* armor = form->As<RE::TESObjectARMO>())
                drop(armor->race);
            if (auto* book = form->As<RE::TESObjectBOOK>()) {
                drop(book->inventoryModel);
                drop(book->pickupSound);
            }
            if (auto* cell = form->As<RE::TESObjectCELL>())
                drop(cell->location);
            RE::TESContainer* container = form->As<RE::TESObjectCONT>();
            if (auto* npc = form->As<RE::TESNPC>()) {
                drop(npc->race);
                container = npc;
            }
            if (container) {
                std::vector<std::pair<RE::TESBoundObject*, std::int32_t>> kept;
                container->ForEachContainerObject([&](RE::ContainerObject& entry) {
                    if (!gone.count(entry.obj))
                        kept.emplace_back(entry.obj, entry.count);
                    return RE::BSContainer::ForEachResult::kContinue;
                });
                container->ClearObjects();
                for (auto& [obj, count] : kept)
                    container->AddObject(obj, count);
            }
        }
    }

    void Place(RE::FormID id, Winner& w) {
        // The game makes the player's reference itself, whatever the files hold.
        if (id == kPlayerFormID)
            return;
        auto record = Read(id, w);
        if (!record)
            return;
        auto& file = files_[w.file];
        if (world_.Find(id)) {
            Diag().Warn(file.plugin.Where(*record) + ": " + Hex8(id) +
                        " is a form of the world already (left out)");
            return;
        }
        std::uint32_t base = 0;
        for (auto& sub : subrecords_)
            if (sub.type == Sig("NAME"))
                base = sub.U32().value_or(0);
        auto* baseForm = base ? world_.Find(file.ids(base)) : nullptr;
        auto* cellForm = w.cell ? world_.Find(w.cell) : nullptr;
        auto* cell = cellForm ? cellForm->As<RE::TESObjectCELL>() : nullptr;
        RE::TESObjectREFR* ref = nullptr;
        if (w.type == Sig("ACHR")) {
            auto* npc = baseForm ? baseForm->As<RE::TESNPC>() : nullptr;
            if (!npc) {
                Diag().Warn(file.plugin.Where(*record) + ": its base " + Hex8(file.ids(base)) +
                            (baseForm ? " is no NPC" : " is not loaded") + " (left out)");
                return;
            }
            ref = world_.PlaceActor(npc, cell, id);
        } else {
            auto* bound = baseForm ? baseForm->As<RE::TESBoundObject>() : nullptr;
            // Lights, doors, markers and the like: kinds the simulated game has no forms of.
            if (!bound) {
                ++out_.otherReferences;
                return;
            }
            ref = world_.PlaceReference(bound, cell, id);
        }
        ref->formFlags |= record->flags & RE::TESForm::kDisabled;
        auto& source = AddSource(id);
        source.file = w.file;
        source.offset = w.offset;
        ++out_.references;
    }

    World& world_;
    LoadedData& out_;
    const LoadOptions& options_;
    std::vector<OpenFile> files_;
    // Nodes from one block: a table of every record in the load order.
    std::pmr::monotonic_buffer_resource winnerNodes_;
    std::pmr::unordered_map<RE::FormID, Winner> winners_{&winnerNodes_};
    std::unordered_map<RE::FormID, std::uint16_t> overrideCount_;
    std::unordered_map<RE::FormID, std::vector<Winner>> earlier_; // overridden records, oldest first
    std::vector<RE::FormID> unreadable_;
    struct Pending {
        RE::FormID id;
        Winner* winner; // in winners_, whose nodes stay put
        RE::TESForm* form = nullptr;
    };
    std::vector<Pending> order_, references_;
    std::string_view lastModel_; // in out_.models: neighbouring records often share theirs
    std::vector<std::uint8_t> scratch_;
    std::string nameScratch_;
    struct Found {
        RE::FormID id = 0;
        RE::TESForm* form = nullptr;
    };
    std::array<Found, 64> recentlyNamed_{};
    std::vector<Subrecord> subrecords_; // of the record read last, walked once
};

} // namespace

std::string TextAsUtf8(std::string_view text) {
    if (ValidUtf8(text))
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
    for (auto& source : sources)
        if (!source.editorID.empty() && SameName(source.editorID, editorID))
            return source.id;
    return 0;
}

const FormSource* LoadedData::Source(RE::FormID id) const {
    // One pass: a tool asks for one form, and no table is kept for it.
    auto it = std::find_if(sources.begin(), sources.end(), [&](auto& source) { return source.id == id; });
    return it == sources.end() ? nullptr : &*it;
}

LoadedData LoadPlugins(World& world, const std::vector<std::filesystem::path>& loadOrder,
                       const LoadOptions& options) {
    LoadedData out;
    Loader(world, out, options).Load(loadOrder);
    return out;
}

} // namespace sim::plugins
