// The query dispatcher: the body of SDMQUERY.
#pragma once

#include <cstdint>

#include "api/context.h"

int16_t sdQuery(SdContext &ctx, int16_t code, void *first, void *second, void *third);
