// The stories of a DOCX document (the main part, headers and footers,
// notes, text boxes) turned into engine records: paragraphs and runs with
// their formats, tables, lists, fields and links, bookmarks, notes,
// pictures and text boxes.  The main part arrives as SAX events while it
// inflates; headers, footers and notes are small trees replayed through the
// same handler, nested where they are referenced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/record_convention.h"
#include "docx/docx_numbering.h"
#include "docx/docx_output.h"
#include "docx/docx_package.h"
#include "docx/docx_styles.h"
#include "docx/docx_xml.h"

namespace qvsdm::docx {

struct HeaderReference {
    std::string type; // default, first, even
    std::string relId;
    bool footer = false;
};

struct SectionInfo {
    int columns = 1;
    int32_t start = convention::kSectionNewPage; // how the section starts (w:type)
    bool titlePage = false;
    int32_t pageWidth = 0, pageHeight = 0;
    bool landscape = false;
    int32_t marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
    std::vector<HeaderReference> headers;
};

// Reads every w:sectPr of the main part ahead of the text.
class SectionScanner final : public XmlHandler {
public:
    void startElement(Ns ns, std::string_view local, std::span<const Attr> attrs) override;
    void endElement(Ns ns, std::string_view local) override;
    void characters(std::string_view) override {}
    std::vector<SectionInfo> sections;

private:
    int inSection_ = 0;
    int skip_ = 0;
};

struct NoteSet {
    XmlNode tree;
    std::unordered_map<std::string, const XmlNode *> byId;
    Relationships rels;
    std::string part;
};

struct BodyEnvironment {
    EngineOutput *out = nullptr;
    const Package *package = nullptr;
    const StyleSheet *styles = nullptr;
    Numbering *numbering = nullptr;
    FontRegistry *fonts = nullptr;
    const Theme *theme = nullptr;
    const NoteSet *footnotes = nullptr;
    const NoteSet *endnotes = nullptr;
    const std::vector<SectionInfo> *sections = nullptr;
    size_t refillBudget = 48 * 1024;
    size_t maxPictureBytes = 64u * 1024u * 1024u;
    // part, line, column, lost content, message
    std::function<void(std::string_view, uint64_t, uint64_t, bool, std::string)> warn;
    // A section after the first starts: its headers and footers.
    std::function<void(size_t)> sectionStarts;
    // The position in the part being streamed, for warnings.
    std::function<std::pair<uint64_t, uint64_t>()> position;
};

class BodyReader final : public XmlHandler {
public:
    BodyReader(BodyEnvironment env, std::string mainPart, const Relationships *mainRels);
    ~BodyReader() override;

    void startElement(Ns ns, std::string_view local, std::span<const Attr> attrs) override;
    void endElement(Ns ns, std::string_view local) override;
    void characters(std::string_view text) override;

    // True once a paragraph of the main story ended past the budget: the
    // caller suspends the parser.
    bool budgetReached() const { return budgetReached_; }
    void clearBudget() { budgetReached_ = false; }
    void setSuspender(std::function<void()> suspend) { suspend_ = std::move(suspend); }

    // A header or footer, put as a story of its own in its engine group.
    void putHeaderFooter(const XmlNode &tree, const Relationships &rels, std::string_view part,
                         int kind, bool titlePage);
    // A header or footer of the given kind with nothing in it (a first page
    // that shows none).
    void putEmptyHeaderFooter(int kind);
    // Closes whatever the main story left open (after the part ended, even
    // early).
    void finish();

    struct Story;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool budgetReached_ = false;
    std::function<void()> suspend_;
};

} // namespace qvsdm::docx
