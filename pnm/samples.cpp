#include "pnm/samples.h"

#include "pnm/header.h"

namespace ktpnm {
namespace {

uint32_t PackColour(uint32_t first, uint32_t second, uint32_t third) {
    return (first & 0xFFu) | (second & 0xFFu) << 8 | (third & 0xFFu) << 16;
}

// One raw sample: one byte, or two (most significant first) for wide samples. Returns -1 at end of
// data; both bytes of a wide sample are fetched before either is tested.
int32_t FetchRawSample(ProcData *proc, bool wide) {
    int16_t high = FetchByte(proc);
    if (!wide) return high;
    int16_t low = FetchByte(proc);
    if (high == kEndOfData || low == kEndOfData) return -1;
    return high << 8 | low;
}

}  // namespace

uint32_t ReadNoPixel(ProcData *, const SampleScaler &) { return 0; }

uint32_t ReadPlainSample(ProcData *proc, const SampleScaler &scale) { return scale(ReadNumber(proc)); }

uint32_t ReadPlainColour(ProcData *proc, const SampleScaler &scale) {
    // All three samples are read even when an earlier one met the end of data.
    uint32_t first = scale(ReadNumber(proc));
    uint32_t second = scale(ReadNumber(proc));
    uint32_t third = scale(ReadNumber(proc));
    return PackColour(first, second, third);
}

uint32_t ReadRawBit(ProcData *proc, const SampleScaler &scale) {
    if (proc->bitsLeft == 0) {
        int16_t c = FetchByte(proc);
        if (c == kEndOfData) proc->stop = 1;
        proc->currentByte = static_cast<uint8_t>(c);
        proc->bitsLeft = 8;
    }
    proc->bitsLeft = static_cast<int16_t>(proc->bitsLeft - proc->depth);
    uint32_t mask = (static_cast<uint32_t>(proc->sampleMask) << proc->bitsLeft) & 0xFFu;
    return scale((proc->currentByte & mask) >> proc->bitsLeft);
}

uint32_t ReadRawGrey(ProcData *proc, const SampleScaler &scale) {
    int32_t sample = FetchRawSample(proc, HasWideSamples(proc));
    if (sample < 0) {
        proc->stop = 1;
        return 0;
    }
    return scale(static_cast<uint32_t>(sample));
}

uint32_t ReadRawColour(ProcData *proc, const SampleScaler &scale) {
    bool wide = HasWideSamples(proc);
    int32_t first = FetchRawSample(proc, wide);
    int32_t second = FetchRawSample(proc, wide);
    int32_t third = FetchRawSample(proc, wide);
    if (first < 0 || second < 0 || third < 0) {
        proc->stop = 1;
        return 0;
    }
    return PackColour(scale(static_cast<uint32_t>(first)), scale(static_cast<uint32_t>(second)),
                      scale(static_cast<uint32_t>(third)));
}

}  // namespace ktpnm
