// Runs the RTF reader through the engine on bytes in memory and gives back
// every output record decoded, one line each, with the reader's warnings
// and the status the conversion ended with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtf/rtf_reader.h"

namespace qvsdm::rtf::testing {

struct Record {
    int16_t type = 0;
    std::string payload;
};

struct RunResult {
    int status = 0;                     // 0 the document went through; else the error
    std::vector<std::string> lines;     // "TYPE NAME fields"
    std::vector<Diagnostic> warnings;
    Diagnostic error;
    uint64_t refills = 0;
    std::string text;                   // the text records' bytes, end to end
    uint64_t textBytes = 0;
    uint64_t pictureBytes = 0;          // bytes of object records after picture begins
    std::vector<Record> records;        // with RunOptions::keepRecords
    std::string html, plainText;        // with RunOptions::pages: what the writers made
};

struct RunOptions {
    size_t refillBudget = 48 * 1024;
    size_t maxPictureBytes = 64u * 1024u * 1024u;
    // DATE and TIME fields show this moment (seconds since 1970, UTC), so
    // that outputs do not depend on the day the tests run.
    int64_t fieldTime = 1700000000;
    bool keepLines = true;
    bool keepText = true;
    bool keepRecords = false;
    bool pages = false;               // also run the HTML and the text writer
    io::ByteSource *source = nullptr; // read from here instead of the bytes given
};

RunResult runReader(std::string_view rtf, const RunOptions &options = {});
// The lines as one text, each ending in a newline.
std::string joinLines(const std::vector<std::string> &lines);

std::string readFile(const std::string &path);
std::string fontMapPath();

} // namespace qvsdm::rtf::testing
