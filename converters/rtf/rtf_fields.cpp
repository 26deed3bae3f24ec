// Field values the reader works out: see rtf_fields.h.
#include "rtf/rtf_fields.h"

#include <array>
#include <cstdlib>
#include <ctime>

namespace qvsdm::rtf {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// ASCII letters only: the bytes of a multi-byte UTF-8 character fall outside both ranges and pass
// unchanged, so changing case never breaks a character.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// The width counts digits and not the sign: 5 with width 2 gives 05, and -5 gives -05. A longer
// number is never cut.
void appendNumber(std::string &out, int64_t value, int width = 1) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out.push_back('-');
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
    out += digits;
}

// Day of the week, 0 Sunday (Sakamoto's method).
int weekday(int year, int month, int day) {
    static constexpr std::array<int, 12> offsets = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12) return -1;
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year. For 29 February 2024 the year becomes 2023, and 2023 + 505 - 20 + 5 + 3
    // + 29 = 2545, which leaves 4, a Thursday.
    if (month < 3) year -= 1;
    const int value = (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
    return value < 0 ? value + 7 : value;
}

// Takes the largest step that still fits, again and again; the subtractive pairs are steps of
// their own, so 1994 gives m, cm, xc, iv. Values outside 1 to 3999 come back as plain decimals.
std::string roman(int64_t value, bool upperCase) {
    if (value <= 0 || value >= 4000) return std::to_string(value);
    static constexpr struct {
        int value;
        std::string_view digits;
    } kSteps[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},   {4, "iv"},  {1, "i"}};
    std::string out;
    for (const auto &step : kSteps)
        for (; value >= step.value; value -= step.value)
            for (char c : step.digits) out.push_back(upperCase ? upper(c) : c);
    return out;
}

// 1 a, 26 z, 27 aa, 28 bb, as word processors letter their pages.
std::string alphabetic(int64_t value, bool upperCase) {
    // The remainder picks the letter and the quotient how often it is repeated: 28 gives 27 % 26 =
    // 1, a b, and 27 / 26 + 1 = 2 of them. The limit of 780 is z written 30 times; beyond it, and
    // for zero or less, the number stays decimal.
    if (value <= 0 || value > 780) return std::to_string(value);
    const char letter = static_cast<char>((upperCase ? 'A' : 'a') + (value - 1) % 26);
    return std::string(static_cast<size_t>((value - 1) / 26 + 1), letter);
}

// The views point into the instruction text given to parse, so that text must outlive this struct.
struct Instruction {
    std::string_view name;
    std::string_view argument; // the first argument after the name (DOCPROPERTY's)
    std::string_view datePicture;
    bool hasDatePicture = false;
    std::string_view numberFormat; // \* roman, \* Upper, ...
};

// One argument: quoted or up to the next blank.
std::string_view nextArgument(std::string_view text, size_t &at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) return {};
    if (text[at] == '"') {
        // The quotes are not part of the value, and blanks between them are kept. Without a
        // closing quote the value runs to the end of the text.
        const size_t start = ++at;
        while (at < text.size() && text[at] != '"') ++at;
        const std::string_view value = text.substr(start, at - start);
        if (at < text.size()) ++at;
        return value;
    }
    const size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    return text.substr(start, at - start);
}

Instruction parse(std::string_view text) {
    Instruction instruction;
    size_t at = 0;
    instruction.name = nextArgument(text, at);
    bool first = true;
    while (at < text.size()) {
        const std::string_view argument = nextArgument(text, at);
        // Trailing blanks still enter the loop but yield no argument, which ends it.
        if (argument.empty()) break;
        if (argument == "\\@") {
            instruction.datePicture = nextArgument(text, at);
            // Kept apart from the picture itself, so that a picture given as empty still replaces
            // the field's default one.
            instruction.hasDatePicture = true;
        } else if (argument == "\\*") {
            const std::string_view format = nextArgument(text, at);
            // These two names say nothing about letters or digits, so they must not replace a
            // format read earlier: \* Upper \* MERGEFORMAT keeps Upper.
            if (!equalsNoCase(format, "MERGEFORMAT") && !equalsNoCase(format, "CHARFORMAT"))
                instruction.numberFormat = format;
        } else if (argument.size() >= 2 && argument[0] == '\\') {
            // Another switch: \# with its picture, or one of no argument.
            if (argument == "\\#") nextArgument(text, at);
        } else if (first) {
            instruction.argument = argument;
        }
        // Cleared after a switch as well as after a word: only what directly follows the name can
        // become the argument, and later loose words are dropped.
        first = false;
    }
    return instruction;
}

// The comparison is case-sensitive because the spelling chooses the case of the result: for 4,
// roman gives iv and ROMAN gives IV. Any other format, an empty one included, gives decimal
// digits.
std::string formatNumber(int64_t value, std::string_view format) {
    if (format == "roman") return roman(value, false);
    if (format == "ROMAN" || format == "Roman") return roman(value, true);
    if (format == "alphabetic") return alphabetic(value, false);
    if (format == "ALPHABETIC" || format == "Alphabetic") return alphabetic(value, true);
    return std::to_string(value);
}

// Here the format's name is matched in any case. FirstCap and Caps only raise letters and leave
// the others as they are: Caps turns "ada LOVELACE" into "Ada LOVELACE". An unknown or empty
// format returns the text unchanged.
std::string formatText(std::string text, std::string_view format) {
    if (equalsNoCase(format, "Upper")) {
        for (char &c : text) c = upper(c);
    } else if (equalsNoCase(format, "Lower")) {
        for (char &c : text) c = lower(c);
    } else if (equalsNoCase(format, "FirstCap")) {
        if (!text.empty()) text[0] = upper(text[0]);
    } else if (equalsNoCase(format, "Caps")) {
        bool start = true;
        for (char &c : text) {
            if (start) c = upper(c);
            start = c == ' ' || c == '\t';
        }
    }
    return text;
}

} // namespace

// Reads the picture from left to right in runs of one repeated letter, whose length selects the
// form. For 5 March 2024, M/d/yyyy gives 3/5/2024 and dd MMM yy gives 05 Mar 24. Upper-case M is
// the month and lower-case m the minute, so the case of a picture must be preserved.
std::string formatFieldDate(const FieldDate &date, std::string_view picture) {
    std::string out;
    size_t i = 0;
    auto run = [&](char letter) {
        size_t n = 0;
        while (i + n < picture.size() && picture[i + n] == letter) ++n;
        return n;
    };
    while (i < picture.size()) {
        const char c = picture[i];
        if (c == '\'') { // quoted text as it is
            const size_t end = picture.find('\'', i + 1);
            // An unclosed quote takes the rest of the picture, and i then stops at its end instead
            // of one past it.
            const size_t stop = end == std::string_view::npos ? picture.size() : end;
            out.append(picture.substr(i + 1, stop - i - 1));
            i = stop == picture.size() ? stop : stop + 1;
            continue;
        }
        // Must be tested before the letter runs, or the m's of the marker would be replaced by
        // minutes. An a that starts no such marker is copied like other plain characters.
        if ((c == 'a' || c == 'A') && (picture.substr(i, 5) == "am/pm" || picture.substr(i, 5) == "AM/PM")) {
            const bool pm = date.hour >= 12;
            out += c == 'a' ? (pm ? "pm" : "am") : (pm ? "PM" : "AM");
            i += 5;
            continue;
        }
        // At least 1, because the run starts at c itself, so the loop moves forward on every pass.
        const size_t n = run(c);
        switch (c) {
        case 'd':
        case 'D':
            if (n >= 3) {
                const int day = weekday(date.year, date.month, date.day);
                // A month outside 1 to 12 has no weekday, and then nothing is written for the
                // name.
                if (day >= 0) out += n == 3 ? kDayNames[day].substr(0, 3) : kDayNames[day];
            } else {
                appendNumber(out, date.day, static_cast<int>(n));
            }
            break;
        case 'M':
            if (n >= 3) {
                if (date.month >= 1 && date.month <= 12)
                    out += n == 3 ? kMonthNames[date.month - 1].substr(0, 3) : kMonthNames[date.month - 1];
            } else {
                appendNumber(out, date.month, static_cast<int>(n));
            }
            break;
        case 'y':
        case 'Y':
            // Only two year forms exist: 2005 becomes 05 for one or two letters and 2005 for three
            // or more.
            if (n >= 3)
                appendNumber(out, date.year, 4);
            else
                appendNumber(out, date.year % 100, 2);
            break;
        case 'h': {
            // Twelve-hour clock: 0 and 12 both show as 12, and 13 shows as 1.
            const int hour = date.hour % 12 == 0 ? 12 : date.hour % 12;
            appendNumber(out, hour, n >= 2 ? 2 : 1);
            break;
        }
        case 'H': appendNumber(out, date.hour, n >= 2 ? 2 : 1); break;
        case 'm': appendNumber(out, date.minute, n >= 2 ? 2 : 1); break;
        case 's':
        case 'S': appendNumber(out, date.second, n >= 2 ? 2 : 1); break;
        default: out.append(picture.substr(i, n)); break;
        }
        i += n;
    }
    return out;
}

// Picks the value by the field's name, in any case, and applies the date picture or the format
// found by parse. An empty result means that the name is not handled here or that its value is not
// known.
std::string computedFieldText(std::string_view instructionText, const DocumentFacts &facts,
                              const FieldDate &now) {
    const Instruction field = parse(instructionText);
    const std::string_view name = field.name;
    auto date = [&](const FieldDate &when, std::string_view defaultPicture) {
        if (!when.known()) return std::string();
        return formatFieldDate(when, field.hasDatePicture ? field.datePicture : defaultPicture);
    };
    auto text = [&](const std::string &value) { return formatText(value, field.numberFormat); };
    // Unlike the word and character counts, which give empty text when they are not positive, an
    // unknown page count is taken as 1.
    const int32_t pages = facts.pages > 0 ? facts.pages : 1;
    // One page is what a reader sees at once: it is page 1 of its section.
    if (equalsNoCase(name, "PAGE") || equalsNoCase(name, "SECTION"))
        return formatNumber(1, field.numberFormat);
    if (equalsNoCase(name, "NUMPAGES") || equalsNoCase(name, "SECTIONPAGES"))
        return formatNumber(pages, field.numberFormat);
    if (equalsNoCase(name, "NUMWORDS"))
        return facts.words > 0 ? formatNumber(facts.words, field.numberFormat) : std::string();
    if (equalsNoCase(name, "NUMCHARS"))
        return facts.characters > 0 ? formatNumber(facts.characters, field.numberFormat) : std::string();
    // Only DATE and TIME use the moment passed in; the dates below come from the document's own
    // facts.
    if (equalsNoCase(name, "DATE")) return date(now, "M/d/yyyy");
    if (equalsNoCase(name, "TIME")) return date(now, "h:mm AM/PM");
    if (equalsNoCase(name, "CREATEDATE")) return date(facts.created, "M/d/yyyy h:mm:ss AM/PM");
    if (equalsNoCase(name, "SAVEDATE")) return date(facts.revised, "M/d/yyyy h:mm:ss AM/PM");
    if (equalsNoCase(name, "PRINTDATE")) return date(facts.printed, "M/d/yyyy h:mm:ss AM/PM");
    if (equalsNoCase(name, "AUTHOR")) return text(facts.author);
    if (equalsNoCase(name, "TITLE")) return text(facts.title);
    if (equalsNoCase(name, "SUBJECT")) return text(facts.subject);
    if (equalsNoCase(name, "KEYWORDS")) return text(facts.keywords);
    if (equalsNoCase(name, "COMMENTS")) return text(facts.comment);
    if (equalsNoCase(name, "LASTSAVEDBY")) return text(facts.operatorName);
    if (equalsNoCase(name, "DOCPROPERTY")) {
        const std::string_view property = field.argument;
        if (equalsNoCase(property, "Title")) return text(facts.title);
        if (equalsNoCase(property, "Subject")) return text(facts.subject);
        if (equalsNoCase(property, "Author")) return text(facts.author);
        if (equalsNoCase(property, "Keywords")) return text(facts.keywords);
        if (equalsNoCase(property, "Comments")) return text(facts.comment);
        if (equalsNoCase(property, "Company")) return text(facts.company);
        if (equalsNoCase(property, "Manager")) return text(facts.manager);
        if (equalsNoCase(property, "Category")) return text(facts.category);
        if (equalsNoCase(property, "Pages")) return std::to_string(pages);
    }
    return {};
}

// The moment comes from the argument if it is not negative, else from SOURCE_DATE_EPOCH if that is
// set and not empty, else from the system clock. The first two are read as UTC and the clock as
// local time, so only the last depends on the machine's time zone.
FieldDate currentFieldDate(int64_t secondsSince1970) {
    std::time_t seconds = 0;
    bool utc = false;
    if (secondsSince1970 >= 0) {
        seconds = static_cast<std::time_t>(secondsSince1970);
        utc = true;
    } else if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
        // Reproducible output: the build's moment, in UTC.
        seconds = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
        utc = true;
    } else {
        seconds = std::time(nullptr);
    }
    std::tm parts{};
#if defined(_WIN32)
    // The Windows functions take the result first and return 0 on success, while the POSIX ones
    // take the time first and return null on failure. Either way a failed conversion gives a
    // default FieldDate.
    if (utc ? gmtime_s(&parts, &seconds) != 0 : localtime_s(&parts, &seconds) != 0) return {};
#else
    if ((utc ? gmtime_r(&seconds, &parts) : localtime_r(&seconds, &parts)) == nullptr) return {};
#endif
    FieldDate date;
    // std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    date.year = parts.tm_year + 1900;
    date.month = parts.tm_mon + 1;
    date.day = parts.tm_mday;
    date.hour = parts.tm_hour;
    date.minute = parts.tm_min;
    date.second = parts.tm_sec;
    return date;
}

} // namespace qvsdm::rtf
