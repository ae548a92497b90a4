// One input through the filter: opened and described for --info, or converted to PNG.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ktview/console.h"
#include "ktview/exit_codes.h"
#include "ktview/options.h"
#include "layer/filter_library.h"
#include "layer/recognition.h"
#include "layer/session.h"

namespace ktview {

// The most descriptors one job holds at once: its input (or the copy of a pipe that must be read
// again), its PNG, the existing file that the PNG is written into, and the directory flushed.
constexpr unsigned kDescriptorsPerJob = 4;

struct Job {
    std::string input;         // as given; "-" is standard input
    std::string output;        // the PNG's path, "-" for standard output; empty for --info
    std::string folder;        // made, with its parents, when the PNG is written; empty: none
    std::string label;         // how messages name the input
    int presetExit = kExitOk;  // a failure found before the job runs
    std::string presetMessage;
};

struct JobResult {
    int exitCode = kExitOk;
    std::string message;   // one line in a user's words, without the file name
    bool skipped = false;  // the PNG exists and --no-clobber keeps it
    std::vector<std::string> warnings;

    // What --info learns.
    kthost::Recognition header;  // the host's reading of the header
    uint16_t identifier = 0;
    bool opened = false;
    bool described = false;
    FileInfo fileInfo{};
    kthost::ImageLayout layout;
    bool verified = false;  // every row was read (--verify)
    uint32_t rowsDelivered = 0;
};

struct JobSettings {
    const kthost::FilterLibrary *library = nullptr;
    const Options *options = nullptr;
    Console *console = nullptr;
    mode_t fileMode = 0644;    // for new PNG files
    bool rowProgress = false;  // report the rows of this job on the progress line
};

JobResult DescribeInput(const Job &job, const JobSettings &settings);
JobResult ConvertInput(const Job &job, const JobSettings &settings);

}  // namespace ktview
