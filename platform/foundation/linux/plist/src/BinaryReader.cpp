// bplist00 reader. Every offset, length and object reference is checked
// against the buffer before use; references that lead back to an object
// still being read are refused, as is nesting beyond limits::kMaxDepth.
// Objects referenced more than once are expanded each time, so the total
// expansion is budgeted against the input size: in values, and in the bytes
// that strings and data take, and in the memory of containers' slots.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CodecInternal.h"
#include "plat/plist/Codec.h"

namespace plat::plist {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;
// A dictionary pair while it is read: its entry here, its entry in the
// dictionary, and the dictionary's hash slots.
constexpr uint64_t kPairBytes = 2 * sizeof(Dictionary::Entry) + 4 * sizeof(size_t);

uint64_t readBE(const uint8_t* p, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

class BinaryReader {
public:
    explicit BinaryReader(std::span<const uint8_t> in) : in_(in) {
        // Tree-shaped files expand to at most one value per reference byte;
        // the slack admits the sharing Python and CF writers produce.
        uint64_t n = in.size();
        valueBudget_ = std::min<uint64_t>(limits::kMaxExpandedValues, 4 * n + 4096);
        byteBudget_ = std::min<uint64_t>(limits::kMaxExpandedBytes, 16 * n + (1u << 20));
        // Containers' slots: one value's room per byte of input (each reference
        // takes one byte at least), so a file of shared references expands to no
        // more than a file of that size could hold without sharing.
        slotBudget_ = std::min<uint64_t>(limits::kMaxExpandedBytes, sizeof(Value) * n + (16u << 20));
    }

    Result<Value> run() {
        const char* why = readTrailer();
        if (why) return Result<Value>::failure(std::string("binary plist: ") + why);
        state_.assign(numObjects_, 0);
        Value out;
        why = readObject(topObject_, 0, out);
        if (why) return Result<Value>::failure(std::string("binary plist: ") + why);
        return out;
    }

private:
    const char* readTrailer() {
        if (in_.size() < kHeaderSize + kTrailerSize) return "truncated";
        if (std::memcmp(in_.data(), "bplist00", kHeaderSize) != 0) return "bad header";
        const uint8_t* t = in_.data() + in_.size() - kTrailerSize;
        offsetSize_ = t[6];
        refSize_ = t[7];
        numObjects_ = readBE(t + 8, 8);
        topObject_ = readBE(t + 16, 8);
        tableOffset_ = readBE(t + 24, 8);
        // Any width from 1 to 8 bytes: libplist, for one, writes 3-byte ones.
        auto validSize = [](unsigned s) { return s >= 1 && s <= 8; };
        if (!validSize(offsetSize_) || !validSize(refSize_)) return "bad trailer";
        objectsEnd_ = in_.size() - kTrailerSize;
        if (numObjects_ == 0 || topObject_ >= numObjects_) return "bad trailer";
        if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > objectsEnd_) return "offset table out of range";
        // Each object takes at least one byte before the table.
        if (numObjects_ > tableOffset_ - kHeaderSize) return "bad object count";
        if (numObjects_ > (objectsEnd_ - tableOffset_) / offsetSize_) return "offset table out of range";
        // References wider than needed are fine; ones too narrow to name every object are not.
        if (refSize_ < 8 && (numObjects_ - 1) >> (8 * refSize_) != 0) return "bad trailer";
        return nullptr;
    }

    const char* objectStart(uint64_t ref, size_t& pos) {
        if (ref >= numObjects_) return "object reference out of range";
        uint64_t off = readBE(in_.data() + tableOffset_ + ref * offsetSize_, offsetSize_);
        if (off < kHeaderSize || off >= tableOffset_) return "object offset out of range";
        pos = static_cast<size_t>(off);
        return nullptr;
    }

    // Bytes [pos, pos+n) must lie within the object area.
    bool fits(size_t pos, uint64_t n) const { return pos <= objectsEnd_ && n <= objectsEnd_ - pos; }

    // The low nibble of a marker is a count, or 0xF for a count stored as a
    // following integer object.
    const char* readCount(uint8_t marker, size_t& pos, uint64_t& count) {
        count = marker & 0x0F;
        if (count != 0x0F) return nullptr;
        if (!fits(pos, 1)) return "truncated object";
        uint8_t m = in_[pos++];
        if ((m & 0xF0) != 0x10) return "bad length marker";
        unsigned width = 1u << (m & 0x0F);
        if (width > 8) return "bad length marker";
        if (!fits(pos, width)) return "truncated object";
        count = readBE(in_.data() + pos, width);
        pos += width;
        return nullptr;
    }

    const char* spend(uint64_t values, uint64_t bytes) {
        if (values > valueBudget_ || bytes > byteBudget_) return "expands beyond limits";
        valueBudget_ -= values;
        byteBudget_ -= bytes;
        return nullptr;
    }

    uint64_t refAt(size_t pos, uint64_t index) const { return readBE(in_.data() + pos + index * refSize_, refSize_); }

    const char* readObject(uint64_t ref, unsigned depth, Value& out) {
        size_t pos = 0;
        if (const char* why = objectStart(ref, pos)) return why;
        if (const char* why = spend(1, 0)) return why;
        uint8_t marker = in_[pos++];
        uint8_t low = marker & 0x0F;
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08) out = Value(false);
                else if (marker == 0x09) out = Value(true);
                else return "unsupported object";
                return nullptr;
            case 0x1:
                return readInteger(pos, low, out);
            case 0x8: {  // UID: read as the unsigned integer it wraps
                unsigned width = low + 1u;
                if (width > 8) return "bad uid";
                if (!fits(pos, width)) return "truncated object";
                out = Value(Integer::fromUnsigned(readBE(in_.data() + pos, width)));
                return nullptr;
            }
            case 0x2: {
                if (low == 2) {
                    if (!fits(pos, 4)) return "truncated object";
                    uint32_t bits = static_cast<uint32_t>(readBE(in_.data() + pos, 4));
                    float f;
                    std::memcpy(&f, &bits, 4);
                    out = Value(static_cast<double>(f));
                } else if (low == 3) {
                    if (!fits(pos, 8)) return "truncated object";
                    out = Value(readDouble(pos));
                } else {
                    return "bad real";
                }
                return nullptr;
            }
            case 0x3:
                if (marker != 0x33) return "bad date";
                if (!fits(pos, 8)) return "truncated object";
                out = Value::date(readDouble(pos));
                return nullptr;
            case 0x4: {
                uint64_t n = 0;
                if (const char* why = readCount(marker, pos, n)) return why;
                if (!fits(pos, n)) return "truncated object";
                if (const char* why = spend(0, n)) return why;
                out = Value::data(std::vector<uint8_t>(in_.data() + pos, in_.data() + pos + n));
                return nullptr;
            }
            case 0x5: {  // 8-bit string; bytes above 0x7F are taken as Latin-1
                uint64_t n = 0;
                if (const char* why = readCount(marker, pos, n)) return why;
                if (!fits(pos, n)) return "truncated object";
                if (const char* why = spend(0, 2 * n)) return why;
                const char* text = reinterpret_cast<const char*>(in_.data() + pos);
                std::string s;
                if (detail::isAscii(text, static_cast<size_t>(n))) {
                    s.assign(text, static_cast<size_t>(n));
                } else {
                    s.reserve(static_cast<size_t>(2 * n));
                    for (uint64_t i = 0; i < n; ++i) detail::appendUtf8(s, in_[pos + i]);
                }
                out = Value(std::move(s));
                return nullptr;
            }
            case 0x6: {  // UTF-16BE, count in code units
                uint64_t n = 0;
                if (const char* why = readCount(marker, pos, n)) return why;
                if (n > objectsEnd_ / 2 || !fits(pos, 2 * n)) return "truncated object";
                if (const char* why = spend(0, 3 * n)) return why;
                std::string s;
                detail::appendUtf16BE(s, in_.data() + pos, static_cast<size_t>(n));
                out = Value(std::move(s));
                return nullptr;
            }
            case 0x7: {  // UTF-8, count in bytes
                uint64_t n = 0;
                if (const char* why = readCount(marker, pos, n)) return why;
                if (!fits(pos, n)) return "truncated object";
                if (const char* why = spend(0, n)) return why;
                std::string_view sv(reinterpret_cast<const char*>(in_.data() + pos), static_cast<size_t>(n));
                if (!detail::validUtf8(sv)) return "invalid UTF-8 string";
                out = Value(std::string(sv));
                return nullptr;
            }
            case 0xA:
                return readContainer(ref, marker, pos, depth, out, false);
            case 0xD:
                return readContainer(ref, marker, pos, depth, out, true);
            default:
                return "unsupported object";
        }
    }

    const char* readInteger(size_t pos, uint8_t low, Value& out) {
        if (low > 4) return "bad integer";
        unsigned width = 1u << low;
        if (!fits(pos, width)) return "truncated object";
        const uint8_t* p = in_.data() + pos;
        if (width < 8) {
            // 1, 2 and 4 byte integers are unsigned.
            out = Value(Integer{static_cast<int64_t>(readBE(p, width)), false});
        } else if (width == 8) {
            out = Value(Integer{static_cast<int64_t>(readBE(p, 8)), false});
        } else {
            // 16 bytes, signed: only what fits in 64 bits (signed, or unsigned
            // with a zero high half) is representable.
            uint64_t hi = readBE(p, 8), lo = readBE(p + 8, 8);
            if (hi == 0) out = Value(Integer::fromUnsigned(lo));
            else if (hi == ~0ull && (lo >> 63)) out = Value(Integer{static_cast<int64_t>(lo), false});
            else return "integer out of range";
        }
        return nullptr;
    }

    double readDouble(size_t pos) {
        uint64_t bits = readBE(in_.data() + pos, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }

    const char* readContainer(uint64_t self, uint8_t marker, size_t pos, unsigned depth, Value& out, bool isDict) {
        if (depth >= limits::kMaxDepth) return "nested too deeply";
        uint64_t n = 0;
        if (const char* why = readCount(marker, pos, n)) return why;
        uint64_t refs = isDict ? 2 * n : n;
        if ((isDict && n > objectsEnd_) || refs > objectsEnd_ / refSize_ || !fits(pos, refs * refSize_))
            return "truncated container";
        if (state_[self]) return "object reference cycle";
        // The slots are paid for before they are made: a count the input can
        // hold still cannot make the reader take more than its budget.
        uint64_t slots = n * (isDict ? kPairBytes : sizeof(Value));
        if (slots > slotBudget_) return "expands beyond limits";
        slotBudget_ -= slots;
        state_[self] = 1;
        const char* why = isDict ? readDict(pos, n, depth, out) : readArray(pos, n, depth, out);
        state_[self] = 0;
        return why;
    }

    const char* readArray(size_t pos, uint64_t n, unsigned depth, Value& out) {
        Array items;
        items.reserve(static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; ++i) {
            items.emplace_back(false);
            if (const char* why = readObject(refAt(pos, i), depth + 1, items.back())) return why;
        }
        out = Value(std::move(items));
        return nullptr;
    }

    const char* readDict(size_t pos, uint64_t n, unsigned depth, Value& out) {
        std::vector<Dictionary::Entry> entries;
        entries.reserve(static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; ++i) {
            Value key(false);
            if (const char* why = readObject(refAt(pos, i), depth + 1, key)) return why;
            auto* k = key.getIf<std::string>();
            if (!k) return "dictionary key is not a string";
            entries.emplace_back(std::move(*k), Value(false));
            if (const char* why = readObject(refAt(pos, n + i), depth + 1, entries.back().second)) return why;
        }
        out = Value(Dictionary::fromEntries(std::move(entries)));
        return nullptr;
    }

    std::span<const uint8_t> in_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    uint64_t numObjects_ = 0, topObject_ = 0, tableOffset_ = 0;
    size_t objectsEnd_ = 0;
    uint64_t valueBudget_ = 0, byteBudget_ = 0, slotBudget_ = 0;
    std::vector<uint8_t> state_;  // 1 while the container is being read
};

}  // namespace

Result<Value> parseBinary(std::span<const uint8_t> bytes) {
    if (bytes.size() > limits::kMaxInputBytes) return Result<Value>::failure("binary plist: input too large");
    return BinaryReader(bytes).run();
}

}  // namespace plat::plist
