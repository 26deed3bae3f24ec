// The plain-text writer half of the reference converter: UTF-8, one line a
// paragraph, tabs kept, table cells separated by tabs, list numbers and
// bullets written out.  Takes the engine's output records one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/byte_io.h"

namespace qvsdm::text {

class TextWriter {
public:
    explicit TextWriter(io::ByteSink &sink);
    ~TextWriter();
    TextWriter(const TextWriter &) = delete;
    TextWriter &operator=(const TextWriter &) = delete;

    bool consume(int16_t type, std::span<const uint8_t> payload);
    bool finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qvsdm::text
