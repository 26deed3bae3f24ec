#include "fontmap/font_map_text.h"

#include "common/line_lexer.h"
#include "common/text_escape.h"

#include <algorithm>
#include <set>

namespace qvsdm::tools {
namespace {

constexpr size_t kMaxErrors = 100;

struct LineFailure {
    int column;
    std::string message;
};

bool isMark(const Token &token, char mark) {
    return token.kind == TokenKind::Mark && token.text.size() == 1 && token.text[0] == mark;
}

class EntryLine {
public:
    EntryLine(const std::vector<Token> &tokens, int endColumn)
        : tokens_(tokens), endColumn_(endColumn) {}

    // Returns the table and fills entry; throws LineFailure.
    size_t parse(FontMapEntry &entry) {
        const int64_t table = number("the table", 0, 6);
        entry.mapTable = static_cast<int16_t>(table);
        bool isList = false;
        entry.name = name(isList);
        entry.fontClass = static_cast<int16_t>(number("the class", -32768, 32767));
        entry.fontGroup = static_cast<int16_t>(number("the group", -32768, 32767));
        entry.fontNumber = static_cast<int16_t>(number("the number", -32768, 32767));
        entry.alternates = isList ? 1 : 0;

        std::set<std::string> seen;
        while (pos_ < tokens_.size()) {
            const Token &field = tokens_[pos_];
            if (field.kind != TokenKind::Word || pos_ + 1 >= tokens_.size() ||
                !isMark(tokens_[pos_ + 1], '='))
                throw LineFailure{field.column, "after the number only mapTable=N and "
                                                "alternates=N may follow"};
            if (field.text != "mapTable" && field.text != "alternates")
                throw LineFailure{field.column, "unknown field '" + field.text +
                                                    "' (an entry may set mapTable= and "
                                                    "alternates=)"};
            if (!seen.insert(field.text).second)
                throw LineFailure{field.column, field.text + " is set twice"};
            pos_ += 2;
            const int64_t value = number(field.text, -32768, 32767);
            if (field.text == "mapTable") {
                entry.mapTable = static_cast<int16_t>(value);
            } else {
                if (isList && value == 0)
                    throw LineFailure{tokens_[pos_ - 1].column,
                                      "a list of alternatives has alternates other than 0"};
                if (!isList && value != 0)
                    throw LineFailure{tokens_[pos_ - 1].column,
                                      "a single name has alternates 0; write alternatives as "
                                      "a list [\"A\", \"B\"]"};
                entry.alternates = static_cast<int16_t>(value);
            }
        }
        return static_cast<size_t>(table);
    }

private:
    const Token &next(std::string_view what) {
        if (pos_ >= tokens_.size())
            throw LineFailure{endColumn_, "the line ends where " + std::string(what) +
                                              " should be (an entry is: table name class "
                                              "group number)"};
        return tokens_[pos_++];
    }

    int64_t number(std::string_view what, int64_t lowest, int64_t highest) {
        const Token &token = next(what);
        if (token.kind != TokenKind::Number)
            throw LineFailure{token.column, std::string(what) + " must be a number"};
        if (token.number < lowest || token.number > highest)
            throw LineFailure{token.column, std::string(what) + " must lie between " +
                                                std::to_string(lowest) + " and " +
                                                std::to_string(highest) + ", not " +
                                                std::to_string(token.number)};
        return token.number;
    }

    static void checkName(const Token &token, bool inList) {
        if (token.kind != TokenKind::String)
            throw LineFailure{token.column, "a font name is a quoted string"};
        if (token.value.find('\0') != std::string::npos)
            throw LineFailure{token.column, "a font name cannot hold a NUL byte"};
        if (inList && token.value.find('\\') != std::string::npos)
            throw LineFailure{token.column, "a name in a list cannot hold a backslash: the "
                                            "backslash separates the names"};
    }

    std::string name(bool &isList) {
        const Token &first = next("the name");
        std::string joined;
        int names = 0;
        if (isMark(first, '[')) {
            isList = true;
            bool expectName = true;
            while (true) {
                const Token &token = next("the rest of the list");
                if (isMark(token, ']') && !expectName) break;
                if (isMark(token, ']'))
                    throw LineFailure{token.column, names == 0 ? "a list of alternatives holds one "
                                                                 "name at least"
                                                               : "a name must follow ','"};
                if (expectName) {
                    checkName(token, true);
                    joined += (names++ ? "\\" : "") + token.value;
                    expectName = false;
                } else if (isMark(token, ',')) {
                    expectName = true;
                } else {
                    throw LineFailure{token.column, "names in a list are separated by ',' "
                                                    "and the list ends with ']'"};
                }
            }
        } else {
            checkName(first, false);
            joined = first.value;
        }
        if (joined.size() > kLongestFontName)
            throw LineFailure{first.column, "the name is " + std::to_string(joined.size()) +
                                                " characters; at most 255 fit an entry"};
        return joined;
    }

    const std::vector<Token> &tokens_;
    int endColumn_;
    size_t pos_ = 0;
};

std::string nameText(const FontMapEntry &entry) {
    if (entry.alternates == 0) return quoteBytes(entry.name);
    std::string out = "[";
    size_t start = 0;
    while (true) {
        const size_t end = entry.name.find('\\', start);
        out += quoteBytes(
            std::string_view(entry.name)
                .substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        out += ", ";
        start = end + 1;
    }
    return out + "]";
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

} // namespace

FontMapTextParse parseFontMapText(std::string_view text) {
    FontMapTextParse result;
    size_t start = 0;
    int lineNumber = 0;
    while (start < text.size() && result.errors.size() < kMaxErrors) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        LexResult lexed = lexLine(line);
        if (lexed.error) {
            result.errors.push_back({lineNumber, lexed.error->column, lexed.error->message});
            continue;
        }
        if (lexed.tokens.empty()) continue;
        try {
            FontMapEntry entry;
            const size_t table =
                EntryLine(lexed.tokens, static_cast<int>(line.size()) + 1).parse(entry);
            result.map.tables[table].push_back(std::move(entry));
        } catch (const LineFailure &failure) {
            result.errors.push_back({lineNumber, failure.column, failure.message});
        }
    }
    return result;
}

std::string formatFontMapText(const FontMap &map) {
    // One name column for the whole map, so the numbers line up; a very
    // long name only pushes its own line out.
    size_t nameWidth = 4;
    for (const auto &table : map.tables)
        for (const FontMapEntry &entry : table)
            nameWidth = std::max(nameWidth, std::min<size_t>(nameText(entry).size(), 64));
    std::string out = "# table  " + padded("name", nameWidth) +
                      " class  group  number  [mapTable=N] [alternates=N]\n";
    for (size_t table = 0; table < kFontMapTables; ++table) {
        out += "\n# table " + std::to_string(table);
        if (map.tables[table].empty()) out += ": empty";
        out += "\n";
        for (const FontMapEntry &entry : map.tables[table]) {
            std::string line =
                std::to_string(table) + "        " + padded(nameText(entry), nameWidth) + " " +
                padded(std::to_string(entry.fontClass), 6) + " " +
                padded(std::to_string(entry.fontGroup), 6) + " " + std::to_string(entry.fontNumber);
            if (entry.mapTable != static_cast<int16_t>(table))
                line += "  mapTable=" + std::to_string(entry.mapTable);
            if (entry.alternates != 0 && entry.alternates != 1)
                line += "  alternates=" + std::to_string(entry.alternates);
            out += line + "\n";
        }
    }
    return out;
}

} // namespace qvsdm::tools
