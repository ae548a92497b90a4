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

namespace ktview {
namespace {

constexpr std::size_t kDictionaryBytes = 32 * 1024;  // deflate's window
constexpr std::size_t kOutputBuffer = 64 * 1024;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;

int ZlibLevel(int level) { return level < 0 ? Z_DEFAULT_COMPRESSION : level; }

// Filtered rows compress best with matches favoured less than in text; unfiltered rows (palette
// images, depths below 8 bits) as any data.
int ZlibStrategy(PngFilterChoice filter) {
    return filter == PngFilterChoice::Adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY;
}

std::string ZlibFailure(int code, const z_stream &z) {
    if (code == Z_MEM_ERROR) return "out of memory";
    return "zlib failed: " + (z.msg != nullptr ? std::string(z.msg) : std::to_string(code));
}

// Hands `size` bytes to deflate with `flush`, appending what it writes to `out` from `*used` on;
// when `out` is full, `makeRoom` empties or grows it, or returns false to stop. Returns zlib's
// failure code, Z_OK, or Z_ERRNO when makeRoom stopped.
template <typename MakeRoom>
int DeflateInto(z_stream &z, const uint8_t *data, std::size_t size, int flush, std::vector<uint8_t> &out,
                std::size_t *used, MakeRoom makeRoom) {
    for (;;) {
        const uInt step = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        z.next_in = const_cast<Bytef *>(data);
        z.avail_in = step;
        const int stepFlush = step == size ? flush : Z_NO_FLUSH;
        for (;;) {
            if (*used == out.size() && !makeRoom()) return Z_ERRNO;
            z.next_out = out.data() + *used;
            z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - *used, UINT_MAX));
            const uInt room = z.avail_out;
            const int code = deflate(&z, stepFlush);
            *used += room - z.avail_out;
            if (code == Z_STREAM_END) break;
            if (code != Z_OK && code != Z_BUF_ERROR) return code;
            if (z.avail_out != 0 && z.avail_in == 0 && stepFlush != Z_FINISH) break;
        }
        data += step;
        size -= step;
        if (size == 0) return Z_OK;
    }
}

// One stream, compressed by the calling thread as the rows come.
class SerialDeflater final : public RowDeflater {
public:
    SerialDeflater(const RowDeflateSettings &settings, CompressedSink sink)
        : settings_(settings),
          sink_(std::move(sink)),
          above_(settings.rowBytes),
          filtered_(settings.rowBytes + 1),
          trial_(settings.rowBytes + 1),
          out_(kOutputBuffer) {
        const int code = deflateInit2(&z_, ZlibLevel(settings.level), Z_DEFLATED, kWindowBits, kMemoryLevel,
                                      ZlibStrategy(settings.filter));
        if (code == Z_OK) {
            ready_ = true;
        } else {
            failure_ = ZlibFailure(code, z_);
        }
    }
    ~SerialDeflater() override {
        if (ready_) deflateEnd(&z_);
    }

    bool row(const uint8_t *samples) override {
        if (!ready_ || failed_) return false;
        const std::size_t size = settings_.rowBytes;
        FilterRow(settings_.filter, samples, rows_ > 0 ? above_.data() : nullptr, size, settings_.distance,
                  filtered_.data(), trial_.data());
        if (settings_.filter != PngFilterChoice::None) std::memcpy(above_.data(), samples, size);
        ++rows_;
        return compress(filtered_.data(), size + 1, Z_NO_FLUSH);
    }

    bool finish() override {
        if (!ready_ || failed_) return false;
        return compress(nullptr, 0, Z_FINISH) && (used_ == 0 || hand());
    }

    std::string failure() const override { return failure_; }

private:
    bool compress(const uint8_t *data, std::size_t size, int flush) {
        const int code = DeflateInto(z_, data, size, flush, out_, &used_, [this] { return hand(); });
        if (code == Z_ERRNO) return false;
        if (code != Z_OK) return fail(ZlibFailure(code, z_));
        return true;
    }
    bool hand() {
        const std::size_t size = used_;
        used_ = 0;
        return sink_(out_.data(), size) || fail("");
    }
    bool fail(std::string why) {
        failed_ = true;
        failure_ = std::move(why);
        return false;
    }

    RowDeflateSettings settings_;
    CompressedSink sink_;
    z_stream z_{};
    bool ready_ = false;
    bool failed_ = false;
    std::string failure_;
    uint32_t rows_ = 0;
    std::vector<uint8_t> above_, filtered_, trial_, out_;
    std::size_t used_ = 0;
};

// The rows of a piece of the stream and, once compressed, its deflate bytes.
struct Piece {
    enum class State { Free, Filling, Ready, Working, Done };
    State state = State::Free;
    uint64_t index = 0;    // its place in the stream
    uint32_t start = 0;    // the image row of its first own row
    uint32_t context = 0;  // rows before that, for the dictionary and the row above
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
struct PieceCompressor {
    z_stream z{};
    bool ready = false;
    std::vector<uint8_t> filtered, trial, dictionary;

    PieceCompressor() = default;
    PieceCompressor(const PieceCompressor &) = delete;
    PieceCompressor &operator=(const PieceCompressor &) = delete;
    ~PieceCompressor() {
        if (ready) deflateEnd(&z);
    }
};

class PieceDeflater final : public RowDeflater {
public:
    PieceDeflater(const RowDeflateSettings &settings, unsigned helpers, CompressedSink sink)
        : settings_(settings),
          sink_(std::move(sink)),
          rowsPerPiece_(RowsPerPiece(settings)),
          dictionaryRows_(DictionaryRows(settings.rowBytes)),
          slots_(helpers + 2) {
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
    static uint32_t DictionaryRows(std::size_t rowBytes) {
        return static_cast<uint32_t>((kDictionaryBytes + rowBytes) / (rowBytes + 1));
    }
    // The bytes one piece holds at most: its rows and about as much again compressed.
    static std::size_t SlotBytes(const RowDeflateSettings &settings) {
        const std::size_t rowBytes = settings.rowBytes;
        const std::size_t rows = RowsPerPiece(settings);
        return (DictionaryRows(rowBytes) + 1 + rows) * rowBytes + rows * (rowBytes + 1);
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
    // context: the rows before it, from the piece before (whose slot is a different one, and
    // whose rows stay as they are until its slot is taken again).
    bool beginPiece() {
        Piece &piece = slot(submitted_);
        if (!advanceUntil([&piece] { return piece.state == Piece::State::Free; })) return false;
        const std::size_t rowBytes = settings_.rowBytes;
        piece.index = submitted_;
        piece.start = rowsTaken_;
        piece.context = std::min(rowsTaken_, dictionaryRows_ + 1);
        piece.ownRows = 0;
        piece.last = false;
        piece.failure.clear();
        piece.rows.resize((std::size_t{dictionaryRows_} + 1 + rowsPerPiece_) * rowBytes);
        if (piece.context > 0) {
            const Piece &before = slot(submitted_ - 1);
            const std::size_t from = std::size_t{before.context + before.ownRows - piece.context} * rowBytes;
            std::memcpy(piece.rows.data(), before.rows.data() + from, std::size_t{piece.context} * rowBytes);
        }
        piece.state = Piece::State::Filling;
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

    bool writeHeader() {
        const int level = settings_.level < 0 ? 6 : settings_.level;
        const unsigned speed = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned header = (0x78u << 8) | (speed << 6);
        header += 31 - header % 31;
        const uint8_t bytes[2] = {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
        return sink_(bytes, sizeof bytes) || fail("");
    }

    void help() {
        PieceCompressor compressor;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Piece *work = nullptr;
            changed_.wait(lock, [&] { return stopping_ || (work = claimReady()) != nullptr; });
            if (work == nullptr) return;
            lock.unlock();
            compressAndMark(*work, compressor);
            lock.lock();
        }
    }

    void compressAndMark(Piece &piece, PieceCompressor &compressor) {
        std::string failure;
        try {
            failure = compress(piece, compressor);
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
    std::string compress(Piece &piece, PieceCompressor &c) const {
        const std::size_t rowBytes = settings_.rowBytes;
        const std::size_t filteredBytes = rowBytes + 1;
        int code = Z_OK;
        if (!c.ready) {
            code = deflateInit2(&c.z, ZlibLevel(settings_.level), Z_DEFLATED, -kWindowBits, kMemoryLevel,
                                ZlibStrategy(settings_.filter));
            if (code != Z_OK) return ZlibFailure(code, c.z);
            c.ready = true;
            c.filtered.resize(filteredBytes);
            c.trial.resize(filteredBytes);
        } else if ((code = deflateReset(&c.z)) != Z_OK) {
            return ZlibFailure(code, c.z);
        }
        auto rowAt = [&](uint32_t i) { return piece.rows.data() + std::size_t{i} * rowBytes; };
        auto filter = [&](uint32_t i, uint8_t *out) {
            FilterRow(settings_.filter, rowAt(i), i > 0 ? rowAt(i - 1) : nullptr, rowBytes, settings_.distance, out,
                      c.trial.data());
        };
        // The context's first row only serves as the row above, unless the context starts the image.
        const uint32_t firstFiltered = piece.start == piece.context ? 0 : 1;
        if (piece.context > firstFiltered) {
            c.dictionary.resize(std::size_t{piece.context - firstFiltered} * filteredBytes);
            for (uint32_t i = firstFiltered; i < piece.context; ++i) {
                filter(i, c.dictionary.data() + std::size_t{i - firstFiltered} * filteredBytes);
            }
            const std::size_t length = std::min(c.dictionary.size(), kDictionaryBytes);
            code = deflateSetDictionary(&c.z, c.dictionary.data() + c.dictionary.size() - length,
                                        static_cast<uInt>(length));
            if (code != Z_OK) return ZlibFailure(code, c.z);
        }
        if (piece.out.empty()) piece.out.resize(deflateBound(&c.z, rowsPerPiece_ * filteredBytes) + 64);
        piece.outSize = 0;
        // The bound holds for the rows; the flush markers may need a little more.
        auto grow = [&piece] {
            piece.out.resize(piece.out.size() + piece.out.size() / 4 + kOutputBuffer);
            return true;
        };
        uLong adler = adler32_z(0, nullptr, 0);
        for (uint32_t i = piece.context; i < piece.context + piece.ownRows; ++i) {
            filter(i, c.filtered.data());
            adler = adler32_z(adler, c.filtered.data(), filteredBytes);
            code = DeflateInto(c.z, c.filtered.data(), filteredBytes, Z_NO_FLUSH, piece.out, &piece.outSize, grow);
            if (code != Z_OK) return ZlibFailure(code, c.z);
        }
        code = DeflateInto(c.z, nullptr, 0, piece.last ? Z_FINISH : Z_SYNC_FLUSH, piece.out, &piece.outSize, grow);
        if (code != Z_OK) return ZlibFailure(code, c.z);
        piece.adler = static_cast<uint32_t>(adler);
        piece.filteredBytes = uint64_t{piece.ownRows} * filteredBytes;
        return {};
    }

    bool fail(std::string why) {
        failed_ = true;
        if (failure_.empty()) failure_ = std::move(why);
        return false;
    }

    RowDeflateSettings settings_;
    CompressedSink sink_;
    const uint32_t rowsPerPiece_;
    const uint32_t dictionaryRows_;
    std::vector<Piece> slots_;
    std::vector<std::thread> helpers_;
    PieceCompressor own_;  // for the pieces this thread compresses itself

    // Guarded by mutex_: every piece's state, submitted_, written_, stopping_.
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
    if (helpers == 0) return std::make_unique<SerialDeflater>(settings, std::move(sink));
    return std::make_unique<PieceDeflater>(settings, helpers, std::move(sink));
}

}  // namespace ktview
