// Splits RTF into tokens, reading the input through one fixed buffer: braces,
// control words with their parameter, control symbols, \'hh bytes and runs
// of plain text that point into the buffer.  No allocation per token.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/byte_io.h"

namespace qvsdm::rtf {

enum class TokenKind : uint8_t {
    GroupOpen,
    GroupClose,
    ControlWord,   // name, hasParameter, parameter
    ControlSymbol, // symbol
    HexByte,       // byte (from \'hh)
    Text,          // text: plain bytes, valid until the next call
    End,           // the input ended
    ReadError,     // the source failed
};

struct Token {
    TokenKind kind = TokenKind::End;
    bool hasParameter = false;
    char symbol = 0;
    uint8_t byte = 0;
    int32_t parameter = 0;
    std::string_view name; // control word letters (at most 32), valid until the next call
    std::string_view text;
    uint64_t offset = 0;   // where the token starts in the input
};

class Lexer {
public:
    static constexpr size_t kBufferSize = 64 * 1024;
    static constexpr size_t kMaxWordLength = 32; // longer names are cut (and still consumed)
    // Parameters are clamped to this range, whatever digits the input has.
    static constexpr int64_t kParameterLimit = 2'000'000'000;

    explicit Lexer(io::ByteSource &source) : source_(source) {}

    Token next();
    // Reads up to out.size() raw bytes (for \bin); returns how many were
    // there before the input ended.
    size_t readRaw(uint8_t *out, size_t count);
    // Drops up to count raw bytes; returns how many were there.
    uint64_t skipRaw(uint64_t count);
    // Skips leading whitespace and a UTF-8 byte-order mark; true when the
    // input then starts with "{\rtf" or, as a fragment, "{" and a whole
    // control word.
    bool checkSignature();

    uint64_t offset() const { return base_ + position_; }
    bool readFailed() const { return failed_; }
    // True when the input passed checkSignature as a fragment, without "{\rtf".
    bool headerless() const { return headerless_; }
    // Hex digits that were not: \'hh with bad digits.
    uint64_t badHexCount() const { return badHex_; }

    // From now on the bytes consumed are also appended to sink, up to limit
    // bytes; stopCapture ends that and tells whether all of them fitted.
    void startCapture(std::string &sink, size_t limit);
    bool stopCapture();

private:
    bool fill(); // false at the end or on a read error
    int peekByte() {
        if (position_ == length_ && !fill()) return -1;
        return buffer_[position_];
    }

    void captureUpTo(size_t end);
    // Reads the control word at position_ (after its backslash) when it
    // ends inside the buffer; false, having read nothing, when it may not.
    bool wordInBuffer(Token &token);

    io::ByteSource &source_;
    std::string *capture_ = nullptr;
    size_t captureFrom_ = 0;
    size_t captureLimit_ = 0;
    bool captureOverflow_ = false;
    // Left unset: only the bytes a read filled are looked at, and a small
    // document should not pay for clearing 64 KiB.
    std::array<uint8_t, kBufferSize> buffer_;
    std::array<char, kMaxWordLength> word_{};
    size_t position_ = 0;
    size_t length_ = 0;
    uint64_t base_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool headerless_ = false;
    uint64_t badHex_ = 0;
};

} // namespace qvsdm::rtf
