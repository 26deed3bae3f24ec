// The effects of top-level style applications, kept for the pass.
//
// An application's result depends on the formats it is applied to, the
// style table and nothing else; the table only grows, and a complete entry
// never changes.  So an effect built once answers every later top-level
// application of the same entry, as long as the ids its walk found missing
// are missing still (a style completed since may carry one of them), and,
// for an effect that had to read the incoming tab stops, as long as the
// incoming ones are the same.  A slot that cannot be made (no memory) is
// simply not kept: the application then walks, with the same result.
#pragma once

#include <array>
#include <cstdint>

#include "api/context.h"
#include "styles/style_effects.h"

// Ids an application looked up and did not find.  Beyond kMaxMissingIds
// the effect is kept only until the next style is completed.
constexpr int16_t kMaxMissingIds = 4;
struct SdMissingIds {
    std::array<int16_t, kMaxMissingIds> ids{};
    int16_t count = 0;   // kMaxMissingIds + 1: more than the array holds
};
void sdNoteMissingId(SdMissingIds &missing, int16_t styleId);

// What an effect's walk met besides formats, kept with the effect so a
// later walk can tell whether the effect stands for the walk it would save.
struct SdEffectWalk {
    SdMissingIds missing{};
    int32_t nested = 0;                 // nested applications the walk began or refused
    int16_t touchedLow = INT16_MAX;     // the entries it began or found already begun,
    int16_t touchedHigh = -1;           //   as a range of indexes (empty: low > high)
    uint8_t nestable = 0;               // nested anywhere, the walk would go the same way
                                        //   (given room under the cap and no touched
                                        //   entry on the chain)
};
void sdNoteTouched(SdEffectWalk &walk, int16_t index);
// Adds what a walk nested in this one met.
void sdMergeWalk(SdEffectWalk &walk, const SdEffectWalk &nested);

// One frame of an application's walk, as the walk keeps it: the effect of
// that frame's style alone and what its walk met.
struct SdEffectFrame {
    SdStyleEffect effect;
    SdEffectWalk walk;
    int32_t countAtStart;     // nested applications made before the frame began
    int16_t skippedAt;        // lowest chain depth of a style skipped as begun
    uint8_t refused;          // the cap refused an application inside
    uint8_t unknown;          // the frame's effect could not be followed
};
// The frames a walk keeps on the stack; deeper ones are in the scratch
// block (ctx.styleWalkFrames), as far as it reaches.
constexpr size_t kStackEffectFrames = 32;

// The kept effect of applying entry `index` at the top level to formats
// with `incoming`'s tab stops, copied into `effect`; false when none holds.
bool sdFindStyleEffect(SdContext &ctx, int16_t index, const SdParaFormat &incoming,
                       SdStyleEffect &effect);
// The kept effect of entry `index` that holds wherever it is nested (see
// SdEffectWalk), with its walk; false when there is none.
bool sdFindNestableEffect(SdContext &ctx, int16_t index, SdStyleEffect &effect,
                          SdEffectWalk &walk);
// Keeps the effect of applying entry `index` to formats with `incoming`'s
// tab stops (which matter only when the effect read them).  A nestable
// effect already kept for the entry is kept rather than replaced.
void sdKeepStyleEffect(SdContext &ctx, int16_t index, const SdStyleEffect &effect,
                       const SdEffectWalk &walk, const SdParaFormat &incoming);
// A style was completed: effects that found an id missing are checked
// again, and the slots are made or grown for the table's new size.
void sdNoteStyleCompleted(SdContext &ctx);
// Close of the pass.
void sdReleaseStyleEffects(SdContext &ctx);
