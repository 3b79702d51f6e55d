// sta-dump --db: what it keeps in the database, and how it treats a file
// that is no database of its own, one it may not write, a full disk and a
// second writer. The database is read back with SQLite itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "bytes_text.h"
#include "dump_db.h"
#include "iosreport.h"
#include "loopback_client.h"
#include "report_record.h"
#include "session_packet.h"

using testing::HasSubstr;

namespace {

const Millis kLimit(20000);

// The rows a query gives, each its columns as text joined by '|' (NULL for
// null, hex for a blob).
std::vector<std::string> Query(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << path << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(s); i++) {
            if (i) row += "|";
            int type = sqlite3_column_type(s, i);
            if (type == SQLITE_NULL) {
                row += "NULL";
            } else if (type == SQLITE_BLOB) {
                const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
                row += "x" + tools::Hex(b, static_cast<size_t>(sqlite3_column_bytes(s, i)));
            } else {
                row += reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            }
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

std::string One(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows = Query(path, sql);
    return rows.size() == 1 ? rows[0] : "(" + std::to_string(rows.size()) + " rows)";
}

// Command 9: an integer, a time stamp, a text, a hex value and a longer
// value under the integer's key.
Bytes EveryKindPacket() {
    m_Statistic.Clear();
    m_Statistic.SetCmd(9);
    EXPECT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, -7));
    StoreTimeAt(REPORT_TYPE_START, 1500);
    EXPECT_EQ(STAT_OK, StoreBytes(300, Text("播放 '; DROP TABLE packets; --")));
    EXPECT_EQ(STAT_OK, StoreBytes(301, {0x01, 0xFF, 0x00}));
    EXPECT_EQ(STAT_OK, StoreBytes(100, Text("hello")));
    Bytes b = CurrentPacket();
    m_Statistic.Clear();
    return b;
}

std::string HexOf(const Bytes& b) { return "x" + tools::Hex(b.data(), b.size()); }

// The bytes of a file, to show that sta-dump left it as it was.
Bytes Contents(const std::string& path) { return ReadFileBytes(path); }

// Whether this process may make a private mount namespace (root, or a
// system that lets it); the full-disk and the read-only cases need one.
bool CanUnshareMounts() { return RunProgram({"unshare", "-m", "true"}).status == 0; }

// Runs a shell script in a private mount namespace: $1 is sta-dump, the
// rest are args. Its mounts are gone when it ends.
RunResult InMountNamespace(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"unshare", "-m", "--propagation", "private", "sh", "-ec", script, "sh", STA_DUMP};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, kLimit);
}

}  // namespace

TEST(StaDumpDb, KeepsEveryKindOfItemAndEveryDefect) {
    TempDir dir;
    Bytes every = EveryKindPacket();
    Bytes badMagic = SmallPacket(1);
    badMagic[7] = 0x31;
    Bytes cut(every.begin(), every.begin() + 40);
    std::string db = dir.File("packets.db");
    std::vector<std::string> files = {Saved(dir, "every.bin", every), Saved(dir, "magic.bin", badMagic),
                                      Saved(dir, "cut.bin", cut), Saved(dir, "bare.bin", Bytes(every.begin(), every.begin() + 3))};
    std::vector<std::string> argv = {STA_DUMP, "--db", db};
    argv.insert(argv.end(), files.begin(), files.end());
    RunResult r = RunProgram(argv);
    ASSERT_EQ(1, r.status) << r.err;   // malformed packets, all kept

    EXPECT_EQ("2", One(db, "SELECT version FROM schema_version"));
    std::vector<std::string> packets =
        Query(db, "SELECT id, transport, peer, size, bytes, sound, defect, defect_field, defect_offset, n_len, "
                  "n_magic, n_cmd, n_seq, n_version, n_data_len, n_item_count FROM packets ORDER BY id");
    std::string seq = std::to_string(m_Statistic.m_Header.nSeq);
    EXPECT_THAT(packets, testing::ElementsAre(
        "1|file|" + files[0] + "|" + std::to_string(every.size()) + "|" + HexOf(every) +
            "|1|NULL|NULL|NULL|" + std::to_string(every.size()) + "|11223344|9|" + seq + "|2|" +
            std::to_string(every.size() - 22) + "|5",
        "2|file|" + files[1] + "|30|" + HexOf(badMagic) +
            "|0|nMagic at offset 4: expected 0x00ab4130, found 0x00ab4131|nMagic|4|30|11223345|1|" + seq +
            "|2|NULL|NULL",
        "3|file|" + files[2] + "|40|" + HexOf(cut) + "|0|nLen at offset 0: expected 40 (the bytes present), found " +
            std::to_string(every.size()) + "|nLen|0|" + std::to_string(every.size()) + "|11223344|9|" + seq +
            "|2|NULL|NULL",
        "4|file|" + files[3] + "|3|" + HexOf(Bytes(every.begin(), every.begin() + 3)) +
            "|0|header at offset 0: expected 14 bytes, found 3|header|0|NULL|NULL|NULL|NULL|NULL|NULL|NULL"));
    const std::string text = "播放 '; DROP TABLE packets; --";
    const size_t hexAt = 46 + text.size();
    // An item's value bytes are those of the packet at its offset.
    EXPECT_THAT(Query(db, "SELECT idx, byte_offset, key, name, items.size, kind, number, text, "
                          "substr(p.bytes, byte_offset + 5, items.size), lookup FROM items "
                          "JOIN packets p ON p.id = packet_id WHERE packet_id = 1 ORDER BY idx"),
                testing::ElementsAre("0|22|100|NULL|4|int|-7|NULL|xf9ffffff|1",
                                     "1|30|12|start|8|time|1714564801500000|NULL|xc12e326620a10700|1",
                                     "2|42|300|NULL|" + std::to_string(text.size()) + "|text|NULL|" + text + "|" +
                                         HexOf(Text(text)) + "|1",
                                     std::to_string(3) + "|" + std::to_string(hexAt) + "|301|NULL|3|hex|NULL|01ff00|x01ff00|1",
                                     "4|" + std::to_string(hexAt + 7) + "|100|NULL|5|text|NULL|hello|x68656c6c6f|0"));
    EXPECT_EQ("0", One(db, "SELECT count(*) FROM items WHERE packet_id > 1"));

    // What a page is made from is what came in.
    tools::PacketDb reader;
    std::string err;
    ASSERT_TRUE(reader.OpenForReading(db, &err)) << err;
    std::vector<tools::ReceivedPacket> back;
    ASSERT_TRUE(reader.ReadAll(&back, &err)) << err;
    ASSERT_EQ(4u, back.size());
    EXPECT_EQ(every, back[0].bytes);
    EXPECT_EQ(files[0], back[0].peer);
    EXPECT_EQ("file", back[0].transport);
}

// Runs SQL on a database file.
void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

const char kSessionColumns[] =
    "SELECT coalesce(session_id, '-'), packet_id, packets, sequence, join_time_ms, play_time_ms, rebuffer_count, "
    "end_state, error_code, before_first_frame FROM sessions ORDER BY rowid";

// A session delivered twice, snapshotted and finished (in either order),
// and packets without a session id: one row each, the highest sequence
// winning, the first of equal ones kept; a malformed packet is no session.
TEST(StaDumpDb, OneRowPerSession) {
    TempDir dir;
    const std::string a = SessionId(1), b = SessionId(2);
    const SessionFixture packets[] = {
        {a, 1, 500, 1000, {}, 0, {}, 0, {}, 0, {}, {}, "snapshot", -1},
        {a, 2, 500, 60000, {}, 2, 3000, 1, {}, 1, {}, 0, "finished", -1},
        {a, 2, 999, 99999, {}, 9, 9999, 9, {}, 1, {}, 0, "a copy", -1},
        {b, 3, 800, 20000, {}, 1, 1500, 0, {}, 3, 1002, 0, "finished first", -1},
        {b, 2, 800, 5000, {}, 0, {}, 0, {}, 0, {}, {}, "snapshot later", -1},
        {"", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "no id", -1},
        {"", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "no id", -1},
    };
    std::string db = dir.File("s.db");
    std::vector<std::string> argv = {STA_DUMP, "--db", db};
    for (size_t i = 0; i < sizeof packets / sizeof packets[0]; i++)
        argv.push_back(Saved(dir, "p" + std::to_string(i) + ".bin", SessionPacket(packets[i])));
    Bytes cut = SessionPacket(packets[1]);
    cut.resize(40);
    argv.push_back(Saved(dir, "cut.bin", cut));
    ASSERT_EQ(1, RunProgram(argv).status);
    EXPECT_THAT(Query(db, kSessionColumns),
                testing::ElementsAre(a + "|2|3|2|500|60000|2|1|NULL|0", b + "|4|2|3|800|20000|1|3|1002|0",
                                     "-|6|1|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
                                     "-|7|1|NULL|NULL|NULL|NULL|NULL|NULL|NULL"));
}

// --session-base: the measures of an app that moved the block are named
// and kept; the same keys are plain items without it.
TEST(StaDumpDb, MovedSessionBlock) {
    TempDir dir;
    std::string file = Saved(dir, "moved.bin",
                             SessionPacket({SessionId(3), 1, 700, 9000, {}, 1, 200, 0, {}, 1, {}, 0, "", -1}, 5000));
    for (bool moved : {true, false}) {
        std::string db = dir.File(moved ? "moved.db" : "default.db");
        std::vector<std::string> argv = {STA_DUMP, "--db", db, file};
        if (moved) argv.insert(argv.begin() + 1, {"--session-base", "5000"});
        RunResult r = RunProgram(argv);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ(moved, r.out.find("key 5002 (join time ms)  size 4  int 700") != std::string::npos) << r.out;
        EXPECT_EQ(moved ? SessionId(3) + "|1|1|1|700|9000|1|1|NULL|0" : "-|1|1|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
                  One(db, kSessionColumns));
        EXPECT_EQ(moved ? "join time ms" : "NULL", One(db, "SELECT coalesce(name, 'NULL') FROM items WHERE key = 5002"));
    }
    for (const char* bad : {"65525", "x", "-1"})
        EXPECT_EQ(2, RunProgram({STA_DUMP, "--session-base", bad, file}).status) << bad;
}

// A database of the schema before sessions gets its sessions table, made
// from its packets, the first time it is opened for writing, also by a
// run that only writes the page.
TEST(StaDumpDb, OlderDatabaseGetsItsSessions) {
    TempDir dir;
    std::string db = dir.File("old.db");
    const std::string a = SessionId(4);
    std::vector<std::string> argv = {STA_DUMP, "--db", db};
    argv.push_back(Saved(dir, "1.bin", SessionPacket({a, 1, 500, 1000, {}, 0, {}, 0, {}, 0, {}, {}, "", -1})));
    argv.push_back(Saved(dir, "2.bin", SessionPacket({a, 2, 500, 6000, {}, 1, 100, 0, {}, 1, {}, 0, "", -1})));
    ASSERT_EQ(0, RunProgram(argv).status);
    Exec(db, "DROP TABLE sessions; UPDATE schema_version SET version = 1;");
    RunResult r = RunProgram({STA_DUMP, "--html", dir.File("old.html"), "--db", db});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("2", One(db, "SELECT version FROM schema_version"));
    EXPECT_EQ(a + "|2|2|2|500|6000|1|1|NULL|0", One(db, kSessionColumns));
}

TEST(StaDumpDb, CollectorsKeepWhatTheyReceive) {
    TempDir dir;
    std::string db = dir.File("c.db");
    ChildProcess udp({STA_DUMP, "--db", db, "--count", "1", "--udp", "0"});
    ChildProcess tcp({STA_DUMP, "--db", db, "--count", "2", "--tcp", "0"});
    int udpPort = udp.WaitListeningPort(kLimit);
    int tcpPort = tcp.WaitListeningPort(kLimit);
    ASSERT_GT(udpPort, 0) << udp.err();
    ASSERT_GT(tcpPort, 0) << tcp.err();
    ASSERT_TRUE(SendDatagram(udpPort, SmallPacket(1)));
    Bytes unframable = SmallPacket(3);
    unframable[2] = 0x13, unframable[3] = 0x88;   // nLen 5000
    {
        Connection c(tcpPort);
        ASSERT_TRUE(c.Send(SmallPacket(2)));
        ASSERT_TRUE(c.Send(unframable));
    }
    ASSERT_EQ(0, udp.WaitExit(kLimit)) << udp.err();
    ASSERT_EQ(0, tcp.WaitExit(kLimit)) << tcp.err();
    EXPECT_THAT(Query(db, "SELECT transport, peer LIKE '127.0.0.1:%', n_cmd, sound, bytes, defect FROM packets "
                          "ORDER BY n_cmd"),
                testing::UnorderedElementsAre("udp|1|1|1|" + HexOf(SmallPacket(1)) + "|NULL",
                                              "tcp|1|2|1|" + HexOf(SmallPacket(2)) + "|NULL",
                                              "tcp|1|NULL|0|" + HexOf(unframable) +
                                                  "|nLen at offset 0: expected 14 to 4117, found 5000"));
    // When: between the start of this test and now.
    EXPECT_EQ("3", One(db, "SELECT count(*) FROM packets WHERE received_us > (strftime('%s','now') - 600) * 1000000"));
}

// Each file sta-dump must not write into: refused with exit status 3 and
// the reason, the file left as it was.
TEST(StaDumpDb, RefusesAFileThatIsNotItsDatabase) {
    TempDir dir;
    std::string packet = Saved(dir, "p.bin", SmallPacket(1));
    auto sqlFile = [&](const std::string& name, const std::string& sql) {
        std::string path = dir.File(name);
        RunResult r = RunProgram({"sqlite3", path, sql});
        EXPECT_EQ(0, r.status) << r.err;
        return path;
    };
    struct Case {
        std::string path;
        std::string reason;
    };
    std::string text = dir.File("notes.txt");
    WriteFileBytes(text, Text(std::string(600, 'x') + "\nnot a database\n"));
    const std::vector<Case> cases = {
        {text, ": not an SQLite database"},
        {sqlFile("other.db", "CREATE TABLE t (a); INSERT INTO t VALUES (1);"),
         ": an SQLite database of another program (it has no schema_version table)"},
        {sqlFile("newer.db", "CREATE TABLE schema_version (version INTEGER); INSERT INTO schema_version VALUES (3);"),
         ": its schema version 3 is newer than this sta-dump's (2): use a newer sta-dump"},
        {dir.path(), ": cannot open"},
    };
    for (const Case& c : cases) {
        Bytes before = c.path == dir.path() ? Bytes() : Contents(c.path);
        RunResult r = RunProgram({STA_DUMP, "--db", c.path, packet});
        EXPECT_EQ(3, r.status) << c.path << r.err;
        EXPECT_THAT(r.err, testing::StartsWith("sta-dump: " + c.path + c.reason)) << c.path;
        EXPECT_EQ("", r.out) << c.path;   // refused before the first packet
        if (c.path != dir.path()) {
            EXPECT_EQ(before, Contents(c.path)) << c.path;
        }
    }
    // The page cannot be made from them either.
    RunResult r = RunProgram({STA_DUMP, "--html", dir.File("p.html"), "--db", text});
    EXPECT_EQ(3, r.status);
    EXPECT_THAT(r.err, HasSubstr(": not an SQLite database"));
}

// A database sta-dump may not write: as root, on a file system mounted
// read-only (root writes any file whatever its mode); else a file without
// write permission.
TEST(StaDumpDb, RefusesAReadOnlyDatabase) {
    TempDir dir;
    std::string packet = Saved(dir, "p.bin", SmallPacket(1));
    std::string db = dir.File("ro.db");
    ASSERT_EQ(0, RunProgram({STA_DUMP, "--db", db, packet}).status);
    if (geteuid() != 0) {
        ASSERT_EQ(0, chmod(db.c_str(), 0444));
        RunResult r = RunProgram({STA_DUMP, "--db", db, packet});
        EXPECT_EQ(3, r.status);
        EXPECT_THAT(r.err, HasSubstr(db + ": read-only: cannot keep packets in it"));
        EXPECT_EQ("1", One(db, "SELECT count(*) FROM packets"));
        return;
    }
    if (!CanUnshareMounts()) GTEST_SKIP() << "no private mount namespace here: the read-only case is not run";
    RunResult r = InMountNamespace(
        "d=$2; mount --bind \"$d\" \"$d\"; mount -o remount,ro,bind \"$d\" \"$d\"\n"
        "set +e; \"$1\" --db \"$d/ro.db\" \"$3\"; echo \"status $?\"\n",
        {dir.path(), dir.File("p.bin")});
    EXPECT_THAT(r.out, HasSubstr("status 3")) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(db + ": read-only: cannot keep packets in it"));
    EXPECT_EQ("1", One(db, "SELECT count(*) FROM packets"));
}

// On a disk that fills up, sta-dump says so and ends with status 3; what
// it committed before is whole: every packet with all its items.
TEST(StaDumpDb, FullDiskEndsTheRunWithWholePacketsOnly) {
    if (!CanUnshareMounts()) GTEST_SKIP() << "no private mount namespace here: the full-disk case is not run";
    TempDir dir;
    // 1500 packets of 238 bytes, kept with their items' values: far more
    // than the 640 KB file system holds, while a batch fits.
    m_Statistic.Clear();
    for (unsigned short key = 1; key <= 2; key++) ASSERT_EQ(STAT_OK, StoreBytes(key, Bytes(104, key)));
    Bytes big = CurrentPacket();
    m_Statistic.Clear();
    std::string list;
    for (int i = 0; i < 1500; i++) list += Saved(dir, "p" + std::to_string(i) + ".bin", big) + "\n";
    WriteFileBytes(dir.File("list"), Text(list));
    mkdir(dir.File("small").c_str(), 0755);
    mkdir(dir.File("out").c_str(), 0755);
    RunResult r = InMountNamespace(
        "mount -t tmpfs -o size=640k tmpfs \"$2/small\"\n"
        "set +e; xargs -a \"$2/list\" -d '\\n' \"$1\" --db \"$2/small/full.db\" >/dev/null; echo \"status $?\"\n"
        "cp \"$2\"/small/full.db* \"$2/out/\"\n",
        {dir.path()});
    // xargs gives 123 for a run of the command that ended with 1 to 125.
    EXPECT_THAT(r.out, HasSubstr("status 123")) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("small/full.db: the disk or the database is full; the last "));
    std::string db = dir.File("out/full.db");
    EXPECT_EQ("ok", One(db, "PRAGMA integrity_check"));
    int kept = std::stoi(One(db, "SELECT count(*) FROM packets"));
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 1500);
    EXPECT_EQ(std::to_string(kept * 2), One(db, "SELECT count(*) FROM items"));
    EXPECT_EQ("0", One(db, "SELECT count(*) FROM packets p WHERE n_item_count != "
                           "(SELECT count(*) FROM items i WHERE i.packet_id = p.id)"));
}

// A second writer: sta-dump waits while another holds the database's write
// lock, then keeps its packets; two sta-dumps writing at once keep all of
// theirs.
TEST(StaDumpDb, WaitsForAnotherWriter) {
    TempDir dir;
    std::string db = dir.File("shared.db");
    std::vector<std::string> files;
    for (int i = 0; i < 300; i++) files.push_back(Saved(dir, "p" + std::to_string(i) + ".bin", SmallPacket(i % 50)));
    ASSERT_EQ(0, RunProgram({STA_DUMP, "--db", db, files[0]}).status);

    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    ChildProcess waiting({STA_DUMP, "--db", db, files[1]});
    // While the lock is held, it cannot have finished: it waits.
    EXPECT_EQ(-1, waiting.WaitExit(Millis(700))) << waiting.err();
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(other);
    EXPECT_EQ(0, waiting.WaitExit(kLimit)) << waiting.err();
    EXPECT_EQ("2", One(db, "SELECT count(*) FROM packets"));

    std::vector<std::string> a = {STA_DUMP, "--db", db}, b = a;
    a.insert(a.end(), files.begin() + 2, files.begin() + 151);
    b.insert(b.end(), files.begin() + 151, files.end());
    ChildProcess first(a), second(b);
    EXPECT_EQ(0, first.WaitExit(kLimit)) << first.err();
    EXPECT_EQ(0, second.WaitExit(kLimit)) << second.err();
    EXPECT_EQ("300", One(db, "SELECT count(DISTINCT peer) FROM packets"));
    EXPECT_EQ("ok", One(db, "PRAGMA integrity_check"));
}

// Collectors started together on a new file (the demo's UDP and TCP
// collectors do) each open it: the schema is made once and the switch to
// the write-ahead log waits for the other's schema transaction instead of
// failing at once as a deadlock.
TEST(StaDumpDb, WritersOpenANewFileTogether) {
    TempDir dir;
    const int kWriters = 6;
    for (int round = 0; round < 100; round++) {
        std::string db = dir.File("together" + std::to_string(round) + ".db");
        std::mutex m;
        std::condition_variable go;
        bool started = false;
        std::vector<std::string> errors(kWriters);
        std::vector<std::thread> writers;
        for (int i = 0; i < kWriters; i++) {
            writers.emplace_back([&, i] {
                {
                    std::unique_lock<std::mutex> lock(m);
                    go.wait(lock, [&] { return started; });
                }
                tools::PacketDb w;
                if (!w.OpenForWriting(db, &errors[i])) return;
                errors[i].clear();
            });
        }
        {
            std::lock_guard<std::mutex> lock(m);
            started = true;
        }
        go.notify_all();
        for (std::thread& t : writers) t.join();
        for (int i = 0; i < kWriters; i++) EXPECT_EQ("", errors[i]) << "round " << round << ", writer " << i;
        if (HasFailure()) break;
        EXPECT_EQ("wal", One(db, "PRAGMA journal_mode"));
        EXPECT_EQ("1", One(db, "SELECT count(*) FROM schema_version"));
    }
}

// A collector stopped by a signal has kept what it received, and writes
// its page.
TEST(StaDumpDb, StoppedCollectorKeepsItsPacketsAndWritesThePage) {
    TempDir dir;
    std::string db = dir.File("c.db"), page = dir.File("c.html");
    ChildProcess dump({STA_DUMP, "--db", db, "--html", page, "--udp", "0"});
    int port = dump.WaitListeningPort(kLimit);
    ASSERT_GT(port, 0) << dump.err();
    ASSERT_TRUE(SendDatagram(port, SmallPacket(1)));
    ASSERT_TRUE(SendDatagram(port, SmallPacket(2)));
    ASSERT_TRUE(dump.WaitFor([&] { return Lines(dump.out()).size() >= 10; }, kLimit)) << dump.out();
    kill(dump.pid(), SIGTERM);
    ASSERT_EQ(0, dump.WaitExit(kLimit)) << dump.err();
    EXPECT_EQ("2", One(db, "SELECT count(*) FROM packets"));
    Bytes html = ReadFileBytes(page);
    std::string text(html.begin(), html.end());
    EXPECT_THAT(text, HasSubstr("<title>sta-dump: 2 sessions</title>"));
}
