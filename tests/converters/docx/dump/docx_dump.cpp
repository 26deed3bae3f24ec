// qvsdm_docx_dump FILE [--summary] [--html] [--budget N]: runs the DOCX
// reader and the engine over a file and prints every output record (or,
// with --summary, one line of counts; with --html, the page the HTML writer
// makes); exit status 0 when the conversion went through, 1 when it failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../docx_harness.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.docx [--summary] [--html] [--budget N]\n", argv[0]);
        return 2;
    }
    bool summary = false, html = false;
    qvsdm::docx::testing::RunOptions options;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary") == 0) summary = true;
        if (std::strcmp(argv[i], "--html") == 0) html = true;
        if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc)
            options.refillBudget = static_cast<size_t>(std::strtoull(argv[++i], nullptr, 10));
    }
    options.keepLines = !summary && !html;
    options.html = html;
    const auto result = qvsdm::docx::testing::runFile(argv[1], options);
    if (summary)
        std::printf("%s: status %d, %zu text bytes, %llu picture bytes, %zu warnings, %llu refills\n", argv[1],
                    result.status, result.text.size(), static_cast<unsigned long long>(result.pictureBytes),
                    result.warnings.size(), static_cast<unsigned long long>(result.refills));
    else if (html)
        std::fwrite(result.html.data(), 1, result.html.size(), stdout);
    else
        for (const std::string &line : result.lines) std::printf("%s\n", line.c_str());
    for (const auto &w : result.warnings)
        std::fprintf(stderr, "warning %s:%llu:%llu%s: %s\n", w.part.c_str(), static_cast<unsigned long long>(w.line),
                     static_cast<unsigned long long>(w.column), w.lostContent ? " (lost)" : "", w.message.c_str());
    if (result.status != 0) {
        std::fprintf(stderr, "failed: status %d %s: %s\n", result.status, result.error.part.c_str(),
                     result.error.message.c_str());
        return 1;
    }
    return 0;
}
