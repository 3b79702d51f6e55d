// The one record used from many threads at once: stores, overwrites, clears
// and command changes race with UDP reports to a loopback receiver and with
// saves to files. Every packet that arrives and every file that is saved
// must be a consistent record, and the record's own header must stay in
// host order throughout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "iosreport.h"
#include "loopback.h"
#include "report_record.h"

namespace {

// Key ranges of the writers, so that a value can be checked against its key.
constexpr unsigned kIntKeys = 1000;     // 4-byte values: key in the upper 16 bits
constexpr unsigned kTextKeys = 2000;    // every byte (key + length) & 0xFF
constexpr unsigned kAnyTimeKey = 3000;  // setTime keys; named setters use theirs

// Byte order read here, apart from the library's and the fuzzers'
// on purpose: an oracle that shared the code it checks would share its
// faults.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
unsigned Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool IsTimeKey(unsigned key) {
    switch (key) {
        case 12: case 13: case 14: case 15: case 110: case 140:
        case 203: case 204: case 207: case 208: case 209:
            return true;
        default:
            return key >= kAnyTimeKey && key < kAnyTimeKey + 16;
    }
}

// What is wrong with a packet image, or "" when it is a consistent record.
std::string CheckPacket(const Bytes& p) {
    if (p.size() < STAT_HEADER_SIZE) return "shorter than the header: " + std::to_string(p.size());
    if (Be32(&p[0]) != p.size()) return "nLen " + std::to_string(Be32(&p[0])) + " for " + std::to_string(p.size());
    if (Be32(&p[4]) != STAT_MAGIC) return "bad magic";
    if (Le16(&p[10]) != 1) return "bad sequence";
    if (p[12] != 0 || p[13] != STAT_VERSION) return "bad version";
    if (p.size() == STAT_HEADER_SIZE) return "";
    if (p.size() < STAT_BODY_OFFSET + STAT_ITEM_HEAD + 1) return "body too short";
    unsigned dataLen = Le16(&p[14]);
    if (STAT_BODY_OFFSET + dataLen != p.size()) return "nDataLen " + std::to_string(dataLen);
    if (p[16] | p[17] | p[18] | p[19]) return "reserved bytes set";
    unsigned count = 0;
    unsigned off = 0;
    const uint8_t* items = &p[STAT_BODY_OFFSET];
    while (off < dataLen) {
        if (off + STAT_ITEM_HEAD > dataLen) return "item head past nDataLen";
        unsigned key = Le16(items + off);
        unsigned size = Le16(items + off + 2);
        const uint8_t* v = items + off + STAT_ITEM_HEAD;
        off += STAT_ITEM_HEAD + size;
        if (size == 0 || off > dataLen) return "item size " + std::to_string(size) + " at " + std::to_string(off);
        count++;
        std::string at = " in item " + std::to_string(count) + " key " + std::to_string(key);
        if (key >= kIntKeys && key < kIntKeys + 100) {
            if (size != 4 || (Le32(v) >> 16) != key) return "torn integer" + at;
        } else if (key >= kTextKeys && key < kTextKeys + 100) {
            for (unsigned i = 0; i < size; i++)
                if (v[i] != static_cast<uint8_t>(key + size)) return "torn text" + at;
        } else if (IsTimeKey(key)) {
            if (size != 8 || Le32(v + 4) >= 1000000) return "torn time stamp" + at;
        } else {
            return "unknown key" + at;
        }
    }
    if (count != Le16(&p[20])) return "walk found " + std::to_string(count) + " items, nItemCount says otherwise";
    return "";
}

// Failures seen by any thread; the first few are kept for the report.
class Failures {
public:
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> g(m_);
        if (list_.size() < 10) list_.push_back(what);
        n_++;
    }
    std::vector<std::string> List() {
        std::lock_guard<std::mutex> g(m_);
        return list_;
    }
    int Count() {
        std::lock_guard<std::mutex> g(m_);
        return n_;
    }

private:
    std::mutex m_;
    std::vector<std::string> list_;
    int n_ = 0;
};

// Reports at most kWindow datagrams ahead of the receiver, so that the
// receiver's socket buffer never overflows and every datagram arrives.
class ReportWindow {
public:
    static constexpr int kWindow = 8;
    // Waits for room; false when the receiver made none within kWaitMs.
    bool Enter() {
        std::unique_lock<std::mutex> g(m_);
        if (!cv_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return started_ - received_ < kWindow; }))
            return false;
        started_++;
        return true;
    }
    void Received() {
        std::lock_guard<std::mutex> g(m_);
        received_++;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int started_ = 0;
    int received_ = 0;
};

}  // namespace

TEST(RecordThreads, ReportsAndSavesAreConsistentWhileOthersStore) {
    constexpr int kReporters = 2, kReportsEach = 300;
    constexpr int kSavers = 2, kSavesEach = 60;
    constexpr int kMinStores = 2000;

    m_Statistic.Clear();
    Failures failures;
    UdpReceiver rx;
    ReportWindow window;
    std::atomic<bool> done{false};
    TempDir dir;

    std::vector<std::thread> writers;
    // Integers (overwritten in place) and command changes; checks that the
    // record's own header is never seen in wire order.
    writers.emplace_back([&] {
        for (unsigned i = 0; !done || i < kMinStores; i++) {
            unsigned key = kIntKeys + i % 20;
            int r = m_Statistic.SetStatistic_int(static_cast<unsigned short>(key), int(key << 16 | (i & 0xFFFF)));
            if (r != STAT_OK && r != STAT_ERR_PARAM) failures.Add("int store gave " + std::to_string(r));
            m_Statistic.SetCmd(static_cast<unsigned short>(i));
            if (!m_Statistic.IsValid()) failures.Add("record header not valid in host order");
        }
    });
    // Text of growing lengths: refused when shorter, appended when longer.
    writers.emplace_back([&] {
        for (unsigned i = 0; !done || i < kMinStores; i++) {
            unsigned key = kTextKeys + i % 10;
            unsigned len = 1 + (i * 7) % 60;
            std::vector<uint8_t> v(len, static_cast<uint8_t>(key + len));
            int r = m_Statistic.SetStatistic_String(static_cast<unsigned short>(key), v.data(), len);
            if (r != STAT_OK && r != STAT_ERR_PARAM) failures.Add("text store gave " + std::to_string(r));
        }
    });
    // Time stamps, and clears now and then.
    writers.emplace_back([&] {
        for (unsigned i = 0; !done || i < kMinStores; i++) {
            m_Statistic.SetStartTime();
            m_Statistic.setBufferingStartTime();
            m_Statistic.SetPlayEndTime();
            m_Statistic.setTime(static_cast<enumReportType>(kAnyTimeKey + i % 16));
            if (i % 50 == 0) m_Statistic.Clear();
        }
    });

    std::thread receiver([&] {
        for (int n = 0; n < kReporters * kReportsEach; n++) {
            std::optional<Bytes> p = rx.Receive();
            if (!p) {
                failures.Add("datagram " + std::to_string(n) + " did not arrive");
                return;
            }
            std::string bad = CheckPacket(*p);
            if (!bad.empty()) failures.Add("datagram: " + bad);
            window.Received();
        }
    });

    std::vector<std::thread> senders;
    for (int t = 0; t < kReporters; t++) {
        senders.emplace_back([&] {
            for (int i = 0; i < kReportsEach; i++) {
                if (!window.Enter()) {
                    failures.Add("receiver stalled");
                    return;
                }
                int r = m_Statistic.Report("127.0.0.1", rx.port(), true, 1000);
                if (r != REPORT_OK) failures.Add("report gave " + std::to_string(r));
            }
        });
    }
    for (int t = 0; t < kSavers; t++) {
        senders.emplace_back([&, t] {
            std::string path = dir.File("saved" + std::to_string(t));
            for (int i = 0; i < kSavesEach; i++) {
                int r = m_Statistic.SaveReportData(path.c_str());
                if (r != SAVE_OK) failures.Add("save gave " + std::to_string(r));
                std::string bad = CheckPacket(ReadFileBytes(path));
                if (!bad.empty()) failures.Add("saved file: " + bad);
            }
        });
    }

    for (auto& s : senders) s.join();
    receiver.join();
    done = true;
    for (auto& w : writers) w.join();

    EXPECT_EQ(0, failures.Count());
    EXPECT_THAT(failures.List(), testing::IsEmpty());
    m_Statistic.Clear();
}

// The checker itself: it accepts the record's own packets and rejects
// packets that are torn in the ways a race would tear them.
TEST(RecordThreads, CheckerRejectsTornPackets) {
    m_Statistic.Clear();
    ASSERT_EQ(STAT_OK, m_Statistic.SetStatistic_int(kIntKeys + 1, int((kIntKeys + 1) << 16 | 7)));
    uint8_t t[3] = {uint8_t(kTextKeys + 3), uint8_t(kTextKeys + 3), uint8_t(kTextKeys + 3)};
    ASSERT_EQ(STAT_OK, m_Statistic.SetStatistic_String(kTextKeys, t, 3));
    ASSERT_EQ(STAT_OK, m_Statistic.SetStartTime());
    Bytes good = CurrentPacket();
    m_Statistic.Clear();
    Bytes empty = CurrentPacket();
    EXPECT_EQ("", CheckPacket(good));
    EXPECT_EQ("", CheckPacket(empty));

    struct Tear {
        const char* what;
        size_t offset;
        uint8_t value;
    } tears[] = {
        {"nLen in host order", 3, 0x00},   // and byte 0 set below
        {"magic", 5, 0x00},
        {"version in host order", 12, 0x02},
        {"nDataLen", 14, 0x05},
        {"nItemCount", 20, 0x02},
        {"item size", 24, 0x05},
        {"integer value", 28, 0x00},
        {"text value", 35, 0x00},
        {"time stamp micros", 48, 0xFF},
    };
    for (const Tear& tear : tears) {
        Bytes p = good;
        p[tear.offset] = tear.value;
        if (tear.offset == 3) p[0] = static_cast<uint8_t>(good.size());
        EXPECT_NE("", CheckPacket(p)) << tear.what;
    }
    Bytes cut(good.begin(), good.end() - 1);
    EXPECT_NE("", CheckPacket(cut));
}
