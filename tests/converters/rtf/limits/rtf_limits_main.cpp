// qvsdm-rtf-limits CASE N [OUT]: writes the limit case's RTF document of
// size N to OUT (default: standard output); without arguments, lists the
// cases.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "limits/limit_cases.h"

// Looks the case up by name, builds its whole document in memory and writes it in one call; the
// exit status is 0 on success and 2 otherwise, the usage listing included.
int main(int argc, char **argv) {
    using namespace qvsdm::rtf::limits;
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvsdm-rtf-limits CASE N [OUT]\n\ncases (N counts):\n");
        // A string_view need not end in a NUL, which %s relies on, hence the std::string copies.
        for (const LimitCase &c : limitCases())
            std::fprintf(stderr, "  %-16s %s (benchmark default %zu)\n", std::string(c.name).c_str(),
                         std::string(c.what).c_str(), c.defaultSize);
        return 2;
    }
    const LimitCase *limitCase = findLimitCase(argv[1]);
    char *end = nullptr;
    const unsigned long long n = std::strtoull(argv[2], &end, 10);
    // An argument without leading digits leaves end at its start, and "12x" leaves it at the x.
    if (limitCase == nullptr || end == argv[2] || *end != '\0' || n < 2) {
        std::fprintf(stderr, "qvsdm-rtf-limits: unknown case or bad size (at least 2)\n");
        return 2;
    }
    const std::string rtf = limitCase->make(static_cast<size_t>(n));
    FILE *out = argc > 3 ? std::fopen(argv[3], "wb") : stdout;
    if (out == nullptr || std::fwrite(rtf.data(), 1, rtf.size(), out) != rtf.size()) {
        std::fprintf(stderr, "qvsdm-rtf-limits: cannot write the document\n");
        return 2;
    }
    // Buffered bytes may reach the file only in fclose, so its failure counts as a failed write.
    return out == stdout || std::fclose(out) == 0 ? 0 : 2;
}
