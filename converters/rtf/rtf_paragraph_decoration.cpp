// A paragraph's shading and the colour and spacing of its borders, which the
// paragraph format has no field for: a ParagraphDecoration event right after
// the paragraph's begin (record_convention.h).  Its own settings lie over
// those of its style and the style's bases.
#include "rtf/rtf_reader_state.h"

#include <algorithm>

namespace qvsdm::rtf {
namespace cv = qvsdm::convention;
using K = Keyword;

ParagraphDecoration ParagraphDecoration::over(const ParagraphDecoration &base) const {
    ParagraphDecoration result = base;
    if (set & kBackground) result.background = background;
    if (set & kPattern) result.pattern = pattern;
    if (set & kShading) result.shading = shading;
    if (set & kBorderColour) result.borderColour = borderColour;
    for (size_t side = 0; side < borderSpace.size(); ++side)
        if (spaceSidesSet & (1u << side)) result.borderSpace[side] = borderSpace[side];
    result.spaceSidesSet = static_cast<uint8_t>(base.spaceSidesSet | spaceSidesSet);
    result.set = static_cast<uint8_t>(base.set | set);
    return result;
}

bool RtfReader::State::decorationWord(Keyword keyword, int32_t value) {
    switch (keyword) {
    // A side's border words: \brdrnone among them says the side has none.
    case K::kBrdrt: borderSideBeingRead = cv::kBorderTop; return false;
    case K::kBrdrb: borderSideBeingRead = cv::kBorderBottom; return false;
    case K::kBrdrl: borderSideBeingRead = cv::kBorderLeft; return false;
    case K::kBrdrr: borderSideBeingRead = cv::kBorderRight; return false;
    case K::kBox:
        borderSideBeingRead = cv::kBorderTop | cv::kBorderBottom | cv::kBorderLeft | cv::kBorderRight;
        return false;
    case K::kBrdrnone:
        if (borderSideBeingRead != 0) {
            GroupState &state = mut();
            state.para.borderSides = static_cast<uint8_t>(state.para.borderSides & ~borderSideBeingRead);
            state.para.set |= kParaBorderSides;
        }
        return false;
    case K::kBrdrs: case K::kBrdrdb: case K::kBrdrdot: case K::kBrdrdash: case K::kBrdrth:
    case K::kBrdrw: case K::kBrdrhair: case K::kBrdrdashsm: case K::kBrdrtriple:
        return false;
    case K::kPard: mut().decoration = ParagraphDecoration{}; return false; // the rest of \pard as usual
    case K::kCbpat: {
        ParagraphDecoration &d = mut().decoration;
        d.background = colourAt(value, cv::kNoBackground);
        d.set |= ParagraphDecoration::kBackground;
        return true;
    }
    case K::kCfpat: {
        ParagraphDecoration &d = mut().decoration;
        d.pattern = colourAt(value, cv::kAutoColour);
        d.set |= ParagraphDecoration::kPattern;
        return true;
    }
    case K::kShading: {
        ParagraphDecoration &d = mut().decoration;
        d.shading = static_cast<int16_t>(std::clamp(value, 0, 10000));
        d.set |= ParagraphDecoration::kShading;
        return true;
    }
    case K::kBrdrcf: {
        if (borderSideBeingRead == 0) return true; // a cell's, a row's or a page's border
        ParagraphDecoration &d = mut().decoration;
        d.borderColour = colourAt(value, cv::kAutoColour);
        d.set |= ParagraphDecoration::kBorderColour;
        return true;
    }
    case K::kBrsp: {
        if (borderSideBeingRead == 0) return true;
        ParagraphDecoration &d = mut().decoration;
        // The sides in kBorder* order are top 1, left 2, bottom 4, right 8.
        for (size_t side = 0; side < d.borderSpace.size(); ++side) {
            if ((borderSideBeingRead & (1u << side)) == 0) continue;
            d.borderSpace[side] = static_cast<int16_t>(std::clamp(value, 0, 32767));
            d.spaceSidesSet = static_cast<uint8_t>(d.spaceSidesSet | (1u << side));
        }
        d.set |= ParagraphDecoration::kBorderSpace;
        return true;
    }
    case K::kUnknown: return false; // the rarer border kinds (\brdrsh, \brdrtnthsg, ...) among them
    default:
        borderSideBeingRead = 0; // the border words of a side are over
        return false;
    }
}

namespace {
// The colour a shading of `percent` hundredths of a percent shows: the
// pattern's colour (black when automatic) over the background (white when
// none) in that share.
uint32_t shaded(uint32_t background, uint32_t pattern, int32_t shading) {
    const uint32_t back = background == cv::kNoBackground ? 0xFFFFFFu : background;
    const uint32_t fore = pattern == cv::kAutoColour ? 0x000000u : pattern;
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t b = static_cast<int32_t>((back >> shift) & 0xFF);
        const int32_t f = static_cast<int32_t>((fore >> shift) & 0xFF);
        const int32_t mixed = (b * (10000 - shading) + f * shading + 5000) / 10000;
        result |= static_cast<uint32_t>(mixed) << shift;
    }
    return result;
}
} // namespace

void RtfReader::State::putParagraphDecoration() {
    ParagraphDecoration decoration;
    // The style's chain, base first; a chain that loops stops.
    if (!styleDecorations.empty() && paraStyleDefined(cur().paraStyle)) {
        std::array<const ParagraphDecoration *, 16> chain{};
        size_t length = 0;
        int32_t number = cur().paraStyle;
        while (length < chain.size()) {
            auto found = styleDecorations.find(number);
            if (found == styleDecorations.end()) break;
            chain[length++] = &found->second.first;
            if (found->second.second < 0 || found->second.second == number) break;
            number = found->second.second;
        }
        while (length > 0) decoration = chain[--length]->over(decoration);
    }
    decoration = cur().decoration.over(decoration);
    if (decoration.set == 0) return;
    cv::ParagraphDecorationEvent event{};
    event.kind = cv::kEventParagraphDecoration;
    event.background = static_cast<int32_t>(
        decoration.shading > 0 ? shaded(decoration.background, decoration.pattern, decoration.shading)
                               : decoration.background);
    event.borderColour = static_cast<int32_t>(decoration.borderColour);
    bool spaced = false;
    for (size_t side = 0; side < 4; ++side) {
        event.borderSpace[side] = decoration.borderSpace[side];
        spaced |= decoration.borderSpace[side] != 0;
    }
    if (event.background == static_cast<int32_t>(cv::kNoBackground) &&
        event.borderColour == static_cast<int32_t>(cv::kAutoColour) && !spaced)
        return;
    out.put(cv::kStructureRecord, &event, sizeof event);
}

} // namespace qvsdm::rtf
