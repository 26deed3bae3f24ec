// Paragraph begin with its placeholders, paragraph end with their rewrite.
#pragma once

#include <cstdint>

#include "api/context.h"

int16_t sdBeginParagraph(SdContext &ctx);
int16_t sdEndParagraph(SdContext &ctx);
