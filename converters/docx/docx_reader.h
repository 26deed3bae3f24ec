// The DOCX reader half of the reference converter.  It reads a WordprocessingML
// package (.docx, .docm, .dotx, .dotm; Transitional or Strict) and, each time
// putNext is called (from the engine's refill callback), puts the records of
// whole paragraphs into the open pass with SDMPUT, up to a budget, following
// the record convention (converters/common/record_convention.h and
// record_convention_docx.h).  The main part is parsed while it inflates and
// the parser is suspended when the budget is reached, so memory stays bounded
// whatever the document's length; only small parts (styles, numbering,
// notes, headers and footers, theme, font table, settings, properties) are
// held whole, each under a size cap.
//
// Where the record convention leaves a choice, the reader makes these:
// - Style ids: the default paragraph style is 0, other paragraph styles
//   follow in the order of the style sheet, then character and table styles.
//   Every paragraph style carries its whole look (document defaults under
//   its based-on chain, toggles resolved); the character format put for a
//   run is its whole effective format.
// - List ids are the w:num ids paragraphs name; ListText carries the number
//   text computed for each item, with the level's suffix (a tab or a space).
// - Headers and footers of the first section come before the first
//   paragraph; a later section's come right after its SectionBreak (whose a
//   is the new section's column count).
// - An embedded document (w:altChunk of HTML, RTF or plain text) is put as
//   paragraphs of its text in the default paragraph style.
// - A text box's paragraphs come where the box is anchored, as paragraphs of
//   their own; the paragraph holding the box goes on after them.
// - Tracked changes are shown accepted; comments are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/byte_io.h"
#include "common/engine_handle.h"

namespace qvsdm::docx {

struct Diagnostic {
    std::string part;         // the package part, "" for the package itself
    uint64_t line = 0;        // position in the part's XML (0 unknown)
    uint64_t column = 0;
    uint64_t offset = 0;      // the line, for tools that print one number
    bool lostContent = false; // something of the document did not get through
    std::string message;      // one line, no newline
};

struct ReaderOptions {
    // Bytes of put payload after which putNext stops at the next paragraph end.
    size_t refillBudget = 48 * 1024;
    // Pictures with more data than this are dropped with a warning.
    size_t maxPictureBytes = 64u * 1024u * 1024u;
    // The main part may not inflate beyond this.
    uint64_t maxMainPartBytes = 2ull * 1024 * 1024 * 1024;
    // Called once for each warning, as it happens.
    std::function<void(const Diagnostic &)> onWarning;
    // The pass the records go to: the library's one pass unless a pass
    // object is given.
    engine::EngineHandle engine;
};

class DocxReader {
public:
    // A stream that cannot seek: spooled to a temporary file first.
    DocxReader(io::ByteSource &source, ReaderOptions options = {});
    // A file read in place (copied first only when it cannot seek).  The
    // caller keeps the FILE.
    DocxReader(std::FILE *file, ReaderOptions options = {});
    DocxReader(const std::string &path, ReaderOptions options = {});
    ~DocxReader();
    DocxReader(const DocxReader &) = delete;
    DocxReader &operator=(const DocxReader &) = delete;

    // Puts the next records.  Returns 0 when records were put, 1 when the
    // document is done, or a negative value when the conversion failed (an
    // engine status, or one of the codes below, with error() telling why).
    int putNext();

    static constexpr int kReadFailed = -30001;  // the input could not be read
    static constexpr int kNotDocx = -30002;     // not a word-processing package
    static constexpr int kEncrypted = -30003;   // a password-protected document
    static constexpr int kUnsupported = -30004; // a Word 97-2003 document
    static constexpr int kDamaged = -30005;     // the package cannot be opened

    const Diagnostic &error() const;
    uint64_t warningCount() const;
    uint64_t lostContentCount() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace qvsdm::docx
