/*
 * Turns an RTF or DOCX document into HTML, plain text or record lines, or hands its records to a
 * callback. The convert entries wrap their work in guarded(), build a Destination and end in
 * run(), which classifies the input, picks the reader, settles the font map and the engine pass,
 * builds the writer and lets runPass() pull records from reader to writer. Failures come back as a
 * Result with a status and a message, not as exceptions. File outputs go through FileOutput, which
 * needs open(), then writes, then commit(); without the commit its destructor throws the temporary
 * file away.
 */
#include "convert_api/conversion_api.h"

#include "convert/conversion.h"
#include "convert/document_reader.h"
#include "convert/engine_pass.h"
#include "convert/input_kind.h"
#include "convert/input_source.h"
#include "convert/record_consumers.h"
#ifdef QVSDM_HAVE_DOCX
#include "docx/docx_reader.h"
#endif
#include "html/html_writer.h"
#include "rtf/rtf_reader.h"
#include "run/record_names.h"
#include "run/record_printer.h"
#include "text/text_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QVSDM_INSTALLED_FONTMAP
// A fixed font-map path set by the build; defaultFontMapPath() tries it last, after the places
// found from the library's own folder.
#define QVSDM_INSTALLED_FONTMAP ""
#endif
// The data folder relative to the library folder of an installed tree.
#ifndef QVSDM_LIB_TO_DATA
#define QVSDM_LIB_TO_DATA "../share/qvsdm"
#endif

namespace qvsdm::api {
namespace {

namespace fs = std::filesystem;
using conversion::RecordConsumer;

// Counted in bytes, not characters: a path of 127 bytes fits and one of 128 does not, so non-ASCII
// names reach the limit sooner.
constexpr size_t kOpenRecordPathLimit = 127;

// A path as the open record can hold it: as it is, or relative to the
// working folder when that is shorter.
std::optional<std::string> fittedPath(const std::string &path) {
    // A path that fits is returned untouched, so the relative form below is tried for long paths
    // only.
    if (path.size() <= kOpenRecordPathLimit) return path;
    std::error_code error;
    // With the working folder /work/a, /work/a/maps/x.fontmap becomes maps/x.fontmap. The result
    // holds only while the working folder stays the same. On an error the path is given up rather
    // than cut, since a cut path would name another file.
    const fs::path relative = fs::relative(path, error);
    if (!error && !relative.empty() && relative.string().size() <= kOpenRecordPathLimit)
        return relative.string();
    return std::nullopt;
}

// Starts from a fresh Result, so the warnings and record counts that run() has gathered do not
// travel with a failure. engineStatus stays 0 unless the engine itself gave a code.
Result failure(Status status, std::string message, uint64_t offset = 0, int engineStatus = 0) {
    Result result;
    result.status = status;
    result.message = std::move(message);
    result.offset = offset;
    result.engineStatus = engineStatus;
    return result;
}

// Lets a caller's function stand where a writer would. A false from the callback is passed on as a
// failed consume(), and run() words a writer failure differently when the destination is a
// callback.
class CallbackConsumer final : public RecordConsumer {
public:
    explicit CallbackConsumer(const RecordCallback &callback) : callback_(callback) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        return callback_(type, payload);
    }
    bool finish() override { return true; }

private:
    // A reference, not a copy: the caller's function must live until the pass is over, which holds
    // because run() finishes before the public entry returns.
    const RecordCallback &callback_;
};

// A source that keeps the reason of its failing read (errno), so the
// message says why.
class ErrnoFileSource final : public io::ByteSource {
public:
    explicit ErrnoFileSource(std::FILE *file) : file_(file) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        // Cleared first, so that a value left by an earlier call is not taken for the reason of
        // this one; EIO stands in when fread fails without setting errno.
        errno = 0;
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file_);
        // The error flag is looked at only when nothing was read. Bytes that came in before an
        // error are handed on as data, and a plain end of file falls through and returns 0.
        if (got == 0 && std::ferror(file_)) {
            error_ = errno != 0 ? errno : EIO;
            return -1;
        }
        return static_cast<std::ptrdiff_t>(got);
    }
    int error() const { return error_; }

private:
    // Borrowed: whoever opened the file closes it, and must do so after this source is gone.
    std::FILE *file_;
    int error_ = 0;
};

using io::StringSink;

// What the writer is: one of the output kinds on a sink, or the callback.
struct Destination {
    // The entries below set exactly one of sink and callback. When callback is set, options.output
    // is not looked at.
    io::ByteSink *sink = nullptr;
    const RecordCallback *callback = nullptr;
    std::string outputPath; // a file output: pictures are referred to from its folder
};

// file: the input as a FILE that can seek (a regular file), or null; a
// DOCX package is then read in place (unused in a build without DOCX).
Result run(io::ByteSource &rawInput, convert::RandomAccess *randomAccess,
           [[maybe_unused]] std::FILE *file, const Destination &destination,
           const Options &options) {
    // ---- what the input is
    convert::ClassifiedInput classified;
    // Classification comes first because reader, offsets and messages depend on it. The two read
    // failures are kept apart so that damage inside gzip data can be reported in the gzip source's
    // own words.
    switch (classified.open(rawInput, randomAccess, options.maxExpandedBytes)) {
    case convert::ClassifiedInput::Opened::Ok:
        break;
    case convert::ClassifiedInput::Opened::ReadFailed:
        return failure(Status::ReadFailed, "cannot read the input");
    case convert::ClassifiedInput::Opened::ExpandedReadFailed:
        return failure(Status::ReadFailed, classified.gzip()->error().empty()
                                               ? "cannot read the input"
                                               : classified.gzip()->error());
    }
    const convert::InputKind kind = classified.kind();
    const bool compressed = classified.compressed();
    const convert::GzipSource *gzip = classified.gzip();
    // From here on the input is read through this source and no longer through rawInput. It
    // belongs to classified, which therefore has to outlive the reader built further down.
    io::ByteSource *input = &classified.source();
    // Which reader: the one the content calls for, or the one the options
    // name.
    std::optional<bool> forcedDocx;
    // Three states: no value leaves the choice to the content, true asks for DOCX and false for
    // RTF.
    if (options.input != InputKind::Auto) forcedDocx = options.input == InputKind::Docx;
    const convert::ReaderChoice choice = convert::chooseReader(kind, forcedDocx);
    const bool docx = choice.docx;
    const bool readable = choice.readable;
#ifndef QVSDM_HAVE_DOCX
    if (docx)
        return failure(Status::UnsupportedInput, "this build of the library reads no DOCX");
#endif
    // Tested before the font map, the pass and the writer are set up, so an unsuitable input makes
    // no image folder and no engine pass.
    if (!readable)
        return failure(Status::UnsupportedInput,
                       "the input is neither RTF nor DOCX: it is " +
                           std::string(compressed ? "gzip-compressed " : "") +
                           convert::describeInputKind(kind));

    Result result;
    // Counts each warning but stores only the first maxWarnings: with a limit of 2, five warnings
    // give warningCount 5 and two entries. lostContent is set even when the entry itself is not
    // stored.
    auto warn = [&](uint64_t offset, bool lost, std::string message) {
        ++result.warningCount;
        if (lost) result.lostContent = true;
        if (result.warnings.size() < options.maxWarnings)
            result.warnings.push_back({offset, lost, std::move(message)});
    };

    // ---- the font map
    conversion::PassOptions passOptions;
    // A map the caller names is Required, so trouble with it ends the conversion. The default one
    // is Optional: without it the conversion goes on with a warning.
    if (!options.fontMapPath.empty()) {
        auto fitted = fittedPath(options.fontMapPath);
        if (!fitted)
            return failure(Status::InvalidArgument,
                           "the font-map path is longer than the 127 bytes the engine takes");
        // The engine gets the fitted path, which may be relative, while the failure message
        // further down quotes the path as the caller wrote it.
        passOptions.fontMapPath = *fitted;
        passOptions.fontMap = conversion::FontMapUse::Required;
    } else {
        passOptions.fontMapPath = defaultFontMapPath();
        passOptions.fontMap = conversion::FontMapUse::Optional;
        if (passOptions.fontMapPath.empty())
            warn(0, false, "no default font map was found: fonts are kept as the document names them");
    }

    // ---- the pass
    std::unique_ptr<SdmPass, void (*)(SdmPass *)> ownPass(nullptr, &sdmPassDestroy);
    passOptions.pass = options.pass;
    // A pass supplied in the options is used and left alive for its owner; only one made here goes
    // into ownPass. As ownPass is declared before the reader and the writer, it is destroyed after
    // both, which hold a handle to the same pass.
    if (!passOptions.pass) {
        ownPass.reset(sdmPassCreate());
        if (!ownPass) return failure(Status::OutOfMemory, "the engine could not make a pass");
        passOptions.pass = ownPass.get();
    }
    const engine::EngineHandle engine{passOptions.pass};

    // ---- the halves
    convert::CountingSource counted(*input);
    std::optional<convert::DocumentReader> documentReader;
#ifdef QVSDM_HAVE_DOCX
    if (docx) {
        docx::ReaderOptions docxOptions;
        docxOptions.maxPictureBytes = static_cast<size_t>(options.maxPictureBytes);
        docxOptions.engine = engine;
        // The part and the position in its XML lead the message; the
        // offset is the line.
        docxOptions.onWarning = [&](const docx::Diagnostic &warning) {
            warn(warning.offset, warning.lostContent,
                 (warning.part.empty() ? std::string() : warning.part + ":") +
                     std::to_string(warning.line) + ":" + std::to_string(warning.column) + ": " +
                     warning.message);
        };
        // The file is handed over only when it can seek and is not compressed: in a gzip file the
        // positions on disk are those of the compressed bytes, not of the package. Otherwise the
        // package comes through counted.
        documentReader.emplace(counted, randomAccess && !compressed ? file : nullptr,
                               std::move(docxOptions));
    }
#endif
    if (!docx) {
        rtf::ReaderOptions readerOptions;
        readerOptions.maxPictureBytes = static_cast<size_t>(options.maxPictureBytes);
        readerOptions.engine = engine;
        readerOptions.onWarning = [&](const rtf::Diagnostic &warning) {
            warn(warning.offset, warning.lostContent, warning.message);
        };
        documentReader.emplace(counted, std::move(readerOptions));
    }
    // Null when the DOCX reader was chosen. The code below may dereference it only after the DOCX
    // case has been dealt with.
    rtf::RtfReader *const rtfReader = documentReader->rtf();
#ifdef QVSDM_HAVE_DOCX
    docx::DocxReader *const docxReader = documentReader->docx();
#endif
    // Where the reader is in the input: the RTF reader's offset; a DOCX
    // package has none but its size.
    auto readerOffset = [&]() -> uint64_t {
        // For RTF this is the reader's own position, for a DOCX read in place the size of the
        // whole file, and for a streamed DOCX the bytes taken so far, counted after any gzip
        // expansion.
        if (rtfReader) return rtfReader->offset();
#ifdef QVSDM_HAVE_DOCX
        if (documentReader->inPlace()) return randomAccess->size();
#endif
        return counted.count();
    };
    auto putNext = [&]() -> int { return documentReader->putNext(); };

    std::unique_ptr<RecordConsumer> writer;
    // Stays null unless the output is HTML; it is used after the pass to ask how many items were
    // left out.
    html::HtmlWriter *page = nullptr;
    if (destination.callback) {
        writer = std::make_unique<CallbackConsumer>(*destination.callback);
    } else {
        switch (options.output) {
        case OutputKind::Text:
            writer = std::make_unique<convert::WriterConsumer<text::TextWriter>>(*destination.sink);
            break;
        case OutputKind::Records:
            writer = std::make_unique<convert::RecordLines>(*destination.sink);
            break;
        case OutputKind::Html: {
            html::HtmlOptions htmlOptions;
            htmlOptions.title = options.title;
            htmlOptions.imageDir = options.imageDir;
            htmlOptions.imageHref = options.imageHref;
            htmlOptions.engine = engine;
            if (!options.imageDir.empty()) {
                // Made before the pass starts, so a folder that cannot be created stops the
                // conversion before any record is read.
                std::error_code error;
                if (!fs::is_directory(options.imageDir, error)) {
                    fs::create_directories(options.imageDir, error);
                    if (error)
                        return failure(Status::WriteFailed, "cannot make the image folder " +
                                                                options.imageDir + ": " +
                                                                error.message());
                }
                // A link prefix given by the caller wins. Otherwise it is worked out from the
                // output file's place, which only file outputs have; with a bare sink it stays as
                // given.
                if (htmlOptions.imageHref.empty() && !destination.outputPath.empty())
                    htmlOptions.imageHref =
                        convert::relativeImageHref(options.imageDir, destination.outputPath);
            }
            auto htmlWriter =
                std::make_unique<convert::WriterConsumer<html::HtmlWriter>>(*destination.sink, htmlOptions);
            // Points into the consumer object. The move on the next line hands over ownership but
            // leaves the object where it is, so the pointer stays good as long as writer lives.
            page = &htmlWriter->writer;
            writer = std::move(htmlWriter);
            break;
        }
        }
    }

    conversion::PassResult pass;
    try {
        pass = conversion::runPass(passOptions, putNext, *writer);
    } catch (const std::bad_alloc &) {
        // bad_alloc is itself a std::exception, so this handler has to come before the general one
        // or running out of memory would be reported as a writer failure.
        return failure(Status::OutOfMemory, "out of memory", readerOffset());
    } catch (const std::exception &error) {
        return failure(Status::WriteFailed, std::string("the writer failed: ") + error.what(),
                       readerOffset());
    }
    result.records = pass.records;
    result.bytesSpilled = pass.bytesSpilled;
    result.inputBytes = readerOffset();

    // The status tests run from the most specific cause to the most general. In this first case no
    // record was converted, so the offset is 0 and the engine's open status is passed on.
    if (pass.status == conversion::kNoPass)
        return failure(Status::EngineFailed,
                       "the engine opened no pass: " + tools::statusLabel(pass.openStatus), 0,
                       pass.openStatus);
    if (pass.status == conversion::kFontMapFailed)
        return failure(Status::FontMapFailed,
                       "the font map " + options.fontMapPath + " " +
                           convert::fontMapProblem(pass.openStatus),
                       0, pass.openStatus);
    // A failure to finish the output counts like a failed write: every record may have been
    // consumed and the result is still not complete.
    if (pass.status == conversion::kWriterFailed || pass.status == conversion::kFinishFailed)
        return failure(Status::WriteFailed,
                       destination.callback ? "the record callback stopped the conversion"
                                            : "the output could not be written",
                       readerOffset());
    if (pass.status != 0 && pass.status == conversion::kReaderThrew)
        return failure(Status::ReaderFailed, "the reader failed: " + pass.thrown, readerOffset());
    // Asked before the reader's own error, because broken gzip data reaches the reader merely as
    // input that fails or ends; the gzip source knows the real reason.
    if (pass.status != 0 && gzip && !gzip->error().empty())
        return failure(Status::ReadFailed, gzip->error(), readerOffset());
#ifdef QVSDM_HAVE_DOCX
    // Every path through this block returns, which is what lets the RTF block after it use
    // rtfReader without a null test.
    if (pass.status != 0 && docxReader) {
        const docx::Diagnostic &readerError = docxReader->error();
        const std::string message =
            (readerError.part.empty() ? std::string() : readerError.part + ": ") + readerError.message;
        switch (pass.status) {
        case docx::DocxReader::kReadFailed:
            return failure(Status::ReadFailed,
                           readerError.message.empty() ? "reading the input failed" : message,
                           readerError.offset);
        case docx::DocxReader::kNotDocx:
        case docx::DocxReader::kEncrypted:
        case docx::DocxReader::kUnsupported:
            return failure(Status::UnsupportedInput, message, readerError.offset);
        default: break;
        }
        // Codes of -30000 and below are treated as the reader's own and the rest as the engine's:
        // -30010 gives ReaderFailed with engineStatus 0, while -50 gives EngineFailed with
        // engineStatus -50.
        if (!readerError.message.empty())
            return failure(pass.status <= -30000 ? Status::ReaderFailed : Status::EngineFailed,
                           message, readerError.offset, pass.status <= -30000 ? 0 : pass.status);
        // Reached when the reader left no message, so the label of the status is all there is to
        // say.
        return failure(Status::EngineFailed,
                       "the engine stopped the conversion: " +
                           tools::statusLabel(static_cast<int16_t>(pass.status)),
                       readerOffset(), pass.status);
    }
#endif
    if (pass.status != 0) {
        // rtfReader cannot be null here: a failed DOCX pass has already returned.
        rtf::RtfReader &reader = *rtfReader;
        const rtf::Diagnostic &readerError = reader.error();
        if (pass.status == rtf::RtfReader::kReadFailed)
            return failure(Status::ReadFailed,
                           readerError.message.empty() ? "reading the input failed"
                                                       : readerError.message,
                           readerError.offset);
        if (pass.status == rtf::RtfReader::kNotRtf)
            return failure(Status::UnsupportedInput, readerError.message, readerError.offset);
        // The same split at -30000 as for DOCX, so callers see one meaning of engineStatus for
        // both readers.
        if (!readerError.message.empty())
            return failure(pass.status <= -30000 ? Status::ReaderFailed : Status::EngineFailed,
                           readerError.message, readerError.offset,
                           pass.status <= -30000 ? 0 : pass.status);
        return failure(Status::EngineFailed,
                       "the engine stopped the conversion: " +
                           tools::statusLabel(static_cast<int16_t>(pass.status)),
                       reader.offset(), pass.status);
    }
    // The pass succeeded although its font map was refused, which can only be the optional default
    // map. The result stays a success and the refusal becomes a warning without lost content.
    if (pass.openStatus < 0 && conversion::isFontMapStatus(pass.openStatus))
        warn(0, false,
             "the default font map " + passOptions.fontMapPath + " " +
                 convert::fontMapProblem(pass.openStatus) + ": fonts are kept as the document names them");
    // However many items were left out, this adds a single warning: three items raise warningCount
    // by 1, and lostContent becomes true.
    if (page && page->warningCount() > 0)
        warn(0, true, "the HTML writer left out " + std::to_string(page->warningCount()) +
                          " item(s) it could not convert");
    return result;
}

} // namespace

namespace {

// An output file that appears under its name only when complete: written
// beside it under a temporary name and renamed into place.  A device or a
// FIFO is written directly; a link is followed and the file it names
// replaced.
class FileOutput final : public io::ByteSink {
public:
    // Covers every early return and exception between open() and commit(). After a successful
    // commit there is nothing left for it to close or remove.
    ~FileOutput() { discard(); }

    bool open(const std::string &path, std::string &error) {
        std::error_code code;
        fs::path target = path;
        // The link is resolved first because rename() replaces the link itself, not the file it
        // points to. If resolving fails, the path is used as given.
        if (fs::is_symlink(target, code)) {
            const fs::path resolved = fs::weakly_canonical(target, code);
            if (!code) target = resolved;
        }
        struct stat info {};
        // A failing stat, as for a name that does not exist yet, goes on to the temporary file
        // below; only something that exists and is not a regular file is handled here.
        if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            if (S_ISDIR(info.st_mode)) {
                error = "cannot write " + path + ": it is a folder";
                return false;
            }
            // temporary_ stays empty on this path, which tells commit() to skip the rename and
            // discard() to remove nothing.
            file_ = std::fopen(target.c_str(), "wb");
            if (!file_) {
                error = "cannot write " + path + ": " + std::strerror(errno);
                return false;
            }
            return true;
        }
        target_ = target.string();
        // The temporary file must lie in the target's own folder, since rename() does not work
        // across file systems.
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        // For out/page.html the pattern is out/.page.html.XXXXXX. mkstemp replaces the X
        // characters in place, so afterwards pattern holds the real name.
        std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        // mkstemp makes the file its owner's only; an output gets the usual
        // permissions, as the umask allows.
        const mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(fd, 0666 & ~mask);
        // Noted before fdopen, so that discard() can remove the file if fdopen fails.
        temporary_ = pattern;
        file_ = fdopen(fd, "wb");
        if (!file_) {
            ::close(fd);
            discard();
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    bool write(std::string_view bytes) override {
        // Errors stick: after one failed write the later ones are refused, so no bytes follow a
        // gap, and commit() reports the first reason.
        if (error_ != 0) return false;
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            error_ = errno != 0 ? errno : EIO;
        return error_ == 0;
    }

    // Needs an open() that succeeded, and is called once. Buffered bytes may fail to reach the
    // disk only at the flush or the close, so both must succeed before the file gets its final
    // name.
    bool commit(std::string &error) {
        std::FILE *file = file_;
        // Given up before the close, so that discard() cannot close the same stream a second time.
        file_ = nullptr;
        const bool flushed = std::fflush(file) == 0;
        // Saved at once because fclose may overwrite errno. The message prefers an earlier write
        // error, then the flush error, then that of the close.
        const int why = errno;
        const bool closed = std::fclose(file) == 0;
        if (error_ != 0 || !flushed || !closed) {
            error = std::string("cannot write the output: ") +
                    std::strerror(error_ != 0 ? error_ : (flushed ? errno : why));
            discard();
            return false;
        }
        if (!temporary_.empty()) {
            if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
                error = std::string("cannot write the output: ") + std::strerror(errno);
                discard();
                return false;
            }
            // The temporary name no longer exists after the rename; forgetting it keeps the
            // destructor from trying to remove it.
            temporary_.clear();
        }
        return true;
    }

    // May be called repeatedly: both members are reset, so a second call does nothing. What was
    // written directly to a device or FIFO cannot be taken back.
    void discard() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
    }

private:
    std::FILE *file_ = nullptr;
    std::string target_;
    std::string temporary_;
    int error_ = 0;
};

// The order of the members matters: source and randomAccess hold the raw FILE pointer and, being
// declared after file, are destroyed before it is closed.
struct OpenedFile {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file{nullptr, &std::fclose};
    std::unique_ptr<ErrnoFileSource> source;
    std::optional<convert::FileRandomAccess> randomAccess;
};

// Returns nothing on success and the finished failure otherwise, so callers can return it as it
// is.
std::optional<Result> openInput(const std::string &path, OpenedFile &opened) {
    std::error_code error;
    // Checked by hand because on Linux fopen in read mode accepts a folder, and the error would
    // appear only at the first read.
    if (fs::is_directory(path, error))
        return failure(Status::CannotOpenInput, path + " is a folder, not a document");
    opened.file.reset(std::fopen(path.c_str(), "rb"));
    if (!opened.file)
        return failure(Status::CannotOpenInput, "cannot open " + path + ": " + std::strerror(errno));
    struct stat info {};
    // Only a regular file can seek and has a dependable size. For a pipe or a device randomAccess
    // stays empty and run() reads it as a stream.
    if (fstat(fileno(opened.file.get()), &info) == 0 && S_ISREG(info.st_mode))
        opened.randomAccess.emplace(opened.file.get(), static_cast<uint64_t>(info.st_size));
    opened.source = std::make_unique<ErrnoFileSource>(opened.file.get());
    return std::nullopt;
}

// A file's page is titled after the file when the document has no title,
// as qvsdm-convert titles it.
Options titledAfter(const std::string &path, const Options &options) {
    // Works on a copy, as the caller's options are const; a title the caller has set is kept. Only
    // entries that know an input path use this.
    Options titled = options;
    if (titled.title.empty()) titled.title = convert::documentStem(path);
    return titled;
}

// Every public entry: no exception leaves it but one building the result.
template <class Body>
Result guarded(Body &&body) {
    // bad_alloc is caught first because the std::exception handler would take it too. This also
    // covers code outside run()'s own try block, such as opening files and building the reader.
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return failure(Status::OutOfMemory, "out of memory");
    } catch (const std::exception &error) {
        return failure(Status::ReaderFailed, error.what());
    }
}

Result toFile(io::ByteSource &input, convert::RandomAccess *randomAccess, std::FILE *file,
              const std::string &outputPath, const Options &options) {
    FileOutput output;
    std::string error;
    if (!output.open(outputPath, error)) return failure(Status::WriteFailed, error);
    Destination destination;
    destination.sink = &output;
    destination.outputPath = outputPath;
    Result result = run(input, randomAccess, file, destination, options);
    // Returning without commit() lets the destructor remove the temporary file, so a file already
    // under the output name keeps its old content.
    if (!result) return result;
    if (!output.commit(error)) return failure(Status::WriteFailed, error);
    return result;
}

} // namespace

std::string_view statusName(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::InvalidArgument: return "invalid-argument";
    case Status::CannotOpenInput: return "cannot-open-input";
    case Status::ReadFailed: return "read-failed";
    case Status::UnsupportedInput: return "unsupported-input";
    case Status::WriteFailed: return "write-failed";
    case Status::FontMapFailed: return "font-map-failed";
    case Status::EngineFailed: return "engine-failed";
    case Status::ReaderFailed: return "reader-failed";
    case Status::OutOfMemory: return "out-of-memory";
    }
    // Reached only by a value that is none of the enumerators, such as a number cast to Status.
    return "unknown";
}

// A plain stream cannot seek, so a DOCX is read through the source. Output goes straight to the
// caller's sink, which may hold part of a document when the conversion fails.
Result convert(io::ByteSource &input, io::ByteSink &output, const Options &options) {
    return guarded([&] {
        Destination destination;
        destination.sink = &output;
        return run(input, nullptr, nullptr, destination, options);
    });
}

Result convert(const std::string &inputPath, io::ByteSink &output, const Options &options) {
    return guarded([&] {
        OpenedFile opened;
        if (auto failed = openInput(inputPath, opened)) return *failed;
        Destination destination;
        destination.sink = &output;
        Result result = run(*opened.source, opened.randomAccess ? &*opened.randomAccess : nullptr,
                            opened.file.get(), destination, titledAfter(inputPath, options));
        // Puts the system's reason in place of the general message. Without a recorded errno, as
        // with damaged gzip data, the message from run() is kept.
        if (result.status == Status::ReadFailed && opened.source->error() != 0)
            result.message = "cannot read " + inputPath + ": " + std::strerror(opened.source->error());
        return result;
    });
}

Result convertMemory(std::span<const uint8_t> input, std::string &output, const Options &options) {
    return guarded([&] {
        io::MemorySource source(input);
        StringSink sink(output);
        Destination destination;
        destination.sink = &sink;
        return run(source, nullptr, nullptr, destination, options);
    });
}

Result convertFile(const std::string &inputPath, const std::string &outputPath,
                   const Options &options) {
    return guarded([&] {
        OpenedFile opened;
        if (auto failed = openInput(inputPath, opened)) return *failed;
        std::error_code error;
        // Compares the files themselves, so another spelling or a link to the input is noticed
        // too. If the output does not exist yet, the call yields false and the conversion goes on.
        if (fs::equivalent(inputPath, outputPath, error))
            return failure(Status::InvalidArgument, "the output " + outputPath + " would replace the input");
        return toFile(*opened.source, opened.randomAccess ? &*opened.randomAccess : nullptr,
                      opened.file.get(), outputPath, titledAfter(inputPath, options));
    });
}

Result convertToFile(io::ByteSource &input, const std::string &outputPath, const Options &options) {
    // No input name is known here, so the title is taken from the options as it stands.
    return guarded([&] { return toFile(input, nullptr, nullptr, outputPath, options); });
}

Result convertToRecords(io::ByteSource &input, const RecordCallback &callback,
                        const Options &options) {
    return guarded([&] {
        Destination destination;
        destination.callback = &callback;
        return run(input, nullptr, nullptr, destination, options);
    });
}

DescribedRecord describeRecord(int16_t type, std::span<const uint8_t> payload) {
    const tools::DecodedRecord decoded = tools::decodeOutputRecord(type, payload);
    DescribedRecord described;
    const auto name = tools::outputRecordName(type);
    // A type without a known name still gets a usable one: type 42 would become Record42.
    described.name = name ? std::string(*name) : "Record" + std::to_string(type);
    described.text = decoded.text;
    described.json = decoded.json;
    return described;
}

std::string batchOutputName(const std::string &inputPath, OutputKind output) {
    // Html is the starting value, so any kind other than Text and Records gets the HTML extension.
    convert::Target target = convert::Target::Html;
    if (output == OutputKind::Text) target = convert::Target::Text;
    if (output == OutputKind::Records) target = convert::Target::Records;
    return convert::documentStem(inputPath) + "." + std::string(convert::extensionOf(target));
}

std::string defaultFontMapPath() {
    std::vector<fs::path> candidates;
    Dl_info info{};
    // Looks up the address of this very function to find the library or program that contains it,
    // so an installed tree can be moved and still find its map.
    if (dladdr(reinterpret_cast<void *>(&defaultFontMapPath), &info) != 0 && info.dli_fname) {
        std::error_code error;
        const fs::path library = fs::canonical(info.dli_fname, error);
        if (!error) {
            const fs::path folder = library.parent_path();
            candidates.push_back(folder / "default.fontmap");
            // With the default relative folder, a library in /opt/q/lib leads to
            // /opt/q/lib/../share/qvsdm/default.fontmap, which is normalised below to
            // /opt/q/share/qvsdm/default.fontmap.
            candidates.push_back(folder / QVSDM_LIB_TO_DATA / "default.fontmap");
        }
    }
    if (*QVSDM_INSTALLED_FONTMAP) candidates.emplace_back(QVSDM_INSTALLED_FONTMAP);
    for (const fs::path &candidate : candidates) {
        std::error_code error;
        // The first candidate that is a regular file and fits the engine's path limit wins. One
        // that is too long is passed over for the next.
        if (!fs::is_regular_file(candidate, error)) continue;
        if (auto fitted = fittedPath(candidate.lexically_normal().string())) return *fitted;
    }
    // An empty result means no map was found; run() turns it into a warning, not a failure.
    return "";
}

} // namespace qvsdm::api
