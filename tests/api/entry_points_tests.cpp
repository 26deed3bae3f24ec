// The four exports: SDMMAIN's commands against the direct entry points,
// calls with no pass open, and arguments that must not be followed.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/context.h"
#include "platform/fault_injection.h"
#include "support/engine_harness.h"

namespace sdtest {
namespace {

// Shared by every test in the file, so both fixtures zero it in SetUp; a count left by one test
// would otherwise spoil the next one's check.
int refillCalls = 0;
// Queues nothing and returns 0, so a get that calls it on an empty queue still has no record to
// hand out.
int countingRefill(int, int, int) {
    ++refillCalls;
    return 0;
}

// SDMMAIN takes the refill callback as an untyped pointer. Converting a function pointer to void *
// is only conditionally supported in C++, so this relies on a platform where the two share a
// representation.
void *asArgument(SdRefillProc refill) { return reinterpret_cast<void *>(refill); }

// The pass lives in the global sdLibraryContext, so SetUp closes it first rather than rely on what
// an earlier test left behind.
class NoPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        closePass();
        sdFaultReset();
        refillCalls = 0;
    }
    void TearDown() override { sdFaultReset(); }
};

TEST_F(NoPassTest, PutGetAndQueryAnswerNotOpenAndChangeNothing) {
    int32_t value = 4;
    int16_t type = sdInPass500;
    int16_t code = sdQueryOptionFlag;
    uint8_t buffer[8];
    int16_t length = 8;
    int16_t outType = 0;
    // Taken before the calls, so the later comparison shows that none of them allocated, whatever
    // the counter held at the start.
    const int32_t allocations = sdFaultCallCount(sdFaultAlloc);

    EXPECT_EQ(SDMPUT(sdInPass500, &value, nullptr), sdErrNotOpen);
    EXPECT_EQ(SDMGET(buffer, &length, &outType, countingRefill), sdErrNotOpen);
    EXPECT_EQ(SDMQUERY(sdQueryOptionFlag, nullptr, nullptr, nullptr), sdErrNotOpen);
    EXPECT_EQ(SDMMAIN(sdCmdGet, buffer, &length, &outType, asArgument(countingRefill)),
              sdErrNotOpen);
    EXPECT_EQ(SDMMAIN(sdCmdPut, &type, &value, nullptr, nullptr), sdErrNotOpen);
    EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, nullptr, nullptr, nullptr), sdErrNotOpen);
    // A null type pointer still answers sdErrNotOpen here, while NullCodePointersAreRefused gets
    // sdErrParam with a pass open: the open check comes first.
    EXPECT_EQ(SDMMAIN(sdCmdPut, nullptr, nullptr, nullptr, nullptr), sdErrNotOpen);

    EXPECT_EQ(refillCalls, 0);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(outType, 0);
    EXPECT_EQ(sdFaultCallCount(sdFaultAlloc), allocations);
    // A put refused because no pass is open is not remembered as the sticky error.
    EXPECT_EQ(sdLibraryContext.stickyError, 0);
}

TEST_F(NoPassTest, CloseTypeMaskAndUnknownCommandsAnswerZero) {
    int16_t type = 102;
    int16_t mask = -1;
    // Closing with nothing open succeeds, so callers may close without checking first.
    EXPECT_EQ(SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(SDMMAIN(sdCmdTypeMask, &type, &mask, nullptr, nullptr), 0);
    EXPECT_EQ(SDMMAIN(sdCmdTypeMask, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(SDMMAIN(0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(SDMMAIN(7, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(sdPassIsOpen(sdLibraryContext));
}

TEST_F(NoPassTest, CommandIsTheLow16BitsOfTheFirstArgument) {
    SdOpenRecord record = openRecord(emptyFontMapPath());
    // Adding 0x10000 sets only a bit above the low 16, so the command is still sdCmdOpen;
    // comparing the full int would treat it as unknown.
    EXPECT_EQ(SDMMAIN(0x10000 + sdCmdOpen, &record, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(sdPassIsOpen(sdLibraryContext));
    EXPECT_EQ(SDMMAIN(0x70000 + sdCmdClose, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(sdPassIsOpen(sdLibraryContext));
}

// Fault state is reset before the base SetUp and again after the base TearDown, so the base
// fixture's own work starts from a reset state and nothing carries over to the next test.
class EntryPointTest : public EnginePass {
protected:
    void SetUp() override {
        sdFaultReset();
        refillCalls = 0;
        EnginePass::SetUp();
    }
    void TearDown() override {
        EnginePass::TearDown();
        sdFaultReset();
    }
};

TEST_F(EntryPointTest, UnknownCommandsAndTypeMaskChangeNothing) {
    int32_t value = 0x04030201;
    // Queued before the odd commands so there is something to disturb: the drain below must return
    // exactly this one record. Its four bytes all differ, so a reordering would show too.
    ASSERT_EQ(putValue(sdInPass500, value), 0);
    int16_t type = 202;
    int16_t mask = 0x7FFF;
    int junk[4] = {1, 2, 3, 4};
    EXPECT_EQ(SDMMAIN(0, junk, junk, junk, junk), 0);
    EXPECT_EQ(SDMMAIN(7, junk, junk, junk, junk), 0);
    EXPECT_EQ(SDMMAIN(-1, junk, junk, junk, junk), 0);
    EXPECT_EQ(SDMMAIN(sdCmdTypeMask, &type, &mask, junk, junk), 0);
    EXPECT_EQ(drain(), (Records{rec(sdOutPass500, bytesOf(value))}));
    EXPECT_TRUE(sdPassIsOpen(sdLibraryContext));
}

TEST_F(EntryPointTest, PutThroughMainIsPutByValue) {
    const int32_t value = 0x0A0B0C0D;
    int16_t type = sdInPass500;
    // The const_cast only adapts the pointer type. The object really is const, so a put that wrote
    // through this pointer would be undefined behaviour.
    EXPECT_EQ(SDMMAIN(sdCmdPut, &type, const_cast<int32_t *>(&value), nullptr, nullptr), 0);
    // Drained before the second put, so each route's output is captured alone and the two can be
    // compared record for record.
    const Records throughMain = drain();
    EXPECT_EQ(putValue(sdInPass500, value), 0);
    EXPECT_EQ(drain(), throughMain);
    EXPECT_EQ(throughMain, (Records{rec(sdOutPass500, bytesOf(value))}));

    // The type is read through the pointer as 16 bits; a refused put is
    // refused alike.
    int16_t unknown = 9999;
    // Only agreement between the two routes is checked here; FailedPutBecomesStickyUntilClose pins
    // the actual code for type 9999.
    EXPECT_EQ(SDMMAIN(sdCmdPut, &unknown, nullptr, nullptr, nullptr),
              SDMPUT(9999, nullptr, nullptr));
}

TEST_F(EntryPointTest, QueryThroughMainIsQueryByValue) {
    int16_t code = sdQueryOptionFlag;
    EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, nullptr, nullptr, nullptr),
              SDMQUERY(sdQueryOptionFlag, nullptr, nullptr, nullptr));

    SdCharFormat a = defaultChar();
    SdCharFormat b = defaultChar();
    b.word102 = 3;
    // Both results start zeroed, so fields the query leaves unwritten compare equal instead of
    // holding stray values.
    SdCharFormat viaMain{};
    SdCharFormat direct{};
    code = sdQueryDiffCharFormat;
    const int16_t mainStatus = SDMMAIN(sdCmdQuery, &code, &a, &b, &viaMain);
    EXPECT_EQ(mainStatus, SDMQUERY(sdQueryDiffCharFormat, &a, &b, &direct));
    EXPECT_EQ(bytesOf(viaMain), bytesOf(direct));
}

TEST_F(EntryPointTest, GetThroughMainPassesTheCallbackAsFifthArgument) {
    uint8_t buffer[16];
    int16_t length = 16;
    int16_t type = 0;
    // With the queue empty, get calls the callback once, finds still nothing queued and answers
    // -1.
    EXPECT_EQ(SDMMAIN(sdCmdGet, buffer, &length, &type, asArgument(countingRefill)), -1)
        << "the callback put nothing";
    EXPECT_EQ(refillCalls, 1);

    ASSERT_EQ(putValue(sdInPass500, 77), 0);
    // The length is read as the buffer's capacity and overwritten with the record's size, here 16
    // in and 4 out, so it is set again before each get.
    length = 16;
    EXPECT_EQ(SDMMAIN(sdCmdGet, buffer, &length, &type, nullptr), 0);
    EXPECT_EQ(type, sdOutPass500);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(sdGetI32(buffer), 77);
}

TEST_F(EntryPointTest, NullCodePointersAreRefused) {
    EXPECT_EQ(SDMMAIN(sdCmdPut, nullptr, nullptr, nullptr, nullptr), sdErrParam);
    EXPECT_EQ(SDMMAIN(sdCmdQuery, nullptr, nullptr, nullptr, nullptr), sdErrParam);
    // Unlike an unknown record type, a null type pointer leaves no sticky error, so the drain
    // below still works and finds the queue empty.
    EXPECT_EQ(sdLibraryContext.stickyError, 0) << "no put was made";
    EXPECT_EQ(drain(), Records{});
}

TEST_F(EntryPointTest, OpenWhileOpenThroughMainIsRefused) {
    SdOpenRecord record = openRecord(emptyFontMapPath());
    EXPECT_EQ(SDMMAIN(sdCmdOpen, &record, nullptr, nullptr, nullptr), sdErrAlreadyOpen);
    // Even a null record answers sdErrAlreadyOpen, so the open state is tested before the record
    // is looked at.
    EXPECT_EQ(SDMMAIN(sdCmdOpen, nullptr, nullptr, nullptr, nullptr), sdErrAlreadyOpen);
}

TEST_F(EntryPointTest, FailedPutBecomesStickyUntilClose) {
    EXPECT_EQ(SDMPUT(9999, nullptr, nullptr), sdErrUnknownRecord);
    Record r;
    // The get repeats the put's error without calling the callback: the sticky error is tested
    // before any refill.
    EXPECT_EQ(getOne(r, 100, countingRefill), sdErrUnknownRecord);
    EXPECT_EQ(refillCalls, 0);
    closePass();
    ASSERT_EQ(openPass(), 0);
    // After close and reopen the answer is -1, the ordinary result for an empty queue, which shows
    // the old error is gone.
    EXPECT_EQ(getOne(r), -1);
}

} // namespace
} // namespace sdtest
