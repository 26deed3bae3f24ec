// Spelling of the temporary file names the kernel makes.
#include "platform/win32/temp_names.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kExtension[] = ".TMP";
constexpr size_t kExtensionLength = sizeof kExtension - 1;
constexpr size_t kDigits = 4;
// The kernel takes at most this many characters of a prefix.
constexpr size_t kPrefixUsed = 3;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

bool sdTempNameSpelling(const char *made, size_t prefixLength, char (&spelled)[kSdTempNameBytes]) {
    const size_t length = strnlen(made, kSdTempNameBytes);
    if (length >= kSdTempNameBytes || length < kExtensionLength)
        return false;
    const size_t stem = length - kExtensionLength;
    for (size_t i = 0; i < kExtensionLength; ++i) {
        if (upperAscii(made[stem + i]) != kExtension[i])
            return false;
    }
    size_t fileStart = stem;
    while (fileStart > 0 && made[fileStart - 1] != '\\' && made[fileStart - 1] != '/')
        --fileStart;
    const size_t digitsStart = fileStart + std::min(prefixLength, kPrefixUsed);
    if (digitsStart >= stem || stem - digitsStart > kDigits)
        return false;
    for (size_t i = digitsStart; i < stem; ++i) {
        if (!isHexDigit(made[i]))
            return false;
    }
    const size_t digits = stem - digitsStart;
    const size_t missing = kDigits - digits;
    if (digitsStart + kDigits + sizeof kExtension > kSdTempNameBytes)
        return false;

    std::memcpy(spelled, made, digitsStart);
    std::memset(spelled + digitsStart, '0', missing);
    for (size_t i = 0; i < digits; ++i)
        spelled[digitsStart + missing + i] = upperAscii(made[digitsStart + i]);
    std::memcpy(spelled + digitsStart + kDigits, kExtension, sizeof kExtension);
    return true;
}
