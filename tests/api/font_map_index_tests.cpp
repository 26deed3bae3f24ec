// Normalisation against the font map answers from an index of each long
// table; the body it gives and its result must be exactly those a walk of
// the tables gives.  Each body here is normalised twice, once with the
// indexes and once with the engine told to walk every table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/context.h"
#include "platform/fault_injection.h"
#include "support/engine_harness.h"
#include "support/font_map_builder.h"

namespace sdtest {
namespace {

// Long tables (so they are indexed) whose names meet in every way the
// matching allows: case, names of lists, the same name in many entries and
// tables, lists whose merge would pass 255 characters.
std::vector<FontMapEntry> mapEntries() {
    std::vector<FontMapEntry> entries;
    for (int16_t table = 1; table <= 6; ++table) {
        for (int i = 0; i < 60; ++i) {
            FontMapEntry e;
            e.table = table;
            e.mapTable = table;
            e.fontClass = static_cast<int16_t>(i % 3);
            e.fontGroup = static_cast<int16_t>(i % 5);
            e.fontNumber = static_cast<int16_t>(table * 100 + i);
            if (i % 4 == 0) {
                e.name = "Face" + std::to_string((i * table) % 23);
            } else {
                e.alternates = 1;
                e.name = "face" + std::to_string(i % 23) + "\\Alt" + std::to_string(i % 7) + "\\" +
                         (i % 3 == 0 ? "FACE" + std::to_string((i + table) % 23) : "Other");
            }
            if (i == 17) e.name = std::string(120, 'L') + "\\Long\\" + std::string(120, 'M');
            entries.push_back(e);
        }
    }
    return entries;
}

std::vector<SdFontBody> bodies() {
    std::vector<SdFontBody> out;
    std::vector<std::string> names = {"Long", "long", "Alt3", "Other", "Missing", "", std::string(130, 'X')};
    for (int i = 0; i < 23; ++i) {
        names.push_back("face" + std::to_string(i));
        names.push_back("FACE" + std::to_string(i));
    }
    for (const std::string &name : names) {
        for (int16_t ownTable : {int16_t{0}, int16_t{2}, int16_t{6}}) {
            out.push_back(fontBody(name, ownTable));
        }
    }
    return out;
}

class FontMapIndex : public ::testing::Test {
protected:
    void SetUp() override {
        sdFaultReset();
        path_ = writeFontMap(mapEntries());
        ASSERT_EQ(openPass(openRecord(path_)), 0);
    }
    void TearDown() override {
        closePass();
        sdFaultReset();
    }
    std::string path_;
};

struct Normalised {
    int16_t result;
    Bytes body;
    bool operator==(const Normalised &) const = default;
};

Normalised normalise(SdFontBody body) {
    const int16_t result = SDMQUERY(sdQueryNormaliseFont, &body, nullptr, nullptr);
    return Normalised{result, bytesOf(body)};
}

TEST_F(FontMapIndex, NormalisesAsAWalkOfTheTables) {
    std::vector<Normalised> indexed;
    for (const SdFontBody &b : bodies()) indexed.push_back(normalise(b));
    for (size_t t = 0; t < sdLibraryContext.fontMap.indexes.size(); ++t) {
        SdMapTableIndex &index = sdLibraryContext.fontMap.indexes[t];
        // Normalisation searches tables 1 to 6, each long enough to be indexed.
        if (t != 0) {
            ASSERT_EQ(index.state, 1) << "table " << t;
        }
        if (index.block != nullptr) {
            sdMemUnlock(index.block);
            sdMemFree(index.block);
        }
        index = SdMapTableIndex{};
        index.state = -1; // walk from now on
    }
    size_t i = 0;
    int matched = 0;
    for (const SdFontBody &b : bodies()) {
        const Normalised walked = normalise(b);
        EXPECT_EQ(indexed[i], walked) << "body " << i;
        matched += walked.result != 0;
        ++i;
    }
    EXPECT_GT(matched, 20);
}

// Without memory for an index, every table is walked, with the same answers.
TEST_F(FontMapIndex, WithoutMemoryForAnIndexTheTablesAreWalked) {
    sdFaultFailNth(sdFaultAlloc, 1);
    const Normalised first = normalise(fontBody("face5", 3));
    sdFaultReset();
    for (size_t t = 1; t < sdLibraryContext.fontMap.indexes.size(); ++t) {
        EXPECT_EQ(sdLibraryContext.fontMap.indexes[t].state, -1) << "table " << t;
    }
    EXPECT_NE(first.result, 0);
    ASSERT_EQ(closePass(), 0);
    ASSERT_EQ(openPass(openRecord(path_)), 0);
    EXPECT_EQ(normalise(fontBody("face5", 3)), first) << "a new pass indexes again";
}

} // namespace
} // namespace sdtest
