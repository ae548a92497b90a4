#include "ktview/jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ktview/output_file.h"
#include "ktview/paths.h"
#include "ktview/png_layout.h"
#include "ktview/png_writer.h"
#include "ktview/system.h"
#include "layer/digest.h"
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
        if (ownsFd && fd >= 0) CloseFile(fd);
    }
};

bool OpenInput(const Job &job, Input *input, JobResult *result) {
    if (job.input == "-") {
        input->fd = kStandardInput;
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
    if (input->ownsFd) CloseFile(input->fd);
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

// The identifier to open an image with, from its first bytes (or --id).
bool ChooseIdentifier(const kthost::Recognition &r, const JobSettings &settings, uint16_t *identifier,
                      JobResult *result) {
    const kthost::FilterLibrary &library = *settings.library;
    if (settings.options->idGiven) {
        *identifier = settings.options->id;
    } else if (r.kind == kthost::Recognition::Empty) {
        return Fail(result, kExitNotNetpbm, "is empty, not a Netpbm file");
    } else if (r.kind == kthost::Recognition::NotNetpbm) {
        return Fail(result, kExitNotNetpbm, "is not a Netpbm file (it does not start with P1 to P6)");
    } else if (r.kind == kthost::Recognition::OtherVariant) {
        // Not a variant the host knows: the filter has the last word.
        *identifier = library.queries().identifiers.front();
    } else {
        *identifier = r.identifier;
        if (!library.offers(r.identifier)) {
            return Fail(result, kExitRefused,
                        Format("the filter does not read %s files (identifier %u)",
                               kthost::IdentifierName(r.identifier), r.identifier));
        }
    }
    return true;
}

enum class Opened { No, Open, Described };

// KtStreamOpen at the local file's position, and KtStreamSection.
Opened OpenInFilter(OpenedImage &image, const kthost::Recognition &r, JobResult *result) {
    kthost::FilterSession &session = *image.session;
    if (!session.open(image.identifier)) {
        const kthost::Failure &failure = session.failure();
        switch (failure.kind) {
            case FailureKind::BadVariant:
                Fail(result, kExitBadVariant,
                     r.variantText.empty() ? failure.message
                                           : "its variant \"P" + r.variantText + "\" is not PBM, PGM or PPM");
                break;
            case FailureKind::Refused: Fail(result, kExitRefused, kthost::ExplainRefusal(r, image.identifier)); break;
            default: Fail(result, ExitFor(failure.kind), failure.message); break;
        }
        return Opened::No;
    }
    if (!session.describe()) {
        Fail(result, ExitFor(session.failure().kind), session.failure().message);
        return Opened::Open;
    }
    return Opened::Described;
}

bool OpenImage(const Job &job, const JobSettings &settings, OpenedImage *image, JobResult *result) {
    const Options &options = *settings.options;
    if (options.trace) {
        Console *console = settings.console;
        std::string prefix = "ktview: trace [" + job.label + "] ";
        image->tracer = kthost::Tracer([console, prefix](const std::string &line) { console->line(prefix + line); });
    }
    if (!OpenInput(job, &image->input, result)) return false;

    kthost::Recognition &r = result->header = kthost::Recognise(image->input.head.data(), image->input.head.size());
    if (!ChooseIdentifier(r, settings, &image->identifier, result)) return false;
    result->identifier = image->identifier;
    WarnOfOddNumbers(r, result);
    // Every image is read twice (to learn it, then to write it), and what follows it is looked
    // at, so a stream is kept to read again.
    if (!image->input.source->seekable() && !SpoolStream(&image->input, result)) return false;
    // A header longer than the first bytes is read whole from the file, which can now be read again.
    if (!r.seen) r = kthost::RecogniseAt(*image->input.source, 0);

    image->session = std::make_unique<kthost::FilterSession>(*settings.library, *image->input.source, image->tracer);
    kthost::FilterSession &session = *image->session;
    if (!session.start()) return Fail(result, kExitFilter, session.failure().message);
    const Opened opened = OpenInFilter(*image, r, result);
    result->opened = opened != Opened::No;
    if (result->opened) result->fileInfo = session.fileInfo();
    result->described = opened == Opened::Described;
    if (result->described) result->layout = session.layout();
    return result->described;
}

// What follows an image in its file, past whitespace and comments as the header reader skips them.
struct AfterImage {
    enum Kind { Nothing, Image, Garbage, Unreadable } kind = Nothing;
    uint32_t offset = 0;  // where the next header, or the garbage, starts
    kthost::Recognition header;
    int error = 0;  // for Unreadable
};

AfterImage LookPast(kthost::HostFileSource &source, uint32_t position) {
    AfterImage after;
    const kthost::NextToken next = kthost::FindNextToken(source, position);
    if (next.kind == kthost::NextToken::Unreadable) {
        after.kind = AfterImage::Unreadable;
        after.error = next.error;
    } else if (next.kind == kthost::NextToken::Found) {
        after.offset = next.offset;
        after.header = kthost::RecogniseAt(source, next.offset);
        // After an image only a header the host knows starts another; "P" and anything else (a PAM
        // header, an archive's "PK") is no image the filter reads.
        after.kind = after.header.kind == kthost::Recognition::Netpbm ? AfterImage::Image : AfterImage::Garbage;
    }
    return after;
}

// The warning for what follows the last image, if anything.
void WarnOfTrailingBytes(const AfterImage &after, uint32_t images, JobResult *result) {
    const std::string last = images == 1 ? "the image" : "the last image";
    if (after.kind == AfterImage::Garbage) {
        result->warnings.push_back(Format("the bytes from offset %u on, after %s, are not a Netpbm image; ignored",
                                          after.offset, last.c_str()));
    } else if (after.kind == AfterImage::Unreadable) {
        result->warnings.push_back("cannot read what follows " + last + ": " + std::strerror(after.error));
    }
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

// Passes rows on and keeps a checksum of them, so that the second pass over an image can be shown
// to deliver what the first did.
class RowDigest final : public kthost::RowConsumer {
public:
    explicit RowDigest(kthost::RowConsumer &rows) : rows_(rows) {}
    bool row(uint32_t index, const uint8_t *bytes, std::size_t size) override {
        digest_ = kthost::Digest(digest_, bytes, size);
        ++count_;
        return rows_.row(index, bytes, size);
    }
    std::string failure() const override { return rows_.failure(); }
    bool operator==(const RowDigest &other) const { return digest_ == other.digest_ && count_ == other.count_; }

private:
    kthost::RowConsumer &rows_;
    uint64_t digest_ = kthost::kDigestStart;
    uint32_t count_ = 0;
};

// Rows in the PNG's layout, handed to the PNG writer.
class PngRows final : public kthost::RowConsumer {
public:
    PngRows(RowConverter &converter, PngWriter &png) : converter_(converter), png_(png) {}
    bool row(uint32_t, const uint8_t *bytes, std::size_t) override { return png_.row(converter_.convert(bytes)); }
    std::string failure() const override { return png_.failure(); }

private:
    RowConverter &converter_;
    PngWriter &png_;
};

// The first of the two passes over an image: every row to `survey`, with the restart points at
// its first row and after its last.
struct FirstPass {
    SaveData start{}, end{};
    RowDigest digest;
    explicit FirstPass(kthost::RowConsumer &rows) : digest(rows) {}
};

bool ReadFirstPass(OpenedImage &image, const Options &options, FirstPass *pass, JobResult *result) {
    kthost::FilterSession &session = *image.session;
    pass->start = session.restartPoint();
    kthost::ReadOptions read;
    read.rowsPerCall = options.rowsPerCall;
    if (!session.readRows(pass->digest, read)) {
        return Fail(result, ExitFor(session.failure().kind), session.failure().message);
    }
    pass->end = session.restartPoint();
    return true;
}

// A second pass that failed or differs, where the first read the image whole, says that the
// filter's restart point did not work.
bool FailRestart(JobResult *result, const std::string &what) {
    return Fail(result, kExitRestart, "restart failed: after going back to the first row, " + what);
}

// Rows to two PNGs at once, each in its own layout, written nowhere: only their sizes count.
class TrialRows final : public kthost::RowConsumer {
public:
    TrialRows(const ColourSurvey &survey, const PngHeader &a, const PngHeader &b, const Options &options)
        : convertA_(survey, a),
          convertB_(survey, b),
          pngA_(-1, "a trial PNG", options.compression),
          pngB_(-1, "a trial PNG", options.compression) {
        begun_ = pngA_.begin(a) && pngB_.begin(b);
    }
    bool row(uint32_t, const uint8_t *bytes, std::size_t) override {
        return begun_ && pngA_.row(convertA_.convert(bytes)) && pngB_.row(convertB_.convert(bytes));
    }
    std::string failure() const override { return pngA_.failure().empty() ? pngB_.failure() : pngA_.failure(); }
    bool finish() { return begun_ && pngA_.finish() && pngB_.finish(); }
    uint64_t sizeA() const { return pngA_.size(); }
    uint64_t sizeB() const { return pngB_.size(); }

private:
    RowConverter convertA_, convertB_;
    PngWriter pngA_, pngB_;
    bool begun_ = false;
};

// The largest image, in delivered bytes, whose layout is chosen by compressing it both ways.
constexpr uint64_t kTrialBytes = 4 << 20;

// A palette is not always the smaller PNG: its entries cost bytes, and the filtered rows of a
// smooth image compress better in grey or colour. Where the survey chose a palette for an image of
// at most kTrialBytes, it is compressed both ways, written nowhere, and the smaller is kept (the
// palette when they are equal). A larger image keeps the palette, as Netpbm's converter does: a
// part of an image says too little of the whole.
bool ChooseLayout(OpenedImage &image, ColourSurvey &survey, const FirstPass &first, const Options &options,
                  PngHeader *chosen, JobResult *result) {
    *chosen = survey.choose();
    const kthost::ImageLayout &delivered = image.session->layout();
    if (chosen->colourType != kPngPalette || uint64_t{delivered.height} * delivered.rowBytes > kTrialBytes) {
        return true;
    }
    const PngHeader other = survey.unindexed();
    kthost::FilterSession &session = *image.session;
    if (!session.restore(first.start)) return Fail(result, ExitFor(session.failure().kind), session.failure().message);
    TrialRows trial(survey, *chosen, other, options);
    kthost::ReadOptions read;
    read.rowsPerCall = options.rowsPerCall;
    if (!session.readRows(trial, read)) return FailRestart(result, session.failure().message);
    if (!trial.finish()) return Fail(result, kExitUnwritable, trial.failure());
    if (trial.sizeB() < trial.sizeA()) *chosen = other;
    return true;
}

// The second pass: the rows again, from the first, written as a PNG of the layout chosen for them.
bool WriteImage(OpenedImage &image, const ColourSurvey &survey, const PngHeader &layout, const FirstPass &first,
                const std::string &path, const Job &job, const JobSettings &settings, JobResult *result) {
    const Options &options = *settings.options;
    OutputFile output(settings.fileMode, options.noClobber, settings.directorySyncs);
    std::string error;
    switch (output.open(path, job.folder, &error)) {
        case OutputFile::Outcome::Ready: break;
        case OutputFile::Outcome::Skipped: result->kept.push_back(path); return true;
        case OutputFile::Outcome::Failed: return Fail(result, kExitUnwritable, error);
    }
    RowConverter converter(survey, layout);
    PngWriter png(output.fd(), path == "-" ? "standard output" : path, options.compression, settings.threads);
    if (!png.begin(layout)) return Fail(result, kExitUnwritable, png.failure());
    PngRows pngRows(converter, png);
    RowDigest digest(pngRows);
    RowProgress progress(digest, *settings.console, job.label, layout.height);
    kthost::RowConsumer &rows = settings.rowProgress ? static_cast<kthost::RowConsumer &>(progress) : digest;
    if (!ReadAllRows(image, rows, options, result)) {
        if (result->exitCode == kExitDataEnded || result->exitCode == kExitFilter) FailRestart(result, result->message);
        return false;
    }
    if (!(digest == first.digest)) return FailRestart(result, "the rows came back different");
    if (!png.finish()) return Fail(result, kExitUnwritable, png.failure());
    switch (output.commit(&error)) {
        case OutputFile::Outcome::Ready: result->written.push_back(path); return true;
        case OutputFile::Outcome::Skipped: result->kept.push_back(path); return true;
        case OutputFile::Outcome::Failed: return Fail(result, kExitUnwritable, error);
    }
    return true;
}

// "photo.png" -> "photo-2.png": the name of image `number` of a file that holds several.
std::string NumberedName(const std::string &path, uint32_t number) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t at = dot != std::string::npos && dot > base ? dot : path.size();
    return path.substr(0, at) + "-" + std::to_string(number) + path.substr(at);
}

// Gives image `number`'s failure its number, where the file holds more than one.
JobResult &Numbered(JobResult &result, uint32_t number, bool several) {
    if (result.exitCode != kExitOk && (several || number > 1)) {
        result.message = Format("image %u: ", number) + result.message;
    }
    return result;
}

// The path for image `number`, refused as any PNG would be that is another input's or the input
// itself.
bool ClaimImageName(const std::string &path, const Job &job, const JobSettings &settings, JobResult *result) {
    std::string refusal;
    if (settings.claims != nullptr && !settings.claims->claim(path, job, &refusal)) {
        return Fail(result, kExitUnwritable, refusal);
    }
    return true;
}

// Closes the image that ended at `end` and opens the one that follows it.
bool OpenNextImage(OpenedImage &image, const AfterImage &next, const SaveData &end, const JobSettings &settings,
                   JobResult *result) {
    kthost::FilterSession &session = *image.session;
    // The second pass may have ended elsewhere (--check-restart goes back last of all).
    if (!session.restore(end)) return Fail(result, ExitFor(session.failure().kind), session.failure().message);
    session.close();
    if (!ChooseIdentifier(next.header, settings, &image.identifier, result)) return false;
    WarnOfOddNumbers(next.header, result);
    return OpenInFilter(image, next.header, result) == Opened::Described;
}

// The images of one input in order: the first one as OpenImage opened it, and each next one found
// past the end of the one before and opened on the same local file.
class ImageSequence {
public:
    ImageSequence(OpenedImage &image, const JobSettings &settings, JobResult *result)
        : image_(image), settings_(settings), result_(result) {}

    // The current image's number, 1 for the first.
    uint32_t number() const { return number_; }

    // Whether another image follows the current one, whose first pass ended at `end`.
    bool followedByAnother(const SaveData &end) {
        end_ = end;
        next_ = LookPast(*image_.input.source, end.position);
        return next_.kind == AfterImage::Image;
    }

    enum class Step { Opened, Ended, Failed };
    // Once the current image is done (after followedByAnother): opens the next image, or warns of
    // what follows the last one. A next image that fails to open fails the result, numbered.
    Step next() {
        if (next_.kind != AfterImage::Image) {
            WarnOfTrailingBytes(next_, number_, result_);
            return Step::Ended;
        }
        ++number_;
        if (!OpenNextImage(image_, next_, end_, settings_, result_)) {
            Numbered(*result_, number_, true);
            return Step::Failed;
        }
        return Step::Opened;
    }

private:
    OpenedImage &image_;
    const JobSettings &settings_;
    JobResult *result_;
    uint32_t number_ = 1;
    SaveData end_{};
    AfterImage next_;
};

}  // namespace

bool OutputClaims::claim(const std::string &path, const Job &job, std::string *refusal) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [it, fresh] = owners_.emplace(OutputIdentity(path), job.label);
        if (!fresh && it->second != job.label) {
            *refusal =
                "its PNG " + kthost::Printable(path) + " is also the PNG of " + it->second + "; rename one of them";
            return false;
        }
    }
    if (job.input != "-" && (path == job.input || SameFile(job.input, path))) {
        *refusal =
            "its PNG " + kthost::Printable(path) + " would replace the input itself; name another output with -o";
        return false;
    }
    return true;
}

JobResult DescribeInput(const Job &job, const JobSettings &settings) {
    JobResult result;
    OpenedImage image;
    if (FailedBeforehand(job, &result) || !OpenImage(job, settings, &image, &result)) return result;
    const Options &options = *settings.options;
    for (ImageSequence images(image, settings, &result);;) {
        const uint32_t number = result.images = images.number();
        RowSink sink;
        FirstPass pass(sink);
        JobResult read;
        bool whole = ReadFirstPass(image, options, &pass, &read);
        if (number == 1) result.rowsDelivered = image.session->rowsDelivered();
        if (whole && options.checkRestart) {
            whole = image.session->restore(pass.start) && ReadAllRows(image, sink, options, &read);
            if (!whole && read.exitCode == kExitOk) {
                Fail(&read, ExitFor(image.session->failure().kind), image.session->failure().message);
            }
        }
        if (!whole) {
            // Without --verify a file is described from its headers; images after one that does not
            // read whole are not counted.
            if (!options.verify) return result;
            Fail(&result, read.exitCode, read.message);
            return Numbered(result, number, number > 1);
        }
        images.followedByAnother(pass.end);
        switch (images.next()) {
            case ImageSequence::Step::Opened: break;
            case ImageSequence::Step::Ended: result.verified = options.verify; return result;
            case ImageSequence::Step::Failed: return result;
        }
    }
}

JobResult ConvertInput(const Job &job, const JobSettings &settings) {
    JobResult result;
    OpenedImage image;
    if (FailedBeforehand(job, &result) || !OpenImage(job, settings, &image, &result)) return result;
    const Options &options = *settings.options;
    bool several = false;
    for (ImageSequence images(image, settings, &result);;) {
        const uint32_t number = result.images = images.number();
        const kthost::ImageLayout &layout = image.session->layout();
        const std::string refusal = PngRefusal(layout.width, layout.height);
        if (!refusal.empty()) return Numbered((Fail(&result, kExitUnwritable, refusal), result), number, several);
        ColourSurvey survey(layout, !options.noReduce);
        FirstPass first(survey);
        if (!ReadFirstPass(image, options, &first, &result)) return Numbered(result, number, several);
        several = images.followedByAnother(first.end) || several;
        if (several && job.output == "-") {
            Fail(&result, kExitUnwritable,
                 "holds more than one image, and standard output takes one PNG; name a file or a directory with -o");
            return result;
        }
        const std::string path = several ? NumberedName(job.output, number) : job.output;
        PngHeader png;
        bool ok = (!several || ClaimImageName(path, job, settings, &result)) &&
                  ChooseLayout(image, survey, first, options, &png, &result);
        if (ok && !image.session->restore(first.start)) {
            ok = Fail(&result, ExitFor(image.session->failure().kind), image.session->failure().message);
        }
        if (!ok || !WriteImage(image, survey, png, first, path, job, settings, &result)) {
            return Numbered(result, number, several);
        }
        switch (images.next()) {
            case ImageSequence::Step::Opened: break;
            case ImageSequence::Step::Ended: result.skipped = !result.kept.empty(); return result;
            case ImageSequence::Step::Failed: return result;
        }
    }
}

}  // namespace ktview
