// A block that the system refuses to lock must not be taken for an empty or
// missing one: every export that meets a refused lock answers sdErrNoMemory
// instead of a success built on a partial read, and a put's answer becomes
// the pass's sticky error.  Each case fails every lock its export makes, one
// at a time, so the walk, lookup, list read or store it reaches is among them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "styles/style_fixtures.h"
#include "support/engine_harness.h"
#include "support/font_map_builder.h"

namespace sdtest {
namespace {

const FontMapEntry kCourier{.table = 2, .name = "Courier", .mapTable = 2, .fontClass = 1,
                            .fontGroup = 3, .fontNumber = 4};
const FontMapEntry kTimes{.table = 2, .name = "Times", .mapTable = 2, .fontClass = 2,
                          .fontGroup = 5, .fontNumber = 6};

void openWithFonts() {
    ASSERT_EQ(openPass(openRecord(writeFontMap({kTimes, kCourier}))), 0);
}

int16_t putFont(int16_t type, int16_t id, const std::string &name) {
    SdFontRecord record = fontRecord(id, name);
    return SDMPUT(type, &record, nullptr);
}

void declareAndUseFonts() {
    openWithFonts();
    ASSERT_EQ(putFont(sdInFontUse, 7, "Times"), 0);
    ASSERT_EQ(putFont(sdInFontUse, 9, "Courier"), 0);
    ASSERT_EQ(putFont(sdInFontDeclare, 3, "Courier"), 0);
}

// Style 1 sets a paragraph word; style 2, based on it, sets another.
void openWithBasedOnStyles() {
    ASSERT_EQ(openPass(), 0);
    putStyle(styleDefinition(1, kParagraphStyleType), {valuePut(sdInParaWord201, 100)});
    putStyle(styleDefinition(2, kParagraphStyleType, 0, 1), {valuePut(sdInParaAdd203, 3)});
}

struct LockCase {
    const char *name;
    std::function<void()> prepare;
    std::function<int16_t()> call;
    int16_t faultFreeStatus;
    bool isPut;
};

const std::vector<LockCase> &lockCases() {
    static const std::vector<LockCase> cases{
        {"font-table walk: query 1110", openWithFonts,
         [] {
             SdFontBody body = fontBody("COURIER", 2);
             return SDMQUERY(sdQueryNormaliseFont, &body, nullptr, nullptr);
         },
         1, false},
        {"font-table walk: fill of the used list", openWithFonts,
         [] {
             int16_t target = 2;
             int16_t kind = 2;
             return SDMPUT(sdInFontFill, &target, &kind);
         },
         0, true},
        {"style lookup: query 1101", openWithBasedOnStyles,
         [] {
             SdParaFormat para{};
             return styleQuery(sdQueryStyleParaFormat, 1, &para);
         },
         static_cast<int16_t>(sizeof(SdParaFormat)), false},
        {"style lookup: 216", openWithBasedOnStyles,
         [] { return putValue(sdInParaStyleRef, 1); }, 0, true},
        {"record list of a based-on style: 216", openWithBasedOnStyles,
         [] { return putValue(sdInParaStyleRef, 2); }, 0, true},
        {"resolution: 1003", declareAndUseFonts,
         [] {
             int16_t declared = 3;
             return SDMPUT(sdInFontResolve, &declared, nullptr);
         },
         9, true},
    };
    return cases;
}

class LockFailure : public ::testing::Test {
protected:
    void SetUp() override {
        closePass();
        sdFaultReset();
    }
    void TearDown() override {
        sdFaultReset();
        closePass();
    }
};

TEST_F(LockFailure, EveryRefusedLockOfAnExportAnswersNoMemory) {
    for (const LockCase &c : lockCases()) {
        SCOPED_TRACE(c.name);
        c.prepare();
        if (::testing::Test::HasFatalFailure()) return;
        sdFaultReset();
        ASSERT_EQ(c.call(), c.faultFreeStatus) << "without a fault";
        const int32_t locks = sdFaultCallCount(sdFaultLock);
        ASSERT_GT(locks, 0);
        closePass();

        for (int32_t nth = 1; nth <= locks; ++nth) {
            SCOPED_TRACE("lock " + std::to_string(nth) + " of " + std::to_string(locks));
            c.prepare();
            if (::testing::Test::HasFatalFailure()) return;
            sdFaultReset();
            sdFaultFailNth(sdFaultLock, nth);
            EXPECT_EQ(c.call(), sdErrNoMemory);
            sdFaultReset();
            if (c.isPut) {
                Record out;
                EXPECT_EQ(getOne(out), sdErrNoMemory) << "the put's status is not sticky";
            }
            closePass();
        }
    }
}

TEST_F(LockFailure, LaterExportsAnswerAsUsualOnceLocksSucceed) {
    // A query's refused lock leaves no mark on the next query; a put's is
    // kept only as the pass's sticky error.
    openWithFonts();
    SdFontBody expected = fontBody("COURIER", 2);
    ASSERT_EQ(SDMQUERY(sdQueryNormaliseFont, &expected, nullptr, nullptr), 1);
    SdFontBody body = fontBody("COURIER", 2);
    sdFaultFailNth(sdFaultLock, 1);
    EXPECT_EQ(SDMQUERY(sdQueryNormaliseFont, &body, nullptr, nullptr), sdErrNoMemory);
    body = fontBody("COURIER", 2);
    EXPECT_EQ(SDMQUERY(sdQueryNormaliseFont, &body, nullptr, nullptr), 1);
    EXPECT_EQ(bytesOf(body), bytesOf(expected));
    ASSERT_EQ(putValue(sdInGroupBegin, sdGroupParagraph), 0);
    ASSERT_EQ(putValue(sdInGroupEnd, sdGroupParagraph), 0);
}

TEST_F(LockFailure, RefusedLockWhileTheMapLoadsIsAMapReadFailure) {
    const std::string path = writeFontMap({kTimes, kCourier});
    ASSERT_EQ(openPass(openRecord(path)), 0);
    const int32_t locks = sdFaultCallCount(sdFaultLock);
    closePass();

    bool mapFailureSeen = false;
    for (int32_t nth = 1; nth <= locks; ++nth) {
        SCOPED_TRACE("lock " + std::to_string(nth) + " of " + std::to_string(locks));
        sdFaultReset();
        sdFaultFailNth(sdFaultLock, nth);
        const int16_t status = openPass(openRecord(path));
        sdFaultReset();
        EXPECT_TRUE(status == sdErrNoMemory || status == sdErrFontMapRead) << status;
        if (status == sdErrFontMapRead) {
            // The pass stays usable, as after every status of the map.
            mapFailureSeen = true;
            EXPECT_EQ(putValue(sdInGroupBegin, sdGroupParagraph), 0);
            EXPECT_EQ(putValue(sdInGroupEnd, sdGroupParagraph), 0);
        }
        closePass();
    }
    EXPECT_TRUE(mapFailureSeen);
}

} // namespace
} // namespace sdtest
