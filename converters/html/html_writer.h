// The HTML writer half of the reference converter: takes the engine's output
// records one at a time, as SDMGET hands them out, and writes one HTML5
// document in UTF-8 through a ByteSink as it goes.  It reads the records by
// the record convention (converters/common/record_convention.h) and asks the
// engine only through SDMQUERY.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/byte_io.h"
#include "common/engine_handle.h"

namespace qvsdm::html {

struct HtmlOptions {
    std::string title;     // used when the document has no title of its own
    std::string imageDir;  // non-empty: pictures are written there as files
    std::string imageHref; // the folder as the HTML refers to it ("" = imageDir)
    engine::EngineHandle engine; // the pass it queries (default: the library's one pass)
};

class HtmlWriter {
public:
    HtmlWriter(io::ByteSink &sink, HtmlOptions options = {});
    ~HtmlWriter();
    HtmlWriter(const HtmlWriter &) = delete;
    HtmlWriter &operator=(const HtmlWriter &) = delete;

    // One output record.  False when the output failed.
    bool consume(int16_t type, std::span<const uint8_t> payload);
    // Ends the document (notes, closing tags).  False when the output failed.
    bool finish();

    // Warnings of the writer itself (a picture it could not convert, ...).
    uint64_t warningCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qvsdm::html
