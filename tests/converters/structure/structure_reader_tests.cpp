// The structure layer fed records directly (no engine): the decoding a
// writer relies on where the record stream is awkward.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "structure/dump_handler.h"
#include "structure/structure.h"
#include "qvsdm_pass.h"

namespace {

namespace cv = qvsdm::convention;
namespace st = qvsdm::structure;

// Gathers the handler's output in memory. It is the last stop of dump(): records go to the reader,
// the reader calls the handler, and the handler writes its lines here.
class StringSink final : public qvsdm::io::ByteSink {
public:
    // Reports success whatever comes in, so a failing sink is a path these tests do not enter.
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

// Output records, as the engine hands them out.
class Stream {
public:
    // The payload is the kind's two bytes, taken from the parameter itself; that is sound because
    // raw() copies them before this call returns.
    Stream &group(int16_t type, int16_t kind) { return raw(type, &kind, sizeof kind); }
    // Puts three records: the group begin, then one format sent twice, as the pre-style and as the
    // final paragraph format. The caller closes the group with paragraphEnd().
    Stream &paragraphBegin(int listId = 0, int level = 0, int indent = 0, bool inTable = false) {
        group(sdOutGroupBegin, sdGroupParagraph);
        SdParaFormat format{};
        format.word206 = 1000;
        // Kept in 16 bits, so an indent passed here has to fit. 720 comes back as "indent 720,0,0"
        // in the dump.
        format.word201 = static_cast<int16_t>(indent);
        format.word218b = static_cast<int16_t>(listId);
        // One byte array carries two things: the list level in byte 3 and, below, the in-table
        // mark in byte 0.
        format.bytes218[3] = static_cast<char>(level);
        if (inTable) format.bytes218[0] = static_cast<char>(cv::kInTable);
        raw(sdOutPreStyleParaFormat, &format, sizeof format);
        return raw(sdOutParaFormat, &format, sizeof format);
    }
    Stream &paragraphEnd() { return group(sdOutGroupEnd, sdGroupParagraph); }
    Stream &text(std::string_view bytes) { return raw(sdOutText, bytes.data(), bytes.size()); }
    // Sets nothing but the attribute bits apart from the defaults. The size of 240 equals what the
    // reader reports when no character format was sent, so expected runs differ in their
    // attributes alone.
    Stream &charFormat(uint32_t bits) {
        SdCharFormat format{};
        format.word103 = 240;
        format.attributeBits = bits;
        format.colour113 = cv::kNoBackground;
        return raw(sdOutCharFormat, &format, sizeof format);
    }
    // The struct is zeroed first, so the fields a test does not name reach the reader as 0.
    Stream &event(int16_t kind, int16_t depth = 0) {
        cv::StructureEvent e{};
        e.kind = kind;
        e.depth = depth;
        return raw(sdOutPass1200, &e, sizeof e);
    }
    // A text event and its TextMore parts, the text cut every `part` bytes.
    Stream &textEvent(int16_t kind, std::string_view text, size_t part) {
        // Cuts the text first, because each event must say how many parts follow it. `part` must
        // be above 0, or the loop would not advance, and no larger than the event's text field,
        // which the copy below does not check.
        std::vector<std::string_view> parts;
        for (size_t at = 0; at < text.size(); at += part) parts.push_back(text.substr(at, part));
        // An empty text still needs its one event, so it gets a single empty part.
        if (parts.empty()) parts.push_back({});
        for (size_t i = 0; i < parts.size(); ++i) {
            cv::StructureEvent e{};
            // The first part keeps the real kind. Later ones are TextMore and name that kind in
            // `a`, which ties them to the event they continue.
            e.kind = i == 0 ? kind : int16_t{cv::kEventTextMore};
            e.a = i == 0 ? 0 : kind;
            // Counts down to 0 on the last part: a text of 1024 bytes cut at 400 gives parts of
            // 400, 400 and 224 bytes with `b` 2, 1 and 0.
            e.b = static_cast<int32_t>(parts.size() - 1 - i);
            std::memcpy(e.text, parts[i].data(), parts[i].size());
            any(e);
        }
        return *this;
    }
    // Sends the object's bytes as they lie in memory, so T has to be a plain struct. Row events
    // need the other record type, passed as the second argument.
    template <typename T> Stream &any(const T &payload, int16_t type = sdOutPass1200) {
        return raw(type, &payload, sizeof payload);
    }
    // Every builder method ends up here. The bytes are copied, so callers may pass locals that die
    // right after the call.
    Stream &raw(int16_t type, const void *data, size_t size) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        records_.push_back({type, std::vector<uint8_t>(bytes, bytes + size)});
        return *this;
    }

    // The events, one a line, without the document's begin and end.
    std::string decode() const {
        // Replays the records through a new reader, then drops the first line and stops at
        // "document-end". Indentation is stripped as well, so expected texts are flat and nesting
        // shows by order alone.
        const std::string all = dump();
        std::string out;
        size_t at = all.find('\n') + 1; // the document-begin line
        while (at < all.size()) {
            const size_t end = all.find('\n', at);
            std::string line = all.substr(at, end - at);
            at = end + 1;
            if (line == "document-end") break;
            out += line.substr(line.find_first_not_of(' ')) + '\n';
        }
        return out;
    }
    // The document-begin line and the header's info lines.
    std::string header() const {
        // Keeps the first line whatever it holds, and after it the lines starting with "  info ",
        // two spaces included, which is why seven characters are compared.
        const std::string all = dump();
        std::string out;
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\n', at);
            if (at == 0 || all.compare(at, 7, "  info ") == 0) out += all.substr(at, end - at + 1);
            at = end + 1;
        }
        return out;
    }

    // Builds sink, handler and reader anew on each call and leaves the records untouched, so one
    // stream can be dumped several times with different options. By default the reader is told not
    // to query a pass.
    std::string dump(st::StructureOptions options = {false, {}}) const {
        StringSink sink;
        st::DumpHandler dump(sink);
        st::StructureReader reader(dump, options);
        for (const auto &[type, payload] : records_) reader.consume(type, payload);
        // Must come before the text is read: paragraphs and tables still open when the records run
        // out are closed here.
        reader.finish();
        return sink.text;
    }

private:
    std::vector<std::pair<int16_t, std::vector<uint8_t>>> records_;
};

// A text record may end inside a character: the run comes whole.
TEST(StructureReader, TextSplitInsideACharacterIsJoined) {
    // Eleven bytes, with characters of one to four bytes. The loop tries all ten inner split
    // points: after byte 2 the é is cut in half, while after byte 3 the cut falls between
    // characters and must still give one run.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"; // a é € 😀 z
    for (size_t split = 1; split < text.size(); ++split) {
        Stream stream;
        stream.paragraphBegin().text(text.substr(0, split)).text(text.substr(split)).paragraphEnd();
        EXPECT_EQ(stream.decode(), "paragraph\ntext \"" + text + "\" [font 0 size 240]\nparagraph-end\n")
            << "split after byte " << split;
    }
}

// Runs part where the format changes; tabs and line breaks come on their own.
TEST(StructureReader, RunsPartAtFormatChangesAndControls) {
    Stream stream;
    // The literal is broken after \x0B because a hex escape takes as many hex digits as it can,
    // and the "f" of "four" would become part of it.
    stream.paragraphBegin().text("one ").charFormat(cv::kBold).text("two\tthree\x0B" "four").paragraphEnd();
    EXPECT_EQ(stream.decode(),
              "paragraph\n"
              "text \"one \" [font 0 size 240]\n"
              "text \"two\" [bold font 0 size 240]\n"
              "tab\n"
              "text \"three\" [bold font 0 size 240]\n"
              "line-break\n"
              "text \"four\" [bold font 0 size 240]\n"
              "paragraph-end\n");
}

// The engine re-writes nothing at a group end: the layer restores the
// format the group began with.
TEST(StructureReader, GroupEndRestoresTheCharacterFormat) {
    Stream stream;
    stream.paragraphBegin().charFormat(cv::kItalic).text("a");
    // The note group opens while italic is in force and sets bold inside. No format record
    // precedes "c", so its italic can come only from what the reader saved at the group's begin.
    stream.group(sdOutGroupBegin, cv::kGroupNote).charFormat(cv::kBold).text("b");
    stream.group(sdOutGroupEnd, cv::kGroupNote).text("c").paragraphEnd();
    EXPECT_EQ(stream.decode(),
              "paragraph\n"
              "text \"a\" [italic font 0 size 240]\n"
              "text \"b\" [bold font 0 size 240]\n"
              "text \"c\" [italic font 0 size 240]\n"
              "paragraph-end\n");
}

// Tables whose events are missing still come balanced.
TEST(StructureReader, UnbalancedTablesAreClosed) {
    struct Case {
        const char *name;
        void (*build)(Stream &);
        const char *expected;
    };
    // None of these streams holds a row event. The "row-begin cells 0" and "cell 0 width 0" lines
    // are made by the reader, which needs a row and a cell to put the content in.
    const Case cases[] = {
        {"an empty cell and no row end",
         [](Stream &s) { s.event(cv::kEventTableBegin, 1).event(cv::kEventCellEnd, 1).event(cv::kEventTableEnd, 1); },
         "table-begin 1\nrow-begin cells 0\ncell 0 width 0\ncell-end\nrow-end cells 0\ntable-end 1\n"},
        {"no table end before a body paragraph",
         [](Stream &s) {
             s.event(cv::kEventTableBegin, 1).event(cv::kEventCellEnd, 1);
             // This paragraph lacks the in-table mark, and that tells the reader the table is
             // over: row and table are closed before the paragraph begins.
             s.paragraphBegin().text("after").paragraphEnd();
         },
         "table-begin 1\nrow-begin cells 0\ncell 0 width 0\ncell-end\nrow-end cells 0\ntable-end 1\n"
         "paragraph\ntext \"after\" [font 0 size 240]\nparagraph-end\n"},
        {"the document ends inside a table",
         [](Stream &s) { s.event(cv::kEventTableBegin, 1).event(cv::kEventTableBegin, 2); },
         "table-begin 1\nrow-begin cells 0\ncell 0 width 0\ntable-begin 2\ntable-end 2\ncell-end\n"
         "row-end cells 0\ntable-end 1\n"},
    };
    for (const Case &c : cases) {
        Stream stream;
        c.build(stream);
        EXPECT_EQ(stream.decode(), c.expected) << c.name;
    }
}

// A text event longer than one event holds comes whole from its parts.
TEST(StructureReader, TextMorePartsJoinTheEventsText) {
    // The lengths are chosen to need several parts: 1024 bytes at 400 make three, the name's 505
    // at 437 make two, and the number's 601 at 100 make seven, the last holding just the full
    // stop.
    const std::string url = "https://example.org/" + std::string(1000, 'u') + "/end";
    const std::string name = "mark_" + std::string(500, 'b');
    const std::string number = std::string(600, '7') + ".";
    Stream stream;
    stream.paragraphBegin().textEvent(cv::kEventLinkBegin, url, 400).text("here");
    stream.event(cv::kEventLinkEnd).textEvent(cv::kEventBookmark, name, 437).paragraphEnd();
    stream.paragraphBegin(3, 0).textEvent(cv::kEventListText, number, 100).text("item").paragraphEnd();
    EXPECT_EQ(stream.decode(),
              "paragraph\nlink-begin \"" + url + "\"\ntext \"here\" [font 0 size 240]\nlink-end\n"
              "bookmark \"" + name + "\"\nparagraph-end\n"
              "paragraph\nlist-item list 3 level 0 number \"" + number + "\" written\n"
              "text \"item\" [font 0 size 240]\nparagraph-end\n");

    // Document info: key, NUL, value, the value going on in the parts.
    const std::string title = "title" + std::string(1, '\0') + std::string(900, 't');
    // The 906 bytes go out as three parts of 300 and one of 6. The key and its NUL sit in the
    // first, so the later parts must extend the value and not be searched for a key again.
    Stream info;
    info.textEvent(cv::kEventDocumentInfo, title, 300).paragraphBegin().paragraphEnd();
    EXPECT_NE(info.header().find("  info \"title\" \"" + std::string(900, 't') + "\"\n"),
              std::string::npos)
        << info.header();

    // Parts that never come: the event is handed on with what it has.
    Stream cut;
    cut.paragraphBegin();
    cv::StructureEvent link{};
    link.kind = cv::kEventLinkBegin;
    // Promises two more parts, but a text record comes next. The reader has to give up waiting and
    // hand on the link before that text, or the order would be lost.
    link.b = 2;
    // Copies nine characters without a terminator; the zeroed struct supplies the NUL after them.
    std::memcpy(link.text, "https://a", 9);
    cut.any(link).text("x").event(cv::kEventLinkEnd).paragraphEnd();
    EXPECT_EQ(cut.decode(), "paragraph\nlink-begin \"https://a\"\ntext \"x\" [font 0 size 240]\n"
                            "link-end\nparagraph-end\n");
}

// A paragraph put in parts (ParagraphContinues) is one paragraph to the
// handler, with the first part's formats; a part that never comes ends it.
TEST(StructureReader, ContinuedParagraphsAreOne) {
    struct Case {
        const char *name;
        void (*build)(Stream &);
        const char *expected;
    };
    const Case cases[] = {
        {"two parts",
         [](Stream &s) {
             // The event stands before the group end, so the reader knows in time to hold that end
             // back. The second part has indent 0, yet 720 is expected: a later part's paragraph
             // format is ignored.
             s.paragraphBegin(0, 0, 720).text("one ").event(cv::kEventParagraphContinues).paragraphEnd();
             s.paragraphBegin().text("two").paragraphEnd();
         },
         "paragraph indent 720,0,0\ntext \"one two\" [font 0 size 240]\nparagraph-end\n"},
        {"three parts, a character cut between them",
         [](Stream &s) {
             // The lead byte of é ends this part and its second byte opens the next, so a pending
             // character must survive the paragraph boundary.
             s.paragraphBegin().text("a\xC3").event(cv::kEventParagraphContinues).paragraphEnd();
             s.paragraphBegin().text("\xA9 b").event(cv::kEventParagraphContinues).paragraphEnd();
             // Character formats, unlike paragraph formats, do count in a later part: the bold
             // starts a new run. With no further continue event, this part's end is the real one.
             s.paragraphBegin().charFormat(cv::kBold).text("c").paragraphEnd();
         },
         "paragraph\ntext \"a\xC3\xA9 b\" [font 0 size 240]\ntext \"c\" [bold font 0 size 240]\n"
         "paragraph-end\n"},
        {"the next part never comes",
         [](Stream &s) {
             s.paragraphBegin().text("alone").event(cv::kEventParagraphContinues).paragraphEnd();
             // A table arrives where the next part was due, so the held paragraph end has to come
             // out ahead of "table-begin".
             s.event(cv::kEventTableBegin, 1).event(cv::kEventTableEnd, 1);
         },
         "paragraph\ntext \"alone\" [font 0 size 240]\nparagraph-end\ntable-begin 1\ntable-end 1\n"},
        {"the document ends after it",
         [](Stream &s) {
             // Nothing follows to release the held paragraph end, which leaves it to the reader's
             // finish().
             s.paragraphBegin().text("last").event(cv::kEventParagraphContinues).paragraphEnd();
         },
         "paragraph\ntext \"last\" [font 0 size 240]\nparagraph-end\n"},
    };
    for (const Case &c : cases) {
        Stream stream;
        c.build(stream);
        EXPECT_EQ(stream.decode(), c.expected) << c.name;
    }
}

// Page settings and row boundaries beyond 16 bits come at full size.
TEST(StructureReader, WideSettingsAndRowsComeWhole) {
    // These fields are 16 bits wide, and 32767 is the most they hold. Without a page event, the
    // header is expected to show them as they are.
    SdDocSettings settings{};
    settings.word301 = 32767;
    settings.word302 = 32767;
    settings.word303 = 1440;
    settings.word304 = 1440;
    settings.word305 = 720;
    settings.word306 = 720;
    settings.word307 = 708;
    Stream narrow;
    narrow.any(settings, sdOutDocSettings).paragraphBegin().paragraphEnd();
    EXPECT_EQ(narrow.header(), "document-begin page 32767x32767 margins 1440,1440,720,720 tab 708\n");

    cv::StructureEvent page{};
    page.kind = cv::kEventPageSetup;
    // Width, height, four margins and the tab, in the order the header prints them. Both page
    // sizes and the third margin exceed 32767, so each would show if the narrow value were used.
    page.pageSetup = cv::PageSetup{33676, 47679, 1440, 1440, 40000, 720, 708};
    Stream wide;
    wide.any(settings, sdOutDocSettings).any(page).paragraphBegin().paragraphEnd();
    EXPECT_EQ(wide.header(), "document-begin page 33676x47679 margins 1440,1440,40000,720 tab 708\n");

    // Boundaries are right edges, not widths: a cell's width is its edge less the one before. Cell
    // 1 is thus 32767 - 20000 = 12767 here, and 50000 - 20000 = 30000 with the wide row.
    cv::RowEvent row{};
    row.kind = cv::kEventRowBegin;
    row.depth = 1;
    row.row.cellCount = 2;
    row.row.cells[0].rightBoundary = 20000;
    row.row.cells[1].rightBoundary = 32767;
    cv::StructureEvent wideRow{};
    wideRow.kind = cv::kEventWideRow;
    // Names the kind of event whose boundaries this one replaces.
    wideRow.a = cv::kEventRowBegin;
    wideRow.wideRow.rightBoundaries[0] = 20000;
    wideRow.wideRow.rightBoundaries[1] = 50000;
    for (const bool withWide : {false, true}) {
        Stream table;
        table.event(cv::kEventTableBegin, 1).any(row, sdOutPass1300);
        // Goes straight after the row it widens, before any cell content, since the cell widths
        // are printed as the cells begin.
        if (withWide) table.any(wideRow);
        // The in-table mark is needed: a paragraph without it would end the table before its
        // second cell.
        table.paragraphBegin(0, 0, 0, true).text("a").paragraphEnd().event(cv::kEventCellEnd, 1);
        table.paragraphBegin(0, 0, 0, true).text("b").paragraphEnd().event(cv::kEventCellEnd, 1);
        table.event(cv::kEventTableEnd, 1);
        const std::string out = table.decode();
        EXPECT_NE(out.find("cell 1 width " + std::string(withWide ? "30000" : "12767")),
                  std::string::npos)
            << out;
        // First and last match are the same place, so the wide event amended the open row and did
        // not begin another.
        EXPECT_EQ(out.find("row-begin"), out.rfind("row-begin")) << out;
    }
}

// A list level's start beyond 16 bits counts from its full value.
TEST(StructureReader, ListStartsAtTheFullValue) {
    // `a` is the list and `b` the level, matching paragraphBegin(5, 0) below. The two starts
    // differ on purpose: counting from the 16-bit one would give 32767.
    cv::StructureEvent level{};
    level.kind = cv::kEventListLevel;
    level.a = 5;
    level.b = 0;
    level.listLevel.format = cv::kListDecimal;
    level.listLevel.startAt = 32767;
    level.listLevel.startAtFull = 70000;
    Stream stream;
    // No list text event is sent, so the reader numbers both items itself from the level's
    // definition, which therefore has to come first.
    stream.any(level).paragraphBegin(5, 0).text("x").paragraphEnd();
    stream.paragraphBegin(5, 0).text("y").paragraphEnd();
    const std::string out = stream.decode();
    EXPECT_NE(out.find("number \"70000.\""), std::string::npos) << out;
    EXPECT_NE(out.find("number \"70001.\""), std::string::npos) << out;
}

// Paragraph decoration, text boxes and how a section starts reach the handler.
TEST(StructureReader, DecorationTextBoxesAndSectionStarts) {
    // The colours are read as 0x00RRGGBB, so 0x00FFEE00 prints as #FFEE00. Spaces 0 and 3 are set
    // to different values so that a mixed-up order shows in "40,0,0,80".
    cv::ParagraphDecorationEvent decoration{};
    decoration.kind = cv::kEventParagraphDecoration;
    decoration.background = 0x00FFEE00;
    decoration.borderColour = 0x00112233;
    decoration.borderSpace[0] = 40;
    decoration.borderSpace[3] = 80;
    cv::TextBoxEvent boxBegin{};
    boxBegin.kind = cv::kEventTextBoxBegin;
    boxBegin.a = cv::kTextBoxShape;
    // The copy keeps the source, while position and size are set on the end event alone; the dump
    // accordingly prints them on "text-box-end".
    cv::TextBoxEvent boxEnd = boxBegin;
    boxEnd.kind = cv::kEventTextBoxEnd;
    boxEnd.left = 100;
    boxEnd.top = 200;
    boxEnd.width = 3000;
    boxEnd.height = 1500;
    cv::StructureEvent section{};
    section.kind = cv::kEventSectionBreak;
    section.a = 2;
    section.b = cv::kSectionContinuous;
    cv::StructureEvent plainSection = section;
    // A new-page start is the plain case and is printed without a "start" word; the continuous one
    // is spelled out.
    plainSection.b = cv::kSectionNewPage;

    Stream stream;
    // The decoration follows the paragraph's format records, yet is expected on the "paragraph"
    // line. The reader must therefore hold that line until content arrives.
    stream.paragraphBegin().any(decoration).text("boxed").paragraphEnd();
    stream.paragraphBegin().text("anchor").any(boxBegin);
    // A whole paragraph lies within the anchor's own. The last paragraphEnd() closes the anchor,
    // which has to be still open after the box ends.
    stream.paragraphBegin().text("inside").paragraphEnd().any(boxEnd).paragraphEnd();
    stream.any(section).any(plainSection).paragraphBegin().paragraphEnd();
    EXPECT_EQ(stream.decode(),
              "paragraph background #FFEE00 border-colour #112233 border-space 40,0,0,80\n"
              "text \"boxed\" [font 0 size 240]\nparagraph-end\n"
              "paragraph\ntext \"anchor\" [font 0 size 240]\n"
              "text-box-begin source 1\nparagraph\ntext \"inside\" [font 0 size 240]\nparagraph-end\n"
              "text-box-end at 100,200 size 3000x1500\nparagraph-end\n"
              "section-break columns 2 start continuous\nsection-break columns 2\n"
              "paragraph\nparagraph-end\n");
}

// The layer asks the pass its options name for a style's resolved formats:
// the style group below carries none, so only that pass's answer gives them.
TEST(StructureReader, QueriesThePassItsOptionsName) {
    // The deleter frees the pass when an ASSERT returns early as well as at the normal end.
    std::unique_ptr<SdmPass, void (*)(SdmPass *)> pass(sdmPassCreate(), &sdmPassDestroy);
    ASSERT_NE(pass, nullptr);
    SdOpenRecord open{};
    open.optionFlags = 1;
    // No font map (-43): the pass is open and usable, and none is needed here.
    ASSERT_EQ(sdmPassOpen(pass.get(), &open), -43);
    // Puts take the value by address, so this one variable is set again before each call that uses
    // it.
    int32_t value = sdGroupStyleDefinition;
    ASSERT_EQ(sdmPassPut(pass.get(), sdInGroupBegin, &value, nullptr), 0);
    SdStyleDefinition definition{};
    definition.styleId = 7;
    definition.styleType = cv::kCharacterStyle;
    ASSERT_GE(sdmPassPut(pass.get(), sdInStyleDefine, &definition, nullptr), 0);
    // Put between the group's begin and end, so the bold belongs to style 7 and not to body text.
    value = static_cast<int32_t>(cv::kBold);
    ASSERT_EQ(sdmPassPut(pass.get(), sdInCharSetBits, &value, nullptr), 0);
    value = sdGroupStyleDefinition;
    ASSERT_EQ(sdmPassPut(pass.get(), sdInGroupEnd, &value, nullptr), 0);

    Stream stream;
    stream.group(sdOutGroupBegin, sdGroupStyleDefinition).any(definition, sdOutStyleDefinition);
    stream.group(sdOutGroupEnd, sdGroupStyleDefinition).paragraphBegin().paragraphEnd();
    // The pass must still be open here, because the reader asks it for the style while the records
    // are replayed.
    const std::string onPass = stream.dump({true, {pass.get()}});
    const std::string onOnePass = stream.dump({true, {}}); // the library's pass is not open
    // The match stops after "bold", leaving open which other resolved formats follow. The next
    // check ends in a newline instead, which proves that no formats were printed at all.
    EXPECT_NE(onPass.find("style 7 character \"\" chain 7 [bold"), std::string::npos) << onPass;
    EXPECT_NE(onOnePass.find("style 7 character \"\" chain 7\n"), std::string::npos) << onOnePass;
    sdmPassClose(pass.get());
}

} // namespace
