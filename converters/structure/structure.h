// The structure layer for writer halves: it takes the engine's output records
// one at a time (type, payload) and calls a writer's Handler with the
// document's structure already decoded, so that a writer deals in
// paragraphs, list items, runs, tables and notes instead of records.
//
// Order of the calls, for a whole document:
//
//   documentBegin(header)           once, before anything else: settings,
//                                   fonts, styles (formats resolved), info
//   ... body blocks ...
//   documentEnd()                   once, from StructureReader::finish()
//
// A block is a paragraph or a table; notes and headers/footers hold blocks
// of their own:
//
//   paragraphBegin(paragraph)       its final format, style, heading level
//     listItem(item)                list paragraphs only, before any content
//     text / tab / lineBreak        runs, each with its effective format
//     linkBegin ... linkEnd         around the link's runs
//     bookmark, pageBreak, columnBreak, sectionBegin (sectionBreak)
//     textBoxBegin ... textBoxEnd   the box's paragraphs, where it is anchored
//     noteBegin ... noteEnd         the note's paragraphs lie between them
//     pictureBegin, pictureData*, pictureEnd
//   paragraphEnd()
//
//   tableBegin(depth)
//     rowBegin(row)                 the row's definition as known at its start
//       cellBegin(cell)             its index, width, span and merge flags
//         paragraphs (and nested tables, depth + 1)
//       cellEnd()
//     rowEnd(row)                   the row's final definition
//   tableEnd(depth)
//
//   headerFooterBegin(kind, firstPage) ... headerFooterEnd()
//
// A paragraph the document put in parts for its length (ParagraphContinues)
// comes as one paragraph; the text of an event continued in TextMore events
// (link targets, bookmarks, list text, document info) comes whole.
//
// Everything follows the record convention (docs/record-convention.md):
// what a field means is what that page says; this layer only decodes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/engine_handle.h"
#include "common/record_convention.h"
#include "qvsdm.h"

namespace qvsdm::structure {

namespace cv = qvsdm::convention;

struct Font {
    int id = 0;
    std::string name;          // UTF-8; an alternative after a backslash
    int16_t family = 0;        // cv::FontTable: serif, sans, mono, ...
    bool fixedPitch = false;
};

struct Style {
    int id = 0;
    int16_t type = 0;          // cv::StyleType
    std::string name;
    int basedOn = -1;          // -1: a root style
    int nextStyle = -1;
    std::vector<int> chain;    // this style's id, then its bases up to the root
    SdParaFormat paragraph{};  // the style's resolved formats (paragraph styles)
    SdCharFormat character{};
    bool hasParagraph = false;
    bool hasCharacter = false;
    int outlineLevel = -1;     // its own, or the first along its chain; -1 none
};

struct DocumentHeader {
    SdDocSettings settings{};   // all 0 when the document set nothing; cut to 16 bits
    bool hasSettings = false;
    // The page settings at full size (twips): the PageSetup event's where the
    // document put one (a page taller than 32767 twips), else record 300's.
    cv::PageSetup page{};
    std::vector<Font> fonts;
    std::vector<Style> styles;  // in definition order: a base before its styles
    std::vector<std::pair<std::string, std::string>> info; // "title", ...

    const Style *style(int id) const;
    const Font *font(int id) const;
};

enum class Place { Body, Note, HeaderFooter };

struct Paragraph {
    SdParaFormat format{};      // what it looks like (200)
    SdParaFormat direct{};      // without its style (203)
    int styleId = -1;           // -1: no paragraph style applied
    const Style *style = nullptr;
    // 1..9: a heading of that level, from the paragraph's own outline level
    // or its style's; 0: body text.
    int headingLevel = 0;
    int tableDepth = 0;         // 0 outside tables
    Place place = Place::Body;
    // The ParagraphDecoration event's shading and border colour and spacing
    // (decorated false: the document set none of them).
    bool decorated = false;
    uint32_t background = cv::kNoBackground;   // 0x00RRGGBB
    uint32_t borderColour = cv::kAutoColour;   // kAutoColour: the text's colour
    int16_t borderSpace[4] = {0, 0, 0, 0};     // twips: top, left, bottom, right
};

// A text box (a shape's or a drawing object's); its paragraphs lie between
// textBoxBegin and textBoxEnd.  The frame is known at the end only.
struct TextBox {
    int source = 0;             // cv::TextBoxSource
    int left = 0, top = 0, width = 0, height = 0; // twips; 0 width or height: unknown
};

struct Section {
    int columns = 1;            // the new section's column count
    int start = cv::kSectionNewPage; // cv::SectionStart: how it starts
};

struct ListItem {
    int listId = 0;
    int level = 0;              // 0..8
    int16_t format = cv::kListDecimal; // the level's cv::ListFormat (decimal when undefined)
    // The number text: as the document wrote it (tab and spaces at its ends
    // trimmed), or computed from the level's definition when it wrote none.
    std::string numberText;
    bool numberFromDocument = false;
    int number = 0;             // the item's count on its level (from startAt)
    // The convention makes every paragraph that names a list and level a
    // new item, with or without its number text, so the layer never sets
    // this today; a reader that marks continuations (a future event) would.
    bool continuation = false;
};

// Every cell of the row definition comes, in order, merged ones too: a cell
// with kCellMerged is covered by the one before it (whose columnSpan counts
// it), one with kCellVMerged by the one above; both are usually empty.
struct Cell {
    int index = 0;              // 0-based, in the row definition
    int widthTwips = 0;         // 0 when the definition does not say; at full size
    int columnSpan = 1;         // 1 + the horizontally merged cells after it
    uint8_t flags = 0;          // cv::CellFlag
    uint32_t shading = cv::kNoBackground;
};

struct Row {
    int depth = 1;
    cv::RowDefinition definition{}; // its 16-bit fields cut where WideRow says more
    // The definition's left, gap, height and cell boundaries at full size:
    // the WideRow event's when one followed the row event, else the definition's.
    int32_t left = 0, gap = 0, height = 0;
    int32_t rightBoundaries[cv::kMaxRowCells] = {};
};

struct Note {
    int kind = 1;               // 1 footnote, 2 endnote
    int number = 0;             // 1, 2, ... in the order of the notes
    std::string mark;           // the document's custom mark, or empty
};

class Handler {
public:
    virtual ~Handler() = default;

    virtual void documentBegin(const DocumentHeader &) {}
    virtual void documentEnd() {}
    // A DocumentInfo event after the body began (usually they come first and
    // are in the header's info).
    virtual void documentInfo(std::string_view /*key*/, std::string_view /*value*/) {}

    virtual void paragraphBegin(const Paragraph &) {}
    virtual void paragraphEnd() {}
    virtual void listItem(const ListItem &) {}

    // A run of text, UTF-8, never split inside a character; consecutive runs
    // differ in format or are parted by another event.  Tabs and line breaks
    // come as their own calls, no other control byte appears.  Hidden text
    // (kHidden) comes too: the writer decides.
    virtual void text(std::string_view /*utf8*/, const SdCharFormat &) {}
    virtual void tab(const SdCharFormat &) {}
    virtual void lineBreak() {}

    // target as written: a URL or "#bookmark".
    virtual void linkBegin(std::string_view /*target*/) {}
    virtual void linkEnd() {}
    virtual void bookmark(std::string_view /*name*/) {}

    virtual void noteBegin(const Note &) {}
    virtual void noteEnd() {}
    // kind: cv::HeaderFooterKind; firstPage: the section has its own first page.
    virtual void headerFooterBegin(int /*kind*/, bool /*firstPage*/) {}
    virtual void headerFooterEnd() {}

    virtual void tableBegin(int /*depth*/) {}
    virtual void rowBegin(const Row &) {}
    virtual void cellBegin(const Cell &) {}
    virtual void cellEnd() {}
    virtual void rowEnd(const Row &) {}
    virtual void tableEnd(int /*depth*/) {}

    // The picture's data follows in chunks (at most cv::kPictureChunk bytes
    // each, info.dataLength in all when the document was whole).
    virtual void pictureBegin(const cv::PictureInfo &) {}
    virtual void pictureData(std::span<const uint8_t> /*chunk*/) {}
    virtual void pictureEnd() {}

    virtual void pageBreak() {}
    virtual void columnBreak() {}
    virtual void sectionBreak(int /*columns*/) {}
    // A section break with how the new section starts; by default it calls
    // sectionBreak(columns), so a writer overriding that one alone still works.
    virtual void sectionBegin(const Section &section) { sectionBreak(section.columns); }

    virtual void textBoxBegin(const TextBox &) {}
    virtual void textBoxEnd(const TextBox &) {}
};

struct StructureOptions {
    // Ask the engine for the styles' resolved formats; false for a stream
    // read back from a file (the formats the style groups carry are used).
    bool queryEngine = true;
    engine::EngineHandle engine; // the pass it queries (default: the library's one pass)
};

// Decodes the record stream.  With a live engine pass it asks the engine
// (options.engine) for the styles' resolved formats; without one (a stream
// read back from a file) it uses the formats the style groups carry.
class StructureReader {
public:
    StructureReader(Handler &handler, StructureOptions options);
    explicit StructureReader(Handler &handler, bool queryEngine = true);
    ~StructureReader();
    StructureReader(const StructureReader &) = delete;
    StructureReader &operator=(const StructureReader &) = delete;

    // One output record.
    void consume(int16_t type, std::span<const uint8_t> payload);
    // Ends what is still open and calls documentEnd.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qvsdm::structure
