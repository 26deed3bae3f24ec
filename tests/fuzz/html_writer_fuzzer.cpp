// A libFuzzer target for the whole RTF to HTML chain: the input is an RTF
// document, read by the RTF reader half, put through the engine and written
// by the HTML writer.  Besides the sanitizers, it checks what the writer
// promises whatever the document holds: the output is valid UTF-8, ends as a
// document, and none of its tags is active (script, frames, objects, event
// handlers, links to anything but web, mail, relative and fragment targets).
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

qvsdm::rtf::RtfReader *currentReader = nullptr;

int refill(int, int, int) { return currentReader->putNext(); }

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "html_writer_fuzzer: %s\n", what);
    std::abort();
}

// Well-formed UTF-8 only: overlong forms and surrogates count as invalid.
bool validUtf8(std::string_view text) { return qvsdm::utf8::isValid(text); }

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

} // namespace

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
    if (!validUtf8(html)) fail("invalid UTF-8 in the output");
    checkTags(html);
    return 0;
}
