/* The conversion interface from C: memory, callbacks and files, and the
 * result's accessors.  Returns NULL, or what went wrong. */
#include <stdio.h>
#include <string.h>

#include "convert_api/qvsdm_convert.h"

/* State of the read callback: a NUL-terminated text and the number of bytes already handed out. */
struct Chunks {
    const char *text;
    size_t position;
};

/* Hands out at most three bytes a call, so control words arrive in pieces: the document below
   comes as "{\r", "tf1", " Tw" and so on. Its 23 bytes take eight calls, and the ninth returns 0
   for the end. */
static ptrdiff_t readChunk(void *userData, uint8_t *buffer, size_t size) {
    struct Chunks *chunks = userData;
    size_t left = strlen(chunks->text) - chunks->position;
    size_t n = left < 3 ? left : 3;
    if (n > size) n = size;
    memcpy(buffer, chunks->text + chunks->position, n);
    chunks->position += n;
    return (ptrdiff_t)n;
}

/* A negative count means an error, unlike 0, which means the end of the input. */
static ptrdiff_t failingRead(void *userData, uint8_t *buffer, size_t size) {
    (void)userData; (void)buffer; (void)size;
    return -1;
}

/* State of the write callback; text is kept NUL-terminated so that strcmp can be used on it. */
struct Collected {
    char text[256];
    size_t length;
};

static int collect(void *userData, const char *bytes, size_t length) {
    struct Collected *collected = userData;
    /* The >= keeps one byte for the terminator, so 255 bytes fit. A nonzero return refuses the
       piece and nothing of it is stored. */
    if (collected->length + length >= sizeof collected->text) return 1;
    memcpy(collected->text + collected->length, bytes, length);
    collected->length += length;
    collected->text[collected->length] = '\0';
    return 0;
}

/* Runs its steps in order and returns at the first that fails. The steps share input, output and
   options, so each one sets only what differs from the step before it. */
const char *qvsdmCInterfaceCheck(const char *inputs, const char *work) {
    /* Static because the formatted message is returned to the caller and must outlive this call;
       the other messages are string literals. */
    static char why[512];
    QvsdmConvertOptions options;
    qvsdmConvertOptionsInit(&options);
    options.output = QVSDM_OUTPUT_TEXT;

    /* memory to memory */
    const char document[] = "{\\rtf1 Hello}";
    QvsdmInput input;
    /* Zeroed so that the members not set for this kind of input hold no stray values. */
    memset(&input, 0, sizeof input);
    input.kind = QVSDM_FROM_MEMORY;
    input.bytes = document;
    /* Leaves out the literal's terminating NUL: 13 bytes of RTF, where sizeof gives 14. */
    input.length = sizeof document - 1;
    QvsdmOutput output;
    memset(&output, 0, sizeof output);
    output.kind = QVSDM_TO_MEMORY;
    QvsdmConvertResult *result = NULL;
    if (qvsdmConvert(&input, &output, &options, &result) != QVSDM_CONVERT_OK)
        return "memory to memory failed";
    size_t length = 0;
    /* The text is compared before qvsdmResultFree, while the result it came from still exists. The
       length of 6 counts the line end but no terminator. */
    const char *text = qvsdmResultOutput(result, &length);
    if (length != 6 || strcmp(text, "Hello\n") != 0 || qvsdmResultWarningCount(result) != 0 ||
        strcmp(qvsdmResultMessage(result), "") != 0)
        return "memory to memory gave the wrong text";
    qvsdmResultFree(result);

    /* a read callback to a write callback */
    struct Chunks chunks = {"{\\rtf1 Two {\\b words}.}", 0};
    struct Collected collected = {{0}, 0};
    input.kind = QVSDM_FROM_CALLBACK;
    input.read = readChunk;
    input.userData = &chunks;
    output.kind = QVSDM_TO_CALLBACK;
    output.write = collect;
    output.userData = &collected;
    /* The caller may pass NULL for the result when the status alone is enough. */
    if (qvsdmConvert(&input, &output, &options, NULL) != QVSDM_CONVERT_OK ||
        strcmp(collected.text, "Two words.\n") != 0)
        return "callbacks gave the wrong text";

    /* a failing read: its status and a message */
    input.read = failingRead;
    /* A result is handed out for a failed conversion too, carrying the status and message, and it
       is freed like any other. */
    if (qvsdmConvert(&input, &output, &options, &result) != QVSDM_CONVERT_READ_FAILED ||
        qvsdmResultStatus(result) != QVSDM_CONVERT_READ_FAILED ||
        strcmp(qvsdmStatusName(qvsdmResultStatus(result)), "read-failed") != 0 ||
        qvsdmResultMessage(result)[0] == '\0')
        return "a failing read was not reported";
    qvsdmResultFree(result);

    /* a file to a file, with a warning that lost content */
    char in[512], out[512];
    snprintf(in, sizeof in, "%s/picture.rtf", inputs);
    snprintf(out, sizeof out, "%s/picture.html", work);
    input.kind = QVSDM_FROM_PATH;
    input.path = in;
    output.kind = QVSDM_TO_PATH;
    output.path = out;
    options.output = QVSDM_OUTPUT_HTML;
    /* Four bytes are too few for the picture, so it is dropped with a warning while the conversion
       still succeeds. */
    options.maxPictureBytes = 4;
    if (qvsdmConvert(&input, &output, &options, &result) != QVSDM_CONVERT_OK)
        return "file to file failed";
    uint64_t offset = 0;
    int lost = 0;
    const char *warning = qvsdmResultWarning(result, 0, &offset, &lost);
    /* Valid warning indexes run from 0 to the count less one; the count itself gives NULL, and the
       two out pointers may be NULL. */
    if (!warning || !lost || offset == 0 || !qvsdmResultLostContent(result) ||
        qvsdmResultWarning(result, qvsdmResultWarningCount(result), NULL, NULL) != NULL) {
        snprintf(why, sizeof why, "the picture's warning is missing (%s)", warning ? warning : "none");
        return why;
    }
    qvsdmResultFree(result);
    FILE *page = fopen(out, "rb");
    if (!page) return "file to file wrote no file";
    fclose(page);

    /* options that cannot be used, and null arguments */
    options.output = 7;
    if (qvsdmConvert(&input, &output, &options, NULL) != QVSDM_CONVERT_INVALID_ARGUMENT)
        return "an unknown output kind was taken";
    /* Puts back a valid output kind, so that the null input is the only thing left to refuse. */
    qvsdmConvertOptionsInit(&options);
    if (qvsdmConvert(NULL, &output, &options, NULL) != QVSDM_CONVERT_INVALID_ARGUMENT)
        return "a null input was taken";

    /* the input kind forced: RTF named as DOCX is no DOCX; an unknown kind is refused */
    input.kind = QVSDM_FROM_MEMORY;
    input.bytes = document;
    input.length = sizeof document - 1;
    /* A known kind that does not match the content gives UNSUPPORTED_INPUT; a value that is no
       kind at all gives INVALID_ARGUMENT below. */
    options.input = QVSDM_INPUT_DOCX;
    if (qvsdmConvert(&input, &output, &options, NULL) != QVSDM_CONVERT_UNSUPPORTED_INPUT)
        return "RTF forced to the DOCX reader was taken";
    options.input = QVSDM_INPUT_DOCX + 1;
    if (qvsdmConvert(&input, &output, &options, NULL) != QVSDM_CONVERT_INVALID_ARGUMENT)
        return "an unknown input kind was taken";
    options.input = QVSDM_INPUT_AUTO;

    /* the batch name, and a buffer too small for it */
    char name[32];
    /* The folder and both extensions go: a/memo.rtf.gz becomes memo.txt, and the 8 returned does
       not count the terminator. */
    if (qvsdmBatchOutputName("a/memo.rtf.gz", QVSDM_OUTPUT_TEXT, name, sizeof name) != 8 ||
        strcmp(name, "memo.txt") != 0)
        return "the batch name is wrong";
    /* The full length is returned even when the name does not fit, so a caller can size its buffer
       from it. Unlike snprintf, the call leaves an empty string and not the first three
       characters. */
    if (qvsdmBatchOutputName("a/memo.rtf.gz", QVSDM_OUTPUT_TEXT, name, 4) != 8 || name[0] != '\0')
        return "a small buffer got a cut name";

    /* the default font map, found beside the library in the build tree */
    char map[4096];
    /* Zero would mean that no map was found; otherwise the value is the path's length without the
       terminator. */
    size_t mapLength = qvsdmDefaultFontMap(map, sizeof map);
    if (mapLength == 0 || mapLength != strlen(map) || strstr(map, "default.fontmap") == NULL)
        return "no default font map was found";
    if (qvsdmDefaultFontMap(map, 3) != mapLength || map[0] != '\0')
        return "a small buffer got a cut font-map path";
    return NULL;
}
