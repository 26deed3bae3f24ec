// The formatting-record interpreter and style application.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "assembly/record_list.h"

int16_t sdApplyStyle(SdContext &ctx, int16_t styleId, SdParaFormat *para, SdCharFormat *chr);
int16_t sdInterpretList(SdContext &ctx, SdRecordList list, SdParaFormat *para, SdCharFormat *chr);
int16_t sdInterpretRecord(SdContext &ctx, int16_t type, const void *payload, SdParaFormat *para,
                          SdCharFormat *chr);
int16_t sdStyleHasParaFormat(SdContext &ctx, int16_t styleId);
int16_t sdStyleHasCharFormat(SdContext &ctx, int16_t styleId);
