// The formatting-record interpreter and style application along based-on
// chains, with cycles and runaway tables.
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "api/context.h"
#include "platform/memblock.h"
#include "styles/style_application.h"
#include "styles/style_fixtures.h"

namespace sdtest {
namespace {

using FormatChange = std::function<void(SdParaFormat &, SdCharFormat &)>;

// Query 1104 takes the record as its type followed by its payload.
int16_t interpretByQuery(const Put &record, SdParaFormat &para, SdCharFormat &chr) {
    // Type and payload stand next to each other here, with no length field between them; the
    // records that ListWalk builds do carry one. Without a length, the query has to work out from
    // the type how many bytes to read.
    Bytes form = bytesOf(record.type);
    form.insert(form.end(), record.payload.begin(), record.payload.end());
    form.resize(form.size() + 8, 0); // room for a record read wider than given
    // Both formats are changed in place, and the returned value is the interpreter's status, which
    // is 0 on success and sdErrDrained when a stop to be removed is not found.
    return SDMQUERY(sdQueryInterpretRecord, form.data(), &para, &chr);
}

// Each stop gets its position plus one as second field, then 1 and 2, so {100, 200} becomes {100,
// 101, 1, 2} and {200, 201, 1, 2}. A stop that is moved only in part therefore shows up in a byte
// comparison. Nothing checks the number of positions: a caller must not give more than the 24
// slots of the format.
SdParaFormat paraWithTabs(std::initializer_list<int16_t> positions) {
    SdParaFormat f = defaultPara();
    int16_t i = 0;
    for (int16_t p : positions) f.tabs[i++] = SdTabStop{p, static_cast<int16_t>(p + 1), 1, 2};
    f.tabCount = i;
    return f;
}

// One record and its effect. The expected result is the seeded format with `expect` run over it,
// so kNothing as `expect` means that the seed must survive unchanged, also where `status` is an
// error.
struct InterpretCase {
    std::string name;
    Put record;
    FormatChange seed;   // applied to the default formats first
    FormatChange expect; // the record's effect on the seeded formats
    int16_t status = 0;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of a dump of its bytes.
void PrintTo(const InterpretCase &c, std::ostream *os) { *os << c.name; }

const FormatChange kNothing = [](SdParaFormat &, SdCharFormat &) {};

// The values are chosen so that a wrong width or operation gives another result. 0x12345 cut to 16
// bits is 0x2345, 0x1FF cut to 8 bits is -1 and 0x180 is -128. Setting 5 over 2 gives 7, and
// clearing 3 from 7 leaves 4. 0x1FFFF added to 100 counts as -1 and gives 99. Removing 65536 + 100
// must fail although its low 16 bits match the stop at 100.
std::vector<InterpretCase> interpretCases() {
    return {
        {"Word102TakesLow16Bits", valuePut(sdInCharWord102, 0x12345), kNothing,
         [](SdParaFormat &, SdCharFormat &c) { c.word102 = 0x2345; }},
        {"Word103", valuePut(sdInCharWord103, -7), kNothing,
         [](SdParaFormat &, SdCharFormat &c) { c.word103 = -7; }},
        {"SetBitsOrs", valuePut(sdInCharSetBits, 5),
         [](SdParaFormat &, SdCharFormat &c) { c.attributeBits = 2; },
         [](SdParaFormat &, SdCharFormat &c) { c.attributeBits = 7; }},
        {"ClearBitsAndsTheComplement", valuePut(sdInCharClearBits, 3),
         [](SdParaFormat &, SdCharFormat &c) { c.attributeBits = 7; },
         [](SdParaFormat &, SdCharFormat &c) { c.attributeBits = 4; }},
        {"Word106", valuePut(sdInCharWord106, 33), kNothing,
         [](SdParaFormat &, SdCharFormat &c) { c.word106 = 33; }},
        {"Colour107TakesAll32Bits", valuePut(sdInCharColour107, 0x7ABBCCDD), kNothing,
         [](SdParaFormat &, SdCharFormat &c) { c.colour107 = 0x7ABBCCDD; }},
        {"Colour113IsNoStyleRecord", valuePut(sdInCharColour113, 0x123456), kNothing, kNothing},
        {"Byte114TakesLow8Bits", valuePut(sdInCharByte114, 0x1FF), kNothing,
         [](SdParaFormat &, SdCharFormat &c) { c.byte114 = -1; }},
        {"Byte115", valuePut(sdInCharByte115, 0x180), kNothing,
         [](SdParaFormat &, SdCharFormat &c) { c.byte115 = -128; }},
        {"Word201", valuePut(sdInParaWord201, 360), kNothing,
         [](SdParaFormat &p, SdCharFormat &) { p.word201 = 360; }},
        {"Word202", valuePut(sdInParaWord202, 2), kNothing,
         [](SdParaFormat &p, SdCharFormat &) { p.word202 = 2; }},
        {"Word203", valuePut(sdInParaWord203, 3), kNothing,
         [](SdParaFormat &p, SdCharFormat &) { p.word203 = 3; }},
        {"Word204", valuePut(sdInParaWord204, 4), kNothing,
         [](SdParaFormat &p, SdCharFormat &) { p.word204 = 4; }},
        {"Word205", valuePut(sdInParaWord205, 5), kNothing,
         [](SdParaFormat &p, SdCharFormat &) { p.word205 = 5; }},
        {"Word206", valuePut(sdInParaWord206, 6), kNothing,
         [](SdParaFormat &p, SdCharFormat &) { p.word206 = 6; }},
        {"Word210", valuePut(sdInParaWord210, 10), kNothing,
         [](SdParaFormat &p, SdCharFormat &) { p.word210 = 10; }},
        {"Word211", valuePut(sdInParaWord211, 11), kNothing,
         [](SdParaFormat &p, SdCharFormat &) { p.word211 = 11; }},
        {"Add203", valuePut(sdInParaAdd203, -20),
         [](SdParaFormat &p, SdCharFormat &) { p.word203 = 100; },
         [](SdParaFormat &p, SdCharFormat &) { p.word203 = 80; }},
        {"Add203WrapsAround", valuePut(sdInParaAdd203, 1),
         [](SdParaFormat &p, SdCharFormat &) { p.word203 = 32767; },
         [](SdParaFormat &p, SdCharFormat &) { p.word203 = -32768; }},
        {"Add202AddsLow16Bits", valuePut(sdInParaAdd202, 0x1FFFF),
         [](SdParaFormat &p, SdCharFormat &) { p.word202 = 100; },
         [](SdParaFormat &p, SdCharFormat &) { p.word202 = 99; }},
        {"Add204", valuePut(sdInParaAdd204, 7),
         [](SdParaFormat &p, SdCharFormat &) { p.word204 = 1; },
         [](SdParaFormat &p, SdCharFormat &) { p.word204 = 8; }},
        {"TabsClearKeepsTheSlots", barePut(sdInTabsClear),
         [](SdParaFormat &p, SdCharFormat &) { p = paraWithTabs({100, 200}); },
         [](SdParaFormat &p, SdCharFormat &) { p.tabCount = 0; }},
        {"TabSetInsertsInOrder", tabPut(150, 9, 3, 4),
         [](SdParaFormat &p, SdCharFormat &) { p = paraWithTabs({100, 200}); },
         [](SdParaFormat &p, SdCharFormat &) {
             // The stop at 200 has to move up before slot 1 is overwritten with the new one at
             // 150; in the other order it would be lost.
             p.tabs[2] = p.tabs[1];
             p.tabs[1] = SdTabStop{150, 9, 3, 4};
             p.tabCount = 3;
         }},
        {"TabRemoveFindsTheStop", valuePut(sdInTabRemove, 100),
         [](SdParaFormat &p, SdCharFormat &) { p = paraWithTabs({100, 200}); },
         [](SdParaFormat &p, SdCharFormat &) {
             // The later stop moves down, and slot 1 keeps its old copy of the stop at 200. The
             // formats are compared byte for byte, so the interpreter must leave that unused slot
             // as it was, too.
             p.tabs[0] = p.tabs[1];
             p.tabCount = 1;
         }},
        {"TabRemoveWithoutTheStopFails", valuePut(sdInTabRemove, 300),
         [](SdParaFormat &p, SdCharFormat &) { p = paraWithTabs({100, 200}); }, kNothing,
         sdErrDrained},
        {"TabRemoveComparesAll32Bits", valuePut(sdInTabRemove, 65536 + 100),
         [](SdParaFormat &p, SdCharFormat &) { p = paraWithTabs({100, 200}); }, kNothing,
         sdErrDrained},
        {"Bytes218", bytes218Put({1, 2, 3, 4, 5, 6, 7, 8}), kNothing,
         [](SdParaFormat &p, SdCharFormat &) {
             p.bytes218[0] = 1;
             p.bytes218[1] = 2;
             p.bytes218[2] = 3;
             p.bytes218[3] = 4;
             // Payload bytes 5 to 8 are read as two little-endian words, so 5, 6 becomes 0x0605
             // and 7, 8 becomes 0x0807.
             p.word218a = 0x0605;
             p.word218b = 0x0807;
         }},
        {"TypeZeroDoesNothing", valuePut(0, 5), kNothing, kNothing},
        {"Marker108DoesNothing", barePut(sdInMarker108), kNothing, kNothing},
        {"StyleEndDoesNothing", valuePut(sdInCharStyleEnd, 1), kNothing, kNothing},
        {"Type212DoesNothing", valuePut(212, 5), kNothing, kNothing},
        {"Type217DoesNothing", valuePut(217, 5), kNothing, kNothing},
        {"StyleReferenceToNoStyleDoesNothing", valuePut(sdInParaStyleRef, 42), kNothing,
         kNothing},
    };
}

class Interpreter : public StylePass, public ::testing::WithParamInterface<InterpretCase> {};

TEST_P(Interpreter, AppliesOneRecord) {
    const InterpretCase &c = GetParam();
    SdParaFormat para = defaultPara();
    SdCharFormat chr = defaultChar();
    // The seed goes in before the expected copies are taken, so that both sides start from the
    // same formats and differ just by what the record and `expect` do.
    c.seed(para, chr);
    SdParaFormat expectedPara = para;
    SdCharFormat expectedChar = chr;
    c.expect(expectedPara, expectedChar);

    EXPECT_EQ(interpretByQuery(c.record, para, chr), c.status);
    // Whole formats are compared, not single fields, so a record that also touches a field its
    // case does not mention fails the test.
    EXPECT_EQ(bytesOf(para), bytesOf(expectedPara));
    EXPECT_EQ(bytesOf(chr), bytesOf(expectedChar));
}

INSTANTIATE_TEST_SUITE_P(Records, Interpreter, ::testing::ValuesIn(interpretCases()),
                         [](const ::testing::TestParamInfo<InterpretCase> &param) {
                             // The name becomes part of the test's name, so a case needs a name of
                             // letters and digits that no other case in this list uses.
                             return param.param.name;
                         });

// A caller's format may carry any tab count; no tab operation may reach
// past the format's 24 slots.
TEST_F(StylePass, TabRecordsStayInsideACallersFormatWhateverItsCount) {
    // A byte array needs no alignment, so the guard starts right behind the paragraph format, and
    // a write past the last tab slot lands in it.
    struct Guarded {
        SdParaFormat para;
        std::array<uint8_t, 64> guard;
    };
    // One negative count, one just above the 24 slots, one further out, and the largest 16-bit
    // value, which would overflow if a stop were simply added to it.
    for (int16_t count : {int16_t{-5}, int16_t{25}, int16_t{30}, int16_t{32767}}) {
        // The set and the first removal name a position beyond all stops, so a search bounded by
        // the count alone would run past slot 23. The removal of 7 finds its stop in slot 6 and
        // then has to close the gap, which tests the bound of the shift instead.
        for (const Put &record : {tabPut(5000), valuePut(sdInTabRemove, 5000),
                                  valuePut(sdInTabRemove, 7)}) {
            Guarded g{};
            // All 24 slots are filled, so there is no free one for the new stop to go to when the
            // count is too high.
            g.para = paraWithTabs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                   19, 20, 21, 22, 23, 24});
            g.para.tabCount = count;
            g.guard.fill(0xAA);
            SdCharFormat chr = defaultChar();
            interpretByQuery(record, g.para, chr);
            EXPECT_EQ(Bytes(g.guard.begin(), g.guard.end()), Bytes(64, 0xAA))
                << "count " << count << " record " << record.type;
            // The exact count is left open, but it may not leave the range between what the caller
            // gave and what the format can hold. From 30 it may end anywhere from 0 to 30, from -5
            // anywhere from -5 to 24.
            EXPECT_GE(g.para.tabCount, count < 0 ? count : 0);
            EXPECT_LE(g.para.tabCount, count > 24 ? count : 24);
        }
    }
}

// Query 1104 reads no more of the caller's record than its type needs.  The
// record is put at the very end of readable memory, so a read past it
// faults.
#ifndef _WIN32
class GuardedRecord {
public:
    // Two pages are mapped and the second is then made inaccessible, so the first byte after page
    // one faults on any access. A constructor has no return value to report failure with: base_
    // stays null instead, and ready() tells the caller.
    GuardedRecord() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *mapped = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        base_ = static_cast<uint8_t *>(mapped);
        // Without the protected page a read past the record would go unnoticed, so the mapping is
        // given up. Clearing base_ also keeps the destructor from unmapping it a second time.
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedRecord() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    // The object owns its mapping; a copy would unmap the same pages again.
    GuardedRecord(const GuardedRecord &) = delete;
    GuardedRecord &operator=(const GuardedRecord &) = delete;
    bool ready() const { return base_ != nullptr; }
    // The bytes, ending where readable memory ends.
    uint8_t *place(const Bytes &bytes) {
        // Needs ready() and at most one page of bytes. With pages of 4096 bytes, a 4-byte record
        // starts at offset 4092 and its last byte is the last readable one. A later call writes
        // over the same end of the page, so the pointer is good until then or until the object is
        // destroyed.
        uint8_t *at = base_ + page_ - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    size_t page_ = 0;
    uint8_t *base_ = nullptr;
};

TEST_F(StylePass, InterpretQueryReadsOnlyThePayloadTheTypeNeeds) {
    // Word102 is 0 in the default format, so a 3 there proves that the id 7 was read from the
    // record and the style was applied.
    putStyle(styleDefinition(7, kCharacterStyleType), {valuePut(sdInCharWord102, 3)});
    GuardedRecord guarded;
    // Has to stop the test here, since place() computes its address from base_ and must not run on
    // a null one.
    ASSERT_TRUE(guarded.ready());
    struct Case {
        Bytes record;
        int16_t word102;
    };
    // Records without effect as their type alone; 207 likewise; a style
    // reference as its type and its 16-bit id.
    const std::vector<Case> cases = {
        {bytesOf(int16_t{0}), 0},          {bytesOf(int16_t{sdInMarker108}), 0},
        {bytesOf(int16_t{sdInCharStyleEnd}), 0}, {bytesOf(int16_t{112}), 0},
        {bytesOf(int16_t{sdInCharColour113}), 0}, {bytesOf(int16_t{212}), 0},
        {bytesOf(int16_t{217}), 0},        {bytesOf(int16_t{sdInTabsClear}), 0},
        {Bytes{110 & 0xFF, 0, 7, 0}, 3},   {Bytes{216 & 0xFF, 0, 7, 0}, 3},
    };
    for (const Case &c : cases) {
        SdParaFormat para = defaultPara();
        SdCharFormat chr = defaultChar();
        // The record goes to the query directly. interpretByQuery would copy it into a buffer with
        // 8 spare bytes, and a read past the end would then hit those instead of the protected
        // page.
        EXPECT_EQ(SDMQUERY(sdQueryInterpretRecord, guarded.place(c.record), &para, &chr), 0)
            << sdGetI16(c.record.data());
        EXPECT_EQ(chr.word102, c.word102) << sdGetI16(c.record.data());
    }
}
#endif

// Style application.

class Application : public StylePass {
protected:
    // R captures both formats; M is based on R; S is based on M.
    void defineChainOfThree() {
        // The character record matters: a paragraph style without one has no character format of
        // its own, as the HasChar answer for the root in ChainOfThreeComesOutAndAnswersAsDefined
        // shows.
        putStyle(styleDefinition(kRoot, kParagraphStyleType),
                 {valuePut(sdInParaWord201, 100), tabPut(360), valuePut(sdInCharWord102, 1)});
        // The two bit records depend on their order: set 5 here, then clear 1 in the leaf, leaves
        // 4. Applied the other way round they would leave 5.
        putStyle(styleDefinition(kMiddle, kParagraphStyleType, SD_STYLE_FLAG_BASED_ON, kRoot),
                 {valuePut(sdInParaWord202, 20), valuePut(sdInCharSetBits, 5)});
        putStyle(styleDefinition(kLeaf, kParagraphStyleType, SD_STYLE_FLAG_BASED_ON, kMiddle),
                 {valuePut(sdInParaAdd203, 3), valuePut(sdInCharClearBits, 1)});
        drain();
    }
    // What the root's list makes of the default format. The style mark is left out, because
    // interpreting a list does not set it; the tests add styleApplied and styleId where an
    // application is expected to.
    static SdParaFormat rootPara() {
        SdParaFormat f = paraWithTabs({});
        f.word201 = 100;
        f.tabs[0] = SdTabStop{360, 0, 0, 0};
        f.tabCount = 1;
        return f;
    }
    static SdCharFormat rootChar() {
        SdCharFormat f = defaultChar();
        f.word102 = 1;
        return f;
    }
    // Formats of the caller's own, different from every style's.
    static SdParaFormat callerPara() {
        // The tabs, word203 and word205 are values the root does not set, so if any of them is
        // still there after an application, the format was merged and not replaced.
        SdParaFormat f = paraWithTabs({10, 20, 30});
        f.word203 = 50;
        f.word205 = 9;
        return f;
    }
    static SdCharFormat callerChar() {
        SdCharFormat f = defaultChar();
        // A bit outside those the chain sets or clears, so it disappears only if the whole
        // character format is replaced.
        f.attributeBits = 0x100;
        f.word106 = 4;
        return f;
    }
    static constexpr int16_t kRoot = 1;
    static constexpr int16_t kMiddle = 2;
    static constexpr int16_t kLeaf = 3;
};

TEST_F(Application, CapturedStyleReplacesBothFormatsWholeAndMarksTheParagraph) {
    defineChainOfThree();
    SdParaFormat para = callerPara();
    SdCharFormat chr = callerChar();
    EXPECT_EQ(applyByQuery(kRoot, para, chr), 0);
    // Nothing of callerPara() is left in the expected format: the stops at 10, 20 and 30 and the
    // values 50 and 9 all give way to the root's format.
    SdParaFormat expected = rootPara();
    expected.styleApplied = 1;
    expected.styleId = kRoot;
    EXPECT_EQ(bytesOf(para), bytesOf(expected));
    EXPECT_EQ(bytesOf(chr), bytesOf(rootChar()));
}

TEST_F(Application, ChainOfThreeAppliesFromItsRootDown) {
    defineChainOfThree();
    SdParaFormat para = callerPara();
    SdCharFormat chr = callerChar();
    EXPECT_EQ(applyByQuery(kLeaf, para, chr), 0);
    SdParaFormat expectedPara = rootPara();
    expectedPara.styleApplied = 1;
    // The middle and leaf styles are paragraph styles too, but being based on another style they
    // hold a list of changes and do not put their own id here.
    expectedPara.styleId = kRoot; // the nearest style that captured a paragraph format
    expectedPara.word202 = 20;
    // The leaf adds 3 to the 0 of the root's format, not to the caller's 50. A result of 53 would
    // mean that the root had not replaced the format first.
    expectedPara.word203 = 3;
    SdCharFormat expectedChar = rootChar();
    // The middle style turns 0 into 5 and the leaf clears bit 1, which leaves 4. The caller's
    // 0x100 went when the root's character format was copied over it.
    expectedChar.attributeBits = 4;
    EXPECT_EQ(bytesOf(para), bytesOf(expectedPara));
    EXPECT_EQ(bytesOf(chr), bytesOf(expectedChar));
}

TEST_F(Application, ChainOfThreeComesOutAndAnswersAsDefined) {
    // Unlike defineChainOfThree(), this root has no character record and the leaf is a character
    // style, so that the predicates below have different answers along the chain.
    putStyle(styleDefinition(kRoot, kParagraphStyleType), {valuePut(sdInParaWord201, 100)});
    const std::vector<Put> middleList{valuePut(sdInParaWord202, 20),
                                      valuePut(sdInCharSetBits, 5)};
    const SdStyleDefinition middle =
        styleDefinition(kMiddle, kParagraphStyleType, SD_STYLE_FLAG_BASED_ON, kRoot);
    putStyle(middle, middleList);
    const SdStyleDefinition leaf =
        styleDefinition(kLeaf, kCharacterStyleType, SD_STYLE_FLAG_BASED_ON, kMiddle);
    putStyle(leaf, {valuePut(sdInCharWord106, 8)});

    Records records = drain();
    // Each style comes out as a group begin, its definition, its records and a group end: 4 for
    // the root, 5 for the middle with its two records, and 4 for the leaf.
    ASSERT_EQ(records.size(), 13u);
    // Skips the root's four records and compares the two based-on styles, whose lists must come
    // out record by record in the order given.
    EXPECT_EQ(Records(records.begin() + 4, records.end()),
              (Records{kindRecord(sdOutGroupBegin, 10), rec(sdOutStyleDefinition, bytesOf(middle)),
                       styleRecord(middleList[0]), styleRecord(middleList[1]),
                       kindRecord(sdOutGroupEnd, 10), kindRecord(sdOutGroupBegin, 10),
                       rec(sdOutStyleDefinition, bytesOf(leaf)),
                       styleRecord(valuePut(sdInCharWord106, 8)),
                       kindRecord(sdOutGroupEnd, 10)}));

    // The predicates read each style alone, not its chain.
    EXPECT_EQ(styleQuery(sdQueryStyleHasPara, kRoot), 1);
    EXPECT_EQ(styleQuery(sdQueryStyleHasChar, kRoot), 0);
    EXPECT_EQ(styleQuery(sdQueryStyleHasPara, kMiddle), 1);
    EXPECT_EQ(styleQuery(sdQueryStyleHasChar, kMiddle), 1);
    // Its ancestors both have paragraph formatting, yet the leaf answers 0, since its own list
    // holds just a character record.
    EXPECT_EQ(styleQuery(sdQueryStyleHasPara, kLeaf), 0);
    EXPECT_EQ(styleQuery(sdQueryStyleHasChar, kLeaf), 1);
}

TEST_F(Application, BasedOnAnUndefinedStyleAppliesOnlyItsOwnList) {
    // Style 99 is not defined, so there is no root to replace the caller's formats, and the
    // style's one change goes on top of them.
    putStyle(styleDefinition(5, kParagraphStyleType, SD_STYLE_FLAG_BASED_ON, 99),
             {valuePut(sdInParaWord201, 5)});
    SdParaFormat para = callerPara();
    SdCharFormat chr = callerChar();
    EXPECT_EQ(applyByQuery(5, para, chr), 0);
    SdParaFormat expected = callerPara();
    expected.word201 = 5;
    EXPECT_EQ(bytesOf(para), bytesOf(expected)) << "styleApplied stays 0";
    EXPECT_EQ(bytesOf(chr), bytesOf(callerChar()));
}

TEST_F(Application, UndefinedStyleChangesNothing) {
    defineChainOfThree();
    SdParaFormat para = callerPara();
    SdCharFormat chr = callerChar();
    // An unknown id is not an error: the status is 0, and the formats stay as they were even
    // though other styles are defined.
    EXPECT_EQ(applyByQuery(42, para, chr), 0);
    EXPECT_EQ(bytesOf(para), bytesOf(callerPara()));
    EXPECT_EQ(bytesOf(chr), bytesOf(callerChar()));
}

TEST_F(Application, RecordBeforeTheDefinitionCountsTwice) {
    // The third argument holds records sent ahead of the definition itself.
    putStyle(styleDefinition(1, kParagraphStyleType), {}, {valuePut(sdInParaAdd203, 10)});
    SdParaFormat para = callerPara();
    SdCharFormat chr = callerChar();
    applyByQuery(1, para, chr);
    // The 10 is counted twice on a word203 that starts at 0. The caller's 50 plays no part,
    // because the captured paragraph format replaces it.
    EXPECT_EQ(para.word203, 20);
}

TEST_F(Application, FailingTabRemovalEndsTheListButNotTheApplication) {
    // Applied to a full list of stops below 720, the 208 is ignored and the
    // 209 finds nothing, so the 102 after it is never reached.
    putStyle(styleDefinition(1, kCharacterStyleType, SD_STYLE_FLAG_LISTED),
             {tabPut(720), valuePut(sdInTabRemove, 720), valuePut(sdInCharWord102, 5)});
    SdParaFormat para = paraWithTabs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                      18, 19, 20, 21, 22, 23, 24});
    const SdParaFormat before = para;
    SdCharFormat chr = defaultChar();
    // The list's failure does not come back to the caller: the application answers 0 although its
    // last record was left out. Compare sdInterpretList, which does return the status of the
    // failing record.
    EXPECT_EQ(applyByQuery(1, para, chr), 0);
    EXPECT_EQ(bytesOf(para), bytesOf(before));
    EXPECT_EQ(chr.word102, 0);

    // The stop at 720 now finds a free slot, so the removal succeeds and the walk gets as far as
    // the 102. `chr` still has word102 at 0 from the first application, so the 5 must come from
    // this one.
    SdParaFormat empty = defaultPara();
    applyByQuery(1, empty, chr);
    EXPECT_EQ(chr.word102, 5) << "with room for the stop the whole list applies";
}

TEST_F(Application, StyleReferenceThroughTheInterpreterAppliesTheStyle) {
    defineChainOfThree();
    for (int16_t type : {sdInCharStyleRef, sdInParaStyleRef}) {
        SdParaFormat para = callerPara();
        SdCharFormat chr = callerChar();
        // Only the low 16 bits are the style id, so 0x10000 + 1 refers to style 1.
        EXPECT_EQ(interpretByQuery(valuePut(type, 0x10000 + kRoot), para, chr), 0);
        EXPECT_EQ(para.styleId, kRoot) << type;
        EXPECT_EQ(bytesOf(chr), bytesOf(rootChar())) << type;
    }
}

// Cycles and repeats.

struct ApplyCase {
    std::string name;
    // Put in this order before anything is applied. A style may name one that comes later in the
    // list, as the two styles based on each other must.
    std::vector<std::pair<SdStyleDefinition, std::vector<Put>>> styles;
    // The id of the style the test applies; the others are reached through it.
    int16_t applied;
    FormatChange expect; // on the default formats
};

void PrintTo(const ApplyCase &c, std::ostream *os) { *os << c.name; }

// The cases pin down one rule from both sides. A style met again while its own application is
// still running is skipped, which ends a cycle. One that has finished may be applied again, so two
// references in a row count twice.
std::vector<ApplyCase> cycleCases() {
    const Put add203 = valuePut(sdInParaAdd203, 1);
    const Put add202 = valuePut(sdInParaAdd202, 1);
    constexpr uint16_t kBased = SD_STYLE_FLAG_BASED_ON;
    constexpr uint16_t kListed = SD_STYLE_FLAG_LISTED;
    return {
        {"StyleBasedOnItself",
         {{styleDefinition(1, kParagraphStyleType, kBased, 1), {add203}}}, 1,
         [](SdParaFormat &p, SdCharFormat &) { p.word203 = 1; }},
        {"StylesBasedOnEachOther",
         {{styleDefinition(1, kParagraphStyleType, kBased, 2), {add203}},
          {styleDefinition(2, kParagraphStyleType, kBased, 1), {add202}}},
         1, [](SdParaFormat &p, SdCharFormat &) {
             // Style 1 first applies its base, style 2, whose own base is style 1 again and is
             // skipped. Style 2 then adds to word202 and style 1 to word203, once each.
             p.word203 = 1;
             p.word202 = 1;
         }},
        {"ListReferringToItsOwnStyle",
         {{styleDefinition(1, kCharacterStyleType, kListed),
           {add203, valuePut(sdInCharStyleRef, 1), valuePut(sdInParaStyleRef, 1)}}},
         1, [](SdParaFormat &p, SdCharFormat &) { p.word203 = 1; }},
        {"CycleThroughAListAndABasedOnLink",
         {{styleDefinition(1, kCharacterStyleType, kListed), {add203, valuePut(sdInParaStyleRef, 2)}},
          {styleDefinition(2, kCharacterStyleType, kBased, 1), {add202}}},
         1, [](SdParaFormat &p, SdCharFormat &) {
             // Style 1 adds to word203 and then refers to style 2. That one's base is style 1,
             // which is still running, so it is skipped and only the addition to word202 follows.
             p.word203 = 1;
             p.word202 = 1;
         }},
        {"SameStyleTwiceInAListAppliesTwice",
         {{styleDefinition(1, kCharacterStyleType, kListed), {add203}},
          {styleDefinition(2, kCharacterStyleType, kListed),
           {valuePut(sdInCharStyleRef, 1), valuePut(sdInCharStyleRef, 1)}}},
         2, [](SdParaFormat &p, SdCharFormat &) { p.word203 = 2; }},
        // The root's paragraph format is copied for each of X and Y, so X's
        // addition is overwritten when Y's chain applies the root again.
        {"TwoStylesOnOneRootApplyTheRootTwice",
         {{styleDefinition(1, kParagraphStyleType), {valuePut(sdInParaWord201, 5)}},
          {styleDefinition(2, kParagraphStyleType, kBased, 1), {add203}},
          {styleDefinition(3, kParagraphStyleType, kBased, 1), {add202}},
          {styleDefinition(4, kCharacterStyleType, kListed),
           {valuePut(sdInCharStyleRef, 2), valuePut(sdInCharStyleRef, 3)}}},
         4, [](SdParaFormat &p, SdCharFormat &) {
             // The reference to style 2 copies the root and brings word203 to 1. The reference to
             // style 3 copies the root again, which sets word203 back to 0, and then adds 1 to
             // word202. So word203 is left at its default here, and the id is that of the root.
             p.styleApplied = 1;
             p.styleId = 1;
             p.word201 = 5;
             p.word202 = 1;
         }},
    };
}

class ApplicationCycles : public StylePass, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplicationCycles, EachStyleAppliesOnceAlongAChain) {
    const ApplyCase &c = GetParam();
    // Every style is defined before the first application, so links to later styles can be
    // resolved by then.
    for (const auto &[definition, records] : c.styles) putStyle(definition, records);
    SdParaFormat para = defaultPara();
    SdCharFormat chr = defaultChar();
    SdParaFormat expectedPara = para;
    SdCharFormat expectedChar = chr;
    c.expect(expectedPara, expectedChar);
    // Skipping a style to break a cycle is not a failure, so the status is 0 in all cases.
    EXPECT_EQ(applyByQuery(c.applied, para, chr), 0);
    EXPECT_EQ(bytesOf(para), bytesOf(expectedPara));
    EXPECT_EQ(bytesOf(chr), bytesOf(expectedChar));
}

INSTANTIATE_TEST_SUITE_P(Styles, ApplicationCycles, ::testing::ValuesIn(cycleCases()),
                         [](const ::testing::TestParamInfo<ApplyCase> &param) {
                             // Used as the test's name suffix, so the same limits on characters
                             // and duplicates hold as for the interpreter cases.
                             return param.param.name;
                         });

// Runaway tables: one top-level application makes at most 4096 nested ones.

std::vector<Put> repeated(const Put &p, int count) { return std::vector<Put>(count, p); }

TEST_F(StylePass, NestedApplicationsStopAtTheLimit) {
    constexpr uint16_t kListed = SD_STYLE_FLAG_LISTED;
    // Style 3 adds 1 to word203 and does nothing else, so word203 counts how often it was applied.
    putStyle(styleDefinition(3, kCharacterStyleType, kListed), {valuePut(sdInParaAdd203, 1)});
    // 4095 references, the most one list holds.
    putStyle(styleDefinition(2, kCharacterStyleType, kListed),
             repeated(valuePut(sdInCharStyleRef, 3), 4095));
    drain();
    // The reference to style 2 uses up the whole allowance. Had the second reference still been
    // made, word203 would be 4096 and not 4095.
    putStyle(styleDefinition(1, kCharacterStyleType, kListed),
             {valuePut(sdInCharStyleRef, 2), valuePut(sdInCharStyleRef, 3)});

    SdParaFormat para = defaultPara();
    SdCharFormat chr = defaultChar();
    applyByQuery(2, para, chr);
    EXPECT_EQ(para.word203, 4095) << "4095 nested applications are all made";

    // Style 2, then its 4095 references: 4096 nested applications.  The
    // last reference of style 1 would be the 4097th.
    para = defaultPara();
    applyByQuery(1, para, chr);
    EXPECT_EQ(para.word203, 4095);

    // The run before ended at the limit; a count carried over from it would leave nothing for this
    // one.
    para = defaultPara();
    applyByQuery(2, para, chr);
    EXPECT_EQ(para.word203, 4095) << "every top-level application starts counting afresh";
}

TEST_F(StylePass, DoublingTableStopsAtTheLimit) {
    // Style k lists an addition and two references to style k + 1: without
    // a limit, applying style 0 would make two million applications.
    constexpr int16_t kLast = 20;
    // Each style adds 1 when it is applied, so word203 ends up as the number of applications made.
    // Twenty doublings would bring it to 2^21 - 1 = 2097151.
    for (int16_t k = 0; k < kLast; ++k) {
        const Put next = valuePut(sdInCharStyleRef, k + 1);
        putStyle(styleDefinition(k, kCharacterStyleType, SD_STYLE_FLAG_LISTED),
                 {valuePut(sdInParaAdd203, 1), next, next});
    }
    putStyle(styleDefinition(kLast, kCharacterStyleType, SD_STYLE_FLAG_LISTED),
             {valuePut(sdInParaAdd203, 1)});
    SdParaFormat para = defaultPara();
    SdCharFormat chr = defaultChar();
    // Reaching the limit cuts the work short without an error status.
    EXPECT_EQ(applyByQuery(0, para, chr), 0);
    // The application of style 0 itself does not count against the limit: it adds 1, and the 4096
    // nested ones add the rest.
    EXPECT_EQ(para.word203, 1 + 4096);
}

TEST_F(StylePass, LongBasedOnChainAppliesWithinTheLimit) {
    // Style 1 captures a paragraph format; style i is based on style i - 1
    // and adds 1.  The chain is longer than the limit allows.
    constexpr int16_t kStyles = 5000;
    // Only this style captures a format, so styleApplied and word201 tell whether an application
    // got down to it.
    putStyle(styleDefinition(1, kParagraphStyleType), {valuePut(sdInParaWord201, 77)});
    for (int16_t i = 2; i <= kStyles; ++i) {
        putStyle(styleDefinition(i, kParagraphStyleType, SD_STYLE_FLAG_BASED_ON,
                                 static_cast<int16_t>(i - 1)),
                 {valuePut(sdInParaAdd203, 1)});
        // Takes the output away in batches, so that the records of 5000 definitions do not pile
        // up.
        if (i % 200 == 0) drain();
    }

    SdParaFormat para = defaultPara();
    SdCharFormat chr = defaultChar();
    applyByQuery(100, para, chr);
    EXPECT_EQ(para.styleApplied, 1);
    EXPECT_EQ(para.styleId, 1);
    EXPECT_EQ(para.word201, 77);
    // Styles 2 to 100 add 1 each to the root's 0. That takes 99 nested applications, well within
    // the limit.
    EXPECT_EQ(para.word203, 99);

    // From style 5000, 4096 nested applications reach down to style 904.
    para = defaultPara();
    applyByQuery(kStyles, para, chr);
    EXPECT_EQ(para.styleApplied, 0) << "the root lies beyond the limit";
    // Styles 904 to 5000 are 4097 styles, and each adds its 1. Style 904 cannot apply its base any
    // more but still applies its own list, on top of the default format and not of the root's.
    EXPECT_EQ(para.word203, 4097);
}

// Walks over a list whose length fields are wrong stay inside the list.

class ListWalk : public StylePass {
protected:
    // Builds a record as it stands in a list: 16-bit type, 16-bit length, payload. The length
    // field is passed separately and not checked against the payload, which is how the tests write
    // lengths that are too long, too short or negative.
    static Bytes record(int16_t type, int16_t lengthField, Bytes payload) {
        Bytes out = bytesOf(type);
        const Bytes length = bytesOf(lengthField);
        out.insert(out.end(), length.begin(), length.end());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    static Bytes concat(std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    // Runs the bytes, as a list block of exactly their length, over the
    // default formats.
    static SdCharFormat interpret(const Bytes &bytes, int16_t *status = nullptr) {
        SdBlockGuard list(sdMemAlloc(0));
        EXPECT_NE(list.get(), nullptr);
        // The bytes are appended to an empty block, so the block's size is exactly the list's size
        // and a header or payload that is cut short lies at its very end.
        list.reset(sdMemAppend(bytes.data(), list.get(), static_cast<int32_t>(bytes.size())));
        SdParaFormat para = defaultPara();
        SdCharFormat chr = defaultChar();
        // Calls the list interpreter directly, because a style definition has no way to state a
        // wrong length field.
        const int16_t s = sdInterpretList(sdLibraryContext, list.get(), &para, &chr);
        // Just the character format and the status leave this function, so the tests built on it
        // use character records to see how far the walk went.
        if (status != nullptr) *status = s;
        return chr;
    }
};

TEST_F(ListWalk, RecordReachingPastTheEndEndsTheWalk) {
    const SdCharFormat chr = interpret(concat(
        {record(sdInCharWord102, 4, bytesOf(int32_t{7})),
         record(sdInCharWord103, 50, bytesOf(int32_t{9}))}));
    EXPECT_EQ(chr.word102, 7);
    // 240 is the default of word103. The record claims 50 bytes where 4 are left, so it is not
    // applied at all, not even with the 4 bytes that are there.
    EXPECT_EQ(chr.word103, 240);
}

TEST_F(ListWalk, NegativeLengthEndsTheWalk) {
    // With a 4-byte header, a length of -4 would move the walk on by 0 bytes and keep it at the
    // same record forever. It has to end before the first record is applied, so both words keep
    // their defaults.
    const SdCharFormat chr = interpret(concat(
        {record(sdInCharWord102, -4, bytesOf(int32_t{7})),
         record(sdInCharWord103, 4, bytesOf(int32_t{9}))}));
    EXPECT_EQ(chr.word102, 0);
    EXPECT_EQ(chr.word103, 240);
}

TEST_F(ListWalk, TrailingBytesShorterThanAHeaderAreIgnored) {
    // Three bytes are one short of a header: the type 103 is complete, but half of its length
    // field is missing.
    const SdCharFormat chr = interpret(concat(
        {record(sdInCharWord102, 4, bytesOf(int32_t{7})), Bytes{0x67, 0x00, 0x04}}));
    EXPECT_EQ(chr.word102, 7);
}

TEST_F(ListWalk, ShortRecordReadsNoBytesOfTheNext) {
    // A 102 claiming no payload is followed directly by the next record,
    // whose bytes it must not take as its value.
    const SdCharFormat chr = interpret(concat(
        {record(sdInCharWord102, 0, {}), record(sdInCharWord103, 4, bytesOf(int32_t{9}))}));
    // The next record begins with its type, so a 102 that read on would have taken 103 as its
    // value. It gets 0, and the walk still finds the 103 directly behind its header.
    EXPECT_EQ(chr.word102, 0);
    EXPECT_EQ(chr.word103, 9);
}

TEST_F(ListWalk, NoListAndEmptyListDoNothing) {
    SdParaFormat para = defaultPara();
    SdCharFormat chr = defaultChar();
    // A null list counts as an empty one, and the status is 0.
    EXPECT_EQ(sdInterpretList(sdLibraryContext, nullptr, &para, &chr), 0);
    EXPECT_EQ(bytesOf(chr), bytesOf(defaultChar()));
    EXPECT_EQ(bytesOf(interpret({})), bytesOf(defaultChar()));
}

TEST_F(ListWalk, FirstFailingRecordEndsTheWalkWithItsStatus) {
    int16_t status = 0;
    // The default format has no stop at 720, so the removal fails, and the 102 after it must not
    // be applied.
    const SdCharFormat chr = interpret(
        concat({record(sdInTabRemove, 4, bytesOf(int32_t{720})),
                record(sdInCharWord102, 4, bytesOf(int32_t{5}))}),
        &status);
    EXPECT_EQ(status, sdErrDrained);
    EXPECT_EQ(chr.word102, 0);
}

// Predicates.

TEST_F(StylePass, PredicatesLookAtCapturedFormatsAndCountingRecords) {
    constexpr uint16_t kListed = SD_STYLE_FLAG_LISTED;
    // Neither record counts: a character style reference and a colour 113 leave both answers at 0.
    // The style's type does not help either, since a listed style is judged by its records.
    putStyle(styleDefinition(1, kCharacterStyleType, kListed),
             {valuePut(sdInCharStyleRef, 9), valuePut(sdInCharColour113, 1)});
    // A paragraph style reference does count for the paragraph answer, unlike its character
    // counterpart in style 1, and it does so although style 9 is not defined.
    putStyle(styleDefinition(2, kCharacterStyleType, kListed), {valuePut(sdInParaStyleRef, 9)});
    putStyle(styleDefinition(3, kCharacterStyleType, kListed), {valuePut(sdInCharByte115, 1)});
    putStyle(styleDefinition(4, kCharacterStyleType, kListed), {bytes218Put({})});
    // Styles 5, 6 and 7 all have empty lists. The first two are not listed, so they capture the
    // format of their type and answer 1 for it; style 7 is listed and has nothing to show.
    putStyle(styleDefinition(5, kCharacterStyleType), {});
    putStyle(styleDefinition(6, kParagraphStyleType), {});
    putStyle(styleDefinition(7, kCharacterStyleType, kListed), {});

    struct Expected {
        int16_t id, para, chr;
    };
    // Style 8 is not defined, and both predicates answer 0 for it.
    for (const Expected &e : {Expected{1, 0, 0}, Expected{2, 1, 0}, Expected{3, 0, 1},
                              Expected{4, 1, 0}, Expected{5, 0, 1}, Expected{6, 1, 0},
                              Expected{7, 0, 0}, Expected{8, 0, 0}}) {
        EXPECT_EQ(styleQuery(sdQueryStyleHasPara, e.id), e.para) << "style " << e.id;
        EXPECT_EQ(styleQuery(sdQueryStyleHasChar, e.id), e.chr) << "style " << e.id;
    }
}

} // namespace
} // namespace sdtest
