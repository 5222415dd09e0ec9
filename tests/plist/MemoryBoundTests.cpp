// What a hostile binary plist can make the reader hold: every byte the reader
// allocates is counted here (this program's own operator new), and the peak is
// held against a bound proportional to the input.
#include <plat/plist/Codec.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<size_t> g_live{0}, g_peak{0};
constexpr size_t kHeader = 16;  // keeps the caller's block 16-byte aligned

void* counted(size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    size_t live = g_live.fetch_add(n) + n;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
    return p + kHeader;
}
void uncounted(void* q) {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    size_t n;
    std::memcpy(&n, p, sizeof n);
    g_live.fetch_sub(n);
    std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

using Bytes = std::vector<uint8_t>;

void putBE(Bytes& out, uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// bplist00 of `objects`, each given as its encoded bytes, with 4-byte offsets
// and references `refSize` wide; object 0 is the top.
Bytes binaryPlist(const std::vector<Bytes>& objects, unsigned refSize) {
    Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (auto& o : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    uint64_t table = out.size();
    for (auto off : offsets) putBE(out, off, 4);
    out.insert(out.end(), 6, 0);
    out.push_back(4);
    out.push_back(static_cast<uint8_t>(refSize));
    putBE(out, objects.size(), 8);
    putBE(out, 0, 8);
    putBE(out, table, 8);
    return out;
}

// A container (0xA array, 0xD dictionary) of `count` entries whose references
// are all `ref` (a dictionary's keys and values alike), `refSize` bytes each.
Bytes container(uint8_t kind, uint64_t count, uint16_t ref, unsigned refSize) {
    Bytes o = {static_cast<uint8_t>(kind << 4 | 0x0F), 0x13};
    putBE(o, count, 8);
    for (uint64_t i = 0; i < (kind == 0xD ? 2 * count : count); ++i) putBE(o, ref, refSize);
    return o;
}

TEST(PlistMemory, AHostileBinaryPlistHoldsMemoryInProportionToItsSize) {
    constexpr uint64_t kRefBytes = 15'000'000;
    const Bytes smallInt = {0x10, 0x07};
    const Bytes key = {0x51, 'k'};
    struct Case {
        const char* what;
        Bytes input;
    } cases[] = {
        // 15 MB of one-byte references: a dictionary of 7.5 million pairs of one
        // key and one value, which used to take 1.2 GB before its first entry.
        {"dictionary of one shared key, 1-byte references", binaryPlist({container(0xD, kRefBytes / 2, 1, 1), key}, 1)},
        {"dictionary of one shared key, 2-byte references", binaryPlist({container(0xD, kRefBytes / 4, 1, 2), key}, 2)},
        // Sharing that multiplies: 100 references to an array of 75 000 references
        // to an array of 1000 integers, billions of values if expanded.
        {"shared arrays nested", binaryPlist({container(0xA, 100, 1, 2), container(0xA, kRefBytes / 200, 2, 2),
                                              container(0xA, 1000, 3, 2), smallInt},
                                             2)},
        // An array of shared references short of its last one: read up to there.
        {"array one reference short",
         [&] {
             Bytes a = container(0xA, 200'000, 1, 2);
             a.resize(a.size() - 2);
             return binaryPlist({a, smallInt}, 2);
         }()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = g_live.load();
        g_peak.store(before);
        {
            auto r = plat::plist::parseBinary(std::span<const uint8_t>(c.input));
            (void)r;
        }
        size_t peak = g_peak.load() - before;
        // Slots for one value per input byte, strings' bytes 16 a byte, and the
        // budgets' slack: a 15 MB file stays well under a gigabyte.
        EXPECT_LE(peak, (sizeof(plat::plist::Value) + 16) * c.input.size() + (24u << 20))
            << "peak " << (peak >> 20) << " MiB for " << (c.input.size() >> 20) << " MiB of input";
    }
}

}  // namespace
