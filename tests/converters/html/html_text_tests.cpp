// The output pieces that must hold whatever the document says: escaping,
// UTF-8 repair, link targets, ids, font names, comments, base64, lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "html/html_text.h"

namespace qvsdm::html {
namespace {

struct TextCase {
    const char *name;
    std::string input;
    std::string expected;
};

class EscapeTest : public testing::TestWithParam<TextCase> {};

TEST_P(EscapeTest, WritesSafeValidText) {
    std::string out;
    appendEscaped(out, GetParam().input);
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTest,
    testing::Values(
        TextCase{"Markup", "<script>a&b</script>", "&lt;script&gt;a&amp;b&lt;/script&gt;"},
        TextCase{"Quotes", "\"x\" 'y'", "&quot;x&quot; &#39;y&#39;"},
        TextCase{"ValidMultiByte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        TextCase{"LoneContinuation", "a\x80z", "a\xEF\xBF\xBDz"},
        TextCase{"TruncatedAtEnd", "a\xE2\x82", "a\xEF\xBF\xBD"},
        TextCase{"Overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"Surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"Controls", std::string("a\x01\x7F\x00z", 5), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
        TextCase{"C1Control", "\xC2\x85", "\xEF\xBF\xBD"},
        TextCase{"NonCharacter", "\xEF\xBF\xBE", "\xEF\xBF\xBD"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(CompletePrefix, HoldsBackOnlyACutSequence) {
    EXPECT_EQ(completePrefixLength("abc"), 3u);
    EXPECT_EQ(completePrefixLength("ab\xC3"), 2u);
    EXPECT_EQ(completePrefixLength("ab\xE2\x82"), 2u);
    EXPECT_EQ(completePrefixLength("ab\xF0\x9F\x98"), 2u);
    EXPECT_EQ(completePrefixLength("ab\xF0\x9F\x98\x80"), 6u);
    EXPECT_EQ(completePrefixLength("ab\xC3\xA9"), 4u);
    // Stray continuation bytes are not held: the repair replaces them.
    EXPECT_EQ(completePrefixLength("ab\x80\x80\x80"), 5u);
    EXPECT_EQ(completePrefixLength(""), 0u);
}

struct HrefCase {
    const char *name;
    std::string target;
    std::string expected; // "" no link
};

class HrefTest : public testing::TestWithParam<HrefCase> {};

TEST_P(HrefTest, AllowsOnlyWebMailAndRelativeTargets) {
    EXPECT_EQ(safeHref(GetParam().target), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HrefTest,
    testing::Values(HrefCase{"Http", "http://example.org/a?b=1", "http://example.org/a?b=1"},
                    HrefCase{"HttpsUpper", "HTTPS://example.org", "HTTPS://example.org"},
                    HrefCase{"Mailto", "mailto:a@b.c", "mailto:a@b.c"},
                    HrefCase{"Relative", "docs/page.html#x", "docs/page.html#x"},
                    HrefCase{"RelativeWithColonLater", "a/b:c", "a/b:c"},
                    HrefCase{"Fragment", "#Chapter 1", "#Chapter_201"},
                    HrefCase{"TrimmedSpaces", "  http://x.org  ", "http://x.org"},
                    HrefCase{"Javascript", "javascript:alert(1)", ""},
                    HrefCase{"JavascriptMixedCase", "JaVaScRiPt:alert(1)", ""},
                    HrefCase{"JavascriptWithTab", "java\tscript:alert(1)", ""},
                    HrefCase{"JavascriptWithNewline", "java\nscript:alert(1)", ""},
                    HrefCase{"Vbscript", "vbscript:msgbox", ""},
                    HrefCase{"Data", "data:text/html,<script>alert(1)</script>", ""},
                    HrefCase{"File", "file:///etc/passwd", ""},
                    HrefCase{"OtherScheme", "ftp://x.org", ""},
                    HrefCase{"LeadingControl", "\x01javascript:alert(1)", ""},
                    HrefCase{"Empty", "", ""}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(SafeId, KeepsPlainNamesAndEncodesTheRest) {
    EXPECT_EQ(safeId("Intro2.a-b"), "Intro2.a-b");
    EXPECT_EQ(safeId("_Toc1"), "__Toc1");
    EXPECT_EQ(safeId("a b\"<"), "a_20b_22_3C");
    // The writer's own note ids cannot be taken by a bookmark.
    EXPECT_EQ(safeId("fn1"), "bm_fn1");
    EXPECT_EQ(safeId("en1"), "bm_en1");
    EXPECT_EQ(safeId(""), "bm_");
    // Two different names never meet in one id.
    EXPECT_NE(safeId("a b"), safeId("a_20b"));
}

TEST(CssFontName, LeavesNothingThatEndsTheStringOrTheStyle) {
    std::string out;
    ASSERT_TRUE(appendCssFontName(out, "Evil</style><script>\"';{}\\*/&x", '\''));
    EXPECT_EQ(out, "'Evilstylescriptx'");
    out.clear();
    EXPECT_FALSE(appendCssFontName(out, "\"';", '\''));
    EXPECT_EQ(out, "");
    out.clear();
    ASSERT_TRUE(appendCssFontName(out, "Caf\xC3\xA9 \xFF", '"'));
    EXPECT_EQ(out, "\"Caf\xC3\xA9 \xEF\xBF\xBD\"");
}

TEST(CssComment, CannotBeClosedFromInside) {
    std::string out;
    appendCssCommentText(out, "a*/b</style>c");
    EXPECT_EQ(out.find("*/"), std::string::npos);
    EXPECT_EQ(out.find('<'), std::string::npos);
    EXPECT_EQ(out, "a_/b_/style_c");
}

TEST(Base64, PiecesGiveTheSameAsTheWhole) {
    const std::string data = "Many hands make light work.";
    const std::string expected = "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu";
    for (size_t cut1 = 0; cut1 <= data.size(); ++cut1) {
        for (size_t cut2 = cut1; cut2 <= data.size(); cut2 += 5) {
            Base64Stream stream;
            std::string out;
            auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
            stream.feed(out, bytes, cut1);
            stream.feed(out, bytes + cut1, cut2 - cut1);
            stream.feed(out, bytes + cut2, data.size() - cut2);
            stream.finish(out);
            ASSERT_EQ(out, expected) << cut1 << " " << cut2;
        }
    }
    for (auto [input, encoded] : {std::pair{"", ""}, std::pair{"f", "Zg=="}, std::pair{"fo", "Zm8="},
                                  std::pair{"foo", "Zm9v"}}) {
        Base64Stream stream;
        std::string out;
        stream.feed(out, reinterpret_cast<const uint8_t *>(input), std::strlen(input));
        stream.finish(out);
        EXPECT_EQ(out, encoded);
    }
}

TEST(Lengths, PointsAndColours) {
    struct Case { int32_t twips; const char *points; };
    for (Case c : {Case{240, "12pt"}, Case{210, "10.5pt"}, Case{1, "0.05pt"}, Case{-15, "-0.75pt"},
                   Case{0, "0pt"}, Case{32767, "1638.35pt"}, Case{-32768, "-1638.4pt"}}) {
        std::string out;
        appendPoints(out, c.twips);
        EXPECT_EQ(out, c.points) << c.twips;
    }
    std::string colour;
    appendColour(colour, 0x00A1B2C3);
    EXPECT_EQ(colour, "#a1b2c3");
}

} // namespace
} // namespace qvsdm::html
