// Runs the DOCX reader through the engine and gives back every output record
// decoded, one line each (the format of the RTF reader's record dumps), the
// HTML the writer half makes of the same records, the reader's warnings and
// the status the conversion ended with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docx/docx_reader.h"

namespace qvsdm::docx::testing {

struct RunResult {
    int status = 0;                 // 0 the document went through; else the error
    std::vector<std::string> lines; // "TYPE NAME fields"
    std::vector<Diagnostic> warnings;
    Diagnostic error;
    std::string text;               // the text records' bytes, end to end
    std::string html;
    uint64_t refills = 0;
    uint64_t pictureBytes = 0;
};

struct RunOptions {
    size_t refillBudget = 48 * 1024;
    bool keepLines = true;
    bool html = true;
    bool keepText = true;
};

RunResult runFile(const std::string &path, const RunOptions &options = {});
RunResult runBytes(const std::string &bytes, const RunOptions &options = {});
std::string dump(const RunResult &result);
std::string readFile(const std::string &path);

} // namespace qvsdm::docx::testing
