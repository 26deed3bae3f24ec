// The query dispatcher through the exports: routing of every code, the ids
// read through the argument that carries them, null arguments, unknown
// codes, and results that never become the pass's sticky error.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/engine_harness.h"

namespace {

using namespace sdtest;

constexpr uint8_t kSentinel = 0x5A;

int16_t query(int16_t code, void *first = nullptr, void *second = nullptr,
              void *third = nullptr) {
    return SDMQUERY(code, first, second, third);
}

// The same query through the control entry, the code passed by pointer.
int16_t mainQuery(int16_t code, void *first = nullptr, void *second = nullptr,
                  void *third = nullptr) {
    return SDMMAIN(sdCmdQuery, &code, first, second, third);
}

template <typename T> T filled(uint8_t byte = kSentinel) {
    T value;
    std::memset(&value, byte, sizeof value);
    return value;
}

// ------------------------------------------------------------ option flag

class QueryOptionFlag : public ::testing::TestWithParam<std::pair<int16_t, int16_t>> {
protected:
    void TearDown() override { closePass(); }
};

TEST_P(QueryOptionFlag, AnswersTheFlagsMaskedWith2) {
    const auto [flags, kept] = GetParam();
    ASSERT_EQ(openPass(openRecord(emptyFontMapPath(), flags)), 0);
    EXPECT_EQ(query(sdQueryOptionFlag), kept);
    EXPECT_EQ(mainQuery(sdQueryOptionFlag), kept);
}

INSTANTIATE_TEST_SUITE_P(Flags, QueryOptionFlag,
                         ::testing::Values(std::pair<int16_t, int16_t>{1, 0},
                                           std::pair<int16_t, int16_t>{3, 2},
                                           std::pair<int16_t, int16_t>{5, 0},
                                           std::pair<int16_t, int16_t>{7, 2},
                                           std::pair<int16_t, int16_t>{-1, 2}));

TEST(QueryOptionFlagAcrossPasses, EachOpenKeepsItsOwnFlag) {
    ASSERT_EQ(openPass(openRecord(emptyFontMapPath(), 3)), 0);
    EXPECT_EQ(query(sdQueryOptionFlag), 2);
    closePass();
    ASSERT_EQ(openPass(openRecord(emptyFontMapPath(), 1)), 0);
    EXPECT_EQ(query(sdQueryOptionFlag), 0);
    closePass();
}

// ------------------------------------------------------------ dispatching

class QueryPass : public EnginePass {};

TEST_F(QueryPass, UnknownCodesAnswerZeroAndTouchNothing) {
    for (int16_t code : {int16_t{0}, int16_t{1}, int16_t{100}, int16_t{104}, int16_t{1100},
                         int16_t{1112}, int16_t{-1}, int16_t{-1101}, int16_t{32767}}) {
        auto first = filled<std::array<uint8_t, 300>>();
        auto second = filled<std::array<uint8_t, 300>>();
        auto third = filled<std::array<uint8_t, 300>>();
        const auto untouched = filled<std::array<uint8_t, 300>>();
        EXPECT_EQ(query(code, first.data(), second.data(), third.data()), 0) << code;
        EXPECT_EQ(mainQuery(code, first.data(), second.data(), third.data()), 0) << code;
        EXPECT_EQ(query(code), 0) << code;
        EXPECT_EQ(first, untouched) << code;
        EXPECT_EQ(second, untouched) << code;
        EXPECT_EQ(third, untouched) << code;
    }
}

TEST_F(QueryPass, CodeIsTheLow16Bits) {
    uint32_t colour = 0xFF0000;
    EXPECT_EQ(SDMQUERY(0x10000 + sdQueryColourIndex, &colour, nullptr, nullptr), 2);
    EXPECT_EQ(SDMQUERY(0x10000, &colour, nullptr, nullptr), 0);
}

// Where a code reads through an argument, a null one is refused.
struct NullCase {
    int16_t code;
    int nullArgument; // 1, 2 or 3
};

class QueryNullArgument : public EnginePass, public ::testing::WithParamInterface<NullCase> {};

TEST_P(QueryNullArgument, IsRefusedWithParam) {
    const NullCase &c = GetParam();
    // Buffers that are valid for every code: a 2-byte id 0 at their start.
    std::array<std::array<uint8_t, 400>, 3> buffers{};
    std::array<void *, 3> args = {buffers[0].data(), buffers[1].data(), buffers[2].data()};
    args[static_cast<size_t>(c.nullArgument - 1)] = nullptr;
    EXPECT_EQ(query(c.code, args[0], args[1], args[2]), sdErrParam);
    EXPECT_EQ(mainQuery(c.code, args[0], args[1], args[2]), sdErrParam);
}

std::vector<NullCase> nullCases() {
    std::vector<NullCase> cases;
    auto add = [&cases](std::initializer_list<int> codes, int arguments) {
        for (int code : codes) {
            for (int arg = 1; arg <= arguments; ++arg) {
                cases.push_back({static_cast<int16_t>(code), arg});
            }
        }
    };
    add({101, 102, 1104, 1105}, 3);
    add({1108, 1109}, 2);
    add({103, 1101, 1102, 1103, 1106, 1107, 1110}, 1);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Codes, QueryNullArgument, ::testing::ValuesIn(nullCases()),
                         [](const ::testing::TestParamInfo<NullCase> &param) {
                             return std::to_string(param.param.code) + "_argument" +
                                    std::to_string(param.param.nullArgument);
                         });

TEST_F(QueryPass, ResultsNeverBecomeTheStickyError) {
    int16_t missing = 99;
    int16_t negative = -2;
    SdParaFormat para{};
    std::array<uint8_t, 268> body{};
    EXPECT_EQ(query(sdQueryStyleParaFormat, &missing, &para), sdErrNoSuchStyle);
    EXPECT_EQ(query(sdQueryDeclaredFont, body.data(), &negative), sdErrBadFontId);
    EXPECT_EQ(query(sdQueryDiffCharFormat), sdErrParam);

    ASSERT_EQ(put(sdInParaBegin), 0);
    putText("A");
    ASSERT_EQ(put(sdInParaEnd), 0);
    const Records records = drain(); // ends with -1, not with a query's status
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), kindRecord(sdOutGroupEnd, sdGroupParagraph));
}

// ------------------------------------------------------------ pure queries

TEST_F(QueryPass, CharDifferenceRoutes) {
    SdCharFormat a = defaultChar();
    SdCharFormat b = defaultChar();
    b.word103 = 200;
    auto diff = filled<SdCharFormat>();
    SdCharFormat expected{};
    expected.word103 = 40;
    EXPECT_EQ(query(sdQueryDiffCharFormat, &a, &b, &diff), 1);
    EXPECT_EQ(bytesOf(diff), bytesOf(expected));
    EXPECT_EQ(mainQuery(sdQueryDiffCharFormat, &b, &a, &diff), -1);
    EXPECT_EQ(diff.word103, -40);
}

TEST_F(QueryPass, ParaDifferenceRoutesAndClearsTheCallersSlots) {
    SdParaFormat a = defaultPara();
    a.tabCount = 1;
    a.tabs[0].position = 720;
    SdParaFormat b = defaultPara();
    b.tabs[0].position = 333; // stale, beyond B's count
    auto diff = filled<SdParaFormat>();
    EXPECT_EQ(mainQuery(sdQueryDiffParaFormat, &a, &b, &diff), 1);
    EXPECT_EQ(diff.tabCount, 1);
    EXPECT_EQ(diff.tabs[0].position, 720);
    EXPECT_EQ(diff.styleId, 0x5A5A);
    EXPECT_EQ(b.tabs[0].position, 0);
}

// The difference cases a writer relies on, through the export.
struct CharDiffThroughQuery {
    const char *what;
    void (*setA)(SdCharFormat &);
    void (*setB)(SdCharFormat &);
    int16_t result;
    void (*setDiff)(SdCharFormat &); // applied to an all-zero difference
};

TEST_F(QueryPass, CharDifferenceCases) {
    const CharDiffThroughQuery cases[] = {
        {"equal formats", [](SdCharFormat &) {}, [](SdCharFormat &) {}, 0, [](SdCharFormat &) {}},
        {"word103 240 against 200", [](SdCharFormat &) {}, [](SdCharFormat &f) { f.word103 = 200; },
         1, [](SdCharFormat &d) { d.word103 = 40; }},
        {"word103 256 against 255: the low byte decides",
         [](SdCharFormat &f) { f.word103 = 256; }, [](SdCharFormat &f) { f.word103 = 255; }, -1,
         [](SdCharFormat &d) { d.word103 = 1; }},
        {"attribute bits 5 against 3", [](SdCharFormat &f) { f.attributeBits = 5; },
         [](SdCharFormat &f) { f.attributeBits = 3; }, 1,
         [](SdCharFormat &d) { d.attributeBits = 6; }},
        {"colour113 wraps in 32 bits", [](SdCharFormat &f) { f.colour113 = 0; }, [](SdCharFormat &) {},
         -1, [](SdCharFormat &d) { d.colour113 = 0xFF000001u; }},
    };
    for (const CharDiffThroughQuery &c : cases) {
        SCOPED_TRACE(c.what);
        SdCharFormat a = defaultChar();
        SdCharFormat b = defaultChar();
        c.setA(a);
        c.setB(b);
        SdCharFormat expected{};
        c.setDiff(expected);
        auto diff = filled<SdCharFormat>();
        EXPECT_EQ(query(sdQueryDiffCharFormat, &a, &b, &diff), c.result);
        EXPECT_EQ(bytesOf(diff), bytesOf(expected));
    }
}

TEST_F(QueryPass, ParaDifferenceOfStopsOnlyOneFormatUses) {
    SdParaFormat a = defaultPara();
    a.tabCount = 2;
    a.tabs[0] = SdTabStop{360, 1, 2, 3};
    a.tabs[1] = SdTabStop{720, 4, 5, 6};
    SdParaFormat b = defaultPara();
    b.tabs[0] = SdTabStop{111, 7, 7, 7}; // stale, beyond B's count
    b.tabs[1] = SdTabStop{222, 8, 8, 8};
    const SdParaFormat aBefore = a;
    auto diff = filled<SdParaFormat>();

    EXPECT_EQ(query(sdQueryDiffParaFormat, &a, &b, &diff), 1);
    SdParaFormat expected = filled<SdParaFormat>();
    expected.word201 = expected.word202 = expected.word203 = expected.word204 = 0;
    expected.word205 = expected.word210 = expected.word211 = expected.word206 = 0;
    std::memset(expected.bytes218, 0, sizeof expected.bytes218);
    expected.word218b = 0;
    expected.tabCount = 2;
    expected.tabs[0] = aBefore.tabs[0];
    expected.tabs[1] = aBefore.tabs[1];
    EXPECT_EQ(bytesOf(diff), bytesOf(expected)); // styleApplied, styleId, word218a, slots 2 on kept
    EXPECT_EQ(bytesOf(b), bytesOf(defaultPara()));
    EXPECT_EQ(bytesOf(a), bytesOf(aBefore));
}

TEST_F(QueryPass, ColourIndexCases) {
    struct Case {
        uint32_t colour;
        std::vector<uint32_t> palette; // empty: the built-in one
        int16_t index;
    };
    const Case cases[] = {
        {0x808080u, {}, 11},
        {0xFE0000u, {}, 2},
        {0x800080u, {}, 17},
        {0x660066u, {}, 10},
        {0x01FF0000u, {}, 2},
        {0x000020u, {0x000010u, 0x000030u, SD_PALETTE_END}, 0},
        {0x000000u, {SD_PALETTE_END}, 0},
        {0xFFFFFFu, {SD_PALETTE_END}, 0},
    };
    for (const Case &c : cases) {
        uint32_t colour = c.colour;
        std::vector<uint32_t> palette = c.palette;
        EXPECT_EQ(query(sdQueryColourIndex, &colour, palette.empty() ? nullptr : palette.data()),
                  c.index)
            << std::hex << c.colour;
    }
}

TEST_F(QueryPass, ColourIndexRoutes) {
    uint32_t colour = 0x808080;
    uint32_t palette[] = {0x000010u, 0x808081u, SD_PALETTE_END};
    EXPECT_EQ(query(sdQueryColourIndex, &colour), 11);
    EXPECT_EQ(mainQuery(sdQueryColourIndex, &colour), 11);
    EXPECT_EQ(query(sdQueryColourIndex, &colour, palette), 1);
    uint32_t top = 0x01FF0000;
    EXPECT_EQ(query(sdQueryColourIndex, &top), 2);
}

// ------------------------------------------------------------ styles

SdStyleDefinition styleDefinition(int16_t id, int16_t type, uint16_t flags,
                                  int16_t basedOn = 0) {
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = type;
    d.basedOn = basedOn;
    d.styleFlags = flags;
    return d;
}

void defineStyle(const SdStyleDefinition &definition,
                 std::initializer_list<std::pair<int16_t, int32_t>> values) {
    ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    for (const auto &[type, value] : values) ASSERT_EQ(putValue(type, value), 0) << type;
    ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
}

constexpr int16_t kParaStyle = 3;    // captures both formats
constexpr int16_t kBasedStyle = 4;   // based on kParaStyle: records listed
constexpr int16_t kListedStyle = 5;  // held as records: paragraph records only
constexpr int16_t kCharStyle = 6;    // captures a character format
constexpr int16_t kUndefined = 99;

class StyleQueries : public EnginePass {
protected:
    void SetUp() override {
        EnginePass::SetUp();
        defineStyle(styleDefinition(kParaStyle, 2, 0), {{sdInParaWord201, 5}, {sdInCharWord102, 7}});
        defineStyle(styleDefinition(kBasedStyle, 2, SD_STYLE_FLAG_BASED_ON, kParaStyle),
                    {{sdInParaWord201, 9}, {sdInCharWord102, 8}});
        defineStyle(styleDefinition(kListedStyle, 1, SD_STYLE_FLAG_LISTED),
                    {{sdInParaWord201, 6}});
        defineStyle(styleDefinition(kCharStyle, 1, 0), {{sdInCharWord102, 2}});
        drain();
    }
};

TEST_F(StyleQueries, ParagraphFormatOfAStyle) {
    int16_t id = kParaStyle;
    auto buffer = filled<SdParaFormat>();
    SdParaFormat expected = defaultPara();
    expected.word201 = 5;
    EXPECT_EQ(query(sdQueryStyleParaFormat, &id, &buffer), 174);
    EXPECT_EQ(bytesOf(buffer), bytesOf(expected));

    id = kCharStyle; // captured no paragraph format: zeros, and 0
    buffer = filled<SdParaFormat>();
    EXPECT_EQ(mainQuery(sdQueryStyleParaFormat, &id, &buffer), 0);
    EXPECT_EQ(bytesOf(buffer), bytesOf(SdParaFormat{}));

    id = kUndefined;
    buffer = filled<SdParaFormat>();
    EXPECT_EQ(query(sdQueryStyleParaFormat, &id, &buffer), sdErrNoSuchStyle);
    EXPECT_EQ(bytesOf(buffer), bytesOf(filled<SdParaFormat>()));
}

TEST_F(StyleQueries, CharacterFormatOfAStyle) {
    int16_t id = kParaStyle;
    auto buffer = filled<SdCharFormat>();
    SdCharFormat expected = defaultChar();
    expected.word102 = 7;
    EXPECT_EQ(query(sdQueryStyleCharFormat, &id, &buffer), 22);
    EXPECT_EQ(bytesOf(buffer), bytesOf(expected));

    id = kBasedStyle;
    buffer = filled<SdCharFormat>();
    EXPECT_EQ(query(sdQueryStyleCharFormat, &id, &buffer), 0);
    EXPECT_EQ(bytesOf(buffer), bytesOf(SdCharFormat{}));

    id = kUndefined;
    EXPECT_EQ(query(sdQueryStyleCharFormat, &id, &buffer), sdErrNoSuchStyle);
}

TEST_F(StyleQueries, RecordListOfAStyle) {
    int16_t id = kBasedStyle;
    using ListBuffer = std::array<uint8_t, 32>;
    auto buffer = filled<ListBuffer>();
    EXPECT_EQ(query(sdQueryStyleRecords, &id, buffer.data()), 16);
    const Bytes expected = {0xC9, 0x00, 0x04, 0x00, 0x09, 0x00, 0x00, 0x00,
                            0x66, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), expected);
    EXPECT_EQ(buffer[16], kSentinel);

    id = kParaStyle; // captured its formats: an empty list, nothing copied
    buffer = filled<ListBuffer>();
    EXPECT_EQ(query(sdQueryStyleRecords, &id, buffer.data()), 0);
    EXPECT_EQ(buffer, filled<ListBuffer>());

    id = kUndefined;
    EXPECT_EQ(query(sdQueryStyleRecords, &id, buffer.data()), sdErrNoSuchStyle);
}

TEST_F(StyleQueries, ApplyStyleFollowsTheBasedOnChain) {
    int16_t id = kBasedStyle;
    SdParaFormat para = defaultPara();
    para.tabCount = 2;
    SdCharFormat chr = defaultChar();
    EXPECT_EQ(query(sdQueryApplyStyle, &id, &para, &chr), 0);

    SdParaFormat expectedPara = defaultPara();
    expectedPara.styleApplied = 1;
    expectedPara.styleId = kParaStyle;
    expectedPara.word201 = 9;
    SdCharFormat expectedChar = defaultChar();
    expectedChar.word102 = 8;
    EXPECT_EQ(bytesOf(para), bytesOf(expectedPara));
    EXPECT_EQ(bytesOf(chr), bytesOf(expectedChar));

    id = kUndefined;
    const SdParaFormat paraBefore = para;
    EXPECT_EQ(mainQuery(sdQueryApplyStyle, &id, &para, &chr), 0);
    EXPECT_EQ(bytesOf(para), bytesOf(paraBefore));
}

TEST_F(StyleQueries, ContentsBufferIsReachedOnlyForAStyleThatExists) {
    for (int16_t code : {int16_t{sdQueryStyleParaFormat}, int16_t{sdQueryStyleCharFormat},
                         int16_t{sdQueryStyleRecords}}) {
        int16_t id = kUndefined;
        EXPECT_EQ(query(code, &id, nullptr), sdErrNoSuchStyle) << code;
        EXPECT_EQ(mainQuery(code, &id, nullptr), sdErrNoSuchStyle) << code;
        id = kBasedStyle;
        EXPECT_EQ(query(code, &id, nullptr), sdErrParam) << code;
    }
}

struct PredicateCase {
    int16_t id;
    int16_t hasPara;
    int16_t hasChar;
};

TEST_F(StyleQueries, PredicatesReadTheIdThroughTheFirstArgument) {
    for (PredicateCase c : {PredicateCase{kParaStyle, 1, 1}, PredicateCase{kBasedStyle, 1, 1},
                            PredicateCase{kListedStyle, 1, 0}, PredicateCase{kCharStyle, 0, 1},
                            PredicateCase{kUndefined, 0, 0}}) {
        int16_t id = c.id;
        EXPECT_EQ(query(sdQueryStyleHasPara, &id), c.hasPara) << c.id;
        EXPECT_EQ(mainQuery(sdQueryStyleHasPara, &id), c.hasPara) << c.id;
        EXPECT_EQ(query(sdQueryStyleHasChar, &id), c.hasChar) << c.id;
        EXPECT_EQ(mainQuery(sdQueryStyleHasChar, &id), c.hasChar) << c.id;
    }
}

TEST_F(QueryPass, StyleIsInvisibleUntilItsGroupEnds) {
    const SdStyleDefinition definition = styleDefinition(8, 2, 0);
    ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    ASSERT_EQ(putValue(sdInParaWord201, 1), 0);
    int16_t id = 8;
    SdParaFormat buffer{};
    EXPECT_EQ(query(sdQueryStyleHasPara, &id), 0);
    EXPECT_EQ(query(sdQueryStyleParaFormat, &id, &buffer), sdErrNoSuchStyle);
    ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
    EXPECT_EQ(query(sdQueryStyleHasPara, &id), 1);
    EXPECT_EQ(query(sdQueryStyleParaFormat, &id, &buffer), 174);
}

// ------------------------------------------------------------ interpreter

// A record in the query's form: its 16-bit type, then its payload.
Bytes recordForm(int16_t type, Bytes payload = {}) {
    Bytes out = bytesOf(type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST_F(QueryPass, InterpretRecordRoutesTypeAndPayload) {
    SdParaFormat para = defaultPara();
    para.tabCount = 2;
    para.tabs[0].position = 100;
    para.tabs[1].position = 200;
    SdCharFormat chr = defaultChar();

    Bytes clearTabs = recordForm(sdInTabsClear);
    EXPECT_EQ(query(sdQueryInterpretRecord, clearTabs.data(), &para, &chr), 0);
    EXPECT_EQ(para.tabCount, 0);
    EXPECT_EQ(para.tabs[1].position, 200);

    Bytes setWord = recordForm(sdInCharWord102, bytesOf(int32_t{0x12345}));
    EXPECT_EQ(mainQuery(sdQueryInterpretRecord, setWord.data(), &para, &chr), 0);
    EXPECT_EQ(chr.word102, 0x2345);

    Bytes colour113 = recordForm(sdInCharColour113, bytesOf(int32_t{7}));
    const SdCharFormat chrBefore = chr;
    EXPECT_EQ(query(sdQueryInterpretRecord, colour113.data(), &para, &chr), 0);
    EXPECT_EQ(bytesOf(chr), bytesOf(chrBefore));

    Bytes removeMissing = recordForm(sdInTabRemove, bytesOf(int32_t{720}));
    EXPECT_EQ(query(sdQueryInterpretRecord, removeMissing.data(), &para, &chr), -1);
}

// ------------------------------------------------------------ fonts

SdFontRecord fontRecord(int16_t id, const char *name, int16_t alternates = 0,
                        int16_t entryLength = 0) {
    SdFontRecord r{};
    r.fontId = id;
    r.body.entryLength = entryLength;
    r.body.alternates = alternates;
    std::snprintf(r.body.name, sizeof r.body.name, "%s", name);
    return r;
}

TEST_F(QueryPass, FontLookupsReadTheIdThroughTheSecondArgument) {
    SdFontRecord declared = fontRecord(3, "Arial");
    ASSERT_EQ(put(sdInFontDeclare, &declared), 0);
    SdFontRecord used = fontRecord(7, "Helvetica\\Arial", 1, 28);
    ASSERT_EQ(put(sdInFontUse, &used), 0);

    int16_t id = 3;
    auto body = filled<SdFontBody>();
    EXPECT_EQ(query(sdQueryDeclaredFont, &body, &id), 5);
    EXPECT_EQ(body.entryLength, 18);
    EXPECT_STREQ(body.name, "Arial");

    id = 7;
    body = filled<SdFontBody>();
    EXPECT_EQ(mainQuery(sdQueryUsedFont, &body, &id), 9);
    EXPECT_STREQ(body.name, "Helvetica");
    EXPECT_EQ(body.alternates, 0);
    EXPECT_EQ(body.entryLength, 22);

    // Each query searches its own list.
    body = filled<SdFontBody>();
    EXPECT_EQ(query(sdQueryDeclaredFont, &body, &id), 0);
    EXPECT_EQ(bytesOf(body), bytesOf(SdFontBody{}));
    id = 3;
    EXPECT_EQ(query(sdQueryUsedFont, &body, &id), 0);

    id = -1;
    EXPECT_EQ(query(sdQueryUsedFont, &body, &id), sdErrBadFontId);
}

// A font map whose table 2 holds Courier (class 1, group 3, number 10).
std::string courierFontMapPath() {
    static const std::string path = [] {
        const std::string name = "Courier";
        Bytes entry;
        for (int16_t word : {static_cast<int16_t>(13 + name.size()), int16_t{2}, int16_t{1},
                             int16_t{3}, int16_t{10}, int16_t{0}}) {
            const Bytes b = bytesOf(word);
            entry.insert(entry.end(), b.begin(), b.end());
        }
        entry.insert(entry.end(), name.begin(), name.end());
        entry.push_back(0);

        Bytes file(12 + 84, 0);
        file[0] = 7;  // table count
        file[4] = 84; // directory size
        const uint32_t tableOffset = static_cast<uint32_t>(file.size());
        for (int i = 0; i < 7; ++i) {
            uint8_t *dir = file.data() + 12 + 12 * i;
            dir[0] = static_cast<uint8_t>(i);
            if (i == 2) {
                const uint32_t size = static_cast<uint32_t>(entry.size());
                std::memcpy(dir + 4, &tableOffset, 4);
                std::memcpy(dir + 8, &size, 4);
            }
        }
        file.insert(file.end(), entry.begin(), entry.end());

        const std::string p = scratchDirectory() + "/courier.map";
        FILE *f = std::fopen(p.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + p);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

class NormaliseQuery : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(openPass(openRecord(courierFontMapPath())), 0); }
    void TearDown() override { closePass(); }
};

TEST_F(NormaliseQuery, NormalisesTheCallersBody) {
    using Case = std::pair<int16_t, int16_t>; // own table, result
    for (auto [ownTable, result] : {Case{2, 1}, Case{0, 2}}) {
        SdFontBody body = fontRecord(0, "COURIER").body;
        body.mapTable = ownTable;
        EXPECT_EQ(query(sdQueryNormaliseFont, &body), result) << ownTable;
        EXPECT_EQ(body.entryLength, 20);
        EXPECT_EQ(body.mapTable, 2);
        EXPECT_EQ(body.fontClass, 1);
        EXPECT_EQ(body.fontGroup, 3);
        EXPECT_EQ(body.fontNumber, 10);
        EXPECT_EQ(body.alternates, 0);
        EXPECT_STREQ(body.name, "COURIER");
    }

    SdFontBody unknown = fontRecord(0, "Garamond").body;
    EXPECT_EQ(mainQuery(sdQueryNormaliseFont, &unknown), 0);
    EXPECT_EQ(unknown.entryLength, 21);
}

} // namespace
