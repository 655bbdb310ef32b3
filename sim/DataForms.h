#pragma once
// What plug-in files tell of a form beyond the form itself, for why and
// registry on a Data folder: its editor ID, the file whose record stands, and
// where that record is when it is marked deleted.

#include "Explain.h"
#include "plugins/GameData.h"

#include <functional>

namespace sim {

// Fills those in for a judged form of the data (and leaves any other form
// alone); keeps a reference to it.
std::function<void(explain::Judgement&)> DescribeDataForms(const plugins::LoadedData& data);

// The files read, with their header flags, in load order.
std::vector<explain::FileInfo> FilesOf(const plugins::LoadedData& data);

} // namespace sim
