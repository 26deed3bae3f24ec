// outline_writer: a complete small writer half on the structure layer, the
// one docs/writing-a-writer.md walks through.  It reads an RTF document
// through the RTF reader half and the engine and prints a plain-text
// outline of it: headings underlined, list items with their numbers,
// table rows between bars, links with their targets, notes at the end.
//
//   outline_writer FONTMAP FILE.rtf
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qvsdm.h"
#include "rtf/rtf_reader.h"
#include "structure/structure.h"

namespace {

namespace cv = qvsdm::convention;
namespace st = qvsdm::structure;

// ------------------------------------------------------------ the writer
class OutlineWriter final : public st::Handler {
public:
    void documentBegin(const st::DocumentHeader &header) override {
        for (const auto &[key, value] : header.info)
            if (key == "title") out_ += "Title: " + value + "\n\n";
    }

    void paragraphBegin(const st::Paragraph &paragraph) override {
        // Headers and footers are not part of an outline.
        skip_ = paragraph.place == st::Place::HeaderFooter;
        heading_ = paragraph.headingLevel;
        line_.clear();
    }

    void listItem(const st::ListItem &item) override {
        line_.append(static_cast<size_t>(item.level) * 2, ' ');
        // A continuation paragraph lines up with its item's text.
        if (item.continuation) line_ += "   ";
        else line_ += item.numberText + " ";
    }

    void text(std::string_view utf8, const SdCharFormat &format) override {
        if (!(format.attributeBits & cv::kHidden)) line_ += utf8;
    }
    void tab(const SdCharFormat &) override { line_ += ' '; }
    void lineBreak() override { line_ += ' '; }
    void pageBreak() override { line_ += ' '; }
    void columnBreak() override { line_ += ' '; }

    void linkBegin(std::string_view target) override { target_.assign(target); }
    void linkEnd() override {
        if (!target_.empty() && target_.front() != '#') line_ += " <" + target_ + ">";
        target_.clear();
    }

    // A note's paragraphs come between its begin and end: they go to the
    // notes, and the paragraph around the note goes on afterwards.
    void noteBegin(const st::Note &note) override {
        line_ += "[" + std::to_string(note.number) + "]";
        saved_.push_back({line_, heading_, skip_});
        inNote_.push_back(note.number);
        notes_ += "[" + std::to_string(note.number) + "]";
    }
    void noteEnd() override {
        if (saved_.empty()) return;
        line_ = saved_.back().line;
        heading_ = saved_.back().heading;
        skip_ = saved_.back().skip;
        saved_.pop_back();
        inNote_.pop_back();
        notes_ += '\n';
    }

    void paragraphEnd() override {
        if (skip_) return;
        if (!inNote_.empty()) {
            notes_ += ' ' + line_;
            return;
        }
        if (cellDepth_ > 0) {
            cell_ += (cell_.empty() ? "" : " ") + line_;
            return;
        }
        if (line_.empty()) return;
        out_ += line_ + '\n';
        if (heading_ > 0) out_ += std::string(line_.size(), heading_ == 1 ? '=' : '-') + '\n';
    }

    // A table row is a line; a table nested in a cell runs on in the cell.
    void cellBegin(const st::Cell &) override {
        if (++cellDepth_ == 1) cell_.clear();
    }
    void cellEnd() override {
        if (--cellDepth_ == 0) row_ += "| " + cell_ + " ";
    }
    void rowEnd(const st::Row &row) override {
        if (row.depth == 1) {
            out_ += row_ + "|\n";
            row_.clear();
        }
    }

    void pictureBegin(const cv::PictureInfo &info) override {
        line_ += "[picture " + std::to_string(info.widthTwips / 20) + "x" +
                 std::to_string(info.heightTwips / 20) + " pt]";
    }

    void documentEnd() override {
        if (!notes_.empty()) out_ += "\nNotes:\n" + notes_;
        std::fputs(out_.c_str(), stdout);
    }

private:
    struct Saved {
        std::string line;
        int heading;
        bool skip;
    };
    std::string out_, line_, notes_, target_, cell_, row_;
    std::vector<Saved> saved_;
    std::vector<int> inNote_;
    int heading_ = 0;
    bool skip_ = false;
    int cellDepth_ = 0;
};

// ------------------------------------------------------------ the pass
// The refill callback carries no user data: the reader of the pass.
qvsdm::rtf::RtfReader *currentReader = nullptr;

int refill(int, int, int) { return currentReader->putNext(); }

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FONTMAP FILE.rtf\n", argv[0]);
        return 2;
    }
    std::FILE *file = std::fopen(argv[2], "rb");
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 2;
    }
    qvsdm::io::FileSource source(file);
    qvsdm::rtf::RtfReader reader(source);
    currentReader = &reader;

    SdOpenRecord open{};
    open.optionFlags = 1;
    std::strncpy(open.fontMapPath, argv[1], sizeof open.fontMapPath - 1);
    if (SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "the engine opened no pass with %s\n", argv[1]);
        std::fclose(file);
        return 2;
    }

    OutlineWriter writer;
    st::StructureReader structure(writer);
    // Aligned, so the payloads may be read in place.
    alignas(8) static unsigned char buffer[32767];
    int16_t status;
    for (;;) {
        int16_t length = sizeof buffer, type = 0;
        status = SDMGET(buffer, &length, &type, refill);
        if (status != 0) break; // 1: the reader's end of the document
        structure.consume(type, {buffer, static_cast<size_t>(length)});
    }
    // The layer asks the engine about styles: finish while the pass is open.
    structure.finish();
    SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (status != 1) {
        std::fprintf(stderr, "the conversion failed: %d\n", status);
        return 1;
    }
    return 0;
}
