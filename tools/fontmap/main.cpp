// qvsdm-fontmap: compiles the readable description of a font map into the
// binary file the engine loads, and prints any font-map file readably.
#include "common/file_io.h"
#include "fontmap/font_map_binary.h"
#include "fontmap/font_map_text.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

namespace {

constexpr int kMalformed = 1;
constexpr int kUsage = 2;

// A map holds at most seven tables of 32767 bytes: its description is far
// below these, which stop a wrong file early with a message.
constexpr size_t kTextLimit = size_t{16} << 20;
constexpr size_t kLineLimit = size_t{1} << 20;
constexpr size_t kErrorsShown = 20;

void usage(std::ostream &out) {
    out << "usage: qvsdm-fontmap build TEXT -o MAP   compile a font-map description\n"
           "       qvsdm-fontmap dump MAP            print a font-map file as a description\n"
           "\n"
           "Exit status: 0 done; 1 the input is malformed (every problem is reported);\n"
           "2 a usage error or a file that cannot be read or written.\n";
}

int build(const std::string &textPath, const std::string &mapPath) {
    const qvsdm::tools::InputFile input = qvsdm::tools::readInputFile(textPath, kTextLimit);
    if (!input.error.empty()) {
        std::cerr << "qvsdm-fontmap: " << input.error << "\n";
        return kUsage;
    }
    if (const int line = qvsdm::tools::firstLineLongerThan(input.text, kLineLimit)) {
        std::cerr << textPath << ":" << line << ": the line is longer than "
                  << qvsdm::tools::sizeText(kLineLimit) << "; is this a font-map description?\n";
        return kMalformed;
    }
    const auto parsed = qvsdm::tools::parseFontMapText(input.text);
    if (!parsed.errors.empty()) {
        for (size_t i = 0; i < parsed.errors.size() && i < kErrorsShown; ++i) {
            const auto &error = parsed.errors[i];
            std::cerr << textPath << ":" << error.line << ":" << error.column << ": "
                      << error.message << "\n";
        }
        if (parsed.errors.size() > kErrorsShown)
            std::cerr << textPath << ": " << parsed.errors.size() - kErrorsShown
                      << " more errors not shown\n";
        return kMalformed;
    }
    const auto encoded = qvsdm::tools::encodeFontMap(parsed.map);
    if (!encoded.error.empty()) {
        std::cerr << textPath << ": " << encoded.error << "\n";
        return kMalformed;
    }
    // Through a temporary file renamed into place: an interrupted or failed
    // build leaves the map that was there, never a damaged one.
    if (const std::string error = qvsdm::tools::writeFileAtomically(mapPath, encoded.bytes);
        !error.empty()) {
        std::cerr << "qvsdm-fontmap: " << error << "\n";
        return kUsage;
    }
    return 0;
}

int dump(const std::string &mapPath) {
    std::error_code error;
    if (std::filesystem::is_directory(mapPath, error)) {
        std::cerr << "qvsdm-fontmap: " << mapPath << ": is a folder, not a file\n";
        return kUsage;
    }
    std::ifstream in(mapPath, std::ios::binary);
    if (!in) {
        std::cerr << "qvsdm-fontmap: " << mapPath << ": cannot be opened\n";
        return kUsage;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) {
        std::cerr << "qvsdm-fontmap: " << mapPath << ": cannot be read\n";
        return kUsage;
    }
    // The decoder asks for at most 32767 bytes at a time, inside the size:
    // a read that falls short is the file failing (or shrinking), not its
    // contents being malformed.
    bool readFailed = false;
    qvsdm::tools::ByteSource source;
    source.size = static_cast<uint64_t>(end);
    source.read = [&in, &readFailed](uint64_t offset, size_t count, uint8_t *out) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(count));
        const bool whole = in.gcount() == static_cast<std::streamsize>(count);
        if (!whole) readFailed = true;
        return whole;
    };
    const auto decoded = qvsdm::tools::decodeFontMap(source);
    if (readFailed) {
        std::cerr << "qvsdm-fontmap: " << mapPath << ": cannot be read\n";
        return kUsage;
    }
    if (decoded.directoryRead) std::cout << qvsdm::tools::formatFontMapText(decoded.map);
    if (const std::string failure = qvsdm::tools::flushStandardOutput(); !failure.empty()) {
        std::cerr << "qvsdm-fontmap: " << failure << "\n";
        return kUsage;
    }
    for (const auto &problem : decoded.problems)
        std::cerr << mapPath << ": " << problem << "\n";
    return decoded.problems.empty() ? 0 : kMalformed;
}

} // namespace

int main(int argc, char **argv) {
    const int count = argc - 1;
    const std::string command = count >= 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        usage(std::cout);
        return 0;
    }
    if (command == "build" && count == 4 && std::string(argv[3]) == "-o")
        return build(argv[2], argv[4]);
    if (command == "build" && count == 4 && std::string(argv[2]) == "-o")
        return build(argv[4], argv[3]);
    if (command == "dump" && count == 2) return dump(argv[2]);
    usage(std::cerr);
    return kUsage;
}
