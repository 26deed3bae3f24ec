// qvsdm-convert: converts RTF documents to HTML, plain text or the engine's
// decoded record stream, through the engine and the reference halves.
#include "convert/batch.h"
#include "convert/conversion.h"
#include "convert/output_file.h"
#include "convert/engine_pass.h"
#include "convert/shown_name.h"
#include "run/font_map_location.h"
#include "run/record_names.h"

#include <algorithm>
#include <cctype>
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

#include <fcntl.h>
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
    out << "usage: qvsdm-convert [options] [IN] [-o OUT]\n"
           "       qvsdm-convert [options] IN... -o DIR [-j N]\n"
           "       qvsdm-convert -r [options] FOLDER... -o DIR [-j N]\n"
           "\n"
           "Converts RTF documents (gzip-compressed too) and DOCX documents, told apart\n"
           "by their content, to HTML (the default), plain text or the engine's record\n"
           "stream, decoded one record a line.  IN and OUT may be - for standard input\n"
           "and output; with no IN, standard input is read when it is not a terminal.\n"
           "The output goes to standard output unless -o names a file, whose extension\n"
           "(.html, .htm, .txt, .records) sets the format when --to does not.  With\n"
           "several inputs (or -o naming a folder) each output goes into the folder,\n"
           "named after its input with the new extension.\n"
           "\n"
           "  -o, --output OUT    the output file, - or a folder\n"
           "  -t, --to FORMAT     html, text, markdown, records or structure (the events\n"
           "                      a writer gets from the structure layer, one a line)\n"
           "  --from FORMAT       rtf or docx: read every input as that format\n"
           "  --fontmap MAP       the font map (default: the one installed with the tools)\n"
           "  --image-dir DIR     HTML, Markdown: write pictures as files into DIR\n"
           "  --data-uris         Markdown: PNG and JPEG pictures inline as data: URIs\n"
           "  --stats             print time, records, bytes spilled and peak memory\n"
           "                      (in batch mode also the totals)\n"
           "  -q, --quiet         no warnings, progress bar or summary; errors still\n"
           "  -j, --jobs N        convert with N worker processes (default: one per CPU)\n"
           "  -r, --recursive     a folder among the inputs gives its documents and those\n"
           "                      of its subfolders (by name: .rtf, .rtf.gz, .docx, .docm,\n"
           "                      .dotx, .dotm; hidden ones left out); their outputs keep\n"
           "                      the folder structure under DIR\n"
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

// The format an output file's extension names, if it names one.
std::optional<Target> targetOfExtension(const std::string &path) {
    std::string extension = fs::path(path).extension().string();
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".html" || extension == ".htm") return Target::Html;
    if (extension == ".txt") return Target::Text;
    if (extension == ".records") return Target::Records;
    if (extension == ".md" || extension == ".markdown") return Target::Markdown;
    return std::nullopt;
}

std::string_view nameOf(Target target) {
    switch (target) {
    case Target::Text:
        return "text";
    case Target::Records:
        return "records";
    case Target::Markdown:
        return "markdown";
    case Target::Structure:
        return "structure";
    case Target::Html:
        break;
    }
    return "html";
}

// A standard descriptor that was closed when the program started is given
// /dev/null, so no file the program opens takes its number (an output file
// at descriptor 0 would be read as the input).  True when it was closed.
bool plugClosedDescriptor(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        ::close(opened);
    }
    return true;
}

bool isFolder(const std::string &path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

int fail(const std::string &message) {
    std::cerr << "qvsdm-convert: " << message << "\n";
    return kFailedOrUsage;
}

void warn(const std::string &message) { std::cerr << "qvsdm-convert: warning: " << message << "\n"; }

// Whether a file found in a folder is taken as a document: by its name, so
// that a folder's other files (pictures, notes, earlier outputs) are left
// alone; the content still decides how each is read.
bool hasDocumentName(const fs::path &path) {
    std::string name = path.filename().string();
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view extension : {".rtf", ".rtf.gz", ".docx", ".docm", ".dotx", ".dotm"})
        if (name.size() > extension.size() && name.ends_with(extension)) return true;
    return false;
}

// The documents under a folder, each with the folder it lies in relative to
// the one given, in name order; hidden files and folders are left out.
// False, with the message, when the folder cannot be read.
bool documentsUnder(const fs::path &folder, std::vector<std::pair<fs::path, fs::path>> &found,
                    std::string &problem) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error), end;
    std::vector<std::pair<fs::path, fs::path>> documents;
    for (; !error && it != end; it.increment(error)) {
        const fs::path &path = it->path();
        if (path.filename().string().starts_with(".")) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        std::error_code kindError;
        if (!it->is_regular_file(kindError) || !hasDocumentName(path)) continue;
        documents.emplace_back(path, path.lexically_relative(folder).parent_path());
    }
    if (error) {
        problem = "cannot read the folder " + shownName(folder.string()) + ": " + error.message();
        return false;
    }
    std::sort(documents.begin(), documents.end());
    found.insert(found.end(), documents.begin(), documents.end());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    // The standard descriptors first, before anything opens a file.
    const bool inputClosed = plugClosedDescriptor(STDIN_FILENO);
    const bool outputClosed = plugClosedDescriptor(STDOUT_FILENO);
    plugClosedDescriptor(STDERR_FILENO);
    noteClosedStandardStreams(inputClosed, outputClosed);
    // A closed pipe is reported as a write error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    removeTemporaryOutputOnSignals();

    Settings settings;
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    std::optional<std::string> fontMapOption;
    std::optional<Target> chosenTarget;
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    bool optionsEnded = false;
    bool recursive = false;

    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // "--to=text" is "--to text".
        std::optional<std::string> attached;
        if (!optionsEnded && argument.starts_with("--") && argument.find('=') != std::string::npos) {
            attached = argument.substr(argument.find('=') + 1);
            argument.erase(argument.find('='));
            static const std::set<std::string, std::less<>> kTakeValues = {
                "--output", "--to", "--from", "--fontmap", "--image-dir", "--jobs"};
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
            if (!output || output->empty()) return fail(argument + " needs a file, - or a folder");
        } else if (argument == "-t" || argument == "--to") {
            const auto name = value();
            const auto target = name ? targetNamed(*name) : std::nullopt;
            if (!target) return fail(argument + " takes html, text, markdown, records or structure");
            chosenTarget = *target;
        } else if (argument == "--from") {
            const auto name = value();
            if (name == "rtf") {
                settings.source = Source::Rtf;
            } else if (name == "docx") {
                settings.source = Source::Docx;
            } else {
                return fail("--from takes rtf or docx");
            }
        } else if (argument == "--fontmap") {
            fontMapOption = value();
            if (!fontMapOption || fontMapOption->empty()) return fail("--fontmap needs a file");
        } else if (argument == "--image-dir") {
            const auto folder = value();
            if (!folder || folder->empty()) return fail("--image-dir needs a folder");
            settings.imageDir = *folder;
        } else if (argument == "--data-uris") {
            settings.dataUris = true;
        } else if (argument == "--stats") {
            settings.stats = true;
        } else if (argument == "-r" || argument == "--recursive") {
            recursive = true;
        } else if (argument == "-q" || argument == "--quiet") {
            settings.quiet = true;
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
            std::cerr << "qvsdm-convert: unknown option " << shownName(argument) << "\n";
            usage(std::cerr);
            return kFailedOrUsage;
        }
    }
    if (inputs.empty()) {
        // A document piped in is read; a terminal is no document.
        if (!inputClosed && isatty(STDIN_FILENO)) {
            usage(std::cerr);
            return kFailedOrUsage;
        }
        inputs.push_back("-");
    }

    // ---- the whole command line is checked before anything is made
    // "-o out/" names a folder even before it exists.
    const bool batch = recursive || inputs.size() > 1 ||
                       (output && *output != "-" && (isFolder(*output) || output->ends_with('/')));
    if (!batch && output && *output != "-") {
        const auto implied = targetOfExtension(*output);
        if (chosenTarget && implied && *chosenTarget != *implied)
            return fail("--to " + std::string(nameOf(*chosenTarget)) + " does not match the output " +
                        shownName(*output) + ", whose extension says " +
                        std::string(nameOf(*implied)));
        if (!chosenTarget && implied) chosenTarget = implied;
    }
    settings.target = chosenTarget.value_or(Target::Html);

    std::vector<Job> jobs;
    if (batch) {
        if (!output || *output == "-")
            return fail(recursive ? "-r needs -o FOLDER for the outputs"
                                  : "several inputs need -o FOLDER for their outputs");
        // Each input with the folder its output goes into, under the output folder.
        std::vector<std::pair<fs::path, fs::path>> documents;
        for (const std::string &input : inputs) {
            if (input == "-") return fail("standard input cannot be one of several inputs");
            // Without -r a folder stays an input of its own (and fails as one).
            if (!recursive || !isFolder(input)) {
                documents.emplace_back(input, fs::path());
                continue;
            }
            std::string problem;
            const size_t before = documents.size();
            if (!documentsUnder(input, documents, problem)) return fail(problem);
            if (documents.size() == before && !settings.quiet)
                warn("no documents in the folder " + shownName(input));
        }
        if (documents.empty()) return fail("no documents to convert");
        std::set<std::string> names;
        std::set<std::string> pictureFolders;
        for (const auto &[input, folder] : documents) {
            const fs::path name =
                documentStem(input.string()) + "." + std::string(extensionOf(settings.target));
            const fs::path place = folder.empty() ? fs::path(*output) : fs::path(*output) / folder;
            const std::string outputPath = (place / name).string();
            if (!names.insert(outputPath).second)
                return fail("two inputs would both be written to " + shownName(outputPath));
            // Pictures go into a folder named after the page alone.
            if (!settings.imageDir.empty() && !pictureFolders.insert(name.stem().string()).second)
                return fail("two pages named " + shownName(name.string()) +
                            " would share the picture folder " +
                            shownName((fs::path(settings.imageDir) / name.stem()).string()));
            jobs.push_back({input.string(), outputPath});
        }
        std::error_code error;
        if (fs::exists(*output, error) && !isFolder(*output))
            return fail("cannot make the output folder " + shownName(*output) + ": " +
                        std::strerror(EEXIST));
    }

    const qvsdm::tools::FontMapChoice map =
        qvsdm::tools::chooseFontMap("-", std::nullopt, fontMapOption, argv[0]);
    if (map.named) {
        // A map the user named must load: without it the fonts come out
        // other than asked for.
        if (!map.error.empty())
            return fail("the font-map path " + shownName(*fontMapOption) +
                        " is longer than the 127 bytes the engine's open record holds");
        const int16_t status = probeFontMap(map.path);
        if (status < 0) {
            if (!qvsdm::conversion::isFontMapStatus(status))
                return fail("the engine opened no pass: " + qvsdm::tools::statusLabel(status));
            return fail("the font map " + shownName(map.path) + " " + fontMapProblem(status));
        }
        settings.fontMapPath = map.path;
        settings.fontMapRequired = true;
    } else {
        // Without its default map the engine still converts, keeping the
        // fonts as the documents name them: said once, and not an error.
        settings.fontMapRequired = false;
        if (map.path.empty()) {
            if (!settings.quiet)
            {
                std::string places;
                for (const std::string &place : qvsdm::tools::defaultFontMapCandidates(argv[0]))
                    places += (places.empty() ? "" : ", ") + shownName(place);
                warn("no default font map was found (looked for " + places +
                     "); fonts are kept as the documents name them");
            }
        } else if (const int16_t status = probeFontMap(map.path); status < 0) {
            if (!qvsdm::conversion::isFontMapStatus(status))
                return fail("the engine opened no pass: " + qvsdm::tools::statusLabel(status));
            if (!settings.quiet)
                warn("the default font map " + shownName(map.path) + " " + fontMapProblem(status) +
                     "; fonts are kept as the documents name them");
        } else {
            // It loaded: from here on it is required, so a file converted
            // without it fails rather than comes out otherwise.
            settings.fontMapPath = map.path;
            settings.fontMapRequired = true;
        }
    }

    // ---- now the folders
    if (!settings.imageDir.empty() &&
        (settings.target == Target::Html || settings.target == Target::Markdown)) {
        std::error_code error;
        fs::create_directories(settings.imageDir, error);
        if (error) return fail("cannot make the image folder " + shownName(settings.imageDir) + ": " +
                               error.message());
    }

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

    std::error_code error;
    fs::create_directories(*output, error);
    if (error || !isFolder(*output))
        return fail("cannot make the output folder " + shownName(*output) +
                    (error ? ": " + error.message() : ""));
    // The subfolders that documents found under a folder go into.
    for (const Job &job : jobs) {
        const fs::path folder = fs::path(job.output).parent_path();
        if (isFolder(folder.string())) continue;
        fs::create_directories(folder, error);
        if (error || !isFolder(folder.string()))
            return fail("cannot make the output folder " + shownName(folder.string()) +
                        (error ? ": " + error.message() : ""));
    }

    settings.imageDirPerDocument = true;
    const BatchResult result =
        runBatch(jobs, settings, workers, !settings.quiet && isatty(STDERR_FILENO) != 0,
                 !settings.quiet);
    if (!result.failed.empty()) return kFailedOrUsage;
    return result.lostContent ? kContentLost : kAllConverted;
}
