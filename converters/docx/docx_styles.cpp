/*
 * Turns WordprocessingML formatting XML into property sets, merges these level by level and writes
 * the result as engine records. The readers fill a RunProps or ParaProps with what the XML states
 * and mark it in a mask; the apply methods lay one such set over another, the mask deciding what
 * is replaced. StyleSheet::load uses both to resolve each style's based-on chain, and
 * StyleSheet::put lays the result over the document defaults and emits the definitions. Theme
 * colours and font ids are looked up while properties are read, so the theme has to be loaded
 * before the styles and runs that name it.
 */
#include "docx/docx_styles.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "rtf/charset.h"

namespace qvsdm::docx {
namespace cv = qvsdm::convention;
namespace {

// Saturates instead of wrapping, so an absurd length in the XML becomes the largest one a 16-bit
// record field can hold. The range leaves out -32768, so a clamped value can always be negated.
int16_t clampWord(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, -32767, 32767));
}

struct NamedColour {
    std::string_view name;
    uint32_t rgb;
};
// White is kept as 0xFFFFFE so that a white highlight stays apart from pure white, which
// shadingColour treats as no background. toCharFormat turns it back into 0xFFFFFF as its last
// step; a change to either place has to be made in both.
constexpr std::array kHighlights{
    NamedColour{"black", 0x000000},     NamedColour{"blue", 0x0000FF},
    NamedColour{"cyan", 0x00FFFF},      NamedColour{"green", 0x00FF00},
    NamedColour{"magenta", 0xFF00FF},   NamedColour{"red", 0xFF0000},
    NamedColour{"yellow", 0xFFFF00},    NamedColour{"white", 0xFFFFFE},
    NamedColour{"darkBlue", 0x000080},  NamedColour{"darkCyan", 0x008080},
    NamedColour{"darkGreen", 0x008000}, NamedColour{"darkMagenta", 0x800080},
    NamedColour{"darkRed", 0x800000},   NamedColour{"darkYellow", 0x808000},
    NamedColour{"darkGray", 0x808080},  NamedColour{"lightGray", 0xC0C0C0},
};

struct UnderlineKind {
    std::string_view name;
    uint32_t bit;
};
// Several underline kinds of the format share one bit: heavy, long and dot-dash variants fall to
// the nearest plain kind, so "dashDotHeavy" comes out dashed and "wavyDouble" as a wave. A name
// that is not in the table, "none" among them, gives no underline.
constexpr std::array kUnderlines{
    UnderlineKind{"single", cv::kUnderlineSingle},     UnderlineKind{"words", cv::kUnderlineWords},
    UnderlineKind{"double", cv::kUnderlineDouble},     UnderlineKind{"thick", cv::kUnderlineThick},
    UnderlineKind{"dotted", cv::kUnderlineDotted},     UnderlineKind{"dottedHeavy", cv::kUnderlineDotted},
    UnderlineKind{"dash", cv::kUnderlineDashed},       UnderlineKind{"dashedHeavy", cv::kUnderlineDashed},
    UnderlineKind{"dashLong", cv::kUnderlineDashed},   UnderlineKind{"dashLongHeavy", cv::kUnderlineDashed},
    UnderlineKind{"dotDash", cv::kUnderlineDashed},    UnderlineKind{"dashDotHeavy", cv::kUnderlineDashed},
    UnderlineKind{"dotDotDash", cv::kUnderlineDashed}, UnderlineKind{"dashDotDotHeavy", cv::kUnderlineDashed},
    UnderlineKind{"wave", cv::kUnderlineWave},         UnderlineKind{"wavyHeavy", cv::kUnderlineWave},
    UnderlineKind{"wavyDouble", cv::kUnderlineWave},
};

struct ToggleName {
    std::string_view name;
    uint32_t bit;
};
// On/off elements whose local name maps straight to one attribute bit. readRunProperty tries this
// table before its own cases, so an added row needs no further code there.
constexpr std::array kToggles{
    ToggleName{"b", cv::kBold},          ToggleName{"i", cv::kItalic},
    ToggleName{"caps", cv::kAllCaps},    ToggleName{"smallCaps", cv::kSmallCaps},
    ToggleName{"strike", cv::kStrike},   ToggleName{"dstrike", cv::kStrikeDouble},
    ToggleName{"vanish", cv::kHidden},   ToggleName{"outline", cv::kOutline},
    ToggleName{"shadow", cv::kShadow},   ToggleName{"emboss", cv::kEmboss},
    ToggleName{"imprint", cv::kEngrave},
};

// Moves a theme colour towards black (shade) or white (tint); shade wins when both are given. The
// attribute is a two-digit hex fraction of 255, and a malformed one counts as FF, which leaves the
// colour as it was.
uint32_t applyTintShade(uint32_t rgb, std::span<const Attr> attrs) {
    const std::string_view tint = attrValue(attrs, "themeTint");
    const std::string_view shade = attrValue(attrs, "themeShade");
    auto channel = [&](int shift) { return static_cast<int>((rgb >> shift) & 0xFF); };
    int c[3] = {channel(16), channel(8), channel(0)};
    if (!shade.empty()) {
        const int s = static_cast<int>(hexColour(shade, 0xFF) & 0xFF);
        // Shade 80 is 128, so a channel of 255 becomes 255 * 128 / 255 = 128, and one of 0 stays
        // 0.
        for (int &v : c) v = v * s / 255;
    } else if (!tint.empty()) {
        const int t = static_cast<int>(hexColour(tint, 0xFF) & 0xFF);
        // Tint 99 is 153, so a channel of 79 gains (255 - 79) * (255 - 153) / 255 = 70 and becomes
        // 149. A smaller tint value gives a lighter colour.
        for (int &v : c) v = v + (255 - v) * (255 - t) / 255;
    }
    return static_cast<uint32_t>((c[0] << 16) | (c[1] << 8) | c[2]);
}

int8_t leaderOf(std::string_view value) {
    if (value == "dot") return cv::kLeaderDots;
    if (value == "middleDot") return cv::kLeaderMiddleDots;
    if (value == "hyphen") return cv::kLeaderHyphens;
    if (value == "underscore") return cv::kLeaderUnderline;
    if (value == "heavy") return cv::kLeaderThick;
    return cv::kLeaderNone;
}

// Reduces the many border names to five looks. An unknown name falls through to a solid line; the
// callers have already sorted out "none" and "nil".
uint8_t borderStyleOf(std::string_view value) {
    if (value == "double" || value == "triple" || value.starts_with("thinThick") ||
        value.starts_with("thickThin"))
        return cv::kBorderDouble;
    // Has to come before the prefix test on the next line, which would take "dotted" for a dashed
    // border because it starts with "dot". Names such as "dotDash" are meant to reach that test.
    if (value == "dotted") return cv::kBorderDotted;
    if (value.starts_with("dash") || value.starts_with("dot")) return cv::kBorderDashed;
    if (value == "thick") return cv::kBorderThick;
    return cv::kBorderSolid;
}

// The outline level a paragraph style carries (-1 none): its own
// w:outlineLvl (9 is body text), or for a built-in heading style that names
// none ("heading 1" .. "heading 9", the name every producer writes for
// them) the level of its number.
int styleOutlineLevel(const StyleEntry &style) {
    if (style.type != cv::kParagraphStyle) return -1;
    // A stated level decides even when it is out of range: a heading style that says 9 is body
    // text and does not fall back to the number in its name.
    if (style.para.set & kParaOutline)
        return style.para.outline >= 0 && style.para.outline <= cv::kMaxOutlineLevel ? style.para.outline : -1;
    const std::string_view name = style.name;
    constexpr std::string_view kHeading = "heading ";
    // The name has to be the prefix plus exactly one character, so "heading 10" and "heading 1
    // char" are rejected here. "Heading 3" passes, since letters are compared in lower case, and
    // gives '3' - '1' = 2.
    if (name.size() != kHeading.size() + 1) return -1;
    for (size_t i = 0; i < kHeading.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kHeading[i]) return -1;
    const char digit = name.back();
    return digit >= '1' && digit <= '9' ? digit - '1' : -1;
}

} // namespace

// Reads six digits as a 0xRRGGBB colour or two digits as a plain byte; tints, shades and font
// charsets use the short form. Any other length or a non-hex character gives the fallback, so
// "auto" needs no case of its own.
uint32_t hexColour(std::string_view value, uint32_t fallback) {
    if (value.size() != 6 && value.size() != 2) return fallback;
    uint32_t rgb = 0;
    for (char c : value) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return fallback;
        rgb = rgb * 16 + static_cast<uint32_t>(d);
    }
    return rgb;
}

// Finds the one flat background colour that stands for a w:shd element. Pattern shadings other
// than "solid" are shown by their fill alone. The theme may be null, in which case a theme fill is
// ignored.
uint32_t shadingColour(std::span<const Attr> attrs, const Theme *theme) {
    const std::string_view val = attrValue(attrs, "val");
    const std::string_view fill = attrValue(attrs, "fill");
    const std::string_view themeFill = attrValue(attrs, "themeFill");
    uint32_t rgb = cv::kNoBackground;
    // A literal fill goes before the theme name. When colourByName does not know the name it
    // leaves rgb alone, so the result stays "no background".
    if (!fill.empty() && fill != "auto") rgb = hexColour(fill, cv::kNoBackground);
    else if (!themeFill.empty() && theme != nullptr) theme->colourByName(themeFill, rgb);
    // A solid pattern covers the fill completely with its foreground colour, so that colour
    // replaces the one found above; an automatic foreground is black.
    if (val == "solid") {
        const std::string_view colour = attrValue(attrs, "color");
        if (!colour.empty() && colour != "auto") rgb = hexColour(colour, rgb);
        else if (colour == "auto") rgb = 0x000000;
    }
    // White shading is reported as no background at all.
    if (rgb == 0xFFFFFF) rgb = cv::kNoBackground;
    return rgb;
}

// ---------------------------------------------------------------- run properties

void RunProps::applyStyle(const RunProps &level) {
    // Lays one kind of style over another, for example a character style over a paragraph style.
    // Plain properties are replaced when the level states them, while toggles flip. Use
    // applyDirect for formatting on the run itself and within one based-on chain.
    if (level.set & kRunFont) {
        font = level.font;
        symbolFont = level.symbolFont;
    }
    if (level.set & kRunSize) size = level.size;
    if (level.set & kRunShift) shift = level.shift;
    if (level.set & kRunColour) colour = level.colour;
    if (level.set & kRunShading) shading = level.shading;
    if (level.set & kRunHighlight) highlight = level.highlight;
    set |= level.set;
    // Toggles combine by exclusive or: bold in the paragraph style and bold again in the character
    // style gives 1 ^ 1 = 0, upright weight. A toggle stated as off contributes a 0 bit, so it
    // changes nothing and is not marked as set either.
    const uint32_t toggles = level.attrSet & kToggleAttributes;
    const uint32_t others = level.attrSet & ~kToggleAttributes;
    attrValues ^= toggles & level.attrValues;
    attrSet |= toggles & level.attrValues;
    // The attributes that are not toggles are simply overwritten where the level states them,
    // whether on or off.
    attrValues = (attrValues & ~others) | (level.attrValues & others);
    attrSet |= others;
}

// Lays formatting over the current state with plain replacement, toggles included, so an explicit
// "off" really turns the attribute off. That is the one difference from applyStyle.
void RunProps::applyDirect(const RunProps &level) {
    if (level.set & kRunFont) {
        font = level.font;
        symbolFont = level.symbolFont;
    }
    if (level.set & kRunSize) size = level.size;
    if (level.set & kRunShift) shift = level.shift;
    if (level.set & kRunColour) colour = level.colour;
    if (level.set & kRunShading) shading = level.shading;
    if (level.set & kRunHighlight) highlight = level.highlight;
    set |= level.set;
    // Clears the bits the level speaks about and then copies its values for just those bits. With
    // bold and italic on, a level that states only italic off leaves bold on.
    attrValues = (attrValues & ~level.attrSet) | (level.attrValues & level.attrSet);
    attrSet |= level.attrSet;
}

// Folds one child of w:rPr into props. It works on a single element with its attributes, so it can
// be fed from a tree or from elements seen one at a time. An unknown element leaves props
// untouched, and a repeated one overwrites what the earlier one stated.
void readRunProperty(const ReadContext &context, Ns ns, std::string_view local,
                     std::span<const Attr> attrs, RunProps &props) {
    if (ns != Ns::W) return;
    for (const ToggleName &t : kToggles)
        if (local == t.name) {
            props.setAttribute(t.bit, onOff(attrs));
            return;
        }
    if (local == "rFonts") {
        std::string_view name;
        const std::string_view hint = attrValue(attrs, "hint");
        // A run has one font id here, though w:rFonts names a font for each script. The hint
        // decides whether the East Asian name or the Latin one is looked for first.
        const std::string_view themeAttr = hint == "eastAsia"
                                               ? attrValue(attrs, "eastAsiaTheme")
                                               : attrValue(attrs, "asciiTheme");
        // Declared outside the block below because name is only a view: it points into this string
        // until the font id is looked up.
        std::string themeName;
        if (!themeAttr.empty() && context.theme != nullptr) {
            const Theme &th = *context.theme;
            if (themeAttr.starts_with("major"))
                themeName = themeAttr.ends_with("EastAsia") ? th.majorEastAsia
                            : themeAttr.ends_with("Bidi")   ? th.majorBidi
                                                            : th.majorLatin;
            else
                themeName = themeAttr.ends_with("EastAsia") ? th.minorEastAsia
                            : themeAttr.ends_with("Bidi")   ? th.minorBidi
                                                            : th.minorLatin;
            name = themeName;
        }
        // From here on each step runs only while no name was found. A theme whose East Asian face
        // is an empty string therefore falls back to the literal eastAsia name, then to ascii,
        // hAnsi, the hAnsi theme font and lastly eastAsia whatever the hint says.
        if (name.empty() && hint == "eastAsia") name = attrValue(attrs, "eastAsia");
        if (name.empty()) name = attrValue(attrs, "ascii");
        if (name.empty()) name = attrValue(attrs, "hAnsi");
        if (name.empty() && context.theme != nullptr) {
            const std::string_view hAnsiTheme = attrValue(attrs, "hAnsiTheme");
            if (!hAnsiTheme.empty())
                name = hAnsiTheme.starts_with("major") ? context.theme->majorLatin
                                                       : context.theme->minorLatin;
        }
        if (name.empty()) name = attrValue(attrs, "eastAsia");
        // Without a name or a registry the font stays unset, so the inherited one shows through.
        // symbolFont is taken together with the id, and the apply methods copy the two as a pair.
        if (!name.empty() && context.fonts != nullptr) {
            props.font = context.fonts->idFor(name);
            props.symbolFont = context.fonts->isSymbolFont(props.font);
            props.set |= kRunFont;
        }
        return;
    }
    if (local == "sz") {
        // A missing, zero or negative size is ignored and the inherited size stays.
        const int64_t halfPoints = parseInt(attrValue(attrs, "val"), -1);
        if (halfPoints > 0) {
            // The file counts half points and the record twentieths of a point: 24 half points are
            // 12 pt, stored as 240.
            props.size = clampWord(halfPoints * 10);
            props.set |= kRunSize;
        }
        return;
    }
    if (local == "u") {
        const std::string_view val = attrValue(attrs, "val");
        uint32_t bit = 0;
        for (const UnderlineKind &u : kUnderlines)
            if (val == u.name) bit = u.bit;
        // An underline element without a val means a single line, while an unknown val keeps bit 0
        // and so turns underlining off.
        if (val.empty()) bit = cv::kUnderlineSingle;
        // The whole mask is marked as stated, not just the chosen bit. Otherwise a style's double
        // underline would survive next to a single one set on the run, and "none" could not remove
        // it.
        props.attrSet |= cv::kUnderlineMask;
        props.attrValues = (props.attrValues & ~cv::kUnderlineMask) | bit;
        return;
    }
    if (local == "vertAlign") {
        const std::string_view val = attrValue(attrs, "val");
        // Both bits are marked as stated so that "baseline", or any other value, cancels an
        // inherited superscript or subscript.
        props.attrSet |= cv::kSuperscript | cv::kSubscript;
        props.attrValues &= ~(cv::kSuperscript | cv::kSubscript);
        if (val == "superscript") props.attrValues |= cv::kSuperscript;
        else if (val == "subscript") props.attrValues |= cv::kSubscript;
        return;
    }
    if (local == "position") {
        // Kept in the file's half points, unlike the size, which is scaled. A negative value
        // lowers the text.
        props.shift = clampWord(parseInt(attrValue(attrs, "val"), 0));
        props.set |= kRunShift;
        return;
    }
    if (local == "color") {
        const std::string_view val = attrValue(attrs, "val");
        const std::string_view themeColour = attrValue(attrs, "themeColor");
        uint32_t rgb = cv::kAutoColour;
        // The literal value goes first; the theme is asked only when val is missing or "auto".
        // Tint and shade are applied to theme colours only. If neither source yields a colour, the
        // run is set to automatic, which still overrides an inherited colour.
        if (!val.empty() && val != "auto") rgb = hexColour(val, cv::kAutoColour);
        else if (!themeColour.empty() && context.theme != nullptr &&
                 context.theme->colourByName(themeColour, rgb))
            rgb = applyTintShade(rgb, attrs);
        props.colour = rgb;
        props.set |= kRunColour;
        return;
    }
    if (local == "highlight") {
        const std::string_view val = attrValue(attrs, "val");
        uint32_t rgb = cv::kNoBackground;
        // "none" and unknown names match nothing and leave "no background". The property is marked
        // as set all the same, so it removes a highlight that a style brought in.
        for (const NamedColour &c : kHighlights)
            if (val == c.name) rgb = c.rgb;
        props.highlight = rgb;
        props.set |= kRunHighlight;
        return;
    }
    if (local == "shd") {
        props.shading = shadingColour(attrs, context.theme);
        props.set |= kRunShading;
        return;
    }
}

// Adds to props instead of resetting it, so a caller that wants only this element's own properties
// passes a fresh object.
void readRunProperties(const ReadContext &context, const XmlNode &rPr, RunProps &props) {
    for (const XmlNode &c : rPr.children) {
        if (c.ns == Ns::W && c.local == "rPrChange") continue; // the properties before a revision
        const std::vector<Attr> attrs = c.attrList();
        readRunProperty(context, c.ns, c.local, attrs, props);
    }
}

// ---------------------------------------------------------------- paragraph properties

void ParaProps::apply(const ParaProps &level) {
    // Lays one level over another; the level's mask tells which fields it states. Apply the base
    // first and the more specific level after it, since the last one wins.
    const uint32_t s = level.set;
    if (s & kParaLeft) left = level.left;
    if (s & kParaRight) right = level.right;
    if (s & kParaFirst) first = level.first;
    if (s & kParaBefore) before = level.before;
    if (s & kParaAfter) after = level.after;
    if (s & kParaLine) {
        line = level.line;
        lineRule = level.lineRule;
    }
    if (s & kParaAlign) alignment = level.alignment;
    // Borders go as a group: a level that states only a bottom border replaces all four sides of
    // the one below it, because style and width are shared by the sides.
    if (s & kParaBorders) {
        borderSides = level.borderSides;
        borderStyle = level.borderStyle;
        borderWidth = level.borderWidth;
    }
    // List id and list level are inherited separately. A numPr holding only w:ilvl moves the
    // paragraph to another level of the list it inherits.
    if (s & kParaNumbering) {
        // Zero means that the level named no list. A list removed on purpose is -1 and does get
        // through, so it cancels the inherited one.
        if (level.numId != 0) numId = level.numId;
        if (level.ilvlSet) {
            ilvl = level.ilvl;
            ilvlSet = true;
        }
    }
    if (s & kParaOutline) outline = level.outline;
    if (s & kParaContextual) contextual = level.contextual;
    if (s & kParaShading) shading = level.shading;
    set |= s;
    // flagsSet tells a flag stated as off from one not mentioned: a style's keep-with-next is
    // cancelled by the first and kept by the second.
    flagValues = static_cast<uint8_t>((flagValues & ~level.flagsSet) | (level.flagValues & level.flagsSet));
    flagsSet |= level.flagsSet;
    // Tab stops merge by position. A stop at the same place replaces the inherited one, and a
    // "clear" entry removes it without adding anything: 720 and 1440 with a clear at 720 leave
    // 1440.
    for (const TabDef &t : level.tabs) {
        auto it = std::find_if(tabs.begin(), tabs.end(),
                               [&](const TabDef &x) { return x.position == t.position; });
        if (it != tabs.end()) tabs.erase(it);
        if (!t.clear) {
            // Inserting in front of the first stop further right keeps the list in rising order,
            // whatever order the level has its stops in.
            auto at = std::find_if(tabs.begin(), tabs.end(),
                                   [&](const TabDef &x) { return x.position > t.position; });
            tabs.insert(at, t);
        }
    }
}

// Folds one element into p, with parent telling the container it came from, as names such as
// "left" only have a meaning there. Any parent other than numPr, pBdr and tabs is taken as the
// w:pPr itself.
void readParaProperty(std::string_view parent, Ns ns, std::string_view local,
                      std::span<const Attr> attrs, ParaProps &p) {
    if (ns != Ns::W) return;
    if (parent == "numPr") {
        if (local == "ilvl") {
            // A list has nine levels, 0 to 8. ilvlSet records that the level was stated, since 0
            // is also a real level.
            p.ilvl = static_cast<int8_t>(std::clamp<int64_t>(parseInt(attrValue(attrs, "val"), 0), 0, 8));
            p.ilvlSet = true;
            p.set |= kParaNumbering;
        } else if (local == "numId") {
            const int64_t id = parseInt(attrValue(attrs, "val"), 0);
            // In the file 0 means "not in a list", but in ParaProps 0 means "not stated", hence -1
            // for an explicit removal. The upper limit keeps the id inside the 16-bit record
            // field.
            p.numId = id <= 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(id, 32767));
            p.set |= kParaNumbering;
        }
        return;
    }
    if (parent == "pBdr") {
        uint8_t side = 0;
        if (local == "top") side = cv::kBorderTop;
        else if (local == "bottom") side = cv::kBorderBottom;
        else if (local == "left" || local == "start") side = cv::kBorderLeft;
        else if (local == "right" || local == "end") side = cv::kBorderRight;
        if (side == 0) return;
        const std::string_view val = attrValue(attrs, "val");
        // The first border element read starts from no sides. An element for an unsupported border
        // returned earlier and so does not mark borders as stated.
        if (!(p.set & kParaBorders)) {
            p.borderSides = 0;
            p.set |= kParaBorders;
        }
        // Still counts as stating the borders: a paragraph whose sides are all "none" ends up with
        // an empty side mask, which wipes out the borders of its style.
        if (val == "none" || val == "nil" || val.empty()) {
            p.borderSides = static_cast<uint8_t>(p.borderSides & ~side);
            return;
        }
        p.borderSides |= side;
        // There is one style and one width for the whole paragraph, so the last visible side read
        // decides both.
        p.borderStyle = borderStyleOf(val);
        const int64_t eighths = parseInt(attrValue(attrs, "sz"), 4);
        // Converts eighths of a point to twips, 20 / 8 = 5 / 2. The default of 4 is half a point:
        // 4 * 5 / 2 = 10. At least 1 is kept, so a border of size 0 does not vanish.
        p.borderWidth = static_cast<uint16_t>(std::clamp<int64_t>(eighths * 5 / 2, 1, 2000));
        return;
    }
    if (parent == "tabs") {
        if (local != "tab") return;
        TabDef t;
        t.position = clampWord(parseTwips(attrValue(attrs, "pos"), 0));
        const std::string_view val = attrValue(attrs, "val");
        // A clearing entry is stored like a stop and takes effect only when ParaProps::apply
        // merges this level over another. Values not named here keep the default kind of TabDef.
        if (val == "clear") t.clear = true;
        else if (val == "center") t.kind = cv::kTabCentre;
        else if (val == "right" || val == "end") t.kind = cv::kTabRight;
        else if (val == "decimal") t.kind = cv::kTabDecimal;
        else if (val == "bar") t.kind = cv::kTabBar;
        t.leader = leaderOf(attrValue(attrs, "leader"));
        p.tabs.push_back(t);
        return;
    }
    if (local == "jc") {
        // "start" and unknown values are taken as left. All the justified forms, including the
        // Kashida and Thai ones, become plain justification.
        const std::string_view val = attrValue(attrs, "val");
        int16_t a = cv::kAlignLeft;
        if (val == "center") a = cv::kAlignCentre;
        else if (val == "right" || val == "end") a = cv::kAlignRight;
        else if (val == "both" || val == "distribute" || val == "justify" ||
                 val.find("Kashida") != std::string_view::npos || val == "thaiDistribute")
            a = cv::kAlignJustify;
        p.alignment = a;
        p.set |= kParaAlign;
    } else if (local == "ind") {
        // "start" and "end" are the newer names for the same edges. They are read after "left" and
        // "right", so they win when an element carries both.
        for (std::string_view name : {"left", "start"}) {
            const Attr *a = findAttr(attrs, name);
            if (a != nullptr) {
                p.left = clampWord(parseTwips(a->value));
                p.set |= kParaLeft;
            }
        }
        for (std::string_view name : {"right", "end"}) {
            const Attr *a = findAttr(attrs, name);
            if (a != nullptr) {
                p.right = clampWord(parseTwips(a->value));
                p.set |= kParaRight;
            }
        }
        if (const Attr *a = findAttr(attrs, "firstLine")) {
            p.first = clampWord(parseTwips(a->value));
            p.set |= kParaFirst;
        }
        // Read after firstLine so that it wins when both are present. A hanging indent is a
        // negative first-line indent: hanging 360 gives -360 relative to the left edge.
        if (const Attr *a = findAttr(attrs, "hanging")) {
            p.first = clampWord(-parseTwips(a->value));
            p.set |= kParaFirst;
        }
        // Character units (hundredths of a character), as 12 pt characters,
        // only where no length is given.
        if (!(p.set & kParaLeft))
            if (const Attr *a = findAttr(attrs, "leftChars")) {
                // 12 pt are 240 twips, so 200 hundredths make two characters: 200 * 240 / 100 =
                // 480.
                p.left = clampWord(parseInt(a->value) * 240 / 100);
                p.set |= kParaLeft;
            }
        // The mask test also sees an indent stated by an earlier element in the same props, not
        // just one on this element.
        if (const Attr *a = findAttr(attrs, "firstLineChars"); a != nullptr && !(p.set & kParaFirst)) {
            p.first = clampWord(parseInt(a->value) * 240 / 100);
            p.set |= kParaFirst;
        }
    } else if (local == "spacing") {
        if (const Attr *a = findAttr(attrs, "before")) {
            p.before = clampWord(parseTwips(a->value));
            p.set |= kParaBefore;
        }
        if (const Attr *a = findAttr(attrs, "after")) {
            p.after = clampWord(parseTwips(a->value));
            p.set |= kParaAfter;
        }
        // Automatic spacing is what a browser gives paragraphs: 14 pt.
        if (const Attr *a = findAttr(attrs, "beforeAutospacing"); a != nullptr && a->value != "0" && a->value != "false") {
            p.before = 280;
            p.set |= kParaBefore;
        }
        if (const Attr *a = findAttr(attrs, "afterAutospacing"); a != nullptr && a->value != "0" && a->value != "false") {
            p.after = 280;
            p.set |= kParaAfter;
        }
        if (const Attr *a = findAttr(attrs, "line")) {
            const std::string_view rule = attrValue(attrs, "lineRule");
            // The unit depends on the rule: 240ths of a line for automatic spacing, twips for the
            // other two. The raw number is kept with the rule, and toParaFormat converts it.
            p.line = clampWord(parseTwips(a->value));
            // The codes 1 for exact, 2 for at least and 0 for a multiple of the line are read
            // again by toParaFormat.
            p.lineRule = rule == "exact" ? 1 : rule == "atLeast" ? 2 : 0;
            p.set |= kParaLine;
        }
    } else if (local == "keepNext") {
        p.setFlag(cv::kKeepWithNext, onOff(attrs));
    } else if (local == "keepLines") {
        p.setFlag(cv::kKeepTogether, onOff(attrs));
    } else if (local == "pageBreakBefore") {
        p.setFlag(cv::kPageBreakBefore, onOff(attrs));
    } else if (local == "bidi") {
        p.setFlag(cv::kRightToLeft, onOff(attrs));
    } else if (local == "outlineLvl") {
        // A missing val counts as 9, body text, which overrides the outline level of a base style.
        p.outline = static_cast<int8_t>(std::clamp<int64_t>(parseInt(attrValue(attrs, "val"), 9), 0, 9));
        p.set |= kParaOutline;
    } else if (local == "shd") {
        // No theme is at hand in this function, so only literal colours count for paragraph
        // shading.
        p.shading = shadingColour(attrs, nullptr);
        p.set |= kParaShading;
    } else if (local == "contextualSpacing") {
        p.contextual = onOff(attrs);
        p.set |= kParaContextual;
    }
}

// Like readRunProperties, adds to props without clearing it first.
void readParaProperties(const XmlNode &pPr, ParaProps &props) {
    for (const XmlNode &c : pPr.children) {
        if (c.ns != Ns::W) continue;
        // These children are not paragraph properties in force: the state before a tracked change,
        // the format of the paragraph mark, and a section's settings.
        if (c.local == "pPrChange" || c.local == "rPr" || c.local == "sectPr") continue;
        if (c.local == "numPr" || c.local == "pBdr" || c.local == "tabs") {
            // The three containers are opened one level and their children passed on under the
            // container's name; the container element itself carries nothing that is used.
            for (const XmlNode &g : c.children) {
                const std::vector<Attr> attrs = g.attrList();
                readParaProperty(c.local, g.ns, g.local, attrs, props);
            }
            continue;
        }
        const std::vector<Attr> attrs = c.attrList();
        readParaProperty("pPr", c.ns, c.local, attrs, props);
    }
}

// ---------------------------------------------------------------- formats

SdCharFormat toCharFormat(const RunProps &r, int16_t defaultFont) {
    // Turns resolved properties into the flat engine record, filling in defaults for what no level
    // stated. Call it after all levels were applied, as the record can no longer tell "not stated"
    // from "default".
    SdCharFormat f{};
    f.word102 = (r.set & kRunFont) ? r.font : defaultFont;
    // 200 twentieths of a point is 10 pt, the size used when neither the defaults nor a style
    // names one.
    f.word103 = (r.set & kRunSize) ? r.size : 200;
    // Only attributes that are both stated and on get through, limited to the bits the convention
    // knows.
    f.attributeBits = r.attrValues & r.attrSet & cv::kAllAttributes;
    f.word106 = r.shift;
    f.colour107 = r.colour;
    // The record has room for one background. A highlight covers the shading, but one set to
    // "none" only uncovers it: the text then shows the shading colour.
    f.colour113 = (r.set & kRunHighlight) && r.highlight != cv::kNoBackground ? r.highlight
                                                                             : r.shading;
    if (f.colour113 == 0xFFFFFE) f.colour113 = 0xFFFFFF;
    return f;
}

// Builds a whole record, never a difference: what no level stated goes out with the default value
// ParaProps holds.
SdParaFormat toParaFormat(const ParaProps &p) {
    SdParaFormat f{};
    f.word201 = p.left;
    f.word202 = p.right;
    f.word203 = p.first;
    f.word204 = p.before;
    f.word205 = p.after;
    // Line spacing in thousandths, so 1000 is a single line. It stays at that when an exact or
    // minimum height is given in word210 instead.
    f.word206 = 1000;
    if (p.set & kParaLine) {
        // Automatic spacing counts 240 to a line: 276 becomes 276 * 1000 / 240 = 1150, or 1.15
        // lines. An exact height is told from a minimum by its sign: exactly 300 twips is stored
        // as -300, at least 300 as 300.
        if (p.lineRule == 0) f.word206 = clampWord(int64_t{p.line} * 1000 / 240);
        else if (p.lineRule == 1) f.word210 = clampWord(-int64_t{p.line < 0 ? -p.line : p.line});
        else f.word210 = p.line;
        // A line value of 0 under the automatic rule would give lines without height, so it falls
        // back to single spacing.
        if (f.word206 <= 0) f.word206 = 1000;
    }
    f.word211 = p.alignment;
    f.bytes218[0] = static_cast<int8_t>(p.flagValues & p.flagsSet);
    f.bytes218[1] = static_cast<int8_t>(p.borderSides);
    f.bytes218[2] = static_cast<int8_t>(p.borderStyle);
    // Without a real list the level goes out as 0, as does the list id in word218b, so neither
    // "not stated" nor the -1 for a removed list reaches the engine.
    f.bytes218[3] = static_cast<int8_t>(p.numId > 0 ? p.ilvl : 0);
    f.word218a = p.borderSides != 0 ? p.borderWidth : 0;
    f.word218b = static_cast<int16_t>(p.numId > 0 ? p.numId : 0);
    int count = 0;
    for (const TabDef &t : p.tabs) {
        // Stops beyond the record's capacity are dropped from the end, which in a merged, sorted
        // list means the rightmost ones.
        if (count >= SD_MAX_TAB_STOPS) break;
        f.tabs[count++] = SdTabStop{t.position, t.kind, t.leader, 0};
    }
    f.tabCount = static_cast<int16_t>(count);
    return f;
}

// Writes the complete format. The set bits and clear bits together cover all attributes, so
// nothing from the format before it shines through. The chain of && stops at the first put that
// fails.
bool putCharFormat(EngineOutput &out, const SdCharFormat &f) {
    return out.putValue(sdInCharWord102, f.word102) && out.putValue(sdInCharWord103, f.word103) &&
           out.putValue(sdInCharSetBits, static_cast<int32_t>(f.attributeBits)) &&
           out.putValue(sdInCharClearBits, static_cast<int32_t>(~f.attributeBits & cv::kAllAttributes)) &&
           out.putValue(sdInCharWord106, f.word106) &&
           out.putValue(sdInCharColour107, static_cast<int32_t>(f.colour107)) &&
           out.putValue(sdInCharColour113, static_cast<int32_t>(f.colour113));
}

// Writes the complete paragraph format, one record for each value, then a packed block and the tab
// stops. Returns false at the first failure, which can leave part of the format written.
bool putParaFormat(EngineOutput &out, const SdParaFormat &f) {
    bool ok = out.putValue(sdInParaWord201, f.word201) && out.putValue(sdInParaWord202, f.word202) &&
              out.putValue(sdInParaWord203, f.word203) && out.putValue(sdInParaWord204, f.word204) &&
              out.putValue(sdInParaWord205, f.word205) && out.putValue(sdInParaWord206, f.word206) &&
              out.putValue(sdInParaWord210, f.word210) && out.putValue(sdInParaWord211, f.word211);
    if (!ok) return false;
    uint8_t payload[8];
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(f.bytes218[i]);
    // The two 16-bit values are split by hand, low byte first, so the payload is the same whatever
    // byte order the machine has. An id of 300 (0x012C) is written as 2C 01.
    payload[4] = static_cast<uint8_t>(f.word218a & 0xFF);
    payload[5] = static_cast<uint8_t>(f.word218a >> 8);
    const auto id = static_cast<uint16_t>(f.word218b);
    payload[6] = static_cast<uint8_t>(id & 0xFF);
    payload[7] = static_cast<uint8_t>(id >> 8);
    if (!out.put(sdInParaBytes218, payload, sizeof payload)) return false;
    // The old stops have to go before the new ones are set; otherwise those of the previous
    // paragraph would stay in force between them.
    if (!out.putEmpty(sdInTabsClear)) return false;
    for (int i = 0; i < f.tabCount && i < SD_MAX_TAB_STOPS; ++i) {
        SdTabStop stop = f.tabs[i];
        if (!out.put(sdInTabSet, &stop, sizeof stop)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- theme

bool Theme::colourByName(std::string_view name, uint32_t &rgb) const {
    // Same order as kSlots in Theme::load, since both index colours. These are the names
    // properties use, and those are the names in the theme part; a slot added or moved in one list
    // has to be changed in the other.
    static constexpr std::array<std::string_view, 12> kNames{
        "dark1", "light1", "dark2", "light2", "accent1", "accent2",
        "accent3", "accent4", "accent5", "accent6", "hyperlink", "followedHyperlink"};
    for (size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i]) {
            rgb = colours[i];
            return true;
        }
    // The text and background names are aliases: text is the dark slot and background the light
    // one of the same number. An unknown name returns false and leaves rgb as the caller set it.
    if (name == "text1") rgb = colours[0];
    else if (name == "background1") rgb = colours[1];
    else if (name == "text2") rgb = colours[2];
    else if (name == "background2") rgb = colours[3];
    else return false;
    return true;
}

// Searches the whole tree for the colour scheme and the two font groups, so it does not depend on
// how deep they lie. Anything not found keeps its earlier value.
void Theme::load(const XmlNode &root) {
    static constexpr std::array<std::string_view, 12> kSlots{
        "dk1", "lt1", "dk2", "lt2", "accent1", "accent2",
        "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"};
    // A lambda cannot call itself by name, so it is handed itself as the first argument.
    auto walk = [&](auto &&self, const XmlNode &node) -> void {
        for (const XmlNode &c : node.children) {
            if (c.ns != Ns::A) continue;
            if (c.local == "clrScheme") {
                for (const XmlNode &slot : c.children)
                    for (size_t i = 0; i < kSlots.size(); ++i)
                        if (slot.local == kSlots[i] && !slot.children.empty()) {
                            const XmlNode &value = slot.children.front();
                            // A system colour's val is a name, not a number, so the RGB value
                            // stored beside it in lastClr is taken. Colours given in any other
                            // notation fail in hexColour and leave the slot unchanged.
                            const std::string_view v = value.local == "sysClr" ? value.attr("lastClr")
                                                                                : value.attr("val");
                            colours[i] = hexColour(v, colours[i]);
                        }
                continue;
            }
            if (c.local == "majorFont" || c.local == "minorFont") {
                const bool major = c.local == "majorFont";
                // Only the three general faces are kept; the entries for single scripts have other
                // element names and are passed over. An empty typeface is stored as it is, and
                // readRunProperty goes on to its next source when it meets one.
                for (const XmlNode &f : c.children) {
                    const std::string face(f.attr("typeface"));
                    if (f.local == "latin") (major ? majorLatin : minorLatin) = face;
                    else if (f.local == "ea") (major ? majorEastAsia : minorEastAsia) = face;
                    else if (f.local == "cs") (major ? majorBidi : minorBidi) = face;
                }
                continue;
            }
            self(self, c);
        }
    };
    walk(walk, root);
}

// ---------------------------------------------------------------- fonts

void FontRegistry::loadTable(const XmlNode &root) {
    // Expects the node above the table element, hence the two nested loops.
    for (const XmlNode &fonts : root.children)
        for (const XmlNode &f : fonts.children) {
            if (f.ns != Ns::W || f.local != "font") continue;
            const std::string name(f.attr("name"));
            // The table may fill at most half of the 8000 entries idFor allows, which leaves room
            // for fonts named only in the text.
            if (name.empty() || fonts_.size() >= 4000) continue;
            // A font registered before the table (the document's default)
            // takes the table's description.
            auto known = byName_.find(name);
            // When a name is repeated in the table, the first description stays.
            if (known != byName_.end() && fonts_[static_cast<size_t>(known->second)].described) continue;
            Font font;
            font.name = name;
            font.described = true;
            if (const XmlNode *alt = f.child(Ns::W, "altName")) font.altName = alt->attr("val");
            if (const XmlNode *family = f.child(Ns::W, "family")) {
                const std::string_view v = family->attr("val");
                if (v == "roman") font.family = cv::kFamilyRoman, font.mapTable = cv::kFontTableSerif;
                else if (v == "swiss") font.family = cv::kFamilySwiss, font.mapTable = cv::kFontTableSans;
                else if (v == "modern") font.family = cv::kFamilyModern, font.mapTable = cv::kFontTableMono;
                else if (v == "script") font.family = cv::kFamilyScript, font.mapTable = cv::kFontTableScript;
                else if (v == "decorative") font.family = cv::kFamilyDecor, font.mapTable = cv::kFontTableDecorative;
            }
            // The charset is written in hex, so "80" is 128. An unreadable value counts as 0.
            if (const XmlNode *charset = f.child(Ns::W, "charset"))
                font.charset = static_cast<int16_t>(hexColour(charset->attr("val"), 0) & 0xFF);
            if (const XmlNode *pitch = f.child(Ns::W, "pitch"))
                font.fixedPitch = pitch->attr("val") == "fixed";
            // Comes after the family so that it wins: a symbol charset needs the symbol mapping
            // whatever family the table claims.
            if (font.charset == 2) font.mapTable = cv::kFontTableSymbol, font.family = cv::kFamilyTech;
            if (known != byName_.end()) {
                // Replaced in place, because runs may already hold the index as their font id.
                fonts_[static_cast<size_t>(known->second)] = std::move(font);
                continue;
            }
            byName_.emplace(name, static_cast<int16_t>(fonts_.size()));
            fonts_.push_back(std::move(font));
        }
}

// Returns the id of a name and registers it on first use; the id is the index in fonts_, so
// entries must never be removed or reordered. The lookup is by exact spelling, case included. At
// 8000 fonts registration stops and new names get id 0, which keeps ids within 16 bits.
int16_t FontRegistry::idFor(std::string_view name) {
    const std::string key(name);
    if (auto it = byName_.find(key); it != byName_.end()) return it->second;
    if (fonts_.size() >= 8000) return fonts_.empty() ? 0 : 0;
    Font font;
    font.name = key;
    // A font that is missing from the font table has no charset to go by, so well-known symbol
    // fonts are recognised by name.
    if (rtf::symbolFontForName(key) != rtf::SymbolFont::None) {
        font.mapTable = cv::kFontTableSymbol;
        font.family = cv::kFamilyTech;
        font.charset = 2;
    }
    const auto id = static_cast<int16_t>(fonts_.size());
    byName_.emplace(key, id);
    fonts_.push_back(std::move(font));
    return id;
}

// Goes by the name alone, not by the charset or family from the font table. An id out of range is
// simply no symbol font.
bool FontRegistry::isSymbolFont(int16_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= fonts_.size()) return false;
    return rtf::symbolFontForName(fonts_[static_cast<size_t>(id)].name) != rtf::SymbolFont::None;
}

// The view points into the registry's own entry, so use it before more fonts are added or a table
// is loaded. An unknown id gives an empty view.
std::string_view FontRegistry::nameOf(int16_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= fonts_.size()) return {};
    return fonts_[static_cast<size_t>(id)].name;
}

// Puts a declaration for each font not yet declared, in id order. Calling it again is cheap and
// picks up the fonts registered since, so it can run whenever new text may have brought new names.
bool FontRegistry::declarePending(EngineOutput &out) {
    for (size_t i = 0; i < fonts_.size(); ++i) {
        Font &f = fonts_[i];
        if (f.declared) continue;
        // Marked before the put, so a font whose record failed is not tried again by a later call.
        f.declared = true;
        SdFontRecord record{};
        record.fontId = static_cast<int16_t>(i);
        std::string name = f.name;
        // The alternative name travels in the same field after a backslash, and alternates tells
        // that it is there. A font "Foo" with the alternative "Bar" is declared as Foo\Bar.
        if (!f.altName.empty() && f.altName != f.name) {
            name += '\\';
            name += f.altName;
            record.body.alternates = 1;
        }
        copyUtf8(name, record.body.name, sizeof record.body.name);
        // Measured on the copied field, not on the string, so the length stays right when a long
        // name was cut to fit.
        record.body.entryLength = static_cast<int16_t>(13 + std::strlen(record.body.name));
        record.body.mapTable = f.mapTable;
        record.body.fontClass = f.fixedPitch ? 0 : 1;
        record.body.fontGroup = f.family;
        record.body.fontNumber = f.charset;
        if (!out.put(sdInFontDeclare, &record, sizeof record)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- styles

void StyleSheet::load(const XmlNode &root, const ReadContext &context,
                      std::vector<std::string> &warnings) {
    // Works in passes, because a style may be based on one that comes later: read all entries,
    // link the parents, break loops, give out ids, then resolve the chains. Meant to run once on
    // an empty sheet. Without a styles element nothing is loaded.
    const XmlNode *stylesNode = nullptr;
    for (const XmlNode &c : root.children)
        if (c.local == "styles") stylesNode = &c;
    if (stylesNode == nullptr) return;
    for (const XmlNode &node : stylesNode->children) {
        if (node.ns != Ns::W) continue;
        if (node.local == "docDefaults") {
            if (const XmlNode *rd = node.child(Ns::W, "rPrDefault"))
                if (const XmlNode *rPr = rd->child(Ns::W, "rPr")) readRunProperties(context, *rPr, docRun_);
            if (const XmlNode *pd = node.child(Ns::W, "pPrDefault"))
                if (const XmlNode *pPr = pd->child(Ns::W, "pPr")) readParaProperties(*pPr, docPara_);
            continue;
        }
        if (node.local != "style") continue;
        StyleEntry s;
        s.id = node.attr("styleId");
        const std::string_view type = node.attr("type");
        // Numbering styles are skipped without a warning. A missing or unknown type counts as a
        // paragraph style.
        if (type == "character") s.type = cv::kCharacterStyle;
        else if (type == "table") s.type = cv::kTableStyle;
        else if (type == "numbering") continue;
        else s.type = cv::kParagraphStyle;
        s.isDefault = node.attr("default") == "1" || node.attr("default") == "true" ||
                      node.attr("default") == "on";
        if (const XmlNode *n = node.child(Ns::W, "name")) s.name = n->attr("val");
        if (s.name.empty()) s.name = s.id;
        if (const XmlNode *b = node.child(Ns::W, "basedOn")) s.basedOn = b->attr("val");
        if (const XmlNode *n = node.child(Ns::W, "next")) s.next = n->attr("val");
        s.hidden = node.child(Ns::W, "hidden") != nullptr;
        if (const XmlNode *rPr = node.child(Ns::W, "rPr")) readRunProperties(context, *rPr, s.run);
        if (const XmlNode *pPr = node.child(Ns::W, "pPr")) readParaProperties(*pPr, s.para);
        if (s.type == cv::kTableStyle) {
            if (const XmlNode *tcPr = node.child(Ns::W, "tcPr"))
                if (const XmlNode *shd = tcPr->child(Ns::W, "shd")) {
                    const auto a = shd->attrList();
                    s.cellShading = shadingColour(a, context.theme);
                }
            if (const XmlNode *tblPr = node.child(Ns::W, "tblPr"))
                if (const XmlNode *margins = tblPr->child(Ns::W, "tblCellMar")) {
                    const XmlNode *left = margins->child(Ns::W, "left");
                    if (left == nullptr) left = margins->child(Ns::W, "start");
                    // A percentage cannot be used as a length and is ignored. A margin without a
                    // width counts as 108 twips. A cellGap below zero means that the style gave
                    // none, which the inheritance step at the end relies on.
                    if (left != nullptr && left->attr("type") != "pct")
                        s.cellGap = static_cast<int16_t>(std::clamp<int64_t>(parseTwips(left->attr("w"), 108), 0, 32767));
                }
            if (const XmlNode *tblPr = node.child(Ns::W, "tblPr"))
                if (const XmlNode *borders = tblPr->child(Ns::W, "tblBorders"))
                    for (const XmlNode &b : borders->children) {
                        const std::string_view v = b.attr("val");
                        if (!v.empty() && v != "none" && v != "nil") s.hasBorders = true;
                    }
            // Conditional formats, such as those for a header row, stay with the style that states
            // them; the chain step below does not merge them.
            for (const XmlNode &c : node.children) {
                if (c.ns != Ns::W || c.local != "tblStylePr") continue;
                TableConditional cond;
                cond.type = c.attr("type");
                if (const XmlNode *rPr = c.child(Ns::W, "rPr")) readRunProperties(context, *rPr, cond.run);
                if (const XmlNode *pPr = c.child(Ns::W, "pPr")) readParaProperties(*pPr, cond.para);
                if (const XmlNode *tcPr = c.child(Ns::W, "tcPr"))
                    if (const XmlNode *shd = tcPr->child(Ns::W, "shd")) {
                        const auto a = shd->attrList();
                        cond.shading = shadingColour(a, context.theme);
                    }
                s.conditionals.push_back(std::move(cond));
            }
        }
        // For a repeated id the first style stays, so references by id keep one meaning.
        if (s.id.empty() || byId_.count(s.id)) {
            warnings.push_back("styles: a style without an id or with a repeated id (" + s.id +
                               ") is left out");
            continue;
        }
        // Keeps the count well inside the 16-bit engine ids; the styles after this point are left
        // out.
        if (styles_.size() >= 16000) break;
        // Indices are stored instead of pointers, because styles_ may move its entries while it
        // grows.
        byId_.emplace(s.id, styles_.size());
        styles_.push_back(std::move(s));
    }
    // Parents; a base of another type, a missing one or a loop counts as none.
    for (size_t i = 0; i < styles_.size(); ++i) {
        StyleEntry &s = styles_[i];
        if (s.basedOn.empty()) continue;
        auto it = byId_.find(s.basedOn);
        if (it == byId_.end() || styles_[it->second].type != s.type || it->second == i) continue;
        s.parent = static_cast<int>(it->second);
    }
    for (size_t i = 0; i < styles_.size(); ++i) {
        // Break loops: walk up at most the count of styles.
        size_t steps = 0;
        for (int j = styles_[i].parent; j >= 0 && steps <= styles_.size(); j = styles_[static_cast<size_t>(j)].parent)
            ++steps;
        // More steps than there are styles means a loop. With A based on B and B on A, the walk
        // from A reaches 3 steps for 2 styles and A loses its parent; B then ends after one step
        // and keeps A as its base.
        if (steps > styles_.size()) styles_[i].parent = -1;
    }
    // Engine ids: the default paragraph style is 0, the other paragraph
    // styles follow, then character and table styles.
    int16_t next = 1;
    for (size_t i = 0; i < styles_.size(); ++i)
        if (styles_[i].type == cv::kParagraphStyle && styles_[i].isDefault && defaultParagraph_ < 0) {
            defaultParagraph_ = static_cast<int>(i);
            styles_[i].engineId = 0;
        }
    // Without a default paragraph style nothing has taken id 0, so the numbering starts there.
    if (defaultParagraph_ < 0) next = 0;
    // The default style already has its id and is passed over by the test for a negative one.
    // Within each type the order of the style sheet is kept.
    for (int type : {cv::kParagraphStyle, cv::kCharacterStyle, cv::kTableStyle})
        for (size_t i = 0; i < styles_.size(); ++i)
            if (styles_[i].type == type && styles_[i].engineId < 0 && next < 32000)
                styles_[i].engineId = next++;
    for (size_t i = 0; i < styles_.size(); ++i) {
        byEngine_[styles_[i].engineId] = i;
        if (styles_[i].type == cv::kTableStyle && styles_[i].isDefault && defaultTable_ < 0)
            defaultTable_ = static_cast<int>(i);
    }
    // The chains: base first.
    for (size_t i = 0; i < styles_.size(); ++i) {
        // The chain runs from the style itself up to its root. It is read backwards to merge
        // properties, and forwards where the nearest value is wanted.
        std::vector<size_t> chain;
        for (int j = static_cast<int>(i); j >= 0 && chain.size() <= styles_.size();
             j = styles_[static_cast<size_t>(j)].parent)
            chain.push_back(static_cast<size_t>(j));
        RunProps run;
        ParaProps para;
        // Along a based-on chain a style's own run properties replace its
        // base's, toggles too (a derived heading restating bold stays bold;
        // one turning italic off is upright): toggles flip only where styles
        // of different kinds meet (table, paragraph, character).
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            run.applyDirect(styles_[*it].run);
            para.apply(styles_[*it].para);
        }
        // The document defaults are not part of the chain result. StyleSheet::put adds them for
        // paragraph styles, and another user of chainRun has to do so itself.
        styles_[i].chainRun = run;
        styles_[i].chainPara = para;
        // The margin comes from the nearest ancestor that states one, while borders count as
        // present when any style in the chain has them.
        if (styles_[i].cellGap < 0)
            for (size_t j : chain)
                if (styles_[j].cellGap >= 0) {
                    styles_[i].cellGap = styles_[j].cellGap;
                    break;
                }
        if (!styles_[i].hasBorders)
            for (size_t j : chain)
                if (styles_[j].hasBorders) styles_[i].hasBorders = true;
    }
}

// Returns null for an id that is unknown or was left out while loading. The pointer leads into
// styles_, so it holds only as long as the sheet is not loaded further.
const StyleEntry *StyleSheet::find(std::string_view id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &styles_[it->second];
}

const StyleEntry *StyleSheet::byEngineId(int16_t id) const {
    auto it = byEngine_.find(id);
    return it == byEngine_.end() ? nullptr : &styles_[it->second];
}

const StyleEntry *StyleSheet::defaultParagraph() const {
    return defaultParagraph_ < 0 ? nullptr : &styles_[static_cast<size_t>(defaultParagraph_)];
}

const StyleEntry *StyleSheet::defaultTable() const {
    return defaultTable_ < 0 ? nullptr : &styles_[static_cast<size_t>(defaultTable_)];
}

// Writes one group for each style, bases before the styles derived from them, so that a basedOn id
// has been defined by the time it is used.
bool StyleSheet::put(EngineOutput &out) const {
    std::vector<uint8_t> done(styles_.size(), 0);
    std::vector<size_t> order;
    for (size_t i = 0; i < styles_.size(); ++i) {
        std::vector<size_t> chain;
        // Stops at an ancestor that is already queued. If C is based on B and B on A, starting at
        // C queues A, B, C; the later visits to A and B then add nothing.
        for (int j = static_cast<int>(i); j >= 0 && !done[static_cast<size_t>(j)];
             j = styles_[static_cast<size_t>(j)].parent) {
            chain.push_back(static_cast<size_t>(j));
            done[static_cast<size_t>(j)] = 1;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) order.push_back(*it);
    }
    for (size_t i : order) {
        const StyleEntry &s = styles_[i];
        SdStyleDefinition definition{};
        definition.styleId = s.engineId;
        definition.styleType = s.type;
        if (s.parent >= 0) {
            definition.styleFlags = SD_STYLE_FLAG_BASED_ON;
            definition.basedOn = styles_[static_cast<size_t>(s.parent)].engineId;
        } else if (s.type != cv::kParagraphStyle) {
            definition.styleFlags = SD_STYLE_FLAG_LISTED;
        }
        cv::StyleCarried carried{};
        // The following style may be defined later in the output or be the style itself; just its
        // id is stored. An unknown one counts as none, -1.
        const StyleEntry *next = s.next.empty() ? nullptr : find(s.next);
        carried.nextStyleId = next != nullptr ? next->engineId : -1;
        carried.flags = s.hidden ? cv::kStyleHidden : 0;
        cv::setStyleOutlineLevel(carried, styleOutlineLevel(s));
        copyUtf8(s.name, carried.name, sizeof carried.name);
        std::memcpy(definition.carried, &carried, sizeof carried);
        if (!out.putValue(sdInGroupBegin, sdGroupStyleDefinition)) return false;
        out.put(sdInStyleDefine, &definition, sizeof definition);
        if (s.type == cv::kParagraphStyle) {
            // The style's whole look: the document defaults under its chain.
            RunProps run = docRun_;
            run.applyStyle(s.chainRun);
            ParaProps para = docPara_;
            para.apply(s.chainPara);
            // These results are not looked at one by one; failed() is asked once, after the group
            // has been closed.
            putCharFormat(out, toCharFormat(run, defaultFont_));
            putParaFormat(out, toParaFormat(para));
        } else if (s.type == cv::kCharacterStyle) {
            // A character style is put as a difference: only what its chain states goes out, so
            // the paragraph's format shows through elsewhere. Table styles get no format records
            // in their group.
            const RunProps &r = s.chainRun;
            if (r.set & kRunFont) out.putValue(sdInCharWord102, r.font);
            if (r.set & kRunSize) out.putValue(sdInCharWord103, r.size);
            if (r.set & kRunColour) out.putValue(sdInCharColour107, static_cast<int32_t>(r.colour));
            const uint32_t on = r.attrSet & r.attrValues;
            // A toggle stated as off is left out, in line with applyStyle, where it has no effect
            // on the level below. Other attributes stated as off, such as underlining, have to be
            // cleared explicitly.
            const uint32_t off = r.attrSet & ~r.attrValues & ~kToggleAttributes;
            if (on != 0) out.putValue(sdInCharSetBits, static_cast<int32_t>(on));
            if (off != 0) out.putValue(sdInCharClearBits, static_cast<int32_t>(off));
        }
        out.putValue(sdInGroupEnd, sdGroupStyleDefinition);
        if (out.failed()) return false;
    }
    return true;
}

} // namespace qvsdm::docx
