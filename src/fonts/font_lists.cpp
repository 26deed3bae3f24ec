// Placeholder until this subsystem is built.
#include "fonts/font_lists.h"

int16_t sdInitFontLists(SdContext &) { return 0; }
void sdReleaseFontLists(SdContext &) {}
