// The argument syntax shared by every line of a record script:
//   verb positional... name=value...
// where a value is a number, a "string", a <byte string>, a word, or a
// list of numbers and number groups (720,1440/5/0/1).
#pragma once

#include "common/line_lexer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvsdm::tools {

struct Diagnostic {
    int column = 0;
    std::string message;
};

struct Value {
    enum class Kind { Number, String, Bytes, Word, List };
    Kind kind = Kind::Number;
    int column = 0;
    int64_t number = 0;
    std::string bytes; // String and Bytes
    std::string word;  // Word
    // List: the comma-separated items, each a group of '/'-separated numbers.
    // A single number with no mark is Kind::Number, not a one-item list.
    std::vector<std::vector<int64_t>> items;
};

struct Argument {
    std::optional<std::string> name; // set for name=value
    int column = 0;                  // of the name, or of the value when positional
    Value value;
};

struct ArgumentLine {
    std::string verb;
    int verbColumn = 0;
    std::vector<Argument> arguments;
};

// Groups a line's tokens into its verb and arguments.  An empty line (only
// blanks or a comment) gives a verb of "".
struct ArgumentResult {
    ArgumentLine line;
    std::optional<Diagnostic> error;
};
ArgumentResult parseArgumentLine(const std::vector<Token> &tokens);

// "a number", "a string", ... for messages.
std::string describeValueKind(Value::Kind kind);

} // namespace qvsdm::tools
