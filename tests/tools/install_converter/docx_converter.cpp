// An outside converter built against the installed SDK's DOCX reader: a
// DOCX file to HTML or plain text on standard output, on a pass object.
//
//   docx_converter FONTMAP html|text IN.docx > OUT
#include <qvsdm_pass.h>
#include <qvsdm/common/record_convention_docx.h>
#include <qvsdm/docx/docx_reader.h>
#include <qvsdm/html/html_writer.h>
#include <qvsdm/text/text_writer.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

int QVSDM_CALL refill(void *reader, int, int, int) {
    return static_cast<qvsdm::docx::DocxReader *>(reader)->putNext();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4 || std::strlen(argv[1]) >= sizeof(SdOpenRecord::fontMapPath)) return 2;
    // The installed convention carries the DOCX additions.
    static_assert(qvsdm::convention::kPictureSvg == 7);
    std::unique_ptr<SdmPass, void (*)(SdmPass *)> pass(sdmPassCreate(), &sdmPassDestroy);
    if (!pass) return 1;
    qvsdm::io::FileSink sink(stdout);
    qvsdm::docx::ReaderOptions options;
    options.engine = qvsdm::engine::EngineHandle{pass.get()};
    qvsdm::docx::DocxReader reader(std::string(argv[3]), std::move(options));
    const bool html = std::string(argv[2]) == "html";
    qvsdm::html::HtmlOptions htmlOptions;
    htmlOptions.engine = qvsdm::engine::EngineHandle{pass.get()};
    std::unique_ptr<qvsdm::html::HtmlWriter> page;
    std::unique_ptr<qvsdm::text::TextWriter> text;
    if (html) page = std::make_unique<qvsdm::html::HtmlWriter>(sink, htmlOptions);
    else text = std::make_unique<qvsdm::text::TextWriter>(sink);

    SdOpenRecord open{};
    open.optionFlags = 1;
    std::strcpy(open.fontMapPath, argv[1]);
    const int16_t opened = sdmPassOpen(pass.get(), &open);
    if (opened != 0) {
        sdmPassClose(pass.get()); // always close
        std::fprintf(stderr, "open: %d\n", opened);
        return 1;
    }
    alignas(8) static std::array<uint8_t, 32767> buffer;
    int16_t status = 0;
    bool written = true;
    for (;;) {
        int16_t length = static_cast<int16_t>(buffer.size());
        int16_t type = 0;
        status = sdmPassGet(pass.get(), buffer.data(), &length, &type, &refill, &reader);
        if (status != 0) break;
        const std::span<const uint8_t> payload(buffer.data(), static_cast<size_t>(length));
        written = html ? page->consume(type, payload) : text->consume(type, payload);
        if (!written) break;
    }
    sdmPassClose(pass.get());
    const bool finished = html ? page->finish() : text->finish();
    if (status != 1) {
        std::fprintf(stderr, "get: %d (%s)\n", status, reader.error().message.c_str());
        return 1;
    }
    return finished && written ? 0 : 1;
}
