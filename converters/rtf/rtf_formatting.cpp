#include "rtf/rtf_formatting.h"

#include <algorithm>

namespace qvsdm::rtf {
namespace cv = qvsdm::convention;

int16_t clampToWord(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, -32767, 32767));
}

void ParaProps::addTab(int32_t position, int16_t kind) {
    const int16_t at = clampToWord(position);
    SdTabStop stop{at, kind, pendingLeader, 0};
    pendingTabKind = cv::kTabLeft;
    pendingLeader = cv::kLeaderNone;
    set |= kParaTabs;
    // Kept ascending; the same position replaces.  Beyond the engine's 24
    // the highest stop stays (a contents line's right-aligned one, say) with
    // the 23 lowest: the one below the highest drops.
    size_t i = 0;
    while (i < tabCount && tabs[i].position < at) ++i;
    if (i < tabCount && tabs[i].position == at) {
        tabs[i] = stop;
        return;
    }
    if (tabCount < tabs.size()) {
        for (size_t j = tabCount; j > i; --j) tabs[j] = tabs[j - 1];
        tabs[i] = stop;
        ++tabCount;
        return;
    }
    if (droppedTabs < 255) ++droppedTabs;
    const size_t highest = tabs.size() - 1;
    if (i > highest) {
        tabs[highest] = stop; // the new highest; the old one is the one dropped
        return;
    }
    if (i == highest) return; // between the 23 lowest and the highest: dropped
    for (size_t j = highest - 1; j > i; --j) tabs[j] = tabs[j - 1];
    tabs[i] = stop;
}

SdCharFormat engineDefaultCharFormat() {
    SdCharFormat f{};
    f.word103 = 240;
    f.colour113 = cv::kNoBackground;
    return f;
}

SdParaFormat engineDefaultParaFormat() {
    SdParaFormat f{};
    f.word206 = 1000;
    return f;
}

SdCharFormat plainCharFormat(int16_t defaultFont) {
    SdCharFormat f = engineDefaultCharFormat();
    f.word102 = defaultFont;
    f.colour107 = cv::kAutoColour;
    return f;
}

SdCharFormat effectiveCharFormat(const SdCharFormat &start, const CharProps &props) {
    SdCharFormat f = start;
    if (props.set & kCharFont) f.word102 = props.font;
    if (props.set & kCharSize) f.word103 = props.size;
    if (props.set & kCharShift) f.word106 = props.shift;
    if (props.set & kCharColour) f.colour107 = props.colour;
    if (props.set & kCharBackground) f.colour113 = props.background;
    f.attributeBits = (f.attributeBits & ~props.attributesSet) |
                      (props.attributeValues & props.attributesSet);
    return f;
}

namespace {
void lineSpacingFields(const ParaProps &props, SdParaFormat &f) {
    if (props.lineSpacing == 0) {
        f.word210 = 0;
        f.word206 = 1000;
    } else if (props.lineMultiple) {
        const int32_t magnitude = props.lineSpacing < 0 ? -props.lineSpacing : props.lineSpacing;
        f.word210 = 0;
        f.word206 = clampToWord(magnitude * 1000 / 240);
    } else {
        f.word210 = props.lineSpacing;
        f.word206 = 1000;
    }
}
} // namespace

SdParaFormat effectiveParaFormat(const SdParaFormat &start, const ParaProps &props) {
    SdParaFormat f = start;
    if (props.set & kParaLeft) f.word201 = props.left;
    if (props.set & kParaRight) f.word202 = props.right;
    if (props.set & kParaFirst) f.word203 = props.first;
    if (props.set & kParaBefore) f.word204 = props.before;
    if (props.set & kParaAfter) f.word205 = props.after;
    if (props.set & kParaLineSpacing) lineSpacingFields(props, f);
    if (props.set & kParaAlignment) f.word211 = props.alignment;
    uint8_t flags = static_cast<uint8_t>(f.bytes218[0]);
    flags = static_cast<uint8_t>((flags & ~props.flagsSet) | (props.flagValues & props.flagsSet));
    if (props.tableDepth > 0)
        flags = static_cast<uint8_t>(flags | cv::kInTable);
    else
        flags = static_cast<uint8_t>(flags & ~cv::kInTable);
    f.bytes218[0] = static_cast<int8_t>(flags);
    if (props.set & kParaBorderSides) f.bytes218[1] = static_cast<int8_t>(props.borderSides);
    if (props.set & kParaBorderStyle) f.bytes218[2] = static_cast<int8_t>(props.borderStyle);
    if (props.set & kParaListLevel) f.bytes218[3] = static_cast<int8_t>(props.listLevel);
    if (props.set & kParaBorderWidth) f.word218a = props.borderWidth;
    if (props.set & kParaListId) f.word218b = props.listId;
    if (props.set & kParaTabs) {
        f.tabCount = props.tabCount;
        std::copy(props.tabs.begin(), props.tabs.end(), f.tabs);
    }
    return f;
}

void charFieldsAbsolute(const SdCharFormat &f, FieldPuts &puts) {
    puts.add(sdInCharWord102, f.word102);
    puts.add(sdInCharWord103, f.word103);
    puts.add(sdInCharSetBits, static_cast<int32_t>(f.attributeBits));
    puts.add(sdInCharClearBits, static_cast<int32_t>(~f.attributeBits & cv::kAllAttributes));
    puts.add(sdInCharWord106, f.word106);
    puts.add(sdInCharColour107, static_cast<int32_t>(f.colour107));
    puts.add(sdInCharColour113, static_cast<int32_t>(f.colour113));
}

void charFieldsChanged(const SdCharFormat &from, const SdCharFormat &to, FieldPuts &puts) {
    if (to.word102 != from.word102) puts.add(sdInCharWord102, to.word102);
    if (to.word103 != from.word103) puts.add(sdInCharWord103, to.word103);
    const uint32_t on = to.attributeBits & ~from.attributeBits;
    const uint32_t off = from.attributeBits & ~to.attributeBits;
    if (on != 0) puts.add(sdInCharSetBits, static_cast<int32_t>(on));
    if (off != 0) puts.add(sdInCharClearBits, static_cast<int32_t>(off));
    if (to.word106 != from.word106) puts.add(sdInCharWord106, to.word106);
    if (to.colour107 != from.colour107) puts.add(sdInCharColour107, static_cast<int32_t>(to.colour107));
    if (to.colour113 != from.colour113) puts.add(sdInCharColour113, static_cast<int32_t>(to.colour113));
}

namespace {
bool putBytes218(EngineOutput &out, const int8_t *bytes, uint16_t width, int16_t listId) {
    uint8_t payload[8];
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(bytes[i]);
    payload[4] = static_cast<uint8_t>(width & 0xFF);
    payload[5] = static_cast<uint8_t>(width >> 8);
    const auto id = static_cast<uint16_t>(listId);
    payload[6] = static_cast<uint8_t>(id & 0xFF);
    payload[7] = static_cast<uint8_t>(id >> 8);
    return out.put(sdInParaBytes218, payload, sizeof payload);
}

bool putTabs(EngineOutput &out, const SdTabStop *tabs, int count) {
    if (!out.putEmpty(sdInTabsClear)) return false;
    for (int i = 0; i < count && i < SD_MAX_TAB_STOPS; ++i) {
        SdTabStop stop = tabs[i];
        if (!out.put(sdInTabSet, &stop, sizeof stop)) return false;
    }
    return true;
}
} // namespace

bool putParaFormat(EngineOutput &out, const SdParaFormat &f) {
    return out.putValue(sdInParaWord201, f.word201) && out.putValue(sdInParaWord202, f.word202) &&
           out.putValue(sdInParaWord203, f.word203) && out.putValue(sdInParaWord204, f.word204) &&
           out.putValue(sdInParaWord205, f.word205) && out.putValue(sdInParaWord206, f.word206) &&
           out.putValue(sdInParaWord210, f.word210) && out.putValue(sdInParaWord211, f.word211) &&
           putBytes218(out, reinterpret_cast<const int8_t *>(f.bytes218), f.word218a,
                       f.word218b) &&
           putTabs(out, f.tabs, f.tabCount);
}

bool putStyleProperties(EngineOutput &out, const CharProps &c, const ParaProps &p, bool root,
                        int16_t defaultFont, const SdParaFormat *basePara) {
    bool ok = true;
    if (c.set & kCharFont)
        ok = ok && out.putValue(sdInCharWord102, c.font);
    else if (root)
        ok = ok && out.putValue(sdInCharWord102, defaultFont);
    if (c.set & kCharSize)
        ok = ok && out.putValue(sdInCharWord103, c.size);
    else if (root)
        ok = ok && out.putValue(sdInCharWord103, 240);
    if (c.set & kCharColour)
        ok = ok && out.putValue(sdInCharColour107, static_cast<int32_t>(c.colour));
    else if (root)
        ok = ok && out.putValue(sdInCharColour107, static_cast<int32_t>(cv::kAutoColour));
    if (c.set & kCharShift) ok = ok && out.putValue(sdInCharWord106, c.shift);
    if (c.set & kCharBackground)
        ok = ok && out.putValue(sdInCharColour113, static_cast<int32_t>(c.background));
    const uint32_t on = c.attributesSet & c.attributeValues;
    const uint32_t off = c.attributesSet & ~c.attributeValues;
    if (on != 0) ok = ok && out.putValue(sdInCharSetBits, static_cast<int32_t>(on));
    if (off != 0) ok = ok && out.putValue(sdInCharClearBits, static_cast<int32_t>(off));

    if (p.set & kParaLeft) ok = ok && out.putValue(sdInParaWord201, p.left);
    if (p.set & kParaRight) ok = ok && out.putValue(sdInParaWord202, p.right);
    if (p.set & kParaFirst) ok = ok && out.putValue(sdInParaWord203, p.first);
    if (p.set & kParaBefore) ok = ok && out.putValue(sdInParaWord204, p.before);
    if (p.set & kParaAfter) ok = ok && out.putValue(sdInParaWord205, p.after);
    if (p.set & kParaLineSpacing) {
        SdParaFormat f = engineDefaultParaFormat();
        lineSpacingFields(p, f);
        ok = ok && out.putValue(sdInParaWord210, f.word210) &&
             out.putValue(sdInParaWord206, f.word206);
    }
    if (p.set & kParaAlignment) ok = ok && out.putValue(sdInParaWord211, p.alignment);
    const uint16_t bytesFields =
        kParaBorderSides | kParaBorderStyle | kParaBorderWidth | kParaListLevel | kParaListId;
    if ((p.set & bytesFields) != 0 || p.flagsSet != 0) {
        // A side the style adds borders its paragraphs besides the base's.
        ParaProps own = p;
        if (basePara != nullptr) own.borderSides |= static_cast<uint8_t>(basePara->bytes218[1]);
        SdParaFormat f =
            effectiveParaFormat(basePara != nullptr ? *basePara : engineDefaultParaFormat(), own);
        ok = ok && putBytes218(out, reinterpret_cast<const int8_t *>(f.bytes218), f.word218a,
                               f.word218b);
    }
    if (p.set & kParaTabs) {
        if (basePara == nullptr) {
            ok = ok && putTabs(out, p.tabs.data(), p.tabCount);
        } else {
            for (int i = 0; i < p.tabCount && i < SD_MAX_TAB_STOPS; ++i) {
                SdTabStop stop = p.tabs[static_cast<size_t>(i)];
                ok = ok && out.put(sdInTabSet, &stop, sizeof stop);
            }
        }
    }
    return ok;
}

} // namespace qvsdm::rtf
