// An outside converter built against the installed SDK: RTF on standard
// input to HTML or plain text on standard output, with the installed RTF
// reader and writer halves around the engine.
//
//   converter FONTMAP html|text < IN.rtf > OUT
#include <qvsdm.h>
#include <qvsdm/html/html_writer.h>
#include <qvsdm/rtf/rtf_reader.h>
#include <qvsdm/text/text_writer.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The exports' refill has no user data: the reader of the pass in progress.
qvsdm::rtf::RtfReader *currentReader = nullptr;

int QVSDM_CALL refill(int, int, int) { return currentReader->putNext(); }

// Either writer, as the loop sees it.
struct Writer {
    std::unique_ptr<qvsdm::html::HtmlWriter> html;
    std::unique_ptr<qvsdm::text::TextWriter> text;
    bool consume(int16_t type, std::span<const uint8_t> payload) {
        return html ? html->consume(type, payload) : text->consume(type, payload);
    }
    bool finish() { return html ? html->finish() : text->finish(); }
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 || std::strlen(argv[1]) >= sizeof(SdOpenRecord::fontMapPath)) return 2;
    qvsdm::io::FileSource source(stdin);
    qvsdm::io::FileSink sink(stdout);
    qvsdm::rtf::RtfReader reader(source);
    Writer writer;
    if (std::string(argv[2]) == "html")
        writer.html = std::make_unique<qvsdm::html::HtmlWriter>(sink);
    else
        writer.text = std::make_unique<qvsdm::text::TextWriter>(sink);

    SdOpenRecord open{};
    open.optionFlags = 1;
    std::strcpy(open.fontMapPath, argv[1]);
    const int16_t opened = SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr);
    if (opened != 0) {
        SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr); // always close
        std::fprintf(stderr, "open: %d\n", opened);
        return 1;
    }
    currentReader = &reader;
    alignas(8) static std::array<uint8_t, 32767> buffer;
    int16_t status = 0;
    for (;;) {
        int16_t length = static_cast<int16_t>(buffer.size());
        int16_t type = 0;
        status = SDMGET(buffer.data(), &length, &type, &refill);
        if (status != 0) break;
        if (!writer.consume(type, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(length))))
            break;
    }
    SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
    currentReader = nullptr;
    const bool finished = writer.finish();
    if (status != 1) {
        std::fprintf(stderr, "get: %d (%s)\n", status, reader.error().message.c_str());
        return 1;
    }
    return finished ? 0 : 1;
}
