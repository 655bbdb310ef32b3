#include "RegistryPage.h"

#include "FormID.h"
#include "World.h"
#include "plugins/MappedFile.h"

#include "RegistryPageHtml.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace sim {

namespace {

using explain::FileInfo;
using explain::Judgement;

// The length of the UTF-8 sequence that starts text[at], or 0 when none does.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead < 0x80                   ? 1
                         : lead >= 0xC2 && lead < 0xE0 ? 2
                         : lead >= 0xE0 && lead < 0xF0 ? 3
                         : lead >= 0xF0 && lead < 0xF5 ? 4
                                                       : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0) ||
        (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))
        return 0;
    return length;
}

// Strings the rows share, each written once and named by its index.
class Interned {
public:
    std::size_t Index(const std::string& text) {
        auto [it, added] = index_.try_emplace(text, texts_.size());
        if (added)
            texts_.push_back(text);
        return it->second;
    }
    const std::vector<std::string>& Texts() const { return texts_; }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::string> texts_;
};

bool EndsWith(std::string_view text, std::string_view end) {
    if (text.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
            return false;
    return true;
}

// The load order with each file's flags and its index as form IDs carry it.
struct PageFile {
    FileInfo info;
    std::string index; // "02", "FE:001"
};

std::vector<PageFile> LoadOrder(const explain::Context& context, RE::TESDataHandler& data) {
    std::vector<PageFile> files;
    for (auto& file : data.files) {
        if (!file)
            continue;
        PageFile page{{file->fileName}, {}};
        page.info.light = file->IsLight();
        page.info.master = EndsWith(file->fileName, ".esm") || EndsWith(file->fileName, ".esl");
        for (auto& read : context.files)
            if (plugins::SameName(read.name, file->fileName))
                page.info = read;
        char index[16];
        if (file->IsLight())
            std::snprintf(index, sizeof index, "FE:%03X", static_cast<unsigned>(file->smallFileCompileIndex));
        else
            std::snprintf(index, sizeof index, "%02X", static_cast<unsigned>(file->compileIndex));
        page.index = index;
        files.push_back(std::move(page));
    }
    return files;
}

void WriteStrings(std::ostream& out, const std::vector<std::string>& texts) {
    out << '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out << ',';
        WriteJsonString(out, texts[i]);
    }
    out << ']';
}

template <class T> void WriteNumbers(std::ostream& out, const std::vector<T>& numbers) {
    out << '[';
    for (std::size_t i = 0; i < numbers.size(); ++i)
        out << (i ? "," : "") << numbers[i];
    out << ']';
}

// Every verdict the plug-in can give, in its own order, so the page can offer
// each one as a filter whether or not a form got it.
std::vector<Trovehold::Verdict> AllVerdicts() {
    std::vector<Trovehold::Verdict> all;
    for (unsigned v = 0; v <= 0xFF; ++v)
        if (std::string_view(explain::VerdictKey(static_cast<Trovehold::Verdict>(v))) != "?")
            all.push_back(static_cast<Trovehold::Verdict>(v));
    return all;
}

} // namespace

void WriteJsonString(std::ostream& out, std::string_view text) {
    std::string buffer;
    buffer.reserve(text.size() + 2);
    buffer += '"';
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        auto length = Utf8Length(text, i);
        if (length == 0) {
            buffer += "\\ufffd";
            ++i;
            continue;
        }
        if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            buffer += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else if (c == '"' || c == '\\') {
            buffer += '\\';
            buffer += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            buffer += escaped;
        } else {
            buffer.append(text.data() + i, length);
        }
        i += length;
    }
    buffer += '"';
    out << buffer;
}

namespace {

// The table's rows, one array a column, by form ID.
struct Columns {
    Interned reasons, keywords;
    std::vector<RE::FormID> ids;
    std::vector<std::string> editorIDs, names, keywordLists, deleted;
    std::vector<int> kinds, verdicts;
    std::vector<std::size_t> files, reasonOf;
    std::vector<long> records; // -1: the defining file's record stands
};

Columns CollectRows(const explain::Context& context, const explain::RegistrySummary& summary,
                    const std::vector<PageFile>& files, const std::vector<std::size_t>& tallyFile,
                    const std::vector<Trovehold::Verdict>& verdictList) {
    std::unordered_map<std::string, long> fileAt;
    for (std::size_t f = 0; f < files.size(); ++f)
        fileAt.try_emplace(plugins::NameKey(files[f].info.name), static_cast<long>(f));
    auto kindOf = [&](RE::FormType type) {
        const char* label = explain::KindLabel(type);
        for (std::size_t k = 0; k < summary.kinds.size(); ++k)
            if (label && summary.kinds[k].name == label)
                return static_cast<int>(k);
        return -1;
    };
    Columns c;
    std::size_t count = summary.judged.size();
    c.ids.reserve(count);
    c.editorIDs.reserve(count);
    c.names.reserve(count);
    for (auto& judged : summary.judged) {
        auto& form = *judged.form;
        Judgement j;
        j.form = judged.form;
        j.file = summary.files[judged.file].name;
        j.keywords = summary.keywords;
        j.verdict = judged.verdict;
        if (context.describe)
            context.describe(j);
        c.ids.push_back(form.GetFormID());
        c.editorIDs.push_back(j.alias);
        c.names.push_back(form.GetName());
        c.kinds.push_back(kindOf(form.GetFormType()));
        c.files.push_back(tallyFile[judged.file]);
        auto record = j.recordFile.empty() ? fileAt.end() : fileAt.find(plugins::NameKey(j.recordFile));
        c.records.push_back(record == fileAt.end() ? -1 : record->second);
        c.verdicts.push_back(static_cast<int>(std::find(verdictList.begin(), verdictList.end(), j.verdict) -
                                              verdictList.begin()));
        c.reasonOf.push_back(c.reasons.Index(explain::Reason(j)));
        std::string list;
        if (auto* own = KeywordsOf(const_cast<RE::TESForm*>(&form)))
            for (auto* keyword : own->GetKeywords())
                if (keyword)
                    list += (list.empty() ? "" : " ") +
                            std::to_string(c.keywords.Index(explain::KeywordName(keyword)));
        c.keywordLists.push_back(std::move(list));
        c.deleted.push_back(j.deletedRecord);
    }
    return c;
}

} // namespace

void WriteRegistryData(std::ostream& out, const explain::Context& context, RE::TESDataHandler& data,
                       const explain::RegistrySummary& summary) {
    auto files = LoadOrder(context, data);
    // A row names its files by their place in the page's list of files; the
    // summary's tallies come in load order, with "(no file)" last if any.
    std::vector<std::size_t> tallyFile(summary.files.size());
    for (std::size_t t = 0; t < summary.files.size(); ++t) {
        tallyFile[t] = files.size();
        for (std::size_t f = 0; f < files.size(); ++f)
            if (files[f].info.name == summary.files[t].name)
                tallyFile[t] = f;
        if (tallyFile[t] == files.size())
            files.push_back({{summary.files[t].name}, "--"});
    }
    const auto verdictList = AllVerdicts();
    auto rows = CollectRows(context, summary, files, tallyFile, verdictList);

    out << "{\"format\":1,\"sourceKey\":";
    WriteJsonString(out, context.sourceKey);
    out << ",\"source\":";
    WriteJsonString(out, context.source);
    out << ",\"distributed\":" << (context.state.keywordsDistributed ? "true" : "false") << ",\"state\":";
    WriteJsonString(out, context.state.reason);
    out << ",\"buildKeywords\":";
    WriteStrings(out, {explain::KeywordName(summary.keywords.include),
                       explain::KeywordName(summary.keywords.exclude),
                       explain::KeywordName(summary.keywords.armorRace)});
    out << ",\"warnings\":";
    WriteStrings(out, explain::Warnings(context, summary.keywords));
    out << ",\"total\":{\"forms\":" << summary.forms << ",\"artifacts\":" << summary.artifacts.size() << "}";
    out << ",\"kinds\":[";
    for (std::size_t k = 0; k < summary.kinds.size(); ++k) {
        auto& tally = summary.kinds[k];
        out << (k ? "," : "") << "{\"name\":";
        WriteJsonString(out, tally.name);
        out << ",\"forms\":" << tally.forms << ",\"artifacts\":" << tally.artifacts << "}";
    }
    out << "],\"files\":[";
    std::vector<const explain::Tally*> tallyOf(files.size(), nullptr);
    for (std::size_t t = 0; t < summary.files.size(); ++t)
        tallyOf[tallyFile[t]] = &summary.files[t];
    for (std::size_t f = 0; f < files.size(); ++f) {
        auto& file = files[f];
        out << (f ? "," : "") << "{\"name\":";
        WriteJsonString(out, file.info.name);
        out << ",\"index\":";
        WriteJsonString(out, file.index);
        out << ",\"master\":" << (file.info.master ? "true" : "false")
            << ",\"light\":" << (file.info.light ? "true" : "false")
            << ",\"localized\":" << (file.info.localized ? "true" : "false")
            << ",\"forms\":" << (tallyOf[f] ? tallyOf[f]->forms : 0)
            << ",\"artifacts\":" << (tallyOf[f] ? tallyOf[f]->artifacts : 0) << "}";
    }
    out << "],\"verdicts\":[";
    for (std::size_t v = 0; v < verdictList.size(); ++v) {
        out << (v ? "," : "") << "{\"key\":";
        WriteJsonString(out, explain::VerdictKey(verdictList[v]));
        out << ",\"test\":";
        WriteJsonString(out, explain::TestOf(verdictList[v]));
        out << "}";
    }
    out << "],\"reasons\":";
    WriteStrings(out, rows.reasons.Texts());
    out << ",\"keywords\":";
    WriteStrings(out, rows.keywords.Texts());
    // One array a column: the rows by form ID.
    out << ",\"forms\":{\"id\":";
    WriteNumbers(out, rows.ids);
    out << ",\"editorID\":";
    WriteStrings(out, rows.editorIDs);
    out << ",\"name\":";
    WriteStrings(out, rows.names);
    out << ",\"kind\":";
    WriteNumbers(out, rows.kinds);
    out << ",\"file\":";
    WriteNumbers(out, rows.files);
    out << ",\"record\":";
    WriteNumbers(out, rows.records);
    out << ",\"verdict\":";
    WriteNumbers(out, rows.verdicts);
    out << ",\"reason\":";
    WriteNumbers(out, rows.reasonOf);
    out << ",\"keywords\":";
    WriteStrings(out, rows.keywordLists);
    out << ",\"deleted\":";
    WriteStrings(out, rows.deleted);
    out << "}}";
}

void WriteRegistryPage(const std::filesystem::path& path, const explain::Context& context,
                       RE::TESDataHandler& data, const explain::RegistrySummary& summary) {
    const std::string_view page(reinterpret_cast<const char*>(kRegistryPageHtml), sizeof kRegistryPageHtml);
    constexpr std::string_view marker = "/*registry-data*/";
    auto at = page.find(marker);
    if (at == std::string_view::npos)
        throw std::logic_error("the built-in page has no place for its data");
    auto partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot write the page " + plugins::PathText(partial));
        out << page.substr(0, at);
        WriteRegistryData(out, context, data, summary);
        out << page.substr(at + marker.size());
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw std::runtime_error("cannot write the page " + plugins::PathText(partial));
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        throw std::runtime_error("cannot write the page " + plugins::PathText(path) + ": " + ec.message());
    }
}

} // namespace sim
