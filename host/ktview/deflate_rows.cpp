#include "ktview/deflate_rows.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ktview/deflate_piece.h"

namespace ktview {
namespace {

// The rows of a piece of the stream and, once compressed, its deflate bytes.
struct Piece {
    enum class State { Free, Filling, Ready, Working, Done };
    State state = State::Free;
    uint64_t index = 0;    // its place in the stream
    uint32_t start = 0;    // the image row of its first own row
    uint32_t context = 0;  // rows before that, for priming and the row above
    uint32_t ownRows = 0;
    bool last = false;
    std::vector<uint8_t> rows;  // unfiltered: the context rows, then its own
    std::vector<uint8_t> out;
    std::size_t outSize = 0;
    uint32_t adler = 0;  // of its own filtered rows
    uint64_t filteredBytes = 0;
    std::string failure;
};

// What one thread needs to compress pieces.
struct PieceWorker {
    PieceCompressor compressor;
    std::vector<uint8_t> filtered, trial;
    explicit PieceWorker(const RowDeflateSettings &settings)
        : compressor(settings.level, settings.filter != PngFilterChoice::None,
                     uint64_t{settings.height} * (settings.rowBytes + 1)) {}
};

class PieceDeflater final : public RowDeflater {
public:
    PieceDeflater(const RowDeflateSettings &settings, unsigned helpers, CompressedSink sink)
        : settings_(settings),
          sink_(std::move(sink)),
          rowsPerPiece_(RowsPerPiece(settings)),
          contextRows_(ContextRows(settings.rowBytes)),
          slots_(helpers == 0 ? 1 : helpers + 2),
          own_(settings) {
        for (unsigned i = 0; i < helpers; ++i) {
            try {
                helpers_.emplace_back([this] { help(); });
            } catch (const std::system_error &) {
                break;  // the caller's thread compresses too, so fewer helpers only take longer
            }
        }
    }

    ~PieceDeflater() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread &t : helpers_) t.join();
    }

    static uint32_t RowsPerPiece(const RowDeflateSettings &settings) {
        const std::size_t rows = settings.pieceBytes / (settings.rowBytes + 1);
        return static_cast<uint32_t>(std::max<std::size_t>(1, std::min<std::size_t>(rows, UINT32_MAX)));
    }
    // The rows before a piece that its thread filters again: those whose filtered bytes prime the
    // compressor, and one more as the row above the first of them.
    static uint32_t ContextRows(std::size_t rowBytes) {
        const std::size_t priming = PieceCompressor::PrimingBytes();
        return static_cast<uint32_t>((priming + rowBytes) / (rowBytes + 1)) + 1;
    }
    // The bytes one piece holds at most: its rows and about as much again compressed.
    static std::size_t SlotBytes(const RowDeflateSettings &settings) {
        const std::size_t rowBytes = settings.rowBytes;
        const std::size_t rows = RowsPerPiece(settings);
        return (ContextRows(rowBytes) + rows) * rowBytes + rows * (rowBytes + 1);
    }

    bool row(const uint8_t *samples) override {
        if (failed_) return false;
        if (current_ == nullptr && !beginPiece()) return false;
        Piece &piece = *current_;
        std::memcpy(piece.rows.data() + std::size_t{piece.context + piece.ownRows} * settings_.rowBytes, samples,
                    settings_.rowBytes);
        ++piece.ownRows;
        ++rowsTaken_;
        if (piece.ownRows == rowsPerPiece_ || rowsTaken_ == settings_.height) submit();
        return writeFinished();
    }

    bool finish() override {
        if (failed_) return false;
        if (rowsTaken_ != settings_.height) return fail("the image ended before its last row");
        if (!advanceUntil([this] { return written_ == submitted_; })) return false;
        const uint8_t trailer[4] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                                    static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
        return sink_(trailer, sizeof trailer) || fail("");
    }

    std::string failure() const override { return failure_; }

private:
    Piece &slot(uint64_t index) { return slots_[static_cast<std::size_t>(index % slots_.size())]; }

    // Takes the slot of the next piece, once the piece that held it is written, and fills in its
    // context: the last rows of the piece before, which stay as they are until their slot is
    // filled again (and which, where there is only one slot, are this slot's own last rows).
    bool beginPiece() {
        Piece &piece = slot(submitted_);
        if (!advanceUntil([&piece] { return piece.state == Piece::State::Free; })) return false;
        const std::size_t rowBytes = settings_.rowBytes;
        const uint32_t context = std::min(rowsTaken_, contextRows_);
        if (context > 0) {
            const Piece &before = slot(submitted_ - 1);
            const std::size_t from = std::size_t{before.context + before.ownRows - context} * rowBytes;
            piece.rows.resize((std::size_t{contextRows_} + rowsPerPiece_) * rowBytes);
            std::memmove(piece.rows.data(), before.rows.data() + from, std::size_t{context} * rowBytes);
        } else {
            piece.rows.resize((std::size_t{contextRows_} + rowsPerPiece_) * rowBytes);
        }
        piece.start = rowsTaken_;
        piece.context = context;
        piece.ownRows = 0;
        piece.last = false;
        piece.failure.clear();
        {
            // The helpers look at every slot's state and place when they look for work.
            std::lock_guard<std::mutex> lock(mutex_);
            piece.index = submitted_;
            piece.state = Piece::State::Filling;
        }
        current_ = &piece;
        return true;
    }

    void submit() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_->last = rowsTaken_ == settings_.height;
            current_->state = Piece::State::Ready;
            ++submitted_;
        }
        current_ = nullptr;
        changed_.notify_all();
    }

    // The earliest piece waiting for a thread, taken; null when none waits. Needs the lock.
    Piece *claimReady() {
        Piece *earliest = nullptr;
        for (Piece &p : slots_) {
            if (p.state == Piece::State::Ready && (earliest == nullptr || p.index < earliest->index)) earliest = &p;
        }
        if (earliest != nullptr) earliest->state = Piece::State::Working;
        return earliest;
    }

    // Writes finished pieces, compresses waiting ones on this thread and otherwise waits for the
    // helpers, until `done` holds (judged under the lock).
    template <typename Done>
    bool advanceUntil(Done done) {
        for (;;) {
            if (!writeFinished()) return false;
            Piece *work = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (done()) return true;
                work = claimReady();
                if (work == nullptr) {
                    changed_.wait(lock, [this] { return headIsDone(); });
                    continue;
                }
            }
            compressAndMark(*work, own_);
        }
    }

    // Needs the lock.
    bool headIsDone() { return written_ < submitted_ && slot(written_).state == Piece::State::Done; }

    // Hands the finished pieces at the head of the stream to the sink, in order.
    bool writeFinished() {
        for (;;) {
            Piece *head = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!headIsDone()) return true;
                head = &slot(written_);
            }
            if (!head->failure.empty()) return fail(head->failure);
            if (written_ == 0 && !writeHeader()) return false;
            if (!sink_(head->out.data(), head->outSize)) return fail("");
            adler_ =
                static_cast<uint32_t>(adler32_combine(adler_, head->adler, static_cast<z_off_t>(head->filteredBytes)));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                head->state = Piece::State::Free;
                ++written_;
            }
        }
    }

    // The zlib header: deflate with a 32 KiB window, and the level's class in zlib's terms.
    bool writeHeader() {
        const int level = settings_.level < 0 ? 6 : settings_.level;
        const unsigned speed = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned header = (0x78u << 8) | (speed << 6);
        header += 31 - header % 31;
        const uint8_t bytes[2] = {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
        return sink_(bytes, sizeof bytes) || fail("");
    }

    void help() {
        PieceWorker worker(settings_);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Piece *work = nullptr;
            changed_.wait(lock, [&] { return stopping_ || (work = claimReady()) != nullptr; });
            if (work == nullptr) return;
            lock.unlock();
            compressAndMark(*work, worker);
            lock.lock();
        }
    }

    void compressAndMark(Piece &piece, PieceWorker &worker) {
        std::string failure;
        try {
            failure = compress(piece, worker);
        } catch (const std::bad_alloc &) {
            failure = "out of memory";  // the piece's failure ends the PNG, on the thread that writes it
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            piece.failure = std::move(failure);
            piece.state = Piece::State::Done;
        }
        changed_.notify_all();
    }

    // Filters and compresses one piece; returns why it failed, or nothing.
    std::string compress(Piece &piece, PieceWorker &w) const {
        const std::size_t rowBytes = settings_.rowBytes;
        const std::size_t filteredBytes = rowBytes + 1;
        // The context's first row only serves as the row above, unless the context starts the image.
        const uint32_t firstFiltered = piece.start == piece.context ? 0 : 1;
        const uint32_t end = piece.context + piece.ownRows;
        w.filtered.resize(std::size_t{end - firstFiltered} * filteredBytes);
        w.trial.resize(filteredBytes);
        auto rowAt = [&](uint32_t i) { return piece.rows.data() + std::size_t{i} * rowBytes; };
        for (uint32_t i = firstFiltered; i < end; ++i) {
            FilterRow(settings_.filter, rowAt(i), i > 0 ? rowAt(i - 1) : nullptr, rowBytes, settings_.distance,
                      w.filtered.data() + std::size_t{i - firstFiltered} * filteredBytes, w.trial.data());
        }
        const std::size_t priming = std::size_t{piece.context - firstFiltered} * filteredBytes;
        const uint8_t *own = w.filtered.data() + priming;
        const std::size_t ownBytes = std::size_t{piece.ownRows} * filteredBytes;
        piece.adler = static_cast<uint32_t>(adler32_z(adler32_z(0, nullptr, 0), own, ownBytes));
        piece.filteredBytes = ownBytes;
        return w.compressor.compress(own, ownBytes, priming, piece.last, &piece.out, &piece.outSize);
    }

    bool fail(std::string why) {
        failed_ = true;
        if (failure_.empty()) failure_ = std::move(why);
        return false;
    }

    const RowDeflateSettings settings_;
    CompressedSink sink_;
    const uint32_t rowsPerPiece_;
    const uint32_t contextRows_;
    std::vector<Piece> slots_;
    std::vector<std::thread> helpers_;
    PieceWorker own_;  // for the pieces this thread compresses itself

    // Guarded by mutex_: every piece's state and index, submitted_, written_, stopping_.
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t submitted_ = 0;  // pieces handed to the threads
    uint64_t written_ = 0;    // pieces handed to the sink
    bool stopping_ = false;

    // Only the caller's thread uses these.
    Piece *current_ = nullptr;
    uint32_t rowsTaken_ = 0;
    uint32_t adler_ = 1;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace

unsigned UsefulHelpers(const RowDeflateSettings &settings) {
    if (settings.height <= PieceDeflater::RowsPerPiece(settings)) return 0;
    const std::size_t slots = kWindowBytes / PieceDeflater::SlotBytes(settings);
    return slots < 3 ? 0 : static_cast<unsigned>(std::min<std::size_t>(slots - 2, UINT_MAX));
}

std::unique_ptr<RowDeflater> MakeRowDeflater(const RowDeflateSettings &settings, unsigned helpers,
                                             CompressedSink sink) {
    return std::make_unique<PieceDeflater>(settings, helpers, std::move(sink));
}

}  // namespace ktview
