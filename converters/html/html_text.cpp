#include "html/html_text.h"

#include "common/record_convention.h"

#include <array>
#include <charconv>

#include "common/utf8.h"

namespace qvsdm::html {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

using utf8::isContinuation;
using utf8::secondByteFits;
using utf8::sequenceLength;

constexpr bool isNonCharacter(uint32_t cp) {
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

constexpr std::array<bool, 128> kIdSafe = [] {
    std::array<bool, 128> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    table['-'] = table['.'] = true;
    return table;
}();

constexpr char kHex[] = "0123456789ABCDEF";

// Printable ASCII, which text copies as it is (1), and of it the bytes markup
// escapes (2): a run of plain bytes is skipped with one table read a byte.
constexpr std::array<uint8_t, 256> kPrintable = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c) table[static_cast<size_t>(c)] = 1;
    for (char c : {'&', '<', '>', '"', '\''}) table[static_cast<uint8_t>(c)] = 2;
    return table;
}();

} // namespace

namespace {

void appendRepaired(std::string &out, std::string_view text, bool escapeMarkup, bool keepTab) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    size_t size = text.size();
    size_t i = 0;
    size_t plainStart = 0;
    auto flushPlain = [&](size_t end) {
        if (end > plainStart) out.append(text.data() + plainStart, end - plainStart);
    };
    const uint8_t copied = escapeMarkup ? 1 : 2; // the highest class copied as it is
    while (i < size) {
        while (i < size && kPrintable[bytes[i]] - 1u < copied) ++i;
        if (i == size) break;
        uint8_t byte = bytes[i];
        if (byte >= 0x20 && byte < 0x7F) {
            const char *reference = nullptr;
            if (escapeMarkup) switch (byte) {
            case '&': reference = "&amp;"; break;
            case '<': reference = "&lt;"; break;
            case '>': reference = "&gt;"; break;
            case '"': reference = "&quot;"; break;
            case '\'': reference = "&#39;"; break;
            default: break;
            }
            if (reference) {
                flushPlain(i);
                out.append(reference);
                plainStart = i + 1;
            }
            ++i;
            continue;
        }
        if (byte < 0x80) {
            if (byte == '\t' && keepTab) {
                ++i;
                continue;
            }
            flushPlain(i);
            out.append(kReplacement);
            plainStart = ++i;
            continue;
        }
        int length = sequenceLength(byte);
        bool valid = utf8::validSequenceAt(text, i) > 0;
        if (valid) {
            uint32_t cp = utf8::decodeAt(text, i, length);
            if (cp <= 0x9F || isNonCharacter(cp)) valid = false; // C1 controls
        }
        if (!valid) {
            flushPlain(i);
            out.append(kReplacement);
            // One replacement for the lead and the continuation bytes that
            // fitted it so far; a byte that did not fit starts afresh.
            size_t consumed = 1;
            if (length > 1 && i + 1 < size && secondByteFits(byte, bytes[i + 1])) {
                consumed = 2;
                while (consumed < static_cast<size_t>(length) && i + consumed < size &&
                       isContinuation(bytes[i + consumed]))
                    ++consumed;
            }
            i += consumed;
            plainStart = i;
            continue;
        }
        i += static_cast<size_t>(length);
    }
    flushPlain(size);
}

} // namespace

void appendEscaped(std::string &out, std::string_view text, bool keepTab) {
    appendRepaired(out, text, true, keepTab);
}

void appendValidUtf8(std::string &out, std::string_view text) {
    appendRepaired(out, text, false, false);
}

size_t completePrefixLength(std::string_view bytes) {
    size_t size = bytes.size();
    size_t back = 0;
    while (back < 3 && back < size) {
        auto byte = static_cast<uint8_t>(bytes[size - 1 - back]);
        if (!isContinuation(byte)) {
            int length = sequenceLength(byte);
            if (length > 1 && static_cast<size_t>(length) > back + 1) return size - 1 - back;
            return size;
        }
        ++back;
    }
    return size;
}

std::string safeHref(std::string_view target) {
    while (!target.empty() && target.front() == ' ') target.remove_prefix(1);
    while (!target.empty() && target.back() == ' ') target.remove_suffix(1);
    if (target.empty()) return {};
    for (char c : target) {
        auto byte = static_cast<uint8_t>(c);
        // Browsers strip tabs and newlines inside a URL ("java\tscript:"),
        // and other controls have no place in one.
        if (byte < 0x20 || byte == 0x7F) return {};
    }
    if (target.front() == '#') return "#" + safeId(target.substr(1));
    size_t end = target.find_first_of(":/?#");
    if (end != std::string_view::npos && target[end] == ':') {
        std::string scheme;
        for (char c : target.substr(0, end))
            scheme += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
        if (scheme != "http" && scheme != "https" && scheme != "mailto") return {};
    }
    return std::string(target);
}

std::string safeId(std::string_view name) {
    std::string id;
    id.reserve(name.size() + 3);
    for (char c : name) {
        auto byte = static_cast<uint8_t>(c);
        if (c == '_') {
            id += "__"; // so that "_XX" below stays the only reading of '_'
        } else if (byte < 128 && kIdSafe[byte]) {
            id += c;
        } else {
            id += '_';
            id += kHex[byte >> 4];
            id += kHex[byte & 15];
        }
    }
    bool reserved = id.empty() || id.starts_with("fn") || id.starts_with("en") ||
                    id.starts_with("bm_");
    if (reserved) id.insert(0, "bm_");
    return id;
}

bool appendCssFontName(std::string &out, std::string_view name, char quote) {
    size_t start = out.size();
    out += quote;
    size_t kept = 0;
    for (char c : name) {
        auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        switch (c) {
        case '"': case '\'': case '\\': case '<': case '>':
        case '{': case '}': case ';': case '/': case '*': case '&':
            continue;
        default:
            break;
        }
        out += c;
        ++kept;
    }
    if (kept == 0) {
        out.resize(start);
        return false;
    }
    // The name so far went in unrepaired: write it again through the
    // UTF-8 repair (it holds nothing the repair would change but broken
    // sequences).
    std::string keptName = out.substr(start + 1);
    out.resize(start + 1);
    appendValidUtf8(out, keptName);
    out += quote;
    return true;
}

void appendCssCommentText(std::string &out, std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F || c == '*' || c == '<' || c == '>')
            cleaned += '_';
        else
            cleaned += c;
    }
    appendValidUtf8(out, cleaned);
}

void Base64Stream::feed(std::string &out, const uint8_t *data, size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    while (heldCount_ > 0 && heldCount_ < 3 && i < length) {
        if (heldCount_ == 2) {
            uint32_t triple = (uint32_t{held_[0]} << 16) | (uint32_t{held_[1]} << 8) | data[i++];
            out += kAlphabet[(triple >> 18) & 63];
            out += kAlphabet[(triple >> 12) & 63];
            out += kAlphabet[(triple >> 6) & 63];
            out += kAlphabet[triple & 63];
            heldCount_ = 0;
        } else {
            held_[heldCount_++] = data[i++];
        }
    }
    size_t whole = (length - i) / 3 * 3;
    size_t base = out.size();
    out.resize(base + whole / 3 * 4);
    char *dst = out.data() + base;
    for (size_t end = i + whole; i < end; i += 3) {
        uint32_t triple = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        *dst++ = kAlphabet[(triple >> 18) & 63];
        *dst++ = kAlphabet[(triple >> 12) & 63];
        *dst++ = kAlphabet[(triple >> 6) & 63];
        *dst++ = kAlphabet[triple & 63];
    }
    while (i < length) held_[heldCount_++] = data[i++];
}

void Base64Stream::finish(std::string &out) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (heldCount_ == 1) {
        uint32_t v = uint32_t{held_[0]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (heldCount_ == 2) {
        uint32_t v = (uint32_t{held_[0]} << 16) | (uint32_t{held_[1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    heldCount_ = 0;
}

void appendInt(std::string &out, int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendPoints(std::string &out, int32_t twips) {
    int64_t hundredths = int64_t{twips} * 100 / convention::kTwipsPerPoint; // exact: 100 is a multiple
    if (hundredths < 0) {
        out += '-';
        hundredths = -hundredths;
    }
    appendInt(out, hundredths / 100);
    int64_t fraction = hundredths % 100;
    if (fraction != 0) {
        out += '.';
        out += static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
    }
    out += "pt";
}

void appendColour(std::string &out, uint32_t rgb) {
    out += '#';
    for (int shift = 20; shift >= 0; shift -= 4) out += static_cast<char>(kHex[(rgb >> shift) & 15] | 0x20);
}

} // namespace qvsdm::html
