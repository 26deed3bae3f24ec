// A Handler that prints every event it gets, one a line, for checking a
// stream against the conformance fixtures (tests/converters/structure) and
// for seeing what a document gives a writer.
#pragma once

#include <string>

#include "common/byte_io.h"
#include "structure/structure.h"

namespace qvsdm::structure {

class DumpHandler final : public Handler {
public:
    explicit DumpHandler(io::ByteSink &sink) : sink_(sink) {}
    bool failed() const { return failed_; }

    void documentBegin(const DocumentHeader &header) override;
    void documentEnd() override;
    void documentInfo(std::string_view key, std::string_view value) override;
    void paragraphBegin(const Paragraph &paragraph) override;
    void paragraphEnd() override;
    void listItem(const ListItem &item) override;
    void text(std::string_view utf8, const SdCharFormat &format) override;
    void tab(const SdCharFormat &format) override;
    void lineBreak() override;
    void linkBegin(std::string_view target) override;
    void linkEnd() override;
    void bookmark(std::string_view name) override;
    void noteBegin(const Note &note) override;
    void noteEnd() override;
    void headerFooterBegin(int kind, bool firstPage) override;
    void headerFooterEnd() override;
    void tableBegin(int depth) override;
    void rowBegin(const Row &row) override;
    void cellBegin(const Cell &cell) override;
    void cellEnd() override;
    void rowEnd(const Row &row) override;
    void tableEnd(int depth) override;
    void pictureBegin(const cv::PictureInfo &info) override;
    void pictureData(std::span<const uint8_t> chunk) override;
    void pictureEnd() override;
    void pageBreak() override;
    void columnBreak() override;
    void sectionBreak(int columns) override;
    void sectionBegin(const Section &section) override;
    void textBoxBegin(const TextBox &box) override;
    void textBoxEnd(const TextBox &box) override;

private:
    void line(const std::string &text);
    io::ByteSink &sink_;
    bool failed_ = false;
    int indent_ = 0;
};

// "bold italic font 2 size 240": what a character format says, defaults left out.
std::string describeCharFormat(const SdCharFormat &format);
// The text quoted, with \", \\ and \xNN for control bytes.
std::string quoted(std::string_view text);

} // namespace qvsdm::structure
