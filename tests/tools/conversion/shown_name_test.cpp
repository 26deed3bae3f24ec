// File names as messages show them: plain names as they are, anything that
// could forge or garble a line quoted and escaped.
#include "convert/shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qvsdm::convert {
namespace {

TEST(ShownName, EscapesWhatCouldForgeOrGarbleALine) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"letters/report.rtf", "letters/report.rtf"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.rtf", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.rtf"},
        {"", ""},
        {"a\nb.rtf:0: error: x", "'a\\nb.rtf:0: error: x'"},
        {"tab\there\r", "'tab\\there\\r'"},
        {"esc\x1B[2J", "'esc\\x1B[2J'"},
        {"del\x7F", "'del\\x7F'"},
        {"it's", "'it\\'s'"},
        {"back\\slash", "'back\\\\slash'"},
        {"latin\xE9.rtf", "'latin\\xE9.rtf'"},               // not UTF-8
        {"cut\xC3", "'cut\\xC3'"},                           // a sequence cut off
        {"over\xC0\xAF", "'over\\xC0\\xAF'"},                // an overlong '/'
        {"half\xED\xA0\x80", "'half\\xED\\xA0\\x80'"},       // a UTF-16 surrogate
        {"nel\xC2\x85", "'nel\\u{0085}'"},                   // a C1 control
        {"rlo\xE2\x80\xAEtxt.exe", "'rlo\\u{202E}txt.exe'"}, // a direction override
        {"line\xE2\x80\xA8sep", "'line\\u{2028}sep'"},
    };
    for (const auto &c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.shown;
}

} // namespace
} // namespace qvsdm::convert
