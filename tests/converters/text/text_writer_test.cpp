// The plain-text writer, fed record streams as the engine hands them out:
// what each construct of the record convention becomes in the text.
#include "common/record_convention.h"
#include "text/text_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qvsdm::text {
namespace {

namespace cv = qvsdm::convention;

struct Record {
    int16_t type;
    std::vector<uint8_t> payload;
};
using Stream = std::vector<Record>;

class StringSink final : public io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        ++writes;
        text.append(bytes);
        return true;
    }
    std::string text;
    int writes = 0;
};

class FailingSink final : public io::ByteSink {
public:
    bool write(std::string_view) override { return false; }
};

template <typename T> std::vector<uint8_t> bytesOf(const T &value) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

Record groupBegin(int16_t kind) { return {sdOutGroupBegin, bytesOf(kind)}; }
Record groupEnd(int16_t kind) { return {sdOutGroupEnd, bytesOf(kind)}; }

SdParaFormat defaultPara() {
    SdParaFormat format{};
    format.word206 = 1000;
    return format;
}

// A paragraph begin as the engine writes it: group, pre-style and current
// formats.
Stream paraBegin(const SdParaFormat &format = defaultPara()) {
    return {groupBegin(sdGroupParagraph), {sdOutPreStyleParaFormat, bytesOf(format)},
            {sdOutParaFormat, bytesOf(format)}};
}

Record text(std::string_view bytes) {
    return {sdOutText, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

Record chars(uint32_t bits) {
    SdCharFormat format{};
    format.word103 = 240;
    format.attributeBits = bits;
    format.colour113 = cv::kNoBackground;
    return {sdOutCharFormat, bytesOf(format)};
}

Record event(int16_t kind, std::string_view eventText = "", int16_t depth = 0, int32_t a = 0) {
    cv::StructureEvent e{};
    e.kind = kind;
    e.depth = depth;
    e.a = a;
    std::memcpy(e.text, eventText.data(), eventText.size());
    return {cv::kStructureRecord, bytesOf(e)};
}

Record listLevel(int32_t list, int32_t level, int16_t format, int16_t startAt) {
    cv::StructureEvent e{};
    e.kind = cv::kEventListLevel;
    e.a = list;
    e.b = level;
    e.listLevel.format = format;
    e.listLevel.startAt = startAt;
    return {cv::kStructureRecord, bytesOf(e)};
}

Record rowEnd(int16_t depth = 1, int16_t cells = 3) {
    cv::RowEvent e{};
    e.kind = cv::kEventRowEnd;
    e.depth = depth;
    e.row.cellCount = cells;
    return {cv::kRowRecord, bytesOf(e)};
}

// A whole paragraph of plain text.
Stream paragraph(std::string_view body, const SdParaFormat &format = defaultPara()) {
    Stream out = paraBegin(format);
    out.push_back(chars(0));
    if (!body.empty()) out.push_back(text(body));
    out.push_back(groupEnd(sdGroupParagraph));
    return out;
}

Stream join(std::initializer_list<Stream> parts) {
    Stream out;
    for (const Stream &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::string written(const Stream &stream) {
    StringSink sink;
    TextWriter writer(sink);
    for (const Record &record : stream)
        EXPECT_TRUE(writer.consume(record.type, record.payload));
    EXPECT_TRUE(writer.finish());
    return sink.text;
}

struct Case {
    const char *name;
    Stream stream;
    std::string expected;
};

void runCases(const std::vector<Case> &cases) {
    for (const Case &c : cases)
        EXPECT_EQ(written(c.stream), c.expected) << c.name;
}

TEST(TextWriter, ParagraphsLinesAndTabs) {
    runCases({
        {"a line a paragraph", join({paragraph("One"), paragraph("Two")}), "One\nTwo\n"},
        {"an empty paragraph is an empty line", join({paragraph("A"), paragraph(""), paragraph("B")}),
         "A\n\nB\n"},
        {"tab kept, line break a new line", paragraph("a\tb \x0B" "c"), "a\tb\nc\n"},
        {"text split over records", join({paraBegin(), {text("Hel"), text("lo")},
                                          {groupEnd(sdGroupParagraph)}}),
         "Hello\n"},
        {"UTF-8 passes through", paragraph("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC\n"},
        {"soft hyphen left out", paragraph("co\xC2\xADop"), "coop\n"},
        {"soft hyphen split over two records",
         join({paraBegin(), {text("co\xC2"), text("\xADop")}, {groupEnd(sdGroupParagraph)}}),
         "coop\n"},
        {"a lead byte at a record's end that is no soft hyphen",
         join({paraBegin(), {text("\xC2"), text("\xA0x")}, {groupEnd(sdGroupParagraph)}}),
         "\xC2\xA0x\n"},
        {"an unfinished last paragraph still ends its line",
         join({paraBegin(), {text("cut")}}), "cut\n"},
    });
}

TEST(TextWriter, HiddenTextHeadersAndStylesAreLeftOut) {
    runCases({
        {"hidden run", join({paraBegin(), {text("a"), chars(cv::kHidden), text("secret"),
                                           chars(cv::kBold), text("b")},
                             {groupEnd(sdGroupParagraph)}}),
         "ab\n"},
        {"a wholly hidden paragraph disappears",
         join({paragraph("x"), paraBegin(), {chars(cv::kHidden), text("gone")},
               {groupEnd(sdGroupParagraph)}, paragraph("y")}),
         "x\ny\n"},
        {"the hidden state returns at a group's end",
         join({paraBegin(), {chars(0), text("a"), groupBegin(40), chars(cv::kHidden), text("h"),
                             groupEnd(40), text("b")},
               {groupEnd(sdGroupParagraph)}}),
         "ab\n"},
        {"header and footer",
         join({{event(cv::kEventHeaderFooterBegin, "", 0, cv::kHeaderAll),
                groupBegin(cv::kGroupHeaderFooter)},
               paragraph("Page header"),
               {groupEnd(cv::kGroupHeaderFooter), event(cv::kEventHeaderFooterEnd)},
               paragraph("Body")}),
         "Body\n"},
        {"a header put without its engine group",
         join({{event(cv::kEventHeaderFooterBegin, "", 0, cv::kFooterAll)}, paragraph("Footer"),
               {event(cv::kEventHeaderFooterEnd)}, paragraph("Body")}),
         "Body\n"},
        {"style definitions",
         join({{groupBegin(sdGroupStyleDefinition), chars(cv::kHidden),
                groupEnd(sdGroupStyleDefinition)},
               paragraph("visible")}),
         "visible\n"},
        {"pictures are nothing",
         join({paraBegin(), {text("a"), event(cv::kEventPictureBegin),
                             {sdOutObject, {0, 0, 0, 0, 2, 0, 'P', 'N'}},
                             event(cv::kEventPictureEnd), text("b")},
               {groupEnd(sdGroupParagraph)}}),
         "ab\n"},
        {"a paragraph of nothing but a picture leaves no line",
         join({paragraph("a"), paraBegin(), {event(cv::kEventPictureBegin),
                                              event(cv::kEventPictureEnd),
                                              groupEnd(sdGroupParagraph)},
               paragraph("b")}),
         "a\nb\n"},
    });
}

TEST(TextWriter, TableCellsAreTabsAndRowsAreLines) {
    SdParaFormat cell = defaultPara();
    cell.bytes218[0] = cv::kInTable;
    auto cellParagraph = [&](std::string_view body) {
        return join({paragraph(body, cell), {event(cv::kEventCellEnd, "", 1)}});
    };
    runCases({
        {"2x3 table",
         join({paragraph("Before"), {event(cv::kEventTableBegin, "", 1)},
               cellParagraph("a1"), cellParagraph("b1"), cellParagraph("c1"), {rowEnd()},
               cellParagraph("a2"), cellParagraph("b2"), cellParagraph("c2"), {rowEnd()},
               {event(cv::kEventTableEnd, "", 1)}, paragraph("After")}),
         "Before\na1\tb1\tc1\na2\tb2\tc2\nAfter\n"},
        {"empty cells keep their columns",
         join({{event(cv::kEventTableBegin, "", 1)}, cellParagraph(""), cellParagraph("b"),
               cellParagraph(""), {rowEnd(), event(cv::kEventTableEnd, "", 1)}}),
         "\tb\t\n"},
        {"a cell's paragraphs run on with a space; tabs and line breaks too",
         join({{event(cv::kEventTableBegin, "", 1)}, paragraph("one", cell),
               paragraph("two\tthree\x0B" "four", cell), {event(cv::kEventCellEnd, "", 1)},
               cellParagraph("x"), {rowEnd(1, 2), event(cv::kEventTableEnd, "", 1)}}),
         "one two three four\tx\n"},
        {"a table whose end never comes ends at the first paragraph outside it",
         join({{event(cv::kEventTableBegin, "", 1)}, cellParagraph("a"), cellParagraph("b"),
               paragraph("After"), paragraph("More")}),
         "a\tb\nAfter\nMore\n"},
        {"a nested table stays in its cell",
         join({{event(cv::kEventTableBegin, "", 1)}, cellParagraph("out"),
               {event(cv::kEventTableBegin, "", 2)}, paragraph("in1", cell),
               {event(cv::kEventCellEnd, "", 2)}, paragraph("in2", cell),
               {event(cv::kEventCellEnd, "", 2), rowEnd(2, 2), event(cv::kEventTableEnd, "", 2),
                event(cv::kEventCellEnd, "", 1), rowEnd(1, 2), event(cv::kEventTableEnd, "", 1)}}),
         "out\tin1 in2\n"},
    });
}

TEST(TextWriter, ListNumbersAndBulletsAreWrittenOut) {
    SdParaFormat item = defaultPara();
    item.word218b = 1;
    SdParaFormat nested = item;
    nested.bytes218[3] = 1;
    auto listItem = [](const SdParaFormat &format, std::string_view number, std::string_view body) {
        return join({paraBegin(format), {event(cv::kEventListText, number), chars(0), text(body),
                                         groupEnd(sdGroupParagraph)}});
    };
    runCases({
        {"numbers with their tab", join({listItem(item, "1.\t", "First"), listItem(item, "2.\t", "Second")}),
         "1. First\n2. Second\n"},
        // The Symbol font's bullet byte read in a text font's code page.
        {"a middle dot is a bullet", listItem(item, "\xC2\xB7\t", "Dot"), "\xE2\x80\xA2 Dot\n"},
        // Symbol-font glyphs come mapped from the reader: a private-use
        // character left is the document's own.
        {"a private-use character stays", listItem(item, "\xEF\x82\xB7\t", "Own"),
         "\xEF\x82\xB7 Own\n"},
        {"a deeper level is indented", join({listItem(item, "1.", "Top"), listItem(nested, "a)", "Sub")}),
         "1. Top\n  a) Sub\n"},
        {"numbers from the list's definition when the document wrote none",
         join({{listLevel(1, 0, cv::kListDecimal, 4)},
               paraBegin(item), {chars(0), text("Four"), groupEnd(sdGroupParagraph)},
               paraBegin(item), {chars(0), text("Five"), groupEnd(sdGroupParagraph)}}),
         "4. Four\n5. Five\n"},
        {"an item without number text is an item all the same, numbered by the list",
         join({{listLevel(1, 0, cv::kListDecimal, 1)}, listItem(item, "1.", "One"),
               paraBegin(item), {chars(0), text("Two"), groupEnd(sdGroupParagraph)},
               paraBegin(item), {chars(0), text("Three"), groupEnd(sdGroupParagraph)}}),
         "1. One\n2. Two\n3. Three\n"},
        {"a hidden number is left out",
         join({paraBegin(item), {chars(cv::kHidden), event(cv::kEventListText, "9."), chars(0),
                                 text("Plain"), groupEnd(sdGroupParagraph)}}),
         "Plain\n"},
    });
}

TEST(TextWriter, NotesAreMarkedInTheTextAndCollectedAtTheEnd) {
    auto note = [](std::string_view mark, std::string_view body) {
        return join({{event(cv::kEventNoteBegin, mark, 0, 1), groupBegin(cv::kGroupNote)},
                     paragraph(body), {groupEnd(cv::kGroupNote), event(cv::kEventNoteEnd)}});
    };
    runCases({
        {"numbered notes",
         join({paraBegin(), {chars(0), text("Text")}, note("", "First note."),
               {text(" more")}, note("", "Second note."), {text(".")},
               {groupEnd(sdGroupParagraph)}, paragraph("Next")}),
         "Text[1] more[2].\nNext\n\n[1] First note.\n[2] Second note.\n"},
        {"a mark of the document's own and a note of two paragraphs",
         join({paraBegin(), {chars(0), text("See")},
               {event(cv::kEventNoteBegin, "*", 0, 1), groupBegin(cv::kGroupNote)},
               paragraph("One."), paragraph("Two."),
               {groupEnd(cv::kGroupNote), event(cv::kEventNoteEnd), groupEnd(sdGroupParagraph)}}),
         "See[*]\n\n[*] One.\nTwo.\n"},
        {"the space after the note's own mark goes",
         join({paraBegin(), {text("x")}, note("", "  Spaced."), {groupEnd(sdGroupParagraph)}}),
         "x[1]\n\n[1] Spaced.\n"},
        {"a note put without its engine group",
         join({paraBegin(), {text("x"), event(cv::kEventNoteBegin, "", 0, 1)}, paragraph("Inline."),
               {event(cv::kEventNoteEnd), text("y"), groupEnd(sdGroupParagraph)}}),
         "x[1]y\n\n[1] Inline.\n"},
        {"a note without text", join({paraBegin(), {text("x")}, note("", ""), {groupEnd(sdGroupParagraph)}}),
         "x[1]\n\n[1]\n"},
        {"the body's hidden state is back after the note",
         join({paraBegin(), {chars(0), text("a"), event(cv::kEventNoteBegin, "", 0, 1),
                             groupBegin(cv::kGroupNote)},
               paraBegin(), {chars(cv::kHidden), text("hid"), chars(0), text("shown"),
                             groupEnd(sdGroupParagraph), groupEnd(cv::kGroupNote),
                             event(cv::kEventNoteEnd), text("b"), groupEnd(sdGroupParagraph)}}),
         "a[1]b\n\n[1] shown\n"},
        {"endnotes count apart, in lower-case Roman numerals",
         join({paraBegin(), {chars(0), text("a")}, note("", "F1"), {event(cv::kEventNoteBegin, "", 0, 2),
               groupBegin(cv::kGroupNote)}, paragraph("E1"), {groupEnd(cv::kGroupNote),
               event(cv::kEventNoteEnd)}, note("", "F2"), {event(cv::kEventNoteBegin, "", 0, 2),
               groupBegin(cv::kGroupNote)}, paragraph("E2"), {groupEnd(cv::kGroupNote),
               event(cv::kEventNoteEnd), groupEnd(sdGroupParagraph)}}),
         "a[1][i][2][ii]\n\n[1] F1\n[i] E1\n[2] F2\n[ii] E2\n"},
        {"a note inside a note comes after the one holding it, whose line stays whole",
         join({paraBegin(), {chars(0), text("a")},
               {event(cv::kEventNoteBegin, "", 0, 1), groupBegin(cv::kGroupNote)},
               paraBegin(), {chars(0), text("Outer")}, note("", "Inner"), {text(" ends.")},
               {groupEnd(sdGroupParagraph), groupEnd(cv::kGroupNote), event(cv::kEventNoteEnd)},
               note("", "Last"), {groupEnd(sdGroupParagraph)}}),
         "a[1][3]\n\n[1] Outer[2] ends.\n[2] Inner\n[3] Last\n"},
    });
}

TEST(TextWriter, TerminalControlsAreReplaced) {
    // ESC, BEL, DEL and the C1 controls would drive a terminal; each
    // becomes U+FFFD wherever it comes from.
    const std::string r = "\xEF\xBF\xBD";
    SdParaFormat item = defaultPara();
    item.word218b = 1;
    runCases({
        {"in text", paragraph("a\x1B[2Jb\x07" "c\x7F" "d\xC2\x9B" "e\xC2\x85" "f\xC2\xA0g"),
         "a" + r + "[2Jb" + r + "c" + r + "d" + r + "e" + r + "f\xC2\xA0g\n"},
        {"a C1 control split between records",
         join({paraBegin(), {chars(0), text("a\xC2"), text("\x9B" "b\xC2"), text("\xA9")},
               {groupEnd(sdGroupParagraph)}}),
         "a" + r + "b\xC2\xA9\n"},
        {"in a list's number text",
         join({paraBegin(item), {event(cv::kEventListText, "\x1B]0;x\x07\t"), chars(0), text("Item"),
                                 groupEnd(sdGroupParagraph)}}),
         r + "]0;x" + r + " Item\n"},
        {"in a link's target",
         join({paraBegin(), {chars(0), event(cv::kEventLinkBegin, "http://x/\x1B[31m"), text("go"),
                             event(cv::kEventLinkEnd), groupEnd(sdGroupParagraph)}}),
         "go <http://x/" + r + "[31m>\n"},
        {"in a note's own mark",
         join({paraBegin(), {chars(0), text("x"), event(cv::kEventNoteBegin, "\x1B*", 0, 1),
                             groupBegin(cv::kGroupNote)},
               paragraph("n"), {groupEnd(cv::kGroupNote), event(cv::kEventNoteEnd),
                                groupEnd(sdGroupParagraph)}}),
         "x[" + r + "*]\n\n[" + r + "*] n\n"},
    });
}

TEST(TextWriter, EveryItemOfAListIsNumbered) {
    SdParaFormat item = defaultPara();
    item.word218b = 30000;
    auto plain = [](const SdParaFormat &format, std::string_view body) {
        return join({paraBegin(format), {chars(0), text(body), groupEnd(sdGroupParagraph)}});
    };
    runCases({
        // Old-style numbering writes the number text of the first item only.
        {"the number text of the first item only",
         join({paraBegin(item), {listLevel(30000, 0, cv::kListDecimal, 1),
                                 event(cv::kEventListText, "1.\t"), chars(0), text("A"),
                                 groupEnd(sdGroupParagraph)},
               plain(item, "Numbered"), plain(item, "List"), paragraph("After")}),
         "1. A\n2. Numbered\n3. List\nAfter\n"},
        {"a level that starts at zero",
         join({{listLevel(30000, 0, cv::kListDecimal, 0)}, plain(item, "a"), plain(item, "b"),
               plain(item, "c")}),
         "0. a\n1. b\n2. c\n"},
    });
}

TEST(TextWriter, ThousandsOfListsAreAllNumbered) {
    // Lists restarted for every few items, each with nine levels defined,
    // and no number text: every item gets its number.
    constexpr int kLists = 2000;
    Stream stream;
    std::string expected;
    for (int list = 1; list <= kLists; ++list)
        for (int level = 0; level < 9; ++level)
            stream.push_back(listLevel(list, level, cv::kListDecimal, 1));
    for (int list = 1; list <= kLists; ++list) {
        SdParaFormat item = defaultPara();
        item.word218b = static_cast<int16_t>(list);
        for (int n = 1; n <= 3; ++n) {
            Stream para = paragraph("x", item);
            stream.insert(stream.end(), para.begin(), para.end());
            expected += std::to_string(n) + ". x\n";
        }
    }
    EXPECT_EQ(written(stream), expected);
}

TEST(TextWriter, PageBreaksAreFormFeedsAndLinksShowTheirTargets) {
    SdParaFormat breakBefore = defaultPara();
    breakBefore.bytes218[0] = cv::kPageBreakBefore;
    auto link = [](std::string_view target, std::string_view shown) {
        return Stream{event(cv::kEventLinkBegin, target), text(shown), event(cv::kEventLinkEnd)};
    };
    runCases({
        {"a break between paragraphs",
         join({paragraph("one"), {event(cv::kEventPageBreak)}, paragraph("two")}), "one\n\ftwo\n"},
        {"a break inside a paragraph",
         join({paraBegin(), {text("one"), event(cv::kEventPageBreak), text("two"),
                             groupEnd(sdGroupParagraph)}}),
         "one\n\ftwo\n"},
        {"a column break inside a paragraph starts a line",
         join({paraBegin(), {text("left"), event(cv::kEventColumnBreak), text("right"),
                             groupEnd(sdGroupParagraph)},
               {event(cv::kEventColumnBreak)}, paragraph("next")}),
         "left\nright\nnext\n"},
        {"page break before", join({paragraph("one"), paragraph("two", breakBefore)}),
         "one\n\ftwo\n"},
        {"no break before the first line", join({paragraph("one", breakBefore)}), "one\n"},
        {"a link to elsewhere",
         join({paraBegin(), link("https://example.org/", "the site"), {groupEnd(sdGroupParagraph)}}),
         "the site <https://example.org/>\n"},
        {"a link whose text ends in a space",
         join({paraBegin(), link("https://example.org/", "the site "), {text("again  ")},
               {groupEnd(sdGroupParagraph)}}),
         "the site <https://example.org/> again\n"},
        {"a link that shows its target",
         join({paraBegin(), link("https://example.org/", "https://example.org/"),
               {groupEnd(sdGroupParagraph)}}),
         "https://example.org/\n"},
        {"a mail link that shows the address",
         join({paraBegin(), link("mailto:a@example.org", "a@example.org"),
               {groupEnd(sdGroupParagraph)}}),
         "a@example.org\n"},
        {"a link inside the document",
         join({paraBegin(), link("#chapter2", "Chapter 2"), {groupEnd(sdGroupParagraph)}}), "Chapter 2\n"},
    });
}

TEST(TextWriter, MalformedRecordsAreIgnored) {
    runCases({
        {"payloads of the wrong size",
         join({paraBegin(), {{sdOutCharFormat, {1, 2, 3}}, {cv::kStructureRecord, {50, 0}},
                             {cv::kRowRecord, {23, 0, 1, 0}}, {sdOutGroupBegin, {1}}, text("ok"),
                             groupEnd(sdGroupParagraph)}}),
         "ok\n"},
        {"more group ends than begins", join({{groupEnd(5), groupEnd(5)}, paragraph("still")}),
         "still\n"},
        {"control bytes other than tab, line feed and form feed",
         paragraph(std::string("a\x01\x0D\x0A" "b\x0C" "c", 7)),
         "a\xEF\xBF\xBD\xEF\xBF\xBD\nb\x0C" "c\n"},
    });
}

TEST(TextWriter, WritesAsItGoesAndReportsAFailedOutput) {
    // A long document reaches the sink before its end, in pieces.
    StringSink sink;
    TextWriter writer(sink);
    const std::string line(200, 'x');
    const Stream one = paragraph(line);
    for (int i = 0; i < 1000; ++i)
        for (const Record &record : one)
            ASSERT_TRUE(writer.consume(record.type, record.payload));
    EXPECT_GT(sink.writes, 1);
    EXPECT_GT(sink.text.size(), 100000u);
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(sink.text.size(), 1000 * (line.size() + 1));

    FailingSink broken;
    TextWriter failing(broken);
    bool ok = true;
    for (int i = 0; i < 1000 && ok; ++i)
        for (const Record &record : one)
            ok = ok && failing.consume(record.type, record.payload);
    EXPECT_FALSE(ok && failing.finish());
    EXPECT_FALSE(failing.consume(sdOutText, one[4].payload)); // and from then on
}

} // namespace
} // namespace qvsdm::text

namespace qvsdm::text {
namespace {

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                                 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

TEST(TextWriterStreams, ValidTextInAnyOrderOfRecordsGivesValidText) {
    // Text records cut anywhere inside characters (as the engine's 256-byte
    // records are), soft hyphens among them, and every other record the
    // writer reads, in random order: the output stays UTF-8.
    std::mt19937 random(20261225);
    const std::string pieces[] = {"a", "\xC2\xAD", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                  "\t", "\x0B", " ", "\xC2\xA0"};
    for (int round = 0; round < 300; ++round) {
        Stream stream;
        for (int i = 0; i < 60; ++i) {
            switch (random() % 12) {
            case 0: stream.push_back(groupBegin(static_cast<int16_t>(random() % 40))); break;
            case 1: stream.push_back(groupEnd(static_cast<int16_t>(random() % 40))); break;
            case 2: stream.push_back(chars(random() % 4 == 0 ? uint32_t{cv::kHidden} : 0u)); break;
            case 3:
                stream.push_back(event(static_cast<int16_t>(random() % 62),
                                       pieces[random() % std::size(pieces)],
                                       static_cast<int16_t>(random() % 3)));
                break;
            case 4: stream.push_back(rowEnd(static_cast<int16_t>(random() % 3))); break;
            case 5: {
                const Stream begin = paraBegin();
                stream.insert(stream.end(), begin.begin(), begin.end());
                break;
            }
            default: {
                std::string text;
                for (int k = 0; k < 5; ++k)
                    text += pieces[random() % std::size(pieces)];
                // Cut into records at any byte, characters included.
                const size_t cut = random() % (text.size() + 1);
                stream.push_back(Record{sdOutText, {text.begin(), text.begin() + static_cast<long>(cut)}});
                stream.push_back(Record{sdOutText, {text.begin() + static_cast<long>(cut), text.end()}});
                break;
            }
            }
        }
        StringSink sink;
        TextWriter writer(sink);
        for (const Record &record : stream)
            ASSERT_TRUE(writer.consume(record.type, record.payload));
        ASSERT_TRUE(writer.finish());
        ASSERT_TRUE(isValidUtf8(sink.text)) << "round " << round;
    }
}

} // namespace
} // namespace qvsdm::text
