/*
 * Drives one DOCX conversion from start to end: the engine is opened, asked for one record after
 * another until it reports a nonzero status, then closed. Whenever the engine wants more input it
 * calls back into refill(), which forwards to the reader that run() left in a file-level pointer.
 * Each record that comes out is fanned out by type: to the HTML writer, to the collected text, to
 * the picture byte count and to a printable line. The reader's warnings arrive by a separate path,
 * a callback that appends to the same result while records are still being pulled.
 */
#include "docx_harness.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/record_convention.h"
#include "common/record_convention_docx.h"
#include "html/html_writer.h"
#include "qvsdm.h"
#include "run/record_names.h"
#include "run/record_printer.h"

namespace qvsdm::docx::testing {
namespace cv = qvsdm::convention;
namespace {

// The engine's refill callback carries no context argument that is used here, so the reader and
// the counter live at file level. That allows one run at a time; run() sets both before the first
// SDMGET.
DocxReader *activeReader = nullptr;
uint64_t refillCount = 0;

int refill(int, int, int) {
    ++refillCount;
    return activeReader->putNext();
}

const char *eventName(int16_t kind) {
    switch (kind) {
    case cv::kEventDocumentInfo: return "DocumentInfo";
    case cv::kEventPageBreak: return "PageBreak";
    case cv::kEventColumnBreak: return "ColumnBreak";
    case cv::kEventSectionBreak: return "SectionBreak";
    case cv::kEventTableBegin: return "TableBegin";
    case cv::kEventRowBegin: return "RowBegin";
    case cv::kEventCellEnd: return "CellEnd";
    case cv::kEventRowEnd: return "RowEnd";
    case cv::kEventTableEnd: return "TableEnd";
    case cv::kEventListLevel: return "ListLevel";
    case cv::kEventListText: return "ListText";
    case cv::kEventTextMore: return "TextMore";
    case cv::kEventLinkBegin: return "LinkBegin";
    case cv::kEventLinkEnd: return "LinkEnd";
    case cv::kEventBookmark: return "Bookmark";
    case cv::kEventNoteBegin: return "NoteBegin";
    case cv::kEventNoteEnd: return "NoteEnd";
    case cv::kEventHeaderFooterBegin: return "HeaderFooterBegin";
    case cv::kEventHeaderFooterEnd: return "HeaderFooterEnd";
    case cv::kEventPictureBegin: return "PictureBegin";
    case cv::kEventPictureEnd: return "PictureEnd";
    case cv::kEventOutlineLevel: return "OutlineLevel";
    default: return "Unknown";
    }
}

// Keeps a record on one line whatever its text holds: a tab becomes \x09 and a quote \". Bytes
// from 0x80 up pass unchanged, so UTF-8 stays readable; the loop variable is unsigned because a
// signed one would put those bytes below 0x20.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string structureLine(std::span<const uint8_t> payload) {
    // A payload of another size can't be read as the struct, so only its size is printed. The copy
    // on the next lines avoids reading the struct in place from a byte buffer that need not be
    // aligned for it.
    if (payload.size() != sizeof(cv::StructureEvent)) return "size=" + std::to_string(payload.size());
    cv::StructureEvent event;
    std::memcpy(&event, payload.data(), sizeof event);
    std::string line = std::string("event=") + eventName(event.kind) + " depth=" + std::to_string(event.depth) +
                       " a=" + std::to_string(event.a) + " b=" + std::to_string(event.b);
    switch (event.kind) {
    case cv::kEventPictureBegin: {
        const cv::PictureInfo &p = event.picture;
        line += " kind=" + std::to_string(p.kind) + " width=" + std::to_string(p.widthTwips) +
                " height=" + std::to_string(p.heightTwips) + " pixels=" + std::to_string(p.pixelWidth) + "x" +
                std::to_string(p.pixelHeight) + " length=" + std::to_string(p.dataLength);
        break;
    }
    case cv::kEventListLevel:
        line += " format=" + std::to_string(event.listLevel.format) +
                " start=" + std::to_string(event.listLevel.startAt) +
                " indent=" + std::to_string(event.listLevel.indent);
        break;
    case cv::kEventDocumentInfo: {
        // The text field holds two strings back to back, the key, a zero byte, then the value, so
        // the value starts one past the key's length.
        const size_t keyLength = strnlen(event.text, sizeof event.text);
        const std::string_view key(event.text, keyLength);
        const std::string_view value(event.text + keyLength + 1,
                                     strnlen(event.text + keyLength + 1, sizeof event.text - keyLength - 1));
        line += " key=" + quoted(key) + " value=" + quoted(value);
        break;
    }
    default:
        // The length is bounded by the field, so text that fills it with no terminating zero is
        // still read correctly.
        if (event.text[0] != '\0')
            line += " text=" + quoted(std::string_view(event.text, strnlen(event.text, sizeof event.text)));
        break;
    }
    return line;
}

std::string rowLine(std::span<const uint8_t> payload) {
    if (payload.size() != sizeof(cv::RowEvent)) return "size=" + std::to_string(payload.size());
    cv::RowEvent event;
    std::memcpy(&event, payload.data(), sizeof event);
    const cv::RowDefinition &row = event.row;
    std::string line = std::string("event=") + eventName(event.kind) + " depth=" + std::to_string(event.depth) +
                       " cells=" + std::to_string(row.cellCount) + " left=" + std::to_string(row.left) +
                       " gap=" + std::to_string(row.gap) + " height=" + std::to_string(row.height) +
                       " flags=" + std::to_string(row.flags);
    // The loop stops at the array's capacity even if the record claims more cells, while the
    // "cells=" field above still shows the count as claimed.
    for (int i = 0; i < row.cellCount && i < cv::kMaxRowCells; ++i) {
        char cell[64];
        std::snprintf(cell, sizeof cell, " [%d f=%u s=%06X]", row.cells[i].rightBoundary,
                      static_cast<unsigned>(row.cells[i].flags), static_cast<unsigned>(row.cells[i].shading));
        line += cell;
    }
    return line;
}

// Collects the page in memory and reports success for every write, so the writer never meets a
// failing sink here.
class StringSink final : public io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

// Fills the caller's result in place, since the reader's warning callback already refers to that
// same object; the callers ignore the returned copy.
RunResult run(DocxReader &reader, RunResult &result, const RunOptions &options) {
    SdOpenRecord open{};
    open.optionFlags = 1;
    // The record was zeroed above and one byte is held back, so the path stays terminated even
    // when it is cut.
    std::strncpy(open.fontMapPath, QVSDM_TEST_FONTMAP, sizeof open.fontMapPath - 1);
    const int16_t opened = SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr);
    // A font map that can't be read or parsed does not stop the run; any other negative status
    // ends it before a record is pulled.
    if (opened < 0 && opened != sdErrFontMapRead && opened != sdErrFontMapFormat) {
        result.status = opened;
        return result;
    }
    StringSink sink;
    html::HtmlWriter writer(sink, {});
    activeReader = &reader;
    refillCount = 0;
    // 32767 is the largest size the int16_t length can state; a bigger buffer would turn it
    // negative.
    static uint8_t buffer[32767];
    bool inPicture = false;
    int16_t status = 0;
    for (;;) {
        // The length goes in as the buffer's capacity and comes back as the record's size, so it
        // must be set again for every call.
        int16_t length = static_cast<int16_t>(sizeof buffer);
        int16_t type = 0;
        status = SDMGET(buffer, &length, &type, refill);
        if (status != 0) break;
        const std::span<const uint8_t> payload(buffer, static_cast<size_t>(length));
        if (options.html) writer.consume(type, payload);
        if (type == sdOutText && options.keepText) result.text.append(reinterpret_cast<const char *>(buffer), payload.size());
        if (type == sdOutPass1200 && payload.size() >= 2) {
            int16_t kind;
            std::memcpy(&kind, buffer, 2);
            if (kind == cv::kEventPictureBegin) inPicture = true;
            if (kind == cv::kEventPictureEnd) inPicture = false;
        }
        // Only object records between a picture's begin and end events count, and only their bytes
        // past the header.
        if (type == sdOutObject && inPicture && payload.size() >= sizeof(SdObjectHeader))
            result.pictureBytes += payload.size() - sizeof(SdObjectHeader);
        // Comes after the counting above, so a run without lines still gets its text, page and
        // picture totals.
        if (!options.keepLines) continue;
        // An unknown type is named "?". Object records longer than 38 bytes are cut to a count of
        // what follows the first 6, so 1000 bytes print as "bytes=994".
        std::string line = std::to_string(type) + " " + std::string(tools::outputRecordName(type).value_or("?")) + " ";
        if (type == sdOutPass1200) line += structureLine(payload);
        else if (type == sdOutPass1300) line += rowLine(payload);
        else if (type == sdOutObject && payload.size() > 6 + 32)
            line += "bytes=" + std::to_string(payload.size() - 6) + " (data not shown)";
        else line += tools::decodeOutputRecord(type, payload).text;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        result.lines.push_back(std::move(line));
    }
    SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
    if (options.html) writer.finish();
    // Copied only after finish(), so that whatever the writer adds at the end is included.
    result.html = sink.text;
    activeReader = nullptr;
    result.refills = refillCount;
    // Status 1 is the normal end of the records and is reported as 0; any other value that ended
    // the loop is kept, and the reader's error is fetched with it.
    result.status = status == 1 ? 0 : status;
    if (result.status != 0) result.error = reader.error();
    return result;
}

// The callback holds a reference to the result, so the result must outlive the reader; both
// callers declare it first. Warnings past the first 1000 are dropped.
ReaderOptions readerOptions(RunResult &result, const RunOptions &options) {
    ReaderOptions o;
    o.refillBudget = options.refillBudget;
    o.onWarning = [&result](const Diagnostic &d) {
        if (result.warnings.size() < 1000) result.warnings.push_back(d);
    };
    return o;
}

} // namespace

// A file that can't be opened gives an empty string, not an error.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RunResult runFile(const std::string &path, const RunOptions &options) {
    RunResult result;
    DocxReader reader(path, readerOptions(result, options));
    run(reader, result, options);
    return result;
}

// The source is a view over the caller's bytes, not a copy made here, and is declared before the
// reader that uses it so that it is destroyed after it.
RunResult runBytes(const std::string &bytes, const RunOptions &options) {
    RunResult result;
    io::MemorySource source(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    DocxReader reader(source, readerOptions(result, options));
    run(reader, result, options);
    return result;
}

std::string dump(const RunResult &result) {
    std::string text;
    for (const std::string &line : result.lines) text += line + "\n";
    text += "status " + std::to_string(result.status) + "\n";
    if (result.status != 0)
        text += "error " + result.error.part + ": " + result.error.message + "\n";
    for (const Diagnostic &w : result.warnings)
        text += "warning " + w.part + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) +
                (w.lostContent ? " lost: " : ": ") + w.message + "\n";
    return text;
}

} // namespace qvsdm::docx::testing
