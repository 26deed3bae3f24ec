// The overflow spool: spilling, reading back, the temporary file and every
// failure the file layer can give.
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/fileref.h"
#include "stream/spool.h"
#include "stream/stream_fixture.h"

namespace sdtest {
namespace {

namespace fs = std::filesystem;

using SpoolTest = StreamTest;

std::string spoolPath(const SdContext &ctx) {
    char path[256] = {};
    sdFilePath(ctx.spool, path);
    return path;
}

TEST_F(SpoolTest, FirstSpillSetsTheLimitAndLaterRecordsFollowIt) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(100));
    const uint16_t fill = ctx.windowFill;
    appendOk(1300, 200);              // does not fit
    EXPECT_EQ(ctx.windowLimit, fill);
    EXPECT_EQ(ctx.windowFill, fill);
    EXPECT_EQ(ctx.writeOffset, fill + 204);
    appendOk(500, 5);                 // would fit, goes to the spool: 9 bytes
    EXPECT_EQ(ctx.writeOffset, fill + 204 + 9);
    appendOk(1201, 0);
    EXPECT_EQ(ctx.writeOffset, fill + 204 + 9 + 4);
    EXPECT_EQ(ctx.windowFill, fill);
    EXPECT_EQ(readAll(), appended);
}

TEST_F(SpoolTest, SpilledRecordsLieUnpaddedInTheFile) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    appendOk(500, 5);
    appendOk(401, 3);
    const std::string path = spoolPath(ctx);
    // The engine reads them back, so the file holds them both by now.
    EXPECT_EQ(readAll(), appended);
    // Reading the file through the record: header of the second record at 9.
    uint8_t bytes[16] = {};
    ASSERT_EQ(sdFileSeek(ctx.spool, 0, 0), 0);
    ASSERT_EQ(sdFileRead(ctx.spool, bytes, 16), 16);
    EXPECT_EQ(sdGetI16(bytes), 500);
    EXPECT_EQ(sdGetI16(bytes + 2), 5);
    EXPECT_EQ(Bytes(bytes + 4, bytes + 9), appended[appended.size() - 2].payload);
    EXPECT_EQ(sdGetI16(bytes + 9), 401);
    EXPECT_EQ(sdGetI16(bytes + 11), 3);
    EXPECT_EQ(fs::file_size(path), 16u);
}

TEST_F(SpoolTest, TemporaryFileExistsFromTheFirstSpillUntilClose) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(2));
    EXPECT_EQ(ctx.spool, nullptr);
    appendOk(500, 4);
    ASSERT_NE(ctx.spool, nullptr);
    const std::string path = spoolPath(ctx);
    const std::string name = fs::path(path).filename().string();
    ASSERT_EQ(name.size(), 11u) << name;
    EXPECT_EQ(name.substr(0, 3), "$QV");
    EXPECT_EQ(name.substr(7), ".TMP");
    for (char c : name.substr(3, 4)) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
            << name;
    }
    EXPECT_TRUE(fs::exists(path));

    // The file survives the emptying of the stream and is reused.
    readAll();
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    appendOk(500, 4);
    EXPECT_EQ(spoolPath(ctx), path);

    closePass();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ctx.spool, nullptr);
}

TEST_F(SpoolTest, SpilledRecordTooLongForTheBufferLeavesTypeAndLength) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    const Record big = rec(1300, pattern(8, 544));
    ASSERT_EQ(append(big), 0);
    Record r;
    for (size_t i = 0; i + 1 < appended.size(); ++i) ASSERT_EQ(getOne(r), 0);

    const int32_t readOffset = ctx.readOffset;
    Bytes buffer(544, 0);
    int16_t length = 543;
    int16_t type = 77;
    EXPECT_EQ(SDMGET(buffer.data(), &length, &type, nullptr), sdErrBufferTooSmall);
    EXPECT_EQ(type, 77);
    EXPECT_EQ(length, 543);
    EXPECT_EQ(ctx.readOffset, readOffset);

    length = 544;
    ASSERT_EQ(SDMGET(buffer.data(), &length, &type, nullptr), 0);
    EXPECT_EQ(rec(type, buffer), big);
}

TEST_F(SpoolTest, NextCycleWritesTheSpoolFromByteZero) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    for (int i = 0; i < 5; ++i) appendOk(1300, 544);
    ASSERT_EQ(readAll(), appended);
    const auto longSize = fs::file_size(spoolPath(ctx));

    appended.clear();
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(10));
    appendOk(1301, 34);
    EXPECT_EQ(ctx.windowLimit, kWindowSize - 10);
    EXPECT_EQ(ctx.writeOffset, kWindowSize - 10 + 38);
    EXPECT_EQ(fs::file_size(spoolPath(ctx)), longSize) << "never shortened";
    EXPECT_EQ(readAll(), appended) << "leftovers are not read";
}

TEST_F(SpoolTest, CloseWithoutASpillLeavesNoFile) {
    appendOk(500, 4);
    EXPECT_EQ(ctx.spool, nullptr);
    closePass();
    EXPECT_EQ(ctx.spool, nullptr);
}

// ---------------------------------------------------------------- failures

TEST_F(SpoolTest, RecordThatCannotBeAllocatedGivesSpoolCreate) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(20));
    const int32_t liveBefore = sdFaultLiveBlocks();
    sdFaultFailNth(sdFaultAlloc, 1);
    const Bytes payload = pattern(1, 100);
    EXPECT_EQ(sdAppendRecord(ctx, 1300, payload.data(), 100), sdErrSpoolCreate);
    EXPECT_EQ(ctx.spool, nullptr);
    EXPECT_EQ(ctx.windowLimit, kWindowSize) << "nothing changes";
    EXPECT_EQ(ctx.writeOffset, kWindowSize - 20);
    EXPECT_EQ(sdFaultLiveBlocks(), liveBefore);

    appendOk(500, 4);    // still fits in the window
    appendOk(1300, 100); // tries again, spills
    EXPECT_NE(ctx.spool, nullptr);
    EXPECT_EQ(readAll(), appended);
}

TEST_F(SpoolTest, FileThatCannotBeMadeFailsEverySpilledWriteWithSeek) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    sdFaultFailNth(sdFaultCreate, 1);
    const Bytes payload = pattern(1, 10);
    EXPECT_EQ(sdAppendRecord(ctx, 401, payload.data(), 10), sdErrSpoolSeek);
    EXPECT_NE(ctx.spool, nullptr);
    EXPECT_EQ(sdFileHandle(ctx.spool), -1);
    EXPECT_EQ(sdAppendRecord(ctx, 401, payload.data(), 10), sdErrSpoolSeek);
    EXPECT_EQ(ctx.writeOffset, kWindowSize);
    EXPECT_EQ(readAll(), appended) << "the window's records still read back";
}

struct WriteFault {
    const char *name;
    SdFaultOp op;
    int32_t nth;
    int32_t shortTo; // < 0: the call fails
    int16_t expected;
};

class SpilledWriteFault : public StreamTest, public ::testing::WithParamInterface<WriteFault> {};

// The cycle's first spilled record goes straight to the file, so its own put
// tells what went wrong.
TEST_P(SpilledWriteFault, GivesItsStatusAndTheNextSpillTakesThePlace) {
    const WriteFault &f = GetParam();
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    appendOk(1300, 100); // the spool exists
    readAll();
    appended.clear();
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(10)); // the 401 takes 14
    const uint16_t limit = ctx.windowFill;
    const int32_t writeOffset = ctx.writeOffset;

    if (f.shortTo < 0) {
        sdFaultFailNth(f.op, f.nth);
    } else {
        sdFaultShortNth(f.op, f.nth, f.shortTo);
    }
    const Bytes payload = pattern(2, 10);
    EXPECT_EQ(sdAppendRecord(ctx, 401, payload.data(), 10), f.expected);
    EXPECT_EQ(ctx.writeOffset, writeOffset);
    EXPECT_EQ(ctx.windowLimit, limit);

    appendOk(500, 4); // written where the failed one was meant to go
    EXPECT_EQ(ctx.writeOffset, writeOffset + 8);
    EXPECT_EQ(readAll(), appended);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SpilledWriteFault,
    ::testing::Values(WriteFault{"seek", sdFaultSeek, 1, -1, sdErrSpoolSeek},
                      WriteFault{"headerFails", sdFaultWrite, 1, -1, sdErrSpoolWriteHeader},
                      WriteFault{"headerShort", sdFaultWrite, 1, 3, sdErrSpoolWriteHeader},
                      WriteFault{"payloadFails", sdFaultWrite, 2, -1, sdErrSpoolWriteData},
                      WriteFault{"payloadShort", sdFaultWrite, 2, 9, sdErrSpoolWriteData}),
    [](const ::testing::TestParamInfo<WriteFault> &param) { return std::string(param.param.name); });

TEST_F(SpoolTest, FirstSpillFailingAfterCreationKeepsSpoolAndLimit) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(40));
    const uint16_t fill = ctx.windowFill;
    sdFaultFailNth(sdFaultSeek, 1);
    const Bytes payload = pattern(2, 100);
    EXPECT_EQ(sdAppendRecord(ctx, 1300, payload.data(), 100), sdErrSpoolSeek);
    EXPECT_NE(ctx.spool, nullptr);
    EXPECT_EQ(ctx.windowLimit, fill);
    appendOk(500, 4); // fits the window's room, yet the cycle has spilled
    EXPECT_EQ(ctx.writeOffset, fill + 8);
    EXPECT_EQ(readAll(), appended);
}

TEST_F(SpoolTest, RecordEndingBeyondTheOffsetRangeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    appendOk(1300, 100);
    // As if the cycle had spilled almost 2 GiB: a 20-byte record would end
    // one byte past the largest stream offset.
    ctx.writeOffset = INT32_MAX - 23;
    const int32_t writes = sdFaultCallCount(sdFaultWrite);
    const Bytes payload = pattern(2, 20);
    EXPECT_EQ(sdAppendRecord(ctx, 401, payload.data(), 20), sdErrSpoolSeek);
    EXPECT_EQ(ctx.writeOffset, INT32_MAX - 23);
    EXPECT_EQ(sdFaultCallCount(sdFaultWrite), writes) << "nothing written";
    ctx.writeOffset = kWindowSize + 104;
    EXPECT_EQ(readAll(), appended);
}

TEST_F(SpoolTest, RewriteFailureIsTheSpoolStatusAndMovesNothing) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    const int32_t at = ctx.writeOffset;
    appendOk(203, 174);
    const int32_t read = ctx.readOffset;
    const int32_t write = ctx.writeOffset;
    const Bytes payload = pattern(4, 174);
    sdFaultFailNth(sdFaultWrite, 1);
    EXPECT_EQ(sdRewriteRecordAt(ctx, at, 203, payload.data(), 174), sdErrSpoolWriteHeader);
    EXPECT_EQ(ctx.readOffset, read);
    EXPECT_EQ(ctx.writeOffset, write);
    EXPECT_EQ(ctx.windowLimit, kWindowSize);
}

struct ReadFault {
    const char *name;
    SdFaultOp op;
    int32_t nth;
    int32_t shortTo;
    int length; // of the spilled record read back
};

class SpilledReadFault : public StreamTest, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(SpilledReadFault, GivesSpoolReadAndTheReadOffsetStays) {
    const ReadFault &f = GetParam();
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    appendOk(1300, f.length);
    Record r;
    for (size_t i = 0; i + 1 < appended.size(); ++i) ASSERT_EQ(getOne(r), 0);
    const int32_t readOffset = ctx.readOffset;

    if (f.shortTo < 0) {
        sdFaultFailNth(f.op, f.nth);
    } else {
        sdFaultShortNth(f.op, f.nth, f.shortTo);
    }
    EXPECT_EQ(getOne(r, 32767), sdErrSpoolRead);
    EXPECT_EQ(ctx.readOffset, readOffset);
    ASSERT_EQ(getOne(r, 32767), 0) << "a second call reads it";
    EXPECT_EQ(r, appended.back());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SpilledReadFault,
    // The read-ahead takes a record's header and payload in one read, the
    // longest record's too.
    ::testing::Values(ReadFault{"seek", sdFaultSeek, 1, -1, 200},
                      ReadFault{"headerFails", sdFaultRead, 1, -1, 200},
                      ReadFault{"longPayloadFails", sdFaultRead, 1, -1, 32767}),
    [](const ::testing::TestParamInfo<ReadFault> &param) { return std::string(param.param.name); });

// A read the system cuts short is continued: the record comes back whole.
TEST_F(SpoolTest, ReadBackCutShortBySystemIsHandedOutWhole) {
    for (const ReadFault &f : {ReadFault{"headerShort", sdFaultRead, 1, 2, 200},
                               ReadFault{"payloadShort", sdFaultRead, 1, 4 + 199, 200},
                               ReadFault{"longPayloadShortByOne", sdFaultRead, 1, 4 + 32766, 32767}}) {
        SCOPED_TRACE(f.name);
        closePass();
        appended.clear();
        ASSERT_EQ(openPass(), 0);
        ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
        appendOk(1300, f.length);
        Record r;
        for (size_t i = 0; i + 1 < appended.size(); ++i) ASSERT_EQ(getOne(r), 0);
        sdFaultShortNth(f.op, f.nth, f.shortTo);
        ASSERT_EQ(getOne(r, 32767), 0);
        EXPECT_EQ(r, appended.back());
    }
}

TEST_F(SpoolTest, NegativeLengthReadBackIsAReadFailure) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    appendOk(1300, 20);
    Record r;
    for (size_t i = 0; i + 1 < appended.size(); ++i) ASSERT_EQ(getOne(r), 0);
    const uint8_t header[4] = {0x14, 0x05, 0x00, 0x80}; // length -32768
    ASSERT_EQ(sdFileSeek(ctx.spool, 0, 0), 0);
    ASSERT_EQ(sdFileWrite(ctx.spool, header, 4), 4);
    EXPECT_EQ(getOne(r), sdErrSpoolRead);
}

TEST_F(SpoolTest, CloseClosesDeletesAndReleases) {
    ASSERT_NO_FATAL_FAILURE(fillWindowLeaving(0));
    const int32_t live = sdFaultLiveBlocks();
    appendOk(500, 4);
    const int32_t closes = sdFaultCallCount(sdFaultClose);
    const int32_t deletes = sdFaultCallCount(sdFaultDelete);
    sdSpoolClose(ctx);
    EXPECT_EQ(ctx.spool, nullptr);
    EXPECT_EQ(sdFaultLiveBlocks(), live) << "the record and both buffers";
    EXPECT_EQ(sdFaultCallCount(sdFaultClose), closes + 1);
    EXPECT_EQ(sdFaultCallCount(sdFaultDelete), deletes + 1);
    sdSpoolClose(ctx); // nothing left to do
    EXPECT_EQ(sdFaultCallCount(sdFaultClose), closes + 1);
}

} // namespace
} // namespace sdtest
