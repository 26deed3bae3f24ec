#include "html_harness.h"

#include "convert/engine_pass.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace htmltest {

namespace {

std::vector<uint8_t> valueBytes(int32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

template <typename T> std::vector<uint8_t> bytesOf(const T &value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

class StringSink final : public qvsdm::io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

// The refill callback has no user data: the running conversion is here.
struct Running {
    const std::vector<Put> *puts = nullptr;
    size_t next = 0;
    int putFailures = 0;
};
Running *running = nullptr;

int putNextCycle() {
    Running &r = *running;
    if (r.next >= r.puts->size()) return 1;
    bool first = true;
    while (r.next < r.puts->size()) {
        const Put &put = (*r.puts)[r.next];
        if (put.cycleBreak && !first) break;
        first = false;
        ++r.next;
        void *payload = put.payload.empty() ? nullptr : const_cast<uint8_t *>(put.payload.data());
        void *extra = put.extra.empty() ? nullptr : const_cast<uint8_t *>(put.extra.data());
        if (SDMPUT(put.type, payload, extra) < 0 && put.type != sdInFontResolve) ++r.putFailures;
    }
    return 0;
}

} // namespace

Script &Script::raw(int16_t type, std::vector<uint8_t> payload, std::vector<uint8_t> extra) {
    Put put;
    put.type = type;
    put.payload = std::move(payload);
    put.extra = std::move(extra);
    put.cycleBreak = pendingBreak_;
    pendingBreak_ = false;
    puts_.push_back(std::move(put));
    return *this;
}

Script &Script::value(int16_t type, int32_t value) { return raw(type, valueBytes(value), {}); }

Script &Script::text(std::string_view text) {
    for (char c : text) raw(sdInText, {static_cast<uint8_t>(c), 0}, {});
    return *this;
}

Script &Script::font(int16_t id, const char *name, int16_t mapTable, int16_t group,
                     int16_t charset) {
    SdFontRecord font{};
    font.fontId = id;
    std::strncpy(font.body.name, name, sizeof font.body.name - 1);
    font.body.entryLength = static_cast<int16_t>(13 + std::strlen(font.body.name));
    font.body.mapTable = mapTable;
    font.body.fontClass = 1;
    font.body.fontGroup = group;
    font.body.fontNumber = charset;
    font.body.alternates = std::strchr(name, '\\') ? 1 : 0;
    return raw(sdInFontDeclare, bytesOf(font), {});
}

Script &Script::style(int16_t id, int16_t type, const char *name, int16_t basedOn) {
    value(sdInGroupBegin, 10);
    SdStyleDefinition def{};
    def.styleId = id;
    def.styleType = type;
    if (basedOn >= 0) {
        def.basedOn = basedOn;
        def.styleFlags = SD_STYLE_FLAG_BASED_ON;
    }
    conv::StyleCarried carried{};
    carried.nextStyleId = -1;
    std::strncpy(carried.name, name, sizeof carried.name - 1);
    std::memcpy(def.carried, &carried, sizeof carried);
    return raw(sdInStyleDefine, bytesOf(def), {});
}

Script &Script::event(const conv::StructureEvent &event) {
    return raw(conv::kStructureRecord, bytesOf(event), {});
}

Script &Script::event(int16_t kind, std::string_view text, int32_t a, int32_t b, int16_t depth) {
    conv::StructureEvent e{};
    e.kind = kind;
    e.depth = depth;
    e.a = a;
    e.b = b;
    if (!text.empty()) std::memcpy(e.text, text.data(), std::min(text.size(), sizeof e.text - 1));
    return event(e);
}

Script &Script::row(int16_t kind, const conv::RowDefinition &row, int16_t depth) {
    conv::RowEvent e{};
    e.kind = kind;
    e.depth = depth;
    e.row = row;
    return raw(conv::kRowRecord, bytesOf(e), {});
}

Script &Script::object(uint32_t value, std::string_view data) {
    SdObjectHeader header{};
    header.value = value;
    header.dataLength = static_cast<int16_t>(data.size());
    return raw(sdInObject, bytesOf(header), std::vector<uint8_t>(data.begin(), data.end()));
}

Script &Script::cycle() {
    pendingBreak_ = true;
    return *this;
}

Result run(const Script &script, qvsdm::html::HtmlOptions options) {
    Result result;
    StringSink sink;
    Running state;
    state.puts = &script.puts();
    running = &state;
    {
        class Writer final : public qvsdm::conversion::RecordConsumer {
        public:
            Writer(StringSink &out, qvsdm::html::HtmlOptions writerOptions)
                : writer(out, std::move(writerOptions)) {}
            bool consume(int16_t type, std::span<const uint8_t> payload) override {
                return writer.consume(type, payload);
            }
            bool finish() override { return writer.finish(); }
            qvsdm::html::HtmlWriter writer;
        } writer(sink, std::move(options));
        qvsdm::conversion::PassOptions passOptions;
        passOptions.fontMapPath = QVSDM_HTML_TEST_FONTMAP;
        // A test may look at what the writer made of a stream the engine
        // stopped: the page is finished either way.
        passOptions.finishAfterFailure = true;
        const qvsdm::conversion::PassResult pass =
            qvsdm::conversion::runPass(passOptions, &putNextCycle, writer);
        EXPECT_EQ(pass.openStatus, 0) << "the pass did not open with " << QVSDM_HTML_TEST_FONTMAP;
        result.status = pass.status;
        result.openStatus = pass.openStatus;
        result.writerFailed = pass.writerFailed;
        result.finished = pass.finished;
        result.warnings = writer.writer.warningCount();
    }
    running = nullptr;
    result.putFailures = state.putFailures;
    result.html = std::move(sink.text);
    return result;
}

std::string check(const std::string &html) {
    char path[] = "/tmp/qvsdm-html-check-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "cannot make a temporary file";
    FILE *file = fdopen(fd, "wb");
    std::fwrite(html.data(), 1, html.size(), file);
    std::fclose(file);
    std::string command = std::string(QVSDM_HTML_PYTHON) + " " + QVSDM_HTML_CHECKER + " " + path + " 2>&1";
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot run the checker";
    std::array<char, 4096> chunk;
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
    int status = pclose(pipe);
    std::remove(path);
    if (status != 0 && output.empty()) output = "checker failed";
    return output;
}

conv::RowDefinition rowOf(std::initializer_list<int16_t> boundaries) {
    conv::RowDefinition row{};
    for (int16_t boundary : boundaries) {
        conv::CellDefinition &cell = row.cells[row.cellCount++];
        cell.rightBoundary = boundary;
        cell.shading = conv::kNoBackground;
    }
    return row;
}

std::string between(const std::string &text, std::string_view from, std::string_view to) {
    size_t start = text.find(from);
    if (start == std::string::npos) return {};
    start += from.size();
    size_t end = text.find(to, start);
    if (end == std::string::npos) return {};
    return text.substr(start, end - start);
}

} // namespace htmltest
