// The statistic record (header, store rule, lookups, dump) and the
// transmission of its packet: to a report server over UDP or TCP, to a file,
// and from a saved file back to a server.
#include "iosreport.h"

#include <android/log.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <cstring>

#include "file_util.h"
#include "sock_util.h"
#include "sta_mutex.h"
#define STA_LOG_TAG STAT_LOG_TAG
#include "sta_log.h"

namespace {

// Serialises every operation on any record. One lock for the library's one
// record; sta::Mutex is constant-initialised, so it is usable during static
// initialisation.
sta::Mutex s_recordLock;
using Guard = std::lock_guard<sta::Mutex>;

// Sequence number of the last header constructed; 0 is never handed out.
uint16_t s_nHeaderSeq = 0;

// Item fields are little-endian and unaligned inside the packed record, so
// they are read and written byte by byte, never through a cast pointer.
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Walks the items from the start of szData, calling visit(i, offset) for
// each until it returns true. An item whose head would lie outside szData
// means the record is corrupt: logged, and the walk ends there. Returns the
// offset at which visit returned true, or -1.
template <class Visit>
int WalkItems(const CStatistic& s, Visit visit) {
    size_t offset = 0;
    for (unsigned i = 0; i < s.nItemCount; i++) {
        if (i > 0) offset += STAT_ITEM_HEAD + LoadLe16(s.szData + offset + 2);
        if (offset > STAT_DATA_LIMIT || offset + STAT_ITEM_HEAD > STAT_DATA_SIZE) {
            STA_LOGI("数据错误,%s,%d", STA_SRC, __LINE__);
            return -1;
        }
        if (visit(i, offset)) return static_cast<int>(offset);
    }
    return -1;
}

// Copies a value into its item. memmove, not memcpy: gcc expands a memcpy
// whose size it can bound (here by the record's size) inline as rep movsq,
// which is slow to start on the short values items hold; a memmove is always
// the C library's call, as clang makes of either. The regions never overlap.
inline void CopyValue(uint8_t* to, const uint8_t* from, unsigned n) { memmove(to, from, n); }

// Offset of the first item with the key, or -1.
int FindOffset(const CStatistic& s, unsigned short nType) {
    return WalkItems(s, [&s, nType](unsigned, unsigned offset) { return LoadLe16(s.szData + offset) == nType; });
}

// The store rule's tests before the lookup: a usable value (logged when
// not) and room for a new item of its size. True when the store may go on.
bool Storable(const CStatistic& s, unsigned short nType, const uint8_t* pData, unsigned int nSize) {
    if (nSize == 0 || pData == nullptr || nSize > STAT_MAX_VALUE_LEN) {
        STA_LOGI("SetStatistic传入参数错误! ,type=%d,%s,%d\n", nType, STA_SRC, __LINE__);
        return false;
    }
    if (nSize + STAT_ITEM_HEAD > STAT_DATA_LIMIT) return false;
    // The room test comes before the lookup: a same-size overwrite is
    // refused too when a new item of that size would not fit.
    return s.nDataLen + STAT_ITEM_HEAD + nSize <= STAT_DATA_LIMIT;
}

// The store rule once Storable passed, given the offset of the first item
// with the key (found), or -1 for none.
int StoreAt(CStatistic& s, unsigned short nType, const uint8_t* pData, unsigned int nSize, int found) {
    if (found >= 0) {
        uint8_t* item = s.szData + found;
        unsigned oldSize = LoadLe16(item + 2);
        if (oldSize == nSize) {
            CopyValue(item + STAT_ITEM_HEAD, pData, nSize);
            return STAT_OK;
        }
        if (oldSize > nSize) return STAT_ERR_PARAM;
        // A longer value is appended; the older item stays in front.
    }
    uint8_t* item = s.szData + s.nDataLen;
    StoreLe16(item, nType);
    StoreLe16(item + 2, static_cast<uint16_t>(nSize));
    CopyValue(item + STAT_ITEM_HEAD, pData, nSize);
    s.nDataLen = static_cast<uint16_t>(s.nDataLen + STAT_ITEM_HEAD + nSize);
    s.m_Header.nLen = STAT_BODY_OFFSET + s.nDataLen;
    s.nItemCount = static_cast<uint16_t>(s.nItemCount + 1);
    return STAT_OK;
}

int Store(CStatistic& s, unsigned short nType, const uint8_t* pData, unsigned int nSize) {
    if (!Storable(s, nType, pData, nSize)) return STAT_ERR_PARAM;
    return StoreAt(s, nType, pData, nSize, FindOffset(s, nType));
}

// Stores n items (at most STAT_BATCH) as n calls of Store in order would,
// with one walk of the items: the walk notes the first item of each key,
// and an item appended under a key none had is the first for the items
// behind it (a bit per key modulo 64 says when to look for one). A
// corrupted record (a walk that stops early) takes the item by item path,
// so that it ends as those calls would leave it. Returns the number of
// items refused.
unsigned StoreBatch(CStatistic& s, const StatItem* items, unsigned n) {
    int first[STAT_BATCH];   // the first item with items[j]'s key before the batch, or -1
    int added[STAT_BATCH];   // where items[j] was appended as its key's first item, or -1
    uint64_t addedKeys = 0;
    for (unsigned j = 0; j < n; j++) first[j] = added[j] = -1;
    unsigned walked = 0;
    WalkItems(s, [&](unsigned, unsigned offset) {
        walked++;
        uint16_t key = LoadLe16(s.szData + offset);
        for (unsigned j = 0; j < n; j++)
            if (first[j] < 0 && items[j].nType == key) first[j] = static_cast<int>(offset);
        return false;
    });
    unsigned refused = 0;
    if (walked < s.nItemCount) {
        for (unsigned j = 0; j < n; j++)
            if (Store(s, items[j].nType, items[j].pData, items[j].nSize) != STAT_OK) refused++;
        return refused;
    }
    for (unsigned j = 0; j < n; j++) {
        const StatItem& it = items[j];
        uint64_t bit = uint64_t{1} << (it.nType % 64);
        if (!Storable(s, it.nType, it.pData, it.nSize)) {
            refused++;
            continue;
        }
        int found = first[j];
        if (found < 0 && (addedKeys & bit) != 0)
            for (unsigned k = 0; k < j && found < 0; k++)
                if (items[k].nType == it.nType) found = added[k];
        int at = s.nDataLen;
        if (StoreAt(s, it.nType, it.pData, it.nSize, found) != STAT_OK) {
            refused++;
        } else if (found < 0) {
            added[j] = at;
            addedKeys |= bit;
        }
    }
    return refused;
}

int StoreTime(CStatistic& s, unsigned short nType) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Seconds and microseconds, each a signed 32-bit little-endian value.
    uint8_t value[8];
    StoreLe32(value, static_cast<uint32_t>(static_cast<int32_t>(tv.tv_sec)));
    StoreLe32(value + 4, static_cast<uint32_t>(static_cast<int32_t>(tv.tv_usec)));
    Guard g(s_recordLock);
    return Store(s, nType, value, sizeof value);
}

inline void Swap(uint8_t* a, uint8_t* b) {
    uint8_t t = *a;
    *a = *b;
    *b = t;
}

// The header's byte-order turn, on its 14 raw bytes.
void TurnHeader(uint8_t* h) {
    Swap(h + 0, h + 3);
    Swap(h + 1, h + 2);
    Swap(h + 4, h + 7);
    Swap(h + 5, h + 6);
    Swap(h + 8, h + 9);
    Swap(h + 12, h + 13);
}

}  // namespace

__attribute__((init_priority(101))) CStatistic m_Statistic;

tagHEADER::tagHEADER()
    : nLen(STAT_HEADER_SIZE), nMagic(STAT_MAGIC), nCmd(0), nSeq(0), nVersion(STAT_VERSION) {
    s_nHeaderSeq = static_cast<uint16_t>(s_nHeaderSeq + 1);
    if (s_nHeaderSeq == 0) s_nHeaderSeq = 1;
    nSeq = s_nHeaderSeq;
}

tagHEADER::tagHEADER(uint16_t seq)
    : nLen(STAT_HEADER_SIZE), nMagic(STAT_MAGIC), nCmd(0), nSeq(seq), nVersion(STAT_VERSION) {}

void tagHEADER::HTONL1() { TurnHeader(reinterpret_cast<uint8_t*>(this)); }
void tagHEADER::NTOHL1() { TurnHeader(reinterpret_cast<uint8_t*>(this)); }

bool tagHEADER::IsValid() { return nLen >= STAT_HEADER_SIZE && nMagic == STAT_MAGIC; }

CStatistic::CStatistic() { Clear(); }
// What Clear leaves, without its lock: no other thread can see a record
// being constructed.
CStatistic::CStatistic(uint16_t nSeq) : m_Header(nSeq), nDataLen(0), nReserved{}, nItemCount(0) {
    memset(szData, 0, sizeof szData);
    m_Header.nCmd = STAT_DEFAULT_CMD;
}

int CStatistic::Clear() {
    Guard g(s_recordLock);
    memset(reinterpret_cast<uint8_t*>(this) + STAT_HEADER_SIZE, 0, STAT_RECORD_SIZE - STAT_HEADER_SIZE);
    m_Header.nLen = STAT_HEADER_SIZE;
    m_Header.nCmd = STAT_DEFAULT_CMD;
    return STAT_OK;
}

void CStatistic::SetCmd(unsigned short nCmd) {
    Guard g(s_recordLock);
    m_Header.nCmd = nCmd;
}

unsigned char* CStatistic::FindType(unsigned short nType) {
    Guard g(s_recordLock);
    int offset = FindOffset(*this, nType);
    return offset < 0 ? nullptr : szData + offset;
}

int CStatistic::SetStatistic_String(unsigned short nType, unsigned char* pData, unsigned int nSize) {
    Guard g(s_recordLock);
    return Store(*this, nType, pData, nSize);
}

unsigned int CStatistic::SetStatistic_Items(const StatItem* items, unsigned int n) {
    Guard g(s_recordLock);
    unsigned refused = 0;
    for (unsigned done = 0; done < n; done += STAT_BATCH) {
        unsigned part = n - done < STAT_BATCH ? n - done : STAT_BATCH;
        refused += StoreBatch(*this, items + done, part);
    }
    return refused;
}

int CStatistic::GetStatistic(unsigned short nType, unsigned char* pBuf, unsigned int nBufLen) {
    Guard g(s_recordLock);
    int offset = pBuf ? FindOffset(*this, nType) : -1;
    if (offset < 0) return STAT_NOT_FOUND;
    unsigned n = LoadLe16(szData + offset + 2);
    if (n > nBufLen) n = nBufLen;
    // Never copy past szData, even from a corrupted item.
    unsigned avail = STAT_DATA_SIZE - (offset + STAT_ITEM_HEAD);
    if (n > avail) n = avail;
    memcpy(pBuf, szData + offset + STAT_ITEM_HEAD, n);
    return STAT_OK;
}

int CStatistic::IsSetStatistic(unsigned short nType) {
    Guard g(s_recordLock);
    return FindOffset(*this, nType) >= 0 ? 1 : 0;
}

int CStatistic::SetStatistic_int(unsigned short nType, int nValue) {
    uint8_t value[4];
    StoreLe32(value, static_cast<uint32_t>(nValue));
    Guard g(s_recordLock);
    return Store(*this, nType, value, sizeof value);
}

int CStatistic::SetStatistic_long(unsigned short nType, long nValue) {
    // Stored as the 4-byte integer: only a long's low 32 bits count (a long
    // has 32 bits on 32-bit ABIs and 64 on arm64 and x86_64).
    return SetStatistic_int(nType, static_cast<int>(static_cast<uint32_t>(nValue)));
}

bool CStatistic::IsValid() {
    Guard g(s_recordLock);
    return m_Header.IsValid() && nDataLen <= STAT_DATA_LIMIT;
}

void CStatistic::Print() {
    Guard g(s_recordLock);
    unsigned len = m_Header.nLen;
    if (len > STAT_RECORD_SIZE) len = STAT_RECORD_SIZE;
    STA_LOGI("$$$$$$$$cmd=%hu, checksum=%hu, count=%hu\n", m_Header.nCmd,
             checksum(reinterpret_cast<const uint8_t*>(this), static_cast<int>(len)), nItemCount);
    WalkItems(*this, [this](unsigned i, unsigned offset) {
        const uint8_t* item = szData + offset;
        unsigned size = LoadLe16(item + 2);
        // The item's checksum covers its head and its value, within szData.
        unsigned span = STAT_ITEM_HEAD + size;
        if (span > STAT_DATA_SIZE - offset) span = STAT_DATA_SIZE - offset;
        STA_LOGI("report item:%03d,checksum=%hu,size=%u,type=%hu\n", static_cast<int>(i),
                 checksum(item, static_cast<int>(span)), size, LoadLe16(item));
        return false;
    });
}

int CStatistic::SetStartTime() { return StoreTime(*this, REPORT_TYPE_START); }
int CStatistic::SetActiveTime() { return StoreTime(*this, REPORT_TYPE_ACTIVE); }
int CStatistic::SetPlayTime() { return StoreTime(*this, REPORT_TYPE_PLAY); }
int CStatistic::setLoadingTime() { return StoreTime(*this, REPORT_TYPE_LOADING); }
int CStatistic::setRequestTime() { return StoreTime(*this, REPORT_TYPE_REQUEST); }
int CStatistic::setResponseTime() { return StoreTime(*this, REPORT_TYPE_RESPONSE); }
int CStatistic::setBufferingStartTime() { return StoreTime(*this, REPORT_TYPE_BUFFERING_START); }
int CStatistic::setBufferingEndTime() { return StoreTime(*this, REPORT_TYPE_BUFFERING_END); }
int CStatistic::setLastDragStartTime() { return StoreTime(*this, REPORT_TYPE_DRAG_START); }
int CStatistic::setLastDragEndTime() { return StoreTime(*this, REPORT_TYPE_DRAG_END); }
int CStatistic::SetPlayEndTime() { return StoreTime(*this, REPORT_TYPE_PLAY_END); }
int CStatistic::setTime(enumReportType nType) {
    return StoreTime(*this, static_cast<unsigned short>(nType));
}

unsigned int CStatistic::CopyPacket(unsigned char* out) {
    Guard g(s_recordLock);
    unsigned len = m_Header.nLen;
    if (len > STAT_RECORD_SIZE) len = STAT_RECORD_SIZE;
    memcpy(out, this, len);
    if (len >= STAT_HEADER_SIZE) TurnHeader(out);
    return len;
}

unsigned short checksum(unsigned char const* p, int len) {
    uint32_t sum = 0;
    for (; len >= 2; p += 2, len -= 2) sum += LoadLe16(p);
    if (len == 1) sum += *p;
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<unsigned short>(~sum);
}

// ---------------------------------------------------------------------------
// Transmission.
//
// Every call opens and closes its own socket or file. The packet is taken as
// a copy under the record's lock (CopyPacket), so the record itself is never
// turned to wire order and is exactly as before on every return.

namespace {

using sta::Connect;
using sta::ConnectEnd;
using sta::DottedText;
using sta::EntryAddress;
using sta::FollowLinks;
using sta::Ipv4Address;
using sta::Ipv4Socket;
using sta::LookupIpv4;
using sta::OpenWithoutWaiting;
using sta::OwnedFd;
using sta::ReadUpTo;
using sta::ReplaceFile;
using sta::RewriteInPlace;
using sta::SendAll;
using sta::SendDatagram;
using sta::SetNonBlocking;
using sta::SetTimeLimit;
using sta::WriteAll;

int OpenSocket(bool bUseUdp, int* err) { return Ipv4Socket(bUseUdp ? SOCK_DGRAM : SOCK_STREAM, err); }

// Saves the packet at path. A symbolic link is followed to the name it
// ends at, and that file is replaced; the link stays. A regular file that
// cannot be written is left alone. Devices and FIFOs are written in place;
// nothing waits for a FIFO's reader or for room in its pipe.
bool SavePacket(const char* path, const uint8_t* p, size_t n) {
    char target[PATH_MAX];
    int err = 0;
    if (!FollowLinks(path, target, &err)) return false;
    // Opening tells whether the file may be written, and what it is,
    // without waiting: a FIFO with no reader fails (ENXIO).
    const OwnedFd fd(OpenWithoutWaiting(target, O_WRONLY, &err));
    if (!fd.valid()) return err == ENOENT && ReplaceFile(target, nullptr, p, n, &err);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return WriteAll(fd.get(), p, n, &err);
    if (ReplaceFile(target, &st, p, n, &err)) return true;
    // A writable file in a directory this process may not write to still
    // takes the packet, the one way it can.
    return (err == EACCES || err == EPERM) && RewriteInPlace(fd.get(), p, n, &err);
}

// Reads up to cap bytes of the regular file at path: the count, or -1 when
// it is no regular file or cannot be read. Only a regular file holds a
// saved packet; the open of a FIFO does not wait for a writer.
ssize_t ReadSavedFile(const char* path, uint8_t* buf, size_t cap) {
    int err = 0;
    const OwnedFd fd(OpenWithoutWaiting(path, O_RDONLY, &err));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return ReadUpTo(fd.get(), buf, cap, &err);
}

}  // namespace

uint32_t dns(const char* name) {
    // Only a valid dotted address is taken as one; any other text, digits
    // first or not (163.com, 3com.com), is a host name for the resolver.
    in_addr dotted;
    if (inet_pton(AF_INET, name, &dotted) == 1) return dotted.s_addr;   // 0.0.0.0 gives 0
    if (name[0] == '\0') return 0;
    addrinfo* found = LookupIpv4(name);
    if (found == nullptr) return 0;
    uint32_t ip = EntryAddress(found).s_addr;
    freeaddrinfo(found);
    return ip;
}

int SetRecvSockTimeout(int sock, unsigned int ms) {
    int err;
    if (!SetTimeLimit(sock, SO_RCVTIMEO, ms, &err)) STA_LOGI("set receive sockopt timeout failed\n");
    if (!SetTimeLimit(sock, SO_SNDTIMEO, ms, &err)) STA_LOGI("set send sockopt timeout failed\n");
    return 0;
}

int CStatistic::Report(const char* server, unsigned short nPort, bool bUseUdp, unsigned int nTimeout) {
    // The packet is taken first: the lookup and the connect may take long,
    // and a store or clear meanwhile (the next session) must not reach
    // what this report sends.
    uint8_t packet[STAT_RECORD_SIZE];
    unsigned len = CopyPacket(packet);
    return ReportPacket(packet, len, server, nPort, bUseUdp, nTimeout);
}

int ReportPacket(const unsigned char* packet, unsigned int len, const char* server, unsigned short nPort,
                 bool bUseUdp, unsigned int nTimeout) {
    STA_LOGI("report start\n");
    int err = 0;
    const OwnedFd fd(OpenSocket(bUseUdp, &err));
    if (!fd.valid()) {
        STA_LOGE("无法创建套接字, %s,%d\n", STA_SRC, __LINE__);
        return REPORT_ERR_SOCKET;
    }
    uint32_t ip = dns(server);
    if (ip == 0) {
        STA_LOGE("无法解析域名,%s, %s,%d\n", server, STA_SRC, __LINE__);
        return REPORT_ERR_RESOLVE;
    }
    sockaddr_in to = Ipv4Address(ip, nPort);

    bool sent;
    if (bUseUdp) {
        sent = SendDatagram(fd.get(), packet, len, to, &err);
    } else {
        char dotted[INET_ADDRSTRLEN];
        STA_LOGI("TCP report,sever=%s,ip=%s,port=%d,timeout=%d\n", server, DottedText(to.sin_addr, dotted), nPort,
                 static_cast<int>(nTimeout));
        ConnectEnd end = sta::ConnectWithin(fd.get(), to, nTimeout, &err);
        if (end != ConnectEnd::kConnected) {
            if (end == ConnectEnd::kTimedOut)
                STA_LOGE("@@@@@Report timeout, connect to server timeout.%s,%d", STA_SRC, __LINE__);
            else
                STA_LOGE("@@@@@Report error, unable to connect to server, error=%d, %s,%d", err, STA_SRC,
                         __LINE__);
            return REPORT_ERR_CONNECT;
        }
        STA_LOGI("report data len:%d", static_cast<int>(len));
        if (len >= STAT_TCP_LIMIT) {
            STA_LOGE("@@@@@Error report size too large, actual size=%d, limit size:%d, %s,%d",
                     static_cast<int>(len), static_cast<int>(STAT_TCP_LIMIT), STA_SRC, __LINE__);
            return REPORT_ERR_TOO_LARGE;
        }
        // Blocking again, with no send time limit: nTimeout bounds the
        // connection's set-up only.
        sent = SetNonBlocking(fd.get(), false, &err) && SendAll(fd.get(), packet, len, &err);
    }
    if (!sent) {
        STA_LOGE("@@@@@Error Send,error=%d, %s,%d", err, STA_SRC, __LINE__);
        return REPORT_ERR_SEND;
    }
    // One success line for UDP and TCP alike, worded and spelt as it always was: log readers match it.
    STA_LOGI("TCP report sucessfully");
    return REPORT_OK;
}

int CStatistic::SaveReportData(const char* path) {
    uint8_t packet[STAT_RECORD_SIZE];
    unsigned len = CopyPacket(packet);
    return SavePacket(path, packet, len) ? SAVE_OK : SAVE_ERR_WRITE;
}

int SaveNewPacket(const unsigned char* packet, unsigned int len, const char* path, struct stat* made) {
    bool placed = false;
    int err = 0;
    if (sta::CreateNewFile(path, packet, len, &placed, &err, made)) return SAVE_OK;
    if (placed) return SAVE_ERR_DIR_SYNC;
    return err == EEXIST ? SAVE_ERR_EXISTS : SAVE_ERR_WRITE;
}

int CStatistic::SendData(unsigned char* data, int len, const char* server, unsigned short nPort, bool bUseUdp,
                         unsigned int nTimeout) {
    if (len < 0 || (data == nullptr && len > 0)) return RESEND_FAILED;
    int err = 0;
    const OwnedFd fd(OpenSocket(bUseUdp, &err));
    if (!fd.valid()) {
        STA_LOGI("无法创建套接字, %s,%d\n", STA_SRC, __LINE__);
        return RESEND_FAILED;
    }
    uint32_t ip = dns(server);
    if (ip == 0) {
        STA_LOGI("无法解析域名,%s, %s,%d\n", server, STA_SRC, __LINE__);
        return RESEND_FAILED;
    }
    sockaddr_in to = Ipv4Address(ip, nPort);
    bool sent;
    if (bUseUdp) {
        sent = SendDatagram(fd.get(), data, static_cast<size_t>(len), to, &err);
    } else {
        // Blocking (as a new socket is), with nTimeout bounding the connect
        // and every send.
        SetRecvSockTimeout(fd.get(), nTimeout);
        if (!Connect(fd.get(), to, &err)) {
            STA_LOGI("无法连接目标机器 %s, %s,%d", strerror(err), STA_SRC, __LINE__);
            return RESEND_FAILED;
        }
        STA_LOGI("start send data,size=%d\n", len);
        sent = SendAll(fd.get(), data, static_cast<size_t>(len), &err);
    }
    return sent ? RESEND_OK : RESEND_FAILED;
}

int CStatistic::ReportUnSuccedData(const char* server, unsigned short nPort, bool bUseUdp, unsigned int nTimeout,
                                   const char* path) {
    // One byte more than the largest packet tells a longer file (no saved
    // packet) from a whole one.
    uint8_t buf[STAT_MAX_PACKET + 1];
    ssize_t n = ReadSavedFile(path, buf, sizeof buf);
    if (n <= 0 || n > static_cast<ssize_t>(STAT_MAX_PACKET)) return RESEND_FAILED;
    return ResendPacket(buf, static_cast<unsigned>(n), server, nPort, bUseUdp, nTimeout);
}

int ResendPacket(const unsigned char* packet, unsigned int len, const char* server, unsigned short nPort,
                 bool bUseUdp, unsigned int nTimeout) {
    STA_LOGI("Send data,size=%d\n", static_cast<int>(len));
    // SendData only reads the bytes.
    return m_Statistic.SendData(const_cast<unsigned char*>(packet), static_cast<int>(len), server, nPort, bUseUdp,
                                nTimeout);
}

// Kept for the Java side's setSavePath: the library writes no log file of
// its own, so the flag and the path are not used.
void CStatistic::SetLogPath(bool, const char*) {}
