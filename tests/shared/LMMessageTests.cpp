// The record's layout is the wire format: every field at its offset.
#include <gtest/gtest.h>
#include <morvane/LMMessage.h>

#include <cstddef>

using morvane::LMMessage;

TEST(LMMessage, FieldsSitAtTheirWireOffsets) {
    LMMessage m{};
    auto at = [&](const void* field) {
        return static_cast<size_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(&m));
    };
    EXPECT_EQ(at(&m.head.msgh_bits), 0u);
    EXPECT_EQ(at(&m.head.msgh_size), 4u);
    EXPECT_EQ(at(&m.head.msgh_remote_port), 8u);
    EXPECT_EQ(at(&m.head.msgh_local_port), 12u);
    EXPECT_EQ(at(&m.head.msgh_voucher_port), 16u);
    EXPECT_EQ(at(&m.head.msgh_id), 20u);
    EXPECT_EQ(at(&m.body.msgh_descriptor_count), 24u);
    EXPECT_EQ(at(&m.data.inlineForm.length), 28u);
    EXPECT_EQ(at(&m.data.inlineForm.bytes), 32u);
    // The address starts where the inline length does, so the two forms share storage and writing
    // one overwrites the other. Offset 28 is not a multiple of 8, so natural alignment of an
    // 8-byte address would break this layout.
    EXPECT_EQ(at(&m.data.outOfLine.address), 28u);
    // The descriptor's one-byte fields are bit-fields: find them by their bytes.
    m.data.outOfLine.deallocate = 1;
    m.data.outOfLine.copy = 2;
    m.data.outOfLine.type = 3;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&m);
    EXPECT_EQ(bytes[36], 1);
    EXPECT_EQ(bytes[37], 2);
    // None of the three assignments reaches this byte, so it keeps its zero from m{}.
    EXPECT_EQ(bytes[38], 0);
    EXPECT_EQ(bytes[39], 3);
    EXPECT_EQ(at(&m.data.outOfLine.size), 40u);
}

// Up to 4096 bytes, the size is 44 plus the length rounded up to a multiple of 4: 13 gives 44 + 16
// = 60. From 4097 on it drops back to 44, as the payload no longer counts.
TEST(LMMessage, SizeRule) {
    struct Case {
        uint32_t length, size;
    } cases[] = {{0, 44},  {1, 48},      {4, 48},      {5, 52},    {8, 52},
                 {13, 60}, {4095, 4140}, {4096, 4140}, {4097, 44}, {1u << 20, 44}};
    for (auto c : cases) EXPECT_EQ(morvane::LMMessageSize(c.length), c.size) << c.length;
}
