// Every field a put sets, at its wire offset, with its width: 16-bit fields
// take the low 16 bits of the value, 8-bit fields the low 8, colours and
// attribute bits all 32; adding records wrap around in 16 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assembly_harness.h"

namespace sdtest {
namespace {

struct Patch {
    size_t offset;
    Bytes bytes;
};

Bytes patched(Bytes base, const std::vector<Patch> &patches) {
    for (const Patch &p : patches) {
        std::memcpy(base.data() + p.offset, p.bytes.data(), p.bytes.size());
    }
    return base;
}

struct FieldCase {
    const char *name;
    std::vector<Put> puts;
    std::vector<Patch> expected; // changes against the default format
};

std::string caseName(const ::testing::TestParamInfo<FieldCase> &info) {
    return info.param.name;
}

// ------------------------------------------------------------ defaults

using FreshLevel = AssemblyPass;

TEST_F(FreshLevel, HoldsTheDefaultFormatsByteForByte) {
    Bytes character(22, 0);
    character[2] = 0xF0; // word103 = 240
    character[16] = 0xFF; // colour113 = 0xFFFFFF
    character[17] = 0xFF;
    character[18] = 0xFF;
    Bytes paragraph(174, 0);
    paragraph[18] = 0xE8; // word206 = 1000
    paragraph[19] = 0x03;
    EXPECT_EQ(streamOf({bare(sdInParaBegin), text("a"), bare(sdInParaEnd)}),
              (Records{groupBegin(1), rec(sdOutPreStyleParaFormat, paragraph),
                       rec(sdOutParaFormat, paragraph), rec(sdOutBaseCharFormat, character),
                       rec(sdOutCharFormat, character), textRecord("a"), groupEnd(1)}));
}

// ------------------------------------------------------------ character

class CharacterField : public AssemblyPass, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(CharacterField, ReachesBothFormatRecordsBeforeTheText) {
    for (const Put &step : GetParam().puts) ASSERT_EQ(putStep(step), 0);
    putAll({text("x"), bare(sdInMarker1201)});
    const Record expected =
        rec(sdOutCharFormat, patched(bytesOf(defaultChar()), GetParam().expected));
    EXPECT_EQ(drain(), (Records{rec(sdOutBaseCharFormat, expected.payload), expected,
                                textRecord("x"), rec(sdOutMarker1201)}));
}

INSTANTIATE_TEST_SUITE_P(
    Puts, CharacterField,
    ::testing::Values(
        FieldCase{"Word102", {value(102, 0x12345678)}, {{0, {0x78, 0x56}}}},
        FieldCase{"Word103", {value(103, -2)}, {{2, {0xFE, 0xFF}}}},
        FieldCase{"SetBits", {value(104, 0x80000005)}, {{4, {0x05, 0, 0, 0x80}}}},
        FieldCase{"SetBitsOrs", {value(104, 0x5), value(104, 0xC)}, {{4, {0x0D, 0, 0, 0}}}},
        FieldCase{"ClearBits",
                  {value(104, 0x5), value(104, 0xC), value(105, 0x4)},
                  {{4, {0x09, 0, 0, 0}}}},
        FieldCase{"Word106", {value(106, 0x10007)}, {{10, {0x07, 0x00}}}},
        FieldCase{"Colour107", {value(107, 0x01020304)}, {{12, {4, 3, 2, 1}}}},
        FieldCase{"Colour113", {value(113, 0x7F000001)}, {{16, {1, 0, 0, 0x7F}}}},
        FieldCase{"Byte114", {value(114, 0x180)}, {{20, {0x80}}}},
        FieldCase{"Byte115", {value(115, 0x1FF)}, {{21, {0xFF}}}}),
    caseName);

// ------------------------------------------------------------ paragraph

class ParagraphField : public AssemblyPass, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(ParagraphField, ReachesBothPlaceholders) {
    putAll({bare(sdInParaBegin)});
    for (const Put &step : GetParam().puts) ASSERT_EQ(putStep(step), 0);
    putAll({bare(sdInParaEnd)});
    const Bytes expected = patched(bytesOf(defaultPara()), GetParam().expected);
    EXPECT_EQ(drain(), (Records{groupBegin(1), rec(sdOutPreStyleParaFormat, expected),
                                rec(sdOutParaFormat, expected), groupEnd(1)}));
}

SdTabStop tab(int16_t position, int16_t word) {
    SdTabStop s{};
    s.position = position;
    s.tabWord = word;
    s.tabByteA = 5;
    s.tabByteB = -6;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Puts, ParagraphField,
    ::testing::Values(
        FieldCase{"Word201", {value(201, 0x12345678)}, {{4, {0x78, 0x56}}}},
        FieldCase{"Word202", {value(202, 1)}, {{6, {1, 0}}}},
        FieldCase{"Word203", {value(203, 2)}, {{8, {2, 0}}}},
        FieldCase{"Word204", {value(204, 3)}, {{10, {3, 0}}}},
        FieldCase{"Word205", {value(205, 4)}, {{12, {4, 0}}}},
        FieldCase{"Word210", {value(210, 5)}, {{14, {5, 0}}}},
        FieldCase{"Word211", {value(211, 6)}, {{16, {6, 0}}}},
        FieldCase{"Word206", {value(206, 0x1234)}, {{18, {0x34, 0x12}}}},
        FieldCase{"Add213ToWord203",
                  {value(203, 100), value(213, -20)},
                  {{8, {80, 0}}}},
        FieldCase{"Add214WrapsDown", {value(202, 100), value(214, 0xFFFF)}, {{6, {99, 0}}}},
        FieldCase{"Add214WrapsUp", {value(202, 32767), value(214, 1)}, {{6, {0x00, 0x80}}}},
        FieldCase{"Add215UsesLow16", {value(204, 1), value(215, 0x10002)}, {{10, {3, 0}}}},
        FieldCase{"Bytes218",
                  {raw(218, {1, 2, 3, 4, 5, 6, 7, 8})},
                  {{20, {1, 2, 3, 4, 5, 6, 7, 8}}}},
        FieldCase{"TabSet",
                  {raw(208, bytesOf(tab(720, 3)))},
                  {{28, {1, 0}}, {30, {0xD0, 0x02, 3, 0, 5, 0xFA}}}},
        FieldCase{"TabsSorted",
                  {raw(208, bytesOf(tab(720, 3))), raw(208, bytesOf(tab(360, 4)))},
                  {{28, {2, 0}},
                   {30, {0x68, 0x01, 4, 0, 5, 0xFA}},
                   {36, {0xD0, 0x02, 3, 0, 5, 0xFA}}}},
        FieldCase{"TabRemove",
                  {raw(208, bytesOf(tab(720, 3))), raw(208, bytesOf(tab(360, 4))),
                   value(209, 360)},
                  // the slot that was last in use keeps its old stop
                  {{28, {1, 0}},
                   {30, {0xD0, 0x02, 3, 0, 5, 0xFA}},
                   {36, {0xD0, 0x02, 3, 0, 5, 0xFA}}}},
        FieldCase{"TabsClearKeepsSlots",
                  {raw(208, bytesOf(tab(720, 3))), bare(207)},
                  {{30, {0xD0, 0x02, 3, 0, 5, 0xFA}}}}),
    caseName);

// ------------------------------------------------------------ settings

class SettingsField : public AssemblyPass, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(SettingsField, IsWrittenOnceBeforeTheNextText) {
    for (const Put &step : GetParam().puts) ASSERT_EQ(putStep(step), 0);
    putAll({text("x"), text("y"), bare(sdInMarker1201)});
    const Bytes expected = patched(Bytes(16, 0), GetParam().expected);
    EXPECT_EQ(drain(), (Records{rec(sdOutDocSettings, expected), textRecord("xy"),
                                rec(sdOutMarker1201)}));
}

INSTANTIATE_TEST_SUITE_P(
    Puts, SettingsField,
    ::testing::Values(
        FieldCase{"Word302", {value(302, 0x10001)}, {{0, {1, 0}}, {14, {0, 0x80}}}},
        FieldCase{"Word301", {value(301, 2)}, {{2, {2, 0}}, {14, {0, 0x80}}}},
        FieldCase{"Word303", {value(303, 3)}, {{4, {3, 0}}, {14, {0, 0x80}}}},
        FieldCase{"Word305", {value(305, 5)}, {{6, {5, 0}}, {14, {0, 0x80}}}},
        FieldCase{"Word304", {value(304, 4)}, {{8, {4, 0}}, {14, {0, 0x80}}}},
        FieldCase{"Word306", {value(306, -1)}, {{10, {0xFF, 0xFF}}, {14, {0, 0x80}}}},
        FieldCase{"Word307", {value(307, 7)}, {{12, {7, 0}}, {14, {0, 0x80}}}},
        FieldCase{"Flag308", {bare(308)}, {{14, {1, 0x80}}}},
        FieldCase{"Flag309", {bare(309)}, {{14, {2, 0x80}}}},
        FieldCase{"Flag310Clears", {bare(309), bare(310)}, {{14, {0, 0x80}}}},
        FieldCase{"Flag308Stays", {bare(308), bare(309), bare(310)}, {{14, {1, 0x80}}}}),
    caseName);

using Settings = AssemblyPass;

TEST_F(Settings, LaterRecordsCarryTheFlagsSoFar) {
    EXPECT_EQ(streamOf({bare(sdInSetFlag1), text("a"), bare(sdInSetFlag0), bare(sdInClearFlag1),
                        text("b")}),
              (Records{settingsRecord(SdDocSettings{0, 0, 0, 0, 0, 0, 0, 0x8002}),
                       textRecord("a"),
                       settingsRecord(SdDocSettings{0, 0, 0, 0, 0, 0, 0, 0x8001})}));
}

TEST_F(Settings, WrittenBeforeGroupsParagraphsAndMarkersButNotObjects) {
    const SdDocSettings pending{0, 1, 0, 0, 0, 0, 0, 0x8000};
    SdObjectHeader object{};
    EXPECT_EQ(streamOf({value(sdInSetWord301, 1), raw(sdInObject, bytesOf(object)),
                        value(sdInGroupBegin, 4), value(sdInSetWord301, 1), bare(sdInParaBegin),
                        value(sdInSetWord301, 1), bare(sdInMarker109), value(sdInSetWord301, 1),
                        bare(sdInMarker1202)}),
              (Records{rec(sdOutObject, bytesOf(object)), settingsRecord(pending), groupBegin(4),
                       settingsRecord(pending), groupBegin(1), preStyle(defaultPara()),
                       para(defaultPara()), settingsRecord(pending), rec(sdOutMarker109),
                       rec(sdOutMarker1202)}));
}

} // namespace
} // namespace sdtest
