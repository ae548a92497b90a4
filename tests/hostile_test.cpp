// Hostile input: headers that claim far more than the file holds, files that end anywhere, bytes that
// no number should hold, comments and whitespace without end, hosts that deliver one byte per read
// or cannot seek, and restart records that point anywhere. Each must end in a refusal at open or a
// reported data error, through the host's protocol; the sanitizer and valgrind runs of the suite see
// that nothing is read or written outside a buffer.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "platform/memory.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

enum class Ending { Refused, DataError, Complete };

const char *Name(Ending ending) {
    switch (ending) {
        case Ending::Refused: return "refused";
        case Ending::DataError: return "data error";
        case Ending::Complete: return "complete";
    }
    return "?";
}

enum class HostMode { WholeReads, OneBytePerRead, OneBytePerReadStopEveryRow };
constexpr HostMode kHostModes[] = {HostMode::WholeReads, HostMode::OneBytePerRead,
                                   HostMode::OneBytePerReadStopEveryRow};

const char *Name(HostMode mode) {
    switch (mode) {
        case HostMode::WholeReads: return "whole reads";
        case HostMode::OneBytePerRead: return "one byte per read";
        case HostMode::OneBytePerReadStopEveryRow: return "one byte per read, stop after every row";
    }
    return "?";
}

// While it lives, blocks above 64 MiB cannot be obtained, as on a host with less memory: a header
// that claims a larger row is refused at open. (Under AddressSanitizer a block of gigabytes costs a
// second of bookkeeping even when nothing touches it.)
struct HostWithLessMemory {
    HostWithLessMemory() { ktpnm::MemLimitBlockSize(size_t{64} << 20); }
    ~HostWithLessMemory() { ktpnm::MemLimitBlockSize(SIZE_MAX); }
};

struct Outcome {
    Ending ending = Ending::Refused;
    KtStatus openStatus = -1;
    std::vector<SoEvent> events;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<int32_t> errorCodes;
};

// What the host has seen so far, as the run of an open file.
Outcome Seen(const TestInstance &session, Ending ending) {
    Outcome run;
    run.ending = ending;
    run.openStatus = 0;
    run.events = session.so.events();
    run.rows = session.so.rows();
    run.errorCodes = session.so.errorCodes();
    return run;
}

// Reads an open file until the image is complete or a read fails.
Outcome ReadOn(TestInstance &session) {
    const size_t endsBefore = session.so.countNotify(KT_NOTIFY_END);
    // Every call delivers a row or ends, and no image has more rows than KT_MAX_HEIGHT.
    for (uint32_t calls = 0; calls < KT_MAX_HEIGHT + 2; ++calls) {
        if (session.read() != 0) return Seen(session, Ending::DataError);
        if (session.so.countNotify(KT_NOTIFY_END) > endsBefore) break;
    }
    return Seen(session, Ending::Complete);
}

// Opens the file, announces the section and reads until the image is complete or a read fails.
Outcome Drive(const std::string &file, uint32_t fileId, HostMode mode) {
    TestInstance session(file);
    if (mode != HostMode::WholeReads) session.file.setBytesPerRead(1);
    if (mode == HostMode::OneBytePerReadStopEveryRow) session.so.stopAfterEveryRow();
    const KtStatus status = session.open(fileId);
    if (status == 0) {
        session.section();
        return ReadOn(session);
    }
    Outcome run = Seen(session, Ending::Refused);
    run.openStatus = status;
    return run;
}

// The protocol of each ending: a refusal delivers nothing; a data error is reported once, last, with
// code 2, and the read returned -1; a complete image ends with one end notice; every row is followed
// by its notice.
::testing::AssertionResult EndsCleanly(const Outcome &run) {
    const std::vector<SoEvent> &events = run.events;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].call != SoCall::PutRow) continue;
        if (i + 1 == events.size() || events[i + 1].call != SoCall::Notify || events[i + 1].code != KT_NOTIFY_ROW_DONE)
            return ::testing::AssertionFailure() << "row " << i << " is not followed by its notice";
    }
    size_t ends = 0;
    for (const SoEvent &e : events) ends += e.call == SoCall::Notify && e.code == KT_NOTIFY_END;
    const bool lastIsError = !events.empty() && events.back().call == SoCall::ReportError;
    const bool lastIsEnd =
        !events.empty() && events.back().call == SoCall::Notify && events.back().code == KT_NOTIFY_END;
    switch (run.ending) {
        case Ending::Refused:
            if (run.openStatus != -1) return ::testing::AssertionFailure() << "open returned " << run.openStatus;
            if (!run.rows.empty()) return ::testing::AssertionFailure() << "a refused file delivered rows";
            if (run.errorCodes.size() > 1 || (run.errorCodes.size() == 1 && run.errorCodes[0] != KT_ERROR_BAD_VARIANT))
                return ::testing::AssertionFailure() << "a refusal reported other than one code 1";
            break;
        case Ending::DataError:
            if (run.errorCodes != std::vector<int32_t>{KT_ERROR_DATA_ENDED} || !lastIsError || ends != 0)
                return ::testing::AssertionFailure() << "a data error not reported once, last, with code 2";
            break;
        case Ending::Complete:
            if (!run.errorCodes.empty() || ends != 1 || !lastIsEnd)
                return ::testing::AssertionFailure() << "a complete image without exactly one end notice, last";
            break;
    }
    return ::testing::AssertionSuccess();
}

// ---- Headers that lie, odd bytes, endless comments and whitespace -------------------------------------

struct HostileCase {
    const char *name;
    std::string file;
    uint32_t fileId;
    Ending want;
    size_t rowsBefore = 0;        // rows delivered before the data error
    bool reportsVariant = false;  // the refusal comes with SoReportError code 1
};

void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.name; }

std::string Repeat(const std::string &piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A literal with NUL bytes inside, without its terminating one.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, EndsInARefusalOrADataErrorWhateverTheHostDelivers) {
    const HostileCase &c = GetParam();
    HostWithLessMemory limit;
    for (HostMode mode : kHostModes) {
        SCOPED_TRACE(Name(mode));
        const Outcome run = Drive(c.file, c.fileId, mode);
        EXPECT_TRUE(EndsCleanly(run));
        EXPECT_EQ(Name(run.ending), Name(c.want));
        EXPECT_EQ(run.rows.size(), c.rowsBefore);
        EXPECT_EQ(run.errorCodes == std::vector<int32_t>{KT_ERROR_BAD_VARIANT}, c.reportsVariant);
    }
}

constexpr size_t kEndless = 100 * 1024;  // about fifty buffers

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileFile,
    ::testing::Values(
        // Claims far larger than the file.
        HostileCase{"WidthOfAllOnesIsMoreThanTheHostCanGive", "P5\n4294967295 1\n255\n\x01\x02\x03", KT_FILE_ID_PGM,
                    Ending::Refused},
        HostileCase{"ColourRowBeyond32Bits", "P6 4294967295 1 255\n\x01\x02\x03", KT_FILE_ID_PPM, Ending::Refused},
        HostileCase{"HeightOfAllOnes", "P5\n1 4294967295\n255\n\x01", KT_FILE_ID_PGM, Ending::Refused},
        HostileCase{"HeightOneAboveTheRowCounter", "P2 1 65536 255\n0\n", KT_FILE_ID_PGM, Ending::Refused},
        HostileCase{"TallestHeightFromThreeBytes", "P5 2 65535 255\n\x01\x02\x03", KT_FILE_ID_PGM, Ending::DataError,
                    1},
        HostileCase{"MegabyteRowFromTwoBytes", "P5 1048576 1 255\n\x01\x02", KT_FILE_ID_PGM, Ending::DataError},
        HostileCase{"RawPbmRowsEndEarly", "P4 16 2\n\xff\xff\xff", KT_FILE_ID_PBM, Ending::DataError, 1},
        // Bytes inside numbers that are not digits.
        HostileCase{"LetterInWidthMakesRowLonger", "P5\n3x 2\n255\n\x01\x02\x03\x04\x05\x06", KT_FILE_ID_PGM,
                    Ending::DataError},
        HostileCase{"LetterInMaxvalMakesSamplesWide", "P5 2 1 25x\n\x01\x02", KT_FILE_ID_PGM, Ending::DataError},
        HostileCase{"LetterInVariant", "P5x 1 1 255\n\x01", KT_FILE_ID_PGM, Ending::Refused, 0, true},
        HostileCase{"MinusSignInHeight", "P5 1 -1 255\n\x01", KT_FILE_ID_PGM, Ending::Refused},
        HostileCase{"MinusSignInRawMaxval", "P5 1 1 -1\n\x01", KT_FILE_ID_PGM, Ending::Refused},
        HostileCase{"VariantZero", "P0 1 1 255\n\x01", KT_FILE_ID_PGM, Ending::Refused, 0, true},
        HostileCase{"NoVariantDigit", "P", KT_FILE_ID_PBM, Ending::Refused, 0, true},
        HostileCase{"MaxvalZero", "P2 1 1 0\n0\n", KT_FILE_ID_PGM, Ending::Refused},
        HostileCase{"RawMaxvalAbove16Bits", "P6 1 1 70000\n\x01\x02\x03\x04\x05\x06", KT_FILE_ID_PPM, Ending::Refused},
        // NUL bytes.
        HostileCase{"Empty", "", KT_FILE_ID_PBM, Ending::Refused},
        HostileCase{"OnlyNul", std::string(64, '\0'), KT_FILE_ID_PBM, Ending::Refused},
        HostileCase{"NulAfterP", Bytes("P\0"), KT_FILE_ID_PGM, Ending::Refused, 0, true},
        HostileCase{"NulInWidth", Bytes("P6 3\0 2 255\n\x01\x02\x03"), KT_FILE_ID_PPM, Ending::Refused},
        HostileCase{"NulInRawMaxval", Bytes("P5 1 1 \0\n\x01"), KT_FILE_ID_PGM, Ending::Refused},
        // Comments and whitespace without end.
        HostileCase{"EndlessCommentBeforeVariant", "P#" + std::string(kEndless, 'x'), KT_FILE_ID_PGM, Ending::Refused,
                    0, true},
        HostileCase{"EndlessCommentBeforeWidth", "P5\n#" + std::string(kEndless, 'x'), KT_FILE_ID_PGM, Ending::Refused},
        HostileCase{"EndlessCommentLinesBeforeP", Repeat("#\n", kEndless / 2), KT_FILE_ID_PBM, Ending::Refused},
        HostileCase{"EndlessCommentInPlainSamples", "P2 1 1 255\n#" + std::string(kEndless, 'x'), KT_FILE_ID_PGM,
                    Ending::DataError},
        HostileCase{"EndlessWhitespaceInHeader", "P5" + Repeat(" \t\r\n", kEndless / 4), KT_FILE_ID_PGM,
                    Ending::Refused},
        HostileCase{"EndlessWhitespaceInPlainSamples", "P3 1 1 255\n1 2" + Repeat(" \t\r\n", kEndless / 4),
                    KT_FILE_ID_PPM, Ending::DataError}),
    CaseName());

// Rows of a gigabyte and half a gigabyte from files of twenty bytes: the filter may take the buffer
// (it touches only what the file fills) and then reports the missing data; a host that cannot give
// that much gets a refusal. Either way nothing is delivered.
TEST(HostileHeader, HugeRowsFromTinyFilesDeliverNothing) {
    const std::pair<std::string, uint32_t> files[] = {
        {"P5 1073741824 1 255\n", KT_FILE_ID_PGM},  // 20 bytes, a 1 GiB row
        {"P4 4294967295 1\n\x01\x02\x03", KT_FILE_ID_PBM},
    };
    for (const auto &[file, id] : files) {
        SCOPED_TRACE(file);
        const Outcome run = Drive(file, id, HostMode::WholeReads);
        EXPECT_TRUE(EndsCleanly(run));
        EXPECT_TRUE(run.rows.empty());
        if (sizeof(void *) == 8) {
            EXPECT_EQ(Name(run.ending), Name(Ending::DataError));
        } else {
            EXPECT_NE(run.ending, Ending::Complete);
        }
    }
}

// ---- Small valid files, cut at every length and with every byte changed ------------------------------

struct Sample {
    const char *name;
    PnmImage image;
    PnmWriteOptions options;
    std::string file;
};

void PrintTo(const Sample &s, std::ostream *out) { *out << s.name; }

PnmWriteOptions WithComments() {
    PnmWriteOptions options;
    options.headerComments = true;
    return options;
}

PnmWriteOptions WithoutPbmSeparators() {
    PnmWriteOptions options;
    options.pbmSeparators = false;
    return options;
}

std::vector<Sample> SmallSamples() {
    std::mt19937 rng(6);
    std::vector<Sample> samples = {
        {"PlainPbm", RandomImage(rng, 1, 5, 3, 1), WithComments(), {}},
        {"PlainPbmWithoutSeparators", RandomImage(rng, 1, 9, 2, 1), WithoutPbmSeparators(), {}},
        {"PlainPgm", RandomImage(rng, 2, 3, 3, 255), WithComments(), {}},
        {"PlainPgmDepth1", RandomImage(rng, 2, 4, 2, 1), {}, {}},
        {"PlainPgm16", RandomImage(rng, 2, 2, 2, 65535), {}, {}},
        {"PlainPpm", RandomImage(rng, 3, 2, 2, 100), WithComments(), {}},
        {"RawPbm", RandomImage(rng, 4, 10, 3, 1), WithComments(), {}},
        {"RawPgm", RandomImage(rng, 5, 3, 3, 255), {}, {}},
        {"RawPgm16", RandomImage(rng, 5, 2, 3, 1000), WithComments(), {}},
        {"RawPpm", RandomImage(rng, 6, 2, 2, 15), {}, {}},
        {"RawPpm16", RandomImage(rng, 6, 2, 2, 65535), {}, {}},
    };
    for (Sample &s : samples) s.file = WritePnm(s.image, s.options);
    return samples;
}

// Where the tokens of a file written by the test writer start.
struct Layout {
    size_t lastHeaderTokenStart = 0;        // maxval, or the height of a PBM
    size_t pixelStart = 0;                  // the byte after the one whitespace that ends the header
    std::vector<size_t> rowLastTokenStart;  // plain: the first character of each row's last sample
    std::vector<size_t> rowLastTokenEnd;    // plain: one past it
};

Layout LayoutOf(const Sample &s) {
    const std::string &f = s.file;
    const PnmImage &image = s.image;
    size_t pos = 2;  // after "P" and the variant digit
    auto nextToken = [&](bool oneCharacter) {
        for (;;) {
            while (pos < f.size() && KtIsWhitespace(f[pos])) ++pos;
            if (pos < f.size() && f[pos] == '#') {
                while (pos < f.size() && f[pos] != '\n' && f[pos] != '\r') ++pos;
                continue;
            }
            break;
        }
        const size_t start = pos;
        if (oneCharacter) {
            ++pos;
        } else {
            while (pos < f.size() && !KtIsWhitespace(f[pos])) ++pos;
        }
        return start;
    };
    Layout layout;
    nextToken(false);
    layout.lastHeaderTokenStart = nextToken(false);
    if (!image.isPbm()) layout.lastHeaderTokenStart = nextToken(false);
    layout.pixelStart = pos + 1;
    if (image.type <= 3) {
        const bool oneCharacter = image.type == 1 || (image.type == 2 && image.maxval <= 1);
        const size_t perRow = size_t{image.width} * image.channels();
        for (uint32_t row = 0; row < image.height; ++row) {
            size_t start = 0;
            for (size_t i = 0; i < perRow; ++i) start = nextToken(oneCharacter);
            layout.rowLastTokenStart.push_back(start);
            layout.rowLastTokenEnd.push_back(pos);
        }
    }
    return layout;
}

// Rows of the file that a cut after `length` bytes still holds whole.
size_t RowsHeld(const Sample &s, const Layout &layout, size_t length) {
    if (s.image.type <= 3) {
        size_t rows = 0;
        while (rows < layout.rowLastTokenStart.size() && layout.rowLastTokenStart[rows] < length) ++rows;
        return rows;
    }
    if (length < layout.pixelStart) return 0;
    const size_t fileRowBytes = (s.file.size() - layout.pixelStart) / s.image.height;
    return (length - layout.pixelStart) / fileRowBytes;
}

class SmallFile : public ::testing::TestWithParam<Sample> {};

TEST_P(SmallFile, IsDeliveredWholeWhateverTheHostDelivers) {
    const Sample &s = GetParam();
    for (HostMode mode : kHostModes) {
        SCOPED_TRACE(Name(mode));
        const Outcome run = Drive(s.file, IdentifierForVariant(s.image.type), mode);
        EXPECT_TRUE(EndsCleanly(run));
        EXPECT_EQ(Name(run.ending), Name(Ending::Complete));
        EXPECT_EQ(run.rows, ExpectedRows(s.image));
    }
}

// A cut inside the header is refused; a cut after it reports the missing data once the rows that
// the cut left are delivered. In a plain file a row is left once its last sample has begun, since end
// of data ends a number that has begun: cut inside that sample, the row comes with the sample's
// first digits, and a file cut inside its very last sample is complete.
TEST_P(SmallFile, CutAtEveryLengthEndsAfterTheRowsItHolds) {
    const Sample &s = GetParam();
    const Layout layout = LayoutOf(s);
    const std::vector<std::vector<uint8_t>> want = ExpectedRows(s.image);
    for (size_t length = 0; length < s.file.size(); ++length) {
        for (HostMode mode : {HostMode::WholeReads, HostMode::OneBytePerRead}) {
            SCOPED_TRACE("cut after " + std::to_string(length) + " bytes, " + Name(mode));
            const Outcome run = Drive(s.file.substr(0, length), IdentifierForVariant(s.image.type), mode);
            ASSERT_TRUE(EndsCleanly(run));
            if (length <= layout.lastHeaderTokenStart) {
                EXPECT_EQ(Name(run.ending), Name(Ending::Refused));
                continue;
            }
            const size_t held = RowsHeld(s, layout, length);
            EXPECT_EQ(Name(run.ending), Name(held == s.image.height ? Ending::Complete : Ending::DataError));
            ASSERT_EQ(run.rows.size(), held);
            for (size_t r = 0; r < held; ++r) {
                const bool whole = s.image.type > 3 || layout.rowLastTokenEnd[r] <= length;
                if (whole) {
                    EXPECT_EQ(run.rows[r], want[r]) << "row " << r;
                }
            }
        }
    }
}

// lodepng-style: every byte replaced by a handful of values. Whatever the file has become, it ends
// cleanly, and the same way whether the host reads whole buffers or one byte at a time and stops
// after every row.
TEST_P(SmallFile, EveryByteChangedEndsCleanlyAndAlike) {
    const Sample &s = GetParam();
    HostWithLessMemory limit;
    const uint32_t id = IdentifierForVariant(s.image.type);
    for (size_t i = 0; i < s.file.size(); ++i) {
        const auto original = static_cast<uint8_t>(s.file[i]);
        const uint8_t values[] = {0x00,
                                  0xFF,
                                  '0',
                                  '9',
                                  ' ',
                                  '\n',
                                  '#',
                                  'P',
                                  static_cast<uint8_t>(original ^ 0x01),
                                  static_cast<uint8_t>(original ^ 0x80)};
        for (uint8_t value : values) {
            if (value == original) continue;
            std::string mutated = s.file;
            mutated[i] = static_cast<char>(value);
            SCOPED_TRACE("byte " + std::to_string(i) + " set to " + std::to_string(value));
            const Outcome whole = Drive(mutated, id, HostMode::WholeReads);
            const Outcome trickle = Drive(mutated, id, HostMode::OneBytePerReadStopEveryRow);
            ASSERT_TRUE(EndsCleanly(whole));
            ASSERT_TRUE(EndsCleanly(trickle));
            EXPECT_EQ(Name(trickle.ending), Name(whole.ending));
            EXPECT_EQ(trickle.rows, whole.rows);
            EXPECT_EQ(trickle.errorCodes, whole.errorCodes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, SmallFile, ::testing::ValuesIn(SmallSamples()), CaseName());

// ---- Hosts that cannot seek, that read when nothing is open, and restart records that point anywhere ---

// A host that reads although the open was refused, or after the close, or before any open, gets -1;
// nothing is read from its file and nothing is delivered.
TEST(HostileHost, ReadingWhenNothingIsOpenFailsWithoutReading) {
    struct Case {
        const char *name;
        std::string file;
        uint32_t fileId;
        bool limitMemory;
    };
    const Case cases[] = {
        {"variant of another identifier", "P5 2 1 255\n\x01\x02", KT_FILE_ID_PPM, false},
        {"height above the row counter", "P5 1 65536 255\n\x01", KT_FILE_ID_PGM, false},
        {"row beyond 32 bits", "P6 4294967295 1 255\n\x01", KT_FILE_ID_PPM, false},
        {"row buffer not obtained", "P5 1073741824 1 255\n\x01", KT_FILE_ID_PGM, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestInstance session(c.file);
        {
            std::optional<HostWithLessMemory> limit;
            if (c.limitMemory) limit.emplace();
            ASSERT_EQ(session.open(c.fileId), -1);
        }
        const size_t readsBefore = session.file.countOf(HostCall::Read);
        EXPECT_EQ(session.read(), -1);
        EXPECT_EQ(session.file.countOf(HostCall::Read), readsBefore);
        EXPECT_EQ(session.so.countOf(SoCall::PutRow), 0u);
    }

    TestInstance closed("P5 2 1 255\n\x01\x02\x03\x04");
    ASSERT_EQ(closed.readAll(KT_FILE_ID_PGM), 0);
    ASSERT_EQ(closed.close(), 0);
    closed.so.clear();
    EXPECT_EQ(closed.read(), -1);
    EXPECT_TRUE(closed.so.events().empty());

    TestInstance neverOpened("P5 2 1 255\n\x01\x02");
    EXPECT_EQ(neverOpened.read(), -1);
    EXPECT_EQ(neverOpened.file.countOf(HostCall::Read), 0u);
    EXPECT_TRUE(neverOpened.so.events().empty());
}

// A host whose seek always fails can still be read from start to end, since reading in order needs
// no seek; a restart point inside the buffer comes back without the host, and one outside it is
// refused, after which the next read finds the host at the end of the file and reports it.
TEST(HostileHost, SeekThatAlwaysFails) {
    std::mt19937 rng(7);
    const PnmImage small = RandomImage(rng, 5, 7, 5, 255);
    const PnmImage large = RandomImage(rng, 5, 64, 64, 255);  // more than two buffers
    for (const PnmImage *image : {&small, &large}) {
        TestInstance session(WritePnm(*image));
        session.file.failAll(HostCall::Seek);
        session.so.stopAfterEveryRow();
        ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
        session.section();
        ASSERT_EQ(session.read(), 0);
        const SaveData afterFirstRow = session.saved();
        const Outcome whole = ReadOn(session);
        EXPECT_TRUE(EndsCleanly(whole));
        EXPECT_EQ(Name(whole.ending), Name(Ending::Complete));
        EXPECT_EQ(whole.rows, ExpectedRows(*image));
        EXPECT_EQ(session.file.countOf(HostCall::Seek), 0u);

        session.so.clear();
        const bool inBuffer = image == &small;
        EXPECT_EQ(session.restore(afterFirstRow), inBuffer ? 0 : -1);
        const KtStatus status = session.read();
        if (inBuffer) {
            EXPECT_EQ(status, 0);
            ASSERT_EQ(session.so.rows().size(), 1u);
            EXPECT_EQ(session.so.rows()[0], ExpectedRows(*image)[1]);
        } else {
            EXPECT_EQ(status, -1);
            EXPECT_TRUE(session.so.rows().empty());
            EXPECT_EQ(session.so.errorCodes(), std::vector<int32_t>{KT_ERROR_DATA_ENDED});
        }
    }
}

// Restart records that were never recorded, in a raw PGM whose bytes are its rows: reading goes on
// from whatever byte and row the record names, delivers the rows the bytes from there make up, and
// ends with the end notice or a data error like any read.
TEST(HostileRestartRecord, PointingAnywhereReadsFromThereAndEndsCleanly) {
    const std::string pixels = "ABCDEFGHIJKL";  // 4 rows of 3
    const std::string file = "P5\n3 4\n255\n" + pixels;
    const uint32_t positions[] = {0, 5, 11, 12, 17, 22, 23, 24, 2047, 2048, 0x7FFFFFFFu, 0xFFFFFFFFu};
    const uint16_t rows[] = {0, 1, 3, 4, 5, 65535};
    for (HostMode mode : {HostMode::WholeReads, HostMode::OneBytePerRead}) {
        for (uint32_t position : positions) {
            for (uint16_t row : rows) {
                SCOPED_TRACE(std::string(Name(mode)) + ", position " + std::to_string(position) + ", row " +
                             std::to_string(row));
                TestInstance session(file);
                if (mode == HostMode::OneBytePerRead) session.file.setBytesPerRead(1);
                ASSERT_EQ(session.readAll(KT_FILE_ID_PGM), 0);
                session.so.clear();
                SaveData record{};
                record.position = position;
                record.row = row;
                record.spare[0] = 0xAB;
                EXPECT_EQ(session.restore(record), 0);
                const KtStatus status = session.read();  // the host does not stop: one call reads on to the end

                const size_t remaining = row < 4 ? 4u - row : 0u;
                const size_t available = position < file.size() ? (file.size() - position) / 3 : 0;
                std::vector<std::vector<uint8_t>> want;
                for (size_t r = 0; r < std::min(remaining, available); ++r) {
                    const std::string bytes = file.substr(position + 3 * r, 3);
                    want.emplace_back(bytes.begin(), bytes.end());
                }
                EXPECT_EQ(session.so.rows(), want);
                if (available >= remaining) {
                    EXPECT_EQ(status, 0);
                    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
                    EXPECT_TRUE(session.so.errorCodes().empty());
                } else {
                    EXPECT_EQ(status, -1);
                    EXPECT_EQ(session.so.errorCodes(), std::vector<int32_t>{KT_ERROR_DATA_ENDED});
                }
                SaveData after{};
                KtGetData(&after, session.proc);
                EXPECT_EQ(after.spare[0], 0xAB);  // the spare bytes stay as the host stored them
            }
        }
    }
}

// The same in the variants whose rows the bytes do not spell out: any record ends cleanly.
TEST(HostileRestartRecord, PointingAnywhereInEveryVariantEndsCleanly) {
    for (const Sample &s : SmallSamples()) {
        for (uint32_t position = 0; position <= s.file.size() + 1; ++position) {
            for (uint16_t row : {uint16_t{0}, uint16_t{1}, static_cast<uint16_t>(s.image.height - 1)}) {
                SCOPED_TRACE(std::string(s.name) + ", position " + std::to_string(position) + ", row " +
                             std::to_string(row));
                TestInstance session(s.file);
                const uint32_t id = IdentifierForVariant(s.image.type);
                ASSERT_EQ(session.readAll(id), 0);
                session.so.clear();
                SaveData record{};
                record.position = position;
                record.row = row;
                EXPECT_EQ(session.restore(record), 0);
                const Outcome run = ReadOn(session);
                EXPECT_TRUE(EndsCleanly(run));
                EXPECT_LE(run.rows.size(), s.image.height - row);
            }
        }
    }
}

}  // namespace
}  // namespace kttest
