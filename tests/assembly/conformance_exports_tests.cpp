// Conformance of the document assembly and the style table, checked through
// the four exported entry points only: what SDMPUT answers, what SDMGET hands
// out, byte for byte, and what SDMQUERY reports about the style table.
//
// Covers the put dispatcher and its twelve nesting levels, the paragraph
// placeholders and the writing of pending text, settings and character
// formats, the tab stop lists, and the style definition groups.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qvsdm.h"
#include "support/engine_harness.h"
#include "support/font_map_builder.h"

namespace {

using namespace sdtest;

// ------------------------------------------------------------------ helpers

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

Bytes le16(int32_t v) {
    return Bytes{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
}
Bytes le32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return Bytes{static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                 static_cast<uint8_t>(u >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Records join(std::initializer_list<Records> parts) {
    Records out;
    for (const Records &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 1101 record: the listed record's type, then its payload.
Record listed(int16_t type, const Bytes &payload = {}) {
    return rec(sdOutStyleRecord, cat({le16(type), payload}));
}

SdCharFormat charWith(const std::function<void(SdCharFormat &)> &change) {
    SdCharFormat f = defaultChar();
    if (change) change(f);
    return f;
}
SdParaFormat paraWith(const std::function<void(SdParaFormat &)> &change) {
    SdParaFormat f = defaultPara();
    if (change) change(f);
    return f;
}

Records paragraphHead(const SdParaFormat &pre, const SdParaFormat &current) {
    return {kindRecord(sdOutGroupBegin, 1), paraRecord(sdOutPreStyleParaFormat, pre),
            paraRecord(sdOutParaFormat, current)};
}
Records paragraphHead() { return paragraphHead(defaultPara(), defaultPara()); }
Records charWrite(const SdCharFormat &base, const SdCharFormat &current) {
    return {charRecord(sdOutBaseCharFormat, base), charRecord(sdOutCharFormat, current)};
}
Records charWrite(const SdCharFormat &both) { return charWrite(both, both); }
Records charWrite() { return charWrite(defaultChar()); }
Record paraEnd() { return kindRecord(sdOutGroupEnd, 1); }

int16_t putBytes(int16_t type, const Bytes &payload, const void *extra = nullptr) {
    return put(type, payload.data(), extra);
}
void valueOk(int16_t type, int32_t value) {
    EXPECT_EQ(putValue(type, value), 0) << "put " << type << " value " << value;
}
void putOk(int16_t type, const void *payload = nullptr, const void *extra = nullptr) {
    EXPECT_EQ(put(type, payload, extra), 0) << "put " << type;
}
void beginGroup(int32_t kind) { valueOk(sdInGroupBegin, kind); }
void endGroup(int32_t kind) { valueOk(sdInGroupEnd, kind); }

int16_t nextGetStatus() {
    Record r;
    return getOne(r);
}

void reopen(int16_t resolverValue = 0) {
    closePass();
    ASSERT_EQ(openPass(openRecord(emptyFontMapPath(), 1, resolverValue)), 0);
}

SdStyleDefinition styleDef(int16_t id, int16_t styleType, uint16_t flags, int16_t basedOn = 0) {
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = styleType;
    d.basedOn = basedOn;
    d.styleFlags = flags;
    for (size_t i = 0; i < sizeof d.carried; ++i)
        d.carried[i] = static_cast<uint8_t>(0x40 + 3 * i + static_cast<size_t>(id));
    return d;
}
Record defRecord(const SdStyleDefinition &d) { return rec(sdOutStyleDefinition, bytesOf(d)); }

// A whole style definition group: begin 10, 1100, the body's puts, end 10.
void defineStyle(const SdStyleDefinition &d, const std::function<void()> &body = {}) {
    valueOk(sdInGroupBegin, 10);
    putOk(sdInStyleDefine, &d);
    if (body) body();
    valueOk(sdInGroupEnd, 10);
}

int16_t queryPara(int16_t id, SdParaFormat &out) {
    std::memset(&out, 0xCC, sizeof out);
    return SDMQUERY(sdQueryStyleParaFormat, &id, &out, nullptr);
}
int16_t queryChar(int16_t id, SdCharFormat &out) {
    std::memset(&out, 0xCC, sizeof out);
    return SDMQUERY(sdQueryStyleCharFormat, &id, &out, nullptr);
}
int16_t queryList(int16_t id, Bytes &out) {
    Bytes buffer(40000, 0xCC);
    int16_t status = SDMQUERY(sdQueryStyleRecords, &id, buffer.data(), nullptr);
    out.assign(buffer.begin(), buffer.begin() + (status > 0 ? status : 0));
    return status;
}
// The bytes of one list record: type, length, payload.
Bytes listBytes(int16_t type, const Bytes &payload) {
    return cat({le16(type), le16(static_cast<int32_t>(payload.size())), payload});
}

SdTabStop tab(int16_t position) {
    SdTabStop s{};
    s.position = position;
    s.tabWord = static_cast<int16_t>(position / 10 + 1);
    s.tabByteA = 3;
    s.tabByteB = -4;
    return s;
}

Bytes payload400(int16_t n) {
    Bytes b = pattern(16 + 2 * static_cast<size_t>(n), 0x11);
    b[0] = static_cast<uint8_t>(n & 0xFF);
    b[1] = static_cast<uint8_t>((n >> 8) & 0xFF);
    return b;
}

std::vector<int16_t> typesOf(const Records &records) {
    std::vector<int16_t> out;
    for (const Record &r : records) out.push_back(r.type);
    return out;
}

// Refill callback driven by a script of steps, one per refill; returns 77
// once the script is done.
std::vector<std::function<void()>> *gSteps = nullptr;
size_t gNextStep = 0;
std::vector<std::array<int, 3>> gRefillArgs;
int QVSDM_CALL scriptedRefill(int a, int b, int c) {
    gRefillArgs.push_back({a, b, c});
    if (gSteps && gNextStep < gSteps->size()) {
        (*gSteps)[gNextStep++]();
        return 0;
    }
    return 77;
}
Records runScript(std::vector<std::function<void()>> steps, int16_t &endStatus) {
    gSteps = &steps;
    gNextStep = 0;
    gRefillArgs.clear();
    Records out;
    for (;;) {
        Record r;
        int16_t status = getOne(r, 32767, scriptedRefill);
        if (status != 0) {
            endStatus = status;
            break;
        }
        out.push_back(r);
    }
    gSteps = nullptr;
    return out;
}

class ConformanceDispatch : public EnginePass {};
class ConformanceLevels : public EnginePass {};
class ConformanceParagraph : public EnginePass {};
class ConformanceTabs : public EnginePass {};
class ConformanceStyles : public EnginePass {};

// ============================================================ put dispatcher

TEST_F(ConformanceDispatch, ParagraphOfTwoBytesCarriesTheDefaultFormatsByteForByte) {
    putOk(sdInParaBegin);
    putText("AB");
    putOk(sdInParaEnd);
    Records rs = drain();
    ASSERT_EQ(rs, join({paragraphHead(), charWrite(), {textRecord("AB"), paraEnd()}}));

    Bytes charBytes(22, 0);
    charBytes[2] = 0xF0;
    charBytes[16] = charBytes[17] = charBytes[18] = 0xFF;
    EXPECT_EQ(rs[3].payload, charBytes);
    EXPECT_EQ(rs[4].payload, charBytes);
    Bytes paraBytes(174, 0);
    paraBytes[18] = 0xE8;
    paraBytes[19] = 0x03;
    EXPECT_EQ(rs[1].payload, paraBytes);
    EXPECT_EQ(rs[2].payload, paraBytes);
}

TEST_F(ConformanceDispatch, CharacterValueBeforeTextReachesBaseAndCurrentFormats) {
    putOk(sdInParaBegin);
    valueOk(sdInCharWord102, 0x00030007);
    putText("AB");
    putOk(sdInParaEnd);
    SdCharFormat f = charWith([](SdCharFormat &c) { c.word102 = 7; });
    EXPECT_EQ(drain(), join({paragraphHead(), charWrite(f), {textRecord("AB"), paraEnd()}}));
}

struct CharPutCase {
    const char *name;
    std::vector<std::pair<int16_t, int32_t>> before; // put at level 0 before the paragraph
    std::function<void(SdCharFormat &)> start;       // what the before puts make
    int16_t type;
    int32_t value;
    std::function<void(SdCharFormat &)> end; // the format after the put
};

TEST_F(ConformanceDispatch, CharacterPutsChangeTheirFieldAndAreWrittenOnlyOnChange) {
    const std::vector<CharPutCase> cases = {
        {"word102 takes the low 16 bits", {}, {}, 102, 0x12345, [](SdCharFormat &c) { c.word102 = 0x2345; }},
        {"word102 unchanged through the low 16 bits", {}, {}, 102, 0x10000, {}},
        {"word103", {}, {}, 103, -2, [](SdCharFormat &c) { c.word103 = -2; }},
        {"word103 equal to the default", {}, {}, 103, 0x100F0, {}},
        {"attribute bits ORed", {{104, 5}}, [](SdCharFormat &c) { c.attributeBits = 5; }, 104, 0xC,
         [](SdCharFormat &c) { c.attributeBits = 0xD; }},
        {"attribute bits already set", {{104, 1}}, [](SdCharFormat &c) { c.attributeBits = 1; }, 104, 1,
         [](SdCharFormat &c) { c.attributeBits = 1; }},
        {"attribute bits cleared", {{104, 0xD}}, [](SdCharFormat &c) { c.attributeBits = 0xD; }, 105, 4,
         [](SdCharFormat &c) { c.attributeBits = 9; }},
        {"attribute bits all 32", {}, {}, 104, static_cast<int32_t>(0x80000000u),
         [](SdCharFormat &c) { c.attributeBits = 0x80000000u; }},
        {"clearing bits not set", {}, {}, 105, -1, {}},
        {"word106 wraps to negative", {}, {}, 106, 0x18000, [](SdCharFormat &c) { c.word106 = -32768; }},
        {"colour107 takes all 32 bits", {}, {}, 107, 0x12345678,
         [](SdCharFormat &c) { c.colour107 = 0x12345678u; }},
        {"colour113", {}, {}, 113, 0x00ABCDEF, [](SdCharFormat &c) { c.colour113 = 0xABCDEFu; }},
        {"colour113 equal to the default", {}, {}, 113, 0xFFFFFF, {}},
        {"byte114 takes the low 8 bits", {}, {}, 114, 0x180, [](SdCharFormat &c) { c.byte114 = -128; }},
        {"byte114 unchanged through the low 8 bits", {}, {}, 114, 0x100, {}},
        {"byte115", {}, {}, 115, 0x7F, [](SdCharFormat &c) { c.byte115 = 0x7F; }},
    };
    for (const CharPutCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        for (auto [type, value] : tc.before) valueOk(type, value);
        putOk(sdInParaBegin);
        putText("a");
        valueOk(tc.type, tc.value);
        putText("b");
        putOk(sdInParaEnd);
        SdCharFormat start = charWith(tc.start);
        SdCharFormat end = charWith(tc.end ? tc.end : tc.start);
        Records expected = join({paragraphHead(), charWrite(start)});
        if (std::memcmp(&start, &end, sizeof start) != 0) {
            expected = join({expected, {textRecord("a")}, charWrite(end), {textRecord("b")}});
        } else {
            expected.push_back(textRecord("ab"));
        }
        expected.push_back(paraEnd());
        EXPECT_EQ(drain(), expected);
    }
}

TEST_F(ConformanceDispatch, EachChangeOfOneFieldEndsTheTextRecordAndIsWrittenAgain) {
    putOk(sdInParaBegin);
    valueOk(sdInCharWord106, 1);
    putText("x");
    valueOk(sdInCharWord106, 2);
    putText("y");
    valueOk(sdInCharWord106, 2);
    putText("z");
    putOk(sdInParaEnd);
    EXPECT_EQ(drain(), join({paragraphHead(), charWrite(charWith([](SdCharFormat &c) { c.word106 = 1; })),
                             {textRecord("x")}, charWrite(charWith([](SdCharFormat &c) { c.word106 = 2; })),
                             {textRecord("yz"), paraEnd()}}));
}

TEST_F(ConformanceDispatch, TextOutsideAParagraphWritesNoFormatUntilOneChanges) {
    putText("ab");
    putOk(sdInMarker1201);
    valueOk(sdInCharWord102, 3);
    putText("c");
    putOk(sdInMarker1202);
    EXPECT_EQ(drain(), join({{textRecord("ab"), rec(sdOutMarker1201)},
                             charWrite(charWith([](SdCharFormat &c) { c.word102 = 3; })),
                             {textRecord("c"), rec(sdOutMarker1202)}}));
}

TEST_F(ConformanceDispatch, TextRecordsHoldAtMost256BytesAndTheFirstIsWrittenAtThe256thPut) {
    Bytes all;
    for (int i = 0; i < 300; ++i) all.push_back(static_cast<uint8_t>(i * 5 + 1));
    for (int i = 0; i < 256; ++i) {
        uint8_t payload[2] = {all[static_cast<size_t>(i)], 0xEE};
        ASSERT_EQ(put(sdInText, payload), 0);
    }
    EXPECT_EQ(drain(), (Records{rec(sdOutText, Bytes(all.begin(), all.begin() + 256))}));
    for (int i = 256; i < 300; ++i) {
        uint8_t payload[2] = {all[static_cast<size_t>(i)], 0xEE};
        ASSERT_EQ(put(sdInText, payload), 0);
    }
    EXPECT_EQ(drain(), Records{});
    putOk(sdInMarker1201);
    EXPECT_EQ(drain(), (Records{rec(sdOutText, Bytes(all.begin() + 256, all.end())), rec(sdOutMarker1201)}));
}

TEST_F(ConformanceDispatch, TextTakesTheFirstPayloadByteOnly) {
    const uint8_t bytes[][2] = {{0x41, 0x99}, {0x00, 0x01}, {0xFF, 0xFF}};
    for (const auto &b : bytes) ASSERT_EQ(put(sdInText, b), 0);
    putOk(sdInMarker1201);
    EXPECT_EQ(drain(), (Records{rec(sdOutText, Bytes{0x41, 0x00, 0xFF}), rec(sdOutMarker1201)}));
}

struct SettingsCase {
    const char *name;
    int16_t type;
    int32_t value;
    size_t offset; // byte offset of the 16-bit field in the record 300
    uint16_t fieldValue;
    uint16_t flags;
};

TEST_F(ConformanceDispatch, SettingsPutsFillTheirFieldsAndAreWrittenBeforeTheNextText) {
    const std::vector<SettingsCase> cases = {
        {"301 lies at offset 2", 301, 0x12345, 2, 0x2345, 0x8000},
        {"302 lies at offset 0", 302, 7, 0, 7, 0x8000},
        {"303 lies at offset 4", 303, -1, 4, 0xFFFF, 0x8000},
        {"304 lies at offset 8", 304, 9, 8, 9, 0x8000},
        {"305 lies at offset 6", 305, 11, 6, 11, 0x8000},
        {"306 lies at offset 10", 306, 13, 10, 13, 0x8000},
        {"307 lies at offset 12", 307, 15, 12, 15, 0x8000},
        {"308 sets bit 0", 308, 0, 14, 0x8001, 0x8001},
        {"309 sets bit 1", 309, 0, 14, 0x8002, 0x8002},
        {"310 alone leaves only the pending bit", 310, 0, 14, 0x8000, 0x8000},
    };
    for (const SettingsCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        if (tc.type <= 307) {
            valueOk(tc.type, tc.value);
        } else {
            putOk(tc.type);
        }
        putText("x");
        putText("y");
        putOk(sdInMarker1201);
        Bytes settings(16, 0);
        settings[14] = static_cast<uint8_t>(tc.flags & 0xFF);
        settings[15] = static_cast<uint8_t>(tc.flags >> 8);
        settings[tc.offset] = static_cast<uint8_t>(tc.fieldValue & 0xFF);
        settings[tc.offset + 1] = static_cast<uint8_t>(tc.fieldValue >> 8);
        EXPECT_EQ(drain(), (Records{rec(sdOutDocSettings, settings), textRecord("xy"), rec(sdOutMarker1201)}));
    }
}

TEST_F(ConformanceDispatch, SettingsAccumulateOverThePassAndTheFlagBitsFollowTheirRecords) {
    putOk(309);
    valueOk(301, 5);
    putText("a");
    putOk(308);
    putOk(310);
    valueOk(302, 6);
    putText("b");
    putText("c");
    putOk(sdInMarker1201);
    SdDocSettings first{};
    first.word301 = 5;
    first.settingFlags = 0x8002;
    SdDocSettings second = first;
    second.word302 = 6;
    second.settingFlags = 0x8001;
    EXPECT_EQ(drain(), (Records{settingsRecord(first), textRecord("a"), settingsRecord(second), textRecord("bc"),
                                rec(sdOutMarker1201)}));
}

struct FlushCase {
    const char *name;
    std::function<void()> before;  // put before the settings put
    std::function<void()> trigger; // put after it
    std::vector<int16_t> types;    // the stream after the closing put 108
};

TEST_F(ConformanceDispatch, PendingSettingsAreWrittenOnlyAtTheirFlushPoints) {
    static const uint8_t text[2] = {'t', 0};
    static const Bytes p400 = payload400(1);
    static const Bytes p401 = pattern(10, 1), p500 = pattern(4, 2), p600 = pattern(26, 3);
    static const Bytes p1200 = pattern(450, 4), p1300 = pattern(544, 5), p1301 = pattern(34, 6),
                       p1302 = pattern(258, 7);
    static const Bytes data601 = pattern(3, 8);
    static SdDataDescriptor descriptor{};
    descriptor.length = 3;
    descriptor.data = data601.data();
    static SdObjectHeader object{};
    object.value = 9;
    object.dataLength = 0;
    const std::vector<FlushCase> cases = {
        {"text", {}, [] { putOk(sdInText, text); }, {300, 100, 102}},
        {"group begin", {}, [] { beginGroup(5); }, {300, 1, 102}},
        {"paragraph begin", {}, [] { putOk(sdInParaBegin); }, {300, 1, 203, 200, 102}},
        {"style group begin", {}, [] { beginGroup(10); }, {300, 1, 102}},
        {"marker 108", {}, [] { putOk(sdInMarker108); }, {300, 102, 102}},
        {"marker 109", {}, [] { putOk(sdInMarker109); }, {300, 103, 102}},
        {"record 1200", {}, [] { putOk(1200, p1200.data()); }, {300, 1200, 102}},
        {"group end", [] { beginGroup(5); }, [] { endGroup(5); }, {1, 2, 300, 102}},
        {"paragraph end", [] { putOk(sdInParaBegin); }, [] { putOk(sdInParaEnd); }, {1, 203, 200, 2, 300, 102}},
        {"marker 1201", {}, [] { putOk(sdInMarker1201); }, {1201, 300, 102}},
        {"marker 1202", {}, [] { putOk(sdInMarker1202); }, {1202, 300, 102}},
        {"record 1300", {}, [] { putOk(1300, p1300.data()); }, {1300, 300, 102}},
        {"record 1301", {}, [] { putOk(1301, p1301.data()); }, {1301, 300, 102}},
        {"record 1302", {}, [] { putOk(1302, p1302.data()); }, {1302, 300, 102}},
        {"record 400", {}, [] { putOk(400, p400.data()); }, {400, 300, 102}},
        {"record 401", {}, [] { putOk(401, p401.data()); }, {401, 300, 102}},
        {"record 500", {}, [] { putOk(500, p500.data()); }, {500, 300, 102}},
        {"record 600", {}, [] { putOk(600, p600.data()); }, {601, 300, 102}},
        {"record 601", {}, [] { putOk(601, &descriptor); }, {600, 300, 102}},
        {"object", {}, [] { putOk(sdInObject, &object); }, {1600, 300, 102}},
    };
    for (const FlushCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        if (tc.before) tc.before();
        valueOk(301, 1);
        tc.trigger();
        putOk(sdInMarker108);
        EXPECT_EQ(typesOf(drain()), tc.types);
    }
}

TEST_F(ConformanceDispatch, SettingsFlushWritesWaitingTextFirst) {
    putText("a");
    valueOk(303, 4);
    putText("b");
    putOk(sdInMarker109);
    SdDocSettings s{};
    s.word303 = 4;
    s.settingFlags = 0x8000;
    EXPECT_EQ(drain(), (Records{textRecord("a"), settingsRecord(s), textRecord("b"), rec(sdOutMarker109)}));
}

struct PassCase {
    const char *name;
    int16_t type;
    Bytes payload;
    int16_t outType;
    Bytes outPayload;
    bool flushesText;
};

TEST_F(ConformanceDispatch, MarkersAndPassThroughRecordsComeOutUnchangedInTheirPlace) {
    const Bytes data601 = pattern(3, 0x31);
    SdDataDescriptor descriptor{};
    descriptor.length = 3;
    descriptor.data = data601.data();
    Bytes descriptorBytes = bytesOf(descriptor);
    Bytes p600(26);
    for (size_t i = 0; i < 26; ++i) p600[i] = static_cast<uint8_t>(i);
    const std::vector<PassCase> cases = {
        {"108 comes out as an empty 102", 108, {}, 102, {}, true},
        {"109 comes out as an empty 103", 109, {}, 103, {}, true},
        {"1200", 1200, pattern(450, 1), 1200, pattern(450, 1), true},
        {"1201", 1201, {}, 1201, {}, true},
        {"1202", 1202, {}, 1202, {}, true},
        {"1300", 1300, pattern(544, 2), 1300, pattern(544, 2), true},
        {"400 with a count of 5", 400, payload400(5), 400, payload400(5), false},
        {"400 with a count of 0", 400, payload400(0), 400, payload400(0), false},
        {"401", 401, pattern(10, 3), 401, pattern(10, 3), false},
        {"500", 500, pattern(4, 4), 500, pattern(4, 4), false},
        {"600 comes out as 601", 600, p600, 601, p600, false},
        {"601 comes out as 600 with its data", 601, descriptorBytes, 600, data601, false},
        {"1301", 1301, pattern(34, 5), 1301, pattern(34, 5), false},
        {"1302", 1302, pattern(258, 6), 1302, pattern(258, 6), false},
    };
    for (const PassCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        putOk(sdInParaBegin);
        putText("a");
        EXPECT_EQ(put(tc.type, tc.payload.empty() ? nullptr : tc.payload.data()), 0);
        putText("b");
        putOk(sdInParaEnd);
        Records expected = join({paragraphHead(), charWrite()});
        if (tc.flushesText) {
            expected = join({expected, {textRecord("a"), rec(tc.outType, tc.outPayload), textRecord("b")}});
        } else {
            expected = join({expected, {rec(tc.outType, tc.outPayload), textRecord("ab")}});
        }
        expected.push_back(paraEnd());
        EXPECT_EQ(drain(), expected);
    }
}

TEST_F(ConformanceDispatch, RecordAfterAnOddLengthRecordIsReadIntact) {
    const Bytes data = pattern(3, 0x70);
    SdDataDescriptor descriptor{};
    descriptor.length = 3;
    descriptor.data = data.data();
    putOk(601, &descriptor);
    const Bytes p500 = pattern(4, 0x20);
    putOk(500, p500.data());
    EXPECT_EQ(drain(), (Records{rec(600, data), rec(500, p500)}));
}

TEST_F(ConformanceDispatch, LargestRecordsWithinTheLimitsAreAccepted) {
    const Bytes p400 = payload400(16375);
    ASSERT_EQ(p400.size(), 32766u);
    EXPECT_EQ(putBytes(400, p400), 0);
    const Bytes data = pattern(32767, 0x12);
    SdDataDescriptor descriptor{};
    descriptor.length = 32767;
    descriptor.data = data.data();
    EXPECT_EQ(put(601, &descriptor), 0);
    SdDataDescriptor empty{};
    empty.length = 0;
    empty.data = data.data();
    EXPECT_EQ(put(601, &empty), 0);
    SdObjectHeader object{};
    object.value = 0xA1B2C3D4u;
    object.dataLength = 32761;
    const Bytes objectData = pattern(32761, 0x44);
    EXPECT_EQ(put(sdInObject, &object, objectData.data()), 0);
    EXPECT_EQ(drain(), (Records{rec(400, p400), rec(600, data), rec(600, {}),
                                rec(1600, cat({bytesOf(object), objectData}))}));
}

struct LimitCase {
    const char *name;
    int16_t type;
    int16_t length; // the count, data length or object length the record carries
};

TEST_F(ConformanceDispatch, LengthsOutsideTheirLimitsAreRefusedWithParamError) {
    const std::vector<LimitCase> cases = {
        {"400 count -1", 400, -1},         {"400 count 16376", 400, 16376},
        {"400 count -32768", 400, -32768}, {"601 length -1", 601, -1},
        {"601 length -32768", 601, -32768}, {"1600 length -1", 1600, -1},
        {"1600 length 32762", 1600, 32762}, {"1600 length 32767", 1600, 32767},
    };
    const Bytes big = pattern(70000, 0x5A);
    for (const LimitCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        putText("w");
        int16_t status = 0;
        if (tc.type == 400) {
            Bytes payload = big;
            payload[0] = static_cast<uint8_t>(tc.length & 0xFF);
            payload[1] = static_cast<uint8_t>((tc.length >> 8) & 0xFF);
            status = putBytes(400, payload);
        } else if (tc.type == 601) {
            SdDataDescriptor descriptor{};
            descriptor.length = tc.length;
            descriptor.data = big.data();
            status = put(601, &descriptor);
        } else {
            SdObjectHeader object{};
            object.dataLength = tc.length;
            status = put(sdInObject, &object, big.data());
        }
        EXPECT_EQ(status, sdErrParam);
        EXPECT_EQ(nextGetStatus(), sdErrParam);
    }
}

TEST_F(ConformanceDispatch, ObjectsCarryTheirHeaderAndDataAndFollowTheCharacterFormat) {
    SdObjectHeader empty{};
    empty.value = 0x01020304u;
    empty.dataLength = 0;
    SdObjectHeader three{};
    three.value = 0xFFFFFFFFu;
    three.dataLength = 3;
    const Bytes data = {0xAA, 0xBB, 0xCC};
    putOk(sdInParaBegin);
    putOk(sdInObject, &empty);              // paragraph start: the format is written first
    putText("a");
    valueOk(sdInCharWord103, 300);
    putOk(sdInObject, &three, data.data()); // ends the text, writes the changed format
    putText("b");
    putOk(sdInParaEnd);
    SdCharFormat changed = charWith([](SdCharFormat &c) { c.word103 = 300; });
    EXPECT_EQ(drain(), join({paragraphHead(), charWrite(), {rec(1600, bytesOf(empty)), textRecord("a")},
                             charWrite(changed),
                             {rec(1600, cat({bytesOf(three), data})), textRecord("b"), paraEnd()}}));
}

TEST_F(ConformanceDispatch, UnknownTypesAreRefusedAndBecomeTheStickyError) {
    const int32_t types[] = {0, 5, 99, 101, 112, 116, 200, 212, 217, 219, 300, 311, 402, 1000,
                             1004, 1006, 1101, 1203, 1601, -1, 32767, 0x10000 + 101};
    for (int32_t type : types) {
        SCOPED_TRACE(type);
        reopen();
        putOk(sdInMarker108); // a record is waiting
        Bytes payload(600, 0);
        EXPECT_EQ(SDMPUT(type, payload.data(), payload.data()), sdErrUnknownRecord);
        EXPECT_EQ(nextGetStatus(), sdErrUnknownRecord);
    }
}

TEST_F(ConformanceDispatch, TypesAndGroupKindsAreTakenFromTheLow16Bits) {
    EXPECT_EQ(SDMPUT(0x10000 + sdInMarker108, nullptr, nullptr), 0);
    beginGroup(0x12345);
    endGroup(-3);
    beginGroup(0);
    endGroup(0x7FFF0001);
    EXPECT_EQ(drain(), (Records{rec(sdOutMarker108), kindRecord(1, 0x2345), kindRecord(2, -3), kindRecord(1, 0),
                                kindRecord(2, 1)}));
}

TEST_F(ConformanceDispatch, StyleDefinitionOutsideAGroupAnswersZero) {
    SdStyleDefinition d = styleDef(5, 2, 0);
    EXPECT_EQ(put(sdInStyleDefine, &d), 0);
    EXPECT_EQ(drain(), Records{});
}

TEST_F(ConformanceDispatch, UnresolvedFontAnswersZeroAndSetsNoStickyError) {
    reopen(1); // font-resolver value 1: no fall-back, an unresolved font gives -1
    SdFontRecord font = fontRecord(3, "Nowhere Sans");
    font.body.mapTable = 1;
    ASSERT_EQ(put(sdInFontDeclare, &font), 0);
    int16_t id = 3;
    EXPECT_EQ(put(sdInFontResolve, &id), 0);
    Record r;
    EXPECT_EQ(getOne(r), 0);
    EXPECT_EQ(r.type, sdOutFont);
    EXPECT_EQ(nextGetStatus(), -1);
}

TEST_F(ConformanceDispatch, PutsGoOnBeingHandledWhileTheStickyErrorIsSet) {
    EXPECT_EQ(putValue(999, 0), sdErrUnknownRecord);
    defineStyle(styleDef(3, 2, 0), [] { valueOk(sdInParaWord201, 21); });
    SdParaFormat qp;
    EXPECT_EQ(queryPara(3, qp), 174);
    EXPECT_EQ(qp.word201, 21);
    EXPECT_EQ(nextGetStatus(), sdErrUnknownRecord);
    // The sticky error is the most recent negative status.
    for (int i = 0; i < 11; ++i) beginGroup(5);
    EXPECT_EQ(putValue(sdInGroupBegin, 5), sdErrTooDeep);
    EXPECT_EQ(nextGetStatus(), sdErrTooDeep);
}

TEST_F(ConformanceDispatch, PutThroughTheControlEntryMatchesTheDirectPut) {
    auto viaMain = [](int16_t type, const void *payload = nullptr) {
        return SDMMAIN(sdCmdPut, &type, const_cast<void *>(payload), nullptr, nullptr);
    };
    int32_t v201 = 77, v102 = 5, kind = 6;
    EXPECT_EQ(viaMain(sdInParaBegin), 0);
    EXPECT_EQ(viaMain(sdInParaWord201, &v201), 0);
    EXPECT_EQ(viaMain(sdInCharWord102, &v102), 0);
    const uint8_t text[2] = {'m', 0};
    EXPECT_EQ(viaMain(sdInText, text), 0);
    EXPECT_EQ(viaMain(sdInGroupBegin, &kind), 0);
    EXPECT_EQ(viaMain(sdInGroupEnd, &kind), 0);
    EXPECT_EQ(viaMain(sdInParaEnd), 0);
    SdParaFormat p = paraWith([](SdParaFormat &f) { f.word201 = 77; });
    EXPECT_EQ(drain(), join({paragraphHead(p, p), charWrite(charWith([](SdCharFormat &c) { c.word102 = 5; })),
                             {textRecord("m"), kindRecord(1, 6), kindRecord(2, 6), paraEnd()}}));
    EXPECT_EQ(viaMain(999), sdErrUnknownRecord);
}

TEST_F(ConformanceDispatch, ResolvedFontIdIsAPositiveStatusAndNotAnError) {
    SdFontRecord declared = fontRecord(3, "Plain Serif");
    SdFontRecord used = fontRecord(7, "Plain Serif");
    ASSERT_EQ(put(sdInFontDeclare, &declared), 0);
    ASSERT_EQ(put(sdInFontUse, &used), 0);
    int16_t id = 3;
    EXPECT_EQ(put(sdInFontResolve, &id), 7);
    Record r;
    EXPECT_EQ(getOne(r), 0);
    EXPECT_EQ(r.type, sdOutFont);
    EXPECT_EQ(nextGetStatus(), -1);
}

// ============================================================ nesting levels

TEST_F(ConformanceLevels, GroupBeginWritesAChangedCharacterFormatFirstAndTheNewLevelInheritsIt) {
    putText("a");
    valueOk(sdInCharSetBits, 2);
    beginGroup(5);
    putText("b"); // level 1 starts from what level 0 last wrote: nothing to write
    endGroup(5);
    putText("c");
    putOk(sdInMarker1201);
    SdCharFormat bold = charWith([](SdCharFormat &c) { c.attributeBits = 2; });
    EXPECT_EQ(drain(), join({{textRecord("a")}, charWrite(bold),
                             {kindRecord(1, 5), kindRecord(2, 5), textRecord("bc"), rec(sdOutMarker1201)}}));
}

TEST_F(ConformanceLevels, GroupEndFlushesNothingAndTextOfBothLevelsJoins) {
    putOk(sdInParaBegin);
    beginGroup(5);
    putText("x");
    endGroup(5);
    putText("y");
    putOk(sdInParaEnd);
    EXPECT_EQ(drain(), join({paragraphHead(), charWrite(),
                             {kindRecord(1, 5), kindRecord(2, 5), textRecord("xy"), paraEnd()}}));
}

TEST_F(ConformanceLevels, FormatsOfAClosedLevelAreNotCopiedBack) {
    putOk(sdInParaBegin);
    putText("a");
    beginGroup(5);
    valueOk(sdInCharWord102, 9);
    putText("b");
    endGroup(5);
    putText("c"); // level 0 still holds what it last wrote
    putOk(sdInParaEnd);
    EXPECT_EQ(drain(), join({paragraphHead(), charWrite(), {textRecord("a"), kindRecord(1, 5)},
                             charWrite(charWith([](SdCharFormat &c) { c.word102 = 9; })),
                             {kindRecord(2, 5), textRecord("bc"), paraEnd()}}));
}

TEST_F(ConformanceLevels, GroupEndCarriesItsOwnKind) {
    beginGroup(5);
    endGroup(7);
    beginGroup(1);
    endGroup(1);
    EXPECT_EQ(drain(), (Records{kindRecord(1, 5), kindRecord(2, 7), kindRecord(1, 1), kindRecord(2, 1)}));
}

TEST_F(ConformanceLevels, TwelveLevelsThenTooDeepAndTheWayBack) {
    for (int i = 0; i < 11; ++i) beginGroup(20 + i);
    Records expected;
    for (int i = 0; i < 11; ++i) expected.push_back(kindRecord(1, static_cast<int16_t>(20 + i)));
    EXPECT_EQ(drain(), expected);

    EXPECT_EQ(putValue(sdInGroupBegin, 31), sdErrTooDeep);
    EXPECT_EQ(nextGetStatus(), sdErrTooDeep);
    // At level 12 every put but a group end is refused with the same code,
    // whatever its type.
    uint8_t text[2] = {'q', 0};
    SdStyleDefinition d = styleDef(1, 2, 0);
    EXPECT_EQ(put(sdInText, text), sdErrTooDeep);
    EXPECT_EQ(put(999, text), sdErrTooDeep);
    EXPECT_EQ(putValue(sdInGroupBegin, 5), sdErrTooDeep);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrTooDeep);
    EXPECT_EQ(put(sdInParaBegin), sdErrTooDeep);
    EXPECT_EQ(put(sdInStyleDefine, &d), sdErrTooDeep);
    EXPECT_EQ(putValue(sdInCharWord102, 1), sdErrTooDeep);
    // The group end brings the counter back to 11; twelve ends then reach -1.
    EXPECT_EQ(putValue(sdInGroupEnd, 31), 0);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(putValue(sdInGroupEnd, 30 - i), 0) << i;
    EXPECT_EQ(putValue(sdInGroupEnd, 19), sdErrUnbalanced);
    EXPECT_EQ(nextGetStatus(), sdErrUnbalanced);
    // At -1 every put is refused with -1006.
    EXPECT_EQ(putValue(sdInGroupEnd, 5), sdErrUnbalanced);
    EXPECT_EQ(putValue(sdInGroupBegin, 5), sdErrUnbalanced);
    EXPECT_EQ(put(sdInText, text), sdErrUnbalanced);
    EXPECT_EQ(put(999, text), sdErrUnbalanced);
    EXPECT_EQ(put(sdInMarker1201), sdErrUnbalanced);
}

TEST_F(ConformanceLevels, GroupEndAtLevelZeroIsUnbalanced) {
    putOk(sdInMarker1201);
    EXPECT_EQ(putValue(sdInGroupEnd, 5), sdErrUnbalanced);
    EXPECT_EQ(nextGetStatus(), sdErrUnbalanced);
    EXPECT_EQ(putValue(sdInGroupBegin, 5), sdErrUnbalanced);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), sdErrUnbalanced);
}

TEST_F(ConformanceLevels, StyleGroupBegunAtLevelElevenIsTooDeep) {
    for (int i = 0; i < 11; ++i) beginGroup(5);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrTooDeep);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0); // back to 11, no style group end
    int16_t id = 0;
    SdParaFormat p;
    EXPECT_EQ(queryPara(id, p), sdErrNoSuchStyle);
}

struct ListLimitCase {
    const char *name;
    std::function<void()> setup;
    int16_t type;
    int limit; // puts that succeed before the first -108; 0: none fails within the run
    int run;
};

TEST_F(ConformanceLevels, RecordListsStopAt32767BytesWhereALevelHoldsOne) {
    static const SdStyleDefinition listedStyle = styleDef(40, 2, SD_STYLE_FLAG_LISTED);
    static const SdStyleDefinition capturingStyle = styleDef(41, 2, 0);
    const std::vector<ListLimitCase> cases = {
        {"level 0 after open", {}, 102, 4095, 4100},
        {"colour113 at level 0", {}, 113, 4095, 4100},
        {"undefined character style references", {}, 110, 4095, 4100},
        {"undefined paragraph style references", {}, 216, 4095, 4100},
        {"paragraph begin gives a fresh list",
         [] {
             for (int i = 0; i < 4000; ++i) valueOk(102, i);
             putOk(sdInParaBegin);
         },
         102, 4095, 4100},
        {"paragraph formatting is not listed", {}, 201, 0, 5000},
        {"level 0 after a paragraph end has no list",
         [] {
             putOk(sdInParaBegin);
             putOk(sdInParaEnd);
         },
         102, 0, 5000},
        {"an ordinary group level has no list", [] { beginGroup(5); }, 102, 0, 5000},
        {"a paragraph end without a paragraph releases the list", [] { putOk(sdInParaEnd); }, 102, 0, 5000},
        {"a paragraph end in a later cycle releases the list",
         [] {
             putOk(sdInParaBegin);
             drain();
             putOk(sdInParaEnd);
         },
         102, 0, 5000},
        {"a paragraph at a group level",
         [] {
             beginGroup(5);
             putOk(sdInParaBegin);
         },
         104, 4095, 4100},
        {"a level left by a style group has no list",
         [] {
             defineStyle(styleDef(42, 1, 0));
             beginGroup(5);
         },
         102, 0, 5000},
        {"listed style: paragraph records", [] {
             beginGroup(10);
             putOk(sdInStyleDefine, &listedStyle);
         },
         201, 4095, 4100},
        {"listed style: character records", [] {
             beginGroup(10);
             putOk(sdInStyleDefine, &listedStyle);
         },
         102, 4095, 4100},
        {"listed style: tab clears of 4 bytes", [] {
             beginGroup(10);
             putOk(sdInStyleDefine, &listedStyle);
         },
         207, 8191, 8200},
        {"capturing style: paragraph records are not listed", [] {
             beginGroup(10);
             putOk(sdInStyleDefine, &capturingStyle);
         },
         201, 0, 5000},
        {"capturing style: character records fill the level's list", [] {
             beginGroup(10);
             putOk(sdInStyleDefine, &capturingStyle);
         },
         102, 4095, 4100},
    };
    for (const ListLimitCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        if (tc.setup) tc.setup();
        int firstFailure = -1;
        int16_t failure = 0;
        for (int i = 0; i < tc.run; ++i) {
            int16_t status = tc.type == 207 ? put(207) : putValue(tc.type, 0x1000 + (i & 0xFF));
            if (status != 0) {
                firstFailure = i;
                failure = status;
                break;
            }
        }
        if (tc.limit == 0) {
            EXPECT_EQ(firstFailure, -1) << "status " << failure;
        } else {
            EXPECT_EQ(firstFailure, tc.limit);
            EXPECT_EQ(failure, sdErrNoMemory);
        }
    }
}

TEST_F(ConformanceLevels, RefusedListAppendKeepsTheListAndTheFormatChange) {
    // A capturing style: the character puts fill the style level's list; the
    // refused one still changes the format the style captures.
    SdStyleDefinition capturing = styleDef(3, 2, 0);
    valueOk(sdInGroupBegin, 10);
    putOk(sdInStyleDefine, &capturing);
    for (int i = 0; i < 4095; ++i) ASSERT_EQ(putValue(sdInCharWord102, i), 0) << i;
    EXPECT_EQ(putValue(sdInCharWord102, 0x7777), sdErrNoMemory);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    SdCharFormat qc;
    EXPECT_EQ(queryChar(3, qc), 22);
    EXPECT_EQ(qc.word102, 0x7777);

    // A listed style: the refused 8-byte record leaves room for a 4-byte one.
    SdStyleDefinition listedStyle = styleDef(4, 2, SD_STYLE_FLAG_LISTED);
    valueOk(sdInGroupBegin, 10);
    putOk(sdInStyleDefine, &listedStyle);
    for (int i = 0; i < 4095; ++i) ASSERT_EQ(putValue(sdInParaWord201, i), 0) << i;
    EXPECT_EQ(putValue(sdInParaWord201, 1), sdErrNoMemory);
    EXPECT_EQ(put(207), 0);
    EXPECT_EQ(put(207), sdErrNoMemory);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    Bytes list;
    EXPECT_EQ(queryList(4, list), 32764);
    ASSERT_EQ(list.size(), 32764u);
    EXPECT_EQ(Bytes(list.begin() + 32752, list.end()), cat({listBytes(201, le32(4094)), listBytes(207, {})}));
}

// ================================================== paragraphs and emission

TEST_F(ConformanceParagraph, EmptyParagraphIsFourRecords) {
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    EXPECT_EQ(drain(), join({paragraphHead(), {paraEnd()}}));
}

TEST_F(ConformanceParagraph, PlaceholdersReceiveTheFinalFormatsAtTheEnd) {
    putOk(sdInParaBegin);
    putText("a");
    valueOk(sdInParaWord201, 360);
    putOk(sdInParaEnd);
    SdParaFormat p = paraWith([](SdParaFormat &f) { f.word201 = 360; });
    EXPECT_EQ(drain(), join({paragraphHead(p, p), charWrite(), {textRecord("a"), paraEnd()}}));
}

TEST_F(ConformanceParagraph, PlaceholdersReadBeforeTheEndHoldTheBeginFormatsAndReadingGoesOnInOrder) {
    putOk(sdInParaBegin);
    putText("a");
    Records early;
    for (int i = 0; i < 3; ++i) {
        Record r;
        ASSERT_EQ(getOne(r), 0);
        early.push_back(r);
    }
    EXPECT_EQ(early, paragraphHead());
    valueOk(sdInParaWord202, 44);
    putText("b");
    putOk(sdInParaEnd);
    EXPECT_EQ(drain(), join({charWrite(), {textRecord("ab"), paraEnd()}}));
}

struct ParaFieldCase {
    const char *name;
    std::vector<std::pair<int16_t, int32_t>> before; // put inside the paragraph first
    int16_t type;
    Bytes payload;
    std::function<void(SdParaFormat &)> expect;
};

TEST_F(ConformanceParagraph, ParagraphPutsSetOrAddToTheirFields) {
    const std::vector<ParaFieldCase> cases = {
        {"201", {}, 201, le32(0x1ABCD), [](SdParaFormat &f) { f.word201 = static_cast<int16_t>(0xABCD); }},
        {"202", {}, 202, le32(-7), [](SdParaFormat &f) { f.word202 = -7; }},
        {"203", {}, 203, le32(0x20003), [](SdParaFormat &f) { f.word203 = 3; }},
        {"204", {}, 204, le32(4), [](SdParaFormat &f) { f.word204 = 4; }},
        {"205", {}, 205, le32(5), [](SdParaFormat &f) { f.word205 = 5; }},
        {"206", {}, 206, le32(0x10006), [](SdParaFormat &f) { f.word206 = 6; }},
        {"210", {}, 210, le32(10), [](SdParaFormat &f) { f.word210 = 10; }},
        {"211", {}, 211, le32(-11), [](SdParaFormat &f) { f.word211 = -11; }},
        {"213 adds to word203", {{203, 100}}, 213, le32(-20), [](SdParaFormat &f) { f.word203 = 80; }},
        {"213 wraps", {{203, 32767}}, 213, le32(1), [](SdParaFormat &f) { f.word203 = -32768; }},
        {"214 adds the low 16 bits to word202", {{202, 100}}, 214, le32(0xFFFF),
         [](SdParaFormat &f) { f.word202 = 99; }},
        {"214 wraps", {{202, 32767}}, 214, le32(1), [](SdParaFormat &f) { f.word202 = -32768; }},
        {"215 adds to word204", {{204, 5}}, 215, le32(0x10007), [](SdParaFormat &f) { f.word204 = 12; }},
        {"218 writes bytes 20 to 27", {}, 218, Bytes{0x81, 0x02, 0x83, 0x04, 0xF5, 0xF6, 0x07, 0x88},
         [](SdParaFormat &f) {
             f.bytes218[0] = static_cast<int8_t>(0x81);
             f.bytes218[1] = 2;
             f.bytes218[2] = static_cast<int8_t>(0x83);
             f.bytes218[3] = 4;
             f.word218a = 0xF6F5;
             f.word218b = static_cast<int16_t>(0x8807);
         }},
    };
    for (const ParaFieldCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        putOk(sdInParaBegin);
        for (auto [type, value] : tc.before) valueOk(type, value);
        EXPECT_EQ(putBytes(tc.type, tc.payload), 0);
        putOk(sdInParaEnd);
        SdParaFormat p = paraWith(tc.expect);
        EXPECT_EQ(drain(), join({paragraphHead(p, p), {paraEnd()}}));
    }
}

TEST_F(ConformanceParagraph, ParagraphFieldsLieAtTheirOffsets) {
    putOk(sdInParaBegin);
    const std::pair<int16_t, size_t> fields[] = {{201, 4}, {202, 6},  {203, 8},  {204, 10},
                                                 {205, 12}, {210, 14}, {211, 16}, {206, 18}};
    for (auto [type, offset] : fields) valueOk(type, 0x100 + static_cast<int32_t>(offset));
    putOk(sdInParaEnd);
    Records rs = drain();
    ASSERT_EQ(rs.size(), 4u);
    for (auto [type, offset] : fields) {
        SCOPED_TRACE(type);
        EXPECT_EQ(rs[2].payload[offset], offset);
        EXPECT_EQ(rs[2].payload[offset + 1], 0x01);
    }
}

TEST_F(ConformanceParagraph, DirectFormattingCarriesOverAndAParagraphStyleDoesNot) {
    defineStyle(styleDef(3, 2, 0), [] { valueOk(sdInParaWord203, 11); });
    drain();
    putOk(sdInParaBegin);
    valueOk(sdInParaStyleRef, 3);
    valueOk(sdInParaWord201, 5); // current and base only, the style is applied
    putOk(sdInParaEnd);
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    SdParaFormat styled = paraWith([](SdParaFormat &f) {
        f.styleApplied = 1;
        f.styleId = 3;
        f.word203 = 11;
        f.word201 = 5;
    });
    SdParaFormat direct = paraWith([](SdParaFormat &f) { f.word201 = 5; });
    EXPECT_EQ(drain(), join({paragraphHead(defaultPara(), styled), {paraEnd()}, paragraphHead(direct, direct),
                             {paraEnd()}}));
}

TEST_F(ConformanceParagraph, SecondBeginAtTheSameLevelLeavesTheEarlierPlaceholdersAsTheyWere) {
    putOk(sdInParaBegin);
    valueOk(sdInParaWord201, 7);
    putOk(sdInParaBegin);
    valueOk(sdInParaWord202, 8);
    putOk(sdInParaEnd);
    SdParaFormat atEnd = paraWith([](SdParaFormat &f) {
        f.word201 = 7;
        f.word202 = 8;
    });
    EXPECT_EQ(drain(), join({paragraphHead(), paragraphHead(atEnd, atEnd), {paraEnd()}}));
}

TEST_F(ConformanceParagraph, EndWithoutAnOpenParagraphRewritesNothing) {
    // No paragraph was ever begun: the end must not write over the stream's
    // first record.
    putOk(sdInMarker108);
    putText("ab");
    EXPECT_EQ(put(sdInParaEnd), 0);
    EXPECT_EQ(drain(), (Records{rec(sdOutMarker108), textRecord("ab"), paraEnd()}));

    // A second end after the paragraph has ended.
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    valueOk(sdInParaWord201, 360);
    EXPECT_EQ(put(sdInParaEnd), 0);
    EXPECT_EQ(drain(), join({paragraphHead(), {paraEnd(), paraEnd()}}));
}

TEST_F(ConformanceParagraph, EndAtAGroupLevelWithoutAParagraphLeavesTheOuterOneAlone) {
    valueOk(sdInParaWord201, 9);
    putOk(sdInParaBegin);
    beginGroup(5);
    EXPECT_EQ(put(sdInParaEnd), 0);
    endGroup(5);
    valueOk(sdInParaWord202, 4);
    putOk(sdInParaEnd);
    SdParaFormat ended = paraWith([](SdParaFormat &f) {
        f.word201 = 9;
        f.word202 = 4;
    });
    EXPECT_EQ(drain(), join({paragraphHead(ended, ended), charWrite(),
                             {kindRecord(1, 5), paraEnd(), kindRecord(2, 5), paraEnd()}}));
}

TEST_F(ConformanceParagraph, EndInALaterCycleRewritesNothing) {
    putOk(sdInParaBegin);
    valueOk(sdInParaWord201, 1);
    EXPECT_EQ(drain(), paragraphHead());
    valueOk(sdInParaWord202, 2);
    putText("a");
    EXPECT_EQ(put(sdInParaEnd), 0);
    EXPECT_EQ(drain(), join({charWrite(), {textRecord("a"), paraEnd()}}));
    // The level is ready for the next paragraph, which starts from the base formats.
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    SdParaFormat base = paraWith([](SdParaFormat &f) {
        f.word201 = 1;
        f.word202 = 2;
    });
    EXPECT_EQ(drain(), join({paragraphHead(base, base), {paraEnd()}}));
}

TEST_F(ConformanceParagraph, ParagraphSpanningTwoRefillsKeepsItsBeginFormats) {
    int16_t endStatus = 0;
    Records rs = runScript({[] {
                                putOk(sdInParaBegin);
                                putText("a");
                            },
                            [] {
                                valueOk(sdInParaWord201, 5);
                                putText("b");
                                putOk(sdInParaEnd);
                            }},
                           endStatus);
    EXPECT_EQ(endStatus, 77);
    EXPECT_EQ(rs, join({paragraphHead(), charWrite(), {textRecord("ab"), paraEnd()}}));
}

TEST_F(ConformanceParagraph, ParagraphWithinOneRefillShowsItsFinalFormats) {
    int16_t endStatus = 0;
    Records rs = runScript({[] {
                               putOk(sdInParaBegin);
                               putText("a");
                               valueOk(sdInParaWord201, 5);
                               putOk(sdInParaEnd);
                           }},
                           endStatus);
    EXPECT_EQ(endStatus, 77);
    ASSERT_FALSE(gRefillArgs.empty());
    EXPECT_EQ(gRefillArgs[0], (std::array<int, 3>{6, 0, 0}));
    SdParaFormat p = paraWith([](SdParaFormat &f) { f.word201 = 5; });
    EXPECT_EQ(rs, join({paragraphHead(p, p), charWrite(), {textRecord("a"), paraEnd()}}));
}

TEST_F(ConformanceParagraph, NestedParagraphsEachRewriteTheirOwnPlaceholders) {
    putOk(sdInParaBegin);
    putText("a");
    beginGroup(5);
    putOk(sdInParaBegin);
    valueOk(sdInParaWord201, 7);
    putText("b");
    putOk(sdInParaEnd);
    endGroup(5);
    valueOk(sdInParaWord202, 3);
    putOk(sdInParaEnd);
    SdParaFormat inner = paraWith([](SdParaFormat &f) { f.word201 = 7; });
    SdParaFormat outer = paraWith([](SdParaFormat &f) { f.word202 = 3; });
    EXPECT_EQ(drain(), join({paragraphHead(outer, outer), charWrite(), {textRecord("a"), kindRecord(1, 5)},
                             paragraphHead(inner, inner), charWrite(),
                             {textRecord("b"), paraEnd(), kindRecord(2, 5), paraEnd()}}));
}

TEST_F(ConformanceParagraph, GroupLevelTakesThePreStyleFormatAsItsBase) {
    defineStyle(styleDef(3, 2, 0), [] { valueOk(sdInParaWord203, 11); });
    drain();
    putOk(sdInParaBegin);
    valueOk(sdInParaStyleRef, 3);
    valueOk(sdInParaWord201, 5);
    beginGroup(5);
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    endGroup(5);
    putOk(sdInParaEnd);
    SdParaFormat styled = paraWith([](SdParaFormat &f) {
        f.styleApplied = 1;
        f.styleId = 3;
        f.word203 = 11;
        f.word201 = 5;
    });
    EXPECT_EQ(drain(), join({paragraphHead(defaultPara(), styled), charWrite(), {kindRecord(1, 5)},
                             paragraphHead(defaultPara(), styled), {paraEnd()}, paragraphHead(), {paraEnd()},
                             {kindRecord(2, 5), paraEnd()}}));
}

TEST_F(ConformanceParagraph, ForcedFormatOutlivesAnEmptyParagraph) {
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    putText("x");
    beginGroup(5);
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    endGroup(5);
    beginGroup(5);
    putText("y");
    endGroup(5);
    putOk(sdInMarker1201);
    EXPECT_EQ(drain(), join({paragraphHead(), {paraEnd()}, charWrite(), {textRecord("x"), kindRecord(1, 5)},
                             paragraphHead(), {paraEnd(), kindRecord(2, 5), kindRecord(1, 5)}, charWrite(),
                             {kindRecord(2, 5), textRecord("y"), rec(sdOutMarker1201)}}));
}

TEST_F(ConformanceParagraph, ParagraphBeginAndEndFlushWhatTheyShould) {
    putText("a");
    valueOk(301, 2);
    putOk(sdInParaBegin); // text, then settings, then the paragraph
    putText("b");
    valueOk(302, 3);
    putOk(sdInParaEnd);   // text only
    putOk(sdInMarker108); // the settings
    SdDocSettings first{};
    first.word301 = 2;
    first.settingFlags = 0x8000;
    SdDocSettings second = first;
    second.word302 = 3;
    EXPECT_EQ(drain(), join({{textRecord("a"), settingsRecord(first)}, paragraphHead(), charWrite(),
                             {textRecord("b"), paraEnd(), settingsRecord(second), rec(sdOutMarker108)}}));
}

struct SpillCase {
    const char *name;
    int records1300;
    int16_t count400; // -1: no record 400
};

TEST_F(ConformanceParagraph, PlaceholdersAreRewrittenWhereTheyLieInTheWindowOrTheSpool) {
    // Each 1300 takes 548 bytes of the 65530-byte window; a paragraph's
    // record 1 takes 6, each placeholder 178.
    const std::vector<SpillCase> cases = {
        {"all in the window", 100, -1},
        {"203 fills the window exactly, 200 is the first to spill", 119, 57},
        {"203 and 200 in the window, the next record spills", 118, 242},
        {"record 1 in the window, both placeholders spill", 119, 99},
        {"the whole paragraph in the spool", 119, 147},
        {"the window spilled long before", 125, -1},
    };
    const Bytes p1300 = pattern(544, 0x21);
    for (const SpillCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        Records expected;
        for (int i = 0; i < tc.records1300; ++i) {
            ASSERT_EQ(putBytes(1300, p1300), 0);
            expected.push_back(rec(1300, p1300));
        }
        if (tc.count400 >= 0) {
            Bytes p400 = payload400(tc.count400);
            ASSERT_EQ(putBytes(400, p400), 0);
            expected.push_back(rec(400, p400));
        }
        putOk(sdInParaBegin);
        putText("a");
        valueOk(sdInParaWord201, 360);
        const SdTabStop atZero{};
        putOk(sdInTabSet, &atZero);
        putOk(sdInParaEnd);
        SdParaFormat p = paraWith([](SdParaFormat &f) {
            f.word201 = 360;
            f.tabCount = 1;
        });
        expected = join({expected, paragraphHead(p, p), charWrite(), {textRecord("a"), paraEnd()}});
        EXPECT_EQ(drain(), expected);
    }
}

TEST_F(ConformanceParagraph, PlaceholdersInTheSpoolAreRewrittenInEveryCycle) {
    const Bytes p1300 = pattern(544, 0x22);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        Records expected;
        for (int i = 0; i < 119 + cycle; ++i) {
            ASSERT_EQ(putBytes(1300, p1300), 0);
            expected.push_back(rec(1300, p1300));
        }
        putOk(sdInParaBegin);
        putText("a");
        valueOk(sdInParaWord204, 10 + cycle);
        putOk(sdInParaEnd);
        SdParaFormat p = paraWith([cycle](SdParaFormat &f) { f.word204 = static_cast<int16_t>(10 + cycle); });
        expected = join({expected, paragraphHead(p, p), charWrite(), {textRecord("a"), paraEnd()}});
        EXPECT_EQ(drain(), expected);
    }
}

TEST_F(ConformanceParagraph, CharacterStyleAsTheLastThingIsWrittenBeforeTheEnd) {
    defineStyle(styleDef(8, 1, 0), [] { valueOk(sdInCharSetBits, 0x10); });
    drain();
    putOk(sdInParaBegin);
    valueOk(sdInCharStyleRef, 8);
    putOk(sdInParaEnd);
    SdCharFormat styled = charWith([](SdCharFormat &c) { c.attributeBits = 0x10; });
    EXPECT_EQ(drain(), join({paragraphHead(),
                             {charRecord(104, defaultChar()), idRecord(201, 8), charRecord(101, styled), paraEnd()}}));
}

TEST_F(ConformanceParagraph, ParagraphEndResetsTheCharacterFormatsToTheBase) {
    defineStyle(styleDef(8, 1, 0), [] { valueOk(sdInCharSetBits, 0x10); });
    drain();
    putOk(sdInParaBegin);
    valueOk(sdInCharStyleRef, 8);
    putText("x");
    putOk(sdInParaEnd);
    putText("y"); // current and last written are both the base again
    putOk(sdInMarker1201);
    SdCharFormat styled = charWith([](SdCharFormat &c) { c.attributeBits = 0x10; });
    EXPECT_EQ(drain(), join({paragraphHead(),
                             {charRecord(104, defaultChar()), idRecord(201, 8), charRecord(101, styled),
                              textRecord("x"), paraEnd(), textRecord("y"), rec(sdOutMarker1201)}}));
}

TEST_F(ConformanceParagraph, CycleOfEachLevelsPlaceholdersIsKeptApart) {
    int16_t endStatus = 0;
    Records rs = runScript({[] {
                                putOk(sdInParaBegin);
                                putText("a");
                            },
                            [] {
                                beginGroup(5);
                                putOk(sdInParaBegin);
                                valueOk(sdInParaWord201, 7);
                                putOk(sdInParaEnd);
                                endGroup(5);
                                valueOk(sdInParaWord202, 8);
                                putOk(sdInParaEnd);
                            }},
                           endStatus);
    EXPECT_EQ(endStatus, 77);
    SdParaFormat inner = paraWith([](SdParaFormat &f) { f.word201 = 7; });
    EXPECT_EQ(rs, join({paragraphHead(), charWrite(), {textRecord("a"), kindRecord(1, 5)}, paragraphHead(inner, inner),
                        {paraEnd(), kindRecord(2, 5), paraEnd()}}));
}

TEST_F(ConformanceParagraph, ParagraphLeftOpenByItsGroupIsEndedAtTheSameLevelLater) {
    beginGroup(5);
    putOk(sdInParaBegin);
    endGroup(5);
    beginGroup(6);
    valueOk(sdInParaWord201, 9);
    EXPECT_EQ(put(sdInParaEnd), 0);
    endGroup(6);
    SdParaFormat p = paraWith([](SdParaFormat &f) { f.word201 = 9; });
    EXPECT_EQ(drain(), join({{kindRecord(1, 5)}, paragraphHead(p, p),
                             {kindRecord(2, 5), kindRecord(1, 6), paraEnd(), kindRecord(2, 6)}}));
}

TEST_F(ConformanceParagraph, MarkersAndPassThroughRecordsDoNotWriteTheCharacterFormat) {
    const Bytes p400 = payload400(2);
    putOk(sdInParaBegin);
    putOk(sdInMarker108);
    putOk(sdInMarker1201);
    putOk(400, p400.data());
    putText("t");
    putOk(sdInParaEnd);
    EXPECT_EQ(drain(), join({paragraphHead(), {rec(102), rec(1201), rec(400, p400)}, charWrite(),
                             {textRecord("t"), paraEnd()}}));
}

TEST_F(ConformanceParagraph, EndWithoutAParagraphStillWritesStyleRecordsAndResetsTheLevel) {
    defineStyle(styleDef(8, 1, 0), [] { valueOk(sdInCharSetBits, 0x10); });
    defineStyle(styleDef(3, 2, 0), [] { valueOk(sdInParaWord203, 11); });
    drain();
    valueOk(sdInParaStyleRef, 3);
    valueOk(sdInCharStyleRef, 8);
    EXPECT_EQ(put(sdInParaEnd), 0);
    putText("x"); // current and last written are the base again
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    SdCharFormat styled = charWith([](SdCharFormat &c) { c.attributeBits = 0x10; });
    EXPECT_EQ(drain(), join({{charRecord(104, defaultChar()), idRecord(201, 8), charRecord(101, styled), paraEnd(),
                              textRecord("x")},
                             paragraphHead(), {paraEnd()}}));
}

TEST_F(ConformanceParagraph, ObjectsAndGroupBeginsWriteOnlyAChangedFormatNotAPendingStyleEnd) {
    defineStyle(styleDef(8, 1, 0), [] { valueOk(sdInCharSetBits, 0x10); });
    drain();
    SdObjectHeader object{};
    object.value = 1;
    putOk(sdInParaBegin);
    valueOk(sdInCharStyleRef, 8);
    putText("a");
    valueOk(sdInCharStyleEnd, 9); // a style never applied: the format stays as it is
    putOk(sdInObject, &object);
    beginGroup(5);
    putText("b");
    endGroup(5);
    putText("c"); // the pending end of style 9 goes out here
    putOk(sdInParaEnd);
    SdCharFormat styled = charWith([](SdCharFormat &c) { c.attributeBits = 0x10; });
    EXPECT_EQ(drain(),
              join({paragraphHead(),
                    {charRecord(104, defaultChar()), idRecord(201, 8), charRecord(101, styled), textRecord("a"),
                     rec(1600, bytesOf(object)), kindRecord(1, 5), kindRecord(2, 5), textRecord("b"),
                     charRecord(104, defaultChar()), idRecord(202, 9), charRecord(101, styled), textRecord("c"),
                     paraEnd()}}));
}

// ================================================================ tab stops

struct TabOp {
    int16_t type; // 207, 208 or 209
    SdTabStop stop{};
    int32_t position = 0;
};
TabOp set(int16_t position) { return TabOp{208, tab(position)}; }
TabOp set(const SdTabStop &stop) { return TabOp{208, stop}; }
TabOp removeAt(int32_t position) { return TabOp{209, {}, position}; }
TabOp clearAll() { return TabOp{207}; }

std::vector<TabOp> full24() {
    std::vector<TabOp> ops;
    for (int16_t p = 100; p <= 2400; p = static_cast<int16_t>(p + 100)) ops.push_back(set(p));
    return ops;
}
std::vector<TabOp> plus(std::vector<TabOp> ops, std::initializer_list<TabOp> more) {
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
}
std::vector<SdTabStop> stops(std::initializer_list<int16_t> positions) {
    std::vector<SdTabStop> out;
    for (int16_t p : positions) out.push_back(tab(p));
    return out;
}
std::vector<SdTabStop> range(int16_t from, int16_t to) {
    std::vector<SdTabStop> out;
    for (int16_t p = from; p <= to; p = static_cast<int16_t>(p + 100)) out.push_back(tab(p));
    return out;
}
std::vector<SdTabStop> operator+(std::vector<SdTabStop> a, const std::vector<SdTabStop> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int16_t applyTabOp(const TabOp &op) {
    if (op.type == 207) return put(207);
    if (op.type == 208) return put(208, &op.stop);
    return putValue(209, op.position);
}

struct TabCase {
    const char *name;
    std::vector<TabOp> ops;
    int16_t count;
    std::vector<SdTabStop> slots; // slot contents from slot 0; later slots zero
};

SdParaFormat withTabs(int16_t count, const std::vector<SdTabStop> &slots) {
    SdParaFormat f = defaultPara();
    f.tabCount = count;
    for (size_t i = 0; i < slots.size() && i < SD_MAX_TAB_STOPS; ++i) f.tabs[i] = slots[i];
    return f;
}

TEST_F(ConformanceTabs, InsertReplaceAndRemoveKeepTheListOrderedAndTheSlotsAsLeft) {
    SdTabStop other = tab(720);
    other.tabWord = -5;
    other.tabByteA = 0x7F;
    other.tabByteB = -128;
    SdTabStop other700 = tab(700);
    other700.tabWord = 9;
    other700.tabByteA = -1;
    const std::vector<TabCase> cases = {
        {"insert in any order", {set(720), set(1440), set(360)}, 3, stops({360, 720, 1440})},
        {"equal position replaces in place",
         {set(720), set(1440), set(360), set(other)},
         3,
         {tab(360), other, tab(1440)}},
        {"negative positions sort first", {set(720), set(1440), set(360), set(-100)}, 4, stops({-100, 360, 720, 1440})},
        {"signed comparison at the extremes",
         {set(30000), set(-30000), set(-32768), set(32767)},
         4,
         stops({-32768, -30000, 30000, 32767})},
        {"a full list drops its highest stop", plus(full24(), {set(150)}), 24,
         stops({100, 150}) + range(200, 2300)},
        {"a full list takes a stop just below its highest", plus(full24(), {set(2350)}), 24,
         range(100, 2300) + stops({2350})},
        {"a full list ignores a stop above all", plus(full24(), {set(5000)}), 24, range(100, 2400)},
        {"a full list replaces an equal stop", plus(full24(), {set(other700)}), 24,
         range(100, 600) + std::vector<SdTabStop>{other700} + range(800, 2400)},
        {"removal moves the rest down and keeps the last slot",
         {set(720), set(1440), set(360), removeAt(720)},
         2,
         stops({360, 1440, 1440})},
        {"removing the only stop", {set(500), removeAt(500)}, 0, stops({500})},
        {"removing a negative position by its 32-bit value",
         {set(-100), set(360), removeAt(-100)},
         1,
         stops({360, 360})},
        {"removing from a full list", plus(full24(), {removeAt(100)}), 23, range(200, 2400) + stops({2400})},
        {"removing the last of a full list", plus(full24(), {removeAt(2400)}), 23, range(100, 2400)},
        {"insert after a removal overwrites the stale slot",
         {set(720), set(1440), set(360), removeAt(720), set(1000)},
         3,
         stops({360, 1000, 1440})},
        {"clear leaves the slots", {set(360), set(720), clearAll()}, 0, stops({360, 720})},
        {"insert after a clear starts at slot 0", {set(360), set(720), clearAll(), set(900)}, 1, stops({900, 720})},
    };
    for (const TabCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        putOk(sdInParaBegin);
        for (const TabOp &op : tc.ops) EXPECT_EQ(applyTabOp(op), 0) << op.type;
        putOk(sdInParaEnd);
        SdParaFormat p = withTabs(tc.count, tc.slots);
        EXPECT_EQ(drain(), join({paragraphHead(p, p), {paraEnd()}}));
    }
}

struct MissingTabCase {
    const char *name;
    std::vector<TabOp> setup;
    int32_t position;
};

TEST_F(ConformanceTabs, RemovingAPositionTheListDoesNotHoldIsMinusOneAndSticky) {
    const std::vector<MissingTabCase> cases = {
        {"empty list", {}, 720},
        {"already removed", {set(360), set(720), removeAt(720)}, 720},
        {"the 32-bit value is compared whole", {set(720)}, 65536 + 720},
        {"a negative stop is not found by its unsigned 16 bits", {set(-100)}, 65436},
        {"a cleared list holds no stop", {set(720), clearAll()}, 720},
    };
    for (const MissingTabCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        putOk(sdInParaBegin);
        for (const TabOp &op : tc.setup) EXPECT_EQ(applyTabOp(op), 0);
        EXPECT_EQ(putValue(209, tc.position), -1);
        // Records are waiting, yet the sticky -1 is all SDMGET gives.
        EXPECT_EQ(nextGetStatus(), -1);
        EXPECT_EQ(nextGetStatus(), -1);
    }
}

TEST_F(ConformanceTabs, TabStopsCarryOverToTheNextParagraph) {
    putOk(sdInParaBegin);
    EXPECT_EQ(applyTabOp(set(720)), 0);
    putOk(sdInParaEnd);
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    SdParaFormat p = withTabs(1, stops({720}));
    EXPECT_EQ(drain(), join({paragraphHead(p, p), {paraEnd()}, paragraphHead(p, p), {paraEnd()}}));
}

TEST_F(ConformanceTabs, RemovalStatusUnderAParagraphStyleComesFromTheBaseFormat) {
    // Style 3 holds a stop at 720, style 4 none.
    defineStyle(styleDef(3, 2, 0), [] { EXPECT_EQ(applyTabOp(set(720)), 0); });
    defineStyle(styleDef(4, 2, 0));
    drain();

    // The current format has the stop, the base format has not.
    putOk(sdInParaBegin);
    valueOk(sdInParaStyleRef, 3);
    EXPECT_EQ(putValue(209, 720), -1);
    EXPECT_EQ(nextGetStatus(), -1);

    // The base format has the stop, the styled current format has not; the
    // pre-style format is not touched.
    reopen();
    defineStyle(styleDef(4, 2, 0));
    drain();
    putOk(sdInParaBegin);
    EXPECT_EQ(applyTabOp(set(500)), 0);
    valueOk(sdInParaStyleRef, 4);
    EXPECT_EQ(putValue(209, 500), 0);
    putOk(sdInParaEnd);
    putOk(sdInParaBegin);
    putOk(sdInParaEnd);
    SdParaFormat pre = withTabs(1, stops({500}));
    SdParaFormat styled = paraWith([](SdParaFormat &f) {
        f.styleApplied = 1;
        f.styleId = 4;
    });
    SdParaFormat after = withTabs(0, stops({500}));
    EXPECT_EQ(drain(), join({paragraphHead(pre, styled), {paraEnd()}, paragraphHead(after, after), {paraEnd()}}));
}

TEST_F(ConformanceTabs, StyleCapturesItsTabListAndListsTabRecords) {
    defineStyle(styleDef(3, 2, 0), [] {
        EXPECT_EQ(applyTabOp(set(900)), 0);
        EXPECT_EQ(applyTabOp(set(300)), 0);
        EXPECT_EQ(applyTabOp(removeAt(900)), 0);
    });
    SdStyleDefinition listedDef = styleDef(5, 2, SD_STYLE_FLAG_LISTED);
    defineStyle(listedDef, [] {
        EXPECT_EQ(applyTabOp(set(900)), 0);
        EXPECT_EQ(applyTabOp(removeAt(900)), 0);
        EXPECT_EQ(applyTabOp(clearAll()), 0);
    });
    SdParaFormat captured = withTabs(1, stops({300, 900}));
    EXPECT_EQ(drain(),
              (Records{kindRecord(1, 10), defRecord(styleDef(3, 2, 0)), paraRecord(200, captured), kindRecord(2, 10),
                       kindRecord(1, 10), defRecord(listedDef), listed(208, bytesOf(tab(900))),
                       listed(209, le32(900)), listed(207), kindRecord(2, 10)}));
}

// ====================================================== style definitions

TEST_F(ConformanceStyles, ParagraphStyleCapturesBothFormats) {
    SdStyleDefinition d = styleDef(5, 2, 0);
    defineStyle(d, [] {
        valueOk(sdInParaWord201, 30);
        valueOk(sdInCharWord102, 4);
    });
    SdParaFormat p = paraWith([](SdParaFormat &f) { f.word201 = 30; });
    SdCharFormat c = charWith([](SdCharFormat &f) { f.word102 = 4; });
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), defRecord(d), paraRecord(200, p), charRecord(101, c),
                                kindRecord(2, 10)}));
    SdParaFormat qp;
    SdCharFormat qc;
    Bytes list;
    EXPECT_EQ(queryPara(5, qp), 174);
    EXPECT_EQ(bytesOf(qp), bytesOf(p));
    EXPECT_EQ(queryChar(5, qc), 22);
    EXPECT_EQ(bytesOf(qc), bytesOf(c));
    EXPECT_EQ(queryList(5, list), 0);
}

TEST_F(ConformanceStyles, BasedOnStyleListsItsRecordsInsteadOfCapturing) {
    SdStyleDefinition d = styleDef(6, 2, SD_STYLE_FLAG_BASED_ON, 99);
    defineStyle(d, [] {
        valueOk(sdInParaWord201, 30);
        valueOk(sdInCharWord102, 4);
    });
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), defRecord(d), listed(201, le32(30)), listed(102, le32(4)),
                                kindRecord(2, 10)}));
    SdParaFormat qp;
    SdCharFormat qc;
    Bytes list;
    EXPECT_EQ(queryPara(6, qp), 0);
    EXPECT_EQ(bytesOf(qp), Bytes(174, 0));
    EXPECT_EQ(queryChar(6, qc), 0);
    EXPECT_EQ(bytesOf(qc), Bytes(22, 0));
    EXPECT_EQ(queryList(6, list), 16);
    EXPECT_EQ(list, cat({listBytes(201, le32(30)), listBytes(102, le32(4))}));
}

struct CollectCase {
    std::string name;
    std::function<void()> body;
    Records inGroup;  // records the puts write themselves, before the 1100
    Records listedOut; // the 1101 records
};

TEST_F(ConformanceStyles, ListedStyleCollectsFormattingRecordsWithTheirPayloadBytes) {
    static const Bytes p218 = {1, 2, 3, 4, 5, 6, 7, 8};
    static const SdTabStop stop720 = tab(720);
    static const Bytes p400 = payload400(1);
    std::vector<CollectCase> cases;
    for (int16_t type : std::initializer_list<int16_t>{102, 103, 104, 105, 106, 107, 110, 113, 114, 115, 201, 202,
                                                       203, 204, 205, 206, 210, 211, 213, 214, 215, 216}) {
        cases.push_back({"value record " + std::to_string(type), [type] { valueOk(type, 0x01020304); }, {},
                         {listed(type, le32(0x01020304))}});
    }
    cases.push_back({"207 lists its type alone", [] { putOk(207); }, {}, {listed(207)}});
    cases.push_back({"208 lists its 6 bytes", [] { putOk(208, &stop720); }, {}, {listed(208, bytesOf(stop720))}});
    cases.push_back({"209 lists its 4 bytes",
                     [] {
                         putOk(208, &stop720);
                         valueOk(209, 720);
                     },
                     {},
                     {listed(208, bytesOf(stop720)), listed(209, le32(720))}});
    cases.push_back({"218 lists its 8 bytes", [] { putOk(218, p218.data()); }, {}, {listed(218, p218)}});
    cases.push_back({"markers are written, not listed",
                     [] {
                         putOk(sdInMarker108);
                         putOk(sdInMarker109);
                         putOk(sdInMarker1201);
                     },
                     {rec(102), rec(103), rec(1201)},
                     {}});
    cases.push_back({"pass-through records are written, not listed", [] { putOk(400, p400.data()); },
                     {rec(400, p400)}, {}});
    cases.push_back({"settings are not listed", [] { valueOk(301, 1); }, {}, {}});
    for (const CollectCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        reopen();
        SdStyleDefinition d = styleDef(7, 2, SD_STYLE_FLAG_LISTED);
        defineStyle(d, tc.body);
        EXPECT_EQ(drain(), join({{kindRecord(1, 10)}, tc.inGroup, {defRecord(d)}, tc.listedOut, {kindRecord(2, 10)}}));
    }
}

TEST_F(ConformanceStyles, OtherStyleTypesHoldTheirFormattingAsRecords) {
    SdStyleDefinition d = styleDef(9, 3, 0);
    defineStyle(d, [] {
        valueOk(sdInParaWord202, 2);
        valueOk(sdInCharWord103, 3);
    });
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), defRecord(d), listed(202, le32(2)), listed(103, le32(3)),
                                kindRecord(2, 10)}));
}

TEST_F(ConformanceStyles, RecordsBeforeTheDefinitionAreListedAndDoNotCaptureTheCharacterFormat) {
    SdStyleDefinition d = styleDef(5, 2, 0);
    beginGroup(10);
    valueOk(sdInParaWord201, 12);
    valueOk(sdInCharWord102, 4);
    putOk(sdInStyleDefine, &d);
    valueOk(sdInParaWord202, 13);
    endGroup(10);
    SdParaFormat p = paraWith([](SdParaFormat &f) {
        f.word201 = 12;
        f.word202 = 13;
    });
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), defRecord(d), paraRecord(200, p), listed(201, le32(12)),
                                listed(102, le32(4)), kindRecord(2, 10)}));
    SdCharFormat qc;
    EXPECT_EQ(queryChar(5, qc), 0);
    Bytes list;
    EXPECT_EQ(queryList(5, list), 16);
}

TEST_F(ConformanceStyles, CharacterStyleIgnoresParagraphFormatting) {
    SdStyleDefinition d = styleDef(2, 1, 0);
    defineStyle(d, [] { valueOk(sdInParaWord201, 12); });
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), defRecord(d), charRecord(101, defaultChar()), kindRecord(2, 10)}));
    SdParaFormat qp;
    Bytes list;
    EXPECT_EQ(queryPara(2, qp), 0);
    EXPECT_EQ(bytesOf(qp), Bytes(174, 0));
    EXPECT_EQ(queryList(2, list), 0);
}

TEST_F(ConformanceStyles, ParagraphStyleCapturesACharacterFormatAtItsFirstCharacterRecord) {
    SdStyleDefinition plain = styleDef(2, 2, 0);
    defineStyle(plain, [] { valueOk(sdInParaWord201, 1); });
    SdStyleDefinition withRef = styleDef(3, 2, 0);
    defineStyle(withRef, [] { valueOk(sdInCharStyleRef, 2); });
    SdStyleDefinition withColour = styleDef(4, 2, 0);
    defineStyle(withColour, [] { valueOk(sdInCharColour113, 0x123456); });
    EXPECT_EQ(drain(),
              (Records{kindRecord(1, 10), defRecord(plain),
                       paraRecord(200, paraWith([](SdParaFormat &f) { f.word201 = 1; })), kindRecord(2, 10),
                       kindRecord(1, 10), defRecord(withRef), paraRecord(200, defaultPara()),
                       charRecord(101, defaultChar()), kindRecord(2, 10), kindRecord(1, 10), defRecord(withColour),
                       paraRecord(200, defaultPara()),
                       charRecord(101, charWith([](SdCharFormat &c) { c.colour113 = 0x123456; })),
                       kindRecord(2, 10)}));
}

TEST_F(ConformanceStyles, StyleReferencesInsideACapturingStyleChangeNothing) {
    defineStyle(styleDef(2, 2, 0), [] {
        valueOk(sdInParaWord203, 50);
        valueOk(sdInCharWord102, 51);
    });
    drain();
    SdStyleDefinition d = styleDef(3, 2, 0);
    defineStyle(d, [] {
        valueOk(sdInParaStyleRef, 2);
        valueOk(sdInCharStyleRef, 2);
    });
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), defRecord(d), paraRecord(200, defaultPara()),
                                charRecord(101, defaultChar()), kindRecord(2, 10)}));
    Bytes list;
    EXPECT_EQ(queryList(3, list), 0);
}

TEST_F(ConformanceStyles, SecondDefinitionInTheSameGroupReplacesTheHeadAndAddsItsCapture) {
    SdStyleDefinition first = styleDef(5, 2, 0);
    SdStyleDefinition second = styleDef(6, 1, 0);
    beginGroup(10);
    putOk(sdInStyleDefine, &first);
    putOk(sdInStyleDefine, &second);
    endGroup(10);
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), defRecord(second), paraRecord(200, defaultPara()),
                                charRecord(101, defaultChar()), kindRecord(2, 10)}));
    SdParaFormat qp;
    EXPECT_EQ(queryPara(6, qp), 174);
    EXPECT_EQ(queryPara(5, qp), sdErrNoSuchStyle);
}

TEST_F(ConformanceStyles, StyleFormatsStartFromTheDefaultsNotTheSurroundings) {
    valueOk(sdInCharWord102, 9);
    valueOk(sdInParaWord201, 9);
    SdStyleDefinition para = styleDef(1, 2, 0);
    SdStyleDefinition chars = styleDef(2, 1, 0);
    defineStyle(para);
    defineStyle(chars);
    putText("a");
    putOk(sdInMarker1201);
    EXPECT_EQ(drain(), join({{kindRecord(1, 10), defRecord(para), paraRecord(200, defaultPara()), kindRecord(2, 10),
                              kindRecord(1, 10), defRecord(chars), charRecord(101, defaultChar()),
                              kindRecord(2, 10)},
                             charWrite(charWith([](SdCharFormat &c) { c.word102 = 9; })),
                             {textRecord("a"), rec(sdOutMarker1201)}}));
}

TEST_F(ConformanceStyles, StyleGroupBeginWritesTextAndSettingsButNotTheCharacterFormat) {
    putText("a");
    valueOk(sdInCharSetBits, 2);
    valueOk(304, 8);
    SdStyleDefinition d = styleDef(7, 1, 0);
    defineStyle(d);
    putText("b");
    putOk(sdInMarker1201);
    SdDocSettings s{};
    s.word304 = 8;
    s.settingFlags = 0x8000;
    SdCharFormat bold = charWith([](SdCharFormat &c) { c.attributeBits = 2; });
    EXPECT_EQ(drain(), join({{textRecord("a"), settingsRecord(s), kindRecord(1, 10), defRecord(d),
                              charRecord(101, defaultChar()), kindRecord(2, 10)},
                             charWrite(bold), {textRecord("b"), rec(sdOutMarker1201)}}));
}

TEST_F(ConformanceStyles, SettingsPutInsideAStyleWaitForTheNextFlush) {
    SdStyleDefinition d = styleDef(7, 2, SD_STYLE_FLAG_LISTED);
    defineStyle(d, [] {
        valueOk(306, 3);
        valueOk(sdInParaWord201, 1);
    });
    putText("x");
    putOk(sdInMarker1201);
    SdDocSettings s{};
    s.word306 = 3;
    s.settingFlags = 0x8000;
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), defRecord(d), listed(201, le32(1)), kindRecord(2, 10),
                                settingsRecord(s), textRecord("x"), rec(sdOutMarker1201)}));
}

TEST_F(ConformanceStyles, FirstOfTwoStylesWithTheSameIdIsTheOneFound) {
    defineStyle(styleDef(4, 2, 0), [] { valueOk(sdInParaWord201, 1); });
    defineStyle(styleDef(4, 2, 0), [] { valueOk(sdInParaWord201, 2); });
    drain();
    SdParaFormat qp;
    EXPECT_EQ(queryPara(4, qp), 174);
    EXPECT_EQ(qp.word201, 1);
    putOk(sdInParaBegin);
    valueOk(sdInParaStyleRef, 4);
    putOk(sdInParaEnd);
    SdParaFormat styled = paraWith([](SdParaFormat &f) {
        f.styleApplied = 1;
        f.styleId = 4;
        f.word201 = 1;
    });
    EXPECT_EQ(drain(), join({paragraphHead(defaultPara(), styled), {paraEnd()}}));
}

TEST_F(ConformanceStyles, StyleIsFoundOnlyOnceItsGroupHasEnded) {
    SdStyleDefinition d = styleDef(6, 2, 0);
    beginGroup(10);
    putOk(sdInStyleDefine, &d);
    SdParaFormat qp;
    EXPECT_EQ(queryPara(6, qp), sdErrNoSuchStyle);
    EXPECT_EQ(SDMQUERY(sdQueryStyleHasPara, &d.styleId, nullptr, nullptr), 0);
    endGroup(10);
    EXPECT_EQ(queryPara(6, qp), 174);
}

TEST_F(ConformanceStyles, NestedStyleGroupIsRefusedAndChangesNothing) {
    SdStyleDefinition d = styleDef(3, 2, 0);
    beginGroup(10);
    putOk(sdInStyleDefine, &d);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrNestedStyle);
    EXPECT_EQ(nextGetStatus(), sdErrNestedStyle);
    valueOk(sdInParaWord201, 5);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    SdParaFormat qp;
    EXPECT_EQ(queryPara(3, qp), 174);
    EXPECT_EQ(bytesOf(qp), bytesOf(paraWith([](SdParaFormat &f) { f.word201 = 5; })));
    int16_t zero = 0;
    EXPECT_EQ(queryPara(zero, qp), sdErrNoSuchStyle);
    // The refusal raised no level: the next end is below level 0.
    EXPECT_EQ(putValue(sdInGroupEnd, 5), sdErrUnbalanced);
}

TEST_F(ConformanceStyles, NestedStyleGroupAtLevelElevenIsStillTheNestingError) {
    for (int i = 0; i < 10; ++i) beginGroup(5);
    SdStyleDefinition d = styleDef(3, 2, 0);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), 0); // level 11
    putOk(sdInStyleDefine, &d);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), sdErrNestedStyle);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    SdParaFormat qp;
    EXPECT_EQ(queryPara(3, qp), 174);
}

TEST_F(ConformanceStyles, GroupEndAtLevelTwelveInsideAStyleDoesNotEndTheStyle) {
    for (int i = 0; i < 10; ++i) beginGroup(5);
    SdStyleDefinition d = styleDef(3, 2, 0);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), 0); // level 11
    putOk(sdInStyleDefine, &d);
    valueOk(sdInParaWord201, 6);
    EXPECT_EQ(putValue(sdInGroupBegin, 5), sdErrTooDeep);
    EXPECT_EQ(putValue(sdInParaWord202, 7), sdErrTooDeep); // changes nothing
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);              // back to 11, the style still open
    SdParaFormat qp;
    EXPECT_EQ(queryPara(3, qp), sdErrNoSuchStyle);
    valueOk(sdInParaWord203, 8);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0); // the style group's end
    EXPECT_EQ(queryPara(3, qp), 174);
    EXPECT_EQ(bytesOf(qp), bytesOf(paraWith([](SdParaFormat &f) {
                  f.word201 = 6;
                  f.word203 = 8;
              })));
}

TEST_F(ConformanceStyles, DefinitionOutsideAGroupTouchesNoEntry) {
    // Before any style: the next group's entry starts all zero.
    SdStyleDefinition stray = styleDef(5, 2, 0);
    EXPECT_EQ(put(sdInStyleDefine, &stray), 0);
    beginGroup(10);
    valueOk(sdInParaWord201, 7);
    endGroup(10);
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), rec(1100, Bytes(72, 0)), listed(201, le32(7)), kindRecord(2, 10)}));
    SdParaFormat qp;
    SdCharFormat qc;
    Bytes list;
    EXPECT_EQ(queryPara(5, qp), sdErrNoSuchStyle);
    EXPECT_EQ(queryList(0, list), 8);

    // After a complete style: that style keeps what it had.
    SdStyleDefinition d = styleDef(3, 2, 0);
    defineStyle(d);
    SdStyleDefinition late = styleDef(4, 1, 0);
    EXPECT_EQ(put(sdInStyleDefine, &late), 0);
    EXPECT_EQ(queryPara(3, qp), 174);
    EXPECT_EQ(queryChar(3, qc), 0);
    EXPECT_EQ(queryPara(4, qp), sdErrNoSuchStyle);
}

TEST_F(ConformanceStyles, EndOfKindTenWithoutAStyleGroupIsAnOrdinaryEnd) {
    beginGroup(5);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    EXPECT_EQ(drain(), (Records{kindRecord(1, 5), kindRecord(2, 10)}));
    SdParaFormat qp;
    EXPECT_EQ(queryPara(0, qp), sdErrNoSuchStyle);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), sdErrUnbalanced);
}

TEST_F(ConformanceStyles, KindWithLow16BitsTenOpensAnOrdinaryGroupThatCollectsNothing) {
    SdStyleDefinition stray = styleDef(8, 2, 0);
    SdStyleDefinition inner = styleDef(9, 2, SD_STYLE_FLAG_LISTED);
    beginGroup(0x1000A);
    EXPECT_EQ(put(sdInStyleDefine, &stray), 0);
    valueOk(sdInParaWord201, 1);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), 0); // no style group is open
    putOk(sdInStyleDefine, &inner);
    valueOk(sdInParaWord202, 2);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    valueOk(sdInParaWord203, 3);
    endGroup(0x1000A);
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), kindRecord(1, 10), defRecord(inner), listed(202, le32(2)),
                                kindRecord(2, 10), kindRecord(2, 10)}));
    SdParaFormat qp;
    Bytes list;
    EXPECT_EQ(queryPara(8, qp), sdErrNoSuchStyle);
    EXPECT_EQ(queryList(9, list), 8);
}

TEST_F(ConformanceStyles, OrdinaryGroupInsideAStyleIsNotCollected) {
    SdStyleDefinition d = styleDef(7, 2, SD_STYLE_FLAG_LISTED);
    beginGroup(10);
    putOk(sdInStyleDefine, &d);
    beginGroup(5);
    valueOk(sdInParaWord201, 5);
    valueOk(sdInCharWord102, 5);
    endGroup(5);
    valueOk(sdInParaWord202, 6);
    endGroup(10);
    // The ordinary begin writes the style level's character format first: its
    // current format is the default, its last-written and base formats are
    // what that level's slot held since open (zero).
    EXPECT_EQ(drain(), join({{kindRecord(1, 10)}, charWrite(SdCharFormat{}, defaultChar()),
                             {kindRecord(1, 5), kindRecord(2, 5), defRecord(d), listed(202, le32(6)),
                              kindRecord(2, 10)}}));
}

TEST_F(ConformanceStyles, StyleGroupLeavesTheSurroundingLevelAsItWas) {
    putOk(sdInParaBegin);
    putText("a");
    SdStyleDefinition d = styleDef(7, 1, 0);
    defineStyle(d, [] { valueOk(sdInCharWord102, 3); });
    putText("b");
    valueOk(sdInParaWord201, 4);
    putOk(sdInParaEnd);
    SdParaFormat p = paraWith([](SdParaFormat &f) { f.word201 = 4; });
    EXPECT_EQ(drain(), join({paragraphHead(p, p), charWrite(),
                             {textRecord("a"), kindRecord(1, 10), defRecord(d),
                              charRecord(101, charWith([](SdCharFormat &c) { c.word102 = 3; })), kindRecord(2, 10),
                              textRecord("b"), paraEnd()}}));
}

TEST_F(ConformanceStyles, PutRefusedAtLevelTwelveLeavesTheStyleBeingDefinedAlone) {
    for (int i = 0; i < 10; ++i) beginGroup(5);
    SdStyleDefinition d = styleDef(3, 2, 0);
    SdStyleDefinition other = styleDef(4, 1, 0);
    EXPECT_EQ(putValue(sdInGroupBegin, 10), 0);
    putOk(sdInStyleDefine, &d);
    EXPECT_EQ(putValue(sdInGroupBegin, 5), sdErrTooDeep);
    EXPECT_EQ(put(sdInStyleDefine, &other), sdErrTooDeep);
    EXPECT_EQ(putValue(sdInCharWord102, 1), sdErrTooDeep);
    EXPECT_EQ(putValue(sdInGroupEnd, 5), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, 10), 0);
    SdParaFormat qp;
    SdCharFormat qc;
    Bytes list;
    EXPECT_EQ(queryPara(3, qp), 174);
    EXPECT_EQ(queryChar(3, qc), 0);
    EXPECT_EQ(queryList(3, list), 0);
    EXPECT_EQ(queryPara(4, qp), sdErrNoSuchStyle);
}

TEST_F(ConformanceStyles, TextInsideAStyleGroupIsWrittenUnderThatLevelAndWaitsForTheNextFlush) {
    SdStyleDefinition d = styleDef(7, 2, SD_STYLE_FLAG_LISTED);
    defineStyle(d, [] { putText("s"); });
    putOk(sdInMarker1201);
    // The style level's current format is the default; its last-written and
    // base formats are what the level's slot held since open (zero).
    EXPECT_EQ(drain(), join({{kindRecord(1, 10)}, charWrite(SdCharFormat{}, defaultChar()),
                             {defRecord(d), kindRecord(2, 10), textRecord("s"), rec(sdOutMarker1201)}}));
}

TEST_F(ConformanceStyles, StyleGroupEndClearsTheLevelsPendingStyleRecords) {
    SdStyleDefinition d = styleDef(7, 2, SD_STYLE_FLAG_LISTED);
    defineStyle(d, [] { valueOk(sdInCharStyleEnd, 5); }); // leaves a 202 pending at the style level
    beginGroup(5);                                         // the same level again
    putText("x");
    endGroup(5);
    putOk(sdInMarker1201);
    EXPECT_EQ(drain(), (Records{kindRecord(1, 10), defRecord(d), kindRecord(2, 10), kindRecord(1, 5),
                                kindRecord(2, 5), textRecord("x"), rec(sdOutMarker1201)}));
}

struct DefinitionCase {
    int16_t styleType;
    uint16_t styleFlags;
    bool capturesPara;
    bool capturesChar;
};

TEST_F(ConformanceStyles, TypeAndFlagsOfTheDefinitionDecideBetweenCapturingAndListing) {
    const DefinitionCase cases[] = {
        {2, 0, true, true},       {1, 0, false, true},      {2, 0x3FFF, true, true}, {1, 0x2001, false, true},
        {2, 0x8000, false, false}, {2, 0x4000, false, false}, {1, 0xC000, false, false}, {1, 0x8000, false, false},
        {0, 0, false, false},      {3, 0, false, false},      {-1, 0, false, false},
    };
    for (const DefinitionCase &tc : cases) {
        SCOPED_TRACE(testing::Message() << "type " << tc.styleType << " flags " << tc.styleFlags);
        reopen();
        SdStyleDefinition d = styleDef(12, tc.styleType, tc.styleFlags, 12);
        defineStyle(d, [] {
            valueOk(sdInParaWord201, 1);
            valueOk(sdInCharWord102, 2);
        });
        Records expected{kindRecord(1, 10), defRecord(d)};
        if (tc.capturesPara) expected.push_back(paraRecord(200, paraWith([](SdParaFormat &f) { f.word201 = 1; })));
        if (tc.capturesChar) expected.push_back(charRecord(101, charWith([](SdCharFormat &c) { c.word102 = 2; })));
        if (!tc.capturesPara && !tc.capturesChar) {
            expected.push_back(listed(201, le32(1)));
            expected.push_back(listed(102, le32(2)));
        }
        expected.push_back(kindRecord(2, 10));
        EXPECT_EQ(drain(), expected);
        SdParaFormat qp;
        SdCharFormat qc;
        Bytes list;
        EXPECT_EQ(queryPara(12, qp), tc.capturesPara ? 174 : 0);
        EXPECT_EQ(queryChar(12, qc), tc.capturesChar ? 22 : 0);
        EXPECT_EQ(queryList(12, list), (tc.capturesPara || tc.capturesChar) ? 0 : 16);
    }
}

TEST_F(ConformanceStyles, StyleReferencesAtAnOrdinaryLevelOfKindTenApplyNothing) {
    defineStyle(styleDef(3, 2, 0), [] { valueOk(sdInParaWord203, 11); });
    defineStyle(styleDef(8, 1, 0), [] { valueOk(sdInCharSetBits, 0x10); });
    drain();
    beginGroup(0x1000A);
    putOk(sdInParaBegin);
    valueOk(sdInParaStyleRef, 3);
    valueOk(sdInCharStyleRef, 8);
    putText("a");
    putOk(sdInParaEnd);
    endGroup(0x1000A);
    EXPECT_EQ(drain(), join({{kindRecord(1, 10)}, paragraphHead(), charWrite(),
                             {textRecord("a"), paraEnd(), kindRecord(2, 10)}}));
}

} // namespace
