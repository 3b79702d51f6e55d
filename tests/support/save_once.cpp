// save_once PATH: saves the record's packet (the bare header) to PATH once,
// for check_save_order.cmake to trace; the status is 0 on SAVE_OK.
#include <cstdio>

#include "iosreport.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: save_once PATH\n");
        return 2;
    }
    return m_Statistic.SaveReportData(argv[1]) == SAVE_OK ? 0 : 1;
}
