// Writing pending text, settings and character formats only when needed,
// and the object record.
#pragma once

#include <cstdint>

#include "api/context.h"

int16_t sdFlushText(SdContext &ctx);
int16_t sdFlushDocSettings(SdContext &ctx);
int16_t sdCharFormatChanged(SdContext &ctx); // 1 or 0
int16_t sdWriteCharFormat(SdContext &ctx);
int16_t sdPutObject(SdContext &ctx, const void *header, const void *data);
