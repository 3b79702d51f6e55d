// The statistic record against a plain model of its store rule.
//
// The input is read as a sequence of operations (stores of bytes, integers,
// longs and time stamps; lookups; reads; clears; command changes). After
// every operation the record's raw image and its packet must equal the
// model's, and every result must be the model's.
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "iosreport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes bytes off the front of the input; past its end every read gives 0.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool Done() const { return n == 0; }
    uint8_t U8() {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
};

// Byte order written byte by byte here, apart from the record's code and
// from the tests' own on purpose: an oracle that shared the code it checks
// would share its faults.
void PutLe(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[bytes - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

// The record as a list of items and the store rule written out plainly.
struct Model {
    struct Item {
        uint16_t key;
        Bytes value;
    };
    uint16_t cmd = STAT_DEFAULT_CMD;
    uint16_t seq = 0;
    std::vector<Item> items;

    unsigned DataLen() const {
        unsigned n = 0;
        for (const Item& i : items) n += 4 + static_cast<unsigned>(i.value.size());
        return n;
    }
    Item* First(uint16_t key) {
        for (Item& i : items)
            if (i.key == key) return &i;
        return nullptr;
    }
    // Offset in szData of the first item with the key, or -1.
    int Offset(uint16_t key) const {
        unsigned at = 0;
        for (const Item& i : items) {
            if (i.key == key) return static_cast<int>(at);
            at += 4 + static_cast<unsigned>(i.value.size());
        }
        return -1;
    }
    // Offset in szData of an item's value.
    unsigned ValueOffset(const Bytes* value) const {
        unsigned at = 0;
        for (const Item& i : items) {
            if (&i.value == value) break;
            at += 4 + static_cast<unsigned>(i.value.size());
        }
        return at + 4;
    }
    // Returns the result and the value the store wrote (or null).
    int Store(uint16_t key, const uint8_t* data, size_t len, Bytes** written) {
        *written = nullptr;
        if (len == 0 || data == nullptr || len > 65534) return STAT_ERR_PARAM;
        if (len + 4 > 4095) return STAT_ERR_PARAM;
        if (DataLen() + 4 + len > 4095) return STAT_ERR_PARAM;
        if (Item* i = First(key)) {
            if (i->value.size() == len) {
                i->value.assign(data, data + len);
                *written = &i->value;
                return STAT_OK;
            }
            if (i->value.size() > len) return STAT_ERR_PARAM;
        }
        items.push_back({key, Bytes(data, data + len)});
        *written = &items.back().value;
        return STAT_OK;
    }
    // The 4118-byte record in host order.
    Bytes Image() const {
        Bytes r(STAT_RECORD_SIZE, 0);
        unsigned dataLen = DataLen();
        PutLe(&r[0], items.empty() ? 14 : 22 + dataLen, 4);
        PutLe(&r[4], STAT_MAGIC, 4);
        PutLe(&r[8], cmd, 2);
        PutLe(&r[10], seq, 2);
        PutLe(&r[12], STAT_VERSION, 2);
        PutLe(&r[14], dataLen, 2);
        PutLe(&r[20], static_cast<uint32_t>(items.size()), 2);
        unsigned at = 22;
        for (const Item& i : items) {
            PutLe(&r[at], i.key, 2);
            PutLe(&r[at + 2], static_cast<uint32_t>(i.value.size()), 2);
            memcpy(&r[at + 4], i.value.data(), i.value.size());
            at += 4 + static_cast<unsigned>(i.value.size());
        }
        return r;
    }
    // The first nLen bytes with the header in wire order.
    Bytes Packet() const {
        Bytes p = Image();
        unsigned len = items.empty() ? 14 : 22 + DataLen();
        p.resize(len);
        PutBe(&p[0], len, 4);
        PutBe(&p[4], STAT_MAGIC, 4);
        PutBe(&p[8], cmd, 2);
        PutBe(&p[12], STAT_VERSION, 2);
        return p;
    }
};

CStatistic& Record() { return m_Statistic; }

void CheckSame(const Model& m) {
    CStatistic& s = Record();
    Bytes image = m.Image();
    CHECK(memcmp(image.data(), &s, STAT_RECORD_SIZE) == 0);
    static uint8_t packet[STAT_RECORD_SIZE];
    unsigned n = s.CopyPacket(packet);
    Bytes expected = m.Packet();
    CHECK(n == expected.size());
    CHECK(memcmp(packet, expected.data(), n) == 0);
    CHECK(s.IsValid());
}

// Keys: mostly a few small ones, so that stores meet earlier items.
uint16_t Key(Reader& in) {
    uint8_t b = in.U8();
    return b < 0xF0 ? b % 6 : in.U16();
}

// Lengths: short ones, the boundaries of the store rule, or any 16 bits.
size_t Length(Reader& in) {
    static const size_t kEdges[] = {4090, 4091, 4092, 65534, 65535, 65536};
    uint8_t b = in.U8();
    if (b < 0xC0) return b % 24;
    if (b < 0xE0) return kEdges[b % 6];
    return in.U16();
}

void StoreBytes(Reader& in, Model& m) {
    uint16_t key = Key(in);
    size_t len = Length(in);
    bool null = in.U8() == 0xFF;
    // The value: up to 4 input bytes, then a fill from one more, so that a
    // long value takes little input and more operations can follow it.
    Bytes value(len);
    for (size_t i = 0; i < len && i < 4; i++) value[i] = in.U8();
    uint8_t fill = in.U8();
    for (size_t i = 4; i < len; i++) value[i] = static_cast<uint8_t>(fill ^ i);
    const uint8_t* data = null ? nullptr : value.data();
    Bytes* written;
    int expected = m.Store(key, data, len, &written);
    int got = Record().SetStatistic_String(key, const_cast<uint8_t*>(data), static_cast<unsigned>(len));
    CHECK(got == expected);
}

void StoreInt(Reader& in, Model& m, bool asLong) {
    uint16_t key = Key(in);
    uint32_t v = in.U32();
    uint8_t bytes[4];
    PutLe(bytes, v, 4);
    Bytes* written;
    int expected = m.Store(key, bytes, 4, &written);
    int got;
    if (asLong) {
        // A 64-bit long's upper half never travels.
        long lv = static_cast<long>(static_cast<int32_t>(v));
        if (sizeof(long) > 4) lv = static_cast<long>(static_cast<uint64_t>(in.U32()) << 32 | v);
        got = Record().SetStatistic_long(key, lv);
    } else {
        got = Record().SetStatistic_int(key, static_cast<int>(v));
    }
    CHECK(got == expected);
}

// A time stamp's value is the clock's: the model takes it from the record,
// once it is shown to lie between the clock readings around the store.
void StoreTime(Reader& in, Model& m) {
    uint16_t key = Key(in);
    uint8_t placeholder[8] = {};
    Bytes* written;
    int expected = m.Store(key, placeholder, 8, &written);
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    int got = Record().setTime(static_cast<enumReportType>(key));
    gettimeofday(&after, nullptr);
    CHECK(got == expected);
    if (written == nullptr) return;
    const uint8_t* v = Record().szData + m.ValueOffset(written);
    int32_t sec, usec;
    memcpy(&sec, v, 4);
    memcpy(&usec, v + 4, 4);
    int64_t t = static_cast<int64_t>(sec) * 1000000 + usec;
    CHECK(usec >= 0 && usec < 1000000);
    CHECK(t >= static_cast<int64_t>(before.tv_sec) * 1000000 + before.tv_usec);
    CHECK(t <= static_cast<int64_t>(after.tv_sec) * 1000000 + after.tv_usec);
    written->assign(v, v + 8);
}

void Read(Reader& in, Model& m) {
    uint16_t key = Key(in);
    unsigned cap = in.U8() < 0xF0 ? in.U8() % 32 : in.U16();
    bool null = in.U8() == 0xFF;
    Bytes buf(cap + 1, 0xA5), want(cap + 1, 0xA5);
    int got = Record().GetStatistic(key, null ? nullptr : buf.data(), cap);
    Model::Item* i = m.First(key);
    if (i == nullptr || null) {
        CHECK(got == STAT_NOT_FOUND);
    } else {
        CHECK(got == STAT_OK);
        memcpy(want.data(), i->value.data(), std::min<size_t>(cap, i->value.size()));
    }
    CHECK(buf == want);
    int at = m.Offset(key);
    CHECK(Record().IsSetStatistic(key) == (at >= 0 ? 1 : 0));
    CHECK(Record().FindType(key) == (at >= 0 ? Record().szData + at : nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Record().Clear();
    Model m;
    m.seq = Record().m_Header.nSeq;
    CheckSame(m);
    Reader in{data, size};
    while (!in.Done()) {
        switch (in.U8() % 8) {
            case 0:
            case 1:
                StoreBytes(in, m);
                break;
            case 2:
                StoreInt(in, m, false);
                break;
            case 3:
                StoreInt(in, m, true);
                break;
            case 4:
                StoreTime(in, m);
                break;
            case 5:
                Read(in, m);
                break;
            case 6:
                m.cmd = in.U16();
                Record().SetCmd(m.cmd);
                break;
            case 7:
                CHECK(Record().Clear() == STAT_OK);
                m.items.clear();
                m.cmd = STAT_DEFAULT_CMD;
                break;
        }
        CheckSame(m);
    }
    return 0;
}
