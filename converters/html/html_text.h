// Small pieces of HTML and CSS output that must be right whatever the
// document holds: escaping, UTF-8 repair, link targets, element ids, font
// names, style-sheet comments and base64.  All of them append to a caller's
// buffer, so the writer reuses one string and allocates nothing per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvsdm::html {

// Appends text as HTML character data or attribute value: &, <, >, " and '
// become references; invalid UTF-8, C0 and C1 controls (tab kept when
// keepTab) and non-characters become U+FFFD.
void appendEscaped(std::string &out, std::string_view text, bool keepTab = false);

// The same UTF-8 repair without markup escaping, for text inside the style
// element (raw text, where references are not decoded).
void appendValidUtf8(std::string &out, std::string_view text);

// Length of the complete UTF-8 sequences at the start of bytes, leaving out
// a truncated sequence at the very end (at most 3 bytes) that the next piece
// of text may complete.
size_t completePrefixLength(std::string_view bytes);

// A link target as the document gave it: the href value to write (not yet
// escaped) when the target is an http:, https: or mailto: URL, a relative
// reference or a "#fragment"; empty when it must not become a link.
// Fragments are mapped through safeId so they meet the bookmarks' ids.
std::string safeHref(std::string_view target);

// An element id made of the name: letters, digits, '-' and '.' kept, '_'
// doubled, every other byte written as "_XX" (hex), so two names never give
// one id; prefixed with "bm_" when empty
// or when it could collide with the writer's own note ids.
std::string safeId(std::string_view name);

// One font name as a CSS string in the given quotes with every character
// that could end the string, the declaration, the attribute or the style
// element left out (quotes, backslash, braces, semicolon, '<', '>', '&',
// '/', '*', controls), so the result is inert in a style element and in a
// style attribute alike.  False when nothing is left of the name.
bool appendCssFontName(std::string &out, std::string_view name, char quote);

// Text that goes inside a CSS comment: "*", "<" and ">" and controls become
// '_', so the comment and the style element cannot be ended from inside.
void appendCssCommentText(std::string &out, std::string_view text);

// Base64 of a stream that comes in pieces: feed keeps at most two bytes
// over between pieces; finish writes them with padding.
class Base64Stream {
public:
    void feed(std::string &out, const uint8_t *data, size_t length);
    void finish(std::string &out);
private:
    uint8_t held_[2] = {0, 0};
    int heldCount_ = 0;
};

// Twips as a CSS length in points, with at most two decimals ("12pt",
// "10.5pt", "-0.75pt").
void appendPoints(std::string &out, int32_t twips);
// A 0x00RRGGBB colour as "#rrggbb".
void appendColour(std::string &out, uint32_t rgb);
void appendInt(std::string &out, int64_t value);

} // namespace qvsdm::html
