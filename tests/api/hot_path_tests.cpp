// The text put path asks the system for nothing.
//
// Text arrives one byte per put, so that path runs more often than every
// other put together.  Once a paragraph has begun, a text put only copies
// its byte into the text buffer and, when the buffer is full or the
// formatting changed, appends records to the locked stream window: no
// allocation, resize, lock or file call.  A character format put at a level
// with a record list grows that list by its one record; nothing else does.
//
// The counts come from the fault injector's call counters and are taken over
// the puts alone: draining the stream in between may do whatever it must.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "api/context.h"
#include "platform/fault_injection.h"
#include "platform/memblock.h"
#include "support/engine_harness.h"

namespace sdtest {
namespace {

// Calls of each kind the engine made of the system layer.
struct SystemCalls {
    std::array<int32_t, sdFaultOpCount> calls{};

    int32_t &operator[](SdFaultOp op) { return calls[static_cast<size_t>(op)]; }
    SystemCalls &operator+=(const SystemCalls &other) {
        for (size_t i = 0; i < calls.size(); ++i) calls[i] += other.calls[i];
        return *this;
    }
    bool operator==(const SystemCalls &other) const = default;
};

constexpr std::array<const char *, sdFaultOpCount> kOpNames = {
    "alloc", "resize", "lock", "open", "create", "read", "write", "seek", "close", "delete"};

void PrintTo(const SystemCalls &c, std::ostream *os) {
    for (size_t i = 0; i < c.calls.size(); ++i) {
        *os << (i == 0 ? "" : ", ") << kOpNames[i] << " " << c.calls[i];
    }
}

SystemCalls callCounts() {
    SystemCalls now;
    for (int op = 0; op < sdFaultOpCount; ++op) {
        now[static_cast<SdFaultOp>(op)] = sdFaultCallCount(static_cast<SdFaultOp>(op));
    }
    return now;
}

// The calls made while `puts` ran, and nothing else.
template <typename Puts> SystemCalls callsDuring(Puts &&puts) {
    const SystemCalls before = callCounts();
    puts();
    const SystemCalls after = callCounts();
    SystemCalls made;
    for (size_t i = 0; i < made.calls.size(); ++i) made.calls[i] = after.calls[i] - before.calls[i];
    return made;
}

SystemCalls calls(std::initializer_list<std::pair<SdFaultOp, int32_t>> made) {
    SystemCalls c;
    for (const auto &[op, count] : made) c[op] = count;
    return c;
}

int16_t putTextByte(uint8_t byte) {
    const uint8_t payload[2] = {byte, 0};
    return put(sdInText, payload);
}

// Every byte value, in an order that does not repeat every 256 bytes.
uint8_t textByte(int i) { return static_cast<uint8_t>((i * 7 + i / 256) & 0xFF); }

constexpr int16_t kCharStyle = 6;

void defineCharStyle() {
    SdStyleDefinition definition{};
    definition.styleId = kCharStyle;
    definition.styleType = 1; // character style: captures its format
    ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 4), 0);
    ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
}

// ------------------------------------------------- 10 000 text puts

// How the paragraph was begun, and the record the first text put then owes
// the stream besides text.
struct TextSetup {
    const char *name;
    void (*begin)();
    int16_t owedRecord;
};

void paragraphAtLevelZero() { ASSERT_EQ(put(sdInParaBegin), 0); }

void paragraphInNestedGroup() {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(putValue(sdInGroupBegin, 7), 0);
    ASSERT_EQ(put(sdInParaBegin), 0);
}

void settingsAndFormatPending() {
    ASSERT_EQ(put(sdInParaBegin), 0);
    ASSERT_EQ(putValue(sdInSetWord301, 5), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 9), 0);
}

void characterStyleBegun() {
    defineCharStyle();
    ASSERT_EQ(put(sdInParaBegin), 0);
    ASSERT_EQ(putValue(sdInCharStyleRef, kCharStyle), 0);
}

void characterStyleEnded() {
    characterStyleBegun();
    ASSERT_EQ(putTextByte('x'), 0);
    ASSERT_EQ(putValue(sdInCharStyleEnd, kCharStyle), 0);
}

const TextSetup kTextSetups[] = {
    {"ParagraphAtLevelZero", paragraphAtLevelZero, sdOutBaseCharFormat},
    {"ParagraphInNestedGroup", paragraphInNestedGroup, sdOutBaseCharFormat},
    {"SettingsAndFormatPending", settingsAndFormatPending, sdOutDocSettings},
    {"CharacterStyleBegun", characterStyleBegun, sdOutCharStyleBegin},
    {"CharacterStyleEnded", characterStyleEnded, sdOutCharStyleEnd},
};

void PrintTo(const TextSetup &setup, std::ostream *os) { *os << setup.name; }

class TextPutPath : public EnginePass, public ::testing::WithParamInterface<TextSetup> {};

TEST_P(TextPutPath, TenThousandTextPutsMakeNoSystemCall) {
    GetParam().begin();
    ASSERT_FALSE(HasFatalFailure());
    drain(); // what the setup wrote is not part of the count

    constexpr int kPuts = 10000;
    constexpr int kDrainEvery = 1499; // drains fall inside text records
    SystemCalls made;
    Records delivered;
    int refused = 0;
    for (int i = 0; i < kPuts; ++i) {
        made += callsDuring([&] { refused += putTextByte(textByte(i)) != 0; });
        if ((i + 1) % kDrainEvery == 0) {
            for (Record &r : drain()) delivered.push_back(std::move(r));
        }
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(made, SystemCalls{});

    // The puts did their work: the first wrote what the setup left owed,
    // before any text, and every byte came out, in order.
    ASSERT_EQ(put(sdInParaEnd), 0);
    for (Record &r : drain()) delivered.push_back(std::move(r));
    bool owedBeforeText = false;
    for (const Record &r : delivered) {
        if (r.type == sdOutText) break;
        owedBeforeText |= r.type == GetParam().owedRecord;
    }
    EXPECT_TRUE(owedBeforeText) << "record " << GetParam().owedRecord;
    std::string text;
    for (const Record &r : delivered) {
        if (r.type == sdOutText) text.append(r.payload.begin(), r.payload.end());
    }
    std::string expected;
    for (int i = 0; i < kPuts; ++i) expected.push_back(static_cast<char>(textByte(i)));
    EXPECT_EQ(text, expected);
}

INSTANTIATE_TEST_SUITE_P(Setups, TextPutPath, ::testing::ValuesIn(kTextSetups),
                         [](const auto &p) { return std::string(p.param.name); });

// ------------------------------------------------- format puts and lists

// Appending one record to a level's list reads the list's length for its
// 32767-byte limit (one lock), and the append itself reads the old length
// (one lock), grows the block when its room is used up (it doubles, so the
// first three records of 8 bytes each grow it) and stores the new length and
// the record (one lock).  The text after it writes only into the window.
constexpr int32_t kLocksPerListRecord = 3;
constexpr int32_t kListRecordBytes = 4 + 4; // header and a 4-byte value

struct FormatCase {
    const char *name;
    void (*setup)();
    std::vector<int16_t> formatPuts; // each with a 4-byte value, then text
    int textPutsBefore;              // text put before the format puts
    SystemCalls expected;
    int32_t listBytes; // the level's list afterwards; -1: the level has none
};

void beginParagraph() { ASSERT_EQ(put(sdInParaBegin), 0); }
void endedParagraph() {
    ASSERT_EQ(put(sdInParaBegin), 0);
    ASSERT_EQ(put(sdInParaEnd), 0);
}
void groupWithoutParagraph() { ASSERT_EQ(putValue(sdInGroupBegin, 7), 0); }
void nothing() {}

const FormatCase kFormatCases[] = {
    {"OneFormatPutInAParagraph", beginParagraph, {sdInCharWord102}, 0,
     calls({{sdFaultResize, 1}, {sdFaultLock, kLocksPerListRecord}}), kListRecordBytes},
    {"OneFormatPutBetweenText", beginParagraph, {sdInCharSetBits}, 40,
     calls({{sdFaultResize, 1}, {sdFaultLock, kLocksPerListRecord}}), kListRecordBytes},
    {"ThreeFormatPutsGrowTheListThreeTimes", beginParagraph,
     {sdInCharWord102, sdInCharColour107, sdInCharByte114}, 0,
     calls({{sdFaultResize, 3}, {sdFaultLock, 3 * kLocksPerListRecord}}), 3 * kListRecordBytes},
    // Open gives level 0 its list before any paragraph.
    {"LevelZeroRightAfterOpen", nothing, {sdInCharWord106}, 0,
     calls({{sdFaultResize, 1}, {sdFaultLock, kLocksPerListRecord}}), kListRecordBytes},
    {"AfterTheParagraphEnded", endedParagraph, {sdInCharWord102}, 0, SystemCalls{}, -1},
    {"GroupLevelWithoutAParagraph", groupWithoutParagraph, {sdInCharWord102}, 0, SystemCalls{},
     -1},
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class FormatPutPath : public EnginePass, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatPutPath, GrowsTheLevelListByItsRecordAndNothingElse) {
    const FormatCase &c = GetParam();
    c.setup();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < c.textPutsBefore; ++i) ASSERT_EQ(putTextByte('a'), 0);

    int refused = 0;
    const SystemCalls made = callsDuring([&] {
        int32_t value = 1;
        for (int16_t type : c.formatPuts) refused += putValue(type, value++) != 0;
        for (int i = 0; i < 200; ++i) refused += putTextByte('b') != 0;
    });
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(made, c.expected);

    const MemBlock list = sdLibraryContext.levelList[static_cast<size_t>(sdLibraryContext.currentLevel)];
    if (c.listBytes < 0) {
        EXPECT_EQ(list, nullptr);
    } else {
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(sdMemLength(list), c.listBytes);
    }
    // The text after the change came out behind the new format (the marker
    // flushes it).
    ASSERT_EQ(put(sdInMarker1201), 0);
    const Records records = drain();
    ASSERT_GE(records.size(), 4u);
    const auto last = records.end() - 4;
    EXPECT_EQ(last[0].type, sdOutBaseCharFormat);
    EXPECT_EQ(last[1].type, sdOutCharFormat);
    EXPECT_EQ(last[2], textRecord(std::string(200, 'b')));
    EXPECT_EQ(last[3], rec(sdOutMarker1201));
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatPutPath, ::testing::ValuesIn(kFormatCases),
                         [](const auto &p) { return std::string(p.param.name); });

// The counters this file relies on see the engine's calls: a paragraph
// begin gives its level an empty list.  Paragraphs follow one another, so
// only the first of a pass makes a block (one allocation, and the lock that
// stores its length) where its level has none; every later one empties the
// block of the list before it (the lock that stores its length alone),
// whichever level that list was at.
class HotPathCounters : public EnginePass {};

TEST_F(HotPathCounters, ParagraphBeginGivesItsLevelAListAndNothingMore) {
    // Open gave level 0 a list already.
    EXPECT_EQ(callsDuring([] { ASSERT_EQ(put(sdInParaBegin), 0); }), calls({{sdFaultLock, 1}}));
    EXPECT_EQ(callsDuring([] { ASSERT_EQ(put(sdInParaEnd), 0); }), SystemCalls{});
    ASSERT_EQ(putValue(sdInGroupBegin, 7), 0);
    EXPECT_EQ(callsDuring([] { ASSERT_EQ(put(sdInParaBegin), 0); }), calls({{sdFaultLock, 1}}));
    // A second open paragraph, at another level, finds no block to reuse.
    ASSERT_EQ(putValue(sdInGroupBegin, 7), 0);
    EXPECT_EQ(callsDuring([] { ASSERT_EQ(put(sdInParaBegin), 0); }),
              calls({{sdFaultAlloc, 1}, {sdFaultLock, 1}}));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(put(sdInParaEnd), 0);
        ASSERT_EQ(putValue(sdInCharWord102, i), 0);
        drain(); // the window never fills: no spool in the count
        EXPECT_EQ(callsDuring([] { ASSERT_EQ(put(sdInParaBegin), 0); }), calls({{sdFaultLock, 1}}));
    }
}

} // namespace
} // namespace sdtest
