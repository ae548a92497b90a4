// Restart points where end of data ended the last number read: the position recorded is the end of
// the file, never past what the host delivered, and restoring it behaves like any restart point.
#include <gtest/gtest.h>

#include "support/test_instance.h"

namespace kttest {
namespace {

TEST(EndOfDataRestart, PointAfterTheLastPlainSampleLiesAtTheEndOfTheFile) {
    const std::string file = "P2\n2 2\n255\n1 2\n3 4";  // no byte after the last sample
    TestInstance session(file);
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    session.section();
    ASSERT_EQ(session.read(), 0);
    ASSERT_EQ(session.read(), 0);
    const SaveData end = session.saved();
    EXPECT_EQ(end.row, 2);
    EXPECT_EQ(end.position, file.size());

    // Restoring it sends only the end notice.
    session.so.clear();
    ASSERT_EQ(session.restore(end), 0);
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.trace(), "notify2");
}

TEST(EndOfDataRestart, PointAfterAHeaderThatEndsTheFileLiesAtTheEndOfTheFile) {
    const std::string file = "P5 1 1 255";  // the header's last digit is the last byte
    TestInstance session(file);
    ASSERT_EQ(session.open(KT_FILE_ID_PGM), 0);
    const SaveData start = session.saved();
    EXPECT_EQ(start.row, 0);
    EXPECT_EQ(start.position, file.size());
    session.section();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.errorCodes(), std::vector<int32_t>{KT_ERROR_DATA_ENDED});
}

}  // namespace
}  // namespace kttest
