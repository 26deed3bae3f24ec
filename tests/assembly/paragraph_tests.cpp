// Paragraphs, groups and the records they give: placeholders at the begin,
// rewritten at the end wherever they lie; levels inheriting formats.
#include <gtest/gtest.h>

#include "api/context.h"
#include "assembly_harness.h"

namespace sdtest {
namespace {

using Paragraphs = AssemblyPass;

const SdCharFormat kDefChar = defaultChar();
const SdParaFormat kDefPara = defaultPara();

SdParaFormat para201(int16_t v) {
    return paraWith([v](SdParaFormat &f) { f.word201 = v; });
}
SdCharFormat char102(int16_t v) {
    return charWith([v](SdCharFormat &f) { f.word102 = v; });
}

TEST_F(Paragraphs, TextParagraphGetsPlaceholdersAndAForcedCharacterFormat) {
    EXPECT_EQ(streamOf({bare(sdInParaBegin), text("AB"), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(kDefPara), para(kDefPara), baseChar(kDefChar),
                       chr(kDefChar), textRecord("AB"), groupEnd(1)}));
}

TEST_F(Paragraphs, EmptyParagraphWritesNoCharacterFormat) {
    EXPECT_EQ(streamOf({bare(sdInParaBegin), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(kDefPara), para(kDefPara), groupEnd(1)}));
}

TEST_F(Paragraphs, EndRewritesThePlaceholdersWithTheFinalFormats) {
    putAll({bare(sdInParaBegin), text("A")});
    // What the writer would read before the end: the formats at the begin.
    Record first, second, third;
    ASSERT_EQ(getOne(first), 0);
    ASSERT_EQ(getOne(second), 0);
    ASSERT_EQ(getOne(third), 0);
    EXPECT_EQ(second, preStyle(kDefPara));
    EXPECT_EQ(third, para(kDefPara));

    putAll({value(sdInParaWord201, 360), bare(sdInParaEnd)});
    sdLibraryContext.readOffset = 0; // read the cycle again from its start
    EXPECT_EQ(drain(), (Records{groupBegin(1), preStyle(para201(360)), para(para201(360)),
                                baseChar(kDefChar), chr(kDefChar), textRecord("A"),
                                groupEnd(1)}));
}

TEST_F(Paragraphs, DirectFormattingCarriesOverToTheNextParagraph) {
    EXPECT_EQ(streamOf({bare(sdInParaBegin), value(sdInParaWord201, 7),
                        value(sdInCharWord102, 3), bare(sdInParaEnd), bare(sdInParaBegin),
                        text("x"), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(para201(7)), para(para201(7)), groupEnd(1),
                       groupBegin(1), preStyle(para201(7)), para(para201(7)),
                       baseChar(char102(3)), chr(char102(3)), textRecord("x"), groupEnd(1)}));
}

TEST_F(Paragraphs, FormatChangeSplitsTheText) {
    EXPECT_EQ(streamOf({bare(sdInParaBegin), text("A"), value(sdInCharWord102, 5), text("B"),
                        bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(kDefPara), para(kDefPara), baseChar(kDefChar),
                       chr(kDefChar), textRecord("A"), baseChar(char102(5)), chr(char102(5)),
                       textRecord("B"), groupEnd(1)}));
}

TEST_F(Paragraphs, SecondBeginLeavesTheFirstPlaceholdersAsTheyWere) {
    EXPECT_EQ(streamOf({bare(sdInParaBegin), value(sdInParaWord201, 5), bare(sdInParaBegin),
                        value(sdInParaWord201, 6), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(kDefPara), para(kDefPara), groupBegin(1),
                       preStyle(para201(6)), para(para201(6)), groupEnd(1)}));
}

TEST_F(Paragraphs, EndWithoutABeginRewritesNothing) {
    const Bytes payload(544, 0x5A);
    EXPECT_EQ(streamOf({raw(sdInPass1300, payload), bare(sdInParaEnd), bare(sdInParaEnd)}),
              (Records{rec(sdOutPass1300, payload), groupEnd(1), groupEnd(1)}));
}

TEST_F(Paragraphs, EndInALaterCycleRewritesNothing) {
    putAll({bare(sdInParaBegin), value(sdInParaWord201, 9)});
    EXPECT_EQ(drain().size(), 3u); // the stream is emptied: a new cycle begins
    // The new cycle's records lie where the placeholders were.
    const Bytes payload(544, 0x5A);
    EXPECT_EQ(streamOf({raw(sdInPass1300, payload), bare(sdInParaEnd)}),
              (Records{rec(sdOutPass1300, payload), groupEnd(1)}));
    // The level is reset all the same: the next paragraph starts from it.
    EXPECT_EQ(streamOf({bare(sdInParaBegin), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(para201(9)), para(para201(9)), groupEnd(1)}));
}

TEST_F(Paragraphs, NestedParagraphsEachRewriteTheirOwnPlaceholders) {
    const SdParaFormat p1 = para201(1);
    const SdParaFormat p2 = para201(2);
    EXPECT_EQ(streamOf({bare(sdInParaBegin), value(sdInParaWord201, 1), value(sdInGroupBegin, 5),
                        bare(sdInParaBegin), value(sdInParaWord201, 2), text("x"),
                        bare(sdInParaEnd), value(sdInGroupEnd, 5), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(p1), para(p1), baseChar(kDefChar), chr(kDefChar),
                       groupBegin(5), groupBegin(1), preStyle(p2), para(p2), baseChar(kDefChar),
                       chr(kDefChar), textRecord("x"), groupEnd(1), groupEnd(5),
                       groupEnd(1)}));
}

TEST_F(Paragraphs, GroupInheritsFormatsAndTheLevelBelowIsRestored) {
    // The group's text runs on under the format inherited from below; a
    // change inside it is written; after the end, level 0 has seen no
    // change and writes nothing before its text, which joins the text
    // still waiting from the group.
    EXPECT_EQ(streamOf({value(sdInCharWord102, 5), text("A"), value(sdInGroupBegin, 5), text("B"),
                        value(sdInCharWord102, 7), text("C"), value(sdInGroupEnd, 5), text("D"),
                        bare(sdInMarker1201)}),
              (Records{baseChar(char102(5)), chr(char102(5)), textRecord("A"), groupBegin(5),
                       textRecord("B"), baseChar(char102(7)), chr(char102(7)), groupEnd(5),
                       textRecord("CD"), rec(sdOutMarker1201)}));
}

TEST_F(Paragraphs, GroupInsideAParagraphKeepsItsTextTogether) {
    // The begin writes the paragraph's forced format at level 0; the group
    // inherits it and writes none; the end flushes nothing, so the text on
    // both sides of it comes out in one record after the group.
    EXPECT_EQ(streamOf({bare(sdInParaBegin), value(sdInGroupBegin, 5), text("A"),
                        value(sdInGroupEnd, 5), text("B"), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(kDefPara), para(kDefPara), baseChar(kDefChar),
                       chr(kDefChar), groupBegin(5), groupEnd(5), textRecord("AB"),
                       groupEnd(1)}));
}

TEST_F(Paragraphs, GroupBeginWritesAPendingCharacterFormatFirst) {
    EXPECT_EQ(streamOf({text("A"), value(sdInCharWord106, 4), value(sdInGroupBegin, 3)}),
              (Records{textRecord("A"),
                       baseChar(charWith([](SdCharFormat &f) { f.word106 = 4; })),
                       chr(charWith([](SdCharFormat &f) { f.word106 = 4; })), groupBegin(3)}));
}

TEST_F(Paragraphs, GroupEndFlushesNothing) {
    EXPECT_EQ(streamOf({value(sdInGroupBegin, 5), text("x"), value(sdInSetWord301, 1),
                        value(sdInGroupEnd, 5), bare(sdInMarker108)}),
              (Records{groupBegin(5), groupEnd(5), textRecord("x"),
                       settingsRecord(SdDocSettings{0, 1, 0, 0, 0, 0, 0, 0x8000}),
                       rec(sdOutMarker108)}));
}

TEST_F(Paragraphs, GroupInheritsTheParagraphFormats) {
    EXPECT_EQ(streamOf({value(sdInParaWord203, 8), value(sdInGroupBegin, 2), bare(sdInParaBegin),
                        bare(sdInParaEnd), value(sdInGroupEnd, 2), bare(sdInParaBegin),
                        bare(sdInParaEnd)}),
              (Records{groupBegin(2), groupBegin(1),
                       preStyle(paraWith([](SdParaFormat &f) { f.word203 = 8; })),
                       para(paraWith([](SdParaFormat &f) { f.word203 = 8; })), groupEnd(1),
                       groupEnd(2), groupBegin(1),
                       preStyle(paraWith([](SdParaFormat &f) { f.word203 = 8; })),
                       para(paraWith([](SdParaFormat &f) { f.word203 = 8; })), groupEnd(1)}));
}

TEST_F(Paragraphs, LevelListLivesFromBeginToEnd) {
    SdContext &ctx = sdLibraryContext;
    ASSERT_NE(ctx.levelList[0], nullptr); // open gives level 0 one
    putAll({bare(sdInParaBegin), value(sdInCharWord102, 1), value(sdInCharWord103, 2)});
    EXPECT_EQ(sdMemLength(ctx.levelList[0]), 16);
    putAll({value(sdInParaWord201, 1)}); // paragraph puts are not recorded
    EXPECT_EQ(sdMemLength(ctx.levelList[0]), 16);
    putAll({bare(sdInParaEnd)});
    EXPECT_EQ(ctx.levelList[0], nullptr);
    putAll({value(sdInCharWord102, 1)}); // no list: nothing recorded, status 0
    EXPECT_EQ(ctx.levelList[0], nullptr);
}

TEST_F(Paragraphs, BeginReportsAListThatCannotBeMade) {
    // Level 1 has no list and no paragraph ended before: a block is made.
    ASSERT_EQ(putValue(sdInGroupBegin, 7), 0);
    sdFaultFailNth(sdFaultAlloc, 1);
    EXPECT_EQ(put(sdInParaBegin), sdErrNoMemory);
    EXPECT_EQ(sdLibraryContext.levelList[1], nullptr);
}

TEST_F(Paragraphs, BeginReportsAKeptListThatCannotBeEmptied) {
    putAll({bare(sdInParaBegin), value(sdInCharWord102, 1), bare(sdInParaEnd)});
    // The ended paragraph's block is what the next begin empties.
    sdFaultFailNth(sdFaultLock, 1);
    EXPECT_EQ(put(sdInParaBegin), sdErrNoMemory);
    EXPECT_EQ(sdLibraryContext.levelList[0], nullptr);
    sdFaultReset();
    putAll({value(sdInCharWord102, 2)}); // no list: nothing recorded
    EXPECT_EQ(sdLibraryContext.levelList[0], nullptr);
}

TEST_F(Paragraphs, EachParagraphStartsFromAnEmptyList) {
    // Whichever block a begin takes (the level's own, the kept one of an
    // ended paragraph, or a new one), its list holds this paragraph's puts
    // alone.
    SdContext &ctx = sdLibraryContext;
    putAll({bare(sdInParaBegin), value(sdInCharWord102, 1), value(sdInCharWord103, 2),
            bare(sdInParaBegin)});
    EXPECT_EQ(sdMemLength(ctx.levelList[0]), 0); // the level's own, emptied
    putAll({value(sdInCharWord102, 3), bare(sdInParaEnd), value(sdInGroupBegin, 7),
            bare(sdInParaBegin)});
    EXPECT_EQ(sdMemLength(ctx.levelList[1]), 0); // the kept one
    putAll({value(sdInCharWord106, 4), value(sdInGroupBegin, 7), bare(sdInParaBegin)});
    EXPECT_EQ(sdMemLength(ctx.levelList[2]), 0); // a new one
    EXPECT_EQ(sdMemLength(ctx.levelList[1]), 8);
}

// ---------------------------------------------------------------- spool

struct SpillCase {
    const char *name;
    int room; // window bytes left before the paragraph begins
};

class PlaceholdersInTheSpool : public AssemblyPass,
                               public ::testing::WithParamInterface<SpillCase> {};

TEST_P(PlaceholdersInTheSpool, AreRewrittenWhereTheyLie) {
    const Records filler = fillWindowLeaving(GetParam().room);
    putAll({bare(sdInParaBegin), text("A"), value(sdInParaWord201, 42), bare(sdInParaEnd)});
    const SdParaFormat final = para201(42);
    EXPECT_EQ(drain(), concat({filler, Records{groupBegin(1), preStyle(final), para(final),
                                               baseChar(kDefChar), chr(kDefChar),
                                               textRecord("A"), groupEnd(1)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceholdersInTheSpool,
    ::testing::Values(SpillCase{"BothInTheWindow", 6 + 178 + 178},
                      SpillCase{"PreStyleInWindowParaSpilled", 6 + 200},
                      SpillCase{"BothSpilled", 6},
                      SpillCase{"GroupRecordSpilledToo", 0}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
} // namespace sdtest

namespace sdtest {
namespace {

using SpooledParagraph = AssemblyPass;

TEST_F(SpooledParagraph, FailedRewriteIsReportedAfterBothAreTried) {
    const Records filler = fillWindowLeaving(6);
    putAll({bare(sdInParaBegin), value(sdInParaWord201, 42)});
    // The end's seeks: its record 2, the 203 rewrite (made to fail), the 200.
    sdFaultFailNth(sdFaultSeek, 2);
    EXPECT_EQ(put(sdInParaEnd), sdErrSpoolSeek);
    EXPECT_EQ(sdLibraryContext.levelList[0], nullptr); // the end ran to its last step

    sdLibraryContext.stickyError = 0;
    EXPECT_EQ(drain(), concat({filler, Records{groupBegin(1), preStyle(defaultPara()),
                                               para(para201(42)), groupEnd(1)}}));
}

} // namespace
} // namespace sdtest
