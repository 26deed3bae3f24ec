// Writing bytes back in the forms the text formats read: quoted strings
// with escapes, hexadecimal byte strings, JSON strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvsdm::tools {

// "..." with \\ \" \n \r \t \0 and \xHH for every other byte outside 32..126.
std::string quoteBytes(std::string_view bytes);
// <0a1b...> in lower case; empty input gives <>.
std::string hexBytes(std::string_view bytes);
// Plain hex pairs without brackets.
std::string hexPairs(std::string_view bytes);
// A JSON string literal; bytes 128..255 become \u0080..\u00ff, so any bytes
// survive and the output stays ASCII.
std::string jsonString(std::string_view bytes);
// 'x' for a printable byte, otherwise the byte in hexadecimal, for messages.
std::string describeByte(unsigned char byte);

} // namespace qvsdm::tools
