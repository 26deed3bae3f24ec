// The formatting-record interpreter and style application.
//
// Applying a style runs its based-on chain from the root down, then its
// captured formats, then its listed records, and a listed style reference
// applies that style in turn.  Rather than recursing, one application keeps
// its own stack of styles in progress (the chain in ctx.applyChain, the
// walk state in a local frame array): however a style table is written,
// application stays within a fixed amount of stack, skips a style already
// on the chain, and makes at most kMaxNestedApplications nested
// applications for one top-level one.
#include "styles/style_application.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "assembly/tab_stops.h"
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

bool onApplyChain(const SdContext &ctx, int16_t styleId) {
    for (int16_t depth = 0; depth < ctx.applyDepth; ++depth) {
        if (ctx.applyChain[static_cast<size_t>(depth)] == styleId) return true;
    }
    return false;
}

void beginApplication(SdContext &ctx, ApplyFrames &frames, int16_t styleId) {
    const int16_t index = sdFindStyle(ctx, styleId);
    if (index < 0 || onApplyChain(ctx, styleId)) return;
    const auto depth = static_cast<size_t>(ctx.applyDepth);
    if (depth >= frames.size()) return;
    frames[depth] = ApplyFrame{nullptr, index, ApplyPhase::basedOn, 0, 0};
    ctx.applyChain[depth] = styleId;
    ctx.applyDepth = static_cast<int16_t>(ctx.applyDepth + 1);
}

void beginNestedApplication(SdContext &ctx, ApplyFrames &frames, int16_t styleId) {
    if (ctx.applyCount >= kMaxNestedApplications) return;
    ++ctx.applyCount;
    beginApplication(ctx, frames, styleId);
}

void endApplication(SdContext &ctx) { ctx.applyDepth = static_cast<int16_t>(ctx.applyDepth - 1); }

// Advances the application on top of the stack by one step.
void stepApplication(SdContext &ctx, ApplyFrames &frames, SdParaFormat *para, SdCharFormat *chr) {
    const auto top = static_cast<size_t>(ctx.applyDepth - 1);
    ApplyFrame &frame = frames[top];
    switch (frame.phase) {
    case ApplyPhase::basedOn: {
        frame.phase = ApplyPhase::captured;
        SdStyleEntry entry;
        if (!sdStyleEntryAt(ctx, frame.index, entry)) {
            endApplication(ctx);
            return;
        }
        if ((entry.definition.styleFlags & SD_STYLE_FLAG_BASED_ON) != 0) {
            beginNestedApplication(ctx, frames, entry.definition.basedOn);
        }
        return;
    }
    case ApplyPhase::captured: {
        SdStyleEntry entry;
        if (!sdStyleEntryAt(ctx, frame.index, entry)) {
            endApplication(ctx);
            return;
        }
        if ((entry.formatFlags & kCapturedParaFormat) != 0) {
            std::memcpy(para, &entry.paraFormat, sizeof(SdParaFormat));
            para->styleApplied = 1;
            para->styleId = ctx.applyChain[top];
        }
        if ((entry.formatFlags & kCapturedCharFormat) != 0) {
            std::memcpy(chr, &entry.charFormat, sizeof(SdCharFormat));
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
            endApplication(ctx);
            return;
        }
        frame.offset = static_cast<int16_t>(record.next);
        if (record.type == sdInCharStyleRef || record.type == sdInParaStyleRef) {
            beginNestedApplication(ctx, frames, sdGetI16(record.payload.data()));
            return;
        }
        // A record that fails (a tab-stop removal finding no stop) ends the
        // walk of this list only.
        if (sdInterpretRecord(ctx, record.type, record.payload.data(), para, chr) != 0) {
            endApplication(ctx);
        }
        return;
    }
    }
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
    // Nested applications run inside the loop below; only a top-level call
    // starts one.
    if (ctx.applyDepth != 0 || para == nullptr || chr == nullptr) return 0;
    ctx.applyCount = 0;
    ApplyFrames frames;
    beginApplication(ctx, frames, styleId);
    while (ctx.applyDepth > 0) stepApplication(ctx, frames, para, chr);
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
