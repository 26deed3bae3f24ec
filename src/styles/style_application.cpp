// The formatting-record interpreter and style application.
//
// Applying a style runs its based-on chain from the root down, then its
// captured formats, then its listed records, and a listed style reference
// applies that style in turn.  Rather than recursing, one application keeps
// its own stack of styles in progress (the chain in ctx.applyChain and
// ctx.styleOnChain, the walk state in a local frame array): however a style
// table is written, application stays within a fixed amount of stack, skips
// a style already on the chain, and makes at most kMaxNestedApplications
// nested applications for one top-level one.
//
// A top-level application walks over an effect (style_effects.h) rather
// than over the formats themselves, keeps the effect (style_effect_cache.h)
// and replays it on the formats; the next application of the same style
// replays the kept effect without walking, so a long chain or a style
// reaching the nested-application cap costs its walk once per pass.
#include "styles/style_application.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "assembly/tab_stops.h"
#include "styles/style_effect_cache.h"
#include "styles/style_effects.h"
#include "styles/style_table.h"

namespace {

enum class ApplyPhase : int16_t {
    basedOn,  // the based-on style is still to be applied
    captured, // the captured formats are still to be copied
    listed    // walking the listed records
};

// One style application in progress.
struct ApplyFrame {
    SdRecordList list;
    int16_t index;   // the style's entry
    ApplyPhase phase;
    int16_t offset;  // next record of the list walk
    int16_t walkLength;
};

using ApplyFrames = std::array<ApplyFrame, kMaxNestedApplications + 1>;

// What a walk changes: the caller's formats themselves.
struct FormatsTarget {
    SdParaFormat *para;
    SdCharFormat *chr;
    void captureParagraph(const SdParaFormat &captured, int16_t styleId) {
        std::memcpy(para, &captured, sizeof(SdParaFormat));
        para->styleApplied = 1;
        para->styleId = styleId;
    }
    void captureCharacter(const SdCharFormat &captured) {
        std::memcpy(chr, &captured, sizeof(SdCharFormat));
    }
    void captureParagraphAt(SdContext &, const SdParaFormat &captured, int16_t styleId) {
        captureParagraph(captured, styleId);
    }
    void captureCharacterAt(SdContext &, const SdCharFormat &captured) { captureCharacter(captured); }
    int16_t interpret(SdContext &ctx, int16_t type, const void *payload) {
        return sdInterpretRecord(ctx, type, payload, para, chr);
    }
    void begun(SdContext &, size_t, int16_t) {}
    void ended(SdContext &, size_t, int16_t) {}
    void missing(SdContext &, int16_t) {}
    void refused(SdContext &) {}
    void alreadyOnChain(SdContext &, int16_t, int16_t) {}
    bool reused(SdContext &, int16_t) { return false; }
};

constexpr size_t kChainWordBits = 64;

bool onApplyChain(const SdContext &ctx, int16_t index) {
    const auto i = static_cast<size_t>(index);
    return (ctx.styleOnChain[i / kChainWordBits] >> (i % kChainWordBits) & 1u) != 0;
}

void markOnChain(SdContext &ctx, int16_t index, bool on) {
    const auto i = static_cast<size_t>(index);
    const uint64_t bit = uint64_t{1} << (i % kChainWordBits);
    uint64_t &word = ctx.styleOnChain[i / kChainWordBits];
    word = on ? (word | bit) : (word & ~bit);
}

// Whether an entry with an index from low to high is on the chain.
bool chainMeets(const SdContext &ctx, int16_t low, int16_t high) {
    for (int16_t i = low; i <= high && i >= 0; ++i) {
        const auto at = static_cast<size_t>(i);
        if (at % kChainWordBits == 0 && i + 63 <= high) {
            if (ctx.styleOnChain[at / kChainWordBits] != 0) return true;
            i = static_cast<int16_t>(i + 63);
            continue;
        }
        if (onApplyChain(ctx, i)) return true;
    }
    return false;
}

constexpr int16_t kNoSkip = INT16_MAX;

// What a walk changes: an effect, to be replayed on formats like
// `incoming`.  Besides, each frame of the walk (as deep as there is room
// for, see SdEffectFrame) keeps the effect of its own style's application
// and what that met; a frame whose walk would go the same way at the top
// level (nothing refused by the cap, nothing skipped for being begun
// further up, no incoming tab stops read) gives its style's effect to be
// kept, so the next application of that style, nested or not, replays it.
struct EffectTarget {
    using Frame = SdEffectFrame;

    EffectTarget(SdContext &ctx, const SdParaFormat *incomingFormat)
        : incoming(incomingFormat),
          deep(reinterpret_cast<Frame *>(ctx.styleWalkFrames)),
          tracked(kStackEffectFrames + static_cast<size_t>(ctx.styleWalkFrameCount)) {}

    const SdParaFormat *incoming;
    SdStyleEffect effect = sdIdentityEffect();
    SdMissingIds allMissing{};
    bool deepFrames = false;     // some frame lay beyond the tracked ones
    std::array<Frame, kStackEffectFrames> stackFrames{};
    Frame *deep;                 // the frames beyond the stack's, or none
    size_t tracked;              // the frames kept, on the stack and beyond

    Frame &at(size_t depth) { return depth < kStackEffectFrames ? stackFrames[depth] : deep[depth - kStackEffectFrames]; }
    size_t topDepth(const SdContext &ctx) const { return static_cast<size_t>(ctx.applyDepth - 1); }
    Frame &topFrame(const SdContext &ctx) { return at(std::min(topDepth(ctx), tracked - 1)); }
    // The frame whose own effect follows the records, if any.
    Frame *following(const SdContext &ctx) {
        const size_t depth = topDepth(ctx);
        if (depth == 0 || depth >= tracked || at(depth).unknown != 0) return nullptr;
        return &at(depth);
    }

    void captureParagraph(const SdParaFormat &captured, int16_t styleId) {
        sdEffectCaptureParagraph(effect, captured, styleId);
    }
    void captureCharacter(const SdCharFormat &captured) { sdEffectCaptureCharacter(effect, captured); }
    void captureParagraphAt(SdContext &ctx, const SdParaFormat &captured, int16_t styleId) {
        captureParagraph(captured, styleId);
        if (Frame *f = following(ctx)) sdEffectCaptureParagraph(f->effect, captured, styleId);
    }
    void captureCharacterAt(SdContext &ctx, const SdCharFormat &captured) {
        captureCharacter(captured);
        if (Frame *f = following(ctx)) sdEffectCaptureCharacter(f->effect, captured);
    }
    int16_t interpret(SdContext &ctx, int16_t type, const void *payload) {
        if (Frame *f = following(ctx)) {
            // A frame's own effect cannot read the stops its style meets.
            const bool readsStops = (type == sdInTabSet || type == sdInTabRemove) &&
                                    f->effect.paraWhole == 0 && f->effect.tabsRebuilt == 0;
            if (readsStops) {
                f->unknown = 1;
            } else {
                sdEffectInterpret(ctx, f->effect, type, payload, *incoming);
            }
        }
        return sdEffectInterpret(ctx, effect, type, payload, *incoming);
    }

    void begun(SdContext &ctx, size_t depth, int16_t) {
        if (depth >= tracked) {
            deepFrames = true;
            at(tracked - 1).unknown = 1;
            return;
        }
        at(depth) = Frame{sdIdentityEffect(), SdEffectWalk{}, ctx.applyCount, kNoSkip, 0, 0};
    }
    void ended(SdContext &ctx, size_t depth, int16_t index) {
        if (depth == 0 || depth >= tracked) return;
        Frame &f = at(depth);
        f.walk.nested = ctx.applyCount - f.countAtStart;
        f.walk.nestable = 1;
        if (f.unknown == 0 && f.refused == 0 && f.skippedAt >= static_cast<int16_t>(depth) &&
            !sdMemLockFailed()) {
            sdKeepStyleEffect(ctx, index, f.effect, f.walk, *incoming);
        }
        Frame &parent = at(depth - 1);
        if (depth - 1 > 0) {
            if (f.unknown != 0) {
                parent.unknown = 1;
            } else if (parent.unknown == 0) {
                sdComposeEffect(parent.effect, f.effect);
            }
        }
        sdMergeWalk(parent.walk, f.walk);
        sdNoteTouched(parent.walk, index);
        parent.refused = static_cast<uint8_t>(parent.refused | f.refused);
        parent.skippedAt = std::min(parent.skippedAt, f.skippedAt);
    }
    void missing(SdContext &ctx, int16_t styleId) {
        sdNoteMissingId(allMissing, styleId);
        sdNoteMissingId(topFrame(ctx).walk.missing, styleId);
    }
    void refused(SdContext &ctx) { topFrame(ctx).refused = 1; }
    void alreadyOnChain(SdContext &ctx, int16_t index, int16_t styleId) {
        Frame &f = topFrame(ctx);
        sdNoteTouched(f.walk, index);
        // Only a style begun above a tracked frame matters to that frame.
        const size_t depth = std::min(static_cast<size_t>(ctx.applyDepth), tracked);
        for (size_t d = 0; d < depth; ++d) {
            if (ctx.applyChain[d] == styleId) {
                f.skippedAt = std::min(f.skippedAt, static_cast<int16_t>(d));
                break;
            }
        }
    }
    bool reused(SdContext &ctx, int16_t index) {
        SdStyleEffect kept;
        SdEffectWalk walk;
        if (!sdFindNestableEffect(ctx, index, kept, walk)) return false;
        if (ctx.applyCount + walk.nested > kMaxNestedApplications) return false;
        if (walk.touchedLow <= walk.touchedHigh && chainMeets(ctx, walk.touchedLow, walk.touchedHigh)) {
            return false;
        }
        sdComposeEffect(effect, kept);
        if (Frame *f = following(ctx)) sdComposeEffect(f->effect, kept);
        ctx.applyCount += walk.nested;
        Frame &top = topFrame(ctx);
        sdMergeWalk(top.walk, walk);
        sdNoteTouched(top.walk, index);
        for (int16_t i = 0; i < walk.missing.count && i < kMaxMissingIds; ++i) {
            sdNoteMissingId(allMissing, walk.missing.ids[static_cast<size_t>(i)]);
        }
        if (walk.missing.count > kMaxMissingIds) allMissing.count = kMaxMissingIds + 1;
        return true;
    }
};

template <class Target>
void beginApplication(SdContext &ctx, ApplyFrames &frames, int16_t styleId, Target &target) {
    const int16_t index = sdFindStyle(ctx, styleId);
    if (index < 0) {
        if (ctx.applyDepth > 0) target.missing(ctx, styleId);
        return;
    }
    // An entry carries one id and an id finds one entry, so the entry is on
    // the chain exactly when its id is.
    if (onApplyChain(ctx, index)) {
        target.alreadyOnChain(ctx, index, styleId);
        return;
    }
    const auto depth = static_cast<size_t>(ctx.applyDepth);
    if (depth >= frames.size()) return;
    if (depth > 0 && target.reused(ctx, index)) return;
    frames[depth] = ApplyFrame{nullptr, index, ApplyPhase::basedOn, 0, 0};
    ctx.applyChain[depth] = styleId;
    markOnChain(ctx, index, true);
    ctx.applyDepth = static_cast<int16_t>(ctx.applyDepth + 1);
    target.begun(ctx, depth, index);
}

template <class Target>
void beginNestedApplication(SdContext &ctx, ApplyFrames &frames, int16_t styleId, Target &target) {
    if (ctx.applyCount >= kMaxNestedApplications) {
        target.refused(ctx);
        return;
    }
    ++ctx.applyCount;
    beginApplication(ctx, frames, styleId, target);
}

template <class Target>
void endApplication(SdContext &ctx, const ApplyFrames &frames, Target &target) {
    ctx.applyDepth = static_cast<int16_t>(ctx.applyDepth - 1);
    const auto depth = static_cast<size_t>(ctx.applyDepth);
    markOnChain(ctx, frames[depth].index, false);
    target.ended(ctx, depth, frames[depth].index);
}

// Advances the application on top of the stack by one step.
template <class Target>
void stepApplication(SdContext &ctx, ApplyFrames &frames, Target &target) {
    const auto top = static_cast<size_t>(ctx.applyDepth - 1);
    ApplyFrame &frame = frames[top];
    switch (frame.phase) {
    case ApplyPhase::basedOn: {
        frame.phase = ApplyPhase::captured;
        SdStyleEntry entry;
        if (!sdStyleEntryAt(ctx, frame.index, entry)) {
            endApplication(ctx, frames, target);
            return;
        }
        if ((entry.definition.styleFlags & SD_STYLE_FLAG_BASED_ON) != 0) {
            beginNestedApplication(ctx, frames, entry.definition.basedOn, target);
        }
        return;
    }
    case ApplyPhase::captured: {
        SdStyleEntry entry;
        if (!sdStyleEntryAt(ctx, frame.index, entry)) {
            endApplication(ctx, frames, target);
            return;
        }
        if ((entry.formatFlags & kCapturedParaFormat) != 0) {
            target.captureParagraphAt(ctx, entry.paraFormat, ctx.applyChain[top]);
        }
        if ((entry.formatFlags & kCapturedCharFormat) != 0) {
            target.captureCharacterAt(ctx, entry.charFormat);
        }
        frame.phase = ApplyPhase::listed;
        frame.list = entry.listLength != 0 ? entry.list : nullptr;
        frame.walkLength = static_cast<int16_t>(sdListWalkLength(frame.list));
        frame.offset = 0;
        return;
    }
    case ApplyPhase::listed: {
        SdListRecord record;
        if (!sdReadListRecord(frame.list, frame.walkLength, frame.offset, record)) {
            endApplication(ctx, frames, target);
            return;
        }
        frame.offset = static_cast<int16_t>(record.next);
        if (record.type == sdInCharStyleRef || record.type == sdInParaStyleRef) {
            beginNestedApplication(ctx, frames, sdGetI16(record.payload.data()), target);
            return;
        }
        // A record that fails (a tab-stop removal finding no stop) ends the
        // walk of this list only.
        if (target.interpret(ctx, record.type, record.payload.data()) != 0) {
            endApplication(ctx, frames, target);
        }
        return;
    }
    }
}

// One top-level application, walked over the target.
template <class Target>
void walkApplication(SdContext &ctx, int16_t styleId, Target &target) {
    ctx.applyCount = 0;
    ApplyFrames frames;
    beginApplication(ctx, frames, styleId, target);
    while (ctx.applyDepth > 0) stepApplication(ctx, frames, target);
}

int16_t low16(int32_t value) { return static_cast<int16_t>(value); }

int16_t addWrapped(int16_t field, int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(field) + static_cast<uint16_t>(value));
}

bool isParagraphFormatting(int16_t type) {
    return type >= sdInParaWord201 && type <= sdInParaBytes218 && type != 212 && type != 217;
}

bool isCharacterFormatting(int16_t type) {
    switch (type) {
    case sdInCharWord102:
    case sdInCharWord103:
    case sdInCharSetBits:
    case sdInCharClearBits:
    case sdInCharWord106:
    case sdInCharColour107:
    case sdInCharByte114:
    case sdInCharByte115:
        return true;
    default:
        return false;
    }
}

// The records the interpreter reads a payload for.  Record 113 is not
// among them: a style never sets colour113 through its list.
bool hasInterpretedPayload(int16_t type) {
    return type == sdInCharStyleRef || isCharacterFormatting(type) ||
           (isParagraphFormatting(type) && type != sdInTabsClear);
}

// Whether a style carries formatting of one kind: captured, or a listed
// record that counts.
int16_t styleCarries(SdContext &ctx, int16_t styleId, int16_t capturedFlag,
                     bool (*counts)(int16_t)) {
    const int16_t index = sdFindStyle(ctx, styleId);
    SdStyleEntry entry;
    if (index < 0 || !sdStyleEntryAt(ctx, index, entry)) return 0;
    if ((entry.formatFlags & capturedFlag) != 0) return 1;
    if (entry.listLength <= 0) return 0;
    const int32_t walkLength = sdListWalkLength(entry.list);
    SdListRecord record;
    for (int32_t offset = 0; sdReadListRecord(entry.list, walkLength, offset, record);
         offset = record.next) {
        if (counts(record.type)) return 1;
    }
    return 0;
}

} // namespace

int32_t sdListWalkLength(SdRecordList list) {
    if (list == nullptr) return 0;
    return std::clamp(sdMemLength(list), int32_t{0}, kMaxListBytes);
}

bool sdReadListRecord(SdRecordList list, int32_t walkLength, int32_t offset,
                      SdListRecord &record) {
    constexpr int32_t kHeaderBytes = 4;
    if (list == nullptr || offset < 0 || offset > walkLength - kHeaderBytes) return false;
    const auto *base = static_cast<const uint8_t *>(sdMemLock(list));
    if (base == nullptr) return false;
    const uint8_t *at = base + offset;
    const int16_t type = sdGetI16(at);
    const int16_t length = sdGetI16(at + 2);
    const bool inside = length >= 0 && length <= walkLength - kHeaderBytes - offset;
    if (inside) {
        record.offset = offset;
        record.next = offset + kHeaderBytes + length;
        record.type = type;
        record.length = length;
        record.payload.fill(0);
        std::memcpy(record.payload.data(), at + kHeaderBytes,
                    static_cast<size_t>(std::min(length, kListPayloadMax)));
    }
    sdMemUnlock(list);
    return inside;
}

int16_t sdApplyStyle(SdContext &ctx, int16_t styleId, SdParaFormat *para, SdCharFormat *chr) {
    // Nested applications run inside the walk; only a top-level call
    // starts one.
    if (ctx.applyDepth != 0 || para == nullptr || chr == nullptr) return 0;
    if (ctx.styleEffectsOff != 0) {
        FormatsTarget target{para, chr};
        walkApplication(ctx, styleId, target);
        return 0;
    }
    const int16_t index = sdFindStyle(ctx, styleId);
    if (index < 0) return 0; // the walk would change nothing
    SdStyleEffect kept;
    if (sdFindStyleEffect(ctx, index, *para, kept)) {
        sdApplyEffect(kept, *para, *chr);
        return 0;
    }
    // A walk that met a block it could not lock took it for empty: its
    // effect is this call's only, never kept.
    const bool lockFailedBefore = sdMemLockFailed();
    EffectTarget target(ctx, para);
    walkApplication(ctx, styleId, target);
    if (!lockFailedBefore && !sdMemLockFailed()) {
        SdEffectWalk walk = target.at(0).walk;
        walk.missing = target.allMissing;
        walk.nested = ctx.applyCount;
        walk.nestable = target.at(0).refused == 0 && !target.deepFrames &&
                                target.effect.readIncomingTabs == 0
                            ? 1
                            : 0;
        sdKeepStyleEffect(ctx, index, target.effect, walk, *para);
    }
    sdApplyEffect(target.effect, *para, *chr);
    return 0;
}

int16_t sdInterpretList(SdContext &ctx, SdRecordList list, SdParaFormat *para, SdCharFormat *chr) {
    const int32_t walkLength = sdListWalkLength(list);
    SdListRecord record;
    for (int32_t offset = 0; sdReadListRecord(list, walkLength, offset, record);
         offset = record.next) {
        const int16_t status = sdInterpretRecord(ctx, record.type, record.payload.data(), para, chr);
        if (status != 0) return status;
    }
    return 0;
}

int16_t sdInterpretRecord(SdContext &ctx, int16_t type, const void *payload, SdParaFormat *para,
                          SdCharFormat *chr) {
    if (para == nullptr || chr == nullptr) return 0;
    if (type == sdInTabsClear) {
        para->tabCount = 0;
        return 0;
    }
    // A record with no effect has its payload left unread: query 1104 may
    // hand such a record as its type alone.
    if (payload == nullptr || !hasInterpretedPayload(type)) return 0;
    if (type == sdInTabSet) {
        sdInsertTabStop(payload, para);
        return 0;
    }
    if (type == sdInParaBytes218) {
        std::memcpy(reinterpret_cast<uint8_t *>(para) + offsetof(SdParaFormat, bytes218), payload,
                    8);
        return 0;
    }
    if (type == sdInCharStyleRef || type == sdInParaStyleRef) {
        // Both carry the style id in their low 16 bits.
        sdApplyStyle(ctx, sdGetI16(payload), para, chr);
        return 0;
    }
    const int32_t value = sdGetI32(payload);
    switch (type) {
    case sdInCharWord102: chr->word102 = low16(value); break;
    case sdInCharWord103: chr->word103 = low16(value); break;
    case sdInCharSetBits: chr->attributeBits |= static_cast<uint32_t>(value); break;
    case sdInCharClearBits: chr->attributeBits &= ~static_cast<uint32_t>(value); break;
    case sdInCharWord106: chr->word106 = low16(value); break;
    case sdInCharColour107: chr->colour107 = static_cast<uint32_t>(value); break;
    case sdInCharByte114: chr->byte114 = static_cast<int8_t>(value); break;
    case sdInCharByte115: chr->byte115 = static_cast<int8_t>(value); break;
    case sdInParaWord201: para->word201 = low16(value); break;
    case sdInParaWord202: para->word202 = low16(value); break;
    case sdInParaWord203: para->word203 = low16(value); break;
    case sdInParaWord204: para->word204 = low16(value); break;
    case sdInParaWord205: para->word205 = low16(value); break;
    case sdInParaWord206: para->word206 = low16(value); break;
    case sdInParaWord210: para->word210 = low16(value); break;
    case sdInParaWord211: para->word211 = low16(value); break;
    case sdInParaAdd203: para->word203 = addWrapped(para->word203, value); break;
    case sdInParaAdd202: para->word202 = addWrapped(para->word202, value); break;
    case sdInParaAdd204: para->word204 = addWrapped(para->word204, value); break;
    case sdInTabRemove: return sdRemoveTabStop(payload, para) < 0 ? sdErrDrained : 0;
    default:
        break;
    }
    return 0;
}

int16_t sdStyleHasParaFormat(SdContext &ctx, int16_t styleId) {
    return styleCarries(ctx, styleId, kCapturedParaFormat, isParagraphFormatting);
}

int16_t sdStyleHasCharFormat(SdContext &ctx, int16_t styleId) {
    return styleCarries(ctx, styleId, kCapturedCharFormat, isCharacterFormatting);
}
