// Placeholder until this subsystem is built.
#include "assembly/paragraphs.h"

int16_t sdBeginParagraph(SdContext &) { return 0; }
int16_t sdEndParagraph(SdContext &) { return 0; }
