#include "html/html_picture.h"

#include "common/record_convention_docx.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef QVSDM_HAVE_EXPAT
#include <expat.h>
#endif

#ifdef QVSDM_HAVE_EMF2SVG
#include <emf2svg.h>
#endif
#ifdef QVSDM_HAVE_LIBWMF
#include <libwmf/api.h>
#include <libwmf/ipa.h>
#include <libwmf/macro.h>
#include <libwmf/svg.h>
#endif

namespace qvsdm::html {
namespace conv = qvsdm::convention;

namespace {

const char *altText(int16_t kind) {
    switch (kind) {
    case conv::kPicturePng: return "PNG picture";
    case conv::kPictureJpeg: return "JPEG picture";
    case conv::kPictureEmf: return "EMF picture";
    case conv::kPictureWmf: return "WMF picture";
    case conv::kPictureBmp: return "Bitmap picture";
    case conv::kPictureGif: return "GIF picture";
    case conv::kPictureSvg: return "SVG picture";
    default: return "Picture";
    }
}

// The pictures that go out as they come.
const char *streamedMime(int16_t kind) {
    switch (kind) {
    case conv::kPicturePng: return "image/png";
    case conv::kPictureGif: return "image/gif";
    default: return "image/jpeg";
    }
}

const char *streamedExtension(int16_t kind) {
    switch (kind) {
    case conv::kPicturePng: return "png";
    case conv::kPictureGif: return "gif";
    default: return "jpg";
    }
}

uint32_t readLe32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}
uint16_t readLe16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 (static_cast<uint8_t>(bytes[at + 1]) << 8));
}
void putLe32(std::string &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A CSS pixel is 1/96 inch, a twip 1/1440.
constexpr int64_t kTwipsPerPixel = 1440 / 96;

// Twips to CSS pixels, rounded.
int32_t pixels(int32_t twips) {
    return static_cast<int32_t>((int64_t{twips} + kTwipsPerPixel / 2) / kTwipsPerPixel);
}

#ifdef QVSDM_HAVE_LIBWMF
// The library's SVG device writes a text's characters and its font's name
// into the file as they are: "a < b" would break the file, markup in them
// would become elements.  Its text drawing is wrapped to hand it escaped
// copies.
using WmfTextDrawer = void (*)(wmfAPI *, wmfDrawText_t *);
WmfTextDrawer wmfSvgDrawText = nullptr;

// Windows-1252's characters at 0x80..0x9F (0: none there).
constexpr std::array<uint16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The metafile's 8-bit text (taken as Windows-1252, the usual ANSI code
// page) as escaped UTF-8, the encoding the SVG file declares.
std::string xmlEscapedCopy(const char *text) {
    std::string escaped;
    if (!text) return escaped;
    for (; *text; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        switch (byte) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default:
            // Control characters are no XML at all.
            if (byte >= 0x80 && byte <= 0x9F) {
                const uint16_t cp = kWindows1252High[byte - 0x80];
                appendUtf8(escaped, cp != 0 ? cp : 0xFFFD);
            } else if (byte >= 0x20 || byte == '\t') {
                appendUtf8(escaped, byte);
            }
        }
    }
    return escaped;
}

void drawEscapedText(wmfAPI *api, wmfDrawText_t *text) {
    std::string escapedText = xmlEscapedCopy(text->str);
    char *originalText = text->str;
    text->str = escapedText.data();
    wmfFont *font = text->dc ? WMF_DC_FONT(text->dc) : nullptr;
    char *originalName = font ? WMF_FONT_NAME(font) : nullptr;
    std::string escapedName = xmlEscapedCopy(originalName);
    if (originalName) WMF_FONT_SET_NAME(font, escapedName.data());
    wmfSvgDrawText(api, text);
    if (originalName) WMF_FONT_SET_NAME(font, originalName);
    text->str = originalText;
}

// A Windows metafile drawn as SVG by the metafile library; empty when it
// cannot read the data.  Its messages are kept off the standard streams.
// The library sizes its buffers by the header's largest record, unchecked:
// a few bytes could ask it for gigabytes.  A header claiming a record longer
// than the data (and than any sloppy writer's round figure) is no metafile
// to play.
bool plausibleWmfHeader(std::string_view wmf) {
    size_t at = 0;
    if (wmf.size() >= 22 && readLe32(wmf, 0) == 0x9AC6CDD7u) at = 22; // the placeable header
    if (wmf.size() < at + 18) return false;
    const uint64_t largestRecordBytes = uint64_t{readLe32(wmf, at + 12)} * 2;
    return largestRecordBytes <= std::max<uint64_t>(wmf.size() - at, 1u << 20);
}

std::string wmfToSvg(const std::string &wmf, int32_t widthPx, int32_t heightPx) {
    if (!plausibleWmfHeader(wmf)) return {};
    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR |
                          WMF_OPT_NO_DEBUG;
    wmfAPI *api = nullptr;
    if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
        if (api) wmf_api_destroy(api);
        return {};
    }
    auto *functions = static_cast<wmfFunctionReference *>(api->function_reference);
    if (!functions || !functions->draw_text) {
        wmf_api_destroy(api);
        return {};
    }
    if (functions->draw_text != drawEscapedText) {
        wmfSvgDrawText = functions->draw_text;
        functions->draw_text = drawEscapedText;
    }
    std::string svg;
    std::string data = wmf;
    wmfD_Rect bounds{};
    if (wmf_mem_open(api, reinterpret_cast<unsigned char *>(data.data()),
                     static_cast<long>(data.size())) == wmf_E_None &&
        wmf_scan(api, 0, &bounds) == wmf_E_None) {
        wmf_svg_t *device = WMF_SVG_GetData(api);
        device->out = wmf_stream_create(api, nullptr); // in memory
        device->Description = const_cast<char *>("picture");
        device->bbox = bounds;
        unsigned int width = 0, height = 0;
        wmf_display_size(api, &width, &height, 96, 96);
        device->width = widthPx > 0 ? static_cast<unsigned int>(widthPx) : width;
        device->height = heightPx > 0 ? static_cast<unsigned int>(heightPx) : height;
        bool played = device->out && wmf_play(api, 0, &bounds) == wmf_E_None;
        if (device->out) {
            char *memory = nullptr;
            unsigned long length = 0;
            wmf_stream_destroy(api, device->out, &memory, &length);
            // The memory is the library's own: freed with the API below.
            if (played && memory && length > 0) svg.assign(memory, length);
            device->out = nullptr;
        }
    }
    wmf_api_destroy(api);
    // The library leaves out SVG's namespace, without which a browser does
    // not take the file for SVG.
    size_t root = svg.find("<svg");
    if (root != std::string::npos && svg.find("xmlns=\"", root) == std::string::npos)
        svg.insert(root + 4, " xmlns=\"http://www.w3.org/2000/svg\"");
    return svg;
}
#endif

} // namespace

std::string bitmapFile(std::string_view dib) {
    if (dib.size() >= 2 && dib[0] == 'B' && dib[1] == 'M') return std::string(dib);
    if (dib.size() < 40) return {};
    uint32_t headerSize = readLe32(dib, 0);
    if (headerSize != 40 && headerSize != 108 && headerSize != 124) return {};
    uint16_t bitCount = readLe16(dib, 14);
    uint32_t compression = readLe32(dib, 16);
    uint32_t coloursUsed = readLe32(dib, 32);
    uint64_t palette = coloursUsed != 0 ? coloursUsed : (bitCount <= 8 ? (1u << bitCount) : 0u);
    uint64_t masks = (headerSize == 40 && (compression == 3 || compression == 6)) ? 12 : 0;
    uint64_t offset = 14 + uint64_t{headerSize} + masks + palette * 4;
    uint64_t total = 14 + uint64_t{dib.size()};
    if (offset > total || total > 0xFFFFFFFFu) return {};
    std::string file;
    file.reserve(total);
    file += "BM";
    putLe32(file, static_cast<uint32_t>(total));
    putLe32(file, 0);
    putLe32(file, static_cast<uint32_t>(offset));
    file.append(dib);
    return file;
}

// ------------------------------------------------------------ SVG clean-up
#ifdef QVSDM_HAVE_EXPAT
namespace {

constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr char kNsSeparator = '\x01';

// The elements of a static drawing.  No scripting, animation, links,
// foreign content, style sheets or filters (whose feImage loads).
constexpr auto kSvgElements = std::to_array<std::string_view>({
    "circle",   "clipPath", "defs",           "desc",    "ellipse",  "g",
    "image",    "line",     "linearGradient", "marker",  "mask",     "path",
    "pattern",  "polygon",  "polyline",       "radialGradient", "rect", "stop",
    "svg",      "symbol",   "text",           "textPath", "title",   "tspan"});

// Geometry and presentation attributes; href is checked on its own.
constexpr auto kSvgAttributes = std::to_array<std::string_view>({
    "alignment-baseline", "baseline-shift", "class", "clip", "clip-path", "clip-rule",
    "clipPathUnits", "color", "cx", "cy", "d", "direction", "display",
    "dominant-baseline", "dx", "dy", "fill", "fill-opacity", "fill-rule", "font-family",
    "font-size", "font-size-adjust", "font-stretch", "font-style", "font-variant",
    "font-weight", "fr", "fx", "fy", "gradientTransform", "gradientUnits", "height", "id",
    "image-rendering", "lengthAdjust", "letter-spacing", "marker-end", "marker-mid",
    "marker-start", "markerHeight", "markerUnits", "markerWidth", "mask",
    "maskContentUnits", "maskUnits", "offset", "opacity", "orient", "overflow",
    "paint-order", "pathLength", "patternContentUnits", "patternTransform",
    "patternUnits", "points", "preserveAspectRatio", "r", "refX", "refY", "rotate", "rx",
    "ry", "shape-rendering", "spreadMethod", "startOffset", "stop-color", "stop-opacity",
    "stroke", "stroke-dasharray", "stroke-dashoffset", "stroke-linecap",
    "stroke-linejoin", "stroke-miterlimit", "stroke-opacity", "stroke-width", "style",
    "text-anchor", "text-decoration", "text-rendering", "textLength", "transform",
    "vector-effect", "version", "viewBox", "visibility", "width", "word-spacing",
    "writing-mode", "x", "x1", "x2", "y", "y1", "y2"});

template <size_t N>
bool listed(const std::array<std::string_view, N> &names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(text[i]) != prefix[i]) return false;
    return true;
}

// A reference to an element of the same picture: "#name".
bool localFragment(std::string_view value) {
    if (value.size() < 2 || value[0] != '#') return false;
    for (char c : value.substr(1)) {
        auto byte = static_cast<unsigned char>(c);
        if (!(std::isalnum(byte) || c == '_' || c == '-' || c == '.' || byte >= 0x80))
            return false;
    }
    return true;
}

// A bitmap embedded in the picture (EMF pictures carry them so): inert data.
bool embeddedRaster(std::string_view value) {
    constexpr std::array<std::string_view, 5> kPrefixes = {
        "data:image/png;base64,", "data:image/jpeg;base64,", "data:image/gif;base64,",
        "data:image/bmp;base64,", "data:image/webp;base64,"};
    for (std::string_view prefix : kPrefixes) {
        if (!startsWithNoCase(value, prefix)) continue;
        for (char c : value.substr(prefix.size())) {
            auto byte = static_cast<unsigned char>(c);
            if (!(std::isalnum(byte) || c == '+' || c == '/' || c == '=' || std::isspace(byte)))
                return false;
        }
        return true;
    }
    return false;
}

// A presentation value may refer only to this picture's own elements:
// every url( names a "#fragment"; no CSS escapes that could hide one, no
// script scheme, no @import.
bool inertValue(std::string_view value) {
    std::string lowered;
    lowered.reserve(value.size());
    for (char c : value) {
        if (c == '\\') return false;
        if (!std::isspace(static_cast<unsigned char>(c))) lowered += lowerAscii(c);
    }
    if (lowered.find("javascript:") != std::string::npos ||
        lowered.find("vbscript:") != std::string::npos ||
        lowered.find("expression(") != std::string::npos || lowered.find('@') != std::string::npos)
        return false;
    for (size_t at = lowered.find("url("); at != std::string::npos;
         at = lowered.find("url(", at + 4)) {
        size_t target = at + 4;
        while (target < lowered.size() && (lowered[target] == '"' || lowered[target] == '\''))
            ++target;
        if (target >= lowered.size() || lowered[target] != '#') return false;
    }
    return true;
}

void appendXmlEscaped(std::string &out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) out += "&quot;";
            else out += c;
            break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

class SvgCleaner {
public:
    std::string run(std::string_view svg) {
        XML_Parser parser = XML_ParserCreateNS(nullptr, kNsSeparator);
        if (!parser) return {};
        parser_ = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &SvgCleaner::onStart, &SvgCleaner::onEnd);
        XML_SetCharacterDataHandler(parser, &SvgCleaner::onText);
        // Declared entities are refused outright: no expansion, however small.
        XML_SetEntityDeclHandler(parser, &SvgCleaner::onEntity);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        bool parsed = true;
        std::string_view rest = svg;
        // Fed in pieces: the parser takes an int length.
        constexpr size_t kPiece = 1u << 20;
        do {
            std::string_view piece = rest.substr(0, kPiece);
            rest.remove_prefix(piece.size());
            if (XML_Parse(parser, piece.data(), static_cast<int>(piece.size()), rest.empty()) !=
                XML_STATUS_OK) {
                parsed = false;
                break;
            }
        } while (!rest.empty());
        XML_ParserFree(parser);
        if (!parsed || failed_ || !rootClosed_) return {};
        return std::move(out_);
    }

private:
    static void onStart(void *self, const XML_Char *name, const XML_Char **attributes) {
        static_cast<SvgCleaner *>(self)->start(name, attributes);
    }
    static void onEnd(void *self, const XML_Char *) { static_cast<SvgCleaner *>(self)->end(); }
    static void onText(void *self, const XML_Char *text, int length) {
        auto *cleaner = static_cast<SvgCleaner *>(self);
        if (cleaner->dropDepth_ == 0 && !cleaner->open_.empty())
            appendXmlEscaped(cleaner->closeStartTag(), std::string_view(text, static_cast<size_t>(length)), false);
    }
    static void onEntity(void *self, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                         const XML_Char *, const XML_Char *, const XML_Char *) {
        auto *cleaner = static_cast<SvgCleaner *>(self);
        cleaner->failed_ = true;
        XML_StopParser(cleaner->parser_, XML_FALSE);
    }

    std::string &closeStartTag() {
        if (startOpen_) {
            out_ += '>';
            startOpen_ = false;
        }
        return out_;
    }

    void start(std::string_view name, const XML_Char **attributes) {
        if (dropDepth_ > 0) {
            ++dropDepth_;
            return;
        }
        std::string_view local;
        if (name.size() > kSvgNs.size() && name.substr(0, kSvgNs.size()) == kSvgNs &&
            name[kSvgNs.size()] == kNsSeparator)
            local = name.substr(kSvgNs.size() + 1);
        bool root = open_.empty();
        if (root && (local != "svg" || rootClosed_)) {
            // Not a drawing, or a second root: refuse the whole file.
            failed_ = true;
            XML_StopParser(parser_, XML_FALSE);
            return;
        }
        auto element = std::find(kSvgElements.begin(), kSvgElements.end(), local);
        if (element == kSvgElements.end()) {
            dropDepth_ = 1;
            return;
        }
        closeStartTag();
        out_ += '<';
        out_ += local;
        if (root)
            out_ += " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
        for (const XML_Char **attribute = attributes; attribute[0]; attribute += 2)
            writeAttribute(local, attribute[0], attribute[1]);
        startOpen_ = true;
        open_.push_back(*element);
    }

    void writeAttribute(std::string_view element, std::string_view name, std::string_view value) {
        std::string_view written;
        bool href = false;
        if (name.find(kNsSeparator) == std::string_view::npos) {
            if (name == "href") {
                href = true;
                written = "href";
            } else if (listed(kSvgAttributes, name)) {
                written = name;
            }
        } else if (name.substr(0, kXlinkNs.size()) == kXlinkNs &&
                   name.substr(kXlinkNs.size()) == std::string_view("\x01href")) {
            href = true;
            written = "xlink:href";
        } else if (name.substr(0, kXmlNs.size()) == kXmlNs &&
                   name.substr(kXmlNs.size()) == std::string_view("\x01space")) {
            written = "xml:space";
        }
        if (written.empty()) return;
        if (href) {
            if (!(localFragment(value) || (element == "image" && embeddedRaster(value)))) return;
        } else if (!inertValue(value)) {
            return;
        }
        out_ += ' ';
        out_ += written;
        out_ += "=\"";
        appendXmlEscaped(out_, value, true);
        out_ += '"';
    }

    void end() {
        if (dropDepth_ > 0) {
            --dropDepth_;
            return;
        }
        if (open_.empty()) return;
        if (startOpen_) {
            out_ += "/>";
            startOpen_ = false;
        } else {
            out_ += "</";
            out_ += open_.back();
            out_ += '>';
        }
        open_.pop_back();
        if (open_.empty()) rootClosed_ = true;
    }

    XML_Parser parser_ = nullptr;
    std::string out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::vector<std::string_view> open_; // names from kSvgElements
    size_t dropDepth_ = 0;
    bool startOpen_ = false;
    bool rootClosed_ = false;
    bool failed_ = false;
};

} // namespace

std::string cleanSvg(std::string_view svg) { return SvgCleaner().run(svg); }
#else
// Without a parser no converted picture can be checked: none goes out.
std::string cleanSvg(std::string_view) { return {}; }
#endif

std::string folderReference(std::string_view folder) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string reference;
    for (char c : folder) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            reference += c;
        } else {
            reference += '%';
            reference += kHex[byte >> 4];
            reference += kHex[byte & 0x0F];
        }
    }
    // Every colon is encoded, so no segment reads as a scheme; the prefix
    // keeps it so should that ever change.
    if (reference.substr(0, reference.find('/')).find(':') != std::string::npos)
        reference.insert(0, "./");
    return reference;
}

namespace {

// FNV-1a, 64 bits: names picture files by their contents.  Two different
// pictures with one name are told apart by comparing the files.
constexpr uint64_t kHashStart = 0xcbf29ce484222325u;
uint64_t hashed(uint64_t hash, std::span<const uint8_t> data) {
    for (uint8_t byte : data) hash = (hash ^ byte) * 0x100000001b3u;
    return hash;
}

bool sameContents(const std::string &a, const std::string &b) {
    std::FILE *first = std::fopen(a.c_str(), "rb");
    std::FILE *second = first ? std::fopen(b.c_str(), "rb") : nullptr;
    bool same = first && second;
    std::array<char, 8192> one{};
    std::array<char, 8192> two{};
    while (same) {
        size_t got = std::fread(one.data(), 1, one.size(), first);
        size_t other = std::fread(two.data(), 1, two.size(), second);
        same = got == other && std::memcmp(one.data(), two.data(), got) == 0;
        if (got < one.size()) break;
    }
    if (first) std::fclose(first);
    if (second) std::fclose(second);
    return same;
}

} // namespace

PictureWriter::~PictureWriter() {
    discardTemporary();
    if (spill_) std::fclose(spill_);
}

bool PictureWriter::openTemporary() {
    discardTemporary();
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "/.img-%08x%08x.tmp", random(), random());
        std::string path = options_.imageDir + name;
        // Created new, never an existing file; the usual permissions.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        temporaryPath_ = std::move(path);
        fileFailed_ = false;
        contentHash_ = kHashStart;
        return true;
    }
    return false;
}

bool PictureWriter::writeTemporary(std::span<const uint8_t> data) {
    if (!file_ || fileFailed_) return false;
    contentHash_ = hashed(contentHash_, data);
    if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) fileFailed_ = true;
    return !fileFailed_;
}

void PictureWriter::discardTemporary() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
}

std::string PictureWriter::publishTemporary(const char *extension) {
    bool written = file_ && !fileFailed_;
    if (file_) written = std::fclose(file_) == 0 && written;
    file_ = nullptr;
    std::string published;
    for (int suffix = 1; written && suffix <= 100 && published.empty(); ++suffix) {
        char name[48];
        if (suffix == 1)
            std::snprintf(name, sizeof name, "img-%016llx.%s",
                          static_cast<unsigned long long>(contentHash_), extension);
        else
            std::snprintf(name, sizeof name, "img-%016llx-%d.%s",
                          static_cast<unsigned long long>(contentHash_), suffix, extension);
        std::string path = options_.imageDir + "/" + name;
        // A hard link gives the name only if no file has it yet.
        if (::link(temporaryPath_.c_str(), path.c_str()) == 0) {
            published = name;
        } else if (errno == EEXIST) {
            if (sameContents(temporaryPath_, path)) published = name;
        } else {
            // A file system without hard links: rename, where the name is free.
            struct stat existing {};
            if (::stat(path.c_str(), &existing) == 0) {
                if (sameContents(temporaryPath_, path)) published = name;
            } else if (errno == ENOENT && std::rename(temporaryPath_.c_str(), path.c_str()) == 0) {
                temporaryPath_.clear();
                published = name;
            } else {
                break;
            }
        }
    }
    discardTemporary();
    return published;
}

void PictureWriter::writeFileReference(std::string &out, const std::string &name) {
    writeImageStart(out);
    appendEscaped(out, folderReference(options_.imageHref.empty() ? options_.imageDir
                                                                  : options_.imageHref));
    out += '/';
    out += name;
    out += "\">";
}

void PictureWriter::writeImageStart(std::string &out) {
    out += "<img alt=\"";
    out += altText(info_.kind);
    out += '"';
    if (info_.widthTwips > 0 && info_.heightTwips > 0) {
        out += " width=\"";
        appendInt(out, pixels(info_.widthTwips));
        out += "\" height=\"";
        appendInt(out, pixels(info_.heightTwips));
        out += '"';
    }
    out += " src=\"";
}

void PictureWriter::writePlaceholder(std::string &out) {
    out += "<span class=\"picture\" role=\"img\" aria-label=\"";
    out += altText(info_.kind);
    out += "\" style=\"display:inline-block;border:1px dashed #808080";
    if (info_.widthTwips > 0 && info_.heightTwips > 0) {
        out += ";width:";
        appendInt(out, pixels(info_.widthTwips));
        out += "px;height:";
        appendInt(out, pixels(info_.heightTwips));
        out += "px";
    }
    out += "\"></span>";
}

void PictureWriter::begin(const conv::PictureInfo &info, std::string &out) {
    if (active()) end();
    out_ = &out;
    info_ = info;
    base64_ = Base64Stream();
    held_.clear();
    heldOverflow_ = false;
    spillFailed_ = false;
    // A browser shows PNG, JPEG and GIF data as it comes: nothing in an
    // image can run.
    bool streamable = info.kind == conv::kPicturePng || info.kind == conv::kPictureJpeg ||
                      info.kind == conv::kPictureGif;
    if (streamable && !options_.imageDir.empty()) {
        if (openTemporary()) {
            mode_ = Mode::File;
            return;
        }
        ++warnings_;
        mode_ = Mode::Placeholder;
        return;
    }
    if (streamable) {
        // Held until its end: an incomplete picture must leave no trace.
        mode_ = Mode::DataUri;
        return;
    }
    bool convertible = info.kind == conv::kPictureBmp;
#ifdef QVSDM_HAVE_EXPAT
    // A document's SVG is hostile: held whole and cleaned like a converted one.
    convertible = convertible || info.kind == conv::kPictureSvg;
#endif
#ifdef QVSDM_HAVE_EMF2SVG
    convertible = convertible || info.kind == conv::kPictureEmf;
#endif
#ifdef QVSDM_HAVE_LIBWMF
    convertible = convertible || info.kind == conv::kPictureWmf;
#endif
    mode_ = convertible ? Mode::Held : Mode::Placeholder;
}

void PictureWriter::chunk(std::span<const uint8_t> data) {
    switch (mode_) {
    case Mode::File:
        writeTemporary(data);
        break;
    case Mode::DataUri:
        wait(data);
        break;
    case Mode::Held:
        hold(data);
        break;
    default:
        break;
    }
}

void PictureWriter::hold(std::span<const uint8_t> data) {
    if (held_.size() + data.size() > kMaxHeldBytes) {
        heldOverflow_ = true;
        held_.clear();
        held_.shrink_to_fit();
    } else if (!heldOverflow_) {
        held_.append(reinterpret_cast<const char *>(data.data()), data.size());
    }
}

void PictureWriter::wait(std::span<const uint8_t> data) {
    if (!spill_ && held_.size() + data.size() > kMaxWaitingInMemory && !spillFailed_) {
        spill_ = std::tmpfile();
        if (spill_ && std::fwrite(held_.data(), 1, held_.size(), spill_) == held_.size()) {
            held_.clear();
            held_.shrink_to_fit();
        } else {
            // Kept in memory then: better than losing the picture.
            if (spill_) std::fclose(spill_);
            spill_ = nullptr;
            spillFailed_ = true;
        }
    }
    if (spill_) {
        if (std::fwrite(data.data(), 1, data.size(), spill_) != data.size()) spillFailed_ = true;
        return;
    }
    held_.append(reinterpret_cast<const char *>(data.data()), data.size());
}

void PictureWriter::writeDataUri(std::string &out) {
    if (spill_ && spillFailed_) {
        ++warnings_;
        writePlaceholder(out);
        return;
    }
    writeImageStart(out);
    out += "data:";
    out += streamedMime(info_.kind);
    out += ";base64,";
    if (!spill_) {
        base64_.feed(out, reinterpret_cast<const uint8_t *>(held_.data()), held_.size());
    } else {
        // In pieces, handing the page on between them: a large picture
        // never stands whole in memory.
        std::rewind(spill_);
        std::array<uint8_t, 48 * 1024> piece{};
        size_t got = 0;
        while ((got = std::fread(piece.data(), 1, piece.size(), spill_)) > 0) {
            base64_.feed(out, piece.data(), got);
            if (flushOutput_) flushOutput_();
        }
    }
    base64_.finish(out);
    out += "\">";
}

void PictureWriter::writeConverted(std::string &out, const char *mime, const char *extension,
                                   std::string_view bytes) {
    if (!options_.imageDir.empty()) {
        std::string name;
        if (openTemporary() &&
            writeTemporary({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}))
            name = publishTemporary(extension);
        discardTemporary();
        if (name.empty()) {
            ++warnings_;
            writePlaceholder(out);
            return;
        }
        writeFileReference(out, name);
        return;
    }
    writeImageStart(out);
    out += "data:";
    out += mime;
    out += ";base64,";
    Base64Stream encoder;
    encoder.feed(out, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    encoder.finish(out);
    out += "\">";
}

void PictureWriter::end(bool incomplete) {
    if (!active()) return;
    if (mode_ == Mode::Skip) {
        mode_ = Mode::Idle;
        return;
    }
    std::string &out = *out_;
    if (incomplete) {
        // The reader has said it dropped the picture: only its place stays.
        discardTemporary();
        held_.clear();
        held_.shrink_to_fit();
        mode_ = Mode::Placeholder;
    }
    switch (mode_) {
    case Mode::DataUri:
        writeDataUri(out);
        held_.clear();
        break;
    case Mode::File: {
        std::string name = publishTemporary(streamedExtension(info_.kind));
        if (name.empty()) {
            ++warnings_;
            writePlaceholder(out);
            break;
        }
        writeFileReference(out, name);
        break;
    }
    case Mode::Held: {
        std::string converted;
        const char *mime = nullptr;
        const char *extension = nullptr;
        if (!heldOverflow_ && info_.kind == conv::kPictureBmp) {
            converted = bitmapFile(held_);
            mime = "image/bmp";
            extension = "bmp";
        }
        if (!heldOverflow_ && info_.kind == conv::kPictureSvg) {
            converted.assign(held_);
            mime = "image/svg+xml";
            extension = "svg";
        }
#ifdef QVSDM_HAVE_EMF2SVG
        // Only data that starts as an EMF header goes to the converter.
        if (!heldOverflow_ && info_.kind == conv::kPictureEmf && held_.size() >= 88 &&
            readLe32(held_, 0) == 1 && std::memcmp(held_.data() + 40, " EMF", 4) == 0) {
            generatorOptions generator{};
            generator.nameSpace = const_cast<char *>("svg");
            generator.svgDelimiter = true;
            generator.emfplus = true;
            generator.imgWidth = pixels(info_.widthTwips);
            generator.imgHeight = pixels(info_.heightTwips);
            char *svg = nullptr;
            size_t svgLength = 0;
            if (emf2svg(held_.data(), held_.size(), &svg, &svgLength, &generator) && svg)
                converted.assign(svg, svgLength);
            std::free(svg);
            mime = "image/svg+xml";
            extension = "svg";
        }
#endif
#ifdef QVSDM_HAVE_LIBWMF
        if (!heldOverflow_ && info_.kind == conv::kPictureWmf && held_.size() >= 18) {
            converted = wmfToSvg(held_, pixels(info_.widthTwips), pixels(info_.heightTwips));
            mime = "image/svg+xml";
            extension = "svg";
        }
#endif
        if (mime && std::strcmp(mime, "image/svg+xml") == 0) converted = cleanSvg(converted);
        if (converted.empty()) {
            ++warnings_;
            writePlaceholder(out);
        } else {
            writeConverted(out, mime, extension, converted);
        }
        held_.clear();
        break;
    }
    case Mode::Placeholder:
        writePlaceholder(out);
        break;
    default:
        break;
    }
    if (spill_) std::fclose(spill_);
    spill_ = nullptr;
    mode_ = Mode::Idle;
    out_ = nullptr;
}

void PictureWriter::skip() {
    discardTemporary();
    if (spill_) std::fclose(spill_);
    spill_ = nullptr;
    held_.clear();
    out_ = nullptr;
    mode_ = Mode::Skip;
}

} // namespace qvsdm::html
