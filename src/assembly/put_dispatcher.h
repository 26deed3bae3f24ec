// The put dispatcher: the body of SDMPUT.
#pragma once

#include <cstdint>

#include "api/context.h"

int16_t sdPutRecord(SdContext &ctx, int16_t type, void *payload, void *extra);
