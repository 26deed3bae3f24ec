/*
 * Turns expat's event stream into calls on an XmlHandler: raw names become a namespace code and a
 * local name, and elements nested too deep or in a rejected compatibility branch are dropped with
 * their content. The expat callbacks share the state in XmlParser::Impl, chiefly the depth, the
 * subtree being skipped and the prefixes in scope. Input enters through feed() in slices; after a
 * suspension, resume() must finish the current slice before the stored remainder goes in. The
 * first error is kept and ends all further parsing. parseTree() and replay() use the same handler
 * interface to store events as nodes and send them out again.
 */
#include "docx/docx_xml.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qvsdm::docx {
namespace {

// Expat puts this character between the namespace URI and the local name. XML 1.0 does not allow
// U+0001 in a document, so the first one found in a name is the joint.
constexpr char kSeparator = '\x01';
// Elements nested deeper than this are skipped with their content.
constexpr int kMaxDepth = 256;
// Bytes the parser may take in without reporting anything: a longer name,
// attribute or comment is refused rather than held whole.
constexpr uint64_t kMaxSilentBytes = 16u * 1024u * 1024u;
// Silent bytes are counted a slice at a time: 256 full slices without an event reach the 16 MiB
// limit exactly, and the next one is refused. The size must also fit the int length that XML_Parse
// takes.
constexpr size_t kFeedSlice = 64 * 1024;

struct NsEntry {
    std::string_view uri;
    Ns ns;
};
constexpr std::array kNamespaces{
    NsEntry{"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Ns::W},
    NsEntry{"http://purl.oclc.org/ooxml/wordprocessingml/main", Ns::W},
    NsEntry{"http://schemas.openxmlformats.org/officeDocument/2006/relationships", Ns::R},
    NsEntry{"http://purl.oclc.org/ooxml/officeDocument/relationships", Ns::R},
    NsEntry{"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", Ns::WP},
    NsEntry{"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", Ns::WP},
    NsEntry{"http://schemas.openxmlformats.org/drawingml/2006/main", Ns::A},
    NsEntry{"http://purl.oclc.org/ooxml/drawingml/main", Ns::A},
    NsEntry{"http://schemas.openxmlformats.org/drawingml/2006/picture", Ns::Pic},
    NsEntry{"http://purl.oclc.org/ooxml/drawingml/picture", Ns::Pic},
    NsEntry{"http://schemas.openxmlformats.org/officeDocument/2006/math", Ns::M},
    NsEntry{"http://purl.oclc.org/ooxml/officeDocument/math", Ns::M},
    NsEntry{"http://schemas.openxmlformats.org/markup-compatibility/2006", Ns::MC},
    NsEntry{"urn:schemas-microsoft-com:vml", Ns::V},
    NsEntry{"urn:schemas-microsoft-com:office:office", Ns::O},
    NsEntry{"urn:schemas-microsoft-com:office:word", Ns::W10},
    NsEntry{"http://schemas.microsoft.com/office/word/2010/wordprocessingShape", Ns::WPS},
    NsEntry{"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup", Ns::WPG},
    NsEntry{"http://schemas.microsoft.com/office/word/2010/wordml", Ns::W14},
    NsEntry{"http://schemas.microsoft.com/office/word/2012/wordml", Ns::W15},
    NsEntry{"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing", Ns::Wp14},
    NsEntry{"http://schemas.microsoft.com/office/drawing/2010/main", Ns::A14},
    NsEntry{"http://schemas.openxmlformats.org/drawingml/2006/chart", Ns::Chart},
    NsEntry{"http://purl.oclc.org/ooxml/drawingml/chart", Ns::Chart},
    NsEntry{"http://schemas.openxmlformats.org/drawingml/2006/diagram", Ns::Diagram},
    NsEntry{"http://purl.oclc.org/ooxml/drawingml/diagram", Ns::Diagram},
    NsEntry{"http://schemas.openxmlformats.org/package/2006/relationships", Ns::PackageRel},
    NsEntry{"http://schemas.openxmlformats.org/package/2006/content-types", Ns::ContentTypes},
    NsEntry{"http://schemas.openxmlformats.org/package/2006/metadata/core-properties", Ns::CoreProps},
    NsEntry{"http://purl.org/dc/elements/1.1/", Ns::DC},
    NsEntry{"http://purl.org/dc/terms/", Ns::DCTerms},
    NsEntry{"http://www.w3.org/XML/1998/namespace", Ns::Xml},
    NsEntry{"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties", Ns::ExtProps},
};

// Matches the whole URI exactly. An unlisted URI is no error: its elements still reach the
// handler, with the code Other. None is different, and is set by splitName() for names that have
// no namespace.
Ns namespaceOf(std::string_view uri) {
    for (const NsEntry &entry : kNamespaces)
        if (entry.uri == uri) return entry.ns;
    return Ns::Other;
}

// Namespaces whose markup the reader understands, for mc:Choice Requires.
bool understood(Ns ns) {
    // Having a code is not enough to be listed here. A Choice that requires W15 or Chart, for
    // instance, is passed over, and a later branch gets its turn.
    switch (ns) {
    case Ns::W: case Ns::R: case Ns::WP: case Ns::A: case Ns::Pic: case Ns::M: case Ns::V:
    case Ns::O: case Ns::WPS: case Ns::WPG: case Ns::W14: case Ns::Wp14: case Ns::A14:
        return true;
    default:
        return false;
    }
}

// local points into name, so it lives no longer than the string expat passed to the callback.
void splitName(const char *name, Ns &ns, std::string_view &local) {
    const char *sep = std::strchr(name, kSeparator);
    if (sep == nullptr) {
        ns = Ns::None;
        local = name;
        return;
    }
    ns = namespaceOf(std::string_view(name, static_cast<size_t>(sep - name)));
    local = sep + 1;
}

} // namespace

struct XmlParser::Impl {
    XmlParser *owner = nullptr;
    XmlHandler *handler = nullptr;
    XML_Parser parser = nullptr;
    // Number of open elements, the document element being 1. It is counted even while skipping or
    // after an abort, so that starts and ends stay paired.
    int depth = 0;
    int skipBelow = 0; // > 0: elements deeper than depth skipBelow - 1 are skipped
    // Bytes fed since the last start, end or text event: feed() adds each slice before parsing it,
    // and those callbacks set it back to 0.
    uint64_t silentBytes = 0;
    // Goes up once for each subtree cut off at the depth limit, not for the elements inside it.
    uint64_t deepSkipped = 0;
    // Expat may still deliver a few events after XML_StopParser, so the callbacks test this before
    // they call the handler.
    bool aborted = false;
    // Refilled for each element that is not skipped. The views point into expat's strings, so a
    // handler must copy whatever it keeps beyond the call.
    std::vector<Attr> attrs;
    // Prefix bindings in scope, for mc:Choice Requires.
    struct Binding {
        std::string prefix;
        Ns ns;
        int depth;
    };
    std::vector<Binding> bindings;
    // Open mc:AlternateContent blocks: their depth and whether a branch was taken.
    struct Alternate {
        int depth;
        bool chosen;
    };
    std::vector<Alternate> alternates;

    // Searches from the newest binding back, so an inner declaration hides an outer one of the
    // same prefix.
    Ns prefixNamespace(std::string_view prefix) const {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->prefix == prefix) return it->ns;
        return Ns::Other;
    }
    // Every prefix in the space-separated list must be bound to an understood namespace; one
    // unknown prefix fails the whole list. An empty or blank list gives false, so a Choice without
    // Requires is not taken.
    bool requirementsMet(std::string_view required) const {
        size_t at = 0;
        bool any = false;
        while (at < required.size()) {
            while (at < required.size() && required[at] == ' ') ++at;
            size_t end = required.find(' ', at);
            if (end == std::string_view::npos) end = required.size();
            if (end > at) {
                any = true;
                if (!understood(prefixNamespace(required.substr(at, end - at)))) return false;
            }
            at = end;
        }
        return any;
    }

    // Must be called from onStart once depth counts the element to drop. With an element at depth
    // 257, skipBelow becomes 257, its descendants return early, and the end event at depth 257
    // lifts the skip.
    void skipSubtree() { skipBelow = depth; }

    static void XMLCALL onStart(void *data, const char *name, const char **atts) {
        auto *self = static_cast<Impl *>(data);
        self->silentBytes = 0;
        ++self->depth;
        if (self->aborted || self->skipBelow > 0) return;
        if (self->depth > kMaxDepth) {
            ++self->deepSkipped;
            self->skipSubtree();
            return;
        }
        Ns ns;
        std::string_view local;
        splitName(name, ns, local);
        self->attrs.clear();
        for (int i = 0; atts[i] != nullptr; i += 2) {
            Attr a{};
            splitName(atts[i], a.ns, a.local);
            a.value = atts[i + 1];
            self->attrs.push_back(a);
        }
        if (ns == Ns::MC) {
            if (local == "AlternateContent") {
                self->alternates.push_back({self->depth, false});
                return;
            }
            // Only direct children of the innermost open block count as branches. With
            // AlternateContent at depth 5, a Choice at depth 6 whose needs are met sets chosen and
            // its content passes; a later Choice or Fallback at depth 6 then sets skipBelow to 6
            // and vanishes.
            if (!self->alternates.empty() && self->alternates.back().depth == self->depth - 1) {
                Alternate &alt = self->alternates.back();
                if (local == "Choice" && !alt.chosen &&
                    self->requirementsMet(attrValue(self->attrs, Ns::None, "Requires"))) {
                    alt.chosen = true;
                    return; // its content goes through
                }
                if (local == "Fallback" && !alt.chosen) {
                    alt.chosen = true;
                    return;
                }
                self->skipSubtree();
                return;
            }
            return; // other markup-compatibility elements are transparent
        }
        self->handler->startElement(ns, local, self->attrs);
    }

    static void XMLCALL onEnd(void *data, const char *name) {
        auto *self = static_cast<Impl *>(data);
        self->silentBytes = 0;
        const int depth = self->depth--;
        if (self->aborted) return;
        if (self->skipBelow > 0) {
            // Only the end of the element that started the skip clears it. That end is not
            // reported either, because the handler never saw its start.
            if (depth == self->skipBelow) self->skipBelow = 0;
            return;
        }
        // depth has already been lowered, so the bindings above it are those of the closing
        // element or deeper. When an element at depth 3 ends, depth is 2 and the bindings made at
        // 3 go.
        while (!self->bindings.empty() && self->bindings.back().depth > self->depth)
            self->bindings.pop_back();
        Ns ns;
        std::string_view local;
        splitName(name, ns, local);
        if (ns == Ns::MC) {
            // A block inside a skipped subtree was never pushed and its end returns above, so this
            // pop matches the push made in onStart.
            if (local == "AlternateContent" && !self->alternates.empty()) self->alternates.pop_back();
            return;
        }
        self->handler->endElement(ns, local);
    }

    // Expat may split one run of text over several calls, so a handler has to join the pieces
    // itself.
    static void XMLCALL onText(void *data, const char *text, int length) {
        auto *self = static_cast<Impl *>(data);
        self->silentBytes = 0;
        if (self->aborted || self->skipBelow > 0 || length <= 0) return;
        self->handler->characters(std::string_view(text, static_cast<size_t>(length)));
    }

    // Expat reports declarations before the start event of their element, when depth does not yet
    // count it. A null prefix stands for the default namespace; a null URI removes a binding and
    // is stored as Ns::Other.
    static void XMLCALL onNamespace(void *data, const char *prefix, const char *uri) {
        auto *self = static_cast<Impl *>(data);
        // The declaration belongs to the element about to start.
        self->bindings.push_back(
            {prefix ? prefix : "", namespaceOf(uri ? uri : ""), self->depth + 1});
    }

    static void XMLCALL onDoctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *,
                                  int) {
        static_cast<Impl *>(data)->owner->abort(
            "the part declares a DOCTYPE, which a package part may not have");
    }

    static void XMLCALL onEntity(void *data, const XML_Char *, int, const XML_Char *, int,
                                 const XML_Char *, const XML_Char *, const XML_Char *,
                                 const XML_Char *) {
        static_cast<Impl *>(data)->owner->abort("the part declares entities");
    }
};

XmlParser::XmlParser(XmlHandler &handler) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->handler = &handler;
    impl_->parser = XML_ParserCreateNS(nullptr, kSeparator);
    // The callbacks cast this pointer back to Impl. It stays valid for the parser's life because
    // Impl is on the heap and XmlParser cannot be copied.
    XML_SetUserData(impl_->parser, impl_.get());
    XML_SetElementHandler(impl_->parser, Impl::onStart, Impl::onEnd);
    XML_SetCharacterDataHandler(impl_->parser, Impl::onText);
    XML_SetStartNamespaceDeclHandler(impl_->parser, Impl::onNamespace);
    XML_SetStartDoctypeDeclHandler(impl_->parser, Impl::onDoctype);
    XML_SetEntityDeclHandler(impl_->parser, Impl::onEntity);
    // No external entity, DTD or parameter entity is ever loaded.
    XML_SetParamEntityParsing(impl_->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlParser::~XmlParser() {
    if (impl_->parser != nullptr) XML_ParserFree(impl_->parser);
}

void XmlParser::suspend() {
    if (!impl_->aborted) XML_StopParser(impl_->parser, XML_TRUE);
}

// The first call wins, and later ones leave its message alone. The position is read before the
// parser is stopped, and error_.failed makes every later feed() or resume() return Error at once.
void XmlParser::abort(std::string message) {
    if (impl_->aborted) return;
    impl_->aborted = true;
    error_.failed = true;
    error_.message = std::move(message);
    error_.line = line();
    error_.column = column();
    error_.offset = byteOffset();
    XML_StopParser(impl_->parser, XML_FALSE);
}

uint64_t XmlParser::deepSkipped() const { return impl_->deepSkipped; }
uint64_t XmlParser::line() const { return XML_GetCurrentLineNumber(impl_->parser); }
// Expat counts columns from 0 but lines from 1, so only the column is shifted.
uint64_t XmlParser::column() const { return XML_GetCurrentColumnNumber(impl_->parser) + 1; }
uint64_t XmlParser::byteOffset() const {
    // Expat gives -1 when it has no position, which is reported as offset 0.
    const XML_Index at = XML_GetCurrentByteIndex(impl_->parser);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

namespace {
XmlParser::Status translate(XML_Status status) {
    if (status == XML_STATUS_SUSPENDED) return XmlParser::Status::Suspended;
    if (status == XML_STATUS_ERROR) return XmlParser::Status::Error;
    return XmlParser::Status::Ok;
}
} // namespace

XmlParser::Status XmlParser::feed(std::span<const uint8_t> chunk, bool last) {
    if (error_.failed) return Status::Error;
    // Slices: the handler can suspend between them, and a token that never
    // ends is noticed before it fills memory.
    size_t at = 0;
    // The body runs at least once, so an empty chunk with last set still tells expat that the
    // input has ended.
    do {
        const size_t n = std::min(kFeedSlice, chunk.size() - at);
        // Only the slice that reaches the end of the last chunk is final. A last chunk of 100000
        // bytes goes in as 65536 bytes, not final, and then 34464 bytes, final.
        const bool final = last && at + n == chunk.size();
        impl_->silentBytes += n;
        if (impl_->silentBytes > kMaxSilentBytes) {
            abort("a name, attribute or markup of the part is longer than 16 MiB");
            return Status::Error;
        }
        const XML_Status status = XML_Parse(impl_->parser,
                                            reinterpret_cast<const char *>(chunk.data() + at),
                                            static_cast<int>(n), final ? XML_TRUE : XML_FALSE);
        at += n;
        if (status == XML_STATUS_SUSPENDED) {
            // This is a view and not a copy: the caller must keep the chunk's bytes alive and
            // unchanged until resume() has used them up.
            pendingRest_ = chunk.subspan(at);
            pendingLast_ = last;
            return Status::Suspended;
        }
        if (status == XML_STATUS_ERROR) {
            // After abort() expat reports only that parsing was aborted, so the message and
            // position already stored are kept.
            if (!error_.failed) {
                error_.failed = true;
                error_.message = XML_ErrorString(XML_GetErrorCode(impl_->parser));
                error_.line = line();
                error_.column = column();
                error_.offset = byteOffset();
            }
            return Status::Error;
        }
    } while (at < chunk.size());
    return Status::Ok;
}

// If the handler suspends again within the same slice, the stored remainder is left as it is for
// the next call. Otherwise it is cleared before feed() takes it, because feed() may store a new
// one.
XmlParser::Status XmlParser::resume() {
    if (error_.failed) return Status::Error;
    const XML_Status status = XML_ResumeParser(impl_->parser);
    if (status == XML_STATUS_SUSPENDED) return Status::Suspended;
    if (status == XML_STATUS_ERROR) {
        if (!error_.failed) {
            error_.failed = true;
            error_.message = XML_ErrorString(XML_GetErrorCode(impl_->parser));
            error_.line = line();
            error_.column = column();
            error_.offset = byteOffset();
        }
        return Status::Error;
    }
    // The slice that was suspended is done: the rest of the chunk follows.
    const std::span<const uint8_t> rest = pendingRest_;
    pendingRest_ = {};
    if (rest.empty()) {
        (void)translate(status);
        return Status::Ok;
    }
    return feed(rest, pendingLast_);
}

// ---------------------------------------------------------------- attributes

const Attr *findAttr(std::span<const Attr> attrs, std::string_view local) {
    // The first match in document order wins, whether it has the W namespace or none. The result
    // points into attrs and is valid only as long as that storage.
    for (const Attr &a : attrs)
        if (a.local == local && (a.ns == Ns::W || a.ns == Ns::None)) return &a;
    return nullptr;
}
const Attr *findAttr(std::span<const Attr> attrs, Ns ns, std::string_view local) {
    for (const Attr &a : attrs)
        if (a.local == local && a.ns == ns) return &a;
    return nullptr;
}
// A missing attribute and an empty one look the same here; callers that must tell them apart use
// findAttr(), as onOff() does.
std::string_view attrValue(std::span<const Attr> attrs, std::string_view local) {
    const Attr *a = findAttr(attrs, local);
    return a != nullptr ? a->value : std::string_view{};
}
std::string_view attrValue(std::span<const Attr> attrs, Ns ns, std::string_view local) {
    const Attr *a = findAttr(attrs, ns, local);
    return a != nullptr ? a->value : std::string_view{};
}

bool onOff(std::span<const Attr> attrs) {
    const Attr *a = findAttr(attrs, "val");
    if (a == nullptr) return true;
    const std::string_view v = a->value;
    // Just these four spellings mean off, in lower case; any other value, an empty one included,
    // means on.
    return !(v == "0" || v == "false" || v == "off" || v == "none");
}

// Reads the leading whole number and ignores the rest: "12.5pt" gives 12. A sign without a digit
// after it gives the fallback.
int64_t parseInt(std::string_view text, int64_t fallback) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return fallback;
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // From 10^12 on, further digits are consumed but not added. The result therefore stays
        // below 10^13, and neither the multiplication nor the negation can overflow.
        if (value < 1'000'000'000'000LL) value = value * 10 + (text[i] - '0');
        ++i;
    }
    return negative ? -value : value;
}

int64_t parseTwips(std::string_view text, int64_t fallback) {
    // Numbers with a unit (ST_UniversalMeasure): mm, cm, in, pt, pc, pi.
    size_t end = 0;
    while (end < text.size() && (text[end] == '-' || text[end] == '+' || text[end] == '.' ||
                                 (text[end] >= '0' && text[end] <= '9')))
        ++end;
    if (end == 0) return fallback;
    const std::string_view unit = text.substr(end);
    // A plain number loses its fraction here: "12.5" is 12 twips, while "12.5pt" goes on to give
    // 250.
    if (unit.empty()) return parseInt(text, fallback);
    double value = 0;
    // The scan above also lets through strings such as "." or "+-", for which std::stod throws.
    try {
        value = std::stod(std::string(text.substr(0, end)));
    } catch (...) {
        return fallback;
    }
    double twips = value;
    if (unit == "pt") twips = value * 20;
    else if (unit == "in") twips = value * 1440;
    else if (unit == "cm") twips = value * 1440 / 2.54;
    else if (unit == "mm") twips = value * 144 / 2.54;
    else if (unit == "pc" || unit == "pi") twips = value * 240;
    else return fallback;
    // The limit comes before the cast, since converting a double outside the range of int64_t is
    // undefined. Plain numbers do not pass here and have only the limit of parseInt().
    if (twips > 1e9) twips = 1e9;
    if (twips < -1e9) twips = -1e9;
    // Rounds to the nearest twip, halves away from zero: "0.33pt" is 6.6 and gives 7, "-0.33pt"
    // gives -7.
    return static_cast<int64_t>(twips + (twips < 0 ? -0.5 : 0.5));
}

// ---------------------------------------------------------------- trees

const XmlNode *XmlNode::child(Ns childNs, std::string_view childLocal) const {
    for (const XmlNode &c : children)
        if (c.ns == childNs && c.local == childLocal) return &c;
    return nullptr;
}

const std::string *XmlNode::findRawAttr(std::string_view name) const {
    for (const auto &a : attrs)
        if (a.first.second == name && (a.first.first == Ns::W || a.first.first == Ns::None))
            return &a.second;
    return nullptr;
}

std::string_view XmlNode::attr(std::string_view name) const {
    const std::string *v = findRawAttr(name);
    return v != nullptr ? std::string_view(*v) : std::string_view{};
}

std::string_view XmlNode::attr(Ns attrNs, std::string_view name) const {
    for (const auto &a : attrs)
        if (a.first.first == attrNs && a.first.second == name) return a.second;
    return {};
}

// The views point into this node's strings, so the list must not outlive the node or a change to
// its attributes.
std::vector<Attr> XmlNode::attrList() const {
    std::vector<Attr> list;
    list.reserve(attrs.size());
    for (const auto &a : attrs) list.push_back({a.first.first, a.first.second, a.second});
    return list;
}

namespace {
class TreeBuilder final : public XmlHandler {
public:
    explicit TreeBuilder(XmlNode &root) { stack_.push_back(&root); }
    void startElement(Ns ns, std::string_view local, std::span<const Attr> attrs) override {
        XmlNode &parent = *stack_.back();
        parent.children.emplace_back();
        XmlNode &node = parent.children.back();
        node.ns = ns;
        node.local = local;
        node.attrs.reserve(attrs.size());
        for (const Attr &a : attrs)
            node.attrs.push_back({{a.ns, std::string(a.local)}, std::string(a.value)});
        stack_.push_back(&node);
    }
    void endElement(Ns, std::string_view) override {
        // The root at the bottom of the stack is the caller's node and is never popped.
        if (stack_.size() > 1) stack_.pop_back();
    }
    void characters(std::string_view text) override {
        if (stack_.size() > 1) stack_.back()->text.append(text);
    }

private:
    // Pointers stay valid: a node's children only grow while it is the
    // innermost open node, and the pointers kept are to open nodes' parents.
    std::vector<XmlNode *> stack_;
};
} // namespace

// New nodes are appended to root, which is not cleared first, and error is written only on
// failure. TreeBuilder never suspends, so a single feed() call ends in Ok or Error.
bool parseTree(std::string_view bytes, XmlNode &root, XmlError &error) {
    TreeBuilder builder(root);
    XmlParser parser(builder);
    const auto status = parser.feed(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
        true);
    if (status == XmlParser::Status::Error) {
        error = parser.error();
        return false;
    }
    return true;
}

void replay(const XmlNode &node, XmlHandler &handler) {
    for (const XmlNode &c : node.children) {
        const std::vector<Attr> attrs = c.attrList();
        handler.startElement(c.ns, c.local, attrs);
        // A node keeps its text as one string, so it goes out in one call ahead of the children: a
        // node read from "a<b/>c" sends "ac" and then b.
        if (!c.text.empty()) handler.characters(c.text);
        replay(c, handler);
        handler.endElement(c.ns, c.local);
    }
}

} // namespace qvsdm::docx
