// What one style application does to a paragraph format and a character
// format, held as data so it can be computed once and replayed.
//
// An effect is built by running an application over it instead of over
// formats: each format is either replaced whole (a captured format was
// copied) or changed field by field relative to the formats it is applied
// to (fields set to values, values added, attribute bits set and cleared,
// tab stops rebuilt from the incoming ones).  Replaying the effect on any
// formats gives exactly what running the application on them gives.
#pragma once

#include <array>
#include <cstdint>

#include "api/context.h"
#include "qvsdm.h"

// A tab slot of a relative effect that holds the effect's own stop rather
// than one of the incoming slots.
constexpr int8_t kEffectTabStop = -1;

struct SdStyleEffect {
    SdParaFormat para{};           // whole: the result; else the values of the fields set
    SdCharFormat chr{};            // the same for the character format
    uint32_t attributesSet = 0;    // relative: attributeBits = (in & ~cleared) | set
    uint32_t attributesCleared = 0;
    std::array<int16_t, 3> added{}; // relative: added to word202, word203, word204 when not set
    std::array<int8_t, SD_MAX_TAB_STOPS> tabSource{}; // relative, tabs rebuilt: per slot
    uint16_t paraFieldsSet = 0;    // relative: one bit per head field (see the .cpp)
    uint8_t charFieldsSet = 0;     // relative: one bit per character field
    uint8_t paraWhole = 0;
    uint8_t charWhole = 0;
    uint8_t tabsRebuilt = 0;       // relative: tabCount and every slot as para and tabSource say
    uint8_t readIncomingTabs = 0;  // the effect holds for incoming tab stops like the ones
                                   // it was built on only (see sdEffectTakeIncomingTabs)
};

// The effect that changes nothing.
SdStyleEffect sdIdentityEffect();
// Copies a style's captured paragraph format into the effect, as applying
// the style with that id does.
void sdEffectCaptureParagraph(SdStyleEffect &effect, const SdParaFormat &captured, int16_t styleId);
void sdEffectCaptureCharacter(SdStyleEffect &effect, const SdCharFormat &captured);
// Runs one formatting record (not a style reference) over the effect.
// Returns its status as the interpreter would; a tab-stop record whose
// outcome depends on incoming stops the effect cannot name first takes them
// from `incoming` (sdEffectTakeIncomingTabs).
int16_t sdEffectInterpret(SdContext &ctx, SdStyleEffect &effect, int16_t type,
                          const void *payload, const SdParaFormat &incoming);
// Fixes the effect's tab stops to those of `incoming`: from then on it
// holds only for formats whose tabCount and tabs are those bytes.
void sdEffectTakeIncomingTabs(SdStyleEffect &effect, const SdParaFormat &incoming);
// Replays the effect on formats.
void sdApplyEffect(const SdStyleEffect &effect, SdParaFormat &para, SdCharFormat &chr);
// Makes `effect` the effect of applying it and then `then`.  `then` must
// not have read incoming tab stops.
void sdComposeEffect(SdStyleEffect &effect, const SdStyleEffect &then);
// Whether two formats carry the same tab count and tab slots, byte for byte.
bool sdSameTabs(const SdParaFormat &a, const SdParaFormat &b);
