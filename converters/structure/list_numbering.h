// List numbering for the structure layer: counts list paragraphs by list and
// level and tells each item its number text, with the number formatting
// every writer shares (converters/common/list_numbers).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "structure/structure.h"

namespace qvsdm::structure {

class ListNumbering {
public:
    static constexpr int kLevels = 9;

    void define(int listId, int level, int16_t format, int startAt);
    // The item of a list paragraph, once it is known whether the document
    // wrote its number text (documentText empty: it did not).
    ListItem item(int listId, int level, std::string_view documentText, bool documentWrote);

private:
    struct Definition {
        int16_t format = cv::kListDecimal;
        int startAt = 1;
    };
    std::map<std::pair<int, int>, Definition> definitions_;
    std::map<int, std::array<int, kLevels>> counts_;
};

} // namespace qvsdm::structure
