/*
 * Keeps received packets, their items and the sessions they carry in an SQLite file and reads them
 * back. For writing, a file is opened, its schema created, checked or upgraded, and the insert
 * statements prepared; each packet then goes in as a row of its own, with rows for its items and
 * an insert or update of its session. These inserts share one transaction per batch, so a packet
 * is on file only once its batch is committed. The reading methods prepare a statement for the
 * call and append rows to the caller's vector. SQLite failures become messages that start with the
 * file's path.
 */
#include "dump_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <unordered_map>

#include "iosreport.h"
#include "session_measures.h"

namespace tools {

// The sessions table, apart: an older database gets it when it is opened
// for writing.
#define SESSIONS_TABLE \
    "CREATE TABLE sessions (\n" \
    "  session_id    TEXT UNIQUE,           -- the session id item's text; NULL: a packet without one, a session of its own\n" \
    "  packet_id     INTEGER NOT NULL REFERENCES packets(id),  -- its packet of the highest sequence (the first of equals)\n" \
    "  received_us   INTEGER NOT NULL,      -- when that packet was received\n" \
    "  packets       INTEGER NOT NULL,      -- how many packets carried the session (copies, snapshots)\n" \
    "  sequence      INTEGER,               -- that packet's measures; NULL when it has none\n" \
    "  join_time_ms  INTEGER,\n" \
    "  play_time_ms  INTEGER,\n" \
    "  pause_time_ms INTEGER,\n" \
    "  rebuffer_count INTEGER,\n" \
    "  rebuffer_time_ms INTEGER,\n" \
    "  seek_count    INTEGER,\n" \
    "  seek_time_ms  INTEGER,\n" \
    "  end_state     INTEGER,               -- 0 unfinished (a snapshot), 1 ended, 2 abandoned, 3 failed\n" \
    "  error_code    INTEGER,\n" \
    "  before_first_frame INTEGER           -- 1: the failure or the exit came before the first frame\n" \
    ");\n"

// SESSIONS_TABLE is spliced in at the end, so a new file and an upgraded one get the same table
// from the same text. SQLite stores the text of a CREATE TABLE statement, so the notes on the
// columns can be read in the database itself.
const char kPacketDbSchema[] =
    "CREATE TABLE schema_version (\n"
    "  version INTEGER NOT NULL             -- one row: the schema's version\n"
    ");\n"
    "CREATE TABLE packets (\n"
    "  id            INTEGER PRIMARY KEY,   -- 1, 2, ... in the order kept\n"
    "  received_us   INTEGER NOT NULL,      -- when received (a file: read), microseconds since 1970 UTC\n"
    "  transport     TEXT NOT NULL,         -- 'udp', 'tcp' or 'file'\n"
    "  peer          TEXT NOT NULL,         -- the sender's 'ADDR:PORT', or the file's path\n"
    "  size          INTEGER NOT NULL,      -- bytes received\n"
    "  bytes         BLOB NOT NULL,         -- the bytes as received\n"
    "  sound         INTEGER NOT NULL,      -- 1: a sound packet; 0: see defect\n"
    "  defect        TEXT,                  -- the first defect, as sta-dump prints it; NULL when sound\n"
    "  defect_field  TEXT,                  -- the field of the first defect ('nMagic', 'item 2 nSize', ...)\n"
    "  defect_offset INTEGER,               -- that field's offset in the packet\n"
    "  n_len         INTEGER,               -- the header's fields; NULL without 14 header bytes\n"
    "  n_magic       INTEGER,\n"
    "  n_cmd         INTEGER,\n"
    "  n_seq         INTEGER,\n"
    "  n_version     INTEGER,\n"
    "  n_data_len    INTEGER,               -- the body prefix; NULL when nLen is 14 or the header failed\n"
    "  n_item_count  INTEGER\n"
    ");\n"
    "CREATE TABLE items (\n"
    "  packet_id     INTEGER NOT NULL REFERENCES packets(id),\n"
    "  idx           INTEGER NOT NULL,      -- 0, 1, ... in the packet's order\n"
    "  byte_offset   INTEGER NOT NULL,      -- of the item's head in the packet\n"
    "  key           INTEGER NOT NULL,\n"
    "  name          TEXT,                  -- a time-stamp key's name ('start', 'play', ...), else NULL\n"
    "  size          INTEGER NOT NULL,      -- nSize: the value's bytes\n"
    "  kind          TEXT NOT NULL,         -- 'int', 'time', 'text' or 'hex'\n"
    "  number        INTEGER,               -- int: the value; time: microseconds since 1970 UTC; else NULL\n"
    "  text          TEXT,                  -- text: the text; hex: its hex digits; else NULL\n"
    "  lookup        INTEGER NOT NULL       -- 1 for the item a lookup of its key finds (the first)\n"
    ");\n"
    SESSIONS_TABLE;

namespace {

// CheckSchema upgrades a file whose version is one below this, that is version 1.
constexpr int PACKET_DB_SCHEMA_SESSIONS = 2;   // the version that added the sessions table
constexpr int64_t MICROS_PER_SECOND = 1000000;
// A full statement binds 16 * 10 = 160 parameters, which is well below SQLite's default limit.
constexpr size_t ITEM_ROWS_PER_INSERT = 16;   // items inserted by one statement
// Has to match the column list in ItemInsert and the offsets at + 1 to at + 10 in InsertPacket.
constexpr size_t ITEM_COLUMNS = 10;           // the parameters of one item's row
constexpr int BUSY_RETRY_MS = 5;              // the pause before the write-ahead log switch is tried again

// What an SQLite result code means to the person who named the file.
std::string Reason(sqlite3* db, int code) {
    // The system's error number adds the cause to the two cases below that append sys, a failed
    // open and a failed read or write.
    int errnum = db ? sqlite3_system_errno(db) : 0;
    std::string sys = errnum ? std::string(": ") + strerror(errnum) : "";
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xFF is 10, SQLITE_IOERR.
    switch (code & 0xFF) {
        case SQLITE_NOTADB: return "not an SQLite database";
        case SQLITE_CORRUPT: return "a damaged SQLite database";
        case SQLITE_READONLY: return "read-only: cannot keep packets in it";
        case SQLITE_FULL: return "the disk or the database is full";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "locked by another program for more than " + std::to_string(PACKET_DB_BUSY_MS / 1000) + " s";
        case SQLITE_CANTOPEN: return "cannot open" + sys;
        case SQLITE_IOERR: return "I/O error" + sys;
        case SQLITE_PERM: return "permission denied";
        default: return db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    }
}

// Finalizes a statement when it goes.
struct Statement {
    sqlite3_stmt* s = nullptr;
    // Finalizing a null statement does nothing, so this also holds for one whose prepare failed.
    ~Statement() { sqlite3_finalize(s); }
};

}  // namespace

PacketDb::~PacketDb() { Close(); }

// Can be called at any time and more than once, since the pointers are null afterwards and SQLite
// accepts null ones. The statements go before the connection, which could not be freed while they
// exist. Packets kept since the last commit are dropped, so a writer calls Commit first.
// oldSchema_ stays as it was, so it still tells of the file after a refused open.
void PacketDb::Close() {
    sqlite3_finalize(insertPacket_);
    sqlite3_finalize(upsertSession_);
    upsertSession_ = nullptr;
    for (sqlite3_stmt* st : insertItems_) sqlite3_finalize(st);
    insertItems_.clear();
    insertPacket_ = nullptr;
    // An open transaction is rolled back by the close.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    batch_ = 0;
}

// Returns false so that a caller can return its result directly. It reads the connection's latest
// error, so it has to run before another SQLite call, a ROLLBACK for instance, replaces that
// error.
bool PacketDb::Fail(const std::string& what, std::string* err) {
    *err = path_ + ": " + (what.empty() ? "" : what + ": ") + Reason(db_, sqlite3_extended_errcode(db_));
    return false;
}

bool PacketDb::Exec(const char* sql, std::string* err) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    return Fail("", err);
}

// A failed prepare sets *stmt to null, so the pointer can be tested or finalized either way.
bool PacketDb::Prepare(const char* sql, sqlite3_stmt** stmt, std::string* err) {
    if (sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr) == SQLITE_OK) return true;
    return Fail("", err);
}

bool PacketDb::Open(const std::string& path, int flags, std::string* err) {
    // Lets one object be opened again: the statements and the connection of the earlier file go
    // first.
    Close();
    path_ = path;
    oldSchema_ = false;
    // NOMUTEX leaves out the connection's own locking, so two threads must not use this object at
    // the same time. EXRESCODE makes calls return extended codes, which is why they are masked
    // with 0xFF before a comparison with a primary code.
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite normally hands out a connection even when the open fails. The reason is read from
        // it first, then Close frees it.
        Fail("", err);
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, PACKET_DB_BUSY_MS);
    return true;
}

// In one transaction, so that two programs that open a new file at once
// create its schema once: an empty file gets the schema (when create),
// anything else must hold this schema's version.
bool PacketDb::CheckSchema(bool create, std::string* err) {
    // IMMEDIATE takes the write lock here, before the tables are counted. A second program opening
    // the same new file waits at this line and then finds the schema already made.
    if (!Exec(create ? "BEGIN IMMEDIATE" : "BEGIN", err)) return false;
    // Ends the transaction on a refusal, so that nothing done since BEGIN stays in the file.
    auto fail = [&](const std::string& why) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        *err = path_ + ": " + why;
        return false;
    };
    auto failSql = [&]() {
        // The reason is fetched before fail runs its ROLLBACK, which would replace the
        // connection's error.
        std::string why = Reason(db_, sqlite3_extended_errcode(db_));
        return fail(why);
    };
    Statement tables;
    // count(*) gives the number of tables. The second count skips the NULL that CASE yields for
    // other names, so it is 1 when schema_version exists and 0 when it does not.
    if (sqlite3_prepare_v2(db_, "SELECT count(*), count(CASE WHEN name = 'schema_version' THEN 1 END) "
                                "FROM sqlite_master WHERE type = 'table'",
                           -1, &tables.s, nullptr) != SQLITE_OK ||
        sqlite3_step(tables.s) != SQLITE_ROW)
        return failSql();
    int64_t count = sqlite3_column_int64(tables.s, 0);
    bool hasVersion = sqlite3_column_int64(tables.s, 1) > 0;
    if (count == 0) {
        // SQLite reads a file of zero bytes as a valid empty database, so it gets here rather than
        // failing as no database.
        if (!create) return fail("an empty database, no packets kept in it");
        std::string sql = std::string(kPacketDbSchema) + "INSERT INTO schema_version VALUES (" +
                          std::to_string(PACKET_DB_SCHEMA_VERSION) + ");";
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failSql();
    } else {
        // Another program's database is refused before anything is written to it.
        if (!hasVersion) return fail("an SQLite database of another program (it has no schema_version table)");
        Statement version;
        // max() over an empty table still returns a row, holding NULL, which is read as 0 below.
        // Such a file is then refused as schema version 0.
        if (sqlite3_prepare_v2(db_, "SELECT max(version) FROM schema_version", -1, &version.s, nullptr) !=
                SQLITE_OK ||
            sqlite3_step(version.s) != SQLITE_ROW)
            return failSql();
        int64_t v = sqlite3_column_int64(version.s, 0);
        if (v > PACKET_DB_SCHEMA_VERSION) {
            return fail("its schema version " + std::to_string(v) + " is newer than this sta-dump's (" +
                        std::to_string(PACKET_DB_SCHEMA_VERSION) + "): use a newer sta-dump");
        }
        if (v == PACKET_DB_SCHEMA_SESSIONS - 1) {
            // Set before the refusal below as well as before an upgrade, so it marks an old file
            // in both cases.
            oldSchema_ = true;
            if (!create) return fail("schema version 1, from an older sta-dump: it gets its sessions table when it is opened for writing");
            if (!AddSessionsTable(err)) {
                // AddSessionsTable has already written its message to err, so only the rollback is
                // left to do. The file stays at version 1 with its packets untouched.
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                return false;
            }
        } else if (v < PACKET_DB_SCHEMA_VERSION) {
            return fail("not a sta-dump database (schema version " + std::to_string(v) + ")");
        }
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failSql();
    return true;
}

// The session upsert: a session id seen before keeps its row, which takes
// the new packet's measures when Supersedes would (a higher sequence).
std::string SessionUpsertSql() {
    // ?1 to ?3 are the id, the packet and the time, and the measures follow from ?4 in the order
    // of kSessionColumns; InsertSession binds by the same numbers. A NULL id does not conflict
    // with another NULL in a UNIQUE column, so each packet without an id gets a new row.
    std::string columns = "session_id, packet_id, received_us, packets", values = "?1, ?2, ?3, 1";
    // excluded is the row being inserted, and the bare name is the kept row. A missing sequence
    // counts as 0 and the comparison is strict: with 3 kept, a new 3 changes nothing and a new 5
    // takes over, so the first of equals stays.
    const std::string newer = "coalesce(excluded.sequence, 0) > coalesce(sequence, 0)";
    // Outside the CASE, so a copy or an older snapshot is counted even when its measures are not
    // taken.
    std::string update = "packets = packets + 1";
    auto take = [&](const std::string& c) {
        update += ", " + c + " = CASE WHEN " + newer + " THEN excluded." + c + " ELSE " + c + " END";
    };
    take("packet_id");
    take("received_us");
    for (size_t i = 0; i < SESSION_NUMBER_COUNT; i++) {
        columns += std::string(", ") + kSessionColumns[i];
        values += ", ?" + std::to_string(i + 4);
    }
    // The measures go last: each CASE reads the kept row's sequence as it was.
    for (size_t i = 0; i < SESSION_NUMBER_COUNT; i++) take(kSessionColumns[i]);
    return "INSERT INTO sessions (" + columns + ") VALUES (" + values + ") ON CONFLICT(session_id) DO UPDATE SET " +
           update;
}

// Brings a version 1 file up to date by decoding its stored packets again, inside the transaction
// CheckSchema began. The upsert can be prepared only once the table exists; it stays in
// upsertSession_, and OpenForWriting then uses it as it is.
bool PacketDb::AddSessionsTable(std::string* err) {
    if (!Exec(SESSIONS_TABLE, err) || !Prepare(SessionUpsertSql().c_str(), &upsertSession_, err)) return false;
    Statement s;
    // The order of arrival matters: among packets of equal sequence the first one inserted keeps
    // the session's row.
    if (!Prepare("SELECT id, received_us, bytes FROM packets ORDER BY id", &s.s, err)) return false;
    int rc;
    while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
        // The pointer is valid only until the next step on this statement, so the packet is
        // decoded and its session written within this turn of the loop.
        const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(s.s, 2));
        DecodedPacket p = DecodePacket(b, static_cast<size_t>(sqlite3_column_bytes(s.s, 2)), base_);
        if (!InsertSession(sqlite3_column_int64(s.s, 0), sqlite3_column_int64(s.s, 1), p, err)) return false;
    }
    if (rc != SQLITE_DONE) return Fail("", err);
    // Part of the same transaction as the new rows, so the version changes only together with
    // them.
    std::string bump = "UPDATE schema_version SET version = " + std::to_string(PACKET_DB_SCHEMA_VERSION);
    return Exec(bump.c_str(), err);
}

// The switch to the write-ahead log needs the file's exclusive lock for a
// moment. Where waiting for it could deadlock (another writer holds the
// write lock and waits for this connection's read lock to go, as when two
// collectors open a new file together), SQLite answers BUSY at once instead
// of calling its busy handler; the switch is then tried again, within the
// same limit as any other wait for a writer.
bool PacketDb::UseWriteAheadLog(std::string* err) {
    // A steady clock keeps the wait's length right when the system's time is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PACKET_DB_BUSY_MS);
    for (;;) {
        int rc = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        // The time is checked after an attempt, so the switch is tried at least once. Errors other
        // than BUSY are reported at once.
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return Fail("", err);
        sqlite3_sleep(BUSY_RETRY_MS);
    }
}

// The order of the steps counts. The schema must exist before the inserts can be prepared, and its
// transaction must be over before the journal mode changes, which SQLite refuses inside one. The
// chain stops at the first failure, whose message is then in err, and the object ends up closed.
bool PacketDb::OpenForWriting(const std::string& path, std::string* err) {
    if (!Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, err)) return false;
    // SQLite opens a file it may not write for reading, without a word.
    bool ok = sqlite3_db_readonly(db_, "main") == 1 ? (*err = path_ + ": " + Reason(db_, SQLITE_READONLY), false)
                                                     : CheckSchema(true, err);
    // WAL: readers never wait for the writer, and writers take turns.
    // NORMAL: a commit survives a crash of sta-dump, the last ones may not
    // survive a crash of the system.
    ok = ok && UseWriteAheadLog(err) && Exec("PRAGMA synchronous = NORMAL", err) &&
         Prepare("INSERT INTO packets (received_us, transport, peer, size, bytes, sound, defect, defect_field, "
                 "defect_offset, n_len, n_magic, n_cmd, n_seq, n_version, n_data_len, n_item_count) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                 &insertPacket_, err) &&
         (upsertSession_ || Prepare(SessionUpsertSql().c_str(), &upsertSession_, err));
    if (!ok) Close();
    return ok;
}

// Neither creates nor upgrades anything: a missing file, an empty one and a version 1 file all
// fail. No insert statements are prepared, so Keep needs OpenForWriting.
bool PacketDb::OpenForReading(const std::string& path, std::string* err) {
    bool ok = Open(path, SQLITE_OPEN_READONLY, err) && CheckSchema(false, err);
    if (!ok) Close();
    return ok;
}

namespace {

// Binds text that outlives the statement's step.
void BindText(sqlite3_stmt* s, int i, const std::string& t) {
    // SQLITE_STATIC makes no copy: SQLite reads the string's own memory when the statement runs.
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
}
void BindBlob(sqlite3_stmt* s, int i, const uint8_t* p, size_t n) {
    // A zero-length blob is still a blob, not NULL.
    if (n == 0) {
        // An empty vector may have a null data pointer, which sqlite3_bind_blob would store as
        // NULL, and the bytes column is NOT NULL.
        sqlite3_bind_zeroblob(s, i, 0);
    } else {
        sqlite3_bind_blob(s, i, p, static_cast<int>(n), SQLITE_STATIC);
    }
}

// Runs a bound insert once and makes it ready for the next; the next binds
// every parameter again (NULL included).
bool Step(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    // Done after a failure too. A reset keeps the bound values, hence the rebinding, and leaves a
    // failed step's error on the connection for Fail to read.
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

}  // namespace

// Statements are prepared on first use and kept by row count, the one for n rows at index n - 1,
// so rows must be at least 1. A packet of 37 items uses those for 16, 16 and 5 rows. After a
// failed prepare the slot stays null and the next call tries again.
sqlite3_stmt* PacketDb::ItemInsert(size_t rows, std::string* err) {
    if (insertItems_.size() < rows) insertItems_.resize(rows, nullptr);
    sqlite3_stmt*& st = insertItems_[rows - 1];
    if (st) return st;
    std::string sql = "INSERT INTO items (packet_id, idx, byte_offset, key, name, size, kind, number, text, lookup) VALUES ";
    for (size_t r = 0; r < rows; r++) sql += r ? ",(?,?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?,?)";
    return Prepare(sql.c_str(), &st, err) ? st : nullptr;
}

// Relies on the transaction that Keep has open: when a later step fails, the rows already inserted
// for this packet are removed by Keep's rollback.
bool PacketDb::InsertPacket(const ReceivedPacket& r, const DecodedPacket& p, std::string* err) {
    sqlite3_stmt* s = insertPacket_;
    sqlite3_bind_int64(s, 1, r.receivedMicros);
    BindText(s, 2, r.transport);
    BindText(s, 3, r.peer);
    sqlite3_bind_int64(s, 4, static_cast<int64_t>(r.bytes.size()));
    BindBlob(s, 5, r.bytes.data(), r.bytes.size());
    sqlite3_bind_int(s, 6, p.ok() ? 1 : 0);
    // A named string rather than a temporary, because its memory must last until Step runs the
    // insert.
    const std::string message = p.ok() ? "" : p.error.Message();
    // Clears what the previous packet left bound. Without it a sound packet could be stored with
    // the last one's defect, or a short one with its header fields.
    for (int i = 7; i <= 16; i++) sqlite3_bind_null(s, i);
    if (!p.ok()) {
        BindText(s, 7, message);
        BindText(s, 8, p.error.field);
        sqlite3_bind_int64(s, 9, static_cast<int64_t>(p.error.offset));
    }
    if (p.hasHeader) {
        sqlite3_bind_int64(s, 10, p.nLen);
        sqlite3_bind_int64(s, 11, p.nMagic);
        sqlite3_bind_int(s, 12, p.nCmd);
        sqlite3_bind_int(s, 13, p.nSeq);
        sqlite3_bind_int(s, 14, p.nVersion);
    }
    if (p.hasBody) {
        sqlite3_bind_int(s, 15, p.nDataLen);
        sqlite3_bind_int(s, 16, p.nItemCount);
    }
    if (!Step(s)) return Fail("", err);
    // Read before any other insert, since a row added to another table would change it.
    int64_t id = sqlite3_last_insert_rowid(db_);

    // Several rows to a statement: most of an item's cost is the statement's run.
    for (size_t first = 0; first < p.items.size(); first += ITEM_ROWS_PER_INSERT) {
        size_t rows = std::min(ITEM_ROWS_PER_INSERT, p.items.size() - first);
        sqlite3_stmt* it = ItemInsert(rows, err);
        if (it == nullptr) return false;
        for (size_t row = 0; row < rows; row++) {
            size_t i = first + row;
            const PacketItem& item = p.items[i];
            // Plain question marks are numbered from 1 across all rows, so the third item of a
            // statement (row 2) has at = 20 and its key is parameter 24.
            int at = static_cast<int>(row * ITEM_COLUMNS);
            sqlite3_bind_int64(it, at + 1, id);
            sqlite3_bind_int64(it, at + 2, static_cast<int64_t>(i));
            sqlite3_bind_int64(it, at + 3, static_cast<int64_t>(item.offset));
            sqlite3_bind_int(it, at + 4, item.key);
            if (item.name) {
                sqlite3_bind_text(it, at + 5, item.name, -1, SQLITE_STATIC);
            } else {
                sqlite3_bind_null(it, at + 5);
            }
            sqlite3_bind_int(it, at + 6, item.size);
            sqlite3_bind_text(it, at + 7, KindName(item.value.kind), -1, SQLITE_STATIC);
            if (item.value.kind == ValueKind::Int) {
                sqlite3_bind_int64(it, at + 8, item.value.number);
            } else if (item.value.kind == ValueKind::Time) {
                // 5 seconds and 250 microseconds become 5000250.
                sqlite3_bind_int64(it, at + 8, item.value.seconds * MICROS_PER_SECOND + item.value.micros);
            } else {
                sqlite3_bind_null(it, at + 8);
            }
            if (item.value.kind == ValueKind::Text || item.value.kind == ValueKind::Hex) {
                BindText(it, at + 9, item.value.text);
            } else {
                sqlite3_bind_null(it, at + 9);
            }
            // Marks one item among those that share a key; ReadSessions relies on it to get a
            // single value per packet.
            sqlite3_bind_int(it, at + 10, item.lookupIndex == i ? 1 : 0);
        }
        if (!Step(it)) return Fail("", err);
    }
    return InsertSession(id, r.receivedMicros, p, err);
}

// A sound packet's session, as a row of its own or into the row of its id.
bool PacketDb::InsertSession(int64_t packetId, int64_t receivedMicros, const DecodedPacket& p, std::string* err) {
    // A defective packet is kept without a session, which is no failure.
    if (!p.ok()) return true;
    SessionMeasures m = MeasuresOf(p, base_);
    sqlite3_stmt* s = upsertSession_;
    // NULL rather than an empty text: empty texts would equal one another, and all packets without
    // an id would fall into one session.
    if (m.id.empty()) {
        sqlite3_bind_null(s, 1);
    } else {
        // Bound without a copy, so m has to live until Step below.
        BindText(s, 1, m.id);
    }
    sqlite3_bind_int64(s, 2, packetId);
    sqlite3_bind_int64(s, 3, receivedMicros);
    for (size_t i = 0; i < SESSION_NUMBER_COUNT; i++) {
        int at = static_cast<int>(i) + 4;
        if (m.numbers[i]) {
            sqlite3_bind_int(s, at, *m.numbers[i]);
        } else {
            sqlite3_bind_null(s, at);
        }
    }
    return Step(s) || Fail("", err);
}

// The first packet of a batch begins the transaction and the one that reaches batchLimit_ commits
// it; with a limit of 3, the third call does. A smaller rest waits for a call of Commit. A true
// result therefore means on file only when the batch was completed.
bool PacketDb::Keep(const ReceivedPacket& r, const DecodedPacket& p, std::string* err) {
    if (batch_ == 0 && !Exec("BEGIN IMMEDIATE", err)) return false;
    if (!InsertPacket(r, p, err)) {
        // The packet that failed is not in batch_ yet: with 7 held before it, the message speaks
        // of the last 8, all of which the rollback removes.
        size_t lost = batch_ + 1;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        batch_ = 0;
        *err += "; the last " + std::to_string(lost) + (lost == 1 ? " packet is" : " packets are") + " not in it";
        return false;
    }
    batch_++;
    return batch_ < batchLimit_ || Commit(err);
}

bool PacketDb::Commit(std::string* err) {
    if (batch_ == 0) return true;
    size_t held = batch_;
    // Reset before the attempt, so that after a failed commit the next Keep begins a new
    // transaction.
    batch_ = 0;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    Fail("", err);
    // A failed commit may leave the transaction open: it goes, whole.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    *err += "; the last " + std::to_string(held) + (held == 1 ? " packet is" : " packets are") + " not in it";
    return false;
}

// Adds to out in the order kept. When a step fails, the rows read before it remain in out although
// the result is false.
bool PacketDb::ReadAll(std::vector<ReceivedPacket>* out, std::string* err) {
    Statement s;
    if (!Prepare("SELECT received_us, transport, peer, bytes FROM packets ORDER BY id", &s.s, err)) return false;
    int rc;
    while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
        ReceivedPacket r;
        r.receivedMicros = sqlite3_column_int64(s.s, 0);
        auto text = [&](int col) {
            const unsigned char* t = sqlite3_column_text(s.s, col);
            // The text is fetched before its size, because fetching may convert the value and
            // change the size. Taking the size from SQLite keeps text after a zero byte.
            return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s.s, col)))
                     : std::string();
        };
        r.transport = text(1);
        r.peer = text(2);
        const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(s.s, 3));
        r.bytes.assign(b, b + sqlite3_column_bytes(s.s, 3));
        out->push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return Fail("", err);
    return true;
}

namespace {

// NULL becomes an empty string, so a session stored without an id comes back with an empty one, as
// InsertSession received it.
std::string ColumnText(sqlite3_stmt* s, int col) {
    const unsigned char* t = sqlite3_column_text(s, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, col)))
             : std::string();
}

}  // namespace

// Works in two passes: the sessions first, in the order their ids were first seen, since an update
// keeps the row in place; then, when byKey is not negative, the value of that key from each
// session's chosen packet.
bool PacketDb::ReadSessions(int byKey, std::vector<SessionRow>* out, std::string* err) {
    std::string sql = "SELECT packet_id, received_us, packets, session_id";
    for (const char* c : kSessionColumns) sql += std::string(", ") + c;
    sql += " FROM sessions ORDER BY rowid";
    Statement s;
    if (!Prepare(sql.c_str(), &s.s, err)) return false;
    std::unordered_map<int64_t, size_t> byPacket;
    int rc;
    while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
        SessionRow r;
        r.packetId = sqlite3_column_int64(s.s, 0);
        r.receivedMicros = sqlite3_column_int64(s.s, 1);
        r.packets = sqlite3_column_int(s.s, 2);
        r.m.id = ColumnText(s.s, 3);
        for (size_t i = 0; i < SESSION_NUMBER_COUNT; i++) {
            int col = static_cast<int>(i) + 4;
            if (sqlite3_column_type(s.s, col) != SQLITE_NULL) r.m.numbers[i] = sqlite3_column_int(s.s, col);
        }
        // The index of the row pushed next. An index stays right when the vector grows, where a
        // pointer would not.
        if (byKey >= 0) byPacket[r.packetId] = out->size();
        out->push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return Fail("", err);
    if (byKey < 0) return true;
    // One pass over the items of that key: the value as GroupValueOf gives it.
    Statement g;
    // A number is grouped by its decimal text, so 7 gives '7'. A time gives NULL, and its session
    // stays without a group, as does one whose packet lacks the key.
    if (!Prepare("SELECT packet_id, CASE kind WHEN 'int' THEN CAST(number AS TEXT) WHEN 'time' THEN NULL ELSE text END "
                 "FROM items WHERE key = ?1 AND lookup = 1",
                 &g.s, err))
        return false;
    sqlite3_bind_int(g.s, 1, byKey);
    while ((rc = sqlite3_step(g.s)) == SQLITE_ROW) {
        // Items of packets that back no session's row, defective or superseded ones, are not found
        // here and are passed over.
        auto found = byPacket.find(sqlite3_column_int64(g.s, 0));
        if (found != byPacket.end() && sqlite3_column_type(g.s, 1) != SQLITE_NULL)
            (*out)[found->second].group = ColumnText(g.s, 1);
    }
    if (rc != SQLITE_DONE) return Fail("", err);
    return true;
}

bool PacketDb::ReadCounts(size_t* packets, size_t* defective, std::string* err) {
    Statement s;
    // sound = 0 is 1 for a defective packet and 0 for a sound one, so the sum counts the
    // defective. Over no rows the sum is NULL, which coalesce turns into 0.
    if (!Prepare("SELECT count(*), coalesce(sum(sound = 0), 0) FROM packets", &s.s, err)) return false;
    if (sqlite3_step(s.s) != SQLITE_ROW) return Fail("", err);
    *packets = static_cast<size_t>(sqlite3_column_int64(s.s, 0));
    *defective = static_cast<size_t>(sqlite3_column_int64(s.s, 1));
    return true;
}

// where becomes part of the SQL as it stands, so it must be a condition written in the code, with
// ?1 for value; ?2 is taken by the limit. The newest packets come first, so a limit keeps the
// latest ones.
bool PacketDb::ReadPackets(const char* where, int64_t value, size_t limit, std::vector<ReceivedPacket>* out,
                           std::string* err) {
    Statement s;
    std::string sql = std::string("SELECT received_us, transport, peer, bytes FROM packets WHERE ") + where +
                      " ORDER BY id DESC LIMIT ?2";
    if (!Prepare(sql.c_str(), &s.s, err)) return false;
    sqlite3_bind_int64(s.s, 1, value);
    sqlite3_bind_int64(s.s, 2, static_cast<int64_t>(limit));
    int rc;
    while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
        ReceivedPacket r;
        r.receivedMicros = sqlite3_column_int64(s.s, 0);
        r.transport = ColumnText(s.s, 1);
        r.peer = ColumnText(s.s, 2);
        const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(s.s, 3));
        r.bytes.assign(b, b + sqlite3_column_bytes(s.s, 3));
        out->push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return Fail("", err);
    return true;
}

// An id that is not in the file also returns false, with a message of its own. out is written only
// on success.
bool PacketDb::ReadPacket(int64_t id, ReceivedPacket* out, std::string* err) {
    std::vector<ReceivedPacket> found;
    if (!ReadPackets("id = ?1", id, 1, &found, err)) return false;
    if (found.empty()) {
        *err = path_ + ": no packet " + std::to_string(id);
        return false;
    }
    *out = std::move(found[0]);
    return true;
}

// Gives the latest packets stored with sound = 0, at most limit of them, newest first.
bool PacketDb::ReadDefects(size_t limit, std::vector<ReceivedPacket>* out, std::string* err) {
    return ReadPackets("sound = ?1", 0, limit, out, err);
}

}  // namespace tools
