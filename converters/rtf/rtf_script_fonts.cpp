// Fonts by kind of character.  RTF gives a run up to four fonts: for ASCII
// (\loch, or a plain \f), for the other characters of a one-byte code page
// (\hich), for East Asian characters (\dbch) and for right-to-left and
// other complex scripts (\af, \rtlch).  The word after \loch, \hich or
// \dbch says which font \f or \af sets.  ASCII and the other one-byte
// characters share one font, the last set for either (writers that set
// both set them alike, and the one written last is the one that stands
// for the run); East Asian and complex-script characters show in their own
// font, each falling back to that one where the document names none.  The
// kind \loch, \hich or \dbch names holds for the rest of its group, not in
// the groups inside it, and ends at \rtlch or \ltrch.
#include "rtf/rtf_reader_state.h"

namespace qvsdm::rtf {
using K = Keyword;

namespace {

CharacterKind kindOf(char32_t c) {
    if (c < 0x80) return CharacterKind::Ascii;
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
        return CharacterKind::Complex; // Hebrew, Arabic, Syriac, Thaana and their forms
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
        (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x20000)
        return CharacterKind::DoubleByte; // CJK, kana, Hangul, full-width forms
    return CharacterKind::HighAnsi;
}

// The code point of the UTF-8 sequence at `at`, and its length.
char32_t decodeAt(std::string_view utf8, size_t at, size_t &length) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[i]); };
    const uint8_t lead = byte(at);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > utf8.size()) {
        length = utf8.size() - at;
        return 0xFFFD;
    }
    if (length == 1) return lead;
    char32_t value = lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    return value;
}

} // namespace

bool RtfReader::State::scriptFontWord(Keyword keyword, int32_t value) {
    switch (keyword) {
    case K::kLoch:
    case K::kHich:
    case K::kDbch: {
        ScriptFonts &kinds = mut().scriptFonts;
        kinds.runKind = keyword == K::kLoch   ? CharacterKind::Ascii
                        : keyword == K::kHich ? CharacterKind::HighAnsi
                                              : CharacterKind::DoubleByte;
        kinds.runKindSet = true;
        return true;
    }
    case K::kRtlch:
    case K::kLtrch: {
        // A change of direction starts a run of no kind yet.
        ScriptFonts &kinds = mut().scriptFonts;
        kinds.rightToLeft = keyword == K::kRtlch;
        kinds.runKindSet = false;
        return true;
    }
    case K::kPlain: mut().scriptFonts = ScriptFonts{}; return false; // the rest of \plain as usual
    case K::kAf:
    case K::kF: {
        if (cur().destination == Destination::FontTable) return false;
        const ScriptFonts &now = cur().scriptFonts;
        const int16_t font = clampToWord(value);
        // \af sets the font of the kind \loch, \hich or \dbch named, else
        // the complex-script one; \f the kind named, the complex-script one
        // after \rtlch, else the ASCII font.
        CharacterKind kind = now.runKindSet ? now.runKind : CharacterKind::Complex;
        if (keyword == K::kF) {
            if (now.rightToLeft) kind = CharacterKind::Complex;
            else if (!now.runKindSet) kind = CharacterKind::Ascii;
        }
        if (kind == CharacterKind::Ascii || kind == CharacterKind::HighAnsi) {
            if (keyword == K::kF) return false; // the ordinary \f
            GroupState &state = mut();
            state.chars.font = font;
            state.chars.set |= kCharFont;
            return true;
        }
        ScriptFonts &kinds = mut().scriptFonts;
        (kind == CharacterKind::DoubleByte ? kinds.doubleByte : kinds.complex) = font;
        fontOfDecoder = -2;
        return true;
    }
    default: return false;
    }
}

int16_t RtfReader::State::fontForKind(CharacterKind kind, int16_t asciiFont) const {
    const ScriptFonts &kinds = cur().scriptFonts;
    const int16_t font = kind == CharacterKind::DoubleByte ? kinds.doubleByte
                         : kind == CharacterKind::Complex  ? kinds.complex
                                                           : -1;
    return font >= 0 ? font : asciiFont;
}

int16_t RtfReader::State::decodingFont() const {
    const int16_t ascii = (cur().chars.set & kCharFont) ? cur().chars.font : defaultFont;
    const ScriptFonts &kinds = cur().scriptFonts;
    if (!kinds.any()) return ascii;
    // Bytes are in the code page of the font of the kind the run says it is.
    if (kinds.rightToLeft && kinds.complex >= 0) return kinds.complex;
    if (!kinds.runKindSet) return ascii;
    return fontForKind(kinds.runKind, ascii);
}

void RtfReader::State::putScriptText(std::string_view utf8) {
    // Split where the kind of character changes to one with another font;
    // spaces and other ASCII punctuation between two runs of one kind stay
    // in that run.
    size_t at = 0;
    while (at < utf8.size()) {
        size_t length = 1;
        const char32_t c = decodeAt(utf8, at, length);
        const CharacterKind kind = kindOf(c);
        const bool neutral = c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                           (c >= 'a' && c <= 'z'));
        if (kind != textKind && !neutral) {
            textKind = kind;
            formatChanged(); // the run's font follows the kind of its characters
            prepareContent();
            if (out.failed()) return;
        }
        for (size_t i = 0; i < length; ++i) out.putText(static_cast<uint8_t>(utf8[at + i]));
        at += length;
    }
}

} // namespace qvsdm::rtf
