#include "text/list_numbers.h"

#include "common/record_convention.h"

#include <algorithm>
#include <cctype>

namespace qvsdm::text {
namespace {

namespace cv = qvsdm::convention;

// A document declares a few lists; a hostile one is not kept whole.
constexpr size_t kMaxEntries = 16384;

std::string roman(int value, bool upper) {
    static constexpr std::pair<int, const char *> kParts[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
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
    const int index = (value - 1) % 26;
    const auto repeat = static_cast<size_t>((value - 1) / 26 + 1);
    return std::string(std::min<size_t>(repeat, 8), static_cast<char>((upper ? 'A' : 'a') + index));
}

} // namespace

std::string formatListNumber(int value, int16_t format) {
    if (value < 1) value = 1;
    switch (format) {
    case cv::kListUpperRoman:
        return roman(std::min(value, 3999), true);
    case cv::kListLowerRoman:
        return roman(std::min(value, 3999), false);
    case cv::kListUpperLetter:
        return letters(value, true);
    case cv::kListLowerLetter:
        return letters(value, false);
    default:
        return std::to_string(value);
    }
}

void ListNumbers::define(int listId, int level, int16_t format, int startAt) {
    if (level < 0 || level >= kLevels) return;
    if (definitions_.size() >= kMaxEntries && !definitions_.contains({listId, level})) return;
    definitions_[{listId, level}] = {format, startAt};
}

const ListNumbers::Definition *ListNumbers::definitionOf(int listId, int level) const {
    const auto found = definitions_.find({listId, level});
    return found == definitions_.end() ? nullptr : &found->second;
}

void ListNumbers::item(int listId, int level) {
    if (level < 0 || level >= kLevels) return;
    auto found = counts_.find(listId);
    if (found == counts_.end()) {
        if (counts_.size() >= kMaxEntries) return;
        found = counts_.emplace(listId, std::array<int, kLevels>{}).first;
    }
    std::array<int, kLevels> &counts = found->second;
    auto &count = counts[static_cast<size_t>(level)];
    if (count == 0) {
        const Definition *definition = definitionOf(listId, level);
        count = definition ? definition->startAt : 1;
    } else {
        ++count;
    }
    // A new item restarts the levels below it.
    for (size_t deeper = static_cast<size_t>(level) + 1; deeper < counts.size(); ++deeper)
        counts[deeper] = 0;
}

void ListNumbers::written(int listId) {
    if (writingLists_.size() < kMaxEntries) writingLists_.insert(listId);
}

std::optional<std::string> ListNumbers::missing(int listId, int level) const {
    if (level < 0 || level >= kLevels || writingLists_.contains(listId)) return std::nullopt;
    const Definition *definition = definitionOf(listId, level);
    if (!definition || definition->format == cv::kListNone) return std::nullopt;
    if (definition->format == cv::kListBullet) return std::string("\xE2\x80\xA2");
    const auto counted = counts_.find(listId);
    const int value = counted == counts_.end() ? definition->startAt
                                               : counted->second[static_cast<size_t>(level)];
    return formatListNumber(value, definition->format) + ".";
}

} // namespace qvsdm::text
