// XML of a DOCX package, read with expat: element and attribute names come
// as a namespace code and a local name (the Transitional and Strict
// namespace URIs of a vocabulary give the same code), markup-compatibility
// blocks are resolved to the one branch the reader understands, and input
// that could make the parser misbehave (a DOCTYPE, entities, tokens of
// unbounded length, unbounded nesting) is refused.  Small parts can be kept
// as a tree; the main part is fed through the same handler as it inflates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdm::docx {

enum class Ns : uint8_t {
    None, Other, W, R, WP, A, Pic, M, MC, V, O, W10, WPS, WPG, W14, W15, Wp14, A14,
    Chart, Diagram, PackageRel, ContentTypes, CoreProps, DC, DCTerms, Xml, ExtProps,
};

struct Attr {
    Ns ns;
    std::string_view local;
    std::string_view value;
};

// The value of an attribute by local name, in the WordprocessingML namespace
// or with no namespace (some writers leave it out); empty when absent.
const Attr *findAttr(std::span<const Attr> attrs, std::string_view local);
const Attr *findAttr(std::span<const Attr> attrs, Ns ns, std::string_view local);
std::string_view attrValue(std::span<const Attr> attrs, std::string_view local);
std::string_view attrValue(std::span<const Attr> attrs, Ns ns, std::string_view local);
// An ST_OnOff value: absent attribute means on.
bool onOff(std::span<const Attr> attrs);
// A decimal number (an optional sign, digits, an optional fraction, as in
// measurements like "12.5pt" or "1in"); fallback when there is none.
int64_t parseInt(std::string_view text, int64_t fallback = 0);
// A measurement in twips: a plain number is twips, or with a unit suffix.
int64_t parseTwips(std::string_view text, int64_t fallback = 0);

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void startElement(Ns ns, std::string_view local, std::span<const Attr> attrs) = 0;
    virtual void endElement(Ns ns, std::string_view local) = 0;
    virtual void characters(std::string_view text) = 0;
};

struct XmlError {
    bool failed = false;
    uint64_t line = 0, column = 0, offset = 0;
    std::string message;
};

// One part's parser.  feed() may be called with successive chunks; the
// handler may ask to pause (suspend()), after which feed() returns
// Status::Suspended and resume() goes on with the rest of the chunk.
class XmlParser {
public:
    enum class Status { Ok, Suspended, Error };
    explicit XmlParser(XmlHandler &handler);
    ~XmlParser();
    XmlParser(const XmlParser &) = delete;
    XmlParser &operator=(const XmlParser &) = delete;

    Status feed(std::span<const uint8_t> chunk, bool last);
    Status resume();
    // From inside a handler: stop at the end of this event, resumable.
    void suspend();
    // From inside a handler: stop for good with this error.
    void abort(std::string message);
    const XmlError &error() const { return error_; }
    uint64_t line() const;
    uint64_t column() const;
    uint64_t byteOffset() const;
    // Elements skipped because they nested too deep.
    uint64_t deepSkipped() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    XmlError error_;
    // The part of a chunk not yet fed when the parser was suspended.
    std::span<const uint8_t> pendingRest_;
    bool pendingLast_ = false;
};

// A small part as a tree.
struct XmlNode {
    Ns ns = Ns::None;
    std::string local;
    std::vector<std::pair<std::pair<Ns, std::string>, std::string>> attrs;
    std::vector<XmlNode> children;
    std::string text; // character data directly inside

    const XmlNode *child(Ns childNs, std::string_view childLocal) const;
    std::string_view attr(std::string_view name) const; // w: or none
    std::string_view attr(Ns attrNs, std::string_view name) const;
    bool has(std::string_view name) const { return findRawAttr(name) != nullptr; }
    std::vector<Attr> attrList() const;

private:
    const std::string *findRawAttr(std::string_view name) const;
};

// Parses bytes into a tree; the tree's root is a synthetic node whose one
// child is the document element.  Returns false (with error set) on bad XML,
// keeping what was read before it.
bool parseTree(std::string_view bytes, XmlNode &root, XmlError &error);
// Replays a tree (its children) into a handler.
void replay(const XmlNode &node, XmlHandler &handler);

} // namespace qvsdm::docx
