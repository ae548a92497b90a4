// Standard error, shared by the jobs: whole lines written at once, and a progress line that is
// redrawn beneath them when standard error is a terminal.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace ktview {

class Console {
public:
    // With `showProgress` false, progress() does nothing.
    explicit Console(bool showProgress);
    ~Console();

    void line(const std::string &text);
    // Writes `lines`, then draws `progressText` beneath them (when not empty), at once: each state of
    // the progress line is drawn once, after the lines it counts.
    void lines(const std::vector<std::string> &texts, const std::string &progressText);
    // Replaces the progress line; redrawn at most every tenth of a second unless `now`.
    void progress(const std::string &text, bool now = false);
    void clearProgress();
    bool showsProgress() const { return showProgress_; }

private:
    void writeAll(const std::string &bytes);

    std::mutex mutex_;
    bool showProgress_;
    std::string progress_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace ktview
