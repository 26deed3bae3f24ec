// The put dispatcher: one input record in, the level state changed and the
// normalised output records appended.  Formats are never written when they
// are put; they reach the stream as whole records when something depends
// on them.
#include "assembly/put_dispatcher.h"

#include <array>
#include <cstring>

#include "assembly/format_emission.h"
#include "assembly/formats.h"
#include "assembly/groups.h"
#include "assembly/paragraphs.h"
#include "assembly/record_list.h"
#include "fonts/font_lists.h"
#include "stream/record_stream.h"
#include "styles/style_references.h"
#include "styles/style_table.h"

namespace {

enum class SdPutFamily : uint8_t {
    groupBegin,
    groupEnd,
    paragraphBegin,
    paragraphEnd,
    text,
    charFormat,
    paraFormat,
    settings,
    copy,      // markers and pass-through records: appended as they came
    count400,  // pass-through whose length follows from its count
    data601,   // descriptor naming the data to pass through
    charStyleRef,
    charStyleEnd,
    paraStyleRef,
    fontDeclare,
    fontUse,
    fontResolve,
    fontFill,
    styleDefine,
    object
};

constexpr uint8_t kFlushText = 1;
constexpr uint8_t kFlushSettings = 2;

struct SdPutRule {
    int16_t type;
    SdPutFamily family;
    int16_t payloadBytes; // bytes read from the payload; 0: the put has none
    int16_t outputType;   // copy family: the record appended
    uint8_t flush;        // copy family: what is written before it
};

constexpr int16_t kValueBytes = 4;
constexpr int16_t kDescriptorBytes = sizeof(SdDataDescriptor);

using F = SdPutFamily;
constexpr std::array kPutRules = {
    SdPutRule{sdInGroupBegin, F::groupBegin, kValueBytes, 0, 0},
    SdPutRule{sdInGroupEnd, F::groupEnd, kValueBytes, 0, 0},
    SdPutRule{sdInParaBegin, F::paragraphBegin, 0, 0, 0},
    SdPutRule{sdInParaEnd, F::paragraphEnd, 0, 0, 0},
    SdPutRule{sdInText, F::text, 2, 0, 0},
    SdPutRule{sdInCharWord102, F::charFormat, kValueBytes, 0, 0},
    SdPutRule{sdInCharWord103, F::charFormat, kValueBytes, 0, 0},
    SdPutRule{sdInCharSetBits, F::charFormat, kValueBytes, 0, 0},
    SdPutRule{sdInCharClearBits, F::charFormat, kValueBytes, 0, 0},
    SdPutRule{sdInCharWord106, F::charFormat, kValueBytes, 0, 0},
    SdPutRule{sdInCharColour107, F::charFormat, kValueBytes, 0, 0},
    SdPutRule{sdInMarker108, F::copy, 0, sdOutMarker108, kFlushText | kFlushSettings},
    SdPutRule{sdInMarker109, F::copy, 0, sdOutMarker109, kFlushText | kFlushSettings},
    SdPutRule{sdInCharStyleRef, F::charStyleRef, kValueBytes, 0, 0},
    SdPutRule{sdInCharStyleEnd, F::charStyleEnd, kValueBytes, 0, 0},
    SdPutRule{sdInCharColour113, F::charFormat, kValueBytes, 0, 0},
    SdPutRule{sdInCharByte114, F::charFormat, kValueBytes, 0, 0},
    SdPutRule{sdInCharByte115, F::charFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaWord201, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaWord202, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaWord203, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaWord204, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaWord205, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaWord206, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInTabsClear, F::paraFormat, 0, 0, 0},
    SdPutRule{sdInTabSet, F::paraFormat, sizeof(SdTabStop), 0, 0},
    SdPutRule{sdInTabRemove, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaWord210, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaWord211, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaAdd203, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaAdd202, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaAdd204, F::paraFormat, kValueBytes, 0, 0},
    SdPutRule{sdInParaStyleRef, F::paraStyleRef, kValueBytes, 0, 0},
    SdPutRule{sdInParaBytes218, F::paraFormat, 8, 0, 0},
    SdPutRule{sdInSetWord301, F::settings, kValueBytes, 0, 0},
    SdPutRule{sdInSetWord302, F::settings, kValueBytes, 0, 0},
    SdPutRule{sdInSetWord303, F::settings, kValueBytes, 0, 0},
    SdPutRule{sdInSetWord304, F::settings, kValueBytes, 0, 0},
    SdPutRule{sdInSetWord305, F::settings, kValueBytes, 0, 0},
    SdPutRule{sdInSetWord306, F::settings, kValueBytes, 0, 0},
    SdPutRule{sdInSetWord307, F::settings, kValueBytes, 0, 0},
    SdPutRule{sdInSetFlag0, F::settings, 0, 0, 0},
    SdPutRule{sdInSetFlag1, F::settings, 0, 0, 0},
    SdPutRule{sdInClearFlag1, F::settings, 0, 0, 0},
    SdPutRule{sdInPass400, F::count400, 2, sdOutPass400, 0},
    SdPutRule{sdInPass401, F::copy, 10, sdOutPass401, 0},
    SdPutRule{sdInPass500, F::copy, 4, sdOutPass500, 0},
    SdPutRule{sdInPass600, F::copy, 26, sdOutPass600, 0},
    SdPutRule{sdInData601, F::data601, kDescriptorBytes, sdOutData601, 0},
    SdPutRule{sdInFontDeclare, F::fontDeclare, sizeof(SdFontRecord), 0, 0},
    SdPutRule{sdInFontUse, F::fontUse, sizeof(SdFontRecord), 0, 0},
    SdPutRule{sdInFontResolve, F::fontResolve, 2, 0, 0},
    SdPutRule{sdInFontFill, F::fontFill, 2, 0, 0},
    SdPutRule{sdInStyleDefine, F::styleDefine, sizeof(SdStyleDefinition), 0, 0},
    SdPutRule{sdInPass1200, F::copy, 450, sdOutPass1200, kFlushText | kFlushSettings},
    SdPutRule{sdInMarker1201, F::copy, 0, sdOutMarker1201, kFlushText},
    SdPutRule{sdInMarker1202, F::copy, 0, sdOutMarker1202, kFlushText},
    SdPutRule{sdInPass1300, F::copy, 544, sdOutPass1300, kFlushText},
    SdPutRule{sdInPass1301, F::copy, 34, sdOutPass1301, 0},
    SdPutRule{sdInPass1302, F::copy, 258, sdOutPass1302, 0},
    SdPutRule{sdInObject, F::object, sizeof(SdObjectHeader), 0, 0},
};

// Every put looks its rule up, so the lookup is one load: a table by record
// type, built at compile time, holding each type's position in kPutRules
// plus one (0: the engine does not accept the type).
constexpr int16_t kHighestRuleType = kPutRules.back().type;

constexpr auto buildRuleIndex() {
    std::array<uint8_t, static_cast<size_t>(kHighestRuleType) + 1> index{};
    for (size_t i = 0; i < kPutRules.size(); ++i) {
        index[static_cast<size_t>(kPutRules[i].type)] = static_cast<uint8_t>(i + 1);
    }
    return index;
}
constexpr auto kRuleIndex = buildRuleIndex();

constexpr bool rulesAscend() {
    for (size_t i = 1; i < kPutRules.size(); ++i) {
        if (kPutRules[i - 1].type >= kPutRules[i].type) return false;
    }
    return true;
}
static_assert(rulesAscend(), "the last rule has the highest type, so the index covers them all");
static_assert(kPutRules.size() < 255, "positions fit the index's bytes");

const SdPutRule *findRule(int16_t type) {
    if (type < 0 || type > kHighestRuleType) return nullptr;
    const uint8_t position = kRuleIndex[static_cast<size_t>(type)];
    return position == 0 ? nullptr : &kPutRules[position - 1u];
}

constexpr int16_t kMaxCount400 = 16375; // 16 + 2n must fit a record payload
constexpr int16_t kStyleGroupKind = sdGroupStyleDefinition;

size_t level(const SdContext &ctx) { return static_cast<size_t>(ctx.currentLevel); }

// Records whose length depends on their payload are refused before anything
// is flushed or written when that length is out of range.
bool withinLimits(const SdPutRule &rule, const void *payload, const void *extra) {
    switch (rule.family) {
    case F::count400: {
        const int16_t count = sdGetI16(payload);
        return count >= 0 && count <= kMaxCount400;
    }
    case F::data601: {
        SdDataDescriptor descriptor;
        std::memcpy(&descriptor, payload, sizeof descriptor);
        return descriptor.length >= 0 && (descriptor.length == 0 || descriptor.data != nullptr);
    }
    case F::object: return sdObjectIsWellFormed(payload, extra);
    case F::fontFill: return extra != nullptr;
    default: return true;
    }
}

int16_t putCopy(SdContext &ctx, const SdPutRule &rule, const void *payload) {
    if ((rule.flush & kFlushText) != 0) {
        const int16_t status = sdFlushText(ctx);
        if (status != 0) return status;
    }
    if ((rule.flush & kFlushSettings) != 0) {
        const int16_t status = sdFlushDocSettings(ctx);
        if (status != 0) return status;
    }
    return sdAppendRecord(ctx, rule.outputType, payload, rule.payloadBytes);
}

int16_t putData601(SdContext &ctx, const void *payload) {
    SdDataDescriptor descriptor;
    std::memcpy(&descriptor, payload, sizeof descriptor);
    return sdAppendRecord(ctx, sdOutData601, descriptor.data, descriptor.length);
}

int16_t putCount400(SdContext &ctx, const void *payload) {
    const int16_t count = sdGetI16(payload);
    return sdAppendRecord(ctx, sdOutPass400, payload, static_cast<int16_t>(16 + 2 * count));
}

int16_t putCharFormat(SdContext &ctx, int16_t type, const void *payload) {
    const size_t d = level(ctx);
    const int32_t value = sdGetI32(payload);
    sdApplyCharFormatValue(ctx.currentCharFormat[d], type, value);
    sdApplyCharFormatValue(ctx.baseCharFormat[d], type, value);
    return sdAppendListRecord(type, kValueBytes, payload, ctx.levelList[d], nullptr);
}

int16_t putParaFormat(SdContext &ctx, int16_t type, const void *payload) {
    const size_t d = level(ctx);
    // Only 208 and 209 report a status: that of the last format touched.
    sdApplyParaFormatRecord(ctx.currentParaFormat[d], type, payload);
    int16_t status = sdApplyParaFormatRecord(ctx.baseParaFormat[d], type, payload);
    // A styled paragraph keeps its pre-style format as it was.
    if (ctx.currentParaFormat[d].styleApplied == 0) {
        status = sdApplyParaFormatRecord(ctx.preStyleParaFormat[d], type, payload);
    }
    return status;
}

int16_t putText(SdContext &ctx, const void *payload) {
    int16_t status = sdFlushDocSettings(ctx);
    if (status != 0) return status;
    const size_t d = level(ctx);
    // Only a put other than text can change the formats compared, so a run of
    // text compares them once, at its first byte.  A pending style end is
    // looked at every time: it is one flag.
    if ((ctx.charFormatSettled == 0 && sdCharFormatChanged(ctx) != 0) ||
        (ctx.localStyleFlags[d] & kLocalStyleEndPending) != 0) {
        status = sdFlushText(ctx);
        if (status != 0) return status;
        status = sdWriteCharFormat(ctx);
        if (status != 0) return status;
    }
    // The settings were written above and the formats are: the next bytes
    // of the run may take the quick way.
    ctx.charFormatSettled = 1;
    ctx.quickTextLimit = (ctx.localStyleFlags[d] & kLocalStyleEndPending) != 0
                             ? int16_t{0}
                             : static_cast<int16_t>(kTextBufferSize - 1);
    ctx.textBuffer[static_cast<size_t>(ctx.textCount)] = *static_cast<const uint8_t *>(payload);
    ctx.textCount = static_cast<int16_t>(ctx.textCount + 1);
    if (ctx.textCount >= kTextBufferSize) return sdFlushText(ctx);
    return 0;
}

int16_t putStyleRef(SdContext &ctx, int16_t type, const void *payload, int16_t applied) {
    if (applied != 0) return applied;
    return sdAppendListRecord(type, kValueBytes, payload, ctx.levelList[level(ctx)], nullptr);
}

int16_t putGroupBegin(SdContext &ctx, const void *payload) {
    const int32_t kind = sdGetI32(payload);
    if (kind == kStyleGroupKind) return sdBeginStyleGroup(ctx);
    return sdBeginGroup(ctx, static_cast<int16_t>(kind));
}

int16_t putGroupEnd(SdContext &ctx, const void *payload) {
    const int32_t kind = sdGetI32(payload);
    // Only an open style definition group can be closed as one; any other
    // end of kind 10 closes an ordinary group.
    if (kind == kStyleGroupKind && ctx.styleGroupOpen != 0) return sdEndStyleGroup(ctx);
    return sdEndGroup(ctx, static_cast<int16_t>(kind));
}

int16_t handle(SdContext &ctx, const SdPutRule &rule, void *payload, void *extra) {
    const int16_t type = rule.type;
    switch (rule.family) {
    case F::groupBegin: return putGroupBegin(ctx, payload);
    case F::groupEnd: return putGroupEnd(ctx, payload);
    case F::paragraphBegin: return sdBeginParagraph(ctx);
    case F::paragraphEnd: return sdEndParagraph(ctx);
    case F::text: return putText(ctx, payload);
    case F::charFormat: return putCharFormat(ctx, type, payload);
    case F::paraFormat: return putParaFormat(ctx, type, payload);
    case F::settings:
        sdApplyDocSettingsValue(ctx.docSettings, type,
                                rule.payloadBytes != 0 ? sdGetI32(payload) : 0);
        return 0;
    case F::copy: return putCopy(ctx, rule, payload);
    case F::count400: return putCount400(ctx, payload);
    case F::data601: return putData601(ctx, payload);
    case F::charStyleRef: return putStyleRef(ctx, type, payload, sdApplyCharStyleRef(ctx, payload));
    case F::charStyleEnd: return sdRemoveCharStyle(ctx, payload);
    case F::paraStyleRef: return putStyleRef(ctx, type, payload, sdApplyParaStyleRef(ctx, payload));
    case F::fontDeclare: return sdDeclareFont(ctx, payload);
    case F::fontUse: return sdAddUsedFont(ctx, payload);
    case F::fontResolve: {
        const int16_t resolved = sdResolveFont(ctx, sdGetI16(payload));
        return resolved == -1 ? static_cast<int16_t>(0) : resolved; // -1: no used font
    }
    case F::fontFill: return sdFillFontLists(ctx, sdGetI16(payload), sdGetI16(extra));
    case F::styleDefine: sdDefineStyle(ctx, payload); return 0;
    case F::object: return sdPutObject(ctx, payload, extra);
    }
    return sdErrUnknownRecord;
}

// Outside levels 0 to 11 nothing per level may be touched.  Above them
// (after a refused group begin) only a group end is taken, to come back.
int16_t putOutsideLevels(SdContext &ctx, int16_t type, const void *payload) {
    if (ctx.currentLevel < 0) return sdErrUnbalanced;
    if (type != sdInGroupEnd) return sdErrTooDeep;
    if (payload == nullptr) return sdErrParam;
    ctx.currentLevel = kLevelCount - 1;
    uint8_t kind[2];
    sdPutI16(sdGetI32(payload), kind);
    return sdAppendRecord(ctx, sdOutGroupEnd, kind, sizeof kind);
}

int16_t dispatch(SdContext &ctx, int16_t type, void *payload, void *extra) {
    if (ctx.currentLevel < 0 || ctx.currentLevel >= kLevelCount) {
        return putOutsideLevels(ctx, type, payload);
    }
    const SdPutRule *rule = findRule(type);
    if (rule == nullptr) return sdErrUnknownRecord;
    if (rule->payloadBytes != 0 && payload == nullptr) return sdErrParam;
    if (!withinLimits(*rule, payload, extra)) return sdErrParam;

    int16_t status = handle(ctx, *rule, payload, extra);
    if (status == 0 && sdAtStyleDefinitionLevel(ctx)) {
        status = sdCollectStyleRecord(ctx, type, payload);
    }
    return status;
}

// dispatch for a text put within the levels and with its payload: the text
// rule's handling and the hook after it, without looking the rule up.
int16_t dispatchText(SdContext &ctx, void *payload) {
    int16_t status = putText(ctx, payload);
    if (status == 0 && sdAtStyleDefinitionLevel(ctx)) {
        status = sdCollectStyleRecord(ctx, sdInText, payload);
    }
    return status;
}

} // namespace

int16_t sdPutRecord(SdContext &ctx, int16_t type, void *payload, void *extra) {
    const bool text = type == sdInText;
    if (text) {
        if (sdPutTextQuickly(ctx, payload)) return 0;
    } else {
        ctx.charFormatSettled = 0;
        ctx.quickTextLimit = 0;
    }
    const bool plainText =
        text && payload != nullptr && ctx.currentLevel >= 0 && ctx.currentLevel < kLevelCount;
    const int16_t status =
        plainText ? dispatchText(ctx, payload) : dispatch(ctx, type, payload, extra);
    if (status < 0) ctx.stickyError = status;
    return status;
}
