// The statistic record: header, store rule, lookups, dump.
#include "iosreport.h"

#include <android/log.h>
#include <sys/time.h>

#include <cstring>
#include <mutex>

#include "sta_log.h"

namespace {

// Serialises every operation on any record. One lock for the library's one
// record; std::mutex is constant-initialised, so it is usable during static
// initialisation.
std::mutex g_recordLock;
using Guard = std::lock_guard<std::mutex>;

// Sequence number of the last header constructed; 0 is never handed out.
uint16_t g_nHeaderSeq = 0;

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

// The walk of the items from the start of szData. Returns the offset of the
// first item with the key, or -1. An item whose head would lie outside
// szData means the record is corrupt: logged, and the key is not found.
int FindOffset(const CStatistic& s, unsigned short nType) {
    unsigned offset = 0;
    for (unsigned i = 0; i < s.nItemCount; i++) {
        if (i > 0) offset += STAT_ITEM_HEAD + LoadLe16(s.szData + offset + 2);
        if (offset > STAT_DATA_LIMIT || offset + STAT_ITEM_HEAD > STAT_DATA_SIZE) {
            STA_LOGI("数据错误,%s,%d", STA_SRC, __LINE__);
            return -1;
        }
        if (LoadLe16(s.szData + offset) == nType) return static_cast<int>(offset);
    }
    return -1;
}

int Store(CStatistic& s, unsigned short nType, const uint8_t* pData, unsigned int nSize) {
    if (nSize == 0 || pData == nullptr || nSize > STAT_MAX_VALUE_LEN) {
        STA_LOGI("SetStatistic传入参数错误! ,type=%d,%s,%d\n", nType, STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    if (nSize + STAT_ITEM_HEAD > STAT_DATA_LIMIT) return STAT_ERR_PARAM;
    // The room test comes before the lookup: a same-size overwrite is
    // refused too when a new item of that size would not fit.
    if (s.nDataLen + STAT_ITEM_HEAD + nSize > STAT_DATA_LIMIT) return STAT_ERR_PARAM;

    int found = FindOffset(s, nType);
    if (found >= 0) {
        uint8_t* item = s.szData + found;
        unsigned oldSize = LoadLe16(item + 2);
        if (oldSize == nSize) {
            memcpy(item + STAT_ITEM_HEAD, pData, nSize);
            return STAT_OK;
        }
        if (oldSize > nSize) return STAT_ERR_PARAM;
        // A longer value is appended; the older item stays in front.
    }
    uint8_t* item = s.szData + s.nDataLen;
    StoreLe16(item, nType);
    StoreLe16(item + 2, static_cast<uint16_t>(nSize));
    memcpy(item + STAT_ITEM_HEAD, pData, nSize);
    s.nDataLen = static_cast<uint16_t>(s.nDataLen + STAT_ITEM_HEAD + nSize);
    s.m_Header.nLen = STAT_BODY_OFFSET + s.nDataLen;
    s.nItemCount = static_cast<uint16_t>(s.nItemCount + 1);
    return STAT_OK;
}

int StoreTime(CStatistic& s, unsigned short nType) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Seconds and microseconds, each a signed 32-bit little-endian value.
    uint8_t value[8];
    StoreLe32(value, static_cast<uint32_t>(static_cast<int32_t>(tv.tv_sec)));
    StoreLe32(value + 4, static_cast<uint32_t>(static_cast<int32_t>(tv.tv_usec)));
    Guard g(g_recordLock);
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
    g_nHeaderSeq = static_cast<uint16_t>(g_nHeaderSeq + 1);
    if (g_nHeaderSeq == 0) g_nHeaderSeq = 1;
    nSeq = g_nHeaderSeq;
}

void tagHEADER::HTONL1() { TurnHeader(reinterpret_cast<uint8_t*>(this)); }
void tagHEADER::NTOHL1() { TurnHeader(reinterpret_cast<uint8_t*>(this)); }

bool tagHEADER::IsValid() { return nLen >= STAT_HEADER_SIZE && nMagic == STAT_MAGIC; }

CStatistic::CStatistic() { Clear(); }

int CStatistic::Clear() {
    Guard g(g_recordLock);
    memset(reinterpret_cast<uint8_t*>(this) + STAT_HEADER_SIZE, 0, STAT_RECORD_SIZE - STAT_HEADER_SIZE);
    m_Header.nLen = STAT_HEADER_SIZE;
    m_Header.nCmd = STAT_DEFAULT_CMD;
    return STAT_OK;
}

void CStatistic::SetCmd(unsigned short nCmd) {
    Guard g(g_recordLock);
    m_Header.nCmd = nCmd;
}

unsigned char* CStatistic::FindType(unsigned short nType) {
    Guard g(g_recordLock);
    int offset = FindOffset(*this, nType);
    return offset < 0 ? nullptr : szData + offset;
}

int CStatistic::SetStatistic_String(unsigned short nType, unsigned char* pData, unsigned int nSize) {
    Guard g(g_recordLock);
    return Store(*this, nType, pData, nSize);
}

int CStatistic::GetStatistic(unsigned short nType, unsigned char* pBuf, unsigned int nBufLen) {
    Guard g(g_recordLock);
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
    Guard g(g_recordLock);
    return FindOffset(*this, nType) >= 0 ? 1 : 0;
}

int CStatistic::SetStatistic_int(unsigned short nType, int nValue) {
    uint8_t value[4];
    StoreLe32(value, static_cast<uint32_t>(nValue));
    Guard g(g_recordLock);
    return Store(*this, nType, value, sizeof value);
}

int CStatistic::SetStatistic_long(unsigned short nType, long nValue) {
    // Stored as the 4-byte integer: a long is 32 bits on the target, and
    // only its low 32 bits count elsewhere.
    return SetStatistic_int(nType, static_cast<int>(static_cast<uint32_t>(nValue)));
}

bool CStatistic::IsValid() {
    Guard g(g_recordLock);
    return m_Header.IsValid() && nDataLen <= STAT_DATA_LIMIT;
}

void CStatistic::Print() {
    Guard g(g_recordLock);
    unsigned len = m_Header.nLen;
    if (len > STAT_RECORD_SIZE) len = STAT_RECORD_SIZE;
    STA_LOGI("$$$$$$$$cmd=%hu, checksum=%hu, count=%hu\n", m_Header.nCmd,
             checksum(reinterpret_cast<const uint8_t*>(this), static_cast<int>(len)), nItemCount);
    unsigned offset = 0;
    for (unsigned i = 0; i < nItemCount; i++) {
        if (i > 0) offset += STAT_ITEM_HEAD + LoadLe16(szData + offset + 2);
        if (offset > STAT_DATA_LIMIT || offset + STAT_ITEM_HEAD > STAT_DATA_SIZE) {
            STA_LOGI("数据错误,%s,%d", STA_SRC, __LINE__);
            return;
        }
        const uint8_t* item = szData + offset;
        unsigned size = LoadLe16(item + 2);
        // The item's checksum covers its head and its value, within szData.
        unsigned span = STAT_ITEM_HEAD + size;
        if (span > STAT_DATA_SIZE - offset) span = STAT_DATA_SIZE - offset;
        STA_LOGI("report item:%03d,checksum=%hu,size=%u,type=%hu\n", static_cast<int>(i),
                 checksum(item, static_cast<int>(span)), size, LoadLe16(item));
    }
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
    Guard g(g_recordLock);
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
