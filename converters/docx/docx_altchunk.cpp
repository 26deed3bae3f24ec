/*
 * Reduces an embedded chunk of HTML, RTF or plain text to a list of plain paragraph strings,
 * dropping its formatting. chunkKindOf decides the kind from the content type and, failing that,
 * from the first bytes; chunkParagraphs then runs the scanner for that kind. Each scanner walks
 * the bytes once and feeds a ParagraphCollector of its own, which handles spacing, drops empty
 * paragraphs and enforces the caller's limit. No mutable state survives a call.
 */
#include "docx/docx_altchunk.h"

#include <array>
#include <cstdlib>

#include "docx/docx_output.h"
#include "rtf/charset.h"

namespace qvsdm::docx {
namespace {

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 sequences pass through
// unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Builds one paragraph at a time. A space is only remembered when seen and is written once text
// follows, so runs of spaces shrink to one and those at either end vanish: "a", space, space, "b",
// space, end gives "a b".
class ParagraphCollector {
public:
    explicit ParagraphCollector(size_t max) : max_(max) {}
    void space() {
        if (!current_.empty() && current_.back() != ' ') pendingSpace_ = true;
    }
    void append(std::string_view text) {
        // Must return before the pending space is written: an unknown HTML entity arrives here as
        // empty text and should not leave a space behind.
        if (text.empty()) return;
        if (pendingSpace_) current_ += ' ';
        pendingSpace_ = false;
        current_ += text;
    }
    void tab() {
        pendingSpace_ = false;
        current_ += '\t';
    }
    // Between two cells of a row: a tab, none before the first.
    void cellSeparator() {
        if (!current_.empty()) tab();
    }
    void end() {
        pendingSpace_ = false;
        // Empty paragraphs are not stored, so scanners may call end() as often as they like.
        // Beyond max_ the text is discarded while the scan goes on.
        if (!current_.empty() && paragraphs_.size() < max_) paragraphs_.push_back(std::move(current_));
        // Needed after the move, which leaves the string in an unspecified state, and also when
        // the paragraph was discarded.
        current_.clear();
    }
    std::vector<std::string> take() {
        // Closes a last paragraph that had no end mark of its own.
        end();
        return std::move(paragraphs_);
    }

private:
    size_t max_;
    std::string current_;
    bool pendingSpace_ = false;
    std::vector<std::string> paragraphs_;
};

// Appends the character in UTF-8, or nothing when the name is not in the table, which is
// case-sensitive. Numeric forms work in both bases: "#65" and "#x41" both give "A".
void htmlEntity(std::string_view name, std::string &out) {
    static constexpr std::array<std::pair<std::string_view, char32_t>, 12> kNamed{{
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0},
        {"copy", 0xA9}, {"reg", 0xAE}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"hellip", 0x2026},
        {"bull", 0x2022}}};
    if (!name.empty() && name[0] == '#') {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const std::string digits(name.substr(hex ? 2 : 1));
        const long value = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
        // Digits that do not parse give 0, so they are dropped here together with control
        // characters and values above the Unicode range.
        if (value >= 0x20 && value < 0x110000) appendUtf8(static_cast<char32_t>(value), out);
        return;
    }
    for (const auto &[entity, cp] : kNamed)
        if (entity == name) {
            appendUtf8(cp, out);
            return;
        }
}

// Opening and closing block tags both end the paragraph, so "<p>a</p><p>b</p>" gives "a" and "b",
// the extra ends being harmless. Tags not handled here vanish without a space: "a<i>b</i>" gives
// "ab".
std::vector<std::string> fromHtml(std::string_view html, size_t max) {
    ParagraphCollector p(max);
    static constexpr std::array<std::string_view, 18> kBlocks{
        "p", "div", "br", "li", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "table", "ul", "ol",
        "blockquote", "pre", "hr", "dd"};
    size_t i = 0;
    std::string text;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            size_t end = html.find('>', i);
            // A "<" that is never closed ends the scan, and the rest is left out.
            if (end == std::string_view::npos) break;
            std::string_view tag = html.substr(i + 1, end - i - 1);
            i = end + 1;
            if (tag.starts_with("!--")) {
                // A comment may contain ">", so the first one found need not be its end. The start
                // position works out to the character after "<", because in "<!--x-->" the closing
                // mark begins before i. An unclosed comment swallows the rest.
                const size_t close = html.find("-->", i - tag.size() - 1);
                i = close == std::string_view::npos ? html.size() : close + 3;
                continue;
            }
            const bool closing = !tag.empty() && tag[0] == '/';
            if (closing) tag.remove_prefix(1);
            // The name stops at white space or a slash, so "<br/>" and "<p class=x>" give "br" and
            // "p".
            size_t nameEnd = 0;
            while (nameEnd < tag.size() && tag[nameEnd] != ' ' && tag[nameEnd] != '/' && tag[nameEnd] != '\t' &&
                   tag[nameEnd] != '\n' && tag[nameEnd] != '\r')
                ++nameEnd;
            const std::string name = lower(tag.substr(0, nameEnd));
            if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
                const std::string close = "</" + name;
                size_t at = i;
                // Case-insensitive search for the closing tag.
                while (at < html.size() && lower(html.substr(at, close.size())) != close) ++at;
                // Resumes at the closing tag itself, which the next turn reads as an ordinary tag.
                // With no closing tag, this is the end of the input.
                i = at;
                continue;
            }
            // Cells are kept out of kBlocks so that a row stays one paragraph with tabs between
            // its cells; "tr" ends it.
            if (name == "td" || name == "th") {
                if (!closing) p.cellSeparator();
                continue;
            }
            for (std::string_view block : kBlocks)
                if (name == block) p.end();
            continue;
        }
        if (c == '&') {
            const size_t semi = html.find(';', i);
            if (semi != std::string_view::npos && semi - i <= 10) {
                text.clear();
                htmlEntity(html.substr(i + 1, semi - i - 1), text);
                p.append(text);
                i = semi + 1;
                continue;
            }
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            p.space();
            ++i;
            continue;
        }
        size_t run = i;
        while (run < html.size() && html[run] != '<' && html[run] != '&' && html[run] != ' ' &&
               html[run] != '\n' && html[run] != '\r' && html[run] != '\t')
            ++run;
        text.assign(html.substr(i, run - i));
        // The cast matters: where char is signed, UTF-8 bytes from 0x80 up would compare as
        // negative and be turned into spaces.
        for (char &ch : text)
            if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
        p.append(text);
        i = run;
    }
    return p.take();
}

// RTF's text, as a reader that knows only paragraphs would see it: groups
// of destinations skipped, \par ends a paragraph, \'hh in code page 1252.
std::vector<std::string> fromRtf(std::string_view rtf, size_t max) {
    ParagraphCollector p(max);
    static constexpr std::array<std::string_view, 16> kSkipped{
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "headerl", "headerr",
        "headerf", "footerl", "footerr", "footerf", "listtable", "listoverridetable", "object"};
    rtf::CodePageDecoder decoder(1252);
    // One flag per open group, plus a bottom entry for text outside any group. The bottom entry is
    // never popped, so back() is valid even with surplus closing braces.
    std::vector<bool> skipping{false};
    size_t skipBytes = 0;
    int unicodeSkip = 1;
    std::string text;
    size_t i = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '{') {
            // A group inherits the flag of its parent, so everything nested in a font table is
            // skipped too; popping restores the outer state.
            skipping.push_back(skipping.back());
            ++i;
            // "{\*" marks a destination that readers may ignore, so the whole group is skipped.
            if (i + 1 < rtf.size() && rtf[i] == '\\' && rtf[i + 1] == '*') skipping.back() = true;
            // Limits the depth: 255 open groups are accepted and the 256th ends the scan, keeping
            // the paragraphs found so far.
            if (skipping.size() > 256) break;
            continue;
        }
        if (c == '}') {
            if (skipping.size() > 1) skipping.pop_back();
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < rtf.size()) {
            const char next = rtf[i + 1];
            if (next == '\'' && i + 3 < rtf.size()) {
                const std::string hex(rtf.substr(i + 2, 2));
                i += 4;
                if (skipBytes > 0) {
                    --skipBytes;
                    continue;
                }
                if (!skipping.back()) {
                    text.clear();
                    decoder.feed(static_cast<uint8_t>(std::strtol(hex.c_str(), nullptr, 16)), text);
                    p.append(text);
                }
                continue;
            }
            // Control symbols: an escaped backslash or brace is text and \~ is a no-break space
            // (C2 A0 in UTF-8); other symbols write nothing.
            if (!((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))) {
                if (!skipping.back() && (next == '\\' || next == '{' || next == '}')) p.append(std::string(1, next));
                if (!skipping.back() && next == '~') p.append("\xC2\xA0");
                i += 2;
                continue;
            }
            size_t end = i + 1;
            while (end < rtf.size() && ((rtf[end] >= 'a' && rtf[end] <= 'z') || (rtf[end] >= 'A' && rtf[end] <= 'Z'))) ++end;
            const std::string_view word = rtf.substr(i + 1, end - i - 1);
            size_t numberEnd = end;
            if (numberEnd < rtf.size() && rtf[numberEnd] == '-') ++numberEnd;
            while (numberEnd < rtf.size() && rtf[numberEnd] >= '0' && rtf[numberEnd] <= '9') ++numberEnd;
            const long number = numberEnd > end ? std::strtol(std::string(rtf.substr(end, numberEnd - end)).c_str(), nullptr, 10) : 0;
            i = numberEnd;
            // One space after a control word belongs to the word and is not text, so "\tab x"
            // gives a tab and "x".
            if (i < rtf.size() && rtf[i] == ' ') ++i;
            for (std::string_view skipped : kSkipped)
                if (word == skipped) skipping.back() = true;
            if (skipping.back()) continue;
            if (word == "par" || word == "sect" || word == "row") p.end();
            else if (word == "line") p.append("\x0B");
            else if (word == "tab" || word == "cell") p.tab();
            else if (word == "uc") unicodeSkip = static_cast<int>(number);
            else if (word == "u") {
                text.clear();
                appendUtf8(static_cast<char32_t>(number < 0 ? number + 65536 : number), text);
                p.append(text);
                // A negative count is taken as 0; cast directly, it would wrap to a huge number
                // and swallow the rest of the text.
                skipBytes = static_cast<size_t>(unicodeSkip < 0 ? 0 : unicodeSkip);
            }
            continue;
        }
        ++i;
        // Line breaks in the file are not text in RTF. Testing them before skipBytes keeps them
        // from being counted as fallback characters.
        if (c == '\r' || c == '\n') continue;
        if (skipping.back()) continue;
        if (skipBytes > 0) {
            --skipBytes;
            continue;
        }
        text.clear();
        decoder.feed(static_cast<uint8_t>(c), text);
        if (text == " ") p.space();
        else p.append(text);
    }
    return p.take();
}

// Each line is one paragraph, and blank lines are dropped. Lines are appended whole instead of
// going through space(), so indentation and repeated spaces survive.
std::vector<std::string> fromText(std::string_view text, size_t max) {
    ParagraphCollector p(max);
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(at, end - at));
        for (char &c : line)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
        p.append(line);
        p.end();
        // With no further newline, end is text.size(), so this moves past the loop's bound and
        // stops it. A newline at the very end only adds an empty line, which the collector drops.
        at = end + 1;
    }
    return p.take();
}

} // namespace

// A recognised content type wins over the bytes. The first two tests look for a substring, so
// "application/xhtml+xml" counts as HTML.
ChunkKind chunkKindOf(std::string_view contentType, std::string_view bytes) {
    const std::string type = lower(contentType);
    if (type.find("html") != std::string::npos) return ChunkKind::Html;
    if (type.find("rtf") != std::string::npos) return ChunkKind::Rtf;
    if (type == "text/plain") return ChunkKind::Text;
    if (bytes.starts_with("{\\rtf")) return ChunkKind::Rtf;
    // Only the first 256 bytes are examined, which bounds the work on large chunks. "<html" is
    // matched without its ">" because attributes may follow.
    const std::string head = lower(bytes.substr(0, 256));
    if (head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos)
        return ChunkKind::Html;
    return ChunkKind::Unknown;
}

// An unknown kind gives an empty list, as does a chunk without text, so callers that need to tell
// them apart must look at the kind.
std::vector<std::string> chunkParagraphs(std::string_view bytes, ChunkKind kind, size_t maxParagraphs) {
    switch (kind) {
    case ChunkKind::Html: return fromHtml(bytes, maxParagraphs);
    case ChunkKind::Rtf: return fromRtf(bytes, maxParagraphs);
    case ChunkKind::Text: return fromText(bytes, maxParagraphs);
    case ChunkKind::Unknown: break;
    }
    return {};
}

} // namespace qvsdm::docx
