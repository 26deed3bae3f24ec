// Style definition groups: what a style captures or lists, the records it
// reaches the writer as, finding styles, and groups out of place.
#include <functional>
#include <optional>
#include <string>

#include "api/context.h"
#include "styles/style_fixtures.h"

namespace sdtest {
namespace {

// One style definition group and what it must give.
struct CaptureCase {
    // Becomes the last part of the test name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest requires.
    std::string name;
    // Compared whole with the definition record read back; its styleId is also the id the queries
    // ask for.
    SdStyleDefinition definition;
    // Records the group receives ahead of its definition, when the style's type and flags are not
    // known yet.
    std::vector<Put> beforeDefinition;
    // Records the group receives once the definition is in.
    std::vector<Put> records;
    // Empty means that no record 200 may appear and that the query gives 0 and a zeroed struct.
    std::optional<SdParaFormat> capturedPara; // record 200 and query 1101
    // Separate from capturedPara because a paragraph style can capture one format without the
    // other.
    std::optional<SdCharFormat> capturedChar; // record 101 and query 1102
    // In the order the records were put. Captured formatting is normally absent here; a record put
    // before the definition can be in both places.
    std::vector<Put> listed;                  // records 1101 and query 1103
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CaptureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CaptureCase &c, std::ostream *os) { *os << c.name; }

// Starts from the defaults, because a style does too, so a case names just the fields that its
// records change. The result is compared byte for byte, which makes an unexpected change in
// another field fail as well.
SdParaFormat paraWith(const std::function<void(SdParaFormat &)> &change) {
    SdParaFormat f = defaultPara();
    change(f);
    return f;
}
SdCharFormat charWith(const std::function<void(SdCharFormat &)> &change) {
    SdCharFormat f = defaultChar();
    change(f);
    return f;
}

// Each row pairs one definition with the form its records must come out in. A plain paragraph or
// character style folds formatting into captured formats, while the based-on flag, the listed flag
// or another type such as 3 keeps the records as a list. The last rows cover what happens when the
// order of definition and records is unusual.
std::vector<CaptureCase> captureCases() {
    const Put word201 = valuePut(sdInParaWord201, 360);
    const Put word102 = valuePut(sdInCharWord102, 12);
    // Rows are positional: name, definition, records before it, records after it, paragraph
    // format, character format, list. Two neighbouring members share a type in several places, so
    // a swapped pair would still compile.
    return {
        {"ParagraphStyleCapturesBoth", styleDefinition(1, kParagraphStyleType), {},
         {word201, word102},
         paraWith([](SdParaFormat &f) { f.word201 = 360; }),
         charWith([](SdCharFormat &f) { f.word102 = 12; }),
         {}},
        {"BasedOnStyleListsEverything",
         styleDefinition(2, kParagraphStyleType, SD_STYLE_FLAG_BASED_ON, 1), {},
         {word201, word102}, std::nullopt, std::nullopt, {word201, word102}},
        {"ListedFlagListsEverything",
         styleDefinition(3, kCharacterStyleType, SD_STYLE_FLAG_LISTED), {},
         {word102, word201}, std::nullopt, std::nullopt, {word102, word201}},
        {"CharacterStyleDropsParagraphFormatting", styleDefinition(4, kCharacterStyleType), {},
         {word201}, std::nullopt, defaultChar(), {}},
        {"CharacterStyleCapturesCharacterFormatting", styleDefinition(5, kCharacterStyleType), {},
         {valuePut(sdInCharSetBits, 0x11), valuePut(sdInCharClearBits, 0x01),
          valuePut(sdInCharColour113, 0x123456)},
         std::nullopt,
         charWith([](SdCharFormat &f) {
             // Setting 0x11 and then clearing 0x01 leaves 0x10. The two records have to be applied
             // in the order put; the other way round would leave 0x11.
             f.attributeBits = 0x10;
             f.colour113 = 0x123456;
         }),
         {}},
        {"ParagraphStyleWithoutCharacterRecordsCapturesNoCharacterFormat",
         styleDefinition(6, kParagraphStyleType), {}, {valuePut(sdInParaAdd202, 5)},
         paraWith([](SdParaFormat &f) { f.word202 = 5; }), std::nullopt, {}},
        {"RecordBeforeDefinitionIsListedAndCaptured", styleDefinition(7, kParagraphStyleType),
         {word201}, {}, paraWith([](SdParaFormat &f) { f.word201 = 360; }), std::nullopt,
         {word201}},
        {"OtherStyleTypeListsEverything", styleDefinition(8, 3), {}, {word201, word102},
         std::nullopt, std::nullopt, {word201, word102}},
        {"CharacterStyleReferenceMakesParagraphStyleCaptureCharacterFormat",
         styleDefinition(9, kParagraphStyleType), {}, {valuePut(sdInCharStyleRef, 77)},
         defaultPara(), defaultChar(), {}},
        {"ListedPayloadSizesByType", styleDefinition(10, kCharacterStyleType, SD_STYLE_FLAG_LISTED),
         {},
         {barePut(sdInTabsClear), tabPut(720, 3, 1, 2), valuePut(sdInTabRemove, 720),
          bytes218Put({1, 2, 3, 4, 5, 6, 7, 8}), valuePut(sdInCharStyleRef, 77),
          valuePut(sdInParaStyleRef, -3), valuePut(sdInCharColour113, 0xABCDEF),
          valuePut(sdInParaAdd204, -1)},
         std::nullopt, std::nullopt,
         {barePut(sdInTabsClear), tabPut(720, 3, 1, 2), valuePut(sdInTabRemove, 720),
          bytes218Put({1, 2, 3, 4, 5, 6, 7, 8}), valuePut(sdInCharStyleRef, 77),
          valuePut(sdInParaStyleRef, -3), valuePut(sdInCharColour113, 0xABCDEF),
          valuePut(sdInParaAdd204, -1)}},
        // Before the definition no bit is set yet, so the character record
        // is listed and captures no character format.
        {"CharacterRecordBeforeDefinitionIsOnlyListed", styleDefinition(12, kParagraphStyleType),
         {word102}, {}, defaultPara(), std::nullopt, {word102}},
        {"Colour113MakesParagraphStyleCaptureCharacterFormat",
         styleDefinition(13, kParagraphStyleType), {}, {valuePut(sdInCharColour113, 0x123456)},
         defaultPara(), charWith([](SdCharFormat &f) { f.colour113 = 0x123456; }), {}},
        // A second definition in the group replaces the first, but the bit
        // the first one set stays set.
        {"SecondDefinitionKeepsTheBitsTheFirstSet",
         styleDefinition(14, kParagraphStyleType, SD_STYLE_FLAG_LISTED),
         {Put{sdInStyleDefine, bytesOf(styleDefinition(14, kCharacterStyleType))}},
         {word201, word102}, std::nullopt, charWith([](SdCharFormat &f) { f.word102 = 12; }),
         {}},
        {"OnlyFormattingRecordsAreListed",
         styleDefinition(11, kCharacterStyleType, SD_STYLE_FLAG_LISTED), {},
         {valuePut(sdInSetWord301, 4), valuePut(sdInCharStyleEnd, 77), word102},
         std::nullopt, std::nullopt, {word102}},
    };
}

// Joins the fixture with a parameter, so that each row of captureCases runs against a setup of its
// own.
class StyleCapture : public StylePass, public ::testing::WithParamInterface<CaptureCase> {};

// Checks one group from both sides: first the records the writer gets, then the contents the
// queries give back for the same style. Both are derived from the one CaptureCase, so the two
// views cannot drift apart unnoticed.
TEST_P(StyleCapture, OutputAndContents) {
    const CaptureCase &c = GetParam();
    // putStyle takes the records after the definition first and those before it last, the reverse
    // of their order in CaptureCase.
    putStyle(c.definition, c.records, c.beforeDefinition);

    // The order is fixed: group begin, definition, paragraph format, character format, listed
    // records, group end. The comparison covers the whole stream, so an additional record fails
    // the case too.
    Records expected{kindRecord(sdOutGroupBegin, 10),
                     rec(sdOutStyleDefinition, bytesOf(c.definition))};
    if (c.capturedPara) expected.push_back(paraRecord(sdOutParaFormat, *c.capturedPara));
    if (c.capturedChar) expected.push_back(charRecord(sdOutCharFormat, *c.capturedChar));
    for (const Put &p : c.listed) expected.push_back(styleRecord(p));
    expected.push_back(kindRecord(sdOutGroupEnd, 10));
    // Draining first also shows that the queries below still answer once the stream has been read
    // to its end.
    EXPECT_EQ(drain(), expected);

    const int16_t id = c.definition.styleId;
    SdParaFormat para;
    // The 0xAB fill tells written bytes from untouched ones. A style that exists but captured no
    // paragraph format must give 0 and overwrite the struct with zeros, not leave the fill in
    // place.
    std::memset(&para, 0xAB, sizeof para);
    EXPECT_EQ(styleQuery(sdQueryStyleParaFormat, id, &para), c.capturedPara ? 174 : 0);
    EXPECT_EQ(bytesOf(para), bytesOf(c.capturedPara.value_or(SdParaFormat{})));

    SdCharFormat chr;
    std::memset(&chr, 0xAB, sizeof chr);
    // Same rule as for the paragraph format, with 22 as the result when there is something to
    // copy.
    EXPECT_EQ(styleQuery(sdQueryStyleCharFormat, id, &chr), c.capturedChar ? 22 : 0);
    EXPECT_EQ(bytesOf(chr), bytesOf(c.capturedChar.value_or(SdCharFormat{})));

    const Bytes list = listBytes(c.listed);
    // Eight guard bytes follow the expected list. Two listed value records of 8 bytes each make a
    // list of 16 and a buffer of 24, of which the last 8 must still be 0xAB.
    Bytes buffer(list.size() + 8, 0xAB);
    EXPECT_EQ(styleQuery(sdQueryStyleRecords, id, buffer.data()),
              static_cast<int16_t>(list.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(list.size())), list);
    EXPECT_EQ(Bytes(buffer.begin() + static_cast<long>(list.size()), buffer.end()),
              Bytes(8, 0xAB))
        << "nothing beyond the list is written";
}

// The name generator replaces the default numeric suffix, so a failure reads as
// Styles/StyleCapture.OutputAndContents/ParagraphStyleCapturesBoth, for example.
INSTANTIATE_TEST_SUITE_P(Styles, StyleCapture, ::testing::ValuesIn(captureCases()),
                         [](const ::testing::TestParamInfo<CaptureCase> &param) { return param.param.name; });

using StyleTable = StylePass;

// Both 999 values are set on level 0 before the group begins. The style must contain neither of
// them, only the defaults plus its own change.
TEST_F(StyleTable, StyleStartsFromTheDefaultsNotTheSurroundingFormats) {
    ASSERT_EQ(putValue(sdInParaWord201, 999), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 999), 0);
    // A character record alone is enough for both queries to succeed: a paragraph style captures
    // its paragraph format even if no paragraph record came, here the plain defaults.
    putStyle(styleDefinition(1, kParagraphStyleType), {valuePut(sdInCharWord103, 10)});
    SdParaFormat para{};
    SdCharFormat chr{};
    ASSERT_EQ(styleQuery(sdQueryStyleParaFormat, 1, &para), 174);
    ASSERT_EQ(styleQuery(sdQueryStyleCharFormat, 1, &chr), 22);
    EXPECT_EQ(bytesOf(para), bytesOf(defaultPara()));
    EXPECT_EQ(bytesOf(chr), bytesOf(charWith([](SdCharFormat &f) { f.word103 = 10; })));
}

// Text and settings waiting are written before the style's record 1; a
// changed character format is not, and waits for the text after the group.
TEST_F(StyleTable, StyleGroupBeginFlushesTextAndSettingsButNoCharacterFormat) {
    put(sdInParaBegin);
    putText("a");
    // Put after the text "a", so it concerns later text only. It is still waiting when the style
    // group begins.
    ASSERT_EQ(putValue(sdInCharWord102, 5), 0);
    ASSERT_EQ(putValue(sdInSetWord301, 7), 0);
    const SdStyleDefinition definition = styleDefinition(1, kCharacterStyleType);
    putStyle(definition, {});
    putText("b");
    put(sdInParaEnd);
    SdDocSettings settings{};
    settings.word301 = 7;
    settings.settingFlags = 0x8000;
    const SdCharFormat changed = charWith([](SdCharFormat &f) { f.word102 = 5; });
    // The style's own character format shows the defaults and not the 5 waiting outside. That 5
    // first appears after the kind-10 end, as the base and current format written ahead of "b".
    EXPECT_EQ(drain(), (Records{kindRecord(sdOutGroupBegin, 1),
                                paraRecord(sdOutPreStyleParaFormat, defaultPara()),
                                paraRecord(sdOutParaFormat, defaultPara()),
                                charRecord(sdOutBaseCharFormat, defaultChar()),
                                charRecord(sdOutCharFormat, defaultChar()), textRecord("a"),
                                settingsRecord(settings), kindRecord(sdOutGroupBegin, 10),
                                rec(sdOutStyleDefinition, bytesOf(definition)),
                                charRecord(sdOutCharFormat, defaultChar()),
                                kindRecord(sdOutGroupEnd, 10),
                                charRecord(sdOutBaseCharFormat, changed),
                                charRecord(sdOutCharFormat, changed), textRecord("b"),
                                kindRecord(sdOutGroupEnd, 1)}));
}

TEST_F(StyleTable, RecordsWrittenInsideTheGroupComeBeforeTheDefinition) {
    const SdStyleDefinition definition = styleDefinition(1, kCharacterStyleType);
    // The marker is put after the definition but comes out before it, because the definition is
    // held back until the group ends while the marker is written at once.
    putStyle(definition, {barePut(sdInMarker1201)});
    EXPECT_EQ(drain(), (Records{kindRecord(sdOutGroupBegin, 10), rec(sdOutMarker1201),
                                rec(sdOutStyleDefinition, bytesOf(definition)),
                                charRecord(sdOutCharFormat, defaultChar()),
                                kindRecord(sdOutGroupEnd, 10)}));
}

TEST_F(StyleTable, GroupWithoutDefinitionWritesAZeroDefinition) {
    // Built from single puts, since putStyle would send a definition.
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 4), 0);
    ASSERT_EQ(putValue(sdInGroupEnd, 10), 0);
    // The definition still goes out, as 72 zero bytes. With no definition to make it a capturing
    // style, the character record is listed and no captured format is written.
    EXPECT_EQ(drain(), (Records{kindRecord(sdOutGroupBegin, 10),
                                rec(sdOutStyleDefinition, Bytes(72, 0)),
                                styleRecord(valuePut(sdInCharWord102, 4)),
                                kindRecord(sdOutGroupEnd, 10)}));
}

// Ids are not made unique. The second style 5 is accepted, but a query for 5 keeps giving the
// value 1 of the first, so a later definition does not replace an earlier one.
TEST_F(StyleTable, FirstOfTwoStylesWithOneIdIsFound) {
    putStyle(styleDefinition(5, kParagraphStyleType), {valuePut(sdInParaWord201, 1)});
    putStyle(styleDefinition(5, kParagraphStyleType), {valuePut(sdInParaWord201, 2)});
    SdParaFormat para{};
    ASSERT_EQ(styleQuery(sdQueryStyleParaFormat, 5, &para), 174);
    EXPECT_EQ(para.word201, 1);
}

// A style can be found from its group end on, not from its definition. The same query is made on
// both sides of the end record to pin down that moment.
TEST_F(StyleTable, StyleIsNotFoundWhileItsGroupIsOpen) {
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    const SdStyleDefinition definition = styleDefinition(3, kParagraphStyleType);
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    SdParaFormat para{};
    EXPECT_EQ(styleQuery(sdQueryStyleParaFormat, 3, &para), sdErrNoSuchStyle);
    // The yes-or-no query answers 0 for an id it cannot find, where the copying query gives an
    // error.
    EXPECT_EQ(styleQuery(sdQueryStyleHasPara, 3), 0);
    ASSERT_EQ(putValue(sdInGroupEnd, 10), 0);
    EXPECT_EQ(styleQuery(sdQueryStyleParaFormat, 3, &para), 174);
}

TEST_F(StyleTable, UndefinedIdIsNoSuchStyleAndLeavesTheBufferAlone) {
    putStyle(styleDefinition(1, kParagraphStyleType), {});
    for (int16_t code : {sdQueryStyleParaFormat, sdQueryStyleCharFormat, sdQueryStyleRecords}) {
        // 200 bytes are enough for the 174 of a paragraph format. Unlike a style that exists
        // without a captured format, an unknown id must not even zero the buffer.
        Bytes buffer(200, 0xAB);
        EXPECT_EQ(styleQuery(code, 2, buffer.data()), sdErrNoSuchStyle) << code;
        EXPECT_EQ(buffer, Bytes(200, 0xAB)) << code;
    }
}

// The kind-5 group enters level 1, the style goes to level 2 and back, and the kind-5 end returns
// to level 0. If the style group left a level behind, the additional end would succeed instead of
// being unbalanced.
TEST_F(StyleTable, StyleGroupLeavesTheLevelItEntered) {
    ASSERT_EQ(putValue(sdInGroupBegin, 5), 0);
    putStyle(styleDefinition(1, kCharacterStyleType), {});
    ASSERT_EQ(putValue(sdInGroupEnd, 5), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, 5), sdErrUnbalanced) << "back at level 0 after both ends";
}

TEST_F(StyleTable, ContentQueriesNeedABufferOnlyWhereTheyCopy) {
    putStyle(styleDefinition(1, kParagraphStyleType), {valuePut(sdInParaWord201, 1)});
    EXPECT_EQ(styleQuery(sdQueryStyleRecords, 1, nullptr), 0) << "an empty list copies nothing";
    EXPECT_EQ(styleQuery(sdQueryStyleParaFormat, 1, nullptr), sdErrParam);
    // No character format was captured here, yet null is refused: the query fills the struct with
    // zeros in that case, so it needs somewhere to write.
    EXPECT_EQ(styleQuery(sdQueryStyleCharFormat, 1, nullptr), sdErrParam);
}

// Groups out of place.

TEST_F(StyleTable, StyleGroupInsideAStyleGroupIsRefusedAndChangesNothing) {
    const SdStyleDefinition definition = styleDefinition(1, kCharacterStyleType);
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    // Taken after the definition, so the comparison below sees just what the refused begin does.
    const int32_t writeOffset = sdLibraryContext.writeOffset;
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrNestedStyle);
    EXPECT_EQ(sdLibraryContext.writeOffset, writeOffset) << "no record 1 was appended";
    EXPECT_EQ(sdLibraryContext.currentLevel, 1) << "the refused begin raised no level";

    // The open group goes on collecting into its own entry.
    ASSERT_EQ(putValue(sdInCharWord102, 6), 0);
    ASSERT_EQ(putValue(sdInGroupEnd, 10), 0);
    EXPECT_EQ(sdLibraryContext.currentLevel, 0);
    SdCharFormat chr{};
    ASSERT_EQ(styleQuery(sdQueryStyleCharFormat, 1, &chr), 22);
    EXPECT_EQ(chr.word102, 6);
}

TEST_F(StyleTable, NestedStyleGroupAtTheLastLevelIsNestedNotTooDeep) {
    // Ten groups reach level 10, and the style group takes level 11, the last one. A further begin
    // breaks both the nesting rule and the depth limit, and the nesting error must win.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(putValue(sdInGroupBegin, 5), 0);
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0); // level 11
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrNestedStyle);
}

TEST_F(StyleTable, StyleGroupBeyondTheLastLevelIsTooDeepAndWritesNothing) {
    // Eleven groups use up the levels, so the style group would need level 12.
    for (int i = 0; i < 11; ++i) ASSERT_EQ(putValue(sdInGroupBegin, 5), 0);
    const int32_t writeOffset = sdLibraryContext.writeOffset;
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrTooDeep);
    EXPECT_EQ(sdLibraryContext.writeOffset, writeOffset) << "no record 1 was appended";
    // Unlike a refused nested style group, a begin that is too deep does raise the level, from 11
    // to 12.
    EXPECT_EQ(sdLibraryContext.currentLevel, 12);
    // The answer is too deep again and not nested, so the first refused begin is not taken for an
    // open style group.
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrTooDeep);
}

// Tried twice: with an empty table, and after style 9 has ended. The put gives 0 both times, and
// the second must not overwrite the definition of the style finished last.
TEST_F(StyleTable, DefinitionOutsideAStyleGroupIsIgnored) {
    const SdStyleDefinition definition = styleDefinition(4, kParagraphStyleType);
    EXPECT_EQ(put(sdInStyleDefine, &definition), 0);
    putStyle(styleDefinition(9, kCharacterStyleType), {});
    EXPECT_EQ(put(sdInStyleDefine, &definition), 0);
    SdParaFormat para{};
    EXPECT_EQ(styleQuery(sdQueryStyleParaFormat, 4, &para), sdErrNoSuchStyle);
    SdCharFormat chr{};
    EXPECT_EQ(styleQuery(sdQueryStyleCharFormat, 9, &chr), 22) << "the earlier style is kept";
}

TEST_F(StyleTable, StyleGroupEndWithoutAStyleGroupIsAnOrdinaryEnd) {
    ASSERT_EQ(putValue(sdInGroupBegin, 5), 0);
    // With no style open, the kind-10 end simply leaves level 1, although the group there began as
    // kind 5.
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), sdErrUnbalanced);
    // Id 0 is asked for because a style without a definition would carry it, its definition being
    // all zeros.
    EXPECT_EQ(styleQuery(sdQueryStyleHasChar, 0), 0) << "no style was made";
}

// The end record's own kind decides: a record 2 of kind 10 ends the open
// style at whatever level is current, here a group nested inside it.
TEST_F(StyleTable, StyleGroupEndInsideANestedGroupEndsTheStyleThere) {
    const SdStyleDefinition definition = styleDefinition(2, kCharacterStyleType);
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    ASSERT_EQ(putValue(sdInGroupBegin, 5), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 8), 0); // on the nested level's formats
    ASSERT_EQ(putValue(sdInGroupEnd, 10), 0);
    // The end left the nested level 2, so the style group's level 1 is still to be closed.
    EXPECT_EQ(sdLibraryContext.currentLevel, 1);
    SdCharFormat chr{};
    ASSERT_EQ(styleQuery(sdQueryStyleCharFormat, 2, &chr), 22);
    EXPECT_EQ(bytesOf(chr), bytesOf(charWith([](SdCharFormat &f) { f.word102 = 8; })))
        << "captured from the level the end came at";

    // No style is open any more: the style's own level takes puts without
    // collecting them, and its kind-10 end is an ordinary one.
    ASSERT_EQ(putValue(sdInCharWord102, 9), 0);
    ASSERT_EQ(putValue(sdInGroupEnd, 10), 0);
    EXPECT_EQ(sdLibraryContext.currentLevel, 0);
    ASSERT_EQ(styleQuery(sdQueryStyleCharFormat, 2, &chr), 22);
    // Still 8, so the 9 put on level 1 after the style had ended was not collected.
    EXPECT_EQ(chr.word102, 8);
    // The nested group's begin writes the style level's character format.
    EXPECT_EQ(drain(), (Records{kindRecord(sdOutGroupBegin, 10),
                                charRecord(sdOutBaseCharFormat, SdCharFormat{}),
                                charRecord(sdOutCharFormat, defaultChar()),
                                kindRecord(sdOutGroupBegin, 5),
                                rec(sdOutStyleDefinition, bytesOf(definition)),
                                charRecord(sdOutCharFormat, chr),
                                kindRecord(sdOutGroupEnd, 10),
                                kindRecord(sdOutGroupEnd, 10)}));
}

// A style definition group whose level was left by an ordinary end is
// ended at level 0: the style still goes out whole, the level drops below
// 0, and the style is not counted.
TEST_F(StyleTable, StyleGroupEndLeavingLevelZeroIsUnbalancedAndCountsNoStyle) {
    const SdStyleDefinition definition =
        styleDefinition(4, kCharacterStyleType, SD_STYLE_FLAG_LISTED);
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 3), 0);
    ASSERT_EQ(putValue(sdInGroupEnd, 5), 0); // an ordinary end leaves the style's level
    // The levels run from 1 after the begin, to 0 after the kind-5 end, to -1 here. The style is
    // still open until this put, because an end of another kind does not close it.
    EXPECT_EQ(putValue(sdInGroupEnd, 10), sdErrUnbalanced);
    EXPECT_EQ(sdLibraryContext.currentLevel, -1);
    // The table does not count the style even though its records are in the stream, as the read
    // below shows.
    EXPECT_EQ(sdLibraryContext.styleCount, 0);

    // Read back what the refused end wrote, past the sticky error it set.
    sdLibraryContext.stickyError = 0;
    EXPECT_EQ(drain(), (Records{kindRecord(sdOutGroupBegin, 10), kindRecord(sdOutGroupEnd, 5),
                                rec(sdOutStyleDefinition, bytesOf(definition)),
                                styleRecord(valuePut(sdInCharWord102, 3)),
                                kindRecord(sdOutGroupEnd, 10)}));
}

// Memory.

TEST(StyleTableRelease, CloseWithAStyleGroupOpenLeavesNoBlock) {
    sdFaultReset();
    const int32_t before = sdFaultLiveBlocks();
    ASSERT_EQ(openPass(), 0);
    putStyle(styleDefinition(1, kCharacterStyleType, SD_STYLE_FLAG_LISTED),
             {valuePut(sdInCharWord102, 1)});
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 2), 0);
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(sdFaultLiveBlocks(), before);
}

TEST(StyleTableRelease, CloseAfterAStyleGroupFailedHalfWayLeavesNoBlock) {
    sdFaultReset();
    const int32_t before = sdFaultLiveBlocks();
    ASSERT_EQ(openPass(), 0);
    sdFaultFailNth(sdFaultAlloc, 2); // the level's record list, after the entry
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrNoMemory);
    // The half-made entry stays open, so closing the pass has to release it without a group end
    // having come.
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrNestedStyle) << "the entry was made";
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(sdFaultLiveBlocks(), before);
    // Leaves no injected failure behind for the tests that follow in the same process.
    sdFaultReset();
}

// The first pass closes with a style group open. If that state outlived the close, the begin in
// the second pass would be refused as nested.
TEST(StyleTableRelease, AStyleGroupCanBeginAgainAfterClose) {
    sdFaultReset();
    ASSERT_EQ(openPass(), 0);
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    ASSERT_EQ(closePass(), 0);
    ASSERT_EQ(openPass(), 0);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), 0);
    EXPECT_EQ(closePass(), 0);
}

TEST_F(StyleTable, NoMemoryForTheStyleGroupLeavesTheTableAsItWas) {
    // Gives the table one entry, so the next begin has to grow it and there is a style whose
    // survival can be checked.
    putStyle(styleDefinition(1, kCharacterStyleType), {});
    const int32_t before = sdFaultLiveBlocks();
    // The allocations of a style group begin: the entry's list, then the
    // level's record list; the grown table is a resize.
    for (SdFaultOp op : {sdFaultAlloc, sdFaultResize}) {
        // Resets in each round so that the failure counts from the begin below and not from
        // earlier calls.
        sdFaultReset();
        sdFaultFailNth(op, 1);
        EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrNoMemory) << op;
        EXPECT_EQ(sdFaultLiveBlocks(), before) << op;
        SdCharFormat chr{};
        EXPECT_EQ(styleQuery(sdQueryStyleCharFormat, 1, &chr), 22) << op;
        // The failed begin has still entered a level, which must be left again so that the next
        // round starts from level 0.
        ASSERT_EQ(putValue(sdInGroupEnd, 10), 0) << "an ordinary end of the level entered";
    }
}

TEST_F(StyleTable, NoMemoryForAListedRecordKeepsTheList) {
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    const SdStyleDefinition definition =
        styleDefinition(1, kCharacterStyleType, SD_STYLE_FLAG_LISTED);
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 1), 0);
    // The put's own level record list grows first, then the style's list.
    sdFaultReset();
    sdFaultFailNth(sdFaultResize, 2);
    EXPECT_EQ(putValue(sdInCharWord103, 2), sdErrNoMemory);
    ASSERT_EQ(putValue(sdInGroupEnd, 10), 0);
    Bytes buffer(64, 0);
    // Eight bytes are the one record for word 102. The failed record for word 103 must add
    // nothing, not even a part of itself.
    EXPECT_EQ(styleQuery(sdQueryStyleRecords, 1, buffer.data()), 8);
}

TEST_F(StyleTable, TableTakesNoMoreStylesThanItsCountCanHold) {
    // Defining 32767 styles takes long on systems whose resize copies, so
    // the count is set as if they had been.
    putStyle(styleDefinition(1, kCharacterStyleType), {});
    // At 32767 the count can grow no further in an int16_t, so the begin must refuse before it
    // adds an entry.
    sdLibraryContext.styleCount = INT16_MAX;
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrNoMemory);
    EXPECT_EQ(sdLibraryContext.styleCount, INT16_MAX);
    EXPECT_EQ(sdLibraryContext.styleGroupOpen, 0);
    // Asks for id 1 because it is the one entry really made, whatever the count says.
    EXPECT_EQ(styleQuery(sdQueryStyleHasChar, 1), 1);
}

TEST_F(StyleTable, ListStopsGrowingAtItsLimit) {
    ASSERT_EQ(putValue(sdInGroupBegin, 10), 0);
    const SdStyleDefinition definition =
        styleDefinition(1, kCharacterStyleType, SD_STYLE_FLAG_LISTED);
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    // Paragraph records go to the style's list alone.  4095 of 8 bytes fill
    // 32760 of the 32767 bytes a list may hold.
    for (int i = 0; i < 4095; ++i) ASSERT_EQ(putValue(sdInParaWord201, i), 0);
    // 32760 + 8 is 32768, one byte over the limit. The refused record leaves the 32760 bytes as
    // they are, which is why a shorter one can still follow.
    EXPECT_EQ(putValue(sdInParaWord201, 1), sdErrNoMemory);
    EXPECT_EQ(put(sdInTabsClear), 0) << "a 4-byte record still fits";
    // After the first clear the list holds 32764 bytes, and another 4 would make 32768.
    EXPECT_EQ(put(sdInTabsClear), sdErrNoMemory);
    ASSERT_EQ(putValue(sdInGroupEnd, 10), 0);
    Bytes buffer(32767, 0);
    // The result is a byte count in an int16_t, and the limit of 32767 keeps it from turning
    // negative, where it could be mistaken for an error.
    EXPECT_EQ(styleQuery(sdQueryStyleRecords, 1, buffer.data()), 32764);
}

} // namespace
} // namespace sdtest
