// The font-map file and its seven tables.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "fonts/font_types.h"

// Reads the whole font-map file into the seven tables and closes it.  0, or
// sdErrNoMemory, sdErrFileNotFound, sdErrParam, sdErrFontMapRead or
// sdErrFontMapFormat.  Tables loaded before a failure keep their blocks.  A
// directory or table that the end of the file cuts off is loaded with its
// missing bytes zero.
int16_t sdLoadFontMap(SdContext &ctx, const char *path);
// Reads the entry at the cursor's next offset and advances it.  mode:
// sdFontListMode or sdFontMapMode.  Returns false (cursor moved to its end)
// at an entry that is malformed: shorter than 13, reaching past the end, or
// whose name has no NUL within the entry.
bool sdNextFontEntry(SdFontCursor &cursor, int16_t mode);
// Close of the pass: releases every table and leaves it empty.
void sdReleaseFontMap(SdContext &ctx);
// Releases a cursor's block (unlock, then free) and leaves it empty.
void sdEmptyFontCursor(SdFontCursor &cursor);
