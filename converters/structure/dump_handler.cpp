/*
 * Turns a stream of document events into indented plain text, so that two dumps can be compared
 * line by line. Events build their text from the fields they are given and hand it to line(), the
 * one place that writes to the sink. Events that enclose others share indent_: a begin prints
 * first and then indents, an end steps back and then prints, so both stand in the same column.
 * Once a write fails, nothing more is written, and failed() tells the caller.
 */
#include "structure/dump_handler.h"

#include <array>
#include <cstdio>

namespace qvsdm::structure {
namespace {

// The position in this list is the bit in attributeBits: bit 0 is bold, bit 14 superscript.
// Changing the order changes what the dump says of a format.
constexpr std::array<const char *, 20> kAttributeNames = {
    "bold",      "italic",    "underline", "underline-double", "underline-dotted",
    "underline-dashed", "underline-words", "underline-wave", "underline-thick", "strike",
    "strike-double", "small-caps", "all-caps", "hidden", "superscript",
    "subscript", "outline", "shadow", "emboss", "engrave"};

const char *placeName(Place place) {
    switch (place) {
    case Place::Note:
        return "note";
    case Place::HeaderFooter:
        return "header-footer";
    case Place::Body:
        break;
    }
    return "body";
}

std::string number(long long value) { return std::to_string(value); }

} // namespace

// Line feeds and other control bytes become escapes, so a text cannot break out of its line: an a
// followed by a line feed gives "a\x0A". Bytes from 0x80 up pass unchanged, which leaves UTF-8 as
// it was.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and count as below
        // 0x20.
        const auto byte = static_cast<uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Font and size appear even when zero, the rest only when set. Bits 0 and 14 with font 0 and size
// 200 give "bold superscript font 0 size 200" when there is no shift or colour to show; bits past
// the 20 names give no word.
std::string describeCharFormat(const SdCharFormat &format) {
    std::string out;
    auto add = [&](const std::string &word) {
        if (!out.empty()) out += ' ';
        out += word;
    };
    for (size_t bit = 0; bit < kAttributeNames.size(); ++bit)
        if (format.attributeBits & (1u << bit)) add(kAttributeNames[bit]);
    add("font " + number(format.word102));
    add("size " + number(format.word103));
    if (format.word106 != 0) add("shift " + number(format.word106));
    char colour[32];
    if (format.colour107 != cv::kAutoColour && format.colour107 != 0) {
        std::snprintf(colour, sizeof colour, "colour #%06X", format.colour107 & 0xFFFFFFu);
        add(colour);
    }
    if ((format.colour113 & 0xFFFFFFu) != cv::kNoBackground) {
        std::snprintf(colour, sizeof colour, "background #%06X", format.colour113 & 0xFFFFFFu);
        add(colour);
    }
    return out;
}

void DumpHandler::line(const std::string &text) {
    if (failed_) return;
    std::string out(static_cast<size_t>(indent_) * 2, ' ');
    out += text;
    out += '\n';
    if (!sink_.write(out)) failed_ = true;
}

void DumpHandler::documentBegin(const DocumentHeader &header) {
    const SdDocSettings &s = header.settings;
    const cv::PageSetup &p = header.page;
    line("document-begin page " + number(p.width) + "x" + number(p.height) + " margins " +
         number(p.marginLeft) + "," + number(p.marginRight) + "," + number(p.marginTop) + "," +
         number(p.marginBottom) + " tab " + number(p.defaultTab) +
         ((s.settingFlags & 1) ? " landscape" : ""));
    // The two leading spaces are part of the text, since indent_ becomes 1 only after the header's
    // lines.
    for (const auto &[key, value] : header.info) line("  info " + quoted(key) + " " + quoted(value));
    for (const Font &font : header.fonts)
        line("  font " + number(font.id) + " " + quoted(font.name) + " family " +
             number(font.family) + (font.fixedPitch ? " fixed" : ""));
    for (const Style &style : header.styles) {
        std::string chain;
        for (const int id : style.chain) chain += (chain.empty() ? "" : ">") + number(id);
        std::string text = "  style " + number(style.id) +
                           (style.type == cv::kCharacterStyle ? " character "
                            : style.type == cv::kTableStyle  ? " table "
                                                              : " paragraph ") +
                           quoted(style.name) + " chain " + chain;
        if (style.outlineLevel >= 0) text += " outline " + number(style.outlineLevel);
        if (style.hasCharacter) text += " [" + describeCharFormat(style.character) + "]";
        line(text);
    }
    indent_ = 1;
}

void DumpHandler::documentEnd() {
    // Set outright rather than stepped back, so the last line stands at the margin even when a
    // begin had no end.
    indent_ = 0;
    line("document-end");
}

void DumpHandler::documentInfo(std::string_view key, std::string_view value) {
    line("info " + quoted(key) + " " + quoted(value));
}

// Values at their default are left out, so a plain body paragraph can be the single word
// "paragraph". The style shows only when p.style is not null, as its name is read through that
// pointer.
void DumpHandler::paragraphBegin(const Paragraph &p) {
    const SdParaFormat &f = p.format;
    std::string text = "paragraph";
    if (p.style) text += " style " + number(p.styleId) + " " + quoted(p.style->name);
    if (p.headingLevel > 0) text += " heading " + number(p.headingLevel);
    if (f.word211 != cv::kAlignLeft) text += " align " + number(f.word211);
    if (f.word201 || f.word202 || f.word203)
        text += " indent " + number(f.word201) + "," + number(f.word202) + "," + number(f.word203);
    if (p.tableDepth > 0) text += " table " + number(p.tableDepth);
    if (p.place != Place::Body) text += std::string(" in ") + placeName(p.place);
    if (p.decorated) {
        char colours[64];
        std::snprintf(colours, sizeof colours, " background #%06X border-colour %s%06X",
                      p.background & 0xFFFFFFu, p.borderColour == cv::kAutoColour ? "auto #" : "#",
                      p.borderColour & 0xFFFFFFu);
        text += colours;
        text += " border-space " + number(p.borderSpace[0]) + "," + number(p.borderSpace[1]) + "," +
                number(p.borderSpace[2]) + "," + number(p.borderSpace[3]);
    }
    line(text);
    ++indent_;
}

void DumpHandler::paragraphEnd() {
    // At 1 an end without its begin does not step back, so events inside the document stay
    // indented; the other end events keep the same floor.
    if (indent_ > 1) --indent_;
    line("paragraph-end");
}

// Continuation is tested first, so an item marked so prints that word even if the document wrote
// its number.
void DumpHandler::listItem(const ListItem &item) {
    line("list-item list " + number(item.listId) + " level " + number(item.level) + " number " +
         quoted(item.numberText) +
         (item.continuation ? " continuation" : item.numberFromDocument ? " written" : " computed"));
}

void DumpHandler::text(std::string_view utf8, const SdCharFormat &format) {
    line("text " + quoted(utf8) + " [" + describeCharFormat(format) + "]");
}
void DumpHandler::tab(const SdCharFormat &) { line("tab"); }
void DumpHandler::lineBreak() { line("line-break"); }
void DumpHandler::linkBegin(std::string_view target) { line("link-begin " + quoted(target)); }
void DumpHandler::linkEnd() { line("link-end"); }
void DumpHandler::bookmark(std::string_view name) { line("bookmark " + quoted(name)); }

void DumpHandler::noteBegin(const Note &note) {
    // Kind 2 is an endnote; every other value prints as a footnote.
    line(std::string(note.kind == 2 ? "endnote-begin " : "footnote-begin ") + number(note.number) +
         (note.mark.empty() ? "" : " mark " + quoted(note.mark)));
    ++indent_;
}
void DumpHandler::noteEnd() {
    if (indent_ > 1) --indent_;
    line("note-end");
}
void DumpHandler::headerFooterBegin(int kind, bool firstPage) {
    line("header-footer-begin " + number(kind) + (firstPage ? " title-page" : ""));
    ++indent_;
}
void DumpHandler::headerFooterEnd() {
    if (indent_ > 1) --indent_;
    line("header-footer-end");
}
void DumpHandler::tableBegin(int depth) {
    line("table-begin " + number(depth));
    ++indent_;
}
void DumpHandler::rowBegin(const Row &row) {
    line("row-begin cells " + number(row.definition.cellCount));
    ++indent_;
}
// Of the flags, kCellMerged and the two vertical merge flags get a word; borders and vertical
// alignment do not show. A span of 1 is left out.
void DumpHandler::cellBegin(const Cell &cell) {
    std::string text = "cell " + number(cell.index) + " width " + number(cell.widthTwips);
    if (cell.columnSpan > 1) text += " span " + number(cell.columnSpan);
    if (cell.flags & cv::kCellMerged) text += " merged";
    if (cell.flags & cv::kCellVMergeFirst) text += " vmerge-first";
    if (cell.flags & cv::kCellVMerged) text += " vmerged";
    line(text);
    ++indent_;
}
void DumpHandler::cellEnd() {
    if (indent_ > 1) --indent_;
    line("cell-end");
}
void DumpHandler::rowEnd(const Row &row) {
    if (indent_ > 1) --indent_;
    line("row-end cells " + number(row.definition.cellCount));
}
void DumpHandler::tableEnd(int depth) {
    if (indent_ > 1) --indent_;
    line("table-end " + number(depth));
}
// Pictures do not indent: their data lines stand level with the begin and the end.
void DumpHandler::pictureBegin(const cv::PictureInfo &info) {
    line("picture-begin kind " + number(info.kind) + " size " + number(info.widthTwips) + "x" +
         number(info.heightTwips) + " pixels " + number(info.pixelWidth) + "x" +
         number(info.pixelHeight) + " bytes " + number(info.dataLength));
}
// Only the size is printed, one line a chunk, so the same picture sent in other chunks gives
// another dump.
void DumpHandler::pictureData(std::span<const uint8_t> chunk) {
    line("picture-data " + number(static_cast<long long>(chunk.size())));
}
void DumpHandler::pictureEnd() { line("picture-end"); }
void DumpHandler::pageBreak() { line("page-break"); }
void DumpHandler::columnBreak() { line("column-break"); }
void DumpHandler::sectionBreak(int columns) { line("section-break columns " + number(columns)); }
void DumpHandler::sectionBegin(const Section &section) {
    static constexpr const char *kStarts[] = {"new-page", "continuous", "new-column", "even-page",
                                              "odd-page"};
    std::string text = "section-break columns " + number(section.columns);
    // Starts 1 to 4 index the names, so 2 prints new-column. The bound keeps other values out of
    // the array: they print as numbers, save kSectionNewPage, which adds nothing.
    if (section.start > 0 && section.start < 5) text += std::string(" start ") + kStarts[section.start];
    else if (section.start != cv::kSectionNewPage) text += " start " + number(section.start);
    line(text);
}
void DumpHandler::textBoxBegin(const TextBox &box) {
    line("text-box-begin source " + number(box.source));
    ++indent_;
}
void DumpHandler::textBoxEnd(const TextBox &box) {
    if (indent_ > 1) --indent_;
    line("text-box-end at " + number(box.left) + "," + number(box.top) + " size " +
         number(box.width) + "x" + number(box.height));
}

} // namespace qvsdm::structure
