// Control word names to keywords: every name the reader knows, and the
// names it must not mistake for one.
#include "rtf/rtf_keywords.h"

#include <gtest/gtest.h>

#include <string>

namespace qvsdm::rtf {
namespace {

TEST(Keywords, KnownNamesFindTheirKeyword) {
    struct Case {
        const char *name;
        Keyword keyword;
    };
    const Case cases[] = {
        {"rtf", Keyword::kRtf},           {"fonttbl", Keyword::kFonttbl},
        {"b", Keyword::kB},               {"u", Keyword::kU},
        {"uc", Keyword::kUc},             {"v", Keyword::kV},
        {"par", Keyword::kPar},           {"pard", Keyword::kPard},
        {"additive", Keyword::kAdditive}, {"zwnj", Keyword::kZwnj},
        {"bin", Keyword::kBin},           {"ls", Keyword::kLs},
        {"ulthdashdd", Keyword::kUlthdashdd}, {"wgrffmtfilter", Keyword::kWgrffmtfilter},
        {"nonesttables", Keyword::kNonesttables},
    };
    for (const Case &c : cases) EXPECT_EQ(lookUpKeyword(c.name), c.keyword) << c.name;
}

TEST(Keywords, OtherNamesAreUnknown) {
    const std::string cases[] = {
        "",      "B",         "Par",    "pa",       "parx",   "pardd", "rtf1", "insrsid",
        "rsid",  "charrsid",  "ul thd", "zwnjz",    "a",      "zz",    "ulthdashddd",
        std::string(32, 'b'), std::string("pa\0", 3), std::string("par\0", 4),
    };
    for (const std::string &name : cases) {
        EXPECT_EQ(lookUpKeyword(name), Keyword::kUnknown) << '"' << name << '"';
    }
}

} // namespace
} // namespace qvsdm::rtf
