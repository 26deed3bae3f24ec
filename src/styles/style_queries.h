// Reading a style's contents back (queries 1101 to 1103).
#pragma once

#include <cstdint>

#include "api/context.h"

enum SdStyleContentKind : int16_t {
    sdStyleContentParaFormat = 1,
    sdStyleContentCharFormat = 2,
    sdStyleContentList = 3
};

int16_t sdGetStyleContents(SdContext &ctx, SdStyleContentKind kind, const void *styleIdPtr,
                           void *buffer);
