// One file through the filter as ktview reads it: the calls of a FilterInstance over a loaded
// library, with what a host makes of their results (failures in a user's words, the layout, rows
// handed to a consumer, answers to the row notices).
// The SO routines find the session again through the two user values, which hold its address.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ktpnm.h"
#include "layer/filter_instance.h"
#include "layer/filter_library.h"
#include "layer/host_file.h"
#include "layer/so_routines.h"
#include "layer/trace.h"

namespace kthost {

enum class FailureKind {
    None,
    FilterUnusable,  // the filter could not start, or behaved in a way no host can follow
    Unreadable,      // the host file failed: a read or seek error
    BadVariant,      // report code 1: the variant number is not 1 to 6
    Refused,         // the filter refused the file at open
    DataEnded,       // report code 2: the pixel data ended before the image was complete
    RowConsumer,     // the receiver of the rows failed (its own message)
    Interrupted,     // the host was asked to stop
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string message;  // in a user's words, without the file name
    explicit operator bool() const { return kind != FailureKind::None; }
};

// The image as the filter described it, with what a host computes from that.
struct ImageLayout {
    ImageInfo info{};
    uint32_t pixelKind = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    std::size_t rowBytes = 0;  // bytes in one delivered row
};

// What a host needs to know of each pixel kind the filter delivers.
struct PixelKindFacts {
    uint32_t pixelKind;
    const char *name;          // "bilevel, 1 is black", "grey", ...
    uint32_t bitsPerPixel[2];  // the depths it comes in (the same twice when only one)
    uint32_t samplesPerPixel;  // 1 grey, 3 colour
    bool oneIsBlack;           // bilevel rows in which a set bit is black
};

// The facts of `pixelKind`, or null for a kind the host does not know.
const PixelKindFacts *FindPixelKind(uint32_t pixelKind);
// Its name, or "unknown".
const char *PixelKindName(uint32_t pixelKind);

// Bytes in one row the filter delivers for `info`: whole bytes, the last one padded.
std::size_t RowBytesOf(const ImageInfo &info);

// The words of an ImageInfo record in order, separated by spaces.
std::string ImageInfoWords(const ImageInfo &info);

class RowConsumer {
public:
    // Receives row `index` (0 for the first), valid only during the call. Returns false to stop the
    // read; the consumer then says why through `failure`.
    virtual bool row(uint32_t index, const uint8_t *bytes, std::size_t size) = 0;
    virtual std::string failure() const { return "the rows could not be used"; }

protected:
    ~RowConsumer() = default;
};

struct ReadOptions {
    uint32_t rowsPerCall = 0;             // answer stop after this many rows and call KtStreamRead again; 0: never
    uint32_t rowLimit = 0;                // end the pass after this many rows, before the end notice; 0: no limit
    std::function<void()> afterEachCall;  // runs after every KtStreamRead that returned 0
};

class FilterSession final : private HostFileObserver, private SoRoutineHost {
public:
    FilterSession(const FilterLibrary &library, HostFileSource &file, Tracer &tracer);
    ~FilterSession();
    FilterSession(const FilterSession &) = delete;
    FilterSession &operator=(const FilterSession &) = delete;

    // Creates the instance and the local file and installs the routines and user values.
    bool start();
    // KtStreamOpen with the identifier, which the filter must offer (query 7).
    bool open(uint16_t identifier);
    // KtStreamSection; the layout is known afterwards.
    bool describe();
    // KtStreamRead until the end notice (or the row limit), handing each row to `consumer`.
    bool readRows(RowConsumer &consumer, const ReadOptions &options = {});
    // KtStreamTell and KtGetData: a restart point at the current row boundary.
    SaveData restartPoint();
    // KtSetData and KtStreamSeek: rows from the point's row on come next.
    bool restore(const SaveData &point);
    // KtStreamClose, if open.
    void close();

    // A flag that, once set, makes the session answer stop and fail with Interrupted.
    void stopWhen(const std::atomic<bool> *flag) { interrupt_ = flag; }

    const FileInfo &fileInfo() const { return fileInfo_; }
    const ImageLayout &layout() const { return layout_; }
    const Failure &failure() const { return failure_; }
    uint32_t rowsDelivered() const { return row_; }
    bool ended() const { return ended_; }
    int lastReportCode() const { return reportCode_; }

private:
    friend class SoRoutinesOf<FilterSession>;

    int16_t onNotify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2) override;
    void onBeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2) override;
    void onReportError(int32_t code, uint32_t user1, uint32_t user2) override;
    void onSetImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2) override;
    void onPutRow(const uint8_t *row, uint32_t user1, uint32_t user2) override;

    void onHostFileCall(const HostFileCall &call) override;
    bool fail(FailureKind kind, std::string message);
    bool failRead();
    bool interrupted() const { return interrupt_ != nullptr && interrupt_->load(std::memory_order_relaxed); }
    std::string userArgs() const;

    const FilterLibrary &library_;
    HostFileSource &file_;
    Tracer &trace_;
    FilterInstance calls_;
    const std::atomic<bool> *interrupt_ = nullptr;

    FileInfo fileInfo_{};
    ImageLayout layout_;
    bool described_ = false;
    Failure failure_;

    // State of the read in progress.
    RowConsumer *consumer_ = nullptr;
    const ReadOptions *options_ = nullptr;
    uint32_t row_ = 0;  // rows delivered so far, as the filter counts them
    uint32_t rowsThisCall_ = 0;
    uint32_t rowsThisPass_ = 0;
    bool ended_ = false;
    bool consumerFailed_ = false;
    bool tooManyRows_ = false;
    int reportCode_ = 0;
};

}  // namespace kthost
