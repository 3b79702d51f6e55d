// The tools and the demo against what they are handed: sta-pushd out of
// threads and with control bytes in a request line, sta-dump's TCP
// collector out of descriptors and --json on a file name that is not
// UTF-8, and the demo program's usage errors. Limits are set on the
// running child with prlimit(2).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bytes_text.h"
#include "child_process.h"
#include "loopback.h"
#include "loopback_client.h"
#include "proc_entries.h"
#include "usage_errors.h"

using testing::Contains;
using testing::HasSubstr;

namespace {

const Millis kLimit(10000);

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define STA_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(STA_TEST_SANITIZED)
constexpr bool kSanitized = true;   // the tools are built with the same sanitizer
#else
constexpr bool kSanitized = false;
#endif
#ifdef STA_TOOLS_EMULATED
constexpr bool kEmulated = true;   // the tools run under an emulator
#else
constexpr bool kEmulated = false;
#endif

// The bare header of a command-8 packet (14 bytes).
const Bytes kBarePacket = {0x00, 0x00, 0x00, 0x0E, 0x00, 0xAB, 0x41, 0x30, 0x00, 0x08, 0x01, 0x00, 0x00, 0x02};

bool LogHas(ChildProcess& child, const std::string& text) {
    return child.WaitFor([&] { return child.out().find(text) != std::string::npos; }, kLimit);
}

bool Exchange(Connection& c, const std::string& body) {
    std::string head, got;
    return c.Send(PushRequest(body)) && c.ReadHttpResponse(kLimit, &head, &got) && got == body;
}

// The descriptor limit that leaves process pid room free descriptors:
// new ones take the lowest free numbers, below the limit.
rlim_t LimitLeaving(pid_t pid, int room) {
    const std::set<int> open = ProcEntries(pid, "fd");
    int fd = 0;
    for (int free = 0;; fd++)
        if (!open.count(fd) && ++free == room) break;
    return static_cast<rlim_t>(fd + 1);
}

// How many threads process pid runs now.
size_t Threads(pid_t pid) { return ProcEntries(pid, "task").size(); }

// The size of process pid's address space in bytes, 0 when unknown.
unsigned long long AddressSpace(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// User and system time process pid has used, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));   // from field 3, the state
    std::string f;
    for (int i = 3; i < 14; i++) fields >> f;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

bool SetLimit(pid_t pid, int resource, rlim_t value) {
    rlimit lim = {value, value};
    return prlimit(pid, static_cast<__rlimit_resource>(resource), &lim, nullptr) == 0;
}

}  // namespace

TEST(StaPushdLimits, RefusesAConnectionItCannotStartAThreadForAndServesTheRest) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime ends the program when the address space runs out";
    if (kEmulated) GTEST_SKIP() << "under the emulator the address-space limit applies to the emulator, not to sta-pushd";
    ChildProcess pushd({STA_PUSHD, "0"});
    int port = pushd.WaitListeningPort(kLimit);
    ASSERT_GT(port, 0) << pushd.err();
    // Room for a few threads' stacks and no more: the next thread cannot
    // start, as under a thread limit.
    unsigned long long now = AddressSpace(pushd.pid());
    ASSERT_GT(now, 0u);
    ASSERT_TRUE(SetLimit(pushd.pid(), RLIMIT_AS, now + (40ull << 20)));

    std::vector<std::unique_ptr<Connection>> served;
    int refused = 0;
    for (int i = 1; i <= 64 && refused == 0; i++) {
        auto c = std::make_unique<Connection>(port);
        ASSERT_TRUE(c->connected()) << i;
        if (Exchange(*c, "hello " + std::to_string(i))) {
            served.push_back(std::move(c));
            continue;
        }
        ASSERT_TRUE(LogHas(pushd, "connection " + std::to_string(i) + " refused: cannot start a thread: "))
            << pushd.out() << pushd.err();
        EXPECT_TRUE(c->ClosedByPeer(kLimit));
        refused = i;
    }
    if (refused == 0) GTEST_SKIP() << "64 threads started within the address-space limit";
    ASSERT_FALSE(served.empty());
    // The connections it has keep being served, and once one ends its
    // thread's room serves a new one.
    EXPECT_TRUE(Exchange(*served.back(), "still here"));
    const size_t threads = Threads(pushd.pid());
    served.front().reset();
    ASSERT_TRUE(LogHas(pushd, "connection 1 closed"));
    // Its thread logs the close before it ends; its stack is free for a new
    // thread only once it has.
    ASSERT_TRUE(pushd.WaitFor([&] { return Threads(pushd.pid()) < threads; }, kLimit));
    Connection again(port);
    EXPECT_TRUE(Exchange(again, "again"));
    EXPECT_EQ(128 + SIGTERM, pushd.Stop()) << pushd.err();
}

TEST(StaPushdLog, ControlBytesOfARequestLineAreQuoted) {
    ChildProcess pushd({STA_PUSHD, "0"});
    int port = pushd.WaitListeningPort(kLimit);
    ASSERT_GT(port, 0) << pushd.err();
    Connection c(port);
    // A bare line feed in the request line would start a log line of its own.
    ASSERT_TRUE(c.Send("POST /\nresponse 9: 200, forged\x1b[2J HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"));
    std::string head, body;
    ASSERT_TRUE(c.ReadHttpResponse(kLimit, &head, &body));
    ASSERT_TRUE(LogHas(pushd, "request 1 on connection 1: "));
    std::vector<std::string> lines = Lines(pushd.out());
    EXPECT_THAT(lines, Contains("request 1 on connection 1: \"POST /\\x0aresponse 9: 200, forged\\x1b[2J HTTP/1.1\", "
                                "2 body bytes: \"hi\""));
    for (const std::string& l : lines) EXPECT_NE(0u, l.rfind("response 9", 0)) << l;
}

TEST(StaDumpLimits, TcpCollectorOutOfDescriptorsBacksOffAndKeepsDecoding) {
    ChildProcess dump({STA_DUMP, "--tcp", "0"});
    int port = dump.WaitListeningPort(kLimit);
    ASSERT_GT(port, 0) << dump.err();
    constexpr int kRoom = 3;   // connections it can accept
    ASSERT_TRUE(SetLimit(dump.pid(), RLIMIT_NOFILE, LimitLeaving(dump.pid(), kRoom)));
    auto decoded = [&](int n) {
        return dump.WaitFor(
            [&] {
                int shown = 0;
                for (const std::string& l : Lines(dump.out())) shown += l == "ok";
                return shown >= n;
            },
            kLimit);
    };

    // The first kRoom connections are accepted in turn; the ones behind
    // them wait in the listener's queue.
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < kRoom; i++) {
        clients.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(clients.back()->Send(kBarePacket));
        ASSERT_TRUE(decoded(i + 1)) << dump.out() << dump.err();
    }
    for (int i = 0; i < 5; i++) clients.push_back(std::make_unique<Connection>(port));
    const std::string said = "sta-dump: accept: " + std::string(strerror(EMFILE));
    ASSERT_TRUE(dump.WaitFor([&] { return dump.err().find(said) != std::string::npos; }, kLimit))
        << dump.err();

    // Waiting, not spinning: a busy loop would use all of this half second.
    long before = CpuTicks(dump.pid());
    dump.WaitFor([] { return false; }, Millis(500));
    long used = CpuTicks(dump.pid()) - before;
    EXPECT_LT(used * 1000 / sysconf(_SC_CLK_TCK), 200) << "ticks " << used;

    // The open connections are still decoded.
    ASSERT_TRUE(clients[0]->Send(kBarePacket));
    ASSERT_TRUE(decoded(kRoom + 1)) << dump.out();
    // One closes: a waiting one is accepted and decoded.
    clients[1].reset();
    ASSERT_TRUE(clients[kRoom]->Send(kBarePacket));
    ASSERT_TRUE(decoded(kRoom + 2)) << dump.out() << dump.err();

    size_t times = 0;
    for (size_t at = dump.err().find(said); at != std::string::npos; at = dump.err().find(said, at + 1)) times++;
    EXPECT_EQ(1u, times) << dump.err();
}

TEST(StaDumpJson, FileNameThatIsNotUtf8) {
    TempDir dir;
    const std::string path = dir.File("report-\xff\xfe.bin");
    WriteFileBytes(path, kBarePacket);
    RunResult r = RunProgram({STA_DUMP, "--json", path});
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(1u, lines.size()) << r.out;
    const std::string& line = lines[0];
    // Valid UTF-8 without control characters, as JSON text must be.
    EXPECT_TRUE(tools::IsPrintableUtf8(reinterpret_cast<const uint8_t*>(line.data()), line.size())) << line;
    EXPECT_THAT(line, HasSubstr("\"source\":\"" + dir.path() + "/report-\xEF\xBF\xBD\xEF\xBF\xBD.bin\""));
    const std::string name = path;
    EXPECT_THAT(line, HasSubstr("\"source_hex\":\"" +
                                tools::Hex(reinterpret_cast<const uint8_t*>(name.data()), name.size()) + "\""));
}

TEST(DemoProgram, ArgumentsThatAreNoNumberGiveItsUsage) {
#ifndef DEMO_BUILD_DIR
    GTEST_SKIP() << "built without the Java classes, or for another machine than the host's JVM";
#else
    const std::string classpath =
        std::string(DEMO_BUILD_DIR) + "/java/sta_java.jar:" + DEMO_BUILD_DIR + "/java/sta_demo.jar";
    const std::vector<std::vector<std::string>> cases = {
        {"--udp", "abc", "--tcp", "1", "--push", "1", "--dir", "/tmp"},
        {"--udp", "1", "--tcp", "1", "--push", "99999999999", "--dir", "/tmp"},
        {"--udp", "1", "--tcp", "-1", "--push", "1", "--dir", "/tmp"},
        {"--udp", "1", "--tcp", "1", "--push", "70000", "--dir", "/tmp"},
        {"--udp"},
    };
    ExpectUsageErrors({"java", "-cp", classpath, "com.zandrel.plorix.demo.PlayerSession"}, cases,
                      testing::AllOf(HasSubstr("usage: PlayerSession"), testing::Not(HasSubstr("Exception"))),
                      Millis(60000));
#endif
}
