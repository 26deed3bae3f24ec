// The formatting-record interpreter and style application.
#pragma once

#include <array>
#include <cstdint>

#include "api/context.h"
#include "assembly/record_list.h"

int16_t sdApplyStyle(SdContext &ctx, int16_t styleId, SdParaFormat *para, SdCharFormat *chr);
int16_t sdInterpretList(SdContext &ctx, SdRecordList list, SdParaFormat *para, SdCharFormat *chr);
int16_t sdInterpretRecord(SdContext &ctx, int16_t type, const void *payload, SdParaFormat *para,
                          SdCharFormat *chr);
int16_t sdStyleHasParaFormat(SdContext &ctx, int16_t styleId);
int16_t sdStyleHasCharFormat(SdContext &ctx, int16_t styleId);

// The most payload any formatting record carries (record 218).
constexpr int16_t kListPayloadMax = 8;

// One record of a record list, as a walk reads it.
struct SdListRecord {
    int32_t offset = 0;   // where the record starts in the list
    int32_t next = 0;     // where the record after it starts
    int16_t type = 0;
    int16_t length = 0;   // its payload length as the list gives it
    std::array<uint8_t, kListPayloadMax> payload{}; // its first bytes, zero beyond its length
};

// The bytes a walk may cover: the list's length, never more than a list can
// hold; 0 for none.
int32_t sdListWalkLength(SdRecordList list);
// Reads the record starting at `offset` of a list `walkLength` bytes long.
// false at the end of the list, and at a record whose length field would
// take it outside the list (the walk ends there as at the end).
bool sdReadListRecord(SdRecordList list, int32_t walkLength, int32_t offset,
                      SdListRecord &record);
