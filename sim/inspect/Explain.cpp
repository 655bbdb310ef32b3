#include "inspect/Explain.h"
#include "game/FormID.h"
#include "game/Kinds.h"
#include "report/TextWidth.h"

#include "game/World.h"
#include "plugins/GameData.h"
#include "report/RegistryPage.h"
#include "report/Report.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>

namespace sim::explain {

using Trovehold::Verdict;

namespace {

using Trovehold::kArmorRaceDefault;
using Trovehold::kFishMapPickupSound;

std::string FormText(const RE::TESForm& form) {
    std::string name = form.GetName();
    return "[" + HexID(form.GetFormID()) + "]" + (name.empty() ? "" : " " + name);
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

const char* Plural(RE::FormType type) {
    auto* info = InfoOfType(type);
    return info ? info->plural : "forms";
}

// How the output names the two steering keywords and the race keyword.
std::string Include(const Trovehold::SelectionKeywords& k) {
    return "the include keyword (" + KeywordName(k.include) + ")";
}
std::string Exclude(const Trovehold::SelectionKeywords& k) {
    return "the exclude keyword (" + KeywordName(k.exclude) + ")";
}

const RE::BGSKeywordForm* KeywordsOfForm(const RE::TESForm& form) {
    return KeywordsOf(const_cast<RE::TESForm*>(&form));
}

bool Has(const RE::TESForm& form, const RE::BGSKeyword* keyword) {
    auto* keywords = KeywordsOfForm(form);
    return keywords && keyword && keywords->HasKeyword(keyword);
}

std::string OwnKeywordNames(const RE::TESForm& form) {
    std::string text;
    if (auto* keywords = KeywordsOfForm(form))
        for (auto* k : keywords->GetKeywords())
            text += (text.empty() ? "" : ", ") + KeywordName(k);
    return text;
}

// The book's inventory art as the rule reads it: the model path and its file name.
struct Art {
    std::string model;
    std::string fileName;
};
std::optional<Art> ArtOf(const RE::TESForm& form) {
    auto* book = form.As<RE::TESObjectBOOK>();
    if (!book || !book->inventoryModel || !book->inventoryModel->GetModel())
        return std::nullopt;
    // For the output only, in UTF-8: the rule reads the path's own bytes.
    Art art{plugins::TextAsUtf8(book->inventoryModel->GetModel()), {}};
    auto slash = art.model.find_last_of("\\/");
    art.fileName = slash == std::string::npos ? art.model : art.model.substr(slash + 1);
    return art;
}

bool HasFishMapSound(const RE::TESForm& form) {
    auto* book = form.As<RE::TESObjectBOOK>();
    return book && book->pickupSound && book->pickupSound->GetFormID() == kFishMapPickupSound;
}

// The keyword test of the include-wins rule, passed.
std::string IncludeWinsPassed(const RE::TESForm& form, const Trovehold::SelectionKeywords& k) {
    if (Has(form, k.exclude))
        return "carries " + Exclude(k) + " but also " + Include(k) + ", which wins";
    return "not excluded";
}

std::string AcceptedBecause(const Judgement& j) {
    auto& form = *j.form;
    auto& k = j.keywords;
    switch (form.GetFormType()) {
    case RE::FormType::Weapon:
        return "playable, not bound, can be dropped, " + IncludeWinsPassed(form, k) + ", named";
    case RE::FormType::Armor: {
        auto* race = form.As<RE::TESObjectARMO>()->race;
        std::string raceText = race->GetFormID() == kArmorRaceDefault
                                   ? "the default race"
                                   : FormText(*race) + ", which carries " + KeywordName(k.armorRace);
        return "playable, of " + raceText + ", " + IncludeWinsPassed(form, k) + ", named";
    }
    case RE::FormType::Book: {
        if (Has(form, k.include))
            return "carries " + Include(k) +
                   ", so its spell flag and inventory art are not tested, and lacks " + Exclude(k);
        auto art = ArtOf(form);
        return "teaches no spell, its inventory art " + Quoted(art ? art->fileName : "") + " is " +
               (HasFishMapSound(form) ? "a fish map" : "no note or journal") + ", not excluded";
    }
    case RE::FormType::Misc: {
        std::string keywords = !KeywordsOfForm(form) || KeywordsOfForm(form)->GetNumKeywords() == 0
                                   ? std::string("no keywords")
                               : Has(form, k.include) ? "carries " + Include(k)
                                                      : "keywords distributed, " + IncludeWinsPassed(form, k);
        return "playable, " + keywords + ", named";
    }
    default:
        return "carries " + Include(k) + " and lacks " + Exclude(k);
    }
}

std::string RejectedBecause(const Judgement& j) {
    auto& form = *j.form;
    auto& k = j.keywords;
    switch (j.verdict) {
    case Verdict::Accepted:
        return AcceptedBecause(j);
    case Verdict::NotItem:
        return "a " + std::string(TypeLabel(form)) + " is none of the seven item kinds";
    case Verdict::NotPlayable:
        return "the form is not playable";
    case Verdict::Bound:
        return "it is a bound weapon";
    case Verdict::CantDrop:
        return "it cannot be dropped";
    case Verdict::Unnamed:
        return "it has no display name";
    case Verdict::NoRace:
        return "the armour names no race";
    case Verdict::RaceNotAdmitted:
        return "its race " + FormText(*form.As<RE::TESObjectARMO>()->race) + " is not the default race (" +
               HexID(kArmorRaceDefault) + ") and lacks " + KeywordName(k.armorRace);
    case Verdict::TeachesSpell:
        return "it teaches a spell and lacks " + Include(k);
    case Verdict::NoInventoryArt: {
        auto art = ArtOf(form);
        if (!art)
            return "it has no inventory art with a model, and lacks " + Include(k);
        return "the model path " + Quoted(art->model) + " of its inventory art ends in no file name";
    }
    case Verdict::NotFishMap:
        return "with the fish-map pick-up sound (" + HexID(kFishMapPickupSound) +
               ") the art's file name must begin " + "with \"FishMap\" and be at least 11 characters long; " +
               Quoted(ArtOf(form)->fileName) + " is not";
    case Verdict::Note:
        return "its art's file name " + Quoted(ArtOf(form)->fileName) +
               " holds \"Note\" without a lower-case letter after it: a note";
    case Verdict::Journal:
        return "its art's file name " + Quoted(ArtOf(form)->fileName) +
               " holds \"Journal\" without a lower-case letter after it: a journal";
    case Verdict::Excluded:
        if (Has(form, k.include))
            return "it carries " + Exclude(k) + ", which wins over " + Include(k) + " for " +
                   Plural(form.GetFormType());
        return "it carries " + Exclude(k) + " and not " + Include(k);
    case Verdict::IncludeMissing:
        return std::string(Plural(form.GetFormType())) + " count only with " + Include(k) +
               ", which it lacks";
    case Verdict::OwnKeywords:
        return "it carries keywords of its own (" + OwnKeywordNames(form) + ") and not " + Include(k) +
               "; before keywords are distributed only that keyword lets such an item count";
    case Verdict::RemovedID:
        return HexID(form.GetFormID()) + " is one of the fixed forms the pass takes out again, whatever " +
               "its keywords";
    }
    return {};
}

std::string StateName(bool distributed) {
    return distributed ? "distributed" : "not distributed";
}

// What the other state changes, for the output's last word on the keywords.
std::string OtherStateText(const Judgement& j, bool distributed) {
    bool now = j.verdict == Verdict::Accepted, other = j.otherVerdict == Verdict::Accepted;
    if (j.form->GetFormType() != RE::FormType::Misc)
        return "the state decides only about miscellaneous items";
    std::string otherName = StateName(!distributed);
    if (now != other)
        return "with keywords " + otherName + " it would " + (other ? "be" : "not be") + " an artifact";
    return "the same with keywords " + otherName;
}

std::vector<std::string> MissingKeywords(const Trovehold::SelectionKeywords& k) {
    std::vector<std::string> missing;
    if (!k.include)
        missing.push_back("the include keyword (" + FileFormText(GameForms::kIncludeKeyword) + ")");
    if (!k.exclude)
        missing.push_back("the exclude keyword (" + FileFormText(GameForms::kExcludeKeyword) + ")");
    if (!k.armorRace)
        missing.push_back("the armour-race keyword (" + FileFormText(GameForms::kArmorRaceKeyword) + ")");
    return missing;
}

std::string Title(std::string key) {
    if (!key.empty() && key[0] >= 'a' && key[0] <= 'z')
        key[0] = static_cast<char>(key[0] - 'a' + 'A');
    return key;
}

toml::table FormJson(const RE::TESForm& form) {
    return toml::table{{"formID", HexID(form.GetFormID())}, {"name", std::string(form.GetName())}};
}

toml::array Strings(const std::vector<std::string>& lines) {
    toml::array a;
    for (auto& l : lines)
        a.push_back(l);
    return a;
}

void Header(std::ostream& out, const Context& context, const std::vector<std::string>& warnings) {
    out << std::left << std::setw(10) << Title(context.sourceKey) << context.source << "\n" << std::right;
    for (auto& u : context.used)
        out << "Read      " << u << "\n";
    for (auto& w : warnings)
        out << "warning: " << w << "\n";
}

} // namespace

std::vector<std::string> Warnings(const Context& context, const Trovehold::SelectionKeywords& k) {
    auto warnings = context.warnings;
    for (auto& m : MissingKeywords(k))
        warnings.push_back("the load order lacks " + m + ": the plug-in builds no registry with it");
    return warnings;
}

std::string KeywordName(const RE::BGSKeyword* keyword) {
    if (!keyword)
        return "(none)";
    return keyword->editorID.empty() ? "[" + HexID(keyword->GetFormID()) + "]" : keyword->editorID;
}

std::string Reason(const Judgement& judgement) {
    return RejectedBecause(judgement);
}

const char* KindLabel(RE::FormType type) {
    auto* info = InfoOfType(type);
    return info && info->IsItem() ? info->word : nullptr;
}

const char* TypeLabel(const RE::TESForm& form) {
    if (form.AsReference())
        return "reference";
    if (form.GetFormType() == RE::FormType::Cell)
        return "cell";
    auto* info = InfoOfType(form.GetFormType());
    return info && info->word ? info->word : "form";
}

namespace {
// A form's file in its ID: the load index, or for a light file the light index too.
std::uint32_t SlotOfID(RE::FormID formID) {
    return (formID >> 24) == 0xFE ? formID >> 12 : formID >> 24;
}
std::uint32_t SlotOfFile(const RE::TESFile& file) {
    return file.IsLight() ? 0xFE000u | file.smallFileCompileIndex : file.compileIndex;
}
} // namespace

std::string FileOf(const RE::TESDataHandler& data, RE::FormID formID) {
    for (auto& file : data.files)
        if (file && SlotOfFile(*file) == SlotOfID(formID))
            return file->fileName;
    return {};
}

const char* VerdictKey(Verdict verdict) {
    switch (verdict) {
    case Verdict::Accepted:
        return "accepted";
    case Verdict::NotItem:
        return "notItem";
    case Verdict::NotPlayable:
        return "notPlayable";
    case Verdict::Bound:
        return "bound";
    case Verdict::CantDrop:
        return "cantDrop";
    case Verdict::Unnamed:
        return "unnamed";
    case Verdict::NoRace:
        return "noRace";
    case Verdict::RaceNotAdmitted:
        return "raceNotAdmitted";
    case Verdict::TeachesSpell:
        return "teachesSpell";
    case Verdict::NoInventoryArt:
        return "noInventoryArt";
    case Verdict::NotFishMap:
        return "notFishMap";
    case Verdict::Note:
        return "note";
    case Verdict::Journal:
        return "journal";
    case Verdict::Excluded:
        return "excluded";
    case Verdict::IncludeMissing:
        return "includeMissing";
    case Verdict::OwnKeywords:
        return "ownKeywords";
    case Verdict::RemovedID:
        return "removedID";
    }
    return "?";
}

const char* TestOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::Accepted:
        return "";
    case Verdict::NotItem:
        return "kind";
    case Verdict::NotPlayable:
        return "playable";
    case Verdict::Bound:
    case Verdict::CantDrop:
    case Verdict::TeachesSpell:
        return "flags";
    case Verdict::Unnamed:
        return "name";
    case Verdict::NoRace:
    case Verdict::RaceNotAdmitted:
        return "race";
    case Verdict::NoInventoryArt:
    case Verdict::NotFishMap:
    case Verdict::Note:
    case Verdict::Journal:
        return "inventory art";
    case Verdict::Excluded:
    case Verdict::IncludeMissing:
    case Verdict::OwnKeywords:
        return "keywords";
    case Verdict::RemovedID:
        return "removed IDs";
    }
    return "";
}

Judgement Judge(RE::TESDataHandler& data, const RE::TESForm& form, bool keywordsDistributed) {
    Judgement j;
    j.form = &form;
    j.file = FileOf(data, form.GetFormID());
    j.keywords = Trovehold::FindSelectionKeywords(data, keywordsDistributed);
    j.verdict = Trovehold::JudgeArtifact(&form, j.keywords);
    auto other = j.keywords;
    other.keywordsDistributed = !keywordsDistributed;
    j.otherVerdict = Trovehold::JudgeArtifact(&form, other);
    return j;
}

void PrintWhy(std::ostream& out, const Context& context, const Judgement& j, bool json) {
    auto& form = *j.form;
    bool artifact = j.verdict == Verdict::Accepted;
    const char* kind = KindLabel(form.GetFormType());
    auto warnings = Warnings(context, j.keywords);
    auto reason = Reason(j);
    auto other = OtherStateText(j, context.state.keywordsDistributed);
    if (json) {
        auto f = FormJson(form);
        f.insert("kind", kind ? kind : TypeLabel(form));
        f.insert("file", j.file);
        if (!j.recordFile.empty())
            f.insert("recordFile", j.recordFile);
        if (!j.alias.empty())
            f.insert("alias", j.alias);
        if (!j.deletedRecord.empty())
            f.insert("deletedRecord", j.deletedRecord);
        if (!j.namesFrom.empty())
            f.insert("nameFrom", j.namesFrom);
        toml::table doc{
            {"formatVersion", static_cast<std::int64_t>(kJsonFormatVersion)},
            {context.sourceKey, context.source},
            {"form", f},
            {"artifact", artifact},
            {"verdict", VerdictKey(j.verdict)},
            {"test", TestOf(j.verdict)},
            {"reason", reason},
            {"keywordsDistributed", context.state.keywordsDistributed},
            {"state", context.state.reason},
            {"otherState", toml::table{{"keywordsDistributed", !context.state.keywordsDistributed},
                                       {"artifact", j.otherVerdict == Verdict::Accepted},
                                       {"verdict", VerdictKey(j.otherVerdict)}}},
            {"warnings", Strings(warnings)}};
        if (!context.used.empty())
            doc.insert("read", Strings(context.used));
        out << toml::json_formatter{doc} << "\n";
        return;
    }
    Header(out, context, warnings);
    out << "Form      " << FormText(form) << ": " << (kind ? kind : TypeLabel(form))
        << (j.alias.empty() ? "" : " '" + j.alias + "'") << (j.file.empty() ? "" : " of " + j.file)
        << (j.recordFile.empty() ? "" : ", as the record of " + j.recordFile + " that overrides it has it")
        << "\n";
    if (!j.namesFrom.empty())
        out << "Name      '" << form.GetName() << "', from the string table in " << j.namesFrom << "\n";
    out << "Artifact  " << (artifact ? "yes" : "no") << "\n";
    // The plug-in's rules do not look at the flag: a deleted form is judged as it stands.
    if (!j.deletedRecord.empty())
        out << "Deleted   its winning record (" << j.deletedRecord
            << ") is marked deleted: the game keeps the form, marked deleted, and the rules judge it as it "
               "stands\n";
    if (artifact)
        out << "Rule      " << kind << ": every test passed: " << reason << "\n";
    else
        out << "Rule      " << (kind ? kind : TypeLabel(form)) << ", test " << TestOf(j.verdict) << ": "
            << reason << "\n";
    out << "Keywords  " << StateName(context.state.keywordsDistributed) << " (" << context.state.reason
        << ")\n"
        << "          " << other << "\n";
}

RegistrySummary Summarize(RE::TESDataHandler& data, bool keywordsDistributed, bool keepJudged) {
    RegistrySummary summary;
    auto keywords = Trovehold::FindSelectionKeywords(data, keywordsDistributed);
    summary.keywords = keywords;
    std::map<std::uint32_t, std::size_t> fileAt; // load index to its tally
    for (auto& file : data.files) {
        if (!file)
            continue;
        fileAt[SlotOfFile(*file)] = summary.files.size();
        summary.files.push_back({file->fileName});
    }
    for (auto& kind : ItemKinds()) {
        Tally tally{kind.word};
        for (auto* form : data.GetFormArray(kind.type)) {
            if (!form)
                continue;
            auto verdict = Trovehold::JudgeArtifact(form, keywords);
            bool artifact = verdict == Verdict::Accepted;
            ++tally.forms;
            tally.artifacts += artifact;
            auto at = fileAt.find(SlotOfID(form->GetFormID()));
            if (at == fileAt.end()) {
                at = fileAt.emplace(SlotOfID(form->GetFormID()), summary.files.size()).first;
                summary.files.push_back({"(no file)"});
            }
            ++summary.files[at->second].forms;
            summary.files[at->second].artifacts += artifact;
            if (artifact)
                summary.artifacts.push_back(form);
            if (keepJudged)
                summary.judged.push_back({form, verdict, static_cast<std::uint32_t>(at->second)});
        }
        summary.forms += tally.forms;
        summary.kinds.push_back(std::move(tally));
    }
    std::sort(summary.artifacts.begin(), summary.artifacts.end(),
              [](auto* a, auto* b) { return a->GetFormID() < b->GetFormID(); });
    std::sort(summary.judged.begin(), summary.judged.end(),
              [](auto& a, auto& b) { return a.form->GetFormID() < b.form->GetFormID(); });
    return summary;
}

void PrintRegistry(std::ostream& out, const Context& context, const RegistrySummary& summary, bool dump,
                   bool json) {
    auto warnings = Warnings(context, summary.keywords);
    if (json) {
        auto tallies = [](const std::vector<Tally>& list, const char* key) {
            toml::array a;
            for (auto& t : list)
                a.push_back(toml::table{{key, t.name},
                                        {"forms", static_cast<std::int64_t>(t.forms)},
                                        {"artifacts", static_cast<std::int64_t>(t.artifacts)}});
            return a;
        };
        toml::table doc{{"formatVersion", static_cast<std::int64_t>(kJsonFormatVersion)},
                        {context.sourceKey, context.source},
                        {"keywordsDistributed", context.state.keywordsDistributed},
                        {"state", context.state.reason},
                        {"forms", static_cast<std::int64_t>(summary.forms)},
                        {"total", static_cast<std::int64_t>(summary.artifacts.size())},
                        {"kinds", tallies(summary.kinds, "kind")},
                        {"files", tallies(summary.files, "file")},
                        {"warnings", Strings(warnings)}};
        if (!context.used.empty())
            doc.insert("read", Strings(context.used));
        if (dump) {
            toml::array artifacts;
            for (auto* form : summary.artifacts)
                artifacts.push_back(FormJson(*form));
            doc.insert("artifacts", artifacts);
        }
        out << toml::json_formatter{doc} << "\n";
        return;
    }
    Header(out, context, warnings);
    out << "Keywords  " << StateName(context.state.keywordsDistributed) << " (" << context.state.reason
        << ")\n"
        << "Artifacts " << summary.artifacts.size() << " of " << summary.forms << " item forms\n\n";
    std::size_t width = 4;
    for (auto& t : summary.files)
        width = std::max(width, TextWidth(t.name));
    auto table = [&](const char* heading, const std::vector<Tally>& list) {
        out << PadRight(heading, width) << "  " << std::setw(9) << "artifacts"
            << "  " << std::setw(9) << "forms"
            << "\n";
        for (auto& t : list)
            out << PadRight(t.name, width) << "  " << std::setw(9) << t.artifacts << "  " << std::setw(9)
                << t.forms << "\n";
    };
    table("kind", summary.kinds);
    out << "\n";
    table("file", summary.files);
    if (dump) {
        out << "\n";
        for (auto* form : summary.artifacts)
            out << "[" << HexID(form->GetFormID()) << "] " << form->GetName() << "\n";
    }
}

void ReportRegistry(std::ostream& out, const Context& context, RE::TESDataHandler& data,
                    const RegistryOutput& output) {
    auto summary = Summarize(data, context.state.keywordsDistributed, !output.page.empty());
    if (!output.page.empty())
        WriteRegistryPage(output.page, context, data, summary);
    PrintRegistry(out, context, summary, output.dump, output.json);
    if (!output.page.empty() && !output.json)
        out << "\nPage      " << plugins::PathText(output.page) << "\n";
}

} // namespace sim::explain
