// Font-name matching and normalisation against the font map.
//
// Names are compared with the letters a to z folded onto A to Z and every
// other byte exact.  A name handed in as a pointer is read up to its NUL and
// never beyond 255 characters, so a 256-byte field without a NUL is sound.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/context.h"

// 1 when the names are the same; prefixResult when first is a proper prefix
// of second; 0 otherwise.
int16_t sdNamesEqual(const char *first, const char *second, int16_t prefixResult);
// 1 when the first name of firstList equals any name of secondList.
int16_t sdAlternatesMatch(const char *firstList, const char *secondList);
// On a match of fontName with a name of the list, rewrites fontName to itself
// followed by the list's other names; 1 on a match, 0 otherwise.
int16_t sdMergeAlternates(char *fontName /* 256 bytes */, const char *alternatives);
// 1 when the body matches the map entry (the body then takes the entry's
// words, and for an alternatives entry its other names); 0 otherwise.
int16_t sdMatchMapEntry(SdFontBody *body, const SdFontBody *mapEntry);
// 1: matched in its own table; 2: matched in another table; 0: no match.
int16_t sdNormaliseFont(SdContext &ctx, SdFontBody *body);
// Close of the pass: the indexes normalisation keeps beside the font map.
void sdReleaseMapIndexes(SdContext &ctx);

// The same comparisons over names of known length.
int16_t sdNameViewsEqual(std::string_view first, std::string_view second, int16_t prefixResult);
bool sdAlternateViewsMatch(std::string_view firstList, std::string_view secondList);
// A body's name as a view: up to its NUL, at most 255 characters.
std::string_view sdBodyNameView(const SdFontBody *body);

// Calls visit(name) for every name of an alternatives list, in order, until
// it returns true; true when it did.  A separator at the very end starts no
// further name; an empty name between two separators, or before a leading
// one, is a name like any other.
template <typename Visit> bool sdForEachAlternate(std::string_view list, Visit visit) {
    size_t start = 0;
    while (start < list.size()) {
        size_t stop = list.find(kFontNameSeparator, start);
        if (stop == std::string_view::npos)
            stop = list.size();
        if (visit(list.substr(start, stop - start)))
            return true;
        start = stop + 1;
    }
    return false;
}
