// The database in which sta-dump keeps every packet it collects or decodes
// (SQLite). One file, readable with the sqlite3 shell; its schema, version
// PACKET_DB_SCHEMA_VERSION, stands in kPacketDbSchema and docs/tools.md.
//
// Writing: OpenForWriting creates the schema in an empty file, accepts a
// file with this schema, and refuses anything else with a reason: a file
// that is no SQLite database, an SQLite database of another program, a
// newer schema, a file it may not write. Keep adds one packet (its row, its
// items and its session's row) to the open batch; a batch is one transaction, committed by
// Commit or once it holds PACKET_DB_BATCH packets (or the limit given), so a packet is in the
// database whole or not at all. A failed commit (a full disk, an I/O error)
// rolls the whole batch back and says how many packets it held.
//
// Several programs may write the same file at once: it is in WAL mode, and
// a writer waits up to PACKET_DB_BUSY_MS for another's transaction to end
// before it reports the file as locked.
//
// Every function that can fail returns false and puts a readable reason,
// beginning with the file's path, in *err. Values reach SQLite only as
// bound parameters.
#ifndef STA_TOOLS_DUMP_DB_H
#define STA_TOOLS_DUMP_DB_H

#include <cstddef>
#include <string>
#include <vector>

#include "fleet.h"
#include "packet_decode.h"
#include "received_packet.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tools {

constexpr int PACKET_DB_SCHEMA_VERSION = 2;
constexpr size_t PACKET_DB_BATCH = 256;
constexpr int PACKET_DB_BUSY_MS = 10000;

// The statements that create the schema, version PACKET_DB_SCHEMA_VERSION.
extern const char kPacketDbSchema[];

class PacketDb {
public:
    // batchLimit: packets a batch holds before Keep commits it.
    explicit PacketDb(size_t batchLimit = PACKET_DB_BATCH) : batchLimit_(batchLimit) {}
    ~PacketDb();  // an uncommitted batch is rolled back
    PacketDb(const PacketDb&) = delete;
    PacketDb& operator=(const PacketDb&) = delete;

    // Opens the file, creating it and its schema when missing or empty.
    bool OpenForWriting(const std::string& path, std::string* err);
    // Opens a file with this schema for reading only. A file of schema
    // version 1 is refused with oldSchema() set: opened for writing, it
    // gets its sessions table, filled from its packets.
    bool OpenForReading(const std::string& path, std::string* err);
    bool oldSchema() const { return oldSchema_; }

    // The first key of the session measures' block in the packets (before
    // opening: an older file's sessions are made with it too).
    void SetSessionKeyBase(uint16_t base) { base_ = base; }

    // Adds the packet and what DecodePacket made of it to the open batch
    // (beginning one), and commits the batch once it is full.
    bool Keep(const ReceivedPacket& r, const DecodedPacket& p, std::string* err);
    // Commits the open batch, if there is one.
    bool Commit(std::string* err);
    // Packets kept in the open batch, not yet committed.
    size_t uncommitted() const { return batch_; }

    // Every packet kept, in the order it was kept.
    bool ReadAll(std::vector<ReceivedPacket>* out, std::string* err);
    // Every session, in the order its first packet was kept; byKey >= 0
    // fills each one's group from its packet's item of that key.
    bool ReadSessions(int byKey, std::vector<SessionRow>* out, std::string* err);
    // The packets kept, and those of them that are not sound.
    bool ReadCounts(size_t* packets, size_t* defective, std::string* err);
    // One packet by its id; the last `limit` packets that are not sound, newest first.
    bool ReadPacket(int64_t id, ReceivedPacket* out, std::string* err);
    bool ReadDefects(size_t limit, std::vector<ReceivedPacket>* out, std::string* err);

private:
    bool Open(const std::string& path, int flags, std::string* err);
    bool CheckSchema(bool create, std::string* err);
    bool Exec(const char* sql, std::string* err);
    bool UseWriteAheadLog(std::string* err);
    bool Prepare(const char* sql, sqlite3_stmt** stmt, std::string* err);
    bool Fail(const std::string& what, std::string* err);
    sqlite3_stmt* ItemInsert(size_t rows, std::string* err);
    bool InsertPacket(const ReceivedPacket& r, const DecodedPacket& p, std::string* err);
    bool InsertSession(int64_t packetId, int64_t receivedMicros, const DecodedPacket& p, std::string* err);
    bool AddSessionsTable(std::string* err);
    bool ReadPackets(const char* where, int64_t value, size_t limit, std::vector<ReceivedPacket>* out,
                     std::string* err);
    void Close();

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertPacket_ = nullptr;
    sqlite3_stmt* upsertSession_ = nullptr;
    size_t batchLimit_;
    uint16_t base_ = SESSION_KEY_BASE;
    bool oldSchema_ = false;
    std::vector<sqlite3_stmt*> insertItems_;   // [n - 1]: inserts n items, made when first needed
    size_t batch_ = 0;
};

}  // namespace tools

#endif  // STA_TOOLS_DUMP_DB_H
