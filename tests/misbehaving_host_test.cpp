// Hosts that misbehave as real ones do, such as one that moves its file and then cannot seek back.
// None of them is ended, and none gets a row made of bytes from outside the image data.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/filter_session.h"
#include "support/pnm_writer.h"
#include "support/records.h"

namespace kttest {
namespace {

using Rows = std::vector<std::vector<uint8_t>>;

PnmImage Random(int type, uint32_t width, uint32_t height, uint32_t maxval) {
    std::mt19937 rng(16);
    return RandomImage(rng, type, width, height, maxval);
}

Rows FirstRows(const PnmImage &image, size_t count) {
    Rows rows = ExpectedRows(image);
    rows.resize(count);
    return rows;
}

// ---- A host that moves its file and cannot seek back ---------------------------------------------

// A raw PGM of 4096 x 4: row 0 ends inside the third buffer, so row 1 needs a refill.
const PnmImage kWideRows = Random(5, 4096, 4, 255);

// Opens the wide image for a host that stops after every row, and reads row 0.
void ReadRowZero(FilterSession &session) {
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    ASSERT_EQ(session.read(), 0);
    ASSERT_EQ(session.file.position(), 3 * KT_LOCAL_BUFFER_SIZE);
}

// The host moves its file to the start between the reads and its next seek fails: the refill reads
// nothing from there, and the read reports the data error instead of a row half made of the header
// and row 0.
TEST(HostMovesItsFile, AndCannotSeekBackGetsADataErrorNotARowFromElsewhere) {
    FilterSession session(WritePnm(kWideRows));
    ReadRowZero(session);
    session.file.moveTo(0);
    session.file.failCall(HostCall::Seek, 0);
    session.file.clearCalls();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(Describe(session.file.calls()), Describe({TellCall(0), Failed(SeekCall(3 * KT_LOCAL_BUFFER_SIZE))}));
    EXPECT_EQ(session.so.rows(), FirstRows(kWideRows, 1));
    EXPECT_EQ(session.so.trace(), "begin4 info row notify8 error2");
    EXPECT_EQ(SavedRecord(session.proc).row, 1);

    // The error is the stream's now, even though the host's seek works again.
    session.so.clear();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), "error2");
}

// The same host whose seek back works gets every row, as before.
TEST(HostMovesItsFile, AndSeeksBackGetsEveryRow) {
    FilterSession session(WritePnm(kWideRows));
    ReadRowZero(session);
    for (uint32_t call = 0; call < kWideRows.height; ++call) {
        session.file.moveTo(0);
        ASSERT_EQ(session.read(), 0);
    }
    EXPECT_EQ(session.so.rows(), ExpectedRows(kWideRows));
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
}

// A host that can neither tell nor seek, as a stream, is read straight through: nothing is known of
// where it stands, so its failed seeks are no error.
TEST(HostThatCanNeitherTellNorSeek, IsReadStraightThrough) {
    const PnmImage images[] = {Random(5, 700, 9, 255), Random(6, 300, 5, 65535), Random(2, 40, 30, 1000),
                               Random(4, 1000, 40, 1)};
    for (const PnmImage &image : images) {
        for (uint32_t bytesPerRead : {uint32_t{KT_LOCAL_BUFFER_SIZE}, 1000u, 7u}) {
            SCOPED_TRACE("P" + std::to_string(image.type) + ", " + std::to_string(bytesPerRead) + " bytes per read");
            FilterSession session(WritePnm(image));
            session.file.failAll(HostCall::Tell);
            session.file.failAll(HostCall::Seek);
            session.file.setBytesPerRead(bytesPerRead);
            EXPECT_EQ(session.readAll(IdentifierForVariant(image.type)), 0);
            EXPECT_EQ(session.so.rows(), ExpectedRows(image));
            EXPECT_TRUE(session.so.errorCodes().empty());
            EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
        }
    }
}

}  // namespace
}  // namespace kttest
