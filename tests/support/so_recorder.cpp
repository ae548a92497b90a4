/*
 * Turns each SO routine call into an SoEvent at the end of events_, then runs the actions a test
 * has installed. The queries rows(), countOf(), countNotify(), errorCodes() and trace() are
 * computed from that list alone, so clear() empties them. The state behind the answers, rowBytes_
 * and rowsDelivered_, survives clear(), and row numbering runs on.
 */
#include "support/so_recorder.h"

#include <algorithm>
#include <sstream>

#include "layer/session.h"

namespace kttest {

// Where pointers have no upper half, the second user value is a marker, so that it is seen to travel.
SoRecorder::SoRecorder() : SoRoutineHost(0x5EC0DDu) {}

uint32_t SoRecorder::expectedUser1() const { return user1(); }

uint32_t SoRecorder::expectedUser2() const { return user2(); }

void SoRecorder::install(ProcData *proc) { SoRoutineHost::install(proc, KtSetSoRtn, KtSetUser); }

// Compares against the count of rows delivered, not a 0-based index: {2} stops at the row-done
// notice that comes once two rows are in. It replaces any answer set before.
void SoRecorder::stopAfterRows(std::vector<size_t> rows) {
    answerNotify([rows = std::move(rows)](size_t soFar) -> int16_t {
        return std::find(rows.begin(), rows.end(), soFar) != rows.end() ? KT_NOTIFY_STOP : 0;
    });
}

std::vector<std::vector<uint8_t>> SoRecorder::rows() const {
    std::vector<std::vector<uint8_t>> out;
    for (const SoEvent &e : events_) {
        if (e.call == SoCall::PutRow) out.push_back(e.row);
    }
    return out;
}

size_t SoRecorder::countOf(SoCall call) const {
    return static_cast<size_t>(
        std::count_if(events_.begin(), events_.end(), [call](const SoEvent &e) { return e.call == call; }));
}

size_t SoRecorder::countNotify(int32_t code) const {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [code](const SoEvent &e) {
        return e.call == SoCall::Notify && e.code == code;
    }));
}

std::vector<int32_t> SoRecorder::errorCodes() const {
    std::vector<int32_t> codes;
    for (const SoEvent &e : events_) {
        if (e.call == SoCall::ReportError) codes.push_back(e.code);
    }
    return codes;
}

// Writes a space only once something has been written, so there is none at either end. A PutRow
// followed by a Notify with code 8 gives "row notify8".
std::string SoRecorder::trace() const {
    std::ostringstream out;
    for (const SoEvent &e : events_) {
        if (out.tellp() > 0) out << ' ';
        switch (e.call) {
            case SoCall::Notify: out << "notify" << e.code; break;
            case SoCall::BeginSection: out << "begin" << e.code; break;
            case SoCall::ReportError: out << "error" << e.code; break;
            case SoCall::SetImageInfo: out << "info"; break;
            case SoCall::PutRow: out << "row"; break;
        }
    }
    return out.str();
}

// Only the row-done code consults answer_; other notices get 0, as does a row-done notice with no
// answer set. The answer is fixed before after() runs, so an action that installs a new one
// affects later notices only.
int16_t SoRecorder::onNotify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2) {
    SoRecorder &self = *this;
    SoEvent e;
    e.call = SoCall::Notify;
    e.code = code;
    e.extra[0] = zero;
    e.user1 = user1;
    e.user2 = user2;
    self.events_.push_back(e);
    const int16_t answer = code == KT_NOTIFY_ROW_DONE && self.answer_ ? self.answer_(self.rowsDelivered_) : 0;
    self.after(SoCall::Notify);
    return answer;
}

void SoRecorder::onBeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2) {
    SoRecorder &self = *this;
    SoEvent e;
    e.call = SoCall::BeginSection;
    e.code = kind;
    e.extra[0] = zero1;
    e.extra[1] = zero2;
    e.user1 = user1;
    e.user2 = user2;
    self.events_.push_back(e);
    self.after(SoCall::BeginSection);
}

void SoRecorder::onReportError(int32_t code, uint32_t user1, uint32_t user2) {
    SoRecorder &self = *this;
    SoEvent e;
    e.call = SoCall::ReportError;
    e.code = code;
    e.user1 = user1;
    e.user2 = user2;
    self.events_.push_back(e);
    self.after(SoCall::ReportError);
}

// Copies the record by value, so the event does not depend on the caller's memory. A width given
// through setRowBytes() wins over the one computed here.
void SoRecorder::onSetImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2) {
    SoRecorder &self = *this;
    SoEvent e;
    e.call = SoCall::SetImageInfo;
    e.info = *info;
    e.user1 = user1;
    e.user2 = user2;
    self.events_.push_back(e);
    if (!self.rowBytesSet_) self.rowBytes_ = kthost::RowBytesOf(*info);
    self.after(SoCall::SetImageInfo);
}

// Copies rowBytes_ bytes, so the row must hold at least that many; before a SetImageInfo or
// setRowBytes() the width is 0 and the recorded row is empty. The event is stored and the row
// counted before the actions run, so they find both up to date.
void SoRecorder::onPutRow(const uint8_t *row, uint32_t user1, uint32_t user2) {
    SoRecorder &self = *this;
    SoEvent e;
    e.call = SoCall::PutRow;
    e.rowAddress = row;
    e.row.assign(row, row + self.rowBytes_);
    e.user1 = user1;
    e.user2 = user2;
    self.events_.push_back(e);
    ++self.rowsDelivered_;
    if (self.afterPutRow_) self.afterPutRow_(self.rowsDelivered_);
    self.after(SoCall::PutRow);
}

}  // namespace kttest
