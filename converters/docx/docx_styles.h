// Formatting of a DOCX document: run and paragraph properties as sparse
// sets, read from w:rPr and w:pPr children; the theme (colours and the
// major and minor fonts); the font table and the fonts declared to the
// engine; and the style sheet (document defaults, paragraph, character and
// table styles with their based-on chains), resolved the way the format
// says: toggle properties in styles flip what the styles below them set,
// direct formatting sets them outright.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/record_convention.h"
#include "docx/docx_output.h"
#include "docx/docx_xml.h"

namespace qvsdm::docx {

enum RunField : uint8_t {
    kRunFont = 1u << 0,
    kRunSize = 1u << 1,
    kRunShift = 1u << 2,
    kRunColour = 1u << 3,
    kRunShading = 1u << 4,
    kRunHighlight = 1u << 5,
};

// Attributes that follow the toggle rule in styles.
constexpr uint32_t kToggleAttributes =
    convention::kBold | convention::kItalic | convention::kAllCaps | convention::kSmallCaps |
    convention::kStrike | convention::kStrikeDouble | convention::kHidden | convention::kOutline |
    convention::kShadow | convention::kEmboss | convention::kEngrave;

struct RunProps {
    uint8_t set = 0;      // RunField bits
    int16_t font = -1;    // engine font id
    int16_t size = 0;     // twips
    int16_t shift = 0;    // half-points, up positive
    uint32_t colour = convention::kAutoColour;
    uint32_t shading = convention::kNoBackground;
    uint32_t highlight = convention::kNoBackground;
    uint32_t attrSet = 0, attrValues = 0;
    bool symbolFont = false; // the font is one whose bytes are glyph numbers

    void setAttribute(uint32_t bits, bool on) {
        attrSet |= bits;
        attrValues = on ? (attrValues | bits) : (attrValues & ~bits);
    }
    // A style level over this one: toggles that are on flip, the rest replace.
    void applyStyle(const RunProps &level);
    // Direct formatting over this one: everything replaces.
    void applyDirect(const RunProps &level);
};

enum ParaField : uint32_t {
    kParaLeft = 1u << 0,
    kParaRight = 1u << 1,
    kParaFirst = 1u << 2,
    kParaBefore = 1u << 3,
    kParaAfter = 1u << 4,
    kParaLine = 1u << 5,
    kParaAlign = 1u << 6,
    kParaBorders = 1u << 7,
    kParaNumbering = 1u << 8,
    kParaOutline = 1u << 9,
    kParaContextual = 1u << 10,
    kParaShading = 1u << 11,
};

struct TabDef {
    int16_t position = 0;
    int16_t kind = convention::kTabLeft;
    int8_t leader = convention::kLeaderNone;
    bool clear = false;
};

struct ParaProps {
    uint32_t set = 0;
    int16_t left = 0, right = 0, first = 0, before = 0, after = 0;
    int16_t line = 0;      // twips or 240ths of a line
    uint8_t lineRule = 0;  // 0 auto (multiple), 1 exact, 2 at least
    int16_t alignment = convention::kAlignLeft;
    uint8_t flagsSet = 0, flagValues = 0;
    uint8_t borderSides = 0, borderStyle = 0;
    uint16_t borderWidth = 0;
    int32_t numId = 0;     // 0 none; -1 numbering removed
    int8_t ilvl = 0;
    bool ilvlSet = false;
    int8_t outline = 9;    // 9 body text
    bool contextual = false;
    uint32_t shading = convention::kNoBackground;
    std::vector<TabDef> tabs; // sets and clears, in document order

    void setFlag(uint8_t bit, bool on) {
        flagsSet |= bit;
        flagValues = on ? static_cast<uint8_t>(flagValues | bit)
                        : static_cast<uint8_t>(flagValues & ~bit);
    }
    void apply(const ParaProps &level);
};

struct Theme {
    // dk1 lt1 dk2 lt2 accent1..6 hlink folHlink
    std::array<uint32_t, 12> colours{0x000000, 0xFFFFFF, 0x44546A, 0xE7E6E6, 0x4472C4, 0xED7D31,
                                     0xA5A5A5, 0xFFC000, 0x5B9BD5, 0x70AD47, 0x0563C1, 0x954F72};
    std::string majorLatin, minorLatin, majorEastAsia, minorEastAsia, majorBidi, minorBidi;
    void load(const XmlNode &root);
    bool colourByName(std::string_view name, uint32_t &rgb) const;
};

// The fonts the engine knows: the font table's entries first, then any font
// a run names that the table lacks, each declared (1001) before its use.
class FontRegistry {
public:
    void loadTable(const XmlNode &root);
    int16_t idFor(std::string_view name);
    // Puts the declarations not yet put; false when the engine refused.
    bool declarePending(EngineOutput &out);
    bool isSymbolFont(int16_t id) const;
    std::string_view nameOf(int16_t id) const;
    size_t count() const { return fonts_.size(); }

private:
    struct Font {
        std::string name, altName;
        int16_t mapTable = convention::kFontTableUnknown;
        int16_t family = convention::kFamilyNil;
        int16_t charset = 0;
        bool fixedPitch = false;
        bool declared = false;
        bool described = false; // by the font table
    };
    std::vector<Font> fonts_;
    std::unordered_map<std::string, int16_t> byName_;
};

struct ReadContext {
    const Theme *theme = nullptr;
    FontRegistry *fonts = nullptr;
};

// One child of w:rPr (or of a style's, a level's rPr) into props.
void readRunProperty(const ReadContext &context, Ns ns, std::string_view local,
                     std::span<const Attr> attrs, RunProps &props);
// One child of w:pPr; numPr's children arrive as ilvl and numId, pBdr's as
// top/left/bottom/right/start/end/between, tabs' as tab, all with their
// parent's name in parent.
void readParaProperty(std::string_view parent, Ns ns, std::string_view local,
                      std::span<const Attr> attrs, ParaProps &props);
void readRunProperties(const ReadContext &context, const XmlNode &rPr, RunProps &props);
void readParaProperties(const XmlNode &pPr, ParaProps &props);

// Cell shading from a w:shd: the fill, or none.
uint32_t shadingColour(std::span<const Attr> attrs, const Theme *theme);
// A colour attribute (RRGGBB); fallback for "auto" or bad values.
uint32_t hexColour(std::string_view value, uint32_t fallback);

// The character and paragraph formats the engine gets.
SdCharFormat toCharFormat(const RunProps &absolute, int16_t defaultFont);
SdParaFormat toParaFormat(const ParaProps &absolute);
bool putCharFormat(EngineOutput &out, const SdCharFormat &format);
bool putParaFormat(EngineOutput &out, const SdParaFormat &format);

struct TableConditional {
    // tblStylePr types: firstRow lastRow firstCol lastCol band1Vert band2Vert
    // band1Horz band2Horz ...: the shading and run properties each sets.
    std::string type;
    uint32_t shading = convention::kNoBackground;
    RunProps run;
    ParaProps para;
};

struct StyleEntry {
    std::string id, name, basedOn, next;
    int16_t type = convention::kParagraphStyle;
    bool isDefault = false, hidden = false;
    RunProps run;
    ParaProps para;
    // Table styles: the whole table's cell shading, borders, conditionals.
    uint32_t cellShading = convention::kNoBackground;
    bool hasBorders = false;
    int16_t cellGap = -1; // the cells' left margin, -1 not set (along the chain)
    std::vector<TableConditional> conditionals;
    int16_t engineId = -1;
    int parent = -1;
    // Along the based-on chain, base first.
    RunProps chainRun;
    ParaProps chainPara;
};

// Lookups by string_view without making a string.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class StyleSheet {
public:
    void load(const XmlNode &root, const ReadContext &context, std::vector<std::string> &warnings);
    const StyleEntry *find(std::string_view id) const;
    const StyleEntry *byEngineId(int16_t id) const;
    const StyleEntry *defaultParagraph() const;
    const StyleEntry *defaultTable() const;
    // The document defaults.
    const RunProps &documentRun() const { return docRun_; }
    const ParaProps &documentPara() const { return docPara_; }
    int16_t defaultFont() const { return defaultFont_; }
    void setDefaultFont(int16_t font) { defaultFont_ = font; }
    // The style definitions, base first.
    bool put(EngineOutput &out) const;

private:
    std::vector<StyleEntry> styles_;
    std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> byId_;
    std::unordered_map<int16_t, size_t> byEngine_;
    RunProps docRun_;
    ParaProps docPara_;
    int16_t defaultFont_ = -1;
    int defaultParagraph_ = -1, defaultTable_ = -1;
};

} // namespace qvsdm::docx
