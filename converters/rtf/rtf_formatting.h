// Character and paragraph properties as an RTF group holds them: sparse
// sets (which properties the document set since \plain or \pard, and their
// values), laid over a style's formats to give the effective ones, and put
// into the engine field by field.
#pragma once

#include <array>
#include <cstdint>

#include "common/record_convention.h"
#include "rtf/rtf_engine_output.h"

namespace qvsdm::rtf {

enum CharField : uint8_t {
    kCharFont = 1u << 0,
    kCharSize = 1u << 1,
    kCharShift = 1u << 2,
    kCharColour = 1u << 3,
    kCharBackground = 1u << 4,
};

struct CharProps {
    uint8_t set = 0;           // CharField bits
    int16_t font = 0;
    int16_t size = 240;        // twips
    int16_t shift = 0;         // half-points, up positive
    uint32_t colour = convention::kAutoColour;
    uint32_t background = convention::kNoBackground;
    uint32_t attributesSet = 0;   // which attribute bits the document set
    uint32_t attributeValues = 0; // their values

    void setAttribute(uint32_t bits, bool on) {
        attributesSet |= bits;
        if (on)
            attributeValues |= bits;
        else
            attributeValues &= ~bits;
    }
    // Underline kinds exclude one another.
    void setUnderline(uint32_t kind) {
        attributesSet |= convention::kUnderlineMask;
        attributeValues = (attributeValues & ~convention::kUnderlineMask) | kind;
    }
    bool operator==(const CharProps &) const = default;
};

enum ParaField : uint16_t {
    kParaLeft = 1u << 0,
    kParaRight = 1u << 1,
    kParaFirst = 1u << 2,
    kParaBefore = 1u << 3,
    kParaAfter = 1u << 4,
    kParaLineSpacing = 1u << 5,
    kParaAlignment = 1u << 6,
    kParaBorderSides = 1u << 7,
    kParaBorderStyle = 1u << 8,
    kParaBorderWidth = 1u << 9,
    kParaListLevel = 1u << 10,
    kParaListId = 1u << 11,
    kParaTabs = 1u << 12,
};

struct ParaProps {
    uint16_t set = 0; // ParaField bits
    int16_t left = 0, right = 0, first = 0, before = 0, after = 0;
    int16_t lineSpacing = 0; // \sl
    bool lineMultiple = false;
    int16_t alignment = convention::kAlignLeft;
    uint8_t flagsSet = 0, flagValues = 0; // ParaFlag bits other than kInTable
    uint8_t borderSides = 0, borderStyle = 0;
    uint16_t borderWidth = 0;
    uint8_t listLevel = 0;
    int16_t listId = 0;
    uint8_t tableDepth = 0; // \intbl 1, \itapN N
    int8_t outlineLevel = -1; // \outlinelevelN: 0 a heading 1 .. 8; -1 body text
    uint8_t tabCount = 0;
    uint8_t droppedTabs = 0; // stops beyond the engine's 24 that were left out (at most 255)
    // What the next \tx or \tb gets.
    int16_t pendingTabKind = convention::kTabLeft;
    int8_t pendingLeader = convention::kLeaderNone;
    std::array<SdTabStop, SD_MAX_TAB_STOPS> tabs{};

    void setFlag(uint8_t bit, bool on) {
        flagsSet |= bit;
        if (on)
            flagValues |= bit;
        else
            flagValues &= static_cast<uint8_t>(~bit);
    }
    void addTab(int32_t position, int16_t kind);
};

// The engine's default formats, as a style is applied to them.
SdCharFormat engineDefaultCharFormat();
SdParaFormat engineDefaultParaFormat();
// The formats of text outside any style: the document's default font, 12 pt.
SdCharFormat plainCharFormat(int16_t defaultFont);

// The properties laid over a starting format.
SdCharFormat effectiveCharFormat(const SdCharFormat &start, const CharProps &props);
SdParaFormat effectiveParaFormat(const SdParaFormat &start, const ParaProps &props);

// Every character field absolutely (102, 103, 104/105, 106, 107, 113).
void charFieldsAbsolute(const SdCharFormat &format, FieldPuts &puts);
// Only the fields in which `to` differs from `from`, the engine's format.
void charFieldsChanged(const SdCharFormat &from, const SdCharFormat &to, FieldPuts &puts);
// Every paragraph field absolutely (201..206, 210, 211, 218, tabs).
bool putParaFormat(EngineOutput &out, const SdParaFormat &format);
// Only the properties set, as a style definition lists them; a root style
// also gets the document's defaults for what it leaves unset.  A style
// based on another gives its base's paragraph format (basePara): the eight
// bytes of record 218 keep what the base sets and the style does not, and
// its tab stops are added to the base's, not put instead of them.
bool putStyleProperties(EngineOutput &out, const CharProps &chars, const ParaProps &para,
                        bool root, int16_t defaultFont, const SdParaFormat *basePara = nullptr);

int16_t clampToWord(int64_t value);

} // namespace qvsdm::rtf
