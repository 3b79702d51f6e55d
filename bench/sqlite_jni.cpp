// The natives of com.zandrel.bench.SqliteBaseline, in
// libsta_bench_sqlite.so: the outside anchor of the queue's save, what an
// app developer would pick instead of a directory of files. A SQLite table
// in WAL mode with synchronous=FULL (every commit synced), one autocommit
// transaction per report, its bytes one BLOB. Not the library's code; only
// the bench links SQLite.
#include <jni.h>
#include <sqlite3.h>

namespace {

constexpr jsize kMaxPacket = 4117;

sqlite3* g_db;   // the Java bench opens it once, from one thread
sqlite3_stmt* g_insert;

bool Exec(const char* sql) { return sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_zandrel_bench_SqliteBaseline_open(JNIEnv* env, jclass, jstring path) {
    const char* p = env->GetStringUTFChars(path, nullptr);
    if (p == nullptr) return JNI_FALSE;
    bool ok = sqlite3_open_v2(p, &g_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    env->ReleaseStringUTFChars(path, p);
    ok = ok && Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=FULL") &&
         Exec("CREATE TABLE IF NOT EXISTS reports (id INTEGER PRIMARY KEY, packet BLOB NOT NULL)") &&
         sqlite3_prepare_v2(g_db, "INSERT INTO reports (packet) VALUES (?)", -1, &g_insert, nullptr) == SQLITE_OK;
    return ok ? JNI_TRUE : JNI_FALSE;
}

// One report in its own transaction: 0, or -1 when it was not stored.
JNIEXPORT jint JNICALL Java_com_zandrel_bench_SqliteBaseline_insert(JNIEnv* env, jclass, jbyteArray packet) {
    jbyte bytes[kMaxPacket];
    jsize n = env->GetArrayLength(packet);
    if (n > kMaxPacket) return -1;
    env->GetByteArrayRegion(packet, 0, n, bytes);
    bool ok = sqlite3_bind_blob(g_insert, 1, bytes, n, SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_step(g_insert) == SQLITE_DONE;
    sqlite3_reset(g_insert);
    return ok ? 0 : -1;
}

JNIEXPORT void JNICALL Java_com_zandrel_bench_SqliteBaseline_close(JNIEnv*, jclass) {
    sqlite3_finalize(g_insert);
    sqlite3_close(g_db);
    g_insert = nullptr;
    g_db = nullptr;
}

}  // extern "C"
