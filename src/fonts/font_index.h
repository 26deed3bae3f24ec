// Indexes beside the font lists, so a lookup by font id or by name costs the
// same however long the list and its alternatives lists are.  Each answers
// exactly the entry a walk of the list from its start would find first; when
// an index cannot be had (a short list, no memory) or the list cannot be
// read, the caller walks the list instead.
#pragma once

#include <cstdint>

#include "fonts/font_types.h"

// Leaves the list's cursor on the first entry with the id, as a walk would.
// 1: found; 0: no entry has it; -1: no index, walk the list.
int16_t sdIndexedFontById(int16_t fontId, SdFontList &list);
// The id of the first entry (with a non-negative id) whose name matches the
// body's, or -1; -2: no index, walk the list.
int16_t sdIndexedFontByName(const SdFontBody &wanted, SdFontList &list);
// Releases the list's index; the next lookup builds it again.
void sdReleaseFontIndex(SdFontList &list);
