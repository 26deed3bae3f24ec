// The readable description of a font map, one entry a line:
//   TABLE NAME CLASS GROUP NUMBER [mapTable=N] [alternates=N]
// where NAME is "a name" or a list of alternative names ["A", "B"].
#pragma once

#include "fontmap/font_map_model.h"

#include <string>
#include <string_view>
#include <vector>

namespace qvsdm::tools {

struct TextError {
    int line = 0;
    int column = 0;
    std::string message;
};

struct FontMapTextParse {
    FontMap map;
    std::vector<TextError> errors;
};

FontMapTextParse parseFontMapText(std::string_view text);

// Writes a map in the form parseFontMapText reads, tables in index order.
std::string formatFontMapText(const FontMap &map);

} // namespace qvsdm::tools
