// The RTF reader half of the reference converter.  It reads RTF 1.9.1 from a
// ByteSource through a fixed-size buffer and, each time putNext is called
// (from the engine's refill callback), puts the records of whole paragraphs
// into the open pass with SDMPUT, up to a budget, following the record
// convention (converters/common/record_convention.h).  All its state lives in
// the one object; memory stays bounded whatever the document's length or
// nesting depth.
//
// Where the record convention leaves a choice, the reader makes these:
// - ListLevel events (a list id, b level) are keyed by the \ls number that
//   paragraphs carry in word218b; old-style \pn lists get ids from 30000 up,
//   one per kind of numbering, with their ListLevel event inside the first
//   paragraph that uses them, before its text.
// - PictureEnd's b is 1 when the picture ran over maxPictureBytes after some
//   of its data was put: the data is incomplete and the picture should be
//   dropped.  A picture known to be too large before any data is not put at
//   all.
// - SectionBreak comes before the new section's first paragraph; its a is
//   the new section's \cols.
// - NoteBegin's text is empty (an automatic mark, \chftn, is the writer's to
//   number); a custom mark is ordinary text before the note.
// - Paragraph styles are captured formats; character and table styles are
//   record lists (applied on top of the text's format), never reset the
//   font or size.  The character format put for a run is the run's own:
//   what its paragraph style sets itself falls back to the defaults, the
//   font is the document's default, inherited properties stay, and a
//   character style lends nothing.
// - Fields: HYPERLINK results lie between LinkBegin and LinkEnd (closed and
//   reopened at paragraph ends; javascript: and vbscript: targets make no
//   link); SYMBOL and MACROBUTTON fields with an empty result show their
//   character or text; every other field shows its result, and one with
//   no result (or an empty one) the value the reader can work out: page 1,
//   the page count \nofpages says, today's date and time, the document's
//   dates and information (rtf_fields.h).
// - A shape's text box (\shptxt) is put, as paragraphs of their own, only
//   when the shape has no \shprslt.
// - A paragraph with more formatting changes than the engine lists at its
//   level puts the differing runs in groups of kind kGroupRun; one of more
//   than 1 MiB is put in parts joined by ParagraphContinues, cut after a
//   space.  The limits and what a document past each gets are listed in
//   docs/record-convention.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/byte_io.h"
#include "common/engine_handle.h"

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
    // The moment DATE and TIME fields without a result show, in seconds
    // since 1970 (UTC); negative: SOURCE_DATE_EPOCH when set, else the clock.
    int64_t fieldTime = -1;
    // Called once for each warning, as it happens.
    std::function<void(const Diagnostic &)> onWarning;
    // The pass the records go to (default: the library's one pass).
    engine::EngineHandle engine;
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
