// The style table and style definition groups.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "assembly/record_list.h"

// One entry of the style table.
struct SdStyleEntry {
    SdStyleDefinition definition; // the record 1100 payload; zero until it comes
    int16_t formatFlags;          // bit 0: captured paragraph format; bit 1: character format
    SdParaFormat paraFormat;
    SdCharFormat charFormat;
    int16_t listLength;
    SdRecordList list;
};

constexpr int16_t kCapturedParaFormat = 1;
constexpr int16_t kCapturedCharFormat = 2;

constexpr int16_t kCharacterStyle = 1;
constexpr int16_t kParagraphStyle = 2;

// Index of the first complete entry with the id, or sdErrNoSuchStyle.
int16_t sdFindStyle(SdContext &ctx, int16_t styleId);
// Copies complete entry `index` out (its list handle is shared, not copied).
// false when the index is not a complete entry.
bool sdStyleEntryAt(SdContext &ctx, int16_t index, SdStyleEntry &entry);
int16_t sdBeginStyleGroup(SdContext &ctx);
void sdDefineStyle(SdContext &ctx, const void *definition);
int16_t sdCollectStyleRecord(SdContext &ctx, int16_t type, const void *payload);
int16_t sdEndStyleGroup(SdContext &ctx);
// Close of the pass: each complete entry's list, the entry being defined,
// then the table.
void sdReleaseStyleTable(SdContext &ctx);
