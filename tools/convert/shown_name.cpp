#include "convert/shown_name.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace qvsdm::convert {
namespace {

// The code point of the UTF-8 sequence at text[at] and its length, or
// nothing when the bytes there are no well-formed sequence (overlong forms,
// surrogates and values beyond U+10FFFF included).
struct Decoded {
    char32_t code;
    size_t length;
};
std::optional<Decoded> decodeUtf8(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return Decoded{code, length};
}

// Characters that change how the line around them reads.
bool isDeceptive(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) ||      // C1 controls (NEL among them)
           code == 0x2028 || code == 0x2029 ||     // line and paragraph separators
           (code >= 0x200E && code <= 0x200F) ||   // direction marks
           (code >= 0x202A && code <= 0x202E) ||   // embeddings and overrides
           (code >= 0x2066 && code <= 0x2069) ||   // isolates
           code == 0xFEFF;                         // an invisible byte-order mark
}

bool isPlain(std::string_view name) {
    for (size_t at = 0; at < name.size();) {
        const auto decoded = decodeUtf8(name, at);
        if (!decoded) return false;
        const char32_t code = decoded->code;
        if (code < 0x20 || code == 0x7F || code == '\'' || code == '\\' || isDeceptive(code))
            return false;
        at += decoded->length;
    }
    return true;
}

} // namespace

std::string shownName(std::string_view name) {
    if (isPlain(name)) return std::string(name);
    std::string out = "'";
    char escape[16];
    for (size_t at = 0; at < name.size();) {
        const auto decoded = decodeUtf8(name, at);
        if (!decoded) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<uint8_t>(name[at]));
            out += escape;
            ++at;
            continue;
        }
        const char32_t code = decoded->code;
        switch (code) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        default:
            if (code < 0x20 || code == 0x7F) {
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(code));
                out += escape;
            } else if (isDeceptive(code)) {
                std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(code));
                out += escape;
            } else {
                out.append(name.substr(at, decoded->length));
            }
        }
        at += decoded->length;
    }
    return out + "'";
}

} // namespace qvsdm::convert
