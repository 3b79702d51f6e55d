// sta-dump as a user runs it: on saved report files, and as a UDP and TCP
// collector on loopback, in text and in JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "iosreport.h"
#include "loopback_client.h"
#include "report_record.h"
#include "usage_errors.h"

using testing::HasSubstr;

namespace {

// Upper bound for each wait on a collector, not a sleep. A wait ends as soon as its condition
// holds, so a generous value costs time only when a test is about to fail.
const Millis kLimit(10000);

// Command 9: an integer, a time stamp (2024-05-01 12:00:00.000123), Chinese
// text, and a longer value under the integer's key, appended behind it.
Bytes SessionPacket() {
    // The packet is built in the library's global m_Statistic, so it starts from an empty one, and
    // the Clear after CurrentPacket keeps its items out of the next packet a test builds.
    m_Statistic.Clear();
    m_Statistic.SetCmd(9);
    EXPECT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, 5));
    // Two little-endian 32-bit numbers: 0x66322EC0 is 1714564800 seconds, which is 2024-05-01
    // 12:00:00 UTC, and 0x7B is 123 microseconds. Raw bytes give a fixed time that the expected
    // texts can spell out.
    EXPECT_EQ(STAT_OK, StoreBytes(REPORT_TYPE_START, {0xC0, 0x2E, 0x32, 0x66, 0x7B, 0x00, 0x00, 0x00}));
    EXPECT_EQ(STAT_OK, StoreBytes(300, Text("播放")));
    // Key 100 is now in the packet twice, first as an int of 4 bytes, then as a text of 5. The
    // expected output marks both items as repeated and names item 0 as the one lookups find.
    EXPECT_EQ(STAT_OK, StoreBytes(100, Text("hello")));
    Bytes b = CurrentPacket();
    m_Statistic.Clear();
    return b;
}

// Reads the sequence number from the global header when an expectation is built, after the
// packets. One value stands for all packets of a test, so the expectations rely on nSeq staying
// the same while that test builds them.
std::string Seq() { return std::to_string(m_Statistic.m_Header.nSeq); }

// The whole text block for SessionPacket. Items start at offset 22 and each takes 4 bytes more
// than its value: 22 + 8 = 30, 30 + 12 = 42, 42 + 10 = 52, 52 + 9 = 61, which is nLen. nDataLen is
// 61 - 22 = 39. Changing an item in SessionPacket moves the offsets behind it and both lengths,
// here and in SessionJsonRest.
std::string SessionText(const std::string& source) {
    return "== " + source + " (61 bytes)\n"
           "nLen 61  nMagic 0x00ab4130  nCmd 9  nSeq " + Seq() + "  nVersion 2\n"
           "nDataLen 39  nReserved 00000000  nItemCount 4\n"
           "item 0 @22  key 100  size 4  int 5  [key 100 repeats; lookups find this item]\n"
           "item 1 @30  key 12 (start)  size 8  time 2024-05-01 12:00:00.000123 UTC\n"
           "item 2 @42  key 300  size 6  text \"播放\"\n"
           "item 3 @52  key 100  size 5  text \"hello\"  [key 100 repeats; lookups find item 0]\n"
           "timeline from 2024-05-01 12:00:00.000123 UTC\n"
           "  +0.000 s  start\n"
           "durations\n"
           "  time to play    no play\n"
           "ok\n";
}

// The JSON line of SessionPacket after its "source" member.
std::string SessionJsonRest() {
    // Starts at the comma behind "source" so that file tests can put a known path in front, while
    // the UDP test, which cannot know the port in the source, compares only the end of the line.
    // nMagic is decimal here: 11223344 is the 0x00ab4130 of the text form.
    return ",\"size\":61,\"ok\":true,\"nLen\":61,\"nMagic\":11223344,\"nCmd\":9,\"nSeq\":" + Seq() +
           ",\"nVersion\":2,\"nDataLen\":39,\"nReserved\":\"00000000\",\"nItemCount\":4,\"items\":["
           "{\"offset\":22,\"key\":100,\"size\":4,\"type\":\"int\",\"value\":5,\"repeated\":true,\"lookup\":true},"
           "{\"offset\":30,\"key\":12,\"name\":\"start\",\"size\":8,\"type\":\"time\","
           "\"value\":\"2024-05-01 12:00:00.000123 UTC\",\"seconds\":1714564800,\"microseconds\":123},"
           "{\"offset\":42,\"key\":300,\"size\":6,\"type\":\"text\",\"value\":\"播放\"},"
           "{\"offset\":52,\"key\":100,\"size\":5,\"type\":\"text\",\"value\":\"hello\",\"repeated\":true,"
           "\"lookup\":false}],\"timeline\":{\"from\":\"2024-05-01 12:00:00.000123 UTC\",\"events\":["
           "{\"name\":\"start\",\"key\":12,\"offset\":0.000}],\"durations\":[{\"name\":\"time to play\","
           "\"from\":\"start\",\"to\":\"play\",\"status\":\"no end\"}]}}";
}

// nMagic is big-endian at offsets 4 to 7, so changing its last byte from 0x30 to 0x31 turns
// 0x00ab4130 into 0x00ab4131. The lengths stay right, which leaves the magic as the only defect.
// The packet is taken by value, so the caller's copy is untouched.
Bytes WithBadMagic(Bytes b) {
    b[7] = 0x31;
    return b;
}

// A playback's packet, all in milliseconds: start at 0, request at 10 and
// the response `response` after it, play at `toPlay`, a buffering that
// starts 100 after play and ends `buffering` after its start (a negative
// value: before it), and play end `played` after play. No drag.
struct Session {
    // For example {1200, 250, -300, 60000} puts start at 0, request at 10, response at 260, play
    // at 1200, buffering start at 1300, buffering end at 1000 and play end at 61200.
    int64_t toPlay, response, buffering, played;
};
Bytes SessionPacketOf(const Session& s) {
    m_Statistic.Clear();
    StoreTimeAt(REPORT_TYPE_START, 0);
    StoreTimeAt(REPORT_TYPE_REQUEST, 10);
    StoreTimeAt(REPORT_TYPE_RESPONSE, 10 + s.response);
    StoreTimeAt(REPORT_TYPE_PLAY, s.toPlay);
    // Buffering start is stored before buffering end even when its time is later, so with a
    // negative `buffering` the packet's item order differs from its time order. The timeline test
    // uses this to show that events are listed by time.
    StoreTimeAt(REPORT_TYPE_BUFFERING_START, s.toPlay + 100);
    StoreTimeAt(REPORT_TYPE_BUFFERING_END, s.toPlay + 100 + s.buffering);
    StoreTimeAt(REPORT_TYPE_PLAY_END, s.toPlay + s.played);
    Bytes b = CurrentPacket();
    m_Statistic.Clear();
    return b;
}

}  // namespace

TEST(StaDumpFiles, DecodesASavedReport) {
    TempDir dir;
    std::string path = Saved(dir, "report.bin", SessionPacket());
    RunResult r = RunProgram({STA_DUMP, path});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(SessionText(path), r.out);
    EXPECT_EQ("", r.err);
}

// Status 1 covers both failures, but they are reported in different places: a malformed packet is
// part of the decoded output, while a file that cannot be read goes to stderr only. The good file
// comes last to show that neither failure ends the run.
TEST(StaDumpFiles, MalformedOrUnreadableFileFails) {
    TempDir dir;
    std::string good = Saved(dir, "good.bin", SessionPacket());
    std::string bad = Saved(dir, "bad.bin", WithBadMagic(SmallPacket(1)));
    std::string missing = dir.File("missing.bin");
    RunResult r = RunProgram({STA_DUMP, bad, missing, good});
    EXPECT_EQ(1, r.status);
    // The header is shown up to nVersion, then the error takes the place of the rest: no nDataLen,
    // no items and no closing "ok".
    EXPECT_EQ("== " + bad + " (30 bytes)\n"
              "nLen 30  nMagic 0x00ab4131  nCmd 1  nSeq " + Seq() + "  nVersion 2\n"
              "error: nMagic at offset 4: expected 0x00ab4130, found 0x00ab4131\n" +
              SessionText(good),
              r.out);
    EXPECT_EQ("sta-dump: " + missing + ": cannot read: No such file or directory\n", r.err);
}

TEST(StaDumpFiles, JsonIsOneObjectPerPacket) {
    TempDir dir;
    std::string good = Saved(dir, "good.bin", SessionPacket());
    Bytes session = SessionPacket();
    // 40 bytes hold the header fields, all of item 0 and most of item 1, which spans 30 to 42. The
    // expected "items" is still empty, because an nLen of 61 against 40 bytes present rejects the
    // packet before its items are shown.
    std::string cut = Saved(dir, "cut.bin", Bytes(session.begin(), session.begin() + 40));
    RunResult r = RunProgram({STA_DUMP, "--json", good, cut});
    EXPECT_EQ(1, r.status);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(2u, lines.size()) << r.out;
    EXPECT_EQ("{\"source\":\"" + good + "\"" + SessionJsonRest(), lines[0]);
    EXPECT_EQ("{\"source\":\"" + cut + "\",\"size\":40,\"ok\":false,\"nLen\":61,\"nMagic\":11223344,\"nCmd\":9,"
              "\"nSeq\":" + Seq() + ",\"nVersion\":2,\"items\":[],\"error\":{\"field\":\"nLen\",\"offset\":0,"
              "\"expected\":\"40 (the bytes present)\",\"found\":\"61\","
              "\"message\":\"nLen at offset 0: expected 40 (the bytes present), found 61\"}}",
              lines[1]);
}

TEST(StaDump, UsageErrors) {
    // Each entry is what follows the program name. Port 0 is valid by itself, as the collector
    // tests show, so the entries that use it are refused for what stands beside it: a second
    // collector, a file, or a count of 0. 65536 is one past the largest port.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--json"},
        {"--udp"},
        {"--udp", "65536"},
        {"--tcp", "-1"},
        {"--udp", "0", "--tcp", "0"},
        {"--tcp", "0", "file.bin"},
        {"--count", "0", "--udp", "0"},
        {"--bogus", "file.bin"},
        {"--db"},
        {"--html", "page.html"},   // a page of nothing: no files, no database
        {"--db", "", "file.bin"},
        {"--by", "title", "file.bin"},      // a key is a number, never SQL text
        {"--by", "65536", "file.bin"},
        {"--session-base"},
    };
    ExpectUsageErrors({STA_DUMP}, cases, HasSubstr("usage: sta-dump"));
}

TEST(StaDump, HelpSaysWhatEachOptionDoes) {
    ExpectHelp(STA_DUMP, "usage: sta-dump",
               {"--json", "--summary", "--udp PORT", "--tcp PORT", "--bind ADDR", "--count N", "--db FILE",
                "--html OUT", "--by KEY", "--session-base KEY", "--help", "--"});
}

TEST(StaDumpCollect, UdpDecodesEachDatagram) {
    // Port 0 lets the system pick a free port, so parallel runs do not collide. --count 2 makes
    // the collector exit by itself after the second packet, and that exit is what the test waits
    // for.
    ChildProcess dump({STA_DUMP, "--json", "--count", "2", "--udp", "0"});
    int port = dump.WaitListeningPort(kLimit);
    ASSERT_GT(port, 0) << dump.err();
    // Compared before anything is sent, when the announcement is all that stderr may hold.
    // WaitListeningPort has already read that line in full.
    EXPECT_EQ("sta-dump: listening on udp 127.0.0.1:" + std::to_string(port) + "\n", dump.err());

    ASSERT_TRUE(SendDatagram(port, SessionPacket()));
    ASSERT_TRUE(SendDatagram(port, WithBadMagic(SmallPacket(1))));
    // The collector ends with 0 although its second packet is malformed; when decoding files, the
    // same defect gives status 1.
    ASSERT_EQ(0, dump.WaitExit(kLimit)) << dump.err();

    std::vector<std::string> lines = Lines(dump.out());
    ASSERT_EQ(2u, lines.size()) << dump.out();
    EXPECT_THAT(lines[0], testing::MatchesRegex(R"(\{"source":"udp 127\.0\.0\.1:[0-9]+".*)"));
    EXPECT_THAT(lines[0], testing::EndsWith(SessionJsonRest()));
    EXPECT_THAT(lines[1], HasSubstr("\"message\":\"nMagic at offset 4: expected 0x00ab4130, found 0x00ab4131\""));
}

TEST(StaDumpCollect, TcpDecodesEveryPacketOfEachConnection) {
    // Six packets are counted, the cut one and the one with the impossible length included. If
    // either stopped counting, the program would wait for more and WaitExit below would time out.
    ChildProcess dump({STA_DUMP, "--count", "6", "--tcp", "0"});
    int port = dump.WaitListeningPort(kLimit);
    ASSERT_GT(port, 0) << dump.err();
    // Waits until exactly n packets have been printed, sound or not, by counting the lines that
    // open a packet's block. Waiting between connections fixes the order of the output; without
    // it, packets of different connections could be handled in another order than the final checks
    // expect.
    auto packetsShown = [&](int n) {
        return dump.WaitFor(
            [&] {
                int shown = 0;
                for (const std::string& l : Lines(dump.out())) shown += l.rfind("== tcp 127.0.0.1:", 0) == 0;
                return shown == n;
            },
            kLimit);
    };

    {
        // Two packets in one send, then one in two pieces.
        Connection c(port);
        ASSERT_TRUE(c.connected());
        Bytes two = SmallPacket(1);
        Bytes second = SmallPacket(2);
        two.insert(two.end(), second.begin(), second.end());
        Bytes third = SmallPacket(3);
        ASSERT_TRUE(c.Send(two));
        // The first piece ends inside the header, so nLen can be read but the packet is not
        // complete. The collector has to keep these 10 bytes until the rest arrives.
        ASSERT_TRUE(c.Send(third.data(), 10));
        ASSERT_TRUE(c.Send(third.data() + 10, third.size() - 10));
        ASSERT_TRUE(packetsShown(3)) << dump.out();
    }
    {
        // The peer leaves in the middle of a packet.
        Connection c(port);
        ASSERT_TRUE(c.Send(SmallPacket(4).data(), 20));
    }
    // Placed after the block on purpose: 20 bytes of a 30-byte packet could still be completed, so
    // the verdict comes only once the connection has closed at the end of the scope.
    ASSERT_TRUE(packetsShown(4)) << dump.out();
    {
        // A length no packet can have: the stream cannot be followed.
        Connection c(port);
        Bytes header = SmallPacket(5);
        // nLen is big-endian in bytes 0 to 3, and 0x1388 is 5000, above the largest accepted 4117.
        // Sending the header alone shows that the length is refused at once, without waiting for
        // 5000 bytes.
        header[2] = 0x13, header[3] = 0x88;  // nLen 5000
        ASSERT_TRUE(c.Send(header.data(), STAT_HEADER_SIZE));
        // Waiting for the close also ensures that the bad length has been dealt with before the
        // sixth packet is sent on a new connection.
        EXPECT_TRUE(c.ClosedByPeer(kLimit));
    }
    {
        Connection c(port);
        ASSERT_TRUE(c.Send(SmallPacket(6)));
    }
    ASSERT_EQ(0, dump.WaitExit(kLimit)) << dump.err();

    std::vector<std::string> lines = Lines(dump.out());
    std::vector<std::string> verdicts;
    std::vector<std::string> commands;
    for (const std::string& l : lines) {
        if (l == "ok" || l.rfind("error: ", 0) == 0) verdicts.push_back(l);
        size_t at = l.find("nCmd ");
        // Six characters are "nCmd " and one digit, which is enough for the commands 1 to 6 sent
        // here.
        if (at != std::string::npos) commands.push_back(l.substr(at, 6));
    }
    EXPECT_THAT(verdicts, testing::ElementsAre("ok", "ok", "ok",
                                               "error: nLen at offset 0: expected 20 (the bytes present), found 30",
                                               "error: nLen at offset 0: expected 14 to 4117, found 5000", "ok"));
    // Five commands for six verdicts: the packet cut at 20 bytes still shows its nCmd, while the
    // one with nLen 5000 is rejected without any header line.
    EXPECT_THAT(commands, testing::ElementsAre("nCmd 1", "nCmd 2", "nCmd 3", "nCmd 4", "nCmd 6"));
    EXPECT_THAT(lines, testing::Contains("item 0 @22  key 100  size 4  int 3"));
    EXPECT_THAT(dump.err(), HasSubstr("cannot find the next packet, closing the connection"));
}

TEST(StaDumpTimeline, SessionTimelineInTextAndJson) {
    TempDir dir;
    // Buffering ends 300 ms before it starts. That is reported as "end before start" in place of a
    // length, yet the packet stays sound and the status is 0. With no drag in the packet, "last
    // drag" gets no line here, unlike in the summary, which lists it with a count of 0.
    std::string path = Saved(dir, "session.bin", SessionPacketOf({1200, 250, -300, 60000}));
    RunResult r = RunProgram({STA_DUMP, path});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_THAT(r.out, testing::EndsWith("timeline from 2024-05-01 12:00:00.000000 UTC\n"
                                         "  +0.000 s  start\n"
                                         "  +0.010 s  request\n"
                                         "  +0.260 s  response\n"
                                         "  +1.000 s  buffering end\n"
                                         "  +1.200 s  play\n"
                                         "  +1.300 s  buffering start\n"
                                         "  +61.200 s  play end\n"
                                         "durations\n"
                                         "  time to play    1.200 s\n"
                                         "  response time   0.250 s\n"
                                         "  last buffering  end before start\n"
                                         "  played          60.000 s\n"
                                         "ok\n"));

    r = RunProgram({STA_DUMP, "--json", path});
    ASSERT_EQ(0, r.status) << r.err;
    // The same events and durations as in the text. A duration that is not "measured" has no
    // "seconds" member, so a reader has to look at "status" first.
    EXPECT_THAT(r.out, testing::EndsWith(
        "\"timeline\":{\"from\":\"2024-05-01 12:00:00.000000 UTC\",\"events\":["
        "{\"name\":\"start\",\"key\":12,\"offset\":0.000},{\"name\":\"request\",\"key\":110,\"offset\":0.010},"
        "{\"name\":\"response\",\"key\":140,\"offset\":0.260},"
        "{\"name\":\"buffering end\",\"key\":204,\"offset\":1.000},{\"name\":\"play\",\"key\":14,\"offset\":1.200},"
        "{\"name\":\"buffering start\",\"key\":203,\"offset\":1.300},"
        "{\"name\":\"play end\",\"key\":209,\"offset\":61.200}],\"durations\":["
        "{\"name\":\"time to play\",\"from\":\"start\",\"to\":\"play\",\"status\":\"measured\",\"seconds\":1.200},"
        "{\"name\":\"response time\",\"from\":\"request\",\"to\":\"response\",\"status\":\"measured\","
        "\"seconds\":0.250},"
        "{\"name\":\"last buffering\",\"from\":\"buffering start\",\"to\":\"buffering end\","
        "\"status\":\"end before start\"},"
        "{\"name\":\"played\",\"from\":\"play\",\"to\":\"play end\",\"status\":\"measured\",\"seconds\":60.000}]}}\n"));
}

// The nearest-rank median and 90th percentile and the maximum of each
// duration, worked out by hand from the sessions below (the arithmetic
// itself is pinned in packet_decode_test).
TEST(StaDumpSummary, OverSeveralFiles) {
    // Nearest rank takes the sorted value at the rounded-up position. Six times to play sort to
    // 800, 950, 1100, 1200, 2500, 3100: the median is number 3, 1100, and the 90th percentile is
    // number 6 (5.4 rounded up), 3100. The two negative bufferings are only counted as "end before
    // start", leaving 40, 200, 500, 1500 with median 200 and 90th percentile 1500.
    const std::vector<Session> sessions = {
        {1200, 250, 500, 60000}, {800, 120, -300, 30500}, {2500, 900, 1500, 120250},
        {950, 300, 200, 5000},   {1100, 180, -100, 45000}, {3100, 95, 40, 61000},
    };
    TempDir dir;
    std::vector<std::string> argv = {STA_DUMP, "--summary"};
    for (size_t i = 0; i < sessions.size(); i++)
        argv.push_back(Saved(dir, "s" + std::to_string(i) + ".bin", SessionPacketOf(sessions[i])));
    // A packet without time stamps counts as a packet, with no duration.
    argv.push_back(Saved(dir, "plain.bin", SmallPacket(1)));

    RunResult r = RunProgram(argv);
    ASSERT_EQ(0, r.status) << r.err;
    // Only the end is compared, since the blocks of the seven packets come before the summary.
    EXPECT_THAT(r.out, testing::EndsWith(
        "== summary of 7 packets\n"
        "duration        count     median        p90        max  end before start\n"
        "time to play        6    1.100 s    3.100 s    3.100 s  0\n"
        "response time       6    0.180 s    0.900 s    0.900 s  0\n"
        "last buffering      4    0.200 s    1.500 s    1.500 s  2\n"
        "last drag           0          -          -          -  0\n"
        "played              6   45.000 s  120.250 s  120.250 s  0\n"));

    // Inserted right behind the program name, so the same files run again in JSON.
    argv.insert(argv.begin() + 1, "--json");
    r = RunProgram(argv);
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    // One line for each of the six sessions, one for the plain packet and one for the summary,
    // which comes last. In it a duration with count 0 leaves out median, p90 and max, where the
    // text shows dashes.
    ASSERT_EQ(sessions.size() + 2, lines.size());
    EXPECT_EQ("{\"summary\":{\"packets\":7,\"durations\":["
              "{\"name\":\"time to play\",\"count\":6,\"median\":1.100,\"p90\":3.100,\"max\":3.100,"
              "\"endBeforeStart\":0},"
              "{\"name\":\"response time\",\"count\":6,\"median\":0.180,\"p90\":0.900,\"max\":0.900,"
              "\"endBeforeStart\":0},"
              "{\"name\":\"last buffering\",\"count\":4,\"median\":0.200,\"p90\":1.500,\"max\":1.500,"
              "\"endBeforeStart\":2},"
              "{\"name\":\"last drag\",\"count\":0,\"endBeforeStart\":0},"
              "{\"name\":\"played\",\"count\":6,\"median\":45.000,\"p90\":120.250,\"max\":120.250,"
              "\"endBeforeStart\":0}]}}",
              lines.back());
}

TEST(StaDumpSummary, CollectorPrintsItWhenInterrupted) {
    for (int sig : {SIGINT, SIGTERM}) {
        // Without --count the collector runs until a signal arrives, so the summary can only come
        // from its handling of SIGINT or SIGTERM.
        ChildProcess dump({STA_DUMP, "--summary", "--udp", "0"});
        int port = dump.WaitListeningPort(kLimit);
        ASSERT_GT(port, 0) << dump.err();
        ASSERT_TRUE(SendDatagram(port, SessionPacketOf({1000, 200, 300, 5000})));
        ASSERT_TRUE(SendDatagram(port, SessionPacketOf({3000, 400, 100, 7000})));
        // The second packet's play end is at 3000 + 7000 = 10000 ms, the first one's at 6000, so
        // this text appears only once the second packet is decoded. A signal sent earlier could
        // leave it out of the summary.
        ASSERT_TRUE(dump.WaitFor([&] { return testing::Matches(HasSubstr("+10.000 s  play end"))(dump.out()); }, kLimit))
            << dump.out();
        kill(dump.pid(), sig);
        // WaitExit gives 128 plus the signal number for a child killed by a signal, so 0 proves
        // that the program caught it and ended normally. With two values the median is the smaller
        // (position 1) and the 90th percentile the larger (1.8 rounded up to 2).
        ASSERT_EQ(0, dump.WaitExit(kLimit)) << strsignal(sig) << dump.err();
        EXPECT_THAT(dump.out(), testing::EndsWith(
            "== summary of 2 packets\n"
            "duration        count     median        p90        max  end before start\n"
            "time to play        2    1.000 s    3.000 s    3.000 s  0\n"
            "response time       2    0.200 s    0.400 s    0.400 s  0\n"
            "last buffering      2    0.100 s    0.300 s    0.300 s  0\n"
            "last drag           0          -          -          -  0\n"
            "played              2    5.000 s    7.000 s    7.000 s  0\n"))
            << strsignal(sig);
    }
}

// The page of packet files, without a database (in every tree: the page
// needs no SQLite), and a page that cannot be written.
TEST(StaDumpPage, FromFiles) {
    TempDir dir;
    std::string good = Saved(dir, "good.bin", SessionPacketOf({1200, 250, 500, 60000}));
    std::string bad = Saved(dir, "bad.bin", WithBadMagic(SmallPacket(1)));
    std::string page = dir.File("page.html");
    // The malformed file makes the status 1 but does not stop the page, which shows both packets
    // and the defect.
    RunResult r = RunProgram({STA_DUMP, "--html", page, good, bad});
    EXPECT_EQ(1, r.status) << r.err;   // the malformed file, shown on the page too
    Bytes html = ReadFileBytes(page);
    std::string text(html.begin(), html.end());
    EXPECT_THAT(text, HasSubstr("<title>sta-dump: 1 session</title>"));   // a malformed packet is no session
    EXPECT_THAT(text, HasSubstr("<p id=\"counts\">2 packets: 1 sound, 1 with a defect; 1 session"));
    EXPECT_THAT(text, HasSubstr("<td class=\"verdict defect\">nMagic at offset 4: expected 0x00ab4130"));
    EXPECT_THAT(dir.Names(), testing::ElementsAre("bad.bin", "good.bin", "page.html"));   // no page.html.tmp left

    // The directory "missing" does not exist, so the page cannot be created there. The only input
    // is sound, which ties status 4 to the page and keeps it apart from the 1 of a bad packet.
    std::string unwritable = dir.File("missing/page.html");
    r = RunProgram({STA_DUMP, "--html", unwritable, good});
    EXPECT_EQ(4, r.status);
    EXPECT_EQ("sta-dump: " + unwritable + ": cannot write the page: No such file or directory\n", r.err);
}
