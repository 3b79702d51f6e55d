// The statistics result codes are part of the interface: apps, report
// servers and saved logs know them by number, as the README's table gives
// them. Each constant is checked against its number, not against another
// constant.
#include <gtest/gtest.h>

#include "iosreport.h"

TEST(ReportCodes, NumbersOfTheTable) {
    const struct {
        const char* name;
        int constant;
        int number;
    } table[] = {
        {"STAT_OK", STAT_OK, 0},
        {"STAT_ERR_PARAM", STAT_ERR_PARAM, 32},
        {"STAT_NOT_FOUND", STAT_NOT_FOUND, -1},
        {"REPORT_OK", REPORT_OK, 0},
        {"REPORT_ERR_SOCKET", REPORT_ERR_SOCKET, 2},
        {"REPORT_ERR_RESOLVE", REPORT_ERR_RESOLVE, 3},
        {"REPORT_ERR_CONNECT", REPORT_ERR_CONNECT, 4},
        {"REPORT_ERR_SEND", REPORT_ERR_SEND, 5},
        {"REPORT_ERR_TOO_LARGE", REPORT_ERR_TOO_LARGE, 6},
        {"SAVE_OK", SAVE_OK, 0},
        {"SAVE_ERR_WRITE", SAVE_ERR_WRITE, 1},
        {"RESEND_OK", RESEND_OK, 1},
        {"RESEND_FAILED", RESEND_FAILED, 0},
    };
    for (const auto& row : table) EXPECT_EQ(row.number, row.constant) << row.name;
}
