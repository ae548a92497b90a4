/*
 * Builds the trace lines for calls into the filter and for its callbacks, and hands each one to
 * the sink. An entered call is held back in pending_ until leave adds its result, or until the
 * first callback forces it out. depth_ and pendingWritten_ carry that state between the calls, so
 * each enter needs its leave.
 */
#include "layer/trace.h"

#include <cstdarg>
#include <cstdio>

namespace kthost {

namespace {

std::string FormatList(const char *format, va_list args) {
    va_list again;
    // vsnprintf uses up args, so a second pass over a long text needs its own copy.
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string out;
    // vsnprintf returns the length without the terminating null: 255 fits, 256 takes the second
    // pass, and a negative result gives an empty string.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        out.assign(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(&out[0], out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

}  // namespace

std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatList(format, args);
    va_end(args);
    return out;
}

void Tracer::enterFormatted(const char *format, ...) {
    if (!on()) return;
    va_list args;
    va_start(args, format);
    enter(FormatList(format, args));
    va_end(args);
}

void Tracer::leaveFormatted(const char *format, ...) {
    if (!on()) return;
    va_list args;
    va_start(args, format);
    leave(FormatList(format, args));
    va_end(args);
}

void Tracer::enter(std::string call) {
    if (!on()) return;
    pending_ = std::move(call);
    pendingWritten_ = false;
    ++depth_;
}

void Tracer::leave(const std::string &result) {
    if (!on()) return;
    --depth_;
    if (pendingWritten_) {
        std::string name = pending_.substr(0, pending_.find('('));
        sink_("... " + name + " -> " + result);
    } else {
        sink_(pending_ + " -> " + result);
    }
    pending_.clear();
    pendingWritten_ = false;
}

void Tracer::callback(const std::string &call) {
    if (!on()) return;
    if (depth_ > 0 && !pendingWritten_) {
        sink_(pending_ + " ...");
        pendingWritten_ = true;
    }
    sink_(std::string(depth_ > 0 ? "    " : "") + call);
}

}  // namespace kthost
