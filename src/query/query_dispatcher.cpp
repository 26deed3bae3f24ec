// Placeholder until this subsystem is built.
#include "query/query_dispatcher.h"

int16_t sdQuery(SdContext &, int16_t, void *, void *, void *) { return 0; }
