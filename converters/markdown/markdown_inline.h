// Inline Markdown: a paragraph's runs with their emphasis, escaped so that
// text never becomes markup.  Emphasis delimiters are placed only where
// CommonMark's flanking rules let them open and close; where they would not,
// the span is an inline HTML element instead (strong, em, del).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdm::markdown {

enum Emphasis : uint8_t {
    kEmStrike = 1u << 0,
    kEmBold = 1u << 1,
    kEmItalic = 1u << 2,
    kEmCode = 1u << 3,
};

class InlineBuilder {
public:
    // inTable: '|' is escaped too, even in code spans.
    void reset(bool inTable);

    void run(std::string_view utf8, uint8_t emphasis);
    // White space that separates (a tab): kept between runs, dropped at the ends.
    void space();
    // A hard line break.
    void lineBreak(std::string_view breakText);
    // Markup written as is (a link's brackets, a picture, a note reference);
    // first and last are its first and last characters, for the flanking rules.
    void raw(std::string_view markup);

    // The paragraph's text, with the characters at a line's start that
    // would begin a block escaped.  Leaves the builder empty.
    std::string take();
    bool empty() const { return out_.empty() && code_.empty(); }

private:
    struct Open {
        uint8_t kind = 0;    // one Emphasis bit
        size_t at = 0;       // where its opening delimiters start in out_
        size_t length = 0;
        bool html = false;   // an element, where delimiters could not open
    };
    void closeTo(size_t keep, char next);
    void openAll(uint8_t emphasis, char firstOfContent);
    void flushSpaces();
    void appendEscaped(std::string_view text);
    uint8_t openEmphasis() const;

    std::string out_;
    std::string code_;         // the open code span's text, fenced at its close
    std::string spaces_;       // white space waiting: inside a span or after it
    std::vector<Open> open_;   // outermost first: strike, bold, italic, code
    bool inTable_ = false;
};

// Escapes text for a link destination in angle brackets.
std::string escapeDestination(std::string_view target);
// False for targets that run script (javascript:, vbscript:, data: ...).
bool safeLinkTarget(std::string_view target);

} // namespace qvsdm::markdown
