#include "html/html_css.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/record_convention.h"
#include "html/html_text.h"

namespace qvsdm::html {
namespace conv = qvsdm::convention;

namespace {

// Single spacing in a word processor is about 1.15 of the font size, as
// the browser's "normal" is: a multiple of it is that much of the font.
constexpr int64_t kSingleLineHeightHundredths = 115;

// Paragraph borders: a border without a width is drawn thin; a double one
// needs room for its two lines; a thick one is twice its width.
constexpr int32_t kThinBorderTwips = 10;
constexpr int32_t kMinDoubleBorderTwips = 45;
constexpr int32_t kThickBorderFactor = 2;

// The sides in the paragraph format's border byte.
enum BorderSide : uint8_t { kBorderTop = 1, kBorderLeft = 2, kBorderBottom = 4, kBorderRight = 8 };
constexpr uint8_t kBorderSides = kBorderTop | kBorderLeft | kBorderBottom | kBorderRight;

} // namespace

CharCss charCssOf(const SdCharFormat &format) {
    CharCss css;
    css.font = format.word102;
    css.size = format.word103;
    uint32_t bits = format.attributeBits;
    css.bold = (bits & conv::kBold) != 0;
    css.italic = (bits & conv::kItalic) != 0;
    css.smallCaps = (bits & conv::kSmallCaps) != 0;
    css.allCaps = (bits & conv::kAllCaps) != 0;
    if (bits & conv::kOutline) css.effect = CharEffect::Outline;
    else if (bits & conv::kShadow) css.effect = CharEffect::Shadow;
    else if (bits & conv::kEmboss) css.effect = CharEffect::Emboss;
    else if (bits & conv::kEngrave) css.effect = CharEffect::Engrave;
    // The automatic colour is the browser's own black.
    css.colour = (format.colour107 & 0xFF000000u) ? 0 : format.colour107 & 0xFFFFFFu;
    return css;
}

unsigned charDifferences(const CharCss &a, const CharCss &b) {
    unsigned mask = 0;
    if (a.font != b.font) mask |= kCssFont;
    if (a.size != b.size) mask |= kCssSize;
    if (a.bold != b.bold) mask |= kCssBold;
    if (a.italic != b.italic) mask |= kCssItalic;
    if (a.smallCaps != b.smallCaps) mask |= kCssSmallCaps;
    if (a.allCaps != b.allCaps) mask |= kCssAllCaps;
    if (a.effect != b.effect) mask |= kCssEffect;
    if (a.colour != b.colour) mask |= kCssColour;
    return mask;
}

CharCss overlay(const CharCss &base, const CharCss &top, unsigned mask) {
    CharCss out = base;
    if (mask & kCssFont) out.font = top.font;
    if (mask & kCssSize) out.size = top.size;
    if (mask & kCssBold) out.bold = top.bold;
    if (mask & kCssItalic) out.italic = top.italic;
    if (mask & kCssSmallCaps) out.smallCaps = top.smallCaps;
    if (mask & kCssAllCaps) out.allCaps = top.allCaps;
    if (mask & kCssEffect) out.effect = top.effect;
    if (mask & kCssColour) out.colour = top.colour;
    return out;
}

namespace {

// Word declares a font once per character set it uses, naming the copies
// after the set ("Arial Cyr", "Times New Roman CE"); no such face exists,
// and a reader shows the font itself.
struct CharsetVariant {
    std::string_view suffix;
    int16_t charset;
};
constexpr std::array<CharsetVariant, 8> kCharsetVariants{{
    {" CE", 238}, {" Cyr", 204}, {" Greek", 161}, {" Tur", 162}, {" Baltic", 186},
    {" (Hebrew)", 177}, {" (Arabic)", 178}, {" (Vietnamese)", 163},
}};

std::string_view charsetVariantBase(std::string_view name, int16_t charset) {
    for (const CharsetVariant &variant : kCharsetVariants) {
        if (variant.charset == charset && name.size() > variant.suffix.size() &&
            name.ends_with(variant.suffix))
            return name.substr(0, name.size() - variant.suffix.size());
    }
    return {};
}

} // namespace

std::string fontFamilyValue(const SdFontRecord &font) {
    std::string value;
    std::string_view names(font.body.name, strnlen(font.body.name, sizeof font.body.name));
    std::string_view base = charsetVariantBase(names.substr(0, names.find('\\')),
                                               font.body.fontNumber);
    if (!base.empty() && !appendCssFontName(value, base, '\'')) value.clear();
    while (!names.empty()) {
        size_t cut = names.find('\\');
        std::string_view name = names.substr(0, cut);
        size_t before = value.size();
        if (!value.empty()) value += ',';
        if (!appendCssFontName(value, name, '\'')) value.resize(before);
        if (cut == std::string_view::npos) break;
        names.remove_prefix(cut + 1);
    }
    const char *generic = nullptr;
    switch (font.body.mapTable) {
    case conv::kFontTableSerif: generic = "serif"; break;
    case conv::kFontTableSans: generic = "sans-serif"; break;
    case conv::kFontTableMono: generic = "monospace"; break;
    case conv::kFontTableScript: generic = "cursive"; break;
    case conv::kFontTableDecorative: generic = "fantasy"; break;
    default:
        switch (font.body.fontGroup) {
        case conv::kFamilyRoman: generic = "serif"; break;
        case conv::kFamilySwiss: generic = "sans-serif"; break;
        case conv::kFamilyModern: generic = "monospace"; break;
        case conv::kFamilyScript: generic = "cursive"; break;
        case conv::kFamilyDecor: generic = "fantasy"; break;
        default: break;
        }
    }
    if (generic) {
        if (!value.empty()) value += ',';
        value += generic;
    }
    return value;
}

void appendCharCss(std::string &out, const CharCss &css, unsigned mask, const FontFamilies &fonts) {
    if (mask & kCssFont) {
        auto found = fonts.find(css.font);
        if (found != fonts.end() && !found->second.empty()) {
            out += "font-family:";
            out += found->second;
            out += ';';
        }
    }
    if (mask & kCssSize) {
        out += "font-size:";
        appendPoints(out, css.size > 0 ? css.size : 1);
        out += ';';
    }
    if (mask & kCssBold) out += css.bold ? "font-weight:bold;" : "font-weight:normal;";
    if (mask & kCssItalic) out += css.italic ? "font-style:italic;" : "font-style:normal;";
    if (mask & kCssSmallCaps)
        out += css.smallCaps ? "font-variant:small-caps;" : "font-variant:normal;";
    if (mask & kCssAllCaps)
        out += css.allCaps ? "text-transform:uppercase;" : "text-transform:none;";
    if (mask & kCssEffect) {
        switch (css.effect) {
        case CharEffect::Outline: out += "text-shadow:0 0 1px currentColor,0 0 1px currentColor;"; break;
        case CharEffect::Shadow: out += "text-shadow:1px 1px 1px #808080;"; break;
        case CharEffect::Emboss: out += "text-shadow:-1px -1px 0 #ffffff,1px 1px 0 #808080;"; break;
        case CharEffect::Engrave: out += "text-shadow:1px 1px 0 #ffffff,-1px -1px 0 #808080;"; break;
        case CharEffect::None: out += "text-shadow:none;"; break;
        }
    }
    if (mask & kCssColour) {
        out += "color:";
        appendColour(out, css.colour);
        out += ';';
    }
}

void appendCharOwnCss(std::string &out, const SdCharFormat &format) {
    uint32_t bits = format.attributeBits;
    bool underline = (bits & conv::kUnderlineMask) != 0;
    bool strike = (bits & (conv::kStrike | conv::kStrikeDouble)) != 0;
    if (underline || strike) {
        out += "text-decoration-line:";
        if (underline) out += "underline";
        if (strike) out += underline ? " line-through" : "line-through";
        out += ';';
        const char *style = nullptr;
        if (bits & (conv::kUnderlineDouble | conv::kStrikeDouble)) style = "double";
        else if (bits & conv::kUnderlineWave) style = "wavy";
        else if (bits & conv::kUnderlineDotted) style = "dotted";
        else if (bits & conv::kUnderlineDashed) style = "dashed";
        if (style) {
            out += "text-decoration-style:";
            out += style;
            out += ';';
        }
        if (bits & conv::kUnderlineThick) out += "text-decoration-thickness:0.15em;";
    }
    bool raisedByElement = (bits & (conv::kSuperscript | conv::kSubscript)) != 0;
    if (format.word106 != 0 && !raisedByElement) {
        out += "vertical-align:";
        // Half-points: ten twips each.
        appendPoints(out, int32_t{format.word106} * 10);
        out += ';';
    }
    if ((format.colour113 & 0xFFFFFFu) != conv::kNoBackground && !(format.colour113 & 0xFF000000u)) {
        out += "background-color:";
        appendColour(out, format.colour113);
        out += ';';
    }
}

ParaCss paraCssOf(const SdParaFormat &format, int32_t defaultTab) {
    ParaCss css;
    css.marginLeft = format.word201;
    css.marginRight = format.word202;
    css.textIndent = format.word203;
    css.marginTop = format.word204;
    css.marginBottom = format.word205;
    if (format.word210 != 0) {
        css.lineKind = LineSpacing::Exact;
        css.lineValue = format.word210 < 0 ? -int32_t{format.word210} : format.word210;
    } else if (format.word206 != kSingleSpacing && format.word206 > 0) {
        css.lineKind = LineSpacing::Multiple;
        css.lineValue = format.word206;
    }
    css.align = (format.word211 >= 0 && format.word211 <= 3) ? format.word211 : 0;
    // A plain border without a width is taken for none: that is how a side
    // declared and then set to "no border" arrives.  Other styles without a
    // width are drawn as thin lines.
    css.borderSides = static_cast<uint8_t>(format.bytes218[1] & kBorderSides);
    if (format.word218a == 0 && format.bytes218[2] == conv::kBorderSolid) css.borderSides = 0;
    if (css.borderSides) {
        css.borderStyle = static_cast<uint8_t>(format.bytes218[2]);
        css.borderWidth = format.word218a;
    }
    auto flags = static_cast<uint8_t>(format.bytes218[0]);
    css.breakBefore = (flags & conv::kPageBreakBefore) != 0;
    css.keepWithNext = (flags & conv::kKeepWithNext) != 0;
    css.keepTogether = (flags & conv::kKeepTogether) != 0;
    css.rightToLeft = (flags & conv::kRightToLeft) != 0;
    // The browser has one tab width a paragraph: the distance to the first
    // stop after the text's start, else the document's default.
    css.tabSize = defaultTab > 0 ? defaultTab : kDefaultTabTwips;
    int count = format.tabCount < 0 ? 0 : (format.tabCount > SD_MAX_TAB_STOPS ? SD_MAX_TAB_STOPS
                                                                                : format.tabCount);
    for (int i = 0; i < count; ++i) {
        int32_t relative = int32_t{format.tabs[i].position} - format.word201;
        if (relative > 0 && format.tabs[i].tabWord != conv::kTabBar) {
            css.tabSize = relative;
            break;
        }
    }
    return css;
}

unsigned paraDifferences(const ParaCss &a, const ParaCss &b) {
    unsigned mask = 0;
    if (a.marginLeft != b.marginLeft) mask |= kCssMarginLeft;
    if (a.marginRight != b.marginRight) mask |= kCssMarginRight;
    if (a.textIndent != b.textIndent) mask |= kCssTextIndent;
    if (a.marginTop != b.marginTop) mask |= kCssMarginTop;
    if (a.marginBottom != b.marginBottom) mask |= kCssMarginBottom;
    if (a.lineKind != b.lineKind || a.lineValue != b.lineValue) mask |= kCssLine;
    if (a.align != b.align) mask |= kCssAlign;
    if (a.borderSides != b.borderSides || a.borderStyle != b.borderStyle ||
        a.borderWidth != b.borderWidth)
        mask |= kCssBorder;
    if (a.breakBefore != b.breakBefore) mask |= kCssBreakBefore;
    if (a.keepWithNext != b.keepWithNext) mask |= kCssKeepWithNext;
    if (a.keepTogether != b.keepTogether) mask |= kCssKeepTogether;
    if (a.rightToLeft != b.rightToLeft) mask |= kCssDirection;
    if (a.tabSize != b.tabSize) mask |= kCssTabSize;
    return mask;
}

namespace {

void appendLength(std::string &out, const char *property, int32_t twips) {
    out += property;
    out += ':';
    if (twips == 0) out += '0';
    else appendPoints(out, twips);
    out += ';';
}

} // namespace

void appendParaCss(std::string &out, const ParaCss &css, unsigned mask) {
    if (mask & kCssMarginLeft) appendLength(out, "margin-left", css.marginLeft);
    if (mask & kCssMarginRight) appendLength(out, "margin-right", css.marginRight);
    if (mask & kCssTextIndent) appendLength(out, "text-indent", css.textIndent);
    if (mask & kCssMarginTop) appendLength(out, "margin-top", css.marginTop);
    if (mask & kCssMarginBottom) appendLength(out, "margin-bottom", css.marginBottom);
    if (mask & kCssLine) {
        out += "line-height:";
        if (css.lineKind == LineSpacing::Normal) {
            out += "normal";
        } else if (css.lineKind == LineSpacing::Multiple) {
            int64_t hundredths = int64_t{css.lineValue} * kSingleLineHeightHundredths / kSingleSpacing;
            appendInt(out, hundredths / 100);
            out += '.';
            out += static_cast<char>('0' + hundredths % 100 / 10);
            out += static_cast<char>('0' + hundredths % 10);
        } else {
            appendPoints(out, css.lineValue);
        }
        out += ';';
    }
    if (mask & kCssAlign) {
        static constexpr const char *kAlign[] = {"left", "center", "right", "justify"};
        out += "text-align:";
        out += kAlign[css.align];
        out += ';';
    }
    if (mask & kCssBorder) {
        if (css.borderSides == 0) {
            out += "border:none;";
        } else {
            const char *style = "solid";
            int32_t width = css.borderWidth > 0 ? css.borderWidth : kThinBorderTwips;
            switch (css.borderStyle) {
            case conv::kBorderDouble: style = "double"; width = std::max(width, kMinDoubleBorderTwips); break;
            case conv::kBorderDotted: style = "dotted"; break;
            case conv::kBorderDashed: style = "dashed"; break;
            case conv::kBorderThick: width *= kThickBorderFactor; break;
            default: break;
            }
            static constexpr struct { uint8_t bit; const char *name; } kSides[] = {
                {kBorderTop, "border-top"}, {kBorderLeft, "border-left"},
                {kBorderBottom, "border-bottom"}, {kBorderRight, "border-right"}};
            for (auto side : kSides) {
                out += side.name;
                out += ':';
                if (css.borderSides & side.bit) {
                    appendPoints(out, width);
                    out += ' ';
                    out += style;
                    out += " #000000";
                } else {
                    out += "none";
                }
                out += ';';
            }
        }
    }
    if (mask & kCssBreakBefore)
        out += css.breakBefore ? "break-before:page;" : "break-before:auto;";
    if (mask & kCssKeepWithNext)
        out += css.keepWithNext ? "break-after:avoid;" : "break-after:auto;";
    if (mask & kCssKeepTogether)
        out += css.keepTogether ? "break-inside:avoid;" : "break-inside:auto;";
    if (mask & kCssDirection) out += css.rightToLeft ? "direction:rtl;" : "direction:ltr;";
    if (mask & kCssTabSize) {
        out += "tab-size:";
        appendPoints(out, css.tabSize);
        out += ';';
    }
}

} // namespace qvsdm::html
