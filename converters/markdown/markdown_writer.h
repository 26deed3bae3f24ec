// The Markdown writer half: CommonMark with the GitHub tables, strike-through
// and footnotes extensions, written from the structure layer's events.
//
// Headings from the paragraph's heading level (# .. ######); bold, italic,
// strike-through and code spans (monospace runs); hard breaks; lists with
// their numbers and nesting (a number Markdown cannot show, "a." or "1.2",
// stays as text at the item's start); paragraphs indented on both sides as
// block quotes; tables as pipe tables, or as HTML tables with Markdown cells
// when a cell spans or a table nests; links (never to script); footnotes as
// [^n] with their text at the end; pictures as ![](file) when a picture
// folder or data URIs are asked for.  Text is escaped so that none of it
// turns into markup.  Hidden text, headers and footers give nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/byte_io.h"
#include "common/engine_handle.h"

namespace qvsdm::markdown {

struct MarkdownOptions {
    std::string imageDir;   // pictures written there as files ("" none)
    std::string imageHref;  // how the document refers to that folder ("" its path)
    bool dataUris = false;  // PNG and JPEG pictures inline as data: URIs
    engine::EngineHandle engine; // the pass it queries (default: the library's one pass)
};

class MarkdownWriter {
public:
    MarkdownWriter(io::ByteSink &sink, MarkdownOptions options = {});
    ~MarkdownWriter();
    MarkdownWriter(const MarkdownWriter &) = delete;
    MarkdownWriter &operator=(const MarkdownWriter &) = delete;

    // One engine output record.  False once the output has failed.
    bool consume(int16_t type, std::span<const uint8_t> payload);
    // Writes what is still held (open tables, the notes).  False when the
    // output failed.
    bool finish();
    // Pictures that could not be written.
    uint64_t lostItems() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qvsdm::markdown
