#include "pnm/row_readers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "input/local_file.h"
#include "platform/memory.h"
#include "pnm/header.h"
#include "pnm/plain_tokens.h"
#include "pnm/sample_runs.h"
#include "pnm/variants.h"

namespace ktpnm {
namespace {

bool IsColour(const ProcData *proc) { return ChannelsOf(VariantOf(proc->type)) == 3; }

// Gathers samples of 1 to 8 bits into bytes from the most significant bit down and stores each
// byte whole, so the row buffer needs no clearing and a last partial byte ends in 0 bits.
class BitPacker {
public:
    BitPacker(uint8_t *out, unsigned depth) : out_(out), depth_(depth), firstShift_(8 - depth), shift_(8 - depth) {}

    void put(uint32_t sample) {
        gathered_ |= (sample << shift_) & 0xFFu;
        if (shift_ == 0) {
            *out_++ = static_cast<uint8_t>(gathered_);
            gathered_ = 0;
            shift_ = firstShift_;
        } else {
            shift_ -= depth_;
        }
    }

    void finish() {
        if (shift_ != firstShift_) *out_ = static_cast<uint8_t>(gathered_);
    }

    // Whole bytes may be stored directly while nothing is gathered.
    bool atByteStart() const { return shift_ == firstShift_; }
    // Samples that complete the byte being gathered; 0 at a byte start.
    uint32_t samplesToByteStart() const { return atByteStart() ? 0 : shift_ / depth_ + 1; }
    uint8_t *nextByte() const { return out_; }
    void skipBytes(uint32_t bytes) { out_ += bytes; }

private:
    uint8_t *out_;
    unsigned depth_;
    unsigned firstShift_;
    unsigned shift_;
    unsigned gathered_ = 0;
};

void StoreColour(uint8_t *out, uint32_t pixel) {
    out[0] = static_cast<uint8_t>(pixel);
    out[1] = static_cast<uint8_t>(pixel >> 8);
    out[2] = static_cast<uint8_t>(pixel >> 16);
}

}  // namespace

bool ReadRowByPixel(ProcData *proc) {
    const SampleScaler scale = *RowScaler(proc);
    const PixelReader readPixel = VariantOf(proc->type).readPixel;
    if (IsColour(proc)) {
        uint8_t *out = proc->rowBuffer;
        for (uint32_t column = 0; column < proc->width; ++column, out += 3) {
            uint32_t pixel = readPixel(proc, scale);
            if (proc->stop != 0) return false;
            StoreColour(out, pixel);
        }
        return true;
    }
    BitPacker packer(proc->rowBuffer, proc->depth);
    for (uint32_t column = 0; column < proc->width; ++column) {
        uint32_t pixel = readPixel(proc, scale);
        if (proc->stop != 0) return false;
        packer.put(pixel);
    }
    packer.finish();
    return true;
}

namespace {

// Copies `n` buffered bytes (at most LocalFileBuffered) to `out` and takes them.
void CopyBuffered(LocalFile *local, uint8_t *out, uint32_t n) {
    std::memcpy(out, LocalFilePeek(local), n);
    LocalFileSkip(local, n);
}

// Where a fetch of byte `byteInPixel` of a pixel of `pixelBytes` met the end of data or set the stop
// flag: the pixel's other bytes are fetched as its reader fetches every byte of a pixel before it
// tests any, and the row fails.
[[gnu::noinline]] bool FailPixelAt(ProcData *proc, uint32_t byteInPixel, uint32_t pixelBytes) {
    for (uint32_t i = byteInPixel + 1; i < pixelBytes; ++i) FetchByte(proc);
    proc->stop = 1;
    return false;
}

// Where a take stopped at a fetch that met the end of data or set the stop flag: the rest of that
// fetch's pixel is fetched and the stop flag set (FailPixelAt). Out of line, so that whole takes
// keep no registers across theirs.
[[gnu::noinline]] int16_t FailTakenPixel(ProcData *proc, LocalFileTaken taken) {
    const uint32_t pixelBytes = ChannelsOf(VariantOf(proc->type));
    FailPixelAt(proc, pixelBytes - 1 - (taken.left - 1) % pixelBytes, pixelBytes);
    return taken.last;
}

// Takes the next `bytes` bytes of the file into `out` as that many fetches would (LocalFileTake).
// Returns kAllTaken, or, as soon as a fetch meets the end of data or sets the stop flag, what that
// fetch returned, with the rest of its pixel fetched and the stop flag set (FailTakenPixel).
inline int16_t TakeRawBytes(ProcData *proc, uint8_t *out, uint32_t bytes) {
    const LocalFileTaken taken = LocalFileTake(proc->localFile, &proc->stop, out, bytes);
    if (taken.last == kAllTaken) return kAllTaken;
    return FailTakenPixel(proc, taken);
}

// The end of a raw PBM row: the mask that clears the last byte's unused low bits, and their number.
struct BitRowEnd {
    uint8_t lastByteMask;
    int16_t bitsLeft;
};

BitRowEnd BitRowEndOf(uint32_t width) {
    const uint32_t usedBits = width % 8;
    if (usedBits == 0) return {0xFF, 0};
    return {static_cast<uint8_t>(0xFFu << (8 - usedBits)), static_cast<int16_t>(8 - usedBits)};
}

// Copies `bytes` bytes of a raw PBM row's end, the bits of whose last byte that the width leaves
// unused are then cleared. Out of line, so that rows of whole bytes keep no registers across their
// copy.
[[gnu::noinline]] bool CopyBitRowEndMasked(ProcData *proc, uint8_t *out, const uint8_t *in, uint32_t bytes) {
    const BitRowEnd end = BitRowEndOf(proc->width);
    const uint8_t last = in[bytes - 1];
    proc->bitsLeft = end.bitsLeft;
    std::memcpy(out, in, bytes);
    out[bytes - 1] = last & end.lastByteMask;
    return true;
}

// The last `bytes` bytes of a raw PBM row (at most LocalFileBuffered) into `out`, which ends the
// row. The copy takes the row's last byte too, so that it is as long as the row: the C library's
// copy stores its last vectors at the copy's end, and a copy one byte short of a row whose length is
// a multiple of 4 stores them at odd addresses, which made a 512-byte row take 1.4 times as long
// here. Only a width that leaves unused bits stores the last byte again, masked, after the copy.
inline bool TakeBitRowEnd(ProcData *proc, LocalFile *local, uint8_t *out, uint32_t bytes) {
    const uint8_t *in = LocalFilePeek(local);
    proc->currentByte = in[bytes - 1];
    LocalFileSkip(local, bytes);
    if (proc->width % 8 != 0) return CopyBitRowEndMasked(proc, out, in, bytes);
    proc->bitsLeft = 0;
    std::memcpy(out, in, bytes);
    return true;
}

// A fetch that met the end of data or set the stop flag ends the row, as in the pixel reader.
bool FailBitRow(ProcData *proc, int16_t failed) {
    proc->stop = 1;
    proc->currentByte = static_cast<uint8_t>(failed);
    proc->bitsLeft = 7;
    return false;
}

// A raw PBM row that the buffer does not hold whole. Kept out of line, so that the rows that it
// holds keep no registers across their one copy. Where the row's rest comes with the next refill,
// as it does wherever rows are shorter than the buffer, the row is two copies around the refill.
[[gnu::noinline]] bool ReadRawBitRowAcrossRefills(ProcData *proc) {
    const uint32_t rowBytes = proc->bytesPerRow;
    LocalFile *local = proc->localFile;
    uint8_t *row = proc->rowBuffer;
    uint32_t head = 0;
    if (local->count >= 0) {
        head = LocalFileBuffered(local);
        if (head != 0) CopyBuffered(local, row, head);
        const int16_t first = LocalFileRefillAhead(local, &proc->stop);
        if (first != kRefilledAhead) return FailBitRow(proc, first);
        if (LocalFileBuffered(local) >= rowBytes - head) return TakeBitRowEnd(proc, local, row + head, rowBytes - head);
    }
    if (const int16_t failed = TakeRawBytes(proc, row + head, rowBytes - head); failed != kAllTaken) {
        return FailBitRow(proc, failed);
    }
    const BitRowEnd end = BitRowEndOf(proc->width);
    proc->currentByte = row[rowBytes - 1];
    proc->bitsLeft = end.bitsLeft;
    row[rowBytes - 1] &= end.lastByteMask;
    return true;
}

}  // namespace

// The file's bytes are the row's bytes, less the unused low bits of the last one.
bool ReadRawBitRow(ProcData *proc) {
    const uint32_t rowBytes = proc->bytesPerRow;
    if (rowBytes == 0) return true;
    LocalFile *local = proc->localFile;
    if (LocalFileBuffered(local) < rowBytes) return ReadRawBitRowAcrossRefills(proc);
    return TakeBitRowEnd(proc, local, proc->rowBuffer, rowBytes);
}

namespace {

// One-byte samples into a 1-bit or 4-bit row: one by one up to a byte boundary, then whole bytes.
// The samples a byte takes are a shift, not a division by the depth, which would cost more than the
// rest of a short run's bookkeeping.
void PackSampleRun(BitPacker &packer, const uint8_t *in, uint32_t samples, unsigned depth, const SampleScaler &scale) {
    uint32_t i = 0;
    for (; i < samples && !packer.atByteStart(); ++i) packer.put(scale(in[i]));
    const bool nibbles = depth == 4;
    const uint32_t samplesPerByteShift = nibbles ? 1 : 3;
    const uint32_t bytes = (samples - i) >> samplesPerByteShift;
    if (nibbles) {
        PackNibbleRun(in + i, packer.nextByte(), bytes, scale);
    } else {
        PackBitRun(in + i, packer.nextByte(), bytes);
    }
    packer.skipBytes(bytes);
    for (i += bytes << samplesPerByteShift; i < samples; ++i) packer.put(scale(in[i]));
}

// Samples of one byte that the row holds as they stand (a maxval of 255): the file's bytes.
bool ReadRawByteRow(ProcData *proc) { return TakeRawBytes(proc, proc->rowBuffer, proc->bytesPerRow) == kAllTaken; }

// Samples packed into a 1-bit or 4-bit row (one-byte grey samples): whole runs straight from the
// local file's buffer. An exhausted buffer is refilled ahead of the next sample's fetch and taken
// whole; a sample that meets the end of data is read the ordinary way. Never inline: its set-up
// would then come before the test that sends rows of bytes as they stand elsewhere.
[[gnu::noinline]] bool ReadPackedRawRow(ProcData *proc, SampleScaler scale) {
    LocalFile *local = proc->localFile;
    const PixelReader readPixel = VariantOf(proc->type).readPixel;
    BitPacker packer(proc->rowBuffer, proc->depth);
    for (uint32_t pixelsLeft = proc->width; pixelsLeft > 0;) {
        const uint32_t n = std::min(LocalFileBuffered(local), pixelsLeft);
        if (n == 0) {
            if (LocalFileExhausted(local)) {
                if (LocalFileRefillAhead(local, &proc->stop) == kRefilledAhead) continue;
                // The sample's fetch met the end or a stop: the row fails.
                proc->stop = 1;
                return false;
            }
            packer.put(readPixel(proc, scale));
            if (proc->stop != 0) return false;
            --pixelsLeft;
            continue;
        }
        PackSampleRun(packer, LocalFilePeek(local), n, proc->depth, scale);
        LocalFileSkip(local, n);
        pixelsLeft -= n;
    }
    packer.finish();
    return true;
}

// The samples of a pixel from `sampleInPixel` on, fetched one byte at a time as the pixel's reader
// fetches them, and scaled into `out`; false, with the stop flag set, where the pixel's reader
// fails.
[[gnu::noinline]] bool FetchPixelRest(ProcData *proc, uint32_t sampleInPixel, uint32_t channels, bool wide,
                                      const SampleScaler &scale, uint8_t *out) {
    uint32_t samples[3] = {};
    bool ended = false;
    for (uint32_t i = sampleInPixel; i < channels; ++i) {
        const int16_t high = FetchByte(proc);
        const int16_t low = wide ? FetchByte(proc) : 0;
        ended = ended || high == kEndOfData || low == kEndOfData;
        samples[i] = wide ? static_cast<uint32_t>(static_cast<uint8_t>(high) << 8 | static_cast<uint8_t>(low))
                          : static_cast<uint8_t>(high);
    }
    if (ended) proc->stop = 1;
    if (proc->stop != 0) return false;
    for (uint32_t i = sampleInPixel; i < channels; ++i) *out++ = static_cast<uint8_t>(scale(samples[i]));
    return true;
}

// Samples scaled or narrowed into an 8-bit row, grey or colour: whole runs of samples straight from
// the local file's buffer, the samples of a pixel that a refill splits on either side of it. Each
// exhausted buffer is refilled ahead of the next fetch and taken whole; a two-byte sample that
// straddles the refill takes its first byte before it and its second after. A refill that meets
// the end of data or sets the stop flag ends the row as the pixel's reader ends it: only the bytes
// that reading pixel by pixel would read are read, and since the row then fails, the samples of
// the pixel stored before it count for nothing. Never inline: its set-up would then come before
// the test that sends rows of bytes as they stand elsewhere.
[[gnu::noinline]] bool ReadScaledRawRow(ProcData *proc, SampleScaler scale) {
    LocalFile *local = proc->localFile;
    const uint32_t channels = ChannelsOf(VariantOf(proc->type));
    const bool wide = HasWideSamples(proc);
    const uint32_t sampleShift = wide ? 1 : 0;
    const uint32_t rowSamples = proc->width * channels;
    uint8_t *out = proc->rowBuffer;
    // Where in its pixel the fetch of the sample `samplesLeft` before the row's end, and of its byte
    // `byteInSample`, falls.
    auto failAt = [&](uint32_t samplesLeft, uint32_t byteInSample) {
        const uint32_t sampleInPixel = (rowSamples - samplesLeft) % channels;
        return FailPixelAt(proc, (sampleInPixel << sampleShift) + byteInSample, channels << sampleShift);
    };
    for (uint32_t samplesLeft = rowSamples; samplesLeft > 0;) {
        const uint32_t n = std::min(LocalFileBuffered(local) >> sampleShift, samplesLeft);
        if (n != 0) {
            const uint8_t *in = LocalFilePeek(local);
            if (wide) {
                ScaleWideRun(in, out, n, scale);
            } else {
                ScaleByteRun(in, out, n, scale);
            }
            LocalFileSkip(local, n << sampleShift);
            out += n;
            samplesLeft -= n;
            continue;
        }
        if (LocalFileBuffered(local) != 0) {
            // The first byte of a two-byte sample ends the buffer.
            const uint32_t high = *LocalFilePeek(local);
            LocalFileSkip(local, 1);
            const int16_t low = LocalFileRefillAhead(local, &proc->stop);
            if (low != kRefilledAhead) return failAt(samplesLeft, 1);
            *out++ = static_cast<uint8_t>(scale(high << 8 | *LocalFilePeek(local)));
            LocalFileSkip(local, 1);
            --samplesLeft;
            continue;
        }
        if (!LocalFileExhausted(local)) {
            // A buffer left negative after an end of data refills at every fetch: the pixel's rest
            // is read one fetch at a time.
            const uint32_t sampleInPixel = (rowSamples - samplesLeft) % channels;
            if (!FetchPixelRest(proc, sampleInPixel, channels, wide, scale, out)) return false;
            out += channels - sampleInPixel;
            samplesLeft -= channels - sampleInPixel;
            continue;
        }
        if (LocalFileRefillAhead(local, &proc->stop) != kRefilledAhead) return failAt(samplesLeft, 0);
    }
    return true;
}

}  // namespace

bool ReadRawSampleRow(ProcData *proc) {
    // Rows of bytes as they stand are told from the instance's own fields, so that they never load
    // the scaler, which the scaler's identity test would.
    if (proc->depth == 8 && proc->maxval == proc->outputMax) return ReadRawByteRow(proc);
    const SampleScaler scale = *RowScaler(proc);
    return proc->depth < 8 ? ReadPackedRawRow(proc, scale) : ReadScaledRawRow(proc, scale);
}

namespace {

// The numbers of the plain variants take this many at a time from the local file's buffer: 1 KiB
// of them, as 32-bit values or as one-byte samples.
constexpr uint32_t kPlainBatch = 256;

union PlainBatch {
    uint32_t values[kPlainBatch];
    uint8_t bytes[sizeof(uint32_t) * kPlainBatch];
};

}  // namespace

// Plain grey above depth 1 and plain colour: numbers straight from the local file's buffer; a
// number that meets the buffer's end or the end of data is read the ordinary way. Once one sets the
// stop flag, the rest of its pixel is read as a pixel read would, and the row fails. Up to a maxval
// of 255 the numbers come as one-byte samples, scaled as raw ones are, or straight into the row
// where they are its samples as they stand.
bool ReadPlainSampleRow(ProcData *proc) {
    const SampleScaler scale = *RowScaler(proc);
    LocalFile *local = proc->localFile;
    const uint32_t channels = ChannelsOf(VariantOf(proc->type));
    const bool packed = proc->depth < 8;
    const bool small = proc->maxval <= 255;
    const bool direct = small && !packed && scale.isIdentity();
    BitPacker packer(proc->rowBuffer, proc->depth);
    uint8_t *out = proc->rowBuffer;
    auto store = [&](uint32_t sample) {
        if (packed) {
            packer.put(sample);
        } else {
            *out++ = static_cast<uint8_t>(sample);
        }
    };
    const uint32_t samples = proc->width * channels;
    PlainBatch batch;
    for (uint32_t left = samples; left > 0;) {
        const uint32_t n = direct ? TakeBufferedSmallNumbers(local, out, left)
                           : small
                               ? TakeBufferedSmallNumbers(local, batch.bytes, std::min<uint32_t>(left, sizeof batch))
                               : TakeBufferedNumbers(local, batch.values, std::min(left, kPlainBatch), proc->maxval);
        if (n == 0) {
            const uint32_t sample = ReadNumber(proc);
            if (proc->stop != 0) {
                for (uint32_t rest = (left - 1) % channels; rest > 0; --rest) ReadNumber(proc);
                return false;
            }
            store(scale(sample));
            --left;
            continue;
        }
        if (direct) {
            out += n;
        } else if (small && packed) {
            PackSampleRun(packer, batch.bytes, n, proc->depth, scale);
        } else if (small) {
            ScaleByteRun(batch.bytes, out, n, scale);
            out += n;
        } else if (packed) {
            for (uint32_t i = 0; i < n; ++i) packer.put(scale(batch.values[i]));
        } else {
            ScaleNumberRun(batch.values, out, n, scale);
            out += n;
        }
        left -= n;
    }
    if (packed) packer.finish();
    return true;
}

// Plain PBM and plain grey of depth 1: one character per sample, straight from the buffer.
bool ReadPlainCharacterRow(ProcData *proc) {
    const SampleScaler scale = *RowScaler(proc);
    BitPacker packer(proc->rowBuffer, proc->depth);
    uint8_t samples[kPlainBatch];
    for (uint32_t left = proc->width; left > 0;) {
        if (packer.atByteStart()) {
            uint32_t tail = 0, tailCount = 0;
            const uint32_t bits = TakeBufferedBits(proc->localFile, packer.nextByte(), left, &tail, &tailCount);
            packer.skipBytes((bits - tailCount) / 8);
            for (uint32_t i = tailCount; i > 0; --i) packer.put(scale(tail >> (i - 1) & 1));
            left -= bits;
            if (left == 0) break;
        }
        // Past a refill, only up to the next byte start, where whole windows may be taken again.
        const uint32_t batch = packer.atByteStart() ? kPlainBatch : packer.samplesToByteStart();
        const uint32_t n = TakeBufferedCharacters(proc->localFile, samples, std::min(left, batch));
        if (n == 0) {
            const uint32_t sample = ReadNumber(proc);
            if (proc->stop != 0) return false;
            packer.put(scale(sample));
            --left;
            continue;
        }
        PackSampleRun(packer, samples, n, 1, scale);
        left -= n;
    }
    packer.finish();
    return true;
}

bool ReadPlainGreyRow(ProcData *proc) {
    return proc->depth == 1 ? ReadPlainCharacterRow(proc) : ReadPlainSampleRow(proc);
}

namespace {

// Runs from the local file's buffer are copied or scaled into the row, and where the row lies
// against the buffer modulo 4096 decides how fast: a row that starts just before the buffer's
// address modulo 4096 has its stores alias the loads of the runs after them (4-bit rows, 1.5 to
// 1.9 times as long here), and the C library's copy of a raw PBM row ran 1.2 times as long at most
// other places than 896 to 1664 bytes past the buffer. 1280 bytes past it was among the fastest
// for every kind of row, whatever the header's length shifts the rows against the refills. The row
// is placed where the local file is placed (CopyDirectionFollowsPlacement); elsewhere it starts its
// block, as hosts that find the block from the row's address expect of the platform's memory.
constexpr uintptr_t kRowPlacementPeriod = 4096;
constexpr uintptr_t kRowPlacement = 1280;

uint64_t RowPlacementRoom() { return CopyDirectionFollowsPlacement() ? kRowPlacementPeriod : 0; }

}  // namespace

uint64_t RowBlockBytes(uint64_t bytesPerRow) {
    return RowPlacementRoom() + RowBlockTailOffset(bytesPerRow) + sizeof(RowBlockTail);
}

uint8_t *PlaceRow(uint8_t *block, const uint8_t *localBuffer) {
    if (RowPlacementRoom() == 0) return block;
    const uintptr_t offset =
        (reinterpret_cast<uintptr_t>(localBuffer) + kRowPlacement - reinterpret_cast<uintptr_t>(block)) %
        kRowPlacementPeriod;
    // The tail after the row keeps its alignment.
    return block + (offset & ~uintptr_t{alignof(RowBlockTail) - 1});
}

void StoreRowBlockTail(ProcData *proc) {
    new (RowBlockTailOf(proc))
        RowBlockTail{SampleScaler(proc->maxval, proc->outputMax),
                     HeaderFields{proc->type, proc->width, proc->height, proc->maxval, proc->depth}};
}

}  // namespace ktpnm
