// One input through the filter: opened and described for --info, or converted to PNG.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ktview/console.h"
#include "ktview/exit_codes.h"
#include "ktview/options.h"
#include "ktview/output_file.h"
#include "ktview/system.h"
#include "ktview/thread_budget.h"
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
    // The input that an earlier input of the run shares its planned PNG name with. The job is refused
    // once it knows the name its first PNG takes (numbered where the file holds several images).
    std::string sharesPngWith;
};

// The message of an input for which memory ran out; its exit code is kExitUnwritable, as when
// the compressor runs out.
inline constexpr char kOutOfMemory[] = "out of memory";

struct JobResult {
    int exitCode = kExitOk;
    std::string message;               // one line in a user's words, without the file name
    bool skipped = false;              // a PNG exists and --no-clobber keeps it
    std::vector<std::string> written;  // the PNGs written, one for each image of the input
    std::vector<std::string> kept;     // the PNGs that --no-clobber kept
    std::vector<std::string> warnings;
    std::vector<std::string> notes;  // what the PNG shows of the file, where it is not the samples exactly
    uint32_t images = 0;             // the images found in the input, counting one that failed
    // Why --info without --verify could not count the images (`images` is then the images read up
    // to there); empty when it counted them.
    std::string imagesUncounted;

    // What --info learns.
    kthost::Recognition header;  // the host's reading of the header
    uint16_t identifier = 0;
    bool opened = false;
    bool described = false;
    FileInfo fileInfo{};
    kthost::ImageLayout layout;
    bool rowsRead = false;  // every row was read (--verify, --check-restart)
    bool verified = false;  // every row was read and found whole (--verify)
    uint32_t rowsDelivered = 0;
};

// The PNG paths of a run and the input each belongs to, so that no two inputs write one PNG.
class OutputClaims {
public:
    // True when the file `path` names is free or already `label`'s; otherwise false, with `owner`
    // set.
    bool claim(const std::string &path, const std::string &label, std::string *owner);

private:
    std::mutex mutex_;
    std::map<std::string, std::string> owners_;
};

// The files that the inputs of a run are, whatever names and links lead to them, so that no PNG
// is written over any of them.
class InputFiles {
public:
    // `input` as given ("-" for standard input, which counts where it is a file), and its label.
    void add(const std::string &input, const std::string &label);
    // True when writing `path`, the PNG of the input `label`, replaces no input; otherwise false,
    // with `message` saying which it would replace.
    bool spares(const std::string &path, const std::string &label, std::string *message) const;

private:
    std::map<FileId, std::string> labels_;
};

struct JobSettings {
    const kthost::FilterLibrary *library = nullptr;
    const Options *options = nullptr;
    Console *console = nullptr;
    mode_t fileMode = 0644;                           // for new PNG files
    PendingDirectorySyncs *directorySyncs = nullptr;  // flushes the directories PNGs are put into
    bool rowProgress = false;                         // report the rows of this job on the progress line
    OutputClaims *claims = nullptr;                   // the PNG paths already planned or written
    const InputFiles *inputs = nullptr;               // every input of the run, which no PNG replaces
    ThreadBudget *threads = nullptr;                  // threads a PNG may borrow to compress in pieces; null: none
};

JobResult DescribeInput(const Job &job, const JobSettings &settings);
JobResult ConvertInput(const Job &job, const JobSettings &settings);

}  // namespace ktview
