// ktview: a command-line host for the ktpnm filter that writes PNG.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ktview/console.h"
#include "ktview/exit_codes.h"
#include "ktview/info_report.h"
#include "ktview/jobs.h"
#include "ktview/options.h"
#include "layer/filter_library.h"
#include "layer/recognition.h"
#include "layer/trace.h"

#ifndef KTVIEW_VERSION
#define KTVIEW_VERSION "0"
#endif

namespace ktview {
namespace {

using kthost::Format;

std::atomic<bool> gInterrupted{false};

extern "C" void OnStopSignal(int) {
    gInterrupted.store(true);
    // A second signal ends ktview at once.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed output pipe is a write error to report, not a reason to vanish.
    signal(SIGPIPE, SIG_IGN);
}

void Print(FILE *stream, const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

unsigned CoreCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool IsDirectory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat x {}, y {};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

std::string BaseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "photo.pgm" -> "photo.png"; a name without an extension gets one.
std::string PngName(const std::string &path) {
    std::string base = BaseName(path);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base + ".png";
}

std::string BesideInput(const std::string &input) {
    size_t slash = input.rfind('/');
    return (slash == std::string::npos ? std::string() : input.substr(0, slash + 1)) + PngName(input);
}

std::string Label(const std::string &input) { return input == "-" ? "standard input" : kthost::Printable(input); }

// Decides where each PNG goes. Returns false with `error` set for a command line that cannot work.
bool PlanOutputs(const Options &options, std::vector<Job> *jobs, std::string *error) {
    const std::string &output = options.output;
    const bool several = options.inputs.size() > 1;
    bool intoFolder = false;
    if (output == "-") {
        if (several) return *error = "-o - takes a single input", false;
        if (isatty(STDOUT_FILENO)) return *error = "will not write a PNG to a terminal; redirect standard output", false;
    } else if (!output.empty()) {
        intoFolder = several || output.back() == '/' || IsDirectory(output);
        if (intoFolder && !IsDirectory(output)) {
            if (mkdir(output.c_str(), 0777) != 0 && errno != EEXIST) {
                return *error = "cannot create the directory " + kthost::Printable(output) + ": " + std::strerror(errno),
                       false;
            }
        }
    }
    std::map<std::string, std::string> taken;  // output path -> label of the input that writes it
    for (const std::string &input : options.inputs) {
        Job job;
        job.input = input;
        job.label = Label(input);
        if (options.info) {
            jobs->push_back(job);
            continue;
        }
        if (intoFolder) {
            if (input == "-") return *error = "standard input has no name to give its PNG in a directory", false;
            job.output = output + (output.back() == '/' ? "" : "/") + PngName(input);
        } else if (!output.empty()) {
            job.output = output;
        } else {
            job.output = input == "-" ? "-" : BesideInput(input);
            if (job.output == "-" && isatty(STDOUT_FILENO)) {
                return *error = "will not write a PNG to a terminal; redirect standard output or use -o FILE", false;
            }
        }
        if (job.output != "-") {
            auto [it, fresh] = taken.emplace(job.output, job.label);
            if (!fresh) {
                job.presetExit = kExitUnwritable;
                job.presetMessage = "its PNG " + kthost::Printable(job.output) + " is also the PNG of " + it->second +
                                    "; rename one of them";
            } else if (input == job.output || (input != "-" && SameFile(input, job.output))) {
                job.presetExit = kExitUnwritable;
                job.presetMessage = "its PNG would replace the input itself; name another output with -o";
            }
        }
        jobs->push_back(job);
    }
    return true;
}

int CombinedExit(const std::vector<JobResult> &results) {
    int code = kExitOk;
    for (const JobResult &r : results) {
        if (r.exitCode == kExitOk) continue;
        if (code == kExitOk) {
            code = r.exitCode;
        } else if (code != r.exitCode) {
            return kExitMixed;
        }
    }
    return code;
}

void ReportFailure(Console &console, const Job &job, const JobResult &result) {
    if (result.exitCode != kExitOk && result.exitCode != kExitInterrupted) {
        console.line("ktview: " + job.label + ": " + result.message);
    }
}

int RunInfo(const Options &options, const kthost::FilterLibrary &library, std::vector<Job> &jobs) {
    Console console(false);
    JobSettings settings;
    settings.library = &library;
    settings.options = &options;
    settings.console = &console;
    settings.interrupt = &gInterrupted;
    std::vector<JobResult> results;
    for (const Job &job : jobs) {
        results.push_back(DescribeInput(job, settings));
        ReportFailure(console, job, results.back());
    }
    Print(stdout, options.json ? InfoJson(library, jobs, results) : InfoText(library, jobs, results));
    return CombinedExit(results);
}

int RunConversions(const Options &options, const kthost::FilterLibrary &library, std::vector<Job> &jobs) {
    Console console(isatty(STDERR_FILENO) && !options.trace);
    JobSettings settings;
    settings.library = &library;
    settings.options = &options;
    settings.console = &console;
    settings.interrupt = &gInterrupted;
    settings.fileMode = NewFileMode();
    settings.rowProgress = jobs.size() == 1;

    std::vector<JobResult> results(jobs.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<size_t> failed{0};
    const size_t total = jobs.size();
    auto work = [&] {
        for (size_t i = next++; i < total && !gInterrupted.load(); i = next++) {
            results[i] = ConvertInput(jobs[i], settings);
            if (results[i].exitCode != kExitOk) ++failed;
            ++done;
            ReportFailure(console, jobs[i], results[i]);
            if (total > 1) {
                size_t f = failed.load();
                console.progress(Format("ktview: %zu of %zu converted", done.load() - f, total) +
                                     (f > 0 ? Format(", %zu failed", f) : std::string()),
                                 true);
            }
        }
    };
    unsigned threads = options.jobs != 0 ? options.jobs : CoreCount();
    threads = static_cast<unsigned>(std::min<size_t>(threads, total));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread &thread : pool) thread.join();
    console.clearProgress();

    if (gInterrupted.load()) {
        console.line("ktview: interrupted");
        return kExitInterrupted;
    }
    size_t f = failed.load();
    if (total > 1 && f > 0) console.line(Format("ktview: %zu of %zu inputs failed", f, total));
    return CombinedExit(results);
}

void PrintVersion(const Options &options) {
    std::string out = std::string("ktview ") + KTVIEW_VERSION + "\n";
    std::string error;
    std::unique_ptr<kthost::FilterLibrary> library = options.filterPath.empty()
                                                         ? kthost::FilterLibrary::LoadDefault(&error)
                                                         : kthost::FilterLibrary::Load(options.filterPath, &error);
    if (library) {
        out += "filter " + library->path() + ", built " + library->queries().buildDate + " " +
               library->queries().buildTime + "\n";
    } else {
        out += "filter: " + error + "\n";
    }
    Print(stdout, out);
}

int Run(int argc, char **argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        Print(stderr, "ktview: " + error + "\n");
        return kExitUsage;
    }
    if (options.help) {
        Print(stdout, kUsage);
        return kExitOk;
    }
    if (options.version) {
        PrintVersion(options);
        return kExitOk;
    }
    std::vector<Job> jobs;
    if (!PlanOutputs(options, &jobs, &error)) {
        Print(stderr, "ktview: " + error + "\n");
        return kExitUsage;
    }
    Console console(false);
    kthost::Tracer tracer;
    if (options.trace) {
        tracer = kthost::Tracer([&console](const std::string &line) { console.line("ktview: trace [filter] " + line); });
    }
    std::unique_ptr<kthost::FilterLibrary> library =
        options.filterPath.empty() ? kthost::FilterLibrary::LoadDefault(&error, &tracer)
                                   : kthost::FilterLibrary::Load(options.filterPath, &error, &tracer);
    if (!library) {
        Print(stderr, "ktview: " + error + "\n");
        return kExitFilter;
    }
    if (options.idGiven && !library->offers(options.id)) {
        std::string offered;
        for (uint16_t id : library->queries().identifiers) offered += (offered.empty() ? "" : ", ") + std::to_string(id);
        Print(stderr, Format("ktview: --id %u is not a file identifier the filter offers (it offers %s)\n", options.id,
                             offered.c_str()));
        return kExitUsage;
    }
    InstallSignalHandlers();
    return options.info ? RunInfo(options, *library, jobs) : RunConversions(options, *library, jobs);
}

}  // namespace
}  // namespace ktview

int main(int argc, char **argv) { return ktview::Run(argc, argv); }
