// Packets of a playback session as an app's PlaybackSession writes them,
// made with the library's own record: the session block's measures (from a
// base key), some time stamps and the app's items, for the tools' tests.
#ifndef STA_TEST_SESSION_PACKET_H
#define STA_TEST_SESSION_PACKET_H

#include <cstdint>
#include <optional>
#include <string>

#include "report_record.h"

// One row of a fixture: a session's packet. An absent measure is not in
// the packet.
struct SessionFixture {
    std::string id;                  // "" for a packet without one
    std::optional<int32_t> sequence, joinMs, playMs, pauseMs, rebufferCount, rebufferMs, seekCount, seekMs,
        endState, errorCode, beforeFirstFrame;
    std::string title;               // key 101, when not ""
    int64_t toPlayMs = -1;           // with >= 0: start and play stamps, so that it has a time line
};

constexpr unsigned short kDefaultSessionBase = 3000;

// A 32-hex-digit session id from a number.
inline std::string SessionId(unsigned n) {
    char id[33];
    snprintf(id, sizeof id, "%08x%08x%08x%08x", n, n * 2654435761u, ~n, n ^ 0x5bd1e995u);
    return id;
}

inline Bytes SessionPacket(const SessionFixture& s, unsigned short base = kDefaultSessionBase) {
    m_Statistic.Clear();
    m_Statistic.SetCmd(21);
    if (s.toPlayMs >= 0) {
        StoreTimeAt(REPORT_TYPE_START, 0);
        StoreTimeAt(REPORT_TYPE_PLAY, s.toPlayMs);
    }
    if (!s.id.empty()) {
        EXPECT_EQ(STAT_OK, StoreBytes(base, Text(s.id)));
    }
    const std::optional<int32_t>* measures[] = {&s.sequence,  &s.joinMs,   &s.playMs,   &s.pauseMs,
                                                &s.rebufferCount, &s.rebufferMs, &s.seekCount, &s.seekMs,
                                                &s.endState,  &s.errorCode, &s.beforeFirstFrame};
    for (unsigned i = 0; i < sizeof measures / sizeof measures[0]; i++) {
        if (*measures[i]) {
            EXPECT_EQ(STAT_OK, m_Statistic.SetStatistic_int(base + 1 + i, **measures[i]));
        }
    }
    if (!s.title.empty()) {
        EXPECT_EQ(STAT_OK, StoreBytes(101, Text(s.title)));
    }
    Bytes b = CurrentPacket();
    m_Statistic.Clear();
    return b;
}

#endif
