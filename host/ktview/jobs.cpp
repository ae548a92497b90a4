#include "ktview/jobs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "ktview/output_file.h"
#include "ktview/png_writer.h"
#include "ktview/system.h"
#include "layer/host_file.h"
#include "layer/restart_check.h"
#include "layer/trace.h"

namespace ktview {
namespace {

using kthost::FailureKind;
using kthost::Format;

bool Fail(JobResult *result, int exitCode, std::string message) {
    result->exitCode = exitCode;
    result->message = std::move(message);
    return false;
}

const char kTooLarge[] = "is 4 GiB or larger, more than the filter can address";

// The input as the filter reads it, and its first bytes as the host recognised it by.
struct Input {
    int fd = -1;
    bool ownsFd = false;
    std::unique_ptr<kthost::FdHostFile> source;
    std::vector<uint8_t> head;

    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input() {
        source.reset();
        if (ownsFd && fd >= 0) ::close(fd);
    }
};

bool OpenInput(const Job &job, Input *input, JobResult *result) {
    if (job.input == "-") {
        input->fd = STDIN_FILENO;
    } else {
        input->fd = OpenInputFile(job.input);
        if (input->fd < 0) return Fail(result, kExitUnreadable, "cannot open: " + ErrorText(errno));
        input->ownsFd = true;
    }
    InputKind kind;
    if (KindOfInput(input->fd, &kind)) {
        if (kind.directory) return Fail(result, kExitUnreadable, "is a directory, not a file");
        if (kind.regular && kind.size >= kthost::kAddressableBytes) {
            return Fail(result, kExitUnreadable, kTooLarge);
        }
    }
    input->source = std::make_unique<kthost::FdHostFile>(input->fd);
    input->head.resize(kthost::kRecognitionBytes);
    long got = input->source->peek(0, input->head.data(), input->head.size());
    if (got < 0) return Fail(result, kExitUnreadable, std::string("read error: ") + std::strerror(errno));
    input->head.resize(static_cast<size_t>(got));
    return true;
}

// Copies a stream that must be read again (for restart points) to an unnamed scratch file, and
// reads from there. The head already peeked holds every byte taken from the stream so far.
bool SpoolStream(Input *input, JobResult *result) {
    int error = 0;
    bool readFailed = false;
    const int scratch = CopyToScratchFile(input->fd, input->head, kthost::kAddressableBytes, &error, &readFailed);
    if (scratch < 0) {
        if (error == EFBIG) return Fail(result, kExitUnreadable, kTooLarge);
        return Fail(result, kExitUnreadable,
                    (readFailed ? "read error: " : "cannot keep a copy to read again: ") + ErrorText(error));
    }
    input->source.reset();
    if (input->ownsFd) ::close(input->fd);
    input->fd = scratch;
    input->ownsFd = true;
    input->source = std::make_unique<kthost::FdHostFile>(scratch);
    return true;
}

// The steps that --info and a conversion share: the input opened, recognised, and opened and
// described by the filter.
struct OpenedImage {
    Input input;
    kthost::Tracer tracer;
    uint16_t identifier = 0;
    std::unique_ptr<kthost::FilterSession> session;
};

std::string RefusalMessage(const OpenedImage &image, const kthost::Recognition &header) {
    std::string why = kthost::ExplainRefusal(header, image.input.source->sawEnd(), image.identifier);
    if (why.empty() && header.kind == kthost::Recognition::NotNetpbm) why = "it is not a Netpbm file";
    return why.empty() ? "the filter refuses the file" : "the filter refuses the file: " + why;
}

// Header numbers in which the filter's reading differs from other Netpbm readers'.
void WarnOfOddNumbers(const kthost::Recognition &header, JobResult *result) {
    for (const kthost::HeaderNumber &n : header.numbers) {
        if (n.allDigits) continue;
        std::string warning = std::string("its ") + n.name + " is written \"" + n.written +
                              "\", with a byte that is not a digit; the filter reads it as " + std::to_string(n.value);
        if (!n.leadingDigits.empty()) warning += ", where other Netpbm readers see " + n.leadingDigits;
        result->warnings.push_back(warning);
    }
}

bool OpenImage(const Job &job, const JobSettings &settings, OpenedImage *image, JobResult *result) {
    const Options &options = *settings.options;
    const kthost::FilterLibrary &library = *settings.library;
    if (options.trace) {
        Console *console = settings.console;
        std::string prefix = "ktview: trace [" + job.label + "] ";
        image->tracer = kthost::Tracer([console, prefix](const std::string &line) { console->line(prefix + line); });
    }
    if (!OpenInput(job, &image->input, result)) return false;

    const kthost::Recognition &r = result->header =
        kthost::Recognise(image->input.head.data(), image->input.head.size());
    if (options.idGiven) {
        image->identifier = options.id;
    } else if (r.kind == kthost::Recognition::Empty) {
        return Fail(result, kExitNotNetpbm, "is empty, not a Netpbm file");
    } else if (r.kind == kthost::Recognition::NotNetpbm) {
        return Fail(result, kExitNotNetpbm, "is not a Netpbm file (it does not start with P1 to P6)");
    } else if (r.kind == kthost::Recognition::OtherVariant) {
        // Not a variant the host knows: the filter has the last word.
        image->identifier = library.queries().identifiers.front();
    } else {
        image->identifier = r.identifier;
        if (!library.offers(r.identifier)) {
            return Fail(result, kExitRefused,
                        Format("the filter does not read %s files (identifier %u)",
                               kthost::IdentifierName(r.identifier), r.identifier));
        }
    }
    result->identifier = image->identifier;
    WarnOfOddNumbers(r, result);
    if (options.checkRestart && !image->input.source->seekable() && !SpoolStream(&image->input, result)) return false;

    image->session = std::make_unique<kthost::FilterSession>(library, *image->input.source, image->tracer);
    kthost::FilterSession &session = *image->session;
    if (!session.start()) return Fail(result, kExitFilter, session.failure().message);
    if (!session.open(image->identifier)) {
        const kthost::Failure &failure = session.failure();
        switch (failure.kind) {
            case FailureKind::BadVariant:
                return Fail(result, kExitBadVariant,
                            r.variantText.empty() ? failure.message
                                                  : "its variant \"P" + r.variantText + "\" is not PBM, PGM or PPM");
            case FailureKind::Refused: return Fail(result, kExitRefused, RefusalMessage(*image, r));
            default: return Fail(result, ExitFor(failure.kind), failure.message);
        }
    }
    result->opened = true;
    result->fileInfo = session.fileInfo();
    if (!session.describe()) return Fail(result, ExitFor(session.failure().kind), session.failure().message);
    result->described = true;
    result->layout = session.layout();
    return true;
}

// Shows how far a conversion has come on the progress line.
class RowProgress final : public kthost::RowConsumer {
public:
    RowProgress(kthost::RowConsumer &rows, Console &console, std::string label, uint32_t height)
        : rows_(rows), console_(console), label_(std::move(label)), height_(height) {}

    bool row(uint32_t index, const uint8_t *bytes, std::size_t size) override {
        if (index % 64 == 0 && height_ > 0) {
            console_.progress(
                Format("ktview: %s: %u%%", label_.c_str(), static_cast<unsigned>(uint64_t{index} * 100 / height_)));
        }
        return rows_.row(index, bytes, size);
    }
    std::string failure() const override { return rows_.failure(); }

private:
    kthost::RowConsumer &rows_;
    Console &console_;
    std::string label_;
    uint32_t height_;
};

// Takes the rows and keeps nothing: --verify only wants to know that they come.
class RowSink final : public kthost::RowConsumer {
public:
    bool row(uint32_t, const uint8_t *, std::size_t) override { return true; }
};

bool ReadAllRows(OpenedImage &image, kthost::RowConsumer &rows, const Options &options, JobResult *result) {
    kthost::FilterSession &session = *image.session;
    if (!options.checkRestart) {
        kthost::ReadOptions read;
        read.rowsPerCall = options.rowsPerCall;
        if (session.readRows(rows, read)) return true;
        return Fail(result, ExitFor(session.failure().kind), session.failure().message);
    }
    kthost::RestartCheck check(session, rows, options.rowsPerCall == 0 ? 1 : options.rowsPerCall);
    if (!check.read()) {
        if (session.failure()) return Fail(result, ExitFor(session.failure().kind), session.failure().message);
        return Fail(result, kExitRestart, "restart check failed: " + check.mismatch());
    }
    if (!check.verify()) return Fail(result, kExitRestart, "restart check failed: " + check.mismatch());
    return true;
}

// A failure found while planning the outputs.
bool FailedBeforehand(const Job &job, JobResult *result) {
    if (job.presetExit == kExitOk) return false;
    Fail(result, job.presetExit, job.presetMessage);
    return true;
}

}  // namespace

JobResult DescribeInput(const Job &job, const JobSettings &settings) {
    JobResult result;
    OpenedImage image;
    if (FailedBeforehand(job, &result) || !OpenImage(job, settings, &image, &result)) return result;
    if (settings.options->verify) {
        RowSink sink;
        result.verified = ReadAllRows(image, sink, *settings.options, &result);
        result.rowsDelivered = image.session->rowsDelivered();
    }
    return result;
}

JobResult ConvertInput(const Job &job, const JobSettings &settings) {
    JobResult result;
    OpenedImage image;
    if (FailedBeforehand(job, &result) || !OpenImage(job, settings, &image, &result)) return result;

    const Options &options = *settings.options;
    const std::string shownOutput = job.output == "-" ? "standard output" : job.output;
    OutputFile output(settings.fileMode, options.noClobber);
    std::string error;
    switch (output.open(job.output, job.folder, &error)) {
        case OutputFile::Outcome::Ready: break;
        case OutputFile::Outcome::Skipped: result.skipped = true; return result;
        case OutputFile::Outcome::Failed: Fail(&result, kExitUnwritable, error); return result;
    }
    PngWriter png(output.fd(), shownOutput, options.compression,
                  [&result](const std::string &warning) { result.warnings.push_back(warning); });
    if (!png.begin(image.session->layout())) {
        Fail(&result, kExitUnwritable, png.failure());
        return result;
    }
    RowProgress progress(png, *settings.console, job.label, image.session->layout().height);
    kthost::RowConsumer &rows = settings.rowProgress ? static_cast<kthost::RowConsumer &>(progress) : png;
    if (!ReadAllRows(image, rows, options, &result)) return result;
    if (!png.finish()) {
        Fail(&result, kExitUnwritable, png.failure());
        return result;
    }
    switch (output.commit(&error)) {
        case OutputFile::Outcome::Ready: break;
        case OutputFile::Outcome::Skipped: result.skipped = true; break;
        case OutputFile::Outcome::Failed: Fail(&result, kExitUnwritable, error); break;
    }
    return result;
}

}  // namespace ktview
