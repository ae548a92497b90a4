// One line for every call into the filter and every call back from it.
//
// A call into the filter is written when it returns, with its result, on one line. When the filter
// calls back while it runs, the call is written first with "..." and its callbacks follow, indented;
// its result then comes on a line of its own.
#pragma once

#include <functional>
#include <string>

// MinGW's printf archetype is the old system runtime's, which lacks %zu; the C99 one is named so.
#if defined(__MINGW32__)
#define KTHOST_PRINTF gnu_printf
#else
#define KTHOST_PRINTF printf
#endif

namespace kthost {

class Tracer {
public:
    using LineSink = std::function<void(const std::string &line)>;

    // Without a sink the tracer is off. The calls made for every row test on() before they format
    // their line, and the formatted enter and leave format nothing while it is off, so that a
    // decode without a trace formats no line.
    explicit Tracer(LineSink sink = {}) : sink_(std::move(sink)) {}

    bool on() const { return static_cast<bool>(sink_); }

    void enter(std::string call);
    void leave(const std::string &result);
    void callback(const std::string &call);
    // enter and leave with a line formatted printf-style, only while the tracer is on.
    void enterFormatted(const char *format, ...) __attribute__((format(KTHOST_PRINTF, 2, 3)));
    void leaveFormatted(const char *format, ...) __attribute__((format(KTHOST_PRINTF, 2, 3)));

private:
    LineSink sink_;
    std::string pending_;  // the call that is running, not yet written
    bool pendingWritten_ = false;
    int depth_ = 0;
};

// printf-style formatting into a std::string.
std::string Format(const char *format, ...) __attribute__((format(KTHOST_PRINTF, 1, 2)));

}  // namespace kthost
