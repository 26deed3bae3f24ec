// Shared fixture of the font tests: a context of its own (no pass open),
// the fault injector disarmed, and a check that nothing leaked.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/context.h"
#include "fonts/font_lists.h"
#include "fonts/font_map.h"
#include "platform/fault_injection.h"
#include "support/font_map_builder.h"

namespace sdtest {

// Byte-for-byte equality of two bodies, described by their words and names.
inline std::string describeBody(const SdFontBody &body) {
    return ::testing::PrintToString(std::vector<int>{body.entryLength, body.mapTable,
                                                     body.fontClass, body.fontGroup,
                                                     body.fontNumber, body.alternates}) +
           " \"" + bodyName(body) + "\"";
}
inline ::testing::AssertionResult sameBody(const SdFontBody &actual, const SdFontBody &expected) {
    if (std::memcmp(&actual, &expected, sizeof actual) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << describeBody(actual) << " is not " << describeBody(expected)
           << " (or differs behind the name)";
}

class FontContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        sdFaultReset();
        liveBlocksAtStart_ = sdFaultLiveBlocks();
        ctx_ = std::make_unique<SdContext>();
    }
    void TearDown() override {
        sdReleaseFontLists(*ctx_);
        sdReleaseFontMap(*ctx_);
        sdFaultReset();
        EXPECT_EQ(sdFaultLiveBlocks(), liveBlocksAtStart_) << "blocks left behind";
    }

    SdContext &ctx() { return *ctx_; }

    int16_t load(const std::vector<FontMapEntry> &entries) {
        return sdLoadFontMap(ctx(), writeFontMap(entries).c_str());
    }

    // Every entry a walk over the cursor reads, in order.
    static std::vector<SdFontBody> walk(SdFontCursor &cursor, int16_t mode) {
        std::vector<SdFontBody> read;
        cursor.nextOffset = 0;
        while (cursor.nextOffset < cursor.end && sdNextFontEntry(cursor, mode))
            read.push_back(cursor.current);
        return read;
    }
    std::vector<std::string> tableNames(int table) {
        std::vector<std::string> names;
        for (const SdFontBody &body : walk(ctx().fontMap.tables[static_cast<size_t>(table)],
                                           sdFontMapMode))
            names.push_back(bodyName(body));
        return names;
    }

private:
    std::unique_ptr<SdContext> ctx_;
    int32_t liveBlocksAtStart_ = 0;
};

} // namespace sdtest
