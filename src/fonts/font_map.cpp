// Placeholder until this subsystem is built.
#include "fonts/font_map.h"

int16_t sdLoadFontMap(SdContext &, const char *) { return 0; }
bool sdNextFontEntry(SdFontCursor &c, int16_t) { c.nextOffset = c.end; return false; }
void sdReleaseFontMap(SdContext &) {}
