// Ordinary group begin and end.
#pragma once

#include <cstdint>

#include "api/context.h"

int16_t sdBeginGroup(SdContext &ctx, int16_t kind);
int16_t sdEndGroup(SdContext &ctx, int16_t kind);
