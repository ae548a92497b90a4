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

std::string ImageInfoWords(const ImageInfo &info) {
    const uint32_t *words = &info.size;
    std::string out;
    for (size_t i = 0; i < sizeof info / sizeof *words; ++i) {
        if (i > 0) out += ' ';
        out += std::to_string(words[i]);
    }
    return out;
}

FilterSession::FilterSession(const FilterLibrary &library, HostFileSource &file, Tracer &tracer)
    : library_(library), kt_(library.entry()), file_(file), trace_(tracer) {
    if (trace_.on()) file_.setObserver(this);
}

FilterSession::~FilterSession() {
    close();
    if (local_ != nullptr) {
        HostFile *host = nullptr;
        trace_.enter(Format("KtLocalDown(%p, &host)", static_cast<void *>(local_)));
        kt_.localDown(local_, &host);
        trace_.leave(Format("host file %p", static_cast<void *>(host)));
    }
    if (proc_ != nullptr) {
        trace_.enter(Format("KtFreeProc(%p)", static_cast<void *>(proc_)));
        kt_.freeProc(proc_);
        trace_.leave("done");
    }
    file_.setObserver(nullptr);
}

bool FilterSession::fail(FailureKind kind, std::string message) {
    if (!failure_) failure_ = {kind, std::move(message)};
    return false;
}

std::string FilterSession::userArgs() const { return Format("0x%08X, 0x%08X", user1(), user2()); }

void FilterSession::installRoutine(uint16_t id, KtRoutine routine, const char *name) {
    trace_.enter(Format("KtSetSoRtn(%u, %s, %p)", id, name, static_cast<void *>(proc_)));
    KtRoutine stored = kt_.setSoRtn(id, routine, proc_);
    trace_.leave(stored == routine ? "installed" : "not installed");
    if (stored != routine) fail(FailureKind::FilterUnusable, Format("the filter did not take SO routine %u", id));
}

bool FilterSession::start() {
    trace_.enter("KtAllocProc()");
    proc_ = kt_.allocProc();
    trace_.leave(Format("%p", static_cast<void *>(proc_)));
    if (proc_ == nullptr) return fail(FailureKind::FilterUnusable, "the filter could not create its instance");

    trace_.enter(Format("KtLocalUp(%p, &local, %p)", static_cast<void *>(file_.record()), static_cast<void *>(proc_)));
    kt_.localUp(file_.record(), &local_, proc_);
    trace_.leave(Format("local file %p", static_cast<void *>(local_)));
    if (local_ == nullptr) return fail(FailureKind::FilterUnusable, "the filter could not create its local file");

    // After KtLocalUp, which empties every slot.
    for (const Routine &r : kRoutines) installRoutine(r.id, r.routine, r.name);
    trace_.enter(Format("KtSetUser(%s, %p)", userArgs().c_str(), static_cast<void *>(proc_)));
    kt_.setUser(user1(), user2(), proc_);
    trace_.leave("done");
    return !failure_;
}

bool FilterSession::open(uint16_t identifier) {
    if (!library_.offers(identifier)) {
        return fail(FailureKind::Refused, Format("the filter does not offer file identifier %u", identifier));
    }
    reportCode_ = 0;
    trace_.enter(Format("KtStreamOpen(%p, %u, 0, %p, %p)", static_cast<void *>(local_), identifier,
                        static_cast<void *>(&fileInfo_), static_cast<void *>(proc_)));
    KtStatus status = kt_.streamOpen(local_, identifier, 0, &fileInfo_, proc_);
    trace_.leave(std::to_string(status));
    if (status == 0) {
        open_ = true;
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
    described_ = false;
    trace_.enter(Format("KtStreamSection(%p, %p)", static_cast<void *>(local_), static_cast<void *>(proc_)));
    KtStatus status = kt_.streamSection(local_, proc_);
    trace_.leave(std::to_string(status));
    if (status != 0) return fail(FailureKind::FilterUnusable, "the filter could not describe the image");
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
    layout_.rowBytes = static_cast<std::size_t>((static_cast<uint64_t>(info.width) * info.bitsPerPixel + 7) / 8);
    return true;
}

bool FilterSession::failRead() {
    const uint32_t row = row_ + 1;
    const uint32_t height = layout_.height;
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
    if (!open_ || !described_) return fail(FailureKind::FilterUnusable, "the image is not open");
    consumer_ = &consumer;
    options_ = &options;
    rowsThisPass_ = 0;
    ended_ = false;
    bool ok = true;
    for (;;) {
        rowsThisCall_ = 0;
        reportCode_ = 0;
        trace_.enter(Format("KtStreamRead(%p, %p)", static_cast<void *>(local_), static_cast<void *>(proc_)));
        KtStatus status = kt_.streamRead(local_, proc_);
        trace_.leave(std::to_string(status));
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
        if (options.afterEachCall) options.afterEachCall();
        if (ended_ || (options.rowLimit != 0 && rowsThisPass_ >= options.rowLimit)) break;
        if (rowsThisCall_ == 0) {
            ok = fail(FailureKind::FilterUnusable, "the filter stopped without delivering a row");
            break;
        }
    }
    consumer_ = nullptr;
    options_ = nullptr;
    return ok;
}

SaveData FilterSession::restartPoint() {
    SaveData point{};
    trace_.enter(Format("KtStreamTell(%p, %p)", static_cast<void *>(local_), static_cast<void *>(proc_)));
    KtStatus status = kt_.streamTell(local_, proc_);
    trace_.leave(std::to_string(status));
    trace_.enter(Format("KtGetData(&point, %p)", static_cast<void *>(proc_)));
    kt_.getData(&point, proc_);
    trace_.leave(Format("position %u, row %u", point.position, point.row));
    return point;
}

bool FilterSession::restore(const SaveData &point) {
    trace_.enter(Format("KtSetData(position %u, row %u; %p)", point.position, point.row, static_cast<void *>(proc_)));
    kt_.setData(&point, proc_);
    trace_.leave("done");
    trace_.enter(Format("KtStreamSeek(%p, %p)", static_cast<void *>(local_), static_cast<void *>(proc_)));
    KtStatus status = kt_.streamSeek(local_, proc_);
    trace_.leave(std::to_string(status));
    row_ = point.row;
    if (status == 0) return true;
    int error = file_.lastError();
    return fail(FailureKind::Unreadable, Format("cannot go back to the position after row %u: %s", point.row,
                                                error != 0 ? std::strerror(error) : "seek failed"));
}

void FilterSession::close() {
    if (!open_) return;
    open_ = false;
    trace_.enter(Format("KtStreamClose(%p, %p)", static_cast<void *>(local_), static_cast<void *>(proc_)));
    int32_t result = kt_.streamClose(local_, proc_);
    trace_.leave(std::to_string(result));
}

// ---- The SO routines ------------------------------------------------------------------------------

int16_t FilterSession::onNotify(int32_t code, int32_t zero, uint32_t, uint32_t) {
    FilterSession &self = *this;
    int16_t answer = 0;
    if (code == KT_NOTIFY_END) {
        self.ended_ = true;
    } else if (code == KT_NOTIFY_ROW_DONE) {
        const ReadOptions *options = self.options_;
        bool stop = self.consumerFailed_ || self.tooManyRows_ || self.interrupted() || options == nullptr;
        if (!stop && options->rowsPerCall != 0) stop = self.rowsThisCall_ >= options->rowsPerCall;
        if (!stop && options->rowLimit != 0) stop = self.rowsThisPass_ >= options->rowLimit;
        answer = stop ? KT_NOTIFY_STOP : 0;
    }
    self.trace_.callback(Format("SoNotify(%d, %d, %s) -> %d", code, zero, self.userArgs().c_str(), answer));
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
    self.layout_.info = *info;
    self.described_ = true;
    self.trace_.callback(Format("SoSetImageInfo({%s}, %s)", ImageInfoWords(*info).c_str(), self.userArgs().c_str()));
}

void FilterSession::onPutRow(const uint8_t *row, uint32_t, uint32_t) {
    FilterSession &self = *this;
    self.trace_.callback(
        Format("SoPutRow(%p, %s) row %u", static_cast<const void *>(row), self.userArgs().c_str(), self.row_ + 1));
    if (self.consumer_ == nullptr || self.row_ >= self.layout_.height) {
        self.tooManyRows_ = true;
        return;
    }
    if (self.consumerFailed_ || self.tooManyRows_) return;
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
