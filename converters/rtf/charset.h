// Character sets of RTF documents: which Windows code page a font's
// \fcharset or the document's \ansi/\mac/\pc/\pca (\ansicpg) selects, a
// byte-at-a-time decoder from a code page to UTF-8, and the byte-to-Unicode
// tables of the symbol fonts, whose bytes are glyph numbers rather than
// characters of any code page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace qvsdm::rtf {

// The Windows code page of an RTF \fcharset number; 0 when the charset
// names none (1 default, 2 symbol, unknown numbers): use the document's.
int codePageForCharset(int charset);

// The document's code page from its character set keyword ("ansi", "mac",
// "pc", "pca") and its \ansicpg value (0 when absent); \ansicpg wins when
// positive.
int codePageForDocument(std::string_view keyword, int ansicpg);

// Decodes the bytes of one code page to UTF-8, one byte at a time, so a
// reader can feed bytes as it meets them (raw or as \'hh).  Single-byte
// pages decode by a 256-entry table built once per code page; double-byte
// pages (and UTF-8, code page 65001) keep a character's first bytes until
// its last one arrives.
class CodePageDecoder {
public:
    explicit CodePageDecoder(int codePage); // unknown pages fall back to 1252
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder &) = delete;
    CodePageDecoder &operator=(const CodePageDecoder &) = delete;

    // Appends the UTF-8 of a character when this byte completes one.
    void feed(uint8_t byte, std::string &utf8Out) {
        if (pendingCount_ == 0) {
            const Utf8Char &c = table_->chars[byte];
            if (c.length != 0) {
                utf8Out.append(c.bytes.data(), c.length);
                return;
            }
        }
        feedMultiByte(byte, utf8Out);
    }
    // True when feeding this byte now appends exactly the byte itself.
    bool decodesAsItself(uint8_t byte) const {
        const Utf8Char &c = table_->chars[byte];
        return pendingCount_ == 0 && c.length == 1 && static_cast<uint8_t>(c.bytes[0]) == byte;
    }
    // Ends a character left incomplete: pending bytes become one U+FFFD.
    void flush(std::string &utf8Out);
    // The code page in effect (1252 when the requested one is unknown).
    int codePage() const { return table_->codePage; }
    // True when the code page asked for is not the one in effect: its bytes
    // above 0x7F are read as Windows Western, which they likely are not.
    bool fellBack() const { return requested_ != table_->codePage; }
    int requestedCodePage() const { return requested_; }

    // One byte's character as UTF-8; length 0 marks the lead byte of a
    // character of several bytes.
    struct Utf8Char {
        std::array<char, 4> bytes{};
        uint8_t length = 0;
    };
    struct Table {
        int codePage = 1252;
        const char *iconvName = "CP1252";
        std::array<Utf8Char, 256> chars{};
        bool doubleByte = false; // pairs are converted by iconv
        uint8_t layout = 0;      // how lead and trail bytes are told apart
    };

private:
    void feedMultiByte(uint8_t byte, std::string &utf8Out);

    struct IconvCloser {
        void operator()(void *descriptor) const;
    };
    const Table *table_ = nullptr;                  // shared, lives to exit
    int requested_ = 1252;
    std::unique_ptr<void, IconvCloser> converter_; // double-byte pages only
    std::array<uint8_t, 4> pending_{}; // the bytes of an incomplete character
    uint8_t pendingCount_ = 0;
    uint8_t pendingNeeded_ = 0; // the incomplete character's length
};

// The symbol fonts whose bytes the reader maps to Unicode by font.
enum class SymbolFont { None, Symbol, Wingdings, Wingdings2, Wingdings3, Webdings, ZapfDingbats };

// Which symbol font a font name is, ignoring case ("Wingdings 2",
// "ITC Zapf Dingbats", ...); None for every other font.
SymbolFont symbolFontForName(std::string_view fontName);

// The Unicode character of a symbol font's byte; 0 when unmapped.
char32_t symbolToUnicode(SymbolFont font, uint8_t byte);

// Appends a code point as UTF-8; surrogates and values beyond U+10FFFF
// become U+FFFD.
void appendUtf8(char32_t codePoint, std::string &out);
// Well-formedness and cutting on a character boundary, shared by every half.
using utf8::cutUtf8;
using utf8::isValidUtf8;

} // namespace qvsdm::rtf
