// The RTF reader half of the reference converter.  It reads RTF 1.9.1 from a
// ByteSource through a fixed-size buffer and, each time putNext is called
// (from the engine's refill callback), puts the records of whole paragraphs
// into the open pass with SDMPUT, up to a budget, following the record
// convention (converters/common/record_convention.h).  All its state lives in
// the one object; memory stays bounded whatever the document's length or
// nesting depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/byte_io.h"

namespace qvsdm::rtf {

struct Diagnostic {
    uint64_t offset = 0;      // byte offset in the input
    bool lostContent = false; // something of the document did not get through
    std::string message;      // one line, no newline
};

struct ReaderOptions {
    // Bytes of put payload after which putNext stops at the next paragraph
    // boundary.
    size_t refillBudget = 48 * 1024;
    // Pictures with more data than this are dropped with a warning.
    size_t maxPictureBytes = 64u * 1024u * 1024u;
    // Called once for each warning, as it happens.
    std::function<void(const Diagnostic &)> onWarning;
};

class RtfReader {
public:
    RtfReader(io::ByteSource &source, ReaderOptions options = {});
    ~RtfReader();
    RtfReader(const RtfReader &) = delete;
    RtfReader &operator=(const RtfReader &) = delete;

    // Puts the next records.  Returns 0 when records were put, 1 when the
    // document is done and nothing more was put, or a negative value when
    // the conversion failed (an engine status of a put, or kReadFailed /
    // kNotRtf, with error() telling why).
    int putNext();

    static constexpr int kReadFailed = -30001; // the source reported an error
    static constexpr int kNotRtf = -30002;     // the input does not start as RTF

    // The failure that ended the conversion, when putNext returned negative.
    const Diagnostic &error() const;
    // Bytes of input consumed so far.
    uint64_t offset() const;
    // Warnings so far, and how many of them lost content.
    uint64_t warningCount() const;
    uint64_t lostContentCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qvsdm::rtf
