// `make demo`'s driver, run as a user runs it: the whole session on
// loopback (statistics reports to the collectors, push exchanges with the
// push server, which closes the idle connection so that the push client
// opens again), what the collectors decoded, and no process left behind
// when it ends or is interrupted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

using testing::ContainsRegex;
using testing::HasSubstr;

namespace {

const Millis kRunLimit(60000);
// Well inside the 30 seconds for which the driver lets any of its children
// run: an interrupted driver must have stopped them itself by then.
const Millis kStopLimit(10000);

// The driver in a session of its own (setsid execs it under the same pid),
// so that everything it starts can be found by its session id.
std::vector<std::string> DemoCommand() { return {"/usr/bin/setsid", "bash", DEMO_SCRIPT, DEMO_BUILD_DIR}; }

// The pids of the processes whose session is sid, zombies left out.
std::vector<int> SessionMembers(pid_t sid) {
    std::vector<int> members;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return members;
    while (dirent* e = readdir(proc)) {
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        // A process may end while it is looked at: then its file reads nothing.
        char buf[1024];
        FILE* f = fopen((std::string("/proc/") + e->d_name + "/stat").c_str(), "r");
        if (f == nullptr) continue;
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        std::string stat(buf, n);
        // pid (comm) state ppid pgrp session ...; comm may hold spaces.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid, pgrp, session;
        // A zombie has stopped: one whose parent ended first waits for the
        // system's first process to collect it.
        if (fields >> state >> ppid >> pgrp >> session && session == sid && state != "Z")
            members.push_back(static_cast<int>(pid));
    }
    closedir(proc);
    return members;
}

// The demo's section whose heading line ("== ...") holds `title`, up to
// the next heading.
std::string Section(const std::string& out, const std::string& title) {
    for (size_t start = out.find("\n== "); start != std::string::npos; start = out.find("\n== ", start + 1)) {
        size_t eol = out.find('\n', start + 1);
        if (out.substr(start, eol - start).find(title) == std::string::npos) continue;
        size_t end = out.find("\n== ", start + 1);
        return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return "";
}

// What a collector shows for the session's report: every kind of item.
const char* const kSessionItems[] = {
    "nCmd 21  nSeq 1  nVersion 2",
    "nItemCount 27",
    "key 101  size 10  text \"movie-0042\"",
    "key 102  size 12  text \"示例影片\"",
    "key 100  size 4  int 2500",
    "key 104  size 6  text \"SD 480\"  [key 104 repeats; lookups find this item]",
    "key 103  size 4  int 93000",
    "key 104  size 8  text \"FHD 1080\"  [key 104 repeats; lookups find item 4]",
    "key 12 (start)  size 8  time 20",
    "key 110 (request)  size 8  time ",
    "key 140 (response)  size 8  time ",
    "key 15 (loading)  size 8  time ",
    "key 14 (play)  size 8  time ",
    "key 203 (buffering start)  size 8  time ",
    "key 204 (buffering end)  size 8  time ",
    "key 207 (drag start)  size 8  time ",
    "key 208 (drag end)  size 8  time ",
    "key 209 (play end)  size 8  time ",
};

// The session's measures as regular expressions: a collector may name the
// key after its number. The id, sequence 1, one rebuffer, one seek, ended
// after the first frame.
const char* const kSessionMeasures[] = {
    "key 3000[^\n]*  size 32  text \"[0-9a-f]{32}\"",
    "key 3001[^\n]*  size 4  int 1([^0-9][^\n]*)?\n",
    "key 3005[^\n]*  size 4  int 1([^0-9][^\n]*)?\n",
    "key 3007[^\n]*  size 4  int 1([^0-9][^\n]*)?\n",
    "key 3009[^\n]*  size 4  int 1([^0-9][^\n]*)?\n",
    "key 3011[^\n]*  size 4  int 0([^0-9][^\n]*)?\n",
};

TEST(Demo, RunsTheSessionAndShowsWhatTheCollectorsDecoded) {
    ChildProcess demo(DemoCommand());
    int status = demo.WaitExit(kRunLimit);
    const std::string& out = demo.out();
    ASSERT_EQ(0, status) << out << demo.err();

    std::string java = Section(out, "Java:");
    EXPECT_THAT(java, ContainsRegex("sendPacket\\(packet, \"127\\.0\\.0\\.1\", [0-9]+, udp, 3000\\) += 0  REPORT_OK"));
    EXPECT_THAT(java, ContainsRegex("sendPacket\\(packet, \"127\\.0\\.0\\.1\", [0-9]+, tcp, 3000\\) += 0  REPORT_OK"));
    EXPECT_THAT(java, HasSubstr("= 32  ERR_PARAM (shorter than the stored value)"));
    EXPECT_THAT(java, ContainsRegex("packet = session\\.finish\\(\\) += [0-9]+ bytes"));
    EXPECT_THAT(java, ContainsRegex("packet = second\\.finish\\(\\) += [0-9]+ bytes"));
    EXPECT_THAT(java, ContainsRegex("queue\\.report\\(packet, \"127\\.0\\.0\\.1\", [0-9]+, tcp, 3000\\) += 4  "
                                    "REPORT_ERR_CONNECT .*, queued"));
    EXPECT_THAT(java, ContainsRegex("queue\\.pending\\(\\) += 1 "));
    EXPECT_THAT(java, ContainsRegex("queue\\.flush\\(\"127\\.0\\.0\\.1\", [0-9]+, tcp, 3000\\) += 1  "
                                    "report sent again"));
    EXPECT_THAT(java, ContainsRegex("queue\\.pending\\(\\) += 0  the queue is empty"));
    EXPECT_THAT(java, ContainsRegex("push = new PushClient\\(\"127\\.0\\.0\\.1\", [0-9]+, 3000\\)"));
    EXPECT_THAT(java, HasSubstr("= 21  21 body bytes: \"hello from the player\""));
    EXPECT_THAT(java, HasSubstr("= 29  29 body bytes: \"{\"device\":\"demo-1\",\"since\":0}\""));
    EXPECT_THAT(java, HasSubstr("(the push server has closed the idle connection"));
    EXPECT_THAT(java, HasSubstr("= 29  29 body bytes: \"{\"device\":\"demo-1\",\"since\":1}\""));
    EXPECT_THAT(java, HasSubstr("push.close()"));
    EXPECT_THAT(java, Not(HasSubstr("<-- expected")));

    // The first two exchanges went over one connection; the server closed it
    // once idle, and the third went out once, on a new one.
    std::string pushd = Section(out, "sta-pushd:");
    EXPECT_THAT(pushd, HasSubstr("request 1 on connection 1: POST "));
    EXPECT_THAT(pushd, HasSubstr("21 body bytes: \"hello from the player\""));
    EXPECT_THAT(pushd, HasSubstr("request 2 on connection 1: POST "));
    EXPECT_THAT(pushd, ContainsRegex("connection 1: idle for [0-9]+ ms, closing\n  connection 1 closed\n"
                                     "  connection 2 from 127\\.0\\.0\\.1:[0-9]+\n"
                                     "  request 3 on connection 2: POST [^\n]*\"since\\\\\":1\\}\"\n"));
    EXPECT_THAT(pushd, Not(HasSubstr("request 4")));
    EXPECT_THAT(pushd, Not(HasSubstr("connection 3")));
    // The client's retry: the request was given to the closed connection
    // (which sent nothing), then to the new one.
    const std::string lib = Section(out, "the library's log lines");
    size_t first = lib.find("talkwithServer, send_bytes={\"device\":\"demo-1\",\"since\":1}");
    ASSERT_NE(std::string::npos, first) << lib;
    size_t reopen = lib.find("net_open, fd=", first);
    ASSERT_NE(std::string::npos, reopen) << lib;
    EXPECT_NE(std::string::npos, lib.find("talkwithServer, send_bytes={\"device\":\"demo-1\",\"since\":1}", reopen)) << lib;

    for (const char* title : {"the UDP report", "the TCP report"}) {
        std::string section = Section(out, title);
        ASSERT_THAT(section, HasSubstr("\n  ok")) << title;
        for (const char* item : kSessionItems) EXPECT_THAT(section, HasSubstr(item)) << title;
        for (const char* m : kSessionMeasures) EXPECT_THAT(section, ContainsRegex(m)) << title;
        // The session's events lie apart in time: every duration is measured.
        EXPECT_THAT(section, HasSubstr("timeline from 20")) << title;
        EXPECT_THAT(section, HasSubstr("  +0.000 s  start\n")) << title;
        for (const char* d : {"time to play", "response time", "last buffering", "last drag", "played"})
            EXPECT_THAT(section, ContainsRegex(std::string("\n    ") + d + " +[0-9]+\\.[0-9]{3} s\n")) << title << d;
    }
    for (const char* title : {"the queued file, before the flush", "the queued report, flushed"}) {
        std::string section = Section(out, title);
        EXPECT_THAT(section, HasSubstr("nLen 144  nMagic 0x00ab4130  nCmd 21")) << title;
        EXPECT_THAT(section, HasSubstr("key 101  size 10  text \"movie-0043\"")) << title;
        // Abandoned before the first frame.
        EXPECT_THAT(section, ContainsRegex("key 3009[^\n]*  size 4  int 2([^0-9][^\n]*)?\n")) << title;
        EXPECT_THAT(section, ContainsRegex("key 3011[^\n]*  size 4  int 1([^0-9][^\n]*)?\n")) << title;
        EXPECT_THAT(section, HasSubstr("\n  ok")) << title;
    }
    EXPECT_THAT(Section(out, "the library's log lines"), HasSubstr("unable to connect to server"));

    // The page of every packet the collectors and the file decoding kept.
    std::string page = std::string(DEMO_BUILD_DIR) + "/demo/session.html";
    EXPECT_THAT(out, HasSubstr("demo: the session's page: " + page + "\n"));
    std::ifstream in(page);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The played session went out over UDP and TCP, the abandoned one was
    // queued and flushed: four packets, two sessions, each kept once.
    EXPECT_THAT(html, HasSubstr("4 packets: 4 sound, 0 with a defect; 2 sessions"));
    EXPECT_THAT(html, HasSubstr("movie-0042"));
    EXPECT_THAT(SessionMembers(demo.pid()), testing::IsEmpty());
}

// Interrupted once its collectors listen, the driver stops them, and the
// Java session if it has begun, and ends with the signal's status.
TEST(Demo, StopsEveryProcessWhenInterrupted) {
    for (int sig : {SIGINT, SIGTERM}) {
        ChildProcess demo(DemoCommand());
        ASSERT_TRUE(demo.WaitFor([&] { return demo.out().find("demo: collectors listening") != std::string::npos; },
                                 kRunLimit))
            << demo.out() << demo.err();
        ASSERT_FALSE(SessionMembers(demo.pid()).size() < 3) << "the collectors run";
        kill(demo.pid(), sig);
        EXPECT_EQ(128 + sig, demo.WaitExit(kStopLimit)) << strsignal(sig) << "\n" << demo.out() << demo.err();
        EXPECT_THAT(SessionMembers(demo.pid()), testing::IsEmpty()) << strsignal(sig);
    }
}

}  // namespace
