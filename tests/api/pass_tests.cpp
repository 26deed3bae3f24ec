// Opening and closing the pass: the order of the open steps, their failure
// statuses, the clean start of every pass and the complete release at close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/pass.h"
#include "assembly/formats.h"
#include "fonts/font_lists.h"
#include "platform/fault_injection.h"
#include "stream/record_stream.h"
#include "support/engine_harness.h"
#include "support/font_map_builder.h"

namespace sdtest {
namespace {

template <typename T> bool allZero(const T &value) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
    return std::all_of(bytes, bytes + sizeof(T), [](uint8_t b) { return b == 0; });
}

bool sameBytes(const void *a, const void *b, size_t size) { return std::memcmp(a, b, size) == 0; }

std::string missingFontMap() {
    return (std::filesystem::path(scratchDirectory()) / "no-such.map").string();
}

// Every test starts and ends with no pass open and no fault armed.
class PassTest : public ::testing::Test {
protected:
    SdContext &ctx = sdLibraryContext;
    int32_t baselineBlocks = 0;

    void SetUp() override {
        closePass();
        sdFaultReset();
        emptyFontMapPath(); // made before the baseline is taken
        baselineBlocks = sdFaultLiveBlocks();
    }
    void TearDown() override {
        closePass();
        sdFaultReset();
    }
    bool isOpen() {
        int16_t length = 0;
        int16_t type = 0;
        return SDMGET(nullptr, &length, &type, nullptr) != sdErrNotOpen;
    }
    int16_t openWith(int16_t flags, int16_t resolver = 0) {
        return openPass(openRecord(emptyFontMapPath(), flags, resolver));
    }
};

TEST_F(PassTest, OpenGivesAnEmptyStreamAndLevelZeroItsDefaults) {
    ASSERT_EQ(openWith(1), 0);
    EXPECT_TRUE(sdPassIsOpen(ctx));
    EXPECT_NE(ctx.windowBlock, nullptr);
    EXPECT_NE(ctx.sdBufPtr, nullptr);
    EXPECT_EQ(sdMemLength(ctx.windowBlock), kWindowSize);
    EXPECT_EQ(ctx.windowLimit, kWindowSize);
    EXPECT_EQ(ctx.windowFill, 0);
    EXPECT_EQ(ctx.readOffset, 0);
    EXPECT_EQ(ctx.writeOffset, 0);
    EXPECT_EQ(ctx.spool, nullptr);
    EXPECT_EQ(ctx.currentLevel, 0);
    EXPECT_EQ(ctx.stickyError, 0);
    for (const SdCharFormat *f : {&ctx.lastWrittenCharFormat[0], &ctx.currentCharFormat[0],
                                  &ctx.baseCharFormat[0]}) {
        EXPECT_TRUE(sameBytes(f, &kDefaultCharFormat, sizeof(SdCharFormat)));
    }
    EXPECT_TRUE(allZero(ctx.paraStartCharFormat[0])) << "left alone";
    for (const SdParaFormat *f : {&ctx.currentParaFormat[0], &ctx.preStyleParaFormat[0],
                                  &ctx.baseParaFormat[0]}) {
        EXPECT_TRUE(sameBytes(f, &kDefaultParaFormat, sizeof(SdParaFormat)));
    }
    ASSERT_NE(ctx.levelList[0], nullptr);
    EXPECT_EQ(sdMemLength(ctx.levelList[0]), 0);
    ASSERT_NE(ctx.styleTable, nullptr);
    EXPECT_EQ(sdMemLength(ctx.styleTable), 0);
    EXPECT_EQ(ctx.styleCount, 0);
}

TEST_F(PassTest, SecondOpenIsRefusedAndLeavesTheFirstPass) {
    ASSERT_EQ(openWith(3, 5), 0);
    ASSERT_EQ(sdAppendRecord(ctx, 1201, nullptr, 0), 0);
    const MemBlock window = ctx.windowBlock;
    const int32_t live = sdFaultLiveBlocks();

    EXPECT_EQ(openWith(1, 9), sdErrAlreadyOpen);
    EXPECT_EQ(ctx.windowBlock, window);
    EXPECT_EQ(ctx.writeOffset, 4);
    EXPECT_EQ(ctx.keptOptionFlag, 2);
    EXPECT_EQ(ctx.fontResolverValue, 5);
    EXPECT_EQ(sdFaultLiveBlocks(), live);
    EXPECT_EQ(drain(), (Records{rec(1201)}));

    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(openWith(1), 0);
}

TEST_F(PassTest, CloseAlwaysSucceedsAndLeavesTheLibraryClosed) {
    EXPECT_EQ(closePass(), 0) << "nothing open";
    ASSERT_EQ(openWith(1), 0);
    EXPECT_EQ(closePass(), 0);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(ctx.windowBlock, nullptr);
    EXPECT_EQ(ctx.sdBufPtr, nullptr);
    EXPECT_EQ(closePass(), 0) << "twice in a row";
    EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
}

TEST_F(PassTest, CloseClearsTheStickyErrorAndLeavesOffsetsAlone) {
    ASSERT_EQ(openWith(1), 0);
    ASSERT_EQ(sdAppendRecord(ctx, 1201, nullptr, 0), 0);
    ctx.stickyError = sdErrUnknownRecord;
    ctx.currentLevel = 3;
    closePass();
    EXPECT_EQ(ctx.stickyError, 0);
    EXPECT_EQ(ctx.writeOffset, 4);
    EXPECT_EQ(ctx.currentLevel, 3);
}

TEST_F(PassTest, FlagsWithoutBitZeroAreRefusedAfterTheBlocksAreMade) {
    ASSERT_EQ(openWith(3, 7), 0);
    closePass();

    const int32_t opensBefore = sdFaultCallCount(sdFaultOpen);
    EXPECT_EQ(openPass(openRecord(missingFontMap(), 2, 9)), sdErrBadOpen);
    EXPECT_EQ(sdFaultCallCount(sdFaultOpen), opensBefore) << "no font map is loaded";
    EXPECT_TRUE(isOpen());
    EXPECT_NE(ctx.levelList[0], nullptr);
    EXPECT_NE(ctx.styleTable, nullptr);
    EXPECT_EQ(ctx.keptOptionFlag, 2) << "left as it was";
    EXPECT_EQ(ctx.fontResolverValue, 7) << "left as it was";

    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
    EXPECT_EQ(openWith(1), 0);
    EXPECT_EQ(ctx.keptOptionFlag, 0);
    EXPECT_EQ(ctx.fontResolverValue, 0);
}

TEST_F(PassTest, KeptOptionFlagIsBitOneOfTheFlags) {
    struct Case {
        int16_t flags;
        int16_t kept;
    };
    for (const Case &c : {Case{1, 0}, Case{3, 2}, Case{-1, 2}, Case{0x7FFD, 0}}) {
        ASSERT_EQ(openWith(c.flags), 0) << c.flags;
        EXPECT_EQ(ctx.keptOptionFlag, c.kept) << c.flags;
        EXPECT_EQ(SDMQUERY(sdQueryOptionFlag, nullptr, nullptr, nullptr), c.kept) << c.flags;
        closePass();
    }
}

TEST_F(PassTest, FontMapFailureIsOpensStatusAndThePassStaysUsable) {
    const int16_t status = openPass(openRecord(missingFontMap(), 1, -3));
    EXPECT_LT(status, 0);
    EXPECT_NE(status, sdErrBadOpen);
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(ctx.fontResolverValue, -3) << "kept also when the load failed";
    ASSERT_EQ(sdAppendRecord(ctx, 1201, nullptr, 0), 0);
    EXPECT_EQ(drain(), (Records{rec(1201)}));
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
}

TEST_F(PassTest, PathFillingItsWholeFieldIsNotReadBeyondTheRecord) {
    // The record alone on the heap, so a read past its end is caught by the
    // sanitizer build.
    std::vector<uint8_t> bytes(sizeof(SdOpenRecord), 'q');
    sdPutI16(1, bytes.data() + 4);
    sdPutI16(0, bytes.data() + 134);
    const int16_t status = SDMMAIN(sdCmdOpen, bytes.data(), nullptr, nullptr, nullptr);
    EXPECT_LT(status, 0) << "no such file";
    EXPECT_NE(status, sdErrBadOpen);
    EXPECT_TRUE(isOpen());
}

// What the public header promises: whatever an open answered, the close
// after it leaves nothing open and nothing held, and the next open succeeds.
// Only an open that made nothing leaves no pass behind.
TEST_F(PassTest, CloseAfterEveryRefusedOpenEndsWhatItLeftOpen) {
    const std::string missing = missingFontMap();
    const std::string malformed = writeScratchFile(Bytes(12, 0)); // table count 0
    struct Case {
        const char *what;
        SdOpenRecord record;
        SdFaultOp fault; // sdFaultOpCount: none
        int32_t nth;
        int16_t status;
        bool leftOpen;
    };
    const Case cases[] = {
        {"no option bit 0", openRecord(emptyFontMapPath(), 2), sdFaultOpCount, 0, sdErrBadOpen, true},
        {"missing font map", openRecord(missing), sdFaultOpCount, 0, sdErrFileNotFound, true},
        {"malformed font map", openRecord(malformed), sdFaultOpCount, 0, sdErrFontMapFormat, true},
        {"no memory for the window", openRecord(emptyFontMapPath()), sdFaultAlloc, 1,
         sdErrNoMemory, false},
        {"no memory for a font list", openRecord(emptyFontMapPath()), sdFaultAlloc, 2,
         sdErrNoMemory, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault != sdFaultOpCount) sdFaultFailNth(c.fault, c.nth);
        EXPECT_EQ(openPass(c.record), c.status);
        sdFaultReset();
        EXPECT_EQ(isOpen(), c.leftOpen);
        EXPECT_EQ(openWith(1), c.leftOpen ? sdErrAlreadyOpen : 0);
        EXPECT_EQ(closePass(), 0);
        EXPECT_FALSE(isOpen());
        EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
        EXPECT_EQ(openWith(1), 0);
        EXPECT_EQ(closePass(), 0);
    }
    // An open while a pass is open leaves that pass; the close ends it.
    ASSERT_EQ(openWith(1), 0);
    EXPECT_EQ(openWith(1), sdErrAlreadyOpen);
    EXPECT_EQ(closePass(), 0);
    EXPECT_FALSE(isOpen());
    // With no pass at all, close does nothing and answers 0.
    EXPECT_EQ(closePass(), 0);
}

TEST_F(PassTest, NullOpenRecordIsRefusedAndNothingOpens) {
    EXPECT_EQ(SDMMAIN(sdCmdOpen, nullptr, nullptr, nullptr, nullptr), sdErrParam);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
}

TEST_F(PassTest, ExtraOpenArgumentsAreIgnored) {
    SdOpenRecord record = openRecord(emptyFontMapPath(), 3, 4);
    int junk = 0;
    EXPECT_EQ(SDMMAIN(sdCmdOpen, &record, &junk, &junk, &junk), 0);
    EXPECT_EQ(ctx.keptOptionFlag, 2);
    EXPECT_EQ(ctx.fontResolverValue, 4);
    EXPECT_EQ(drain(), Records{});
}

// ---------------------------------------------------------------- failures

// Allocations a pass makes for its two font lists.
int32_t fontListAllocations() {
    static SdContext scratch;
    sdFaultReset();
    sdInitFontLists(scratch);
    const int32_t count = sdFaultCallCount(sdFaultAlloc);
    sdReleaseFontLists(scratch);
    sdFaultReset();
    return count;
}

TEST_F(PassTest, WindowThatCannotBeAllocatedLeavesThePassClosed) {
    sdFaultFailNth(sdFaultAlloc, 1);
    EXPECT_EQ(openWith(1), sdErrNoMemory);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
    EXPECT_EQ(openWith(1), 0);
}

TEST_F(PassTest, WindowThatCannotBeLockedLeavesThePassClosed) {
    // sdMemAlloc itself pins the block once to store its length.
    MemBlock probe = sdMemAlloc(0);
    const int32_t allocLocks = sdFaultCallCount(sdFaultLock);
    sdMemFree(probe);
    sdFaultReset();

    sdFaultFailNth(sdFaultLock, allocLocks + 1);
    EXPECT_EQ(openWith(1), sdErrNoMemory);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(ctx.windowBlock, nullptr);
    EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
}

TEST_F(PassTest, EmptyBlockThatCannotBeAllocatedLeavesThePassOpen) {
    const int32_t fontLists = fontListAllocations();
    struct Case {
        const char *step;
        int32_t nth;
        bool levelListMade;
        bool defaultsCopied;
    };
    std::vector<Case> cases{{"level list", 2 + fontLists, false, true},
                            {"style table", 3 + fontLists, true, true}};
    if (fontLists > 0) cases.push_back({"font lists", 2, false, false});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        sdFaultReset();
        sdFaultFailNth(sdFaultAlloc, c.nth);
        EXPECT_EQ(openWith(1), sdErrNoMemory);
        EXPECT_TRUE(isOpen());
        EXPECT_EQ(ctx.levelList[0] != nullptr, c.levelListMade);
        EXPECT_EQ(ctx.styleTable, nullptr);
        EXPECT_EQ(sameBytes(&ctx.currentCharFormat[0], &kDefaultCharFormat,
                            sizeof(SdCharFormat)),
                  c.defaultsCopied);
        EXPECT_EQ(openWith(1), sdErrAlreadyOpen);
        EXPECT_EQ(closePass(), 0);
        EXPECT_FALSE(isOpen());
        EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
    }
}

// ---------------------------------------------------------------- clean start

TEST_F(PassTest, OpenStartsFromZeroWhateverTheLastPassLeft) {
    ASSERT_EQ(openWith(3, 6), 0);
    // Leave behind everything a pass can hold that open does not set.
    ctx.docSettings.word301 = 9;
    ctx.docSettings.settingFlags = kSettingsPending | 1;
    for (size_t level = 0; level < kLevelCount; ++level) {
        ctx.forcedFormat[level] = 1;
        ctx.localStyleFlags[level] = kLocalStyleBeginPending;
        ctx.localStyleId[level] = 12;
        ctx.groupKind[level] = 10;
        ctx.placeholderOffset[level] = 400;
        ctx.paraStartCharFormat[level].word102 = 5;
        ctx.currentCharFormat[level].word106 = 5;
        ctx.baseParaFormat[level].word201 = 5;
        ctx.paragraphOpen[level] = 1;
        ctx.paragraphCycle[level] = 3;
    }
    ctx.textCount = 3;
    ctx.textBuffer.fill('z');
    ctx.styleGroupLevel = 4;
    ctx.applyDepth = 2;
    ctx.applyChain[1] = 8;
    ctx.applyCount = 11;
    ctx.streamCycle = 40;
    closePass();

    // A refused open keeps the option flag and the resolver value only.
    ASSERT_EQ(openWith(0, 1), sdErrBadOpen);
    EXPECT_EQ(ctx.keptOptionFlag, 2);
    EXPECT_EQ(ctx.fontResolverValue, 6);
    EXPECT_TRUE(allZero(ctx.docSettings));
    EXPECT_TRUE(allZero(ctx.forcedFormat));
    EXPECT_TRUE(allZero(ctx.localStyleFlags));
    EXPECT_TRUE(allZero(ctx.localStyleId));
    EXPECT_TRUE(allZero(ctx.groupKind));
    EXPECT_TRUE(allZero(ctx.placeholderOffset));
    EXPECT_TRUE(allZero(ctx.paraStartCharFormat));
    EXPECT_TRUE(allZero(ctx.paragraphOpen));
    EXPECT_TRUE(allZero(ctx.paragraphCycle));
    EXPECT_TRUE(allZero(ctx.textBuffer));
    EXPECT_EQ(ctx.textCount, 0);
    EXPECT_EQ(ctx.styleGroupOpen, 0);
    EXPECT_EQ(ctx.styleGroupLevel, 0);
    EXPECT_EQ(ctx.applyDepth, 0);
    EXPECT_TRUE(allZero(ctx.applyChain));
    EXPECT_EQ(ctx.applyCount, 0);
    EXPECT_EQ(ctx.streamCycle, 0);
    for (size_t level = 1; level < kLevelCount; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(ctx.levelList[level], nullptr);
        // Cleared formats are zero bytes, not the defaults.
        EXPECT_TRUE(allZero(ctx.currentCharFormat[level]));
        EXPECT_TRUE(allZero(ctx.baseParaFormat[level]));
    }
    EXPECT_TRUE(sameBytes(&ctx.currentCharFormat[0], &kDefaultCharFormat, sizeof(SdCharFormat)));
    EXPECT_TRUE(sameBytes(&ctx.baseParaFormat[0], &kDefaultParaFormat, sizeof(SdParaFormat)));
}

// ---------------------------------------------------------------- release

TEST_F(PassTest, CloseReleasesEveryBlockAndFileOfThePass) {
    ASSERT_EQ(openWith(1), 0);
    // A spool, and a record list held at every level.
    while (ctx.spool == nullptr) {
        std::vector<uint8_t> payload(30000, 1);
        ASSERT_EQ(sdAppendRecord(ctx, 1300, payload.data(), 30000), 0);
    }
    char spoolPath[256] = {};
    sdFilePath(ctx.spool, spoolPath);
    for (size_t level = 1; level < kLevelCount; ++level) {
        ctx.levelList[level] = sdMemAlloc(static_cast<int32_t>(level));
    }
    ASSERT_GT(sdFaultLiveBlocks(), baselineBlocks + 12);

    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
    EXPECT_FALSE(std::filesystem::exists(spoolPath));
    for (MemBlock list : ctx.levelList) EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ctx.styleTable, nullptr);
    EXPECT_EQ(ctx.spool, nullptr);
}

TEST_F(PassTest, CloseReleasesWhatUnfinishedGroupsAndParagraphsHold) {
    ASSERT_EQ(openWith(1), 0);
    // A paragraph, a group with a paragraph inside and a style definition
    // group, none of them ended.
    ASSERT_EQ(put(sdInParaBegin), 0);
    ASSERT_EQ(putValue(sdInGroupBegin, 5), 0);
    ASSERT_EQ(put(sdInParaBegin), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 3), 0);
    ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    SdStyleDefinition definition{};
    definition.styleId = 4;
    definition.styleType = 2;
    definition.styleFlags = SD_STYLE_FLAG_LISTED;
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    ASSERT_EQ(putValue(sdInParaWord201, 7), 0);
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks);
}

} // namespace
} // namespace sdtest
