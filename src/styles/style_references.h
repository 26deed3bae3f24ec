// Style references inside the document: 216, 110 and 111.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "assembly/record_list.h"

int16_t sdApplyParaStyleRef(SdContext &ctx, const void *payload);
int16_t sdApplyCharStyleRef(SdContext &ctx, const void *payload);
int16_t sdRemoveCharStyle(SdContext &ctx, const void *payload);
// Takes the first record of the type whose payload equals the given 4-byte
// value payload out of effect (its type becomes 0).  Always 0.
int16_t sdDisableListRecord(SdRecordList list, int16_t type, const void *payload);
