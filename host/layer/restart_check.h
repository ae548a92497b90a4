// Checking the filter's restart points while an image is read: a point is recorded after every
// KtStreamRead call; afterwards a spread of them (the first, the last and some between) is restored
// and the rows that follow must come again byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layer/session.h"

namespace kthost {

class RestartCheck final : public RowConsumer {
public:
    // `rowsPerCall` is how often the read stops, and so how often a point is recorded.
    RestartCheck(FilterSession &session, RowConsumer &rows, uint32_t rowsPerCall);

    // Reads the whole image, handing every row on to `rows` and recording the points. The session
    // must be described. Returns false when the read failed (the session says why) or a recorded
    // point does not name the row it was taken at (mismatch() says so).
    bool read();
    // Restores the chosen points, latest first, and compares what comes. Returns false with
    // mismatch() set on the first difference.
    bool verify();

    const std::string &mismatch() const { return mismatch_; }
    std::size_t pointsRecorded() const { return points_.size(); }
    std::size_t pointsRestored() const { return restored_; }
    std::string failure() const override { return rows_.failure(); }

private:
    struct Window {
        uint32_t firstRow;
        std::vector<std::vector<uint8_t>> rows;
    };
    bool row(uint32_t index, const uint8_t *bytes, std::size_t size) override;
    void record();
    bool verifyWindow(const Window &window);

    FilterSession &session_;
    RowConsumer &rows_;
    uint32_t rowsPerCall_;
    std::vector<SaveData> points_;  // points_[k] was taken after k calls
    std::vector<Window> windows_;   // the rows after each chosen point
    std::string mismatch_;
    std::size_t restored_ = 0;
};

}  // namespace kthost
