// Writing pending state: text records of at most 256 bytes, character
// formats only when they changed, and objects.
#include <gtest/gtest.h>

#include <string>

#include "api/context.h"
#include "assembly/format_emission.h"
#include "assembly/formats.h"
#include "assembly_harness.h"

namespace sdtest {
namespace {

using Emission = AssemblyPass;

const SdCharFormat kDefChar = defaultChar();

TEST_F(Emission, TextRecordsHoldAtMost256Bytes) {
    const std::string first(256, 'a');
    const std::string rest(44, 'b');
    putAll({text(first)});
    // The 256th byte wrote the record at once.
    EXPECT_EQ(sdLibraryContext.textCount, 0);
    putAll({text(rest), bare(sdInMarker1202)});
    EXPECT_EQ(drain(), (Records{textRecord(first), textRecord(rest), rec(sdOutMarker1202)}));
}

TEST_F(Emission, TextTakesTheFirstByteOfItsPayload) {
    const uint8_t payload[2] = {0xE9, 0x41};
    ASSERT_EQ(put(sdInText, payload), 0);
    putAll({bare(sdInMarker1201)});
    EXPECT_EQ(drain(), (Records{rec(sdOutText, {0xE9}), rec(sdOutMarker1201)}));
}

TEST_F(Emission, UnchangedFormatIsNotWrittenAgain) {
    const SdCharFormat bold = charWith([](SdCharFormat &f) { f.attributeBits = 1; });
    EXPECT_EQ(streamOf({value(sdInCharSetBits, 1), text("a"), value(sdInCharSetBits, 1),
                        text("b"), value(sdInCharWord102, 0), text("c"), bare(sdInMarker1201)}),
              (Records{baseChar(bold), chr(bold), textRecord("abc"), rec(sdOutMarker1201)}));
}

TEST_F(Emission, EachChangeOfAFieldIsWritten) {
    const auto with106 = [](int16_t v) {
        return charWith([v](SdCharFormat &f) { f.word106 = v; });
    };
    EXPECT_EQ(streamOf({value(sdInCharWord106, 1), text("a"), value(sdInCharWord106, 2),
                        text("b"), value(sdInCharWord106, 0), text("c"), bare(sdInMarker1201)}),
              (Records{baseChar(with106(1)), chr(with106(1)), textRecord("a"),
                       baseChar(with106(2)), chr(with106(2)), textRecord("b"), baseChar(kDefChar),
                       chr(kDefChar), textRecord("c"), rec(sdOutMarker1201)}));
}

TEST_F(Emission, ChangeTestLooksAtEveryFieldButReserved) {
    SdContext &ctx = sdLibraryContext;
    EXPECT_EQ(sdCharFormatChanged(ctx), 0);
    ctx.currentCharFormat[0].reserved = 5;
    EXPECT_EQ(sdCharFormatChanged(ctx), 0);
    ctx.currentCharFormat[0].reserved = 0;
    for (int16_t type : std::initializer_list<int16_t>{102, 103, 104, 106, 107, 113, 114, 115}) {
        ctx.currentCharFormat[0] = kDefChar;
        ASSERT_TRUE(sdApplyCharFormatValue(ctx.currentCharFormat[0], type, 0x7FFF0F0F));
        EXPECT_EQ(sdCharFormatChanged(ctx), 1) << type;
    }
    ctx.currentCharFormat[0] = kDefChar;
    ctx.forcedFormat[0] = 1;
    EXPECT_EQ(sdCharFormatChanged(ctx), 1);
}

TEST_F(Emission, StyleRecordsGoBetweenTheBaseAndTheCurrentFormat) {
    SdContext &ctx = sdLibraryContext;
    ctx.localStyleId[0] = 12;
    ctx.localStyleFlags[0] = static_cast<int16_t>(kLocalStyleBeginPending | kLocalStyleEndPending);
    ctx.currentCharFormat[0].word102 = 3; // a style's effect: current only
    ASSERT_EQ(sdWriteCharFormat(ctx), 0);
    EXPECT_EQ(ctx.localStyleFlags[0], 0);
    EXPECT_EQ(ctx.lastWrittenCharFormat[0].word102, 3);
    EXPECT_EQ(drain(), (Records{baseChar(kDefChar), idRecord(sdOutCharStyleBegin, 12),
                                idRecord(sdOutCharStyleEnd, 12),
                                chr(charWith([](SdCharFormat &f) { f.word102 = 3; }))}));
}

TEST_F(Emission, PendingStyleEndForcesAWriteBeforeText) {
    SdContext &ctx = sdLibraryContext;
    putAll({text("a")});
    // The flags are set here as a style reference or end sets them; that
    // put, not being text, ends the run's quick way too.
    ctx.localStyleId[0] = 4;
    ctx.localStyleFlags[0] = kLocalStyleEndPending;
    ctx.charFormatSettled = 0;
    ctx.quickTextLimit = 0;
    putAll({text("b")});
    ctx.localStyleFlags[0] = kLocalStyleBeginPending; // alone it waits
    ctx.charFormatSettled = 0;
    ctx.quickTextLimit = 0;
    putAll({text("c"), bare(sdInMarker1201)});
    EXPECT_EQ(drain(), (Records{textRecord("a"), baseChar(kDefChar),
                                idRecord(sdOutCharStyleEnd, 4), chr(kDefChar), textRecord("bc"),
                                rec(sdOutMarker1201)}));
}

TEST_F(Emission, ParagraphEndWritesPendingStyleRecords) {
    SdContext &ctx = sdLibraryContext;
    putAll({bare(sdInParaBegin), text("a")});
    ctx.localStyleId[0] = 6;
    ctx.localStyleFlags[0] = kLocalStyleBeginPending;
    putAll({bare(sdInParaEnd)});
    EXPECT_EQ(drain(), (Records{groupBegin(1), preStyle(defaultPara()), para(defaultPara()),
                                baseChar(kDefChar), chr(kDefChar), textRecord("a"),
                                baseChar(kDefChar), idRecord(sdOutCharStyleBegin, 6),
                                chr(kDefChar), groupEnd(1)}));
}

// ------------------------------------------------------------ objects

Bytes objectHeader(int16_t n) { return bytesOf(SdObjectHeader{0xA1B2C3D4, n}); }

TEST_F(Emission, ObjectCarriesItsHeaderAndData) {
    const Bytes data = {7, 8, 9};
    Bytes withData = objectHeader(3);
    withData.insert(withData.end(), data.begin(), data.end());
    const SdCharFormat c = charWith([](SdCharFormat &f) { f.byte115 = 1; });
    EXPECT_EQ(streamOf({text("x"), raw(sdInObject, objectHeader(0)), value(sdInCharByte115, 1),
                        raw(sdInObject, objectHeader(3), data.data()), text("y"),
                        bare(sdInMarker1201)}),
              (Records{textRecord("x"), rec(sdOutObject, objectHeader(0)), baseChar(c), chr(c),
                       rec(sdOutObject, withData), textRecord("y"), rec(sdOutMarker1201)}));
}

TEST_F(Emission, LargestObjectFillsARecord) {
    Bytes data(32761);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    Bytes whole = objectHeader(32761);
    whole.insert(whole.end(), data.begin(), data.end());
    EXPECT_EQ(streamOf({raw(sdInObject, objectHeader(32761), data.data())}),
              (Records{rec(sdOutObject, whole)}));
}

TEST_F(Emission, ObjectWhoseBlockCannotBeMadeWritesNothing) {
    const Bytes data = {1, 2};
    putAll({value(sdInCharWord102, 1)});
    sdFaultFailNth(sdFaultAlloc, 1);
    EXPECT_EQ(put(sdInObject, objectHeader(2).data(), data.data()), sdErrNoMemory);
    // Only the pending character format went out before the block was needed.
    sdLibraryContext.stickyError = 0;
    const SdCharFormat c = charWith([](SdCharFormat &f) { f.word102 = 1; });
    EXPECT_EQ(drain(), (Records{baseChar(c), chr(c)}));
}

} // namespace
} // namespace sdtest
