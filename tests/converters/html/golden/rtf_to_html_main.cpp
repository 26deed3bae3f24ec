// rtf-to-html RTF [HTML]: the reader, the engine and the HTML writer on one
// document, for trying real documents by hand and for timing; prints the
// time the conversion took on standard error.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "rtf_to_html.h"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s RTF [HTML]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string rtf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::FILE *out = argc == 3 ? std::fopen(argv[2], "wb") : stdout;
    if (!out) return 2;
    qvsdm::io::FileSink sink(out);
    auto start = std::chrono::steady_clock::now();
    htmltest::RtfConversion result = htmltest::convertRtf(rtf, sink, QVSDM_HTML_TEST_FONTMAP);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (out != stdout) std::fclose(out);
    std::fprintf(stderr, "status %d%s, %llu reader and %llu writer warnings, %.3f s\n", result.status,
                 result.writerFailed ? " (the writer failed)" : "", static_cast<unsigned long long>(result.readerWarnings),
                 static_cast<unsigned long long>(result.writerWarnings), seconds);
    return result.status == 0 && !result.writerFailed ? 0 : 1;
}
