// The record consumers qvsdm-convert and the conversion library both hand
// the engine pass: a writer half, and the record stream decoded a line a
// record.
#pragma once

#include "common/byte_io.h"
#include "convert/engine_pass.h"
#include "run/record_names.h"
#include "run/record_printer.h"

#include <cstdio>
#include <span>
#include <string>
#include <utility>

namespace qvsdm::convert {

// A writer half (HTML, text, Markdown) as the pass's consumer; the writer
// stays reachable for what it counted.
template <class Writer>
class WriterConsumer final : public conversion::RecordConsumer {
public:
    template <class... Arguments>
    explicit WriterConsumer(Arguments &&...arguments) : writer(std::forward<Arguments>(arguments)...) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        return writer.consume(type, payload);
    }
    bool finish() override { return writer.finish(); }
    Writer writer;
};

// The stream decoded, one record a line, as qvsdm-run prints it.
class RecordLines final : public conversion::RecordConsumer {
public:
    explicit RecordLines(io::ByteSink &sink) : sink_(sink) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        const tools::DecodedRecord decoded = tools::decodeOutputRecord(type, payload);
        char number[16];
        std::snprintf(number, sizeof number, "%5d ", type);
        line_.assign(number);
        line_ += tools::outputRecordLabel(type);
        if (!decoded.text.empty()) line_ += ' ' + decoded.text;
        line_ += '\n';
        return sink_.write(line_);
    }
    bool finish() override { return sink_.write(""); }

private:
    io::ByteSink &sink_;
    std::string line_; // reused, so a long stream is not one allocation a record
};

} // namespace qvsdm::convert
