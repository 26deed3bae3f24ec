#include "common/line_lexer.h"

#include "common/text_escape.h"

namespace qvsdm::tools {
namespace {

bool isWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isWordStart(c) || isDigit(c) || c == '.'; }
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

class Lexer {
public:
    explicit Lexer(std::string_view line) : line_(line) {}

    LexResult run() {
        LexResult result;
        while (true) {
            while (pos_ < line_.size() && isBlank(line_[pos_]))
                ++pos_;
            if (pos_ >= line_.size() || line_[pos_] == '#') break;
            Token token;
            token.column = static_cast<int>(pos_) + 1;
            std::optional<LexError> error = next(token);
            if (error) {
                result.tokens.clear();
                result.error = error;
                return result;
            }
            result.tokens.push_back(std::move(token));
        }
        return result;
    }

private:
    std::optional<LexError> fail(size_t at, std::string message) {
        return LexError{static_cast<int>(at) + 1, std::move(message)};
    }

    std::optional<LexError> next(Token &token) {
        const char c = line_[pos_];
        if (isWordStart(c)) {
            size_t end = pos_;
            while (end < line_.size() && isWordChar(line_[end]))
                ++end;
            token.kind = TokenKind::Word;
            token.text = std::string(line_.substr(pos_, end - pos_));
            pos_ = end;
            return std::nullopt;
        }
        if (isDigit(c) ||
            ((c == '-' || c == '+') && pos_ + 1 < line_.size() && isDigit(line_[pos_ + 1]))) {
            return number(token);
        }
        if (c == '"') return quoted(token);
        if (c == '<') return byteString(token);
        if (c == '=' || c == ',' || c == '/' || c == '[' || c == ']' || c == '|') {
            token.kind = TokenKind::Mark;
            token.text = std::string(1, c);
            ++pos_;
            return std::nullopt;
        }
        return fail(pos_, "unexpected character " + describeByte(static_cast<unsigned char>(c)));
    }

    std::optional<LexError> number(Token &token) {
        const size_t start = pos_;
        bool negative = false;
        if (line_[pos_] == '-' || line_[pos_] == '+') {
            negative = line_[pos_] == '-';
            ++pos_;
        }
        int base = 10;
        if (line_[pos_] == '0' && pos_ + 1 < line_.size() &&
            (line_[pos_ + 1] == 'x' || line_[pos_ + 1] == 'X')) {
            base = 16;
            pos_ += 2;
        }
        const size_t digitsStart = pos_;
        int64_t value = 0;
        bool tooLarge = false;
        while (pos_ < line_.size()) {
            const int digit = base == 16 ? hexDigit(line_[pos_])
                                         : (isDigit(line_[pos_]) ? line_[pos_] - '0' : -1);
            if (digit < 0) break;
            if (!tooLarge) {
                value = value * base + digit;
                if (value > kLargestLiteral) tooLarge = true;
            }
            ++pos_;
        }
        const std::string written(line_.substr(start, pos_ - start));
        if (pos_ == digitsStart) return fail(start, "number '" + written + "' has no digits");
        if (pos_ < line_.size() && isWordChar(line_[pos_])) {
            size_t end = pos_;
            while (end < line_.size() && isWordChar(line_[end]))
                ++end;
            return fail(start,
                        "malformed number '" + std::string(line_.substr(start, end - start)) + "'");
        }
        if (tooLarge) return fail(start, "number " + written + " is far too large for any field");
        token.kind = TokenKind::Number;
        token.text = written;
        token.number = negative ? -value : value;
        return std::nullopt;
    }

    std::optional<LexError> quoted(Token &token) {
        const size_t start = pos_;
        ++pos_;
        std::string bytes;
        while (true) {
            if (pos_ >= line_.size()) return fail(start, "string is not closed by '\"'");
            const char c = line_[pos_];
            if (c == '"') {
                ++pos_;
                break;
            }
            if (c != '\\') {
                bytes.push_back(c);
                ++pos_;
                continue;
            }
            const size_t escapeAt = pos_;
            if (pos_ + 1 >= line_.size()) return fail(escapeAt, "string is not closed by '\"'");
            const char e = line_[pos_ + 1];
            pos_ += 2;
            switch (e) {
            case '\\':
                bytes.push_back('\\');
                break;
            case '"':
                bytes.push_back('"');
                break;
            case 'n':
                bytes.push_back('\n');
                break;
            case 'r':
                bytes.push_back('\r');
                break;
            case 't':
                bytes.push_back('\t');
                break;
            case '0':
                bytes.push_back('\0');
                break;
            case 'x': {
                const int high = pos_ < line_.size() ? hexDigit(line_[pos_]) : -1;
                const int low = pos_ + 1 < line_.size() ? hexDigit(line_[pos_ + 1]) : -1;
                if (high < 0 || low < 0)
                    return fail(escapeAt, "escape \\x needs two hexadecimal digits");
                bytes.push_back(static_cast<char>(high * 16 + low));
                pos_ += 2;
                break;
            }
            default:
                return fail(escapeAt, "unknown escape \\" +
                                          std::string(1, e >= ' ' && e < 127 ? e : '?') +
                                          " (use \\\\ \\\" \\n \\r \\t \\0 or \\xHH)");
            }
        }
        token.kind = TokenKind::String;
        token.text = std::string(line_.substr(start, pos_ - start));
        token.value = std::move(bytes);
        return std::nullopt;
    }

    std::optional<LexError> byteString(Token &token) {
        const size_t start = pos_;
        ++pos_;
        std::string bytes;
        int pending = -1;
        size_t pendingAt = 0;
        while (true) {
            if (pos_ >= line_.size()) return fail(start, "byte string is not closed by '>'");
            const char c = line_[pos_];
            if (c == '>') {
                if (pending >= 0)
                    return fail(pendingAt, "byte string has an odd number of hexadecimal digits");
                ++pos_;
                break;
            }
            if (isBlank(c)) {
                if (pending >= 0)
                    return fail(pendingAt, "a byte is two hexadecimal digits; this one has one");
                ++pos_;
                continue;
            }
            const int digit = hexDigit(c);
            if (digit < 0)
                return fail(pos_, "byte strings hold hexadecimal digits only, not " +
                                      describeByte(static_cast<unsigned char>(c)));
            if (pending < 0) {
                pending = digit;
                pendingAt = pos_;
            } else {
                bytes.push_back(static_cast<char>(pending * 16 + digit));
                pending = -1;
            }
            ++pos_;
        }
        token.kind = TokenKind::Bytes;
        token.text = std::string(line_.substr(start, pos_ - start));
        token.value = std::move(bytes);
        return std::nullopt;
    }

    std::string_view line_;
    size_t pos_ = 0;
};

} // namespace

LexResult lexLine(std::string_view line) { return Lexer(line).run(); }

} // namespace qvsdm::tools
