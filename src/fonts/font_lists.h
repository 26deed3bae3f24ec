// The declared and used font lists and font-name resolution.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "fonts/font_types.h"

// Appends a record to a list; its length word is computed from its name.
// 0, or sdErrNoMemory with the list unchanged.
int16_t sdAppendFont(const SdFontRecord *record, SdFontList &list);
int16_t sdDeclareFont(SdContext &ctx, void *record);        // 1001
int16_t sdAddUsedFont(SdContext &ctx, const void *record);  // 1002
// Leaves the list's cursor on the first entry with the id; false when there
// is none (a negative id is never found).
bool sdFindFontById(int16_t fontId, SdFontList &list);
// The id of the first entry whose name matches the body's, or -1.
int16_t sdFindFontByName(const SdFontBody *body, SdFontList &list);
// The id of a used font found through the body's font-map table, or -1.
int16_t sdFindFontByClass(SdContext &ctx, const SdFontBody *body, SdFontList &list);
// The used font's id, -1 when unresolved, sdErrBadFontId for a negative id.
int16_t sdResolveFont(SdContext &ctx, int16_t fontId);      // 1003
int16_t sdFillFontLists(SdContext &ctx, int16_t target, int16_t kind); // 1005
int16_t sdLookupFont(void *output, int16_t fontId, SdFontList &list); // 1108, 1109
// Open: empty lists; close: releases their blocks.
int16_t sdInitFontLists(SdContext &ctx);
void sdReleaseFontLists(SdContext &ctx);

// The targets of record 1005 and the kinds of id a fill gives its fonts.
enum : int16_t { sdFontTargetDeclared = 1, sdFontTargetUsed = 2 };
enum : int16_t { sdFontFillNumbered = 2, sdFontFillSequential = 3 };
