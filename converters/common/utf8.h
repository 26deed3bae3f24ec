// UTF-8 checks every converter half can share: whether bytes are well-formed
// UTF-8, and where to cut a text so no character is split in two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvsdm::utf8 {

// Bytes of the sequence a lead byte starts; 0 for a byte that cannot start
// one (continuation bytes, C0, C1, F5-FF).
constexpr size_t sequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

constexpr bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Whether the second byte of a sequence fits its lead: this narrower range
// is what refuses overlong forms, surrogates and values beyond U+10FFFF.
constexpr bool secondByteFits(uint8_t lead, uint8_t second) {
    switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return isContinuation(second);
    }
}

// The length of the well-formed sequence at the start of text; 0 when the
// text is empty or does not start with one.
constexpr size_t validSequenceAt(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<uint8_t>(text[0]);
    const size_t length = sequenceLength(lead);
    if (length <= 1 || text.size() < length) return length == 1 ? 1 : 0;
    if (!secondByteFits(lead, static_cast<uint8_t>(text[1]))) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (!isContinuation(static_cast<uint8_t>(text[k]))) return 0;
    }
    return length;
}

// True when text is well-formed UTF-8: no stray continuation bytes, no cut
// sequences, no overlong forms, surrogates or values beyond U+10FFFF.
constexpr bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const size_t length = validSequenceAt(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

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
        if (sequenceLength(byte) > back) return text.substr(0, maxBytes - back);
        break;
    }
    return text.substr(0, maxBytes);
}

} // namespace qvsdm::utf8
