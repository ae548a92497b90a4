// Records every call the filter makes to the host's SO routines, and answers SoNotify as told.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ktpnm.h"
#include "layer/so_routines.h"

namespace kttest {

enum class SoCall { Notify, BeginSection, ReportError, SetImageInfo, PutRow };

struct SoEvent {
    SoCall call = SoCall::Notify;
    int32_t code = 0;               // notify and report-error code, begin-section kind
    int32_t extra[2] = {0, 0};      // the zero arguments of notify (one) and begin-section (two)
    uint32_t user1 = 0, user2 = 0;  // the user values the call carried
    std::vector<uint8_t> row;       // put-row: the row's bytes
    const uint8_t *rowAddress = nullptr;
    ImageInfo info{};  // set-image-info: a copy of the record
};

// On the host layer's SO routines, which hand it the filter's calls.
class SoRecorder final : public kthost::SoRoutineHost {
public:
    SoRecorder();

    // Installs the five routines the filter calls, and user values that lead back to this recorder.
    void install(ProcData *proc);

    // The answer to each SoNotify(8): given the number of rows delivered so far in this recorder.
    void answerNotify(std::function<int16_t(size_t rowsSoFar)> answer) { answer_ = std::move(answer); }
    void stopAfterEveryRow() {
        answerNotify([](size_t) -> int16_t { return KT_NOTIFY_STOP; });
    }
    void stopAfterRows(std::vector<size_t> rows);
    // Runs at the end of each SoPutRow, given the number of rows delivered so far, this one included:
    // what a host does from inside the routine.
    void afterPutRow(std::function<void(size_t rowsSoFar)> action) { afterPutRow_ = std::move(action); }
    // Runs at the end of every routine, after the actions above, given which routine it is.
    void afterEveryCall(std::function<void(SoCall call)> action) { afterEveryCall_ = std::move(action); }

    // Bytes to copy of each row; taken from the last SetImageInfo when not set.
    void setRowBytes(size_t bytes) {
        rowBytes_ = bytes;
        rowBytesSet_ = true;
    }

    const std::vector<SoEvent> &events() const { return events_; }
    void clear() { events_.clear(); }
    std::vector<std::vector<uint8_t>> rows() const;
    size_t countOf(SoCall call) const;
    size_t countNotify(int32_t code) const;
    std::vector<int32_t> errorCodes() const;
    // A compact trace such as "begin set put notify8 ... notify2".
    std::string trace() const;

    uint32_t expectedUser1() const;
    uint32_t expectedUser2() const;

private:
    int16_t onNotify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2) override;
    void onBeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2) override;
    void onReportError(int32_t code, uint32_t user1, uint32_t user2) override;
    void onSetImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2) override;
    void onPutRow(const uint8_t *row, uint32_t user1, uint32_t user2) override;
    void after(SoCall call) {
        if (afterEveryCall_) afterEveryCall_(call);
    }

    std::vector<SoEvent> events_;
    std::function<int16_t(size_t)> answer_;
    std::function<void(size_t)> afterPutRow_;
    std::function<void(SoCall)> afterEveryCall_;
    size_t rowBytes_ = 0;
    bool rowBytesSet_ = false;
    size_t rowsDelivered_ = 0;
};

}  // namespace kttest
