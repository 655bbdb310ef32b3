#pragma once
// What the plug-in's selection rules make of a game's item forms, told to a
// mod author: for one form, the test of its kind's rule that decided; for all
// of them, the registry in counts. The forms come from a data handler,
// whoever filled it: a scenario's world, or plug-in files read from a Data
// folder.

#include "Trovehold/Selection.h"

#include <RE/Skyrim.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace sim::explain {

// The keyword-distribution state judged under, and how it was chosen.
struct State {
    bool keywordsDistributed = false;
    std::string reason;
};

// Where the forms came from, for the output.
struct Context {
    std::string sourceKey = "scenario"; // "Scenario" in the text, the key in JSON
    std::string source;
    State state;
    std::vector<std::string> warnings;
    // What a real installation's world was read from (its lists, INIs, archives).
    std::vector<std::string> used;
};

// The kind as the scenario format names it ("armor"), or null for a form of
// no item kind.
const char* KindLabel(RE::FormType type);
// Any form's kind, items or not ("keyword", "reference").
const char* TypeLabel(const RE::TESForm& form);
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
void PrintWhy(std::ostream& out, const Context& context, const Judgement& judgement, bool json);

struct Tally {
    std::string name;
    std::size_t forms = 0, artifacts = 0;
};

struct RegistrySummary {
    Trovehold::SelectionKeywords keywords; // as the build finds them
    std::size_t forms = 0;
    std::vector<Tally> kinds;                  // in the order of the pass
    std::vector<Tally> files;                  // in load order
    std::vector<const RE::TESForm*> artifacts; // by form ID
};

RegistrySummary Summarize(RE::TESDataHandler& data, bool keywordsDistributed);
// With dump, every artifact as the settings switch logs it.
void PrintRegistry(std::ostream& out, const Context& context, const RegistrySummary& summary, bool dump,
                   bool json);

// The stable name of a verdict in JSON ("inventoryArt"-style camel case).
const char* VerdictKey(Trovehold::Verdict verdict);
// The test of the rule a verdict comes from: "playable", "flags", "name",
// "race", "inventory art", "keywords", "removed IDs"; empty when accepted.
const char* TestOf(Trovehold::Verdict verdict);

} // namespace sim::explain
