// Reports over loopback: CStatistic::Report against its limit, a bare loop
// of the same system calls with the same packet bytes that also writes the
// report's log lines, and against the plain bare loop without them, to a
// receiver in the bench. The bare loops make exactly those calls, nothing
// else (no timeouts): run_bench.py bounds the whole run instead.
#include <android/log.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iosreport.h"
#include "loopback.h"
#include "net_util.h"
#include "paired.h"
#include "file_util.h"

namespace {

constexpr unsigned kConnectTimeoutMs = 2000;
const char kServer[] = "127.0.0.1";

// A typical report: a command, integers, time stamps and texts.
void FillTypicalRecord() {
    CStatistic& s = m_Statistic;
    s.Clear();
    s.SetCmd(3);
    for (unsigned short key = 1; key <= 4; key++) s.SetStatistic_int(key, key * 1000);
    s.SetStartTime();
    s.SetPlayTime();
    s.setBufferingStartTime();
    unsigned char url[] = "http://media.example/video/1234.m3u8";
    s.SetStatistic_String(20, url, sizeof url - 1);
    unsigned char device[] = "armeabi-v7a/Android 9";
    s.SetStatistic_String(21, device, sizeof device - 1);
    s.SetStatistic_int(22, -1);
}

struct Packet {
    unsigned char bytes[STAT_RECORD_SIZE];
    unsigned len;
};

Packet TypicalPacket() {
    FillTypicalRecord();
    Packet p;
    p.len = m_Statistic.CopyPacket(p.bytes);
    return p;
}

void ReportLoop(bench::Loop& loop, const char* server, uint16_t port, bool udp) {
    FillTypicalRecord();
    for (auto _ : loop) {
        if (m_Statistic.Report(server, port, udp, kConnectTimeoutMs) != REPORT_OK) loop.Fail("the report failed");
    }
}

// A log line of a successful report, with the same text: the first and
// the last of every report.
void LogLine(const char* text) { __android_log_print(ANDROID_LOG_INFO, STAT_LOG_TAG, "%s", text); }

// The bare loop: a fresh socket of the type for each packet, the calls of
// send (which returns whether they all succeeded), then close, to peer;
// with log, the report's first and last lines around them.
template <typename Send>
void BareLoop(bench::Loop& loop, uint16_t port, int type, bool log, Send send, const char* error) {
    Packet p = TypicalPacket();
    sockaddr_in to = tools::LoopbackAddress(port);
    for (auto _ : loop) {
        if (log) LogLine("report start\n");
        int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        bool ok = send(fd, to, p);
        close(fd);
        if (!ok) loop.Fail(error);
        if (log) LogLine("TCP report sucessfully");
    }
}

bool SendDatagram(int fd, const sockaddr_in& to, const Packet& p) {
    return sendto(fd, p.bytes, p.len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(p.len);
}

bool Send(int fd, const Packet& p) { return send(fd, p.bytes, p.len, MSG_NOSIGNAL) == static_cast<ssize_t>(p.len); }

bool ConnectAndSend(int fd, const sockaddr_in& to, const Packet& p) {
    return connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
           Send(fd, p);
}

// The connect bounded in time the usual way, as a report's is: non-blocking
// connect, a wait for writability, the pending error, blocking again.
bool TimedConnect(int fd, const sockaddr_in& to) {
    int on = 1, off = 0, pending = -1;
    socklen_t size = sizeof pending;
    pollfd pfd = {fd, POLLOUT, 0};
    ioctl(fd, FIONBIO, &on);
    return (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS) &&
           poll(&pfd, 1, static_cast<int>(kConnectTimeoutMs)) == 1 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0 &&
           ioctl(fd, FIONBIO, &off) == 0;
}

bool TimedConnectAndSend(int fd, const sockaddr_in& to, const Packet& p) { return TimedConnect(fd, to) && Send(fd, p); }

// The TCP limit: the timed connect, and the report's four log lines with
// the same texts and values (the address shown as the report shows it).
void BareTcpLogged(bench::Loop& loop, uint16_t port) {
    Packet p = TypicalPacket();
    sockaddr_in to = tools::LoopbackAddress(port);
    for (auto _ : loop) {
        LogLine("report start\n");
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &to.sin_addr, dotted, sizeof dotted);
        __android_log_print(ANDROID_LOG_INFO, STAT_LOG_TAG, "TCP report,sever=%s,ip=%s,port=%d,timeout=%d\n", kServer,
                            dotted, port, static_cast<int>(kConnectTimeoutMs));
        bool ok = TimedConnect(fd, to);
        __android_log_print(ANDROID_LOG_INFO, STAT_LOG_TAG, "report data len:%d", static_cast<int>(p.len));
        ok = ok && Send(fd, p);
        close(fd);
        if (!ok) loop.Fail("the timed connect or the send failed");
        LogLine("TCP report sucessfully");
    }
}

// Saves to a directory on the disk (/var/tmp, which Debian keeps on the
// disk, not in memory): a sync costs there what it costs an app; and to one
// in memory (/dev/shm, tmpfs), where a save costs its system calls alone.
constexpr char kSaveDirTemplate[] = "/var/tmp/sta-bench-save-XXXXXX";
constexpr char kMemorySaveDirTemplate[] = "/dev/shm/sta-bench-save-XXXXXX";

// The durable write of SaveReportData by the same helpers and calls
// (the temporary file beside the target, write, permissions, sync,
// rename, and the directory's sync when syncDir), without what a save adds
// to it: the sweep of leftovers and the following of links. Without the
// directory's sync, the pair's ratio is that sync's cost per save.
bool DurableWrite(const char* target, const Packet& p, bool syncDir) {
    int err = 0;
    const char* base;
    const sta::OwnedFd dir(sta::OpenParentDir(target, &base, &err));
    char name[NAME_MAX + 1];
    const sta::OwnedFd fd(sta::CreateTempBeside(dir.get(), base, name, &err));
    if (!fd.valid()) return false;
    return sta::WriteAll(fd.get(), p.bytes, p.len, &err) && fchmod(fd.get(), 0600) == 0 && fsync(fd.get()) == 0 &&
           renameat(dir.get(), name, dir.get(), base) == 0 && (!syncDir || fsync(dir.get()) == 0);
}

// The directory the save cases write to, removed with its file at the end.
class SaveDir {
public:
    explicit SaveDir(const char* dirTemplate) {
        char dir[sizeof kSaveDirTemplate];
        snprintf(dir, sizeof dir, "%s", dirTemplate);
        if (mkdtemp(dir) == nullptr) {
            perror(dirTemplate);
            exit(1);
        }
        dir_ = dir;
        file_ = dir_ + "/report.pkt";
    }
    ~SaveDir() {
        unlink(file_.c_str());
        rmdir(dir_.c_str());
    }
    const char* file() const { return file_.c_str(); }

private:
    std::string dir_, file_;
};

}  // namespace

namespace bench {

void ReportGroups(Runner& run) {
    // The save against the same durable write, on the disk and in memory.
    const struct {
        const char *group, *dirTemplate, *save, *write;
    } saves[] = {{"save", kSaveDirTemplate, "BM_Save", "BM_SaveDurableWrite"},
                 {"save/tmpfs", kMemorySaveDirTemplate, "BM_SaveTmpfs", "BM_SaveDurableWriteTmpfs"}};
    for (const auto& where : saves) {
        if (!run.Wants(where.group)) continue;
        SaveDir dir(where.dirTemplate);
        const char* file = dir.file();
        const std::string group = where.group;
        std::vector<Case> cases = {{where.save,
                                    [file](Loop& l) {
                                        FillTypicalRecord();
                                        for (auto _ : l) {
                                            if (m_Statistic.SaveReportData(file) != SAVE_OK) l.Fail("the save failed");
                                        }
                                    }},
                                   {where.write, [file](Loop& l) {
                                        Packet p = TypicalPacket();
                                        for (auto _ : l) {
                                            if (!DurableWrite(file, p, true)) l.Fail("the write failed");
                                        }
                                    }}};
        if (group == "save") {
            cases.push_back({"BM_SaveWithoutDirectorySync", [file](Loop& l) {
                                 Packet p = TypicalPacket();
                                 for (auto _ : l) {
                                     if (!DurableWrite(file, p, false)) l.Fail("the save failed");
                                 }
                             }});
        }
        run.Run(where.group, cases);
    }
    if (run.Wants("report/udp")) {
        UdpReceiver receiver;
        uint16_t port = receiver.port();
        run.Run("report/udp",
                {{"BM_ReportUdp", [port](Loop& l) { ReportLoop(l, kServer, port, true); }},
                 {"BM_BareUdpLogged",
                  [port](Loop& l) { BareLoop(l, port, SOCK_DGRAM, true, SendDatagram, "sendto failed"); }},
                 {"BM_BareUdp",
                  [port](Loop& l) { BareLoop(l, port, SOCK_DGRAM, false, SendDatagram, "sendto failed"); }}});
    }
    if (run.Wants("report/tcp")) {
        TcpSink sink;
        uint16_t port = sink.port();
        run.Run("report/tcp",
                {{"BM_ReportTcp", [port](Loop& l) { ReportLoop(l, kServer, port, false); }},
                 {"BM_BareTcpLogged", [port](Loop& l) { BareTcpLogged(l, port); }},
                 {"BM_BareTcpTimedConnect",
                  [port](Loop& l) {
                      BareLoop(l, port, SOCK_STREAM, false, TimedConnectAndSend, "the timed connect or send failed");
                  }},
                 {"BM_BareTcp", [port](Loop& l) {
                      BareLoop(l, port, SOCK_STREAM, false, ConnectAndSend, "connect or send failed");
                  }}});
    }
    // A report to a name, through the resolver: for its allocations.
    if (run.Wants("report/by-name")) {
        UdpReceiver receiver;
        uint16_t port = receiver.port();
        run.Run("report/by-name", {{"BM_ReportUdpByName", [port](Loop& l) { ReportLoop(l, "localhost", port, true); }}});
    }
}

}  // namespace bench
