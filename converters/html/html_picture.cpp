#include "html/html_picture.h"

#include <cstdlib>
#include <cstring>

#ifdef QVSDM_HAVE_EMF2SVG
#include <emf2svg.h>
#endif
#ifdef QVSDM_HAVE_LIBWMF
#include <libwmf/api.h>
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
    default: return "Picture";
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

// Twips to CSS pixels at 96 dpi, rounded.
int32_t pixels(int32_t twips) { return static_cast<int32_t>((int64_t{twips} + 7) / 15); }

#ifdef QVSDM_HAVE_LIBWMF
// A Windows metafile drawn as SVG by the metafile library; empty when it
// cannot read the data.  Its messages are kept off the standard streams.
std::string wmfToSvg(const std::string &wmf, int32_t widthPx, int32_t heightPx) {
    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR |
                          WMF_OPT_NO_DEBUG;
    wmfAPI *api = nullptr;
    if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
        if (api) wmf_api_destroy(api);
        return {};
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

PictureWriter::~PictureWriter() {
    if (file_) std::fclose(file_);
}

std::string PictureWriter::nextFileName(const char *extension) {
    std::string name = "img";
    appendInt(name, ++fileCount_);
    name += '.';
    name += extension;
    return name;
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
    bool streamable = info.kind == conv::kPicturePng || info.kind == conv::kPictureJpeg;
    const char *extension = info.kind == conv::kPicturePng ? "png" : "jpg";
    if (streamable && !options_.imageDir.empty()) {
        fileName_ = nextFileName(extension);
        std::string path = options_.imageDir + "/" + fileName_;
        file_ = std::fopen(path.c_str(), "wb");
        if (file_) {
            mode_ = Mode::File;
            return;
        }
        ++warnings_;
        mode_ = Mode::Placeholder;
        return;
    }
    if (streamable) {
        writeImageStart(out);
        out += info.kind == conv::kPicturePng ? "data:image/png;base64," : "data:image/jpeg;base64,";
        mode_ = Mode::DataUri;
        return;
    }
    bool convertible = info.kind == conv::kPictureBmp;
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
    case Mode::DataUri:
        base64_.feed(*out_, data.data(), data.size());
        break;
    case Mode::File:
        if (file_ && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
            ++warnings_;
            std::fclose(file_);
            file_ = nullptr;
        }
        break;
    case Mode::Held:
        if (held_.size() + data.size() > kMaxHeldBytes) {
            heldOverflow_ = true;
            held_.clear();
            held_.shrink_to_fit();
        } else if (!heldOverflow_) {
            held_.append(reinterpret_cast<const char *>(data.data()), data.size());
        }
        break;
    default:
        break;
    }
}

void PictureWriter::writeConverted(std::string &out, const char *mime, const char *extension,
                                   std::string_view bytes) {
    if (!options_.imageDir.empty()) {
        fileName_ = nextFileName(extension);
        std::string path = options_.imageDir + "/" + fileName_;
        std::FILE *file = std::fopen(path.c_str(), "wb");
        bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (file) written = std::fclose(file) == 0 && written;
        if (!written) {
            ++warnings_;
            writePlaceholder(out);
            return;
        }
        writeImageStart(out);
        appendEscaped(out, options_.imageHref.empty() ? options_.imageDir : options_.imageHref);
        out += '/';
        out += fileName_;
        out += "\">";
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

void PictureWriter::end() {
    if (!active()) return;
    if (mode_ == Mode::Skip) {
        mode_ = Mode::Idle;
        return;
    }
    std::string &out = *out_;
    switch (mode_) {
    case Mode::DataUri:
        base64_.finish(out);
        out += "\">";
        break;
    case Mode::File: {
        bool written = file_ != nullptr;
        if (file_) written = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!written) {
            writePlaceholder(out);
            break;
        }
        writeImageStart(out);
        appendEscaped(out, options_.imageHref.empty() ? options_.imageDir : options_.imageHref);
        out += '/';
        out += fileName_;
        out += "\">";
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
    mode_ = Mode::Idle;
    out_ = nullptr;
}

void PictureWriter::skip() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    held_.clear();
    out_ = nullptr;
    mode_ = Mode::Skip;
}

} // namespace qvsdm::html
