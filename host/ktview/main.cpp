// ktview: a command-line host for the ktpnm filter that writes PNG.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ktview/console.h"
#include "ktview/exit_codes.h"
#include "ktview/info_report.h"
#include "ktview/jobs.h"
#include "ktview/options.h"
#include "ktview/paths.h"
#include "ktview/stop_signals.h"
#include "ktview/system.h"
#include "ktview/thread_budget.h"
#include "layer/filter_library.h"
#include "layer/recognition.h"
#include "layer/trace.h"

#ifndef KTVIEW_VERSION
#define KTVIEW_VERSION "0"
#endif

namespace ktview {
namespace {

using kthost::Format;

void Print(FILE *stream, const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Writes `text` whole to standard output, and says on standard error when it cannot, unless the
// reader has gone, which other tools keep quiet about too. Returns whether it was written.
bool PrintOutput(const std::string &text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return true;
    const int failure = errno;
    if (failure != EPIPE)
        Print(stderr, std::string("ktview: cannot write standard output: ") + std::strerror(failure) + "\n");
    return false;
}

bool IsDirectory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "photo.pgm" -> "photo.png"; a name without an extension gets one.
std::string PngName(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base + ".png";
}

std::string Label(const std::string &input) { return input == "-" ? "standard input" : kthost::Printable(input); }

// An input file, and where it lies below a directory given as input ("" when named itself).
struct Source {
    std::string path;
    std::string below;  // "sub/", relative to the directory given
    int presetExit = kExitOk;
    std::string presetMessage;
};

bool IsNetpbmName(const std::filesystem::path &path) {
    std::string extension = path.extension().string();
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".pbm" || extension == ".pgm" || extension == ".ppm" || extension == ".pnm";
}

// Lists the Netpbm files of `directory` into `found`, and with `recursive` those of its
// subdirectories (not of links to directories). A directory that cannot be read is a failure of its
// own, named by its path, and the others are listed all the same, as cp -r and find go on.
void ListDirectory(const std::filesystem::path &directory, const std::string &root, bool recursive,
                   std::vector<Source> *found, std::vector<Source> *failures) {
    namespace fs = std::filesystem;
    std::vector<fs::path> subdirectories;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (recursive && it->is_directory(ignored) && !it->is_symlink(ignored)) {
            subdirectories.push_back(it->path());
        } else if (it->is_regular_file(ignored) && IsNetpbmName(it->path())) {
            Source source;
            source.path = it->path().string();
            source.below = DirectoryOf(it->path().lexically_relative(root).string());
            found->push_back(std::move(source));
        }
    }
    if (error) {
        Source failure;
        failure.path = directory.string();
        failure.presetExit = kExitUnreadable;
        failure.presetMessage = "cannot read the directory: " + error.message();
        failures->push_back(std::move(failure));
    }
    for (const fs::path &subdirectory : subdirectories) ListDirectory(subdirectory, root, recursive, found, failures);
}

// The Netpbm files in a directory given as input, by name, in its subdirectories too with -r.
void AddDirectory(const std::string &directory, bool recursive, std::vector<Source> *sources) {
    const std::string root = directory.back() == '/' ? directory : directory + "/";
    std::vector<Source> found, failures;
    ListDirectory(directory, root, recursive, &found, &failures);
    if (found.empty() && failures.empty()) {
        Source failure;
        failure.path = directory;
        failure.presetExit = kExitUnreadable;
        failure.presetMessage = std::string("holds no .pbm, .pgm, .ppm or .pnm files") +
                                (recursive ? "" : " (-r looks in its subdirectories too)");
        failures.push_back(std::move(failure));
    }
    auto byPath = [](const Source &x, const Source &y) { return x.path < y.path; };
    std::sort(found.begin(), found.end(), byPath);
    std::sort(failures.begin(), failures.end(), byPath);
    sources->insert(sources->end(), found.begin(), found.end());
    sources->insert(sources->end(), failures.begin(), failures.end());
}

// Decides where each PNG goes, creating nothing, and learns which files the inputs are. Returns
// false with `error` set for a command line that cannot work.
bool PlanOutputs(const Options &options, std::vector<Job> *jobs, InputFiles *inputs, std::string *error) {
    std::vector<Source> sources;
    bool directoryGiven = false;
    for (const std::string &input : options.inputs) {
        if (input != "-" && IsDirectory(input)) {
            directoryGiven = true;
            AddDirectory(input, options.recursive, &sources);
        } else {
            sources.push_back({input, {}, kExitOk, {}});
        }
    }
    const std::string &output = options.output;
    const bool several = sources.size() > 1 || directoryGiven;
    bool intoFolder = false;
    if (output == "-") {
        if (several) return *error = "-o - takes a single input", false;
        if (isatty(STDOUT_FILENO))
            return *error = "will not write a PNG to a terminal; redirect standard output", false;
    } else if (!output.empty()) {
        intoFolder = output.back() == '/' || IsDirectory(output);
        if (several && !intoFolder) {
            return *error = "several inputs need -o to name an existing directory or to end in /, and " +
                            kthost::Printable(output) + " is not a directory",
                   false;
        }
    }
    for (const Source &source : sources) {
        if (source.presetExit == kExitOk) inputs->add(source.path, Label(source.path));
    }
    std::map<std::string, std::string> taken;  // the file an output names -> label of the input that writes it
    for (const Source &source : sources) {
        Job job;
        job.input = source.path;
        job.label = Label(source.path);
        job.presetExit = source.presetExit;
        job.presetMessage = source.presetMessage;
        if (options.info || job.presetExit != kExitOk) {
            jobs->push_back(job);
            continue;
        }
        if (intoFolder) {
            if (source.path == "-") return *error = "standard input has no name to give its PNG in a directory", false;
            job.folder = output + (output.back() == '/' ? "" : "/") + source.below;
            job.output = job.folder + PngName(source.path);
        } else if (!output.empty()) {
            job.output = output;
        } else if (source.path == "-") {
            job.output = "-";
            if (isatty(STDOUT_FILENO)) {
                return *error = "will not write a PNG to a terminal; redirect standard output or use -o FILE", false;
            }
        } else {
            job.output = DirectoryOf(source.path) + PngName(source.path);
        }
        if (job.output != "-") {
            auto [it, fresh] = taken.emplace(OutputIdentity(job.output), job.label);
            if (!fresh) {
                job.sharesPngWith = it->second;
            } else if (!inputs->spares(job.output, job.label, &job.presetMessage)) {
                job.presetExit = kExitUnwritable;
            }
        }
        jobs->push_back(job);
    }
    return true;
}

// The exit code for two outcomes together: one kind of failure keeps its code, two kinds are mixed.
int Combined(int a, int b) {
    if (a == kExitOk || a == b) return b;
    return b == kExitOk ? a : kExitMixed;
}

int CombinedExit(const std::vector<JobResult> &results) {
    int code = kExitOk;
    for (const JobResult &r : results) code = Combined(code, r.exitCode);
    return code;
}

// What became of a job, in lines for standard error: its warnings, then its failure, or with -v
// what it wrote; a PNG kept by --no-clobber is always said.
std::vector<std::string> OutcomeLines(const Options &options, const Job &job, const JobResult &result) {
    std::vector<std::string> lines;
    for (const std::string &note : result.notes) lines.push_back("ktview: " + job.label + ": note: " + note);
    for (const std::string &warning : result.warnings)
        lines.push_back("ktview: " + job.label + ": warning: " + warning);
    for (const std::string &kept : result.kept) {
        lines.push_back("ktview: " + job.label + ": skipped: " + kthost::Printable(kept) +
                        " exists and --no-clobber keeps it");
    }
    if (options.verbose && !options.info) {
        for (const std::string &written : result.written) {
            lines.push_back("ktview: " + job.label + ": wrote " +
                            (written == "-" ? std::string("standard output") : kthost::Printable(written)));
        }
    }
    if (result.exitCode != kExitOk) lines.push_back("ktview: " + job.label + ": " + result.message);
    return lines;
}

// What a batch has done so far, for its progress line.
struct BatchCounts {
    size_t converted = 0, skipped = 0, failed = 0;

    void add(const JobResult &result) {
        if (result.exitCode != kExitOk) {
            ++failed;
        } else if (result.written.empty() && !result.kept.empty()) {
            ++skipped;  // every PNG of the input exists and --no-clobber keeps it
        } else {
            ++converted;
        }
    }
    std::string line(size_t total) const {
        std::string text =
            Format("ktview: %zu of %zu inputs: %zu converted", converted + skipped + failed, total, converted);
        if (skipped > 0) text += Format(", %zu skipped", skipped);
        if (failed > 0) text += Format(", %zu failed", failed);
        return text;
    }
};

// As many jobs as can hold their descriptors at once, beside a few that the process keeps for
// itself (the loader, libpng, a sanitizer's reports); always one.
uint64_t JobsTheDescriptorsAllow() {
    constexpr uint64_t kKeptForTheProcess = 8;
    const uint64_t free = FreeDescriptors();
    return std::max<uint64_t>(1, free > kKeptForTheProcess ? (free - kKeptForTheProcess) / kDescriptorsPerJob : 0);
}

// The job's result, or, where memory ran out, its failure: the memory it held is given back as it
// unwinds, and the batch goes on.
JobResult Guarded(JobResult (*run)(const Job &, const JobSettings &), const Job &job, const JobSettings &settings) {
    try {
        return run(job, settings);
    } catch (const std::bad_alloc &) {
        JobResult result;
        result.exitCode = kExitUnwritable;
        result.message = kOutOfMemory;
        return result;
    }
}

int RunInfo(const Options &options, const kthost::FilterLibrary &library, std::vector<Job> &jobs) {
    Console console(false);
    JobSettings settings;
    settings.library = &library;
    settings.options = &options;
    settings.console = &console;
    std::vector<JobResult> results;
    for (const Job &job : jobs) {
        results.push_back(Guarded(DescribeInput, job, settings));
        console.lines(OutcomeLines(options, job, results.back()), std::string());
    }
    const bool written =
        PrintOutput(options.json ? InfoJson(library, jobs, results) : InfoText(library, jobs, results));
    return Combined(CombinedExit(results), written ? kExitOk : kExitUnwritable);
}

// Starts up to `count` threads that run `work`, as many as the system lets start; the caller's own
// thread runs it too. Says so when fewer could start.
std::vector<std::thread> StartThreads(unsigned count, int startFailure, const std::function<void()> &work,
                                      Console &console) {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < count && startFailure == 0; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &failure) {
            startFailure = failure.code().value();
        } catch (const std::bad_alloc &) {
            startFailure = ENOMEM;
        }
    }
    if (startFailure != 0) {
        console.line(
            Format("ktview: warning: only %zu of %u threads could be started (%s); the inputs are "
                   "converted on those",
                   pool.size() + 1, count, std::strerror(startFailure)));
    }
    return pool;
}

// `startFailure` is why no thread may be started besides the caller's, or 0.
int RunConversions(const Options &options, const kthost::FilterLibrary &library, std::vector<Job> &jobs,
                   const InputFiles &inputs, int startFailure) {
    Console console(isatty(STDERR_FILENO) && !options.trace);
    JobSettings settings;
    settings.library = &library;
    settings.options = &options;
    settings.console = &console;
    settings.fileMode = static_cast<mode_t>(NewFileMode());
    settings.rowProgress = jobs.size() == 1;
    // Each PNG is on disk before it takes its name; the names are made to last once per
    // directory, when the batch is done.
    PendingDirectorySyncs directorySyncs;
    settings.directorySyncs = &directorySyncs;
    // Each input's planned PNG is its own; the names of a file's further images are claimed as
    // they come.
    OutputClaims claims;
    for (const Job &job : jobs) {
        std::string owner;
        if (job.presetExit == kExitOk && job.sharesPngWith.empty() && job.output != "-") {
            claims.claim(job.output, job.label, &owner);
        }
    }
    settings.claims = &claims;
    settings.inputs = &inputs;

    std::vector<JobResult> results(jobs.size());
    std::atomic<size_t> next{0};
    // Counted and drawn under one lock, so that the progress line only ever counts up.
    std::mutex countLock;
    BatchCounts counts;
    const size_t total = jobs.size();
    // -j N converts at most N inputs at once, and all the threads together (those converting and
    // those compressing pieces for them) never outnumber the cores.
    unsigned threads = std::min(options.jobs != 0 ? options.jobs : CoreCount(), CoreCount());
    ThreadBudget budget(startFailure != 0 ? 1 : threads);
    settings.threads = &budget;
    auto work = [&] {
        budget.enter();
        for (size_t i = next++; i < total; i = next++) {
            results[i] = Guarded(ConvertInput, jobs[i], settings);
            std::lock_guard<std::mutex> lock(countLock);
            counts.add(results[i]);
            console.lines(OutcomeLines(options, jobs[i], results[i]), total > 1 ? counts.line(total) : std::string());
        }
        budget.leave();
    };
    threads = static_cast<unsigned>(std::min<uint64_t>({threads, total, JobsTheDescriptorsAllow()}));
    std::vector<std::thread> pool = StartThreads(threads, threads > 1 ? startFailure : 0, work, console);
    work();
    for (std::thread &thread : pool) thread.join();
    directorySyncs.syncAll();
    console.clearProgress();

    if (total > 1 && counts.failed > 0) console.line(Format("ktview: %zu of %zu inputs failed", counts.failed, total));
    return CombinedExit(results);
}

// The versions of ktview and of the filter it loads; a filter that cannot be loaded is said as
// any run says it, with its exit code.
int PrintVersion(const Options &options) {
    std::string out = std::string("ktview ") + KTVIEW_VERSION + "\n";
    std::string error;
    std::unique_ptr<kthost::FilterLibrary> library = options.filterPath.empty()
                                                         ? kthost::FilterLibrary::LoadDefault(FilterFolders(), &error)
                                                         : kthost::FilterLibrary::Load(options.filterPath, &error);
    if (library) {
        const std::string version = LibraryFileVersion(library->path());
        out += "filter " + (version.empty() ? "(its file name carries no version)" : version) + ", " + library->path() +
               ", built " + library->queries().buildDate + " " + library->queries().buildTime + "\n";
    }
    const bool written = PrintOutput(out);
    if (!library) {
        Print(stderr, "ktview: " + error + "\n");
        return kExitFilter;
    }
    return written ? kExitOk : kExitUnwritable;
}

int Run(int argc, char **argv) {
    OpenClosedStandardStreams();
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, isatty(STDIN_FILENO) != 0, &options, &error)) {
        Print(stderr, "ktview: " + error + "\n");
        return kExitUsage;
    }
    if (options.help) return PrintOutput(UsageText()) ? kExitOk : kExitUnwritable;
    if (options.version) return PrintVersion(options);
    std::vector<Job> jobs;
    InputFiles inputs;
    if (!PlanOutputs(options, &jobs, &inputs, &error)) {
        Print(stderr, "ktview: " + error + "\n");
        return kExitUsage;
    }
    Console console(false);
    kthost::Tracer tracer;
    if (options.trace) {
        tracer =
            kthost::Tracer([&console](const std::string &line) { console.line("ktview: trace [filter] " + line); });
    }
    std::unique_ptr<kthost::FilterLibrary> library =
        options.filterPath.empty() ? kthost::FilterLibrary::LoadDefault(FilterFolders(), &error, &tracer)
                                   : kthost::FilterLibrary::Load(options.filterPath, &error, &tracer);
    if (!library) {
        Print(stderr, "ktview: " + error + "\n");
        return kExitFilter;
    }
    if (options.idGiven && !library->offers(options.id)) {
        std::string offered;
        for (uint16_t id : library->queries().identifiers)
            offered += (offered.empty() ? "" : ", ") + std::to_string(id);
        Print(stderr, Format("ktview: --id %u is not a file identifier the filter offers (it offers %s)\n", options.id,
                             offered.c_str()));
        return kExitUsage;
    }
    const int startFailure = EndCleanlyOnSignals();
    return options.info ? RunInfo(options, *library, jobs)
                        : RunConversions(options, *library, jobs, inputs, startFailure);
}

}  // namespace
}  // namespace ktview

int main(int argc, char **argv) {
    int code = ktview::Run(argc, argv);
    // A stop that began while the run ended (a worker's failure may come from the stop's own
    // removal of a folder) ends the process with the signal's code.
    ktview::LetNoStopEndTheRun();
    return code;
}
