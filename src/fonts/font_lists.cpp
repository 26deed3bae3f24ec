// Placeholder until this subsystem is built.
#include "fonts/font_lists.h"

int16_t sdInitFontLists(SdContext &) { return 0; }
void sdReleaseFontLists(SdContext &) {}
int16_t sdAppendFont(const SdFontRecord *, SdFontList &) { return 0; }
int16_t sdDeclareFont(SdContext &, void *) { return 0; }
int16_t sdAddUsedFont(SdContext &, const void *) { return 0; }
bool sdFindFontById(int16_t, SdFontList &) { return false; }
int16_t sdFindFontByName(const SdFontBody *, SdFontList &) { return -1; }
int16_t sdFindFontByClass(SdContext &, const SdFontBody *, SdFontList &) { return -1; }
int16_t sdResolveFont(SdContext &, int16_t) { return -1; }
int16_t sdFillFontLists(SdContext &, int16_t, int16_t) { return 0; }
int16_t sdLookupFont(void *, int16_t, SdFontList &) { return 0; }
