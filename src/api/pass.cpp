// Placeholder until this subsystem is built.
#include "api/pass.h"

int16_t sdOpenPass(SdContext &ctx, const SdOpenRecord *) { ctx.passFlags = kPassOpenBit; return 0; }
int16_t sdClosePass(SdContext &ctx) { ctx.passFlags = 0; return 0; }
