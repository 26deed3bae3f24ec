// Font-name matching: case folding limited to a..z, alternatives lists split
// at backslashes, merging a font's name with a map entry's other names, and
// normalisation of a font body against the font map's tables 1 to 6.
#include "fonts/font_names.h"

#include <array>
#include <cstring>

#include "fonts/font_map.h"

namespace {

constexpr int16_t kFirstSearchedTable = 1;
constexpr int16_t kLastSearchedTable = 6;

// Bytes 128 to 255 are compared exactly, whatever the system's code page.
constexpr char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view boundedName(const char *name) {
    return name == nullptr ? std::string_view{} : std::string_view(name, sdFontNameLength(name));
}

std::string_view firstAlternate(std::string_view list) {
    return list.substr(0, list.find(kFontNameSeparator));
}

// Searches one table for the first entry the body matches.
bool matchInTable(SdFontCursor &table, SdFontBody *body) {
    table.nextOffset = 0;
    while (table.nextOffset < table.end && sdNextFontEntry(table, sdFontMapMode)) {
        if (sdMatchMapEntry(body, &table.current) == 1)
            return true;
    }
    return false;
}

} // namespace

int16_t sdNameViewsEqual(std::string_view first, std::string_view second, int16_t prefixResult) {
    for (size_t i = 0; i < first.size(); ++i) {
        if (i >= second.size() || foldCase(first[i]) != foldCase(second[i]))
            return 0;
    }
    return second.size() == first.size() ? int16_t{1} : prefixResult;
}

bool sdAlternateViewsMatch(std::string_view firstList, std::string_view secondList) {
    const std::string_view wanted = firstAlternate(firstList);
    return sdForEachAlternate(secondList, [wanted](std::string_view name) {
        return sdNameViewsEqual(wanted, name, 0) == 1;
    });
}

std::string_view sdBodyNameView(const SdFontBody *body) { return boundedName(sdBodyName(body)); }

int16_t sdNamesEqual(const char *first, const char *second, int16_t prefixResult) {
    return sdNameViewsEqual(boundedName(first), boundedName(second), prefixResult);
}

int16_t sdAlternatesMatch(const char *firstList, const char *secondList) {
    return sdAlternateViewsMatch(boundedName(firstList), boundedName(secondList)) ? 1 : 0;
}

int16_t sdMergeAlternates(char *fontName, const char *alternatives) {
    if (fontName == nullptr)
        return 0;
    const std::string_view own = boundedName(fontName);
    // The merged name: the font's own name, then the list's other names.
    std::array<char, kFontNameMax + 1> merged{};
    size_t length = own.size();
    std::memcpy(merged.data(), own.data(), own.size());
    bool matched = false;
    bool tooLong = false;
    sdForEachAlternate(boundedName(alternatives), [&](std::string_view name) {
        if (sdNameViewsEqual(own, name, 0) == 1) {
            matched = true;
            return false;
        }
        if (length + 1 + name.size() > kFontNameMax) {
            tooLong = true;
            return true;
        }
        merged[length] = kFontNameSeparator;
        std::memcpy(merged.data() + length + 1, name.data(), name.size());
        length += 1 + name.size();
        return false;
    });
    // A merge that would pass the longest name a body can carry is not made.
    if (!matched || tooLong)
        return 0;
    std::memcpy(fontName, merged.data(), length);
    fontName[length] = '\0';
    return 1;
}

int16_t sdMatchMapEntry(SdFontBody *body, const SdFontBody *mapEntry) {
    if (body == nullptr || mapEntry == nullptr)
        return 0;
    bool matched;
    if (mapEntry->alternates == 0)
        matched = sdNameViewsEqual(sdBodyNameView(mapEntry), sdBodyNameView(body), 0) == 1;
    else
        matched = sdMergeAlternates(sdBodyName(body), sdBodyName(mapEntry)) == 1;
    if (!matched)
        return 0;
    // The length word follows the name the body now carries, so list walks
    // over copies of it stay sound.
    body->entryLength = sdFontEntryLengthFor(sdBodyNameView(body).size());
    body->mapTable = mapEntry->mapTable;
    body->fontClass = mapEntry->fontClass;
    body->fontGroup = mapEntry->fontGroup;
    body->fontNumber = mapEntry->fontNumber;
    body->alternates = mapEntry->alternates;
    return 1;
}

int16_t sdNormaliseFont(SdContext &ctx, SdFontBody *body) {
    if (body == nullptr)
        return 0;
    const int16_t ownTable = body->mapTable;
    const bool hasOwnTable = ownTable >= kFirstSearchedTable && ownTable <= kLastSearchedTable;
    if (hasOwnTable && matchInTable(ctx.fontMap.tables[static_cast<size_t>(ownTable)], body))
        return 1;
    for (int16_t t = kFirstSearchedTable; t <= kLastSearchedTable; ++t) {
        if (hasOwnTable && t == ownTable)
            continue;
        if (matchInTable(ctx.fontMap.tables[static_cast<size_t>(t)], body))
            return 2;
    }
    if (body->entryLength == 0)
        body->entryLength = sdFontEntryLengthFor(sdBodyNameView(body).size());
    return 0;
}
