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

// A JSON string literal for `text`; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string &text);

}  // namespace ktview
