// One input through the filter: opened and described for --info, or converted to PNG.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ktview/console.h"
#include "ktview/exit_codes.h"
#include "ktview/options.h"
#include "layer/filter_library.h"
#include "layer/session.h"

namespace ktview {

struct Job {
    std::string input;   // as given; "-" is standard input
    std::string output;  // the PNG's path, "-" for standard output; empty for --info
    std::string label;   // how messages name the input
    int presetExit = kExitOk;   // a failure found before the job runs
    std::string presetMessage;
};

struct JobResult {
    int exitCode = kExitOk;
    std::string message;  // one line in a user's words, without the file name

    // What --info learns.
    uint16_t identifier = 0;
    bool opened = false;
    FileInfo fileInfo{};
    kthost::ImageLayout layout;
};

struct JobSettings {
    const kthost::FilterLibrary *library = nullptr;
    const Options *options = nullptr;
    Console *console = nullptr;
    const std::atomic<bool> *interrupt = nullptr;
    mode_t fileMode = 0644;  // for new PNG files
    bool rowProgress = false;  // report the rows of this job on the progress line
};

JobResult DescribeInput(const Job &job, const JobSettings &settings);
JobResult ConvertInput(const Job &job, const JobSettings &settings);

}  // namespace ktview
