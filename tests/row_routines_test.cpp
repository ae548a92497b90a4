// The row routines against the per-pixel path. The row loop reads whole runs of the local file's
// buffer where it can; the exported per-pixel step reads one pixel at a time. Driven through the
// same host script, the two must be indistinguishable: the same host calls in the same order, the
// same rows, the same restart record after every row, the same stop flag and raw-bit state, the
// same reports, for every variant, on valid and damaged files, whatever the host delivers per read,
// with failed and empty reads, stops after every row and restores to earlier rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/named_case.h"
#include "support/pixel_path_row.h"
#include "support/pnm_writer.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

// ---- The cases ------------------------------------------------------------------------------------

struct RoutineCase {
    std::string name;
    std::string file;
    uint32_t bytesPerRead = 0;  // 0: the whole 2048 bytes each read asks for
    std::vector<size_t> failedReads;
    std::vector<size_t> emptyReads;
    uint32_t scriptSeed = 0;  // where the host restores to, and when
    friend void PrintTo(const RoutineCase &c, std::ostream *os) { *os << c.name; }
};

bool IsPlain(int type) { return type <= 3; }

uint32_t PickMaxval(std::mt19937 &rng, int type) {
    // The edges of every depth and sample width, and any value.
    const uint32_t edges[] = {1, 2, 3, 14, 15, 16, 17, 100, 200, 254, 255, 256, 257, 1000, 4095, 32768, 65534, 65535};
    std::uniform_int_distribution<int> roll(0, 9);
    const int r = roll(rng);
    if (r < 5) return edges[std::uniform_int_distribution<size_t>(0, std::size(edges) - 1)(rng)];
    if (r < 8) return std::uniform_int_distribution<uint32_t>(1, 65535)(rng);
    if (r == 8) return std::uniform_int_distribution<uint32_t>(1, 255)(rng);
    // Plain samples are not bound to 16 bits.
    return IsPlain(type) ? std::uniform_int_distribution<uint32_t>(65536, UINT32_MAX)(rng) : 255;
}

// Samples above maxval, where the file can hold them.
void PutSamplesAboveMaxval(PnmImage &image, std::mt19937 &rng) {
    if (image.isPbm()) return;
    const uint32_t largest = IsPlain(image.type) ? UINT32_MAX : image.maxval > 255 ? 65535 : 255;
    if (largest <= image.maxval) return;
    std::uniform_int_distribution<uint32_t> above(image.maxval + 1, largest);
    std::uniform_int_distribution<int> roll(0, 5);
    for (uint32_t &sample : image.samples) {
        if (roll(rng) == 0) sample = above(rng);
    }
}

// Damage after the header: bytes changed to anything or to bytes that matter to the number reader,
// comments where a token may start, and the file cut short.
void Damage(std::string &file, size_t headerEnd, std::mt19937 &rng) {
    if (file.size() <= headerEnd) return;
    std::uniform_int_distribution<size_t> at(headerEnd, file.size() - 1);
    std::uniform_int_distribution<int> roll(0, 7);
    const char telling[] = {'#', ' ', '\n', '\r', '\t', 'a', '0', '9', '\0', '\x0B'};
    const int changes = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < changes; ++i) {
        const size_t position = at(rng);
        const int r = roll(rng);
        if (r < 3) {
            file[position] = static_cast<char>(rng());
        } else if (r < 6) {
            file[position] = telling[std::uniform_int_distribution<size_t>(0, std::size(telling) - 1)(rng)];
        } else {
            file.insert(position, r == 6 ? " # a comment\n" : "#");
        }
    }
    if (roll(rng) < 3) file.resize(at(rng));
}

std::vector<RoutineCase> MakeCases() {
    std::mt19937 rng(1106);
    const uint32_t kReadSizes[] = {1, 2, 3, 5, 7, 13, 64, 255, 256, 1000, 2047};
    std::vector<RoutineCase> cases;
    for (int n = 0; n < 420; ++n) {
        const int type = 1 + n % 6;
        const uint32_t maxval = PickMaxval(rng, type);
        // Widths 0 to 70, and now and then a row wider than the local file's buffer.
        const bool wideRow = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
        const uint32_t width = wideRow ? std::uniform_int_distribution<uint32_t>(700, 5000)(rng)
                                       : std::uniform_int_distribution<uint32_t>(0, 70)(rng);
        const uint32_t height = std::uniform_int_distribution<uint32_t>(1, wideRow ? 3 : 12)(rng);
        PnmImage image = RandomImage(rng, type, width, height, maxval);
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) PutSamplesAboveMaxval(image, rng);
        PnmWriteOptions options;
        options.lineWidth =
            std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? std::uniform_int_distribution<size_t>(1, 20)(rng) : 70;
        options.pbmSeparators = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        options.rowsOnOwnLines = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        options.finalNewline = std::uniform_int_distribution<int>(0, 3)(rng) != 0;
        RoutineCase c;
        c.file = WritePnm(image, options);
        // The same image without rows is the header alone.
        const std::string header = WritePnm(RandomImage(rng, type, width, 0, maxval), {});
        const bool damaged = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
        if (damaged) Damage(c.file, header.size(), rng);

        const int feeding = std::uniform_int_distribution<int>(0, 9)(rng);
        if (feeding < 3) {
            c.bytesPerRead = 0;
        } else if (feeding < 8) {
            c.bytesPerRead = kReadSizes[std::uniform_int_distribution<size_t>(0, std::size(kReadSizes) - 1)(rng)];
        } else {
            c.bytesPerRead = std::uniform_int_distribution<uint32_t>(1, 2048)(rng);
        }
        const int trouble = std::uniform_int_distribution<int>(0, 5)(rng);
        const size_t reads = c.file.size() / std::max<uint32_t>(c.bytesPerRead == 0 ? 2048 : c.bytesPerRead, 1) + 2;
        std::uniform_int_distribution<size_t> someRead(0, std::min<size_t>(reads, 200));
        if (trouble == 0) c.failedReads.push_back(someRead(rng));
        if (trouble == 1) c.emptyReads.push_back(someRead(rng));
        if (trouble == 2) {
            c.emptyReads.push_back(someRead(rng));
            c.emptyReads.push_back(someRead(rng));
        }
        c.scriptSeed = static_cast<uint32_t>(rng());
        c.name = "N" + std::to_string(n) + "_P" + std::to_string(type) + "_maxval" +
                 std::to_string(image.effectiveMaxval()) + "_" + std::to_string(width) + "x" + std::to_string(height) +
                 (damaged ? "_damaged" : "") + "_reads" + std::to_string(c.bytesPerRead) +
                 (c.failedReads.empty() ? "" : "_failedRead") + (c.emptyReads.empty() ? "" : "_emptyRead");
        cases.push_back(c);
    }
    return cases;
}

// ---- The two ways of reading a row -------------------------------------------------------------

// What the host learns from one step, and the state a later step or an exported call depends on.
std::string StepOutcome(const std::string &calls, KtStatus status, TestInstance &session) {
    const SaveData point = session.saved();
    const ProcData *proc = session.proc;
    char text[96];
    std::snprintf(text, sizeof text, "-> %d, restart at %u row %u, stop %u, bits left %d of %02X", status,
                  point.position, point.row, proc->stop, proc->bitsLeft, proc->currentByte);
    return calls + text;
}

// KtStreamRead with the host answering stop after every row: one row, a report or the end notice
// through the row routines.
std::string StepByRowRoutine(TestInstance &session) {
    session.so.clear();
    const KtStatus status = session.read();
    std::string calls;
    for (const SoEvent &event : session.so.events()) {
        switch (event.call) {
            case SoCall::PutRow: calls += "row " + Hex(event.row) + " "; break;
            case SoCall::Notify: calls += "notify" + std::to_string(event.code) + " "; break;
            case SoCall::ReportError: calls += "error" + std::to_string(event.code) + " "; break;
            default: calls += "unexpected "; break;
        }
    }
    return StepOutcome(calls, status, session);
}

// The same step built from the per-pixel step.
std::string StepByPixel(TestInstance &session) {
    ProcData *proc = session.proc;
    if (proc->save.row >= proc->height) return StepOutcome("notify2 ", 0, session);
    std::vector<uint8_t> row;
    if (!ReadRowPixelByPixel(proc, row)) return StepOutcome("error2 ", -1, session);
    ++proc->save.row;
    return StepOutcome("row " + Hex(row) + " notify8 ", 0, session);
}

using Step = std::string (*)(TestInstance &);

struct Transcript {
    KtStatus openStatus = -1;
    std::vector<std::string> steps;
    std::vector<HostCallRecord> hostCalls;
};

// Opens the file and runs the host script: one step at a time, recording a restart point after
// each, now and then restoring an earlier one, until the image ends or fails twice. The script
// depends only on the case, so both ways of reading get the same one.
Transcript RunScript(const RoutineCase &c, Step step) {
    TestInstance session(c.file);
    if (c.bytesPerRead != 0) session.file.setBytesPerRead(c.bytesPerRead);
    for (size_t index : c.failedReads) session.file.failCall(HostCall::Read, index);
    for (size_t index : c.emptyReads) session.file.emptyRead(index);
    session.so.stopAfterEveryRow();
    Transcript t;
    t.openStatus = session.open(KT_FILE_ID_PBM + static_cast<uint32_t>((c.file.size() > 1 ? c.file[1] - '1' : 0) % 3));
    if (t.openStatus == 0) {
        session.section();
        std::mt19937 script(c.scriptSeed);
        std::vector<SaveData> points{session.saved()};
        unsigned restores = 0, failures = 0, ends = 0;
        for (int steps = 0; steps < 200 && failures < 2 && ends < 2; ++steps) {
            const std::string outcome = step(session);
            t.steps.push_back(outcome);
            if (outcome.find("error2") != std::string::npos) ++failures;
            if (outcome.find("notify2") != std::string::npos) ++ends;
            points.push_back(session.saved());
            if (restores < 3 && std::uniform_int_distribution<int>(0, 3)(script) == 0) {
                const SaveData &point = points[std::uniform_int_distribution<size_t>(0, points.size() - 1)(script)];
                t.steps.push_back("restore to " + std::to_string(point.position) + " row " + std::to_string(point.row) +
                                  ": " + std::to_string(session.restore(point)));
                ++restores;
            }
        }
    }
    t.hostCalls = session.file.calls();
    return t;
}

class RowRoutines : public ::testing::TestWithParam<RoutineCase> {};

void ExpectSameTranscripts(const RoutineCase &c) {
    const Transcript have = RunScript(c, &StepByRowRoutine);
    const Transcript want = RunScript(c, &StepByPixel);
    ASSERT_EQ(have.openStatus, want.openStatus);
    for (size_t i = 0; i < have.steps.size() && i < want.steps.size(); ++i) {
        ASSERT_EQ(have.steps[i], want.steps[i]) << "step " << i;
    }
    ASSERT_EQ(have.steps.size(), want.steps.size());
    EXPECT_EQ(Describe(have.hostCalls), Describe(want.hostCalls));
    EXPECT_TRUE(have.hostCalls == want.hostCalls);
}

TEST_P(RowRoutines, AreIndistinguishableFromThePerPixelPath) { ExpectSameTranscripts(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Random, RowRoutines, ::testing::ValuesIn(MakeCases()), CaseName());

// Files made to put every kind of token at every buffer boundary: each is read with every read size
// from 1 to 70 and with whole buffers, so that a number, a comment, a line end or a pixel meets the
// end of the buffered bytes at each of its bytes.
std::string Repeat(const std::string &text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::string RawSamples(size_t count, uint32_t seed, bool wide) {
    std::mt19937 rng(seed);
    std::string out;
    for (size_t i = 0; i < count * (wide ? 2 : 1); ++i) out += static_cast<char>(rng());
    return out;
}

struct BoundaryFile {
    std::string name;
    std::string file;
    friend void PrintTo(const BoundaryFile &f, std::ostream *os) { *os << f.name; }
};

std::vector<BoundaryFile> BoundaryFiles() {
    return {
        // Digits packed and separated, comments right after a digit and across lines, CR LF.
        {"PlainPbm", "P1\n37 9\n" + Repeat("0110#c\r\n1 0 1\t1 0\n1111000011110000101\r\n010101010 1 #x\n", 9)},
        // Long numbers that wrap, bytes that are no digit, "#" inside a number, tabs, CR LF, comments.
        {"PlainPgmWide", "P2 7 9 65535\n" + Repeat("65535 0\t12345678901 7a 3# 40000\r\n# note\n99999 ", 9)},
        {"PlainPgmShortNumbers", "P2\n31 7\n255\n" + Repeat("1 22 255 0 17 9 100 3 # c\n44 5 66 7 8 91\n", 19)},
        {"PlainPgmDepth4", "P2 33 5 15\n" + Repeat("15 0 7 14 99 1\n2 3 #z\r\n", 30)},
        {"PlainPgmDepth1", "P2 45 4 1\n" + Repeat("1 0 1 1 0 # k\n0 1 9 0 1\n", 20)},
        {"PlainPpm", "P3 13 6\n1000\n" + Repeat("1000 0 999\t500 1 2 # c\n3 4 5 6000 7 8\n", 40)},
        // As the common writers write them: one space between samples, lines of at most 70
        // characters, rows that end inside a line; long enough for whole windows between the
        // comments, with a double space, a five-digit number and a CR LF now and then.
        {"PlainPgmWriterLines", "P2\n301 6\n255\n" +
                                    Repeat("12 255 0 7 98 100 3 44 5 66 201 9 18 250 1 0 77 63 8 99 101\n", 90) +
                                    Repeat("5 17  3 12345 9\r\n", 20)},
        {"PlainPgmWideWriterLines",
         "P2\n203 5\n65535\n" +
             Repeat("12345 65535 0 7 98 40000 3 44 59999 6 1000 99999 18 250 10001 00042 77 8 65534\n", 52) +
             Repeat("5 123456 3 12#45 9\n", 9)},
        {"PlainPpmScaledWriterLines",
         "P3\n97 4\n200\n" + Repeat("200 7 13 199 0 250 45 1000 3 88 120 201 9 64 77 100 5 31 170 2\n", 60)},
        {"PlainPbmWriterLines", "P1\n333 7\n" + Repeat(Repeat("0110100111", 7) + "\n", 30) + "1 0\t1\n" +
                                    Repeat(Repeat("1000110111", 7) + "\n", 5)},
        {"RawPgmWide", "P5 37 9 1000\n" + RawSamples(37 * 9, 1, true)},
        {"RawPpmWide", "P6 29 7 65535\n" + RawSamples(29 * 7 * 3, 2, true)},
        // Scaled samples taken as runs of samples, cut inside a two-byte sample and inside a pixel.
        {"RawPgmWideCutInsideASample", "P5 37 9 1000\n" + RawSamples(37 * 5 + 3, 11, true) + "\x7F"},
        {"RawPpmWideCutInsideASample", "P6 29 7 65535\n" + RawSamples(29 * 4 * 3 + 1, 12, true) + "\x80"},
        {"RawPpmWideCutBetweenSamples", "P6 29 7 4095\n" + RawSamples(29 * 4 * 3 + 2, 13, true)},
        {"RawPpmScaledCutInsideAPixel", "P6 41 8 200\n" + RawSamples(41 * 5 * 3 + 2, 14, false)},
        {"RawPgmDepth4", "P5 61 9 11\n" + RawSamples(61 * 9, 3, false)},
        {"RawPgmDepth1", "P5 77 8 1\n" + RawSamples(77 * 8, 4, false)},
        {"RawPpmScaled", "P6 41 8 200\n" + RawSamples(41 * 8 * 3, 5, false)},
        {"RawPbm", "P4 45 9\n" + RawSamples(6 * 9, 6, false)},
        // Rows of whole bytes, whose last byte is copied with the rest and never masked.
        {"RawPbmWholeBytes", "P4 48 9\n" + RawSamples(6 * 9, 11, false)},
        // Samples that are the row's bytes as they stand, and such a file cut one and two bytes
        // into a pixel.
        {"RawPgmBytes", "P5 53 9 255\n" + RawSamples(53 * 9, 7, false)},
        {"RawPpmBytes", "P6 43 8 255\n" + RawSamples(43 * 8 * 3, 8, false)},
        {"RawPpmBytesCutOneIntoAPixel", "P6 43 8 255\n" + RawSamples(43 * 5 * 3 + 1, 9, false)},
        {"RawPpmBytesCutTwoIntoAPixel", "P6 43 8 255\n" + RawSamples(43 * 5 * 3 + 20 * 3 + 2, 10, false)},
    };
}

class RowRoutinesAtEveryBoundary : public ::testing::TestWithParam<BoundaryFile> {};

TEST_P(RowRoutinesAtEveryBoundary, AreIndistinguishableFromThePerPixelPath) {
    for (uint32_t bytesPerRead = 0; bytesPerRead <= 70; ++bytesPerRead) {
        SCOPED_TRACE("bytes per read " + std::to_string(bytesPerRead) + " (0: whole buffers)");
        RoutineCase c;
        c.file = GetParam().file;
        c.bytesPerRead = bytesPerRead;
        c.scriptSeed = bytesPerRead;
        ExpectSameTranscripts(c);
    }
}

INSTANTIATE_TEST_SUITE_P(CraftedFiles, RowRoutinesAtEveryBoundary, ::testing::ValuesIn(BoundaryFiles()), CaseName());

}  // namespace
}  // namespace kttest
