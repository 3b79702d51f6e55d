// The record's packet and image, and the global record in the states the
// transmission tests send and save.
#ifndef STA_TEST_REPORT_RECORD_H
#define STA_TEST_REPORT_RECORD_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iosreport.h"
#include "loopback.h"

// Clears the record and fills it to a packet of len bytes: the bare header
// for 14, else one item (key 100) whose value is len - 26 bytes of a
// counting pattern. len is 14 or from 27 to STAT_MAX_PACKET.
inline void FillRecord(unsigned len) {
    m_Statistic.Clear();
    if (len == STAT_HEADER_SIZE) return;
    Bytes value(len - STAT_BODY_OFFSET - STAT_ITEM_HEAD);
    for (size_t i = 0; i < value.size(); i++) value[i] = static_cast<uint8_t>(i * 7 + 1);
    m_Statistic.SetStatistic_String(100, value.data(), static_cast<unsigned>(value.size()));
}

// A text's bytes, without a terminator.
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Stores bytes as one value under key in the library's record.
inline int StoreBytes(unsigned short key, const Bytes& v) {
    return m_Statistic.SetStatistic_String(key, const_cast<uint8_t*>(v.data()), static_cast<unsigned>(v.size()));
}

constexpr int32_t kSessionStart = 1714564800;  // 2024-05-01 12:00:00 UTC

// Stores a time stamp `millis` after kSessionStart under key.
inline void StoreTimeAt(unsigned short key, int64_t millis) {
    int32_t seconds = kSessionStart + static_cast<int32_t>(millis / 1000);
    int32_t micros = static_cast<int32_t>(millis % 1000) * 1000;
    Bytes v(8);
    for (int i = 0; i < 4; i++) {
        v[i] = static_cast<uint8_t>(static_cast<uint32_t>(seconds) >> (8 * i));
        v[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(micros) >> (8 * i));
    }
    EXPECT_EQ(STAT_OK, StoreBytes(key, v));
}

// Saves the bytes as the file name in dir; its path.
inline std::string Saved(const TempDir& dir, const std::string& name, const Bytes& bytes) {
    std::string path = dir.File(name);
    WriteFileBytes(path, bytes);
    return path;
}

// The packet a record makes now (header in wire order).
inline Bytes PacketOf(CStatistic& s) {
    uint8_t buf[STAT_RECORD_SIZE];
    unsigned n = s.CopyPacket(buf);
    return Bytes(buf, buf + n);
}

// The packet the library's record makes now.
inline Bytes CurrentPacket() { return PacketOf(m_Statistic); }

// A small sound packet: command cmd, the integer cmd under key 100. The
// record is left empty.
inline Bytes SmallPacket(unsigned short cmd) {
    m_Statistic.Clear();
    m_Statistic.SetCmd(cmd);
    EXPECT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, cmd));
    Bytes b = CurrentPacket();
    m_Statistic.Clear();
    return b;
}

// The record's whole in-memory image, to show that a call left it as it was.
inline Bytes RecordImage() {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&m_Statistic);
    return Bytes(p, p + sizeof m_Statistic);
}

#endif
