// The record printer: what it shows of each record, that a payload of the
// wrong size cannot make it read too far, and that whatever it prints of a
// structure is script syntax that gives back the same bytes.
#include "common/line_lexer.h"
#include "common/text_escape.h"
#include "run/arguments.h"
#include "run/record_printer.h"
#include "run/struct_fields.h"

#include "qvsdm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qvsdm::tools {
namespace {

using Bytes = std::vector<uint8_t>;

std::string shown(int16_t type, const Bytes &payload) {
    return decodeOutputRecord(type, payload).text;
}

template <typename T> Bytes bytesOf(const T &value) {
    Bytes out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

TEST(RecordPrinter, FormatsShowOnlyWhatDiffersFromTheDefaults) {
    SdCharFormat chars{};
    chars.word103 = 240;
    chars.colour113 = 0xFFFFFF;
    EXPECT_EQ(shown(sdOutCharFormat, bytesOf(chars)), "(default)");
    chars.attributeBits = 0x5;
    chars.byte115 = -2;
    chars.colour113 = 0;
    EXPECT_EQ(shown(sdOutBaseCharFormat, bytesOf(chars)),
              "attributeBits=0x5 colour113=0x0 byte115=-2");

    SdParaFormat para{};
    para.word206 = 1000;
    para.tabCount = 1;
    para.tabs[0] = {720, 0, 0, 0};
    para.tabs[1] = {1440, 3, 0, -1}; // left behind by a removal
    EXPECT_EQ(shown(sdOutParaFormat, bytesOf(para)), "tabs=720 stale=[1440/3/0/-1]");
    para.tabCount = 2;
    EXPECT_EQ(shown(sdOutParaFormat, bytesOf(para)), "tabs=720,1440/3/0/-1");
}

TEST(RecordPrinter, TabSlotsBeyondTheCountAreShownApartFromTheStopsInEffect) {
    struct Case {
        const char *name;
        int16_t tabCount;
        std::vector<SdTabStop> slots;
        const char *text;
    };
    const Case cases[] = {
        {"a stop and its stale copy", 1, {{2880, 0, 1, 0}, {2880, 0, 1, 0}},
         "tabs=2880/0/1 stale=[2880/0/1]"},
        {"all slots stale after a clear", 0, {{360, 0, 0, 0}, {720, 0, 0, 0}},
         "stale=[360,720]"},
        {"a zero slot in effect before a stale one", 2, {{100, 0, 0, 0}, {0, 0, 0, 0}, {300, 0, 0, 0}},
         "tabs=100,0 stale=[300]"},
        {"a count out of range shows itself and no stop in effect", -1, {{100, 0, 0, 0}},
         "tabCount=-1 stale=[100]"},
        {"no stops at all", 0, {}, "(default)"},
    };
    for (const Case &c : cases) {
        SdParaFormat para{};
        para.word206 = 1000;
        para.tabCount = c.tabCount;
        for (size_t i = 0; i < c.slots.size(); ++i)
            para.tabs[i] = c.slots[i];
        const DecodedRecord decoded = decodeOutputRecord(sdOutParaFormat, bytesOf(para));
        EXPECT_EQ(decoded.text, c.text) << c.name;
        // The JSON form is the structure's, whatever the text shows.
        EXPECT_EQ(decoded.json, fieldsJson(decodeStruct(paraFormatLayout(), bytesOf(para).data())))
            << c.name;
    }
}

TEST(RecordPrinter, EveryRecordKindHasItsForm) {
    struct Case {
        int16_t type;
        Bytes payload;
        const char *text;
    };
    const Case cases[] = {
        {sdOutGroupBegin, {10, 0}, "kind=10"},
        {sdOutCharStyleEnd, {0xFF, 0xFF}, "id=-1"},
        {sdOutText, {'a', '"', '\\', 0, 0xE9, '\n'}, "\"a\\\"\\\\\\0\\xe9\\n\""},
        {sdOutMarker1201, {}, ""},
        {sdOutStyleRecord, {201 & 0xFF, 0, 0x68, 0x01, 0, 0}, "ParaWord201 360"},
        {sdOutStyleRecord, {104, 0, 0x05, 0, 0, 0}, "CharSetBits 0x5"},
        {sdOutStyleRecord, {207 & 0xFF, 0}, "TabsClear"},
        {sdOutStyleRecord,
         {208 & 0xFF, 0, 0x9C, 0xFF, 0, 0, 1, 0},
         "TabSet position=-100 tabByteA=1"},
        {sdOutStyleRecord, {201 & 0xFF, 0, 1, 2}, "ParaWord201 <0102>"},
        {sdOutObject, {1, 0, 0, 0, 2, 0, 0xAA, 0xBB}, "value=0x1 dataLength=2 data=<aabb>"},
        {sdOutPass1301, {1, 2, 0, 0}, "length=4 data=<0102>"},
        {sdOutData601, {}, "length=0 data=<>"},
        {777, {0, 0, 5}, "length=3 data=<000005>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shown(c.type, c.payload), c.text) << c.type;
}

TEST(RecordPrinter, APayloadOfTheWrongSizeIsShownRawAndNeverReadPast) {
    // Every typed record, at every length up to its own and one beyond:
    // the printer reads only the bytes it is given (the sanitizers see a
    // read past the vector).
    const int16_t types[] = {sdOutGroupBegin,      sdOutCharFormat,  sdOutParaFormat,
                             sdOutCharStyleBegin,  sdOutDocSettings, sdOutFont,
                             sdOutStyleDefinition, sdOutStyleRecord, sdOutObject,
                             sdOutMarker108};
    for (int16_t type : types) {
        for (size_t length = 0; length <= sizeof(SdFontRecord) + 1; ++length) {
            const Bytes payload(length, 0x41);
            const DecodedRecord decoded = decodeOutputRecord(type, payload);
            EXPECT_FALSE(decoded.json.empty());
        }
    }
    EXPECT_EQ(shown(sdOutCharFormat, Bytes(21, 0)), "length=21 data=<> (unexpected length)");
}

TEST(RecordPrinter, ARecordListThatEndsInsideARecordIsMarked) {
    const Bytes list = {201 & 0xFF, 0, 4, 0, 0x68, 0x01, 0, 0, // ParaWord201 360
                        102,        0, 4, 0, 1};               // cut inside the payload
    EXPECT_EQ(decodeRecordList(list).text, "ParaWord201 360 | (cut short)");
    EXPECT_EQ(decodeRecordList(Bytes{207 & 0xFF, 0, 0xFF, 0xFF}).text, "(cut short)");
    EXPECT_EQ(decodeRecordList(Bytes{207 & 0xFF, 0, 0}).text, "(cut short)");
    EXPECT_EQ(decodeRecordList(Bytes{}).text, "");
}

TEST(RecordPrinter, JsonStringsStayAsciiAndKeepEveryByte) {
    EXPECT_EQ(jsonString(std::string("a\"\\\x01\xff", 5)), "\"a\\\"\\\\\\u0001\\u00ff\"");
}

// Reads "name=value name=value" back into a structure.
Bytes parsedBack(const StructLayout &layout, const std::string &text) {
    const LexResult lexed = lexLine("x " + text);
    EXPECT_FALSE(lexed.error) << text << ": " << lexed.error->message;
    const ArgumentResult parsed = parseArgumentLine(lexed.tokens);
    EXPECT_FALSE(parsed.error) << text << ": " << parsed.error->message;
    StructBuilder builder(layout);
    for (const Argument &argument : parsed.line.arguments) {
        EXPECT_TRUE(argument.name.has_value()) << text;
        if (auto error = builder.set(*argument.name, argument))
            ADD_FAILURE() << text << ": " << error->message;
    }
    return builder.finish();
}

TEST(RecordPrinterRoundTrip, WhatIsPrintedOfAStructureReadsBackToTheSameBytes) {
    std::mt19937 random(20261222);
    auto randomBytes = [&](size_t size, int zeroOdds) {
        Bytes out(size);
        for (uint8_t &byte : out)
            byte = static_cast<uint8_t>(random() % zeroOdds == 0 ? random() : 0);
        return out;
    };
    const StructLayout *layouts[] = {
        &charFormatLayout(),      &paraFormatLayout(), &docSettingsLayout(), &tabStopLayout(),
        &styleDefinitionLayout(), &fontRecordLayout(), &fontBodyLayout(),    &objectHeaderLayout()};
    for (const StructLayout *layout : layouts) {
        for (int round = 0; round < 300; ++round) {
            Bytes bytes = randomBytes(layout->size, 1 + round % 4);
            // Bytes behind a name's NUL carry no meaning and are not shown.
            for (const FieldLayout &field : layout->fields) {
                if (field.type != FieldType::Name) continue;
                uint8_t *name = bytes.data() + field.offset;
                name[random() % field.size] = 0;
                uint8_t *nul = static_cast<uint8_t *>(std::memchr(name, 0, field.size));
                std::fill(nul, name + field.size, uint8_t{0});
            }
            std::string text;
            for (const DecodedField &field : decodeStruct(*layout, bytes.data()))
                text += (text.empty() ? "" : " ") + field.name + "=" + field.text;
            EXPECT_EQ(parsedBack(*layout, text), bytes) << layout->name << ": " << text;
            const std::string changed = changedFieldsText(decodeStruct(*layout, bytes.data()));
            EXPECT_EQ(parsedBack(*layout, changed), bytes) << layout->name << ": " << changed;
        }
    }
}

} // namespace
} // namespace qvsdm::tools
