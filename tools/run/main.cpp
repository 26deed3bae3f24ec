// qvsdm-run: runs a record script through the engine and prints what the
// engine hands back.
#include "common/file_io.h"
#include "run/event_printer.h"
#include "run/font_map_location.h"
#include "run/script.h"
#include "run/script_host.h"

#include "qvsdm.h"

#include <iostream>
#include <string>

namespace {

constexpr int kUsageOrScriptError = 2;

void usage(std::ostream &out) {
    out << "usage: qvsdm-run [--json] [--hex] [--fontmap MAP] SCRIPT\n"
           "\n"
           "Runs the record script SCRIPT (a file, or - for standard input) through the\n"
           "engine and prints every record it hands back, every query's answer and every\n"
           "status other than success.\n"
           "\n"
           "  --json         one JSON object a line instead of text\n"
           "  --hex          also print each record's payload bytes in hexadecimal\n"
           "  --fontmap MAP  the font map to open when the script names none\n"
           "                 (otherwise the default font map)\n"
           "\n"
           "Exit status: 0 every put and get succeeded; 1 the engine answered a negative\n"
           "status; 2 a usage or script error (nothing was run), or the output could not\n"
           "be written.\n";
}

// No record script comes near these: the largest record takes a line of a
// few hundred kilobytes.  They stop a wrong file (a disk image, an endless
// device) early, with a message, instead of filling memory.
constexpr size_t kScriptLimit = size_t{64} << 20;
constexpr size_t kLineLimit = size_t{4} << 20;
// A binary file is wrong on every line: the first errors say enough.
constexpr size_t kErrorsShown = 20;

// What a font-map status of open says about the file, or null.
const char *fontMapProblem(int16_t openStatus) {
    switch (openStatus) {
    case sdErrFileNotFound: return "the font map cannot be opened";
    case sdErrFontMapRead: return "the font map cannot be read whole";
    case sdErrFontMapFormat: return "the file is not a font map";
    default: return nullptr;
    }
}

} // namespace

int main(int argc, char **argv) {
    qvsdm::tools::PrintOptions options;
    std::optional<std::string> fontMapOption;
    std::optional<std::string> scriptPath;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "--hex") {
            options.hex = true;
        } else if (argument == "--fontmap") {
            if (i + 1 >= argc) {
                std::cerr << "qvsdm-run: --fontmap needs a file\n";
                return kUsageOrScriptError;
            }
            fontMapOption = argv[++i];
        } else if (argument == "--help" || argument == "-h") {
            usage(std::cout);
            return 0;
        } else if (argument.size() > 1 && argument[0] == '-') {
            std::cerr << "qvsdm-run: unknown option " << argument << "\n";
            usage(std::cerr);
            return kUsageOrScriptError;
        } else if (scriptPath) {
            std::cerr << "qvsdm-run: one script at a time\n";
            return kUsageOrScriptError;
        } else {
            scriptPath = argument;
        }
    }
    if (!scriptPath) {
        usage(std::cerr);
        return kUsageOrScriptError;
    }

    const qvsdm::tools::InputFile input = qvsdm::tools::readInputFile(*scriptPath, kScriptLimit);
    if (!input.error.empty()) {
        std::cerr << "qvsdm-run: " << input.error << "\n";
        return kUsageOrScriptError;
    }
    if (const int line = qvsdm::tools::firstLineLongerThan(input.text, kLineLimit)) {
        std::cerr << *scriptPath << ":" << line << ": the line is longer than "
                  << qvsdm::tools::sizeText(kLineLimit) << "; is this a record script?\n";
        return kUsageOrScriptError;
    }
    const qvsdm::tools::ScriptParse parsed = qvsdm::tools::parseScript(input.text);
    if (!parsed.errors.empty()) {
        for (size_t i = 0; i < parsed.errors.size() && i < kErrorsShown; ++i) {
            const auto &error = parsed.errors[i];
            std::cerr << *scriptPath << ":" << error.line << ":" << error.column << ": "
                      << error.message << "\n";
        }
        if (parsed.errors.size() > kErrorsShown)
            std::cerr << *scriptPath << ": " << parsed.errors.size() - kErrorsShown
                      << " more errors not shown\n";
        return kUsageOrScriptError;
    }

    std::optional<std::string> scriptMap;
    if (parsed.script.open) scriptMap = parsed.script.open->fontMapPath;
    const auto fontMap =
        qvsdm::tools::chooseFontMap(*scriptPath, scriptMap, fontMapOption, argv[0]);
    if (!fontMap.error.empty()) {
        std::cerr << "qvsdm-run: " << fontMap.error << "\n";
        return kUsageOrScriptError;
    }

    qvsdm::tools::EventPrinter printer(std::cout, options);
    int16_t openStatus = 0;
    const int exitCode = qvsdm::tools::runScript(parsed.script, fontMap.path, printer, &openStatus);
    // The output shows the status; the message says which file it is about.
    if (const char *why = fontMapProblem(openStatus))
        std::cerr << "qvsdm-run: " << fontMap.path << ": " << why << " (open answered "
                  << openStatus << "); the script ran without its fonts\n";
    // What was printed is the run's whole result: output that did not reach
    // its file is a failure of the run, whatever the engine answered.
    if (const std::string error = qvsdm::tools::flushStandardOutput(); !error.empty()) {
        std::cerr << "qvsdm-run: " << error << "\n";
        return kUsageOrScriptError;
    }
    return exitCode;
}
