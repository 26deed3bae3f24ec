// Kept style application effects must answer exactly as walking the table
// does.  Random style tables (duplicate, missing and negative ids, based-on
// cycles, list references, every formatting record, tab stops that a
// removal may not find) are applied with kept effects and with every
// application walking the table (the context's test hook), to formats of
// many kinds, before and after more styles are defined; then whole
// documents using them are put both ways and their record streams compared.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/context.h"
#include "styles/style_application.h"
#include "styles/style_effects.h"
#include "styles/style_fixtures.h"

namespace sdtest {
namespace {

using StyleEffects = StylePass;

constexpr int16_t kLowestId = -2;
constexpr int16_t kHighestId = 9;
constexpr std::array<int16_t, 5> kTabPositions = {-100, 0, 100, 250, 720};

class TableMaker {
public:
    explicit TableMaker(uint32_t seed) : random_(seed) {}

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    int16_t styleId() { return static_cast<int16_t>(pick(kLowestId, kHighestId)); }

    Put record() {
        static constexpr std::array<int16_t, 27> kTypes = {
            102, 103, 104, 105, 106, 107, 110, 113, 114, 115, 201, 202, 203, 204,
            205, 206, 207, 208, 208, 209, 209, 210, 211, 213, 214, 215, 216};
        const int16_t type = kTypes[static_cast<size_t>(pick(0, kTypes.size() - 1))];
        if (pick(0, 12) == 0) return bytes218Put({1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(pick(0, 255))});
        switch (type) {
        case sdInTabsClear: return barePut(type);
        case sdInTabSet: return tabPut(position(), static_cast<int16_t>(pick(0, 50)), 1, 2);
        case sdInTabRemove: return valuePut(type, position());
        case sdInCharStyleRef:
        case sdInParaStyleRef: return valuePut(type, styleId());
        case sdInCharSetBits:
        case sdInCharClearBits: return valuePut(type, pick(0, 15));
        default: return valuePut(type, pick(-40000, 40000));
        }
    }

    // A style's records.  A removal is put right behind an insertion of its
    // stop, so the put finds it, with a style reference between that may
    // take it away again when the list is applied.
    std::vector<Put> records(int most) {
        std::vector<Put> out;
        for (int n = pick(0, most); n > 0; --n) {
            Put p = record();
            if (p.type == sdInTabRemove) {
                out.push_back(tabPut(static_cast<int16_t>(sdGetI32(p.payload.data())), 7, 0, 0));
                out.push_back(valuePut(pick(0, 1) != 0 ? sdInParaStyleRef : sdInCharStyleRef, styleId()));
            }
            out.push_back(std::move(p));
        }
        return out;
    }

    void defineStyle() {
        static constexpr std::array<uint16_t, 4> kFlags = {0, 0x4000, 0x8000, 0xC000};
        const int16_t type = static_cast<int16_t>(pick(0, 3)); // 0 and 3: no captured format
        const SdStyleDefinition d = styleDefinition(
            styleId(), type, kFlags[static_cast<size_t>(pick(0, 3))], styleId());
        putStyle(d, records(6), pick(0, 3) == 0 ? records(2) : std::vector<Put>{});
    }

    SdParaFormat paraFormat() {
        SdParaFormat p = defaultPara();
        for (int i = pick(0, 4); i > 0; --i) {
            const SdTabStop stop{position(), static_cast<int16_t>(pick(0, 9)), 3, 4};
            const Bytes b = bytesOf(stop);
            SDMQUERY(sdQueryInterpretRecord, form(sdInTabSet, b).data(), &p, &scratchChar_);
        }
        p.word202 = static_cast<int16_t>(pick(-5, 5));
        p.word203 = static_cast<int16_t>(pick(32760, 32767));
        if (pick(0, 5) == 0) p.tabCount = static_cast<int16_t>(pick(-2, 30)); // a host's odd count
        if (pick(0, 3) == 0) p.tabs[static_cast<size_t>(pick(0, 23))].position = 9999;
        return p;
    }

    SdCharFormat charFormat() {
        SdCharFormat c = defaultChar();
        c.attributeBits = static_cast<uint32_t>(pick(0, 15));
        c.word106 = static_cast<int16_t>(pick(-3, 3));
        return c;
    }

private:
    int16_t position() { return kTabPositions[static_cast<size_t>(pick(0, kTabPositions.size() - 1))]; }
    // Query 1104's operand: the type, then the payload.
    static Bytes form(int16_t type, const Bytes &payload) {
        Bytes f(2 + payload.size() + 8, 0);
        std::memcpy(f.data(), &type, sizeof type);
        std::memcpy(f.data() + 2, payload.data(), payload.size());
        return f;
    }
    std::mt19937 random_;
    SdCharFormat scratchChar_{};
};

struct Applied {
    int16_t status;
    SdParaFormat para;
    SdCharFormat chr;
    bool operator==(const Applied &o) const {
        return status == o.status && std::memcmp(&para, &o.para, sizeof para) == 0 &&
               std::memcmp(&chr, &o.chr, sizeof chr) == 0;
    }
};

void PrintTo(const Applied &a, std::ostream *os) {
    *os << "status " << a.status << ", para " << ::testing::PrintToString(bytesOf(a.para))
        << ", char " << ::testing::PrintToString(bytesOf(a.chr));
}

Applied apply(int16_t id, const SdParaFormat &para, const SdCharFormat &chr, bool walk) {
    sdLibraryContext.styleEffectsOff = walk ? 1 : 0;
    Applied a{0, para, chr};
    a.status = applyByQuery(id, a.para, a.chr);
    sdLibraryContext.styleEffectsOff = 0;
    return a;
}

// Every id on formats of every kind: kept effects (twice, the second
// answered from what the first kept) against walking.
void expectSameApplications(TableMaker &maker) {
    for (int f = 0; f < 6; ++f) {
        const SdParaFormat para = maker.paraFormat();
        const SdCharFormat chr = maker.charFormat();
        for (int16_t id = kLowestId; id <= kHighestId; ++id) {
            SCOPED_TRACE("style " + std::to_string(id));
            const Applied walked = apply(id, para, chr, true);
            ASSERT_EQ(apply(id, para, chr, false), walked);
            ASSERT_EQ(apply(id, para, chr, false), walked);
            // The result applied again: a run of references to one style.
            const Applied again = apply(id, walked.para, walked.chr, true);
            ASSERT_EQ(apply(id, walked.para, walked.chr, false), again);
        }
    }
}

TEST_F(StyleEffects, RandomTablesApplyAsTheWalkDoes) {
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TableMaker maker(seed);
        for (int round = 0; round < 3; ++round) {
            for (int s = maker.pick(1, 6); s > 0; --s) {
                maker.defineStyle();
                if (::testing::Test::HasFatalFailure()) return;
            }
            expectSameApplications(maker);
            if (::testing::Test::HasFatalFailure()) return;
        }
        ASSERT_EQ(closePass(), 0);
        ASSERT_EQ(openPass(), 0);
    }
}

// A document's puts, made from the seed: styles, paragraphs with style
// references, removals, formatting and text, and styles defined between.
void putDocument(uint32_t seed) {
    TableMaker maker(seed);
    for (int s = maker.pick(2, 8); s > 0; --s) maker.defineStyle();
    for (int p = 0; p < 12; ++p) {
        if (maker.pick(0, 4) == 0) maker.defineStyle();
        put(sdInParaBegin);
        for (int i = maker.pick(1, 8); i > 0; --i) {
            switch (maker.pick(0, 5)) {
            case 0: putValue(sdInParaStyleRef, maker.styleId()); break;
            case 1:
            case 2: putValue(sdInCharStyleRef, maker.styleId()); break;
            case 3: putValue(sdInCharStyleEnd, maker.styleId()); break;
            case 4:
                // A removal that finds no stop would end the document.
                if (const Put r = maker.record(); r.type != sdInTabRemove) putRecord(r);
                break;
            default: break;
            }
            putText("ab");
        }
        put(sdInParaEnd);
    }
}

TEST_F(StyleEffects, RandomDocumentsGiveTheSameRecords) {
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Records walked;
        for (const bool walk : {true, false}) {
            ASSERT_EQ(closePass(), 0);
            ASSERT_EQ(openPass(), 0);
            sdLibraryContext.styleEffectsOff = walk ? 1 : 0;
            putDocument(seed);
            if (::testing::Test::HasFatalFailure()) return;
            Records got = drain();
            sdLibraryContext.styleEffectsOff = 0;
            if (walk) {
                walked = std::move(got);
            } else {
                ASSERT_EQ(got, walked);
            }
        }
    }
}

// The shape of the slow inputs the exports fuzzer found: a chain of
// hundreds of based-on styles, a character style whose list refers to the
// chain thousands of times (and to itself) so each application reaches the
// nested-application cap, and hundreds of references to it, then its
// removal, which replays them all.
void putCappedChainDocument() {
    putStyle(styleDefinition(1, kParagraphStyleType), {valuePut(sdInParaWord201, 1)});
    for (int16_t id = 2; id <= 300; ++id) {
        putStyle(styleDefinition(id, kParagraphStyleType, 0x4000, static_cast<int16_t>(id - 1)),
                 {valuePut(sdInParaAdd203, id), valuePut(sdInCharSetBits, id & 7),
                  tabPut(static_cast<int16_t>(id % 30), id, 0, 0)});
    }
    std::vector<Put> refs = {valuePut(sdInParaStyleRef, 1000), valuePut(sdInCharStyleRef, 1000)};
    for (int i = 0; i < 4000; ++i) refs.push_back(valuePut(sdInCharStyleRef, 300 - i % 7));
    putStyle(styleDefinition(1000, kCharacterStyleType, 0x8000), refs);
    put(sdInParaBegin);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(putValue(sdInCharStyleRef, 1000), 0);
    putText("x");
    ASSERT_EQ(putValue(sdInCharStyleEnd, 1000), 0);
    putText("y");
    put(sdInParaEnd);
}

// A based-on chain as deep as the table allows to walk (4095 styles,
// 4094 nested applications), with paragraphs in its deepest style and in
// styles along it.
void putDeepChainDocument() {
    putStyle(styleDefinition(1, kParagraphStyleType), {valuePut(sdInParaWord201, 1)});
    for (int16_t id = 2; id <= 4095; ++id) {
        putStyle(styleDefinition(id, kCharacterStyleType, 0x4000, static_cast<int16_t>(id - 1)),
                 {valuePut(sdInParaAdd202, 1), valuePut(sdInCharWord106, id)});
    }
    for (const int id : {4095, 4095, 2000, 4095, 4094, 1, 4095}) {
        put(sdInParaBegin);
        putValue(sdInParaStyleRef, id);
        putText("p");
        put(sdInParaEnd);
    }
}

// A style referring thousands of times to the top of a 40-deep based-on
// chain whose styles hold long lists: frames deeper than a walk keeps on
// the stack, reached again and again under the cap.
void putDeepNestedDocument() {
    putStyle(styleDefinition(1, kCharacterStyleType, 0x8000), {valuePut(sdInParaAdd202, 1)});
    for (int16_t id = 2; id <= 40; ++id) {
        std::vector<Put> records;
        for (int i = 0; i < 300; ++i) records.push_back(valuePut(i % 2 != 0 ? sdInParaAdd203 : sdInCharSetBits, id + i));
        if (id == 20) records.push_back(valuePut(sdInCharStyleRef, 40)); // begun further up
        putStyle(styleDefinition(id, kCharacterStyleType, 0x4000, static_cast<int16_t>(id - 1)), records);
    }
    std::vector<Put> refs;
    for (int i = 0; i < 3000; ++i) refs.push_back(valuePut(sdInCharStyleRef, i % 3 == 0 ? 40 : 30));
    putStyle(styleDefinition(100, kCharacterStyleType, 0x8000), refs);
    for (const int id : {100, 30, 100, 40}) {
        put(sdInParaBegin);
        putValue(sdInCharStyleRef, id);
        putText("d");
        put(sdInParaEnd);
    }
}

Records recordsOf(void (*document)(), bool walk) {
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(openPass(), 0);
    sdLibraryContext.styleEffectsOff = walk ? 1 : 0;
    document();
    Records got = drain();
    sdLibraryContext.styleEffectsOff = 0;
    return got;
}

TEST_F(StyleEffects, LongChainsGiveTheSameRecords) {
    for (void (*document)() : {putCappedChainDocument, putDeepChainDocument, putDeepNestedDocument}) {
        const Records walked = recordsOf(document, true);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(recordsOf(document, false), walked);
    }
}

// The slots for kept effects are made when a style is completed.  Should
// that allocation fail, the group end still succeeds and every later
// application walks, with the same results.
TEST_F(StyleEffects, WithoutMemoryForKeptEffectsApplicationsWalk) {
    // The first style's group with the nth allocation refused; true when
    // every put of it succeeded all the same.
    const auto defineFirst = [](int32_t failAlloc) {
        sdFaultReset();
        if (failAlloc > 0) sdFaultFailNth(sdFaultAlloc, failAlloc);
        const SdStyleDefinition d = styleDefinition(1, kParagraphStyleType);
        bool succeeded = putValue(sdInGroupBegin, sdGroupStyleDefinition) == 0;
        succeeded = put(sdInStyleDefine, &d) == 0 && succeeded;
        succeeded = putValue(sdInParaWord201, 5) == 0 && succeeded;
        succeeded = putValue(sdInGroupEnd, sdGroupStyleDefinition) == 0 && succeeded;
        return succeeded;
    };
    const auto applyRest = [] {
        putStyle(styleDefinition(2, kCharacterStyleType, 0x4000, 1),
                 {valuePut(sdInParaAdd203, 3), valuePut(sdInCharStyleRef, 3)});
        std::vector<Applied> results;
        for (int i = 0; i < 3; ++i) {
            Applied a{0, defaultPara(), defaultChar()};
            a.status = applyByQuery(2, a.para, a.chr);
            results.push_back(a);
        }
        return results;
    };
    ASSERT_TRUE(defineFirst(0));
    const int32_t allocs = sdFaultCallCount(sdFaultAlloc);
    sdFaultReset();
    const std::vector<Applied> expected = applyRest();
    ASSERT_NE(sdLibraryContext.styleEffectSlots, nullptr);

    int runsWithoutSlots = 0;
    for (int32_t nth = 1; nth <= allocs; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        ASSERT_EQ(closePass(), 0);
        ASSERT_EQ(openPass(), 0);
        if (!defineFirst(nth)) continue; // the style's own allocation: its put failed
        sdFaultReset();
        runsWithoutSlots += sdLibraryContext.styleEffectSlots == nullptr ? 1 : 0;
        EXPECT_EQ(applyRest(), expected);
    }
    EXPECT_EQ(runsWithoutSlots, 1);
}

// A style applied thousands of times inside one application, near the
// nested-application cap: each application of the inner style makes three
// of its own, so the last ones before the cap can only be made in part,
// and every one adds to the paragraph format, so each counts.
void putNearTheCapDocument() {
    putStyle(styleDefinition(1, kCharacterStyleType, 0x8000), {valuePut(sdInParaAdd202, 1)});
    putStyle(styleDefinition(2, kCharacterStyleType, 0x8000),
             {valuePut(sdInParaAdd203, 1), valuePut(sdInCharStyleRef, 1),
              valuePut(sdInParaAdd203, 2), valuePut(sdInCharStyleRef, 1),
              valuePut(sdInCharStyleRef, 1), valuePut(sdInParaAdd204, 3)});
    // The reference to a missing style counts too: the cap then falls
    // inside an application of style 2.
    std::vector<Put> refs = {valuePut(sdInCharStyleRef, 99)};
    for (int i = 0; i < 1400; ++i) refs.push_back(valuePut(sdInCharStyleRef, 2));
    putStyle(styleDefinition(3, kCharacterStyleType, 0x8000), refs);
    // A style whose list is long and is met thousands of times nested,
    // never at the top level.
    std::vector<Put> many;
    for (int i = 0; i < 3000; ++i) many.push_back(valuePut(sdInParaAdd202, i));
    putStyle(styleDefinition(4, kCharacterStyleType, 0x8000), many);
    std::vector<Put> toMany;
    for (int i = 0; i < 3000; ++i) toMany.push_back(valuePut(sdInCharStyleRef, 4));
    putStyle(styleDefinition(5, kCharacterStyleType, 0x8000), toMany);
    for (const int id : {3, 3, 2, 5, 5}) {
        put(sdInParaBegin);
        putValue(sdInCharStyleRef, id);
        putText("n");
        put(sdInParaEnd);
    }
}

TEST_F(StyleEffects, NestedApplicationsNearTheCapGiveTheSameRecords) {
    const Records walked = recordsOf(putNearTheCapDocument, true);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(recordsOf(putNearTheCapDocument, false), walked);
}

// Building effects from random records and composing them: replaying the
// composition is replaying one effect after the other, which is running
// the records.
TEST_F(StyleEffects, ComposedEffectsReplayAsTheirRecordsRun) {
    SdContext &ctx = sdLibraryContext;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TableMaker maker(seed);
        const SdParaFormat start = maker.paraFormat();
        const SdCharFormat startChar = maker.charFormat();
        SdParaFormat para = start;
        SdCharFormat chr = startChar;
        SdStyleEffect first = sdIdentityEffect();
        SdStyleEffect second = sdIdentityEffect();
        SdParaFormat midPara{};
        SdCharFormat midChar{};
        for (int part = 0; part < 2; ++part) {
            SdStyleEffect &effect = part == 0 ? first : second;
            for (int n = maker.pick(0, 8); n > 0; --n) {
                if (maker.pick(0, 9) == 0) {
                    SdParaFormat captured = maker.paraFormat();
                    sdEffectCaptureParagraph(effect, captured, 3);
                    para = captured;
                    para.styleApplied = 1;
                    para.styleId = 3;
                    continue;
                }
                if (maker.pick(0, 9) == 0) {
                    const SdCharFormat captured = maker.charFormat();
                    sdEffectCaptureCharacter(effect, captured);
                    chr = captured;
                    continue;
                }
                Put p = maker.record();
                if (p.type == sdInCharStyleRef || p.type == sdInParaStyleRef) continue;
                // An effect of its own reads no incoming stops: clear them first.
                if ((p.type == sdInTabSet || p.type == sdInTabRemove) && effect.paraWhole == 0 &&
                    effect.tabsRebuilt == 0) {
                    sdEffectInterpret(ctx, effect, sdInTabsClear, nullptr, start);
                    sdInterpretRecord(ctx, sdInTabsClear, nullptr, &para, &chr);
                }
                const void *payload = p.payload.empty() ? nullptr : p.payload.data();
                ASSERT_EQ(sdEffectInterpret(ctx, effect, p.type, payload, start),
                          sdInterpretRecord(ctx, p.type, payload, &para, &chr))
                    << "record " << p.type;
            }
            ASSERT_EQ(effect.readIncomingTabs, 0);
            if (part == 0) {
                midPara = para;
                midChar = chr;
            }
        }
        Applied replayed{0, start, startChar};
        sdApplyEffect(first, replayed.para, replayed.chr);
        ASSERT_EQ(replayed, (Applied{0, midPara, midChar}));
        sdComposeEffect(first, second);
        Applied composed{0, start, startChar};
        sdApplyEffect(first, composed.para, composed.chr);
        ASSERT_EQ(composed, (Applied{0, para, chr}));
    }
}

} // namespace
} // namespace sdtest
