#include "scenario/BuildWorld.h"

#include "installation/Installation.h"
#include "plugins/LoadOrder.h"
#include "plugins/StringsSearch.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

using Trovehold::GameForms::kPlayerBaseFormID;

class Builder {
public:
    Builder(World& game, const scenario::World& world) : game_(game), w_(world) {}

    BuiltWorld Run() {
        LoadData();
        for (auto& file : w_.files)
            if (!game_.Data().LookupLoadedModByName(file))
                game_.AddFile(file);
        DataForms();
        Forms();
        SortLists();
        // Forms name each other only once they all exist.
        for (auto& f : w_.forms)
            Link(f);
        for (auto& c : w_.cells) {
            auto* location = c.location.empty() ? nullptr : FormAs<RE::BGSLocation>(c.location);
            Remember(c.alias, game_.CreateCell(c.file, c.localID, c.interior, location, c.name));
        }
        Player();
        for (auto& r : w_.references)
            Place(r);
        // Lists last: their data-file part may name references and other lists.
        for (auto& f : w_.forms)
            if (f.kind == FormKind::List)
                for (auto& m : f.members)
                    FormAs<RE::BGSListForm>(f.alias)->AddDataFileForm(Form(m));
        return std::move(out_);
    }

private:
    RE::TESForm* Form(const std::string& alias) const {
        auto it = out_.ids.find(alias);
        return it == out_.ids.end() ? nullptr : game_.Find(it->second);
    }
    template <class T> T* FormAs(const std::string& alias) const {
        auto* form = Form(alias);
        return form ? form->As<T>() : nullptr;
    }
    void Remember(const std::string& alias, RE::TESForm* form) {
        out_.ids[alias] = form->GetFormID();
        out_.aliases[form->GetFormID()] = alias;
    }

    void LoadData() {
        if (!w_.data)
            return;
        std::vector<std::filesystem::path> files(w_.dataFiles.begin(), w_.dataFiles.end());
        plugins::LoadOptions options;
        options.dataDir = *w_.data;
        if (w_.installation) {
            options.data = w_.installation->data.get();
            options.archives = w_.installation->archives;
        } else {
            // A Data folder alone: the game's default archives, then the plug-ins' own.
            auto folder = plugins::GameFolderOf(*w_.data);
            auto lists =
                plugins::ReadArchiveLists(std::nullopt, plugins::FindInFolder(folder, "Skyrim_Default.ini"));
            options.archives = plugins::LoadedArchives(lists.names, files);
        }
        out_.dataLoaded = plugins::LoadPlugins(game_, files, options);
    }

    // The forms a scenario names in its Data folder's files, by editor ID or,
    // for the standard ones, by their file's own ID.
    void DataForms() {
        std::vector<const scenario::DataForm*> dataForms;
        for (auto* forms : {&w_.dataForms, &w_.standardDataForms})
            for (auto& d : *forms)
                dataForms.push_back(&d);
        for (auto* form : dataForms) {
            auto& d = *form;
            if (d.editorID.empty()) {
                // A standard form: the file holds it or not, and an expectation
                // naming one it lacks says so.
                auto* file = game_.Data().LookupLoadedModByName(d.file);
                auto* found = file ? game_.Find(file->FullID(d.localID)) : nullptr;
                if (found && (d.kind != FormKind::List || found->As<RE::BGSListForm>()))
                    Remember(d.alias, found);
            } else {
                auto* found = game_.Find(out_.dataLoaded.FindEditorID(d.editorID));
                if (!found)
                    throw std::runtime_error(*w_.data + ": the form " + d.editorID + " of '" + d.alias +
                                             "' could not be read (see the warnings)");
                Remember(d.alias, found);
            }
            if (d.kind == FormKind::List && out_.ids.count(d.alias))
                out_.lists.push_back(d.alias);
        }
    }

    void Forms() {
        for (auto& f : w_.forms) {
            RE::TESForm* form = InfoOf(f.kind).make(game_, game_.FullID(f.file, f.localID));
            game_.SetName(*form, f.name);
            if (auto* keyword = form->As<RE::BGSKeyword>())
                keyword->editorID = f.name.empty() ? f.alias : f.name;
            if (f.kind == FormKind::List)
                out_.lists.push_back(f.alias);
            form->playable = f.playable;
            Remember(f.alias, form);
        }
    }

    // The mod's lists first, in their usual order; then the scenario's own.
    void SortLists() {
        std::stable_sort(out_.lists.begin(), out_.lists.end(),
                         [](const std::string& a, const std::string& b) {
                             auto rank = [](const std::string& alias) {
                                 auto* end = std::end(scenario::kStandardLists);
                                 return std::find(std::begin(scenario::kStandardLists), end, alias) -
                                        std::begin(scenario::kStandardLists);
                             };
                             return rank(a) < rank(b);
                         });
    }

    void Link(const scenario::Form& f) {
        auto* form = Form(f.alias);
        if (!f.keywords.empty()) {
            auto* keywords = KeywordsOf(form);
            if (!keywords)
                throw std::invalid_argument(f.alias + ": forms of this kind carry no keywords");
            for (auto& k : f.keywords) {
                auto* keyword = FormAs<RE::BGSKeyword>(k);
                if (!keyword)
                    throw std::invalid_argument(f.alias + ": the keyword " + k +
                                                " is not in the Data folder's file that should hold it");
                keywords->AddKeyword(keyword);
            }
        }
        auto contents = [&](RE::TESContainer& container) {
            for (auto& e : f.contents)
                container.AddObject(FormAs<RE::TESBoundObject>(e.item), e.count);
        };
        auto race = [&] { return f.race.empty() ? nullptr : FormAs<RE::TESRace>(f.race); };
        switch (f.kind) {
        case FormKind::Weapon: {
            auto* weapon = form->As<RE::TESObjectWEAP>();
            if (f.bound)
                weapon->weaponData.flags2.set(RE::TESObjectWEAP::Data::Flag2::kBoundWeapon);
            if (f.cantDrop)
                weapon->weaponData.flags.set(RE::TESObjectWEAP::Data::Flag::kCantDrop);
            break;
        }
        case FormKind::Armor:
            form->As<RE::TESObjectARMO>()->race = race();
            break;
        case FormKind::Npc:
            form->As<RE::TESNPC>()->race = race();
            contents(*form->As<RE::TESNPC>());
            break;
        case FormKind::Container:
            contents(*form->As<RE::TESObjectCONT>());
            break;
        case FormKind::Book: {
            auto* book = form->As<RE::TESObjectBOOK>();
            if (f.teachesSpell)
                book->data.flags |= RE::TESObjectBOOK::kTeachesSpell;
            if (!f.inventoryArt.empty())
                book->inventoryModel = FormAs<RE::TESObjectSTAT>(f.inventoryArt);
            if (!f.pickupSound.empty())
                book->pickupSound = FormAs<RE::BGSSoundDescriptorForm>(f.pickupSound);
            break;
        }
        case FormKind::Static:
            form->As<RE::TESObjectSTAT>()->model = f.model;
            break;
        default:
            break;
        }
    }

    // Skyrim.esm holds the player's base; a world without one makes it.
    void Player() {
        auto* found = game_.Find(kPlayerBaseFormID);
        auto* base = found ? found->As<RE::TESNPC>() : nullptr;
        if (!base)
            base = game_.CreateWithID<RE::TESNPC>(kPlayerBaseFormID, "Prisoner");
        auto& p = w_.player;
        auto* player = game_.CreatePlayer(base, p.cell.empty() ? nullptr : FormAs<RE::TESObjectCELL>(p.cell));
        Remember(scenario::kPlayerAlias, player);
        if (p.position)
            player->data.location = *p.position;
        for (auto& e : p.inventory)
            game_.AddChangeEntry(player, FormAs<RE::TESBoundObject>(e.item), e.count, e.leveled);
    }

    void Place(const scenario::Reference& r) {
        auto* base = FormAs<RE::TESBoundObject>(r.base);
        auto* cell = r.cell.empty() ? nullptr : FormAs<RE::TESObjectCELL>(r.cell);
        RE::FormID id = r.id ? game_.FullID(r.id->first, r.id->second) : 0;
        RE::TESObjectREFR* ref = nullptr;
        if (r.actor) {
            auto* actor = game_.PlaceActor(base->As<RE::TESNPC>(), cell, id);
            game_.SetTeammate(actor, r.teammate);
            game_.SetHighProcess(actor, r.highProcess);
            ref = actor;
        } else {
            ref = game_.PlaceReference(base, cell, id);
        }
        if (r.position)
            ref->data.location = *r.position;
        if (r.disabled)
            ref->formFlags |= RE::TESForm::kDisabled;
        if (r.deleted)
            ref->formFlags |= RE::TESForm::kDeleted;
        ref->persistent = r.persistent;
        for (auto& e : r.inventory)
            game_.AddChangeEntry(ref, FormAs<RE::TESBoundObject>(e.item), e.count, e.leveled);
        Remember(r.alias, ref);
    }

    World& game_;
    const scenario::World& w_;
    BuiltWorld out_;
};

} // namespace

BuiltWorld BuildWorld(World& game, const scenario::World& world) {
    return Builder(game, world).Run();
}

} // namespace sim
