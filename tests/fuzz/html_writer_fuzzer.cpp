// A libFuzzer target for the whole RTF to HTML chain: the input is an RTF
// document, read by the RTF reader half, put through the engine and written
// by the HTML writer.  Besides the sanitizers, it checks what the writer
// promises whatever the document holds: the output is valid UTF-8, ends as a
// document, and none of its tags is active (script, frames, objects, event
// handlers, links to anything but web, mail, relative and fragment targets).
//
// Built with the metafile converters, pictures that become SVG are decoded
// from the page and must read as the SVG cleaner's own output: well formed,
// nothing but a static drawing.
//
// Built with QVSDM_FUZZ_SVG_CLEANER defined, the target is the SVG cleaner
// alone: the input is an SVG file (what a metafile converter might write),
// and what comes out must be empty or a static drawing that cleans to itself.
//
// QVSDM_FUZZ_FONTMAP names a font-map file (a build's tools/default.fontmap)
// to run with font normalisation; without it the engine runs with no map.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_io.h"
#include "common/utf8.h"
#include "html/html_picture.h"
#include "html/html_writer.h"
#include "qvsdm.h"
#include "rtf/rtf_reader.h"

namespace {

class StringSink final : public qvsdm::io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

#ifndef QVSDM_FUZZ_SVG_CLEANER
qvsdm::rtf::RtfReader *currentReader = nullptr;

int refill(int, int, int) { return currentReader->putNext(); }
#endif

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "html_writer_fuzzer: %s\n", what);
    std::abort();
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Walks the tags of the writer's own output.  Attribute values are always
// double-quoted there, so a quote ends the value.
void checkTags(std::string_view html) {
    size_t at = 0;
    int styleElements = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        ++at;
        if (at < html.size() && html[at] == '/') {
            ++at;
            continue;
        }
        size_t nameEnd = at;
        while (nameEnd < html.size() && html[nameEnd] != ' ' && html[nameEnd] != '>') ++nameEnd;
        std::string name = lower(html.substr(at, nameEnd - at));
        if (name == "script" || name == "iframe" || name == "object" || name == "embed" ||
            name == "frame" || name == "base" || name == "form" || name == "link")
            fail("active element");
        if (name == "style" && ++styleElements > 1) fail("a second style element");
        size_t i = nameEnd;
        while (i < html.size() && html[i] != '>') {
            if (html[i] == ' ') {
                ++i;
                size_t attrEnd = i;
                while (attrEnd < html.size() && html[attrEnd] != '=' && html[attrEnd] != ' ' &&
                       html[attrEnd] != '>')
                    ++attrEnd;
                std::string attribute = lower(html.substr(i, attrEnd - i));
                if (attribute.starts_with("on")) fail("event handler");
                i = attrEnd;
                if (i < html.size() && html[i] == '=') {
                    if (i + 1 >= html.size() || html[i + 1] != '"') fail("unquoted attribute");
                    size_t close = html.find('"', i + 2);
                    if (close == std::string_view::npos) fail("unterminated attribute");
                    std::string value = lower(html.substr(i + 2, close - i - 2));
                    if (attribute == "href") {
                        size_t colon = value.find(':');
                        size_t stop = value.find_first_of("/?#");
                        if (colon != std::string::npos && (stop == std::string::npos || colon < stop) &&
                            !value.starts_with("http:") && !value.starts_with("https:") &&
                            !value.starts_with("mailto:"))
                            fail("link with a scheme it must not have");
                        for (char c : value)
                            if (static_cast<uint8_t>(c) < 0x20) fail("control in a link");
                    }
                    if (attribute == "src" && !value.starts_with("data:image/") &&
                        value.find(':') != std::string::npos)
                        fail("source with a scheme");
                    i = close + 1;
                }
                continue;
            }
            if (html[i] == '<') fail("'<' inside a tag");
            ++i;
        }
        at = i;
    }
    // Inside the style element nothing may end it early or open markup.
    size_t styleStart = html.find("<style>");
    size_t styleEnd = html.find("</style>");
    if (styleStart != std::string_view::npos && styleEnd != std::string_view::npos) {
        std::string_view css = html.substr(styleStart + 7, styleEnd - styleStart - 7);
        if (css.find('<') != std::string_view::npos) fail("'<' in the style sheet");
    }
}

std::string base64Decoded(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
                  : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (value < 0) break;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A cleaned SVG: one svg root, only drawing elements, no handler, no
// reference outside the picture but embedded bitmaps; cleaning it again
// changes nothing (so it is well formed).
void checkCleanSvg(const std::string &svg) {
    if (svg.empty()) return;
    if (!svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\""))
        fail("a cleaned SVG without its root");
    if (qvsdm::html::cleanSvg(svg) != svg) fail("a cleaned SVG cleans to something else");
    std::string text = lower(svg);
    for (const char *active : {"<script", "<foreignobject", "<style", "<a ", "<a>", "<!", "<use",
                               "<set", "<animate", "<iframe"})
        if (text.find(active) != std::string::npos) fail("an active part in a cleaned SVG");
    // In tags: outside attribute values no handler, inside them no
    // reference out.  Text has its '<' and '>' escaped, values their quotes.
    bool inTag = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!inTag) {
            inTag = text[i] == '<';
            continue;
        }
        if (text[i] == '>') {
            inTag = false;
        } else if (text[i] == ' ' && text.compare(i + 1, 2, "on") == 0) {
            fail("an event handler in a cleaned SVG");
        } else if (text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string::npos) fail("an unterminated attribute in a cleaned SVG");
            std::string_view value = std::string_view(text).substr(i + 1, close - i - 1);
            bool href = i >= 5 && text.compare(i - 5, 5, "href=") == 0;
            if (value.find("javascript:") != std::string_view::npos) fail("a script link in a cleaned SVG");
            bool nameSpace = value == "http://www.w3.org/2000/svg" ||
                             value == "http://www.w3.org/1999/xlink";
            if (!nameSpace && !href) {
                for (size_t at = value.find("url("); at != std::string_view::npos;
                     at = value.find("url(", at + 4)) {
                    size_t target = value.find_first_not_of(" \t\n\r'", at + 4);
                    if (value.compare(target == std::string_view::npos ? value.size() : target, 6,
                                      "&quot;") == 0)
                        target = value.find_first_not_of(" \t\n\r", target + 6);
                    if (target == std::string_view::npos || value[target] != '#')
                        fail("a url( out of the picture");
                }
            }
            if (href && !value.starts_with("#") && !value.starts_with("data:image/png;") &&
                !value.starts_with("data:image/jpeg;") && !value.starts_with("data:image/gif;") &&
                !value.starts_with("data:image/bmp;") && !value.starts_with("data:image/webp;"))
                fail("a reference out of the picture");
            i = close;
        }
    }
}

void checkPictures(std::string_view html) {
    constexpr std::string_view kSvgSource = "src=\"data:image/svg+xml;base64,";
    for (size_t at = html.find(kSvgSource); at != std::string_view::npos;
         at = html.find(kSvgSource, at)) {
        at += kSvgSource.size();
        size_t end = html.find('"', at);
        std::string svg = base64Decoded(html.substr(at, end - at));
        if (svg.empty()) fail("an empty SVG picture");
        checkCleanSvg(svg);
    }
}

} // namespace

// The EMF converter library loses a few bytes on some text records: its
// leak, not the writer's.
extern "C" const char *__lsan_default_suppressions() { return "leak:libemf2svg.so\n"; }

#ifdef QVSDM_FUZZ_SVG_CLEANER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string cleaned =
        qvsdm::html::cleanSvg(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!qvsdm::utf8::isValidUtf8(cleaned)) fail("invalid UTF-8 in a cleaned SVG");
    checkCleanSvg(cleaned);
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SdOpenRecord open{};
    open.optionFlags = 1;
    if (const char *map = std::getenv("QVSDM_FUZZ_FONTMAP"))
        std::strncpy(open.fontMapPath, map, sizeof open.fontMapPath - 1);
    int16_t opened = SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr);
    if (opened < 0 && opened != sdErrFontMapRead && opened != sdErrFontMapFormat &&
        opened != sdErrFileNotFound)
        fail("the pass did not open");
    StringSink sink;
    {
        qvsdm::io::MemorySource source(std::span<const uint8_t>(data, size));
        qvsdm::rtf::ReaderOptions options;
        options.maxPictureBytes = 1u << 20;
        qvsdm::rtf::RtfReader reader(source, options);
        qvsdm::html::HtmlWriter writer(sink);
        currentReader = &reader;
        static uint8_t buffer[32767];
        for (;;) {
            int16_t length = static_cast<int16_t>(sizeof buffer);
            int16_t type = 0;
            if (SDMGET(buffer, &length, &type, refill) != 0) break;
            if (length < 0 || length > static_cast<int16_t>(sizeof buffer)) fail("bad record length");
            if (!writer.consume(type, std::span<const uint8_t>(buffer, static_cast<size_t>(length))))
                fail("the sink failed");
        }
        if (!writer.finish()) fail("finish failed");
        currentReader = nullptr;
    }
    SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
    const std::string &html = sink.text;
    if (!html.starts_with("<!DOCTYPE html>\n")) fail("no doctype");
    if (!html.ends_with("</body>\n</html>\n")) fail("the document does not end");
    if (!qvsdm::utf8::isValidUtf8(html)) fail("invalid UTF-8 in the output");
    checkTags(html);
    checkPictures(html);
    return 0;
}
#endif
