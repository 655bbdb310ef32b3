#include "inspect/DataForms.h"

#include <cstdio>
#include <memory>
#include <unordered_map>

namespace sim {

std::function<void(explain::Judgement&)> DescribeDataForms(const plugins::LoadedData& data) {
    // An index, built on the first question: a page asks about every form.
    auto index = std::make_shared<std::unordered_map<RE::FormID, const plugins::FormSource*>>();
    return [&data, index](explain::Judgement& j) {
        if (index->empty()) {
            index->reserve(data.sources.size());
            for (auto& source : data.sources)
                index->emplace(source.id, &source);
        }
        auto it = index->find(j.form->GetFormID());
        if (it == index->end())
            return;
        auto& source = *it->second;
        j.alias = source.editorID;
        // The form is its first file's; what is judged is the record that stands.
        const auto& winner = data.files[source.file].name;
        if (!j.file.empty() && !plugins::SameName(winner, j.file))
            j.recordFile = winner;
        if (!data.files[source.file].namesFrom.empty())
            j.namesFrom = data.files[source.file].namesFrom;
        if (j.form->IsDeleted()) {
            char offset[24];
            std::snprintf(offset, sizeof offset, "0x%zX", source.offset);
            j.deletedRecord = winner + " at offset " + offset;
        }
    };
}

std::vector<explain::FileInfo> FilesOf(const plugins::LoadedData& data) {
    std::vector<explain::FileInfo> files;
    for (auto& file : data.files)
        files.push_back({file.name, file.master, file.light, file.localized});
    return files;
}

} // namespace sim
