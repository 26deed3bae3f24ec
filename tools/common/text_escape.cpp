#include "common/text_escape.h"

namespace qvsdm::tools {
namespace {
const char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string &out, unsigned char byte) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 15]);
}
} // namespace

std::string quoteBytes(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (byte >= 32 && byte < 127) {
                out.push_back(c);
            } else {
                out += "\\x";
                appendHex(out, byte);
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string hexPairs(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes)
        appendHex(out, static_cast<unsigned char>(c));
    return out;
}

std::string hexBytes(std::string_view bytes) { return "<" + hexPairs(bytes) + ">"; }

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 32 && byte < 127) {
            out.push_back(c);
        } else {
            out += "\\u00";
            appendHex(out, byte);
        }
    }
    out.push_back('"');
    return out;
}

std::string describeByte(unsigned char byte) {
    if (byte > 32 && byte < 127) return std::string("'") + static_cast<char>(byte) + "'";
    std::string out = "byte 0x";
    appendHex(out, byte);
    return out;
}

} // namespace qvsdm::tools
