// Colours to palette indices.
#pragma once

#include <cstdint>

// palette: 32-bit colours ended by 0xFF000000, or nullptr for the built-in one.
int16_t sdColourToIndex(uint32_t colour, const uint32_t *palette);
int16_t sdNearestColour(uint32_t colour, const uint32_t *palette);
int16_t sdColourDistance(uint32_t a, uint32_t b);
