/*
 * Turns a stream of document records into Markdown and hands the text to a byte sink. Records go
 * through consume() to the structure reader, which calls back the handler methods of State; these
 * collect inline text in the open paragraph, and the paragraph's end turns it into a block of the
 * innermost container (body, note or table cell). Tables are held back until their end, when it is
 * known whether the pipe form can carry them. Body text leaves in pieces as it grows, while note
 * definitions wait for finish(), which must come after the last record to write them and the
 * remaining text.
 */
#include "markdown/markdown_writer.h"

#include "markdown/markdown_inline.h"
#include "structure/structure.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

namespace qvsdm::markdown {
namespace {

namespace cv = qvsdm::convention;
namespace st = qvsdm::structure;
namespace fs = std::filesystem;

// Body text is handed to the sink in pieces of about this size.
constexpr size_t kFlushThreshold = 16 * 1024;
// Nesting beyond this is flattened: a hostile document is not followed down.
constexpr size_t kMaxDepth = 32;

// The kind decides what becomes of a finished paragraph or table: a cell collects it as a separate
// piece, while the body and a note join it to their running text as a block.
enum class ContainerKind { Body, Note, Cell };

// One open level of the list stack. A nested item starts at its parent's contentIndent, since
// Markdown takes it as a child only when it is set in as far as the parent's text.
struct ListEntry {
    int level = 0;
    int indent = 0;        // where the item's marker (or text) starts
    int contentIndent = 0; // where what it holds starts
    bool ordered = false;
};

// Where blocks go: the body, a note's text, a table cell.
struct Container {
    ContainerKind kind = ContainerKind::Body;
    std::string text;
    // Stays true after the body's text has been flushed and cleared, so the next block still gets
    // its separator at the head of the next piece.
    bool started = false;
    // Lets listItem() decide whether the next item may stand on the line right below.
    bool lastWasItem = false;
    bool lastWasQuote = false;
    std::vector<ListEntry> lists;
    // Cells: each paragraph's inline text, or a block (a nested table).
    std::vector<std::string> pieces;
    // Set when a nested table lands in the cell; it forces the outer table into HTML, as a pipe
    // row cannot hold a block.
    bool hasBlock = false;
    int alignment = -1; // the first paragraph's, -1 none yet

    // tight: on the next line (a list item after one); quoteGoesOn: a
    // quotation's next paragraph, inside the same block quote.
    void addBlock(std::string_view block, bool tight, bool quoteGoesOn = false) {
        // The first block gets no separator. Two quoted paragraphs "> a" and "> b" join as "> a",
        // ">", "> b", which stays one block quote with two paragraphs; a blank line there would
        // end the first quote.
        if (started) text += quoteGoesOn ? "\n>\n" : tight ? "\n" : "\n\n";
        text += block;
        started = true;
    }
};

// None is an ordinary paragraph and ends the open lists. Marker carries a real Markdown marker,
// Plain has its number as text, and Continuation goes on under the item before it.
enum class ListKind { None, Marker, Plain, Continuation };

// A slot for one open paragraph. Slots are reused by depth, so paragraphBegin() has to reset what
// the last user left; the link fields below inLink are set by linkBegin() before they are read.
struct Para {
    InlineBuilder in;
    int heading = 0;
    bool quote = false;
    bool discard = false;
    ListKind list = ListKind::None;
    std::string marker;
    bool ordered = false;
    int indent = 0;
    bool tight = false;
    bool inLink = false;
    bool linkSafe = false;
    // Set by any visible text inside the link; if it stays false, endLink() shows the target as
    // the text.
    bool linkHadText = false;
    std::string linkTarget;
};

// What is kept of a cell after its container is gone. The alignment stays left unless a paragraph
// in the cell gave one.
struct CellBuild {
    st::Cell cell;
    std::vector<std::string> pieces;
    bool hasBlock = false;
    int alignment = cv::kAlignLeft;
};
struct RowBuild {
    std::vector<CellBuild> cells;
};
struct TableBuild {
    int depth = 1;
    std::vector<RowBuild> rows;
    // True once any cell has a span, a merge flag or a nested table, which selects htmlTable()
    // over pipeTable().
    bool complex = false;
};

struct NoteText {
    int number = 0;
    std::string text;
};

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each group of three bytes, the last group rounded up: 4 bytes give (4 + 2) /
    // 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes are left over. They fill the high bits of v, and '=' stands in for each
    // digit without data: "M" (0x4D) gives digits 19 and 16, so "TQ==", and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

const char *extensionOf(int kind) {
    switch (kind) {
    case cv::kPicturePng:
        return "png";
    case cv::kPictureJpeg:
        return "jpg";
    case cv::kPictureEmf:
        return "emf";
    case cv::kPictureWmf:
        return "wmf";
    case cv::kPictureBmp:
        return "bmp";
    default:
        return "bin";
    }
}

// Capitals of the letters that have a plain one: ASCII, Latin-1 and the
// Russian alphabet.
void toUpper(std::string &text) {
    // Works in place because each capital takes as many bytes as its small letter. Continuation
    // bytes lie below 0xC0, so visiting one on the next step matches none of the lead bytes tested
    // here.
    for (size_t i = 0; i < text.size(); ++i) {
        auto &c = reinterpret_cast<unsigned char &>(text[i]);
        if (c >= 'a' && c <= 'z') {
            c = static_cast<unsigned char>(c - 32);
        } else if (i + 1 < text.size()) {
            auto &next = reinterpret_cast<unsigned char &>(text[i + 1]);
            // 0xB7 is the division sign, which has no capital, and 0xBF (y with diaeresis) is left
            // out because its capital lies outside Latin-1.
            if (c == 0xC3 && next >= 0xA0 && next <= 0xBE && next != 0xB7) {
                next = static_cast<unsigned char>(next - 0x20);
            } else if (c == 0xD0 && next >= 0xB0 && next <= 0xBF) {
                // The first half of the small Cyrillic letters shares the lead byte 0xD0 with its
                // capitals, so the second byte alone changes: D0 B0 becomes D0 90.
                next = static_cast<unsigned char>(next - 0x20);
            } else if (c == 0xD1 && next >= 0x80 && next <= 0x8F) {
                // The second half has lead byte 0xD1, but its capitals are under 0xD0, so both
                // bytes change: D1 80 becomes D0 A0.
                c = 0xD0;
                next = static_cast<unsigned char>(next + 0x20);
            }
        }
    }
}

// What a picture is, for readers that do not show it.
const char *altOf(int kind) {
    switch (kind) {
    case cv::kPicturePng:
        return "PNG picture";
    case cv::kPictureJpeg:
        return "JPEG picture";
    case cv::kPictureEmf:
        return "EMF picture";
    case cv::kPictureWmf:
        return "WMF picture";
    case cv::kPictureBmp:
        return "bitmap picture";
    default:
        return "picture";
    }
}

// "1." or "12)": a number Markdown writes as an ordered list marker.
bool orderedMarker(std::string_view text) {
    // At least one digit and the closing sign, and at most nine digits, which is CommonMark's
    // limit for an ordered marker.
    if (text.size() < 2 || text.size() > 10) return false;
    const char last = text.back();
    if (last != '.' && last != ')') return false;
    return std::all_of(text.begin(), text.end() - 1,
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A bullet: one character that is no letter or digit.
bool bulletText(std::string_view text) {
    if (text.empty() || text.size() > 4) return false;
    const auto lead = static_cast<unsigned char>(text[0]);
    // The length of the UTF-8 character, read from its lead byte. Comparing it with the whole size
    // proves there is just one: a round bullet, E2 80 A2, has lead 0xE2, so length 3 equals size
    // 3.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (length != text.size()) return false;
    return length > 1 || !std::isalnum(lead);
}

// Sets the first line in by first spaces plus firstPrefix and the later ones by rest. With first
// 2, rest 4 and prefix "- ", the lines "a" and "b" become "  - a" and "    b".
std::string indented(std::string_view text, int first, int rest, std::string_view firstPrefix = {}) {
    std::string out;
    size_t i = 0;
    bool isFirst = true;
    // The bound includes text.size() so that empty text still yields its prefix and a trailing
    // newline is kept as a last empty line.
    while (i <= text.size()) {
        const size_t end = std::min(text.find('\n', i), text.size());
        const std::string_view line = text.substr(i, end - i);
        if (isFirst) {
            out.append(static_cast<size_t>(first), ' ');
            out += firstPrefix;
        } else {
            out += '\n';
            // Empty lines get no indent, which avoids lines made of spaces alone.
            if (!line.empty()) out.append(static_cast<size_t>(rest), ' ');
        }
        out += line;
        isFirst = false;
        i = end + 1;
        if (end == text.size()) break;
    }
    return out;
}

} // namespace

// Holds the whole conversion state and receives the reader's callbacks. Begin and end calls nest,
// so paragraphs, containers, tables and notes are each kept as a stack.
struct MarkdownWriter::State final : st::Handler {
    State(io::ByteSink &out, MarkdownOptions opts)
        : sink(out), options(std::move(opts)), reader(*this, st::StructureOptions{true, options.engine}) {
        // The body sits at the bottom of the stack for the writer's whole life; container() relies
        // on it.
        containers.push_back(std::make_unique<Container>());
    }

    io::ByteSink &sink;
    // Declared before reader because the reader's initializer reads options.engine, and members
    // are built in order of declaration.
    MarkdownOptions options;
    st::StructureReader reader;
    // Set when the sink refuses a write; consume() then takes no more records and finish() reports
    // false.
    bool failed = false;
    bool bodyWritten = false;
    // Counts pictures whose file could not be opened, fully written or closed. These losses do not
    // make the conversion fail.
    uint64_t lost = 0;

    // Ids of the fixed-pitch fonts, gathered at the document's start; emphasisOf() shows text set
    // in one of them as code.
    std::set<int> monoFonts;
    std::string upper_;
    // Held by pointer so that a Container keeps its address when the vector grows for a nested
    // note or cell.
    std::vector<std::unique_ptr<Container>> containers;
    std::vector<Para> paras;
    // The number of open paragraphs. paras may be longer, since finished slots stay behind for
    // reuse.
    size_t paraDepth = 0;
    std::vector<TableBuild> tables;
    std::vector<NoteText> notes;
    std::vector<int> openNotes;
    int headerFooterDepth = 0;
    // Ends carry no depth of their own, so skipped begins are counted and the same number of ends
    // is swallowed before a real paragraph closes. Text in between goes to the deepest paragraph
    // kept.
    size_t paragraphOverflow = 0; // paragraphs begun beyond kMaxDepth
    size_t tableOverflow = 0;

    // The picture being read.
    bool inPicture = false;
    bool pictureWanted = false;
    int pictureKind = 0;
    std::string pictureBytes;
    std::FILE *pictureFile = nullptr;
    std::string pictureName;
    int pictureCount = 0;

    Container &container() { return *containers.back(); }
    // The pointer is good only until the next paragraphBegin(), which may grow paras and move the
    // slots.
    Para *para() { return paraDepth ? &paras[paraDepth - 1] : nullptr; }
    // The check before inline output: null when no paragraph is open or when it belongs to a
    // header or footer.
    Para *visiblePara() {
        Para *p = para();
        return p && !p->discard ? p : nullptr;
    }

    // ------------------------------------------------------------ document
    void documentBegin(const st::DocumentHeader &header) override {
        for (const st::Font &font : header.fonts)
            if (font.family == cv::kFontTableMono || font.fixedPitch) monoFonts.insert(font.id);
    }

    uint8_t emphasisOf(const SdCharFormat &format) const {
        uint8_t emphasis = 0;
        if (format.attributeBits & cv::kBold) emphasis |= kEmBold;
        if (format.attributeBits & cv::kItalic) emphasis |= kEmItalic;
        // Single and double strikethrough become the same, as Markdown has one form.
        if (format.attributeBits & (cv::kStrike | cv::kStrikeDouble)) emphasis |= kEmStrike;
        if (monoFonts.contains(format.word102)) emphasis |= kEmCode;
        return emphasis;
    }

    // ------------------------------------------------------------ paragraphs
    void paragraphBegin(const st::Paragraph &p) override {
        if (paraDepth >= kMaxDepth) {
            ++paragraphOverflow;
            return;
        }
        if (paras.size() <= paraDepth) paras.emplace_back();
        Para &para = paras[paraDepth++];
        const bool cell = container().kind == ContainerKind::Cell;
        para.in.reset(cell);
        // Only the first paragraph of a cell sets the alignment; after it the value is no longer
        // -1.
        if (cell && container().alignment < 0) container().alignment = p.format.word211;
        // Header and footer paragraphs still take a slot so that begins and ends stay matched;
        // their content is dropped at the end.
        para.discard = headerFooterDepth > 0;
        // Markdown has six heading levels, so deeper ones become level 6. Cells hold inline text,
        // where a heading cannot stand.
        para.heading = cell ? 0 : std::min(p.headingLevel, 6);
        const SdParaFormat &f = p.format;
        // A quotation: set in from the left as a whole (no first-line or
        // hanging indent, no tab stops, as a list's or a contents line's
        // would have), aligned left or justified, after no list item.
        para.quote = !cell && para.heading == 0 && f.word218b == 0 && f.word201 >= 360 &&
                     f.word203 == 0 && f.tabCount == 0 &&
                     (f.word211 == cv::kAlignLeft || f.word211 == cv::kAlignJustify) &&
                     container().lists.empty() && p.place != st::Place::HeaderFooter;
        para.list = ListKind::None;
        para.marker.clear();
        para.ordered = false;
        para.indent = 0;
        para.tight = false;
        para.inLink = false;
    }

    void listItem(const st::ListItem &item) override {
        Para *p = visiblePara();
        if (!p) return;
        Container &box = container();
        // Cells and headings have no place for a list marker, so the number goes in front as
        // ordinary text. The list stack is left untouched here.
        const bool keepAsText = box.kind == ContainerKind::Cell || p->heading > 0;
        if (keepAsText) {
            if (!item.continuation && !item.numberText.empty()) {
                p->in.run(item.numberText, 0);
                p->in.space();
            }
            return;
        }
        std::vector<ListEntry> &lists = box.lists;
        // Coming back to a shallower level closes the deeper ones; an entry of the same level
        // stays and is the sibling below.
        while (!lists.empty() && lists.back().level > item.level)
            lists.pop_back();
        if (item.continuation || item.numberText.empty()) {
            p->list = ListKind::Continuation;
            p->indent = lists.empty() ? 0 : lists.back().contentIndent;
            return;
        }
        const bool sibling = !lists.empty() && lists.back().level == item.level;
        // A sibling takes over its predecessor's indent, and a child starts at the parent's
        // content. Under "1." at indent 0 the content is at 3, so a nested bullet gets indent 3
        // and content 5. This is read before the sibling is popped.
        const int indent = sibling ? lists.back().indent : lists.empty() ? 0 : lists.back().contentIndent;
        const bool siblingOrdered = sibling && lists.back().ordered;
        if (sibling) lists.pop_back();
        ListEntry entry;
        entry.level = item.level;
        entry.indent = indent;
        const bool bullet = item.format == cv::kListBullet || bulletText(item.numberText);
        if (bullet || orderedMarker(item.numberText)) {
            p->list = ListKind::Marker;
            p->ordered = !bullet;
            p->marker = bullet ? "-" : item.numberText;
            entry.ordered = p->ordered;
            entry.contentIndent = indent + static_cast<int>(p->marker.size()) + 1;
            // Close after the item before only where the new one cannot be
            // read as that item's text going on.
            const bool interrupts = bullet || item.numberText == "1." || item.numberText == "1)";
            // A sibling of the other kind gets a blank line, as it starts a new list.
            p->tight = box.lastWasItem && (sibling ? siblingOrdered == p->ordered : interrupts);
        } else {
            // A number Markdown cannot show stays as the item's first text.
            p->list = ListKind::Plain;
            entry.contentIndent = indent;
            p->in.run(item.numberText, 0);
            p->in.space();
        }
        p->indent = indent;
        lists.push_back(entry);
    }

    void paragraphEnd() override {
        if (paragraphOverflow) {
            --paragraphOverflow;
            return;
        }
        if (!paraDepth) return;
        // The slot stays in paras after the depth drops, so the reference holds until the next
        // paragraphBegin().
        Para &p = paras[--paraDepth];
        if (p.discard) {
            // Empties the builder for the slot's next user.
            p.in.take();
            return;
        }
        // A link still open here must be closed before take(), or its bracket would be left
        // without a destination.
        if (p.inLink) endLink(p);
        std::string text = p.in.take();
        Container &box = container();
        if (box.kind == ContainerKind::Cell) {
            if (!text.empty()) box.pieces.push_back(std::move(text));
            return;
        }
        // An empty paragraph writes nothing and leaves the lists and the last-block flags as they
        // were, so it does not break a list in two.
        if (text.empty()) return;
        if (p.list == ListKind::None) box.lists.clear();
        std::string block;
        bool tight = false;
        if (p.heading > 0) {
            block.assign(static_cast<size_t>(p.heading), '#');
            block += ' ';
            block += text;
        } else if (p.list == ListKind::Marker) {
            // Later lines align with the text after the marker: for "12." at indent 0 that is 0 +
            // 3 + 1 = 4 spaces.
            block = indented(text, p.indent, p.indent + static_cast<int>(p.marker.size()) + 1,
                             p.marker + " ");
            tight = p.tight;
        } else if (p.list != ListKind::None) {
            block = indented(text, p.indent, p.indent);
        } else if (p.quote) {
            block = "> ";
            for (const char c : text) {
                block += c;
                // Each line made by a hard break needs its own quote sign.
                if (c == '\n') block += "> ";
            }
        } else {
            block = std::move(text);
        }
        // quote was decided in paragraphBegin(), before listItem() could make the paragraph an
        // item, so the list is checked again here.
        const bool quoted = p.quote && p.heading == 0 && p.list == ListKind::None;
        box.addBlock(block, tight, quoted && box.lastWasQuote);
        box.lastWasItem = p.list == ListKind::Marker;
        box.lastWasQuote = quoted;
        flushBody(false);
    }

    // ------------------------------------------------------------ inline
    void text(std::string_view utf8, const SdCharFormat &format) override {
        Para *p = visiblePara();
        if (!p || (format.attributeBits & cv::kHidden)) return;
        if (p->inLink) p->linkHadText = true;
        uint8_t emphasis = emphasisOf(format);
        // A heading is bold by its nature: bold in one says nothing more.
        if (p->heading > 0) emphasis &= static_cast<uint8_t>(~kEmBold);
        // Capitals the document shows are capitals in the text.
        std::string_view shown = utf8;
        if (format.attributeBits & cv::kAllCaps) {
            // The capitals live in a member because shown is a view into them; it holds until the
            // next all-caps text.
            upper_.assign(utf8);
            toUpper(upper_);
            shown = upper_;
        }
        const char *raised = (format.attributeBits & cv::kSuperscript) ? "sup"
                             : (format.attributeBits & cv::kSubscript) ? "sub"
                                                                      : nullptr;
        // The tags are raw markup, so the builder sees their brackets as neighbours when it places
        // emphasis.
        if (raised) p->in.raw(std::string("<") + raised + ">");
        p->in.run(shown, emphasis);
        if (raised) p->in.raw(std::string("</") + raised + ">");
    }

    void tab(const SdCharFormat &format) override {
        Para *p = visiblePara();
        if (p && !(format.attributeBits & cv::kHidden)) p->in.space();
    }

    void lineBreak() override {
        Para *p = visiblePara();
        if (!p) return;
        // A table row must stay on one source line and a heading ends with its line, so neither
        // can take a newline. Elsewhere a backslash before the newline is Markdown's hard break.
        if (container().kind == ContainerKind::Cell) p->in.lineBreak("<br>");
        else if (p->heading > 0) p->in.space();
        else p->in.lineBreak("\\\n");
    }

    // A break inside a paragraph parts its lines; between paragraphs it is nothing.
    void pageBreak() override { lineBreak(); }
    void columnBreak() override { lineBreak(); }

    void linkBegin(std::string_view target) override {
        Para *p = visiblePara();
        if (!p || p->inLink) return;
        p->inLink = true;
        p->linkHadText = false;
        p->linkTarget.assign(target);
        // For a refused or empty target no brackets are written, and the link's text goes out as
        // plain text.
        p->linkSafe = !target.empty() && safeLinkTarget(target);
        if (p->linkSafe) p->in.raw("[");
    }

    void endLink(Para &p) {
        p.inLink = false;
        if (!p.linkSafe) return;
        // A link without text shows its target.
        if (!p.linkHadText) p.in.run(p.linkTarget, 0);
        std::string destination = escapeDestination(p.linkTarget);
        // A bare '|' in a target would split a pipe table's cell, so it is percent-encoded. The
        // replacement has no '|' in it, so searching on from the same place comes to an end.
        for (size_t at = destination.find('|'); at != std::string::npos; at = destination.find('|', at))
            destination.replace(at, 1, "%7C");
        p.in.raw("](" + destination + ")");
    }

    void linkEnd() override {
        if (Para *p = visiblePara(); p && p->inLink) endLink(*p);
    }

    void bookmark(std::string_view name) override {
        Para *p = visiblePara();
        if (!p || name.empty()) return;
        std::string id;
        // The characters kept cannot end the quoted attribute or the tag; a name with none of them
        // gives no anchor.
        for (const char c : name)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')
                id += c;
        if (id.empty()) return;
        p->in.raw("<a id=\"" + id + "\"></a>");
    }

    // ------------------------------------------------------------ notes
    void noteBegin(const st::Note &note) override {
        // The mark goes into the paragraph holding the note, which stays open while the note's own
        // paragraphs stack above it and fill the new container.
        if (Para *p = visiblePara()) p->in.raw("[^" + std::to_string(note.number) + "]");
        openNotes.push_back(note.number);
        auto box = std::make_unique<Container>();
        box->kind = ContainerKind::Note;
        containers.push_back(std::move(box));
    }

    void noteEnd() override {
        if (openNotes.empty() || containers.size() < 2) return;
        // Tables the note left open end with it.
        NoteText note;
        note.number = openNotes.back();
        openNotes.pop_back();
        // The text must be moved out before the container is popped.
        note.text = std::move(container().text);
        containers.pop_back();
        if (headerFooterDepth == 0) {
            // Definitions follow in the order of their marks: a note inside
            // a note comes after the one holding it, which ends later.
            auto at = std::find_if(notes.begin(), notes.end(),
                                   [&](const NoteText &other) { return other.number > note.number; });
            // Inserting before the first higher number keeps notes sorted. If note 2 sits inside
            // note 1, it ends first and note 1 is then put ahead of it.
            notes.insert(at, std::move(note));
        }
    }

    void headerFooterBegin(int, bool) override { ++headerFooterDepth; }
    void headerFooterEnd() override {
        if (headerFooterDepth > 0) --headerFooterDepth;
    }

    // ------------------------------------------------------------ tables
    void tableBegin(int depth) override {
        // Tables too deep are only counted, so that tableEnd() can match their ends before closing
        // a kept one.
        if (tables.size() >= kMaxDepth) {
            ++tableOverflow;
            return;
        }
        TableBuild table;
        table.depth = depth;
        tables.push_back(std::move(table));
    }

    void rowBegin(const st::Row &) override {
        if (!tables.empty()) tables.back().rows.emplace_back();
    }

    void cellBegin(const st::Cell &cell) override {
        if (tables.empty()) return;
        TableBuild &table = tables.back();
        // A cell that arrives before any row gets a row of its own.
        if (table.rows.empty()) table.rows.emplace_back();
        CellBuild build;
        build.cell = cell;
        // Pipe tables have no spans, so any merge switches the whole table to HTML.
        if (cell.columnSpan > 1 ||
            (cell.flags & (cv::kCellMerged | cv::kCellVMergeFirst | cv::kCellVMerged)))
            table.complex = true;
        table.rows.back().cells.push_back(std::move(build));
        auto box = std::make_unique<Container>();
        box->kind = ContainerKind::Cell;
        containers.push_back(std::move(box));
    }

    void cellEnd() override {
        // cellBegin() pushes no container when no table is open, so the kind is checked lest an
        // unmatched end pop a note or the body.
        if (tables.empty() || containers.size() < 2 || container().kind != ContainerKind::Cell) return;
        TableBuild &table = tables.back();
        Container &box = container();
        if (!table.rows.empty() && !table.rows.back().cells.empty()) {
            CellBuild &cell = table.rows.back().cells.back();
            cell.pieces = std::move(box.pieces);
            cell.hasBlock = box.hasBlock;
            if (box.alignment >= 0) cell.alignment = box.alignment;
            if (cell.hasBlock) table.complex = true;
        }
        containers.pop_back();
    }

    void rowEnd(const st::Row &) override {}

    void tableEnd(int) override {
        if (tableOverflow) {
            --tableOverflow;
            return;
        }
        if (tables.empty()) return;
        // Taken off the stack before output: container() is by now what surrounds the table, and
        // flushBody() holds back while any table is open.
        TableBuild table = std::move(tables.back());
        tables.pop_back();
        if (headerFooterDepth > 0) return;
        std::string block = table.complex ? htmlTable(table) : pipeTable(table);
        if (block.empty()) return;
        Container &box = container();
        if (box.kind == ContainerKind::Cell) {
            box.pieces.push_back(std::move(block));
            box.hasBlock = true;
        } else {
            // A table ends the open lists, as an ordinary paragraph does.
            box.lists.clear();
            box.addBlock(block, false);
            box.lastWasItem = false;
            box.lastWasQuote = false;
            flushBody(false);
        }
    }

    // The first row becomes the header, which the pipe form requires, with the delimiter row right
    // after it. Cells "a" and "b" give "| a | b |", and short rows are filled with empty cells up
    // to the widest.
    static std::string pipeTable(const TableBuild &table) {
        size_t columns = 0;
        for (const RowBuild &row : table.rows)
            columns = std::max(columns, row.cells.size());
        if (columns == 0) return {};
        std::string out;
        bool first = true;
        for (const RowBuild &row : table.rows) {
            out += '|';
            for (size_t c = 0; c < columns; ++c) {
                out += ' ';
                if (c < row.cells.size()) {
                    const auto &pieces = row.cells[c].pieces;
                    for (size_t i = 0; i < pieces.size(); ++i) {
                        if (i) out += "<br>";
                        out += pieces[i];
                    }
                }
                out += " |";
            }
            out += '\n';
            if (first) {
                // A column aligns as its first cell below the header does.
                const RowBuild &model = table.rows.size() > 1 ? table.rows[1] : table.rows[0];
                out += '|';
                for (size_t c = 0; c < columns; ++c) {
                    const int alignment = c < model.cells.size() ? model.cells[c].alignment : cv::kAlignLeft;
                    out += alignment == cv::kAlignCentre ? " :---: |"
                           : alignment == cv::kAlignRight ? " ---: |"
                                                          : " --- |";
                }
                out += '\n';
                first = false;
            }
        }
        // Drops the last newline, since addBlock() supplies the separators.
        out.pop_back();
        return out;
    }

    static bool emptyCell(const CellBuild &cell) { return cell.pieces.empty(); }

    static std::string htmlTable(const TableBuild &table) {
        std::string out = "<table>\n";
        for (size_t r = 0; r < table.rows.size(); ++r) {
            out += "<tr>\n";
            for (const CellBuild &cell : table.rows[r].cells) {
                // A cell covered by a merge is left out only when empty; one with content gets its
                // own td so that its text is not lost.
                if ((cell.cell.flags & (cv::kCellMerged | cv::kCellVMerged)) && emptyCell(cell)) continue;
                int rowSpan = 1;
                if (cell.cell.flags & cv::kCellVMergeFirst) {
                    // Counts the rows below whose cell with the same index is merged and empty.
                    // Two such rows give rowspan 3; a covered cell with content stops the count,
                    // as it is written out itself.
                    for (size_t below = r + 1; below < table.rows.size(); ++below) {
                        const auto &cells = table.rows[below].cells;
                        const auto covered = std::find_if(cells.begin(), cells.end(), [&](const CellBuild &c) {
                            return c.cell.index == cell.cell.index && (c.cell.flags & cv::kCellVMerged);
                        });
                        if (covered == cells.end() || !emptyCell(*covered)) break;
                        ++rowSpan;
                    }
                }
                out += "<td";
                if (cell.cell.columnSpan > 1) out += " colspan=\"" + std::to_string(cell.cell.columnSpan) + "\"";
                if (rowSpan > 1) out += " rowspan=\"" + std::to_string(rowSpan) + "\"";
                out += '>';
                if (cell.pieces.empty()) {
                    out += "</td>\n";
                    continue;
                }
                // Blank lines around the content let it be read as Markdown.
                out += "\n\n";
                for (size_t i = 0; i < cell.pieces.size(); ++i) {
                    if (i) out += "\n\n";
                    out += cell.pieces[i];
                }
                out += "\n\n</td>\n";
            }
            out += "</tr>\n";
        }
        out += "</table>";
        return out;
    }

    // ------------------------------------------------------------ pictures
    void pictureBegin(const cv::PictureInfo &info) override {
        inPicture = true;
        pictureKind = info.kind;
        pictureBytes.clear();
        // Decided once here: data for a picture outside a visible paragraph is skipped, and no
        // file is made for it.
        pictureWanted = visiblePara() != nullptr;
        if (!pictureWanted) return;
        if (!options.imageDir.empty()) {
            pictureName = "image-" + std::to_string(++pictureCount) + "." + extensionOf(info.kind);
            std::error_code error;
            fs::create_directories(options.imageDir, error);
            const std::string path = (fs::path(options.imageDir) / pictureName).string();
            // An error from creating the folder is not looked at by itself; it shows here when the
            // file cannot be opened.
            pictureFile = std::fopen(path.c_str(), "wb");
            if (!pictureFile) {
                ++lost;
                pictureWanted = false;
            }
        } else if (!options.dataUris ||
                   (info.kind != cv::kPicturePng && info.kind != cv::kPictureJpeg)) {
            pictureWanted = false;
        }
    }

    void pictureData(std::span<const uint8_t> chunk) override {
        if (!inPicture || !pictureWanted) return;
        if (pictureFile) {
            // A short write gives up on the picture: later chunks are ignored and pictureEnd()
            // writes no reference to it.
            if (std::fwrite(chunk.data(), 1, chunk.size(), pictureFile) != chunk.size()) {
                std::fclose(pictureFile);
                pictureFile = nullptr;
                pictureWanted = false;
                ++lost;
            }
        } else {
            pictureBytes.append(reinterpret_cast<const char *>(chunk.data()), chunk.size());
        }
    }

    void pictureEnd() override {
        if (!inPicture) return;
        inPicture = false;
        if (!pictureWanted) return;
        std::string destination;
        if (pictureFile) {
            // Buffered bytes may reach the disk only at the close, so a failure here also counts
            // as a lost picture and leaves no link.
            const bool closed = std::fclose(pictureFile) == 0;
            pictureFile = nullptr;
            if (!closed) {
                ++lost;
                return;
            }
            // The link may use another path than the one written to, for when the Markdown is read
            // from elsewhere.
            const std::string folder = options.imageHref.empty() ? options.imageDir : options.imageHref;
            destination = escapeDestination(folder.empty() ? pictureName : folder + "/" + pictureName);
        } else {
            // Base64 digits include neither '>' nor '|', so this destination needs no escaping.
            destination = std::string("<data:image/") + (pictureKind == cv::kPicturePng ? "png" : "jpeg") +
                          ";base64," + base64(pictureBytes) + ">";
            pictureBytes.clear();
            // Frees the buffer rather than keeping a large picture's memory for the rest of the
            // document.
            pictureBytes.shrink_to_fit();
        }
        if (Para *p = visiblePara()) p->in.raw(std::string("![") + altOf(pictureKind) + "](" + destination + ")");
    }

    // ------------------------------------------------------------ output
    void flushBody(bool all) {
        if (failed || containers.size() != 1 || !tables.empty() || paraDepth) {
            if (!all) return;
        }
        Container &body = *containers.front();
        if (!all && body.text.size() < kFlushThreshold) return;
        if (body.text.empty()) return;
        if (!sink.write(body.text)) failed = true;
        bodyWritten = true;
        body.text.clear();
    }

    void finishDocument() {
        // Paragraphs close first, while the cell or note they belong to is still on the stack to
        // receive them. Skipped begins are used up by the same calls, so the loop ends.
        while (paraDepth)
            paragraphEnd();
        // The layer closes what the document left open; whatever is still
        // held here is let go, so that the notes and the body come out.
        while (containers.size() > 1) {
            const size_t before = containers.size();
            if (container().kind == ContainerKind::Cell) cellEnd();
            else noteEnd();
            // cellEnd() and noteEnd() may refuse and pop nothing; removing the container here
            // keeps the loop going.
            if (containers.size() == before) containers.pop_back();
        }
        while (!tables.empty())
            tableEnd(tables.back().depth);
        Container &body = *containers.front();
        for (const NoteText &note : notes) {
            std::string label = "[^" + std::to_string(note.number) + "]: ";
            // An empty definition would not be read as one.
            const std::string text = note.text.empty() ? std::string("\xC2\xA0") : note.text;
            // Four spaces keep a note's later lines inside its definition: note 3 with lines "a"
            // and "b" gives "[^3]: a" and then "    b".
            body.addBlock(indented(text, 0, 4, label), false);
        }
        // A document that produced no block stays empty, without even a newline.
        if (body.started) body.text += '\n';
        flushBody(true);
    }
};

MarkdownWriter::MarkdownWriter(io::ByteSink &sink, MarkdownOptions options)
    : state_(std::make_unique<State>(sink, std::move(options))) {}

MarkdownWriter::~MarkdownWriter() {
    // Closes the file of a picture whose end did not arrive.
    if (state_->pictureFile) std::fclose(state_->pictureFile);
}

// The handler callbacks run inside the reader's call, so a sink failure during this record is
// already seen in the return value. False tells the caller to stop.
bool MarkdownWriter::consume(int16_t type, std::span<const uint8_t> payload) {
    if (state_->failed) return false;
    state_->reader.consume(type, payload);
    return !state_->failed;
}

bool MarkdownWriter::finish() {
    State &s = *state_;
    // The reader goes first, as it may still close open structures through the handler;
    // finishDocument() then settles what is left.
    s.reader.finish();
    s.finishDocument();
    return !s.failed;
}

uint64_t MarkdownWriter::lostItems() const { return state_->lost; }

} // namespace qvsdm::markdown
