// Fields whose value the reader works out itself when the document carries
// no result for them: page numbers, page counts, dates and times, and the
// document's own information (author, title, ...).  A result the document
// carries always wins; these are for fields written with no \fldrslt or an
// empty one, and for \chpgn, \chdate and \chtime.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvsdm::rtf {

// A moment as the document or the clock gives it; year 0: unknown.
struct FieldDate {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool known() const { return year != 0 || month != 0 || day != 0; }
};

// What the document says about itself, gathered from \info.
struct DocumentFacts {
    FieldDate created, revised, printed;
    int32_t pages = 0, words = 0, characters = 0; // \nofpages, \nofwords, \nofchars; 0 unknown
    std::string title, subject, author, keywords, comment, operatorName, company, manager,
        category;
};

// The text a field shows when the document gives none, from its
// instruction ("PAGE \* roman", "DATE \@ \"d MMMM yyyy\"", ...); empty when
// the reader cannot know it (the file's name, a cross-reference).  now is
// the moment DATE and TIME show.
std::string computedFieldText(std::string_view instruction, const DocumentFacts &facts,
                              const FieldDate &now);

// A date and time written with a Word date picture ("dd.MM.yyyy",
// "h:mm am/pm", "dddd, MMMM d", 'quoted text').
std::string formatFieldDate(const FieldDate &date, std::string_view picture);

// The moment DATE and TIME fields show: the given seconds since 1970 (UTC)
// when not negative, else SOURCE_DATE_EPOCH when set, else the clock, in
// local time.
FieldDate currentFieldDate(int64_t secondsSince1970);

} // namespace qvsdm::rtf
