// How the put dispatcher, the paragraphs and the groups meet the styles:
// style definition groups collect the puts made in them, a paragraph style
// does not outlive its paragraph, and pending character style records are
// written at the paragraph's end.
#include <gtest/gtest.h>

#include "api/context.h"
#include "assembly_harness.h"

namespace sdtest {
namespace {

using StylesMeetAssembly = AssemblyPass;

Put define(int16_t id, int16_t type, uint16_t flags) {
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = type;
    d.styleFlags = flags;
    return raw(sdInStyleDefine, bytesOf(d));
}
Record defined(int16_t id, int16_t type, uint16_t flags) {
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = type;
    d.styleFlags = flags;
    return rec(sdOutStyleDefinition, bytesOf(d));
}
Record listed(int16_t type, int32_t value) {
    Bytes payload = bytesOf(type);
    const Bytes v = bytesOf(value);
    payload.insert(payload.end(), v.begin(), v.end());
    return rec(sdOutStyleRecord, payload);
}

// A paragraph style 7 that sets word205 to 50.
const SdParaFormat kStyle7 = paraWith([](SdParaFormat &f) { f.word205 = 50; });
SdParaFormat applied7(int16_t word201 = 0) {
    SdParaFormat f = kStyle7;
    f.styleApplied = 1;
    f.styleId = 7;
    f.word201 = word201;
    return f;
}
void defineStyle7() {
    putAll({value(sdInGroupBegin, 10), define(7, 2, 0), value(sdInParaWord205, 50),
            value(sdInGroupEnd, 10)});
    EXPECT_EQ(drain(), (Records{groupBegin(10), defined(7, 2, 0), para(kStyle7), groupEnd(10)}));
}

TEST_F(StylesMeetAssembly, StyleGroupCollectsThePutsMadeInIt) {
    EXPECT_EQ(streamOf({value(sdInGroupBegin, 10), define(3, 2, SD_STYLE_FLAG_BASED_ON),
                        value(sdInParaWord201, 5), value(sdInCharWord102, 3),
                        value(sdInGroupEnd, 10)}),
              (Records{groupBegin(10), defined(3, 2, SD_STYLE_FLAG_BASED_ON), listed(201, 5),
                       listed(102, 3), groupEnd(10)}));
}

TEST_F(StylesMeetAssembly, OrdinaryGroupOfKindTenInsideAStyleGroupCollectsNothing) {
    EXPECT_EQ(streamOf({value(sdInGroupBegin, 10), define(3, 2, SD_STYLE_FLAG_LISTED),
                        value(sdInGroupBegin, 0x1000A), value(sdInParaWord201, 5),
                        value(sdInGroupEnd, 0x1000A), value(sdInParaWord202, 6),
                        value(sdInGroupEnd, 10)}),
              // The style's level starts its current character format from
              // the defaults, so the inner begin writes it out first.
              (Records{groupBegin(10), baseChar(SdCharFormat{}), chr(defaultChar()),
                       groupBegin(10), groupEnd(10), defined(3, 2, SD_STYLE_FLAG_LISTED),
                       listed(202, 6), groupEnd(10)}));
}

TEST_F(StylesMeetAssembly, StyleLevelLeftByAnOrdinaryEndCollectsNoMore) {
    // The style group's level is left with an ordinary end, so the group stays
    // open; a later group of kind 0x1000A lands on the same level and its puts
    // must not be collected into the open entry.  The closing 2(10) then
    // writes the entry with only the record put while its own level was current.
    EXPECT_EQ(streamOf({value(sdInGroupBegin, 10), define(3, 2, SD_STYLE_FLAG_LISTED),
                        value(sdInParaWord201, 5), value(sdInGroupEnd, 5),
                        value(sdInGroupBegin, 0x1000A), value(sdInParaWord202, 6),
                        value(sdInGroupEnd, 10)}),
              (Records{groupBegin(10), groupEnd(5), groupBegin(10),
                       defined(3, 2, SD_STYLE_FLAG_LISTED), listed(201, 5), groupEnd(10)}));
}

TEST_F(StylesMeetAssembly, ParagraphStyleDoesNotCarryOverToTheNextParagraph) {
    defineStyle7();
    EXPECT_EQ(streamOf({bare(sdInParaBegin), value(sdInParaStyleRef, 7), bare(sdInParaEnd),
                        bare(sdInParaBegin), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(defaultPara()), para(applied7()), groupEnd(1),
                       groupBegin(1), preStyle(defaultPara()), para(defaultPara()),
                       groupEnd(1)}));
}

TEST_F(StylesMeetAssembly, GroupBaseIsThePreStyleFormatBelow) {
    // At level 0 a 201 after the style reaches the base but not the
    // pre-style format; the group's paragraphs start from the pre-style one.
    defineStyle7();
    EXPECT_EQ(streamOf({bare(sdInParaBegin), value(sdInParaStyleRef, 7), value(sdInParaWord201, 9),
                        value(sdInGroupBegin, 4), bare(sdInParaBegin), bare(sdInParaEnd),
                        bare(sdInParaBegin), bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(defaultPara()), para(defaultPara()),
                       baseChar(defaultChar()), chr(defaultChar()), groupBegin(4), groupBegin(1),
                       preStyle(defaultPara()), para(applied7(9)), groupEnd(1), groupBegin(1),
                       preStyle(defaultPara()), para(defaultPara()), groupEnd(1)}));
}

TEST_F(StylesMeetAssembly, CharacterStyleLastInAParagraphIsWrittenAtItsEnd) {
    const SdCharFormat bold = charWith([](SdCharFormat &f) { f.attributeBits = 1; });
    putAll({value(sdInGroupBegin, 10), define(5, 1, 0), value(sdInCharSetBits, 1),
            value(sdInGroupEnd, 10)});
    EXPECT_EQ(drain(), (Records{groupBegin(10), defined(5, 1, 0), chr(bold), groupEnd(10)}));
    EXPECT_EQ(streamOf({bare(sdInParaBegin), text("a"), value(sdInCharStyleRef, 5),
                        bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(defaultPara()), para(defaultPara()),
                       baseChar(defaultChar()), chr(defaultChar()), textRecord("a"),
                       baseChar(defaultChar()), idRecord(sdOutCharStyleBegin, 5), chr(bold),
                       groupEnd(1)}));
    // The level is reset to its base formats: text after the paragraph
    // runs on without a new character format.
    EXPECT_EQ(streamOf({text("b"), bare(sdInMarker1201)}),
              (Records{textRecord("b"), rec(sdOutMarker1201)}));
}

TEST_F(StylesMeetAssembly, StyleReferencesAreListedAtTheLevel) {
    SdContext &ctx = sdLibraryContext;
    putAll({bare(sdInParaBegin), value(sdInCharStyleRef, 5), value(sdInParaStyleRef, 6),
            value(sdInCharStyleEnd, 5)});
    // 110 and 216 are listed even for styles that do not exist; 111 is not,
    // it takes the matching 110 out of effect (type 0).
    const uint8_t *list = static_cast<const uint8_t *>(sdMemLock(ctx.levelList[0]));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(sdMemLength(ctx.levelList[0]), 16);
    EXPECT_EQ(Bytes(list, list + 16),
              (Bytes{0, 0, 4, 0, 5, 0, 0, 0, 216, 0, 4, 0, 6, 0, 0, 0}));
    sdMemUnlock(ctx.levelList[0]);
}

TEST_F(StylesMeetAssembly, ParagraphPutAfterAStyleLeavesThePreStyleFormat) {
    // The 201 reaches the current and base formats only; the next paragraph
    // starts from the base, so both its placeholders carry it.
    defineStyle7();
    EXPECT_EQ(streamOf({bare(sdInParaBegin), value(sdInParaStyleRef, 7),
                        value(sdInParaWord201, 720), bare(sdInParaEnd), bare(sdInParaBegin),
                        bare(sdInParaEnd)}),
              (Records{groupBegin(1), preStyle(defaultPara()), para(applied7(720)), groupEnd(1),
                       groupBegin(1),
                       preStyle(paraWith([](SdParaFormat &f) { f.word201 = 720; })),
                       para(paraWith([](SdParaFormat &f) { f.word201 = 720; })),
                       groupEnd(1)}));
}

TEST_F(StylesMeetAssembly, EndWhoseValueIsNotTenEndsAnOrdinaryGroup) {
    // Only the 32-bit value 10 closes a style definition group; the level's
    // own kind does not count.
    EXPECT_EQ(streamOf({value(sdInGroupBegin, 10), define(3, 2, 0), value(sdInGroupEnd, 0x1000A)}),
              (Records{groupBegin(10), groupEnd(10)}));
    EXPECT_EQ(sdLibraryContext.currentLevel, 0);
    EXPECT_EQ(sdLibraryContext.styleCount, 0);
    EXPECT_NE(sdLibraryContext.styleGroupOpen, 0);
}

TEST_F(StylesMeetAssembly, GroupEndBeyondTheLastLevelDoesNotCloseTheStyleGroup) {
    SdContext &ctx = sdLibraryContext;
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    for (int i = 2; i <= 11; ++i) ASSERT_EQ(putValue(sdInGroupBegin, 5), 0);
    ASSERT_EQ(putValue(sdInGroupBegin, 5), sdErrTooDeep);
    // Back to level 11 and nothing else: the style group stays open.
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    EXPECT_EQ(ctx.currentLevel, 11);
    EXPECT_NE(ctx.styleGroupOpen, 0);
    EXPECT_EQ(ctx.styleCount, 0);
    for (int i = 11; i >= 2; --i) ASSERT_EQ(putValue(sdInGroupEnd, 5), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    EXPECT_EQ(ctx.currentLevel, 0);
    EXPECT_EQ(ctx.styleCount, 1);
}

} // namespace
} // namespace sdtest
