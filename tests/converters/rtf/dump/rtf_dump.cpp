// qvsdm_rtf_dump FILE [--summary] [--budget N]: runs the RTF reader and the
// engine over a file and prints every output record (or, with --summary, one
// line of counts), with the reader's refill budget N bytes if given; exit
// status 0 when the conversion went through, 1 when it failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../reader_harness.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.rtf [--summary]\n", argv[0]);
        return 2;
    }
    bool summary = false;
    size_t budget = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary") == 0) summary = true;
        if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc)
            budget = static_cast<size_t>(std::strtoull(argv[++i], nullptr, 10));
    }
    // Read through a file source, as a converter does: memory stays that of
    // the reader and the engine, whatever the file's length.
    std::FILE *file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    qvsdm::io::FileSource source(file);
    qvsdm::rtf::testing::RunOptions options;
    options.source = &source;
    options.keepLines = !summary;
    options.keepText = false;
    if (budget > 0) options.refillBudget = budget;
    const auto result = qvsdm::rtf::testing::runReader({}, options);
    std::fclose(file);
    if (summary) {
        std::printf("%s: status %d, %llu text bytes, %llu picture bytes, %zu warnings, %llu refills\n",
                    argv[1], result.status, static_cast<unsigned long long>(result.textBytes),
                    static_cast<unsigned long long>(result.pictureBytes), result.warnings.size(),
                    static_cast<unsigned long long>(result.refills));
    } else {
        for (const std::string &line : result.lines) std::printf("%s\n", line.c_str());
    }
    for (const auto &warning : result.warnings)
        std::fprintf(stderr, "warning @%llu%s: %s\n", static_cast<unsigned long long>(warning.offset),
                     warning.lostContent ? " (lost)" : "", warning.message.c_str());
    if (result.status != 0) {
        std::fprintf(stderr, "failed: status %d @%llu: %s\n", result.status,
                     static_cast<unsigned long long>(result.error.offset), result.error.message.c_str());
        return 1;
    }
    return 0;
}
