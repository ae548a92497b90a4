/*
 * Puts each update together as one string, under a mutex, before handing it to standard error, so
 * that text from different threads does not mix. The flag `drawn_` tells whether a progress line
 * is on screen: if so, new lines first erase it and then put it back below themselves. Progress
 * text carries no newline, which leaves the cursor on its line, ready to be erased.
 */
#include "ktview/console.h"

#include <unistd.h>

#include "layer/descriptor.h"

namespace ktview {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Returns to the first column, then erases to the end of the line.
constexpr char kEraseLine[] = "\r\033[K";

}  // namespace

Console::Console(bool showProgress) : showProgress_(showProgress) {}

Console::~Console() { clearProgress(); }

// Takes no lock itself: callers already hold `mutex_`, which is not recursive.
void Console::writeAll(const std::string &bytes) {
    // A console that cannot be written to is left alone: the tool's work goes on.
    kthost::WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

void Console::line(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = drawn_ ? kEraseLine : "";
    out += text;
    out += '\n';
    if (drawn_) out += progress_;
    writeAll(out);
}

void Console::lines(const std::vector<std::string> &texts, const std::string &progressText) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = drawn_ ? kEraseLine : "";
    for (const std::string &text : texts) out += text + '\n';
    if (showProgress_ && !progressText.empty()) {
        progress_ = progressText;
        lastDrawn_ = std::chrono::steady_clock::now();
        drawn_ = true;
    }
    // With no new text, a progress line drawn earlier is put back as it was.
    if (drawn_) out += progress_;
    writeAll(out);
}

void Console::progress(const std::string &text, bool now) {
    if (!showProgress_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the interval check, so text whose redraw is skipped still appears with the
    // next line written.
    progress_ = text;
    auto time = std::chrono::steady_clock::now();
    if (!now && drawn_ && time - lastDrawn_ < kRedrawInterval) return;
    lastDrawn_ = time;
    drawn_ = true;
    writeAll(kEraseLine + progress_);
}

void Console::clearProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_) writeAll(kEraseLine);
    // Without this reset, the next line() would draw progress again.
    drawn_ = false;
    progress_.clear();
}

}  // namespace ktview
