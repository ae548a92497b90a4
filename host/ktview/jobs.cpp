#include "ktview/jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ktview/output_file.h"
#include "ktview/paths.h"
#include "ktview/png_layout.h"
#include "ktview/png_writer.h"
#include "ktview/stream_copy.h"
#include "ktview/system.h"
#include "layer/descriptor.h"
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
    bool seekable = false;                           // a file that can be read at any offset
    std::unique_ptr<kthost::HostFileSource> source;  // over the file, or over the stream and its copy
    StreamCopy *copy = nullptr;                      // the source, where it copies a stream
    std::vector<uint8_t> head;

    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input() {
        source.reset();
        if (ownsFd && fd >= 0) CloseFile(fd);
    }
};

// Opens the input. A stream that is to be read again (every image is read twice, to learn it and
// then to write it, and what follows it is looked at) is copied to a scratch file as it is read.
bool OpenInput(const Job &job, bool readAgain, Input *input, JobResult *result) {
    if (job.input == "-") {
        ReadStandardInputAsBytes();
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
    input->seekable = kthost::SeekableOffset(input->fd) >= 0;
    if (readAgain && !input->seekable) {
        const int scratch = OpenScratchFile();
        if (scratch < 0) return Fail(result, kExitUnreadable, "cannot keep a copy to read again: " + ErrorText(errno));
        auto copy = std::make_unique<StreamCopy>(input->fd, scratch);
        input->copy = copy.get();
        input->source = std::move(copy);
    } else {
        input->source = std::make_unique<kthost::FdHostFile>(input->fd);
    }
    input->head.resize(kthost::kRecognitionBytes);
    long got = input->source->peek(0, input->head.data(), input->head.size());
    if (got < 0) return Fail(result, kExitUnreadable, std::string("read error: ") + std::strerror(errno));
    input->head.resize(static_cast<size_t>(got));
    return true;
}

// A stream whose copy could not be kept fails for that, whatever read of it failed: the disk is
// what ran out, or the stream reached what the filter can address.
JobResult &SayWhyTheCopyFailed(const Input &input, JobResult &result) {
    if (result.exitCode != kExitUnreadable || input.copy == nullptr || input.copy->copyError() == 0) return result;
    const int error = input.copy->copyError();
    result.message = error == EFBIG ? kTooLarge : "cannot keep a copy to read again: " + ErrorText(error);
    return result;
}

// Watches the bytes the filter reads of an image's plain pixel data, for those that are neither
// digits, whitespace nor in a comment: the filter reads them as digits, where other Netpbm readers
// take a vertical tab or form feed for whitespace and refuse other bytes. The bytes are seen as the
// filter takes them, so nothing is read twice; the read that holds the header, made before the pixel
// data's start is known, is kept until then.
class PlainDataScan final : public kthost::HostFileReadWatcher {
public:
    // The image opened next holds plain pixel data (or not): the reads of its header are kept.
    void expect(bool plain) { expecting_ = plain; }
    // The pixel data starts at `start`.
    void begin(uint32_t start) {
        active_ = true;
        expecting_ = false;
        inComment_ = false;
        odd_ = false;
        next_ = start;
        if (lastPosition_ <= start && start < lastPosition_ + last_.size()) {
            scan(lastPosition_, last_.data(), static_cast<uint32_t>(last_.size()));
        }
    }
    // The pixel data ended before `end`; says what was found before it.
    void finish(uint32_t end, JobResult *result) {
        if (!active_) return;
        active_ = false;
        if (!odd_ || oddAt_ >= end) return;
        const bool space = oddByte_ == '\v' || oddByte_ == '\f';
        result->warnings.push_back(
            space ? Format("its plain pixel data holds a %s (0x%02X) at offset %u, which the filter does not take for "
                           "whitespace, as other Netpbm readers do: it reads it as part of a sample",
                           oddByte_ == '\v' ? "vertical tab" : "form feed", oddByte_, oddAt_)
                  : Format("its plain pixel data holds the byte 0x%02X at offset %u, which is neither a digit, "
                           "whitespace nor in a comment; the filter reads it as part of a sample, where other "
                           "Netpbm readers refuse the file",
                           oddByte_, oddAt_));
    }

    void onBytesRead(uint32_t position, const uint8_t *bytes, uint32_t count) override {
        if (active_) {
            scan(position, bytes, count);
        } else if (expecting_) {
            lastPosition_ = position;
            last_.assign(bytes, bytes + count);
        }
    }

private:
    void scan(uint32_t position, const uint8_t *bytes, uint32_t count) {
        if (odd_ || next_ < position || next_ >= position + count) return;
        for (uint32_t i = next_ - position; i < count && !odd_; ++i) {
            const uint8_t c = bytes[i];
            if (inComment_) {
                inComment_ = !KtIsLineEnd(c);
            } else if (c == KT_COMMENT_START) {
                inComment_ = true;
            } else if (!(c >= '0' && c <= '9') && !KtIsWhitespace(c)) {
                odd_ = true;
                oddAt_ = position + i;
                oddByte_ = c;
            }
        }
        next_ = position + count;
    }

    bool expecting_ = false;
    bool active_ = false;
    bool inComment_ = false;
    uint32_t next_ = 0;  // the first byte not yet scanned
    bool odd_ = false;
    uint32_t oddAt_ = 0;
    uint8_t oddByte_ = 0;
    uint32_t lastPosition_ = 0;  // the last read before the scan began
    std::vector<uint8_t> last_;
};

struct OpenedImage {
    Input input;
    kthost::Tracer tracer;
    uint16_t identifier = 0;
    bool plain = false;  // the image open holds plain pixel data
    PlainDataScan plainData;
    std::unique_ptr<kthost::FilterSession> session;
};

// True when the decimal digits `digits` stand for more than 32 bits hold.
bool BeyondThirtyTwoBits(const std::string &digits) {
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return false;
    const std::string significant = digits.substr(first);
    return significant.size() > 10 || (significant.size() == 10 && significant > "4294967295");
}

// Header numbers in which the filter's reading differs from other Netpbm readers'.
void WarnOfOddNumbers(const kthost::Recognition &header, JobResult *result) {
    for (const kthost::HeaderNumber &n : header.numbers) {
        if (n.allDigits && BeyondThirtyTwoBits(n.leadingDigits)) {
            result->warnings.push_back(std::string("its ") + n.name + " " + n.leadingDigits +
                                       " is more than 32 bits hold; the filter reads it as " + std::to_string(n.value) +
                                       ", where other Netpbm readers refuse the file");
        }
        if (n.allDigits) continue;
        std::string warning = std::string("its ") + n.name + " is written \"" + n.written +
                              "\", with a byte that is not a digit; the filter reads it as " + std::to_string(n.value);
        if (!n.leadingDigits.empty()) warning += ", where other Netpbm readers see " + n.leadingDigits;
        result->warnings.push_back(warning);
    }
}

// Where the rows the filter delivers are not the file's samples exactly: it delivers at most 8
// bits a sample, and 4 for grey of maxval 2 to 15, scaled with truncation. Said once for a file.
void NoteWhatIsDelivered(const kthost::Recognition &header, const kthost::ImageLayout &layout, JobResult *result) {
    if (!result->notes.empty() || header.kind != kthost::Recognition::Netpbm || !header.complete) return;
    if (!KtHasMaxval(header.identifier)) return;
    const kthost::PixelKindFacts *facts = kthost::FindPixelKind(layout.pixelKind);
    const uint32_t depth = facts != nullptr ? layout.bitsPerPixel / facts->samplesPerPixel : 0;
    const uint32_t most = (uint32_t{1} << depth) - 1;
    if (header.maxval > KT_MAX_ONE_BYTE_MAXVAL && depth == 8) {
        result->notes.push_back(
            Format("maxval %u: the filter delivers 8 bits a sample (sample x 255 / maxval, truncated), so the PNG "
                   "holds that 8-bit view, not the file's deeper samples",
                   header.maxval));
    } else if (depth == 4 && header.maxval != most) {
        result->notes.push_back(
            Format("maxval %u: the filter delivers 4 bits a sample (sample x 15 / maxval, truncated), so the PNG's "
                   "greys may be up to 1/15 of full scale darker than exact",
                   header.maxval));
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
        return Fail(
            result, kExitNotNetpbm,
            "is not a Netpbm file (after any whitespace and comments it does not start with P or p, as P1 to P6 do)");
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

// The steps that --info and a conversion share: the input opened, recognised, and opened and
// described by the filter.
bool OpenImage(const Job &job, const JobSettings &settings, OpenedImage *image, JobResult *result) {
    const Options &options = *settings.options;
    if (options.trace) {
        Console *console = settings.console;
        std::string prefix = "ktview: trace [" + job.label + "] ";
        image->tracer = kthost::Tracer([console, prefix](const std::string &line) { console->line(prefix + line); });
    }
    const bool headerOnly = options.info && !options.verify && !options.checkRestart;
    if (!OpenInput(job, !headerOnly, &image->input, result)) return false;

    kthost::Recognition &r = result->header = kthost::Recognise(image->input.head.data(), image->input.head.size());
    // A header longer than the first bytes is read on from the file.
    if (!r.seen) r = kthost::RecogniseAt(*image->input.source, 0);
    if (!ChooseIdentifier(r, settings, &image->identifier, result)) return false;
    result->identifier = image->identifier;
    WarnOfOddNumbers(r, result);

    image->plain = r.kind == kthost::Recognition::Netpbm && !KtIsRawVariant(r.variant);
    image->plainData.expect(image->plain);
    image->input.source->setReadWatcher(&image->plainData);
    image->session = std::make_unique<kthost::FilterSession>(*settings.library, *image->input.source, image->tracer);
    kthost::FilterSession &session = *image->session;
    if (!session.start()) return Fail(result, kExitFilter, session.failure().message);
    const Opened opened = OpenInFilter(*image, r, result);
    result->opened = opened != Opened::No;
    if (result->opened) result->fileInfo = session.fileInfo();
    result->described = opened == Opened::Described;
    if (result->described) {
        result->layout = session.layout();
        NoteWhatIsDelivered(r, result->layout, result);
    }
    return result->described;
}

// What follows an image in its file, past whitespace and comments as the header reader skips them.
struct AfterImage {
    enum Kind { Nothing, Image, Garbage, Unreadable, TooFar } kind = Nothing;
    uint32_t offset = 0;  // where the next header, or the garbage, starts
    kthost::Recognition header;
    int error = 0;  // for Unreadable
};

// How far past an image ktview looks for the next header through whitespace and comments. The
// look is bounded so that a stream that goes on and on after its last image (a device, a pipe that
// is never closed) is not read to its end; reading stops there with a warning.
constexpr uint32_t kMostBytesBetweenImages = 1 << 20;

AfterImage LookPast(kthost::HostFileSource &source, uint32_t position) {
    AfterImage after;
    const kthost::NextToken next = kthost::FindNextToken(source, position, kMostBytesBetweenImages);
    after.offset = next.offset;
    switch (next.kind) {
        case kthost::NextToken::End: break;
        case kthost::NextToken::TooFar: after.kind = AfterImage::TooFar; break;
        case kthost::NextToken::Unreadable:
            after.kind = AfterImage::Unreadable;
            after.error = next.error;
            break;
        case kthost::NextToken::Found:
            after.header = kthost::RecogniseAt(source, next.offset);
            // After an image only a header the host knows starts another; "P" and anything else (a PAM
            // header, an archive's "PK") is no image the filter reads.
            after.kind = after.header.kind == kthost::Recognition::Netpbm ? AfterImage::Image : AfterImage::Garbage;
            break;
    }
    return after;
}

// The warning for what follows the last image, if anything.
void WarnOfTrailingBytes(const AfterImage &after, uint32_t images, JobResult *result) {
    const std::string last = images == 1 ? "the image" : "the last image";
    if (after.kind == AfterImage::Garbage) {
        result->warnings.push_back(Format("the bytes from offset %u on, after %s, are not a Netpbm image; ignored",
                                          after.offset, last.c_str()));
    } else if (after.kind == AfterImage::TooFar) {
        result->warnings.push_back(
            Format("no header follows %s within %u KiB of whitespace and comments; what "
                   "follows is not read",
                   last.c_str(), kMostBytesBetweenImages >> 10));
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

// Passes rows on, and stops the read where memory runs out taking one: the filter's frames lie
// between here and the job, and no exception may cross them.
class RowsWithinMemory final : public kthost::RowConsumer {
public:
    explicit RowsWithinMemory(kthost::RowConsumer &rows) : rows_(rows) {}
    bool row(uint32_t index, const uint8_t *bytes, std::size_t size) override {
        try {
            return rows_.row(index, bytes, size);
        } catch (const std::bad_alloc &) {
            outOfMemory_ = true;
            return false;
        }
    }
    std::string failure() const override { return outOfMemory_ ? kOutOfMemory : rows_.failure(); }

private:
    kthost::RowConsumer &rows_;
    bool outOfMemory_ = false;
};

// Takes the rows and keeps nothing: --verify only wants to know that they come.
class RowSink final : public kthost::RowConsumer {
public:
    bool row(uint32_t, const uint8_t *, std::size_t) override { return true; }
};

bool ReadAllRows(OpenedImage &image, kthost::RowConsumer &consumer, const Options &options, JobResult *result) {
    kthost::FilterSession &session = *image.session;
    RowsWithinMemory rows(consumer);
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
    if (image.plain) image.plainData.begin(pass->start.position);
    kthost::ReadOptions read;
    read.rowsPerCall = options.rowsPerCall;
    RowsWithinMemory rows(pass->digest);
    if (!session.readRows(rows, read)) {
        image.plainData.finish(session.restartPoint().position, result);
        return Fail(result, ExitFor(session.failure().kind), session.failure().message);
    }
    pass->end = session.restartPoint();
    image.plainData.finish(pass->end.position, result);
    return true;
}

// A second pass that failed or differs, where the first read the image whole, says that the
// filter's restart point did not work.
bool FailRestart(JobResult *result, const std::string &what) {
    return Fail(result, kExitRestart, "restart failed: after going back to the first row, " + what);
}

// Rows to two PNGs at once, each in its own layout, kept in memory until the smaller is chosen.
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
    // Whether the second is smaller; the first is kept when they are equal.
    bool secondIsSmaller() const { return pngB_.size() < pngA_.size(); }
    std::vector<uint8_t> takeSmaller() { return secondIsSmaller() ? pngB_.takeKept() : pngA_.takeKept(); }

private:
    RowConverter convertA_, convertB_;
    PngWriter pngA_, pngB_;
    bool begun_ = false;
};

// The largest image, in delivered bytes, whose layout is chosen by compressing it both ways.
constexpr uint64_t kTrialBytes = 4 << 20;

// A second pass that failed where the first read the image whole says that the filter's restart
// point did not work.
bool FailedSecondPass(JobResult *result) {
    if (result->exitCode == kExitDataEnded || result->exitCode == kExitFilter) FailRestart(result, result->message);
    return false;
}

// A palette is not always the smaller PNG: its entries cost bytes, and the filtered rows of a
// smooth image compress better in grey or colour. Where the survey chose a palette for an image of
// at most kTrialBytes, it is compressed both ways in memory, and the smaller is kept (the palette
// when they are equal) in `kept`, to be written as it is: the second pass over the rows is then
// this one. A larger image keeps the palette, as Netpbm's converter does: a part of an image says
// too little of the whole.
bool ChooseLayout(OpenedImage &image, ColourSurvey &survey, const FirstPass &first, const Options &options,
                  PngHeader *chosen, std::vector<uint8_t> *kept, JobResult *result) {
    *chosen = survey.choose();
    const kthost::ImageLayout &delivered = image.session->layout();
    if (chosen->colourType != kPngPalette || uint64_t{delivered.height} * delivered.rowBytes > kTrialBytes) {
        return true;
    }
    const PngHeader other = survey.unindexed();
    kthost::FilterSession &session = *image.session;
    if (!session.restore(first.start)) return Fail(result, ExitFor(session.failure().kind), session.failure().message);
    TrialRows trial(survey, *chosen, other, options);
    RowDigest digest(trial);
    if (!ReadAllRows(image, digest, options, result)) return FailedSecondPass(result);
    if (!(digest == first.digest)) return FailRestart(result, "the rows came back different");
    if (!trial.finish()) return Fail(result, kExitUnwritable, trial.failure());
    if (trial.secondIsSmaller()) *chosen = other;
    *kept = trial.takeSmaller();
    return true;
}

// The second pass: the rows again, from the first, written as a PNG of the layout chosen for them;
// or, where the PNG was made and kept already, that PNG.
bool WriteImage(OpenedImage &image, const ColourSurvey &survey, const PngHeader &layout,
                const std::vector<uint8_t> &kept, const FirstPass &first, const std::string &path, const Job &job,
                const JobSettings &settings, JobResult *result) {
    const Options &options = *settings.options;
    OutputFile output(settings.fileMode, options.noClobber, settings.directorySyncs);
    std::string error;
    switch (output.open(path, job.folder, &error)) {
        case OutputFile::Outcome::Ready: break;
        case OutputFile::Outcome::Skipped: result->kept.push_back(path); return true;
        case OutputFile::Outcome::Failed: return Fail(result, kExitUnwritable, error);
    }
    const std::string name = path == "-" ? "standard output" : path;
    if (!kept.empty()) {
        DescriptorSink sink(output.fd(), name);
        if (!sink.write(kept.data(), kept.size())) return Fail(result, kExitUnwritable, sink.failure());
    } else {
        RowConverter converter(survey, layout);
        PngWriter png(output.fd(), name, options.compression, settings.threads);
        if (!png.begin(layout)) return Fail(result, kExitUnwritable, png.failure());
        PngRows pngRows(converter, png);
        RowDigest digest(pngRows);
        RowProgress progress(digest, *settings.console, job.label, layout.height);
        kthost::RowConsumer &rows = settings.rowProgress ? static_cast<kthost::RowConsumer &>(progress) : digest;
        if (!ReadAllRows(image, rows, options, result)) return FailedSecondPass(result);
        if (!(digest == first.digest)) return FailRestart(result, "the rows came back different");
        if (!png.finish()) return Fail(result, kExitUnwritable, png.failure());
    }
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
    const std::string refusal = ClaimPng(path, job, settings.claims, settings.inputs);
    return refusal.empty() || Fail(result, kExitUnwritable, refusal);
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
    image.plain = !KtIsRawVariant(next.header.variant);
    image.plainData.expect(image.plain);
    if (OpenInFilter(image, next.header, result) != Opened::Described) return false;
    NoteWhatIsDelivered(next.header, image.session->layout(), result);
    return true;
}

// The images of one input in order: the first one as OpenImage opened it, and each next one found
// past the end of the one before and opened on the same local file.
class ImageSequence {
public:
    ImageSequence(OpenedImage &image, const JobSettings &settings, JobResult *result)
        : image_(image), settings_(settings), result_(result), header_(result->header) {}

    // The current image's number, 1 for the first, and its header as the host read it.
    uint32_t number() const { return number_; }
    const kthost::Recognition &header() const { return header_; }

    // Whether another image follows the current one, whose data ends at `end`'s position, which
    // is where the filter goes back to before it opens the next.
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
        header_ = next_.header;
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
    kthost::Recognition header_;
    uint32_t number_ = 1;
    SaveData end_{};
    AfterImage next_;
};

// The bytes of a raw image's pixel data in its file: rows of whole bytes, samples of one byte or
// two.
uint64_t RawPixelBytes(const kthost::Recognition &header) {
    const KtFileType *type = KtFileTypeOf(header.identifier);
    uint64_t row = 0;
    if (header.identifier == KT_FILE_ID_PBM) {
        row = KtBytesPerRow(1, header.width, 1);
    } else {
        row = uint64_t{type->channels} * header.width * (header.maxval > KT_MAX_ONE_BYTE_MAXVAL ? 2 : 1);
    }
    return row * header.height;
}

// Counts the images of an input from their headers alone, reading no pixel data: where an image's
// pixel data is raw and the input can be read at any offset, what follows it is looked at from
// where its data must end. Elsewhere the rows would have to be read to find the next header, and
// the count is left open (`imagesUncounted` says why).
void CountImagesByHeaders(OpenedImage &image, const JobSettings &settings, JobResult *result) {
    kthost::FilterSession &session = *image.session;
    for (ImageSequence images(image, settings, result);;) {
        const uint32_t number = result->images = images.number();
        const kthost::Recognition &header = images.header();
        if (!image.input.seekable) {
            result->imagesUncounted = "a stream is read no further than the first header";
            return;
        }
        if (header.kind != kthost::Recognition::Netpbm || !header.complete || !KtIsRawVariant(header.variant)) {
            result->imagesUncounted =
                Format("image %u holds plain pixel data, which must be read to find its end", number);
            return;
        }
        const uint64_t end = uint64_t{session.restartPoint().position} + RawPixelBytes(header);
        // An image cut short ends the count: nothing follows it.
        if (end >= kthost::kAddressableBytes) return;
        SaveData dataEnd{};
        dataEnd.position = static_cast<uint32_t>(end);
        images.followedByAnother(dataEnd);
        if (images.next() != ImageSequence::Step::Opened) return;
    }
}

}  // namespace

bool OutputClaims::take(const std::string &path, const std::string &label, std::string *owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, fresh] = owners_.emplace(OutputIdentity(path), label);
    if (fresh || it->second == label) return true;
    *owner = it->second;
    return false;
}

std::string ClaimPng(const std::string &path, const Job &job, OutputClaims *claims, const InputFiles *inputs) {
    std::string owner = job.sharesPngWith;
    if (owner.empty() && claims != nullptr) claims->take(path, job.label, &owner);
    if (!owner.empty()) {
        return "its PNG " + kthost::Printable(path) + " is also the PNG of " + owner + "; rename one of them";
    }
    std::string message;
    if (inputs != nullptr && !inputs->spares(path, job.label, &message)) return message;
    return {};
}

void InputFiles::add(const std::string &input, const std::string &label) {
    FileId id;
    if (input == "-" ? IdentifyOpenFile(kStandardInput, &id) : IdentifyFile(input, &id)) labels_.emplace(id, label);
}

bool InputFiles::spares(const std::string &path, const std::string &label, std::string *message) const {
    FileId id;
    if (!IdentifyFile(path, &id)) return true;
    const auto it = labels_.find(id);
    if (it == labels_.end()) return true;
    *message = "its PNG " + kthost::Printable(path) + " would replace " +
               (it->second == label ? "the input itself" : "the input " + it->second) + "; name another output with -o";
    return false;
}

namespace {

JobResult DescribeImages(const Job &job, const JobSettings &settings, OpenedImage &image) {
    JobResult result;
    if (FailedBeforehand(job, &result) || !OpenImage(job, settings, &image, &result)) return result;
    const Options &options = *settings.options;
    if (!options.verify && !options.checkRestart) {
        CountImagesByHeaders(image, settings, &result);
        return result;
    }
    result.rowsRead = true;
    for (ImageSequence images(image, settings, &result);;) {
        const uint32_t number = result.images = images.number();
        RowSink sink;
        FirstPass pass(sink);
        JobResult read;
        bool whole = ReadFirstPass(image, options, &pass, &read);
        result.warnings.insert(result.warnings.end(), read.warnings.begin(), read.warnings.end());
        if (number == 1) result.rowsDelivered = image.session->rowsDelivered();
        if (whole && options.checkRestart) {
            whole = image.session->restore(pass.start) && ReadAllRows(image, sink, options, &read);
            if (!whole && read.exitCode == kExitOk) {
                Fail(&read, ExitFor(image.session->failure().kind), image.session->failure().message);
            }
        }
        if (!whole) {
            // Without --verify an image that does not read whole ends the count.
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

JobResult ConvertImages(const Job &job, const JobSettings &settings, OpenedImage &image) {
    JobResult result;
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
        // The claim of the PNG's name, once it is known: numbered where the file holds several images.
        const std::string path = several ? NumberedName(job.output, number) : job.output;
        // A planned name that another input took refuses the input as a whole.
        if (!ClaimImageName(path, job, settings, &result)) {
            return job.sharesPngWith.empty() ? Numbered(result, number, several) : result;
        }
        PngHeader png;
        std::vector<uint8_t> kept;
        bool ok = ChooseLayout(image, survey, first, options, &png, &kept, &result);
        if (ok && kept.empty() && !image.session->restore(first.start)) {
            ok = Fail(&result, ExitFor(image.session->failure().kind), image.session->failure().message);
        }
        if (!ok || !WriteImage(image, survey, png, kept, first, path, job, settings, &result)) {
            return Numbered(result, number, several);
        }
        switch (images.next()) {
            case ImageSequence::Step::Opened: break;
            case ImageSequence::Step::Ended: result.skipped = !result.kept.empty(); return result;
            case ImageSequence::Step::Failed: return result;
        }
    }
}

}  // namespace

JobResult DescribeInput(const Job &job, const JobSettings &settings) {
    OpenedImage image;
    JobResult result = DescribeImages(job, settings, image);
    return SayWhyTheCopyFailed(image.input, result);
}

JobResult ConvertInput(const Job &job, const JobSettings &settings) {
    OpenedImage image;
    JobResult result = ConvertImages(job, settings, image);
    return SayWhyTheCopyFailed(image.input, result);
}

}  // namespace ktview
