#include "convert/conversion.h"

#include "convert/output_file.h"
#include "html/html_writer.h"
#include "markdown/markdown_writer.h"
#include "qvsdm.h"
#include "rtf/rtf_reader.h"
#include "structure/dump_handler.h"
#include "run/record_names.h"
#include "run/record_printer.h"
#include "text/text_writer.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace qvsdm::convert {
namespace {

namespace fs = std::filesystem;

// A document with thousands of problems is reported by its first ones.
constexpr uint64_t kMaxWarningsShown = 100;
// The engine's record window per cycle, and a stream record's header.
constexpr uint64_t kWindowBytes = 65530;
constexpr uint64_t kRecordHeaderBytes = 4;
// Parallel passes read the same font map, which the engine opens with an
// exclusive lock for the moment it reads it: a refusal of a map that is
// there is a collision, not a missing map, and is tried again.
constexpr int kFontMapAttempts = 200;
constexpr auto kFontMapRetryPause = std::chrono::milliseconds(5);

class CountingSource final : public io::ByteSource {
public:
    explicit CountingSource(io::ByteSource &inner) : inner_(inner) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        const std::ptrdiff_t got = inner_.read(buffer);
        if (got > 0) count_ += static_cast<uint64_t>(got);
        return got;
    }
    uint64_t count() const { return count_; }

private:
    io::ByteSource &inner_;
    uint64_t count_ = 0;
};

// The three writers behind one face.
class Writer {
public:
    virtual ~Writer() = default;
    virtual bool consume(int16_t type, std::span<const uint8_t> payload) = 0;
    virtual bool finish() = 0;
    virtual uint64_t lostItems() const { return 0; }
};

class HtmlOutput final : public Writer {
public:
    HtmlOutput(io::ByteSink &sink, html::HtmlOptions options) : writer_(sink, std::move(options)) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        return writer_.consume(type, payload);
    }
    bool finish() override { return writer_.finish(); }
    uint64_t lostItems() const override { return writer_.warningCount(); }

private:
    html::HtmlWriter writer_;
};

class TextOutput final : public Writer {
public:
    explicit TextOutput(io::ByteSink &sink) : writer_(sink) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        return writer_.consume(type, payload);
    }
    bool finish() override { return writer_.finish(); }

private:
    text::TextWriter writer_;
};

class MarkdownOutput final : public Writer {
public:
    MarkdownOutput(io::ByteSink &sink, markdown::MarkdownOptions options)
        : writer_(sink, std::move(options)) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        return writer_.consume(type, payload);
    }
    bool finish() override { return writer_.finish(); }
    uint64_t lostItems() const override { return writer_.lostItems(); }

private:
    markdown::MarkdownWriter writer_;
};

// The structure layer's events, one a line.
class StructureOutput final : public Writer {
public:
    explicit StructureOutput(io::ByteSink &sink) : dump_(sink), reader_(dump_) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        reader_.consume(type, payload);
        return !dump_.failed();
    }
    bool finish() override {
        reader_.finish();
        return !dump_.failed();
    }

private:
    structure::DumpHandler dump_;
    structure::StructureReader reader_;
};

// The stream decoded, one record a line, as qvsdm-run prints it.
class RecordOutput final : public Writer {
public:
    explicit RecordOutput(io::ByteSink &sink) : sink_(sink) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        const tools::DecodedRecord decoded = tools::decodeOutputRecord(type, payload);
        char number[16];
        std::snprintf(number, sizeof number, "%5d ", type);
        line_.assign(number);
        line_ += tools::outputRecordLabel(type);
        if (!decoded.text.empty()) line_ += ' ' + decoded.text;
        line_ += '\n';
        return sink_.write(line_);
    }
    bool finish() override { return sink_.write(""); }

private:
    io::ByteSink &sink_;
    std::string line_;
};

// How a page refers to a picture folder: relative to the page's own folder.
std::string hrefOf(const std::string &imageDir, const std::string &output) {
    if (imageDir.empty() || output == "-") return {};
    std::error_code error;
    const fs::path from = fs::absolute(fs::path(output), error).parent_path();
    const fs::path to = fs::absolute(fs::path(imageDir), error);
    const fs::path relative = to.lexically_relative(from);
    return !error && !relative.empty() ? relative.generic_string() : std::string();
}

std::unique_ptr<Writer> makeWriter(Target target, io::ByteSink &sink, const std::string &imageDir,
                                   const std::string &input, const std::string &output,
                                   bool dataUris) {
    switch (target) {
    case Target::Markdown: {
        markdown::MarkdownOptions options;
        options.imageDir = imageDir;
        options.imageHref = hrefOf(imageDir, output);
        options.dataUris = dataUris;
        return std::make_unique<MarkdownOutput>(sink, std::move(options));
    }
    case Target::Structure:
        return std::make_unique<StructureOutput>(sink);
    case Target::Text:
        return std::make_unique<TextOutput>(sink);
    case Target::Records:
        return std::make_unique<RecordOutput>(sink);
    case Target::Html:
        break;
    }
    html::HtmlOptions options;
    options.title = input == "-" ? "" : fs::path(input).stem().string();
    options.imageDir = imageDir;
    if (!imageDir.empty() && output != "-") {
        // The page refers to its pictures relative to its own folder.
        std::error_code error;
        const fs::path from = fs::absolute(fs::path(output), error).parent_path();
        const fs::path to = fs::absolute(fs::path(imageDir), error);
        const fs::path relative = to.lexically_relative(from);
        if (!error && !relative.empty()) options.imageHref = relative.generic_string();
    }
    return std::make_unique<HtmlOutput>(sink, std::move(options));
}

// Everything one conversion needs while the engine calls back.
struct Pass {
    rtf::RtfReader *reader = nullptr;
    uint64_t cycleBytes = 0;
    bool cycleSpilled = false;
    uint64_t bytesSpilled = 0;
    uint64_t records = 0;
    std::string thrown; // what the reader threw, if it did

    // Mirrors the engine's layout of a cycle: records lie padded to an even
    // size in the window until one does not fit; it and the rest of the
    // cycle lie unpadded in the spool.
    void account(uint64_t payload) {
        ++records;
        const uint64_t padded = kRecordHeaderBytes + payload + (payload & 1);
        if (!cycleSpilled && cycleBytes + padded <= kWindowBytes) {
            cycleBytes += padded;
            return;
        }
        cycleSpilled = true;
        bytesSpilled += kRecordHeaderBytes + payload;
    }
};

// The refill callback carries no user data: the pass in progress.
Pass *currentPass = nullptr;

// The refill's status when the reader threw: nothing may unwind through
// the engine's frames.
constexpr int kReaderThrew = -30100;

int refill(int, int, int) {
    currentPass->cycleBytes = 0;
    currentPass->cycleSpilled = false;
    try {
        return currentPass->reader->putNext();
    } catch (const std::exception &error) {
        currentPass->thrown = error.what();
    } catch (...) {
        currentPass->thrown = "an unknown exception";
    }
    return kReaderThrew;
}

bool isFontMapError(int16_t status) {
    return status == sdErrFontMapRead || status == sdErrFontMapFormat;
}

int16_t openPass(const Settings &settings) {
    SdOpenRecord open{};
    open.optionFlags = 1;
    std::strncpy(open.fontMapPath, settings.fontMapPath.c_str(), sizeof open.fontMapPath - 1);
    const bool mapExists =
        !settings.fontMapPath.empty() && access(settings.fontMapPath.c_str(), R_OK) == 0;
    int16_t status = 0;
    for (int attempt = 0; attempt < kFontMapAttempts; ++attempt) {
        status = SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr);
        // A map that is there but cannot be opened is held by another pass.
        const bool refused = status == sdErrFontMapRead || status == sdErrFileNotFound;
        if (!refused || !mapExists) break;
        // Whatever the refusal left open is closed before the next try.
        SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(kFontMapRetryPause);
    }
    return status;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

std::string_view extensionOf(Target target) {
    switch (target) {
    case Target::Text:
        return "txt";
    case Target::Records:
        return "records";
    case Target::Markdown:
        return "md";
    case Target::Structure:
        return "structure";
    case Target::Html:
        break;
    }
    return "html";
}

namespace {

Outcome convertOrThrow(const std::string &input, const std::string &output,
                       const Settings &settings, const LineSink &report,
                       Statistics *statistics) {
    const auto started = std::chrono::steady_clock::now();
    const std::string label = input == "-" ? "<stdin>" : input;
    auto diagnostic = [&](uint64_t offset, const char *severity, const std::string &message) {
        report(label + ":" + std::to_string(offset) + ": " + severity + ": " + message);
    };
    auto fileError = [&](const std::string &message) { report(label + ": error: " + message); };

    std::FILE *in = stdin;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> inFile(nullptr, &std::fclose);
    if (input != "-") {
        std::error_code error;
        if (fs::is_directory(input, error)) {
            fileError("is a folder, not a document");
            return Outcome::Failed;
        }
        inFile.reset(std::fopen(input.c_str(), "rb"));
        if (!inFile) {
            fileError(std::string("cannot open: ") + std::strerror(errno));
            return Outcome::Failed;
        }
        in = inFile.get();
    }

    if (input != "-" && output != "-") {
        std::error_code error;
        if (fs::equivalent(input, output, error)) {
            fileError("the output " + output + " would replace the input");
            return Outcome::Failed;
        }
    }
    OutputFile out;
    if (!out.open(output)) {
        fileError(out.error());
        return Outcome::Failed;
    }

    io::FileSource fileSource(in);
    CountingSource source(fileSource);
    uint64_t warningsShown = 0;
    rtf::ReaderOptions options;
    options.onWarning = [&](const rtf::Diagnostic &warning) {
        if (++warningsShown <= kMaxWarningsShown)
            diagnostic(warning.offset, "warning", warning.message);
    };
    rtf::RtfReader reader(source, std::move(options));
    io::FileSink sink(out.stream());
    // In batch mode each page's pictures get a folder of their own, named
    // after the page: the writer numbers its picture files from 1 for every
    // document.  The folder is removed again if it stays empty.
    std::string imageDir =
        settings.target == Target::Html || settings.target == Target::Markdown ? settings.imageDir : "";
    struct EmptyFolderRemover {
        std::string path;
        ~EmptyFolderRemover() {
            std::error_code error;
            if (!path.empty() && fs::is_empty(path, error) && !error) fs::remove(path, error);
        }
    } imageFolder;
    if (!imageDir.empty() && settings.imageDirPerDocument) {
        imageDir = (fs::path(imageDir) / fs::path(output).stem()).string();
        std::error_code error;
        if (!fs::is_directory(imageDir, error)) {
            fs::create_directories(imageDir, error);
            if (error) {
                fileError("cannot make the image folder " + imageDir + ": " + error.message());
                return Outcome::Failed;
            }
            imageFolder.path = imageDir;
        }
    }
    std::unique_ptr<Writer> writer = makeWriter(settings.target, sink, imageDir, input, output, settings.dataUris);

    bool lostContent = false;
    const int16_t opened = openPass(settings);
    if (opened < 0 && !isFontMapError(opened)) {
        SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
        fileError("the engine opened no pass: " + tools::statusLabel(opened));
        return Outcome::Failed;
    }
    if (isFontMapError(opened))
        report(label + ": warning: the font map " + settings.fontMapPath +
               (opened == sdErrFontMapRead ? " cannot be read" : " is malformed") +
               "; fonts are kept as the document names them");

    Pass pass;
    pass.reader = &reader;
    currentPass = &pass;
    // Aligned, so a writer may read a payload in place as its structure.
    alignas(8) static std::array<uint8_t, 32767> buffer;
    int16_t status = 0;
    bool writeFailed = false;
    for (;;) {
        int16_t length = static_cast<int16_t>(buffer.size());
        int16_t type = 0;
        status = SDMGET(buffer.data(), &length, &type, &refill);
        if (status != 0) break;
        const auto payloadLength = static_cast<size_t>(length);
        pass.account(payloadLength);
        if (!writer->consume(type, std::span<const uint8_t>(buffer.data(), payloadLength))) {
            writeFailed = true;
            break;
        }
    }
    SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
    currentPass = nullptr;

    if (status < 0) {
        // The reader tells why when the failure was its own or one of its
        // puts; otherwise the engine stopped on its own.
        const rtf::Diagnostic &failure = reader.error();
        if (status == kReaderThrew) {
            diagnostic(reader.offset(), "error", "the reader failed: " + pass.thrown);
        } else if (!failure.message.empty()) {
            diagnostic(failure.offset, "error", failure.message);
        } else {
            diagnostic(reader.offset(), "error",
                       "the engine stopped the conversion: " + tools::statusLabel(status));
        }
        return Outcome::Failed;
    }
    if (writeFailed || !writer->finish()) {
        fileError("cannot write " + (output == "-" ? std::string("standard output") : output) +
                  ": " + std::strerror(errno));
        return Outcome::Failed;
    }
    if (!out.commit()) {
        fileError(out.error());
        return Outcome::Failed;
    }

    if (warningsShown > kMaxWarningsShown)
        report(label + ": warning: " + std::to_string(warningsShown - kMaxWarningsShown) +
               " more warnings not shown");
    if (reader.lostContentCount() > 0) lostContent = true;
    if (writer->lostItems() > 0) {
        lostContent = true;
        report(label + ": warning: the writer left out " + std::to_string(writer->lostItems()) +
               " item(s) it could not convert");
    }

    Statistics measured;
    measured.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    measured.records = pass.records;
    measured.bytesSpilled = pass.bytesSpilled;
    measured.inputBytes = source.count();
    measured.peakKilobytes = peakKilobytes();
    if (settings.stats) {
        char line[256];
        std::snprintf(line, sizeof line,
                      ": stats: %.3f s, %llu input bytes, %llu records, %llu bytes spilled, "
                      "peak memory %ld KiB",
                      measured.seconds, static_cast<unsigned long long>(measured.inputBytes),
                      static_cast<unsigned long long>(measured.records),
                      static_cast<unsigned long long>(measured.bytesSpilled),
                      measured.peakKilobytes);
        report(label + line);
    }
    if (statistics) *statistics = measured;
    return lostContent ? Outcome::LostContent : Outcome::Converted;
}

} // namespace

Outcome convertFile(const std::string &input, const std::string &output,
                    const Settings &settings, const LineSink &report, Statistics *statistics) {
    // Out of memory in a writer ends this file, not the batch.
    try {
        return convertOrThrow(input, output, settings, report, statistics);
    } catch (const std::exception &error) {
        SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
        currentPass = nullptr;
        report((input == "-" ? std::string("<stdin>") : input) + ": error: " + error.what());
    }
    return Outcome::Failed;
}

} // namespace qvsdm::convert
