// Differences between two character or two paragraph formats.
#pragma once

#include <cstdint>

#include "qvsdm.h"

int16_t sdDiffCharFormat(const SdCharFormat *a, const SdCharFormat *b, SdCharFormat *diff);
// May clear tab-stop slots of a and b between their own count and the larger.
int16_t sdDiffParaFormat(SdParaFormat *a, SdParaFormat *b, SdParaFormat *diff);
