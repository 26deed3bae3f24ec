// The put dispatcher: pass-through records and markers with their lengths
// and flushing, refusals, the level counter outside its range and the
// sticky error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fonts/font_lists.h"

#include "api/context.h"
#include "assembly_harness.h"

namespace sdtest {
namespace {

using Dispatcher = AssemblyPass;

// The step of 13 is odd, so the bytes repeat only after 256 positions, and a payload that was
// shifted or cut short does not compare equal. The sum wraps to a byte: seed 1300 starts at 20 and
// goes on with 33, 46.
Bytes pattern(size_t length, int seed) {
    Bytes b(length);
    for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// The stream is unreadable once a put failed; these look at what the put
// left behind instead.
struct Snapshot {
    int32_t writeOffset;
    int16_t textCount;
    int16_t level;
    uint16_t settingFlags;
    // Compares member by member, so one EXPECT_EQ covers written bytes, waiting text, level and
    // setting flags together. A field added here is compared too, but snapshot() must fill it in
    // the same position.
    bool operator==(const Snapshot &) const = default;
};
Snapshot snapshot() {
    const SdContext &ctx = sdLibraryContext;
    return {ctx.writeOffset, ctx.textCount, ctx.currentLevel, ctx.docSettings.settingFlags};
}
// Reads the stream as it stands, past a sticky error the test has checked.
Records drainPastStickyError() {
    Record probe;
    // A get returns the sticky error before it gives a record, so this probe takes nothing from
    // the stream. Calling the helper without a failed put before it fails here, and the probe
    // would then swallow the first record.
    EXPECT_LT(getOne(probe), 0);
    sdLibraryContext.stickyError = 0;
    return drain();
}

// ------------------------------------------------------------ pass-through

struct CopyCase {
    // The type that is put and the type expected in the stream can differ, as with 600 coming out
    // as 601 and 108 as 102. A length of 0 stands for a marker, which is put without a payload.
    int16_t input;
    int16_t output;
    size_t length;
    bool flushesText;
    bool flushesSettings;
};

class PassThrough : public AssemblyPass, public ::testing::WithParamInterface<CopyCase> {};

// Text and a changed setting are left waiting, then the record under test is put, then marker 108,
// which flushes both. Where the copy lands shows what it flushed itself: before the text if
// nothing, between text and settings if text only, after both if both.
TEST_P(PassThrough, CopiesThePayloadAndFlushesOnlyWhatItMust) {
    const CopyCase &c = GetParam();
    const Bytes payload = pattern(c.length, c.input);
    const SdDocSettings settings{0, 7, 0, 0, 0, 0, 0, 0x8000};
    putAll({text("A"), value(sdInSetWord301, 7),
            c.length == 0 ? bare(c.input) : raw(c.input, payload), bare(sdInMarker108)});

    Records expected;
    const Record copied = rec(c.output, c.length == 0 ? Bytes{} : payload);
    // Exactly one of the three conditional pushes may run for a row. A row that flushes settings
    // but not text would expect the copy twice, so flushesSettings may be true only together with
    // flushesText.
    if (!c.flushesText) expected.push_back(copied);
    expected.push_back(textRecord("A"));
    if (c.flushesText && !c.flushesSettings) expected.push_back(copied);
    expected.push_back(settingsRecord(settings));
    if (c.flushesSettings) expected.push_back(copied);
    expected.push_back(rec(sdOutMarker108));
    EXPECT_EQ(drain(), expected);
}

// The test name is built from the input type, and gtest needs unique names within a suite, so each
// input type can have one row here.
INSTANTIATE_TEST_SUITE_P(
    Records, PassThrough,
    ::testing::Values(CopyCase{401, 401, 10, false, false}, CopyCase{500, 500, 4, false, false},
                      CopyCase{600, 601, 26, false, false},
                      CopyCase{1200, 1200, 450, true, true},
                      CopyCase{1300, 1300, 544, true, false},
                      CopyCase{1301, 1301, 34, false, false},
                      CopyCase{1302, 1302, 258, false, false},
                      CopyCase{108, 102, 0, true, true}, CopyCase{109, 103, 0, true, true},
                      CopyCase{1201, 1201, 0, true, false},
                      CopyCase{1202, 1202, 0, true, false}),
    [](const auto &p) { return "In" + std::to_string(p.param.input); });

// The first two bytes hold a count, low byte first, and the record is 16 + 2 * count bytes long.
// Count 5 gives 26 and count 0 gives 16. Count 16375 (0x3FF7) gives 32766, while one more would
// give 32768, past what a signed 16-bit length can hold.
TEST_F(Dispatcher, Record400TakesItsLengthFromItsCount) {
    Bytes five = pattern(26, 1);
    five[0] = 5;
    five[1] = 0;
    Bytes none = pattern(16, 2);
    none[0] = 0;
    none[1] = 0;
    Bytes most = pattern(16 + 2 * 16375, 3);
    most[0] = 0xF7; // 16375
    most[1] = 0x3F;
    EXPECT_EQ(streamOf({raw(sdInPass400, five), raw(sdInPass400, none), raw(sdInPass400, most)}),
              (Records{rec(sdOutPass400, five), rec(sdOutPass400, none),
                       rec(sdOutPass400, most)}));
}

// The put takes a descriptor with a length and a pointer, and the stream gets the bytes pointed
// at, not the descriptor. A null pointer is accepted when the length is 0. Neither record flushes
// text, so "T" comes out after both, when marker 1201 flushes it.
TEST_F(Dispatcher, Record601PassesTheNamedDataThroughAs600) {
    const Bytes data = {0xA1, 0xB2, 0xC3};
    SdDataDescriptor three{3, data.data()};
    SdDataDescriptor empty{0, nullptr};
    putAll({text("T"), raw(sdInData601, bytesOf(three)), raw(sdInData601, bytesOf(empty)),
            bare(sdInMarker1201)});
    EXPECT_EQ(drain(), (Records{rec(sdOutData601, data), rec(sdOutData601), textRecord("T"),
                                rec(sdOutMarker1201)}));
}

// The text put writes the character format at once but keeps "A" waiting. The seven records that
// follow do not flush it, so they land between the format and its text, and the paragraph end
// finally writes "A".
TEST_F(Dispatcher, PassThroughInsideAParagraphOvertakesTheWaitingText) {
    Bytes none = pattern(16, 4);
    none[0] = 0;
    none[1] = 0;
    const Bytes p401 = pattern(10, 5), p500 = pattern(4, 6), p600 = pattern(26, 7);
    const Bytes p1301 = pattern(34, 8), p1302 = pattern(258, 9), data = {0xD1, 0xD2};
    const SdDataDescriptor two{2, data.data()};
    EXPECT_EQ(streamOf({bare(sdInParaBegin), text("A"), raw(sdInPass400, none),
                        raw(sdInPass401, p401), raw(sdInPass500, p500), raw(sdInPass600, p600),
                        raw(sdInData601, bytesOf(two)), raw(sdInPass1301, p1301),
                        raw(sdInPass1302, p1302), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(defaultPara()), para(defaultPara()),
                       baseChar(defaultChar()), chr(defaultChar()), rec(sdOutPass400, none),
                       rec(sdOutPass401, p401), rec(sdOutPass500, p500),
                       rec(sdOutPass600, p600), rec(sdOutData601, data),
                       rec(sdOutPass1301, p1301), rec(sdOutPass1302, p1302), textRecord("A"),
                       groupEnd(1)}));
}

TEST_F(Dispatcher, OddPayloadsTakeAPadByteInTheWindow) {
    const Bytes data = {1, 2, 3};
    const SdDataDescriptor three{3, data.data()};
    ASSERT_EQ(put(sdInData601, bytesOf(three).data()), 0);
    // A 4-byte record header, 3 data bytes and 1 pad byte make 8, so the next record starts at an
    // even offset.
    EXPECT_EQ(sdLibraryContext.writeOffset, 4 + 3 + 1);
    const SdObjectHeader header{5, 3};
    ASSERT_EQ(put(sdInObject, &header, data.data()), 0);
    // The object's payload is its 6-byte header plus 3 data bytes, 9 in all, which again needs a
    // pad byte: 8 + 4 + 9 + 1 = 22. The records drained below have lengths 3 and 9, so the pad is
    // not part of the payload.
    EXPECT_EQ(sdLibraryContext.writeOffset, 8 + 4 + 9 + 1);
    Bytes object = bytesOf(header);
    object.insert(object.end(), data.begin(), data.end());
    EXPECT_EQ(drain(), (Records{rec(sdOutData601, data), rec(sdOutObject, object)}));
}

// ------------------------------------------------------------ refusals

TEST_F(Dispatcher, UnknownTypesChangeNothing) {
    // The waiting "A" gives the snapshot something to lose: a refused put that flushed text would
    // change both textCount and writeOffset. The final drain is empty because the text is still
    // waiting and has not become a record.
    putAll({text("A")});
    const Snapshot before = snapshot();
    for (int16_t type : std::initializer_list<int16_t>{0, 5, 101, 112, 212, 217, 311, 1000, 1004, 1101, 1601, -1, 32767}) {
        // A real 600-byte buffer is passed so that the refusal must come from the type and not
        // from a null payload. From the second type on, the pass already carries a sticky error,
        // and each put is still judged by itself.
        EXPECT_EQ(put(type, Bytes(600, 0).data()), sdErrUnknownRecord) << type;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(drainPastStickyError(), Records{});
}

struct LimitCase {
    const char *name;
    int16_t type;
    Bytes payload;
    // Passes null as the second data argument instead of kSomeData, for the cases where that
    // argument is what is missing.
    bool nullExtra;
};

class OutOfLimits : public AssemblyPass, public ::testing::WithParamInterface<LimitCase> {};

// Builds the 16-byte fixed part of a 400 record with the count stored low byte first. For -1 both
// bytes become 0xFF; for 16376 they are 0xF8 and 0x3F. No items follow, so the put has to refuse
// the count before it reads past these bytes.
Bytes count400(int16_t n) {
    Bytes b(16, 0);
    b[0] = static_cast<uint8_t>(n);
    b[1] = static_cast<uint8_t>(n >> 8);
    return b;
}
Bytes object(int16_t n) {
    SdObjectHeader h{0x11223344, n};
    return bytesOf(h);
}
// Far shorter than some lengths the cases claim, such as 32762. That works because a refused put
// must not read the data.
const uint8_t kSomeData[4] = {1, 2, 3, 4};

TEST_P(OutOfLimits, IsRefusedBeforeAnythingIsFlushedOrWritten) {
    const LimitCase &c = GetParam();
    // Pending work of three kinds is set up: text, a setting and a character format change. A put
    // that flushed before checking its arguments would move writeOffset, textCount or the setting
    // flags and break the comparison below.
    putAll({text("A"), value(sdInSetWord301, 1), value(sdInCharWord102, 9)});
    const Snapshot before = snapshot();
    EXPECT_EQ(put(c.type, c.payload.data(), c.nullExtra ? nullptr : kSomeData), sdErrParam);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(sdLibraryContext.stickyError, sdErrParam);
}

// The upper limits sit just past a signed 16-bit length: 16 + 2 * 16376 = 32768 for the count, and
// 6 + 32762 = 32768 for the object with its header. The two data-missing cases claim a positive
// length with a null pointer; length 0 with null is accepted elsewhere in these tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfLimits,
    ::testing::Values(
        LimitCase{"CountNegative", sdInPass400, count400(-1), false},
        LimitCase{"CountTooLarge", sdInPass400, count400(16376), false},
        LimitCase{"DataLengthNegative", sdInData601,
                  bytesOf(SdDataDescriptor{-1, kSomeData}), false},
        LimitCase{"DataMissing", sdInData601, bytesOf(SdDataDescriptor{3, nullptr}), false},
        LimitCase{"ObjectNegative", sdInObject, object(-1), false},
        LimitCase{"ObjectTooLarge", sdInObject, object(32762), false},
        LimitCase{"ObjectDataMissing", sdInObject, object(2), true},
        LimitCase{"FillKindMissing", sdInFontFill, Bytes{1, 0}, true}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Dispatcher, NullPayloadIsRefusedWhereOneIsNeeded) {
    const Snapshot before = snapshot();
    for (int16_t type : std::initializer_list<int16_t>{1, 2, 100, 102, 104, 110, 111, 201, 208, 209, 213, 216, 218, 301, 400,
                         401, 500, 600, 601, 1001, 1002, 1003, 1005, 1100, 1200, 1300, 1301, 1302,
                         1600}) {
        // The second argument is valid here, so for types that use it the refusal can come only
        // from the null payload.
        EXPECT_EQ(put(type, nullptr, kSomeData), sdErrParam) << type;
    }
    EXPECT_EQ(snapshot(), before);
}

// Flag 1 is set and then cleared, so the settings record shows bit 0 alone beside 0x8000. Marker
// 108 flushes it, and the later markers write no second one. The object's header says 0 data
// bytes, so it needs no data argument.
TEST_F(Dispatcher, RecordsWithoutPayloadNeedNone) {
    EXPECT_EQ(streamOf({bare(sdInParaBegin), bare(sdInTabsClear), bare(sdInSetFlag0),
                        bare(sdInSetFlag1), bare(sdInClearFlag1), bare(sdInParaEnd),
                        bare(sdInMarker108), bare(sdInMarker109), bare(sdInMarker1201),
                        bare(sdInMarker1202), raw(sdInObject, object(0))}),
              (Records{groupBegin(1), preStyle(defaultPara()), para(defaultPara()), groupEnd(1),
                       settingsRecord(SdDocSettings{0, 0, 0, 0, 0, 0, 0, 0x8001}),
                       rec(sdOutMarker108), rec(sdOutMarker109), rec(sdOutMarker1201),
                       // the empty paragraph left its forced write for the object
                       rec(sdOutMarker1202), baseChar(defaultChar()), chr(defaultChar()),
                       rec(sdOutObject, object(0))}));
}

// A style definition put at level 0 returns 0 and adds no record to the stream.
TEST_F(Dispatcher, StyleDefinitionOutsideAGroupIsAccepted) {
    SdStyleDefinition definition{};
    definition.styleId = 3;
    EXPECT_EQ(put(sdInStyleDefine, &definition), 0);
    EXPECT_EQ(drain(), Records{});
}

// ------------------------------------------------------------ levels

TEST_F(Dispatcher, TwelfthGroupIsTooDeepAndOnlyAGroupEndComesBack) {
    // Opens kinds 21 to 31, which takes the level from 0 to 11, the deepest one that can be used.
    for (int i = 1; i <= 11; ++i) ASSERT_EQ(putValue(sdInGroupBegin, 20 + i), 0);
    EXPECT_EQ(sdLibraryContext.currentLevel, 11);
    EXPECT_EQ(putValue(sdInCharWord102, 4), 0);
    const int32_t writeBefore = sdLibraryContext.writeOffset;

    // The pending change is written; the group is not.
    EXPECT_EQ(putValue(sdInGroupBegin, 12), sdErrTooDeep);
    // The counter moves to 12 although the group was refused, so the caller's matching end still
    // brings it back to 11. The offset grows by the two character format records, 26 bytes each,
    // and by nothing for the group.
    EXPECT_EQ(sdLibraryContext.currentLevel, 12);
    EXPECT_EQ(sdLibraryContext.writeOffset, writeBefore + 26 + 26);

    const Snapshot deep = snapshot();
    const uint8_t textByte[2] = {'x', 0};
    EXPECT_EQ(put(sdInText, textByte), sdErrTooDeep);
    EXPECT_EQ(put(sdInParaBegin), sdErrTooDeep);
    EXPECT_EQ(put(sdInParaEnd), sdErrTooDeep);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrTooDeep);
    EXPECT_EQ(putValue(sdInSetWord301, 1), sdErrTooDeep);
    EXPECT_EQ(put(0), sdErrTooDeep); // before the type is even looked at
    // A group end passes the depth check, so its null payload is what gets refused. The counter
    // must stay at 12, since this end was not carried out.
    EXPECT_EQ(put(sdInGroupEnd), sdErrParam);
    EXPECT_EQ(snapshot(), deep);

    // The low 16 bits of 0x1000A are 10, and this end is written as an ordinary groupEnd(10), as
    // the drained records show.
    EXPECT_EQ(putValue(sdInGroupEnd, 0x1000A), 0); // any kind, even 10
    EXPECT_EQ(sdLibraryContext.currentLevel, 11);
    EXPECT_EQ(putValue(sdInGroupEnd, 31), 0);
    EXPECT_EQ(sdLibraryContext.currentLevel, 10);

    const Records records = drainPastStickyError();
    // Eleven begins, the two format records written by the refused twelfth begin, and the two
    // ends. The last begin has kind 20 + 11 = 31.
    ASSERT_EQ(records.size(), 11u + 2 + 2);
    EXPECT_EQ(records[10], groupBegin(31));
    EXPECT_EQ(records[11].type, sdOutBaseCharFormat);
    EXPECT_EQ(records[12].type, sdOutCharFormat);
    EXPECT_EQ(records[13], groupEnd(10));
    EXPECT_EQ(records[14], groupEnd(31));
}

// Unlike the level that is too deep, this state has no way back: below zero both a begin and an
// end are refused, and the counter stays at -1. The end that caused it is still written to the
// stream.
TEST_F(Dispatcher, GroupEndBelowLevelZeroIsUnbalancedAndEverythingAfterIsRefused) {
    EXPECT_EQ(putValue(sdInGroupEnd, 3), sdErrUnbalanced);
    EXPECT_EQ(sdLibraryContext.currentLevel, -1);
    const Snapshot below = snapshot();
    const uint8_t textByte[2] = {'x', 0};
    EXPECT_EQ(put(sdInText, textByte), sdErrUnbalanced);
    EXPECT_EQ(putValue(sdInGroupBegin, 3), sdErrUnbalanced);
    EXPECT_EQ(putValue(sdInGroupEnd, 3), sdErrUnbalanced);
    EXPECT_EQ(put(sdInParaEnd), sdErrUnbalanced);
    EXPECT_EQ(put(0), sdErrUnbalanced);
    // Here the level is checked before the payload, so a null payload gives sdErrUnbalanced and
    // not the sdErrParam seen at level 12.
    EXPECT_EQ(put(sdInGroupEnd), sdErrUnbalanced);
    EXPECT_EQ(snapshot(), below);
    EXPECT_EQ(drainPastStickyError(), Records{groupEnd(3)}); // still appended
}

// 0x20005 is written as kind 5 and 0x70009 as kind 9. The end's kind is taken from its own value
// and need not match the begin.
TEST_F(Dispatcher, GroupKindTakesTheLow16Bits) {
    EXPECT_EQ(streamOf({value(sdInGroupBegin, 0x20005), value(sdInGroupEnd, 0x70009)}),
              (Records{groupBegin(5), groupEnd(9)}));
}

TEST_F(Dispatcher, KindTenEndWithoutAStyleGroupIsAnOrdinaryEnd) {
    // A begin whose low 16 bits are 10 opens an ordinary group of kind 10.
    const SdCharFormat c5 = charWith([](SdCharFormat &f) { f.word102 = 5; });
    // The end of kind 10 finds no style group, so it just closes the level. It flushes no text,
    // and level 0 has no format change of its own, so "A" and "B" leave as one record after the
    // group end.
    EXPECT_EQ(streamOf({value(sdInGroupBegin, 0x1000A), value(sdInCharWord102, 5), text("A"),
                        value(sdInGroupEnd, 10), text("B"), bare(sdInMarker108)}),
              (Records{groupBegin(10), baseChar(c5), chr(c5), groupEnd(10), textRecord("AB"),
                       rec(sdOutMarker108)}));
    EXPECT_EQ(sdLibraryContext.currentLevel, 0);
    EXPECT_EQ(sdLibraryContext.styleCount, 0);
}

// ------------------------------------------------------------ sticky error

TEST_F(Dispatcher, NegativeStatusSticksUntilClose) {
    putAll({text("A"), bare(sdInMarker1201)});
    EXPECT_EQ(put(0), sdErrUnknownRecord);
    putAll({text("B")}); // later puts are still handled
    Record r;
    EXPECT_EQ(getOne(r), sdErrUnknownRecord);
    EXPECT_EQ(getOne(r), sdErrUnknownRecord);
    // Marker 1201 had already flushed "A", so the one waiting character is "B", put after the
    // failure. The sticky error blocks reading but not putting.
    EXPECT_EQ(sdLibraryContext.textCount, 1);
}

// A new pass has no tab stops, so there is nothing at 720 to remove. The plain -1 sticks just like
// the named error codes, as any negative put status does.
TEST_F(Dispatcher, TabRemovalOfAnAbsentStopFailsAndSticks) {
    const int32_t position = 720;
    EXPECT_EQ(put(sdInTabRemove, &position), -1);
    EXPECT_EQ(sdLibraryContext.stickyError, -1);
}

TEST_F(Dispatcher, CharacterPutsAreRecordedUntilTheListIsFull) {
    SdContext &ctx = sdLibraryContext;
    // Each put adds an 8-byte entry, so 4095 of them fill 32760 bytes. One more would make 32768,
    // past a signed 16-bit length.
    for (int i = 0; i < 4095; ++i) ASSERT_EQ(putValue(sdInCharWord102, i), 0);
    ASSERT_EQ(sdMemLength(ctx.levelList[0]), 32760);
    // The change is made; the list cannot take it.
    EXPECT_EQ(putValue(sdInCharWord103, 77), sdErrNoMemory);
    EXPECT_EQ(ctx.currentCharFormat[0].word103, 77);
    EXPECT_EQ(ctx.baseCharFormat[0].word103, 77);
    EXPECT_EQ(sdMemLength(ctx.levelList[0]), 32760);
}

TEST_F(Dispatcher, CharacterPutsChangeCurrentAndBaseAndAreListed) {
    SdContext &ctx = sdLibraryContext;
    putAll({value(sdInCharSetBits, 0x21), value(sdInCharByte114, 0x7F)});
    EXPECT_EQ(ctx.currentCharFormat[0].attributeBits, 0x21u);
    EXPECT_EQ(ctx.baseCharFormat[0].attributeBits, 0x21u);
    EXPECT_EQ(ctx.baseCharFormat[0].byte114, 0x7F);
    const uint8_t *list = static_cast<const uint8_t *>(sdMemLock(ctx.levelList[0]));
    ASSERT_NE(list, nullptr);
    // Two entries of 8 bytes: the put type, the number 4, then the value in four bytes, each low
    // byte first. A byte-sized value such as 0x7F still takes the full four bytes.
    EXPECT_EQ(Bytes(list, list + 16),
              (Bytes{104, 0, 4, 0, 0x21, 0, 0, 0, 114, 0, 4, 0, 0x7F, 0, 0, 0}));
    sdMemUnlock(ctx.levelList[0]);
}

TEST_F(Dispatcher, ParagraphPutsSkipThePreStyleFormatOfAStyledParagraph) {
    SdContext &ctx = sdLibraryContext;
    ctx.currentParaFormat[0].styleApplied = 1; // as a paragraph style leaves it
    ASSERT_EQ(putValue(sdInParaWord201, 720), 0);
    EXPECT_EQ(ctx.currentParaFormat[0].word201, 720);
    EXPECT_EQ(ctx.baseParaFormat[0].word201, 720);
    EXPECT_EQ(ctx.preStyleParaFormat[0].word201, 0);
}

TEST_F(Dispatcher, TabPutStatusIsThatOfTheLastFormatTouched) {
    SdContext &ctx = sdLibraryContext;
    SdTabStop stop{};
    stop.position = 720;
    ASSERT_EQ(put(sdInTabSet, &stop), 0);
    // The current format has lost its stop (as a style replacing it would);
    // the base and pre-style formats still hold theirs.
    ctx.currentParaFormat[0].tabCount = 0;
    // The removal fails on the current format, but the base and pre-style formats are handled
    // after it and succeed. The last result, 0, replaces the earlier failure, so nothing sticks.
    const int32_t position = 720;
    EXPECT_EQ(put(sdInTabRemove, &position), 0);
    EXPECT_EQ(ctx.baseParaFormat[0].tabCount, 0);
    EXPECT_EQ(ctx.preStyleParaFormat[0].tabCount, 0);
    EXPECT_EQ(ctx.stickyError, 0);
}

// The status of a 209 is that of the last format it touched: the pre-style
// one, or the base one when the current format carries a paragraph style.
struct TabRemovalCase {
    const char *name;
    bool styled;
    bool inCurrent, inBase, inPreStyle; // which formats hold the stop at 720
    int16_t status;
};

class TabRemovalStatus : public AssemblyPass,
                         public ::testing::WithParamInterface<TabRemovalCase> {};

// The position is written in both cases, so with a count of 0 a matching stop lies just outside
// the list. A removal that ignored tabCount would find it and report success wrongly.
void holdStop(SdParaFormat &format, bool holds) {
    format.tabs[0].position = 720;
    format.tabCount = holds ? 1 : 0;
}

// The formats are handled in the order current, base, pre-style, and a failure in one does not
// stop the next. The formats are set directly because puts would keep them in step and could not
// make them differ.
TEST_P(TabRemovalStatus, ComesFromTheLastFormatTouched) {
    const TabRemovalCase &c = GetParam();
    SdContext &ctx = sdLibraryContext;
    holdStop(ctx.currentParaFormat[0], c.inCurrent);
    holdStop(ctx.baseParaFormat[0], c.inBase);
    holdStop(ctx.preStyleParaFormat[0], c.inPreStyle);
    ctx.currentParaFormat[0].styleApplied = c.styled ? 1 : 0;

    const int32_t position = 720;
    EXPECT_EQ(put(sdInTabRemove, &position), c.status);
    EXPECT_EQ(ctx.currentParaFormat[0].tabCount, 0);
    EXPECT_EQ(ctx.baseParaFormat[0].tabCount, 0);
    // A styled paragraph leaves its pre-style format alone.
    EXPECT_EQ(ctx.preStyleParaFormat[0].tabCount, c.styled && c.inPreStyle ? 1 : 0);
}

// In BaseLacksIt the base fails but the pre-style removal after it succeeds, giving 0. In
// StyledBaseLacksIt the pre-style format is skipped, so the base comes last and its -1 is the
// status, while the pre-style stop stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabRemovalStatus,
    ::testing::Values(TabRemovalCase{"AllHoldIt", false, true, true, true, 0},
                      TabRemovalCase{"PreStyleLacksIt", false, true, true, false, -1},
                      TabRemovalCase{"BaseLacksIt", false, true, false, true, 0},
                      TabRemovalCase{"StyledBaseLacksIt", true, true, false, true, -1},
                      TabRemovalCase{"StyledPreStyleLacksIt", true, true, true, false, 0},
                      TabRemovalCase{"StyledCurrentLacksIt", true, false, true, true, 0}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
} // namespace sdtest

namespace sdtest {
namespace {

// ------------------------------------------------------------ fonts

class FontPuts : public ::testing::Test {
protected:
    void SetUp() override {
        sdFaultReset();
        // A non-zero resolver value: a declared font without a used font of
        // its name stays unresolved.
        ASSERT_EQ(openPass(openRecord(emptyFontMapPath(), 1, 1)), 0);
    }
    // gtest runs this even when the ASSERT in SetUp fails. Faults are reset again so that none
    // stays armed for the next test.
    void TearDown() override {
        closePass();
        sdFaultReset();
    }
};

SdFontRecord font(int16_t id, const char *name) {
    SdFontRecord r{};
    r.fontId = id;
    std::snprintf(r.body.name, sizeof r.body.name, "%s", name);
    // The entry length is 13 plus the name's length without its terminator: "Courier" gives 20. It
    // is taken from the full argument, so names passed here must fit body.name, where snprintf
    // would cut a longer one.
    r.body.entryLength = static_cast<int16_t>(13 + std::strlen(name));
    return r;
}

TEST_F(FontPuts, UnresolvedFontGivesZeroAndNoStickyError) {
    SdFontRecord declared = font(3, "Nowhere Sans");
    ASSERT_EQ(put(sdInFontDeclare, &declared), 0);
    // Calls the resolver directly to show that it does report -1. The put below must turn that
    // into 0, because a negative status would stick and block every later read.
    ASSERT_EQ(sdResolveFont(sdLibraryContext, 3), -1); // what the resolver reports
    const int16_t id = 3;
    EXPECT_EQ(put(sdInFontResolve, &id), 0);
    EXPECT_EQ(sdLibraryContext.stickyError, 0);
}

TEST_F(FontPuts, ResolvedIdIsThePutStatusAndNegativeIdsStick) {
    SdFontRecord declared = font(3, "Courier");
    SdFontRecord used = font(9, "Courier");
    ASSERT_EQ(put(sdInFontDeclare, &declared), 0);
    ASSERT_EQ(put(sdInFontUse, &used), 0);
    const int16_t id = 3;
    // Font 3 was declared and font 9 is used under the same name, so 3 resolves to 9. The put
    // returns that id as a positive status, which callers must not take for an error.
    EXPECT_EQ(put(sdInFontResolve, &id), 9);
    EXPECT_EQ(sdLibraryContext.stickyError, 0);
    const int16_t negative = -2;
    EXPECT_EQ(put(sdInFontResolve, &negative), sdErrBadFontId);
    EXPECT_EQ(sdLibraryContext.stickyError, sdErrBadFontId);
}

} // namespace
} // namespace sdtest
