// The statistic record: stores and lookups on the library's record, against
// the limit of copying the same item bytes into the record with memcpy.
//
// Each case runs on a record that already holds n items. An append is
// undone after each store by restoring the three length fields, so every
// iteration appends to the same record; the overwrite case rewrites the
// value of the record's last item, which the store's lookup reaches last.
#include <benchmark/benchmark.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_count.h"
#include "iosreport.h"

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

void FinishStore(benchmark::State& state, int result, const bench::AllocMeter& meter) {
    if (result != STAT_OK) state.SkipWithError("the store was refused");
    meter.Report(state);
}

// Appends of the three value kinds.

// Appends with store on a record of state.range(0) items, each append
// undone before the next.
template <typename Store>
void AppendLoop(benchmark::State& state, Store store) {
    CStatistic& s = m_Statistic;
    Fill(s, static_cast<int>(state.range(0)), 0);
    Lengths l = Save(s);
    int result = STAT_OK;
    bench::AllocMeter meter;
    for (auto _ : state) {
        result |= store(s);
        Restore(s, l);
    }
    FinishStore(state, result, meter);
}

// The limit of an append: a memcpy of a Size-byte value's item to the end
// of a record of state.range(0) items. Size is a template argument so that
// the copy's length is a constant, as in a caller's own memcpy.
template <unsigned Size>
void MemcpyLoop(benchmark::State& state, const void* value) {
    CStatistic& s = m_Statistic;
    Fill(s, static_cast<int>(state.range(0)), 0);
    Item it = MakeItem(kStoreKey, value, Size);
    unsigned char* at = s.szData + s.nDataLen;
    for (auto _ : state) {
        memcpy(at, it.bytes, STAT_ITEM_HEAD + Size);
        benchmark::ClobberMemory();
    }
}

void BM_StoreInt(benchmark::State& state) {
    AppendLoop(state, [](CStatistic& s) { return s.SetStatistic_int(kStoreKey, 42); });
}

void BM_MemcpyInt(benchmark::State& state) {
    int v = 42;
    MemcpyLoop<sizeof v>(state, &v);
}

void BM_StoreTime(benchmark::State& state) {
    AppendLoop(state, [](CStatistic& s) { return s.SetStartTime(); });
}

// The time stamp's limit reads the clock too: no store of a time stamp can
// do without that.
void BM_MemcpyTime(benchmark::State& state) {
    CStatistic& s = m_Statistic;
    Fill(s, static_cast<int>(state.range(0)), 0);
    Item it = MakeItem(REPORT_TYPE_START, g_text, 8);
    unsigned char* at = s.szData + s.nDataLen;
    for (auto _ : state) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        int32_t stamp[2] = {static_cast<int32_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
        memcpy(it.bytes + STAT_ITEM_HEAD, stamp, sizeof stamp);
        memcpy(at, it.bytes, STAT_ITEM_HEAD + sizeof stamp);
        benchmark::ClobberMemory();
    }
}

void BM_StoreText(benchmark::State& state) {
    AppendLoop(state, [](CStatistic& s) { return s.SetStatistic_String(kStoreKey, g_text, kTextLen); });
}

void BM_MemcpyText(benchmark::State& state) { MemcpyLoop<kTextLen>(state, g_text); }

// A same-size overwrite of the last item's 4-byte value.

void BM_StoreOverwrite(benchmark::State& state) {
    CStatistic& s = m_Statistic;
    Fill(s, static_cast<int>(state.range(0)), 4);
    int result = STAT_OK;
    int v = 0;
    bench::AllocMeter meter;
    for (auto _ : state) result |= s.SetStatistic_int(kStoreKey, v++);
    FinishStore(state, result, meter);
}

void BM_MemcpyOverwrite(benchmark::State& state) {
    CStatistic& s = m_Statistic;
    Fill(s, static_cast<int>(state.range(0)), 4);
    unsigned char* value = s.FindType(kStoreKey) + STAT_ITEM_HEAD;
    int v = 0;
    for (auto _ : state) {
        v++;
        memcpy(value, &v, sizeof v);
        benchmark::ClobberMemory();
    }
}

// The lookup of the last of n items: the walk visits all n.

void BM_Lookup(benchmark::State& state) {
    CStatistic& s = m_Statistic;
    Fill(s, static_cast<int>(state.range(0)), 1);
    bench::AllocMeter meter;
    for (auto _ : state) benchmark::DoNotOptimize(s.FindType(kStoreKey));
    if (s.FindType(kStoreKey) == nullptr) state.SkipWithError("the last item was not found");
    meter.Report(state);
}

}  // namespace

#define STA_RECORD_SIZES ->Arg(1)->Arg(10)->Arg(100)

BENCHMARK(BM_StoreInt) STA_RECORD_SIZES;
BENCHMARK(BM_MemcpyInt) STA_RECORD_SIZES;
BENCHMARK(BM_StoreTime) STA_RECORD_SIZES;
BENCHMARK(BM_MemcpyTime) STA_RECORD_SIZES;
BENCHMARK(BM_StoreText) STA_RECORD_SIZES;
BENCHMARK(BM_MemcpyText) STA_RECORD_SIZES;
BENCHMARK(BM_StoreOverwrite) STA_RECORD_SIZES;
BENCHMARK(BM_MemcpyOverwrite) STA_RECORD_SIZES;
BENCHMARK(BM_Lookup) STA_RECORD_SIZES->Arg(819);
