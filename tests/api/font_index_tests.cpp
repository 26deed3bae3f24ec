// Font lookups through the exports answer from indexes kept beside the font
// lists; each must give what a walk of the list from its start gives, which
// these tests work out with a walk of their own over the same fonts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault_injection.h"
#include "support/engine_harness.h"

namespace sdtest {
namespace {

struct Font {
    int16_t id;
    std::string name;
    bool alternates;
};

SdFontRecord record(const Font &font) {
    SdFontRecord r{};
    r.fontId = font.id;
    std::snprintf(r.body.name, sizeof r.body.name, "%s", font.name.c_str());
    r.body.entryLength = static_cast<int16_t>(13 + font.name.size());
    r.body.alternates = font.alternates ? 1 : 0;
    return r;
}

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The names of an alternatives list: split at each backslash; a trailing one
// starts no further name.
std::vector<std::string_view> parts(std::string_view list) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t stop = list.find('\\', start);
        if (stop == std::string_view::npos) stop = list.size();
        out.push_back(list.substr(start, stop - start));
        start = stop + 1;
    }
    return out;
}

// A walk of the used list for the first font (of a non-negative id) the
// declared one matches by name; -1 when none does.
int16_t walkByName(const Font &wanted, const std::vector<Font> &used) {
    const std::string_view first = std::string_view(wanted.name).substr(0, wanted.name.find('\\'));
    for (const Font &entry : used) {
        if (entry.id < 0) continue;
        if (!wanted.alternates && !entry.alternates) {
            if (sameName(wanted.name, entry.name)) return entry.id;
            continue;
        }
        for (std::string_view part : parts(entry.name)) {
            if (sameName(first, part)) return entry.id;
        }
    }
    return -1;
}

// The length of the name query 1109 hands back for the first font with the
// id (its first name when it has alternatives), 0 when none has it.
int16_t walkById(int16_t id, const std::vector<Font> &used) {
    for (const Font &entry : used) {
        if (entry.id != id) continue;
        if (!entry.alternates) return static_cast<int16_t>(entry.name.size());
        return static_cast<int16_t>(std::string_view(entry.name).substr(0, entry.name.find('\\')).size());
    }
    return 0;
}

// Passes whose resolver value stops a resolution at the names.  Each used
// list starts with fonts no lookup asks for, enough that the engine indexes
// the list rather than walk it.
class FontIndex : public ::testing::Test {
protected:
    void SetUp() override {
        sdFaultReset();
        ASSERT_NO_FATAL_FAILURE(reopen());
    }
    void reopen() {
        SdOpenRecord open = openRecord(emptyFontMapPath());
        open.fontResolverValue = 1;
        ASSERT_EQ(openPass(open), 0);
        used.clear();
        for (int i = 0; i < 150; ++i) {
            const Font filler{static_cast<int16_t>(20000 + i), "Filler " + std::to_string(i), i % 2 == 0};
            ASSERT_NO_FATAL_FAILURE(use(filler));
        }
    }
    void TearDown() override {
        closePass();
        sdFaultReset();
    }

    void use(const Font &font) {
        const SdFontRecord r = record(font);
        ASSERT_EQ(put(sdInFontUse, &r), 0) << font.name;
        used.push_back(font);
    }
    void declare(const Font &font) {
        SdFontRecord r = record(font);
        ASSERT_EQ(put(sdInFontDeclare, &r), 0) << font.name;
        declared.push_back(font);
    }
    // Every declared font resolves (once, so nothing is cached) as the walk
    // says, and every id looks up as the walk says.
    void expectLookupsAsTheWalk() {
        for (const Font &d : declared) {
            int16_t id = d.id;
            const int16_t want = walkByName(d, used);
            EXPECT_EQ(put(sdInFontResolve, &id), want < 0 ? 0 : want) << d.name;
        }
        declared.clear();
        for (int16_t id = -1; id < 40; ++id) {
            SdFontBody out{};
            int16_t asked = id;
            EXPECT_EQ(SDMQUERY(sdQueryUsedFont, &out, &asked, nullptr),
                      id < 0 ? int16_t{sdErrBadFontId} : walkById(id, used))
                << "id " << id;
        }
    }

    std::vector<Font> used;
    std::vector<Font> declared;
    int16_t nextDeclaredId = 1000;
    void declareAll(std::initializer_list<std::pair<std::string, bool>> names) {
        for (const auto &[name, alternates] : names) declare(Font{nextDeclaredId++, name, alternates});
    }
};

// Names that meet in every way the matching allows: whole names by case,
// alternatives lists (empty names in them, a trailing separator), a
// backslash in a name without alternatives, duplicate and negative ids.
std::vector<Font> trickyFonts() {
    return {
        {1, "Arial", false},         {2, "arial", false},          {-3, "Courier", false},
        {3, "Courier", false},       {4, "Times\\Tms Rmn", true},  {4, "Helvetica", false},
        {5, "Swiss\\Arial\\", true}, {6, "\\Leading", true},       {7, "Back\\Slash", false},
        {8, "A\\\\B", true},         {9, "Symbol", true},          {0, "Zero", false},
        {10, "TIMES", false},        {11, "", false},              {12, "Tms Rmn\\Times", true},
    };
}

TEST_F(FontIndex, ResolutionsAndLookupsAgreeWithAWalk) {
    for (const Font &f : trickyFonts()) ASSERT_NO_FATAL_FAILURE(use(f));
    declareAll({{"ARIAL", false},          {"Courier", false},     {"times", false},
                {"Tms Rmn", false},        {"Times\\Other", true}, {"Swiss", false},
                {"", true},                {"Leading\\x", true},   {"Back", true},
                {"Back\\Slash", false},    {"Slash", true},        {"Slash", false},        {"B", true},
                {"Symbol", false},         {"zero", false},        {"", false},
                {"Helvetica\\Arial", true}, {"Nothing", false},     {"Nothing\\Arial", true}});
    expectLookupsAsTheWalk();
}

// Lookups made between appends: the index takes in what came since.
TEST_F(FontIndex, FontsUsedAfterALookupAreFound) {
    use({1, "First", false});
    declareAll({{"Second", false}});
    expectLookupsAsTheWalk();
    use({2, "Second", false});
    use({1, "Other", false});
    declareAll({{"Second", false}, {"first", false}, {"Other", false}});
    expectLookupsAsTheWalk();
}

TEST_F(FontIndex, FailedAppendIsNotIndexed) {
    use({1, "First", false});
    declareAll({{"First", false}});
    expectLookupsAsTheWalk(); // the index is made
    // Appends until one has to grow the list, and that one fails.
    const int32_t resizes = sdFaultCallCount(sdFaultResize);
    const SdFontRecord lost = record({2, "Lost", false});
    int16_t status = 0;
    for (int i = 0; i < 1000 && status == 0; ++i) {
        sdFaultFailNth(sdFaultResize, 1);
        status = put(sdInFontUse, &lost);
        if (status == 0) used.push_back({2, "Lost", false});
    }
    EXPECT_EQ(status, sdErrNoMemory);
    EXPECT_EQ(sdFaultCallCount(sdFaultResize), resizes + 1);
    sdFaultReset();
    use({3, "Kept", false});
    declareAll({{"Lost", false}, {"Kept", false}, {"First", false}});
    expectLookupsAsTheWalk();
}

// No memory for the index (its id table, then its name table): the lists
// are walked, with the same answers.
TEST_F(FontIndex, WithoutMemoryForTheIndexTheListsAreWalked) {
    for (int32_t nth : {1, 2}) {
        SCOPED_TRACE(nth);
        for (const Font &f : trickyFonts()) ASSERT_NO_FATAL_FAILURE(use(f));
        declareAll({{"ARIAL", false}, {"Tms Rmn", false}, {"Swiss", false}, {"B", true}});
        sdFaultFailNth(sdFaultAlloc, nth);
        expectLookupsAsTheWalk();
        sdFaultReset();
        use({20, "Later", false});
        declareAll({{"later", false}});
        expectLookupsAsTheWalk();
        ASSERT_EQ(closePass(), 0);
        ASSERT_NO_FATAL_FAILURE(reopen());
    }
}

TEST_F(FontIndex, ANewPassFindsNoneOfTheLastOnesFonts) {
    use({1, "Arial", false});
    declareAll({{"Arial", false}});
    expectLookupsAsTheWalk();
    ASSERT_EQ(closePass(), 0);
    ASSERT_NO_FATAL_FAILURE(reopen());
    declareAll({{"Arial", false}});
    expectLookupsAsTheWalk();
    use({2, "Arial", false});
    declareAll({{"Arial", false}});
    expectLookupsAsTheWalk();
}

// Enough fonts and alternatives that the name table grows several times and
// keys share its slots.
TEST_F(FontIndex, ALongListWithLongAlternativesAgreesWithAWalk) {
    for (int i = 0; i < 600; ++i) {
        std::string name;
        const int count = 1 + i % 9;
        for (int k = 0; k < count; ++k) {
            if (k != 0) name += '\\';
            name += (k % 2 == 0 ? "Face" : "face") + std::to_string((i * 7 + k * 13) % 450);
        }
        ASSERT_NO_FATAL_FAILURE(use({static_cast<int16_t>(i % 37), name, i % 4 != 0}));
    }
    for (int i = 0; i < 500; i += 3) {
        declare({nextDeclaredId++, "FACE" + std::to_string(i), i % 2 == 0});
    }
    expectLookupsAsTheWalk();
}

} // namespace
} // namespace sdtest
