// The generated limit cases (limits/limit_cases.h) at small sizes: past each
// of the reader's limits a document still converts whole, or the loss is a
// warning that says content was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "common/record_convention.h"
#include "limits/limit_cases.h"
#include "reader_harness.h"

namespace qvsdm::rtf::testing {
namespace {
namespace cv = qvsdm::convention;

std::string limitDocument(std::string_view name, size_t n) {
    const limits::LimitCase *limitCase = limits::findLimitCase(name);
    EXPECT_NE(limitCase, nullptr) << name;
    return limitCase == nullptr ? std::string() : limitCase->make(n);
}

[[maybe_unused]] bool lostContent(const RunResult &result) {
    return std::any_of(result.warnings.begin(), result.warnings.end(),
                       [](const Diagnostic &d) { return d.lostContent; });
}

[[maybe_unused]] bool anyWarningHas(const RunResult &result, std::string_view part) {
    return std::any_of(result.warnings.begin(), result.warnings.end(),
                       [&](const Diagnostic &d) { return d.message.find(part) != std::string::npos; });
}

template <typename T> T payloadAs(const Record &record) {
    T value{};
    std::memcpy(&value, record.payload.data(), std::min(sizeof value, record.payload.size()));
    return value;
}

// The text of the body's runs with the character format (and character
// style) a writer holds for each: groups restore what was in force at their
// begin, as the convention asks of writers.
struct FormattedRun {
    std::string text;
    SdCharFormat format{};
    int16_t charStyle = -1;
};

std::vector<FormattedRun> formattedRuns(const std::vector<Record> &records) {
    std::vector<FormattedRun> runs;
    SdCharFormat effective{};
    std::vector<int16_t> styles;
    std::vector<std::pair<SdCharFormat, std::vector<int16_t>>> saved;
    int styleDepth = 0;
    bool newRun = true; // runs of other groups are not joined
    for (const Record &record : records) {
        if (record.type == sdOutGroupBegin || record.type == sdOutGroupEnd ||
            record.type == sdOutPass1200)
            newRun = true;
        switch (record.type) {
        case sdOutGroupBegin:
            if (payloadAs<int16_t>(record) == sdGroupStyleDefinition) ++styleDepth;
            saved.emplace_back(effective, styles);
            break;
        case sdOutGroupEnd:
            if (payloadAs<int16_t>(record) == sdGroupStyleDefinition) --styleDepth;
            if (!saved.empty()) {
                effective = saved.back().first;
                styles = saved.back().second;
                saved.pop_back();
            }
            break;
        case sdOutCharFormat:
            if (styleDepth == 0) effective = payloadAs<SdCharFormat>(record);
            break;
        case sdOutCharStyleBegin: styles.push_back(payloadAs<int16_t>(record)); break;
        case sdOutCharStyleEnd:
            if (!styles.empty()) styles.pop_back();
            break;
        case sdOutText: {
            const int16_t style = styles.empty() ? int16_t{-1} : styles.back();
            if (!newRun && !runs.empty() && runs.back().charStyle == style &&
                std::memcmp(&runs.back().format, &effective, sizeof effective) == 0) {
                runs.back().text += record.payload;
            } else {
                runs.push_back(FormattedRun{record.payload, effective, style});
            }
            newRun = false;
            break;
        }
        default: break;
        }
    }
    return runs;
}

// Each word "wI" of the run-changes case with the format it is shown in.
std::map<std::string, SdCharFormat> wordFormats(const std::vector<Record> &records) {
    std::map<std::string, SdCharFormat> words;
    for (const FormattedRun &run : formattedRuns(records)) {
        size_t at = 0;
        while ((at = run.text.find('w', at)) != std::string::npos) {
            size_t end = at + 1;
            while (end < run.text.size() && run.text[end] >= '0' && run.text[end] <= '9') ++end;
            EXPECT_TRUE(words.emplace(run.text.substr(at, end - at), run.format).second)
                << "a word split over runs: " << run.text.substr(at, end - at);
            at = end;
        }
    }
    return words;
}

size_t paragraphCount(const RunResult &result) {
    size_t paragraphs = 0;
    for (const Record &r : result.records)
        if (r.type == sdOutGroupBegin && payloadAs<int16_t>(r) == sdGroupParagraph) ++paragraphs;
    return paragraphs;
}

RunResult runRecords(const std::string &rtf, bool pages = false) {
    RunOptions options;
    options.keepLines = false;
    options.keepRecords = true;
    options.pages = pages;
    return runReader(rtf, options);
}

// ------------------------------------------------------------ formatting changes

// However many times a paragraph's formatting changes, it converts, one
// paragraph, every word in the format the document gives it: the same as
// the first words, put while the paragraph's own record list had room.
TEST(FormattingChanges, AnyNumberInOneParagraphKeepEveryFormat) {
    const RunResult reference = runRecords(limitDocument("run-changes", limits::kRunFormatCount));
    ASSERT_EQ(reference.status, 0);
    const auto expected = wordFormats(reference.records);
    ASSERT_EQ(expected.size(), limits::kRunFormatCount);

    for (size_t n : {size_t{5000}, size_t{100'000}}) {
        const RunResult result = runRecords(limitDocument("run-changes", n));
        ASSERT_EQ(result.status, 0) << n << ": " << result.error.message;
        EXPECT_TRUE(result.warnings.empty()) << n << ": " << result.warnings.front().message;
        EXPECT_EQ(paragraphCount(result), 1u) << n;
        const auto words = wordFormats(result.records);
        ASSERT_EQ(words.size(), n);
        for (const auto &[word, format] : words) {
            const size_t index = std::stoul(word.substr(1));
            const SdCharFormat &want = expected.at("w" + std::to_string(index % limits::kRunFormatCount));
            ASSERT_EQ(std::memcmp(&format, &want, sizeof want), 0)
                << n << ": " << word << " is not in the format of its kind ("
                << limits::runFormatControlWords(index) << ")";
        }
    }
}

// The page of 100,000 changes is the page the first six words show,
// continued: each word in the element of its kind, in one paragraph.
TEST(FormattingChanges, AHundredThousandChangesMakeTheExpectedPage) {
    auto paragraphOf = [](const std::string &html) {
        const size_t begin = html.find("<p>");
        return html.substr(begin, html.find("</p>", begin) + 4 - begin);
    };
    const std::string reference =
        paragraphOf(runRecords(limitDocument("run-changes", limits::kRunFormatCount), true).html);
    std::array<std::pair<std::string, std::string>, limits::kRunFormatCount> elements;
    for (size_t k = 0; k < elements.size(); ++k) {
        const std::string word = "w" + std::to_string(k);
        const size_t at = reference.find(">" + word + "<");
        ASSERT_NE(at, std::string::npos) << reference;
        const size_t open = reference.rfind('<', at);
        const size_t closeEnd = reference.find('>', at + 1);
        elements[k] = {reference.substr(open, at + 1 - open),
                       reference.substr(at + 1 + word.size(), closeEnd - at - word.size())};
    }
    const size_t n = 100'000;
    std::string expected = "<p>";
    for (size_t i = 0; i < n; ++i) {
        const auto &[open, close] = elements[i % elements.size()];
        expected += open + "w" + std::to_string(i) + close + (i % 2 == 0 ? " " : "");
    }
    expected += "</p>";
    const RunResult result = runRecords(limitDocument("run-changes", n), true);
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(paragraphOf(result.html) == expected) << "the page differs";
}

// The 500-word paragraph of bold words: one paragraph, each word bold, the
// spaces between them not; the page shows it so.
TEST(FormattingChanges, FiveHundredBoldWordsMakeOneParagraph) {
    const RunResult result = runRecords(limitDocument("bold-words", 500), true);
    ASSERT_EQ(result.status, 0) << result.error.message;
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(paragraphCount(result), 1u);
    const auto runs = formattedRuns(result.records);
    ASSERT_EQ(runs.size(), 1000u);
    for (size_t i = 0; i < runs.size(); ++i) {
        const bool word = i % 2 == 0;
        EXPECT_EQ(runs[i].text, word ? "word" + std::to_string(i / 2) : " ") << i;
        EXPECT_EQ((runs[i].format.attributeBits & cv::kBold) != 0, word) << i;
    }
    for (size_t i : {size_t{0}, size_t{250}, size_t{499}}) {
        const std::string word = "<span style=\"font-weight:bold\">word" + std::to_string(i) + "</span>";
        EXPECT_NE(result.html.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(std::count(result.html.begin(), result.html.end(), '<') -
                  std::count(result.html.begin(), result.html.end(), '>'),
              0);
    EXPECT_EQ(result.plainText.rfind("word0 word1 ", 0), 0u);
    EXPECT_EQ(std::count(result.plainText.begin(), result.plainText.end(), '\n'), 1);
}

// Notes with {\super N} marks, thousands in one paragraph: one paragraph,
// every note, every mark superscript, the text around them not.
TEST(FormattingChanges, ThousandsOfNotesInOneParagraph) {
    const size_t n = 3000;
    const RunResult result = runRecords(limitDocument("footnotes", n), true);
    ASSERT_EQ(result.status, 0) << result.error.message;
    EXPECT_TRUE(result.warnings.empty());
    size_t notes = 0;
    for (const Record &r : result.records)
        if (r.type == sdOutPass1200 && payloadAs<int16_t>(r) == cv::kEventNoteBegin) ++notes;
    EXPECT_EQ(notes, n);
    // The body's paragraph and one in each note.
    EXPECT_EQ(paragraphCount(result), n + 1);
    size_t marks = 0;
    for (const FormattedRun &run : formattedRuns(result.records)) {
        const bool superscript = (run.format.attributeBits & cv::kSuperscript) != 0;
        const bool digits = run.text.find_first_not_of("0123456789") == std::string::npos;
        EXPECT_EQ(superscript, digits) << run.text;
        if (superscript) ++marks;
    }
    EXPECT_EQ(marks, 2 * n); // the mark in the text and the one in the note
    EXPECT_NE(result.plainText.find("text2999"), std::string::npos);
}

// Character styles on thousands of runs (and the paragraph's own style
// between them): each run names its style, the text between names none.
TEST(FormattingChanges, CharacterStylesOnEveryRun) {
    std::string rtf = "{\\rtf1{\\stylesheet{\\s0 Normal;}{\\*\\cs5\\b Strong;}{\\*\\cs6\\i Soft;}}"
                      "\\pard {\\cs5\\b start}";
    const size_t n = 6000;
    for (size_t i = 0; i < n; ++i)
        rtf += (i % 2 ? "{\\cs5\\b s" : "{\\cs6\\i s") + std::to_string(i) + "} p" + std::to_string(i) + " ";
    rtf += "\\par}";
    const RunResult result = runRecords(rtf);
    ASSERT_EQ(result.status, 0) << result.error.message;
    EXPECT_EQ(paragraphCount(result), 1u);
    size_t styled = 0, plain = 0;
    for (const FormattedRun &run : formattedRuns(result.records)) {
        if (run.text == "start") continue;
        ASSERT_FALSE(run.text.empty());
        if (run.text[0] == 's') {
            ASSERT_NE(run.text.find_first_of("0123456789"), std::string::npos) << run.text;
            const size_t i = std::stoul(run.text.substr(1));
            EXPECT_EQ(run.charStyle, i % 2 ? 5 : 6) << run.text;
            EXPECT_EQ(run.format.attributeBits & (cv::kBold | cv::kItalic), i % 2 ? cv::kBold : cv::kItalic)
                << run.text;
            ++styled;
        } else {
            EXPECT_EQ(run.charStyle, -1) << run.text;
            EXPECT_EQ(run.format.attributeBits & (cv::kBold | cv::kItalic), 0u) << run.text;
            ++plain;
        }
    }
    EXPECT_EQ(styled, n);
    EXPECT_EQ(plain, n);
}

// Runs in their own groups are part of their paragraph for the writers too:
// a table cell of thousands of runs is one cell of the line, and a note's.
TEST(FormattingChanges, RunGroupsStayInTheirParagraphOnThePage) {
    std::string cell;
    for (size_t i = 0; i < 5000; ++i) cell += (i % 2 ? "{\\b x}" : "{\\i y}");
    const std::string rtf = "{\\rtf1\\trowd\\cellx2000\\cellx4000\\pard\\intbl " + cell +
                            "\\cell second\\cell\\row\\pard after\\par}";
    const RunResult result = runRecords(rtf, true);
    ASSERT_EQ(result.status, 0) << result.error.message;
    std::string expected;
    for (size_t i = 0; i < 5000; ++i) expected += (i % 2 ? "x" : "y");
    EXPECT_EQ(result.plainText, expected + "\tsecond\nafter\n");
    // One cell of two in the page's only row.
    EXPECT_EQ(std::count(result.html.begin(), result.html.end(), '\n') > 0, true);
    size_t cells = 0;
    for (size_t at = 0; (at = result.html.find("<td", at)) != std::string::npos; ++at) ++cells;
    EXPECT_EQ(cells, 2u);
}

// ------------------------------------------------------------ event text

// The text events of kind `kind` with their TextMore parts joined, checking
// the counts that tie them together.
std::vector<std::string> eventTexts(const RunResult &result, int16_t kind) {
    std::vector<std::string> texts;
    int32_t expectMore = 0;
    for (const Record &r : result.records) {
        if (r.type != sdOutPass1200) continue;
        const auto event = payloadAs<cv::StructureEvent>(r);
        const std::string text(event.text, strnlen(event.text, sizeof event.text));
        if (event.kind == cv::kEventTextMore) {
            EXPECT_GT(expectMore, 0) << "a TextMore event nobody announced";
            if (expectMore <= 0) continue;
            EXPECT_EQ(event.b, --expectMore);
            if (event.a == kind) texts.back() += text;
            continue;
        }
        EXPECT_EQ(expectMore, 0) << "TextMore events missing before event " << event.kind;
        const bool textEvent = event.kind == cv::kEventDocumentInfo || event.kind == cv::kEventListText ||
                               event.kind == cv::kEventLinkBegin || event.kind == cv::kEventBookmark;
        expectMore = textEvent ? event.b : 0;
        if (event.kind != kind) continue;
        // Document info: the key, its NUL and the value.
        std::string whole(event.text, strnlen(event.text, sizeof event.text));
        if (kind == cv::kEventDocumentInfo) {
            whole += '=';
            whole += std::string(event.text + whole.size(),
                                 strnlen(event.text + whole.size(), sizeof event.text - whole.size()));
        }
        texts.push_back(whole);
    }
    return texts;
}

TEST(EventText, LongLinkTargetsBookmarksAndTitlesComeWhole) {
    for (size_t n : {size_t{437}, size_t{438}, size_t{626}, size_t{20'000}}) {
        const std::string rtf = limitDocument("long-url", n);
        const RunResult result = runRecords(rtf);
        ASSERT_EQ(result.status, 0);
        EXPECT_TRUE(result.warnings.empty()) << n;
        const size_t at = rtf.find("https://");
        const std::string url = rtf.substr(at, rtf.find('"', at) - at);
        ASSERT_EQ(url.size(), n);
        EXPECT_EQ(eventTexts(result, cv::kEventLinkBegin), std::vector<std::string>{url}) << n;
        EXPECT_EQ(eventTexts(result, cv::kEventBookmark), std::vector<std::string>{url.substr(8)}) << n;
    }
    for (size_t n : {size_t{431}, size_t{432}, size_t{5000}}) {
        const std::string rtf = limitDocument("long-title", n);
        const RunResult result = runRecords(rtf);
        ASSERT_EQ(result.status, 0);
        const size_t at = rtf.find("\\title ") + 7;
        EXPECT_EQ(eventTexts(result, cv::kEventDocumentInfo),
                  std::vector<std::string>{"title=" + rtf.substr(at, n)})
            << n;
    }
}

// The pages act on the whole text, however many events carry it: the link
// goes to the whole target (still a safe http link), the bookmark's id is
// the whole name, the title and the list text are whole.
TEST(EventText, ThePagesUseTheWholeText) {
    for (size_t n : {size_t{626}, size_t{20'000}}) {
        const std::string rtf = limitDocument("long-url", n);
        const RunResult result = runRecords(rtf, true);
        ASSERT_EQ(result.status, 0) << n;
        const size_t at = rtf.find("https://");
        const std::string url = rtf.substr(at, rtf.find('"', at) - at);
        ASSERT_EQ(url.size(), n);
        EXPECT_NE(result.html.find("<a href=\"" + url + "\">the link</a>"), std::string::npos) << n;
        std::string id; // the name's letters and dots stay, '/' is _2F
        for (char c : url.substr(8)) id += c == '/' ? std::string("_2F") : std::string(1, c);
        EXPECT_NE(result.html.find("<a id=\"" + id + "\"></a>"), std::string::npos) << n;
        EXPECT_NE(result.plainText.find("the link <" + url + ">\n"), std::string::npos) << n;
    }
    const std::string titled = limitDocument("long-title", 5000);
    const RunResult result = runRecords(titled, true);
    ASSERT_EQ(result.status, 0);
    const size_t at = titled.find("\\title ") + 7;
    EXPECT_NE(result.html.find("<title>" + titled.substr(at, 5000) + "</title>"), std::string::npos);

    const std::string listed = limitDocument("long-list-text", 3000);
    const RunResult list = runRecords(listed, true);
    ASSERT_EQ(list.status, 0);
    EXPECT_TRUE(list.warnings.empty());
    const size_t from = listed.find("\\listtext ") + 10;
    EXPECT_EQ(list.plainText, listed.substr(from, 3000) + " item\n");
}

// A title of more than the reader collects is cut, and says so.
TEST(EventText, BeyondTheCollectedLimitTheCutIsTold) {
    const RunResult result = runRecords(limitDocument("long-title", (1u << 20) + 10));
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(lostContent(result));
    const auto titles = eventTexts(result, cv::kEventDocumentInfo);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].size(), 6u + (1u << 20));
}

// ------------------------------------------------------------ long paragraphs

// A paragraph of several MiB, alone, in a list item or in a cell: put in
// parts cut after a space, joined by ParagraphContinues, so the words stay
// whole and the page shows one paragraph, one item, one cell.
TEST(LongParagraphs, ArePutInPartsCutAtSpacesAndShownAsOne) {
    const size_t n = (3u << 20) + 12345;
    struct Case {
        const char *name;
        size_t paragraphsAround; // besides the long one
        const char *htmlElement;
        size_t elements;         // of that kind on the page
    };
    const Case cases[] = {
        {"long-paragraph", 0, "<p", 1},
        {"long-list-item", 1, "<li", 2},
        {"long-cell", 2, "<td", 2},
    };
    for (const Case &c : cases) {
        const RunResult result = runRecords(limitDocument(c.name, n), true);
        ASSERT_EQ(result.status, 0) << c.name;
        EXPECT_TRUE(result.warnings.empty()) << c.name;
        size_t joins = 0;
        std::vector<size_t> partEnds; // text bytes at each join
        size_t textSoFar = 0;
        for (const Record &r : result.records) {
            if (r.type == sdOutText) textSoFar += r.payload.size();
            if (r.type == sdOutPass1200 && payloadAs<int16_t>(r) == cv::kEventParagraphContinues) {
                ++joins;
                partEnds.push_back(textSoFar);
            }
        }
        EXPECT_EQ(joins, 3u) << c.name;
        // A refill ends between the parts: none holds the whole paragraph.
        EXPECT_GT(result.refills, joins) << c.name;
        EXPECT_EQ(paragraphCount(result), joins + 1 + c.paragraphsAround) << c.name;
        // Every part but the last ends with a whole word and its space.
        const std::string &text = result.text;
        for (size_t end : partEnds) {
            ASSERT_GT(end, 0u);
            EXPECT_EQ(text[end - 1], ' ') << c.name << " part ending at " << end;
        }
        size_t elements = 0;
        for (size_t at = 0; (at = result.html.find(c.htmlElement, at)) != std::string::npos; ++at)
            if (result.html[at + std::strlen(c.htmlElement)] == '>' ||
                result.html[at + std::strlen(c.htmlElement)] == ' ')
                ++elements;
        EXPECT_EQ(elements, c.elements) << c.name;
        // Plain text: the long paragraph is one line.
        size_t longest = 0, lineStart = 0;
        for (size_t at = 0; at <= result.plainText.size(); ++at) {
            if (at == result.plainText.size() || result.plainText[at] == '\n') {
                longest = std::max(longest, at - lineStart);
                lineStart = at + 1;
            }
        }
        EXPECT_GE(longest, n - 1) << c.name;
    }
}

// ------------------------------------------------------------ values past 16 bits

// An A1 page, a table wider than 32767 twips, a list numbered from 47679:
// the 16-bit records hold them cut, the events whole.
TEST(WideValues, PageTableAndListStartComeWhole) {
    const size_t n = 47'679;
    const RunResult result = runRecords(limitDocument("big-page", n));
    ASSERT_EQ(result.status, 0);
    EXPECT_FALSE(lostContent(result));
    size_t pageSetups = 0, wideRows = 0, levels = 0;
    for (const Record &r : result.records) {
        if (r.type == sdOutDocSettings) {
            const auto settings = payloadAs<SdDocSettings>(r);
            EXPECT_EQ(settings.word302, 32767); // the record holds 16 bits
        }
        if (r.type != sdOutPass1200) continue;
        const auto event = payloadAs<cv::StructureEvent>(r);
        if (event.kind == cv::kEventPageSetup) {
            ++pageSetups;
            EXPECT_EQ(event.pageSetup.width, static_cast<int32_t>(n * 7 / 10));
            EXPECT_EQ(event.pageSetup.height, static_cast<int32_t>(n));
            EXPECT_EQ(event.pageSetup.marginLeft, 1440);
        } else if (event.kind == cv::kEventWideRow) {
            ++wideRows;
            EXPECT_TRUE(event.a == cv::kEventRowBegin || event.a == cv::kEventRowEnd);
            EXPECT_EQ(event.depth, 1);
            for (size_t cell = 1; cell <= 10; ++cell)
                EXPECT_EQ(event.wideRow.rightBoundaries[cell - 1], static_cast<int32_t>(n * cell / 10))
                    << cell;
        } else if (event.kind == cv::kEventListLevel) {
            ++levels;
            EXPECT_EQ(event.listLevel.startAt, 32767);
            EXPECT_EQ(event.listLevel.startAtFull, static_cast<int32_t>(n));
            EXPECT_EQ(event.listLevel.indentFull, static_cast<int32_t>(n / 10));
        }
    }
    EXPECT_EQ(pageSetups, 1u);
    EXPECT_EQ(wideRows, 2u); // after the row's begin and after its end
    EXPECT_EQ(levels, 1u);
    // What fits in 16 bits needs no event.
    const RunResult small = runRecords(limitDocument("big-page", 20'000));
    for (const Record &r : small.records)
        if (r.type == sdOutPass1200) {
            const int16_t kind = payloadAs<int16_t>(r);
            EXPECT_TRUE(kind != cv::kEventPageSetup && kind != cv::kEventWideRow) << kind;
        }
}

// The pages show the values whole: an A1 page's size, every column of a
// table 46000 twips wide at its width, a list numbered from 40000 on.
TEST(WideValues, ThePagesUseTheWholeValues) {
    struct Case {
        size_t n;
        const char *pageSize; // width n*7/10, height n
        const char *cellWidth; // n/10 twips
    };
    const Case cases[] = {
        {40'000, "size:1400pt 2000pt;", "width:200pt"},
        {46'000, "size:1610pt 2300pt;", "width:230pt"},
        {47'679, "size:1668.75pt 2383.95pt;", "width:238."}, // 4767 or 4768 twips
    };
    for (const Case &c : cases) {
        const RunResult result = runRecords(limitDocument("big-page", c.n), true);
        ASSERT_EQ(result.status, 0) << c.n;
        EXPECT_NE(result.html.find(std::string("@page{") + c.pageSize), std::string::npos) << c.n;
        size_t cells = 0, widths = 0;
        for (size_t at = 0; (at = result.html.find("<td", at)) != std::string::npos; ++at) ++cells;
        for (size_t at = 0; (at = result.html.find(c.cellWidth, at)) != std::string::npos; ++at) ++widths;
        EXPECT_EQ(cells, 10u) << c.n;
        EXPECT_EQ(widths, 10u) << c.n;
        const std::string start = std::to_string(c.n);
        EXPECT_NE(result.html.find("<ol start=\"" + start + "\"><li>item"), std::string::npos) << c.n;
        EXPECT_EQ(result.plainText.substr(0, start.size() + 7), start + ". item\n") << c.n;
    }
}

// A row of more than 66 cells: every cell comes out with its text, in the
// page and the plain text.  What the definition cannot hold is the cells'
// widths, which is told but loses nothing; a look of their own (shading,
// borders, merges) is lost, and said to be.
TEST(RowCells, BeyondSixtySixEveryCellKeepsItsText) {
    struct Case {
        size_t n;
        const char *beforeLastCell; // words for the last cell's definition
        bool warned;
        bool lost;
    };
    const Case cases[] = {
        {66, "", false, false},
        {70, "", true, false},
        {70, "\\clcbpat1", true, true},
        {70, "\\clbrdrb\\brdrs", true, true},
        {70, "\\clvmgf", true, true},
    };
    for (const Case &c : cases) {
        std::string rtf = limitDocument("row-cells", c.n);
        rtf.insert(rtf.rfind("\\cellx"), c.beforeLastCell);
        const RunResult result = runRecords(rtf, true);
        ASSERT_EQ(result.status, 0) << c.n << c.beforeLastCell;
        EXPECT_EQ(anyWarningHas(result, "66 cells"), c.warned) << c.n << c.beforeLastCell;
        EXPECT_EQ(lostContent(result), c.lost) << c.n << c.beforeLastCell;
        std::string line;
        for (size_t cell = 1; cell <= c.n; ++cell) {
            const std::string text = "c" + std::to_string(cell);
            EXPECT_NE(result.html.find("<p>" + text + "</p>"), std::string::npos) << text;
            line += (cell > 1 ? "\t" : "") + text;
        }
        EXPECT_EQ(result.plainText, line + "\nafter\n") << c.n << c.beforeLastCell;
    }
}

// Paragraph lengths and tab positions live in 16 bits only: cut, and told.
TEST(WideValues, CutParagraphLengthsAreTold) {
    for (const char *word : {"\\li40000", "\\sb-40000", "\\tx33000", "\\li32767"}) {
        const RunResult result = runRecords(std::string("{\\rtf1\\pard") + word + " text\\par}");
        ASSERT_EQ(result.status, 0) << word;
        EXPECT_EQ(lostContent(result), std::string_view(word) != "\\li32767") << word;
    }
}

// A colour table of more than 4096 entries: text in a late colour has it.
TEST(WideValues, LateEntriesOfALongColourTable) {
    for (size_t n : {size_t{5000}, size_t{70'000}}) {
        const RunResult result = runRecords(limitDocument("colour-table", n));
        ASSERT_EQ(result.status, 0);
        EXPECT_TRUE(result.warnings.empty()) << n;
        const auto runs = formattedRuns(result.records);
        ASSERT_EQ(runs.size(), 1u);
        const uint32_t i = static_cast<uint32_t>(n - 1);
        EXPECT_EQ(runs[0].format.colour107, ((i % 256) << 16) | (((i / 256) % 256) << 8) | 7u) << n;
    }
}

// ------------------------------------------------------------ styles and fonts

// Style and font numbers beyond 32767 each get an engine id of their own:
// every paragraph and run shows the one it names.
TEST(StylesAndFonts, NumbersBeyondSixteenBitsStayApart) {
    const RunResult styled = runRecords(limitDocument("style-ids", 50));
    ASSERT_EQ(styled.status, 0);
    EXPECT_TRUE(styled.warnings.empty());
    std::vector<SdParaFormat> paragraphs;
    bool afterBegin = false;
    for (const Record &r : styled.records) {
        if (r.type == sdOutGroupBegin) afterBegin = payloadAs<int16_t>(r) == sdGroupParagraph;
        if (r.type == sdOutParaFormat && afterBegin) {
            paragraphs.push_back(payloadAs<SdParaFormat>(r));
            afterBegin = false;
        }
    }
    ASSERT_EQ(paragraphs.size(), 2u);
    EXPECT_EQ(paragraphs[0].word211, cv::kAlignCentre); // style 49: odd, \qc\li49
    EXPECT_EQ(paragraphs[0].word201, 49);
    EXPECT_EQ(paragraphs[1].word211, cv::kAlignRight);  // style 48
    EXPECT_EQ(paragraphs[1].word201, 48);
    EXPECT_EQ(paragraphs[0].styleApplied, 1);
    EXPECT_NE(paragraphs[0].styleId, paragraphs[1].styleId);

    const RunResult fonts = runRecords(limitDocument("font-ids", 50));
    ASSERT_EQ(fonts.status, 0);
    EXPECT_TRUE(fonts.warnings.empty());
    std::map<int16_t, std::string> names;
    for (const Record &r : fonts.records)
        if (r.type == sdOutFont) {
            const auto font = payloadAs<SdFontRecord>(r);
            EXPECT_TRUE(names.emplace(font.fontId, font.body.name).second) << font.fontId;
        }
    EXPECT_EQ(names.size(), 50u);
    std::map<std::string, std::string> fontOfText;
    for (const FormattedRun &run : formattedRuns(fonts.records))
        fontOfText[run.text] = names[run.format.word102];
    EXPECT_EQ(fontOfText["last font"], "Font49");
    EXPECT_EQ(fontOfText["the one before"], "Font48");
    EXPECT_EQ(fontOfText[" default"], "Font0"); // \deff40000
}

// Past what the engine can hold, the styles and fonts left out are counted
// in a warning that content was lost.
TEST(StylesAndFonts, BeyondTheEngineTheLossIsCounted) {
    const RunResult styles = runRecords(limitDocument("styles", 32767 + 3));
    ASSERT_EQ(styles.status, 0);
    EXPECT_TRUE(lostContent(styles));
    EXPECT_TRUE(anyWarningHas(styles, "3 styles beyond the 32767")) << styles.warnings.size();
    const RunResult fonts = runRecords(limitDocument("fonts", 32768 + 3));
    ASSERT_EQ(fonts.status, 0);
    EXPECT_TRUE(lostContent(fonts));
    EXPECT_TRUE(anyWarningHas(fonts, "3 fonts beyond the 32768"));
    // Below the limits nothing is lost.
    EXPECT_TRUE(runRecords(limitDocument("styles", 5000)).warnings.empty());
    EXPECT_TRUE(runRecords(limitDocument("fonts", 5000)).warnings.empty());
}

// ------------------------------------------------------------ nesting

// Fields nested deeper than the reader follows: the inner ones show their
// result, and no inner instruction takes the place of an outer one's.
TEST(Nesting, FieldsBeyondTheLimitLeaveTheOuterOnesAlone) {
    std::string rtf = "{\\rtf1 ";
    const int n = 70;
    // 63 page numbers, the 64th a link, the ones inside it links elsewhere.
    for (int i = 0; i < n; ++i)
        rtf += "{\\field{\\*\\fldinst " +
               std::string(i < 63 ? "PAGE" : "HYPERLINK \"https://example.com/" + std::to_string(i) + "\"") +
               "}{\\fldrslt " + (i < 63 || i == n - 1 ? "r" + std::to_string(i) + " " : "");
    for (int i = 0; i < n; ++i) rtf += "}}";
    rtf += "\\par}";
    const RunResult result = runRecords(rtf);
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(lostContent(result));
    EXPECT_EQ(eventTexts(result, cv::kEventLinkBegin),
              std::vector<std::string>{"https://example.com/63"});
    EXPECT_NE(result.text.find("r69"), std::string::npos);
}

// Whatever the refill budget, the limit cases give the same records.
TEST(LongParagraphs, RecordsDoNotDependOnTheRefillBudget) {
    const std::pair<const char *, size_t> cases[] = {
        {"long-paragraph", (2u << 20) + 99}, {"long-cell", (1u << 20) + 5}, {"run-changes", 6000},
        {"footnotes", 2500}};
    for (const auto &[name, n] : cases) {
        const std::string rtf = limitDocument(name, n);
        RunOptions options;
        options.keepLines = true;
        const RunResult whole = runReader(rtf, options);
        options.refillBudget = 1;
        const RunResult pieces = runReader(rtf, options);
        ASSERT_EQ(whole.status, 0) << name;
        EXPECT_EQ(pieces.status, 0) << name;
        EXPECT_TRUE(joinLines(whole.lines) == joinLines(pieces.lines)) << name;
    }
}

// ------------------------------------------------------------ tab stops

// A contents line with more stops than the engine's 24: the right-aligned
// dotted stop it ends on stays, with the lowest ones, and the loss is told.
TEST(TabStops, BeyondTwentyFourTheLastOneStays) {
    for (size_t n : {size_t{23}, size_t{24}, size_t{40}}) {
        const RunResult result = runRecords(limitDocument("tab-stops", n), true);
        ASSERT_EQ(result.status, 0);
        SdParaFormat format{};
        for (const Record &r : result.records)
            if (r.type == sdOutParaFormat) format = payloadAs<SdParaFormat>(r);
        const size_t stops = n + 1;
        ASSERT_EQ(format.tabCount, std::min<size_t>(stops, SD_MAX_TAB_STOPS)) << n;
        const SdTabStop &last = format.tabs[format.tabCount - 1];
        EXPECT_EQ(last.position, static_cast<int16_t>((n + 1) * 200 + 1000)) << n;
        EXPECT_EQ(last.tabWord, cv::kTabRight) << n;
        EXPECT_EQ(last.tabByteA, cv::kLeaderDots) << n;
        for (int i = 0; i + 1 < format.tabCount; ++i)
            EXPECT_EQ(format.tabs[i].position, (i + 1) * 200) << n << " stop " << i;
        EXPECT_EQ(lostContent(result), stops > SD_MAX_TAB_STOPS) << n;
        if (stops > SD_MAX_TAB_STOPS) {
            EXPECT_TRUE(anyWarningHas(result, std::to_string(stops - SD_MAX_TAB_STOPS) + " dropped")) << n;
        }
        // The page sets the line's end flush right behind a dotted leader.
        EXPECT_NE(result.html.find("lead-dots"), std::string::npos) << n;
    }
}

} // namespace
} // namespace qvsdm::rtf::testing
