// The statistic record and its report packet, and the transmission of that
// packet to a report server or a file.
//
// The record is laid out so that its first nLen bytes, once the header is in
// wire byte order, are the report packet itself:
//
//   offset size field       packet byte order
//        0    4 nLen        big-endian   14, or 22 + nDataLen
//        4    4 nMagic      big-endian   11223344 (00 AB 41 30)
//        8    2 nCmd        big-endian   command number, 8 unless set
//       10    2 nSeq        little-endian (never converted)
//       12    2 nVersion    big-endian   2
//       14    2 nDataLen    little-endian  bytes of szData used by items
//       16    4 nReserved   zero
//       20    2 nItemCount  little-endian
//       22 4096 szData      items: u16 key, u16 size (>= 1), size value bytes
//
// In memory every field is in host (little-endian) order. All record
// operations are serialised by one lock of the record's own, so stores may
// come from any thread while another reports.
#ifndef STA_IOSREPORT_H
#define STA_IOSREPORT_H

#include <cstddef>
#include <cstdint>

#include "sta_export.h"

// Results of the record operations.
constexpr int STAT_OK = 0;
constexpr int STAT_ERR_PARAM = 32;   // rejected argument, full record, shorter value
constexpr int STAT_NOT_FOUND = -1;   // GetStatistic: no item with the key, or null buffer

// Results of CStatistic::Report.
constexpr int REPORT_OK = 0;
constexpr int REPORT_ERR_SOCKET = 2;
constexpr int REPORT_ERR_RESOLVE = 3;
constexpr int REPORT_ERR_CONNECT = 4;
constexpr int REPORT_ERR_SEND = 5;
constexpr int REPORT_ERR_TOO_LARGE = 6;

// Results of CStatistic::SaveReportData.
constexpr int SAVE_OK = 0;
constexpr int SAVE_ERR_WRITE = 1;   // the file could not be written whole
// Only from SaveNewPacket.
constexpr int SAVE_ERR_EXISTS = 2;     // the name was taken: nothing written there
constexpr int SAVE_ERR_DIR_SYNC = 3;   // the file is at the path, its directory not synced

// Results of CStatistic::SendData and ReportUnSuccedData.
constexpr int RESEND_OK = 1;       // the bytes went out
constexpr int RESEND_FAILED = 0;   // nothing or not all was sent

// Layout and limits.
constexpr uint32_t STAT_MAGIC = 11223344;   // 0x00AB4130
constexpr uint16_t STAT_VERSION = 2;
constexpr uint16_t STAT_DEFAULT_CMD = 8;
constexpr unsigned STAT_HEADER_SIZE = 14;
constexpr unsigned STAT_BODY_OFFSET = 22;    // header plus body prefix
constexpr unsigned STAT_DATA_SIZE = 4096;
constexpr unsigned STAT_DATA_LIMIT = 4095;   // nDataLen never exceeds this
constexpr unsigned STAT_ITEM_HEAD = 4;       // nType + nSize
constexpr unsigned STAT_MAX_VALUE_LEN = 65534;
constexpr unsigned STAT_RECORD_SIZE = STAT_BODY_OFFSET + STAT_DATA_SIZE;   // 4118
constexpr unsigned STAT_MAX_PACKET = STAT_BODY_OFFSET + STAT_DATA_LIMIT;   // 4117
constexpr unsigned STAT_TCP_LIMIT = 4096;    // a TCP report must be shorter

// Keys of the named time stamps; setTime takes any key (low 16 bits).
enum enumReportType : int {
    REPORT_TYPE_START = 12,
    REPORT_TYPE_ACTIVE = 13,
    REPORT_TYPE_PLAY = 14,
    REPORT_TYPE_LOADING = 15,
    REPORT_TYPE_REQUEST = 110,
    REPORT_TYPE_RESPONSE = 140,
    REPORT_TYPE_BUFFERING_START = 203,
    REPORT_TYPE_BUFFERING_END = 204,
    REPORT_TYPE_DRAG_START = 207,
    REPORT_TYPE_DRAG_END = 208,
    REPORT_TYPE_PLAY_END = 209,
};

// The tag of every log line of the record, its transmission and its natives.
constexpr char STAT_LOG_TAG[] = "$$$JNI_Statistic$$$";

// One item of CStatistic::SetStatistic_Items: nSize bytes at pData under
// the key nType.
struct StatItem {
    unsigned short nType;
    const unsigned char* pData;
    unsigned int nSize;
};
constexpr unsigned STAT_BATCH = 64;   // items SetStatistic_Items looks up in one walk

#pragma pack(push, 1)
struct STA_EXPORT tagHEADER {
    uint32_t nLen;
    uint32_t nMagic;
    uint16_t nCmd;
    uint16_t nSeq;
    uint16_t nVersion;

    tagHEADER();
    // A header that carries nSeq and takes no new sequence number: for a
    // record built beside m_Statistic whose packets must carry the number
    // every packet of the process carries.
    explicit tagHEADER(uint16_t nSeq);
    // Turn nLen, nMagic, nCmd and nVersion between host and big-endian
    // order in place (one operation: applied twice it restores the header).
    // nSeq is left as it is.
    void HTONL1();
    void NTOHL1();
    bool IsValid();
};

// The statistic record. Every operation takes the record's lock, so each is
// atomic against the others, from any thread.
//
// Store rule (SetStatistic_String, _int, _long and the time stamps). The
// value is nSize bytes, 1 to STAT_MAX_VALUE_LEN; its item takes
// STAT_ITEM_HEAD + nSize bytes of szData, and the items together at most
// STAT_DATA_LIMIT. The first item with the key decides:
//   - none: a new item is appended;
//   - same size: its bytes are overwritten in place (a time stamp is
//     renewed this way);
//   - shorter new value: refused, the old value stays;
//   - longer new value: a further item with the key is appended behind the
//     older one, which stays first and is what lookups find.
// A store is refused when a new item of its size would not fit, also when it
// would have overwritten in place. Results: STAT_OK, or STAT_ERR_PARAM for a
// null or empty value, one too long, one that does not fit, or a shorter
// value; a refused store leaves the record as it was. Only Clear removes
// items, all of them.
// Only an unusable value logs ("SetStatistic传入参数错误!": null, empty, or
// longer than STAT_MAX_VALUE_LEN); what the room or the rule refuses does not.
//
// Lookups. FindType returns a pointer into szData at the first item with
// the key (at its nType field), or null. The lock is released when it
// returns: the pointer is read without it, so a caller reads it only while
// no other thread stores or clears. GetStatistic copies the first item's
// value, cut to nBufLen bytes, into pBuf and returns STAT_OK, or returns
// STAT_NOT_FOUND (pBuf untouched) when no item has the key or pBuf is null.
// IsSetStatistic returns 1 when an item has the key, else 0.
// A lookup or Print that meets an item whose head would lie outside szData
// (a record corrupted from outside) logs "数据错误" and stops there.
//
// The header's fields are kept in host order; only CopyPacket's copy is in
// wire order. Report, SaveReportData, SendData and ReportUnSuccedData return
// the codes named above each.
struct STA_EXPORT CStatistic {
    tagHEADER m_Header;
    uint16_t nDataLen;
    uint8_t nReserved[4];
    uint16_t nItemCount;
    uint8_t szData[STAT_DATA_SIZE];

    CStatistic();
    // An empty record whose header carries nSeq (see tagHEADER(uint16_t)).
    explicit CStatistic(uint16_t nSeq);
    int Clear();
    void SetCmd(unsigned short nCmd);

    // The first item with the key, or null; read after the lock is released
    // (see above).
    unsigned char* FindType(unsigned short nType);
    int SetStatistic_String(unsigned short nType, unsigned char* pData, unsigned int nSize);
    // Stores n items, each as SetStatistic_String would (the store rule,
    // the room test and the log line), in order and under one hold of the
    // lock: the record ends as n calls in that order would leave it, an
    // item refused leaving it as it was. One walk of the items finds the
    // keys of up to STAT_BATCH items. On a corrupted record the items are
    // stored one by one after that walk (its "数据错误" line comes once
    // more). Returns the number of items refused (0: all stored).
    unsigned int SetStatistic_Items(const StatItem* items, unsigned int n);
    int GetStatistic(unsigned short nType, unsigned char* pBuf, unsigned int nBufLen);
    int IsSetStatistic(unsigned short nType);
    int SetStatistic_int(unsigned short nType, int nValue);
    int SetStatistic_long(unsigned short nType, long nValue);
    bool IsValid();
    // Logs the checksum of the record's first nLen bytes and each item's
    // (over its head and value).
    void Print();

    int SetStartTime();
    int SetActiveTime();
    int SetPlayTime();
    int setLoadingTime();
    int setRequestTime();
    int setResponseTime();
    int setBufferingStartTime();
    int setBufferingEndTime();
    int setLastDragStartTime();
    int setLastDragEndTime();
    int SetPlayEndTime();
    int setTime(enumReportType nType);

    // Transmission. Report returns a REPORT_ code; SendData and
    // ReportUnSuccedData RESEND_OK when the bytes went out, else
    // RESEND_FAILED; SaveReportData
    // SAVE_OK when the whole packet is in the file, else SAVE_ERR_WRITE.
    // Report and SaveReportData take the packet (CopyPacket) when they are
    // called, before any socket, look-up or file work, and send or write
    // exactly those bytes: a store or Clear while they run is not in them.
    // Report then sends them as ReportPacket does.
    // Report makes its socket before it resolves, and refuses a TCP packet
    // of STAT_TCP_LIMIT bytes or more once connected (the server sees the
    // connection close without a byte). SendData returns 0 without a socket
    // for a negative len, or null data with a positive len; its blocking
    // connect is not made again after a signal (the caller's re-send is the
    // retry). Report logs every failure; SendData a failed socket, look-up
    // or connect, not a failed send.
    //
    // What a save promises. A regular file (or none) at the path is
    // replaced through ReplaceFile: the packet goes into a temporary file
    // beside it, which is synced, renamed to the path, and then the
    // directory is synced, all before SAVE_OK. So after SAVE_OK the file
    // holds the whole packet also after a kill of the process or a power
    // cut; after a save that failed or never returned, the path holds its
    // earlier file or the new one, whole, never a torn one (a power cut
    // during a save may leave either). A kill part way may leave the
    // temporary file, which a later process's first save to the path
    // removes. A regular file written in place (its directory is not
    // writable) is synced but may be torn by a failure part way; a device or
    // a FIFO is written, not synced.
    // What nTimeout bounds for each call: docs/behaviour.md, "Time limits".
    int Report(const char* server, unsigned short nPort, bool bUseUdp, unsigned int nTimeout);
    int SaveReportData(const char* path);
    int SendData(unsigned char* data, int len, const char* server, unsigned short nPort, bool bUseUdp,
                 unsigned int nTimeout);
    int ReportUnSuccedData(const char* server, unsigned short nPort, bool bUseUdp, unsigned int nTimeout,
                           const char* path);
    void SetLogPath(bool bFlag, const char* path);

    // Copies the packet (first nLen bytes, header in wire order) into out,
    // which holds STAT_RECORD_SIZE bytes, taken atomically under the
    // record's lock. Returns the packet length.
    unsigned int CopyPacket(unsigned char* out);
};
#pragma pack(pop)

static_assert(sizeof(tagHEADER) == 14, "header is 14 bytes");
static_assert(sizeof(CStatistic) == STAT_RECORD_SIZE, "record is 4118 bytes");
static_assert(offsetof(tagHEADER, nLen) == 0, "nLen offset");
static_assert(offsetof(tagHEADER, nMagic) == 4, "nMagic offset");
static_assert(offsetof(tagHEADER, nCmd) == 8, "nCmd offset");
static_assert(offsetof(tagHEADER, nSeq) == 10, "nSeq offset");
static_assert(offsetof(tagHEADER, nVersion) == 12, "nVersion offset");
static_assert(offsetof(CStatistic, m_Header) == 0, "header first");
static_assert(offsetof(CStatistic, nDataLen) == 14, "nDataLen offset");
static_assert(offsetof(CStatistic, nReserved) == 16, "nReserved offset");
static_assert(offsetof(CStatistic, nItemCount) == 20, "nItemCount offset");
static_assert(offsetof(CStatistic, szData) == 22, "szData offset");

// The library's one record, constructed at load before anything else.
extern "C++" STA_EXPORT CStatistic m_Statistic;

// Sends len bytes of a packet taken earlier (CopyPacket's copy, header in
// wire order) as CStatistic::Report sends the record's: the same socket,
// look-up and connect, the same TCP size limit, log lines and REPORT_
// codes. The bytes are sent as they are; the record is not read.
int ReportPacket(const unsigned char* packet, unsigned int len, const char* server, unsigned short nPort,
                 bool bUseUdp, unsigned int nTimeout);

// Sends len bytes read from a saved file as ReportUnSuccedData sends its
// file's: its "Send data,size=" line, then SendData's rules (every TCP
// connect and send bounded by nTimeout, no size limit). RESEND_OK or
// RESEND_FAILED.
int ResendPacket(const unsigned char* packet, unsigned int len, const char* server, unsigned short nPort,
                 bool bUseUdp, unsigned int nTimeout);

// Writes len bytes of a packet taken earlier to a new file at path, never
// replacing a file there (file_util.h's CreateNewFile): SAVE_OK once the
// file and its directory are synced; SAVE_ERR_EXISTS when the path was
// taken; SAVE_ERR_DIR_SYNC when the file is at the path but the
// directory's sync failed; SAVE_ERR_WRITE when nothing is at the path.
// Removes no other file, temporary ones of killed saves neither. Logs
// nothing. With made, the new file's status goes there once it is at the
// path (SAVE_OK or SAVE_ERR_DIR_SYNC).
struct stat;
int SaveNewPacket(const unsigned char* packet, unsigned int len, const char* path, struct stat* made = nullptr);

// The IPv4 address (network byte order) of a dotted address or host name;
// 0 when there is none.
// Text that inet_pton reads as a dotted address is that address (0.0.0.0
// gives 0); other non-empty text goes to the resolver (getaddrinfo, IPv4,
// first address), so 163.com is a name, and what it makes of older number
// forms is its own (glibc reads 127.1 as 127.0.0.1).
uint32_t dns(const char* name);
// Sets a socket's receive and send timeouts from milliseconds; always 0.
int SetRecvSockTimeout(int sock, unsigned int ms);

// RFC 1071 Internet checksum with its 16-bit words read little-endian.
// Exported, as the record's members are.
STA_EXPORT unsigned short checksum(unsigned char const* p, int len);

#endif  // STA_IOSREPORT_H
