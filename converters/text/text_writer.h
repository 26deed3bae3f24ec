// The plain-text writer half of the reference converter: UTF-8, one line a
// paragraph, tabs kept, table cells separated by tabs, list numbers and
// bullets written out.  Takes the engine's output records one at a time.
//
// Besides: numbers come as the document wrote them (or, for an item that
// writes none, from its definition: common/list_numbers.h); a note is
// numbered as every writer numbers it (footnotes 1, 2, endnotes i, ii);
// control characters become U+FFFD; a line break starts a
// new line; a table row is a line (a cell's paragraphs run on with a
// space); a note is "[N]" (or the document's own mark) in the text and
// "[N] its text" after the body; a link to elsewhere shows its target in
// angle brackets unless its text already does; a page break is a form feed
// at the start of the next line, a column break a new line.  Hidden text,
// headers, footers, style definitions and pictures give nothing (a
// paragraph of only those leaves no empty line); spaces at a line's end and
// soft hyphens are dropped.  The body goes to the sink as it is written;
// only the notes wait for finish().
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

    // One output record.  False once the output has failed.
    bool consume(int16_t type, std::span<const uint8_t> payload);
    // Ends the last line and writes the notes.  False when the output failed.
    bool finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qvsdm::text
