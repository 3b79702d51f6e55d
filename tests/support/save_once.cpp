// save_once PATH [new]: saves the record's packet (the bare header) to PATH
// once, for check_save_order.cmake to trace: with SaveReportData, or with
// "new" the queue's create-only SaveNewPacket. The status is the save's
// SAVE_ code (0 on SAVE_OK).
#include <cstdio>
#include <cstring>

#include "iosreport.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "new") != 0)) {
        fprintf(stderr, "usage: save_once PATH [new]\n");
        return 64;
    }
    if (argc == 2) return m_Statistic.SaveReportData(argv[1]);
    unsigned char packet[STAT_RECORD_SIZE];
    unsigned len = m_Statistic.CopyPacket(packet);
    return SaveNewPacket(packet, len, argv[1]);
}
