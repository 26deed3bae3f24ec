#include "structure/list_numbering.h"

#include "common/list_numbers.h"

#include <algorithm>

namespace qvsdm::structure {
namespace {

// A document declares a few lists; a hostile one is not kept whole.
constexpr size_t kMaxEntries = 16384;

std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

void ListNumbering::define(int listId, int level, int16_t format, int startAt) {
    if (level < 0 || level >= kLevels) return;
    if (definitions_.size() >= kMaxEntries && !definitions_.contains({listId, level})) return;
    definitions_[{listId, level}] = {format, startAt};
}

ListItem ListNumbering::item(int listId, int level, std::string_view documentText,
                             bool documentWrote) {
    ListItem out;
    out.listId = listId;
    out.level = std::clamp(level, 0, kLevels - 1);
    const auto definition = definitions_.find({listId, out.level});
    const Definition defined = definition == definitions_.end() ? Definition{} : definition->second;
    out.format = defined.format;

    // A paragraph that names a list and level is a new item of it, whether
    // or not the document wrote its number text (the convention's rule,
    // which every writer follows).
    auto counted = counts_.find(listId);
    if (counted == counts_.end() && counts_.size() < kMaxEntries)
        counted = counts_.emplace(listId, std::array<int, kLevels>{}).first;
    if (counted != counts_.end()) {
        auto &counts = counted->second;
        auto &count = counts[static_cast<size_t>(out.level)];
        count = count == 0 ? defined.startAt : count + 1;
        // A new item restarts the levels below it.
        for (size_t deeper = static_cast<size_t>(out.level) + 1; deeper < counts.size(); ++deeper)
            counts[deeper] = 0;
        out.number = count;
    } else {
        out.number = defined.startAt;
    }

    if (documentWrote) {
        out.numberFromDocument = true;
        std::string shown(trimmed(documentText));
        // A bullet in the Symbol font's private-use position.
        if (shown == "\xEF\x82\xB7" || shown == "\xC2\xB7") shown = "\xE2\x80\xA2";
        out.numberText = std::move(shown);
    } else if (defined.format == cv::kListBullet) {
        out.numberText = "\xE2\x80\xA2";
    } else if (defined.format != cv::kListNone) {
        out.numberText = numbering::formatListNumber(out.number, defined.format) + ".";
    }
    return out;
}

} // namespace qvsdm::structure
