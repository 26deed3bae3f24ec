// Placeholder until this subsystem is built.
#include "query/palette.h"

int16_t sdColourToIndex(uint32_t, const uint32_t *) { return 0; }
int16_t sdNearestColour(uint32_t, const uint32_t *) { return 0; }
int16_t sdColourDistance(uint32_t, uint32_t) { return 0; }
