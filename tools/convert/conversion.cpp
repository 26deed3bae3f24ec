/*
 * Takes one document from its path to a finished output and turns what goes wrong on the way into
 * report lines. convertFile wraps convertOrThrow, which classifies the input, opens the output,
 * builds a reader and a writer, and lets runPass pull records from the one to the other. The
 * output is committed only after the pass has ended with status 0, so the early returns before
 * that leave it uncommitted. The stream adapters keep the error number of a failed read or write
 * until the pass is over and a message can be made of it. Two process-wide flags about closed
 * standard streams must be set before the first conversion.
 */
#include "convert/conversion.h"

#include "convert/document_reader.h"
#include "convert/engine_pass.h"
#include "convert/input_kind.h"
#include "convert/input_source.h"
#include "convert/output_file.h"
#include "convert/record_consumers.h"
#include "convert/shown_name.h"
#ifdef QVSDM_HAVE_DOCX
#include "docx/docx_reader.h"
#endif
#include "html/html_writer.h"
#include "markdown/markdown_writer.h"
#include "qvsdm.h"
#include "rtf/rtf_reader.h"
#include "structure/dump_handler.h"
#include "run/record_names.h"
#include "text/text_writer.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include <sys/resource.h>
#include <sys/stat.h>

namespace qvsdm::convert {
namespace {

namespace fs = std::filesystem;
using conversion::RecordConsumer;

// A document with thousands of problems is reported by its first ones.
constexpr uint64_t kMaxWarningsShown = 100;

// Set by noteClosedStandardStreams and read by convertOrThrow. They are process-wide because a
// closed stream concerns each conversion that names "-".
bool standardInputClosed = false;
bool standardOutputClosed = false;

// A C stream source that keeps the error of its failing read, so the
// message says why.
class StreamSource final : public io::ByteSource {
public:
    explicit StreamSource(std::FILE *file) : file_(file) {}
    // Returns the bytes got, 0 at the end of the input and -1 on an error. Bytes that arrive
    // together with an error are handed over first; -1 comes only from a call that got nothing.
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        // Cleared so that the value saved below comes from this read and not from an earlier,
        // unrelated call.
        errno = 0;
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file_);
        if (got == 0 && std::ferror(file_)) {
            error_ = errno;
            return -1;
        }
        return static_cast<std::ptrdiff_t>(got);
    }
    int error() const { return error_; }

private:
    // Borrowed: convertOrThrow's file handle closes a named input, and standard input stays open.
    std::FILE *file_;
    int error_ = 0;
};

// A C stream sink that keeps the error of its failing write.
class StreamSink final : public io::ByteSink {
public:
    explicit StreamSink(std::FILE *file) : file_(file) {}
    bool write(std::string_view bytes) override {
        // The first failure sticks. Later writes are refused without touching the stream, so
        // error() still tells the original cause when the pass is over.
        if (error_ != 0) return false;
        errno = 0;
        // A short write need not set errno. EIO then stands in, because error_ being nonzero is
        // what marks the sink as failed.
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            error_ = errno != 0 ? errno : EIO;
        return error_ == 0;
    }
    int error() const { return error_; }

private:
    std::FILE *file_;
    int error_ = 0;
};

// The structure layer's events, one a line.
class StructureOutput final : public RecordConsumer {
public:
    explicit StructureOutput(io::ByteSink &sink) : dump_(sink), reader_(dump_) {}
    // Returning false makes runPass stop its loop and end with kWriterFailed, so a full disk ends
    // the pass instead of letting the rest of the document run through.
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        reader_.consume(type, payload);
        return !dump_.failed();
    }
    bool finish() override {
        reader_.finish();
        return !dump_.failed();
    }

private:
    // Must stay declared before reader_, which is constructed with a reference to it; members are
    // initialised in the order of declaration.
    structure::DumpHandler dump_;
    structure::StructureReader reader_;
};

// Also used for the Markdown target, which takes only imageHref from it. A page on standard output
// has no folder of its own, so imageHref then keeps its default.
html::HtmlOptions htmlOptions(const std::string &imageDir, const std::string &input,
                              const std::string &output) {
    html::HtmlOptions options;
    options.title = input == "-" ? "" : documentStem(input);
    options.imageDir = imageDir;
    // The page refers to its pictures relative to its own folder.
    if (!imageDir.empty() && output != "-") options.imageHref = relativeImageHref(imageDir, output);
    return options;
}

// The peak belongs to the whole process, not to one document: when several files are converted in
// one process, a small file after a large one still shows the large one's peak.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Works in a fixed order: input, classification, output, reader, writer, pass, commit, report.
// Each failure reports a line and returns at once, leaving cleanup to the destructors of the
// locals, so their order of declaration matters. Exceptions go up to convertFile.
Outcome convertOrThrow(const std::string &input, const std::string &output,
                       const Settings &settings, const LineSink &report,
                       Statistics *statistics) {
    const auto started = std::chrono::steady_clock::now();
    const std::string label = input == "-" ? "<stdin>" : shownName(input);
    const std::string outputName = output == "-" ? "standard output" : shownName(output);
    // With the label memo.rtf, offset 120 and severity "warning", the line starts "memo.rtf:120:
    // warning: ". fileError below is for problems that have no place in the input.
    auto diagnostic = [&](uint64_t offset, const char *severity, const std::string &message) {
        report(label + ":" + std::to_string(offset) + ": " + severity + ": " + message);
    };
    auto fileError = [&](const std::string &message) { report(label + ": error: " + message); };

    // ---- the input, and what it is
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file{nullptr, &std::fclose};
    // For standard input the owning pointer above stays null, so stdin is not closed at the end.
    std::FILE *stream = stdin;
    std::optional<FileRandomAccess> randomAccess;
    if (input == "-") {
        if (standardInputClosed) {
            fileError("cannot read standard input: it is closed");
            return Outcome::Failed;
        }
    } else {
        std::error_code error;
        // Checked before opening, since fopen can succeed on a folder for reading and only the
        // first read would fail. A path that does not exist gives false here and gets its message
        // from fopen.
        if (fs::is_directory(input, error)) {
            fileError("is a folder, not a document");
            return Outcome::Failed;
        }
        file.reset(std::fopen(input.c_str(), "rb"));
        if (!file) {
            fileError(std::string("cannot open: ") + std::strerror(errno));
            return Outcome::Failed;
        }
        stream = file.get();
    }
    // Asks about the open stream, not the path, so standard input redirected from a regular file
    // gets random access too, while a pipe does without.
    struct stat info {};
    if (fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode))
        randomAccess.emplace(stream, static_cast<uint64_t>(info.st_size));

    // Outlives the classification on purpose: its error() is asked again after the pass to explain
    // a read that failed midway.
    StreamSource raw(stream);
    auto readFailed = [&](const std::string &why) {
        fileError("cannot read " + (input == "-" ? std::string("standard input") : label) + ": " + why);
        return Outcome::Failed;
    };
    ClassifiedInput in;
    switch (in.open(raw, randomAccess ? &*randomAccess : nullptr)) {
    case ClassifiedInput::Opened::Ok:
        break;
    case ClassifiedInput::Opened::ReadFailed:
        return readFailed(std::strerror(raw.error()));
    case ClassifiedInput::Opened::ExpandedReadFailed:
        // The expander's own message comes first; when it has none, the failure is put down to the
        // raw read beneath it.
        return readFailed(in.gzip()->error().empty() ? std::strerror(raw.error()) : in.gzip()->error());
    }
    // Which reader: the one the content calls for, or the one --from names.
    std::optional<bool> forcedDocx;
    // Three states: empty lets the content decide, false forces RTF and true forces DOCX.
    if (settings.source != Source::Detect) forcedDocx = settings.source == Source::Docx;
    const ReaderChoice choice = chooseReader(in.kind(), forcedDocx);
    const bool docx = choice.docx;
    bool readable = choice.readable;
#ifndef QVSDM_HAVE_DOCX
    // A build without the DOCX reader has to stop here: no reader would be made below, and
    // documentReader would be dereferenced empty.
    if (docx) readable = false;
#endif
    if (!readable) {
        diagnostic(0, "error",
                   "the input is neither RTF nor DOCX: it is " +
                       std::string(in.compressed() ? "gzip-compressed " : "") + describeInputKind(in.kind()));
        return Outcome::Failed;
    }

    // ---- the output
    if ((output == "-" || output == "/dev/stdout") && standardOutputClosed) {
        fileError("cannot write standard output: it is closed");
        return Outcome::Failed;
    }
    if (input != "-" && output != "-") {
        std::error_code error;
        // Compares the files themselves, so a link to the input or another spelling of its path is
        // caught as well. An output that does not exist yet yields false, and the conversion goes
        // on.
        if (fs::equivalent(input, output, error)) {
            fileError("the output " + outputName + " would replace the input");
            return Outcome::Failed;
        }
    }
    OutputFile out;
    if (!out.open(output)) {
        fileError(out.error());
        return Outcome::Failed;
    }

    CountingSource source(in.source());
    // Counts every warning, including those beyond the limit and those silenced by quiet; the
    // difference is reported after the commit.
    uint64_t warningsShown = 0;
    std::optional<DocumentReader> documentReader;
#ifdef QVSDM_HAVE_DOCX
    if (docx) {
        docx::ReaderOptions docxOptions;
        // DOCX warnings name the part and the line and column in its XML.
        docxOptions.onWarning = [&](const docx::Diagnostic &warning) {
            // The count goes up before the test, so warnings 1 to 100 are shown and number 101 is
            // the first held back. The increment must stay on the left of the &&, or quiet would
            // stop the counting.
            if (++warningsShown <= kMaxWarningsShown && !settings.quiet)
                report(label + ":" + (warning.part.empty() ? "" : shownName(warning.part) + ":") +
                       std::to_string(warning.line) + ":" + std::to_string(warning.column) +
                       ": warning: " + warning.message);
        };
        // The file is offered for reading in place only if it is regular and not compressed, as
        // gzip data must be expanded first. DocumentReader seeks it back to the start, because
        // classification may have moved its position.
        documentReader.emplace(source, randomAccess && !in.compressed() ? stream : nullptr,
                               std::move(docxOptions));
    }
#endif
    if (!docx) {
        rtf::ReaderOptions options;
        options.onWarning = [&](const rtf::Diagnostic &warning) {
            if (++warningsShown <= kMaxWarningsShown && !settings.quiet)
                diagnostic(warning.offset, "warning", warning.message);
        };
        documentReader.emplace(source, std::move(options));
    }
    // Null for a DOCX. The failure branch that dereferences it is reached only after the DOCX
    // branch has returned.
    rtf::RtfReader *const rtfReader = documentReader->rtf();
#ifdef QVSDM_HAVE_DOCX
    docx::DocxReader *const docxReader = documentReader->docx();
#endif
    auto putNext = [&]() -> int { return documentReader->putNext(); };
    StreamSink sink(out.stream());
    // In batch mode each page's pictures get a folder of their own, named
    // after the page, so a page's folder holds its pictures alone (the
    // writer names each file by its contents and reuses a file of the same
    // bytes).  The folder is removed again if it stays empty.
    std::string imageDir =
        settings.target == Target::Html || settings.target == Target::Markdown ? settings.imageDir : "";
    // Acts on every way out, exceptions included. It is declared before the writer and so
    // destroyed after it, when the writer can no longer add a picture. The path is set only if
    // this call made the folder, so a folder that was there before is left alone even when empty.
    struct EmptyFolderRemover {
        std::string path;
        ~EmptyFolderRemover() {
            std::error_code error;
            if (!path.empty() && fs::is_empty(path, error) && !error) fs::remove(path, error);
        }
    } imageFolder;
    if (!imageDir.empty() && settings.imageDirPerDocument) {
        // With the image folder "pics" and the output "out/memo.html" this gives "pics/memo". It
        // has to happen before the writer's options are built, since both the folder and the
        // reference to it derive from imageDir.
        imageDir = (fs::path(imageDir) / fs::path(output).stem()).string();
        std::error_code error;
        if (!fs::is_directory(imageDir, error)) {
            fs::create_directories(imageDir, error);
            if (error) {
                fileError("cannot make the image folder " + shownName(imageDir) + ": " +
                          error.message());
                return Outcome::Failed;
            }
            imageFolder.path = imageDir;
        }
    }
    std::unique_ptr<RecordConsumer> writer;
    // These two point into the object that writer owns and serve only to ask for the counts of
    // left-out items after the pass. For other targets they stay null.
    html::HtmlWriter *html = nullptr;
    markdown::MarkdownWriter *markdownPage = nullptr;
    switch (settings.target) {
    case Target::Markdown: {
        markdown::MarkdownOptions options;
        options.imageDir = imageDir;
        options.imageHref = htmlOptions(imageDir, input, output).imageHref;
        options.dataUris = settings.dataUris;
        auto page = std::make_unique<WriterConsumer<markdown::MarkdownWriter>>(sink, std::move(options));
        // Taken before the move, and valid after it: moving a unique_ptr hands over ownership, but
        // the page stays where it is.
        markdownPage = &page->writer;
        writer = std::move(page);
        break;
    }
    case Target::Structure:
        writer = std::make_unique<StructureOutput>(sink);
        break;
    case Target::Text:
        writer = std::make_unique<WriterConsumer<text::TextWriter>>(sink);
        break;
    case Target::Records:
        writer = std::make_unique<RecordLines>(sink);
        break;
    case Target::Html: {
        auto page = std::make_unique<WriterConsumer<html::HtmlWriter>>(
            sink, htmlOptions(imageDir, input, output));
        html = &page->writer;
        writer = std::move(page);
        break;
    }
    }

    // ---- the pass
    conversion::PassOptions passOptions;
    passOptions.fontMapPath = settings.fontMapPath;
    // With Optional, runPass carries on without the map after a status that isFontMapStatus
    // accepts; with Required the same status ends as kFontMapFailed.
    passOptions.fontMap =
        settings.fontMapRequired ? conversion::FontMapUse::Required : conversion::FontMapUse::Optional;
    // When this returns, the engine's pass is closed and, on success, the writer's finish has run.
    // What remains is to tell whose failure a nonzero status was.
    const conversion::PassResult pass =
        conversion::runPass(passOptions, putNext, *writer);

    if (pass.status == conversion::kNoPass) {
        fileError("the engine opened no pass: " + tools::statusLabel(pass.openStatus));
        return Outcome::Failed;
    }
    if (pass.status == conversion::kFontMapFailed) {
        fileError("the font map " + shownName(settings.fontMapPath) + " " +
                  fontMapProblem(pass.openStatus));
        return Outcome::Failed;
    }
    if (pass.status == conversion::kWriterFailed || pass.status == conversion::kFinishFailed) {
        // 0 means the writer gave up although no write to the stream had failed.
        const int why = sink.error();
        fileError("cannot write " + outputName + ": " +
                  (why != 0 ? std::strerror(why) : "the writer could not complete it"));
        return Outcome::Failed;
    }
    if (pass.status != 0) {
        // The reader tells why when the failure was its own or one of its
        // puts; otherwise the engine stopped on its own.
#ifdef QVSDM_HAVE_DOCX
        if (docxReader) {
            const docx::Diagnostic &failure = docxReader->error();
            if (pass.status == conversion::kReaderThrew)
                fileError("the reader failed: " + pass.thrown);
            else if (!failure.message.empty())
                fileError((failure.part.empty() ? "" : shownName(failure.part) + ": ") + failure.message);
            else
                fileError("the engine stopped the conversion: " +
                          tools::statusLabel(static_cast<int16_t>(pass.status)));
            return Outcome::Failed;
        }
#endif
        rtf::RtfReader &reader = *rtfReader;
        const rtf::Diagnostic &failure = reader.error();
        // The causes are tried from the most particular to the least: an exception, the expander's
        // error, a failed read of the raw input, the reader's own diagnostic, and last the bare
        // engine status. A later one alone would hide why the reader stopped.
        if (pass.status == conversion::kReaderThrew) {
            diagnostic(reader.offset(), "error", "the reader failed: " + pass.thrown);
        } else if (in.gzip() && !in.gzip()->error().empty()) {
            diagnostic(reader.offset(), "error", in.gzip()->error());
        } else if (pass.status == rtf::RtfReader::kReadFailed && raw.error() != 0) {
            diagnostic(reader.offset(), "error",
                       std::string("reading the input failed: ") + std::strerror(raw.error()));
        } else if (!failure.message.empty()) {
            diagnostic(failure.offset, "error", failure.message);
        } else {
            diagnostic(reader.offset(), "error",
                       "the engine stopped the conversion: " + tools::statusLabel(
                                                                   static_cast<int16_t>(pass.status)));
        }
        return Outcome::Failed;
    }
    // Comes after every check of the pass, so a failed conversion does not replace an earlier
    // output. Statistics and the notes on lost content follow only once this has succeeded.
    if (!out.commit()) {
        fileError(out.error());
        return Outcome::Failed;
    }

    bool lostContent = false;
    // With 130 warnings, 100 were shown and this line says 30 more were not.
    if (warningsShown > kMaxWarningsShown && !settings.quiet)
        report(label + ": warning: " + std::to_string(warningsShown - kMaxWarningsShown) +
               " more warnings not shown");
    // Decided apart from quiet, which silences the lines but must not change the outcome.
    if (documentReader->lostContentCount() > 0) lostContent = true;
    if (markdownPage && markdownPage->lostItems() > 0) {
        lostContent = true;
        if (!settings.quiet)
            report(label + ": warning: the Markdown writer left out " +
                   std::to_string(markdownPage->lostItems()) + " item(s) it could not convert");
    }
    if (html && html->warningCount() > 0) {
        lostContent = true;
        if (!settings.quiet)
            report(label + ": warning: the HTML writer left out " +
                   std::to_string(html->warningCount()) + " item(s) it could not convert");
    }

    Statistics measured;
    // Taken after the commit, so the time covers classification, the pass and the completion of
    // the output.
    measured.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    measured.records = pass.records;
    measured.bytesSpilled = pass.bytesSpilled;
    measured.inputBytes = source.count();
    measured.peakKilobytes = peakKilobytes();
    if (settings.stats) {
        // Holds only the fixed text and the numbers. The label is joined on afterwards, so a long
        // path cannot push the figures out of the buffer.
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
    // Written on success only; after a failure the caller's object keeps what it held.
    if (statistics) *statistics = measured;
    return lostContent ? Outcome::LostContent : Outcome::Converted;
}

} // namespace

// Works on the paths' text, so neither folder has to exist and links are not followed. For images
// in "pics" and the page "out/a.html" the result is "../pics"; for "out/pics" it is "pics".
std::string relativeImageHref(const std::string &imageDir, const std::string &outputPath) {
    std::error_code error;
    const fs::path from = fs::absolute(fs::path(outputPath), error).parent_path();
    const fs::path to = fs::absolute(fs::path(imageDir), error);
    const fs::path relative = to.lexically_relative(from);
    return !error && !relative.empty() ? relative.generic_string() : std::string();
}

// Drops ".gz" in any case and then one more extension: "Report.v2.RTF.GZ" becomes "Report.v2.RTF"
// and then "Report.v2". Other dots in the name stay.
std::string documentStem(const std::string &path) {
    fs::path name = fs::path(path).filename();
    std::string extension = name.extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of non-ASCII names can be where char is signed.
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".gz") name = name.stem();
    return name.stem().string();
}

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
    // Leaves the switch for the return at the end, which would also serve a Target that has no
    // case here.
    case Target::Html:
        break;
    }
    return "html";
}

Outcome convertFile(const std::string &input, const std::string &output,
                    const Settings &settings, const LineSink &report, Statistics *statistics) {
    // Out of memory in a writer ends this file, not the batch.  (The pass
    // is closed by then: the loop closes it however it is left.)
    try {
        // If this throws, its locals are destroyed before the handler reports: the input is
        // closed, and an image folder it made is removed if empty.
        return convertOrThrow(input, output, settings, report, statistics);
    } catch (const std::exception &error) {
        report((input == "-" ? std::string("<stdin>") : shownName(input)) + ": error: " +
               error.what());
    }
    return Outcome::Failed;
}

// Uses the engine's single pass of this process, so it must not run while a conversion is under
// way here.
int16_t probeFontMap(const std::string &path) {
    SdOpenRecord open{};
    open.optionFlags = 1;
    // The record starts zeroed and the last byte is never written, which keeps the path
    // terminated.
    std::strncpy(open.fontMapPath, path.c_str(), sizeof open.fontMapPath - 1);
    const int16_t status = SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr);
    // Closed after a failed open too, as runPass does, so the next conversion can open its own
    // pass. The status is saved first because it is the answer.
    SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
    return status;
}

// Each text continues a sentence that begins "the font map NAME". sdErrParam, which
// isFontMapStatus also counts as a failure of the map, takes the default branch.
std::string fontMapProblem(int16_t status) {
    switch (status) {
    case sdErrFileNotFound:
        return "cannot be opened (missing, unreadable or held by a writer; -43)";
    case sdErrFontMapRead:
        return "is cut short or cannot be read (-1011)";
    case sdErrFontMapFormat:
        return "is not a font map or is malformed (-1012)";
    default:
        return "cannot be loaded: " + tools::statusLabel(status);
    }
}

// Call it before the first convertFile. With the descriptors standing on /dev/null, reading would
// look like an empty document and writing would seem to succeed, so only these flags let
// convertOrThrow refuse.
void noteClosedStandardStreams(bool inputClosed, bool outputClosed) {
    standardInputClosed = inputClosed;
    standardOutputClosed = outputClosed;
}

} // namespace qvsdm::convert
