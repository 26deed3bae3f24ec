#include "docx/docx_numbering.h"

#include <algorithm>
#include <map>

#include "common/record_convention.h"
#include "rtf/charset.h"

namespace qvsdm::docx {
namespace cv = qvsdm::convention;
namespace {

std::string roman(int value, bool upper) {
    if (value <= 0 || value >= 4000) return std::to_string(value);
    static constexpr std::array<std::pair<int, const char *>, 13> kParts{{
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"},
        {50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}}};
    std::string out;
    for (const auto &[n, s] : kParts)
        while (value >= n) {
            out += s;
            value -= n;
        }
    if (upper)
        for (char &c : out) c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Letters as word processors count them: a..z, then aa..zz, aaa...
std::string letters(int value, bool upper) {
    if (value <= 0) return std::to_string(value);
    const int repeat = (value - 1) / 26 + 1;
    const char c = static_cast<char>((upper ? 'A' : 'a') + (value - 1) % 26);
    return std::string(static_cast<size_t>(std::min(repeat, 50)), c);
}

int16_t listFormatCode(std::string_view numFmt) {
    if (numFmt == "upperRoman") return cv::kListUpperRoman;
    if (numFmt == "lowerRoman") return cv::kListLowerRoman;
    if (numFmt == "upperLetter") return cv::kListUpperLetter;
    if (numFmt == "lowerLetter") return cv::kListLowerLetter;
    if (numFmt == "ordinal") return cv::kListOrdinal;
    if (numFmt == "bullet") return cv::kListBullet;
    if (numFmt == "none") return cv::kListNone;
    return cv::kListDecimal;
}

void readLevel(const XmlNode &lvl, const ReadContext &context, ListLevelDef &level) {
    level.defined = true;
    for (const XmlNode &c : lvl.children) {
        if (c.ns != Ns::W) continue;
        if (c.local == "start") level.start = static_cast<int>(parseInt(c.attr("val"), 1));
        else if (c.local == "numFmt") level.numFmt = c.attr("val");
        else if (c.local == "lvlText") level.lvlText = c.attr("val");
        else if (c.local == "isLgl") level.isLgl = c.attr("val") != "0" && c.attr("val") != "false";
        else if (c.local == "lvlRestart") level.restart = static_cast<int>(parseInt(c.attr("val"), -1));
        else if (c.local == "suff") {
            const std::string_view v = c.attr("val");
            level.suffix = v == "space" ? ' ' : v == "nothing" ? '\0' : '\t';
        } else if (c.local == "pPr") readParaProperties(c, level.para);
        else if (c.local == "rPr") {
            readRunProperties(context, c, level.run);
            level.hasRun = true;
        }
    }
    if (!lvl.child(Ns::W, "lvlText") && level.numFmt != "bullet" && level.numFmt != "none") {
        // Without a level text the number stands alone.
        const int64_t ilvl = parseInt(lvl.attr("ilvl"), 0);
        level.lvlText = "%" + std::to_string(ilvl + 1) + ".";
    }
}

} // namespace

std::string formatNumber(int value, std::string_view numFmt) {
    if (numFmt == "upperRoman") return roman(value, true);
    if (numFmt == "lowerRoman") return roman(value, false);
    if (numFmt == "upperLetter") return letters(value, true);
    if (numFmt == "lowerLetter") return letters(value, false);
    if (numFmt == "decimalZero") return (value >= 0 && value < 10 ? "0" : "") + std::to_string(value);
    if (numFmt == "none" || numFmt == "bullet") return {};
    if (numFmt == "ordinal") {
        const int tens = value % 100, ones = value % 10;
        const char *suffix = (tens >= 11 && tens <= 13) ? "th"
                             : ones == 1                ? "st"
                             : ones == 2                ? "nd"
                             : ones == 3                ? "rd"
                                                        : "th";
        return std::to_string(value) + suffix;
    }
    return std::to_string(value);
}

void Numbering::load(const XmlNode &root, const ReadContext &context) {
    const XmlNode *numbering = nullptr;
    for (const XmlNode &c : root.children)
        if (c.local == "numbering") numbering = &c;
    if (numbering == nullptr) return;
    std::map<int, int> abstractById;
    for (const XmlNode &a : numbering->children) {
        if (a.ns != Ns::W || a.local != "abstractNum" || abstracts_.size() >= 4000) continue;
        Abstract def;
        for (const XmlNode &lvl : a.children) {
            if (lvl.ns != Ns::W || lvl.local != "lvl") continue;
            const int64_t ilvl = parseInt(lvl.attr("ilvl"), -1);
            if (ilvl < 0 || ilvl > 8) continue;
            readLevel(lvl, context, def.levels[static_cast<size_t>(ilvl)]);
        }
        abstractById[static_cast<int>(parseInt(a.attr("abstractNumId"), -1))] =
            static_cast<int>(abstracts_.size());
        abstracts_.push_back(std::move(def));
    }
    for (const XmlNode &n : numbering->children) {
        if (n.ns != Ns::W || n.local != "num" || nums_.size() >= 8000) continue;
        const int64_t numId = parseInt(n.attr("numId"), -1);
        if (numId <= 0 || numId > 32767) continue;
        Num num;
        if (const XmlNode *a = n.child(Ns::W, "abstractNumId")) {
            auto it = abstractById.find(static_cast<int>(parseInt(a->attr("val"), -1)));
            if (it != abstractById.end()) num.abstractIndex = it->second;
        }
        for (const XmlNode &o : n.children) {
            if (o.ns != Ns::W || o.local != "lvlOverride") continue;
            const int64_t ilvl = parseInt(o.attr("ilvl"), -1);
            if (ilvl < 0 || ilvl > 8) continue;
            const auto i = static_cast<size_t>(ilvl);
            if (const XmlNode *s = o.child(Ns::W, "startOverride")) {
                num.startOverride[i] = static_cast<int>(parseInt(s->attr("val"), 1));
                num.hasStartOverride[i] = true;
            }
            if (const XmlNode *lvl = o.child(Ns::W, "lvl")) {
                readLevel(*lvl, context, num.levelOverride[i]);
                if (!num.hasStartOverride[i] && lvl->child(Ns::W, "start")) {
                    num.startOverride[i] = num.levelOverride[i].start;
                    num.hasStartOverride[i] = true;
                }
            }
        }
        if (num.abstractIndex >= 0) nums_[static_cast<int>(numId)] = std::move(num);
    }
}

const ListLevelDef *Numbering::effectiveLevel(const Num &num, int ilvl) const {
    if (ilvl < 0 || ilvl > 8 || num.abstractIndex < 0) return nullptr;
    const auto i = static_cast<size_t>(ilvl);
    if (num.levelOverride[i].defined) return &num.levelOverride[i];
    const ListLevelDef &l = abstracts_[static_cast<size_t>(num.abstractIndex)].levels[i];
    return l.defined ? &l : nullptr;
}

const ListLevelDef *Numbering::level(int numId, int ilvl) const {
    auto it = nums_.find(numId);
    return it == nums_.end() ? nullptr : effectiveLevel(it->second, ilvl);
}

std::string Numbering::nextItem(int numId, int ilvl, const FontRegistry &fonts) {
    auto it = nums_.find(numId);
    if (it == nums_.end() || ilvl < 0 || ilvl > 8) return {};
    Num &num = it->second;
    const ListLevelDef *def = effectiveLevel(num, ilvl);
    if (def == nullptr) return {};
    Abstract &a = abstracts_[static_cast<size_t>(num.abstractIndex)];
    const auto i = static_cast<size_t>(ilvl);
    // A start override restarts the level the first time its list uses it.
    if (num.hasStartOverride[i] && !num.overrideApplied[i]) {
        num.overrideApplied[i] = true;
        a.started[i] = false;
        for (size_t k = 0; k < 9; ++k)
            if (num.hasStartOverride[k] && !num.overrideApplied[k]) {
                num.overrideApplied[k] = true;
                a.started[k] = false;
            }
    }
    auto startOf = [&](size_t level) {
        if (num.hasStartOverride[level]) return num.startOverride[level];
        const ListLevelDef *l = effectiveLevel(num, static_cast<int>(level));
        return l != nullptr ? l->start : 1;
    };
    if (!a.started[i]) {
        a.counters[i] = startOf(i);
        a.started[i] = true;
    } else {
        ++a.counters[i];
    }
    // Deeper levels restart after this one unless their lvlRestart says otherwise.
    for (size_t k = i + 1; k < 9; ++k) {
        const ListLevelDef *l = effectiveLevel(num, static_cast<int>(k));
        const int restart = l != nullptr ? l->restart : -1;
        if (restart == 0) continue;
        if (restart > 0 && static_cast<size_t>(restart) < i + 1) continue;
        a.started[k] = false;
    }
    a.lastNum = numId;
    std::string text;
    const std::string &pattern = def->lvlText;
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == '%' && p + 1 < pattern.size() && pattern[p + 1] >= '1' && pattern[p + 1] <= '9') {
            const auto k = static_cast<size_t>(pattern[p + 1] - '1');
            ++p;
            const ListLevelDef *l = effectiveLevel(num, static_cast<int>(k));
            const int value = k <= i && a.started[k] ? a.counters[k] : startOf(k);
            const std::string_view fmt =
                l == nullptr ? "decimal" : def->isLgl ? "decimal" : std::string_view(l->numFmt);
            text += formatNumber(value, fmt.empty() ? "decimal" : fmt);
            continue;
        }
        text += pattern[p];
    }
    // Bullets in a symbol font are glyph numbers (often in the private use
    // area): their Unicode characters.
    if (def->numFmt == "bullet" || (def->hasRun && (def->run.set & kRunFont) && fonts.isSymbolFont(def->run.font))) {
        std::string mapped;
        rtf::SymbolFont font = rtf::SymbolFont::None;
        if (def->hasRun && (def->run.set & kRunFont))
            font = rtf::symbolFontForName(fonts.nameOf(def->run.font));
        size_t p = 0;
        while (p < text.size()) {
            const auto c0 = static_cast<uint8_t>(text[p]);
            char32_t cp = c0;
            size_t len = 1;
            if (c0 >= 0xF0 && p + 3 < text.size()) {
                cp = ((c0 & 0x07u) << 18) | ((static_cast<uint8_t>(text[p + 1]) & 0x3Fu) << 12) |
                     ((static_cast<uint8_t>(text[p + 2]) & 0x3Fu) << 6) | (static_cast<uint8_t>(text[p + 3]) & 0x3Fu);
                len = 4;
            } else if (c0 >= 0xE0 && p + 2 < text.size()) {
                cp = ((c0 & 0x0Fu) << 12) | ((static_cast<uint8_t>(text[p + 1]) & 0x3Fu) << 6) |
                     (static_cast<uint8_t>(text[p + 2]) & 0x3Fu);
                len = 3;
            } else if (c0 >= 0xC0 && p + 1 < text.size()) {
                cp = ((c0 & 0x1Fu) << 6) | (static_cast<uint8_t>(text[p + 1]) & 0x3Fu);
                len = 2;
            }
            p += len;
            char32_t out = cp;
            if (font != rtf::SymbolFont::None && ((cp >= 0xF020 && cp <= 0xF0FF) || (cp >= 0x20 && cp <= 0xFF))) {
                const char32_t u = rtf::symbolToUnicode(font, static_cast<uint8_t>(cp & 0xFF));
                if (u != 0) out = u;
            } else if (cp >= 0xF020 && cp <= 0xF0FF) {
                const char32_t u = rtf::symbolToUnicode(rtf::SymbolFont::Symbol, static_cast<uint8_t>(cp & 0xFF));
                out = u != 0 ? u : 0x2022;
            }
            appendUtf8(out, mapped);
        }
        text = mapped;
    }
    if (!text.empty() && def->suffix != '\0') text += def->suffix;
    return text;
}

bool Numbering::putDefinitions(EngineOutput &out) const {
    std::vector<int> ids;
    ids.reserve(nums_.size());
    for (const auto &entry : nums_) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
        const Num &num = nums_.at(id);
        for (int l = 0; l < 9; ++l) {
            const ListLevelDef *def = effectiveLevel(num, l);
            if (def == nullptr) continue;
            cv::StructureEvent event{};
            event.kind = cv::kEventListLevel;
            event.a = id;
            event.b = l;
            event.listLevel.format = listFormatCode(def->numFmt);
            event.listLevel.startAt = static_cast<int16_t>(
                std::clamp(num.hasStartOverride[static_cast<size_t>(l)] ? num.startOverride[static_cast<size_t>(l)] : def->start, -32767, 32767));
            event.listLevel.indent = def->para.left;
            if (!out.putStructure(event)) return false;
        }
    }
    return true;
}

} // namespace qvsdm::docx
