// Fields the document gives no result for show the value a reader sees:
// page 1, the page count the document records, the day's date and time,
// the document's own dates and information.  A result the document carries
// always wins.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reader_harness.h"
#include "rtf/rtf_fields.h"

namespace qvsdm::rtf::testing {
namespace {

// 2023-11-14 22:13:20 UTC, the harness's moment for DATE and TIME.
constexpr int64_t kMoment = 1700000000;

std::string textOf(std::string_view body) {
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}"
                      "{\\info{\\title The Title}{\\author Ann Author}{\\nofpages7}{\\nofwords321}"
                      "{\\creatim\\yr2003\\mo4\\dy5\\hr10\\min20}{\\revtim\\yr2004\\mo6\\dy7\\hr13\\min5}}";
    rtf += body;
    rtf += "}";
    RunOptions options;
    options.fieldTime = kMoment;
    const RunResult result = runReader(rtf, options);
    EXPECT_EQ(result.status, 0);
    return result.text;
}

struct FieldCase {
    const char *body;
    const char *text;
};

class FieldWithoutResult : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldWithoutResult, ShowsWhatAReaderSees) {
    EXPECT_EQ(textOf(GetParam().body), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldWithoutResult,
    ::testing::Values(
        FieldCase{"[{\\field{\\*\\fldinst PAGE}}]", "[1]"},
        FieldCase{"[{\\field{\\*\\fldinst { PAGE \\\\* MERGEFORMAT }}{\\fldrslt }}]", "[1]"},
        FieldCase{"[{\\field{\\*\\fldinst PAGE \\\\* ROMAN}}]", "[I]"},
        FieldCase{"[{\\field{\\*\\fldinst NUMPAGES}}]", "[7]"},
        FieldCase{"[{\\field{\\*\\fldinst NUMPAGES \\\\* roman}}]", "[vii]"},
        FieldCase{"[{\\field{\\*\\fldinst NUMWORDS}}]", "[321]"},
        FieldCase{"[{\\field{\\*\\fldinst DATE}}]", "[11/14/2023]"},
        FieldCase{"[{\\field{\\*\\fldinst DATE \\\\@ \"dddd, d MMMM yyyy\"}}]", "[Tuesday, 14 November 2023]"},
        FieldCase{"[{\\field{\\*\\fldinst TIME \\\\@ \"HH:mm:ss\"}}]", "[22:13:20]"},
        FieldCase{"[{\\field{\\*\\fldinst TIME}}]", "[10:13 PM]"},
        FieldCase{"[{\\field{\\*\\fldinst DATE \\\\@ \"dd.MM.yy 'at' h:mm am/pm\"}}]", "[14.11.23 at 10:13 pm]"},
        FieldCase{"[{\\field{\\*\\fldinst CREATEDATE \\\\@ \"MMM d, yyyy\"}}]", "[Apr 5, 2003]"},
        FieldCase{"[{\\field{\\*\\fldinst SAVEDATE}}]", "[6/7/2004 1:05:00 PM]"},
        FieldCase{"[{\\field{\\*\\fldinst PRINTDATE}}]", "[]"}, // the document has no print date
        FieldCase{"[{\\field{\\*\\fldinst AUTHOR \\\\* Upper}}]", "[ANN AUTHOR]"},
        FieldCase{"[{\\field{\\*\\fldinst DOCPROPERTY Title}}]", "[The Title]"},
        FieldCase{"[{\\field{\\*\\fldinst FILENAME}}]", "[]"}, // the reader does not know it
        FieldCase{"[{\\field\\fldlock{\\*\\fldinst PAGE}{\\fldrslt }}]", "[]"}, // locked: as it stands
        FieldCase{"[{\\chpgn} {\\chdate}]", "[1 11/14/2023]"}));

TEST(FieldResults, TheDocumentsResultWins) {
    EXPECT_EQ(textOf("{\\field{\\*\\fldinst PAGE}{\\fldrslt 12}} of "
                     "{\\field{\\*\\fldinst NUMPAGES}{\\fldrslt 30}} on "
                     "{\\field{\\*\\fldinst DATE}{\\fldrslt 1/2/1999}}"),
                  "12 of 30 on 1/2/1999");
}

TEST(FieldResults, ComputedTextTakesTheFieldsFormat) {
    RunOptions options;
    const RunResult result =
        runReader("{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\pard a {\\b{\\field{\\*\\fldinst PAGE}}} b\\par}", options);
    ASSERT_EQ(result.status, 0);
    const std::string lines = joinLines(result.lines);
    EXPECT_NE(lines.find("101 CharFormat attributeBits=0x1 colour107=0x1000000\n100 Text \"1\"\n"),
              std::string::npos)
        << lines;
}

TEST(FieldDates, PicturesOfEveryKind) {
    const FieldDate date{2024, 2, 29, 0, 7, 9};
    EXPECT_EQ(formatFieldDate(date, "d/M/yy"), "29/2/24");
    EXPECT_EQ(formatFieldDate(date, "ddd MMM dd"), "Thu Feb 29");
    EXPECT_EQ(formatFieldDate(date, "h:mm:ss AM/PM"), "12:07:09 AM");
    EXPECT_EQ(formatFieldDate(date, "HH'h'mm"), "00h07");
    EXPECT_EQ(formatFieldDate(date, "'unclosed"), "unclosed");
}

TEST(FieldDates, SourceDateEpochFixesTheClock) {
#if defined(_WIN32)
    _putenv_s("SOURCE_DATE_EPOCH", "86400");
    const FieldDate date = currentFieldDate(-1);
    _putenv_s("SOURCE_DATE_EPOCH", "");
#else
    ::setenv("SOURCE_DATE_EPOCH", "86400", 1);
    const FieldDate date = currentFieldDate(-1);
    ::unsetenv("SOURCE_DATE_EPOCH");
#endif
    EXPECT_EQ(date.year, 1970);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 2);
}

} // namespace
} // namespace qvsdm::rtf::testing
