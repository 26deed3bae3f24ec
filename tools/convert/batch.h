// Converting many documents: one after another in this process, or spread
// over worker processes (the engine holds one pass per process), with a
// progress bar on a terminal and a summary of the failures at the end.
#pragma once

#include "convert/conversion.h"

#include <string>
#include <vector>

namespace qvsdm::convert {

struct Job {
    std::string input;
    std::string output;
};

struct BatchResult {
    size_t converted = 0;
    size_t lostContent = 0;
    std::vector<std::string> failed; // inputs, in the order given
    // The converted files' statistics added up (peak memory: the largest).
    Statistics totals;
    size_t measured = 0; // files whose statistics are in totals
};

// jobs: worker processes (1: none, everything here).  progress: draw the
// bar on standard error.  summary: print the failures at the end (and,
// with settings.stats, the totals).
BatchResult runBatch(const std::vector<Job> &jobs, const Settings &settings, unsigned workers,
                     bool progress, bool summary);

} // namespace qvsdm::convert
