// The writer's structure on documents too big or too odd for the engine
// harness: records are handed to the writer directly, as SDMGET would hand
// them out, so tables of many thousand rows and megabytes of notes run in a
// moment.  Every page must still parse strictly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/record_convention.h"
#include "html/html_writer.h"
#include "html_harness.h"
#include "qvsdm.h"

namespace htmltest {
namespace {

class Sink final : public qvsdm::io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

// Output records straight into a writer.
class Records {
public:
    Records() : writer_(sink_) {}

    template <typename T> void record(int16_t type, const T &value) {
        ok_ &= writer_.consume(type, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(&value),
                                                              sizeof value));
    }
    void group(int16_t type, int16_t kind) { record(type, kind); }
    void text(std::string_view bytes) {
        ok_ &= writer_.consume(sdOutText, std::span<const uint8_t>(
                                              reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    }
    void paragraph(std::string_view content, bool inTable = false, int16_t rightTabAt = 0) {
        group(sdOutGroupBegin, sdGroupParagraph);
        SdParaFormat format{};
        format.word206 = 1000;
        if (inTable) format.bytes218[0] = static_cast<char>(conv::kInTable);
        if (rightTabAt > 0) {
            format.tabCount = 1;
            format.tabs[0].position = rightTabAt;
            format.tabs[0].tabWord = conv::kTabRight;
        }
        record(sdOutParaFormat, format);
        record(sdOutParaFormat, format);
        // Text records hold at most 256 bytes.
        for (size_t at = 0; at < content.size(); at += 256) text(content.substr(at, 256));
        group(sdOutGroupEnd, sdGroupParagraph);
    }
    void event(int16_t kind, int16_t depth = 0, int32_t a = 0, std::string_view text = {}) {
        conv::StructureEvent e{};
        e.kind = kind;
        e.depth = depth;
        e.a = a;
        if (!text.empty()) std::memcpy(e.text, text.data(), std::min(text.size(), sizeof e.text - 1));
        record(sdOutPass1200, e);
    }
    void row(int16_t kind, const conv::RowDefinition &def, int16_t depth = 1) {
        conv::RowEvent e{};
        e.kind = kind;
        e.depth = depth;
        e.row = def;
        record(sdOutPass1300, e);
    }
    void cell(std::string_view content, int16_t depth = 1) {
        paragraph(content, true);
        event(conv::kEventCellEnd, depth);
    }
    // The page, after finish(); false when the writer reported a failure.
    bool finish() { return writer_.finish() && ok_; }
    const std::string &html() const { return sink_.text; }

private:
    Sink sink_;
    qvsdm::html::HtmlWriter writer_;
    bool ok_ = true;
};

size_t count(const std::string &text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The columns each row of the first table spans: its cells' colspans added.
std::vector<int> rowWidths(const std::string &html) {
    std::vector<int> widths;
    size_t at = 0;
    while ((at = html.find("<tr", at)) != std::string::npos) {
        size_t end = html.find("</tr>", at);
        int width = 0;
        for (size_t td = html.find("<td", at); td < end; td = html.find("<td", td + 3)) {
            size_t close = html.find('>', td);
            std::string tag = html.substr(td, close - td);
            size_t span = tag.find("colspan=\"");
            width += span == std::string::npos ? 1 : std::atoi(tag.c_str() + span + 9);
        }
        widths.push_back(width);
        at = end;
    }
    return widths;
}

struct GridRow {
    std::vector<int16_t> boundaries; // the cells' right boundaries
    int16_t left = 0;                // the row's left edge
};
struct GridCase {
    const char *name;
    std::vector<GridRow> rows;
    int columns;
};

TEST(TableGrid, EveryRowSpansTheUnionOfAllBoundaries) {
    const std::vector<GridCase> cases = {
        {"a boundary only the second row has", {{{3000, 6000}}, {{2000, 6000}}}, 3},
        {"rows each splitting elsewhere",
         {{{1000, 4000, 6000}}, {{2000, 5000, 6000}}, {{3000, 6000}}}, 6},
        {"a later row splitting the first", {{{4000}}, {{2000, 4000}}, {{1000, 4000}}}, 3},
        // The second row starts where the first's first cell ends.
        {"a row starting further right", {{{1000, 4000}}, {{2000, 4000}, 1000}}, 3},
        {"a row starting inside another's cell", {{{1000, 4000}}, {{4000}, 1500}}, 2},
        {"rows starting left of the origin", {{{1000, 4000}, -108}, {{2000, 4000}, -200}}, 3},
        // Boundaries a rounding apart are one column edge, not a sliver.
        {"boundaries a few twips apart", {{{1000, 4000}}, {{1012, 3990}}, {{995, 2000, 4010}}}, 3},
        {"one wide cell over many", {{{6000}}, {{1000, 2000, 3000, 4000, 5000, 6000}}}, 6},
    };
    for (const GridCase &c : cases) {
        SCOPED_TRACE(c.name);
        Records r;
        r.event(conv::kEventTableBegin, 1);
        for (const GridRow &row : c.rows) {
            const std::vector<int16_t> &boundaries = row.boundaries;
            conv::RowDefinition def{};
            def.left = row.left;
            for (int16_t b : boundaries) {
                def.cells[def.cellCount].rightBoundary = b;
                def.cells[def.cellCount++].shading = conv::kNoBackground;
            }
            r.row(conv::kEventRowBegin, def);
            for (size_t i = 0; i < boundaries.size(); ++i) r.cell("x");
            r.row(conv::kEventRowEnd, def);
        }
        r.event(conv::kEventTableEnd, 1);
        ASSERT_TRUE(r.finish());
        EXPECT_EQ(check(r.html()), "");
        std::vector<int> widths = rowWidths(r.html());
        ASSERT_EQ(widths.size(), c.rows.size());
        for (int width : widths) EXPECT_EQ(width, c.columns) << r.html();
    }
}

// Rows wider than 32767 twips: the row events hold the boundaries cut, the
// WideRow event after them whole.  The grid keeps every column apart, from
// a definition completed at the row's begin or at its end; a WideRow that
// does not fit the row before it changes nothing.
TEST(TableGrid, WideRowsKeepEveryColumn) {
    auto rowOf = [](std::initializer_list<int32_t> whole, conv::RowDefinition &cut, conv::WideRow &wide) {
        cut = conv::RowDefinition{};
        wide = conv::WideRow{};
        for (int32_t b : whole) {
            cut.cells[cut.cellCount].rightBoundary = static_cast<int16_t>(std::min(b, 32767));
            cut.cells[cut.cellCount].shading = conv::kNoBackground;
            wide.rightBoundaries[cut.cellCount++] = b;
        }
    };
    auto wideEvent = [](Records &r, int16_t after, const conv::WideRow &wide) {
        conv::StructureEvent e{};
        e.kind = conv::kEventWideRow;
        e.depth = 1;
        e.a = after;
        e.wideRow = wide;
        r.record(sdOutPass1200, e);
    };
    Records r;
    conv::RowDefinition cut{};
    conv::WideRow wide{};
    r.event(conv::kEventTableBegin, 1);
    rowOf({10000, 30000, 40000, 50000}, cut, wide);
    r.row(conv::kEventRowBegin, cut);
    wideEvent(r, conv::kEventRowBegin, wide);
    for (int i = 0; i < 4; ++i) r.cell("a");
    r.row(conv::kEventRowEnd, cut);
    wideEvent(r, conv::kEventRowEnd, wide);
    // Completed at its begin only: the row ends with the next one.
    rowOf({20000, 50000}, cut, wide);
    r.row(conv::kEventRowBegin, cut);
    wideEvent(r, conv::kEventRowBegin, wide);
    r.cell("b");
    r.cell("b");
    rowOf({10000, 30000}, cut, wide);
    r.row(conv::kEventRowBegin, cut);
    r.cell("c");
    r.cell("c");
    r.row(conv::kEventRowEnd, cut);
    rowOf({1, 2}, cut, wide);
    wideEvent(r, conv::kEventRowEnd, wide); // values the row does not have
    r.event(conv::kEventTableEnd, 1);
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(check(r.html()), "");
    EXPECT_EQ(rowWidths(r.html()), (std::vector<int>{5, 5, 3})) << r.html();
    // 10000 twips are 500 pt: three cells of the first row, one of the last.
    EXPECT_EQ(count(r.html(), "<td style=\"width:500pt\">"), 4u) << r.html();
    EXPECT_NE(r.html().find("<tr><td colspan=\"2\" style=\"width:1000pt\"><p>b</p>\n"
                            "</td><td colspan=\"3\" style=\"width:1500pt\"><p>b</p>"),
              std::string::npos)
        << r.html();
}

conv::RowDefinition mergedRow(uint8_t firstFlags) {
    conv::RowDefinition def{};
    def.cellCount = 2;
    def.cells[0] = {1440, firstFlags, 0, conv::kNoBackground};
    def.cells[1] = {2880, 0, 0, conv::kNoBackground};
    return def;
}

// A merge running down many rows: far more than a table holds in memory,
// so the rows go through the store's file; nothing may be cut or lost.
TEST(TableMerges, LongVerticalMergeKeepsEveryRow) {
    constexpr int kRows = 30000;
    Records r;
    r.event(conv::kEventTableBegin, 1);
    for (int i = 0; i < kRows; ++i) {
        conv::RowDefinition def = mergedRow(i == 0 ? conv::kCellVMergeFirst : conv::kCellVMerged);
        r.row(conv::kEventRowBegin, def);
        r.cell(i == 0 ? "first" : "");
        r.cell("row " + std::to_string(i) + std::string(300, '.')); // 9 MB in all
        r.row(conv::kEventRowEnd, def);
    }
    r.event(conv::kEventTableEnd, 1);
    r.paragraph("after");
    ASSERT_TRUE(r.finish());
    const std::string &html = r.html();
    EXPECT_NE(html.find("<td rowspan=\"30000\" style=\"width:72pt\"><p>first</p>"), std::string::npos);
    EXPECT_EQ(count(html, "<tr>"), static_cast<size_t>(kRows));
    EXPECT_EQ(count(html, "<td"), static_cast<size_t>(kRows + 1));
    for (int i : {1, 12345, kRows - 1})
        EXPECT_NE(html.find("<p>row " + std::to_string(i) + "."), std::string::npos) << i;
    EXPECT_NE(html.find("</table>\n<p>after</p>"), std::string::npos);
}

TEST(TableMerges, ContinuationWithNothingAboveIsACellOfItsOwn) {
    Records r;
    r.event(conv::kEventTableBegin, 1);
    conv::RowDefinition def = mergedRow(conv::kCellVMerged);
    r.row(conv::kEventRowBegin, def);
    r.cell("kept");
    r.cell("b");
    r.row(conv::kEventRowEnd, def);
    r.event(conv::kEventTableEnd, 1);
    ASSERT_TRUE(r.finish());
    EXPECT_NE(r.html().find("<p>kept</p>"), std::string::npos) << r.html();
    EXPECT_EQ(check(r.html()), "");
}

TEST(TableMerges, MergesEndWhereABoundaryMovesAndRestartAfter) {
    Records r;
    r.event(conv::kEventTableBegin, 1);
    auto row = [&](conv::RowDefinition def, const char *first) {
        r.row(conv::kEventRowBegin, def);
        r.cell(first);
        r.cell("x");
        r.row(conv::kEventRowEnd, def);
    };
    row(mergedRow(conv::kCellVMergeFirst), "A");
    row(mergedRow(conv::kCellVMerged), "");
    row(mergedRow(0), "plain");
    row(mergedRow(conv::kCellVMergeFirst), "B");
    row(mergedRow(conv::kCellVMerged), "");
    row(mergedRow(conv::kCellVMerged), "");
    r.event(conv::kEventTableEnd, 1);
    ASSERT_TRUE(r.finish());
    const std::string &html = r.html();
    EXPECT_NE(html.find("<td rowspan=\"2\" style=\"width:72pt\"><p>A</p>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td rowspan=\"3\" style=\"width:72pt\"><p>B</p>"), std::string::npos) << html;
    EXPECT_EQ(count(html, "<td"), 9u); // two cells a row, one where the first is covered
    EXPECT_EQ(check(html), "");
}

// One cell holding megabytes: the cell passes its content on as it grows.
TEST(TableContent, OneHugeCellComesOutWhole) {
    Records r;
    r.event(conv::kEventTableBegin, 1);
    conv::RowDefinition def = mergedRow(0);
    def.cellCount = 1;
    r.row(conv::kEventRowBegin, def);
    const std::string line(1000, 'w');
    for (int i = 0; i < 3000; ++i) r.paragraph(line, true);
    r.event(conv::kEventCellEnd, 1);
    r.row(conv::kEventRowEnd, def);
    r.event(conv::kEventTableEnd, 1);
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(count(r.html(), "<p>" + line + "</p>"), 3000u);
    EXPECT_NE(r.html().find("</p>\n</td></tr>\n</table>"), std::string::npos);
}

// A line set flush right at its last tab is rewritten when its paragraph
// ends: a cell or a note holding one keeps it whole until then, however
// much comes before it.
TEST(TableContent, ALongRightTabLineInACellOrANoteStaysWhole) {
    std::string line;
    for (int i = 0; i < 3000; ++i) line += "entry " + std::to_string(i) + "\t";
    line += "page";
    Records r;
    r.event(conv::kEventTableBegin, 1);
    conv::RowDefinition def = mergedRow(0);
    def.cellCount = 1;
    r.row(conv::kEventRowBegin, def);
    r.paragraph(line, true, 5000);
    r.event(conv::kEventCellEnd, 1);
    r.row(conv::kEventRowEnd, def);
    r.event(conv::kEventTableEnd, 1);
    r.group(sdOutGroupBegin, sdGroupParagraph);
    r.text("x");
    r.event(conv::kEventNoteBegin, 0, 1);
    r.paragraph(line, false, 5000);
    r.event(conv::kEventNoteEnd);
    r.group(sdOutGroupEnd, sdGroupParagraph);
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(count(r.html(), "<span class=\"tabline\">"), 2u);
    EXPECT_EQ(count(r.html(), "<span class=\"tabseg\">page</span></span>"), 2u);
    EXPECT_EQ(check(r.html()), "");
}

TEST(Notes, ANoteInsideANoteFollowsItAndBothParse) {
    Records r;
    r.group(sdOutGroupBegin, sdGroupParagraph);
    r.text("x");
    r.event(conv::kEventNoteBegin, 0, 1);
    r.paragraph("outer");
    r.group(sdOutGroupBegin, sdGroupParagraph);
    r.text("a");
    r.event(conv::kEventNoteBegin, 0, 1);
    r.paragraph("inner");
    r.event(conv::kEventNoteEnd);
    r.text(" after");
    r.group(sdOutGroupEnd, sdGroupParagraph);
    r.event(conv::kEventNoteEnd);
    r.group(sdOutGroupEnd, sdGroupParagraph);
    ASSERT_TRUE(r.finish());
    const std::string &html = r.html();
    EXPECT_EQ(check(html), "");
    size_t outer = html.find("<div class=\"note\" id=\"fn1\">");
    size_t outerEnd = html.find("</div>", outer);
    size_t inner = html.find("<div class=\"note\" id=\"fn2\">");
    ASSERT_NE(inner, std::string::npos);
    EXPECT_GT(inner, outerEnd) << html;
    EXPECT_NE(html.find("href=\"#fn2\""), std::string::npos);
}

TEST(Notes, MegabytesOfNotesComeBackInOrder) {
    Records r;
    const std::string text(2000, 'n');
    for (int i = 0; i < 3000; ++i) {
        r.group(sdOutGroupBegin, sdGroupParagraph);
        r.text("t");
        r.event(conv::kEventNoteBegin, 0, 1);
        r.paragraph(std::to_string(i) + text);
        r.event(conv::kEventNoteEnd);
        r.group(sdOutGroupEnd, sdGroupParagraph);
    }
    ASSERT_TRUE(r.finish());
    const std::string &html = r.html();
    EXPECT_EQ(count(html, "<div class=\"note\""), 3000u);
    size_t last = 0;
    for (int i : {0, 1, 1500, 2999}) {
        size_t at = html.find("id=\"fn" + std::to_string(i + 1) + "\">");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_GT(at, last);
        last = at;
    }
}

// Notes beyond memory with no temporary file to go to: the writer says the
// output failed instead of writing a page without them.
TEST(Notes, NoRoomForNotesIsAFailureNotALoss) {
    const char *old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/nonexistent/qvsdm-no-such-folder", 1);
    Records r;
    const std::string text(4000, 'n');
    for (int i = 0; i < 2000; ++i) {
        r.group(sdOutGroupBegin, sdGroupParagraph);
        r.event(conv::kEventNoteBegin, 0, 1);
        r.paragraph(text);
        r.event(conv::kEventNoteEnd);
        r.group(sdOutGroupEnd, sdGroupParagraph);
    }
    bool finished = r.finish();
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_FALSE(finished);
}

TEST(HeadersAndFooters, AHeaderAfterARowIsNotWrittenInsideTheTable) {
    Records r;
    r.event(conv::kEventTableBegin, 1);
    conv::RowDefinition def = mergedRow(0);
    r.row(conv::kEventRowBegin, def);
    r.cell("a");
    r.cell("b");
    r.row(conv::kEventRowEnd, def);
    // No section break before it: a later section's header would drop.
    r.event(conv::kEventHeaderFooterBegin, 0, conv::kHeaderAll);
    r.paragraph("head");
    r.event(conv::kEventHeaderFooterEnd);
    r.row(conv::kEventRowBegin, def);
    r.cell("c");
    r.cell("d");
    r.row(conv::kEventRowEnd, def);
    r.event(conv::kEventTableEnd, 1);
    ASSERT_TRUE(r.finish());
    const std::string &html = r.html();
    EXPECT_EQ(check(html), "");
    size_t header = html.find("<div title=\"header\">");
    ASSERT_NE(header, std::string::npos) << html;
    EXPECT_LT(html.find("</table>"), header) << html;
    EXPECT_NE(html.find("<p>c</p>"), std::string::npos);
}

} // namespace
} // namespace htmltest
