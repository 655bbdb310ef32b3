#pragma once
// What the plug-in's selection rules make of a game's item forms, told to a
// mod author: for one form, the test of its kind's rule that decided; for all
// of them, the registry in counts. The forms come from a data handler,
// whoever filled it: a scenario's world, or plug-in files read from a Data
// folder.

#include "Trovehold/Selection.h"

#include <RE/Skyrim.h>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace sim::explain {

// The keyword-distribution state judged under, and how it was chosen.
struct State {
    bool keywordsDistributed = false;
    std::string reason;
};

// A file of the load order, with the header flags its source read; a
// scenario names files only, so its masters go by their extension.
struct FileInfo {
    std::string name;
    bool master = false, light = false, localized = false;
};

struct Judgement;

// Where the forms came from, for the output.
struct Context {
    std::string sourceKey = "scenario"; // "Scenario" in the text, the key in JSON
    std::string source;
    State state;
    std::vector<std::string> warnings;
    // The load order as the source read it; empty: the data handler's files.
    std::vector<FileInfo> files;
    // Adds what the source knows of a form that the form does not keep (its
    // alias or editor ID, the record that stands); may be empty.
    std::function<void(Judgement&)> describe;
    // What a real installation's world was read from (its lists, INIs, archives).
    std::vector<std::string> used;
};

// The kind as the scenario format names it ("armor"), or null for a form of
// no item kind.
const char* KindLabel(RE::FormType type);
// Any form's kind, items or not ("keyword", "reference").
const char* TypeLabel(const RE::TESForm& form);
// A keyword by its editor ID, or its ID when it has none; "(none)" for null.
std::string KeywordName(const RE::BGSKeyword* keyword);
// The loaded plug-in file that defines the form, by the load index in its ID.
std::string FileOf(const RE::TESDataHandler& data, RE::FormID formID);

struct Judgement {
    const RE::TESForm* form = nullptr;
    std::string alias; // what the source calls the form, if anything
    std::string file;
    // The file whose record of the form stands (the last to override it), when
    // it is not the file that defines the form; empty otherwise.
    std::string recordFile;
    // Where the form's winning record is, when that record is marked deleted
    // ("Mod.esp at offset 0x1A4"); empty otherwise.
    std::string deletedRecord;
    // Where its name was found, for a localized file: the string table's
    // loose file or the archive that holds it.
    std::string namesFrom;
    Trovehold::SelectionKeywords keywords;
    Trovehold::Verdict verdict = Trovehold::Verdict::NotItem;
    Trovehold::Verdict otherVerdict = Trovehold::Verdict::NotItem; // under the other state
};

// Judges one form with the keywords the registry build would find.
Judgement Judge(RE::TESDataHandler& data, const RE::TESForm& form, bool keywordsDistributed);
// Why the verdict is what it is, worded for a mod author: the failed test's
// finding, or every test passed.
std::string Reason(const Judgement& judgement);
void PrintWhy(std::ostream& out, const Context& context, const Judgement& judgement, bool json);

struct Tally {
    std::string name;
    std::size_t forms = 0, artifacts = 0;
};

// One item form as the pass judged it; file is its tally in the summary's files.
struct Judged {
    const RE::TESForm* form = nullptr;
    Trovehold::Verdict verdict = Trovehold::Verdict::NotItem;
    std::uint32_t file = 0;
};

struct RegistrySummary {
    Trovehold::SelectionKeywords keywords; // as the build finds them
    std::size_t forms = 0;
    std::vector<Tally> kinds;                  // in the order of the pass
    std::vector<Tally> files;                  // in load order
    std::vector<const RE::TESForm*> artifacts; // by form ID
    std::vector<Judged> judged;                // every item form by form ID, when asked for
};

RegistrySummary Summarize(RE::TESDataHandler& data, bool keywordsDistributed, bool keepJudged = false);
// With dump, every artifact as the settings switch logs it.
void PrintRegistry(std::ostream& out, const Context& context, const RegistrySummary& summary, bool dump,
                   bool json);

struct RegistryOutput {
    bool dump = false, json = false;
    std::filesystem::path page; // the HTML page to write too; empty: none
};
// registry's whole answer, whatever the world's source: the counts on out,
// and the page when one is asked for (written first: a page that cannot be
// written throws, and nothing is printed as if it were done).
void ReportRegistry(std::ostream& out, const Context& context, RE::TESDataHandler& data,
                    const RegistryOutput& output);

// The warnings shown with the forms: the source's, and each build keyword
// the load order lacks.
std::vector<std::string> Warnings(const Context& context, const Trovehold::SelectionKeywords& keywords);

// The stable name of a verdict in JSON ("inventoryArt"-style camel case).
const char* VerdictKey(Trovehold::Verdict verdict);
// The test of the rule a verdict comes from: "playable", "flags", "name",
// "race", "inventory art", "keywords", "removed IDs"; empty when accepted.
const char* TestOf(Trovehold::Verdict verdict);

} // namespace sim::explain
