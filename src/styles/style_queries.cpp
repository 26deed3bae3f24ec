// Placeholder until this subsystem is built.
#include "styles/style_queries.h"

int16_t sdGetStyleContents(SdContext &, SdStyleContentKind, const void *, void *) { return sdErrNoSuchStyle; }
