// Opening and closing the one pass.
#pragma once

#include <cstdint>

#include "api/context.h"

// SDMMAIN command 1: the open steps, in their specified order.
int16_t sdOpenPass(SdContext &ctx, const SdOpenRecord *openRecord);
// SDMMAIN command 2: releases every block and file of the pass; always 0.
int16_t sdClosePass(SdContext &ctx);
