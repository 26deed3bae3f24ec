// The spool's write-behind and read-ahead buffers: what reaches the file and
// when, rewrites wherever the record lies, and every failure of a write-out.
#include <algorithm>
#include <cstdint>
#include <vector>
#include <string>

#include "platform/fileref.h"
#include "stream/record_stream.h"
#include "stream/spool.h"
#include "stream/stream_fixture.h"

namespace sdtest {
namespace {

class SpoolBuffer : public StreamTest {
protected:
    // The window full, the cycle's first spilled record (straight to the
    // file) made, then buffered records until exactly `room` bytes of the
    // write buffer are left.
    void spillAndFillBufferLeaving(int room) {
        ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
        firstSpilled = appended.size();
        appendOk(1300, 544);
        const int target = kSpoolBufferBytes - room;
        while (target - ctx.spoolWriteLength >= 548 + 4) appendOk(1300, 544);
        const int rest = target - ctx.spoolWriteLength;
        if (rest > 0) {
            ASSERT_GE(rest, 4);
            appendOk(500, rest - 4);
        }
        ASSERT_EQ(ctx.spoolWriteLength, target);
    }

    // The spilled records as the file must hold them: end to end, unpadded,
    // from byte 0.
    Bytes expectedFile() const {
        Bytes bytes;
        int32_t offset = 0;
        for (const Record &r : appended) {
            const int32_t length = static_cast<int32_t>(r.payload.size());
            if (offset >= ctx.windowLimit) {
                const Bytes header = {static_cast<uint8_t>(r.type), static_cast<uint8_t>(r.type >> 8),
                                      static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
                bytes.insert(bytes.end(), header.begin(), header.end());
                bytes.insert(bytes.end(), r.payload.begin(), r.payload.end());
                offset += 4 + length;
            } else {
                offset += 4 + length + (length & 1);
            }
        }
        return bytes;
    }

    // The file's bytes, read through the spool's own open file (no other
    // opener may share it); the engine seeks before each transfer, so the
    // position left here does not matter.
    Bytes fileBytes() const {
        Bytes bytes;
        if (sdFileSeek(ctx.spool, 0, 0) != 0) return bytes;
        std::vector<uint8_t> chunk(32767);
        for (;;) {
            const int16_t got = sdFileRead(ctx.spool, chunk.data(), static_cast<uint16_t>(chunk.size()));
            if (got <= 0) break;
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
            if (got < static_cast<int16_t>(chunk.size())) break;
        }
        return bytes;
    }

    int32_t fileWrites() const { return sdFaultCallCount(sdFaultWrite); }

    size_t firstSpilled = 0; // index in appended of the cycle's first spilled record
};

// ---------------------------------------------------------------- boundary

struct Boundary {
    const char *name;
    int room;     // left in the write buffer
    int length;   // payload of the next record
    bool writesOut;
};

class SpoolBufferBoundary : public SpoolBuffer, public ::testing::WithParamInterface<Boundary> {};

TEST_P(SpoolBufferBoundary, ARecordThatDoesNotFitWritesTheBufferOut) {
    const Boundary &b = GetParam();
    ASSERT_NO_FATAL_FAILURE(spillAndFillBufferLeaving(b.room));
    const int32_t writes = fileWrites();
    appendOk(401, b.length);
    EXPECT_EQ(fileWrites() != writes, b.writesOut);
    EXPECT_EQ(ctx.spoolWriteLength, b.writesOut ? 4 + b.length : kSpoolBufferBytes - b.room + 4 + b.length);
    EXPECT_EQ(readAll(), appended);
    // Once read back, the file holds every spilled record in its place.
    const Bytes file = fileBytes();
    const Bytes want = expectedFile();
    ASSERT_GE(file.size(), want.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(want.size())), want);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, SpoolBufferBoundary,
    ::testing::Values(Boundary{"fitsExactly", 14, 10, false},
                      Boundary{"oneByteOver", 13, 10, true},
                      Boundary{"emptyRecordInTheLastFourBytes", 4, 0, false},
                      Boundary{"fullBuffer", 0, 0, true},
                      Boundary{"longestRecordAfterAFullOne", 0, 32767, true}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(SpoolBuffer, ACycleOfManyBuffersReadsBackWholeAndReusesTheFile) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        appended.clear();
        ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
        // Odd lengths, so records straddle every transfer and buffer edge.
        for (int i = 0; i < 900 - 300 * cycle; ++i) appendOk(1302, 257 + (i % 3));
        EXPECT_EQ(readAll(), appended);
        const Bytes file = fileBytes();
        const Bytes want = expectedFile();
        ASSERT_GE(file.size(), want.size());
        EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(want.size())), want);
    }
}

// ---------------------------------------------------------------- rewrites

TEST_F(SpoolBuffer, RewriteOfABufferedRecordChangesTheBufferedCopy) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    appendOk(1300, 100); // in the file
    const int32_t at = ctx.writeOffset;
    appendOk(203, 174);  // buffered
    appendOk(500, 4);
    const int32_t writes = fileWrites();
    const Bytes payload = pattern(9, 174);
    ASSERT_EQ(sdRewriteRecordAt(ctx, at, 203, payload.data(), 174), 0);
    EXPECT_EQ(fileWrites(), writes) << "nothing went to the file";
    appended[appended.size() - 2] = rec(203, payload);
    EXPECT_EQ(readAll(), appended);
}

TEST_F(SpoolBuffer, RewriteOfARecordInTheFileWritesTheBufferOutFirst) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    const int32_t at = ctx.writeOffset;
    appendOk(203, 174); // the cycle's first spill: in the file
    appendOk(500, 4);   // buffered
    const Bytes payload = pattern(5, 174);
    ASSERT_EQ(sdRewriteRecordAt(ctx, at, 203, payload.data(), 174), 0);
    EXPECT_EQ(ctx.spoolWriteLength, 0) << "written out";
    appended[appended.size() - 2] = rec(203, payload);
    EXPECT_EQ(readAll(), appended);
    const Bytes want = expectedFile();
    const Bytes file = fileBytes();
    ASSERT_GE(file.size(), want.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(want.size())), want);
}

// A record the read-ahead already holds is rewritten in the file: the next
// read must see the new bytes, not the copy read ahead.
TEST_F(SpoolBuffer, ReadAheadNeverHandsOutACopyOlderThanARewrite) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    appendOk(1300, 100);
    const int32_t at = ctx.writeOffset;
    appendOk(203, 174);
    appendOk(500, 4);
    Record r;
    const size_t windowRecords = appended.size() - 3;
    for (size_t i = 0; i <= windowRecords; ++i) ASSERT_EQ(getOne(r), 0); // reads ahead
    const Bytes payload = pattern(6, 174);
    ASSERT_EQ(sdRewriteRecordAt(ctx, at, 203, payload.data(), 174), 0);
    ASSERT_EQ(getOne(r), 0);
    EXPECT_EQ(r, rec(203, payload));
    ASSERT_EQ(getOne(r), 0);
    EXPECT_EQ(r, appended.back());
}

// The host reads part of the cycle, then puts more without a refill.
TEST_F(SpoolBuffer, PutsAfterAReadAheadAreReadInTheirTurn) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    for (int i = 0; i < 20; ++i) appendOk(1302, 258);
    Records got;
    for (size_t i = 0; i < appended.size() - 15; ++i) {
        Record r;
        ASSERT_EQ(getOne(r), 0);
        got.push_back(r);
    }
    for (int i = 0; i < 200; ++i) appendOk(1301, 33 + (i % 2)); // past the read-ahead's end
    const Records rest = readAll();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, appended);
}

// ---------------------------------------------------------------- failures

enum class Trigger { put, get, rewrite };

struct FlushFault {
    const char *name;
    Trigger trigger;
    SdFaultOp op;
    int32_t nth;
    int32_t shortTo; // < 0: the call fails
    int16_t expected;
};

class SpoolFlushFault : public SpoolBuffer, public ::testing::WithParamInterface<FlushFault> {};

// The write-out reports the status the record-by-record writes would have
// given for the first record it did not write whole, from the call that
// started it; that call changes nothing, and once the fault is gone the same
// call succeeds and every record reads back.
TEST_P(SpoolFlushFault, ReportsTheFirstRecordNotWrittenWhole) {
    const FlushFault &f = GetParam();
    ASSERT_NO_FATAL_FAILURE(spillAndFillBufferLeaving(0));
    const int32_t firstSpill = ctx.windowLimit;
    const int32_t readOffset = ctx.readOffset;
    const int32_t writeOffset = ctx.writeOffset;
    Record r;
    if (f.trigger == Trigger::get) {
        while (ctx.readOffset < ctx.windowLimit) ASSERT_EQ(getOne(r), 0);
    }
    const int32_t readBefore = ctx.readOffset;

    if (f.shortTo < 0) {
        sdFaultFailNth(f.op, f.nth);
    } else {
        sdFaultShortNth(f.op, f.nth, f.shortTo);
    }
    const Bytes payload = pattern(3, 544);
    auto run = [&]() -> int16_t {
        switch (f.trigger) {
        case Trigger::put: return sdAppendRecord(ctx, 401, payload.data(), 10);
        case Trigger::get: return getOne(r);
        case Trigger::rewrite: return sdRewriteRecordAt(ctx, firstSpill, 1300, payload.data(), 544);
        }
        return 0;
    };
    EXPECT_EQ(run(), f.expected);
    EXPECT_EQ(ctx.writeOffset, writeOffset);
    EXPECT_EQ(ctx.readOffset, f.trigger == Trigger::get ? readBefore : readOffset);
    EXPECT_EQ(ctx.spoolWriteLength, kSpoolBufferBytes) << "the buffer is kept whole";

    sdFaultReset();
    ASSERT_EQ(run(), 0);
    Records got = readAll();
    switch (f.trigger) {
    case Trigger::put:
        appended.push_back(rec(401, Bytes(payload.begin(), payload.begin() + 10)));
        EXPECT_EQ(got, appended);
        break;
    case Trigger::get:
        got.insert(got.begin(), r);
        EXPECT_EQ(got, Records(appended.begin() + static_cast<long>(firstSpilled), appended.end()));
        break;
    case Trigger::rewrite:
        appended[firstSpilled] = rec(1300, payload);
        EXPECT_EQ(got, appended);
        break;
    }
}

// The buffer holds 548-byte records from its first byte: byte 32767 lies in
// the payload of the 60th, byte 60829 in the header of the 112th, byte 65534
// in the payload of the 120th.
INSTANTIATE_TEST_SUITE_P(
    Faults, SpoolFlushFault,
    ::testing::Values(
        FlushFault{"putSeek", Trigger::put, sdFaultSeek, 1, -1, sdErrSpoolSeek},
        FlushFault{"putWriteRefused", Trigger::put, sdFaultWrite, 1, -1, sdErrSpoolWriteHeader},
        FlushFault{"putCutInAHeader", Trigger::put, sdFaultWrite, 1, 2, sdErrSpoolWriteHeader},
        FlushFault{"putCutInAPayload", Trigger::put, sdFaultWrite, 1, 10, sdErrSpoolWriteData},
        FlushFault{"putCutAtARecordEnd", Trigger::put, sdFaultWrite, 1, 548, sdErrSpoolWriteHeader},
        FlushFault{"putCutDeepInAPayload", Trigger::put, sdFaultWrite, 1, 32767, sdErrSpoolWriteData},
        FlushFault{"putCutInALaterPayload", Trigger::put, sdFaultWrite, 1, 65534, sdErrSpoolWriteData},
        FlushFault{"getSeek", Trigger::get, sdFaultSeek, 1, -1, sdErrSpoolSeek},
        FlushFault{"getCutInAPayload", Trigger::get, sdFaultWrite, 1, 10, sdErrSpoolWriteData},
        FlushFault{"getCutDeepInAHeader", Trigger::get, sdFaultWrite, 1, 60829, sdErrSpoolWriteHeader},
        FlushFault{"rewriteSeek", Trigger::rewrite, sdFaultSeek, 1, -1, sdErrSpoolSeek},
        FlushFault{"rewriteCutInAHeader", Trigger::rewrite, sdFaultWrite, 1, 0, sdErrSpoolWriteHeader}),
    [](const auto &p) { return std::string(p.param.name); });

// A get's write-out failure is that get's result alone, as a read-back
// failure is; a put's becomes the sticky error.
TEST_F(SpoolBuffer, WriteOutFailureOfAGetIsNotStickyButAPutsIs) {
    ASSERT_NO_FATAL_FAILURE(spillAndFillBufferLeaving(0));
    Record r;
    while (ctx.readOffset < ctx.windowLimit) ASSERT_EQ(getOne(r), 0);
    sdFaultFailNth(sdFaultSeek, 1);
    EXPECT_EQ(getOne(r), sdErrSpoolSeek);
    EXPECT_EQ(ctx.stickyError, 0);
    ASSERT_EQ(getOne(r), 0);

    const uint8_t pass401[10] = {};
    auto put401 = [&] { return SDMPUT(sdInPass401, const_cast<uint8_t *>(pass401), nullptr); };
    while (ctx.spoolWriteLength + 14 <= kSpoolBufferBytes) ASSERT_EQ(put401(), 0);
    sdFaultFailNth(sdFaultWrite, 1);
    EXPECT_EQ(put401(), sdErrSpoolWriteHeader);
    EXPECT_EQ(getOne(r), sdErrSpoolWriteHeader);
}

} // namespace
} // namespace sdtest
