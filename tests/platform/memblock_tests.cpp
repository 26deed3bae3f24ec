// Movable memory blocks and the little-endian field accessors.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/memblock.h"

namespace {

class MemBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        sdFaultReset();
        liveAtStart_ = sdFaultLiveBlocks();
    }
    void TearDown() override {
        sdFaultReset();
        EXPECT_EQ(sdFaultLiveBlocks(), liveAtStart_) << "a block was left held";
    }

    // A block holding exactly the given payload.
    static MemBlock blockWith(const std::vector<uint8_t> &payload) {
        MemBlock block = sdMemAlloc(static_cast<int32_t>(payload.size()));
        EXPECT_NE(block, nullptr);
        if (block != nullptr && !payload.empty()) {
            std::memcpy(sdMemLock(block), payload.data(), payload.size());
            sdMemUnlock(block);
        }
        return block;
    }
    static std::vector<uint8_t> payloadOf(MemBlock block) {
        std::vector<uint8_t> out(static_cast<size_t>(sdMemLength(block)));
        const void *at = sdMemLock(block);
        EXPECT_NE(at, nullptr);
        if (at != nullptr && !out.empty())
            std::memcpy(out.data(), at, out.size());
        sdMemUnlock(block);
        return out;
    }

private:
    int32_t liveAtStart_ = 0;
};

TEST_F(MemBlockTest, AllocGivesBlocksOfTheAskedLengthAndRefusesNegativeOnes) {
    for (int32_t length : {0, 1, 5, 65530}) {
        SCOPED_TRACE(length);
        SdBlockGuard block(sdMemAlloc(length));
        ASSERT_NE(block.get(), nullptr);
        EXPECT_EQ(sdMemLength(block.get()), length);
        void *payload = sdMemLock(block.get());
        ASSERT_NE(payload, nullptr);
        // The payload follows the 4-byte little-endian length prefix.
        EXPECT_EQ(sdGetI32(static_cast<uint8_t *>(payload) - 4), length);
        if (length > 0)
            std::memset(payload, 0xA5, static_cast<size_t>(length));
        sdMemUnlock(block.get());
    }
    for (int32_t length : {-1, INT32_MIN}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(sdMemAlloc(length), nullptr);
    }
}

TEST_F(MemBlockTest, NullHandleIsHarmlessEverywhere) {
    EXPECT_EQ(sdMemLock(nullptr), nullptr);
    sdMemUnlock(nullptr);
    sdMemFree(nullptr);
    EXPECT_EQ(sdMemLength(nullptr), 0);
    const uint8_t byte = 1;
    EXPECT_EQ(sdMemAppend(&byte, nullptr, 1), nullptr);
}

TEST_F(MemBlockTest, AppendGrowsToExactlyTheNewLength) {
    struct Case {
        std::vector<uint8_t> initial;
        std::vector<uint8_t> added;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5}, {6, 7, 8}},
        {{1, 2, 3, 4, 5}, {}},
        {{}, {9}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.initial.size() * 100 + c.added.size());
        MemBlock block = blockWith(c.initial);
        MemBlock grown = sdMemAppend(c.added.data(), block,
                                     static_cast<int32_t>(c.added.size()));
        ASSERT_NE(grown, nullptr);
        std::vector<uint8_t> expected = c.initial;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(sdMemLength(grown), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(payloadOf(grown), expected);
        sdMemFree(grown);
    }
}

TEST_F(MemBlockTest, HandleAndContentsSurviveManyResizes) {
    MemBlock block = sdMemAlloc(0);
    ASSERT_NE(block, nullptr);
    std::vector<uint8_t> expected;
    std::array<uint8_t, 997> chunk{};
    for (int round = 0; round < 200; ++round) {
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<uint8_t>(round * 7 + i);
        MemBlock grown = sdMemAppend(chunk.data(), block, static_cast<int32_t>(chunk.size()));
        ASSERT_NE(grown, nullptr);
        block = grown;
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(sdMemLength(block), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(payloadOf(block), expected);
    sdMemFree(block);
}

// A long run of small appends copies the block a logarithmic number of
// times, not once per append, while the length stays the content's.
TEST_F(MemBlockTest, RunOfAppendsGrowsTheBlockGeometrically) {
    MemBlock block = sdMemAlloc(0);
    ASSERT_NE(block, nullptr);
    const int32_t resizes = sdFaultCallCount(sdFaultResize);
    std::vector<uint8_t> want;
    for (int i = 0; i < 4096; ++i) {
        const auto byte = static_cast<uint8_t>(i * 13);
        block = sdMemAppend(&byte, block, 1);
        ASSERT_NE(block, nullptr) << i;
        want.push_back(byte);
        ASSERT_EQ(sdMemLength(block), i + 1);
    }
    EXPECT_LE(sdFaultCallCount(sdFaultResize) - resizes, 13) << "one per doubling";
    EXPECT_EQ(payloadOf(block), want);
    // Appending into the spare room resizes nothing; a failed growth, once the
    // room is used up, leaves the block as it was.
    block = sdMemAppend(want.data(), block, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(payloadOf(block), want);
    const std::vector<uint8_t> big(8192, 7);
    sdFaultFailNth(sdFaultResize, 1);
    EXPECT_EQ(sdMemAppend(big.data(), block, 8192), nullptr);
    EXPECT_EQ(payloadOf(block), want);
    sdMemFree(block);
}

TEST_F(MemBlockTest, AppendBeyondTheLimitsGivesNoneAndLeavesTheBlock) {
    const std::vector<uint8_t> initial = {1, 2, 3, 4, 5};
    const uint8_t source[4] = {};
    struct Case {
        int32_t count;
        const char *why;
    };
    const Case cases[] = {
        {-6, "length would become negative"},
        {INT32_MIN, "length would become very negative"},
        {INT32_MAX, "length wraps past 31 bits"},
        {0x7FFFFFFF - 4 - 5, "block with prefix would reach 0x7FFFFFFF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        MemBlock block = blockWith(initial);
        EXPECT_EQ(sdMemAppend(source, block, c.count), nullptr);
        EXPECT_EQ(sdMemLength(block), 5);
        EXPECT_EQ(payloadOf(block), initial);
        sdMemFree(block);
    }
}

TEST_F(MemBlockTest, NegativeCountThatKeepsTheLengthValidShrinks) {
    MemBlock block = blockWith({1, 2, 3, 4, 5});
    MemBlock shrunk = sdMemAppend(nullptr, block, -2);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(payloadOf(shrunk), (std::vector<uint8_t>{1, 2, 3}));
    sdMemFree(shrunk);
}

TEST_F(MemBlockTest, AllocFailuresGiveNoneAndHoldNothing) {
    for (SdFaultOp op : {sdFaultAlloc, sdFaultLock}) {
        SCOPED_TRACE(op);
        sdFaultReset();
        const int32_t live = sdFaultLiveBlocks();
        sdFaultFailNth(op, 1);
        EXPECT_EQ(sdMemAlloc(16), nullptr);
        EXPECT_EQ(sdFaultLiveBlocks(), live);
        // One-shot: the next allocation works again.
        SdBlockGuard next(sdMemAlloc(16));
        EXPECT_NE(next.get(), nullptr);
    }
}

TEST_F(MemBlockTest, FailedAppendLeavesTheBlockUntouched) {
    // The append locks once to read the old length, resizes, then locks
    // again to store the new prefix: any of the three may fail.
    struct Case {
        const char *step;
        SdFaultOp op;
        int32_t nth;
    };
    for (const Case &c : {Case{"length read", sdFaultLock, 1}, Case{"resize", sdFaultResize, 1},
                          Case{"prefix store", sdFaultLock, 2}}) {
        SCOPED_TRACE(c.step);
        const std::vector<uint8_t> initial = {10, 20, 30};
        MemBlock block = blockWith(initial);
        const uint8_t more[2] = {40, 50};
        sdFaultReset();
        sdFaultFailNth(c.op, c.nth);
        EXPECT_EQ(sdMemAppend(more, block, 2), nullptr);
        EXPECT_EQ(sdMemLength(block), 3);
        EXPECT_EQ(payloadOf(block), initial);
        // The block still belongs to the caller and can grow later.
        MemBlock grown = sdMemAppend(more, block, 2);
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(payloadOf(grown), (std::vector<uint8_t>{10, 20, 30, 40, 50}));
        sdMemFree(grown);
    }
}

TEST_F(MemBlockTest, FailedLockGivesNoPointer) {
    SdBlockGuard block(sdMemAlloc(8));
    sdFaultFailNth(sdFaultLock, 1);
    EXPECT_EQ(sdMemLock(block.get()), nullptr);
    void *payload = sdMemLock(block.get());
    EXPECT_NE(payload, nullptr);
    sdMemUnlock(block.get());
}

TEST_F(MemBlockTest, LiveBlocksFollowAllocAndFree) {
    const int32_t before = sdFaultLiveBlocks();
    MemBlock a = sdMemAlloc(1);
    MemBlock b = sdMemAlloc(0);
    EXPECT_EQ(sdFaultLiveBlocks(), before + 2);
    MemBlock grown = sdMemAppend("xy", a, 2);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(sdFaultLiveBlocks(), before + 2);
    sdMemFree(grown);
    sdMemFree(nullptr);
    EXPECT_EQ(sdFaultLiveBlocks(), before + 1);
    sdMemFree(b);
    EXPECT_EQ(sdFaultLiveBlocks(), before);
}

TEST(FieldAccessors, ReadLittleEndianAtAnyAlignment) {
    const uint8_t bytes[] = {0x00, 0x34, 0x12, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x00};
    EXPECT_EQ(sdGetI16(bytes + 1), 0x1234);
    EXPECT_EQ(sdGetI16(bytes + 3), -1);
    EXPECT_EQ(sdGetI32(bytes + 5), 0x12345678);
    EXPECT_EQ(sdGetI32(bytes + 2), static_cast<int32_t>(0x78FFFF12u));
    const uint8_t negative[] = {0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(sdGetI32(negative), INT32_MIN);
}

TEST(FieldAccessors, PutStoresTheLowSixteenBitsOnly) {
    struct Case {
        int32_t value;
        uint8_t low, high;
    };
    const Case cases[] = {
        {0x12345, 0x45, 0x23}, {-1, 0xFF, 0xFF}, {65536, 0x00, 0x00}, {0x7FFF, 0xFF, 0x7F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        uint8_t bytes[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        sdPutI16(c.value, bytes + 1); // deliberately unaligned
        EXPECT_EQ(bytes[0], 0xEE);
        EXPECT_EQ(bytes[1], c.low);
        EXPECT_EQ(bytes[2], c.high);
        EXPECT_EQ(bytes[3], 0xEE);
    }
}

} // namespace
