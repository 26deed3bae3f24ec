// The effects of top-level style applications: a block of slots, one per
// entry index modulo the slot count, each copied in and out whole.
#include "styles/style_effect_cache.h"

#include <algorithm>
#include <cstring>

#include "styles/style_table.h"

namespace {

struct SdEffectSlot {
    int16_t index;          // the entry applied; -1: the slot is free
    SdEffectWalk walk;
    int32_t generation;     // the table's generation when the slot last held
    int16_t keyTabCount;    // with effect.readIncomingTabs: the incoming stops
    SdTabStop keyTabs[SD_MAX_TAB_STOPS];
    SdStyleEffect effect;
};

constexpr int32_t kFewestSlots = 64;
constexpr int32_t kMostSlots = 1024;
constexpr int16_t kFreeSlot = -1;

size_t slotOffset(const SdContext &ctx, int16_t index) {
    return static_cast<size_t>(index % ctx.styleEffectSlotCount) * sizeof(SdEffectSlot);
}

void releaseSlots(SdContext &ctx) {
    if (ctx.styleEffectBlock != nullptr) {
        sdMemUnlock(ctx.styleEffectBlock);
        sdMemFree(ctx.styleEffectBlock);
    }
    ctx.styleEffectBlock = nullptr;
    ctx.styleEffectSlots = nullptr;
    ctx.styleEffectSlotCount = 0;
}

// Enough slots that every entry of the table has its own, up to the most;
// a table grown past its slots gets a new block, empty (the old one is
// kept when the new cannot be made).  false without any.
bool slotsFor(SdContext &ctx) {
    int32_t wanted = kFewestSlots;
    while (wanted < ctx.styleCount && wanted < kMostSlots) wanted *= 2;
    if (ctx.styleEffectSlots != nullptr && ctx.styleEffectSlotCount >= wanted) return true;
    const MemBlock block = sdMemAlloc(wanted * static_cast<int32_t>(sizeof(SdEffectSlot)));
    if (block == nullptr) return ctx.styleEffectSlots != nullptr; // keep the smaller one
    auto *slots = static_cast<uint8_t *>(sdMemLock(block));
    if (slots == nullptr) {
        sdMemFree(block);
        return ctx.styleEffectSlots != nullptr;
    }
    releaseSlots(ctx);
    for (int32_t i = 0; i < wanted; ++i) {
        const int16_t free = kFreeSlot;
        std::memcpy(slots + static_cast<size_t>(i) * sizeof(SdEffectSlot) +
                        offsetof(SdEffectSlot, index),
                    &free, sizeof free);
    }
    ctx.styleEffectBlock = block;
    ctx.styleEffectSlots = slots;
    ctx.styleEffectSlotCount = wanted;
    return true;
}

void releaseWalkFrames(SdContext &ctx) {
    if (ctx.styleWalkBlock != nullptr) {
        sdMemUnlock(ctx.styleWalkBlock);
        sdMemFree(ctx.styleWalkBlock);
    }
    ctx.styleWalkBlock = nullptr;
    ctx.styleWalkFrames = nullptr;
    ctx.styleWalkFrameCount = 0;
}

// Frames beyond the stack's for a chain through every style of the table
// (up to the deepest a walk goes), in a block grown by doubling; the old
// one is kept when a larger cannot be made.
void walkFramesFor(SdContext &ctx) {
    static_assert(alignof(SdEffectFrame) <= 4, "a block's payload is 4-byte aligned");
    constexpr int32_t kDeepest = kMaxNestedApplications + 1 - static_cast<int32_t>(kStackEffectFrames);
    const int32_t needed = std::min(ctx.styleCount - static_cast<int32_t>(kStackEffectFrames), kDeepest);
    if (needed <= ctx.styleWalkFrameCount) return;
    const int32_t wanted = std::min(std::max(needed, ctx.styleWalkFrameCount * 2), kDeepest);
    const MemBlock block = sdMemAlloc(wanted * static_cast<int32_t>(sizeof(SdEffectFrame)));
    if (block == nullptr) return;
    auto *frames = static_cast<uint8_t *>(sdMemLock(block));
    if (frames == nullptr) {
        sdMemFree(block);
        return;
    }
    releaseWalkFrames(ctx);
    ctx.styleWalkBlock = block;
    ctx.styleWalkFrames = frames;
    ctx.styleWalkFrameCount = wanted;
}

// Whether every id the slot's walk found missing is missing still.
bool stillMissing(SdContext &ctx, const SdMissingIds &missing) {
    if (missing.count > kMaxMissingIds) return false;
    for (int16_t i = 0; i < missing.count; ++i) {
        if (sdFindStyle(ctx, missing.ids[static_cast<size_t>(i)]) >= 0) return false;
    }
    return true;
}

} // namespace

void sdNoteMissingId(SdMissingIds &missing, int16_t styleId) {
    if (missing.count > kMaxMissingIds) return;
    const auto end = missing.ids.begin() + missing.count;
    if (std::find(missing.ids.begin(), end, styleId) != end) return;
    if (missing.count == kMaxMissingIds) {
        missing.count = kMaxMissingIds + 1;
        return;
    }
    missing.ids[static_cast<size_t>(missing.count)] = styleId;
    missing.count = static_cast<int16_t>(missing.count + 1);
}

void sdNoteTouched(SdEffectWalk &walk, int16_t index) {
    walk.touchedLow = std::min(walk.touchedLow, index);
    walk.touchedHigh = std::max(walk.touchedHigh, index);
}

void sdMergeWalk(SdEffectWalk &walk, const SdEffectWalk &nested) {
    for (int16_t i = 0; i < nested.missing.count && i < kMaxMissingIds; ++i) {
        sdNoteMissingId(walk.missing, nested.missing.ids[static_cast<size_t>(i)]);
    }
    if (nested.missing.count > kMaxMissingIds) walk.missing.count = kMaxMissingIds + 1;
    walk.touchedLow = std::min(walk.touchedLow, nested.touchedLow);
    walk.touchedHigh = std::max(walk.touchedHigh, nested.touchedHigh);
}

namespace {

// The slot of entry `index` if it holds an effect that is still good, with
// its generation brought up to date; nullptr otherwise.
uint8_t *heldSlot(SdContext &ctx, int16_t index, SdEffectSlot &slot) {
    if (ctx.styleEffectSlots == nullptr || index < 0) return nullptr;
    uint8_t *at = ctx.styleEffectSlots + slotOffset(ctx, index);
    std::memcpy(&slot, at, sizeof slot);
    if (slot.index != index) return nullptr;
    if (slot.generation != ctx.styleEffectGeneration) {
        if (!stillMissing(ctx, slot.walk.missing)) {
            slot.index = kFreeSlot;
            std::memcpy(at, &slot.index, sizeof slot.index);
            return nullptr;
        }
        slot.generation = ctx.styleEffectGeneration;
        std::memcpy(at + offsetof(SdEffectSlot, generation), &slot.generation,
                    sizeof slot.generation);
    }
    return at;
}

} // namespace

bool sdFindStyleEffect(SdContext &ctx, int16_t index, const SdParaFormat &incoming,
                       SdStyleEffect &effect) {
    SdEffectSlot slot;
    if (heldSlot(ctx, index, slot) == nullptr) return false;
    if (slot.effect.readIncomingTabs != 0 &&
        (slot.keyTabCount != incoming.tabCount ||
         std::memcmp(slot.keyTabs, incoming.tabs, sizeof slot.keyTabs) != 0)) {
        return false;
    }
    effect = slot.effect;
    return true;
}

bool sdFindNestableEffect(SdContext &ctx, int16_t index, SdStyleEffect &effect,
                          SdEffectWalk &walk) {
    SdEffectSlot slot;
    if (heldSlot(ctx, index, slot) == nullptr || slot.walk.nestable == 0 ||
        slot.effect.readIncomingTabs != 0) {
        return false;
    }
    effect = slot.effect;
    walk = slot.walk;
    return true;
}

void sdKeepStyleEffect(SdContext &ctx, int16_t index, const SdStyleEffect &effect,
                       const SdEffectWalk &walk, const SdParaFormat &incoming) {
    if (index < 0 || ctx.styleEffectSlots == nullptr) return;
    SdEffectSlot held;
    if (heldSlot(ctx, index, held) != nullptr && held.walk.nestable != 0) return;
    SdEffectSlot slot{};
    slot.index = index;
    slot.walk = walk;
    slot.generation = ctx.styleEffectGeneration;
    slot.keyTabCount = incoming.tabCount;
    std::memcpy(slot.keyTabs, incoming.tabs, sizeof slot.keyTabs);
    slot.effect = effect;
    std::memcpy(ctx.styleEffectSlots + slotOffset(ctx, index), &slot, sizeof slot);
}

void sdNoteStyleCompleted(SdContext &ctx) {
    ++ctx.styleEffectGeneration;
    // The slots are made here rather than by an application, so no
    // application ever allocates; a table without them only walks.
    slotsFor(ctx);
    walkFramesFor(ctx);
}

void sdReleaseStyleEffects(SdContext &ctx) {
    releaseSlots(ctx);
    releaseWalkFrames(ctx);
    ctx.styleEffectGeneration = 0;
}
