// The record stream's memory window: layout, read-back, the refill
// callback, the sticky error and in-place rewriting.
#include <cstdint>
#include <cstring>

#include "stream/stream_fixture.h"

namespace sdtest {
namespace {

using WindowTest = StreamTest;

TEST_F(WindowTest, RecordsAreLaidEndToEndPaddedToEvenSizes) {
    const Records records{rec(1201), rec(500, pattern(1, 3)), rec(401, pattern(2, 10)),
                          rec(1301, pattern(3, 1))};
    int32_t expectedOffset = 0;
    for (const Record &r : records) {
        ASSERT_EQ(append(r), 0);
        expectedOffset += windowSize(lengthOf(r));
        EXPECT_EQ(ctx.writeOffset, expectedOffset);
        EXPECT_EQ(ctx.windowFill, expectedOffset);
    }
    EXPECT_EQ(ctx.writeOffset, 4 + 8 + 14 + 6);
    EXPECT_EQ(ctx.windowLimit, kWindowSize);

    // Headers at their offsets: type, then the unpadded length.
    EXPECT_EQ(sdGetI16(ctx.sdBufPtr + 4), 500);
    EXPECT_EQ(sdGetI16(ctx.sdBufPtr + 6), 3);
    EXPECT_EQ(sdGetI16(ctx.sdBufPtr + 12), 401);
    EXPECT_EQ(readAll(), records);
}

TEST_F(WindowTest, PadByteIsNotWritten) {
    std::memset(ctx.sdBufPtr, 0xAA, 16);
    ASSERT_EQ(append(rec(500, pattern(1, 3))), 0);
    EXPECT_EQ(ctx.sdBufPtr[7], 0xAA);
}

TEST_F(WindowTest, EmptyPayloadIsDeliveredWithoutTouchingTheBuffer) {
    ASSERT_EQ(append(rec(1201)), 0);
    uint8_t buffer[4] = {9, 9, 9, 9};
    int16_t length = 4;
    int16_t type = 0;
    ASSERT_EQ(SDMGET(buffer, &length, &type, nullptr), 0);
    EXPECT_EQ(type, 1201);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(ctx.readOffset, 4);
}

TEST_F(WindowTest, CapacityMustHoldThePayload) {
    const Record r = rec(401, pattern(4, 10));
    ASSERT_EQ(append(r), 0);

    Bytes buffer(10, 0);
    int16_t length = 9;
    int16_t type = 0;
    EXPECT_EQ(SDMGET(buffer.data(), &length, &type, nullptr), sdErrBufferTooSmall);
    EXPECT_EQ(type, 401);    // tells what is needed
    EXPECT_EQ(length, 10);
    EXPECT_EQ(ctx.readOffset, 0);
    EXPECT_EQ(buffer, Bytes(10, 0));

    length = 10;
    type = 0;
    ASSERT_EQ(SDMGET(buffer.data(), &length, &type, nullptr), 0);
    EXPECT_EQ(rec(type, buffer), r);
    EXPECT_EQ(ctx.readOffset, 14);
}

TEST_F(WindowTest, NullBufferOnlyTellsTheNextRecord) {
    ASSERT_EQ(append(rec(401, pattern(4, 10))), 0);
    int16_t length = 100;
    int16_t type = 0;
    EXPECT_EQ(SDMGET(nullptr, &length, &type, nullptr), sdErrBufferTooSmall);
    EXPECT_EQ(type, 401);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(ctx.readOffset, 0);
}

TEST_F(WindowTest, NullLengthOrTypeIsRefused) {
    ASSERT_EQ(append(rec(401, pattern(4, 10))), 0);
    uint8_t buffer[16];
    int16_t length = 16;
    int16_t type = 0;
    EXPECT_EQ(SDMGET(buffer, nullptr, &type, nullptr), sdErrParam);
    EXPECT_EQ(SDMGET(buffer, &length, nullptr, nullptr), sdErrParam);
    EXPECT_EQ(ctx.readOffset, 0);
    EXPECT_EQ(SDMGET(buffer, &length, &type, nullptr), 0);
}

TEST_F(WindowTest, ExactFitKeepsTheLimitAndTheNextRecordSpills) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(8));
    ASSERT_EQ(append(rec(500, pattern(5, 3))), 0); // 8 bytes padded: fits exactly
    EXPECT_EQ(ctx.windowFill, kWindowSize);
    EXPECT_EQ(ctx.windowLimit, kWindowSize);
    EXPECT_EQ(ctx.spool, nullptr);

    ASSERT_EQ(append(rec(1201)), 0);
    EXPECT_NE(ctx.spool, nullptr);
    EXPECT_EQ(ctx.windowLimit, kWindowSize);
    EXPECT_EQ(ctx.writeOffset, kWindowSize + 4);
    EXPECT_EQ(readAll(), appended);
}

TEST_F(WindowTest, DrainedWithoutCallbackEmptiesTheStream) {
    appendOk(500, 4);
    Record r;
    ASSERT_EQ(getOne(r), 0);
    const int32_t cycle = ctx.streamCycle;
    EXPECT_EQ(getOne(r), -1);
    EXPECT_EQ(ctx.readOffset, 0);
    EXPECT_EQ(ctx.writeOffset, 0);
    EXPECT_EQ(ctx.windowFill, 0);
    EXPECT_EQ(ctx.windowLimit, kWindowSize);
    EXPECT_EQ(ctx.streamCycle, cycle + 1);
}

TEST_F(WindowTest, CycleCountWrapsRoundWhenPolledWithoutEnd) {
    // A host polling a drained stream empties it on every call.
    ctx.streamCycle = INT32_MAX;
    Record r;
    EXPECT_EQ(getOne(r), -1);
    EXPECT_EQ(ctx.streamCycle, INT32_MIN);

    // A paragraph of the new cycle still finds its own placeholders.
    ASSERT_EQ(put(sdInParaBegin), 0);
    ASSERT_EQ(putValue(sdInParaWord201, 360), 0);
    ASSERT_EQ(put(sdInParaEnd), 0);
    const Records got = readAll();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(as<SdParaFormat>(got[2]).word201, 360);
}

TEST_F(WindowTest, StickyErrorComesFirstAndCallsNoCallback) {
    static int calls;
    calls = 0;
    appendOk(500, 4);
    ctx.stickyError = sdErrSpoolSeek;
    Record r;
    EXPECT_EQ(getOne(r, 100, [](int, int, int) { return ++calls, 0; }), sdErrSpoolSeek);
    EXPECT_EQ(getOne(r), sdErrSpoolSeek);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ctx.readOffset, 0);

    ctx.stickyError = sdErrSpoolSeek;
    EXPECT_EQ(getOne(r, 100, [](int, int, int) { return ++calls, 0; }), sdErrSpoolSeek);
    EXPECT_EQ(calls, 0) << "also while the stream is drained";
}

// ---------------------------------------------------------------- refill

// What the refill callback of a test saw and does.
struct RefillScript {
    std::vector<Records> cycles; // what each call appends
    int calls = 0;
    int a = -1, b = -1, c = -1;
    int endResult = 7;           // returned once the cycles are used up
    int32_t cycleSeen = -1;      // the stream cycle while the callback ran
};
RefillScript script;

int scriptedRefill(int a, int b, int c) {
    script.a = a;
    script.b = b;
    script.c = c;
    script.cycleSeen = sdLibraryContext.streamCycle;
    const auto index = static_cast<size_t>(script.calls++);
    if (index >= script.cycles.size()) return script.endResult;
    for (const Record &r : script.cycles[index]) {
        const int16_t status = sdAppendRecord(sdLibraryContext, r.type, r.payload.data(),
                                              lengthOf(r));
        EXPECT_EQ(status, 0);
    }
    return 0;
}

class RefillTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        script = RefillScript{};
    }
    // Gets records until a non-zero status; returns them, the status in `end`.
    Records getUntilEnd(int16_t &end) {
        Records out;
        for (;;) {
            Record r;
            end = getOne(r, 32767, scriptedRefill);
            if (end != 0) return out;
            out.push_back(std::move(r));
        }
    }
};

TEST_F(RefillTest, FirstGetAfterOpenCallsTheCallbackWithSixZeroZero) {
    script.cycles = {{rec(1201)}};
    Record r;
    ASSERT_EQ(getOne(r, 100, scriptedRefill), 0);
    EXPECT_EQ(r, rec(1201));
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(script.a, 6);
    EXPECT_EQ(script.b, 0);
    EXPECT_EQ(script.c, 0);
}

TEST_F(RefillTest, CallbackRunsOnlyWhenTheStreamIsDrained) {
    script.cycles = {{rec(1201), rec(500, pattern(1, 4))}, {rec(1202)}};
    int16_t end = 0;
    const Records got = getUntilEnd(end);
    EXPECT_EQ(end, 7);
    EXPECT_EQ(got, (Records{rec(1201), rec(500, pattern(1, 4)), rec(1202)}));
    EXPECT_EQ(script.calls, 3);
}

TEST_F(RefillTest, EachEmptyingStartsANewCycle) {
    script.cycles = {{rec(1201)}, {rec(1202)}};
    const int32_t before = ctx.streamCycle;
    Record r;
    ASSERT_EQ(getOne(r, 100, scriptedRefill), 0);
    EXPECT_EQ(script.cycleSeen, before + 1);
    ASSERT_EQ(getOne(r, 100, scriptedRefill), 0);
    EXPECT_EQ(script.cycleSeen, before + 2);
}

TEST_F(RefillTest, NonZeroResultIsReturnedAsItsLow16Bits) {
    struct Case {
        int result;
        int16_t expected;
    };
    for (const Case &c : {Case{5, 5}, Case{-1004, -1004}, Case{0x10003, 3}, Case{0x2FFFF, -1},
                          Case{0x8000, -32768}}) {
        script = RefillScript{};
        script.endResult = c.result;
        Record r;
        EXPECT_EQ(getOne(r, 100, scriptedRefill), c.expected) << c.result;
    }
}

TEST_F(RefillTest, ZeroResultWithNothingPutGivesDrained) {
    script.cycles = {{}};
    Record r;
    EXPECT_EQ(getOne(r, 100, scriptedRefill), -1);
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(ctx.readOffset, 0);
    EXPECT_EQ(ctx.writeOffset, 0);
}

TEST_F(RefillTest, ZeroResultWithAHigherWordIsNotZero) {
    // Only the low 16 bits count: 0x10000 is a status of 0.
    static bool called;
    called = false;
    Record r;
    EXPECT_EQ(getOne(r, 100, [](int, int, int) {
                  called = true;
                  sdAppendRecord(sdLibraryContext, 1201, nullptr, 0);
                  return 0x10000;
              }),
              0);
    EXPECT_TRUE(called);
    EXPECT_EQ(r, rec(1201));
}

TEST_F(RefillTest, StickyErrorSetInsideTheCallbackShowsFromTheNextGet) {
    Record r;
    EXPECT_EQ(getOne(r, 100, [](int, int, int) {
                  sdAppendRecord(sdLibraryContext, 1201, nullptr, 0);
                  sdAppendRecord(sdLibraryContext, 1202, nullptr, 0);
                  sdLibraryContext.stickyError = sdErrUnknownRecord;
                  return 0;
              }),
              0);
    EXPECT_EQ(r, rec(1201));
    EXPECT_EQ(getOne(r), sdErrUnknownRecord);
}

TEST_F(RefillTest, CallbackThatClosesThePassEndsTheGet) {
    Record r;
    EXPECT_EQ(getOne(r, 100, [](int, int, int) {
                  closePass();
                  return 0;
              }),
              sdErrNotOpen);
    EXPECT_EQ(getOne(r), sdErrNotOpen);
}

TEST_F(RefillTest, CyclesOfDifferentLengthsReadBackWhole) {
    // Cycle 1 spills far into the spool, cycle 2 spills a little (the spool
    // is written again from byte 0 and its leftovers are never read), cycle 3
    // stays in the window, cycle 4 spills again.
    auto cycle = [](int seed, int records, int length) {
        Records out;
        for (int i = 0; i < records; ++i) {
            const int len = length + (i % 3); // odd and even lengths
            out.push_back(rec(static_cast<int16_t>(400 + i % 3), pattern(seed + i, len)));
        }
        return out;
    };
    script.cycles = {cycle(1, 12, 9001), cycle(2, 70, 997), cycle(3, 5, 11),
                     cycle(4, 3, 32765)};
    int16_t end = 0;
    const Records got = getUntilEnd(end);
    EXPECT_EQ(end, 7);
    Records expected;
    for (const Records &c : script.cycles) expected.insert(expected.end(), c.begin(), c.end());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(script.calls, 5);
}

// ---------------------------------------------------------------- rewrite

struct Snapshot {
    int32_t read, write;
    uint16_t fill, limit;
    bool operator==(const Snapshot &) const = default;
};
Snapshot snapshot(const SdContext &ctx) {
    return {ctx.readOffset, ctx.writeOffset, ctx.windowFill, ctx.windowLimit};
}

TEST_F(WindowTest, RewriteInTheWindowChangesOnlyThatRecord) {
    appendOk(1, 2);
    const int32_t at = ctx.writeOffset;
    appendOk(203, 5);
    appendOk(200, 6);
    Record first;
    ASSERT_EQ(getOne(first), 0); // the read offset has moved

    Bytes before(ctx.sdBufPtr, ctx.sdBufPtr + ctx.windowFill);
    const Snapshot state = snapshot(ctx);
    const Bytes fresh = pattern(99, 5);
    ASSERT_EQ(sdRewriteRecordAt(ctx, at, 209, fresh.data(), 5), 0);
    EXPECT_EQ(snapshot(ctx), state);

    Bytes after(ctx.sdBufPtr, ctx.sdBufPtr + ctx.windowFill);
    std::memcpy(before.data() + at, "\xD1\x00\x05\x00", 4);
    std::memcpy(before.data() + at + 4, fresh.data(), 5);
    EXPECT_EQ(after, before);

    appended[1] = rec(209, fresh);
    EXPECT_EQ(readAll(), (Records{appended[1], appended[2]}));
}

TEST_F(WindowTest, RewriteOfTwoPlaceholdersAcrossTheSpillLands) {
    // The first placeholder is the window's last record, the second the
    // spool's first: both rewrites land, and nothing moves.
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(178 + 100));
    appendOk(1, 96);
    const int32_t at = ctx.writeOffset;
    appendOk(203, 174);
    appendOk(200, 174);
    ASSERT_EQ(at + 178, ctx.windowLimit) << "the second one is the first spilled";
    appendOk(100, 7);

    const Snapshot state = snapshot(ctx);
    const Bytes pre = pattern(50, 174);
    const Bytes current = pattern(51, 174);
    ASSERT_EQ(sdRewriteRecordAt(ctx, at, 203, pre.data(), 174), 0);
    ASSERT_EQ(sdRewriteRecordAt(ctx, at + 178, 200, current.data(), 174), 0);
    EXPECT_EQ(snapshot(ctx), state);

    appended[appended.size() - 3] = rec(203, pre);
    appended[appended.size() - 2] = rec(200, current);
    EXPECT_EQ(readAll(), appended);
}

TEST_F(WindowTest, RewriteInTheSpoolLandsOnItsRecord) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(10));
    appendOk(500, 20); // spills
    const int32_t at = ctx.writeOffset;
    appendOk(203, 5);
    appendOk(200, 6);
    Record r;
    for (size_t i = 0; i + 2 < appended.size(); ++i) ASSERT_EQ(getOne(r), 0);

    const Snapshot state = snapshot(ctx);
    const Bytes fresh = pattern(77, 5);
    ASSERT_EQ(sdRewriteRecordAt(ctx, at, 203, fresh.data(), 5), 0);
    EXPECT_EQ(snapshot(ctx), state);
    EXPECT_EQ(readAll(), (Records{rec(203, fresh), appended.back()}));
}

TEST_F(WindowTest, RewriteRefusesARecordNotWhollyWritten) {
    appendOk(203, 6);
    appendOk(200, 5);
    const Bytes before(ctx.sdBufPtr, ctx.sdBufPtr + ctx.windowFill);
    const Snapshot state = snapshot(ctx);
    const Bytes payload = pattern(3, 40);
    struct Case {
        int32_t offset;
        int16_t length;
    };
    for (const Case &c : {Case{-1, 6}, Case{-10, 2}, Case{12, 6}, Case{0, 40}, Case{20, 0},
                          Case{ctx.writeOffset, 0}, Case{0x7FFFFF00, 6}, Case{INT32_MAX, 6},
                          Case{0, -2}}) {
        EXPECT_EQ(sdRewriteRecordAt(ctx, c.offset, 203, payload.data(), c.length), sdErrParam)
            << c.offset << " " << c.length;
    }
    EXPECT_EQ(Bytes(ctx.sdBufPtr, ctx.sdBufPtr + ctx.windowFill), before);
    EXPECT_EQ(snapshot(ctx), state);
    // The last record, padded, still lies wholly below the write offset.
    EXPECT_EQ(sdRewriteRecordAt(ctx, 10, 200, payload.data(), 5), 0);
}

TEST_F(WindowTest, RewriteRefusesPastTheSpooledRecords) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    appendOk(500, 20);
    const int32_t writesBefore = sdFaultCallCount(sdFaultWrite);
    const Bytes payload = pattern(3, 40);
    EXPECT_EQ(sdRewriteRecordAt(ctx, kWindowSize, 500, payload.data(), 21), sdErrParam);
    EXPECT_EQ(sdRewriteRecordAt(ctx, kWindowSize + 2, 500, payload.data(), 20), sdErrParam);
    EXPECT_EQ(sdRewriteRecordAt(ctx, ctx.writeOffset, 500, payload.data(), 0), sdErrParam);
    EXPECT_EQ(sdFaultCallCount(sdFaultWrite), writesBefore);
    EXPECT_EQ(readAll(), appended);
}

TEST_F(WindowTest, RewriteAfterTheStreamWasEmptiedIsRefused) {
    appendOk(203, 6);
    EXPECT_EQ(readAll().size(), 1u); // drains and empties
    const Bytes payload = pattern(3, 6);
    EXPECT_EQ(sdRewriteRecordAt(ctx, 0, 203, payload.data(), 6), sdErrParam);
}

} // namespace
} // namespace sdtest
