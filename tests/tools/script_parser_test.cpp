// The record-script parser: what a line turns into, byte for byte, and
// how a wrong line is reported.
#include "run/script.h"

#include "qvsdm.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

namespace qvsdm::tools {
namespace {

using Bytes = std::vector<uint8_t>;

Script parseOk(const std::string &text) {
    ScriptParse parsed = parseScript(text);
    for (const ScriptError &error : parsed.errors)
        ADD_FAILURE() << error.line << ":" << error.column << ": " << error.message;
    return parsed.script;
}

const Step &onlyStep(const Script &script) {
    static const Step none{};
    EXPECT_EQ(script.cycles.size(), 1u);
    if (script.cycles.empty() || script.cycles[0].size() != 1) {
        ADD_FAILURE() << "expected one step";
        return none;
    }
    return script.cycles[0][0];
}

TEST(ScriptPayloads, ValueRecordsTakeDecimalHexAndNegativeNumbersAsFourBytes) {
    struct Case {
        const char *line;
        int16_t type;
        Bytes payload;
    };
    const Case cases[] = {
        {"put CharWord102 720", sdInCharWord102, {0xD0, 0x02, 0, 0}},
        {"put 102 0x2D0", sdInCharWord102, {0xD0, 0x02, 0, 0}},
        {"put paraadd202 -1", sdInParaAdd202, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"put CharColour113 0xFFFFFFFF", sdInCharColour113, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"put TabRemove 66256", sdInTabRemove, {0xD0, 0x02, 0x01, 0}},
        {"put FontResolve 3", sdInFontResolve, {3, 0}},
        {"put ParaBegin", sdInParaBegin, {}},
        {"put 5000", 5000, {}},
        {"put Pass500 <01 02>", sdInPass500, {1, 2}},
        {"put CharWord106 <0a0b0c0d>", sdInCharWord106, {0x0A, 0x0B, 0x0C, 0x0D}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const Script script = parseOk(c.line);
        const Step &step = onlyStep(script);
        EXPECT_EQ(step.kind, Step::Kind::Put);
        EXPECT_EQ(step.put.type, c.type);
        EXPECT_EQ(step.put.payload, c.payload);
    }
}

TEST(ScriptPayloads, TextStringIsOnePutPerByteWithEscapes) {
    const Script script = parseOk("put Text \"A\\x80\\\"\\n\"");
    ASSERT_EQ(script.cycles.size(), 1u);
    const auto &steps = script.cycles[0];
    ASSERT_EQ(steps.size(), 4u);
    const uint8_t bytes[] = {'A', 0x80, '"', '\n'};
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].put.type, sdInText);
        EXPECT_EQ(steps[i].put.payload, (Bytes{bytes[i], 0}));
        EXPECT_EQ(steps[i].put.textByte, static_cast<int>(i));
    }
}

TEST(ScriptPayloads, StructuresStartFromTheirDefaults) {
    {
        const Script script = parseOk("put TabSet position=-100 tabByteB=2");
        const Step &step = onlyStep(script);
        EXPECT_EQ(step.put.payload, (Bytes{0x9C, 0xFF, 0, 0, 0, 2}));
    }
    {
        const Script script = parseOk("put ParaBytes218 bytes218=1,-1 word218a=0xFFFF word218b=-2");
        const Step &step = onlyStep(script);
        EXPECT_EQ(step.put.payload, (Bytes{1, 0xFF, 0, 0, 0xFF, 0xFF, 0xFE, 0xFF}));
    }
    {
        const Script script = parseOk(
            "put StyleDefine styleId=7 styleType=2 basedOn=3 styleFlags=0x4000 carried=\"ab\"");
        const Step &step = onlyStep(script);
        ASSERT_EQ(step.put.payload.size(), sizeof(SdStyleDefinition));
        SdStyleDefinition definition;
        std::memcpy(&definition, step.put.payload.data(), sizeof definition);
        EXPECT_EQ(definition.styleId, 7);
        EXPECT_EQ(definition.styleType, 2);
        EXPECT_EQ(definition.basedOn, 3);
        EXPECT_EQ(definition.styleFlags, 0x4000);
        EXPECT_EQ(definition.carried[0], 'a');
        EXPECT_EQ(definition.carried[2], 0);
    }
}

TEST(ScriptPayloads, FontRecordsFillInTheLengthWordUnlessGiven) {
    SdFontRecord record;
    {
        const Script script = parseOk("put FontDeclare fontId=3 name=\"Arial\" mapTable=2");
        const Step &step = onlyStep(script);
        ASSERT_EQ(step.put.payload.size(), sizeof record);
        std::memcpy(&record, step.put.payload.data(), sizeof record);
        EXPECT_EQ(record.fontId, 3);
        EXPECT_EQ(record.body.entryLength, 18);
        EXPECT_EQ(record.body.mapTable, 2);
        EXPECT_STREQ(record.body.name, "Arial");
    }
    {
        const Script script = parseOk("put FontUse name=\"Arial\" entryLength=0");
        const Step &step = onlyStep(script);
        std::memcpy(&record, step.put.payload.data(), sizeof record);
        EXPECT_EQ(record.body.entryLength, 0);
    }
}

TEST(ScriptPayloads, ObjectDataLengthDefaultsToItsDataAndCanBeOverridden) {
    {
        const Script script = parseOk("put Object value=7 data=<010203>");
        const Step &step = onlyStep(script);
        EXPECT_EQ(step.put.payload, (Bytes{7, 0, 0, 0, 3, 0}));
        ASSERT_TRUE(step.put.extra.has_value());
        EXPECT_EQ(*step.put.extra, (Bytes{1, 2, 3}));
    }
    {
        const Script script = parseOk("put Object dataLength=-1");
        const Step &step = onlyStep(script);
        EXPECT_EQ(step.put.payload, (Bytes{0, 0, 0, 0, 0xFF, 0xFF}));
    }
    {
        const Script script = parseOk("put Data601 \"abc\" length=40000");
        const Step &step = onlyStep(script);
        EXPECT_EQ(step.put.payload, (Bytes{'a', 'b', 'c'}));
        EXPECT_EQ(step.put.dataLength, static_cast<int16_t>(40000));
    }
    {
        const Script script = parseOk("put FontFill target=2 kind=3");
        const Step &step = onlyStep(script);
        EXPECT_EQ(step.put.payload, (Bytes{2, 0}));
        EXPECT_EQ(*step.put.extra, (Bytes{3, 0}));
    }
}

TEST(ScriptCycles, CycleLinesSplitTheStepsAndATrailingOneAddsNothing) {
    const Script script = parseOk("# a comment\n"
                                  "put ParaBegin   # trailing comment\n"
                                  "cycle\n"
                                  "\n"
                                  "cycle\n"
                                  "put ParaEnd\r\n"
                                  "cycle\n");
    ASSERT_EQ(script.cycles.size(), 3u);
    EXPECT_EQ(script.cycles[0].size(), 1u);
    EXPECT_EQ(script.cycles[0][0].line, 2);
    EXPECT_TRUE(script.cycles[1].empty());
    ASSERT_EQ(script.cycles[2].size(), 1u);
    EXPECT_EQ(script.cycles[2][0].put.type, sdInParaEnd);
    EXPECT_EQ(sourceOf(script, 2), "put ParaBegin");
}

TEST(ScriptOpen, OpenLineSetsTheOpenRecordFields) {
    const Script script =
        parseOk("open optionFlags=3 fontResolverValue=-1 fontMapPath=\"maps/x.fontmap\"\n");
    ASSERT_TRUE(script.open.has_value());
    EXPECT_EQ(script.open->optionFlags, 3);
    EXPECT_EQ(script.open->fontResolverValue, -1);
    EXPECT_EQ(script.open->fontMapPath, "maps/x.fontmap");
    EXPECT_FALSE(parseOk("open fontMapPath=default").open->fontMapPath.has_value());
}

TEST(ScriptQueries, QueriesLayTheirArgumentsOutAsTheEngineReadsThem) {
    {
        const Script script = parseOk("query DiffParaFormat a.tabs=720,1440/5 b.word201=-1");
        const Step &step = onlyStep(script);
        ASSERT_EQ(step.query.shape, QueryShape::TwoFormats);
        SdParaFormat a, b;
        std::memcpy(&a, step.query.first.data(), sizeof a);
        std::memcpy(&b, step.query.second.data(), sizeof b);
        EXPECT_EQ(a.tabCount, 2);
        EXPECT_EQ(a.tabs[1].position, 1440);
        EXPECT_EQ(a.tabs[1].tabWord, 5);
        EXPECT_EQ(a.word206, 1000);
        EXPECT_EQ(b.word201, -1);
        EXPECT_EQ(step.query.third.size(), sizeof(SdParaFormat));
    }
    {
        const Script script = parseOk("query ColourIndex 0x20 palette=0x10,0x30");
        const Step &step = onlyStep(script);
        EXPECT_TRUE(step.query.hasPalette);
        EXPECT_EQ(step.query.second, (Bytes{0x10, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 0xFF}));
    }
    {
        const Script script = parseOk("query InterpretRecord TabSet position=720 "
                                      "para.word201=5 char.word103=10");
        const Step &step = onlyStep(script);
        EXPECT_EQ(step.query.first, (Bytes{208 & 0xFF, 0, 0xD0, 0x02, 0, 0, 0, 0}));
        SdParaFormat para;
        SdCharFormat chars;
        std::memcpy(&para, step.query.second.data(), sizeof para);
        std::memcpy(&chars, step.query.third.data(), sizeof chars);
        EXPECT_EQ(para.word201, 5);
        EXPECT_EQ(chars.word103, 10);
        EXPECT_EQ(chars.colour113, 0xFFFFFFu);
    }
    {
        const Script script = parseOk("query 1111");
        const Step &step = onlyStep(script);
        EXPECT_EQ(step.query.code, sdQueryOptionFlag);
        EXPECT_EQ(step.query.shape, QueryShape::None);
    }
}

struct ErrorCase {
    const char *script;
    int line;
    int column;
    const char *message; // a part of the message
};

// Names the case by its input, so listings and failures say which one it is.
void PrintTo(const ErrorCase &c, std::ostream *os) {
    for (const char *p = c.script; *p != '\0'; ++p) {
        const char ch = *p;
        *os << ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ? ch : '_');
    }
    *os << "_at_" << c.line << "_" << c.column;
}

class ScriptErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScriptErrors, AreReportedAtTheirLineAndColumn) {
    const ErrorCase &c = GetParam();
    const ScriptParse parsed = parseScript(c.script);
    ASSERT_FALSE(parsed.errors.empty()) << c.script;
    const ScriptError &error = parsed.errors.front();
    EXPECT_EQ(error.line, c.line) << error.message;
    EXPECT_EQ(error.column, c.column) << error.message;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_TRUE(parsed.script.cycles.empty()) << "nothing may run after an error";
}

INSTANTIATE_TEST_SUITE_P(
    Lexing, ScriptErrors,
    ::testing::Values(ErrorCase{"put Text \"abc", 1, 10, "not closed"},
                      ErrorCase{"put Text \"a\\qb\"", 1, 12, "unknown escape"},
                      ErrorCase{"put Text \"\\x4\"", 1, 11, "two hexadecimal digits"},
                      ErrorCase{"put Pass500 <123>", 1, 16, "odd number"},
                      ErrorCase{"put Pass500 <12 3 4>", 1, 17, "two hexadecimal digits"},
                      ErrorCase{"put Pass500 <12zz>", 1, 16, "hexadecimal digits only"},
                      ErrorCase{"put CharWord102 12ab", 1, 17, "malformed number"},
                      ErrorCase{"put CharWord102 0x", 1, 17, "no digits"},
                      ErrorCase{"put CharWord102 99999999999999999", 1, 17, "far too large"},
                      ErrorCase{"put ParaBegin ;", 1, 15, "unexpected character"}));

INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptErrors,
    ::testing::Values(
        ErrorCase{"put ParaBegin\nfrobnicate", 2, 1, "unknown command"},
        ErrorCase{"put NoSuchRecord 1", 1, 5, "unknown record type"},
        ErrorCase{"put 70000", 1, 5, "does not fit"},
        ErrorCase{"put CharWord102", 1, 5, "needs a value"},
        ErrorCase{"put CharWord102 1 2", 1, 19, "too many values"},
        ErrorCase{"put CharWord102 4294967296", 1, 17, "does not fit"},
        ErrorCase{"put CharWord102 \"x\" 1", 1, 21, "too many values"},
        ErrorCase{"put ParaBegin 5", 1, 15, "takes no value"},
        ErrorCase{"put Text 300", 1, 10, "does not fit"},
        ErrorCase{"put Text \"\"", 1, 10, "empty"},
        ErrorCase{"put TabSet position=720 tabword=1", 1, 25, "has no field 'tabword'"},
        ErrorCase{"put TabSet position=70000", 1, 21, "does not fit"},
        ErrorCase{"put TabSet position=1 position=2", 1, 23, "set twice"},
        ErrorCase{"put TabSet 720", 1, 12, "by field name"},
        ErrorCase{"put TabSet position=", 1, 12, "no value"},
        ErrorCase{"put ParaBytes218 bytes218=1,2,3,4,5", 1, 27, "holds 4 numbers"},
        ErrorCase{"put Pass401 <0102030405060708090a0b>", 1, 13, "is 10 bytes"},
        ErrorCase{"put FontDeclare name=\"a\\0b\"", 1, 22, "NUL"},
        ErrorCase{"put StyleDefine carried=<"
                  "00000000000000000000000000000000000000000000000000000000000000000000000000"
                  "00000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000000000000000000000>",
                  1, 25, "holds 64 bytes"},
        ErrorCase{"put FontFill target=1 size=2", 1, 23, "target and kind"},
        ErrorCase{"put Data601 length=1 width=2", 1, 22, "one field, length"},
        ErrorCase{"put Object <01>", 1, 12, "by field name"},
        ErrorCase{"put CharWord102 x=1", 1, 17, "has no fields"},
        ErrorCase{"put = 1", 1, 5, "unexpected '='"},
        ErrorCase{"put CharWord102 1,2", 1, 17, "takes a number, not a list"},
        ErrorCase{"put CharWord102 1,", 1, 18, "a number must follow"}));

INSTANTIATE_TEST_SUITE_P(
    OpenAndQueries, ScriptErrors,
    ::testing::Values(
        ErrorCase{"put ParaBegin\nopen optionFlags=1", 2, 1, "before the first put"},
        ErrorCase{"open\nopen", 2, 1, "already opened on line 1"},
        ErrorCase{"open flags=1", 1, 6, "no field 'flags'"},
        ErrorCase{"open fontMapPath=other", 1, 18, "quoted path or the word default"},
        ErrorCase{"open optionFlags=\"1\"", 1, 18, "takes a number"},
        ErrorCase{"query Nothing", 1, 7, "unknown query"},
        ErrorCase{"query StyleHasPara", 1, 7, "needs a style id"},
        ErrorCase{"query StyleHasPara 1 2", 1, 22, "too many values"},
        ErrorCase{"query DiffCharFormat a.word103=1 c.word103=2", 1, 34, "no field 'c.word103'"},
        ErrorCase{"query DiffCharFormat a.colour=1", 1, 22, "no field 'colour'"},
        ErrorCase{"query ColourIndex", 1, 7, "needs one colour"},
        ErrorCase{"query ColourIndex 1 palette=\"x\"", 1, 29, "list of colours"},
        ErrorCase{"query InterpretRecord Text \"a\"", 1, 23, "formatting record"},
        ErrorCase{"query InterpretRecord CharWord102", 1, 23, "needs a value"},
        ErrorCase{"query ApplyStyle 1 para.tabs=1,2/3/4/5/6", 1, 30, "4 numbers at most"},
        ErrorCase{"query OptionFlag 1", 1, 18, "takes no arguments"},
        ErrorCase{"cycle 2", 1, 7, "takes no arguments"},
        ErrorCase{"query ApplyStyle 1 para.tabs="
                  "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25",
                  1, 30, "at most 24 tab stops"}));

TEST(ScriptErrorsAll, EveryWrongLineIsReported) {
    const ScriptParse parsed = parseScript("put A\nput ParaBegin\nput B\nquery C\n");
    ASSERT_EQ(parsed.errors.size(), 3u);
    EXPECT_EQ(parsed.errors[0].line, 1);
    EXPECT_EQ(parsed.errors[1].line, 3);
    EXPECT_EQ(parsed.errors[2].line, 4);
}

TEST(ScriptErrorsAll, ArbitraryBytesNeverCrashTheParser) {
    // Every byte value in every position of a short line, and lines cut
    // at every length: the parser must answer, not fail.
    const std::string seed = "put Text \"a\\x41\" <0a> x=1,2/3 # c";
    for (size_t cut = 0; cut <= seed.size(); ++cut)
        parseScript(seed.substr(0, cut));
    for (size_t at = 0; at < seed.size(); ++at) {
        for (int byte = 0; byte < 256; ++byte) {
            std::string line = seed;
            line[at] = static_cast<char>(byte);
            parseScript(line);
        }
    }
}

} // namespace
} // namespace qvsdm::tools
