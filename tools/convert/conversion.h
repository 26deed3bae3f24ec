// Converting one document: opens an engine pass, lets the RTF reader put
// records from the refill callback, hands every record the engine gives
// back to the chosen writer, and reports what went wrong as one-line
// diagnostics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qvsdm::convert {

enum class Target { Html, Text, Records, Markdown, Structure };

// The extension an output file takes in batch mode ("html", "txt", "records", "md",
// "structure").
std::string_view extensionOf(Target target);

struct Settings {
    Target target = Target::Html;
    std::string fontMapPath; // handed to the engine
    std::string imageDir;     // HTML, Markdown: pictures written there as files
    bool dataUris = false;    // Markdown: PNG and JPEG pictures inline as data: URIs
    bool imageDirPerDocument = false; // ... in a folder of each page's name
    bool stats = false;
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

} // namespace qvsdm::convert
