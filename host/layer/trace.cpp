#include "layer/trace.h"

#include <cstdarg>
#include <cstdio>

namespace kthost {

std::string Format(const char *format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(&out[0], out.size(), format, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    return out;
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
