#include "markdown/markdown_inline.h"

#include <algorithm>
#include <cctype>

namespace qvsdm::markdown {
namespace {

// Classes of a character next to a delimiter run, as CommonMark's flanking
// rules see them.  ' ' stands for white space and the line's ends.
enum class Class { Space, Punctuation, Other };

bool isAsciiPunctuation(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

Class classOf(char c) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\0') return Class::Space;
    if (isAsciiPunctuation(c)) return Class::Punctuation;
    return Class::Other;
}

// The class of the last character of text, counting the common Unicode
// punctuation (general punctuation, Latin-1 punctuation, CJK symbols).
Class lastClass(std::string_view text) {
    if (text.empty()) return Class::Space;
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    const auto lead = static_cast<unsigned char>(text[start]);
    if (lead < 0x80) return classOf(text[start]);
    if (start + 1 < text.size()) {
        const auto second = static_cast<unsigned char>(text[start + 1]);
        if (lead == 0xC2 && second == 0xA0) return Class::Space;
        if (lead == 0xC2 && second >= 0xA1 && second <= 0xBF) return Class::Punctuation;
        if (lead == 0xE2 && (second == 0x80 || second == 0x81)) return Class::Punctuation;
        if (lead == 0xE3 && second == 0x80) return Class::Punctuation;
    }
    return Class::Other;
}

// Characters escaped wherever they stand: each can begin markup somewhere
// in a line (emphasis, code, links, HTML, entities, headings, tables,
// strike-through, autolinks).
bool alwaysEscaped(char c) {
    switch (c) {
    case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '>':
    case '#': case '|': case '~': case '&': case '!':
        return true;
    default:
        return false;
    }
}

// The delimiters of one emphasis kind; code is fenced at its close.
std::string_view delimiterOf(uint8_t kind) {
    switch (kind) {
    case kEmStrike:
        return "~~";
    case kEmBold:
        return "**";
    case kEmItalic:
        return "*";
    default:
        return "";
    }
}

// The element that stands for a kind where its delimiters cannot.
std::string_view openTagOf(uint8_t kind) {
    switch (kind) {
    case kEmStrike:
        return "<del>";
    case kEmBold:
        return "<strong>";
    default:
        return "<em>";
    }
}
std::string_view closeTagOf(uint8_t kind) {
    switch (kind) {
    case kEmStrike:
        return "</del>";
    case kEmBold:
        return "</strong>";
    default:
        return "</em>";
    }
}

// Outermost first, so that a change keeps the kinds both runs share open.
constexpr uint8_t kOrder[] = {kEmStrike, kEmBold, kEmItalic, kEmCode};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

void InlineBuilder::reset(bool inTable) {
    out_.clear();
    code_.clear();
    spaces_.clear();
    open_.clear();
    inTable_ = inTable;
}

uint8_t InlineBuilder::openEmphasis() const {
    uint8_t emphasis = 0;
    for (const Open &o : open_)
        emphasis |= o.kind;
    return emphasis;
}

void InlineBuilder::appendEscaped(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A soft hyphen shows only where a line breaks.
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xAD') {
            ++i;
            continue;
        }
        if (alwaysEscaped(c)) out_ += '\\';
        out_ += c;
    }
}

void InlineBuilder::flushSpaces() {
    if (spaces_.empty()) return;
    out_ += ' ';
    spaces_.clear();
}

void InlineBuilder::closeTo(size_t keep, char next) {
    while (open_.size() > keep) {
        const Open o = open_.back();
        open_.pop_back();
        if (o.kind == kEmCode) {
            // A fence longer than any run of backticks in the span.
            size_t longest = 0, runLength = 0;
            for (const char c : code_) {
                runLength = c == '`' ? runLength + 1 : 0;
                longest = std::max(longest, runLength);
            }
            const std::string fence(longest + 1, '`');
            const bool pad = !code_.empty() && (code_.front() == '`' || code_.back() == '`');
            out_ += fence;
            if (pad) out_ += ' ';
            for (const char c : code_) {
                if (c == '|' && inTable_) out_ += '\\';
                out_ += c;
            }
            if (pad) out_ += ' ';
            out_ += fence;
            code_.clear();
            continue;
        }
        if (o.html) {
            out_ += closeTagOf(o.kind);
            continue;
        }
        // A closing run closes only after something other than white space,
        // and after punctuation only before white space or punctuation: where
        // it would not, the span becomes an element.
        const Class before = lastClass(out_);
        // Another closing delimiter or tag follows: punctuation.
        const bool moreClose = open_.size() > keep;
        const Class after = moreClose ? Class::Punctuation : classOf(next);
        if (before == Class::Space || (before == Class::Punctuation && after == Class::Other)) {
            out_.replace(o.at, o.length, openTagOf(o.kind));
            out_ += closeTagOf(o.kind);
        } else {
            out_ += delimiterOf(o.kind);
        }
    }
}

void InlineBuilder::openAll(uint8_t emphasis, char firstOfContent) {
    const uint8_t already = openEmphasis();
    for (const uint8_t kind : kOrder) {
        if (!(emphasis & kind) || (already & kind)) continue;
        Open o;
        o.kind = kind;
        o.at = out_.size();
        const std::string_view delimiters = delimiterOf(kind);
        if (!delimiters.empty()) {
            // An opening run opens only before something other than white
            // space, and before punctuation only after white space or
            // punctuation.
            bool innerFollows = false;
            for (const uint8_t later : kOrder)
                if (later > kind && (emphasis & later) && !(already & later)) innerFollows = true;
            const Class before = lastClass(out_);
            const Class after = innerFollows ? Class::Punctuation : classOf(firstOfContent);
            if (!(after == Class::Space || (after == Class::Punctuation && before == Class::Other))) {
                out_ += delimiters;
                o.length = delimiters.size();
            } else {
                out_ += openTagOf(kind);
                o.length = openTagOf(kind).size();
                o.html = true;
            }
        }
        open_.push_back(o);
    }
}

void InlineBuilder::run(std::string_view text, uint8_t emphasis) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    if (begin == end) {
        if (!text.empty()) spaces_ = " ";
        return;
    }
    const std::string_view core = text.substr(begin, end - begin);
    if (begin > 0) spaces_ = " ";
    // The kinds both runs share, outermost first, stay open.
    size_t keep = 0;
    for (const uint8_t kind : kOrder) {
        if (!(emphasis & kind)) continue;
        if (keep < open_.size() && open_[keep].kind == kind) ++keep;
        else break;
    }
    const bool same = keep == open_.size() && emphasis == openEmphasis();
    if (!same || !spaces_.empty()) {
        char first = core.front();
        if (alwaysEscaped(first)) first = '\\';
        if (!same) closeTo(keep, spaces_.empty() ? first : ' ');
        if (!spaces_.empty()) {
            if (openEmphasis() & kEmCode) code_ += ' ';
            else out_ += ' ';
            spaces_.clear();
        }
        if (!same) openAll(emphasis, (emphasis & kEmCode) && !(openEmphasis() & kEmCode) ? '`' : first);
    }
    if (emphasis & kEmCode) {
        for (size_t i = 0; i < core.size(); ++i) {
            if (core[i] == '\xC2' && i + 1 < core.size() && core[i + 1] == '\xAD') {
                ++i;
                continue;
            }
            code_ += core[i];
        }
    } else {
        appendEscaped(core);
    }
    if (end < text.size()) spaces_ = " ";
}

void InlineBuilder::space() { spaces_ = " "; }

void InlineBuilder::lineBreak(std::string_view breakText) {
    closeTo(0, '\n');
    spaces_.clear();
    // A break at the paragraph's start breaks nothing.
    if (out_.empty()) return;
    out_ += breakText;
}

void InlineBuilder::raw(std::string_view markup) {
    if (markup.empty()) return;
    closeTo(0, spaces_.empty() ? markup.front() : ' ');
    flushSpaces();
    out_ += markup;
}

std::string InlineBuilder::take() {
    closeTo(0, '\n');
    spaces_.clear();
    // Breaks at the end would be literal backslashes.
    for (;;) {
        if (out_.size() >= 2 && out_.ends_with("\\\n")) out_.resize(out_.size() - 2);
        else if (out_.ends_with("<br>")) out_.resize(out_.size() - 4);
        else break;
    }
    // What would begin a block at a line's start: a list item (-, +, 1.),
    // a setext underline (=, -), indentation (a code block).
    std::string result;
    result.reserve(out_.size() + 8);
    size_t i = 0;
    while (i < out_.size()) {
        const size_t lineEnd = std::min(out_.find('\n', i), out_.size());
        std::string_view line(out_.data() + i, lineEnd - i);
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        auto endsMarker = [&](size_t at) { return at >= line.size() || isBlank(line[at]); };
        auto onlyOf = [&](char c) {
            return line.find_first_not_of(std::string{c, ' ', '\t'}) == std::string_view::npos;
        };
        if (!line.empty()) {
            const char c = line.front();
            if (((c == '-' || c == '+') && endsMarker(1)) || ((c == '-' || c == '=') && onlyOf(c))) {
                result += '\\';
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                size_t digits = 0;
                while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
                    ++digits;
                if (digits < line.size() && digits <= 9 && (line[digits] == '.' || line[digits] == ')') &&
                    endsMarker(digits + 1)) {
                    result.append(line.substr(0, digits));
                    result += '\\';
                    line.remove_prefix(digits);
                }
            }
        }
        result.append(line);
        if (lineEnd < out_.size()) result += '\n';
        i = lineEnd + 1;
    }
    out_.clear();
    return result;
}

std::string escapeDestination(std::string_view target) {
    std::string out;
    out.reserve(target.size() + 2);
    out += '<';
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        if (c == '<' || c == '>' || c == '\\') out += '\\';
        out += c;
    }
    out += '>';
    return out;
}

bool safeLinkTarget(std::string_view target) {
    // The scheme as a browser reads it: white space and control characters
    // inside it are ignored, letters in any case.
    std::string scheme;
    bool colon = false;
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) continue;
        if (c == ':') {
            colon = true;
            break;
        }
        if (c == '/' || c == '#' || c == '?') return true;
        scheme += static_cast<char>(std::tolower(u));
        if (scheme.size() > 32) return true;
    }
    return !colon || (scheme != "javascript" && scheme != "vbscript" && scheme != "data" &&
                      scheme != "livescript" && scheme != "mocha");
}

} // namespace qvsdm::markdown
