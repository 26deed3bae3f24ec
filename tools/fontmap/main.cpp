// qvsdm-fontmap: compiles the readable description of a font map into the
// binary file the engine loads, and prints any font-map file readably.
#include "fontmap/font_map_binary.h"
#include "fontmap/font_map_text.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr int kMalformed = 1;
constexpr int kUsage = 2;

void usage(std::ostream &out) {
    out << "usage: qvsdm-fontmap build TEXT -o MAP   compile a font-map description\n"
           "       qvsdm-fontmap dump MAP            print a font-map file as a description\n"
           "\n"
           "Exit status: 0 done; 1 the input is malformed (every problem is reported);\n"
           "2 a usage error or a file that cannot be read or written.\n";
}

int build(const std::string &textPath, const std::string &mapPath) {
    std::ifstream in(textPath, std::ios::binary);
    if (!in) {
        std::cerr << textPath << ": cannot be read\n";
        return kUsage;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto parsed = qvsdm::tools::parseFontMapText(text);
    if (!parsed.errors.empty()) {
        for (const auto &error : parsed.errors)
            std::cerr << textPath << ":" << error.line << ":" << error.column << ": "
                      << error.message << "\n";
        return kMalformed;
    }
    const auto encoded = qvsdm::tools::encodeFontMap(parsed.map);
    if (!encoded.error.empty()) {
        std::cerr << textPath << ": " << encoded.error << "\n";
        return kMalformed;
    }
    std::ofstream out(mapPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(encoded.bytes.data()),
              static_cast<std::streamsize>(encoded.bytes.size()));
    out.close();
    if (!out) {
        std::cerr << mapPath << ": cannot be written\n";
        return kUsage;
    }
    return 0;
}

int dump(const std::string &mapPath) {
    std::ifstream in(mapPath, std::ios::binary);
    if (!in) {
        std::cerr << mapPath << ": cannot be read\n";
        return kUsage;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) {
        std::cerr << mapPath << ": cannot be read\n";
        return kUsage;
    }
    // The decoder asks for at most 32767 bytes at a time, inside the size.
    qvsdm::tools::ByteSource source;
    source.size = static_cast<uint64_t>(end);
    source.read = [&in](uint64_t offset, size_t count, uint8_t *out) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(count));
        return in.gcount() == static_cast<std::streamsize>(count);
    };
    const auto decoded = qvsdm::tools::decodeFontMap(source);
    if (decoded.directoryRead) std::cout << qvsdm::tools::formatFontMapText(decoded.map);
    std::cout.flush();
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
