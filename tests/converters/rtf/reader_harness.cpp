#include "reader_harness.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/record_convention.h"
#include "convert/engine_pass.h"
#include "html/html_writer.h"
#include "qvsdm.h"
#include "text/text_writer.h"
#include "run/record_names.h"
#include "run/record_printer.h"

namespace qvsdm::rtf::testing {
namespace cv = qvsdm::convention;
namespace {

const char *eventName(int16_t kind) {
    switch (kind) {
    case cv::kEventDocumentInfo: return "DocumentInfo";
    case cv::kEventTextMore: return "TextMore";
    case cv::kEventPageBreak: return "PageBreak";
    case cv::kEventColumnBreak: return "ColumnBreak";
    case cv::kEventSectionBreak: return "SectionBreak";
    case cv::kEventParagraphContinues: return "ParagraphContinues";
    case cv::kEventPageSetup: return "PageSetup";
    case cv::kEventWideRow: return "WideRow";
    case cv::kEventTableBegin: return "TableBegin";
    case cv::kEventRowBegin: return "RowBegin";
    case cv::kEventCellEnd: return "CellEnd";
    case cv::kEventRowEnd: return "RowEnd";
    case cv::kEventTableEnd: return "TableEnd";
    case cv::kEventListLevel: return "ListLevel";
    case cv::kEventListText: return "ListText";
    case cv::kEventLinkBegin: return "LinkBegin";
    case cv::kEventLinkEnd: return "LinkEnd";
    case cv::kEventBookmark: return "Bookmark";
    case cv::kEventNoteBegin: return "NoteBegin";
    case cv::kEventNoteEnd: return "NoteEnd";
    case cv::kEventHeaderFooterBegin: return "HeaderFooterBegin";
    case cv::kEventHeaderFooterEnd: return "HeaderFooterEnd";
    case cv::kEventPictureBegin: return "PictureBegin";
    case cv::kEventPictureEnd: return "PictureEnd";
    case cv::kEventParagraphDecoration: return "ParagraphDecoration";
    case cv::kEventTextBoxBegin: return "TextBoxBegin";
    case cv::kEventTextBoxEnd: return "TextBoxEnd";
    default: return "Unknown";
    }
}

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
    if (payload.size() != sizeof(cv::StructureEvent)) return "size=" + std::to_string(payload.size());
    cv::StructureEvent event;
    std::memcpy(&event, payload.data(), sizeof event);
    std::string line = std::string("event=") + eventName(event.kind) +
                       " depth=" + std::to_string(event.depth) + " a=" + std::to_string(event.a) +
                       " b=" + std::to_string(event.b);
    switch (event.kind) {
    case cv::kEventPictureBegin: {
        const cv::PictureInfo &p = event.picture;
        line += " kind=" + std::to_string(p.kind) + " width=" + std::to_string(p.widthTwips) +
                " height=" + std::to_string(p.heightTwips) + " pixels=" +
                std::to_string(p.pixelWidth) + "x" + std::to_string(p.pixelHeight) +
                " length=" + std::to_string(p.dataLength);
        break;
    }
    case cv::kEventListLevel:
        line += " format=" + std::to_string(event.listLevel.format) +
                " start=" + std::to_string(event.listLevel.startAt) +
                " indent=" + std::to_string(event.listLevel.indent);
        if (event.listLevel.startAtFull != event.listLevel.startAt ||
            event.listLevel.indentFull != event.listLevel.indent)
            line += " whole=" + std::to_string(event.listLevel.startAtFull) + "," +
                    std::to_string(event.listLevel.indentFull);
        break;
    case cv::kEventPageSetup: {
        const cv::PageSetup &p = event.pageSetup;
        line += " width=" + std::to_string(p.width) + " height=" + std::to_string(p.height) +
                " margins=" + std::to_string(p.marginLeft) + "," + std::to_string(p.marginRight) + "," +
                std::to_string(p.marginTop) + "," + std::to_string(p.marginBottom) +
                " tab=" + std::to_string(p.defaultTab);
        break;
    }
    case cv::kEventWideRow: {
        const cv::WideRow &w = event.wideRow;
        line += " left=" + std::to_string(w.left) + " gap=" + std::to_string(w.gap) +
                " height=" + std::to_string(w.height) + " boundaries=";
        for (int i = 0; i < cv::kMaxRowCells && w.rightBoundaries[i] != 0; ++i)
            line += (i ? "," : "") + std::to_string(w.rightBoundaries[i]);
        break;
    }
    case cv::kEventDocumentInfo: {
        const size_t keyLength = strnlen(event.text, sizeof event.text);
        const std::string_view key(event.text, keyLength);
        const std::string_view value(event.text + keyLength + 1,
                                     strnlen(event.text + keyLength + 1,
                                             sizeof event.text - keyLength - 1));
        line += " key=" + quoted(key) + " value=" + quoted(value);
        break;
    }
    case cv::kEventParagraphDecoration: {
        cv::ParagraphDecorationEvent decoration;
        std::memcpy(&decoration, payload.data(), sizeof decoration);
        char fields[96];
        std::snprintf(fields, sizeof fields, " background=%06X border=%06X space=%d,%d,%d,%d",
                      static_cast<unsigned>(decoration.background),
                      static_cast<unsigned>(decoration.borderColour), decoration.borderSpace[0],
                      decoration.borderSpace[1], decoration.borderSpace[2], decoration.borderSpace[3]);
        line += fields;
        break;
    }
    case cv::kEventTextBoxBegin:
    case cv::kEventTextBoxEnd: {
        cv::TextBoxEvent box;
        std::memcpy(&box, payload.data(), sizeof box);
        line += " frame=" + std::to_string(box.left) + "," + std::to_string(box.top) + "," +
                std::to_string(box.width) + "x" + std::to_string(box.height);
        break;
    }
    default:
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
    std::string line = std::string("event=") + eventName(event.kind) +
                       " depth=" + std::to_string(event.depth) +
                       " cells=" + std::to_string(row.cellCount) + " left=" + std::to_string(row.left) +
                       " gap=" + std::to_string(row.gap) + " height=" + std::to_string(row.height) +
                       " flags=" + std::to_string(row.flags);
    for (int i = 0; i < row.cellCount && i < cv::kMaxRowCells; ++i) {
        char cell[64];
        std::snprintf(cell, sizeof cell, " [%d f=%u s=%06X]", row.cells[i].rightBoundary,
                      static_cast<unsigned>(row.cells[i].flags),
                      static_cast<unsigned>(row.cells[i].shading));
        line += cell;
    }
    return line;
}

using io::StringSink;

} // namespace

std::string fontMapPath() { return QVSDM_TEST_FONTMAP; }

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joinLines(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &line : lines) {
        all += line;
        all += '\n';
    }
    return all;
}

RunResult runReader(std::string_view rtf, const RunOptions &options) {
    RunResult result;
    io::MemorySource source(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t *>(rtf.data()), rtf.size()));
    ReaderOptions readerOptions;
    readerOptions.refillBudget = options.refillBudget;
    readerOptions.fieldTime = options.fieldTime;
    readerOptions.maxPictureBytes = options.maxPictureBytes;
    readerOptions.onWarning = [&](const Diagnostic &d) {
        if (result.warnings.size() < 1000) result.warnings.push_back(d);
    };
    RtfReader reader(options.source != nullptr ? *options.source : source, readerOptions);

    // Every record decoded into a line, with the counts the tests ask for.
    class Collector final : public conversion::RecordConsumer {
    public:
        Collector(RunResult &result, const RunOptions &options)
            : result_(result), options_(options), htmlSink_(result.html), textSink_(result.plainText),
              htmlWriter_(htmlSink_), textWriter_(textSink_) {}
        bool consume(int16_t type, std::span<const uint8_t> payload) override {
            if (options_.keepRecords)
                result_.records.push_back(
                    Record{type, std::string(reinterpret_cast<const char *>(payload.data()), payload.size())});
            if (options_.pages) {
                htmlWriter_.consume(type, payload);
                textWriter_.consume(type, payload);
            }
            if (type == sdOutText) {
                result_.textBytes += payload.size();
                if (options_.keepText)
                    result_.text.append(reinterpret_cast<const char *>(payload.data()), payload.size());
            }
            if (type == sdOutPass1200 && payload.size() >= 2) {
                int16_t kind;
                std::memcpy(&kind, payload.data(), 2);
                if (kind == cv::kEventPictureBegin) inPicture_ = true;
                if (kind == cv::kEventPictureEnd) inPicture_ = false;
            }
            if (type == sdOutObject && inPicture_ && payload.size() >= sizeof(SdObjectHeader))
                result_.pictureBytes += payload.size() - sizeof(SdObjectHeader);
            if (!options_.keepLines) return true;
            std::string line = std::to_string(type) + " " +
                               std::string(tools::outputRecordName(type).value_or("?")) + " ";
            if (type == sdOutPass1200)
                line += structureLine(payload);
            else if (type == sdOutPass1300)
                line += rowLine(payload);
            else if (type == sdOutObject && payload.size() > 6 + 32)
                line += "bytes=" + std::to_string(payload.size() - 6) + " (data not shown)";
            else
                line += tools::decodeOutputRecord(type, payload).text;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            result_.lines.push_back(std::move(line));
            return true;
        }
        bool finish() override {
            if (options_.pages) {
                htmlWriter_.finish();
                textWriter_.finish();
            }
            return true;
        }

    private:
        RunResult &result_;
        const RunOptions &options_;
        StringSink htmlSink_, textSink_;
        html::HtmlWriter htmlWriter_;
        text::TextWriter textWriter_;
        bool inPicture_ = false;
    } collector(result, options);

    conversion::PassOptions passOptions;
    passOptions.fontMapPath = fontMapPath();
    passOptions.finishAfterFailure = true; // the pages as far as they got
    const conversion::PassResult pass =
        conversion::runPass(passOptions, [&reader] { return reader.putNext(); }, collector);
    result.refills = pass.refills;
    // A pass that never ran reports what the engine's open said.
    result.status = pass.status == conversion::kNoPass || pass.status == conversion::kFontMapFailed
                        ? pass.openStatus
                        : pass.status;
    if (result.status != 0) result.error = reader.error();
    return result;
}

} // namespace qvsdm::rtf::testing
