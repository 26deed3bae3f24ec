// The reader half a document goes to, RTF or DOCX, behind one putNext, as
// qvsdm-convert and the conversion library both run it.
#pragma once

#include "common/byte_io.h"
#include "rtf/rtf_reader.h"
#ifdef QVSDM_HAVE_DOCX
#include "docx/docx_reader.h"
#endif

#include <cstdint>
#include <cstdio>
#include <memory>

namespace qvsdm::convert {

class DocumentReader {
public:
    // The RTF reader on stream.
    DocumentReader(io::ByteSource &stream, rtf::ReaderOptions options)
        : rtf_(std::make_unique<rtf::RtfReader>(stream, std::move(options))) {}
#ifdef QVSDM_HAVE_DOCX
    // The DOCX reader.  seekable: the same input as a regular file, not
    // compressed, or null.  Such a file is read in place (a zip needs its
    // central directory); any other stream is spooled by the reader.
    DocumentReader(io::ByteSource &stream, std::FILE *seekable, docx::ReaderOptions options) {
        inPlace_ = seekable && std::fseek(seekable, 0, SEEK_SET) == 0;
        if (inPlace_)
            docx_ = std::make_unique<docx::DocxReader>(seekable, std::move(options));
        else
            docx_ = std::make_unique<docx::DocxReader>(stream, std::move(options));
    }
    docx::DocxReader *docx() const { return docx_.get(); }
#endif
    DocumentReader(const DocumentReader &) = delete;
    DocumentReader &operator=(const DocumentReader &) = delete;

    int putNext() {
#ifdef QVSDM_HAVE_DOCX
        if (docx_) return docx_->putNext();
#endif
        return rtf_->putNext();
    }
    uint64_t lostContentCount() const {
#ifdef QVSDM_HAVE_DOCX
        if (docx_) return docx_->lostContentCount();
#endif
        return rtf_->lostContentCount();
    }
    rtf::RtfReader *rtf() const { return rtf_.get(); }
    // The DOCX reader reads the file itself, not the stream.
    bool inPlace() const { return inPlace_; }

private:
    std::unique_ptr<rtf::RtfReader> rtf_;
#ifdef QVSDM_HAVE_DOCX
    std::unique_ptr<docx::DocxReader> docx_;
#endif
    bool inPlace_ = false;
};

} // namespace qvsdm::convert
