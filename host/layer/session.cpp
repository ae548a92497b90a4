/*
 * Drives one file through the filter and turns status codes, report codes and file errors into a
 * failure with a message. The calls go in the order start, open, describe, readRows; restore moves
 * the position between reads. While a filter call runs, the filter calls back into the on...
 * methods, which store the layout, hand rows to the consumer and answer whether to stop. Those
 * methods can't return an error to readRows, so they leave flags and counters that it examines
 * once the filter call is back.
 */
#include "layer/session.h"

#include <cstring>

namespace kthost {
namespace {

constexpr PixelKindFacts kPixelKinds[] = {
    {KT_PIXEL_KIND_BILEVEL_PBM, "bilevel, 1 is black", {1, 1}, 1, true},
    {KT_PIXEL_KIND_BILEVEL_PGM, "bilevel, 1 is white", {1, 1}, 1, false},
    {KT_PIXEL_KIND_GREY, "grey", {4, 8}, 1, false},
    {KT_PIXEL_KIND_RGB, "colour", {24, 24}, 3, false},
};

// A kind with one depth lists it twice, so both comparisons hold for every entry: grey passes with
// 4 or 8 bits, colour only with 24.
bool KnownLayout(uint32_t kind, uint32_t bitsPerPixel) {
    const PixelKindFacts *facts = FindPixelKind(kind);
    return facts != nullptr && (bitsPerPixel == facts->bitsPerPixel[0] || bitsPerPixel == facts->bitsPerPixel[1]);
}

}  // namespace

const PixelKindFacts *FindPixelKind(uint32_t pixelKind) {
    for (const PixelKindFacts &facts : kPixelKinds) {
        if (facts.pixelKind == pixelKind) return &facts;
    }
    return nullptr;
}

const char *PixelKindName(uint32_t pixelKind) {
    const PixelKindFacts *facts = FindPixelKind(pixelKind);
    return facts != nullptr ? facts->name : "unknown";
}

// Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2. The product is taken in 64
// bits because width times 24 can exceed 32.
std::size_t RowBytesOf(const ImageInfo &info) {
    return static_cast<std::size_t>((static_cast<uint64_t>(info.width) * info.bitsPerPixel + 7) / 8);
}

std::string ImageInfoWords(const ImageInfo &info) {
    // Walks the record as an array of 32-bit words, which holds only while `size` is its first
    // field and it consists of such words.
    const uint32_t *words = &info.size;
    std::string out;
    for (size_t i = 0; i < sizeof info / sizeof *words; ++i) {
        if (i > 0) out += ' ';
        out += std::to_string(words[i]);
    }
    return out;
}

FilterSession::FilterSession(const FilterLibrary &library, HostFileSource &file, Tracer &tracer)
    : SoRoutineHost(SoRoutinesOf<FilterSession>::kRoutines),
      library_(library),
      file_(file),
      trace_(tracer),
      calls_(library.entry(), tracer) {
    // The file's calls are observed only for the trace, so without tracing no observer is set.
    if (trace_.on()) file_.setObserver(this);
}

FilterSession::~FilterSession() {
    // Ended first, while the members and overrides that a callback would use still exist and file
    // calls can still be traced.
    calls_.end();
    file_.setObserver(nullptr);
}

bool FilterSession::fail(FailureKind kind, std::string message) {
    // Keeps the first failure, so a later one that follows from it doesn't hide the cause. Returns
    // false so that callers can return the result directly.
    if (!failure_) failure_ = {kind, std::move(message)};
    return false;
}

std::string FilterSession::userArgs() const { return Format("0x%08X, 0x%08X", user1(), user2()); }

bool FilterSession::start() {
    switch (calls_.start(file_.record(), *this)) {
        case FilterInstance::StartResult::Started: return true;
        case FilterInstance::StartResult::NoInstance:
            return fail(FailureKind::FilterUnusable, "the filter could not create its instance");
        case FilterInstance::StartResult::NoLocalFile:
            return fail(FailureKind::FilterUnusable, "the filter could not create its local file");
        case FilterInstance::StartResult::RoutineRefused: break;
    }
    return fail(FailureKind::FilterUnusable, Format("the filter did not take SO routine %u", calls_.refusedRoutine()));
}

bool FilterSession::open(uint16_t identifier) {
    if (!library_.offers(identifier)) {
        return fail(FailureKind::Refused, Format("the filter does not offer file identifier %u", identifier));
    }
    // Cleared so that a code seen after the call comes from this open. The bad variant is tested
    // before the file error, and the general refusal is left for when neither explains the
    // failure.
    reportCode_ = 0;
    if (calls_.open(identifier, &fileInfo_) == 0) {
        row_ = 0;
        return true;
    }
    if (reportCode_ == KT_ERROR_BAD_VARIANT) {
        return fail(FailureKind::BadVariant, "its variant is not PBM, PGM or PPM");
    }
    if (file_.lastError() != 0) {
        return fail(FailureKind::Unreadable, std::string("read error: ") + std::strerror(file_.lastError()));
    }
    return fail(FailureKind::Refused, "the filter refuses the file");
}

bool FilterSession::describe() {
    // onSetImageInfo sets this during the section call. Clearing it first keeps an earlier
    // description from passing for a new one, and readRows refuses to run without it.
    described_ = false;
    if (calls_.section() != 0) return fail(FailureKind::FilterUnusable, "the filter could not describe the image");
    if (!described_) return fail(FailureKind::FilterUnusable, "the filter did not describe the image");
    const ImageInfo &info = layout_.info;
    if (info.size != sizeof(ImageInfo) || !KnownLayout(info.pixelKind, info.bitsPerPixel)) {
        described_ = false;
        return fail(FailureKind::FilterUnusable,
                    Format("the filter describes the image in a way ktview does not know (pixel kind 0x%X, %u bits "
                           "per pixel)",
                           info.pixelKind, info.bitsPerPixel));
    }
    layout_.pixelKind = info.pixelKind;
    layout_.width = info.width;
    layout_.height = info.height;
    layout_.bitsPerPixel = info.bitsPerPixel;
    // onPutRow gets no length from the filter, so this computed size is what the consumer is told
    // for each row.
    layout_.rowBytes = RowBytesOf(info);
    return true;
}

bool FilterSession::failRead() {
    // The row being read when the call failed, counted from 1: after 3 delivered rows the message
    // says row 4.
    const uint32_t row = row_ + 1;
    const uint32_t height = layout_.height;
    // The file's own error is asked first, so a failed read is not told as pixel data that ended
    // early.
    if (file_.lastError() != 0) {
        return fail(FailureKind::Unreadable,
                    Format("read error at row %u of %u: %s", row, height, std::strerror(file_.lastError())));
    }
    if (reportCode_ == KT_ERROR_DATA_ENDED) {
        return fail(FailureKind::DataEnded, Format("pixel data ends early at row %u of %u", row, height));
    }
    return fail(FailureKind::FilterUnusable, Format("the filter failed at row %u of %u", row, height));
}

bool FilterSession::readRows(RowConsumer &consumer, const ReadOptions &options) {
    if (!calls_.isOpen() || !described_) return fail(FailureKind::FilterUnusable, "the image is not open");
    consumer_ = &consumer;
    options_ = &options;
    // The counters of the pass restart here, but row_ does not: it goes on from the open, the last
    // restore or the previous pass.
    rowsThisPass_ = 0;
    ended_ = false;
    bool ok = true;
    for (;;) {
        rowsThisCall_ = 0;
        reportCode_ = 0;
        const KtStatus status = calls_.read();
        // The flags from the callbacks come before the status, since the stop they cause may also
        // change what the filter returns, and they name the cause more exactly.
        if (tooManyRows_) {
            ok = fail(FailureKind::FilterUnusable, "the filter delivered more rows than the image has");
        } else if (consumerFailed_) {
            ok = fail(FailureKind::RowConsumer, consumer.failure());
        } else if (status != 0) {
            ok = failRead();
        } else if (interrupted()) {
            ok = fail(FailureKind::Interrupted, "interrupted");
        }
        if (!ok) break;
        // Runs before the tests that leave the loop, so the final call gets its turn too;
        // RestartCheck needs that for its point at the end.
        if (options.afterEachCall) options.afterEachCall();
        if (ended_ || (options.rowLimit != 0 && rowsThisPass_ >= options.rowLimit)) break;
        // Without a row or an end notice the next call could bring the same again, and the loop
        // would never finish.
        if (rowsThisCall_ == 0) {
            ok = fail(FailureKind::FilterUnusable, "the filter stopped without delivering a row");
            break;
        }
    }
    // Both point to objects of the caller that may not outlive this call. A row that arrives with
    // no consumer counts as one too many.
    consumer_ = nullptr;
    options_ = nullptr;
    return ok;
}

SaveData FilterSession::restartPoint() { return calls_.restartPoint(); }

bool FilterSession::restore(const SaveData &point) {
    const KtStatus status = calls_.restore(point);
    // Rows are numbered from here on by the point, so the consumer gets the same indices as in the
    // first pass.
    row_ = point.row;
    if (status == 0) return true;
    int error = file_.lastError();
    return fail(FailureKind::Unreadable, Format("cannot go back to the position after row %u: %s", point.row,
                                                error != 0 ? std::strerror(error) : "seek failed"));
}

void FilterSession::close() {
    if (calls_.isOpen()) calls_.close();
}

// ---- The SO routines ------------------------------------------------------------------------------

int16_t FilterSession::onNotify(int32_t code, int32_t zero, uint32_t, uint32_t) {
    FilterSession &self = *this;
    int16_t answer = 0;
    if (code == KT_NOTIFY_END) {
        self.ended_ = true;
    } else if (code == KT_NOTIFY_ROW_DONE) {
        const ReadOptions *options = self.options_;
        // Works on the counts that onPutRow has raised. With 4 rows per call, the notice that
        // finds rowsThisCall_ at 4 is answered with stop; readRows then calls the filter again,
        // unless the row limit or the end was reached.
        bool stop = self.consumerFailed_ || self.tooManyRows_ || self.interrupted() || options == nullptr;
        if (!stop && options->rowsPerCall != 0) stop = self.rowsThisCall_ >= options->rowsPerCall;
        if (!stop && options->rowLimit != 0) stop = self.rowsThisPass_ >= options->rowLimit;
        answer = stop ? KT_NOTIFY_STOP : 0;
    }
    if (self.trace_.on()) {
        self.trace_.callback(Format("SoNotify(%d, %d, %s) -> %d", code, zero, self.userArgs().c_str(), answer));
    }
    return answer;
}

void FilterSession::onBeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t, uint32_t) {
    FilterSession &self = *this;
    self.trace_.callback(Format("SoBeginSection(%d, %d, %d, %s)", kind, zero1, zero2, self.userArgs().c_str()));
}

void FilterSession::onReportError(int32_t code, uint32_t, uint32_t) {
    FilterSession &self = *this;
    self.reportCode_ = code;
    self.trace_.callback(Format("SoReportError(%d, %s)", code, self.userArgs().c_str()));
}

void FilterSession::onSetImageInfo(const ImageInfo *info, uint32_t, uint32_t) {
    FilterSession &self = *this;
    // Copied here and checked later by describe, after the section call has returned.
    self.layout_.info = *info;
    self.described_ = true;
    self.trace_.callback(Format("SoSetImageInfo({%s}, %s)", ImageInfoWords(*info).c_str(), self.userArgs().c_str()));
}

void FilterSession::onPutRow(const uint8_t *row, uint32_t, uint32_t) {
    FilterSession &self = *this;
    if (self.trace_.on()) {
        self.trace_.callback(
            Format("SoPutRow(%p, %s) row %u", static_cast<const void *>(row), self.userArgs().c_str(), self.row_ + 1));
    }
    // Tested before the row is handed on, so the consumer never sees an index at or past the
    // height.
    if (self.consumer_ == nullptr || self.row_ >= self.layout_.height) {
        self.tooManyRows_ = true;
        return;
    }
    if (self.consumerFailed_ || self.tooManyRows_) return;
    // A refused row is still counted below. The flag makes the next row notice answer stop, and
    // further rows are dropped until then.
    if (!self.consumer_->row(self.row_, row, self.layout_.rowBytes)) self.consumerFailed_ = true;
    ++self.row_;
    ++self.rowsThisCall_;
    ++self.rowsThisPass_;
}

void FilterSession::onHostFileCall(const HostFileCall &call) {
    const void *file = file_.record();
    switch (call.kind) {
        case HostFileCall::Read:
            trace_.callback(
                Format("read(%p, buffer, %u, &count) -> %d, count %u", file, call.argument, call.status, call.result));
            break;
        case HostFileCall::Seek:
            trace_.callback(Format("seek(%p, 0, %u) -> %d", file, call.argument, call.status));
            break;
        case HostFileCall::Tell:
            trace_.callback(Format("tell(%p, &position) -> %d, position %u", file, call.status, call.result));
            break;
    }
}

}  // namespace kthost
