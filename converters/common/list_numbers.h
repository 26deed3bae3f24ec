// Numbers the writers make up alike, so that every output of one document
// agrees: list items by list and level, from the levels' definitions, and
// note marks (footnotes 1, 2, 3; endnotes i, ii, iii, a sequence of their
// own).
//
// A paragraph that names a defined list and level is a new item of it,
// whether or not the document wrote its number text; an item without number
// text gets the one its level's definition makes ("4." for a decimal level,
// "d." for letters, a bullet for a bulleted one).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace qvsdm::numbering {

class ListNumbers {
public:
    static constexpr int kLevels = 9;

    // A level's definition: its number format (convention::ListFormat) and
    // the number its first item takes.
    void define(int listId, int level, int16_t format, int startAt);
    bool defined(int listId) const;
    // A list paragraph begins: counts it and restarts the levels below it.
    void item(int listId, int level);
    // The number text of the current item of a level; nothing when the
    // level shows no number or is not defined.
    std::optional<std::string> current(int listId, int level) const;
    // The number the level's next item takes (where a list element that
    // numbers by itself starts).
    int next(int listId, int level) const;

private:
    struct Definition {
        int16_t format = 0;
        int startAt = 1;
    };
    const Definition *definitionOf(int listId, int level) const;

    // Grow with the document: each entry stands for records it put.
    std::map<std::pair<int, int>, Definition> definitions_;
    std::map<int, std::array<int, kLevels>> counts_;
    std::map<int, std::array<bool, kLevels>> started_;
};

// Automatic note marks: footnotes and endnotes are counted apart.
class NoteNumbers {
public:
    struct Mark {
        int number;       // within its kind, from 1
        std::string text; // "3" for a footnote, "iii" for an endnote
    };
    // kind: 1 footnote, 2 endnote (the NoteBegin event's a).  A note with a
    // mark of its own still takes its number.
    Mark next(int kind);

private:
    int footnotes_ = 0;
    int endnotes_ = 0;
};

// "12", "xii", "XII", "l", "L": a number in a list format.  Numbers a
// format cannot show (0 in Roman numerals or letters) are decimal.
std::string formatListNumber(int value, int16_t format);

} // namespace qvsdm::numbering
