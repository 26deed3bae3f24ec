// A put whose append fails: the steps before the failed append have taken
// effect, the later ones have not run.  The window is filled first, so every
// record goes to the spool, whose seeks the fault injector makes fail: the
// seek of the cycle's first spilled record, which goes straight to the file,
// or that of the write-out a record overflowing the spool's buffer starts.
#include <gtest/gtest.h>

#include "api/context.h"
#include "assembly_harness.h"

namespace sdtest {
namespace {

class FailedAppend : public AssemblyPass {
protected:
    SdContext &ctx = sdLibraryContext;
    Records filler;

    void SetUp() override {
        AssemblyPass::SetUp();
        filler = fillWindowLeaving(0);
    }
    // The stream as it stands, read past the sticky error the test checked.
    Records streamPastTheFailure() {
        ctx.stickyError = 0;
        return drain();
    }
};

TEST_F(FailedAppend, GroupEndHasLoweredTheLevelAlready) {
    ASSERT_EQ(putValue(sdInGroupBegin, 5), 0);
    const Records spoolFiller = fillSpoolBufferLeaving(0);
    sdFaultFailNth(sdFaultSeek, 1);
    EXPECT_EQ(putValue(sdInGroupEnd, 5), sdErrSpoolSeek);
    EXPECT_EQ(ctx.currentLevel, 0);
    EXPECT_EQ(ctx.stickyError, sdErrSpoolSeek);
    EXPECT_EQ(streamPastTheFailure(), concat({filler, Records{groupBegin(5)}, spoolFiller}));
}

TEST_F(FailedAppend, GroupBeginHasRaisedTheLevelButNotSetItUp) {
    ctx.groupKind[1] = 0;
    sdFaultFailNth(sdFaultSeek, 1);
    EXPECT_EQ(putValue(sdInGroupBegin, 5), sdErrSpoolSeek);
    EXPECT_EQ(ctx.currentLevel, 1);
    EXPECT_EQ(ctx.groupKind[1], 0);
}

TEST_F(FailedAppend, TextFlushLosesTheTextAndEndsTheHandling) {
    putAll({text("AB")}); // waits: nothing has changed outside a paragraph
    sdFaultFailNth(sdFaultSeek, 1);
    EXPECT_EQ(put(sdInMarker1201), sdErrSpoolSeek);
    EXPECT_EQ(ctx.textCount, 0);
    ctx.stickyError = 0;
    putAll({bare(sdInMarker1202)});
    EXPECT_EQ(streamPastTheFailure(), concat({filler, Records{rec(sdOutMarker1202)}}));
}

TEST_F(FailedAppend, SettingsFlushKeepsThePendingBit) {
    putAll({value(sdInSetWord301, 3)});
    sdFaultFailNth(sdFaultSeek, 1);
    EXPECT_EQ(put(sdInMarker108), sdErrSpoolSeek);
    EXPECT_EQ(ctx.docSettings.settingFlags, kSettingsPending);
    ctx.stickyError = 0;
    // The next settings flush writes them; the failed marker never came out.
    putAll({bare(sdInMarker109)});
    EXPECT_EQ(streamPastTheFailure(),
              concat({filler, Records{settingsRecord(SdDocSettings{0, 3, 0, 0, 0, 0, 0, 0x8000}),
                                      rec(sdOutMarker109)}}));
}

TEST_F(FailedAppend, CharacterFormatWriteKeepsWhatItHadWritten) {
    const SdCharFormat bold = charWith([](SdCharFormat &f) { f.attributeBits = 1; });
    putAll({value(sdInCharSetBits, 1)});
    ctx.localStyleId[0] = 4;
    ctx.localStyleFlags[0] = static_cast<int16_t>(kLocalStyleBeginPending | kLocalStyleEndPending);

    // 104 and 201 go out, the 202 does not: it finds the buffer full.
    const Records spoolFiller = fillSpoolBufferLeaving(26 + 6);
    sdFaultFailNth(sdFaultSeek, 1);
    const uint8_t byte[2] = {'x', 0};
    EXPECT_EQ(put(sdInText, byte), sdErrSpoolSeek);
    EXPECT_EQ(ctx.localStyleFlags[0], kLocalStyleEndPending);
    EXPECT_EQ(ctx.lastWrittenCharFormat[0].attributeBits, 0u);
    EXPECT_EQ(ctx.textCount, 0); // the byte was not stored

    // The next text finishes the write: the 202 still pending forces it.
    ctx.stickyError = 0;
    putAll({text("y"), bare(sdInMarker1201)});
    EXPECT_EQ(streamPastTheFailure(),
              concat({filler, spoolFiller, Records{baseChar(bold), idRecord(sdOutCharStyleBegin, 4),
                                      baseChar(bold), idRecord(sdOutCharStyleEnd, 4), chr(bold),
                                      textRecord("y"), rec(sdOutMarker1201)}}));
}

TEST_F(FailedAppend, ParagraphWithoutItsPlaceholdersIsNotRewritten) {
    // Record 1 goes out, the 203 finds the buffer full.
    const Records spoolFiller = fillSpoolBufferLeaving(6);
    sdFaultFailNth(sdFaultSeek, 1);
    EXPECT_EQ(put(sdInParaBegin), sdErrSpoolSeek);
    ctx.stickyError = 0;
    EXPECT_EQ(put(sdInParaEnd), 0);
    EXPECT_EQ(streamPastTheFailure(),
              concat({filler, spoolFiller, Records{groupBegin(1), groupEnd(1)}}));
}

TEST_F(FailedAppend, ParagraphEndWhoseRecordTwoFailsKeepsTheParagraph) {
    putAll({bare(sdInParaBegin), value(sdInParaWord201, 8), value(sdInCharWord102, 2)});
    ctx.currentCharFormat[0].word103 = 99; // as a character style would leave it
    const Records spoolFiller = fillSpoolBufferLeaving(0);
    sdFaultFailNth(sdFaultSeek, 1);
    EXPECT_EQ(put(sdInParaEnd), sdErrSpoolSeek);
    // Neither rewritten nor reset, and the level keeps its list.
    EXPECT_EQ(ctx.currentCharFormat[0].word103, 99);
    EXPECT_NE(ctx.levelList[0], nullptr);
    EXPECT_EQ(streamPastTheFailure(),
              concat({filler,
                      Records{groupBegin(1), preStyle(defaultPara()), para(defaultPara())},
                      spoolFiller}));
}

} // namespace
} // namespace sdtest
