// List numbers for documents that do not write their items' numbers out:
// the writer counts every list paragraph by list and level, and gives an
// item without number text the one its level's definition makes ("4." for
// a decimal level, "d." for letters, a bullet for a bulleted one).  A list
// that writes its numbers out gets none made up: an item of it without one
// is a continuation paragraph.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace qvsdm::text {

class ListNumbers {
public:
    static constexpr int kLevels = 9;

    // A level's definition: its number format (convention::ListFormat) and
    // the number its first item takes.
    void define(int listId, int level, int16_t format, int startAt);
    // A list paragraph begins: counts it and restarts the levels below it.
    void item(int listId, int level);
    // The document wrote the current item's number text itself.
    void written(int listId);
    // The text for the current item of a level that wrote none; nothing when
    // the level shows no number or is not known.
    std::optional<std::string> missing(int listId, int level) const;

private:
    struct Definition {
        int16_t format = 0;
        int startAt = 1;
    };
    const Definition *definitionOf(int listId, int level) const;

    std::map<std::pair<int, int>, Definition> definitions_;
    std::map<int, std::array<int, kLevels>> counts_;
    std::set<int> writingLists_; // lists whose items carry number text
};

// "12", "xii", "XII", "l", "L": a number in a list format.
std::string formatListNumber(int value, int16_t format);

} // namespace qvsdm::text
