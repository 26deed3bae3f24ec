// The CSS side of the writer: the properties a character or paragraph
// format turns into, reduced to plain values, so that "what the style
// classes give" and "what the text has" compare field by field and only the
// differences are written inline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qvsdm.h"

namespace qvsdm::html {

// What a format means when the document says nothing else.
constexpr int16_t kDefaultFontSize = 240;     // twips: 12pt
constexpr int32_t kDefaultTabTwips = 720;     // half an inch
constexpr int32_t kSingleSpacing = 1000;      // line spacing in thousandths of single

// Raised and lowered text (super- and subscript) is set this much smaller.
constexpr int kRaisedSizeNumerator = 2;
constexpr int kRaisedSizeDenominator = 3;

enum class CharEffect : uint8_t { None, Outline, Shadow, Emboss, Engrave };

// Character properties a class may carry: all of them inherit in CSS, so a
// class on a paragraph reaches its text.  Decoration, vertical position and
// background do not inherit (or paint differently on a block) and are always
// written on the text's own element; they are not here.
struct CharCss {
    int16_t font = 0;
    int16_t size = kDefaultFontSize;
    bool bold = false;
    bool italic = false;
    bool smallCaps = false;
    bool allCaps = false;
    CharEffect effect = CharEffect::None;
    uint32_t colour = 0;
    bool operator==(const CharCss &) const = default;
};
enum CharProperty : unsigned {
    kCssFont = 1u << 0,
    kCssSize = 1u << 1,
    kCssBold = 1u << 2,
    kCssItalic = 1u << 3,
    kCssSmallCaps = 1u << 4,
    kCssAllCaps = 1u << 5,
    kCssEffect = 1u << 6,
    kCssColour = 1u << 7,
    kCssAllChar = (1u << 8) - 1,
};

CharCss charCssOf(const SdCharFormat &format);
unsigned charDifferences(const CharCss &a, const CharCss &b);
// Takes the properties in mask from top, the rest from base.
CharCss overlay(const CharCss &base, const CharCss &top, unsigned mask);

// The CSS font-family value of each declared font, by font id.
using FontFamilies = std::unordered_map<int16_t, std::string>;
// The family value for a font record: its names, then the generic family.
std::string fontFamilyValue(const SdFontRecord &font);

// Writes "property:value;" for each property in mask.  Fonts not declared
// are left out (the text keeps the font it inherits).
void appendCharCss(std::string &out, const CharCss &css, unsigned mask,
                   const FontFamilies &fonts);

// Decoration, vertical position and background of a character format as
// declarations for the text's own element ("" when it has none).  sup and
// sub elements carry super- and subscript themselves.
void appendCharOwnCss(std::string &out, const SdCharFormat &format);

enum class LineSpacing : uint8_t {
    Normal,   // the browser's own
    Multiple, // lineValue thousandths of single spacing
    Exact,    // lineValue twips, exactly or at least
};

// Paragraph properties (none of them inherits; a class on the paragraph is
// all that gives them).
struct ParaCss {
    int32_t marginLeft = 0;
    int32_t marginRight = 0;
    int32_t textIndent = 0;
    int32_t marginTop = 0;
    int32_t marginBottom = 0;
    LineSpacing lineKind = LineSpacing::Normal;
    int32_t lineValue = 0;
    int16_t align = 0;
    uint8_t borderSides = 0;
    uint8_t borderStyle = 0;
    uint16_t borderWidth = 0;
    bool breakBefore = false;
    bool keepWithNext = false;
    bool keepTogether = false;
    bool rightToLeft = false;
    int32_t tabSize = kDefaultTabTwips; // twips between the tab stops the browser uses
    bool operator==(const ParaCss &) const = default;
};
enum ParaProperty : unsigned {
    kCssMarginLeft = 1u << 0,
    kCssMarginRight = 1u << 1,
    kCssTextIndent = 1u << 2,
    kCssMarginTop = 1u << 3,
    kCssMarginBottom = 1u << 4,
    kCssLine = 1u << 5,
    kCssAlign = 1u << 6,
    kCssBorder = 1u << 7,
    kCssBreakBefore = 1u << 8,
    kCssKeepWithNext = 1u << 9,
    kCssDirection = 1u << 10,
    kCssTabSize = 1u << 11,
    kCssKeepTogether = 1u << 12,
    kCssAllPara = (1u << 13) - 1,
};

// defaultTab: the document's default tab width in twips.
ParaCss paraCssOf(const SdParaFormat &format, int32_t defaultTab);
unsigned paraDifferences(const ParaCss &a, const ParaCss &b);
void appendParaCss(std::string &out, const ParaCss &css, unsigned mask);

} // namespace qvsdm::html
