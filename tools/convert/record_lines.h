// The record stream decoded, one record a line, as qvsdm-run prints it:
// qvsdm-convert --to records and the conversion library's records output
// write it through this one consumer.
#pragma once

#include "common/byte_io.h"
#include "convert/engine_pass.h"
#include "run/record_names.h"
#include "run/record_printer.h"

#include <cstdio>
#include <span>
#include <string>

namespace qvsdm::convert {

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
