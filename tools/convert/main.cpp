// qvsdm-convert: converts RTF documents to HTML, plain text or the engine's
// decoded record stream, through the engine and the reference halves.
#include "convert/batch.h"
#include "convert/conversion.h"
#include "convert/output_file.h"
#include "run/font_map_location.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#ifndef QVSDM_VERSION
#define QVSDM_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;
using namespace qvsdm::convert;

constexpr int kAllConverted = 0;
constexpr int kContentLost = 1;
constexpr int kFailedOrUsage = 2;

void usage(std::ostream &out) {
    out << "usage: qvsdm-convert [options] IN.rtf [-o OUT]\n"
           "       qvsdm-convert [options] IN.rtf... -o DIR [-j N]\n"
           "\n"
           "Converts RTF documents to HTML (the default), plain text or the engine's\n"
           "record stream, decoded one record a line.  IN and OUT may be - for standard\n"
           "input and output; the output goes to standard output unless -o names a file.\n"
           "With several inputs (or -o naming a folder) each output goes into the folder,\n"
           "named after its input with the new extension.\n"
           "\n"
           "  -o, --output OUT    the output file, - or a folder\n"
           "  --to FORMAT         html, text, markdown, records or structure (the events a\n"
           "                      writer gets from the structure layer, one a line)\n"
           "  --fontmap MAP       the font map (default: the one installed with the tools)\n"
           "  --image-dir DIR     HTML, Markdown: write pictures as files into DIR\n"
           "  --data-uris         Markdown: PNG and JPEG pictures inline as data: URIs\n"
           "  --stats             print time, records, bytes spilled and peak memory\n"
           "  -j, --jobs N        convert with N worker processes (default: one per CPU)\n"
           "  --help, --version\n"
           "\n"
           "Warnings and errors go to standard error as FILE:OFFSET: warning: message.\n"
           "Exit status: 0 every file converted and nothing left out; 1 converted, but\n"
           "some content was left out (see the warnings); 2 a file failed or the command\n"
           "line was wrong.\n";
}

std::optional<Target> targetNamed(const std::string &name) {
    if (name == "html") return Target::Html;
    if (name == "text" || name == "txt") return Target::Text;
    if (name == "records") return Target::Records;
    if (name == "markdown" || name == "md") return Target::Markdown;
    if (name == "structure") return Target::Structure;
    return std::nullopt;
}

bool isFolder(const std::string &path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

int fail(const std::string &message) {
    std::cerr << "qvsdm-convert: " << message << "\n";
    return kFailedOrUsage;
}

} // namespace

int main(int argc, char **argv) {
    // A closed pipe is reported as a write error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    removeTemporaryOutputOnSignals();

    Settings settings;
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    std::optional<std::string> fontMapOption;
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // "--to=text" is "--to text".
        std::optional<std::string> attached;
        if (!optionsEnded && argument.starts_with("--") && argument.find('=') != std::string::npos) {
            attached = argument.substr(argument.find('=') + 1);
            argument.erase(argument.find('='));
            static const std::set<std::string, std::less<>> kTakeValues = {
                "--output", "--to", "--fontmap", "--image-dir", "--jobs"};
            if (!kTakeValues.contains(argument)) return fail(argument + " takes no value");
        }
        // The option's argument: attached, or the next word.
        auto value = [&]() -> std::optional<std::string> {
            if (attached) return std::exchange(attached, std::nullopt);
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            inputs.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-o" || argument == "--output") {
            output = value();
            if (!output) return fail(argument + " needs a file, - or a folder");
        } else if (argument == "--to") {
            const auto name = value();
            const auto target = name ? targetNamed(*name) : std::nullopt;
            if (!target) return fail("--to takes html, text, markdown, records or structure");
            settings.target = *target;
        } else if (argument == "--fontmap") {
            fontMapOption = value();
            if (!fontMapOption) return fail("--fontmap needs a file");
        } else if (argument == "--image-dir") {
            const auto folder = value();
            if (!folder || folder->empty()) return fail("--image-dir needs a folder");
            settings.imageDir = *folder;
        } else if (argument == "--data-uris") {
            settings.dataUris = true;
        } else if (argument == "--stats") {
            settings.stats = true;
        } else if (argument == "-j" || argument == "--jobs" || argument.starts_with("-j")) {
            std::optional<std::string> count =
                argument.size() > 2 && argument[1] == 'j' ? argument.substr(2) : value();
            char *end = nullptr;
            const long parsed = count ? std::strtol(count->c_str(), &end, 10) : 0;
            if (!count || count->empty() || *end != '\0' || parsed < 1 || parsed > 1024)
                return fail("-j takes a number of worker processes from 1 to 1024");
            workers = static_cast<unsigned>(parsed);
        } else if (argument == "--help" || argument == "-h") {
            usage(std::cout);
            return kAllConverted;
        } else if (argument == "--version") {
            std::cout << "qvsdm-convert " << QVSDM_VERSION << "\n";
            return kAllConverted;
        } else {
            std::cerr << "qvsdm-convert: unknown option " << argument << "\n";
            usage(std::cerr);
            return kFailedOrUsage;
        }
    }
    if (inputs.empty()) {
        usage(std::cerr);
        return kFailedOrUsage;
    }

    const qvsdm::tools::FontMapChoice map =
        qvsdm::tools::chooseFontMap("-", std::nullopt, fontMapOption, argv[0]);
    settings.fontMapPath = map.path;
    // Without its map the engine opens no pass: better said once, up front.
    if (!map.error.empty()) return fail(map.error);
    if (access(map.path.c_str(), R_OK) != 0)
        return fail("cannot read the font map " + map.path + ": " + std::strerror(errno));
    if (!settings.imageDir.empty() &&
        (settings.target == Target::Html || settings.target == Target::Markdown)) {
        std::error_code error;
        fs::create_directories(settings.imageDir, error);
        if (error) return fail("cannot make the image folder " + settings.imageDir + ": " +
                               error.message());
    }

    // "-o out/" names a folder even before it exists.
    const bool batch = inputs.size() > 1 ||
                       (output && *output != "-" && (isFolder(*output) || output->ends_with('/')));
    if (!batch) {
        const Outcome outcome = convertFile(inputs[0], output.value_or("-"), settings,
                                            [](std::string_view line) {
                                                std::string text(line);
                                                text += '\n';
                                                std::fputs(text.c_str(), stderr);
                                            });
        switch (outcome) {
        case Outcome::Converted:
            return kAllConverted;
        case Outcome::LostContent:
            return kContentLost;
        case Outcome::Failed:
            break;
        }
        return kFailedOrUsage;
    }

    if (!output || *output == "-")
        return fail("several inputs need -o FOLDER for their outputs");
    std::error_code error;
    fs::create_directories(*output, error);
    if (error || !isFolder(*output))
        return fail("cannot make the output folder " + *output +
                    (error ? ": " + error.message() : ""));

    settings.imageDirPerDocument = true;
    std::vector<Job> jobs;
    std::set<std::string> names;
    for (const std::string &input : inputs) {
        if (input == "-") return fail("standard input cannot be one of several inputs");
        const fs::path name =
            fs::path(input).filename().replace_extension(std::string(extensionOf(settings.target)));
        const std::string outputPath = (fs::path(*output) / name).string();
        if (!names.insert(outputPath).second)
            return fail("two inputs would both be written to " + outputPath);
        jobs.push_back({input, outputPath});
    }

    const BatchResult result =
        runBatch(jobs, settings, workers, isatty(STDERR_FILENO) != 0, true);
    if (!result.failed.empty()) return kFailedOrUsage;
    return result.lostContent ? kContentLost : kAllConverted;
}
