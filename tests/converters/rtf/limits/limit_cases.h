// RTF documents that push one of the reader's limits, written at a size n:
// the tests use them at small n, benchmarks/rtf-limits.sh at n and 2n.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qvsdm::rtf::limits {

struct LimitCase {
    std::string_view name;
    std::string_view what; // what n counts
    size_t defaultSize;    // the size the benchmark starts from
    std::string (*make)(size_t n);
};

// Every case, by name.
std::span<const LimitCase> limitCases();
const LimitCase *findLimitCase(std::string_view name);

// The run formats the "run-changes" case cycles through (the word index
// modulo this count picks one); word i reads "wI".
constexpr size_t kRunFormatCount = 6;
std::string_view runFormatControlWords(size_t formatIndex);

} // namespace qvsdm::rtf::limits
