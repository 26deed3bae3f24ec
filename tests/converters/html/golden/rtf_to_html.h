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
#include "convert/engine_pass.h"
#include "html/html_writer.h"
#include "qvsdm.h"
#include "rtf/rtf_reader.h"

namespace htmltest {

struct RtfConversion {
    std::string html;
    int status = 0;           // 0 the document went through, else the failing status
                              // (the engine's, the reader's, or the writer's failure)
    bool writerFailed = false; // consume() refused a record
    bool finished = false;     // finish()'s result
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

// Converts into sink; the pass is opened with fontMapPath.
inline RtfConversion convertRtf(std::string_view rtf, qvsdm::io::ByteSink &sink,
                                const char *fontMapPath, qvsdm::html::HtmlOptions options = {}) {
    RtfConversion result;
    qvsdm::io::MemorySource source(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(rtf.data()), rtf.size()));
    qvsdm::rtf::RtfReader reader(source);
    class Writer final : public qvsdm::conversion::RecordConsumer {
    public:
        Writer(qvsdm::io::ByteSink &out, qvsdm::html::HtmlOptions writerOptions)
            : writer(out, std::move(writerOptions)) {}
        bool consume(int16_t type, std::span<const uint8_t> payload) override {
            return writer.consume(type, payload);
        }
        bool finish() override { return writer.finish(); }
        qvsdm::html::HtmlWriter writer;
    } writer(sink, std::move(options));
    qvsdm::conversion::PassOptions passOptions;
    passOptions.fontMapPath = fontMapPath;
    passOptions.finishAfterFailure = true; // the page as far as it got
    const qvsdm::conversion::PassResult pass = qvsdm::conversion::runPass(
        passOptions, [&reader] { return reader.putNext(); }, writer);
    result.status = pass.status == qvsdm::conversion::kNoPass ||
                            pass.status == qvsdm::conversion::kFontMapFailed
                        ? pass.openStatus
                        : pass.status;
    result.writerFailed = pass.writerFailed;
    result.finished = pass.finished;
    result.readerWarnings = reader.warningCount();
    result.writerWarnings = writer.writer.warningCount();
    return result;
}

} // namespace htmltest
