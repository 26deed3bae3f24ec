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

// The kept effect of applying entry `index` to formats with `incoming`'s
// tab stops, copied into `effect`; false when there is none that holds.
bool sdFindStyleEffect(SdContext &ctx, int16_t index, const SdParaFormat &incoming,
                       SdStyleEffect &effect);
// Keeps the effect of applying entry `index` to formats with `incoming`'s
// tab stops, found by a walk that looked up the `missing` ids in vain.
void sdKeepStyleEffect(SdContext &ctx, int16_t index, const SdStyleEffect &effect,
                       const SdMissingIds &missing, const SdParaFormat &incoming);
// A style was completed: effects that found an id missing are checked
// again, and the slots are made or grown for the table's new size.
void sdNoteStyleCompleted(SdContext &ctx);
// Close of the pass.
void sdReleaseStyleEffects(SdContext &ctx);
