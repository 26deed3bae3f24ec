// The C interface over the C++ one: no exception leaves it.
#include "convert_api/qvsdm_convert.h"

#include "convert_api/conversion_api.h"

#include <cstring>
#include <new>
#include <optional>

// The C header only declares this type, so callers hold a pointer and read it through the
// accessors below. The strings those accessors return point into these members and stay valid
// until qvsdmResultFree.
struct QvsdmConvertResult {
    qvsdm::api::Result result;
    std::string output;
};

namespace {

using qvsdm::api::Status;

class CallbackSource final : public qvsdm::io::ByteSource {
public:
    CallbackSource(QvsdmReadProc readProc, void *userData) : read_(readProc), userData_(userData) {}
    // Any negative return from the callback becomes -1. A count larger than the buffer is also an
    // error: passing it on would make the reader take bytes that were never filled in.
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        const ptrdiff_t got = read_(userData_, buffer.data(), buffer.size());
        if (got < 0) return -1;
        return got > static_cast<ptrdiff_t>(buffer.size()) ? -1 : got;
    }

private:
    QvsdmReadProc read_;
    void *userData_;
};

class CallbackSink final : public qvsdm::io::ByteSink {
public:
    CallbackSink(QvsdmWriteProc writeProc, void *userData) : write_(writeProc), userData_(userData) {}
    // A failure sticks: once the callback has returned non-zero it is not called again, and later
    // writes fail at once. An empty write succeeds without reaching the callback.
    bool write(std::string_view bytes) override {
        if (failed_) return false;
        if (!bytes.empty() && write_(userData_, bytes.data(), bytes.size()) != 0) failed_ = true;
        return !failed_;
    }

private:
    QvsdmWriteProc write_;
    void *userData_;
    bool failed_ = false;
};

using qvsdm::io::StringSink;

qvsdm::api::Result invalid(const char *message) {
    qvsdm::api::Result result;
    result.status = Status::InvalidArgument;
    result.message = message;
    return result;
}

// Checks the input and then the output, and picks the C++ entry point for the pair. The adapters
// are locals of this function, so source and sink stay valid for the whole conversion. The memory
// argument is written only for QVSDM_TO_MEMORY.
qvsdm::api::Result convertWith(const QvsdmInput &input, const QvsdmOutput &output,
                               const qvsdm::api::Options &options, std::string &memory) {
    using namespace qvsdm::api;
    std::optional<qvsdm::io::MemorySource> memorySource;
    std::optional<CallbackSource> callbackSource;
    // Stays null for QVSDM_FROM_PATH, so path inputs must be dispatched before any line that
    // dereferences it.
    qvsdm::io::ByteSource *source = nullptr;
    switch (input.kind) {
    case QVSDM_FROM_PATH:
        if (!input.path) return invalid("no input path");
        break;
    case QVSDM_FROM_MEMORY:
        // Null bytes with length 0 are accepted and read as an empty input; null with any other
        // length is refused.
        if (!input.bytes && input.length != 0) return invalid("no input bytes");
        memorySource.emplace(std::span<const uint8_t>(static_cast<const uint8_t *>(input.bytes),
                                                      input.bytes ? input.length : 0));
        source = &*memorySource;
        break;
    case QVSDM_FROM_CALLBACK:
        if (!input.read) return invalid("no read callback");
        callbackSource.emplace(input.read, input.userData);
        source = &*callbackSource;
        break;
    default:
        return invalid("unknown input kind");
    }
    std::optional<CallbackSink> callbackSink;
    StringSink memorySink(memory);
    qvsdm::io::ByteSink *sink = nullptr;
    switch (output.kind) {
    case QVSDM_TO_PATH:
        if (!output.path) return invalid("no output path");
        // Path to path has its own call, which takes both names; the line after it can then rely
        // on source being set.
        if (input.kind == QVSDM_FROM_PATH) return convertFile(input.path, output.path, options);
        return convertToFile(*source, output.path, options);
    case QVSDM_TO_MEMORY:
        sink = &memorySink;
        break;
    case QVSDM_TO_CALLBACK:
        if (!output.write) return invalid("no write callback");
        callbackSink.emplace(output.write, output.userData);
        sink = &*callbackSink;
        break;
    default:
        return invalid("unknown output kind");
    }
    if (input.kind == QVSDM_FROM_PATH) return convert(std::string(input.path), *sink, options);
    return convert(*source, *sink, options);
}

// Copies text into a caller's buffer (a "" when it does not fit); its length.
size_t copyOut(const std::string &text, char *buffer, size_t size) {
    // Strictly greater, to leave room for the NUL: "memo.html" has 9 characters and needs a size
    // of 10. With size 9 the buffer gets "" but 9 is still returned, so the caller can retry with
    // that length plus one.
    if (buffer && size > text.size()) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    } else if (buffer && size > 0) {
        buffer[0] = '\0';
    }
    return text.size();
}

} // namespace

extern "C" {

void qvsdmConvertOptionsInit(QvsdmConvertOptions *options) {
    if (!options) return;
    // The limits are taken from the C++ defaults, so the two interfaces cannot drift apart. The
    // string and pass pointers stay null from the memset, which qvsdmConvert reads as not given.
    const qvsdm::api::Options defaults;
    std::memset(options, 0, sizeof *options);
    options->output = QVSDM_OUTPUT_HTML;
    options->input = QVSDM_INPUT_AUTO;
    options->maxPictureBytes = defaults.maxPictureBytes;
    options->maxExpandedBytes = defaults.maxExpandedBytes;
    options->maxWarnings = defaults.maxWarnings;
}

int qvsdmConvert(const QvsdmInput *input, const QvsdmOutput *output,
                 const QvsdmConvertOptions *options, QvsdmConvertResult **result) {
    // Cleared before anything can fail, so the caller sees NULL rather than an old pointer when
    // the allocation below fails.
    if (result) *result = nullptr;
    // This allocation is outside the try block, so it uses the form that returns null instead of
    // throwing.
    QvsdmConvertResult *made = new (std::nothrow) QvsdmConvertResult;
    if (!made) return QVSDM_CONVERT_OUT_OF_MEMORY;
    try {
        QvsdmConvertOptions defaults;
        qvsdmConvertOptionsInit(&defaults);
        const QvsdmConvertOptions &given = options ? *options : defaults;
        qvsdm::api::Options converted;
        // Argument errors are still reported through a result object, so the caller gets a message
        // along with the status. This runs inside the try because storing the message can
        // allocate.
        if (!input || !output) {
            made->result = invalid("no input or output");
        } else if (given.output < QVSDM_OUTPUT_HTML || given.output > QVSDM_OUTPUT_RECORDS) {
            made->result = invalid("unknown output kind");
        } else if (given.input != QVSDM_INPUT_AUTO && given.input != QVSDM_INPUT_RTF &&
                   given.input != QVSDM_INPUT_DOCX) {
            made->result = invalid("unknown input kind");
        } else {
            // The cast relies on OutputKind listing Html, Text, Records in the order of
            // QVSDM_OUTPUT_HTML, _TEXT, _RECORDS (0, 1, 2), and on the range check above. A new
            // kind has to be added in both places and to that check.
            converted.output = static_cast<qvsdm::api::OutputKind>(given.output);
            converted.input = given.input == QVSDM_INPUT_RTF    ? qvsdm::api::InputKind::Rtf
                              : given.input == QVSDM_INPUT_DOCX ? qvsdm::api::InputKind::Docx
                                                                : qvsdm::api::InputKind::Auto;
            // A std::string cannot be assigned from a null pointer, so null fields leave the empty
            // default in place. An empty string therefore means the same as NULL.
            if (given.fontMapPath) converted.fontMapPath = given.fontMapPath;
            if (given.imageDir) converted.imageDir = given.imageDir;
            if (given.imageHref) converted.imageHref = given.imageHref;
            if (given.title) converted.title = given.title;
            // The numbers are passed on as given: a 0 here is a limit of 0, not a request for the
            // default. Callers who fill the structure themselves need qvsdmConvertOptionsInit
            // first.
            converted.maxPictureBytes = given.maxPictureBytes;
            converted.maxExpandedBytes = given.maxExpandedBytes;
            converted.maxWarnings = given.maxWarnings;
            converted.pass = given.pass;
            made->result = convertWith(*input, *output, converted, made->output);
        }
    } catch (...) {
        // Nothing in this handler needs to allocate, so it can report a lack of memory without
        // throwing again. Any partial output is dropped.
        made->output.clear();
        made->result = qvsdm::api::Result{};
        made->result.status = Status::OutOfMemory;
    }
    // Read before the branch below, which deletes the object when the caller did not ask for it.
    const int status = static_cast<int>(made->result.status);
    if (result)
        *result = made;
    else
        delete made;
    return status;
}

int qvsdmResultStatus(const QvsdmConvertResult *result) {
    // A null result stands for out of memory, the one case in which qvsdmConvert hands back NULL.
    return result ? static_cast<int>(result->result.status) : QVSDM_CONVERT_OUT_OF_MEMORY;
}

const char *qvsdmStatusName(int status) {
    // The range check comes before the cast and relies on QVSDM_CONVERT_OUT_OF_MEMORY being the
    // highest status.
    if (status < 0 || status > QVSDM_CONVERT_OUT_OF_MEMORY) return "unknown";
    // The names are literals: their data stays.
    return qvsdm::api::statusName(static_cast<Status>(status)).data();
}

const char *qvsdmResultMessage(const QvsdmConvertResult *result) {
    return result ? result->result.message.c_str() : "out of memory";
}

uint64_t qvsdmResultOffset(const QvsdmConvertResult *result) {
    return result ? result->result.offset : 0;
}

int qvsdmResultEngineStatus(const QvsdmConvertResult *result) {
    return result ? result->result.engineStatus : 0;
}

// For path and callback outputs the held string is empty, so this gives "" and length 0. After a
// failed conversion to memory it may hold the start of a document.
const char *qvsdmResultOutput(const QvsdmConvertResult *result, size_t *length) {
    if (!result) {
        if (length) *length = 0;
        return "";
    }
    if (length) *length = result->output.size();
    return result->output.c_str();
}

// Counts the warnings kept, which is the valid index range for qvsdmResultWarning, not the total
// in warningCount.
size_t qvsdmResultWarningCount(const QvsdmConvertResult *result) {
    return result ? result->result.warnings.size() : 0;
}

int qvsdmResultLostContent(const QvsdmConvertResult *result) {
    return result && result->result.lostContent ? 1 : 0;
}

const char *qvsdmResultWarning(const QvsdmConvertResult *result, size_t index, uint64_t *offset,
                               int *lostContent) {
    // Past the end, offset and lostContent are left untouched, so a loop may simply run until NULL
    // comes back.
    if (!result || index >= result->result.warnings.size()) return nullptr;
    const qvsdm::api::Warning &warning = result->result.warnings[index];
    if (offset) *offset = warning.offset;
    if (lostContent) *lostContent = warning.lostContent ? 1 : 0;
    return warning.message.c_str();
}

// Accepts NULL. Message, output and warning pointers obtained from the result are invalid
// afterwards.
void qvsdmResultFree(QvsdmConvertResult *result) { delete result; }

size_t qvsdmBatchOutputName(const char *inputPath, int output, char *buffer, size_t size) {
    try {
        // The range check guards the cast below, as in qvsdmConvert. A refused argument and an
        // exception look the same to the caller: length 0 and "" in the buffer.
        if (!inputPath || output < QVSDM_OUTPUT_HTML || output > QVSDM_OUTPUT_RECORDS)
            return copyOut("", buffer, size);
        return copyOut(qvsdm::api::batchOutputName(inputPath,
                                                   static_cast<qvsdm::api::OutputKind>(output)),
                       buffer, size);
    } catch (...) {
        return copyOut("", buffer, size);
    }
}

size_t qvsdmDefaultFontMap(char *buffer, size_t size) {
    try {
        return copyOut(qvsdm::api::defaultFontMapPath(), buffer, size);
    } catch (...) {
        // An exception is reported like a font map that was not found, with length 0.
        return copyOut("", buffer, size);
    }
}

} // extern "C"
