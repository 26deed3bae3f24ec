// qvsdm-run: runs a record script through the engine and prints what the
// engine hands back.
#include "run/event_printer.h"
#include "run/font_map_location.h"
#include "run/script.h"
#include "run/script_host.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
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
           "status; 2 a usage or script error (nothing was run).\n";
}

bool readAll(const std::string &path, std::string &text) {
    if (path == "-") {
        std::ostringstream buffer;
        buffer << std::cin.rdbuf();
        text = buffer.str();
        return !std::cin.bad();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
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

    std::string text;
    if (!readAll(*scriptPath, text)) {
        std::cerr << *scriptPath << ": cannot read the script\n";
        return kUsageOrScriptError;
    }
    const qvsdm::tools::ScriptParse parsed = qvsdm::tools::parseScript(text);
    if (!parsed.errors.empty()) {
        for (const auto &error : parsed.errors)
            std::cerr << *scriptPath << ":" << error.line << ":" << error.column << ": "
                      << error.message << "\n";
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
    const int exitCode = qvsdm::tools::runScript(parsed.script, fontMap.path, printer);
    std::cout.flush();
    return exitCode;
}
