/*
 * Parses list definitions into two tables, abstract lists by position and instances by number,
 * then gives each list item its label text. load has to run first: it links instances to their
 * abstract lists and drops those it cannot link. nextItem then expects one call per item in
 * document order, since the counters it moves live in the abstract list; instances that share one
 * go on from each other's count until a start override restarts it. putDefinitions only reads the
 * tables and reports the levels to the engine.
 */
#include "docx/docx_numbering.h"

#include <algorithm>
#include <map>

#include "common/record_convention.h"
#include "rtf/charset.h"

namespace qvsdm::docx {
namespace cv = qvsdm::convention;
namespace {

// Takes the largest part that fits, again and again; the subtractive pairs sit between the plain
// ones, so 1994 comes out as m, cm, xc, iv. Values outside 1 to 3999 stay plain digits.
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
    // 27 gives 26 / 26 + 1 = 2 with letter index 0, so "aa"; 52 gives "zz" and 53 "aaa". The cap
    // of 50 letters holds from 1301 on, so a huge start value cannot build a huge string.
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
    // Names not listed, decimalZero among them, are reported as decimal; the item text from
    // formatNumber still carries the leading zero.
    return cv::kListDecimal;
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
        // tens holds the last two digits, not the tens digit: 112 leaves 12 and becomes "112th",
        // while 122 leaves 22 and becomes "122nd".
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

// Builds the definitions from SAX events: the part is never held as a tree.
struct Numbering::Loader final : public XmlHandler {
    Numbering &n;
    ReadContext context;
    // Holds positions in abstracts_ rather than pointers, because the vector may move its elements
    // as it grows.
    std::map<int, int> abstractById;
    std::vector<std::pair<int, int>> numAbstract; // num id, abstract id
    std::vector<std::string> path;                // open elements' local names (W only)
    Abstract *abstract = nullptr;
    Num *num = nullptr;
    int numId = -1;
    int overrideLevel = -1;
    ListLevelDef *level = nullptr;
    int levelIndex = -1;
    // A level starts with default values, so these flags are what tells an absent lvlText or start
    // from one that was given; endElement decides by them.
    bool levelHasText = false, levelHasStart = false;
    // Nesting depth inside an ignored element: 1 at its start tag, back to 0 at its end tag.
    // Ignored elements never enter path, so both handlers must keep the two in step.
    int skip = 0;

    Loader(Numbering &numbering, const ReadContext &c) : n(numbering), context(c) {}

    std::string_view parent(size_t up = 1) const {
        return path.size() >= up ? std::string_view(path[path.size() - up]) : std::string_view{};
    }

    void startElement(Ns ns, std::string_view local, std::span<const Attr> attrs) override {
        if (skip > 0) {
            ++skip;
            return;
        }
        if (ns != Ns::W) {
            skip = 1;
            return;
        }
        // These hold the formatting from before a tracked change. Their nested rPr and pPr would
        // otherwise match the branches below and overwrite the current properties.
        if (local == "rPrChange" || local == "pPrChange") {
            skip = 1;
            return;
        }
        // The element itself is pushed onto path only at the end of this method, so up is its
        // container and parent(2) the element around that.
        const std::string_view up = parent();
        if (level != nullptr && up == "rPr") {
            readRunProperty(context, ns, local, attrs, level->run);
            level->hasRun = true;
        } else if (level != nullptr && up == "pPr") {
            // These three are containers with nothing to read themselves; their children arrive
            // through the next branch, which passes the container's name along, such as "tabs" for
            // a tab.
            if (local != "numPr" && local != "pBdr" && local != "tabs")
                readParaProperty("pPr", ns, local, attrs, level->para);
        } else if (level != nullptr && parent(2) == "pPr") {
            readParaProperty(up, ns, local, attrs, level->para);
        } else if (local == "abstractNum" && n.abstracts_.size() < 32767) {
            // The size before the append is the position of the new entry. Past the cap abstract
            // stays null, and the levels inside are then ignored.
            abstractById[static_cast<int>(parseInt(attrValue(attrs, "abstractNumId"), -1))] =
                static_cast<int>(n.abstracts_.size());
            n.abstracts_.emplace_back();
            abstract = &n.abstracts_.back();
        } else if (local == "num" && n.nums_.size() < 32767) {
            const int64_t id = parseInt(attrValue(attrs, "numId"), -1);
            // An id outside 1 to 32767 leaves num null, which makes the branches for its children
            // pass them over.
            numId = id > 0 && id <= 32767 ? static_cast<int>(id) : -1;
            if (numId > 0) num = &n.nums_[numId];
        } else if (local == "abstractNumId" && num != nullptr && up == "num") {
            // Only noted here; load resolves the pair after parsing, so a num may come before its
            // abstract list.
            numAbstract.emplace_back(numId, static_cast<int>(parseInt(attrValue(attrs, "val"), -1)));
        } else if (local == "lvlOverride" && num != nullptr) {
            const int64_t ilvl = parseInt(attrValue(attrs, "ilvl"), -1);
            overrideLevel = ilvl >= 0 && ilvl <= 8 ? static_cast<int>(ilvl) : -1;
        } else if (local == "startOverride" && num != nullptr && overrideLevel >= 0) {
            const auto i = static_cast<size_t>(overrideLevel);
            num->startOverride[i] = static_cast<int>(parseInt(attrValue(attrs, "val"), 1));
            num->hasStartOverride[i] = true;
        } else if (local == "lvl") {
            // Inside an override the index comes from the lvlOverride element, not from the lvl. A
            // bad index leaves level null, so the contents of that lvl are dropped.
            const int64_t ilvl = up == "lvlOverride" ? overrideLevel : parseInt(attrValue(attrs, "ilvl"), -1);
            level = nullptr;
            if (ilvl >= 0 && ilvl <= 8) {
                levelIndex = static_cast<int>(ilvl);
                if (up == "abstractNum" && abstract != nullptr) level = &abstract->levels[static_cast<size_t>(ilvl)];
                else if (up == "lvlOverride" && num != nullptr) level = &num->levelOverride[static_cast<size_t>(ilvl)];
            }
            // Starting again from the defaults means a level defined twice keeps nothing of its
            // first definition.
            if (level != nullptr) {
                *level = ListLevelDef{};
                level->defined = true;
                levelHasText = levelHasStart = false;
            }
        } else if (level != nullptr && up == "lvl") {
            const std::string_view val = attrValue(attrs, "val");
            if (local == "start") {
                level->start = static_cast<int>(parseInt(val, 1));
                levelHasStart = true;
            } else if (local == "numFmt") {
                level->numFmt = val;
            } else if (local == "lvlText") {
                level->lvlText = val;
                levelHasText = true;
            } else if (local == "isLgl") {
                level->isLgl = onOff(attrs);
            } else if (local == "lvlRestart") {
                level->restart = static_cast<int>(parseInt(val, -1));
            } else if (local == "suff") {
                level->suffix = val == "space" ? ' ' : val == "nothing" ? '\0' : '\t';
            }
        }
        path.emplace_back(local);
    }

    void endElement(Ns, std::string_view local) override {
        if (skip > 0) {
            --skip;
            return;
        }
        if (!path.empty()) path.pop_back();
        if (local == "lvl" && level != nullptr) {
            // A numbered level without lvlText gets its own number and a dot: level index 2
            // becomes "%3.". Bullets and "none" keep their empty text.
            if (!levelHasText && level->numFmt != "bullet" && level->numFmt != "none")
                level->lvlText = "%" + std::to_string(levelIndex + 1) + ".";
            // The lvl is already off path, so parent() is its container. A start given in a
            // replacement level counts as a start override, unless an explicit startOverride has
            // already set one.
            if (parent() == "lvlOverride" && num != nullptr && levelHasStart &&
                !num->hasStartOverride[static_cast<size_t>(levelIndex)]) {
                num->startOverride[static_cast<size_t>(levelIndex)] = level->start;
                num->hasStartOverride[static_cast<size_t>(levelIndex)] = true;
            }
            level = nullptr;
        } else if (local == "abstractNum") {
            abstract = nullptr;
        } else if (local == "num") {
            num = nullptr;
        } else if (local == "lvlOverride") {
            overrideLevel = -1;
        }
    }

    void characters(std::string_view) override {}
};

bool Numbering::load(std::string_view bytes, const ReadContext &context, XmlError &error) {
    Loader loader(*this, context);
    XmlParser parser(loader);
    const auto status = parser.feed(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), true);
    // Runs before the error check, so lists read ahead of bad XML are still linked. If an abstract
    // id was defined twice, the later definition is the one found.
    for (const auto &[id, abstractId] : loader.numAbstract) {
        auto it = loader.abstractById.find(abstractId);
        if (it != loader.abstractById.end()) nums_[id].abstractIndex = it->second;
    }
    // A num without a known abstract list numbers nothing.
    for (auto it = nums_.begin(); it != nums_.end();)
        it = it->second.abstractIndex < 0 ? nums_.erase(it) : std::next(it);
    if (status == XmlParser::Status::Error) {
        error = parser.error();
        return false;
    }
    return true;
}

const ListLevelDef *Numbering::effectiveLevel(const Num &num, int ilvl) const {
    if (ilvl < 0 || ilvl > 8 || num.abstractIndex < 0) return nullptr;
    const auto i = static_cast<size_t>(ilvl);
    // An override level replaces the abstract one as a whole; nothing is merged from the
    // definition beneath it.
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
        // The first use of an overridden level also restarts this instance's other overridden
        // levels, each only once. With a start override of 3, the first item gets 3 and the next
        // 4, even if another instance had counted the shared list up to 7.
        num.overrideApplied[i] = true;
        a.started[i] = false;
        for (size_t k = 0; k < 9; ++k)
            if (num.hasStartOverride[k] && !num.overrideApplied[k]) {
                num.overrideApplied[k] = true;
                a.started[k] = false;
            }
    }
    auto startOf = [&](size_t level) {
        // The override stays the start value for later restarts too, not just for the first use.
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
        // restart is 1-based and i is 0-based, hence i + 1. With lvlRestart 1 on the third level,
        // a first-level item restarts it (1 < 1 fails), but a second-level item does not (1 < 2).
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
            // A level with no item yet shows its start value without being marked as started. With
            // "%1.%2." and starts of 1, a second-level item that comes first reads "1.1.", and a
            // first-level item after it still gets 1.
            const int value = k <= i && a.started[k] ? a.counters[k] : startOf(k);
            // isLgl is taken from the item's own level and turns every number in its text decimal,
            // so an upperRoman parent shows 2 instead of II.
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
            // cp stays the raw byte when no longer UTF-8 form fits the bytes left, and len is at
            // least 1, so the loop always moves on.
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
            // Both ranges carry the glyph number in the low byte: 0xF0B7 and 0xB7 both look up
            // 0xB7. A glyph without a mapping keeps its character.
            if (font != rtf::SymbolFont::None && ((cp >= 0xF020 && cp <= 0xF0FF) || (cp >= 0x20 && cp <= 0xFF))) {
                const char32_t u = rtf::symbolToUnicode(font, static_cast<uint8_t>(cp & 0xFF));
                if (u != 0) out = u;
            } else if (cp >= 0xF020 && cp <= 0xF0FF) {
                // With no known symbol font, a private use character is read as a Symbol glyph, or
                // becomes the bullet U+2022. Characters outside that range pass unchanged.
                const char32_t u = rtf::symbolToUnicode(rtf::SymbolFont::Symbol, static_cast<uint8_t>(cp & 0xFF));
                out = u != 0 ? u : 0x2022;
            }
            appendUtf8(out, mapped);
        }
        text = mapped;
    }
    // An empty label gets no suffix, so a level without a number does not leave a stray tab.
    if (!text.empty() && def->suffix != '\0') text += def->suffix;
    return text;
}

bool Numbering::putDefinitions(EngineOutput &out) const {
    std::vector<int> ids;
    ids.reserve(nums_.size());
    for (const auto &entry : nums_) ids.push_back(entry.first);
    // The map has no fixed order; sorting makes the events come out by instance number on every
    // run.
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
            // Uses the same start as nextItem, override first, clamped so that the cast to 16 bits
            // cannot wrap.
            event.listLevel.startAt = static_cast<int16_t>(
                std::clamp(num.hasStartOverride[static_cast<size_t>(l)] ? num.startOverride[static_cast<size_t>(l)] : def->start, -32767, 32767));
            event.listLevel.indent = def->para.left;
            if (!out.putStructure(event)) return false;
        }
    }
    return true;
}

} // namespace qvsdm::docx
