// The statistic record: stores and lookups on the library's record, against
// the limit of copying the same item bytes into the record with memcpy.
//
// Each case runs on a record that already holds n items. An append is
// undone after each store by restoring the three length fields, so every
// iteration appends to the same record; the overwrite case rewrites the
// value of the record's last item, which the store's lookup reaches last.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "iosreport.h"
#include "paired.h"

namespace {

constexpr unsigned short kFillKey = 1000;   // fillers: keys 1000, 1001, ...
constexpr unsigned short kStoreKey = 500;   // the key the appends store
constexpr unsigned kTextLen = 32;

// Clears the record and fills it with n items of 1-byte values, so that
// 819 of them fill the data area. With a tail size the last of the n is
// instead a value of that size under kStoreKey: the item that the lookup
// finds last and the overwrite rewrites.
void Fill(CStatistic& s, int n, unsigned tailSize) {
    s.Clear();
    unsigned char value[4] = {1, 2, 3, 4};
    int fillers = tailSize ? n - 1 : n;
    for (int i = 0; i < fillers; i++) s.SetStatistic_String(static_cast<unsigned short>(kFillKey + i), value, 1);
    if (tailSize) s.SetStatistic_String(kStoreKey, value, tailSize);
    if (s.nItemCount != n) {
        fprintf(stderr, "record_bench: %d items do not fit\n", n);
        abort();
    }
}

struct Lengths {
    uint32_t nLen;
    uint16_t nDataLen, nItemCount;
};

Lengths Save(const CStatistic& s) { return {s.m_Header.nLen, s.nDataLen, s.nItemCount}; }

void Restore(CStatistic& s, const Lengths& l) {
    s.m_Header.nLen = l.nLen;
    s.nDataLen = l.nDataLen;
    s.nItemCount = l.nItemCount;
}

// An item as the record lays it out: key, size, value.
struct Item {
    unsigned char bytes[STAT_ITEM_HEAD + kTextLen];
    unsigned len;
};

Item MakeItem(unsigned short key, const void* value, unsigned size) {
    Item it{};
    it.bytes[0] = static_cast<unsigned char>(key);
    it.bytes[1] = static_cast<unsigned char>(key >> 8);
    it.bytes[2] = static_cast<unsigned char>(size);
    it.bytes[3] = static_cast<unsigned char>(size >> 8);
    memcpy(it.bytes + STAT_ITEM_HEAD, value, size);
    it.len = STAT_ITEM_HEAD + size;
    return it;
}

unsigned char g_text[kTextLen] = "0123456789abcdef0123456789abcde";

void FinishStore(bench::Loop& loop, int result) {
    if (result != STAT_OK) loop.Fail("the store was refused");
}

// Appends of the three value kinds.

// Appends with store on a record of n items, each append
// undone before the next.
template <typename Store>
void AppendLoop(bench::Loop& loop, int n, Store store) {
    CStatistic& s = m_Statistic;
    Fill(s, n, 0);
    Lengths l = Save(s);
    int result = STAT_OK;
    for (auto _ : loop) {
        result |= store(s);
        Restore(s, l);
    }
    FinishStore(loop, result);
}

// The limit of an append: a memcpy of a Size-byte value's item to the end
// of a record of n items. Size is a template argument so that
// the copy's length is a constant, as in a caller's own memcpy.
template <unsigned Size>
void MemcpyLoop(bench::Loop& loop, int n, const void* value) {
    CStatistic& s = m_Statistic;
    Fill(s, n, 0);
    Item it = MakeItem(kStoreKey, value, Size);
    unsigned char* at = s.szData + s.nDataLen;
    for (auto _ : loop) {
        memcpy(at, it.bytes, STAT_ITEM_HEAD + Size);
        bench::ClobberMemory();
    }
}

void BM_StoreInt(bench::Loop& loop, int n) {
    AppendLoop(loop, n, [](CStatistic& s) { return s.SetStatistic_int(kStoreKey, 42); });
}

void BM_MemcpyInt(bench::Loop& loop, int n) {
    int v = 42;
    MemcpyLoop<sizeof v>(loop, n, &v);
}

void BM_StoreTime(bench::Loop& loop, int n) {
    AppendLoop(loop, n, [](CStatistic& s) { return s.SetStartTime(); });
}

// The time stamp's limit reads the clock too: no store of a time stamp can
// do without that.
void BM_MemcpyTime(bench::Loop& loop, int n) {
    CStatistic& s = m_Statistic;
    Fill(s, n, 0);
    Item it = MakeItem(REPORT_TYPE_START, g_text, 8);
    unsigned char* at = s.szData + s.nDataLen;
    for (auto _ : loop) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        int32_t stamp[2] = {static_cast<int32_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
        memcpy(it.bytes + STAT_ITEM_HEAD, stamp, sizeof stamp);
        memcpy(at, it.bytes, STAT_ITEM_HEAD + sizeof stamp);
        bench::ClobberMemory();
    }
}

void BM_StoreText(bench::Loop& loop, int n) {
    AppendLoop(loop, n, [](CStatistic& s) { return s.SetStatistic_String(kStoreKey, g_text, kTextLen); });
}

void BM_MemcpyText(bench::Loop& loop, int n) { MemcpyLoop<kTextLen>(loop, n, g_text); }

// A same-size overwrite of the last item's 4-byte value.

void BM_StoreOverwrite(bench::Loop& loop, int n) {
    CStatistic& s = m_Statistic;
    Fill(s, n, 4);
    int result = STAT_OK;
    int v = 0;
    for (auto _ : loop) result |= s.SetStatistic_int(kStoreKey, v++);
    FinishStore(loop, result);
}

void BM_MemcpyOverwrite(bench::Loop& loop, int n) {
    CStatistic& s = m_Statistic;
    Fill(s, n, 4);
    unsigned char* value = s.FindType(kStoreKey) + STAT_ITEM_HEAD;
    int v = 0;
    for (auto _ : loop) {
        v++;
        memcpy(value, &v, sizeof v);
        bench::ClobberMemory();
    }
}

// The lookup of the last of n items: the walk visits all n.

void BM_Lookup(bench::Loop& loop, int n) {
    CStatistic& s = m_Statistic;
    Fill(s, n, 1);
    for (auto _ : loop) bench::DoNotOptimize(s.FindType(kStoreKey));
    if (s.FindType(kStoreKey) == nullptr) loop.Fail("the last item was not found");
}

}  // namespace

namespace bench {

// Each store against its memcpy, one group per record size; the lookups
// of all sizes in one group, to show how the walk grows.
void RecordGroups(Runner& run) {
    using Body = void (*)(Loop&, int);
    const struct {
        const char* kind;
        Body store, limit;
    } kinds[] = {{"Int", BM_StoreInt, BM_MemcpyInt},
                 {"Time", BM_StoreTime, BM_MemcpyTime},
                 {"Text", BM_StoreText, BM_MemcpyText},
                 {"Overwrite", BM_StoreOverwrite, BM_MemcpyOverwrite}};
    for (const auto& k : kinds) {
        for (int n : {1, 10, 100}) {
            const std::string size = "/" + std::to_string(n);
            run.Run(std::string("record/") + k.kind + size,
                    {{std::string("BM_Store") + k.kind + size, [&k, n](Loop& l) { k.store(l, n); }},
                     {std::string("BM_Memcpy") + k.kind + size, [&k, n](Loop& l) { k.limit(l, n); }}});
        }
    }
    std::vector<Case> lookups;
    for (int n : {1, 10, 100, 819})
        lookups.push_back({"BM_Lookup/" + std::to_string(n), [n](Loop& l) { BM_Lookup(l, n); }});
    run.Run("record/lookup", lookups);
}

}  // namespace bench
