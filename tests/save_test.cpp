// Saving the record's packet to a file: the whole packet or, on failure,
// nothing new and the earlier file as it was; never a torn file, never a
// temporary file left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "iosreport.h"
#include "log_capture.h"
#include "loopback.h"
#include "report_record.h"

using testing::ElementsAre;

namespace {

const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

bool IsSymlink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

TEST(Save, WritesThePacketOverAnEarlierFile) {
    TempDir dir;
    const std::string path = dir.File("report.bin");
    // The earlier file is longer than the packet: nothing of it may remain.
    WriteFileBytes(path, Bytes(100, 0xAA));
    FillRecord(30);
    const Bytes image = RecordImage();
    LogCapture log;
    EXPECT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
    EXPECT_EQ(CurrentPacket(), ReadFileBytes(path));
    EXPECT_THAT(dir.Names(), ElementsAre("report.bin"));
    EXPECT_EQ(image, RecordImage());
    EXPECT_TRUE(log.Entries().empty());
    m_Statistic.Clear();
}

TEST(Save, LargestPacketAndBareHeader) {
    TempDir dir;
    for (unsigned len : {14u, STAT_MAX_PACKET}) {
        FillRecord(len);
        const std::string path = dir.File("r" + std::to_string(len));
        ASSERT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
        EXPECT_EQ(CurrentPacket(), ReadFileBytes(path));
        EXPECT_EQ(len, ReadFileBytes(path).size());
    }
    m_Statistic.Clear();
}

TEST(Save, UnwritablePathsFailAndLeaveNothing) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.File("adir").c_str(), 0700));
    FillRecord(30);
    const Bytes image = RecordImage();
    LogCapture log;
    // A missing directory, and a directory at the path (never replaced).
    EXPECT_EQ(SAVE_ERR_WRITE, m_Statistic.SaveReportData(dir.File("missing/report.bin").c_str()));
    EXPECT_EQ(SAVE_ERR_WRITE, m_Statistic.SaveReportData(dir.File("adir").c_str()));
    EXPECT_THAT(dir.Names(), ElementsAre("adir"));
    EXPECT_EQ(0, rmdir(dir.File("adir").c_str()));   // still the empty directory
    EXPECT_EQ(image, RecordImage());
    EXPECT_TRUE(log.Entries().empty());
    m_Statistic.Clear();
}

// A save that runs out of room part way: in a child whose file size limit
// is below the packet's size, with SIGXFSZ ignored so writes fail instead.
class SaveOutOfRoom : public testing::TestWithParam<bool> {};

TEST_P(SaveOutOfRoom, FailsAndKeepsTheEarlierFile) {
    const bool earlier = GetParam();
    TempDir dir;
    const std::string path = dir.File("report.bin");
    if (earlier) WriteFileBytes(path, kEarlier);
    FillRecord(STAT_MAX_PACKET);
    int rc = RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
        return m_Statistic.SaveReportData(path.c_str());
    });
    EXPECT_EQ(SAVE_ERR_WRITE, rc);
    if (earlier) {
        EXPECT_THAT(dir.Names(), ElementsAre("report.bin"));
        EXPECT_EQ(kEarlier, ReadFileBytes(path));
    } else {
        EXPECT_TRUE(dir.Names().empty());
    }
    m_Statistic.Clear();
}

INSTANTIATE_TEST_SUITE_P(EarlierFile, SaveOutOfRoom, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Kept" : "None"; });

TEST(Save, SymbolicLinkIsWrittenThroughAndKept) {
    TempDir dir;
    const std::string target = dir.File("target.bin");
    const std::string link = dir.File("link.bin");
    WriteFileBytes(target, Bytes(100, 0xAA));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    FillRecord(30);
    EXPECT_EQ(SAVE_OK, m_Statistic.SaveReportData(link.c_str()));
    EXPECT_TRUE(IsSymlink(link));
    EXPECT_EQ(CurrentPacket(), ReadFileBytes(target));
    EXPECT_THAT(dir.Names(), ElementsAre("link.bin", "target.bin"));
    m_Statistic.Clear();
}

TEST(Save, AfterAFailedReportSavesThePacketItTriedToSend) {
    TempDir dir;
    const std::string path = dir.File("report.bin");
    RefusedPort refused;
    m_Statistic.Clear();
    m_Statistic.SetCmd(7);
    ASSERT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, 5));
    ASSERT_EQ(REPORT_ERR_CONNECT, m_Statistic.Report("127.0.0.1", refused.port(), false, 1000));
    ASSERT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
    EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x1E, 0x00, 0xAB, 0x41, 0x30, 0x00, 0x07, 0x01, 0x00, 0x00, 0x02, 0x08,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x64, 0x00, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00}),
              ReadFileBytes(path));
    m_Statistic.Clear();
}
