// Splits one line of a tool's text input (a record script or a font-map
// description) into tokens.  Both formats share the same small vocabulary:
// words, numbers, quoted strings, hexadecimal byte strings and a few marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdm::tools {

enum class TokenKind {
    Word,   // letters, digits, '_' and '.', starting with a letter or '_'
    Number, // decimal or 0x-hexadecimal, with an optional sign
    String, // "..." with escapes; value holds the bytes
    Bytes,  // <...> hexadecimal digit pairs; value holds the bytes
    Mark    // one of = , / [ ] |
};

struct Token {
    TokenKind kind = TokenKind::Word;
    int column = 0;     // 1-based column of the token's first character
    std::string text;   // the token as written (for words and marks)
    std::string value;  // the bytes of a string or byte string
    int64_t number = 0; // the value of a number
};

struct LexError {
    int column = 0;
    std::string message;
};

// Tokenises one line (without its line end).  A '#' outside a string starts
// a comment that runs to the end of the line.  On a malformed token the
// result is the error and no tokens.
struct LexResult {
    std::vector<Token> tokens;
    std::optional<LexError> error;
};
LexResult lexLine(std::string_view line);

// Numbers outside this magnitude are refused by the lexer: no field of any
// record is wider than 32 bits, so a larger literal is always a mistake.
inline constexpr int64_t kLargestLiteral = (int64_t{1} << 40);

} // namespace qvsdm::tools
