/*
 * Turns list and note counters into number text. ListNumbers keeps a count and a started mark for
 * each level of a list; item() moves them on, while current() and next() read them and fall back
 * on the level's definition. The order is define() for the levels, then item() for a paragraph,
 * then current() for its text. NoteNumbers runs two counters of its own.
 */
#include "common/list_numbers.h"

#include "common/record_convention.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace qvsdm::numbering {
namespace {

namespace cv = qvsdm::convention;

std::string roman(int value, bool upper) {
    static constexpr std::pair<int, const char *> kParts[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
    // The parts run from large to small with the subtractive pairs among them, so taking the
    // largest that fits is enough: 1994 gives m, cm, xc, iv. Zero or less would give an empty
    // string, hence the range check in formatListNumber().
    for (const auto &[part, letters] : kParts)
        for (; value >= part; value -= part)
            out += letters;
    if (upper)
        for (char &c : out)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// 1 a, 26 z, 27 aa, 28 bb: the letter repeated, as word processors count.
std::string letters(int value, bool upper) {
    // Needs value >= 1, as a negative remainder would step before the letter a. The repeat stops
    // at 8 letters, so 209 reads the same as 183.
    const int index = (value - 1) % 26;
    const auto repeat = static_cast<size_t>((value - 1) / 26 + 1);
    return std::string(std::min<size_t>(repeat, 8), static_cast<char>((upper ? 'A' : 'a') + index));
}

} // namespace

std::string formatListNumber(int value, int16_t format) {
    const bool romanFits = value >= 1 && value <= 3999;
    switch (format) {
    case cv::kListUpperRoman:
        if (romanFits) return roman(value, true);
        break;
    case cv::kListLowerRoman:
        if (romanFits) return roman(value, false);
        break;
    case cv::kListUpperLetter:
        if (value >= 1) return letters(value, true);
        break;
    case cv::kListLowerLetter:
        if (value >= 1) return letters(value, false);
        break;
    // Decimal, ordinal and unknown formats end here, and so do values outside a format's range:
    // all are written as plain digits.
    default:
        break;
    }
    return std::to_string(value);
}

void ListNumbers::define(int listId, int level, int16_t format, int startAt) {
    if (level < 0 || level >= kLevels) return;
    definitions_[{listId, level}] = {format, startAt};
}

bool ListNumbers::defined(int listId) const {
    // Keys sort by list id, then level, and define() refuses negative levels, so the first key
    // from {listId, 0} on belongs to this list if it has any level.
    auto found = definitions_.lower_bound({listId, 0});
    return found != definitions_.end() && found->first.first == listId;
}

const ListNumbers::Definition *ListNumbers::definitionOf(int listId, int level) const {
    const auto found = definitions_.find({listId, level});
    return found == definitions_.end() ? nullptr : &found->second;
}

void ListNumbers::item(int listId, int level) {
    if (level < 0 || level >= kLevels) return;
    std::array<int, kLevels> &counts = counts_[listId];
    std::array<bool, kLevels> &started = started_[listId];
    const auto at = static_cast<size_t>(level);
    // With start 1, items at levels 0, 1, 1, 0, 1 count 1, 1, 2, 2, 1. Only the mark is cleared
    // for deeper levels; their count is overwritten when they start again.
    if (!started[at]) {
        const Definition *definition = definitionOf(listId, level);
        counts[at] = definition ? definition->startAt : 1;
        started[at] = true;
    } else if (counts[at] < std::numeric_limits<int>::max()) {
        ++counts[at];
    }
    // A new item restarts the levels below it.
    for (size_t deeper = at + 1; deeper < started.size(); ++deeper)
        started[deeper] = false;
}

int ListNumbers::next(int listId, int level) const {
    const Definition *definition = definitionOf(listId, level);
    const int first = definition ? definition->startAt : 1;
    if (level < 0 || level >= kLevels) return first;
    const auto started = started_.find(listId);
    if (started == started_.end() || !started->second[static_cast<size_t>(level)]) return first;
    // item() creates both map entries together, so at() finds the list here.
    const int count = counts_.at(listId)[static_cast<size_t>(level)];
    return count < std::numeric_limits<int>::max() ? count + 1 : count;
}

std::optional<std::string> ListNumbers::current(int listId, int level) const {
    if (level < 0 || level >= kLevels) return std::nullopt;
    const Definition *definition = definitionOf(listId, level);
    if (!definition || definition->format == cv::kListNone) return std::nullopt;
    // U+2022 in UTF-8, returned without the full stop that numbers get.
    if (definition->format == cv::kListBullet) return std::string("\xE2\x80\xA2");
    const auto counted = counts_.find(listId);
    // A list that has had no item yet shows its start number.
    const int value = counted == counts_.end() ? definition->startAt
                                               : counted->second[static_cast<size_t>(level)];
    return formatListNumber(value, definition->format) + ".";
}

NoteNumbers::Mark NoteNumbers::next(int kind) {
    // Any kind other than 2 counts as a footnote.
    if (kind == 2) {
        ++endnotes_;
        return {endnotes_, formatListNumber(endnotes_, cv::kListLowerRoman)};
    }
    ++footnotes_;
    return {footnotes_, std::to_string(footnotes_)};
}

} // namespace qvsdm::numbering
