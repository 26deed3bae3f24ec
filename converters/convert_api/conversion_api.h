// qvsdm's conversion interface in C++: one call converts a document, from a
// file, bytes in memory or a byte source, to a file, bytes in memory or a
// byte sink, through the RTF or DOCX reader half, the engine and the HTML, text or
// record writer.  Each conversion runs on a pass object (its own, or one the
// caller gives), so any number run at once on different threads.
//
//   qvsdm::api::Options options;
//   options.output = qvsdm::api::OutputKind::Text;
//   std::string text;
//   qvsdm::api::Result result = qvsdm::api::convertMemory(bytes, text, options);
//   if (!result) std::cerr << result.message << " at byte " << result.offset << "\n";
//   for (const auto &warning : result.warnings) ...
//
// Nothing is thrown for a document's failure: the result says what went
// wrong.  Only running out of memory outside the conversion (std::bad_alloc
// building the result) can throw.  The C interface, qvsdm_convert.h, throws
// nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"
#include "qvsdm_pass.h"

#if defined(QVSDM_BUILDING_CONVERSION_LIBRARY)
#define QVSDM_CONVERSION_API __attribute__((visibility("default")))
#else
#define QVSDM_CONVERSION_API
#endif

namespace qvsdm::api {

enum class OutputKind {
    Html,    // one HTML5 page in UTF-8
    Text,    // plain UTF-8 text
    Records, // the engine's record stream, one decoded record a line
};

enum class InputKind {
    Auto, // told from the first bytes: RTF (plain or gzip-compressed) or DOCX
    Rtf,  // RTF 1.9.1, plain or gzip-compressed
    Docx, // a WordprocessingML package (.docx, .docm, .dotx, .dotm)
};

struct Options {
    OutputKind output = OutputKind::Html;
    InputKind input = InputKind::Auto;
    // The font map the engine normalises fonts against.  A map named here
    // must load, or the conversion fails (FontMapFailed).  Empty: the
    // default map installed with the library (beside it, then in
    // ../share/qvsdm/ from its folder), converted without one, with a
    // warning, when none is found.
    std::string fontMapPath;
    // HTML pictures: empty, each picture is written into the page as a
    // data URI; otherwise the pictures are written into this folder (made
    // when missing) as files and the page refers to them.
    std::string imageDir;
    // How the page refers to imageDir: empty, imageDir itself (a file
    // output refers to it relative to the output's folder).
    std::string imageHref;
    // The page title when the document has none of its own (empty: for a
    // file input, the file's name without its extensions, as qvsdm-convert
    // titles it).
    std::string title;
    // Pictures with more data than this are left out, with a warning that
    // content was lost.
    uint64_t maxPictureBytes = 64u * 1024u * 1024u;
    // gzip-compressed input is not expanded beyond this.
    uint64_t maxExpandedBytes = uint64_t{4} << 30;
    // Warnings kept in the result; the rest are only counted.
    size_t maxWarnings = 1000;
    // A pass object (not open) to run on; null: one made for the
    // conversion.  Either way the conversion opens and closes it.
    SdmPass *pass = nullptr;
};

enum class Status {
    Ok = 0,
    InvalidArgument = 1,  // an option or argument that cannot be used
    CannotOpenInput = 2,  // the input file cannot be opened
    ReadFailed = 3,       // reading the input failed (or its gzip data is damaged)
    UnsupportedInput = 4, // the input is not a kind the converter reads
    WriteFailed = 5,      // the output cannot be made or written
    FontMapFailed = 6,    // the font map named does not load
    EngineFailed = 7,     // the engine stopped the conversion (engineStatus says why)
    ReaderFailed = 8,     // the reader gave up on the document (message, offset)
    OutOfMemory = 9,
};

// "ok", "invalid-argument", "cannot-open-input", ...
QVSDM_CONVERSION_API std::string_view statusName(Status status);

struct Warning {
    uint64_t offset = 0;      // byte offset in the input
    bool lostContent = false; // something of the document did not get through
    std::string message;      // one line
};

struct Result {
    Status status = Status::Ok;
    std::string message;     // one line; empty when status is Ok
    uint64_t offset = 0;     // where in the input the failure was found
    int engineStatus = 0;    // the engine's status (sdErr...) behind a failure, or 0
    std::vector<Warning> warnings;
    uint64_t warningCount = 0; // all warnings, also those beyond maxWarnings
    bool lostContent = false;  // some warning says content was left out
    uint64_t records = 0;      // records the engine handed to the writer
    uint64_t inputBytes = 0;   // bytes the reader took (expanded, for gzip)
    uint64_t bytesSpilled = 0; // record bytes the engine kept in its spool file
    explicit operator bool() const { return status == Status::Ok; }
};

// The converters.  The output is complete only when the result is Ok.
QVSDM_CONVERSION_API Result convert(io::ByteSource &input, io::ByteSink &output,
                                    const Options &options = {});
// From a file; "-" is not standard input here, but a file of that name.
QVSDM_CONVERSION_API Result convert(const std::string &inputPath, io::ByteSink &output,
                                    const Options &options = {});
QVSDM_CONVERSION_API Result convertMemory(std::span<const uint8_t> input, std::string &output,
                                          const Options &options = {});
// To a file: written beside it under a temporary name and renamed into place
// only when the conversion succeeded (a device or FIFO is written directly).
QVSDM_CONVERSION_API Result convertFile(const std::string &inputPath,
                                        const std::string &outputPath,
                                        const Options &options = {});
QVSDM_CONVERSION_API Result convertToFile(io::ByteSource &input, const std::string &outputPath,
                                          const Options &options = {});

// The record stream itself, each record as the engine hands it out; the
// callback returns false to stop (WriteFailed).  options.output is not used.
using RecordCallback = std::function<bool(int16_t type, std::span<const uint8_t> payload)>;
QVSDM_CONVERSION_API Result convertToRecords(io::ByteSource &input, const RecordCallback &callback,
                                             const Options &options = {});

// One output record, decoded as qvsdm-run and the records output print it.
struct DescribedRecord {
    std::string name; // "Text", "CharFormat", "ParaFormat", ..., "Record<N>" when unknown
    std::string text; // the fields for a person, "" when there are none
    std::string json; // the fields as one JSON object
};
QVSDM_CONVERSION_API DescribedRecord describeRecord(int16_t type,
                                                    std::span<const uint8_t> payload);

// The name qvsdm-convert's batch mode gives the output of inputPath:
// "letters/memo.rtf.gz" gives "memo.html" for HTML.
QVSDM_CONVERSION_API std::string batchOutputName(const std::string &inputPath, OutputKind output);

// The default font map found relative to the library's own file (beside
// it, then ../share/qvsdm/), then where the build configured the install;
// "" when there is none.
QVSDM_CONVERSION_API std::string defaultFontMapPath();

} // namespace qvsdm::api
