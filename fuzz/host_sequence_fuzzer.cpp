// Fuzzes the whole host sequence: open, section, reads that the host stops at will, restart points
// recorded and restored, and a host file whose reads deliver few bytes or fail. Every run is
// checked against what a host relies on, and against a plain reference run of the same file (whole
// reads, no failure, no restore, a stop after every row), and aborts on the first broken invariant.
//
// Input: kControlSize control bytes, then the file.
//   0     identifier: bits 0-2 pick 1588, 1589, 1590, the identifier of the file's variant digit
//         (3, 5, 6, 7) or the unknown 1500 (4); the other bits go into the ignored upper half
//   1     stop pattern: after the n-th row answer stop when bit n % 8 is set
//   2     save pattern: at the n-th restart point record it when bit n % 8 is set
//   3     restore pattern: at the n-th restart point go back to a recorded one when bit n % 8 is set
//   4     failing host call: bits 6-7 the kind (none, read, seek, tell), bits 0-5 its index; a read
//         whose index has bit 5 set instead succeeds and stores a count above the size asked,
//         after copying what it would (bits 0-4 the index)
//   5, 6  read sizes: four nibbles, each an index into kReadSizes, used in turn
//   7     bit 0: the failure is lasting; a lasting read failure ends the file where that read
//         begins (or after what earlier reads delivered), so that every read from there fails;
//         a lasting seek or tell failure fails that call and every later one of its kind
//         bit 1: finish with the wild restart record of bytes 8 to 15
//         bit 2: the host moves its file before every read, to its start (bit 3 clear) or its end
//         bits 4-5: the host closes the stream from inside a routine of the row loop: never (0 or
//         3), inside SoPutRow (1) or inside the row notice (2), at the row that bits 6-7 count
//   8-15  the wild restart record, with bit 1 of byte 7; without it, bytes 8 and 9 plan a host
//         that calls an entry point between its calls and from inside the routines:
//   8     the entry point, an index into kHostileCalls (0: none)
//   9     bits 0-2 where: between the reads (0), inside SoPutRow, the row notice, SoReportError,
//         SoBeginSection, SoSetImageInfo, the end notice (1 to 6), or everywhere (7); bit 3 at
//         every such moment from the first on, else once; bits 4-7 the moment's number
//
// Every row the fuzzed host is given is the row of that number in the image data: the row a plain
// run of the whole file delivers. After the run the same local file is opened again at whatever
// position the run left it, with the host's failures over, and compared with a fresh local file over
// the file from that position on. Then the same plan steps through the file once by the row
// routines and once pixel by pixel, and the two must be indistinguishable to the host. Last, the
// planned hostile calls run on a fresh instance, where whatever they did, no row is delivered that
// does not fit the header the open read, and a read of an instance they left without its stream
// calls nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "ktpnm.h"
#include "layer/host_file.h"
#include "layer/session.h"
#include "layer/so_routines.h"
#include "tests/support/library_internals.h"
#include "tests/support/pixel_path_row.h"

namespace {

using ktfuzz::kReadSizes;

constexpr size_t kControlSize = 16;
constexpr unsigned kMaxRestores = 4;
constexpr unsigned kMaxSavedPoints = 8;
constexpr unsigned kMaxReadCalls = 1u << 18;
constexpr uint32_t kUnknownIdentifier = 1500;

enum class HostCallKind : uint8_t { None, Read, Seek, Tell };
enum class CloseInside : uint8_t { Never, PutRow, Notice };

bool Bit(uint8_t pattern, unsigned n) { return (pattern >> (n % 8)) & 1u; }

struct Plan {
    uint32_t fileId = KT_FILE_ID_PBM;
    uint8_t stopPattern = 0;
    uint8_t savePattern = 0;
    uint8_t restorePattern = 0;
    HostCallKind failKind = HostCallKind::None;
    uint32_t failIndex = 0;
    bool lastingFailure = false;
    uint16_t readSizes = 0xEEEE;  // whole 2048-byte reads
    bool wildRestore = false;
    SaveData wildRecord{};
    bool hostMoves = false;
    bool movesToEnd = false;
    CloseInside closeInside = CloseInside::Never;
    unsigned closeAtRow = 0;      // counted from 0 over every row delivered in the run
    bool overstatedRead = false;  // the failing read succeeds with a count above the size asked
    uint8_t hostileCall = 0;      // an index into kHostileCalls
    uint8_t hostileWhere = 0;     // byte 9
};

// The identifier that belongs to a file starting with "P" and a variant digit; PBM otherwise.
uint32_t IdentifierOfFile(const uint8_t *file, size_t size) {
    if (size < 2 || (file[0] != 'P' && file[0] != 'p')) return KT_FILE_ID_PBM;
    const uint16_t id = KtFileIdOfVariant(file[1] - '0');
    return id != 0 ? id : KT_FILE_ID_PBM;
}

Plan ReadPlan(const uint8_t *control, const uint8_t *file, size_t fileSize) {
    Plan plan;
    const uint32_t upperHalf = static_cast<uint32_t>(control[0] >> 3) << 16;
    switch (control[0] & 7u) {
        case 0: plan.fileId = KT_FILE_ID_PBM; break;
        case 1: plan.fileId = KT_FILE_ID_PGM; break;
        case 2: plan.fileId = KT_FILE_ID_PPM; break;
        case 4: plan.fileId = kUnknownIdentifier; break;
        default: plan.fileId = IdentifierOfFile(file, fileSize); break;
    }
    plan.fileId |= upperHalf;
    plan.stopPattern = control[1];
    plan.savePattern = control[2];
    plan.restorePattern = control[3];
    plan.failKind = static_cast<HostCallKind>(control[4] >> 6);
    plan.failIndex = control[4] & 63u;
    if (plan.failKind == HostCallKind::Read && (plan.failIndex & 32u) != 0) {
        plan.overstatedRead = true;
        plan.failIndex &= 31u;
    }
    plan.readSizes = static_cast<uint16_t>(control[5] | control[6] << 8);
    plan.lastingFailure = (control[7] & 1u) != 0;
    plan.wildRestore = (control[7] & 2u) != 0;
    plan.hostMoves = (control[7] & 4u) != 0;
    plan.movesToEnd = (control[7] & 8u) != 0;
    const unsigned closeInside = (control[7] >> 4) & 3u;
    plan.closeInside = closeInside < 3 ? static_cast<CloseInside>(closeInside) : CloseInside::Never;
    plan.closeAtRow = control[7] >> 6;
    std::memcpy(&plan.wildRecord, control + 8, sizeof plan.wildRecord);
    if (!plan.wildRestore) {
        plan.hostileCall = control[8];
        plan.hostileWhere = control[9];
    }
    return plan;
}

// ---- The host's file ------------------------------------------------------------------------------

struct FuzzHost final : kthost::HostFileRecord {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
    uint32_t furthest = 0;  // end of the furthest bytes that a read delivered
    HostCallKind failKind = HostCallKind::None;
    uint32_t failIndex = 0;
    bool lasting = false;
    bool overstates = false;  // a failing read succeeds and overstates its count instead
    uint16_t readSizes = 0xEEEE;
    uint32_t calls[4] = {};
    bool cut = false;  // a lasting read failure has cut the file at `size`
    bool transientReadFailed = false;
    bool lastSeekFailed = false;
    bool restoring = false;         // the filter is inside KtStreamSeek
    bool refillSeekFailed = false;  // a seek back to the buffer's end failed

    // A transient read failure is a data error where a file cut at the same place may still end a
    // number normally, so such a run is not compared with the cut file either.
    bool mayMislead() const { return transientReadFailed; }
    // A refill whose seek back fails is a data error where the plain run reads on (the host always
    // tells here, as only one kind of call fails).
    bool mayEndEarly() const { return cut || refillSeekFailed; }

    // What a host that uses its file between the filter's calls does.
    void moveAway(bool toEnd) { position = toEnd ? size : 0; }

    bool fails(HostCallKind kind) {
        uint32_t index = calls[static_cast<int>(kind)]++;
        if (kind != failKind) return false;
        return index == failIndex || (lasting && index > failIndex);
    }

    // The host a plan asks for, over the file's bytes, before any call has been made to it.
    void follow(const Plan &plan, const uint8_t *bytes, uint32_t length) {
        data = bytes;
        size = length;
        failKind = plan.failKind;
        failIndex = plan.failIndex;
        lasting = plan.lastingFailure;
        overstates = plan.overstatedRead;
        readSizes = plan.readSizes;
    }

    // What a read delivers at the host's position: at most `asked`, and at most the plan's size.
    uint32_t copyOut(void *destination, uint32_t asked) {
        uint32_t available = position < size ? size - position : 0;
        uint32_t chunk = kReadSizes[(readSizes >> (4 * (calls[1] % 4))) & 15u];
        uint32_t n = asked < available ? asked : available;
        n = n < chunk ? n : chunk;
        if (n > 0) std::memcpy(destination, data + position, n);
        position += n;
        if (position > furthest) furthest = position;
        return n;
    }

    int32_t onRead(void *destination, uint32_t asked, uint32_t *count) override {
        FuzzHost &host = *this;
        FUZZ_CHECK(asked == KT_LOCAL_BUFFER_SIZE);
        if (host.fails(HostCallKind::Read)) {
            if (host.overstates) {
                // As some I/O layers answer at the end of their data: a count it cannot have copied.
                host.transientReadFailed = true;
                host.copyOut(destination, asked);
                *count = asked + 1 + (host.calls[1] & 1u ? 0xFFFFF000u : 0u);
                return 0;
            }
            if (!host.lasting) {
                host.transientReadFailed = true;
                *count = asked;  // a failed read's count must not be believed
                return 1;
            }
            if (!host.cut) {
                // From now on the file ends where this read begins, or after what was delivered
                // before: every read from there fails.
                uint32_t end = host.position > host.furthest ? host.position : host.furthest;
                if (end < host.size) host.size = end;
                host.cut = true;
            }
        }
        if (host.cut && host.position >= host.size) {
            *count = asked;
            return 1;
        }
        *count = host.copyOut(destination, asked);
        return 0;
    }

    int32_t onSeek(int32_t origin, uint32_t offset) override {
        FuzzHost &host = *this;
        FUZZ_CHECK(origin == 0);
        host.lastSeekFailed = host.fails(HostCallKind::Seek);
        if (host.lastSeekFailed) {
            if (!host.restoring) host.refillSeekFailed = true;
            return 1;
        }
        host.position = offset;
        return 0;
    }

    int32_t onTell(uint32_t *stored) override {
        FuzzHost &host = *this;
        if (host.fails(HostCallKind::Tell)) return 1;  // stores nothing
        *stored = host.position;
        return 0;
    }
};

// ---- One run of the host sequence ------------------------------------------------------------------

enum class Event : uint8_t { None, Row, NotifyGo, NotifyStop, End, Report };

struct Outcome {
    KtStatus openStatus = -1;
    FileInfo info{};
    std::vector<std::vector<uint8_t>> rows;  // by row number, as first delivered
    std::vector<uint32_t> positions;         // restart position by row number, where one was taken
    std::vector<bool> hasPosition;
    bool complete = false;  // the end notice came at least once
    bool dataError = false;
    uint32_t errorRow = 0;
    bool ranOut = false;        // stopped by the call budget
    bool closedInside = false;  // the host closed the stream from inside a routine of the row loop
};

struct Session final : kthost::SoRoutineHost {
    Plan plan;
    FuzzHost host;
    ProcData *proc = nullptr;
    LocalFile *local = nullptr;
    Outcome outcome;

    // What the host learned from the section.
    bool beginSeen = false;
    bool infoSeen = false;
    uint32_t width = 0, height = 0, bitsPerPixel = 0, pixelKind = 0;
    size_t rowBytes = 0;

    // The call under way.
    bool inOpen = false, inSection = false, inRead = false;
    unsigned callRows = 0, callEnds = 0, callReports = 0;
    Event last = Event::None;

    uint32_t row = 0;            // the row counter as the host follows it
    unsigned rowsAnswered = 0;   // SoNotify(8) calls so far
    unsigned rowsDelivered = 0;  // SoPutRow calls so far
    bool closedInside = false;   // this session's host has closed the stream from inside a routine
    // The rows of the image data by number, as a plain run of the whole file delivers them.
    const std::vector<std::vector<uint8_t>> *imageRows = nullptr;
    bool wild = false;       // reading from a record that was never recorded
    bool dataError = false;  // a read has reported a data error since the open
    bool atEnd = false;      // the current pass has had its end notice

    Session(const Plan &p, const uint8_t *data, uint32_t size) : plan(p) { host.follow(p, data, size); }

    int16_t onNotify(int32_t code, int32_t zero, uint32_t, uint32_t) override {
        Session &s = *this;
        FUZZ_CHECK(s.inRead && zero == 0);
        FUZZ_CHECK(!s.closedInside);  // nothing comes after a close from inside
        if (code == KT_NOTIFY_END) {
            FUZZ_CHECK(s.callEnds == 0 && s.callReports == 0);
            FUZZ_CHECK(s.wild || s.row == s.height);
            ++s.callEnds;
            s.last = Event::End;
            return 0;
        }
        FUZZ_CHECK(code == KT_NOTIFY_ROW_DONE);
        FUZZ_CHECK(s.last == Event::Row);
        const unsigned n = s.rowsAnswered++;
        const bool stop = Bit(s.plan.stopPattern, n);
        s.last = stop ? Event::NotifyStop : Event::NotifyGo;
        if (s.plan.closeInside == CloseInside::Notice && n == s.plan.closeAtRow) s.closeFromInside();
        if (stop) return KT_NOTIFY_STOP;
        static constexpr int16_t kGoOn[3] = {0, 0x0101, -1};  // any answer but 1 goes on
        return kGoOn[n % 3];
    }

    void onBeginSection(int32_t kind, int32_t zero1, int32_t zero2, uint32_t, uint32_t) override {
        Session &s = *this;
        FUZZ_CHECK(s.inSection && !s.beginSeen);
        FUZZ_CHECK(kind == KT_SECTION_KIND_IMAGE && zero1 == 0 && zero2 == 0);
        s.beginSeen = true;
    }

    void onReportError(int32_t code, uint32_t, uint32_t) override {
        Session &s = *this;
        FUZZ_CHECK(s.inOpen || s.inRead);
        FUZZ_CHECK(!s.closedInside);
        FUZZ_CHECK(s.callReports == 0);
        FUZZ_CHECK(code == (s.inOpen ? KT_ERROR_BAD_VARIANT : KT_ERROR_DATA_ENDED));
        ++s.callReports;
        s.last = Event::Report;
    }

    void onSetImageInfo(const ImageInfo *info, uint32_t, uint32_t) override {
        Session &s = *this;
        FUZZ_CHECK(s.inSection && s.beginSeen && !s.infoSeen);
        FUZZ_CHECK(info->size == sizeof(ImageInfo) && info->rowWidth == info->width);
        FUZZ_CHECK(info->planes == 1 && info->sections == 1);
        for (uint32_t word : info->reserved) FUZZ_CHECK(word == 0);
        FUZZ_CHECK(info->height <= KT_MAX_HEIGHT);
        const uint16_t id = static_cast<uint16_t>(s.plan.fileId);
        switch (info->pixelKind) {
            case KT_PIXEL_KIND_BILEVEL_PBM: FUZZ_CHECK(id == KT_FILE_ID_PBM && info->bitsPerPixel == 1); break;
            case KT_PIXEL_KIND_BILEVEL_PGM: FUZZ_CHECK(id == KT_FILE_ID_PGM && info->bitsPerPixel == 1); break;
            case KT_PIXEL_KIND_GREY:
                FUZZ_CHECK(id == KT_FILE_ID_PGM && (info->bitsPerPixel == 4 || info->bitsPerPixel == 8));
                break;
            case KT_PIXEL_KIND_RGB: FUZZ_CHECK(id == KT_FILE_ID_PPM && info->bitsPerPixel == 24); break;
            default: {
                const bool knownPixelKind = false;
                FUZZ_CHECK(knownPixelKind);
            }
        }
        s.infoSeen = true;
        s.width = info->width;
        s.height = info->height;
        s.bitsPerPixel = info->bitsPerPixel;
        s.pixelKind = info->pixelKind;
        s.rowBytes = kthost::RowBytesOf(*info);
        FUZZ_CHECK(s.rowBytes == dwCalcBytesPerLine(s.proc));
    }

    void onPutRow(const uint8_t *delivered, uint32_t, uint32_t) override {
        Session &s = *this;
        FUZZ_CHECK(s.inRead && s.infoSeen && !s.dataError && !s.closedInside);
        FUZZ_CHECK(s.proc->stop == 0);  // no row is delivered once the stop flag is set
        FUZZ_CHECK(s.last != Event::Row && s.callEnds == 0 && s.callReports == 0);
        FUZZ_CHECK(s.wild || s.row < s.height);
        // Every byte of the row is read, so a row shorter than it claims shows as a bad read.
        std::vector<uint8_t> bytes(delivered, delivered + s.rowBytes);
        const unsigned padding = static_cast<unsigned>(uint64_t{s.rowBytes} * 8 - uint64_t{s.width} * s.bitsPerPixel);
        if (padding > 0) FUZZ_CHECK((bytes.back() & ((1u << padding) - 1)) == 0);
        if (!s.wild) {
            // No row carries bytes from outside the image data, whatever the host did to its file.
            if (s.imageRows != nullptr) FUZZ_CHECK(s.row < s.imageRows->size() && (*s.imageRows)[s.row] == bytes);
            std::vector<std::vector<uint8_t>> &rows = s.outcome.rows;
            FUZZ_CHECK(s.row <= rows.size());
            if (s.row == rows.size()) {
                rows.push_back(std::move(bytes));
            } else {
                FUZZ_CHECK(rows[s.row] == bytes);  // a row delivered again after a restore
            }
        }
        ++s.row;
        ++s.callRows;
        s.last = Event::Row;
        const unsigned n = s.rowsDelivered++;
        if (s.plan.closeInside == CloseInside::PutRow && n == s.plan.closeAtRow) s.closeFromInside();
    }

    // A viewer whose window is closed while it draws: the stream is closed from inside a routine.
    void closeFromInside() {
        FUZZ_CHECK(KtStreamClose(nullptr, proc) == 0);
        closedInside = true;
    }

    void beginCall() {
        callRows = callEnds = callReports = 0;
        last = Event::None;
    }

    void create() {
        proc = KtAllocProc();
        FUZZ_CHECK(proc != nullptr);
        KtLocalUp(host.record(), &local, proc);
        FUZZ_CHECK(local != nullptr);
        install(proc, KtSetSoRtn, KtSetUser);
    }

    bool open() {
        if (proc == nullptr) create();
        struct {
            FileInfo info;
            uint8_t tail[16];
        } record;
        std::memset(&record, 0xA5, sizeof record);
        beginCall();
        inOpen = true;
        KtStatus status = KtStreamOpen(local, plan.fileId, 0xDEADBEEFu, &record.info, proc);
        inOpen = false;
        FUZZ_CHECK(status == 0 || status == -1);
        if (callReports > 0) FUZZ_CHECK(status == -1);
        for (uint8_t byte : record.tail) FUZZ_CHECK(byte == 0xA5);
        outcome.openStatus = status;
        if (static_cast<uint16_t>(plan.fileId) == kUnknownIdentifier) {
            // Refused before anything is read or written.
            FUZZ_CHECK(status == -1);
            FUZZ_CHECK(host.calls[1] == 0 && host.calls[2] == 0 && host.calls[3] == 0);
            const auto *bytes = reinterpret_cast<const uint8_t *>(&record.info);
            for (size_t i = 0; i < sizeof record.info; ++i) FUZZ_CHECK(bytes[i] == 0xA5);
        }
        if (status != 0) return false;
        FUZZ_CHECK(record.info.format == KT_FILE_INFO_FORMAT && record.info.formatVersion == KT_FILE_INFO_VERSION);
        const KtFileType *type = KtFileTypeOf(static_cast<uint16_t>(plan.fileId));
        FUZZ_CHECK(type != nullptr && std::memcmp(record.info.typeName, type->typeName, 4) == 0);
        outcome.info = record.info;

        inSection = true;
        FUZZ_CHECK(KtStreamSection(nullptr, proc) == 0);
        inSection = false;
        FUZZ_CHECK(beginSeen && infoSeen);
        return true;
    }

    // Records the restart point the filter stands at, between rows.
    SaveData restartPoint() {
        FUZZ_CHECK(KtStreamTell(nullptr, proc) == 0);
        SaveData here{};
        KtGetData(&here, proc);
        FUZZ_CHECK(here.row == static_cast<uint16_t>(row));
        if (!wild) {
            // Never past what the host delivered.
            FUZZ_CHECK(here.position <= host.furthest);
            std::vector<uint32_t> &positions = outcome.positions;
            if (positions.size() <= row) {
                positions.resize(row + 1);
                outcome.hasPosition.resize(row + 1);
            }
            if (!outcome.hasPosition[row]) {
                positions[row] = here.position;
                outcome.hasPosition[row] = true;
            }
            FUZZ_CHECK(positions[row] == here.position);
        }
        return here;
    }

    void restore(const SaveData &point) {
        KtSetData(&point, proc);
        SaveData check{};
        KtGetData(&check, proc);
        FUZZ_CHECK(std::memcmp(&check, &point, sizeof point) == 0);
        const uint32_t seeksBefore = host.calls[2];
        host.restoring = true;
        KtStatus status = KtStreamSeek(nullptr, proc);
        host.restoring = false;
        FUZZ_CHECK(status == 0 || status == -1);
        // Only a failed host seek makes the seek fail.
        if (status == -1) FUZZ_CHECK(host.calls[2] > seeksBefore && host.lastSeekFailed);
        row = point.row;
        atEnd = false;
    }

    // One KtStreamRead; returns false once it has reported a data error.
    bool read() {
        SaveData before{};
        KtGetData(&before, proc);
        FUZZ_CHECK(before.row == static_cast<uint16_t>(row));
        const bool errorBefore = dataError;
        if (plan.hostMoves) host.moveAway(plan.movesToEnd);
        beginCall();
        inRead = true;
        KtStatus status = KtStreamRead(nullptr, proc);
        inRead = false;
        FUZZ_CHECK(status == 0 || status == -1);
        if (closedInside) {
            FUZZ_CHECK(status == -1 && callReports == 0 && callEnds == 0);
            checkClosed();
            outcome.closedInside = true;
            return false;
        }
        if (errorBefore) {
            // The error is sticky: no row comes again. Only a record at or past the last row,
            // where no pixel is read, gets the end notice.
            FUZZ_CHECK(callRows == 0);
            FUZZ_CHECK(status == -1 || (before.row >= height && callEnds == 1));
        }
        if (status == -1) {
            FUZZ_CHECK(callReports == 1 && last == Event::Report && callEnds == 0);
            if (!errorBefore && !wild) {
                outcome.dataError = true;
                outcome.errorRow = row;
            }
            dataError = true;
        } else {
            FUZZ_CHECK(callReports == 0);
            if (callEnds > 0) {
                FUZZ_CHECK(last == Event::End);
                atEnd = true;
                if (!wild) outcome.complete = true;
            } else {
                FUZZ_CHECK(last == Event::NotifyStop);
            }
        }
        SaveData after{};
        KtGetData(&after, proc);
        FUZZ_CHECK(after.row == static_cast<uint16_t>(row));
        FUZZ_CHECK(after.row == static_cast<uint16_t>(before.row + callRows));
        return status == 0;
    }

    // After a close from inside, a read returns -1 and calls neither the host's file nor its routines
    // (any routine called would break the check at its top).
    void checkClosed() {
        uint32_t callsBefore[4];
        std::memcpy(callsBefore, host.calls, sizeof callsBefore);
        inRead = true;
        FUZZ_CHECK(KtStreamRead(nullptr, proc) == -1);
        inRead = false;
        FUZZ_CHECK(std::memcmp(callsBefore, host.calls, sizeof callsBefore) == 0);
    }

    void run() {
        if (!open()) return;
        SaveData saved[kMaxSavedPoints];
        unsigned savedCount = 0, restores = 0, calls = 0;
        for (unsigned point = 0;; ++point) {
            const SaveData here = restartPoint();
            bool restored = false;
            if (Bit(plan.savePattern, point) && savedCount < kMaxSavedPoints) saved[savedCount++] = here;
            if (Bit(plan.restorePattern, point) && savedCount > 0 && restores < kMaxRestores) {
                restore(saved[point % savedCount]);
                ++restores;
                restored = true;
            }
            if (atEnd && !restored) break;
            if (++calls > kMaxReadCalls) {
                outcome.ranOut = true;
                break;
            }
            if (!read()) break;
        }
        if (outcome.closedInside) return;
        if (dataError) {
            // Neither another read nor a restore brings rows back after a data error.
            read();
            if (savedCount > 0) {
                restore(saved[0]);
                read();
            }
        }
        if (plan.wildRestore) {
            wild = true;
            restore(plan.wildRecord);
            for (unsigned n = 0; n < kMaxReadCalls && read() && !atEnd; ++n) {}
        }
    }

    // Closes what the run opened and opens the same local file again with `fileId`, the host's
    // failures over, reading with a stop after every row as the reference run does. Returns the
    // position at which the new open starts to read.
    uint32_t reopen(uint32_t fileId) {
        // A stream closed from inside has nothing left to release.
        if (outcome.openStatus == 0) FUZZ_CHECK((KtStreamClose(nullptr, proc) == 0) != closedInside);
        host.failKind = HostCallKind::None;
        plan = ReferencePlanFor(fileId);
        beginSeen = infoSeen = false;
        width = height = bitsPerPixel = pixelKind = 0;
        rowBytes = 0;
        row = 0;
        rowsAnswered = rowsDelivered = 0;
        wild = dataError = atEnd = closedInside = false;
        imageRows = nullptr;  // the image from here on is compared with a fresh local file
        outcome = Outcome{};
        const uint32_t start = ktpnm::LocalFileDataPosition(local);
        run();
        return start;
    }

    static Plan ReferencePlanFor(uint32_t fileId) {
        Plan reference;
        reference.fileId = fileId;
        reference.stopPattern = 0xFF;
        return reference;
    }

    ~Session() {
        if (proc == nullptr) return;
        if (outcome.openStatus == 0) {
            if (!closedInside) FUZZ_CHECK(KtStreamClose(nullptr, proc) == 0);
            FUZZ_CHECK(KtStreamClose(nullptr, proc) != 0);  // a second close frees nothing
        }
        HostFile *back = nullptr;
        FUZZ_CHECK(KtLocalDown(local, &back) == host.record() && back == host.record());
        KtFreeProc(proc);
    }
};

// The plain run that the fuzzed one is compared with: whole reads, no failure, a stop after every
// row so that every restart position is known.
Plan ReferencePlan(const Plan &fuzzed) { return Session::ReferencePlanFor(fuzzed.fileId); }

void CompareWithReference(const Session &fuzzed, const Outcome &want) {
    const Outcome &have = fuzzed.outcome;
    // A failed read refuses a header whose last number the end of the cut file may still end.
    if (fuzzed.host.mayEndEarly() && have.openStatus != 0) return;
    FUZZ_CHECK(have.openStatus == want.openStatus);
    if (have.openStatus != 0) return;
    FUZZ_CHECK(std::memcmp(&have.info, &want.info, sizeof have.info) == 0);
    FUZZ_CHECK(have.rows.size() <= want.rows.size());
    for (size_t r = 0; r < have.rows.size(); ++r) FUZZ_CHECK(have.rows[r] == want.rows[r]);
    for (size_t r = 0; r < have.positions.size(); ++r) {
        if (!have.hasPosition[r]) continue;
        FUZZ_CHECK(r < want.positions.size() && want.hasPosition[r]);
        FUZZ_CHECK(have.positions[r] == want.positions[r]);
    }
    if (have.complete) FUZZ_CHECK(want.complete);
    // The host ended the reading itself.
    if (have.closedInside) return;
    if (!fuzzed.host.mayEndEarly()) {
        if (have.dataError) FUZZ_CHECK(want.dataError && have.errorRow == want.errorRow);
        if (!have.ranOut) FUZZ_CHECK(have.complete == want.complete && have.dataError == want.dataError);
        return;
    }
    // A failed read, or a refill whose seek back failed, is a data error at once, where the plain
    // run may still end a number normally and fail later, or not at all.
    if (have.dataError && want.dataError) FUZZ_CHECK(have.errorRow <= want.errorRow);
    if (!have.ranOut) FUZZ_CHECK(have.complete || have.dataError);
}

// A second open on a local file after any earlier decode behaves like an open on a fresh local file
// at the same position: the same refusal or the same rows, at positions shifted by the start.
void CheckSecondOpen(Session &used, const uint8_t *file) {
    const uint32_t start = ktpnm::LocalFileDataPosition(used.local);
    const uint32_t size = used.host.size;
    if (start > size) return;  // a wild restore may leave the local file past the end
    const uint32_t fileId = IdentifierOfFile(file + start, size - start);
    used.reopen(fileId);

    Session fresh(Session::ReferencePlanFor(fileId), file + start, size - start);
    fresh.host.cut = used.host.cut;
    fresh.run();

    const Outcome &have = used.outcome;
    const Outcome &want = fresh.outcome;
    FUZZ_CHECK(have.openStatus == want.openStatus);
    if (have.openStatus != 0) return;
    FUZZ_CHECK(std::memcmp(&have.info, &want.info, sizeof have.info) == 0);
    FUZZ_CHECK(have.rows == want.rows);
    FUZZ_CHECK(have.complete == want.complete && have.dataError == want.dataError);
    FUZZ_CHECK(have.errorRow == want.errorRow);
    FUZZ_CHECK(have.positions.size() == want.positions.size());
    for (size_t r = 0; r < have.positions.size(); ++r) {
        FUZZ_CHECK(have.hasPosition[r] == want.hasPosition[r]);
        if (have.hasPosition[r]) FUZZ_CHECK(have.positions[r] == start + want.positions[r]);
    }
}

// ---- The row routines against the per-pixel path -------------------------------------------------
//
// The row loop reads runs of the local file's buffer where it can; the exported per-pixel step
// reads one pixel at a time. The same host script, with the plan's read sizes and failures, a stop
// after every row and the plan's restores, must see the same of both after every step.

// A host that answers stop after every row and keeps what one step delivered. The steps never
// announce a section, so it is never described.
struct StepSink final : kthost::SoRoutineHost {
    size_t rowBytes = 0;
    std::vector<uint8_t> row;
    unsigned rows = 0, reports = 0, ends = 0;

    int16_t onNotify(int32_t code, int32_t, uint32_t, uint32_t) override {
        if (code == KT_NOTIFY_END) ++ends;
        return code == KT_NOTIFY_ROW_DONE ? KT_NOTIFY_STOP : 0;
    }
    void onBeginSection(int32_t, int32_t, int32_t, uint32_t, uint32_t) override {
        const bool sectionAnnounced = false;
        FUZZ_CHECK(sectionAnnounced);
    }
    void onReportError(int32_t, uint32_t, uint32_t) override { ++reports; }
    void onSetImageInfo(const ImageInfo *, uint32_t, uint32_t) override {
        const bool imageDescribed = false;
        FUZZ_CHECK(imageDescribed);
    }
    void onPutRow(const uint8_t *delivered, uint32_t, uint32_t) override {
        row.assign(delivered, delivered + rowBytes);
        ++rows;
    }
};

struct StepRecord {
    KtStatus status = 0;
    unsigned rows = 0, reports = 0, ends = 0;
    std::vector<uint8_t> row;
    SaveData point{};
    uint32_t stop = 0;
    int16_t bitsLeft = 0;
    uint8_t currentByte = 0;
    uint32_t hostCalls[4] = {};
    uint32_t hostPosition = 0;

    bool operator==(const StepRecord &o) const {
        return status == o.status && rows == o.rows && reports == o.reports && ends == o.ends && row == o.row &&
               std::memcmp(&point, &o.point, sizeof point) == 0 && stop == o.stop && bitsLeft == o.bitsLeft &&
               currentByte == o.currentByte && std::memcmp(hostCalls, o.hostCalls, sizeof hostCalls) == 0 &&
               hostPosition == o.hostPosition;
    }
};

enum class RowPath : uint8_t { Routines, Pixels };

// One KtStreamRead step made of dwGetPixel.
KtStatus StepByPixel(ProcData *proc, StepSink &sink) {
    if (proc->save.row >= proc->height) {
        ++sink.ends;
        return 0;
    }
    if (!kttest::ReadRowPixelByPixel(proc, sink.row)) {
        sink.row.clear();
        ++sink.reports;
        return -1;
    }
    ++sink.rows;
    ++proc->save.row;
    return 0;
}

constexpr unsigned kMaxSteps = 512;
constexpr size_t kMaxComparedRowBytes = size_t{1} << 16;

std::vector<StepRecord> StepThrough(const Plan &plan, const uint8_t *file, uint32_t size, RowPath path) {
    FuzzHost host;
    host.follow(plan, file, size);
    ProcData *proc = KtAllocProc();
    FUZZ_CHECK(proc != nullptr);
    LocalFile *local = nullptr;
    KtLocalUp(host.record(), &local, proc);
    StepSink sink;
    sink.install(proc, KtSetSoRtn, KtSetUser);

    std::vector<StepRecord> steps;
    auto record = [&](KtStatus status) {
        StepRecord r;
        r.status = status;
        r.rows = sink.rows;
        r.reports = sink.reports;
        r.ends = sink.ends;
        r.row = sink.row;
        if (proc->localFile != nullptr) KtStreamTell(nullptr, proc);
        KtGetData(&r.point, proc);
        r.stop = proc->stop;
        r.bitsLeft = proc->bitsLeft;
        r.currentByte = proc->currentByte;
        std::memcpy(r.hostCalls, host.calls, sizeof r.hostCalls);
        r.hostPosition = host.position;
        steps.push_back(std::move(r));
    };
    FileInfo info{};
    const KtStatus opened = KtStreamOpen(local, plan.fileId, 0, &info, proc);
    record(opened);
    if (opened == 0 && dwCalcBytesPerLine(proc) <= kMaxComparedRowBytes) {
        sink.rowBytes = dwCalcBytesPerLine(proc);
        SaveData saved[kMaxSavedPoints];
        unsigned savedCount = 0, restores = 0, failures = 0;
        for (unsigned n = 0; n < kMaxSteps && failures < 2 && sink.ends < 2; ++n) {
            sink.row.clear();
            if (plan.hostMoves) host.moveAway(plan.movesToEnd);
            const KtStatus status = path == RowPath::Routines ? KtStreamRead(nullptr, proc) : StepByPixel(proc, sink);
            if (status != 0) ++failures;
            record(status);
            if (Bit(plan.savePattern, n) && savedCount < kMaxSavedPoints) saved[savedCount++] = steps.back().point;
            if (Bit(plan.restorePattern, n) && savedCount > 0 && restores < kMaxRestores) {
                KtSetData(&saved[n % savedCount], proc);
                record(KtStreamSeek(nullptr, proc));
                ++restores;
            }
        }
    }
    if (opened == 0) KtStreamClose(nullptr, proc);
    HostFile *back = nullptr;
    KtLocalDown(local, &back);
    KtFreeProc(proc);
    return steps;
}

void ComparePixelPath(const Plan &plan, const uint8_t *file, uint32_t size) {
    const std::vector<StepRecord> have = StepThrough(plan, file, size, RowPath::Routines);
    const std::vector<StepRecord> want = StepThrough(plan, file, size, RowPath::Pixels);
    FUZZ_CHECK(have.size() == want.size());
    for (size_t i = 0; i < have.size(); ++i) FUZZ_CHECK(have[i] == want[i]);
}

// ---- Entry points called between the host's calls and from inside the routines ---------------------
//
// A host may call any entry point at any time, from inside the routines too. The planned call runs
// on a fresh instance over the plan's host, with the plan's stops. Whatever it does to the instance,
// a row is delivered only from the row buffer, whole, with no stop flag set, and only while the
// header fields are those of the last open; a read of an instance whose header has changed since
// delivers no row and reports code 2; a read of an instance that holds no stream calls nothing.

constexpr unsigned kMaxHostileRows = 1u << 12;

enum class HostileAt : uint8_t {
    BetweenReads,
    PutRow,
    RowNotice,
    ReportError,
    BeginSection,
    SetImageInfo,
    EndNotice,
    Everywhere
};

struct HostileHost final : kthost::SoRoutineHost {
    const Plan &plan;
    FuzzHost &file;
    ProcData *proc = nullptr;
    LocalFile *local = nullptr;
    FileInfo info{};
    uint32_t opened[5] = {};  // type, width, height, maxval and depth at the last open that succeeded
    unsigned moments = 0;     // moments of the planned kind so far
    bool calling = false;     // the planned call is under way: a routine it causes calls nothing more
    unsigned rows = 0, reports = 0, rowsAnswered = 0;

    HostileHost(const Plan &p, FuzzHost &f) : plan(p), file(f) {}

    HostileAt where() const { return static_cast<HostileAt>(plan.hostileWhere & 7u); }
    bool everyTime() const { return (plan.hostileWhere & 8u) != 0; }
    unsigned firstMoment() const { return plan.hostileWhere >> 4; }

    bool isOpen() const { return proc->rowBufferHandle != nullptr; }
    void recordOpen() {
        const uint32_t now[5] = {proc->type, proc->width, proc->height, proc->maxval, proc->depth};
        std::memcpy(opened, now, sizeof opened);
    }
    bool headerAsOpened() const {
        const uint32_t now[5] = {proc->type, proc->width, proc->height, proc->maxval, proc->depth};
        return std::memcmp(opened, now, sizeof opened) == 0;
    }

    // The planned call, at a moment of kind `at`.
    void moment(HostileAt at) {
        if (calling || (where() != at && where() != HostileAt::Everywhere)) return;
        const unsigned n = moments++;
        if (n < firstMoment() || (n > firstMoment() && !everyTime())) return;
        calling = true;
        callPlanned();
        calling = false;
    }

    void callPlanned();

    int16_t onNotify(int32_t code, int32_t, uint32_t, uint32_t) override {
        const bool rowDone = code == KT_NOTIFY_ROW_DONE;
        moment(rowDone ? HostileAt::RowNotice : HostileAt::EndNotice);
        if (!rowDone) return 0;
        // A host that sets the row counter back from inside the notice never reaches the end by
        // itself: past a budget of rows it stops after each.
        const unsigned n = rowsAnswered++;
        return Bit(plan.stopPattern, n) || n >= kMaxHostileRows ? KT_NOTIFY_STOP : 0;
    }
    void onBeginSection(int32_t, int32_t, int32_t, uint32_t, uint32_t) override { moment(HostileAt::BeginSection); }
    void onReportError(int32_t code, uint32_t, uint32_t) override {
        FUZZ_CHECK(code == KT_ERROR_BAD_VARIANT || code == KT_ERROR_DATA_ENDED);
        ++reports;
        moment(HostileAt::ReportError);
    }
    void onSetImageInfo(const ImageInfo *, uint32_t, uint32_t) override { moment(HostileAt::SetImageInfo); }
    void onPutRow(const uint8_t *row, uint32_t, uint32_t) override {
        FUZZ_CHECK(isOpen() && row == proc->rowBuffer);
        FUZZ_CHECK(proc->stop == 0 || proc->width == 0);
        FUZZ_CHECK(headerAsOpened());
        // Every byte of the row is there to be read.
        std::vector<uint8_t> bytes(row, row + proc->bytesPerRow);
        FUZZ_CHECK(bytes.size() == proc->bytesPerRow);
        ++rows;
        moment(HostileAt::PutRow);
    }

    // One read as the host makes it, checked against what the instance was before it.
    bool read() {
        const bool open = isOpen();
        const bool changed = open && !headerAsOpened();
        uint32_t callsBefore[4];
        std::memcpy(callsBefore, file.calls, sizeof callsBefore);
        const unsigned rowsBefore = rows, reportsBefore = reports;
        const KtStatus status = KtStreamRead(nullptr, proc);
        FUZZ_CHECK(status == 0 || status == -1);
        if (!open) {
            FUZZ_CHECK(status == -1 && rows == rowsBefore && reports == reportsBefore);
            FUZZ_CHECK(std::memcmp(callsBefore, file.calls, sizeof callsBefore) == 0);
        }
        // A call made from inside its report may report again.
        if (changed) FUZZ_CHECK(status == -1 && rows == rowsBefore && reports > reportsBefore);
        return status == 0;
    }
};

// The calls a host may make from anywhere, by the plan's index (0: none).
void HostileHost::callPlanned() {
    switch (plan.hostileCall % 17u) {
        case 0: break;
        case 1: GetPbmHeader(proc); break;
        case 2: dwGetInt(proc); break;
        case 3: iGetFirstNonWS(proc); break;
        case 4: dwGetPixel(proc); break;
        case 5: FUZZ_CHECK(InitProcData(proc) == 0); break;
        case 6: FUZZ_CHECK(InitSaveData(proc) == proc); break;
        case 7: dwCalcBytesPerLine(proc); break;
        case 8: FUZZ_CHECK(KtStreamSection(nullptr, proc) == 0); break;
        case 9: FUZZ_CHECK(KtStreamTell(nullptr, proc) == 0 || proc->localFile == nullptr); break;
        case 10: KtStreamSeek(nullptr, proc); break;
        case 11: KtSetData(&plan.wildRecord, proc); break;
        case 12: read(); break;
        case 13:
            if (KtStreamOpen(local, plan.fileId, 0, &info, proc) == 0) recordOpen();
            break;
        case 14: KtStreamClose(nullptr, proc); break;
        case 15: {
            SaveData out{};
            KtGetData(&out, proc);
            break;
        }
        case 16: {
            // Calls with null pointers, which must answer without a write.
            FUZZ_CHECK(KtStreamRead(nullptr, nullptr) == -1);
            FUZZ_CHECK(KtStreamOpen(local, plan.fileId, 0, nullptr, proc) == -1);
            KtGetData(nullptr, proc);
            KtSetData(nullptr, proc);
            FUZZ_CHECK(KtGetInfo(nullptr, KT_QUERY_BUILD_DATE) == 0);
            break;
        }
    }
}

void RunHostileCalls(const Plan &plan, const uint8_t *file, uint32_t size) {
    FuzzHost fileHost;
    fileHost.follow(plan, file, size);
    HostileHost host(plan, fileHost);
    host.proc = KtAllocProc();
    FUZZ_CHECK(host.proc != nullptr);
    KtLocalUp(fileHost.record(), &host.local, host.proc);
    FUZZ_CHECK(host.local != nullptr);
    host.install(host.proc, KtSetSoRtn, KtSetUser);

    const KtStatus opened = KtStreamOpen(host.local, plan.fileId, 0, &host.info, host.proc);
    FUZZ_CHECK(opened == 0 || opened == -1);
    if (opened == 0) host.recordOpen();
    host.moment(HostileAt::BetweenReads);
    KtStreamSection(nullptr, host.proc);
    for (unsigned n = 0; n < kMaxSteps; ++n) {
        host.moment(HostileAt::BetweenReads);
        if (plan.hostMoves) fileHost.moveAway(plan.movesToEnd);
        // A few reads more than the image needs: after its end, an error or a refusal.
        const unsigned rowsBefore = host.rows;
        const bool read = host.read();
        if (n > 2 && (!read || host.rows == rowsBefore)) break;
    }
    host.moment(HostileAt::BetweenReads);
    KtStreamClose(nullptr, host.proc);
    HostFile *back = nullptr;
    FUZZ_CHECK(KtLocalDown(host.local, &back) == fileHost.record());
    KtFreeProc(host.proc);
}

}  // namespace

// The fuzzed platform hands out blocks of up to 64 MiB, as a host has less than the 4 GiB a header
// may claim for one row: a larger row buffer cannot be obtained and the open refuses the file. Left
// unlimited, such rows are legal but cost AddressSanitizer a gigabyte of bookkeeping per run.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=64"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlSize || size - kControlSize > UINT32_MAX) return 0;
    const uint8_t *file = data + kControlSize;
    const auto fileSize = static_cast<uint32_t>(size - kControlSize);
    const Plan plan = ReadPlan(data, file, fileSize);

    Session image(ReferencePlan(plan), file, fileSize);
    image.run();
    Session fuzzed(plan, file, fileSize);
    fuzzed.imageRows = &image.outcome.rows;
    fuzzed.run();

    if (!fuzzed.host.mayMislead()) {
        if (fuzzed.host.cut) {
            // A lasting read failure is compared with the same file cut where the failing read began.
            Session reference(ReferencePlan(plan), file, fuzzed.host.size);
            reference.run();
            CompareWithReference(fuzzed, reference.outcome);
        } else {
            CompareWithReference(fuzzed, image.outcome);
        }
    }
    // Only an open that stored the local file leaves a position to open again from.
    if (fuzzed.proc->localFile != nullptr) CheckSecondOpen(fuzzed, file);
    ComparePixelPath(plan, file, fileSize);
    if (plan.hostileCall != 0) RunHostileCalls(plan, file, fileSize);
    return 0;
}
