// A libFuzzer target for the structure layer and the Markdown writer fed
// any record stream, without the engine: a writer must survive whatever
// records it is handed.  The input is a series of records, each a type
// byte (an index into the output record types), a length byte and the
// payload; structure events and rows take their payload size.  Besides the
// sanitizers it checks that no link the writer makes goes to script.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"
#include "common/record_convention.h"
#include "markdown/markdown_writer.h"
#include "qvsdm.h"

namespace {

namespace cv = qvsdm::convention;

class StringSink final : public qvsdm::io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

constexpr std::array<int16_t, 11> kTypes = {
    sdOutGroupBegin, sdOutGroupEnd, sdOutText, sdOutCharFormat, sdOutParaFormat,
    sdOutPreStyleParaFormat, sdOutPass1200, sdOutPass1300, sdOutObject, sdOutFont,
    sdOutStyleDefinition};

size_t payloadSize(int16_t type, uint8_t length) {
    switch (type) {
    case sdOutGroupBegin:
    case sdOutGroupEnd:
        return 2;
    case sdOutCharFormat:
        return sizeof(SdCharFormat);
    case sdOutParaFormat:
    case sdOutPreStyleParaFormat:
        return sizeof(SdParaFormat);
    case sdOutPass1200:
        return cv::kStructurePayloadSize;
    case sdOutPass1300:
        return cv::kRowPayloadSize;
    case sdOutFont:
        return sizeof(SdFontRecord);
    case sdOutStyleDefinition:
        return sizeof(SdStyleDefinition);
    default:
        return length;
    }
}

// The text outside code spans and escapes, lower-cased: what can be a link.
// A code span opens with a run of backticks and closes with a run as long.
std::string outsideCode(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            i += 2;
            out += '_';
            continue;
        }
        if (c == '`') {
            size_t run = 0;
            while (i + run < text.size() && text[i + run] == '`') ++run;
            size_t at = i + run, close = std::string_view::npos;
            while ((at = text.find('`', at)) != std::string_view::npos) {
                size_t length = 0;
                while (at + length < text.size() && text[at + length] == '`') ++length;
                if (length == run) {
                    close = at;
                    break;
                }
                at += length;
            }
            if (close == std::string_view::npos) {
                out.append(run, '`');
                i += run;
            } else {
                out += ' ';
                i = close + run;
            }
            continue;
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        ++i;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StringSink sink;
    qvsdm::markdown::MarkdownWriter writer(sink);
    std::vector<uint8_t> payload;
    size_t at = 0;
    while (at + 2 <= size) {
        const int16_t type = kTypes[data[at] % kTypes.size()];
        const size_t wanted = payloadSize(type, data[at + 1]);
        at += 2;
        // The input's bytes, then zeros: small inputs still reach the events.
        payload.assign(wanted, 0);
        const size_t taken = std::min(wanted, size - at);
        if (taken > 0) std::memcpy(payload.data(), data + at, taken);
        at += taken;
        if (type == sdOutPass1200 || type == sdOutPass1300) {
            // The event kinds that matter, whatever the bytes say.
            int16_t kind;
            std::memcpy(&kind, payload.data(), 2);
            kind = static_cast<int16_t>(kind % 72);
            std::memcpy(payload.data(), &kind, 2);
        }
        writer.consume(type, payload);
    }
    writer.finish();
    const std::string outside = outsideCode(sink.text);
    if (outside.find("](<javascript:") != std::string::npos ||
        outside.find("](<vbscript:") != std::string::npos) {
        std::fprintf(stderr, "markdown_writer_fuzzer: a link to script in:\n%s\n", sink.text.c_str());
        std::abort();
    }
    return 0;
}
