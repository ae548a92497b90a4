/*
 * Reads an image while saving the filter's state after every read call, then returns to some of
 * those states and checks that the same rows come again. read must succeed before verify runs: it
 * picks the rows to test, passes each row on to the real consumer and keeps copies of the few that
 * follow each chosen point. verify restores those points and reads on from each into a comparer.
 * Both stop at the first problem.
 */
#include "layer/restart_check.h"

#include <algorithm>
#include <cstring>

namespace kthost {
namespace {

// Points restored between the first and the last, and rows compared after each.
constexpr uint32_t kPointsBetween = 6;
constexpr uint32_t kRowsCompared = 2;

// Compares the rows that come after a restore with the ones kept from the first pass.
class WindowComparer final : public RowConsumer {
public:
    explicit WindowComparer(const std::vector<std::vector<uint8_t>> &want, uint32_t firstRow)
        : want_(want), firstRow_(firstRow) {}

    // Returns true even on a difference, so the session sees no consumer failure and verifyWindow
    // can name the row itself. The test of `k` comes first because it guards the indexing of
    // want_.
    bool row(uint32_t index, const uint8_t *bytes, std::size_t size) override {
        std::size_t k = received_++;
        if (!differs_ && (k >= want_.size() || index != firstRow_ + k || size != want_[k].size() ||
                          std::memcmp(bytes, want_[k].data(), size) != 0)) {
            differs_ = true;
            differingRow_ = index;
        }
        return true;
    }

    std::size_t received() const { return received_; }
    bool differs() const { return differs_; }
    uint32_t differingRow() const { return differingRow_; }

private:
    const std::vector<std::vector<uint8_t>> &want_;
    uint32_t firstRow_;
    std::size_t received_ = 0;
    bool differs_ = false;
    uint32_t differingRow_ = 0;
};

}  // namespace

// With 0 the session would never stop between rows and read would divide by zero, so 0 becomes 1.
RestartCheck::RestartCheck(FilterSession &session, RowConsumer &rows, uint32_t rowsPerCall)
    : session_(session), rows_(rows), rowsPerCall_(rowsPerCall == 0 ? 1 : rowsPerCall) {}

bool RestartCheck::read() {
    const uint32_t height = session_.layout().height;
    // Points exist at every multiple of rowsPerCall and at the end; choose a spread of them.
    std::vector<uint32_t> chosen = {0, height};
    const uint32_t calls = height / rowsPerCall_;
    for (uint32_t i = 1; i <= kPointsBetween; ++i) {
        // Rounds down to a whole call, where a point exists. With height 100 and 10 rows per call,
        // i from 1 to 6 gives calls 1, 2, 4, 5, 7 and 8, so rows 10, 20, 40, 50, 70 and 80.
        uint32_t row = static_cast<uint32_t>(static_cast<uint64_t>(calls) * i / (kPointsBetween + 1)) * rowsPerCall_;
        if (row > 0 && row < height) chosen.push_back(row);
    }
    std::sort(chosen.begin(), chosen.end());
    // Short images repeat a row: height 5 with 2 rows per call gives 0, 2, 2, 2, 5, which leaves
    // 0, 2, 5.
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (uint32_t row : chosen) windows_.push_back({row, {}});

    // Taken before the first call, so that the index in points_ equals the number of calls made.
    record();
    ReadOptions options;
    options.rowsPerCall = rowsPerCall_;
    options.afterEachCall = [this] { record(); };
    if (!session_.readRows(*this, options)) return false;
    for (std::size_t k = 0; k < points_.size(); ++k) {
        // The last call may bring fewer rows, hence the cap: height 10 with 4 rows per call
        // expects 0, 4, 8, 10.
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(k) * rowsPerCall_, height));
        if (points_[k].row != static_cast<uint16_t>(want)) {
            mismatch_ = Format("the restart point taken after row %u records row %u", want, points_[k].row);
            return false;
        }
    }
    return true;
}

void RestartCheck::record() { points_.push_back(session_.restartPoint()); }

bool RestartCheck::row(uint32_t index, const uint8_t *bytes, std::size_t size) {
    for (Window &window : windows_) {
        if (index >= window.firstRow && index < window.firstRow + kRowsCompared) {
            // Copied because the bytes are valid only during the call. Windows overlap when points
            // are one row apart, so one row can enter two of them.
            window.rows.emplace_back(bytes, bytes + size);
        }
    }
    return rows_.row(index, bytes, size);
}

bool RestartCheck::verify() {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (!verifyWindow(*it)) return false;
        ++restored_;
    }
    return true;
}

bool RestartCheck::verifyWindow(const Window &window) {
    const uint32_t height = session_.layout().height;
    // The point recorded after firstRow / rowsPerCall calls (the last one for the end).
    std::size_t k = window.firstRow >= height ? points_.size() - 1 : window.firstRow / rowsPerCall_;
    const SaveData &point = points_[k];
    const std::string where = window.firstRow >= height ? std::string("the end") : Format("row %u", window.firstRow);
    if (!session_.restore(point)) {
        mismatch_ = "cannot go back to " + where + ": " + session_.failure().message;
        return false;
    }
    WindowComparer comparer(window.rows, window.firstRow);
    ReadOptions options;
    // The window at the end has no rows, and a limit of 0 means no limit, so that read runs on to
    // the end notice, which the last check asks for.
    options.rowLimit = static_cast<uint32_t>(window.rows.size());
    if (!session_.readRows(comparer, options)) {
        mismatch_ = "after going back to " + where + ", reading failed: " + session_.failure().message;
        return false;
    }
    if (comparer.differs()) {
        mismatch_ =
            Format("after going back to %s, row %u came back different", where.c_str(), comparer.differingRow() + 1);
        return false;
    }
    if (comparer.received() != window.rows.size()) {
        mismatch_ = Format("after going back to %s, the filter delivered %zu rows instead of %zu", where.c_str(),
                           comparer.received(), window.rows.size());
        return false;
    }
    if (window.rows.empty() && !session_.ended()) {
        mismatch_ = "after going back to " + where + ", the filter did not send the end notice";
        return false;
    }
    return true;
}

}  // namespace kthost
