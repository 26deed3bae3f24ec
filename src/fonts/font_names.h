// Font-name matching and normalisation against the font map.
#pragma once

#include <cstdint>

#include "api/context.h"

int16_t sdNamesEqual(const char *first, const char *second, int16_t prefixResult);
int16_t sdAlternatesMatch(const char *firstList, const char *secondList);
int16_t sdMergeAlternates(char *fontName /* 256 bytes */, const char *alternatives);
int16_t sdMatchMapEntry(SdFontBody *body, const SdFontBody *mapEntry);
int16_t sdNormaliseFont(SdContext &ctx, SdFontBody *body);
