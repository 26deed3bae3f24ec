// Differences between two character or two paragraph formats.
//
// The comparison result looks at the records as the bytes they are on the
// wire, so the low byte of a multi-byte field decides before its high byte.
// The difference fields are computed in each field's own width and wrap in
// it.  Callers' formats are copied into locals first: the caller may pass
// unaligned or overlapping buffers, and a tab count outside 0..24 must never
// make the tab loop reach past the 24 slots.
#include "query/format_diff.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

// -1, 0 or 1: the sign of the first differing byte, bytes taken unsigned.
int16_t sdCompareBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? int16_t{-1} : int16_t{1};
    }
    return 0;
}

template <typename T> std::span<const uint8_t> sdBytesOf(const T &value) {
    return {reinterpret_cast<const uint8_t *>(&value), sizeof(T)};
}

int16_t sdSub16(int16_t a, int16_t b) { return static_cast<int16_t>(a - b); }
int8_t sdSub8(int8_t a, int8_t b) { return static_cast<int8_t>(a - b); }

} // namespace

int16_t sdDiffCharFormat(const SdCharFormat *a, const SdCharFormat *b, SdCharFormat *diff) {
    SdCharFormat left;
    SdCharFormat right;
    std::memcpy(&left, a, sizeof left);
    std::memcpy(&right, b, sizeof right);

    const int16_t result = sdCompareBytes(sdBytesOf(left), sdBytesOf(right));
    SdCharFormat out{};
    if (result != 0) {
        out.word102 = sdSub16(left.word102, right.word102);
        out.word103 = sdSub16(left.word103, right.word103);
        out.attributeBits = left.attributeBits ^ right.attributeBits;
        out.reserved = sdSub16(left.reserved, right.reserved);
        out.word106 = sdSub16(left.word106, right.word106);
        out.colour107 = left.colour107 - right.colour107;
        out.colour113 = left.colour113 - right.colour113;
        out.byte114 = sdSub8(left.byte114, right.byte114);
        out.byte115 = sdSub8(left.byte115, right.byte115);
    }
    std::memcpy(diff, &out, sizeof out);
    return result;
}

int16_t sdDiffParaFormat(SdParaFormat *a, SdParaFormat *b, SdParaFormat *diff) {
    SdParaFormat left;
    SdParaFormat right;
    std::memcpy(&left, a, sizeof left);
    std::memcpy(&right, b, sizeof right);

    const int16_t result = sdCompareBytes(sdBytesOf(left), sdBytesOf(right));
    if (result == 0) {
        const SdParaFormat zero{};
        std::memcpy(diff, &zero, sizeof zero);
        return 0;
    }

    // Fields the difference does not define keep what the caller's buffer held.
    SdParaFormat out;
    std::memcpy(&out, diff, sizeof out);

    out.word201 = sdSub16(left.word201, right.word201);
    out.word202 = sdSub16(left.word202, right.word202);
    out.word203 = sdSub16(left.word203, right.word203);
    out.word204 = sdSub16(left.word204, right.word204);
    out.word205 = sdSub16(left.word205, right.word205);
    out.word210 = sdSub16(left.word210, right.word210);
    out.word211 = sdSub16(left.word211, right.word211);
    out.word206 = sdSub16(left.word206, right.word206);
    for (size_t i = 0; i < sizeof out.bytes218; ++i) {
        out.bytes218[i] = sdSub8(left.bytes218[i], right.bytes218[i]);
    }
    out.word218b = sdSub16(left.word218b, right.word218b);
    out.tabCount = sdSub16(left.tabCount, right.tabCount);

    // Slots between a format's own count and the larger count are cleared in
    // that format, so a stop only one side uses shows as itself (or negated).
    const int32_t larger = std::max<int32_t>(left.tabCount, right.tabCount);
    const int32_t slots = std::clamp<int32_t>(larger, 0, SD_MAX_TAB_STOPS);
    for (int32_t i = 0; i < slots; ++i) {
        if (i >= left.tabCount) left.tabs[i] = SdTabStop{};
        if (i >= right.tabCount) right.tabs[i] = SdTabStop{};
        const SdTabStop leftStop = left.tabs[i];
        const SdTabStop rightStop = right.tabs[i];
        SdTabStop outStop;
        outStop.position = sdSub16(leftStop.position, rightStop.position);
        outStop.tabWord = sdSub16(leftStop.tabWord, rightStop.tabWord);
        outStop.tabByteA = sdSub8(leftStop.tabByteA, rightStop.tabByteA);
        outStop.tabByteB = sdSub8(leftStop.tabByteB, rightStop.tabByteB);
        out.tabs[i] = outStop;
    }

    std::memcpy(a, &left, sizeof left);
    std::memcpy(b, &right, sizeof right);
    std::memcpy(diff, &out, sizeof out);
    return result;
}
