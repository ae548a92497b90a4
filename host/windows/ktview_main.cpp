// ktview.exe, the reference host on Windows: it loads ktpnm.dll with LoadLibrary as any host does,
// reads every input through it row by row and checks that the whole image comes. It writes no PNG;
// --info describes the inputs as the filter sees them and --trace writes every call.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ktview/exit_codes.h"
#include "layer/filter_library.h"
#include "layer/host_file.h"
#include "layer/recognition.h"
#include "layer/session.h"
#include "layer/trace.h"

#ifndef KTVIEW_VERSION
// Used when the build sets no version. It must be a string, as --version prints it with %s.
#define KTVIEW_VERSION "unknown"
#endif

namespace {

using namespace ktview;

// Goes to standard output when asked for and to standard error after a usage mistake. The list is
// kept by hand, so a change to ParseOptions needs one here too.
const char kUsage[] =
    "usage: ktview [--filter PATH] [--info] [--trace] INPUT...\n"
    "Reads each Netpbm INPUT through the filter library and checks that every row comes.\n"
    "This Windows build writes no PNG.\n"
    "  --filter PATH  load this filter library instead of ktpnm.dll beside ktview.exe\n"
    "  --info         describe each input as the filter sees it, and the filter once\n"
    "  --trace        write every call into the filter and back from it to standard error\n"
    "  -h, --help     this text; -V, --version the version\n";

// Filled by ParseOptions and only read afterwards. An empty `filter` makes main load the default
// library.
struct Options {
    std::string filter;
    bool info = false;
    bool trace = false;
    std::vector<std::string> inputs;
};

// Returns -1 when main should go on, otherwise the exit code to end with. Main tells them apart by
// sign, so no exit code may be negative. Arguments are taken from left to right, and the first
// help, version or unknown option ends the parsing.
int ParseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // As the last argument, --filter has no value to take; it then falls through to the
        // unknown option branch.
        if (arg == "--filter" && i + 1 < argc) {
            options->filter = argv[++i];
        } else if (arg == "--info") {
            options->info = true;
        } else if (arg == "--trace") {
            options->trace = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "-V" || arg == "--version") {
            std::printf("ktview %s\n", KTVIEW_VERSION);
            return kExitOk;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "ktview: unknown option %s\n%s", arg.c_str(), kUsage);
            return kExitUsage;
        } else {
            // A lone "-" is too short to count as an option, so it is taken as a file name. A file
            // whose name starts with a dash needs a path in front, such as .\-a.pgm.
            options->inputs.push_back(arg);
        }
    }
    // Checked after the loop, so options without an input, such as --trace alone, are a usage
    // error as well.
    if (options->inputs.empty()) {
        std::fprintf(stderr, "ktview: no input\n%s", kUsage);
        return kExitUsage;
    }
    return -1;
}

// The switch has no default, which lets a compiler warn when a new kind is not handled. The return
// after it serves values outside the enumeration.
int ExitFor(kthost::FailureKind kind) {
    switch (kind) {
        case kthost::FailureKind::None: return kExitOk;
        case kthost::FailureKind::Unreadable: return kExitUnreadable;
        case kthost::FailureKind::BadVariant: return kExitBadVariant;
        case kthost::FailureKind::Refused: return kExitRefused;
        case kthost::FailureKind::DataEnded: return kExitDataEnded;
        case kthost::FailureKind::Interrupted:  // this tool never asks the session to stop
        case kthost::FailureKind::FilterUnusable:
        case kthost::FailureKind::RowConsumer: return kExitFilter;
    }
    return kExitFilter;
}

// Looks at no sample: it counts the rows handed over, and ViewInput prints that number beside the
// image's height.
class RowCounter final : public kthost::RowConsumer {
public:
    bool row(uint32_t, const uint8_t *, std::size_t) override {
        ++rows;
        return true;
    }
    uint32_t rows = 0;
};

void DescribeFilter(const kthost::FilterLibrary &library) {
    const kthost::FilterQueries &q = library.queries();
    std::printf("filter %s\n", library.path().c_str());
    std::printf("  built              %s %s\n", q.buildDate.c_str(), q.buildTime.c_str());
    std::printf("  private state      %u bytes, restart record %u bytes\n", q.privateStateSize, q.saveDataSize);
    // The label ends without a line break: the loop adds each identifier and its name to the same
    // line, and the signature's format string starts with the break.
    std::printf("  identifiers       ");
    for (uint16_t id : q.identifiers) std::printf(" %u %s", id, kthost::IdentifierName(id));
    std::printf("\n  signature          0x%08X\n", static_cast<unsigned>(q.signature));
}

// Called only once start, open and describe have succeeded, because it prints what the session
// learned from them.
void DescribeImage(const std::string &input, const kthost::FilterSession &session) {
    const FileInfo &file = session.fileInfo();
    const kthost::ImageLayout &layout = session.layout();
    std::printf("%s\n", input.c_str());
    // %.4s stops after four characters, the size of typeName, so the print stays inside the field
    // even without a NUL.
    std::printf("  FileInfo           %u 0x%08X %.4s\n", static_cast<unsigned>(file.format),
                static_cast<unsigned>(file.formatVersion), file.typeName);
    std::printf("  image              %u x %u, %s, %u bits per pixel\n", static_cast<unsigned>(layout.width),
                static_cast<unsigned>(layout.height), kthost::PixelKindName(layout.pixelKind),
                static_cast<unsigned>(layout.bitsPerPixel));
    std::printf("  bytes per row      %zu\n", layout.rowBytes);
}

// Reads one input through the filter; the exit code that belongs to how it went.
int ViewInput(const kthost::FilterLibrary &library, const Options &options, const std::string &input) {
    // Text mode would turn CR LF pairs into LF and take a Ctrl-Z byte as the end of the file,
    // which would spoil raw samples.
    int fd = _open(input.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        std::fprintf(stderr, "ktview: %s: cannot be opened: %s\n", input.c_str(), std::strerror(errno));
        return kExitUnreadable;
    }
    // The descriptor is closed by hand on both ways out below, so a new early return needs its own
    // _close.
    kthost::FdHostFile file(fd);
    std::vector<uint8_t> head(kthost::kRecognitionBytes);
    long seen = file.peek(0, head.data(), head.size());
    // Cuts the buffer to the bytes really read, so that Recognise does not take the zero filling
    // of a short file for content. A failed peek leaves it empty.
    head.resize(seen > 0 ? static_cast<std::size_t>(seen) : 0);
    kthost::Recognition recognition = kthost::Recognise(head.data(), head.size());
    if (recognition.kind != kthost::Recognition::Netpbm) {
        std::fprintf(stderr, "ktview: %s: not a Netpbm file of variant P1 to P6\n", input.c_str());
        _close(fd);
        return kExitNotNetpbm;
    }

    kthost::Tracer tracer;
    if (options.trace) {
        // The reference to `input` stays good because the caller's string outlives the session.
        // The name in front tells the calls of several inputs apart.
        tracer = kthost::Tracer(
            [&input](const std::string &line) { std::fprintf(stderr, "%s: %s\n", input.c_str(), line.c_str()); });
    }
    // Declared after the file and the tracer it is given, so it is destroyed before them.
    kthost::FilterSession session(library, file, tracer);
    RowCounter rows;
    // The steps must run in this order, and && stops at the first that fails, so no later call is
    // made on a session that did not get that far.
    bool complete = session.start() && session.open(recognition.identifier) && session.describe();
    // Printed before the rows are read, so an image whose data ends early is still described.
    if (complete && options.info) DescribeImage(input, session);
    complete = complete && session.readRows(rows);
    // Runs after success and failure alike, and before _close, while the descriptor under the host
    // file is still open. The failure and the layout are read from the session after this point.
    session.close();
    _close(fd);
    if (!complete) {
        std::fprintf(stderr, "ktview: %s: %s\n", input.c_str(), session.failure().message.c_str());
        return ExitFor(session.failure().kind);
    }
    // With --info the size and kind have already been printed, so the summary line is left out.
    if (!options.info) {
        std::printf("%s: %u x %u, %s: %u rows\n", input.c_str(), static_cast<unsigned>(session.layout().width),
                    static_cast<unsigned>(session.layout().height), kthost::PixelKindName(session.layout().pixelKind),
                    static_cast<unsigned>(rows.rows));
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (int exit = ParseOptions(argc, argv, &options); exit >= 0) return exit;

    std::string error;
    // Declared before the library, which is given its address, so it is destroyed after it. Lines
    // from loading carry no input name, as no input is open yet.
    kthost::Tracer libraryTracer;
    if (options.trace)
        libraryTracer = kthost::Tracer([](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    std::unique_ptr<kthost::FilterLibrary> library =
        options.filter.empty() ? kthost::FilterLibrary::LoadDefault(&error, &libraryTracer)
                               : kthost::FilterLibrary::Load(options.filter, &error, &libraryTracer);
    // Without a filter no input can be read, so the run ends here with the loader's own message.
    if (library == nullptr) {
        std::fprintf(stderr, "ktview: %s\n", error.c_str());
        return kExitFilter;
    }
    if (options.info) DescribeFilter(*library);

    int exit = kExitOk;
    for (const std::string &input : options.inputs) {
        int code = ViewInput(*library, options, input);
        // A failed input does not stop the rest. The first failure sets the exit code and equal
        // ones keep it: codes 0, A, 0, A end as A, while A, B end as kExitMixed, and a further A
        // leaves that unchanged.
        if (code != kExitOk) exit = exit == kExitOk || exit == code ? code : kExitMixed;
    }
    return exit;
}
