package com.zandrel.plorix.api;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

/**
 * The result codes are part of the interface: apps, report servers and
 * saved logs know them by number, as the README's table gives them. Each
 * constant is checked against its number, not against another constant.
 */
public class JniStatisticCodesTest {
    @Test
    public void numbersOfTheTable() {
        Object[][] table = {
            {"OK", JniStatistic.OK, 0},
            {"ERR_PARAM", JniStatistic.ERR_PARAM, 32},
            {"REPORT_OK", JniStatistic.REPORT_OK, 0},
            {"REPORT_ERR_SOCKET", JniStatistic.REPORT_ERR_SOCKET, 2},
            {"REPORT_ERR_RESOLVE", JniStatistic.REPORT_ERR_RESOLVE, 3},
            {"REPORT_ERR_CONNECT", JniStatistic.REPORT_ERR_CONNECT, 4},
            {"REPORT_ERR_SEND", JniStatistic.REPORT_ERR_SEND, 5},
            {"REPORT_ERR_TOO_LARGE", JniStatistic.REPORT_ERR_TOO_LARGE, 6},
            {"SAVE_OK", JniStatistic.SAVE_OK, 0},
            {"SAVE_ERR_WRITE", JniStatistic.SAVE_ERR_WRITE, 1},
            {"RESEND_OK", JniStatistic.RESEND_OK, 1},
            {"RESEND_FAILED", JniStatistic.RESEND_FAILED, 0},
        };
        for (Object[] row : table) assertEquals((String) row[0], row[2], row[1]);
    }
}
