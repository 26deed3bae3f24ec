// Placeholder until this subsystem is built.
#include "fonts/font_names.h"

int16_t sdNamesEqual(const char *, const char *, int16_t) { return 0; }
int16_t sdAlternatesMatch(const char *, const char *) { return 0; }
int16_t sdMergeAlternates(char *, const char *) { return 0; }
int16_t sdMatchMapEntry(SdFontBody *, const SdFontBody *) { return 0; }
int16_t sdNormaliseFont(SdContext &, SdFontBody *) { return 0; }
