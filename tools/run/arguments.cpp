#include "run/arguments.h"

namespace qvsdm::tools {
namespace {

bool isMark(const Token &token, char mark) {
    return token.kind == TokenKind::Mark && token.text.size() == 1 && token.text[0] == mark;
}

class ArgumentParser {
public:
    explicit ArgumentParser(const std::vector<Token> &tokens) : tokens_(tokens) {}

    ArgumentResult run() {
        ArgumentResult result;
        if (tokens_.empty()) return result;
        const Token &verb = tokens_[0];
        if (verb.kind != TokenKind::Word) {
            result.error = Diagnostic{verb.column, "a line starts with put, query, open or cycle"};
            return result;
        }
        result.line.verb = verb.text;
        result.line.verbColumn = verb.column;
        pos_ = 1;
        while (pos_ < tokens_.size()) {
            Argument argument;
            if (auto error = parseArgument(argument)) {
                result.error = error;
                return result;
            }
            result.line.arguments.push_back(std::move(argument));
        }
        return result;
    }

private:
    std::optional<Diagnostic> parseArgument(Argument &argument) {
        const Token &first = tokens_[pos_];
        if (first.kind == TokenKind::Word && pos_ + 1 < tokens_.size() &&
            isMark(tokens_[pos_ + 1], '=')) {
            argument.name = first.text;
            argument.column = first.column;
            pos_ += 2;
            if (pos_ >= tokens_.size())
                return Diagnostic{first.column, "field " + first.text + " has no value after '='"};
            return parseValue(argument.value);
        }
        argument.column = first.column;
        return parseValue(argument.value);
    }

    std::optional<Diagnostic> parseValue(Value &value) {
        const Token &token = tokens_[pos_];
        value.column = token.column;
        switch (token.kind) {
        case TokenKind::String:
        case TokenKind::Bytes:
            value.kind = token.kind == TokenKind::String ? Value::Kind::String : Value::Kind::Bytes;
            value.bytes = token.value;
            ++pos_;
            return std::nullopt;
        case TokenKind::Word:
            value.kind = Value::Kind::Word;
            value.word = token.text;
            ++pos_;
            return std::nullopt;
        case TokenKind::Mark:
            return Diagnostic{token.column, "unexpected '" + token.text + "'"};
        case TokenKind::Number:
            break;
        }
        // A number, possibly the start of a list.
        std::vector<int64_t> group{token.number};
        ++pos_;
        bool isList = false;
        while (pos_ < tokens_.size() &&
               (isMark(tokens_[pos_], ',') || isMark(tokens_[pos_], '/'))) {
            const Token &mark = tokens_[pos_];
            if (pos_ + 1 >= tokens_.size() || tokens_[pos_ + 1].kind != TokenKind::Number)
                return Diagnostic{mark.column, "a number must follow '" + mark.text + "'"};
            isList = true;
            if (mark.text == ",") {
                value.items.push_back(std::move(group));
                group.clear();
            }
            group.push_back(tokens_[pos_ + 1].number);
            pos_ += 2;
        }
        if (!isList) {
            value.kind = Value::Kind::Number;
            value.number = token.number;
            return std::nullopt;
        }
        value.items.push_back(std::move(group));
        value.kind = Value::Kind::List;
        return std::nullopt;
    }

    const std::vector<Token> &tokens_;
    size_t pos_ = 0;
};

} // namespace

ArgumentResult parseArgumentLine(const std::vector<Token> &tokens) {
    return ArgumentParser(tokens).run();
}

std::string describeValueKind(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::Number:
        return "a number";
    case Value::Kind::String:
        return "a string";
    case Value::Kind::Bytes:
        return "a byte string";
    case Value::Kind::Word:
        return "a word";
    case Value::Kind::List:
        return "a list";
    }
    return "a value";
}

} // namespace qvsdm::tools
