// Pictures for the HTML writer: PNG, JPEG and GIF go out as they come,
// base64 in a data URI or into a file of the image folder; bitmaps get the
// file header a browser needs; EMF and WMF become SVG where the build has a
// converter for them; SVG goes out only as cleanSvg writes it again; anything
// else is a placeholder of the picture's size.  A
// picture whose data is incomplete is a placeholder too.
//
// A picture file is written under a temporary name and then given its own
// name, made from its contents ("img-<hash>.png"): a page never refers to a
// half-written file, and a second page writing into the same folder never
// replaces a picture the first one shows (the same picture is shared).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "common/record_convention.h"
#include "html/html_text.h"
#include "html/html_writer.h"

namespace qvsdm::html {

class PictureWriter {
public:
    // flushOutput lets the page hand what it has so far to its sink: called
    // while a large picture is written into it.
    PictureWriter(const HtmlOptions &options, std::function<void()> flushOutput = {})
        : options_(options), flushOutput_(std::move(flushOutput)) {}
    ~PictureWriter();
    PictureWriter(const PictureWriter &) = delete;
    PictureWriter &operator=(const PictureWriter &) = delete;

    // The picture goes into out, which must outlive it: chunk and end write
    // there too, whatever is current by then.
    void begin(const convention::PictureInfo &info, std::string &out);
    void chunk(std::span<const uint8_t> data);
    // incomplete: the data is not all there (the reader's limit): dropped.
    void end(bool incomplete = false);
    // A picture that is not shown (hidden text): its data is dropped.
    void skip();
    bool active() const { return mode_ != Mode::Idle; }
    uint64_t warningsSoFar() const { return warnings_; }

    // Pictures held whole for conversion are dropped beyond this size.
    static constexpr size_t kMaxHeldBytes = 64u << 20;
    // A picture for a data URI waits for its end in memory up to this size,
    // beyond it in a temporary file.
    static constexpr size_t kMaxWaitingInMemory = 1u << 20;

private:
    enum class Mode { Idle, Skip, DataUri, File, Held, Placeholder };
    void writeImageStart(std::string &out);
    void writePlaceholder(std::string &out);
    void writeConverted(std::string &out, const char *mime, const char *extension,
                        std::string_view bytes);
    void writeFileReference(std::string &out, const std::string &name);
    void hold(std::span<const uint8_t> data);
    void wait(std::span<const uint8_t> data);
    void writeDataUri(std::string &out);
    bool openTemporary();
    bool writeTemporary(std::span<const uint8_t> data);
    void discardTemporary();
    // The temporary file under its lasting name ("" when that failed).
    std::string publishTemporary(const char *extension);

    const HtmlOptions &options_;
    Mode mode_ = Mode::Idle;
    std::string *out_ = nullptr;
    convention::PictureInfo info_{};
    Base64Stream base64_;
    std::FILE *file_ = nullptr;
    std::string temporaryPath_;
    bool fileFailed_ = false;
    uint64_t contentHash_ = 0;
    std::string held_;
    bool heldOverflow_ = false;
    std::FILE *spill_ = nullptr; // a waiting picture's data beyond kMaxWaitingInMemory
    bool spillFailed_ = false;
    std::function<void()> flushOutput_;
    uint64_t warnings_ = 0;
};

// A device-independent bitmap as the document holds it (no file header)
// made into a BMP file; empty when the data is no bitmap a browser reads.
std::string bitmapFile(std::string_view dib);

// An SVG picture as a metafile converter wrote it, taken as hostile: parsed
// and written again with only the elements and attributes of a static
// drawing (no script, handlers, foreign content, style sheets, or
// references to anything outside the picture), every text escaped.  Empty
// when it is no well-formed SVG (or the build has no XML parser).
std::string cleanSvg(std::string_view svg);

// A folder path as a relative URL reference: each segment percent-encoded,
// and "./" before a first segment that would read as a scheme.
std::string folderReference(std::string_view folder);

} // namespace qvsdm::html
