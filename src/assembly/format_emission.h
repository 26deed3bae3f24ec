// Writing pending text, settings and character formats only when needed,
// and the object record.
#pragma once

#include <cstdint>

#include "api/context.h"

constexpr int16_t kMaxObjectData = 32761; // 6 + n must fit a record payload

int16_t sdFlushText(SdContext &ctx);
int16_t sdFlushDocSettings(SdContext &ctx);
int16_t sdCharFormatChanged(SdContext &ctx); // 1 or 0
int16_t sdWriteCharFormat(SdContext &ctx);
// True when the object header's data length lies in 0..32761 and, for a
// non-empty object, its data is given.
bool sdObjectIsWellFormed(const void *header, const void *data);
// sdErrParam, writing nothing, for an object that is not well formed.
int16_t sdPutObject(SdContext &ctx, const void *header, const void *data);
