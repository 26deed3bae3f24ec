// Converting one document: classifies the input (RTF, gzip-compressed RTF,
// or something else, said what), lets the RTF reader put records through
// the engine pass, hands every record to the chosen writer, and reports
// what went wrong as one-line diagnostics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qvsdm::convert {

enum class Target { Html, Text, Records, Markdown, Structure };

// The extension an output file takes in batch mode ("html", "txt", "records",
// "md", "structure").
std::string_view extensionOf(Target target);

// A document's name without its folder and extension, a compression's
// ".gz" first: "letters/memo.rtf.gz" is "memo".
std::string documentStem(const std::string &path);

// How a page written to outputPath refers to pictures in imageDir: the
// folder relative to the page's own folder ("" when it cannot be said).
std::string relativeImageHref(const std::string &imageDir, const std::string &outputPath);

// The input's format: found from its content (see input_kind.h), or forced
// with --from.
enum class Source { Detect, Rtf, Docx };

struct Settings {
    Target target = Target::Html;
    Source source = Source::Detect;
    std::string fontMapPath;      // handed to the engine ("" for none)
    bool fontMapRequired = true;  // a map that does not load fails the file
    std::string imageDir;         // HTML, Markdown: pictures written there as files
    bool dataUris = false;        // Markdown: PNG and JPEG pictures inline as data: URIs
    bool imageDirPerDocument = false; // ... in a folder of each page's name
    bool stats = false;
    bool quiet = false;           // warnings not shown (errors still are)
};

enum class Outcome {
    Converted,   // everything got through
    LostContent, // converted, but a warning says something was left out
    Failed,      // no output (or, on standard output, an incomplete one)
};

struct Statistics {
    double seconds = 0;
    uint64_t records = 0;
    uint64_t bytesSpilled = 0; // record bytes the engine kept in its spool file
    uint64_t inputBytes = 0;
    long peakKilobytes = 0;
};

// Receives each diagnostic line, without its newline: "FILE:OFFSET: warning:
// message", "FILE: error: message", "FILE: stats: ...".
using LineSink = std::function<void(std::string_view line)>;

// input and output are paths, or "-" for standard input and output.  A file
// output is written through a temporary file in the same folder and renamed
// into place only when the conversion succeeded.
Outcome convertFile(const std::string &input, const std::string &output,
                    const Settings &settings, const LineSink &report,
                    Statistics *statistics = nullptr);

// Opens and closes a pass with the font map: 0, or the engine's status for
// it (-43 missing or unreadable, -1011 cut short, -1012 malformed).
int16_t probeFontMap(const std::string &path);

// What a font-map status means, for messages: "cannot be opened", ...
std::string fontMapProblem(int16_t status);

// Standard input or output closed when the program started (its descriptor
// since given to /dev/null, so no file the program opens takes it).
void noteClosedStandardStreams(bool inputClosed, bool outputClosed);

} // namespace qvsdm::convert
