#include "pnm/samples.h"

#include <cstring>

#include "pnm/header.h"

namespace ktpnm {
namespace {

bool IsColour(uint32_t type) { return type == 3 || type == 6; }

uint32_t PackColour(uint32_t first, uint32_t second, uint32_t third) {
    return (first & 0xFFu) | (second & 0xFFu) << 8 | (third & 0xFFu) << 16;
}

uint32_t Scale(const ProcData *proc, uint32_t sample) {
    return ScaleSample(sample, proc->outputMax, proc->maxval);
}

uint32_t ReadPlainColour(ProcData *proc) {
    // All three samples are read even when an earlier one met the end of data.
    uint32_t first = Scale(proc, ReadNumber(proc));
    uint32_t second = Scale(proc, ReadNumber(proc));
    uint32_t third = Scale(proc, ReadNumber(proc));
    return PackColour(first, second, third);
}

uint32_t ReadRawBit(ProcData *proc) {
    if (proc->bitsLeft == 0) {
        int16_t c = FetchByte(proc);
        if (c == kEndOfData) proc->stop = 1;
        proc->currentByte = static_cast<uint8_t>(c);
        proc->bitsLeft = 8;
    }
    proc->bitsLeft = static_cast<int16_t>(proc->bitsLeft - proc->depth);
    uint32_t mask = (static_cast<uint32_t>(proc->sampleMask) << proc->bitsLeft) & 0xFFu;
    return Scale(proc, (proc->currentByte & mask) >> proc->bitsLeft);
}

bool IsWide(const ProcData *proc) { return proc->maxval > kLargestOneByteMaxval; }

// One raw sample: one byte, or two (most significant first) for maxvals above 255. Returns -1 at
// end of data; both bytes of a wide sample are fetched before either is tested.
int32_t FetchRawSample(ProcData *proc, bool wide) {
    int16_t high = FetchByte(proc);
    if (!wide) return high;
    int16_t low = FetchByte(proc);
    if (high == kEndOfData || low == kEndOfData) return -1;
    return high << 8 | low;
}

uint32_t ReadRawGrey(ProcData *proc) {
    int32_t sample = FetchRawSample(proc, IsWide(proc));
    if (sample < 0) {
        proc->stop = 1;
        return 0;
    }
    return Scale(proc, static_cast<uint32_t>(sample));
}

uint32_t ReadRawColour(ProcData *proc) {
    bool wide = IsWide(proc);
    int32_t first = FetchRawSample(proc, wide);
    int32_t second = FetchRawSample(proc, wide);
    int32_t third = FetchRawSample(proc, wide);
    if (first < 0 || second < 0 || third < 0) {
        proc->stop = 1;
        return 0;
    }
    return PackColour(Scale(proc, static_cast<uint32_t>(first)),
                      Scale(proc, static_cast<uint32_t>(second)),
                      Scale(proc, static_cast<uint32_t>(third)));
}

}  // namespace

uint32_t ReadPixel(ProcData *proc) {
    switch (proc->type) {
        case 1:
        case 2: return Scale(proc, ReadNumber(proc));
        case 3: return ReadPlainColour(proc);
        case 4: return ReadRawBit(proc);
        case 5: return ReadRawGrey(proc);
        case 6: return ReadRawColour(proc);
        default: return 0;
    }
}

uint64_t BytesPerRow(uint32_t type, uint32_t width, uint16_t depth) {
    uint32_t pixelsPerByte = depth == 8 ? 1 : depth == 4 ? 2 : depth == 2 ? 4 : 8;
    uint64_t bytes = width / pixelsPerByte + (width % pixelsPerByte != 0 ? 1 : 0);
    return IsColour(type) ? bytes * 3 : bytes;
}

bool ReadRow(ProcData *proc) {
    uint8_t *out = proc->rowBuffer;
    proc->bitsLeft = 0;
    if (IsColour(proc->type)) {
        for (uint32_t column = 0; column < proc->width; ++column) {
            uint32_t pixel = ReadPixel(proc);
            if (proc->stop != 0) return false;
            out[0] = static_cast<uint8_t>(pixel);
            out[1] = static_cast<uint8_t>(pixel >> 8);
            out[2] = static_cast<uint8_t>(pixel >> 16);
            out += 3;
        }
        return true;
    }
    // Packed samples are gathered in a byte and stored whole, so the buffer needs no clearing and
    // the low bits of a last partial byte come out 0.
    const unsigned depth = proc->depth;
    const unsigned firstShift = 8 - depth;
    unsigned shift = firstShift;
    unsigned gathered = 0;
    for (uint32_t column = 0; column < proc->width; ++column) {
        uint32_t pixel = ReadPixel(proc);
        if (proc->stop != 0) return false;
        gathered |= (pixel << shift) & 0xFFu;
        if (shift == 0) {
            *out++ = static_cast<uint8_t>(gathered);
            gathered = 0;
            shift = firstShift;
        } else {
            shift -= depth;
        }
    }
    if (shift != firstShift) *out = static_cast<uint8_t>(gathered);
    return true;
}

}  // namespace ktpnm

using namespace ktpnm;

extern "C" {

KTPNM_API uint32_t dwGetPixel(ProcData *proc) { return ReadPixel(proc); }

KTPNM_API uint32_t dwCalcBytesPerLine(ProcData *proc) {
    return static_cast<uint32_t>(BytesPerRow(proc->type, proc->width, proc->depth));
}

}  // extern "C"
