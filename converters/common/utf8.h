// UTF-8 as the converter halves check it: well-formed sequences only (no
// overlong forms, no surrogates, nothing beyond U+10FFFF), byte by byte, so
// every half agrees on what is valid; and where to cut a text so that no
// character is split in two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvsdm::utf8 {

constexpr bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the sequence a lead byte starts, 0 for a byte that cannot lead
// (a continuation byte, 0xC0, 0xC1, 0xF5 and above).
constexpr int sequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The range the second byte must lie in after this lead: the ranges that
// refuse overlong forms (E0, F0), surrogates (ED) and values beyond
// U+10FFFF (F4).
constexpr bool secondByteFits(uint8_t lead, uint8_t second) {
    switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return isContinuation(second);
    }
}

// The length of the well-formed sequence at bytes[at], 0 when none starts
// there (including one cut short by the end of bytes).
constexpr int validSequenceAt(std::string_view bytes, size_t at) {
    const auto lead = static_cast<uint8_t>(bytes[at]);
    const int length = sequenceLength(lead);
    if (length <= 1) return length;
    if (bytes.size() - at < static_cast<size_t>(length)) return 0;
    if (!secondByteFits(lead, static_cast<uint8_t>(bytes[at + 1]))) return 0;
    for (int k = 2; k < length; ++k)
        if (!isContinuation(static_cast<uint8_t>(bytes[at + static_cast<size_t>(k)]))) return 0;
    return length;
}

// The length of the well-formed sequence at the start of text; 0 when the
// text is empty or does not start with one.
constexpr size_t validSequenceAt(std::string_view text) {
    if (text.empty()) return 0;
    return static_cast<size_t>(validSequenceAt(text, 0));
}

// The code point of the well-formed sequence of the given length at bytes[at].
constexpr uint32_t decodeAt(std::string_view bytes, size_t at, int length) {
    uint32_t cp = static_cast<uint8_t>(bytes[at]) & (0xFFu >> (length == 1 ? 1 : length + 1));
    for (int k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<uint8_t>(bytes[at + static_cast<size_t>(k)]) & 0x3Fu);
    return cp;
}

// True when the bytes are well-formed UTF-8: no stray continuation bytes,
// no cut sequences, no overlong forms, surrogates or values beyond U+10FFFF.
constexpr bool isValid(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const int length = validSequenceAt(bytes, at);
        if (length == 0) return false;
        at += static_cast<size_t>(length);
    }
    return true;
}

constexpr bool isValidUtf8(std::string_view text) { return isValid(text); }

// The longest start of text of at most maxBytes bytes that ends between two
// characters: a sequence the limit would split is left out whole.  Bytes
// that are no UTF-8 are kept as they are, one at a time.
constexpr std::string_view cutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    if (!isContinuation(static_cast<uint8_t>(text[maxBytes]))) return text.substr(0, maxBytes);
    // The first byte left out continues a sequence: find the lead it belongs to.
    for (size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
        const auto byte = static_cast<uint8_t>(text[maxBytes - back]);
        if (isContinuation(byte)) continue;
        if (static_cast<size_t>(sequenceLength(byte)) > back) return text.substr(0, maxBytes - back);
        break;
    }
    return text.substr(0, maxBytes);
}

// Copies text into a fixed field of fieldSize bytes, NUL-terminated, cut at
// a character boundary (bytes that are no UTF-8 are cut where the field
// ends); returns the bytes copied.
inline size_t copyUtf8(std::string_view text, char *field, size_t fieldSize) {
    if (fieldSize == 0) return 0;
    size_t n = text.size();
    if (n > fieldSize - 1) {
        n = fieldSize - 1;
        while (n > 0 && isContinuation(static_cast<uint8_t>(text[n]))) --n;
        if (n == 0) n = fieldSize - 1; // no character boundary: not UTF-8 anyway
    }
    for (size_t i = 0; i < n; ++i) field[i] = text[i];
    field[n] = '\0';
    return n;
}

static_assert(isValid("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
static_assert(!isValid("\xC0\xAF") && !isValid("\xE0\x80\xAF") && !isValid("\xF0\x80\x80\xAF"));
static_assert(!isValid("\xED\xA0\x80") && !isValid("\xF4\x90\x80\x80") && !isValid("\xE2\x82"));
static_assert(cutUtf8("a\xC3\xA9", 2) == "a" && cutUtf8("ab", 1) == "a");

} // namespace qvsdm::utf8
