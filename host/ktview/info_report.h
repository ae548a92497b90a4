// The --info report: what the filter says of itself and of each input, as text or as JSON.
#pragma once

#include <string>
#include <vector>

#include "ktview/jobs.h"
#include "layer/filter_library.h"

namespace ktview {

std::string InfoText(const kthost::FilterLibrary &library, const std::vector<Job> &jobs,
                     const std::vector<JobResult> &results);
std::string InfoJson(const kthost::FilterLibrary &library, const std::vector<Job> &jobs,
                     const std::vector<JobResult> &results);

}  // namespace ktview
