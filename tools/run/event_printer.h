// Prints what happens during a run, one line per event, as text for people
// or as one JSON object per line for programs.
#pragma once

#include "run/script.h"

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace qvsdm::tools {

struct PrintOptions {
    bool json = false;
    bool hex = false; // text mode: each record's payload bytes on a line of its own
};

// The buffers of a query after the engine answered it.
struct QueryAnswer {
    int16_t result = 0;
    std::span<const uint8_t> first, second, third;
};

class EventPrinter {
public:
    EventPrinter(std::ostream &out, PrintOptions options) : out_(out), options_(options) {}

    void open(int16_t status);
    void cycle(int number);
    void record(int16_t type, std::span<const uint8_t> payload);
    void put(const Script &script, const Step &step, int16_t status);
    void query(const Script &script, const Step &step, const QueryAnswer &answer);
    void get(int16_t status, const char *note);
    void refillArguments(int a, int b, int c);
    void notRun(size_t lines);
    void end(int cycles, long records, int exitCode);

private:
    std::string lineLabel(const Script &script, const Step &step) const;

    std::ostream &out_;
    PrintOptions options_;
    int cycle_ = 0;
    long recordIndex_ = 0;
};

} // namespace qvsdm::tools
