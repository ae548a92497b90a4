// The --info report: what the filter says of itself and of each input, as text or as JSON.
#pragma once

#include <string>
#include <vector>

#include "ktview/jobs.h"
#include "layer/filter_library.h"

namespace ktview {

// `verify` says whether the rows were read (--verify), or only the header.
std::string InfoText(const kthost::FilterLibrary &library, const std::vector<Job> &jobs,
                     const std::vector<JobResult> &results, bool verify);
std::string InfoJson(const kthost::FilterLibrary &library, const std::vector<Job> &jobs,
                     const std::vector<JobResult> &results, bool verify);

}  // namespace ktview
