// Conformance of style application, style references, the query dispatcher,
// format differences and the colour palette, checked through the four
// exports alone: every case puts records with SDMPUT, reads the stream back
// with SDMGET and asks SDMQUERY (or SDMMAIN command 6), and compares exact
// payload bytes and statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qvsdm.h"
#include "support/engine_harness.h"
#include "support/font_map_builder.h"

namespace exports_conformance {
namespace {

using namespace sdtest;

// ---------------------------------------------------------------- inputs

// One input record as a reader puts it.
struct In {
    // The type is kept apart from the payload because a put takes them as two arguments, while
    // query 1104 needs them joined in one buffer; putIn and interpret do the respective
    // conversion.
    int16_t type = 0;
    Bytes payload;
};

// The payload is the whole 32-bit value even where the engine uses fewer bits, so a case can set
// high bits and see what becomes of them: 0x00012345 sent as type 102 must end up as 0x2345.
In val(int16_t type, int32_t value) { return In{type, bytesOf(value)}; }
// An empty payload must go through putIn or interpret, which put readable zeros behind it; data()
// of an empty vector may be null.
In bare(int16_t type) { return In{type, {}}; }
// The fields left out are zero, so stop(0) also serves as the all-zero slot that the difference
// tests expect.
SdTabStop stop(int16_t position, int16_t word = 0, int8_t a = 0, int8_t b = 0) {
    SdTabStop s{};
    s.position = position;
    s.tabWord = word;
    s.tabByteA = a;
    s.tabByteB = b;
    return s;
}
// The payload is the raw structure, six bytes with the low byte of each word first: stop(720,
// 0x0102, 3, 4) gives D0 02 02 01 03 04.
In tabIn(const SdTabStop &s) { return In{sdInTabSet, bytesOf(s)}; }
// The eight bytes fill two kinds of field: the first four go to bytes218 one by one, and the other
// four are read as the 16-bit values word218a and word218b.
In bytes218(std::array<uint8_t, 8> b) { return In{sdInParaBytes218, Bytes(b.begin(), b.end())}; }

// Puts a record; records without a payload still get a valid pointer.
int16_t putIn(const In &r) {
    static uint8_t none[8] = {};
    return put(r.type, r.payload.empty() ? none : r.payload.data());
}
// The status is returned, but many callers ignore it: they compare the whole stream afterwards,
// where a refused begin or end would show as missing records.
int16_t putBare(int16_t type) {
    static uint8_t none[8] = {};
    return put(type, none);
}

// basedOn is stored as given and no flag is derived from it, so a caller that wants a base passes
// both the id and SD_STYLE_FLAG_BASED_ON.
SdStyleDefinition styleDef(int16_t id, int16_t type, uint16_t flags = 0, int16_t basedOn = 0) {
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = type;
    d.basedOn = basedOn;
    d.styleFlags = flags;
    // A different value in each carried byte (C0, C1, C2 and so on) makes a lost or moved byte
    // visible when the definition is compared in the output stream.
    for (size_t i = 0; i < sizeof d.carried; ++i) d.carried[i] = static_cast<uint8_t>(0xC0 + i);
    return d;
}

// A style definition group: begin 10, the records put before the definition,
// record 1100, the body, end 10.  Every put must succeed.
void defineStyle(const SdStyleDefinition &d, const std::vector<In> &body,
                 const std::vector<In> &before = {}) {
    // The checks in here are EXPECT, not ASSERT, so a refused record does not stop the group end
    // from being sent; otherwise the next definition would start inside a group still open.
    EXPECT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    for (const In &r : before) EXPECT_EQ(putIn(r), 0) << "record " << r.type;
    EXPECT_EQ(put(sdInStyleDefine, &d), 0);
    for (const In &r : body) EXPECT_EQ(putIn(r), 0) << "record " << r.type;
    EXPECT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
}
void defineStyle(int16_t id, int16_t type, uint16_t flags, int16_t basedOn,
                 const std::vector<In> &body) {
    // This form puts nothing ahead of the definition. Tests that need earlier records call the
    // other overload with a styleDef.
    defineStyle(styleDef(id, type, flags, basedOn), body);
}

void text(char c) {
    // The character goes in the low byte of a two-byte payload and the second byte is zero.
    uint8_t payload[2] = {static_cast<uint8_t>(c), 0};
    EXPECT_EQ(put(sdInText, payload), 0);
}

// ---------------------------------------------------------------- queries

int16_t query(int32_t code, const void *a = nullptr, const void *b = nullptr,
              const void *c = nullptr) {
    // The export takes non-const pointers, and the paragraph difference really writes through its
    // inputs: it clears tab slots beyond a format's count. Objects handed to that query must
    // therefore not be declared const, although this wrapper would accept them.
    return SDMQUERY(code, const_cast<void *>(a), const_cast<void *>(b), const_cast<void *>(c));
}

// Query 1104 with a record in the type-then-payload form.
int16_t interpret(const In &r, SdParaFormat &para, SdCharFormat &chr) {
    // The form carries no payload length: two bytes of type are followed directly by the payload.
    // Type 207 alone is just CF 00, and the reader must know from the type how much follows.
    Bytes form = bytesOf(r.type);
    form.insert(form.end(), r.payload.begin(), r.payload.end());
    form.resize(form.size() + 8, 0); // never let a short payload be read past
    return query(sdQueryInterpretRecord, form.data(), &para, &chr);
}
// The id is passed as the address of a 16-bit parameter. The query's status does not tell whether
// the style exists: an undefined id also gives 0 and leaves both formats unchanged, so callers
// compare the formats.
int16_t applyStyle(int16_t id, SdParaFormat &para, SdCharFormat &chr) {
    return query(sdQueryApplyStyle, &id, &para, &chr);
}
// The answer is 0 or 1, and an undefined style gives 0 as well, unlike the content queries, which
// report an error for it.
int16_t hasPara(int16_t id) { return query(sdQueryStyleHasPara, &id); }
int16_t hasChar(int16_t id) { return query(sdQueryStyleHasChar, &id); }

// Formats compared as hex records, so a failure shows the bytes.
template <typename T> Record fmt(const T &value) { return rec(0, bytesOf(value)); }

// Takes the format by value, so a shared expectation such as pPara() can be marked without being
// altered. The id is not always that of the style applied: query 1105 leaves the id of the style
// that captured, a put reference leaves the referenced one.
SdParaFormat marked(SdParaFormat p, int16_t id) {
    p.styleApplied = 1;
    p.styleId = id;
    return p;
}

// ---------------------------------------------------------------- streams

Records cat(std::initializer_list<Records> parts) {
    // Keeps the order of the parts, which is the order the stream must have; an empty part adds
    // nothing.
    Records out;
    for (const Records &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The first format leaves out what styles brought in, the second is the one in force. Both are
// written with the values they have at the paragraph's end, so a style referenced after some text
// still appears in these leading records.
Records paraStart(const SdParaFormat &pre, const SdParaFormat &cur) {
    return {kindRecord(sdOutGroupBegin, sdGroupParagraph), paraRecord(sdOutPreStyleParaFormat, pre),
            paraRecord(sdOutParaFormat, cur)};
}
// The base format follows direct formatting only, while the second includes applied styles; after
// a character style with no direct formatting the base is still the default.
Records charWrite(const SdCharFormat &base, const SdCharFormat &cur) {
    return {charRecord(sdOutBaseCharFormat, base), charRecord(sdOutCharFormat, cur)};
}
// The style record, begin or end, sits between the two formats; the tests rely on that position
// when they look for the format that follows an end.
Records charWrite(const SdCharFormat &base, int16_t styleType, int16_t id, const SdCharFormat &cur) {
    return {charRecord(sdOutBaseCharFormat, base), idRecord(styleType, id),
            charRecord(sdOutCharFormat, cur)};
}
const Record kParaEnd = kindRecord(sdOutGroupEnd, sdGroupParagraph);

// ---------------------------------------------------------------- styles

// Styles shared by the stream tests.
constexpr int16_t kP = 20;  // paragraph style: word201 111, one tab stop, word102 9 (both captured)
constexpr int16_t kPc = 21; // paragraph style: word202 222 (paragraph format only)
constexpr int16_t kC = 30;  // character style: word106 4, attribute 0x10 (captured)
constexpr int16_t kN = 31;  // character style with no records: captures the default
// No test defines this id, and a new test must not either, because the cases for undefined
// references depend on it.
constexpr int16_t kUndefined = 99;

// Must stay in step with the records that defineCommonStyles gives kP. The result is unmarked
// because that is how the style entry holds it; marked() adds what an application sets.
SdParaFormat pPara() {
    SdParaFormat p = defaultPara();
    p.word201 = 111;
    p.tabCount = 1;
    p.tabs[0] = stop(360, 1, 2, 3);
    return p;
}
// kP is a paragraph style that also holds a character record, so it captures both formats;
// applying it replaces the character format as a whole, not just word102.
SdCharFormat pChar() {
    SdCharFormat c = defaultChar();
    c.word102 = 9;
    return c;
}
// kPc has no character record and captures no character format, which lets tests see a paragraph
// style leave the current characters alone.
SdParaFormat pcPara() {
    SdParaFormat p = defaultPara();
    p.word202 = 222;
    return p;
}
// Record 104 ORs its bits into the format; over the default the style's single record gives
// exactly 0x10.
SdCharFormat cChar() {
    SdCharFormat c = defaultChar();
    c.word106 = 4;
    c.attributeBits = 0x10;
    return c;
}

void defineCommonStyles() {
    // None of these styles has a flag set, so the group's records are folded into formats that
    // start from the defaults instead of being kept as a list. That is why applying one replaces
    // whole formats.
    defineStyle(kP, 2, 0, 0, {val(201, 111), tabIn(stop(360, 1, 2, 3)), val(102, 9)});
    defineStyle(kPc, 2, 0, 0, {val(202, 222)});
    defineStyle(kC, 1, 0, 0, {val(106, 4), val(104, 0x10)});
    defineStyle(kN, 1, 0, 0, {});
}

// Seeds with every field distinct from the defaults.
SdCharFormat seedChar() {
    // The values are picked for the interpreter cases: 0x5 shows both an OR (with 0xC gives 0xD)
    // and a clear (of 0x4 leaves 0x1). The reserved field stays zero.
    SdCharFormat c{};
    c.word102 = 11;
    c.word103 = 22;
    c.attributeBits = 0x5;
    c.word106 = 33;
    c.colour107 = 0x123456;
    c.colour113 = 0x654321;
    c.byte114 = 7;
    c.byte115 = 8;
    return c;
}
SdParaFormat seedPara() {
    // Starts from the default so that fields not set here, such as word206 and the style mark,
    // have known values.
    SdParaFormat p = defaultPara();
    p.word201 = 1;
    p.word202 = 100;
    p.word203 = 100;
    // The largest 16-bit value, so that adding 1 through record 215 has to wrap to -32768.
    p.word204 = 32767;
    p.word205 = 5;
    p.word210 = 6;
    p.word211 = 7;
    p.bytes218[0] = 1;
    p.bytes218[1] = 2;
    p.bytes218[2] = 3;
    p.bytes218[3] = 4;
    p.word218a = 0x1234;
    p.word218b = -5;
    // Three stops in rising order with room between them allow an insertion, a replacement and a
    // removal to be told apart by slot.
    p.tabCount = 3;
    p.tabs[0] = stop(360, 1, 1, 1);
    p.tabs[1] = stop(720, 2, 2, 2);
    p.tabs[2] = stop(1440, 3, 3, 3);
    p.tabs[3] = stop(9999, 4, 4, 4); // beyond the count: carries no meaning
    return p;
}

// Adds nothing to the harness fixture but a name; the derived fixtures call its SetUp and then
// define their own styles in the pass.
class ExportsConformance : public EnginePass {};

// ======================================================= record interpreter

struct InterpretCase {
    // The name goes to SCOPED_TRACE, so a failing row of the table can be identified.
    const char *name;
    In record;
    int16_t status;
    std::function<void(SdParaFormat &, SdCharFormat &)> change; // seed -> expected
};

TEST_F(ExportsConformance, InterpretRecordQueryAppliesEachRecordType) {
    // A case edits copies of the seeds into the expected result, so a field it does not mention is
    // required to keep its seed value. For 214 the low 16 bits of 0xFFFF are -1, and word202 goes
    // from 100 to 99.
    const std::vector<InterpretCase> cases = {
        {"102 takes the low 16 bits", val(102, 0x00012345), 0,
         [](SdParaFormat &, SdCharFormat &c) { c.word102 = 0x2345; }},
        {"103", val(103, -1), 0, [](SdParaFormat &, SdCharFormat &c) { c.word103 = -1; }},
        {"104 ORs", val(104, 0xC), 0, [](SdParaFormat &, SdCharFormat &c) { c.attributeBits = 0xD; }},
        {"105 clears", val(105, 0x4), 0, [](SdParaFormat &, SdCharFormat &c) { c.attributeBits = 0x1; }},
        {"106", val(106, 0x7FFF8000), 0,
         [](SdParaFormat &, SdCharFormat &c) { c.word106 = static_cast<int16_t>(0x8000); }},
        {"107 takes all 32 bits", val(107, static_cast<int32_t>(0xFFABCDEF)), 0,
         [](SdParaFormat &, SdCharFormat &c) { c.colour107 = 0xFFABCDEF; }},
        {"113 has no effect", val(113, 0x111111), 0, [](SdParaFormat &, SdCharFormat &) {}},
        {"114 low byte", val(114, 0x1FF), 0, [](SdParaFormat &, SdCharFormat &c) { c.byte114 = -1; }},
        {"115 low byte", val(115, 0x180), 0,
         [](SdParaFormat &, SdCharFormat &c) { c.byte115 = static_cast<int8_t>(0x80); }},
        {"201", val(201, 0x10009), 0, [](SdParaFormat &p, SdCharFormat &) { p.word201 = 9; }},
        {"202", val(202, 0x10009), 0, [](SdParaFormat &p, SdCharFormat &) { p.word202 = 9; }},
        {"203", val(203, 0x10009), 0, [](SdParaFormat &p, SdCharFormat &) { p.word203 = 9; }},
        {"204", val(204, 0x10009), 0, [](SdParaFormat &p, SdCharFormat &) { p.word204 = 9; }},
        {"205", val(205, 0x10009), 0, [](SdParaFormat &p, SdCharFormat &) { p.word205 = 9; }},
        {"206", val(206, 0x10009), 0, [](SdParaFormat &p, SdCharFormat &) { p.word206 = 9; }},
        {"210", val(210, 0x10009), 0, [](SdParaFormat &p, SdCharFormat &) { p.word210 = 9; }},
        {"211", val(211, 0x10009), 0, [](SdParaFormat &p, SdCharFormat &) { p.word211 = 9; }},
        {"207 clears the count only", bare(207), 0, [](SdParaFormat &p, SdCharFormat &) { p.tabCount = 0; }},
        {"208 replaces an equal position", tabIn(stop(720, 99, 5, 6)), 0,
         [](SdParaFormat &p, SdCharFormat &) { p.tabs[1] = stop(720, 99, 5, 6); }},
        {"208 puts a negative position first", tabIn(stop(-100, 7)), 0,
         [](SdParaFormat &p, SdCharFormat &) {
             // Copied from the back, so a stop is moved on before its slot is overwritten. The
             // fourth slot held a stop beyond the count, and the insertion replaces it with the
             // old third stop.
             p.tabs[3] = p.tabs[2];
             p.tabs[2] = p.tabs[1];
             p.tabs[1] = p.tabs[0];
             p.tabs[0] = stop(-100, 7);
             p.tabCount = 4;
         }},
        {"208 above all appends", tabIn(stop(2000, 8)), 0,
         [](SdParaFormat &p, SdCharFormat &) {
             // 2000 is above 1440, so nothing moves. The stale 9999 in this slot lies beyond the
             // count and must not influence the search.
             p.tabs[3] = stop(2000, 8);
             p.tabCount = 4;
         }},
        {"209 removes", val(209, 720), 0,
         [](SdParaFormat &p, SdCharFormat &) {
             // Closing the gap moves 1440 into slot 1 and leaves slot 2 as it was, so 1440 appears
             // twice in the raw bytes while the count says two.
             p.tabs[1] = p.tabs[2]; // the last slot in use keeps its old contents
             p.tabCount = 2;
         }},
        {"209 compares 32 bits", val(209, 65536 + 720), -1, [](SdParaFormat &, SdCharFormat &) {}},
        {"209 of a missing stop", val(209, 721), -1, [](SdParaFormat &, SdCharFormat &) {}},
        {"213 adds", val(213, -20), 0, [](SdParaFormat &p, SdCharFormat &) { p.word203 = 80; }},
        {"214 adds the low 16 bits", val(214, 0xFFFF), 0, [](SdParaFormat &p, SdCharFormat &) { p.word202 = 99; }},
        {"215 wraps", val(215, 1), 0,
         [](SdParaFormat &p, SdCharFormat &) { p.word204 = static_cast<int16_t>(-32768); }},
        {"218 writes bytes 20 to 27", bytes218({0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}), 0,
         [](SdParaFormat &p, SdCharFormat &) {
             // The fields of bytes218 are signed, hence the casts for values above 0x7F. The
             // remaining payload bytes form words with the low byte first: 85 86 becomes 0x8685
             // and 87 88 becomes 0x8887.
             p.bytes218[0] = static_cast<int8_t>(0x81);
             p.bytes218[1] = static_cast<int8_t>(0x82);
             p.bytes218[2] = static_cast<int8_t>(0x83);
             p.bytes218[3] = static_cast<int8_t>(0x84);
             p.word218a = 0x8685;
             p.word218b = static_cast<int16_t>(0x8887);
         }},
    };
    // Fresh seeds for each row keep the rows independent. Both formats are compared every time, so
    // a character record that touched the paragraph format would also fail.
    for (const InterpretCase &c : cases) {
        SCOPED_TRACE(c.name);
        SdParaFormat para = seedPara();
        SdCharFormat chr = seedChar();
        SdParaFormat wantPara = seedPara();
        SdCharFormat wantChar = seedChar();
        c.change(wantPara, wantChar);
        EXPECT_EQ(interpret(c.record, para, chr), c.status);
        EXPECT_EQ(fmt(para), fmt(wantPara));
        EXPECT_EQ(fmt(chr), fmt(wantChar));
    }
}

TEST_F(ExportsConformance, InterpretRecordQueryIgnoresOtherTypes) {
    // The list holds types that do something when put, such as 108, 111 and 1100, next to numbers
    // in the gaps between applied types. Through this query they answer 0 and touch neither
    // format.
    for (int type : {0, 108, 109, 111, 112, 116, 200, 212, 217, 300, 301, 1100, -5}) {
        SCOPED_TRACE(type);
        SdParaFormat para = seedPara();
        SdCharFormat chr = seedChar();
        EXPECT_EQ(interpret(val(static_cast<int16_t>(type), 0x7777), para, chr), 0);
        EXPECT_EQ(fmt(para), fmt(seedPara()));
        EXPECT_EQ(fmt(chr), fmt(seedChar()));
    }
}

TEST_F(ExportsConformance, InterpretRecordQueryAppliesStyleReferences) {
    // The definitions must be complete before the queries run, because a style cannot be found
    // while its group is open.
    defineCommonStyles();
    {
        SCOPED_TRACE("216 applies a paragraph style and marks the format");
        SdParaFormat para = seedPara();
        SdCharFormat chr = seedChar();
        // The id is the low 16 bits: 0x10000 + 20 still finds style 20, and the mark stores 20.
        EXPECT_EQ(interpret(val(216, 0x10000 + int32_t{kP}), para, chr), 0);
        EXPECT_EQ(fmt(para), fmt(marked(pPara(), kP)));
        EXPECT_EQ(fmt(chr), fmt(pChar()));
    }
    {
        SCOPED_TRACE("110 applies a character style");
        SdParaFormat para = seedPara();
        SdCharFormat chr = seedChar();
        // A character style leaves the paragraph format unmarked even when it is applied through
        // the same query as a paragraph style.
        EXPECT_EQ(interpret(val(110, kC), para, chr), 0);
        EXPECT_EQ(fmt(para), fmt(seedPara()));
        EXPECT_EQ(fmt(chr), fmt(cChar()));
    }
    {
        SCOPED_TRACE("an undefined id changes nothing");
        SdParaFormat para = seedPara();
        SdCharFormat chr = seedChar();
        // Both references run over the same formats, so an effect of either would show in the
        // comparison at the end.
        EXPECT_EQ(interpret(val(216, kUndefined), para, chr), 0);
        EXPECT_EQ(interpret(val(110, kUndefined), para, chr), 0);
        EXPECT_EQ(fmt(para), fmt(seedPara()));
        EXPECT_EQ(fmt(chr), fmt(seedChar()));
    }
}

// ======================================================= style application

TEST_F(ExportsConformance, ApplyingCapturedStylesReplacesWholeFormats) {
    defineCommonStyles();
    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    // The seed has three stops and the style one. Because the comparison covers the whole
    // structure, slots 1 to 3 must also hold the style's contents and not stops left over from the
    // seed.
    EXPECT_EQ(applyStyle(kP, para, chr), 0);
    EXPECT_EQ(fmt(para), fmt(marked(pPara(), kP))) << "tab stops replaced, slots included";
    EXPECT_EQ(fmt(chr), fmt(pChar()));

    // The first application replaced both formats, so they are seeded again; otherwise a style
    // that did nothing could hide behind the earlier result.
    para = seedPara();
    chr = seedChar();
    EXPECT_EQ(applyStyle(kC, para, chr), 0);
    EXPECT_EQ(fmt(para), fmt(seedPara())) << "a character style leaves the paragraph format";
    EXPECT_EQ(fmt(chr), fmt(cChar())) << "all 22 bytes, colour113 included";

    para = seedPara();
    chr = seedChar();
    // Status 0 does not mean that a style was applied.
    EXPECT_EQ(applyStyle(kUndefined, para, chr), 0);
    EXPECT_EQ(fmt(para), fmt(seedPara()));
    EXPECT_EQ(fmt(chr), fmt(seedChar()));
}

TEST_F(ExportsConformance, BasedOnChainsApplyFromTheRootDown) {
    // R captures a format. M and T have the based-on flag, so their records are listed and run
    // over what lies below them.
    defineStyle(50, 2, 0, 0, {val(202, 1)});                                    // root R
    defineStyle(51, 2, SD_STYLE_FLAG_BASED_ON, 50, {val(202, 2), val(214, 10)}); // M on R
    defineStyle(52, 2, SD_STYLE_FLAG_BASED_ON, 51, {val(214, 100), val(103, 77)}); // T on M
    // Style 98 is not defined, so the chain ends there without an error.
    defineStyle(53, 1, SD_STYLE_FLAG_BASED_ON, 98, {val(202, 3)}); // based on nothing defined

    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    EXPECT_EQ(applyStyle(52, para, chr), 0);
    SdParaFormat want = defaultPara();
    // From the root down: R's captured format sets 1, M's list sets 2 and adds 10, T's list adds
    // 100, which gives 112. In any other order R's replacement would wipe out the sums.
    want.word202 = 112;
    EXPECT_EQ(fmt(para), fmt(marked(want, 50))) << "styleId names the style that captured";
    // None of the three styles captured a character format, so the seed survives except for the
    // one field that T lists.
    SdCharFormat wantChar = seedChar();
    wantChar.word103 = 77;
    EXPECT_EQ(fmt(chr), fmt(wantChar));

    para = seedPara();
    chr = seedChar();
    EXPECT_EQ(applyStyle(53, para, chr), 0);
    // With no captured format anywhere in the chain the seed is not replaced and no mark is set;
    // only word202 changes.
    want = seedPara();
    want.word202 = 3;
    EXPECT_EQ(fmt(para), fmt(want)) << "only the style's own list";
    EXPECT_EQ(fmt(chr), fmt(seedChar()));
}

TEST_F(ExportsConformance, ParagraphStyleReferenceStoresTheReferencedId) {
    defineStyle(50, 2, 0, 0, {val(202, 1)});
    defineStyle(51, 2, SD_STYLE_FLAG_BASED_ON, 50, {val(214, 10)});
    // Discards the records the definitions wrote, so the comparison below starts at the paragraph.
    drain();
    putBare(sdInParaBegin);
    putValue(sdInParaStyleRef, 51);
    putBare(sdInParaEnd);
    SdParaFormat cur = defaultPara();
    // R gives 1 and M adds 10. The mark names 51, the style put in the paragraph, where query 1105
    // would leave 50, the style that captured.
    cur.word202 = 11;
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), marked(cur, 51)), {kParaEnd}}));
}

TEST_F(ExportsConformance, FailingTabRemovalEndsOnlyItsOwnList) {
    // R captures 24 stops, so M's 208 at 720 finds the list full and is
    // dropped when applied over R, and M's 209 at 720 then fails.
    // (R is defined last: its stops also reach the style level's other
    // paragraph formats, where M's 209 would then fail when put.)
    defineStyle(61, 2, SD_STYLE_FLAG_BASED_ON, 60,
                {tabIn(stop(720)), val(209, 720), val(102, 1)});
    // T stands above the failing style and is there to show that the walk goes on after M's list
    // has stopped.
    defineStyle(62, 2, SD_STYLE_FLAG_BASED_ON, 61, {val(103, 300)});
    // The stops lie at 10, 20 and so on to 240, which fills the 24 places; 720 is not among them,
    // so M's stop can neither replace one nor be added.
    std::vector<In> rBody;
    for (int16_t i = 1; i <= 24; ++i) rBody.push_back(tabIn(stop(static_cast<int16_t>(10 * i))));
    defineStyle(60, 2, 0, 0, rBody);

    int16_t id = 61;
    Bytes list(64, 0xAA);
    // Confirms that M's three records were all listed: 4 + 6 bytes for the 208, 4 + 4 for the 209
    // and 4 + 4 for the 102 make 26. If the 209 had been refused when put, the test below would
    // prove nothing.
    ASSERT_EQ(query(sdQueryStyleRecords, &id, list.data()), 26);

    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    EXPECT_EQ(applyStyle(62, para, chr), 0) << "the walk's status is not passed on";
    SdCharFormat want = seedChar();
    want.word103 = 300; // T's list still runs; M's 102 after the failed 209 does not
    EXPECT_EQ(fmt(chr), fmt(want));
    EXPECT_EQ(para.tabCount, 24);
    // The last slot still holds R's own last stop, so the one at 720 did not push anything out.
    EXPECT_EQ(para.tabs[23].position, 240);
}

TEST_F(ExportsConformance, RecordBeforeDefinitionIsBothCapturedAndListed) {
    defineStyle(styleDef(63, 2), {}, {val(213, 10)});
    // The 213 counts twice: it is in the captured format (0 + 10), which replaces the seed's 100,
    // and it is also listed and runs again over that, giving 20.
    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    EXPECT_EQ(applyStyle(63, para, chr), 0);
    EXPECT_EQ(para.word203, 20);

    // A character record before the definition of a paragraph style is
    // listed, and no character format is captured.
    defineStyle(styleDef(64, 2), {val(201, 3)}, {val(102, 5)});
    SdCharFormat captured{};
    // The fill makes sure that the zeros expected below were written by the query and were not
    // there before.
    std::memset(&captured, 0xAA, sizeof captured);
    int16_t id = 64;
    EXPECT_EQ(query(sdQueryStyleCharFormat, &id, &captured), 0);
    EXPECT_EQ(fmt(captured), fmt(SdCharFormat{}));
    // The predicate is satisfied by the listed 102 alone, although the query above reports no
    // captured character format.
    EXPECT_EQ(hasChar(64), 1);
    para = seedPara();
    chr = seedChar();
    EXPECT_EQ(applyStyle(64, para, chr), 0);
    SdCharFormat want = seedChar();
    want.word102 = 5;
    EXPECT_EQ(fmt(chr), fmt(want));
    SdParaFormat wantPara = defaultPara();
    wantPara.word201 = 3;
    EXPECT_EQ(fmt(para), fmt(marked(wantPara, 64)));
}

TEST_F(ExportsConformance, ListedColour113NeverReachesAFormat) {
    // The 102 behind the 113 shows that the list runs on: the colour record is passed over without
    // ending it.
    defineStyle(65, 1, SD_STYLE_FLAG_LISTED, 0, {val(113, 0x112233), val(102, 4)});
    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    EXPECT_EQ(applyStyle(65, para, chr), 0);
    SdCharFormat want = seedChar();
    want.word102 = 4;
    EXPECT_EQ(fmt(chr), fmt(want));
}

// A writer that applies a style's 1101 records one by one with query 1104,
// over the formats of the style it is based on, gets what query 1105 gives.
TEST_F(ExportsConformance, ListedRecordsFromTheStreamReplayThroughInterpretQuery) {
    // The base style captures, so applying it gives the starting formats for the replay. Its
    // records are drained before style 67 is defined, so that the stream read next holds only 67's
    // list.
    defineStyle(66, 2, 0, 0, {val(205, 17)});
    drain();
    defineStyle(67, 2, SD_STYLE_FLAG_BASED_ON, 66,
                {val(201, 5), tabIn(stop(480, 1, 2, 3)), tabIn(stop(960)), val(102, 6),
                 bytes218({1, 2, 3, 4, 5, 6, 7, 8}), bare(207), val(104, 0x300), val(215, 9),
                 tabIn(stop(240))});
    Records out = drain();

    SdParaFormat viaApply = seedPara();
    SdCharFormat charApply = seedChar();
    ASSERT_EQ(applyStyle(67, viaApply, charApply), 0);

    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    // The replay has to start from the base's formats, since the stream gives only the style's own
    // list and not what it inherits.
    ASSERT_EQ(applyStyle(66, para, chr), 0);
    int listed = 0;
    for (const Record &r : out) {
        if (r.type != sdOutStyleRecord) continue;
        ++listed;
        Bytes form = r.payload;
        // The payload of a 1101 record is already type followed by payload. The padding is for
        // short ones such as 207, which consists of its type only.
        form.resize(form.size() + 8, 0);
        EXPECT_EQ(query(sdQueryInterpretRecord, form.data(), &para, &chr), 0);
    }
    EXPECT_EQ(listed, 9);
    EXPECT_EQ(fmt(para), fmt(viaApply));
    EXPECT_EQ(fmt(chr), fmt(charApply));
    // The 207 resets the count after the stops at 480 and 960, and the 240 then goes into slot 0.
    // Slot 1 keeps its old 960 beyond the count.
    EXPECT_EQ(viaApply.tabCount, 1);
    EXPECT_EQ(viaApply.tabs[0].position, 240);
    EXPECT_EQ(viaApply.tabs[1].position, 960) << "207 leaves the slots as they are";
}

// ======================================================= application ends

TEST_F(ExportsConformance, CyclesApplyEachStyleOnce) {
    // These styles only add to fields and do not set them, so a style applied twice would show as
    // a larger sum.
    defineStyle(70, 2, SD_STYLE_FLAG_BASED_ON, 70, {val(214, 1)});    // based on itself
    defineStyle(71, 2, SD_STYLE_FLAG_BASED_ON, 72, {val(214, 1)});    // based on each other
    defineStyle(72, 2, SD_STYLE_FLAG_BASED_ON, 71, {val(214, 10)});
    defineStyle(73, 1, SD_STYLE_FLAG_LISTED, 0, {val(110, 73), val(213, 5)});   // list refers back
    defineStyle(74, 2, SD_STYLE_FLAG_LISTED, 0, {val(216, 74), val(213, 6)});
    defineStyle(75, 2, SD_STYLE_FLAG_BASED_ON, 76, {val(213, 1)});    // list refers to the base,
    defineStyle(76, 1, SD_STYLE_FLAG_LISTED, 0, {val(110, 75), val(213, 100)}); // which lists back

    // The two sums expected when the application starts from zero; word202 covers the based-on
    // cycles and word203 those that go through a list.
    struct Case {
        int16_t id;
        int16_t word202;
        int16_t word203;
    };
    // For 75 the base 76 comes first: its reference back to 75 is skipped, 100 is added, then 75
    // adds 1. Starting from 76, the reference leads to 75, whose base 76 is already under way, so
    // 1 and then 100 are added. Both give 101.
    for (const Case &c : {Case{70, 1, 0}, Case{71, 11, 0}, Case{72, 11, 0}, Case{73, 0, 5},
                          Case{74, 0, 6}, Case{75, 0, 101}, Case{76, 0, 101}}) {
        SCOPED_TRACE(c.id);
        SdParaFormat para = defaultPara();
        SdCharFormat chr = defaultChar();
        EXPECT_EQ(applyStyle(c.id, para, chr), 0);
        EXPECT_EQ(para.word202, c.word202);
        EXPECT_EQ(para.word203, c.word203);
        // None of these styles captures a format, and a reference back to a style under way is
        // skipped, so nothing sets the mark.
        EXPECT_EQ(para.styleApplied, 0);
    }

    // The same through references in a paragraph: the pass ends normally.
    drain();
    // Style 71 contributes 10 + 1 to word202 and 73 adds 5 to word203. Style 73 has no effect on
    // the characters, yet its begin record is still written, at the paragraph's end.
    putBare(sdInParaBegin);
    putValue(sdInParaStyleRef, 71);
    putValue(sdInCharStyleRef, 73);
    putBare(sdInParaEnd);
    SdParaFormat cur = defaultPara();
    cur.word202 = 11;
    cur.word203 = 5;
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), marked(cur, 71)),
                            charWrite(defaultChar(), sdOutCharStyleBegin, 73, defaultChar()),
                            {kParaEnd}}));
}

TEST_F(ExportsConformance, RepeatsThatAreNotCyclesApplyEachTime) {
    // The skipping of cycles must depend on which styles are under way, not on which were applied
    // before; these styles are met twice one after the other but not inside themselves.
    defineStyle(80, 1, SD_STYLE_FLAG_LISTED, 0, {val(213, 3)});
    defineStyle(81, 1, SD_STYLE_FLAG_LISTED, 0, {val(110, 80), val(110, 80)}); // twice
    defineStyle(82, 1, SD_STYLE_FLAG_LISTED, 0, {val(213, 10)});               // a root
    defineStyle(83, 2, SD_STYLE_FLAG_BASED_ON, 82, {});
    defineStyle(84, 2, SD_STYLE_FLAG_BASED_ON, 82, {});
    defineStyle(85, 2, SD_STYLE_FLAG_LISTED, 0, {val(216, 83), val(216, 84)}); // diamond

    SdParaFormat para = defaultPara();
    SdCharFormat chr = defaultChar();
    // Two references to a style that adds 3 give 6.
    EXPECT_EQ(applyStyle(81, para, chr), 0);
    EXPECT_EQ(para.word203, 6);
    // Only the paragraph format is reset, since none of these styles touches the characters. The
    // shared root is applied once below 83 and once below 84, 10 each time.
    para = defaultPara();
    EXPECT_EQ(applyStyle(85, para, chr), 0);
    EXPECT_EQ(para.word203, 20);
}

// H sets byte115; G refers to H a hundred times; F refers to G a hundred
// times and then to Z, which sets word106: far more than 4096 nested
// applications come before Z.
class ApplicationBudget : public ExportsConformance {
protected:
    static constexpr int16_t kH = 90, kG = 91, kZ = 92, kF = 93;
    // The base set-up runs first because the definitions need an open pass. The final drain leaves
    // the stream empty for the test itself.
    void SetUp() override {
        ExportsConformance::SetUp();
        defineStyle(kH, 1, SD_STYLE_FLAG_LISTED, 0, {val(115, 1)});
        // One reference to G costs 101 nested applications, G itself and its hundred H. Forty of
        // them use 4040, so the limit of 4096 is reached within the forty-first, long before Z.
        defineStyle(kG, 1, SD_STYLE_FLAG_LISTED, 0, std::vector<In>(100, val(110, kH)));
        defineStyle(kZ, 1, SD_STYLE_FLAG_LISTED, 0, {val(106, 9)});
        std::vector<In> f(100, val(110, kG));
        f.push_back(val(110, kZ));
        defineStyle(kF, 1, SD_STYLE_FLAG_LISTED, 0, f);
        drain();
    }
};

TEST_F(ApplicationBudget, OneApplicationSkipsNestedOnesBeyondTheBudget) {
    SdParaFormat para = defaultPara();
    SdCharFormat chr = defaultChar();
    // Z applied by itself sets word106, so the zero found later comes from the budget and not from
    // a faulty style.
    EXPECT_EQ(applyStyle(kZ, para, chr), 0);
    EXPECT_EQ(chr.word106, 9);

    // Without this reset the 9 from Z would still be in word106.
    chr = defaultChar();
    EXPECT_EQ(applyStyle(kF, para, chr), 0);
    EXPECT_EQ(chr.byte115, 1) << "the first nested applications are made";
    EXPECT_EQ(chr.word106, 0) << "Z comes after the budget is spent";
}

// F lists k references to G, each of which lists m references to H, and
// then one to Z: Z is nested application number k * (1 + m) + 1.
TEST_F(ExportsConformance, BudgetIsExactly4096NestedApplications) {
    struct Case {
        int16_t k, m;
        int16_t word106;
    };
    // The ids go up across the cases because lookup takes the first style with a given id; reusing
    // one would run the second case with the first case's lists.
    int16_t next = 200;
    defineStyle(190, 1, SD_STYLE_FLAG_LISTED, 0, {val(115, 1)}); // H
    defineStyle(191, 1, SD_STYLE_FLAG_LISTED, 0, {val(106, 9)}); // Z
    // The pairs sit on both sides of the limit. 45 * 91 + 1 = 4096, so Z is the last application
    // allowed and sets 9; 64 * 64 + 1 = 4097, so Z is one too many.
    for (const Case &c : {Case{45, 90, 9}, Case{64, 63, 0}}) {
        SCOPED_TRACE(c.k);
        const int16_t g = next++, f = next++;
        defineStyle(g, 1, SD_STYLE_FLAG_LISTED, 0, std::vector<In>(static_cast<size_t>(c.m), val(110, 190)));
        // The references to G come first and Z last, which makes Z's number depend on k and m
        // alone.
        std::vector<In> list(static_cast<size_t>(c.k), val(110, g));
        list.push_back(val(110, 191));
        defineStyle(f, 1, SD_STYLE_FLAG_LISTED, 0, list);
        SdParaFormat para = defaultPara();
        SdCharFormat chr = defaultChar();
        EXPECT_EQ(applyStyle(f, para, chr), 0);
        EXPECT_EQ(chr.word106, c.word106);
        EXPECT_EQ(chr.byte115, 1);

        // A record applied through query 1104 is a top-level application too.
        chr = defaultChar();
        // Had F itself counted as nested here, Z would be number 4097 in the first case and its 9
        // would be lost.
        EXPECT_EQ(interpret(val(110, f), para, chr), 0);
        EXPECT_EQ(chr.word106, c.word106);

        // And so is a reference put in a paragraph.
        drain();
        // The third way in: the same reference as a put. The begin record must then carry a format
        // with the same budget result.
        putBare(sdInParaBegin);
        putValue(sdInCharStyleRef, f);
        putBare(sdInParaEnd);
        SdCharFormat want = defaultChar();
        want.byte115 = 1;
        want.word106 = c.word106;
        EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                                charWrite(defaultChar(), sdOutCharStyleBegin, f, want), {kParaEnd}}));
    }
}

TEST_F(ApplicationBudget, EachRecordOfAReplayIsItsOwnApplication) {
    putBare(sdInParaBegin);
    // Together these make 50 * 100 = 5000 nested applications, more than one budget, but each
    // reference uses only 100 of its own.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(putValue(sdInCharStyleRef, kG), 0);
    EXPECT_EQ(putValue(sdInCharStyleRef, kZ), 0);
    // The id matches no reference, so nothing is taken out, but the removal still rebuilds the
    // character format by replaying the whole list. Z's value survives only if the budget starts
    // afresh for each record.
    EXPECT_EQ(putValue(sdInCharStyleEnd, kUndefined), 0);
    text('x');
    putBare(sdInParaEnd);
    Records out = drain();
    // Looks up the end record instead of comparing the whole stream, because the fifty references
    // also write their own records ahead of it.
    auto end = std::find(out.begin(), out.end(), idRecord(sdOutCharStyleEnd, kUndefined));
    ASSERT_NE(end, out.end());
    // The next record is read below, so it has to exist.
    ASSERT_NE(end + 1, out.end());
    SdCharFormat want = defaultChar();
    want.byte115 = 1;
    want.word106 = 9;
    EXPECT_EQ(*(end + 1), charRecord(sdOutCharFormat, want));
}

// ======================================================= predicates

TEST_F(ExportsConformance, PredicatesLookAtCapturedFormatsAndTheOwnList) {
    defineCommonStyles();
    // The next three styles list a single record that carries no plain 16-bit field, to show that
    // clearing, adding a stop and the eight bytes count as paragraph formatting too.
    defineStyle(100, 2, SD_STYLE_FLAG_LISTED, 0, {bare(207)});
    defineStyle(101, 2, SD_STYLE_FLAG_LISTED, 0, {tabIn(stop(100))});
    defineStyle(102, 2, SD_STYLE_FLAG_LISTED, 0, {bytes218({1, 1, 1, 1, 1, 1, 1, 1})});
    // References do not count like other records: a 216 counts for the paragraph side only, even
    // though kP also holds characters. A 110 and a 113 count for neither side.
    defineStyle(103, 1, SD_STYLE_FLAG_LISTED, 0, {val(216, kP)});
    defineStyle(104, 1, SD_STYLE_FLAG_LISTED, 0, {val(110, kC), val(113, 1)});
    // The style type does not decide: a paragraph style that lists just a character record answers
    // yes for characters and no for paragraphs.
    defineStyle(105, 2, SD_STYLE_FLAG_LISTED, 0, {val(105, 1)});
    defineStyle(106, 1, SD_STYLE_FLAG_LISTED, 0, {val(211, 1), val(115, 1)});
    defineStyle(107, 2, SD_STYLE_FLAG_BASED_ON, kP, {});              // the chain is not followed
    defineStyle(styleDef(108, 2), {}, {val(102, 5)});                  // listed before 1100
    defineStyle(109, 3, 0, 0, {val(201, 1)});                          // another type lists
    defineStyle(styleDef(110, 1), {}, {val(214, 1)});                  // captured char + listed 214
    defineStyle(111, 1, 0, 0, {val(201, 1)});                          // neither listed nor captured

    struct Case {
        int16_t id;
        int16_t para;
        int16_t chr;
    };
    // kN has no records and still answers yes for characters, because a character style without
    // flags captures a format in any case.
    for (const Case &c : {Case{kUndefined, 0, 0}, Case{kP, 1, 1}, Case{kPc, 1, 0}, Case{kC, 0, 1},
                          Case{kN, 0, 1}, Case{100, 1, 0}, Case{101, 1, 0}, Case{102, 1, 0},
                          Case{103, 1, 0}, Case{104, 0, 0}, Case{105, 0, 1}, Case{106, 1, 1},
                          Case{107, 0, 0}, Case{108, 1, 1}, Case{109, 1, 0}, Case{110, 1, 1},
                          Case{111, 0, 1}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(hasPara(c.id), c.para);
        EXPECT_EQ(hasChar(c.id), c.chr);
    }
}

// ======================================================= style contents

TEST_F(ExportsConformance, StyleContentsQueriesCopyWhatWasCaptured) {
    defineCommonStyles();
    // The based-on flag makes the style list its records, so both format queries must answer 0 for
    // it although its base has a captured format.
    defineStyle(120, 2, SD_STYLE_FLAG_BASED_ON, kPc, {val(201, 5), val(102, 6)});
    defineStyle(121, 2, SD_STYLE_FLAG_LISTED, 0,
                {bare(207), tabIn(stop(720, 0x0102, 3, 4)), bytes218({1, 2, 3, 4, 5, 6, 7, 8})});

    auto paraOf = [](int16_t id, int16_t want, const SdParaFormat &contents) {
        SCOPED_TRACE(id);
        // The fill separates two outcomes: for a style without a captured format the result is 0
        // and the buffer is zeroed, while an undefined style leaves it untouched.
        Bytes buf(174, 0xAA);
        EXPECT_EQ(query(sdQueryStyleParaFormat, &id, buf.data()), want);
        EXPECT_EQ(rec(0, buf), fmt(contents));
    };
    auto charOf = [](int16_t id, int16_t want, const SdCharFormat &contents) {
        SCOPED_TRACE(id);
        Bytes buf(22, 0xAA);
        EXPECT_EQ(query(sdQueryStyleCharFormat, &id, buf.data()), want);
        EXPECT_EQ(rec(0, buf), fmt(contents));
    };
    paraOf(kP, 174, pPara());
    charOf(kP, 22, pChar());
    paraOf(kPc, 174, pcPara());
    charOf(kPc, 0, SdCharFormat{});
    paraOf(kC, 0, SdParaFormat{});
    charOf(kC, 22, cChar());
    // Style 120 inherits from kPc, but the query reports only what the style itself captured.
    paraOf(120, 0, SdParaFormat{});

    auto listOf = [](int16_t id, int16_t want, const Bytes &contents) {
        SCOPED_TRACE(id);
        Bytes buf(64, 0xAA);
        EXPECT_EQ(query(sdQueryStyleRecords, &id, buf.data()), want);
        // The expected bytes are padded with the fill value, so the comparison also shows that the
        // query writes nothing beyond the length it returns.
        Bytes expected = contents;
        expected.resize(64, 0xAA);
        EXPECT_EQ(rec(0, buf), rec(0, expected));
    };
    // kP captured its records, so its list is empty and the buffer is not written.
    listOf(kP, 0, {});
    // An entry is type, payload length and payload, in words with the low byte first: C9 00 is
    // 201, 04 00 the length, then the value 5. Two such entries make 16 bytes.
    listOf(120, 16, {0xC9, 0, 4, 0, 5, 0, 0, 0, 0x66, 0, 4, 0, 6, 0, 0, 0});
    // The lengths add up as 4 for the bare 207, 4 + 6 for the stop and 4 + 8 for the eight bytes,
    // 26 in all.
    listOf(121, 26, {0xCF, 0, 0, 0,                                  // 207, no payload
                     0xD0, 0, 6, 0, 0xD0, 0x02, 0x02, 0x01, 3, 4,    // 208
                     0xDA, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8});       // 218

    for (int32_t code : {sdQueryStyleParaFormat, sdQueryStyleCharFormat, sdQueryStyleRecords}) {
        SCOPED_TRACE(code);
        int16_t id = kUndefined;
        // Sized for the largest of the three answers, so one buffer serves the three codes.
        Bytes buf(174, 0xAA);
        EXPECT_EQ(query(code, &id, buf.data()), sdErrNoSuchStyle);
        EXPECT_EQ(rec(0, buf), rec(0, Bytes(174, 0xAA)));
    }
}

// Style ids are read as 16-bit values through the pointer: what follows
// them is not part of the id.
TEST_F(ExportsConformance, StyleQueriesReadSixteenBitIds) {
    defineCommonStyles();
    // With the low byte stored first, the 16 bits at this address are 20 and the 0x7FFF lies
    // behind them; a wider read would look for a style that does not exist.
    const int32_t wide = static_cast<int32_t>(0x7FFF0000) | kP;
    SdParaFormat para{};
    EXPECT_EQ(query(sdQueryStyleParaFormat, &wide, &para), 174);
    EXPECT_EQ(fmt(para), fmt(pPara()));
    SdCharFormat chr{};
    EXPECT_EQ(query(sdQueryStyleCharFormat, &wide, &chr), 22);
    Bytes list(8, 0xAA);
    EXPECT_EQ(query(sdQueryStyleRecords, &wide, list.data()), 0);
    EXPECT_EQ(query(sdQueryStyleHasPara, &wide), 1);
    EXPECT_EQ(query(sdQueryStyleHasChar, &wide), 1);
    para = seedPara();
    chr = seedChar();
    EXPECT_EQ(query(sdQueryApplyStyle, &wide, &para, &chr), 0);
    EXPECT_EQ(fmt(para), fmt(marked(pPara(), kP)));
}

TEST_F(ExportsConformance, StylesAreFoundByTheFirstCompleteEntry) {
    // Both definitions are accepted. The later one does not replace the earlier, so the query
    // finds 1, not 2.
    defineStyle(130, 1, 0, 0, {val(102, 1)});
    defineStyle(130, 1, 0, 0, {val(102, 2)});
    int16_t id = 130;
    SdCharFormat chr{};
    EXPECT_EQ(query(sdQueryStyleCharFormat, &id, &chr), 22);
    EXPECT_EQ(chr.word102, 1);

    // Negative ids are ids like any other; a group without a definition
    // completes a style with id 0 whose records are all listed.
    defineStyle(-7, 1, 0, 0, {val(102, 3)});
    id = -7;
    EXPECT_EQ(query(sdQueryStyleCharFormat, &id, &chr), 22);
    EXPECT_EQ(chr.word102, 3);

    // Opened by hand because defineStyle would send a definition. With no definition ahead of it,
    // the record has nothing to be captured into and is listed.
    EXPECT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    EXPECT_EQ(putValue(sdInCharWord102, 5), 0);
    id = 0;
    Bytes buf(16, 0xAA);
    EXPECT_EQ(query(sdQueryStyleRecords, &id, buf.data()), sdErrNoSuchStyle) << "still open";
    EXPECT_EQ(hasChar(0), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
    // The group end makes the entry visible: one listed record of 4 + 4 bytes, found under id 0.
    EXPECT_EQ(query(sdQueryStyleRecords, &id, buf.data()), 8);
    EXPECT_EQ(rec(0, Bytes(buf.begin(), buf.begin() + 8)), rec(0, {0x66, 0, 4, 0, 5, 0, 0, 0}));
}

TEST_F(ExportsConformance, StyleIsInvisibleWhileItsGroupIsOpen) {
    // The steps are written out because the queries have to run between the definition and the
    // group end, which defineStyle does not allow.
    EXPECT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    SdStyleDefinition d = styleDef(140, 2);
    EXPECT_EQ(put(sdInStyleDefine, &d), 0);
    EXPECT_EQ(putValue(sdInParaWord201, 9), 0);
    int16_t id = 140;
    SdParaFormat buf{};
    EXPECT_EQ(query(sdQueryStyleParaFormat, &id, &buf), sdErrNoSuchStyle);
    EXPECT_EQ(hasPara(140), 0);
    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    // For a style still open the application behaves as for an undefined id: status 0 and
    // unchanged formats.
    EXPECT_EQ(applyStyle(140, para, chr), 0);
    EXPECT_EQ(fmt(para), fmt(seedPara()));
    EXPECT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
    EXPECT_EQ(query(sdQueryStyleParaFormat, &id, &buf), 174);
    EXPECT_EQ(buf.word201, 9);
}

// A second definition in one group replaces the first; the capture bits
// each one set stay set.
TEST_F(ExportsConformance, SecondDefinitionInOneGroup) {
    EXPECT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    // The first definition is a captured paragraph style, the second a listed character style;
    // their flags disagree on what to do with the records that follow.
    SdStyleDefinition first = styleDef(142, 2);
    SdStyleDefinition second = styleDef(143, 1, SD_STYLE_FLAG_LISTED);
    EXPECT_EQ(put(sdInStyleDefine, &first), 0);
    EXPECT_EQ(putValue(sdInParaWord201, 5), 0);
    EXPECT_EQ(put(sdInStyleDefine, &second), 0);
    // Had the second definition's listed flag taken effect, this record would appear in the list
    // instead of in the character format.
    EXPECT_EQ(putValue(sdInCharWord102, 3), 0); // captured, not listed: bits are already set
    EXPECT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
    SdParaFormat para = defaultPara();
    para.word201 = 5;
    SdCharFormat chr = defaultChar();
    chr.word102 = 3;
    // The group writes one definition, the later one, but both formats: the paragraph format from
    // the first definition's capture and the character format from the second's.
    EXPECT_EQ(drain(), (Records{kindRecord(sdOutGroupBegin, sdGroupStyleDefinition),
                                rec(sdOutStyleDefinition, bytesOf(second)), paraRecord(sdOutParaFormat, para),
                                charRecord(sdOutCharFormat, chr),
                                kindRecord(sdOutGroupEnd, sdGroupStyleDefinition)}));
    int16_t id = 142;
    // The first definition was overwritten within its group, so its id must not be found.
    EXPECT_EQ(query(sdQueryStyleParaFormat, &id, &para), sdErrNoSuchStyle);
    id = 143;
    Bytes list(8, 0xAA);
    // The list of the surviving style is empty, since both records were captured.
    EXPECT_EQ(query(sdQueryStyleRecords, &id, list.data()), 0);
}

// In a captured paragraph style every character record, 113 and 110
// included, makes the style capture its character format.
TEST_F(ExportsConformance, ParagraphStyleCapturesCharacterFormatThroughAnyCharacterRecord) {
    defineStyle(144, 2, 0, 0, {val(113, 0x123456)});
    defineStyle(145, 2, 0, 0, {val(110, kUndefined)});
    defineStyle(146, 2, 0, 0, {val(111, kUndefined)});
    // A put 113 does reach the captured format, although it has no effect when a record is
    // interpreted.
    SdCharFormat colour = defaultChar();
    colour.colour113 = 0x123456;
    struct Case {
        int16_t id;
        int16_t length;
        SdCharFormat contents;
    };
    // The reference of 145 names an undefined style and still causes a capture, of the plain
    // default. The 111 in 146 does not, so its query answers 0 with zeroed bytes.
    for (const Case &c : {Case{144, 22, colour}, Case{145, 22, defaultChar()}, Case{146, 0, SdCharFormat{}}}) {
        SCOPED_TRACE(c.id);
        int16_t id = c.id;
        SdCharFormat buf;
        std::memset(&buf, 0xAA, sizeof buf);
        EXPECT_EQ(query(sdQueryStyleCharFormat, &id, &buf), c.length);
        EXPECT_EQ(fmt(buf), fmt(c.contents));
        EXPECT_EQ(hasChar(c.id), c.length ? 1 : 0);
    }
    int16_t id = 63;
    // Eight bytes are one 213 entry. It was put before the definition, when the style had no
    // capture set yet.
    defineStyle(styleDef(63, 2), {}, {val(213, 10)});
    Bytes list(8, 0xAA);
    EXPECT_EQ(query(sdQueryStyleRecords, &id, list.data()), 8) << "listed before its definition";
}

// A definition outside a style group makes no style.
TEST_F(ExportsConformance, DefinitionOutsideAGroupDefinesNothing) {
    SdStyleDefinition d = styleDef(141, 1);
    // The put is accepted with status 0; that it had no effect shows only in the failing query and
    // the empty stream.
    EXPECT_EQ(put(sdInStyleDefine, &d), 0);
    int16_t id = 141;
    SdCharFormat buf{};
    EXPECT_EQ(query(sdQueryStyleCharFormat, &id, &buf), sdErrNoSuchStyle);
    EXPECT_EQ(drain(), Records{});
}

// ======================================================= style groups in the stream

TEST_F(ExportsConformance, StyleGroupsComeOutAsTheirFixedSequence) {
    // The formatting around the group does not reach the style.
    EXPECT_EQ(putValue(sdInParaWord201, 50), 0);
    // Both values would appear in the styles' formats if a style group started from the
    // surrounding formatting instead of the defaults.
    EXPECT_EQ(putValue(sdInCharWord106, 8), 0);
    SdStyleDefinition p = styleDef(150, 2);
    defineStyle(p, {val(202, 3), val(102, 4)});
    SdStyleDefinition b = styleDef(151, 2, SD_STYLE_FLAG_BASED_ON, 150);
    defineStyle(b, {val(202, 3), bare(207), val(102, 4)});
    // A character style without flags has no place for a paragraph record: the 201 is accepted but
    // is neither captured nor listed, and the group writes just the default character format.
    SdStyleDefinition c = styleDef(152, 1);
    defineStyle(c, {val(201, 3)});

    // Only style 150 writes these two formats. Style 151 writes its records one by one as type and
    // payload, without the length that the list query puts between them.
    SdParaFormat pp = defaultPara();
    pp.word202 = 3;
    SdCharFormat pc = defaultChar();
    pc.word102 = 4;
    const Record begin = kindRecord(sdOutGroupBegin, sdGroupStyleDefinition);
    const Record end = kindRecord(sdOutGroupEnd, sdGroupStyleDefinition);
    EXPECT_EQ(drain(), (Records{begin, rec(sdOutStyleDefinition, bytesOf(p)),
                                paraRecord(sdOutParaFormat, pp), charRecord(sdOutCharFormat, pc), end,
                                begin, rec(sdOutStyleDefinition, bytesOf(b)),
                                rec(sdOutStyleRecord, {0xCA, 0, 3, 0, 0, 0}),
                                rec(sdOutStyleRecord, {0xCF, 0}),
                                rec(sdOutStyleRecord, {0x66, 0, 4, 0, 0, 0}), end,
                                begin, rec(sdOutStyleDefinition, bytesOf(c)),
                                charRecord(sdOutCharFormat, defaultChar()), end}));
}

// Inside a style definition group the references change no format: a
// captured paragraph style keeps the defaults, a listed one lists them.
TEST_F(ExportsConformance, ReferencesInsideAStyleGroupAreOnlyCollected) {
    defineCommonStyles();
    drain();
    SdStyleDefinition s = styleDef(160, 2);
    // The references add nothing to the captured formats, but the 110 still counts as a character
    // record and makes this paragraph style write a character format.
    defineStyle(s, {val(110, kC), val(216, kP)});
    SdStyleDefinition l = styleDef(161, 2, SD_STYLE_FLAG_LISTED);
    defineStyle(l, {val(110, kC), val(216, kP), val(102, 3)});
    const Record begin = kindRecord(sdOutGroupBegin, sdGroupStyleDefinition);
    const Record end = kindRecord(sdOutGroupEnd, sdGroupStyleDefinition);
    EXPECT_EQ(drain(), (Records{begin, rec(sdOutStyleDefinition, bytesOf(s)),
                                paraRecord(sdOutParaFormat, defaultPara()),
                                charRecord(sdOutCharFormat, defaultChar()), end,
                                begin, rec(sdOutStyleDefinition, bytesOf(l)),
                                rec(sdOutStyleRecord, {0x6E, 0, kC, 0, 0, 0}),
                                rec(sdOutStyleRecord, {0xD8, 0, kP, 0, 0, 0}),
                                rec(sdOutStyleRecord, {0x66, 0, 3, 0, 0, 0}), end}));

    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    // The list runs in order: the 110 brings kC's characters, the 216 replaces them with kP's and
    // marks the paragraph, and the 102 then sets 3 over kP's 9.
    EXPECT_EQ(applyStyle(161, para, chr), 0);
    EXPECT_EQ(fmt(para), fmt(marked(pPara(), kP)));
    SdCharFormat want = pChar();
    want.word102 = 3;
    EXPECT_EQ(fmt(chr), fmt(want));
}

// Record 111 has no style-group guard: in a group it rebuilds the level's
// character format from its paragraph-start format (zero in a fresh pass)
// and the group's own records, and that is what the style captures.
TEST_F(ExportsConformance, CharacterStyleEndInsideAStyleGroupRebuildsTheCapturedFormat) {
    SdStyleDefinition d = styleDef(162, 1);
    defineStyle(d, {val(102, 5), val(111, kUndefined)});
    // Built from zeros and not from defaultChar(): the default has 240 in word103, and the rebuilt
    // format has 0 there.
    SdCharFormat want{};
    want.word102 = 5;
    EXPECT_EQ(drain(), (Records{kindRecord(sdOutGroupBegin, sdGroupStyleDefinition),
                                rec(sdOutStyleDefinition, bytesOf(d)), charRecord(sdOutCharFormat, want),
                                kindRecord(sdOutGroupEnd, sdGroupStyleDefinition)}));
}

// ======================================================= references in paragraphs

class StyleReferences : public ExportsConformance {
protected:
    // The common styles are defined and their output discarded, so a test's expected stream holds
    // only what the test puts.
    void SetUp() override {
        ExportsConformance::SetUp();
        defineCommonStyles();
        drain();
    }
};

TEST_F(StyleReferences, ChangingCharacterStyleIsWrittenBeforeItsText) {
    putBare(sdInParaBegin);
    EXPECT_EQ(putValue(sdInCharStyleRef, kC), 0);
    text('a');
    putBare(sdInParaEnd);
    // The second paragraph writes a base and a format without a style record, both at the default.
    putBare(sdInParaBegin); // the style does not carry into the next paragraph
    text('b');
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(defaultChar(), sdOutCharStyleBegin, kC, cChar()),
                            {textRecord("a"), kParaEnd},
                            paraStart(defaultPara(), defaultPara()),
                            charWrite(defaultChar(), defaultChar()),
                            {textRecord("b"), kParaEnd}}));
}

TEST_F(StyleReferences, UnchangingCharacterStyleWaitsForTheNextWrite) {
    const SdCharFormat d = defaultChar();
    SdCharFormat d5 = d;
    // Used as base and as current format: kN holds the default, so the direct change shows equally
    // in both.
    d5.word102 = 5;
    struct Case {
        const char *name;
        std::function<void()> tail; // after 3, 'x', 110 N, 'y'
        Records after;              // after 1, 203, 200, 104, 101, 100 x
        SdParaFormat finalPara;
    };
    // What follows 'y' decides where kN's begin goes. A further reference or a removal writes it
    // ahead of 'y'; a paragraph end or a changed format writes it after 'y'.
    const std::vector<Case> cases = {
        {"paragraph end", [] {},
         cat({{textRecord("y")}, charWrite(d, sdOutCharStyleBegin, kN, d), {kParaEnd}}), defaultPara()},
        {"a change before text",
         [] {
             // The pass is shared by all the cases and direct formatting outlives the paragraph,
             // so the value has to be put back before the paragraph ends.
             putValue(sdInCharWord102, 5);
             text('z');
             putValue(sdInCharWord102, 0); // back to the default for the next case
         },
         cat({{textRecord("y")}, charWrite(d5, sdOutCharStyleBegin, kN, d5), {textRecord("z"), kParaEnd}}),
         defaultPara()},
        {"a paragraph style drops it", [] { putValue(sdInParaStyleRef, kPc); },
         {textRecord("y"), kParaEnd}, marked(pcPara(), kPc)},
        {"the next reference writes it first", [] { putValue(sdInCharStyleRef, kC); },
         cat({charWrite(d, sdOutCharStyleBegin, kN, d), {textRecord("y")},
              charWrite(d, sdOutCharStyleBegin, kC, cChar()), {kParaEnd}}),
         defaultPara()},
        {"a nested group leaves it with its level",
         [] {
             // The begin belongs to the outer level. The nested group comes out without it, and it
             // is written when the outer paragraph ends.
             putValue(sdInGroupBegin, 5);
             putValue(sdInGroupEnd, 5);
         },
         cat({{textRecord("y"), kindRecord(sdOutGroupBegin, 5), kindRecord(sdOutGroupEnd, 5)},
              charWrite(d, sdOutCharStyleBegin, kN, d), {kParaEnd}}),
         defaultPara()},
        {"a removal writes it first", [] { putValue(sdInCharStyleEnd, kN); },
         cat({charWrite(d, sdOutCharStyleBegin, kN, d), {textRecord("y")},
              charWrite(d, sdOutCharStyleEnd, kN, d), {kParaEnd}}),
         defaultPara()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putBare(sdInParaBegin);
        // The 'x' makes the engine write the character format before the reference comes. As kN
        // changes nothing, its begin then has no reason of its own to be written and stays
        // pending.
        text('x');
        EXPECT_EQ(putValue(sdInCharStyleRef, kN), 0);
        text('y');
        c.tail();
        putBare(sdInParaEnd);
        EXPECT_EQ(drain(), cat({paraStart(defaultPara(), c.finalPara), charWrite(d, d),
                                {textRecord("x")}, c.after}));
    }
}

TEST_F(StyleReferences, RemovalRebuildsTheFormatWithoutTheStyle) {
    putBare(sdInParaBegin);
    putValue(sdInCharStyleRef, kC);
    text('a');
    // The rebuilt format is the default, so the write after the end record must show that kC's
    // word106 and bits are gone.
    EXPECT_EQ(putValue(sdInCharStyleEnd, kC), 0);
    text('b');
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(defaultChar(), sdOutCharStyleBegin, kC, cChar()),
                            {textRecord("a")},
                            charWrite(defaultChar(), sdOutCharStyleEnd, kC, defaultChar()),
                            {textRecord("b"), kParaEnd}}));
}

TEST_F(StyleReferences, RemovalTakesOutOnlyTheFirstMatchingReference) {
    putBare(sdInParaBegin);
    putValue(sdInCharStyleRef, kC);
    putValue(sdInCharStyleRef, kC);
    // One of two equal references is left in the list, so the replay applies kC again and the
    // format written after the end record is still kC's.
    putValue(sdInCharStyleEnd, kC);
    text('x');
    putBare(sdInParaEnd);
    const SdCharFormat d = defaultChar();
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(d, sdOutCharStyleBegin, kC, cChar()), // before the second 110
                            charWrite(d, sdOutCharStyleBegin, kC, cChar()), // before the 111
                            charWrite(d, sdOutCharStyleEnd, kC, cChar()),   // the second still counts
                            {textRecord("x"), kParaEnd}}));
}

// The reference is found by its payload bytes: a 110 whose value has high
// bits is not taken out by a 111 whose value has none.
TEST_F(StyleReferences, RemovalMatchesTheWholePayload) {
    putBare(sdInParaBegin);
    // The style is applied, since an application uses the low 16 bits, but the stored payload is
    // 1E 00 01 00 and the removal looks for 1E 00 00 00. The end record is still written, with
    // kC's format unchanged.
    putValue(sdInCharStyleRef, 0x10000 + kC);
    text('a');
    putValue(sdInCharStyleEnd, kC);
    text('b');
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(defaultChar(), sdOutCharStyleBegin, kC, cChar()),
                            {textRecord("a")},
                            charWrite(defaultChar(), sdOutCharStyleEnd, kC, cChar()),
                            {textRecord("b"), kParaEnd}}));
}

TEST_F(StyleReferences, RemovalReplaysDirectFormattingInOrder) {
    // Being put before the paragraph, this value is in the format the replay starts from and not
    // in the list that is replayed.
    EXPECT_EQ(putValue(sdInCharWord103, 260), 0); // before the paragraph: its start format
    putBare(sdInParaBegin);
    putValue(sdInCharWord102, 1);
    putValue(sdInCharStyleRef, kC);
    putValue(sdInCharWord106, 300);
    text('a');
    // No reference matches, so the replay covers the full list and gives the same format again; an
    // end record is written nevertheless.
    EXPECT_EQ(putValue(sdInCharStyleEnd, kUndefined), 0); // never applied: recomputed all the same
    text('b');
    putValue(sdInCharStyleEnd, kC);
    text('c');
    putBare(sdInParaEnd);
    // Direct formatting alone: 260 from before the paragraph, then 1 and 300. The last removal
    // must arrive at exactly this.
    SdCharFormat base = defaultChar();
    base.word103 = 260;
    base.word102 = 1;
    base.word106 = 300;
    // kC's application replaces the whole format and so wipes out 260 and 1; only the 300 put
    // after it stays on top.
    SdCharFormat withC = cChar();
    withC.word106 = 300;
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(base, sdOutCharStyleBegin, kC, withC), {textRecord("a")},
                            charWrite(base, sdOutCharStyleEnd, kUndefined, withC), {textRecord("b")},
                            charWrite(base, sdOutCharStyleEnd, kC, base), {textRecord("c"), kParaEnd}}));
}

TEST_F(StyleReferences, RemovalReplaysParagraphStyleReferences) {
    putBare(sdInParaBegin);
    putValue(sdInParaStyleRef, kP);
    putValue(sdInCharStyleRef, kC);
    text('a');
    // The replay still contains the 216 for kP, so the format falls back to kP's characters with
    // word102 at 9 and not to the default.
    putValue(sdInCharStyleEnd, kC);
    text('b');
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), marked(pPara(), kP)),
                            charWrite(defaultChar(), sdOutCharStyleBegin, kC, cChar()),
                            {textRecord("a")},
                            charWrite(defaultChar(), sdOutCharStyleEnd, kC, pChar()),
                            {textRecord("b"), kParaEnd}}));
}

TEST_F(StyleReferences, ParagraphStyleAfterCharacterStyleDropsItsBegin) {
    putBare(sdInParaBegin);
    putValue(sdInCharStyleRef, kC);
    // Only the begin record is lost. kPc captures no characters, so the text is still written with
    // kC's format.
    EXPECT_EQ(putValue(sdInParaStyleRef, kPc), 0);
    text('x');
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), marked(pcPara(), kPc)),
                            charWrite(defaultChar(), cChar()), {textRecord("x"), kParaEnd}}));
}

TEST_F(StyleReferences, ParagraphStyleReferenceMarksTheFormatWhateverTheStyleHolds) {
    // The three cases take the paragraph reference to a character style, to a listed style and to
    // a style of another type without records. The mark is set with the referenced id in each.
    defineStyle(170, 2, SD_STYLE_FLAG_LISTED, 0, {val(201, 5)});
    defineStyle(171, 3, 0, 0, {});
    drain();
    SdParaFormat listed = defaultPara();
    listed.word201 = 5;
    struct Case {
        int16_t id;
        SdParaFormat para;
        SdCharFormat chr;
    };
    for (const Case &c : {Case{kC, marked(defaultPara(), kC), cChar()},
                          Case{170, marked(listed, 170), defaultChar()},
                          Case{171, marked(defaultPara(), 171), defaultChar()}}) {
        SCOPED_TRACE(c.id);
        putBare(sdInParaBegin);
        putValue(sdInParaStyleRef, c.id);
        text('x');
        putBare(sdInParaEnd);
        EXPECT_EQ(drain(), cat({paraStart(defaultPara(), c.para), charWrite(defaultChar(), c.chr),
                                {textRecord("x"), kParaEnd}}));
    }
}

TEST_F(StyleReferences, UndefinedReferencesChangeNothing) {
    putBare(sdInParaBegin);
    // No reference here finds a style, so none writes the waiting text: the three characters come
    // out as one record.
    text('x');
    EXPECT_EQ(putValue(sdInCharStyleRef, kUndefined), 0);
    text('y');
    EXPECT_EQ(putValue(sdInParaStyleRef, kUndefined), 0);
    text('z');
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(defaultChar(), defaultChar()), {textRecord("xyz"), kParaEnd}}));

    // Kept in the level's list all the same; replaying it does nothing.
    putBare(sdInParaBegin);
    // This reference comes ahead of kC, so the replay after the removal has to step over it and
    // still finish with the default.
    putValue(sdInCharStyleRef, kUndefined);
    putValue(sdInCharStyleRef, kC);
    text('a');
    putValue(sdInCharStyleEnd, kC);
    text('b');
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(defaultChar(), sdOutCharStyleBegin, kC, cChar()),
                            {textRecord("a")},
                            charWrite(defaultChar(), sdOutCharStyleEnd, kC, defaultChar()),
                            {textRecord("b"), kParaEnd}}));
}

// A character style reference applies the style to the paragraph format too;
// once a paragraph style is applied, paragraph puts skip the pre-style format.
TEST_F(StyleReferences, CharacterReferenceToAParagraphStyle) {
    putBare(sdInParaBegin);
    putValue(sdInCharStyleRef, kP);
    // The 7 replaces kP's 111 in the current format and is missing from this paragraph's pre-style
    // format, but it does reach the format that the next paragraph starts with.
    putValue(sdInParaWord201, 7);
    putBare(sdInParaEnd);
    putBare(sdInParaBegin);
    putBare(sdInParaEnd);
    SdParaFormat cur = marked(pPara(), kP);
    cur.word201 = 7;
    SdParaFormat next = defaultPara();
    next.word201 = 7;
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), cur),
                            charWrite(defaultChar(), sdOutCharStyleBegin, kP, pChar()), {kParaEnd},
                            paraStart(next, next), {kParaEnd}}));
}

// The removal's replay runs over a scratch paragraph format.
TEST_F(StyleReferences, RemovalLeavesTheParagraphFormat) {
    // The listed 201 changes the paragraph format through a character reference, without a mark
    // since nothing is captured.
    defineStyle(172, 1, SD_STYLE_FLAG_LISTED, 0, {val(201, 9), val(106, 2)});
    drain();
    putBare(sdInParaBegin);
    putValue(sdInCharStyleRef, 172);
    putValue(sdInCharStyleEnd, 172);
    putBare(sdInParaEnd);
    SdParaFormat cur = defaultPara();
    // The 9 stays after the removal: only the character format is rebuilt, and what the replay
    // does to its paragraph format is thrown away.
    cur.word201 = 9;
    SdCharFormat with = defaultChar();
    with.word106 = 2;
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), cur),
                            charWrite(defaultChar(), sdOutCharStyleBegin, 172, with),
                            charWrite(defaultChar(), sdOutCharStyleEnd, 172, defaultChar()),
                            {kParaEnd}}));
}

// Text waiting when a reference comes is written after the pending style
// records and before the new style's records.
TEST_F(StyleReferences, WaitingTextGoesBetweenStyleRecords) {
    putBare(sdInParaBegin);
    text('x');
    // kN does not change the format, so its begin is still pending when 'a' arrives; kC's
    // reference must write kN's records, then 'a', then its own.
    putValue(sdInCharStyleRef, kN);
    text('a');
    putValue(sdInCharStyleRef, kC);
    text('b');
    putBare(sdInParaEnd);
    const SdCharFormat d = defaultChar();
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()), charWrite(d, d), {textRecord("x")},
                            charWrite(d, sdOutCharStyleBegin, kN, d), {textRecord("a")},
                            charWrite(d, sdOutCharStyleBegin, kC, cChar()),
                            {textRecord("b"), kParaEnd}}));
}

TEST_F(StyleReferences, RemovalAsTheLastThingInAParagraph) {
    putBare(sdInParaBegin);
    putValue(sdInCharStyleRef, kC);
    text('a');
    // No text follows, yet the end record must not be lost: the paragraph end writes it ahead of
    // the group end.
    putValue(sdInCharStyleEnd, kC);
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(defaultChar(), sdOutCharStyleBegin, kC, cChar()),
                            {textRecord("a")},
                            charWrite(defaultChar(), sdOutCharStyleEnd, kC, defaultChar()),
                            {kParaEnd}}));
}

// A level entered by an ordinary group has no record list: 110 applies the
// style and 111 falls back to the level's paragraph-start format, which in a
// fresh pass is all zeros.
TEST_F(StyleReferences, ReferencesAtALevelWithoutAList) {
    EXPECT_EQ(putValue(sdInGroupBegin, 5), 0);
    // Without a list the reference is applied but not remembered, so the later removal has nothing
    // to replay.
    EXPECT_EQ(putValue(sdInCharStyleRef, kC), 0);
    text('x');
    EXPECT_EQ(putValue(sdInCharStyleEnd, kC), 0);
    text('y');
    // An ordinary group end does not write waiting text; the marker brings 'y' out while the group
    // is still open.
    EXPECT_EQ(putBare(sdInMarker108), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, 5), 0);
    EXPECT_EQ(drain(), cat({{kindRecord(sdOutGroupBegin, 5)},
                            charWrite(defaultChar(), sdOutCharStyleBegin, kC, cChar()),
                            {textRecord("x")},
                            charWrite(defaultChar(), sdOutCharStyleEnd, kC, SdCharFormat{}),
                            {textRecord("y"), rec(sdOutMarker108), kindRecord(sdOutGroupEnd, 5)}}));
}

// The paragraph-start format of a level is what its last paragraph began
// with, kept while the level is left and entered again.
TEST_F(StyleReferences, ReferencesAtALevelWithoutAListUseItsLastParagraphStart) {
    putValue(sdInGroupBegin, 5);
    // The value is put inside the group, so it is in the format that the level's paragraph begins
    // with, and the removal further down must bring it back.
    putValue(sdInCharWord102, 3);
    putBare(sdInParaBegin);
    putBare(sdInParaEnd);
    putValue(sdInGroupEnd, 5);
    drain();
    putValue(sdInGroupBegin, 5);
    // kP's characters have word102 at 9; the removal must lead back to the 3 of the level's last
    // paragraph start.
    putValue(sdInParaStyleRef, kP); // applies, without a list to go to
    putValue(sdInCharStyleEnd, kC);
    text('y');
    putBare(sdInMarker108);
    putValue(sdInGroupEnd, 5);
    SdCharFormat start = defaultChar();
    // Only the current format returns to that start. The base of the level entered anew is the
    // default, without the 3.
    start.word102 = 3;
    EXPECT_EQ(drain(), cat({{kindRecord(sdOutGroupBegin, 5)},
                            charWrite(defaultChar(), sdOutCharStyleEnd, kC, start),
                            {textRecord("y"), rec(sdOutMarker108), kindRecord(sdOutGroupEnd, 5)}}));
}

TEST_F(StyleReferences, PendingFlagsAndUndefinedOrRepeatedReferences) {
    const SdCharFormat d = defaultChar();
    struct Case {
        const char *name;
        std::function<void()> puts; // after 3
        Records after;              // after 1, 203, 200
        SdParaFormat finalPara;
    };
    // A row pairs its puts with the records after the paragraph's opening ones, and with the final
    // paragraph format, since the opening records show what a later paragraph style did.
    const std::vector<Case> cases = {
        {"an undefined 110 leaves a pending begin alone",
         [] {
             putValue(sdInCharStyleRef, kC);
             putValue(sdInCharStyleRef, kUndefined);
             text('x');
         },
         cat({charWrite(d, sdOutCharStyleBegin, kC, cChar()), {textRecord("x"), kParaEnd}}), defaultPara()},
        {"an undefined 216 still drops a pending begin",
         [] {
             putValue(sdInCharStyleRef, kC);
             putValue(sdInParaStyleRef, kUndefined);
             text('x');
         },
         cat({charWrite(d, cChar()), {textRecord("x"), kParaEnd}}), defaultPara()},
        {"a second removal writes the first one's end",
         [] {
             // The first removal leaves its end waiting. The second one has to write it, with its
             // own format records, before putting its own end in its place.
             putValue(sdInCharStyleRef, kC);
             text('a');
             putValue(sdInCharStyleEnd, kC);
             putValue(sdInCharStyleEnd, kN);
             text('b');
         },
         cat({charWrite(d, sdOutCharStyleBegin, kC, cChar()), {textRecord("a")},
              charWrite(d, sdOutCharStyleEnd, kC, d), charWrite(d, sdOutCharStyleEnd, kN, d),
              {textRecord("b"), kParaEnd}}),
         defaultPara()},
        {"a paragraph style reference flushes no text",
         [] {
             // The text waiting when the 216 comes is not written, so 'a' and 'b' join in one
             // record, which is possible because kPc leaves the characters alone.
             text('a');
             putValue(sdInParaStyleRef, kPc);
             text('b');
         },
         cat({charWrite(d, d), {textRecord("ab"), kParaEnd}}), marked(pcPara(), kPc)},
        {"two begins in a row each get their own write",
         [] {
             // No text lies between the two references, but the first begin is written all the
             // same, with kC's format, instead of being replaced by the second.
             putValue(sdInCharStyleRef, kC);
             putValue(sdInCharStyleRef, kP);
             text('x');
         },
         cat({charWrite(d, sdOutCharStyleBegin, kC, cChar()), charWrite(d, sdOutCharStyleBegin, kP, pChar()),
              {textRecord("x"), kParaEnd}}),
         marked(pPara(), kP)},
        {"a nested group begin writes the pending begin first",
         [] {
             // The text put in the nested group is still waiting when that group ends, so 'y'
             // comes out after both group records.
             putValue(sdInCharStyleRef, kC);
             putValue(sdInGroupBegin, 5);
             text('y');
             putValue(sdInGroupEnd, 5);
         },
         cat({charWrite(d, sdOutCharStyleBegin, kC, cChar()),
              {kindRecord(sdOutGroupBegin, 5), kindRecord(sdOutGroupEnd, 5), textRecord("y"), kParaEnd}}),
         defaultPara()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putBare(sdInParaBegin);
        c.puts();
        putBare(sdInParaEnd);
        EXPECT_EQ(drain(), cat({paraStart(defaultPara(), c.finalPara), c.after}));
    }
}

// A begin still pending before a paragraph starts is written inside it.
TEST_F(StyleReferences, BeginPendingBeforeTheParagraphIsWrittenInIt) {
    // kN holds the default, so nothing but the pending begin itself makes the style record appear
    // in front of 'x'.
    EXPECT_EQ(putValue(sdInCharStyleRef, kN), 0);
    putBare(sdInParaBegin);
    text('x');
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(defaultChar(), sdOutCharStyleBegin, kN, defaultChar()),
                            {textRecord("x"), kParaEnd}}));
}

// Adding records after a paragraph style add to each format's own value;
// the pre-style format is left out while the style is applied.
TEST_F(StyleReferences, AddingRecordsAfterAParagraphStyle) {
    defineStyle(173, 2, 0, 0, {val(203, 100)});
    drain();
    // Put before the paragraph, the 5 enters the pre-style format and the current one; the style
    // then replaces it in the current one only.
    putValue(sdInParaAdd203, 5);
    putBare(sdInParaBegin);
    putValue(sdInParaStyleRef, 173);
    // The current format goes from the style's 100 to 101. The pre-style format written for this
    // paragraph keeps 5, while the one carried on to the next paragraph goes from 5 to 6.
    putValue(sdInParaAdd203, 1);
    putBare(sdInParaEnd);
    putBare(sdInParaBegin);
    putBare(sdInParaEnd);
    SdParaFormat pre = defaultPara();
    pre.word203 = 5;
    SdParaFormat cur = marked(defaultPara(), 173);
    cur.word203 = 101;
    SdParaFormat next = defaultPara();
    next.word203 = 6;
    EXPECT_EQ(drain(), cat({paraStart(pre, cur), {kParaEnd}, paraStart(next, next), {kParaEnd}}));
}

// An ordinary group whose kind has 10 in its low 16 bits gives its level the
// kind 10: the references there are not carried out.
TEST_F(StyleReferences, ReferencesAtAnOrdinaryLevelOfKindTen) {
    // The low 16 bits of 0x1000A are 10, so the output shows kind 10 for begin and end.
    EXPECT_EQ(putValue(sdInGroupBegin, 0x1000A), 0);
    // The put succeeds, but neither this reference nor the next writes a style or format record;
    // only the text and the marker appear.
    EXPECT_EQ(putValue(sdInCharStyleRef, kC), 0);
    EXPECT_EQ(putValue(sdInParaStyleRef, kP), 0);
    text('x');
    EXPECT_EQ(putBare(sdInMarker108), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, 0x1000A), 0);
    EXPECT_EQ(drain(), (Records{kindRecord(sdOutGroupBegin, 10), textRecord("x"), rec(sdOutMarker108),
                                kindRecord(sdOutGroupEnd, 10)}));
}

// Level 0 has a record list from open and, in a fresh pass, an all-zero
// paragraph-start format: a removal there before any paragraph rebuilds
// the current format from zeros and the puts since open.
TEST_F(StyleReferences, RemovalAtLevelZeroBeforeAnyParagraph) {
    putValue(sdInCharWord102, 5);
    putValue(sdInCharStyleRef, kC);
    // The pending begin is written at once, outside any paragraph, while the end stays pending
    // until 'x' is written inside the paragraph.
    putValue(sdInCharStyleEnd, kC);
    putBare(sdInParaBegin);
    text('x');
    putBare(sdInParaEnd);
    SdCharFormat base = defaultChar();
    base.word102 = 5;
    // Zeros plus the one replayed put: word102 is 5 and the other fields are 0, unlike the base,
    // which keeps the defaults.
    SdCharFormat cur{};
    cur.word102 = 5;
    SdCharFormat withC = cChar();
    EXPECT_EQ(drain(), cat({charWrite(base, sdOutCharStyleBegin, kC, withC), // the removal's first write
                            paraStart(defaultPara(), defaultPara()),
                            charWrite(base, sdOutCharStyleEnd, kC, cur), {textRecord("x"), kParaEnd}}));
}

// The end of a style group clears the flags a removal inside it set, so a
// later ordinary group at that level writes no style end.
TEST_F(StyleReferences, StyleGroupEndClearsTheLevelsStyleFlags) {
    // The removal inside the group leaves an end pending at that level. If it outlived the group,
    // the text put below would come out behind an end record for kC.
    defineStyle(174, 1, 0, 0, {val(111, kC)});
    drain();
    putValue(sdInGroupBegin, 5);
    text('a');
    putBare(sdInMarker108);
    putValue(sdInGroupEnd, 5);
    EXPECT_EQ(drain(), (Records{kindRecord(sdOutGroupBegin, 5), textRecord("a"), rec(sdOutMarker108),
                                kindRecord(sdOutGroupEnd, 5)}));
}

// ======================================================= query dispatcher

TEST_F(ExportsConformance, UnknownQueryCodesAnswerZero) {
    // The last code has 104 in its low 16 bits, so cutting it down must not turn it into a known
    // one. The null pointers are acceptable because an unknown code reads no argument.
    for (int32_t code : {0, 1, 100, 104, 1100, 1112, 2000, -1, 32767, 0x10000 + 104}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(query(code), 0);
    }
    EXPECT_EQ(drain(), Records{});
}

TEST_F(ExportsConformance, QueryCodeIsTheLow16Bits) {
    defineCommonStyles();
    uint32_t colour = 0x808080;
    // The null second argument selects the built-in palette, where index 11 is 0x7F7F7F, only 1
    // away in each channel.
    EXPECT_EQ(query(0x10000 + sdQueryColourIndex, &colour, nullptr), 11);
    int16_t id = kC;
    SdCharFormat chr{};
    EXPECT_EQ(query(0x70000 + sdQueryStyleCharFormat, &id, &chr), 22);
    EXPECT_EQ(fmt(chr), fmt(cChar()));
}

TEST_F(ExportsConformance, MainCommandSixAnswersAsTheQueryExport) {
    defineCommonStyles();
    // Command 6 takes the code by address and moves the query's three arguments on by one place;
    // the results and the buffers written are the same as through the query export.
    int16_t code = sdQueryStyleParaFormat;
    int16_t id = kP;
    SdParaFormat para{};
    EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, &id, &para, nullptr), 174);
    EXPECT_EQ(fmt(para), fmt(pPara()));

    // The code's low half lies at the start of the variable, so a 16-bit read finds the plain
    // code.
    const int32_t wideCode = 0x10000 + sdQueryStyleParaFormat; // read as 16 bits
    EXPECT_EQ(SDMMAIN(sdCmdQuery, const_cast<int32_t *>(&wideCode), &id, &para, nullptr), 174);

    code = sdQueryApplyStyle;
    id = kC;
    SdParaFormat p = seedPara();
    SdCharFormat c = seedChar();
    EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, &id, &p, &c), 0);
    EXPECT_EQ(fmt(c), fmt(cChar()));

    code = sdQueryDiffCharFormat;
    SdCharFormat a = defaultChar(), b = defaultChar(), diff{};
    // The default word103 is 240, so the difference is 40. The result 1 means that the first
    // differing byte is larger in the first format.
    b.word103 = 200;
    EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, &a, &b, &diff), 1);
    EXPECT_EQ(diff.word103, 40);
}

TEST_F(ExportsConformance, KeptOptionFlagFollowsTheOpens) {
    struct Step {
        int16_t flags;
        int16_t openStatus;
        int16_t answer;
    };
    // The fixture has already opened a pass; it is closed so that the loop controls every open.
    ASSERT_EQ(closePass(), 0);
    // The opens succeed only for flags with bit 0 set, and such an open stores bit 1 for the
    // query: 3 gives 2, and 5 gives 0. A refused open keeps the previous answer, so 6 still
    // answers 0 although its bit 1 is set.
    for (const Step &s : {Step{3, 0, 2}, Step{1, 0, 0}, Step{0x7FFF, 0, 2}, Step{2, sdErrBadOpen, 2},
                          Step{-1, 0, 2}, Step{0, sdErrBadOpen, 2}, Step{5, 0, 0},
                          Step{6, sdErrBadOpen, 0}}) {
        SCOPED_TRACE(s.flags);
        EXPECT_EQ(openPass(openRecord(emptyFontMapPath(), s.flags)), s.openStatus);
        EXPECT_EQ(query(sdQueryOptionFlag), s.answer);
        int16_t code = sdQueryOptionFlag;
        EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, nullptr, nullptr, nullptr), s.answer);
        // Also runs after a refused open, where the close must answer 0 as well.
        EXPECT_EQ(closePass(), 0);
    }
    ASSERT_EQ(openPass(), 0); // for the fixture's close
}

TEST_F(ExportsConformance, QueryFailuresAreNotSticky) {
    // The failing queries run in the middle of a paragraph with text waiting, so a status that
    // stuck to the pass would spoil the puts and reads that follow.
    putBare(sdInParaBegin);
    text('a');
    int16_t id = kUndefined;
    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    EXPECT_EQ(query(sdQueryStyleParaFormat, &id, &para), sdErrNoSuchStyle);
    // The paragraph format merely serves as a buffer that is large enough; for an undefined style
    // nothing is written to it.
    EXPECT_EQ(query(sdQueryStyleRecords, &id, &para), sdErrNoSuchStyle);
    EXPECT_EQ(interpret(val(209, 1234), para, chr), -1);
    SdFontBody body{};
    int16_t fontId = -1;
    EXPECT_EQ(query(sdQueryDeclaredFont, &body, &fontId), sdErrBadFontId);
    EXPECT_EQ(query(sdQueryUsedFont, &body, &fontId), sdErrBadFontId);
    putBare(sdInParaEnd);
    EXPECT_EQ(drain(), cat({paraStart(defaultPara(), defaultPara()),
                            charWrite(defaultChar(), defaultChar()), {textRecord("a"), kParaEnd}}));
}

TEST_F(ExportsConformance, QueriesWriteNothingAndChangeNoStyle) {
    defineCommonStyles();
    drain();
    SdParaFormat para = seedPara();
    SdCharFormat chr = seedChar();
    int16_t id = kP;
    // Both calls work on the caller's formats. The format read back must be the style's own,
    // without the mark and without the 5.
    EXPECT_EQ(applyStyle(kP, para, chr), 0);
    EXPECT_EQ(interpret(val(201, 5), para, chr), 0);
    EXPECT_EQ(query(sdQueryStyleParaFormat, &id, &para), 174);
    EXPECT_EQ(fmt(para), fmt(pPara())) << "applying and interpreting left the entry alone";
    SdCharFormat a = seedChar(), b = defaultChar(), diff{};
    EXPECT_NE(query(sdQueryDiffCharFormat, &a, &b, &diff), 0);
    EXPECT_EQ(drain(), Records{});
}

// Results are passed through globals because the refill is a plain function pointer without a
// context argument. They start at 0, so a refill that was not called would fail the check for 22.
int16_t gBeforeEnd = 0;
int16_t gAfterEnd = 0;
int QVSDM_CALL refillDefiningAStyle(int a, int b, int c) {
    // A call with other arguments returns 99 before anything is put, so the read in the test would
    // not get the group begin it expects.
    if (a != 6 || b != 0 || c != 0) return 99;
    int16_t id = 180;
    SdCharFormat chr{};
    putValue(sdInGroupBegin, sdGroupStyleDefinition);
    SdStyleDefinition d = styleDef(id, 1);
    put(sdInStyleDefine, &d);
    putValue(sdInCharWord106, 4);
    // Taken while the group is open, then again after its end: the same query changes from an
    // error to 22 within a single refill call.
    gBeforeEnd = query(sdQueryStyleCharFormat, &id, &chr);
    putValue(sdInGroupEnd, sdGroupStyleDefinition);
    gAfterEnd = query(sdQueryStyleCharFormat, &id, &chr);
    return 0;
}

TEST_F(ExportsConformance, QueriesFromTheRefillSeeThePutsSoFar) {
    // Nothing has been put before this read, so the record it returns can only come from the
    // refill.
    Record first;
    ASSERT_EQ(getOne(first, 32767, refillDefiningAStyle), 0);
    EXPECT_EQ(first, kindRecord(sdOutGroupBegin, sdGroupStyleDefinition));
    EXPECT_EQ(gBeforeEnd, sdErrNoSuchStyle);
    EXPECT_EQ(gAfterEnd, 22);
}

// ======================================================= format differences

struct CharDiffCase {
    const char *name;
    // Both functions edit copies of the same seed, so the fields a row does not mention are equal
    // and must give zero in the difference.
    std::function<void(SdCharFormat &)> a, b;
    int16_t result;
    std::function<void(SdCharFormat &)> diff; // from all zeros
};

TEST_F(ExportsConformance, CharacterFormatDifference) {
    auto none = [](SdCharFormat &) {};
    // The result is the sign of the first differing byte, unsigned, and can disagree with the
    // difference. 256 is stored as 00 01 and 255 as FF 00, so the result is -1 while the
    // difference is 1.
    const std::vector<CharDiffCase> cases = {
        {"equal", none, none, 0, none},
        {"word103 larger", [](SdCharFormat &f) { f.word103 = 240; }, [](SdCharFormat &f) { f.word103 = 200; },
         1, [](SdCharFormat &d) { d.word103 = 40; }},
        {"low byte decides", [](SdCharFormat &f) { f.word103 = 256; }, [](SdCharFormat &f) { f.word103 = 255; },
         -1, [](SdCharFormat &d) { d.word103 = 1; }},
        {"low byte decides for 106", [](SdCharFormat &f) { f.word106 = 100; },
         [](SdCharFormat &f) { f.word106 = 300; }, 1, [](SdCharFormat &d) { d.word106 = -200; }},
        {"bytes compared unsigned", [](SdCharFormat &f) { f.word102 = -1; }, [](SdCharFormat &f) { f.word102 = 1; },
         1, [](SdCharFormat &d) { d.word102 = -2; }},
        {"attribute bits XOR", [](SdCharFormat &f) { f.attributeBits = 5; },
         [](SdCharFormat &f) { f.attributeBits = 3; }, 1, [](SdCharFormat &d) { d.attributeBits = 6; }},
        {"high attribute bits", [](SdCharFormat &f) { f.attributeBits = 0x80000001; },
         [](SdCharFormat &f) { f.attributeBits = 0x00000001; }, 1,
         [](SdCharFormat &d) { d.attributeBits = 0x80000000; }},
        {"colour107 wraps in 32 bits", [](SdCharFormat &f) { f.colour107 = 0; },
         [](SdCharFormat &f) { f.colour107 = 1; }, -1, [](SdCharFormat &d) { d.colour107 = 0xFFFFFFFF; }},
        {"colour113 low byte", [](SdCharFormat &f) { f.colour113 = 0x10000; },
         [](SdCharFormat &f) { f.colour113 = 0xFFFF; }, -1, [](SdCharFormat &d) { d.colour113 = 1; }},
        {"byte114 wraps in 8 bits", [](SdCharFormat &f) { f.byte114 = -128; }, [](SdCharFormat &f) { f.byte114 = 1; },
         1, [](SdCharFormat &d) { d.byte114 = 127; }},
        {"byte115", [](SdCharFormat &f) { f.byte115 = 1; }, [](SdCharFormat &f) { f.byte115 = 2; }, -1,
         [](SdCharFormat &d) { d.byte115 = -1; }},
        {"reserved is compared and subtracted", [](SdCharFormat &f) { f.reserved = 5; }, none, 1,
         [](SdCharFormat &d) { d.reserved = 5; }},
        {"first difference decides, every field written",
         [](SdCharFormat &f) {
             // word102 lies first in the structure, so its 1 against 3 decides for -1, though the
             // later fields are larger in the first format.
             f.word102 = 1;
             f.attributeBits = 0xF0;
             f.byte115 = 10;
         },
         [](SdCharFormat &f) {
             f.word102 = 3;
             f.attributeBits = 0x0F;
             f.byte115 = 4;
         },
         -1,
         [](SdCharFormat &d) {
             d.word102 = -2;
             d.attributeBits = 0xFF;
             d.byte115 = 6;
         }},
    };
    for (const CharDiffCase &c : cases) {
        SCOPED_TRACE(c.name);
        SdCharFormat a = seedChar(), b = seedChar(), want{};
        c.a(a);
        c.b(b);
        c.diff(want);
        // Copies are kept because the paragraph version of this query does write into its inputs;
        // the character version must not.
        const SdCharFormat aBefore = a, bBefore = b;
        Bytes buf(22, 0xAA);
        EXPECT_EQ(query(sdQueryDiffCharFormat, &a, &b, buf.data()), c.result);
        EXPECT_EQ(rec(0, buf), fmt(want));
        EXPECT_EQ(fmt(a), fmt(aBefore));
        EXPECT_EQ(fmt(b), fmt(bBefore));
    }
}

// Difference buffer pre-filled with 0xAA: the unwritten head fields keep it.
SdParaFormat prefilled() {
    // The structure is filled as raw bytes, so any byte the query leaves alone stays recognisable
    // as 0xAA.
    SdParaFormat p;
    std::memset(&p, 0xAA, sizeof p);
    return p;
}
SdParaFormat writtenHeadZero(SdParaFormat p) {
    // Names the head fields the query writes when the formats differ. styleApplied, styleId and
    // word218a are missing because they are compared but not written, so they keep the fill.
    p.word201 = p.word202 = p.word203 = p.word204 = p.word205 = p.word210 = p.word211 = p.word206 = 0;
    std::memset(p.bytes218, 0, 4);
    p.word218b = 0;
    p.tabCount = 0;
    return p;
}

TEST_F(ExportsConformance, ParagraphFormatDifferenceOfEqualFormatsIsAllZeros) {
    SdParaFormat a = seedPara(), b = seedPara();
    SdParaFormat diff = prefilled();
    // Equal formats are a separate case: the whole buffer is zeroed, including the fields that a
    // real difference would leave alone.
    EXPECT_EQ(query(sdQueryDiffParaFormat, &a, &b, &diff), 0);
    EXPECT_EQ(fmt(diff), fmt(SdParaFormat{}));
    EXPECT_EQ(fmt(b), fmt(seedPara()));
}

TEST_F(ExportsConformance, ParagraphFormatDifferenceOfTheHead) {
    SdParaFormat a = seedPara(), b = seedPara();
    // The mark lies ahead of the other differing fields, so it alone decides the result, yet
    // neither of its two fields appears in the output.
    a.styleApplied = 1;
    a.styleId = 7;
    a.word201 = 5;
    b.word201 = 7;
    a.word206 = 1000;
    b.word206 = 1001;
    // The subtraction wraps in 16 bits: -32768 - 1 becomes 32767. The byte below does the same in
    // 8 bits, where -128 - 1 becomes 127.
    a.word204 = -32768;
    b.word204 = 1;
    a.bytes218[0] = static_cast<int8_t>(0x80);
    b.bytes218[0] = 1;
    a.word218a = 1;
    b.word218a = 2;
    a.word218b = 3;
    b.word218b = 10;
    SdParaFormat diff = prefilled();
    EXPECT_EQ(query(sdQueryDiffParaFormat, &a, &b, &diff), 1) << "styleApplied differs first";
    SdParaFormat want = writtenHeadZero(prefilled());
    want.word201 = -2;
    want.word206 = -1;
    want.word204 = 32767;
    want.bytes218[0] = 127;
    want.word218b = -7;
    // Slots in use are written even when their stops are equal, as zeros; the slots after them
    // keep the fill.
    for (int i = 0; i < 3; ++i) want.tabs[i] = stop(0); // both formats use slots 0 to 2
    EXPECT_EQ(fmt(diff), fmt(want));

    // Only an unwritten field differs: a result, and zeros in what is written.
    a = seedPara();
    b = seedPara();
    // Only the low byte differs, 0x34 against 0x33, which gives 1. The counts are set to zero so
    // that no tab slot is written either.
    b.word218a = 0x1233;
    a.tabCount = b.tabCount = 0;
    diff = prefilled();
    EXPECT_EQ(query(sdQueryDiffParaFormat, &a, &b, &diff), 1);
    EXPECT_EQ(fmt(diff), fmt(writtenHeadZero(prefilled())));
}

TEST_F(ExportsConformance, ParagraphFormatDifferenceOfTabStops) {
    SdParaFormat a = defaultPara(), b = defaultPara();
    a.tabCount = 2;
    a.tabs[0] = stop(360, 1, 2, 3);
    a.tabs[1] = stop(720, 4, 5, 6);
    a.tabs[5] = stop(9, 9, 9, 9);
    // Stale stops in slots that A uses and B does not. If they were subtracted, the difference
    // would not equal A's own stops.
    b.tabs[0] = stop(11, 11, 11, 11); // beyond B's count
    b.tabs[1] = stop(12, 12, 12, 12);
    b.tabs[2] = stop(13, 13, 13, 13);
    const SdParaFormat aBefore = a;
    SdParaFormat diff = prefilled();
    EXPECT_EQ(query(sdQueryDiffParaFormat, &a, &b, &diff), 1);
    SdParaFormat want = writtenHeadZero(prefilled());
    want.tabCount = 2;
    want.tabs[0] = a.tabs[0];
    want.tabs[1] = a.tabs[1];
    EXPECT_EQ(fmt(diff), fmt(want));
    EXPECT_EQ(fmt(a), fmt(aBefore)) << "A's slots in use are not cleared";
    SdParaFormat bWant = defaultPara();
    // The larger count is 2, so clearing stops before slot 2 and its stale stop remains.
    bWant.tabs[2] = stop(13, 13, 13, 13);
    EXPECT_EQ(fmt(b), fmt(bWant)) << "B's slots 0 and 1 cleared, slot 2 kept";

    // Fields of a stop subtract in their own widths.
    a = defaultPara();
    b = defaultPara();
    a.tabCount = 1;
    b.tabCount = 3;
    // Slot 0 is used by both formats: 720 - 360 is 360, -32768 - 1 wraps to 32767, -128 - 1 wraps
    // to 127 and 0 - 1 is -1.
    a.tabs[0] = stop(720, -32768, -128, 0);
    a.tabs[1] = stop(99, 99, 99, 99); // beyond A's count: cleared
    b.tabs[0] = stop(360, 1, 1, 1);
    b.tabs[1] = stop(400, 2, 2, 2);
    b.tabs[2] = stop(500, 3, 3, 3);
    diff = prefilled();
    // Byte 28 (tabCount) 1 against 3 is the first difference.
    EXPECT_EQ(query(sdQueryDiffParaFormat, &a, &b, &diff), -1);
    want = writtenHeadZero(prefilled());
    want.tabCount = -2;
    want.tabs[0] = stop(360, 32767, 127, -1);
    // A has no stop here, so its cleared slot counts as zero and B's values come out negated; the
    // stale 99s must not enter.
    want.tabs[1] = stop(-400, -2, -2, -2);
    want.tabs[2] = stop(-500, -3, -3, -3);
    EXPECT_EQ(fmt(diff), fmt(want));
    // The query cleared the caller's own structure up to the larger count, so a caller cannot
    // expect slots beyond the count to survive.
    EXPECT_EQ(fmt(a.tabs[1]), fmt(stop(0)));
    EXPECT_EQ(fmt(a.tabs[2]), fmt(stop(0)));
}

// Slots beyond both counts take part in the comparison but not in the
// difference.
TEST_F(ExportsConformance, ParagraphFormatDifferenceInUnusedSlotsOnly) {
    SdParaFormat a = defaultPara(), b = defaultPara();
    a.tabCount = b.tabCount = 1;
    a.tabs[0] = b.tabs[0] = stop(100);
    // Slot 5 lies beyond both counts of 1. It makes the formats unequal, with 1 against 0 at its
    // first byte, but it is neither subtracted nor cleared.
    a.tabs[5] = stop(1);
    const SdParaFormat aBefore = a;
    SdParaFormat diff = prefilled();
    EXPECT_EQ(query(sdQueryDiffParaFormat, &a, &b, &diff), 1);
    SdParaFormat want = writtenHeadZero(prefilled());
    // Slot 0 is in use and equal on both sides, so it is written as zeros while slot 5 keeps the
    // fill.
    want.tabs[0] = stop(0);
    EXPECT_EQ(fmt(diff), fmt(want));
    EXPECT_EQ(fmt(a), fmt(aBefore));
}

// ======================================================= colour palette

TEST_F(ExportsConformance, BuiltInPaletteIndex) {
    struct Case {
        uint32_t colour;
        int16_t index;
    };
    // The answers follow the smallest sum of absolute channel differences, the first entry winning
    // a tie. 0x8080FF is 1 + 1 + 128 = 130 from entry 11 but 63 + 63 + 64 = 190 from entry 12.
    // 0x7F0000 is 127 from both entry 0 and entry 9, so 0 is returned.
    for (const Case &c : {Case{0x808080, 11}, Case{0xFE0000, 2}, Case{0x800080, 17}, Case{0x660066, 10},
                          Case{0x01FF0000, 2}, Case{0xFF000000, 0}, Case{0x404040, 13}, Case{0xC0C0C0, 12},
                          Case{0x000080, 4}, Case{0x00007F, 0}, Case{0x7F0000, 0}, Case{0x800000, 9},
                          Case{0x33CC33, 3}, Case{0x123456, 13}, Case{0x8080FF, 11}, Case{0xFF990099, 17}}) {
        SCOPED_TRACE(c.colour);
        EXPECT_EQ(query(sdQueryColourIndex, &c.colour, nullptr), c.index);
    }
    // The 18 built-in entries in index order. They are all different, so an exact colour has
    // distance 0 to itself alone and must return its own position.
    const uint32_t table[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF,
                              0xFF00FF, 0xAF5F00, 0xBF3F00, 0x660066, 0x7F7F7F, 0xBFBFBF, 0x3F3F3F,
                              0xFF6600, 0x66FF00, 0x0066FF, 0x990099};
    for (int16_t i = 0; i < 18; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(query(sdQueryColourIndex, &table[i], nullptr), i);
    }
}

TEST_F(ExportsConformance, CallersPaletteIndex) {
    struct Case {
        const char *name;
        std::vector<uint32_t> palette;
        uint32_t colour;
        int16_t index;
    };
    // Forty greys in steps of 6 per channel, more than the 18 built-in entries, to show that the
    // search runs up to the terminator and not to a fixed length.
    std::vector<uint32_t> greys;
    for (uint32_t i = 0; i < 40; ++i) greys.push_back(i * 6 * 0x010101);
    // The terminator has to come last, as the query receives only a pointer and learns the length
    // from this value.
    greys.push_back(SD_PALETTE_END);
    // Distances decide as in the built-in palette. 0x20 is 16 away from both 0x10 and 0x30, so the
    // first is taken. In the grey palette the colour is 1 away from entry 37 and 5 + 6 + 6 = 17
    // from entry 38.
    const std::vector<Case> cases = {
        {"tie goes to the first", {0x000010, 0x000030, SD_PALETTE_END}, 0x000020, 0},
        {"only the terminator", {SD_PALETTE_END}, 0xFFFFFF, 0},
        {"top byte of an entry is ignored", {0xFFFFFF, 0xFE000000, SD_PALETTE_END}, 0x000001, 1},
        {"top byte of an entry is ignored (2)", {0x00FFFFFF, 0x7FFF0000, SD_PALETTE_END}, 0xFF0000, 1},
        {"only the whole value ends the palette", {0x000005, 0xFF000001, SD_PALETTE_END}, 0x000000, 1},
        {"farthest possible", {0xFFFFFF, SD_PALETTE_END}, 0x000000, 0},
        {"strictly smaller later", {0x000000, 0x000010, 0x000011, SD_PALETTE_END}, 0x11, 2},
        {"duplicates", {0x123456, 0x123456, SD_PALETTE_END}, 0x123456, 0},
        {"channels weigh alike", {0x300000, 0x002000, 0x000010, SD_PALETTE_END}, 0x000000, 2},
        {"longer than the built-in one", greys, 37 * 6 * 0x010101 + 0x010000, 37},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty palette also answers 0, so index 0 does not prove that an entry was found.
        EXPECT_EQ(query(sdQueryColourIndex, &c.colour, c.palette.data()), c.index);
    }
}

} // namespace
} // namespace exports_conformance
