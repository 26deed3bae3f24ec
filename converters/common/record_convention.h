// The record convention of the reference converter halves: what each field of
// the engine's records means, so that a reader half and a writer half written
// by different people agree.  docs/record-convention.md explains every entry
// and how RTF maps onto it.  Header only; it needs nothing but qvsdm.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "qvsdm.h"

namespace qvsdm::convention {

// ---------------------------------------------------------------- units
// Lengths are twips (1/20 pt, 1/1440 inch) unless said otherwise.
constexpr int kTwipsPerPoint = 20;

// ---------------------------------------------------------------- character format
// word102   font id: the declared font's fontId (sdInFontDeclare), -1 none
// word103   font size in twips (1/20 pt); the engine's default 240 is 12 pt
// attributeBits  the bits below
// word106   baseline shift in half-points: positive up, negative down
// colour107 text colour 0x00RRGGBB; kAutoColour (bit 24) for the automatic colour
// colour113 background (highlight or shading) 0x00RRGGBB; 0xFFFFFF is none
// byte114, byte115  not used: kept 0
constexpr uint32_t kAutoColour = 0x01000000u;   // colour107: "automatic" (black)
constexpr uint32_t kNoBackground = 0x00FFFFFFu; // colour113 default: none

enum CharAttribute : uint32_t {
    kBold = 1u << 0,
    kItalic = 1u << 1,
    kUnderlineSingle = 1u << 2,
    kUnderlineDouble = 1u << 3,
    kUnderlineDotted = 1u << 4,
    kUnderlineDashed = 1u << 5,
    kUnderlineWords = 1u << 6, // words only
    kUnderlineWave = 1u << 7,
    kUnderlineThick = 1u << 8,
    kStrike = 1u << 9,
    kStrikeDouble = 1u << 10,
    kSmallCaps = 1u << 11,
    kAllCaps = 1u << 12,
    kHidden = 1u << 13,
    kSuperscript = 1u << 14,
    kSubscript = 1u << 15,
    kOutline = 1u << 16,
    kShadow = 1u << 17,
    kEmboss = 1u << 18,
    kEngrave = 1u << 19,
};
constexpr uint32_t kUnderlineMask = kUnderlineSingle | kUnderlineDouble | kUnderlineDotted |
                                    kUnderlineDashed | kUnderlineWords | kUnderlineWave |
                                    kUnderlineThick;
constexpr uint32_t kAllAttributes = (1u << 20) - 1;

// ---------------------------------------------------------------- paragraph format
// word201 left indent          word202 right indent
// word203 first-line indent (signed, relative to the left indent)
// word204 space before         word205 space after
// word210 line spacing in twips: 0 automatic, > 0 at least, < 0 exactly (-value)
// word206 line spacing as a multiple in thousandths (1000 single, the default);
//         used when word210 is 0
// word211 alignment, below
// bytes218[0] kParaFlag* bits         bytes218[1] border sides (kBorder*)
// bytes218[2] border style (kBorderStyle*)  bytes218[3] list level 0..8
// word218a border width in twips      word218b list id (RTF \ls), 0 none
enum Alignment : int16_t { kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2, kAlignJustify = 3 };

enum ParaFlag : uint8_t {
    kKeepTogether = 1u << 0,
    kKeepWithNext = 1u << 1,
    kPageBreakBefore = 1u << 2,
    kRightToLeft = 1u << 3,
    kInTable = 1u << 4, // the paragraph lies in a table cell
};
enum BorderSide : uint8_t {
    kBorderTop = 1u << 0,
    kBorderLeft = 1u << 1,
    kBorderBottom = 1u << 2,
    kBorderRight = 1u << 3,
};
enum BorderStyle : uint8_t {
    kBorderSolid = 0,
    kBorderDouble = 1,
    kBorderDotted = 2,
    kBorderDashed = 3,
    kBorderThick = 4,
};

// ---------------------------------------------------------------- tab stops
// position  twips from the left indent's origin (the page margin), as in RTF
// tabWord   kind, below;  tabByteA leader, below;  tabByteB 0
enum TabKind : int16_t { kTabLeft = 0, kTabCentre = 1, kTabRight = 2, kTabDecimal = 3, kTabBar = 4 };
enum TabLeader : int8_t {
    kLeaderNone = 0,
    kLeaderDots = 1,
    kLeaderMiddleDots = 2,
    kLeaderHyphens = 3,
    kLeaderUnderline = 4,
    kLeaderThick = 5,
    kLeaderEquals = 6,
};

// ---------------------------------------------------------------- document settings
// word301 page width   word302 page height
// word303 left margin  word304 right margin  word305 top margin  word306 bottom margin
// word307 default tab width
// settingFlags bit 0 (record 308): landscape;  bit 1 (309 / 310): facing pages

// ---------------------------------------------------------------- styles
// SdStyleDefinition: styleId is the style's number (RTF \s, \cs, \ts; a
// character or table style whose number collides with a paragraph style's gets
// another id, see the document); styleType 1 character, 2 paragraph, 3 table;
// basedOn with SD_STYLE_FLAG_BASED_ON.  carried[] is laid out as StyleCarried.
enum StyleType : int16_t { kCharacterStyle = 1, kParagraphStyle = 2, kTableStyle = 3 };
#pragma pack(push, 1)
struct StyleCarried {
    int16_t nextStyleId;  // \snext; -1 none
    uint8_t flags;        // kStyle* bits
    uint8_t reserved;
    char name[60];        // UTF-8, NUL-terminated, cut at a character boundary
};
#pragma pack(pop)
static_assert(sizeof(StyleCarried) == 64);
enum StyleFlag : uint8_t { kStyleAdditive = 1u << 0, kStyleHidden = 1u << 1 };

// ---------------------------------------------------------------- fonts
// SdFontRecord: fontId is RTF's \f number.  body.name is the font's name in
// UTF-8; with \falt it is "Name\Alternative" and alternates is 1.
// body.mapTable: the generic family (kFontTable*), body.fontClass: 1
// proportional, 0 fixed pitch; body.fontGroup: the RTF family (kFamily*);
// body.fontNumber: the RTF character set (\fcharset).  Normalisation against
// the font map may replace all four with the map's words; the map's table is
// then the generic family in the same numbering.
enum FontTable : int16_t {
    kFontTableUnknown = 0,
    kFontTableSerif = 1,
    kFontTableSans = 2,
    kFontTableMono = 3,
    kFontTableSymbol = 4,
    kFontTableScript = 5,
    kFontTableDecorative = 6,
};
enum FontFamily : int16_t {
    kFamilyNil = 0,
    kFamilyRoman = 1,
    kFamilySwiss = 2,
    kFamilyModern = 3,
    // 4 is left out: in a font-map entry it stands for every group.
    kFamilyScript = 5,
    kFamilyDecor = 6,
    kFamilyTech = 7,
    kFamilyBidi = 8,
};

// ---------------------------------------------------------------- text
// Text records carry UTF-8.  Inside text: 0x09 a tab, 0x0B a line break
// (RTF \line), U+00A0 a no-break space, U+00AD a soft hyphen, U+2011 a
// no-break hyphen.  No other byte below 0x20 appears.
constexpr uint8_t kTextTab = 0x09;
constexpr uint8_t kTextLineBreak = 0x0B;

// ---------------------------------------------------------------- structure events
// Everything without a field travels as pass-through record 1200 (450 bytes,
// which flushes pending text and settings first, so it keeps its place in the
// text).  Its payload is a StructureEvent.  Unused bytes are 0.
constexpr int16_t kStructureRecord = sdInPass1200; // comes out as sdOutPass1200
constexpr int kStructurePayloadSize = 450;

enum EventKind : int16_t {
    kEventNone = 0,
    // document
    kEventDocumentInfo = 1,  // text: "title", "author", ... key, NUL, value (UTF-8)
    // More of the text of the text event just before it (DocumentInfo,
    // ListText, LinkBegin, Bookmark) when it is longer than one event holds:
    // that event's b counts the TextMore events that follow it; here a is
    // the event's kind and b how many more follow this one.  The parts,
    // each cut at a character boundary, join into the whole text.
    kEventTextMore = 2,
    // breaks (inside or between paragraphs)
    kEventPageBreak = 10,
    kEventColumnBreak = 11,
    kEventSectionBreak = 12, // a: the new section's column count
    // Just before a paragraph's end: the next paragraph continues this one
    // (the document has one paragraph here, put in parts for its length,
    // cut after a space where the text has one); it has the same formats
    // and lies at the same place.  A writer joins the two.
    kEventParagraphContinues = 13,
    // The document settings at full size, when one of them does not fit the
    // 16 bits of record 300 (an A1 page is 47679 twips high): pageSetup.
    // Before the first paragraph; record 300 has the values cut to 32767.
    kEventPageSetup = 14,
    // tables; depth is 1 for a top-level table, 2 inside a cell of it, ...
    kEventTableBegin = 20,   // before the first row of a table
    kEventRowBegin = 21,     // a RowEvent in record 1300: the definition known at the row's start
    kEventCellEnd = 22,      // after the cell's last paragraph
    kEventRowEnd = 23,       // a RowEvent in record 1300: the row's definition (always present)
    kEventTableEnd = 24,     // after the last row
    // Right after a row begin or row end (a: which) whose definition holds a
    // value beyond 16 bits (a table wider than 32767 twips): wideRow, the
    // same definition at full size.
    kEventWideRow = 25,
    // lists
    kEventListLevel = 30,    // list definition: a list id, b level, row.listLevel
    kEventListText = 31,     // text: the item's number text as the document wrote it
    // fields and links
    kEventLinkBegin = 40,    // text: the target (URL or "#bookmark"), as written
    kEventLinkEnd = 41,
    kEventBookmark = 42,     // text: the bookmark's name (its start)
    // notes: the note's paragraphs lie between begin and end, in engine
    // group kind kGroupNote
    kEventNoteBegin = 50,    // a: 1 footnote, 2 endnote; text: the mark (custom mark or empty)
    kEventNoteEnd = 51,
    // headers and footers: their paragraphs lie in engine group kind kGroupHeaderFooter
    kEventHeaderFooterBegin = 55, // a: kHeader* kind
    kEventHeaderFooterEnd = 56,
    // pictures: begin, then the data in object records 1600, then end
    kEventPictureBegin = 60, // picture
    kEventPictureEnd = 61,
};

enum PictureKind : int16_t {
    kPictureUnknown = 0,
    kPicturePng = 1,
    kPictureJpeg = 2,
    kPictureEmf = 3,
    kPictureWmf = 4,
    kPictureBmp = 5, // a device-independent or device-dependent bitmap
};
enum HeaderFooterKind : int16_t {
    kHeaderAll = 1, kHeaderLeft = 2, kHeaderRight = 3, kHeaderFirst = 4,
    kFooterAll = 5, kFooterLeft = 6, kFooterRight = 7, kFooterFirst = 8,
};
enum ListFormat : int16_t { // RTF \levelnfc values
    kListDecimal = 0,
    kListUpperRoman = 1,
    kListLowerRoman = 2,
    kListUpperLetter = 3,
    kListLowerLetter = 4,
    kListOrdinal = 5,
    kListBullet = 23,
    kListNone = 255,
};

// Engine group kinds the reference reader uses (besides 10, style definitions).
constexpr int32_t kGroupNote = 30;
constexpr int32_t kGroupHeaderFooter = 31;
// A run of a paragraph with more formatting changes than the engine can keep
// at the paragraph's own level: text and its formats only, part of the
// paragraph around it.  Its end brings back the paragraph's formatting, as
// every group end does.
constexpr int32_t kGroupRun = 32;
// An empty record the reader puts so that pending text is written before a
// group ends (the engine writes it after the end otherwise); it means nothing.
constexpr int16_t kTextFlushRecord = sdInMarker1201; // comes out as sdOutMarker1201

constexpr int kMaxRowCells = 66;
enum CellFlag : uint8_t {
    kCellMergeFirst = 1u << 0,     // \clmgf
    kCellMerged = 1u << 1,         // \clmrg: covered by the cell before it
    kCellVMergeFirst = 1u << 2,    // \clvmgf
    kCellVMerged = 1u << 3,        // \clvmrg: covered by the cell above
    kCellVAlignCentre = 1u << 4,   // \clvertalc
    kCellVAlignBottom = 1u << 5,   // \clvertalb
    kCellHasBorders = 1u << 6,     // any \clbrdr side
};
enum RowFlag : uint8_t {
    kRowHeader = 1u << 0,    // \trhdr
    kRowKeep = 1u << 1,      // \trkeep
    kRowCentred = 1u << 2,   // \trqc
    kRowRight = 1u << 3,     // \trqr
};

#pragma pack(push, 1)
struct CellDefinition {
    int16_t rightBoundary; // \cellx: twips from the row's origin
    uint8_t flags;         // CellFlag
    uint8_t reserved;
    uint32_t shading;      // 0x00RRGGBB, or kNoBackground
};
struct RowDefinition {
    int16_t cellCount;     // 0..kMaxRowCells
    int16_t left;          // \trleft
    int16_t gap;           // \trgaph: half the space between cells
    int16_t height;        // \trrh (negative: exactly)
    uint8_t flags;         // RowFlag
    uint8_t reserved[3];
    CellDefinition cells[kMaxRowCells]; // 8 bytes each
};
struct PictureInfo {
    int16_t kind;          // PictureKind
    int16_t reserved;
    int32_t widthTwips;    // the displayed size, scaling applied
    int32_t heightTwips;
    int32_t pixelWidth;    // \picw, \pich (0 unknown)
    int32_t pixelHeight;
    uint32_t dataLength;   // bytes of data in the object records that follow
};
// Row begin and row end travel as pass-through record 1300 (544 bytes, which
// flushes pending text first): a RowEvent.
constexpr int16_t kRowRecord = sdInPass1300; // comes out as sdOutPass1300
constexpr int kRowPayloadSize = 544;
struct RowEvent {
    int16_t kind;          // kEventRowBegin or kEventRowEnd
    int16_t depth;         // 1 top level
    RowDefinition row;
};
struct ListLevelFormat {
    int16_t format;        // ListFormat
    int16_t startAt;       // cut to -32767..32767: startAtFull has it whole
    int16_t indent;        // \li of the level, twips (cut likewise)
    int16_t reserved;
    int32_t startAtFull;   // \levelstartat as written
    int32_t indentFull;
};
// The number a list level's first item takes: startAtFull where it is what
// startAt was cut from (a reader that leaves it 0 leaves startAt alone).
inline int32_t listStartAt(const ListLevelFormat &level) {
    const int32_t full = level.startAtFull;
    const int16_t cut = level.startAt;
    const bool agrees = full == cut || (cut == 32767 && full > cut) || (cut == -32767 && full < cut);
    return agrees ? full : cut;
}
struct PageSetup {         // kEventPageSetup: the settings of records 301..307 whole
    int32_t width, height;
    int32_t marginLeft, marginRight, marginTop, marginBottom;
    int32_t defaultTab;
};
struct WideRow {           // kEventWideRow
    int32_t left;
    int32_t gap;
    int32_t height;
    int32_t rightBoundaries[kMaxRowCells]; // cells[i].rightBoundary whole
};
struct StructureEvent {
    int16_t kind;          // EventKind
    int16_t depth;         // tables: nesting depth (1 top level); else 0
    int32_t a;             // kind-specific numbers
    int32_t b;
    union {
        PictureInfo picture;       // picture begin
        ListLevelFormat listLevel; // list level definition
        PageSetup pageSetup;       // page setup at full size
        WideRow wideRow;           // a row's definition at full size
        char text[438];            // UTF-8, NUL-terminated; a longer text goes on in TextMore events
    };
};
#pragma pack(pop)
static_assert(sizeof(CellDefinition) == 8);
static_assert(sizeof(RowDefinition) == 12 + 8 * kMaxRowCells);
static_assert(sizeof(RowEvent) == kRowPayloadSize);
static_assert(sizeof(StructureEvent) == kStructurePayloadSize);

// A structure event's text: up to its NUL, never past the field.
inline std::string_view eventText(const StructureEvent &event) {
    return {event.text, strnlen(event.text, sizeof event.text)};
}

// Object records (1600) after a picture begin: header.value is the chunk's
// index from 0; header.dataLength the chunk's bytes (at most kPictureChunk).
constexpr int kPictureChunk = 32000;

// ---------------------------------------------------------------- section breaks
// SectionBreak's b: how the new section starts (RTF \sbkpage, the default,
// \sbknone, \sbkcol, \sbkeven, \sbkodd).  A writer that knows nothing of
// it reads every section break as before.
enum SectionStart : int32_t {
    kSectionNewPage = 0,
    kSectionContinuous = 1,
    kSectionNewColumn = 2,
    kSectionEvenPage = 3,
    kSectionOddPage = 4,
};

// ---------------------------------------------------------------- paragraph decoration
// A paragraph's shading, border colour and border spacing, which its format
// has no field for: an event in record 1200 right after the paragraph's
// begin, before its content, when any of them is set.  Its payload is a
// ParagraphDecorationEvent (the StructureEvent's layout: kind, depth 0, a,
// b, then the spacing by side).  A writer that ignores it draws neither.
constexpr int16_t kEventParagraphDecoration = 71;
#pragma pack(push, 1)
struct ParagraphDecorationEvent {
    int16_t kind;          // kEventParagraphDecoration
    int16_t depth;         // 0
    int32_t background;    // a: 0x00RRGGBB, or kNoBackground (none)
    int32_t borderColour;  // b: 0x00RRGGBB, or kAutoColour (the text's colour)
    // Twips between the text and each border (RTF \brsp), by side: top,
    // left, bottom, right.
    int16_t borderSpace[4];
    char reserved[430];
};
#pragma pack(pop)
static_assert(sizeof(ParagraphDecorationEvent) == kStructurePayloadSize);

// ---------------------------------------------------------------- text boxes
// A text box's paragraphs (a shape's or an old-style drawing object's) lie
// between TextBoxBegin and TextBoxEnd, where the box is anchored.  Both are
// TextBoxEvents in record 1200; TextBoxEnd carries the box's frame as the
// document gives it (for a drawing object its position follows its text).
// A writer that ignores them keeps the paragraphs in the flow.
constexpr int16_t kEventTextBoxBegin = 75;
constexpr int16_t kEventTextBoxEnd = 76;
enum TextBoxSource : int32_t { kTextBoxShape = 1, kTextBoxDrawingObject = 2 };
#pragma pack(push, 1)
struct TextBoxEvent {
    int16_t kind;          // kEventTextBoxBegin or kEventTextBoxEnd
    int16_t depth;         // 0
    int32_t a;             // TextBoxSource
    int32_t b;             // 0
    // TextBoxEnd: twips from the anchor's reference (page, margin, column or
    // paragraph, as the document says; not carried); width or height 0:
    // unknown.  TextBoxBegin: 0.
    int32_t left, top, width, height;
    char reserved[422];
};
#pragma pack(pop)
static_assert(sizeof(TextBoxEvent) == kStructurePayloadSize);

} // namespace qvsdm::convention

// ---------------------------------------------------------------- outline levels
// A heading is a paragraph with an outline level: 0 is the top level (a
// heading 1), up to 8.  It comes two ways:
// * a paragraph's own level: a structure event kEventOutlineLevel (a: the
//   level) put right after the paragraph begin (3), before its text;
// * a paragraph style's level: StyleCarried::reserved holds the level + 1
//   (0: the style sets none), read with styleOutlineLevel().  A style
//   without a level of its own takes the first one along its based-on chain.
// The paragraph's own level wins over its style's.
namespace qvsdm::convention {
constexpr int16_t kEventOutlineLevel = 70;
constexpr int kMaxOutlineLevel = 8;
// The style's own outline level, or -1.
constexpr int styleOutlineLevel(const StyleCarried &carried) {
    return carried.reserved >= 1 && carried.reserved <= kMaxOutlineLevel + 1 ? carried.reserved - 1
                                                                            : -1;
}
constexpr void setStyleOutlineLevel(StyleCarried &carried, int level) {
    carried.reserved = level >= 0 && level <= kMaxOutlineLevel ? static_cast<uint8_t>(level + 1) : 0;
}
} // namespace qvsdm::convention
