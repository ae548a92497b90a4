#include "ktview/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace ktview {

const char kUsage[] =
    "Usage: ktview [OPTION]... INPUT...\n"
    "Converts Netpbm images (PBM, PGM, PPM; P1 to P6) to PNG through the ktpnm filter, loaded as a\n"
    "document-viewing host loads it. INPUT - is standard input.\n"
    "\n"
    "Output:\n"
    "  -o, --output PATH      write the PNG to PATH; - for standard output; with several inputs (or a\n"
    "                         PATH that is a directory or ends in /) the directory for the PNGs.\n"
    "                         Without -o, IN.pnm becomes IN.png beside it (standard input: standard\n"
    "                         output). A PNG is written to a temporary file and renamed when complete.\n"
    "  -j, --jobs N           convert up to N inputs at once (default: one per core)\n"
    "\n"
    "Filter:\n"
    "      --filter PATH      load the filter library at PATH (default: " "the one beside ktview, in\n"
    "                         the library folders next to it, or on the loader's search path)\n"
    "      --id N             open every input with file identifier N (1588 PBM, 1589 PGM, 1590 PPM)\n"
    "                         instead of the one its first bytes call for\n"
    "      --rows-per-call N  answer stop every N rows and call KtStreamRead again\n"
    "      --check-restart    record a restart point after every read call, then restore a spread of\n"
    "                         them and check that the same rows come again\n"
    "      --trace            write every call into the filter and back from it to standard error\n"
    "\n"
    "Information:\n"
    "      --info             describe each input as the filter sees it, and the filter; no PNG\n"
    "      --json             the same as JSON (implies --info)\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version of ktview and of the filter\n"
    "\n"
    "Exit codes:\n"
    "   0  every input converted (or described)\n"
    "   1  several inputs failed in different ways\n"
    "   2  the command line is wrong\n"
    "   3  the filter library cannot be loaded or used\n"
    "   4  an input cannot be opened or read\n"
    "   5  an input is not a Netpbm file\n"
    "   6  an input's variant is not PBM, PGM or PPM\n"
    "   7  the filter refuses an input's header\n"
    "   8  an input's pixel data ends early\n"
    "   9  an output cannot be written, or PNG cannot hold the image\n"
    "  10  --check-restart found rows that did not come again\n"
    " 130  interrupted\n"
    "With several inputs a failed one does not stop the others.\n";

namespace {

enum LongOnly { kFilter = 256, kId, kInfo, kJson, kTrace, kRowsPerCall, kCheckRestart };

// A whole decimal number from `lowest` to `highest`.
bool ParseNumber(const char *text, unsigned long lowest, unsigned long highest, unsigned long *value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < lowest || n > highest) return false;
    *value = n;
    return true;
}

// The option getopt_long just stopped at, as the user wrote it.
std::string OptionName(int argc, char **argv) {
    if (optopt > 0 && optopt < kFilter) return std::string("-") + static_cast<char>(optopt);
    if (optind < 1 || optind > argc) return "an option";
    std::string written = argv[optind - 1];
    return written.substr(0, written.find('='));
}

}  // namespace

bool ParseOptions(int argc, char **argv, Options *options, std::string *error) {
    static const option kLongOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"jobs", required_argument, nullptr, 'j'},
        {"filter", required_argument, nullptr, kFilter},
        {"id", required_argument, nullptr, kId},
        {"info", no_argument, nullptr, kInfo},
        {"json", no_argument, nullptr, kJson},
        {"trace", no_argument, nullptr, kTrace},
        {"rows-per-call", required_argument, nullptr, kRowsPerCall},
        {"check-restart", no_argument, nullptr, kCheckRestart},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    unsigned long n = 0;
    for (;;) {
        int longIndex = -1;
        int c = getopt_long(argc, argv, ":o:j:hV", kLongOptions, &longIndex);
        if (c == -1) break;
        switch (c) {
            case 'o':
                if (*optarg == '\0') return *error = "-o needs a file or directory name", false;
                options->output = optarg;
                break;
            case 'j':
                if (!ParseNumber(optarg, 1, 4096, &n)) return *error = "-j needs a number of jobs from 1 to 4096", false;
                options->jobs = static_cast<unsigned>(n);
                break;
            case kFilter:
                if (*optarg == '\0') return *error = "--filter needs the path of a library", false;
                options->filterPath = optarg;
                break;
            case kId:
                if (!ParseNumber(optarg, 0, 65535, &n)) return *error = "--id needs a file identifier from 0 to 65535", false;
                options->idGiven = true;
                options->id = static_cast<uint16_t>(n);
                break;
            case kInfo: options->info = true; break;
            case kJson: options->json = options->info = true; break;
            case kTrace: options->trace = true; break;
            case kRowsPerCall:
                if (!ParseNumber(optarg, 1, UINT32_MAX, &n)) {
                    return *error = "--rows-per-call needs a number of rows of at least 1", false;
                }
                options->rowsPerCall = static_cast<uint32_t>(n);
                break;
            case kCheckRestart: options->checkRestart = true; break;
            case 'h': options->help = true; break;
            case 'V': options->version = true; break;
            case ':': return *error = OptionName(argc, argv) + " needs a value", false;
            default: return *error = "unknown option " + OptionName(argc, argv) + " (see ktview --help)", false;
        }
    }
    for (int i = optind; i < argc; ++i) options->inputs.emplace_back(argv[i]);
    if (options->help || options->version) return true;
    if (options->inputs.empty()) return *error = "no input given (see ktview --help)", false;
    if (options->info && !options->output.empty()) return *error = "--info writes no PNG, so -o has no use with it", false;
    if (options->info && options->checkRestart) return *error = "--check-restart needs a conversion, not --info", false;
    return true;
}

}  // namespace ktview
