// RTF through the reader half, the engine and the HTML writer, in memory:
// what the golden tests, the fuzzer and the converter program of these tests
// share.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_io.h"
#include "html/html_writer.h"
#include "qvsdm.h"
#include "rtf/rtf_reader.h"

namespace htmltest {

struct RtfConversion {
    std::string html;
    int status = 0;           // 0 the document went through, else the failing status
    bool writerFailed = false; // consume() or finish() said the output failed
    uint64_t readerWarnings = 0;
    uint64_t writerWarnings = 0;
};

class StringSink final : public qvsdm::io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

inline qvsdm::rtf::RtfReader *&currentRtfReader() {
    static qvsdm::rtf::RtfReader *reader = nullptr;
    return reader;
}

inline int rtfRefill(int, int, int) { return currentRtfReader()->putNext(); }

// Converts into sink; the pass is opened with fontMapPath.
inline RtfConversion convertRtf(std::string_view rtf, qvsdm::io::ByteSink &sink,
                                const char *fontMapPath, qvsdm::html::HtmlOptions options = {}) {
    RtfConversion result;
    SdOpenRecord open{};
    open.optionFlags = 1;
    std::strncpy(open.fontMapPath, fontMapPath, sizeof open.fontMapPath - 1);
    int16_t opened = SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr);
    if (opened < 0 && opened != sdErrFontMapRead && opened != sdErrFontMapFormat) {
        result.status = opened;
        return result;
    }
    qvsdm::io::MemorySource source(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(rtf.data()), rtf.size()));
    {
        qvsdm::rtf::RtfReader reader(source);
        qvsdm::html::HtmlWriter writer(sink, std::move(options));
        currentRtfReader() = &reader;
        static uint8_t buffer[32767];
        int16_t status;
        for (;;) {
            int16_t length = static_cast<int16_t>(sizeof buffer);
            int16_t type = 0;
            status = SDMGET(buffer, &length, &type, rtfRefill);
            if (status != 0) break;
            if (!writer.consume(type, std::span<const uint8_t>(buffer, static_cast<size_t>(length)))) {
                result.writerFailed = true;
                break;
            }
        }
        if (!writer.finish()) result.writerFailed = true;
        currentRtfReader() = nullptr;
        result.status = status == 1 ? 0 : status;
        result.readerWarnings = reader.warningCount();
        result.writerWarnings = writer.warningCount();
    }
    SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
    return result;
}

} // namespace htmltest
