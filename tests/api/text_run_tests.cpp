// A run of text compares the character formats once, at its first byte; the
// bytes after it take a quicker way until some other put comes.  Each script
// here is put twice: as it is, and with every text byte sent the full way
// (the engine told before each that nothing is settled).  Both must give the
// same stream.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/context.h"
#include "support/engine_harness.h"

namespace sdtest {
namespace {

struct Step {
    enum Kind { text, number, bare, style } kind;
    int16_t type = 0;
    int32_t value = 0;
    std::string bytes;
};

Step textOf(std::string bytes) { return Step{Step::text, sdInText, 0, std::move(bytes)}; }
Step valueOf(int16_t type, int32_t v) { return Step{Step::number, type, v, {}}; }
Step bareOf(int16_t type) { return Step{Step::bare, type, 0, {}}; }
// A whole style definition group: id in value, type 1 (character) or 2.
Step styleOf(int16_t id, int16_t styleType) { return Step{Step::style, styleType, id, {}}; }

void putStyle(int16_t id, int16_t styleType) {
    ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = styleType;
    ASSERT_EQ(put(sdInStyleDefine, &d), 0);
    ASSERT_EQ(putValue(styleType == 1 ? sdInCharWord103 : sdInParaWord201, 300 + id), 0);
    ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
}

void putScript(const std::vector<Step> &script, bool everyByteTheFullWay) {
    for (const Step &s : script) {
        switch (s.kind) {
        case Step::text:
            for (char c : s.bytes) {
                if (everyByteTheFullWay) sdLibraryContext.charFormatSettled = 0;
                const uint8_t payload[2] = {static_cast<uint8_t>(c), 0};
                ASSERT_EQ(put(sdInText, payload), 0);
            }
            break;
        case Step::number: ASSERT_EQ(putValue(s.type, s.value), 0) << s.type; break;
        case Step::bare: ASSERT_EQ(put(s.type), 0) << s.type; break;
        case Step::style: ASSERT_NO_FATAL_FAILURE(putStyle(static_cast<int16_t>(s.value), s.type)); break;
        }
    }
    ASSERT_EQ(put(sdInMarker1201), 0); // writes the text still held
}

struct Script {
    const char *name;
    std::vector<Step> steps;
};

class TextRun : public ::testing::TestWithParam<Script> {};

TEST_P(TextRun, GivesTheStreamEveryByteTheFullWayGives) {
    Records streams[2];
    for (int full = 0; full < 2; ++full) {
        ASSERT_EQ(openPass(), 0);
        putScript(GetParam().steps, full == 1);
        streams[full] = drain();
        ASSERT_EQ(closePass(), 0);
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(streams[0], streams[1]);
    EXPECT_FALSE(streams[0].empty());
}

const std::string k300(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Scripts, TextRun,
    ::testing::Values(
        Script{"formatChangeInsideARun",
               {bareOf(sdInParaBegin), textOf("ab"), valueOf(sdInCharWord102, 3), textOf("cd"),
                valueOf(sdInCharSetBits, 1), textOf("ef"), bareOf(sdInParaEnd)}},
        Script{"formatPutThatChangesNothing",
               {bareOf(sdInParaBegin), textOf("ab"), valueOf(sdInCharClearBits, 4), textOf("cd"),
                bareOf(sdInParaEnd)}},
        Script{"settingsBetweenBytes",
               {textOf("ab"), valueOf(sdInSetWord301, 9), textOf("cd"), bareOf(sdInSetFlag0), textOf("e")}},
        Script{"groupsAroundText",
               {bareOf(sdInParaBegin), textOf("ab"), valueOf(sdInGroupBegin, 7), valueOf(sdInCharWord106, 2),
                textOf("cd"), valueOf(sdInGroupEnd, 7), textOf("ef"), bareOf(sdInParaEnd)}},
        Script{"paragraphsOneAfterAnother",
               {bareOf(sdInParaBegin), valueOf(sdInCharWord102, 1), textOf("ab"), bareOf(sdInParaEnd),
                bareOf(sdInParaBegin), textOf("cd"), bareOf(sdInParaEnd), textOf("e")}},
        Script{"characterStyleBeginAndEnd",
               {styleOf(4, 1), bareOf(sdInParaBegin), textOf("ab"), valueOf(sdInCharStyleRef, 4),
                textOf("cd"), valueOf(sdInCharStyleEnd, 4), textOf("ef"), bareOf(sdInParaEnd)}},
        Script{"paragraphStyleAfterText",
               {styleOf(5, 2), bareOf(sdInParaBegin), textOf("ab"), valueOf(sdInParaStyleRef, 5),
                textOf("cd"), bareOf(sdInParaEnd)}},
        Script{"textRunPastTheBufferEdge",
               {bareOf(sdInParaBegin), textOf(k300), valueOf(sdInCharWord103, 200), textOf(k300),
                bareOf(sdInParaEnd)}},
        Script{"markersBetweenBytes",
               {textOf("ab"), bareOf(sdInMarker108), textOf("cd"), bareOf(sdInMarker1202), textOf("e")}}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
} // namespace sdtest
