/*
 * Turns the command line into an Options value and builds the text of --help. ParseOptions walks
 * the arguments with getopt_long, checks each value on its own as it comes, gathers the remaining
 * arguments as inputs, and only then judges the combinations, since an option may come before or
 * after the one it conflicts with. UsageText joins a fixed text to a table of exit codes wrapped
 * to the same width. Nothing here prints: a refusal is a message in `error` and a false return,
 * and the caller adds the "ktview: " prefix.
 */
#include "ktview/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ktview/exit_codes.h"
#include "layer/recognition.h"

namespace ktview {
namespace {

// Broken into lines by hand, unlike the exit codes. It ends with the "Exit codes:" heading because
// UsageText appends the rows directly after it. An option added to ParseOptions has to be
// described here as well, as nothing ties the two together.
const char kOptionsHelp[] =
    "Usage: ktview [OPTION]... [INPUT]...\n"
    "Converts Netpbm images (PBM, PGM, PPM; P1 to P6) to PNG through the ktpnm filter, loaded as a\n"
    "document-viewing host loads it. INPUT - is standard input; a directory means the .pbm, .pgm,\n"
    ".ppm and .pnm files in it. Without INPUT, standard input (when it is not a terminal) is\n"
    "converted to standard output.\n"
    "\n"
    "Output:\n"
    "  -o, --output PATH      write the PNG to PATH; - for standard output. With several inputs or a\n"
    "                         directory as input, PATH must be an existing directory or end in /;\n"
    "                         missing directories are made when the first PNG is written. Without -o,\n"
    "                         IN.pnm becomes IN.png beside it (standard input: standard output).\n"
    "                         A PNG is written to a temporary file and moved into place when complete;\n"
    "                         an existing PNG keeps its mode, and a symbolic link is written through.\n"
    "  -n, --no-clobber       never replace an existing file; say which were skipped\n"
    "  -z, --compression N    zlib compression level, 0 (none) to 9 (smallest); default 6\n"
    "      --no-reduce        keep the layout the filter delivers (1-bit, 4- or 8-bit grey, 8-bit\n"
    "                         RGB) instead of the smallest exact one (palette, grey, fewer bits)\n"
    "  -r, --recursive        a directory as input includes its subdirectories\n"
    "  -j, --jobs N           convert up to N inputs at once (default: one per core), and let threads\n"
    "                         no input needs compress a PNG in pieces; never more threads in all than\n"
    "                         the cores; -j 1 compresses each PNG in one stream\n"
    "  -v, --verbose          one line for each PNG written or skipped\n"
    "\n"
    "Filter:\n"
    "      --filter PATH      load the filter library at PATH (default: libktpnm.so.1 beside ktview,\n"
    "                         in the library directory next to ktview's, or where the loader finds it)\n"
    "      --id N             open every input with file identifier N (1588 PBM, 1589 PGM, 1590 PPM)\n"
    "                         instead of the one its first bytes call for\n"
    "      --rows-per-call N  answer stop every N rows and call KtStreamRead again\n"
    "      --check-restart    record a restart point after every read call, then restore a spread of\n"
    "                         them and check that the same rows come again\n"
    "      --trace            write every call into the filter and back from it to standard error\n"
    "\n"
    "Information:\n"
    "      --info             describe each input as the filter sees it, and the filter; no PNG.\n"
    "                         Reads the first image's header, and counts raw images of a file by\n"
    "                         their headers alone\n"
    "      --json             the same as JSON (implies --info)\n"
    "      --verify           with --info or --json (implied otherwise): decode every row, say\n"
    "                         whether each image is whole, and count the images\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version of ktview and of the filter\n"
    "\n"
    "Exit codes:\n";

// Values for options with no short letter. They start at 256, above any character, so that
// getopt_long's result can't be mistaken for a short option. OptionName uses kFilter as the border
// between the two kinds, so it must stay the lowest.
enum LongOnly { kFilter = 256, kId, kInfo, kJson, kVerify, kTrace, kRowsPerCall, kCheckRestart, kNoReduce };

// A whole decimal number from `lowest` to `highest`.
bool ParseNumber(const char *text, unsigned long lowest, unsigned long highest, unsigned long *value) {
    // strtoul by itself skips leading blanks and takes a sign, so "-1" would wrap round to a huge
    // number. Asking for a digit first refuses those, and the empty string too.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    // An overflow shows only in errno, which strtoul never resets to 0 on success.
    errno = 0;
    char *end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    // `end` must have reached the terminator, so "6x" is refused rather than read as 6. On any
    // refusal `value` keeps what it held.
    if (errno != 0 || *end != '\0' || n < lowest || n > highest) return false;
    *value = n;
    return true;
}

// The option getopt_long just stopped at, as the user wrote it.
std::string OptionName(int argc, char **argv) {
    // For a long option that lacks its value, optopt holds the table's last column, so a bare
    // --output is named "-o". Values from kFilter up are no characters, and an unknown long option
    // leaves 0; both are taken from argv below.
    if (optopt > 0 && optopt < kFilter) return std::string("-") + static_cast<char>(optopt);
    // getopt_long has already stepped past the argument, so it lies at optind - 1. The bounds keep
    // that index inside argv.
    if (optind < 1 || optind > argc) return "an option";
    std::string written = argv[optind - 1];
    // Drops an attached value: "--bogus=3" becomes "--bogus". Without a "=", find gives npos and
    // the whole word stays.
    return written.substr(0, written.find('='));
}

// Combinations that cannot work, judged once every option is known.
bool CheckCombinations(const Options &o, std::string *error) {
    // Reached with no inputs only when standard input is a terminal, as ParseOptions otherwise
    // adds "-". In these returns the assignment binds tighter than the comma, so the message is
    // stored and false is returned.
    if (o.inputs.empty()) return *error = "no input given (see ktview --help)", false;
    if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1) {
        return *error = "standard input (-) can be read only once", false;
    }
    if (o.info && !o.output.empty()) return *error = "--info writes no PNG, so -o has no use with it", false;
    // --json and --verify set `info` as well, so testing it covers all three.
    if (o.info && o.checkRestart && !o.verify) {
        return *error = "--check-restart needs rows to read: a conversion or --verify", false;
    }
    // Any level from 0 up counts as -z having been given, so "-z 0" is refused here too.
    if (o.info && (o.noClobber || o.compression >= 0 || o.noReduce)) {
        return *error = "--info writes no PNG, so -n, -z and --no-reduce have no use with it", false;
    }
    return true;
}

// `words` broken into lines of at most kHelpWidth columns, each after `indent` columns; the first
// line follows `first`, which fills the indent.
std::string Wrapped(const std::string &first, const std::string &words, std::size_t indent) {
    constexpr std::size_t kHelpWidth = 100;
    std::string out = first, line;
    std::size_t start = 0;
    while (start < words.size()) {
        std::size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        std::string word = words.substr(start, end - start);
        // The 1 is the space before the word. With an indent of 8, a line of 86 takes a word of 5
        // (8 + 86 + 1 + 5 = 100) but not one of 6. A word too long for any line still gets one of
        // its own, since an empty line is never broken.
        if (!line.empty() && indent + line.size() + 1 + word.size() > kHelpWidth) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    // The loop emits a line only when the next word overflows it, so the last one is still pending
    // here.
    return out + line + "\n";
}

}  // namespace

// Stands in an exit code's meaning where the filter's refusals are to be listed.
constexpr char kRefusals[] = "{refusals}";

std::string UsageText() {
    std::string text = kOptionsHelp;
    for (const ExitCodeMeaning &row : kExitCodeMeanings) {
        char code[16];
        // Six columns and two spaces make the 8 that Wrapped is given as indent, so continuation
        // lines align with the first.
        std::snprintf(code, sizeof code, "%6s  ", row.code);
        std::string meaning = row.meaning;
        const std::size_t refusals = meaning.find(kRefusals);
        // Done before wrapping, because the summary changes the length. sizeof counts the
        // terminating null, hence the - 1.
        if (refusals != std::string::npos) meaning.replace(refusals, sizeof kRefusals - 1, kthost::RefusalSummary());
        text += Wrapped(code, meaning, 8);
    }
    text += "With several inputs a failed one does not stop the others.\n";
    return text;
}

// Options are stored as they are met, so the last of a repeated one wins ("-z 3 -z 9" gives 9),
// and after a false return `options` may be partly filled.
bool ParseOptions(int argc, char **argv, bool stdinIsTerminal, Options *options, std::string *error) {
    static const option kLongOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"no-clobber", no_argument, nullptr, 'n'},
        {"compression", required_argument, nullptr, 'z'},
        {"no-reduce", no_argument, nullptr, kNoReduce},
        {"recursive", no_argument, nullptr, 'r'},
        {"jobs", required_argument, nullptr, 'j'},
        {"verbose", no_argument, nullptr, 'v'},
        {"filter", required_argument, nullptr, kFilter},
        {"id", required_argument, nullptr, kId},
        {"info", no_argument, nullptr, kInfo},
        {"json", no_argument, nullptr, kJson},
        {"verify", no_argument, nullptr, kVerify},
        {"trace", no_argument, nullptr, kTrace},
        {"rows-per-call", required_argument, nullptr, kRowsPerCall},
        {"check-restart", no_argument, nullptr, kCheckRestart},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages, leaving the one in `error` as the only report.
    opterr = 0;
    optind = 1;
    unsigned long n = 0;
    for (;;) {
        int longIndex = -1;
        // The leading colon makes a missing value come back as ':' instead of '?', which lets the
        // two get different messages below.
        int c = getopt_long(argc, argv, ":o:nz:rj:vhV", kLongOptions, &longIndex);
        if (c == -1) break;
        switch (c) {
            case 'o':
                // An empty output means elsewhere that -o was not given, so an empty name can't be
                // let through.
                if (*optarg == '\0') return *error = "-o needs a file or directory name", false;
                options->output = optarg;
                break;
            case 'n': options->noClobber = true; break;
            case 'z':
                if (!ParseNumber(optarg, 0, 9, &n)) return *error = "-z needs a compression level from 0 to 9", false;
                options->compression = static_cast<int>(n);
                break;
            case 'r': options->recursive = true; break;
            case 'j':
                // Zero is refused because RunConversions reads a `jobs` of 0 as no number given
                // and uses the core count.
                if (!ParseNumber(optarg, 1, 4096, &n))
                    return *error = "-j needs a number of jobs from 1 to 4096", false;
                options->jobs = static_cast<unsigned>(n);
                break;
            case 'v': options->verbose = true; break;
            case kFilter:
                if (*optarg == '\0') return *error = "--filter needs the path of a library", false;
                options->filterPath = optarg;
                break;
            case kId:
                if (!ParseNumber(optarg, 0, UINT16_MAX, &n))
                    return *error = "--id needs a file identifier from 0 to " + std::to_string(UINT16_MAX), false;
                // Kept apart from `id` because 0 is an accepted identifier and can't also mean
                // "none". Whether the filter offers the number is checked once it is loaded.
                options->idGiven = true;
                options->id = static_cast<uint16_t>(n);
                break;
            case kInfo: options->info = true; break;
            case kJson: options->json = options->info = true; break;
            case kVerify: options->verify = options->info = true; break;
            case kTrace: options->trace = true; break;
            case kRowsPerCall:
                // The upper bound makes the narrowing below lossless.
                if (!ParseNumber(optarg, 1, UINT32_MAX, &n)) {
                    return *error = "--rows-per-call needs a number of rows of at least 1", false;
                }
                options->rowsPerCall = static_cast<uint32_t>(n);
                break;
            case kCheckRestart: options->checkRestart = true; break;
            case kNoReduce: options->noReduce = true; break;
            case 'h': options->help = true; break;
            case 'V': options->version = true; break;
            case ':': return *error = OptionName(argc, argv) + " needs a value", false;
            default: return *error = "unknown option " + OptionName(argc, argv) + " (see ktview --help)", false;
        }
    }
    // getopt_long has moved the operands behind the options, so inputs may be written before,
    // between or after them; after "--", names starting with a dash count as inputs too.
    for (int i = optind; i < argc; ++i) options->inputs.emplace_back(argv[i]);
    // Returns ahead of the checks, so --help works at a terminal with no input named.
    if (options->help || options->version) return true;
    // As the Netpbm tools do: no input named reads standard input, unless a user sits at it.
    if (options->inputs.empty() && !stdinIsTerminal) options->inputs.emplace_back("-");
    return CheckCombinations(*options, error);
}

}  // namespace ktview
