// Placeholder until this subsystem is built.
#include "assembly/groups.h"

int16_t sdBeginGroup(SdContext &, int16_t) { return 0; }
int16_t sdEndGroup(SdContext &, int16_t) { return 0; }
