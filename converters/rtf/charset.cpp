#include "rtf/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

namespace qvsdm::rtf {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ------------------------------------------------------------ charsets

struct CharsetCodePage {
    int charset;
    int codePage;
};

// RTF 1.9.1's \fcharset values.  The Mac charsets name the Mac code pages
// that go with them; 1 (default) and 2 (symbol) name none.
constexpr std::array<CharsetCodePage, 35> kCharsetCodePages{{
    {0, 1252},   {1, 0},      {2, 0},      {77, 10000}, {78, 10001}, {79, 10003},
    {80, 10008}, {81, 10002}, {82, 10003}, {83, 10005}, {84, 10004}, {85, 10006},
    {86, 10081}, {87, 10021}, {88, 10029}, {89, 10007}, {128, 932},  {129, 949},
    {130, 1361}, {134, 936},  {136, 950},  {161, 1253}, {162, 1254}, {163, 1258},
    {177, 1255}, {178, 1256}, {179, 1256}, {180, 1256}, {181, 1255}, {186, 1257},
    {204, 1251}, {222, 874},  {238, 1250}, {254, 437},  {255, 850},
}};

// ------------------------------------------------------------ code pages

enum class Layout : uint8_t {
    SingleByte,
    ShiftJis, // lead 81-9F E0-FC, trail 40-7E 80-FC
    Gbk,      // lead 81-FE, trail 40-7E 80-FE
    Uhc,      // lead 81-FE, trail 41-5A 61-7A 81-FE
    Big5,     // lead 81-FE, trail 40-7E A1-FE
    Johab,    // lead 84-D3 D8-DE E0-F9, trail 31-7E 81-FE
    Utf8,     // lead C2-F4, continuations 80-BF; checked here, not by iconv
};

// ------------------------------------------------------------ Mac pages

// The Mac pages glibc's iconv has no converter for, from the Unicode
// consortium's published Apple mappings.  Apple's transcoding hints (private
// use characters that only steer a round trip back to the Mac page) are
// left out; its placeholders for unassigned bytes read as U+FFFD.  Bytes
// 00-7F are ASCII on all of them.
// Mac Greek (code page 10006), bytes 80-FF.
constexpr std::array<char16_t, 128> kMacGreekHigh{
    0x00C4, 0x00B9, 0x00B2, 0x00C9, 0x00B3, 0x00D6, 0x00DC, 0x0385, // 80-87
    0x00E0, 0x00E2, 0x00E4, 0x0384, 0x00A8, 0x00E7, 0x00E9, 0x00E8, // 88-8F
    0x00EA, 0x00EB, 0x00A3, 0x2122, 0x00EE, 0x00EF, 0x2022, 0x00BD, // 90-97
    0x2030, 0x00F4, 0x00F6, 0x00A6, 0x20AC, 0x00F9, 0x00FB, 0x00FC, // 98-9F
    0x2020, 0x0393, 0x0394, 0x0398, 0x039B, 0x039E, 0x03A0, 0x00DF, // A0-A7
    0x00AE, 0x00A9, 0x03A3, 0x03AA, 0x00A7, 0x2260, 0x00B0, 0x00B7, // A8-AF
    0x0391, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x0392, 0x0395, 0x0396, // B0-B7
    0x0397, 0x0399, 0x039A, 0x039C, 0x03A6, 0x03AB, 0x03A8, 0x03A9, // B8-BF
    0x03AC, 0x039D, 0x00AC, 0x039F, 0x03A1, 0x2248, 0x03A4, 0x00AB, // C0-C7
    0x00BB, 0x2026, 0x00A0, 0x03A5, 0x03A7, 0x0386, 0x0388, 0x0153, // C8-CF
    0x2013, 0x2015, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x0389, // D0-D7
    0x038A, 0x038C, 0x038E, 0x03AD, 0x03AE, 0x03AF, 0x03CC, 0x038F, // D8-DF
    0x03CD, 0x03B1, 0x03B2, 0x03C8, 0x03B4, 0x03B5, 0x03C6, 0x03B3, // E0-E7
    0x03B7, 0x03B9, 0x03BE, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, // E8-EF
    0x03C0, 0x03CE, 0x03C1, 0x03C3, 0x03C4, 0x03B8, 0x03C9, 0x03C2, // F0-F7
    0x03C7, 0x03C5, 0x03B6, 0x03CA, 0x03CB, 0x0390, 0x03B0, 0x00AD, // F8-FF
};
// Mac Hebrew (code page 10005), bytes 80-FF.
constexpr std::array<char16_t, 128> kMacHebrewHigh{
    0x00C4, 0x05F2, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, // 80-87
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, // 88-8F
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, // 90-97
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, // 98-9F
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x20AA, 0x0027, // A0-A7
    0x0029, 0x0028, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // A8-AF
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // B0-B7
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // B8-BF
    0x05DC, 0x201E, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x05BC, 0xFB4B, // C0-C7
    0xFB35, 0x2026, 0x00A0, 0x05B8, 0x05B7, 0x05B5, 0x05B6, 0x05B4, // C8-CF
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xFB2A, 0xFB2B, // D0-D7
    0x05BF, 0x05B0, 0x05B2, 0x05B1, 0x05BB, 0x05B9, 0x05B8, 0x05B3, // D8-DF
    0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7, // E0-E7
    0x05D8, 0x05D9, 0x05DA, 0x05DB, 0x05DC, 0x05DD, 0x05DE, 0x05DF, // E8-EF
    0x05E0, 0x05E1, 0x05E2, 0x05E3, 0x05E4, 0x05E5, 0x05E6, 0x05E7, // F0-F7
    0x05E8, 0x05E9, 0x05EA, 0x007D, 0x005D, 0x007B, 0x005B, 0x007C, // F8-FF
};
// Mac Arabic (code page 10004), bytes 80-FF.
constexpr std::array<char16_t, 128> kMacArabicHigh{
    0x00C4, 0x00A0, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, // 80-87
    0x00E0, 0x00E2, 0x00E4, 0x06BA, 0x00AB, 0x00E7, 0x00E9, 0x00E8, // 88-8F
    0x00EA, 0x00EB, 0x00ED, 0x2026, 0x00EE, 0x00EF, 0x00F1, 0x00F3, // 90-97
    0x00BB, 0x00F4, 0x00F6, 0x00F7, 0x00FA, 0x00F9, 0x00FB, 0x00FC, // 98-9F
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x066A, 0x0026, 0x0027, // A0-A7
    0x0028, 0x0029, 0x002A, 0x002B, 0x060C, 0x002D, 0x002E, 0x002F, // A8-AF
    0x0660, 0x0661, 0x0662, 0x0663, 0x0664, 0x0665, 0x0666, 0x0667, // B0-B7
    0x0668, 0x0669, 0x003A, 0x061B, 0x003C, 0x003D, 0x003E, 0x061F, // B8-BF
    0x274A, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627, // C0-C7
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F, // C8-CF
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x0637, // D0-D7
    0x0638, 0x0639, 0x063A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // D8-DF
    0x0640, 0x0641, 0x0642, 0x0643, 0x0644, 0x0645, 0x0646, 0x0647, // E0-E7
    0x0648, 0x0649, 0x064A, 0x064B, 0x064C, 0x064D, 0x064E, 0x064F, // E8-EF
    0x0650, 0x0651, 0x0652, 0x067E, 0x0679, 0x0686, 0x06D5, 0x06A4, // F0-F7
    0x06AF, 0x0688, 0x0691, 0x007B, 0x007C, 0x007D, 0x0698, 0x06D2, // F8-FF
};
// Mac Turkish (code page 10081), bytes 80-FF.
constexpr std::array<char16_t, 128> kMacTurkishHigh{
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, // 80-87
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, // 88-8F
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, // 90-97
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, // 98-9F
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, // A0-A7
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, // A8-AF
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, // B0-B7
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, // B8-BF
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, // C0-C7
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, // C8-CF
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, // D0-D7
    0x00FF, 0x0178, 0x011E, 0x011F, 0x0130, 0x0131, 0x015E, 0x015F, // D8-DF
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, // E0-E7
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, // E8-EF
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0xFFFD, 0x02C6, 0x02DC, // F0-F7
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7, // F8-FF
};
// Mac Thai (code page 10021), bytes 80-FF.
constexpr std::array<char16_t, 128> kMacThaiHigh{
    0x00AB, 0x00BB, 0x2026, 0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, // 80-87
    0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x201C, 0x201D, 0x0E4D, // 88-8F
    0xFFFD, 0x2022, 0x0E31, 0x0E47, 0x0E34, 0x0E35, 0x0E36, 0x0E37, // 90-97
    0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x2018, 0x2019, 0xFFFD, // 98-9F
    0x00A0, 0x0E01, 0x0E02, 0x0E03, 0x0E04, 0x0E05, 0x0E06, 0x0E07, // A0-A7
    0x0E08, 0x0E09, 0x0E0A, 0x0E0B, 0x0E0C, 0x0E0D, 0x0E0E, 0x0E0F, // A8-AF
    0x0E10, 0x0E11, 0x0E12, 0x0E13, 0x0E14, 0x0E15, 0x0E16, 0x0E17, // B0-B7
    0x0E18, 0x0E19, 0x0E1A, 0x0E1B, 0x0E1C, 0x0E1D, 0x0E1E, 0x0E1F, // B8-BF
    0x0E20, 0x0E21, 0x0E22, 0x0E23, 0x0E24, 0x0E25, 0x0E26, 0x0E27, // C0-C7
    0x0E28, 0x0E29, 0x0E2A, 0x0E2B, 0x0E2C, 0x0E2D, 0x0E2E, 0x0E2F, // C8-CF
    0x0E30, 0x0E31, 0x0E32, 0x0E33, 0x0E34, 0x0E35, 0x0E36, 0x0E37, // D0-D7
    0x0E38, 0x0E39, 0x0E3A, 0x2060, 0x200B, 0x2013, 0x2014, 0x0E3F, // D8-DF
    0x0E40, 0x0E41, 0x0E42, 0x0E43, 0x0E44, 0x0E45, 0x0E46, 0x0E47, // E0-E7
    0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x0E4D, 0x2122, 0x0E4F, // E8-EF
    0x0E50, 0x0E51, 0x0E52, 0x0E53, 0x0E54, 0x0E55, 0x0E56, 0x0E57, // F0-F7
    0x0E58, 0x0E59, 0x00AE, 0x00A9, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, // F8-FF
};

// Mac Hebrew bytes that stand for a letter with its point: the point.
struct SecondCodePoint {
    int codePage;
    uint8_t byte;
    char16_t codePoint;
};
constexpr std::array<SecondCodePoint, 2> kSecondCodePoints{{
    {10005, 0x81, 0x05B7}, // yiddish double yod with patah
    {10005, 0xC0, 0x05B9}, // lamed with holam
}};

struct CodePageInfo {
    int codePage;
    const char *iconvName; // "" when highHalf decodes the page
    Layout layout;
    const std::array<char16_t, 128> *highHalf = nullptr;
};

// The code pages the decoder knows, with the name glibc's iconv gives each.
// The Mac double-byte pages decode through their Windows supersets.
constexpr std::array<CodePageInfo, 61> kCodePages{{
    {437, "CP437", Layout::SingleByte},       {737, "CP737", Layout::SingleByte},
    {775, "CP775", Layout::SingleByte},       {850, "CP850", Layout::SingleByte},
    {852, "CP852", Layout::SingleByte},       {855, "CP855", Layout::SingleByte},
    {857, "CP857", Layout::SingleByte},       {858, "CP858", Layout::SingleByte},
    {860, "CP860", Layout::SingleByte},       {861, "CP861", Layout::SingleByte},
    {862, "CP862", Layout::SingleByte},       {863, "CP863", Layout::SingleByte},
    {864, "CP864", Layout::SingleByte},       {865, "CP865", Layout::SingleByte},
    {866, "CP866", Layout::SingleByte},       {869, "CP869", Layout::SingleByte},
    {874, "CP874", Layout::SingleByte},       {1250, "CP1250", Layout::SingleByte},
    {1251, "CP1251", Layout::SingleByte},     {1252, "CP1252", Layout::SingleByte},
    {1253, "CP1253", Layout::SingleByte},     {1254, "CP1254", Layout::SingleByte},
    {1255, "CP1255", Layout::SingleByte},     {1256, "CP1256", Layout::SingleByte},
    {1257, "CP1257", Layout::SingleByte},     {1258, "CP1258", Layout::SingleByte},
    {10000, "MACINTOSH", Layout::SingleByte}, {10007, "MAC-CYRILLIC", Layout::SingleByte},
    {10017, "MAC-UK", Layout::SingleByte},    {10029, "MAC-CENTRALEUROPE", Layout::SingleByte},
    {10079, "MAC-IS", Layout::SingleByte},    {20866, "KOI8-R", Layout::SingleByte},
    {21866, "KOI8-U", Layout::SingleByte},    {28591, "ISO-8859-1", Layout::SingleByte},
    {28592, "ISO-8859-2", Layout::SingleByte}, {28593, "ISO-8859-3", Layout::SingleByte},
    {28594, "ISO-8859-4", Layout::SingleByte}, {28595, "ISO-8859-5", Layout::SingleByte},
    {28596, "ISO-8859-6", Layout::SingleByte}, {28597, "ISO-8859-7", Layout::SingleByte},
    {28598, "ISO-8859-8", Layout::SingleByte}, {28599, "ISO-8859-9", Layout::SingleByte},
    {28603, "ISO-8859-13", Layout::SingleByte}, {28605, "ISO-8859-15", Layout::SingleByte},
    {38598, "ISO-8859-8", Layout::SingleByte}, {932, "CP932", Layout::ShiftJis},
    {936, "CP936", Layout::Gbk},              {949, "CP949", Layout::Uhc},
    {950, "CP950", Layout::Big5},             {1361, "JOHAB", Layout::Johab},
    {10001, "CP932", Layout::ShiftJis},       {10002, "CP950", Layout::Big5},
    {10003, "CP949", Layout::Uhc},            {10008, "CP936", Layout::Gbk},
    {20936, "CP936", Layout::Gbk},            {65001, "UTF-8", Layout::Utf8},
    {10004, "", Layout::SingleByte, &kMacArabicHigh},
    {10005, "", Layout::SingleByte, &kMacHebrewHigh},
    {10006, "", Layout::SingleByte, &kMacGreekHigh},
    {10021, "", Layout::SingleByte, &kMacThaiHigh},
    {10081, "", Layout::SingleByte, &kMacTurkishHigh},
}};

const CodePageInfo *findInfo(int codePage) {
    for (const CodePageInfo &info : kCodePages) {
        if (info.codePage == codePage) return &info;
    }
    return nullptr;
}

const CodePageInfo &infoFor(int codePage) {
    if (const CodePageInfo *info = findInfo(codePage)) return *info;
    // Pages the decoder does not know read as Windows Western.
    return *findInfo(1252);
}

bool inRange(uint8_t byte, uint8_t low, uint8_t high) { return byte >= low && byte <= high; }

bool isLeadByte(Layout layout, uint8_t byte) {
    switch (layout) {
    case Layout::SingleByte: return false;
    case Layout::ShiftJis: return inRange(byte, 0x81, 0x9F) || inRange(byte, 0xE0, 0xFC);
    case Layout::Gbk:
    case Layout::Uhc:
    case Layout::Big5: return inRange(byte, 0x81, 0xFE);
    case Layout::Johab:
        return inRange(byte, 0x84, 0xD3) || inRange(byte, 0xD8, 0xDE) || inRange(byte, 0xE0, 0xF9);
    case Layout::Utf8: return inRange(byte, 0xC2, 0xF4);
    }
    return false;
}

uint8_t utf8Length(uint8_t lead) { return static_cast<uint8_t>(utf8::sequenceLength(lead)); }

// Whether byte may follow the count bytes already held: the second byte's
// range also rules out overlong forms, surrogates and values past U+10FFFF.
bool continuesUtf8(uint8_t lead, uint8_t count, uint8_t byte) {
    return count > 1 ? utf8::isContinuation(byte) : utf8::secondByteFits(lead, byte);
}

bool isTrailByte(Layout layout, uint8_t byte) {
    switch (layout) {
    case Layout::SingleByte: return false;
    case Layout::ShiftJis: return inRange(byte, 0x40, 0x7E) || inRange(byte, 0x80, 0xFC);
    case Layout::Gbk: return inRange(byte, 0x40, 0x7E) || inRange(byte, 0x80, 0xFE);
    case Layout::Uhc:
        return inRange(byte, 0x41, 0x5A) || inRange(byte, 0x61, 0x7A) || inRange(byte, 0x81, 0xFE);
    case Layout::Big5: return inRange(byte, 0x40, 0x7E) || inRange(byte, 0xA1, 0xFE);
    case Layout::Johab: return inRange(byte, 0x31, 0x7E) || inRange(byte, 0x81, 0xFE);
    case Layout::Utf8: return false;
    }
    return false;
}

iconv_t openToUtf8(const char *name) { return iconv_open("UTF-8", name); }

bool isOpen(iconv_t descriptor) { return descriptor != reinterpret_cast<iconv_t>(-1); }

// Converts one whole character; false when iconv cannot map all of it to
// exactly one character.  Stateful pages (combining Hebrew and Vietnamese)
// hold a base letter back, so the state is flushed after the input.
bool convertCharacter(iconv_t descriptor, const uint8_t *bytes, size_t count, std::string &out) {
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 4> input{};
    std::copy(bytes, bytes + count, input.begin());
    char *in = input.data();
    size_t inLeft = count;
    std::array<char, 16> output{};
    char *outPtr = output.data();
    size_t outLeft = output.size();
    if (iconv(descriptor, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
        inLeft != 0) {
        return false;
    }
    if (iconv(descriptor, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        return false;
    }
    const size_t produced = output.size() - outLeft;
    if (produced == 0) return false;
    out.append(output.data(), produced);
    return true;
}

CodePageDecoder::Utf8Char toUtf8Char(char32_t codePoint) {
    std::string text;
    appendUtf8(codePoint, text);
    CodePageDecoder::Utf8Char c;
    std::copy(text.begin(), text.end(), c.bytes.begin());
    c.length = static_cast<uint8_t>(text.size());
    return c;
}

std::unique_ptr<CodePageDecoder::Table> buildTable(const CodePageInfo &info, iconv_t descriptor) {
    auto table = std::make_unique<CodePageDecoder::Table>();
    table->codePage = info.codePage;
    table->iconvName = info.iconvName;
    table->doubleByte = info.layout != Layout::SingleByte && info.layout != Layout::Utf8;
    table->layout = static_cast<uint8_t>(info.layout);
    const CodePageDecoder::Utf8Char replacement = toUtf8Char(kReplacement);
    for (unsigned value = 0; value < 256; ++value) {
        const auto byte = static_cast<uint8_t>(value);
        CodePageDecoder::Utf8Char &c = table->chars[value];
        if (byte < 0x80) {
            c = toUtf8Char(byte);
        } else if (isLeadByte(info.layout, byte)) {
            c.length = 0;
        } else {
            std::string text;
            // One byte must give one character that fits the entry.
            if (convertCharacter(descriptor, &byte, 1, text) && text.size() <= c.bytes.size()) {
                std::copy(text.begin(), text.end(), c.bytes.begin());
                c.length = static_cast<uint8_t>(text.size());
            } else {
                c = replacement;
            }
        }
    }
    return table;
}

std::unique_ptr<CodePageDecoder::Table> buildTableFromHighHalf(const CodePageInfo &info) {
    auto table = std::make_unique<CodePageDecoder::Table>();
    table->codePage = info.codePage;
    table->iconvName = "";
    for (unsigned value = 0; value < 0x80; ++value) table->chars[value] = toUtf8Char(value);
    for (unsigned value = 0x80; value < 256; ++value) {
        std::string text;
        appendUtf8((*info.highHalf)[value - 0x80], text);
        for (const SecondCodePoint &second : kSecondCodePoints) {
            if (second.codePage == info.codePage && second.byte == value)
                appendUtf8(second.codePoint, text);
        }
        CodePageDecoder::Utf8Char &c = table->chars[value];
        std::copy(text.begin(), text.end(), c.bytes.begin());
        c.length = static_cast<uint8_t>(text.size());
    }
    return table;
}

// Tables are built once per code page and shared by every decoder; the
// few code pages a process meets stay until it exits.
const CodePageDecoder::Table *tableFor(const CodePageInfo &requested) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<CodePageDecoder::Table>> tables;
    const std::lock_guard<std::mutex> lock(mutex);
    auto found = tables.find(requested.codePage);
    if (found != tables.end()) return found->second.get();

    if (requested.highHalf != nullptr) {
        auto table = buildTableFromHighHalf(requested);
        const CodePageDecoder::Table *result = table.get();
        tables.emplace(requested.codePage, std::move(table));
        return result;
    }
    const CodePageInfo *info = &requested;
    iconv_t descriptor = openToUtf8(info->iconvName);
    if (!isOpen(descriptor)) {
        info = &infoFor(1252);
        descriptor = openToUtf8(info->iconvName);
    }
    std::unique_ptr<CodePageDecoder::Table> table;
    if (isOpen(descriptor)) {
        table = buildTable(*info, descriptor);
        iconv_close(descriptor);
    } else {
        // No iconv at all: Latin-1, which agrees with 1252 outside 80-9F.
        table = std::make_unique<CodePageDecoder::Table>();
        for (unsigned value = 0; value < 256; ++value) {
            table->chars[value] = toUtf8Char(value);
        }
    }
    const CodePageDecoder::Table *result = table.get();
    tables.emplace(requested.codePage, std::move(table));
    return result;
}

// ------------------------------------------------------------ symbol fonts

using SymbolTable = std::array<char32_t, 256>;

// The Symbol font's bytes as Unicode characters (Greek, mathematical
// operators, arrows and bracket pieces); 0xA0 is the euro of the Windows
// font.  Bytes below 0x20, 0x7F-0x9F, 0xF0 and 0xFF are unmapped.
constexpr SymbolTable makeSymbolTable() {
    SymbolTable t{};
    constexpr std::array<char32_t, 95> low{
        0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, // 20-27
        0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212, 0x002E, 0x002F, // 28-2F
        0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30-37
        0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 38-3F
        0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, // 40-47
        0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, // 48-4F
        0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, // 50-57
        0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, // 58-5F
        0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, // 60-67
        0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, // 68-6F
        0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, // 70-77
        0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C,         // 78-7E
    };
    for (size_t i = 0; i < low.size(); ++i) t[0x20 + i] = low[i];
    constexpr std::array<char32_t, 96> high{
        0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, // A0-A7
        0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193, // A8-AF
        0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, // B0-B7
        0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0x23D0, 0x23AF, 0x21B5, // B8-BF
        0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, // C0-C7
        0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, // C8-CF
        0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, // D0-D7
        0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, // D8-DF
        0x25CA, 0x27E8, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, // E0-E7
        0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, // E8-EF
        0x0000, 0x27E9, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, // F0-F7
        0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0x0000, // F8-FF
    };
    for (size_t i = 0; i < high.size(); ++i) t[0xA0 + i] = high[i];
    return t;
}

// Wingdings, as Unicode's published correspondence for the font gives it
// (most of its pictographs entered Unicode for this font).  0x7F and 0xFF
// (the Windows flag) have no character.
constexpr SymbolTable makeWingdingsTable() {
    SymbolTable t{};
    constexpr std::array<char32_t, 95> low{
        0x0020,  0x1F589, 0x2702,  0x2701,  0x1F453, 0x1F56D, 0x1F56E, 0x1F56F, // 20-27
        0x1F57F, 0x2706,  0x1F582, 0x1F583, 0x1F4EA, 0x1F4EB, 0x1F4EC, 0x1F4ED, // 28-2F
        0x1F4C1, 0x1F4C2, 0x1F4C4, 0x1F5CF, 0x1F5D0, 0x1F5C4, 0x231B,  0x1F5AE, // 30-37
        0x1F5B0, 0x1F5B2, 0x1F5B3, 0x1F5B4, 0x1F5AB, 0x1F5AC, 0x2707,  0x270D,  // 38-3F
        0x1F58E, 0x270C,  0x1F44C, 0x1F44D, 0x1F44E, 0x261C,  0x261E,  0x261D,  // 40-47
        0x261F,  0x1F590, 0x263A,  0x1F610, 0x2639,  0x1F4A3, 0x2620,  0x1F3F3, // 48-4F
        0x1F3F1, 0x2708,  0x263C,  0x1F4A7, 0x2744,  0x1F546, 0x271E,  0x1F548, // 50-57
        0x2720,  0x2721,  0x262A,  0x262F,  0x0950,  0x2638,  0x2648,  0x2649,  // 58-5F
        0x264A,  0x264B,  0x264C,  0x264D,  0x264E,  0x264F,  0x2650,  0x2651,  // 60-67
        0x2652,  0x2653,  0x1F670, 0x1F675, 0x25CF,  0x1F53E, 0x25A0,  0x25A1,  // 68-6F
        0x1F790, 0x2751,  0x2752,  0x2B27,  0x29EB,  0x25C6,  0x2756,  0x2B25,  // 70-77
        0x2327,  0x2BB9,  0x2318,  0x1F3F5, 0x1F3F6, 0x1F676, 0x1F677,          // 78-7E
    };
    for (size_t i = 0; i < low.size(); ++i) t[0x20 + i] = low[i];
    constexpr std::array<char32_t, 128> high{
        0x24EA,  0x2460,  0x2461,  0x2462,  0x2463,  0x2464,  0x2465,  0x2466,  // 80-87
        0x2467,  0x2468,  0x2469,  0x24FF,  0x2776,  0x2777,  0x2778,  0x2779,  // 88-8F
        0x277A,  0x277B,  0x277C,  0x277D,  0x277E,  0x277F,  0x1F662, 0x1F660, // 90-97
        0x1F661, 0x1F663, 0x1F65E, 0x1F65C, 0x1F65D, 0x1F65F, 0x00B7,  0x2022,  // 98-9F
        0x25AA,  0x26AA,  0x1F786, 0x1F788, 0x25C9,  0x25CE,  0x1F53F, 0x25AA,  // A0-A7
        0x25FB,  0x1F7C2, 0x2726,  0x2605,  0x2736,  0x2734,  0x2739,  0x2735,  // A8-AF
        0x2BD0,  0x2316,  0x27E1,  0x2311,  0x2BD1,  0x272A,  0x2730,  0x1F550, // B0-B7
        0x1F551, 0x1F552, 0x1F553, 0x1F554, 0x1F555, 0x1F556, 0x1F557, 0x1F558, // B8-BF
        0x1F559, 0x1F55A, 0x1F55B, 0x2BB0,  0x2BB1,  0x2BB2,  0x2BB3,  0x2BB4,  // C0-C7
        0x2BB5,  0x2BB6,  0x2BB7,  0x1F66A, 0x1F66B, 0x1F655, 0x1F654, 0x1F657, // C8-CF
        0x1F656, 0x1F650, 0x1F651, 0x1F652, 0x1F653, 0x232B,  0x2326,  0x2B98,  // D0-D7
        0x2B9A,  0x2B99,  0x2B9B,  0x2B88,  0x2B8A,  0x2B89,  0x2B8B,  0x1F868, // D8-DF
        0x1F86A, 0x1F869, 0x1F86B, 0x1F86C, 0x1F86D, 0x1F86F, 0x1F86E, 0x1F878, // E0-E7
        0x1F87A, 0x1F879, 0x1F87B, 0x1F87C, 0x1F87D, 0x1F87F, 0x1F87E, 0x21E6,  // E8-EF
        0x21E8,  0x21E7,  0x21E9,  0x2B04,  0x21F3,  0x2B00,  0x2B01,  0x2B03,  // F0-F7
        0x2B02,  0x1F8AC, 0x1F8AD, 0x1F5F6, 0x2714,  0x1F5F7, 0x1F5F9, 0x0000,  // F8-FF
    };
    for (size_t i = 0; i < high.size(); ++i) t[0x80 + i] = high[i];
    return t;
}

// Wingdings 2, Wingdings 3 and Webdings: the space and the glyphs whose
// characters are well known (check marks, ballot boxes, triangles);
// the rest stay unmapped rather than guessed.
constexpr SymbolTable makeWingdings2Table() {
    SymbolTable t{};
    t[0x20] = 0x0020;
    // The marks of the ballot glyphs read as the common check and x marks,
    // which every font has, rather than their script-style pictographs.
    t[0x4F] = 0x2717; // ballot x
    t[0x50] = 0x2713; // check mark
    t[0x52] = 0x2611; // ballot box with check
    t[0x53] = 0x2BBD; // ballot box with light x
    t[0x54] = 0x2612; // ballot box with x
    t[0x9D] = 0x2299; // circled dot operator
    t[0x9E] = 0x29BF; // circled bullet
    t[0xA1] = 0x25FE; // black medium small square
    t[0xA2] = 0x25A0; // black square
    t[0xA3] = 0x25A1; // white square
    return t;
}

constexpr SymbolTable makeWingdings3Table() {
    SymbolTable t{};
    t[0x20] = 0x0020;
    t[0x70] = 0x25B2; // up-pointing triangle
    t[0x71] = 0x25BC; // down-pointing triangle
    t[0x74] = 0x25C0; // left-pointing triangle
    t[0x75] = 0x25B6; // right-pointing triangle
    return t;
}

constexpr SymbolTable makeWebdingsTable() {
    SymbolTable t{};
    t[0x20] = 0x0020;
    t[0x33] = 0x25C0; // left-pointing triangle
    t[0x34] = 0x25B6; // right-pointing triangle
    t[0x35] = 0x25B2; // up-pointing triangle
    t[0x36] = 0x25BC; // down-pointing triangle
    t[0x61] = 0x2713; // check mark
    return t;
}

// Zapf Dingbats: the Dingbats block of Unicode follows the font's order,
// apart from the glyphs Unicode already had elsewhere.
constexpr SymbolTable makeZapfDingbatsTable() {
    SymbolTable t{};
    t[0x20] = 0x0020;
    for (unsigned byte = 0x21; byte <= 0x7E; ++byte) t[byte] = 0x2700 + (byte - 0x20);
    t[0x25] = 0x260E;
    t[0x2A] = 0x261B;
    t[0x2B] = 0x261E;
    t[0x48] = 0x2605;
    t[0x6C] = 0x25CF;
    t[0x6E] = 0x25A0;
    t[0x73] = 0x25B2;
    t[0x74] = 0x25BC;
    t[0x75] = 0x25C6;
    t[0x77] = 0x25D7;
    for (unsigned byte = 0x80; byte <= 0x8D; ++byte) t[byte] = 0x2768 + (byte - 0x80);
    for (unsigned byte = 0xA1; byte <= 0xA7; ++byte) t[byte] = 0x2700 + (byte - 0x40);
    t[0xA8] = 0x2663;
    t[0xA9] = 0x2666;
    t[0xAA] = 0x2665;
    t[0xAB] = 0x2660;
    for (unsigned byte = 0xAC; byte <= 0xB5; ++byte) t[byte] = 0x2460 + (byte - 0xAC);
    for (unsigned byte = 0xB6; byte <= 0xD3; ++byte) t[byte] = 0x2776 + (byte - 0xB6);
    t[0xD4] = 0x2794;
    t[0xD5] = 0x2192;
    t[0xD6] = 0x2194;
    t[0xD7] = 0x2195;
    for (unsigned byte = 0xD8; byte <= 0xEF; ++byte) t[byte] = 0x2700 + (byte - 0x40);
    for (unsigned byte = 0xF1; byte <= 0xFE; ++byte) t[byte] = 0x2700 + (byte - 0x40);
    return t;
}

constexpr SymbolTable kSymbol = makeSymbolTable();
constexpr SymbolTable kWingdings = makeWingdingsTable();
constexpr SymbolTable kWingdings2 = makeWingdings2Table();
constexpr SymbolTable kWingdings3 = makeWingdings3Table();
constexpr SymbolTable kWebdings = makeWebdingsTable();
constexpr SymbolTable kZapfDingbats = makeZapfDingbatsTable();

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == ';'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

struct SymbolFontName {
    std::string_view name;
    SymbolFont font;
};

constexpr std::array<SymbolFontName, 11> kSymbolFontNames{{
    {"Symbol", SymbolFont::Symbol},
    {"Wingdings", SymbolFont::Wingdings},
    {"Wingdings 2", SymbolFont::Wingdings2},
    {"Wingdings2", SymbolFont::Wingdings2},
    {"Wingdings 3", SymbolFont::Wingdings3},
    {"Wingdings3", SymbolFont::Wingdings3},
    {"Webdings", SymbolFont::Webdings},
    {"ZapfDingbats", SymbolFont::ZapfDingbats},
    {"Zapf Dingbats", SymbolFont::ZapfDingbats},
    {"ITC Zapf Dingbats", SymbolFont::ZapfDingbats},
    {"Dingbats", SymbolFont::ZapfDingbats},
}};

} // namespace

int codePageForCharset(int charset) {
    for (const CharsetCodePage &entry : kCharsetCodePages) {
        if (entry.charset == charset) return entry.codePage;
    }
    return 0;
}

int codePageForDocument(std::string_view keyword, int ansicpg) {
    if (ansicpg > 0) return ansicpg;
    if (keyword == "mac") return 10000;
    if (keyword == "pc") return 437;
    if (keyword == "pca") return 850;
    return 1252;
}

void CodePageDecoder::IconvCloser::operator()(void *descriptor) const {
    iconv_close(static_cast<iconv_t>(descriptor));
}

CodePageDecoder::CodePageDecoder(int codePage)
    : table_(tableFor(infoFor(codePage))), requested_(codePage) {
    if (table_->doubleByte) {
        iconv_t descriptor = openToUtf8(table_->iconvName);
        if (isOpen(descriptor)) {
            converter_.reset(descriptor);
        } else {
            table_ = tableFor(infoFor(1252));
        }
    }
}

CodePageDecoder::~CodePageDecoder() = default;

void CodePageDecoder::feedMultiByte(uint8_t byte, std::string &utf8Out) {
    const auto layout = static_cast<Layout>(table_->layout);
    if (pendingCount_ == 0) {
        // Only lead bytes reach here with nothing pending.
        pending_[0] = byte;
        pendingCount_ = 1;
        pendingNeeded_ = layout == Layout::Utf8 ? utf8Length(byte) : 2;
        return;
    }
    const bool continues = layout == Layout::Utf8
                               ? continuesUtf8(pending_[0], pendingCount_, byte)
                               : isTrailByte(layout, byte);
    if (!continues) {
        // The bytes held stand alone and are lost; this byte starts afresh.
        pendingCount_ = 0;
        appendUtf8(kReplacement, utf8Out);
        feed(byte, utf8Out);
        return;
    }
    pending_[pendingCount_++] = byte;
    if (pendingCount_ < pendingNeeded_) return;
    pendingCount_ = 0;
    if (layout == Layout::Utf8) {
        utf8Out.append(reinterpret_cast<const char *>(pending_.data()), pendingNeeded_);
        return;
    }
    // A well-formed pair the page leaves unassigned is one lost character.
    if (!converter_ || !convertCharacter(static_cast<iconv_t>(converter_.get()), pending_.data(),
                                         pendingNeeded_, utf8Out)) {
        appendUtf8(kReplacement, utf8Out);
    }
}

void CodePageDecoder::flush(std::string &utf8Out) {
    if (pendingCount_ != 0) {
        pendingCount_ = 0;
        appendUtf8(kReplacement, utf8Out);
    }
}

SymbolFont symbolFontForName(std::string_view fontName) {
    const std::string_view name = trimmed(fontName);
    for (const SymbolFontName &entry : kSymbolFontNames) {
        if (equalsIgnoringCase(name, entry.name)) return entry.font;
    }
    return SymbolFont::None;
}

char32_t symbolToUnicode(SymbolFont font, uint8_t byte) {
    switch (font) {
    case SymbolFont::None: return 0;
    case SymbolFont::Symbol: return kSymbol[byte];
    case SymbolFont::Wingdings: return kWingdings[byte];
    case SymbolFont::Wingdings2: return kWingdings2[byte];
    case SymbolFont::Wingdings3: return kWingdings3[byte];
    case SymbolFont::Webdings: return kWebdings[byte];
    case SymbolFont::ZapfDingbats: return kZapfDingbats[byte];
    }
    return 0;
}

void appendUtf8(char32_t codePoint, std::string &out) {
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        codePoint = kReplacement;
    }
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

} // namespace qvsdm::rtf
