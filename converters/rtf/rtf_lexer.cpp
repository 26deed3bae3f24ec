#include "rtf/rtf_lexer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace qvsdm::rtf {
namespace {
// ASCII letters, by byte: a control word's name is scanned with one table
// read a byte.
constexpr std::array<bool, 256> kLetters = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
    return table;
}();
bool isLetter(int c) { return c >= 0 && kLetters[static_cast<size_t>(c)]; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes that end a run of text.
constexpr bool endsText(uint8_t c) {
    return c == '\\' || c == '{' || c == '}' || c == '\r' || c == '\n';
}

// The high bit of each zero byte of x, and maybe of bytes above the first
// zero one: the lowest bit set is exactly the first zero byte.
constexpr uint64_t zeroBytes(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    return (x - kOnes) & ~x & kHighs;
}

// Where the text run from `from` ends, before `to` at the latest: eight
// bytes at a time, then byte by byte.
size_t endOfText(const uint8_t *data, size_t from, size_t to) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101u;
        while (to - from >= 8) {
            uint64_t word;
            std::memcpy(&word, data + from, sizeof word);
            const uint64_t hits = zeroBytes(word ^ (kOnes * '\\')) | zeroBytes(word ^ (kOnes * '{')) |
                                  zeroBytes(word ^ (kOnes * '}')) | zeroBytes(word ^ (kOnes * '\r')) |
                                  zeroBytes(word ^ (kOnes * '\n'));
            if (hits != 0) return from + static_cast<size_t>(std::countr_zero(hits) / 8);
            from += 8;
        }
    }
    while (from < to && !endsText(data[from])) ++from;
    return from;
}

// Adds a parameter's digit, saturating at the lexer's limit.
int64_t addDigit(int64_t value, int digit) {
    return value < Lexer::kParameterLimit ? value * 10 + digit : value;
}
} // namespace

bool Lexer::wordInBuffer(Token &token) {
    const uint8_t *data = buffer_.data();
    // A local copy: stores through the byte pointer could alias the member.
    const size_t length = length_;
    size_t at = position_;
    while (at < length && kLetters[data[at]]) ++at;
    const size_t nameEnd = at;
    if (at == length) return false;
    bool negative = false;
    bool hyphenOnly = false;
    if (data[at] == '-') {
        if (++at == length) return false;
        negative = isDigit(data[at]);
        hyphenOnly = !negative;
    }
    int64_t value = 0;
    bool hasParameter = false;
    if (!hyphenOnly && isDigit(data[at])) {
        while (at < length && isDigit(data[at])) value = addDigit(value, data[at++] - '0');
        if (at == length) return false;
        hasParameter = true;
    }
    if (data[at] == ' ') ++at; // the delimiting space belongs to the word
    token.kind = TokenKind::ControlWord;
    token.name = std::string_view(reinterpret_cast<const char *>(data + position_),
                                  std::min(nameEnd - position_, kMaxWordLength));
    if (hasParameter) {
        if (value > kParameterLimit) value = kParameterLimit;
        token.hasParameter = true;
        token.parameter = static_cast<int32_t>(negative ? -value : value);
    }
    position_ = at;
    return true;
}

void Lexer::captureUpTo(size_t end) {
    if (capture_ == nullptr || end <= captureFrom_) return;
    size_t n = end - captureFrom_;
    if (capture_->size() + n > captureLimit_) {
        captureOverflow_ = true;
        n = captureLimit_ > capture_->size() ? captureLimit_ - capture_->size() : 0;
    }
    capture_->append(reinterpret_cast<const char *>(buffer_.data() + captureFrom_), n);
    captureFrom_ = end;
}

void Lexer::startCapture(std::string &sink, size_t limit) {
    capture_ = &sink;
    captureFrom_ = position_;
    captureLimit_ = limit;
    captureOverflow_ = false;
}

bool Lexer::stopCapture() {
    captureUpTo(position_);
    capture_ = nullptr;
    return !captureOverflow_;
}

bool Lexer::fill() {
    if (ended_) return false;
    captureUpTo(length_);
    captureFrom_ = 0;
    base_ += length_;
    position_ = 0;
    length_ = 0;
    const std::ptrdiff_t got = source_.read(std::span<uint8_t>(buffer_.data(), buffer_.size()));
    if (got < 0) {
        failed_ = true;
        ended_ = true;
        return false;
    }
    if (got == 0) {
        ended_ = true;
        return false;
    }
    length_ = static_cast<size_t>(got);
    return true;
}

bool Lexer::checkSignature() {
    // A UTF-8 byte-order mark, then whitespace.
    if (peekByte() == 0xEF) {
        ++position_;
        if (peekByte() != 0xBB) return false;
        ++position_;
        if (peekByte() != 0xBF) return false;
        ++position_;
    }
    for (int c = peekByte(); c == ' ' || c == '\t' || c == '\r' || c == '\n'; c = peekByte())
        ++position_;
    // The start is checked without consuming it: the lexer reads it as usual.
    // Besides "{\rtf", a fragment that opens a group with a whole control
    // word ("{\pard ...", as programs emit parts of documents) is read as
    // RTF too; a cut-off "{\rt" is not.
    static constexpr size_t kLookahead = 40;
    if (peekByte() < 0) return false;
    // The bytes looked at may straddle the buffer's end: compact first.
    if (length_ - position_ < kLookahead && !ended_) {
        const size_t rest = length_ - position_;
        std::memmove(buffer_.data(), buffer_.data() + position_, rest);
        base_ += position_;
        position_ = 0;
        length_ = rest;
        while (length_ < kLookahead) {
            const std::ptrdiff_t got = source_.read(
                std::span<uint8_t>(buffer_.data() + length_, buffer_.size() - length_));
            if (got < 0) {
                failed_ = true;
                ended_ = true;
                return false;
            }
            if (got == 0) {
                ended_ = true;
                break;
            }
            length_ += static_cast<size_t>(got);
        }
    }
    const uint8_t *start = buffer_.data() + position_;
    const size_t available = length_ - position_;
    if (available < 5 || start[0] != '{' || start[1] != '\\') return false;
    if (std::memcmp(start, "{\\rtf", 5) == 0) return true;
    size_t letters = 0;
    while (2 + letters < available && isLetter(start[2 + letters])) ++letters;
    headerless_ = letters > 0 && 2 + letters < available;
    return headerless_;
}

Token Lexer::next() {
    Token token;
    for (;;) {
        if (position_ == length_ && !fill()) {
            token.kind = failed_ ? TokenKind::ReadError : TokenKind::End;
            token.offset = offset();
            return token;
        }
        const uint8_t c = buffer_[position_];
        token.offset = offset();
        if (c == '{') {
            ++position_;
            token.kind = TokenKind::GroupOpen;
            return token;
        }
        if (c == '}') {
            ++position_;
            token.kind = TokenKind::GroupClose;
            return token;
        }
        if (c == '\r' || c == '\n') { // line ends are not text in RTF
            ++position_;
            continue;
        }
        if (c != '\\') {
            // A run of plain bytes, up to the next special byte or the
            // buffer's end.
            const size_t start = position_;
            const size_t end = endOfText(buffer_.data(), start + 1, length_);
            position_ = end;
            token.kind = TokenKind::Text;
            token.text = std::string_view(reinterpret_cast<const char *>(buffer_.data() + start),
                                          end - start);
            return token;
        }
        ++position_; // the backslash
        int d = peekByte();
        if (d < 0) { // a backslash at the very end: nothing
            token.kind = failed_ ? TokenKind::ReadError : TokenKind::End;
            return token;
        }
        if (isLetter(d)) {
            // The whole word in the buffer (nearly always): read it there.
            if (wordInBuffer(token)) return token;
            size_t length = 0;
            while (d >= 0 && isLetter(d)) {
                if (length < kMaxWordLength) word_[length++] = static_cast<char>(d);
                ++position_;
                d = peekByte();
            }
            token.kind = TokenKind::ControlWord;
            token.name = std::string_view(word_.data(), length);
            bool negative = false;
            if (d == '-') {
                ++position_;
                d = peekByte();
                if (isDigit(d)) {
                    negative = true;
                } else {
                    // "\word-" without digits: the hyphen belongs to the
                    // word, as word processors read it, and so does one
                    // space after it.
                    if (d == ' ') ++position_;
                    return token;
                }
            }
            if (d >= 0 && isDigit(d)) {
                int64_t value = 0;
                while (d >= 0 && isDigit(d)) {
                    value = addDigit(value, d - '0');
                    ++position_;
                    d = peekByte();
                }
                if (value > kParameterLimit) value = kParameterLimit;
                token.hasParameter = true;
                token.parameter = static_cast<int32_t>(negative ? -value : value);
            }
            if (d == ' ') ++position_; // the delimiting space belongs to the word
            return token;
        }
        ++position_;
        if (d == '\'') {
            const int high = peekByte();
            if (high < 0) continue;
            const int h = hexValue(high);
            if (h < 0) {
                ++badHex_;
                continue;
            }
            ++position_;
            const int low = peekByte();
            const int l = low < 0 ? -1 : hexValue(low);
            if (l < 0) {
                ++badHex_;
                continue;
            }
            ++position_;
            token.kind = TokenKind::HexByte;
            token.byte = static_cast<uint8_t>(h * 16 + l);
            return token;
        }
        if (d == '\r' || d == '\n') { // a backslash before a line end is \par
            token.kind = TokenKind::ControlWord;
            token.name = "par";
            return token;
        }
        token.kind = TokenKind::ControlSymbol;
        token.symbol = static_cast<char>(d);
        return token;
    }
}

size_t Lexer::readRaw(uint8_t *out, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (position_ == length_ && !fill()) break;
        size_t n = length_ - position_;
        if (n > count - done) n = count - done;
        std::memcpy(out + done, buffer_.data() + position_, n);
        position_ += n;
        done += n;
    }
    return done;
}

uint64_t Lexer::skipRaw(uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        if (position_ == length_ && !fill()) break;
        uint64_t n = length_ - position_;
        if (n > count - done) n = count - done;
        position_ += static_cast<size_t>(n);
        done += n;
    }
    return done;
}

} // namespace qvsdm::rtf
