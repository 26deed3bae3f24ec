// Test harness of the HTML writer: plays a reader half from a list of puts
// (split in cycles, one refill each), runs the pass with the default font
// map, feeds every record the engine hands out to an HtmlWriter and returns
// the document.  The checker validates the document with a strict HTML5
// parser and looks for anything active in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_convention.h"
#include "html/html_writer.h"
#include "qvsdm.h"

namespace htmltest {

namespace conv = qvsdm::convention;

struct Put {
    int16_t type = 0;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> extra;
    bool cycleBreak = false; // ends the refill before this put
};

class Script {
public:
    Script &put(int16_t type) { return raw(type, {}, {}); }
    Script &value(int16_t type, int32_t value);
    Script &text(std::string_view text); // one put per byte
    Script &paragraph(std::string_view text) { return put(sdInParaBegin).text(text).put(sdInParaEnd); }
    Script &font(int16_t id, const char *name, int16_t mapTable, int16_t group,
                 int16_t charset = 0);
    // A style: begin 10, define, its own puts (added by the caller after),
    // then endStyle().
    Script &style(int16_t id, int16_t type, const char *name, int16_t basedOn = -1);
    Script &endStyle() { return value(sdInGroupEnd, 10); }
    Script &event(const conv::StructureEvent &event);
    Script &event(int16_t kind, std::string_view text = {}, int32_t a = 0, int32_t b = 0,
                  int16_t depth = 0);
    Script &row(int16_t kind, const conv::RowDefinition &row, int16_t depth = 1);
    Script &object(uint32_t value, std::string_view data);
    Script &cycle();
    Script &raw(int16_t type, std::vector<uint8_t> payload, std::vector<uint8_t> extra);

    const std::vector<Put> &puts() const { return puts_; }

private:
    std::vector<Put> puts_;
    bool pendingBreak_ = false;
};

struct Result {
    std::string html;
    int status = 0;          // 0 the stream went through; else the engine's, or the writer's failure
    int16_t openStatus = 0;  // the pass's open
    bool writerFailed = false; // consume() refused a record
    bool finished = false;   // finish()'s result
    int putFailures = 0;     // puts the engine refused
    uint64_t warnings = 0;
};

Result run(const Script &script, qvsdm::html::HtmlOptions options = {});

// Strict HTML5 parse plus the safety checks; "" when all is well, else the
// problems, one a line.
std::string check(const std::string &html);

// A row definition with the given right boundaries.
conv::RowDefinition rowOf(std::initializer_list<int16_t> boundaries);

// The text between the first occurrence of from and the next occurrence of
// to after it ("" when either is missing).
std::string between(const std::string &text, std::string_view from, std::string_view to);

} // namespace htmltest
