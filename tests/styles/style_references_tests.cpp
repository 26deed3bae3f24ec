// Style references in the document: 216, 110 and 111 on the current level,
// and the 201 and 202 records that tell the writer where a character style
// begins and ends.
#include "api/context.h"
#include "styles/style_fixtures.h"

namespace sdtest {
namespace {

constexpr int16_t kStyleA = 10;       // character style: attribute bit 0
constexpr int16_t kStyleSame = 11;    // character style that changes nothing
constexpr int16_t kStyleP = 12;       // paragraph style: word201 = 500
constexpr int16_t kNeverDefined = 99;

class References : public StylePass {
protected:
    void SetUp() override {
        StylePass::SetUp();
        SetUpStyles();
    }
    // The styles every test here refers to.
    static void SetUpStyles() {
        putStyle(styleDefinition(kStyleA, kCharacterStyleType), {valuePut(sdInCharSetBits, 1)});
        putStyle(styleDefinition(kStyleSame, kCharacterStyleType), {});
        putStyle(styleDefinition(kStyleP, kParagraphStyleType), {valuePut(sdInParaWord201, 500)});
        drain();
    }

    static SdCharFormat styledA() {
        SdCharFormat f = defaultChar();
        f.attributeBits = 1;
        return f;
    }
    static SdCharFormat word102(int16_t value) {
        SdCharFormat f = defaultChar();
        f.word102 = value;
        return f;
    }
    static SdParaFormat styledP() {
        SdParaFormat f = defaultPara();
        f.word201 = 500;
        f.styleApplied = 1;
        f.styleId = kStyleP;
        return f;
    }
    // The records a paragraph opens with, placeholders rewritten.
    static Records paragraphStart(const SdParaFormat &preStyle = defaultPara(),
                                  const SdParaFormat &current = defaultPara()) {
        return {kindRecord(sdOutGroupBegin, 1), paraRecord(sdOutPreStyleParaFormat, preStyle),
                paraRecord(sdOutParaFormat, current)};
    }
    static Records charWrite(const SdCharFormat &base, const SdCharFormat &current) {
        return {charRecord(sdOutBaseCharFormat, base), charRecord(sdOutCharFormat, current)};
    }
    static Records charWrite(const SdCharFormat &base, Record styleMark,
                             const SdCharFormat &current) {
        return {charRecord(sdOutBaseCharFormat, base), std::move(styleMark),
                charRecord(sdOutCharFormat, current)};
    }
    static Records join(std::initializer_list<Records> parts) {
        Records out;
        for (const Records &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
};

TEST_F(References, CharacterStyleOnAndOffAroundText) {
    put(sdInParaBegin);
    putText("a");
    putValue(sdInCharStyleRef, kStyleA);
    putText("b");
    EXPECT_EQ(putValue(sdInCharStyleEnd, kStyleA), 0);
    putText("c");
    put(sdInParaEnd);
    EXPECT_EQ(drain(),
              join({paragraphStart(), charWrite(defaultChar(), defaultChar()),
                    {textRecord("a")},
                    charWrite(defaultChar(), idRecord(sdOutCharStyleBegin, kStyleA), styledA()),
                    {textRecord("b")},
                    charWrite(defaultChar(), idRecord(sdOutCharStyleEnd, kStyleA),
                              defaultChar()),
                    {textRecord("c"), kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, StyleThatChangesNothingWaitsForTheParagraphEnd) {
    put(sdInParaBegin);
    putText("a");
    EXPECT_EQ(putValue(sdInCharStyleRef, kStyleSame), 0);
    putText("b");
    put(sdInParaEnd);
    EXPECT_EQ(drain(),
              join({paragraphStart(), charWrite(defaultChar(), defaultChar()),
                    {textRecord("a"), textRecord("b")},
                    charWrite(defaultChar(), idRecord(sdOutCharStyleBegin, kStyleSame),
                              defaultChar()),
                    {kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, StyleThatChangesNothingGoesOutWithTheNextChange) {
    put(sdInParaBegin);
    putText("a");
    putValue(sdInCharStyleRef, kStyleSame);
    putText("b");
    putValue(sdInCharWord102, 5);
    putText("c");
    put(sdInParaEnd);
    EXPECT_EQ(drain(),
              join({paragraphStart(), charWrite(defaultChar(), defaultChar()),
                    {textRecord("a"), textRecord("b")},
                    charWrite(word102(5), idRecord(sdOutCharStyleBegin, kStyleSame), word102(5)),
                    {textRecord("c"), kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, TwoReferencesAndOneRemovalKeepTheSecond) {
    put(sdInParaBegin);
    putValue(sdInCharStyleRef, kStyleA);
    putValue(sdInCharStyleRef, kStyleA);
    putValue(sdInCharStyleEnd, kStyleA);
    putText("x");
    put(sdInParaEnd);
    const Record begin = idRecord(sdOutCharStyleBegin, kStyleA);
    EXPECT_EQ(drain(),
              join({paragraphStart(), charWrite(defaultChar(), begin, styledA()),
                    charWrite(defaultChar(), begin, styledA()),
                    charWrite(defaultChar(), idRecord(sdOutCharStyleEnd, kStyleA), styledA()),
                    {textRecord("x"), kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, RemovalRebuildsFromTheParagraphsOwnFormatting) {
    put(sdInParaBegin);
    putValue(sdInCharWord102, 5);
    putText("a");
    EXPECT_EQ(putValue(sdInCharStyleEnd, kNeverDefined), 0);
    putText("b");
    put(sdInParaEnd);
    EXPECT_EQ(drain(),
              join({paragraphStart(), charWrite(word102(5), word102(5)), {textRecord("a")},
                    charWrite(word102(5), idRecord(sdOutCharStyleEnd, kNeverDefined), word102(5)),
                    {textRecord("b"), kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, RemovalKeepsTheParagraphsColour113) {
    SdCharFormat coloured = defaultChar();
    coloured.colour113 = 0x123456;
    put(sdInParaBegin);
    putValue(sdInCharColour113, 0x123456);
    putValue(sdInCharStyleRef, kStyleA);
    putText("a");
    putValue(sdInCharStyleEnd, kStyleA);
    putText("b");
    put(sdInParaEnd);
    EXPECT_EQ(drain(),
              join({paragraphStart(),
                    charWrite(coloured, idRecord(sdOutCharStyleBegin, kStyleA), styledA()),
                    {textRecord("a")},
                    charWrite(coloured, idRecord(sdOutCharStyleEnd, kStyleA), coloured),
                    {textRecord("b"), kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, ParagraphStyleDropsAPendingCharacterStyleBegin) {
    put(sdInParaBegin);
    putText("a");
    putValue(sdInCharStyleRef, kStyleA);
    EXPECT_EQ(putValue(sdInParaStyleRef, kStyleP), 0);
    putText("b");
    put(sdInParaEnd);
    EXPECT_EQ(drain(), join({paragraphStart(defaultPara(), styledP()),
                             charWrite(defaultChar(), defaultChar()), {textRecord("a")},
                             charWrite(defaultChar(), styledA()),
                             {textRecord("b"), kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, ParagraphStyleDropsAPendingCharacterStyleEnd) {
    put(sdInParaBegin);
    putValue(sdInCharStyleRef, kStyleA);
    putText("a");
    putValue(sdInCharStyleEnd, kStyleA); // a 202 waits
    EXPECT_EQ(putValue(sdInParaStyleRef, kStyleP), 0);
    putText("b");
    put(sdInParaEnd);
    EXPECT_EQ(drain(),
              join({paragraphStart(defaultPara(), styledP()),
                    charWrite(defaultChar(), idRecord(sdOutCharStyleBegin, kStyleA), styledA()),
                    {textRecord("a")}, charWrite(defaultChar(), defaultChar()),
                    {textRecord("b"), kindRecord(sdOutGroupEnd, 1)}}));
}

// A style begin still waiting is written before the text put after it, and
// that text before the new reference or removal takes effect.
TEST_F(References, PendingStyleRecordsGoOutBeforeTheTextThatFollowedThem) {
    for (const int16_t type : {sdInCharStyleRef, sdInCharStyleEnd}) {
        ASSERT_EQ(closePass(), 0);
        ASSERT_EQ(openPass(), 0);
        SetUpStyles();
        put(sdInParaBegin);
        putText("a");
        putValue(sdInCharStyleRef, kStyleSame); // changes nothing: its 201 waits
        putText("b");
        const int16_t second = type == sdInCharStyleRef ? kStyleA : kStyleSame;
        EXPECT_EQ(putValue(type, second), 0);
        putText("c");
        put(sdInParaEnd);
        const Records last =
            type == sdInCharStyleRef
                ? charWrite(defaultChar(), idRecord(sdOutCharStyleBegin, kStyleA), styledA())
                : charWrite(defaultChar(), idRecord(sdOutCharStyleEnd, kStyleSame),
                            defaultChar());
        EXPECT_EQ(drain(),
                  join({paragraphStart(), charWrite(defaultChar(), defaultChar()),
                        {textRecord("a")},
                        charWrite(defaultChar(), idRecord(sdOutCharStyleBegin, kStyleSame),
                                  defaultChar()),
                        {textRecord("b")}, last,
                        {textRecord("c"), kindRecord(sdOutGroupEnd, 1)}}))
            << type;
    }
}

TEST_F(References, RemovalStartsFromTheFormatTheParagraphBeganWith) {
    putValue(sdInCharWord102, 5); // before the paragraph: part of its starting format
    put(sdInParaBegin);
    putValue(sdInCharSetBits, 4);
    putValue(sdInCharStyleRef, kStyleA);
    putText("a");
    putValue(sdInCharStyleEnd, kStyleA);
    putText("b");
    put(sdInParaEnd);
    SdCharFormat direct = word102(5);
    direct.attributeBits = 4;
    // A's captured format replaces the whole character format.
    EXPECT_EQ(drain(),
              join({paragraphStart(),
                    charWrite(direct, idRecord(sdOutCharStyleBegin, kStyleA), styledA()),
                    {textRecord("a")},
                    charWrite(direct, idRecord(sdOutCharStyleEnd, kStyleA), direct),
                    {textRecord("b"), kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, ParagraphStyleReferenceMarksTheParagraphEvenWithoutAParagraphFormat) {
    put(sdInParaBegin);
    EXPECT_EQ(putValue(sdInParaStyleRef, kStyleSame), 0);
    put(sdInParaEnd);
    SdParaFormat marked = defaultPara();
    marked.styleApplied = 1;
    marked.styleId = kStyleSame;
    EXPECT_EQ(drain(), join({paragraphStart(defaultPara(), marked),
                             {kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, UndefinedStylesChangeNothing) {
    put(sdInParaBegin);
    EXPECT_EQ(putValue(sdInParaStyleRef, kNeverDefined), 0);
    EXPECT_EQ(putValue(sdInCharStyleRef, kNeverDefined), 0);
    putText("a");
    put(sdInParaEnd);
    EXPECT_EQ(drain(), join({paragraphStart(), charWrite(defaultChar(), defaultChar()),
                             {textRecord("a"), kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, CharacterStyleAsTheLastThingInAParagraphIsStillWritten) {
    put(sdInParaBegin);
    putValue(sdInCharStyleRef, kStyleA);
    put(sdInParaEnd);
    EXPECT_EQ(drain(),
              join({paragraphStart(),
                    charWrite(defaultChar(), idRecord(sdOutCharStyleBegin, kStyleA), styledA()),
                    {kindRecord(sdOutGroupEnd, 1)}}));
}

TEST_F(References, ReferencesAtALevelWithoutARecordList) {
    // A group entered outside a paragraph has no record list: the
    // references apply, nothing is recorded, and the removal falls back to
    // the level's paragraph-start format (zero in a fresh pass).
    putValue(sdInGroupBegin, 5);
    EXPECT_EQ(putValue(sdInParaStyleRef, kStyleP), 0);
    EXPECT_EQ(putValue(sdInCharStyleRef, kStyleA), 0);
    putText("x");
    EXPECT_EQ(putValue(sdInCharStyleEnd, kStyleA), 0);
    putText("y");
    put(sdInParaBegin);
    put(sdInParaEnd);
    putValue(sdInGroupEnd, 5);
    EXPECT_EQ(drain(),
              join({{kindRecord(sdOutGroupBegin, 5)},
                    charWrite(defaultChar(), idRecord(sdOutCharStyleBegin, kStyleA), styledA()),
                    {textRecord("x")},
                    charWrite(defaultChar(), idRecord(sdOutCharStyleEnd, kStyleA), SdCharFormat{}),
                    {textRecord("y")}, paragraphStart(defaultPara(), styledP()),
                    {kindRecord(sdOutGroupEnd, 1), kindRecord(sdOutGroupEnd, 5)}}));
}

TEST_F(References, ReferencesInsideAStyleDefinitionOnlyGetCollected) {
    putStyle(styleDefinition(20, kParagraphStyleType),
             {valuePut(sdInParaStyleRef, kStyleP), valuePut(sdInCharStyleRef, kStyleA)});
    SdParaFormat para{};
    SdCharFormat chr{};
    ASSERT_EQ(styleQuery(sdQueryStyleParaFormat, 20, &para), 174);
    ASSERT_EQ(styleQuery(sdQueryStyleCharFormat, 20, &chr), 22);
    EXPECT_EQ(bytesOf(para), bytesOf(defaultPara()));
    EXPECT_EQ(bytesOf(chr), bytesOf(defaultChar()));
}

TEST_F(References, ParagraphStyleFromAListChainIsMarkedWithTheReferencedId) {
    putStyle(styleDefinition(21, kParagraphStyleType, SD_STYLE_FLAG_BASED_ON, kStyleP),
             {valuePut(sdInParaWord202, 7)});
    put(sdInParaBegin);
    putValue(sdInParaStyleRef, 21);
    put(sdInParaEnd);
    SdParaFormat expected = styledP();
    expected.word202 = 7;
    expected.styleId = 21;
    Records records = drain();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[records.size() - 2], paraRecord(sdOutParaFormat, expected));
}

TEST_F(References, EachReferenceOfARemovalsReplayIsItsOwnApplication) {
    // Style 31 spends all 4096 nested applications (a list of references
    // to style 32, which references style 33); style 30 comes after it in
    // the paragraph and must still apply when the replay runs.
    constexpr uint16_t kListed = SD_STYLE_FLAG_LISTED;
    putStyle(styleDefinition(33, kCharacterStyleType, kListed), {});
    putStyle(styleDefinition(32, kCharacterStyleType, kListed), {valuePut(sdInCharStyleRef, 33)});
    putStyle(styleDefinition(31, kCharacterStyleType, kListed),
             std::vector<Put>(4095, valuePut(sdInCharStyleRef, 32)));
    putStyle(styleDefinition(30, kCharacterStyleType), {valuePut(sdInCharWord102, 5)});
    drain();

    put(sdInParaBegin);
    putValue(sdInCharStyleRef, 31);
    putValue(sdInCharStyleRef, 30);
    putValue(sdInCharStyleEnd, kNeverDefined);
    putText("x");
    put(sdInParaEnd);
    Records records = drain();
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records[records.size() - 3], charRecord(sdOutCharFormat, word102(5)));
}

TEST_F(References, FailedWriteLeavesTheReferenceUndone) {
    put(sdInParaBegin);
    putValue(sdInCharStyleRef, kStyleSame); // a 201 waits
    // Fill the window so the next record spills, and let the spill fail.
    const uint8_t pass401[10] = {};
    while (sdLibraryContext.windowLimit - sdLibraryContext.windowFill >= 14) {
        ASSERT_EQ(put(sdInPass401, pass401), 0);
    }
    for (SdFaultOp op : {sdFaultAlloc, sdFaultCreate, sdFaultOpen, sdFaultWrite, sdFaultSeek}) {
        sdFaultFailNth(op, 1);
    }
    const SdContext &ctx = sdLibraryContext;
    EXPECT_LT(putValue(sdInCharStyleRef, kStyleA), 0);
    sdFaultReset();
    EXPECT_EQ(ctx.localStyleId[0], kStyleSame);
    EXPECT_EQ(bytesOf(ctx.currentCharFormat[0]), bytesOf(defaultChar()));
}

} // namespace
} // namespace sdtest
