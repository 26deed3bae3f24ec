// The declared and used font lists and font-name resolution.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "fonts/font_types.h"

int16_t sdAppendFont(const SdFontRecord *record, SdFontList &list);
int16_t sdDeclareFont(SdContext &ctx, void *record);        // 1001
int16_t sdAddUsedFont(SdContext &ctx, const void *record);  // 1002
bool sdFindFontById(int16_t fontId, SdFontList &list);
int16_t sdFindFontByName(const SdFontBody *body, SdFontList &list);
int16_t sdFindFontByClass(SdContext &ctx, const SdFontBody *body, SdFontList &list);
int16_t sdResolveFont(SdContext &ctx, int16_t fontId);      // 1003
int16_t sdFillFontLists(SdContext &ctx, int16_t target, int16_t kind); // 1005
int16_t sdLookupFont(void *output, int16_t fontId, SdFontList &list); // 1108, 1109
// Open: empty lists; close: releases their blocks.
int16_t sdInitFontLists(SdContext &ctx);
void sdReleaseFontLists(SdContext &ctx);
