/*
 * qvsdm_convert.h -- qvsdm's conversion interface in C.
 *
 * One call converts a document through the RTF reader half, the engine and
 * the HTML, text or record writer, each conversion on a pass object of its
 * own (or one the caller gives), so any number may run at once on
 * different threads.  The input is a file, bytes in memory or a read
 * callback; the output a file, memory the result holds, or a write
 * callback.  Nothing is thrown across this interface.
 *
 *   QvsdmConvertOptions options;
 *   qvsdmConvertOptionsInit(&options);
 *   options.output = QVSDM_OUTPUT_TEXT;
 *
 *   QvsdmInput input = {0};
 *   input.kind = QVSDM_FROM_MEMORY;
 *   input.bytes = document; input.length = documentLength;
 *   QvsdmOutput output = {0};
 *   output.kind = QVSDM_TO_MEMORY;
 *
 *   QvsdmConvertResult *result = NULL;
 *   int status = qvsdmConvert(&input, &output, &options, &result);
 *   if (status == QVSDM_CONVERT_OK) {
 *       size_t length;
 *       const char *text = qvsdmResultOutput(result, &length);
 *       ...
 *   } else {
 *       fprintf(stderr, "%s at byte %llu\n", qvsdmResultMessage(result),
 *               (unsigned long long)qvsdmResultOffset(result));
 *   }
 *   for (size_t i = 0; i < qvsdmResultWarningCount(result); ++i) ...
 *   qvsdmResultFree(result);
 *
 * The result is the caller's to free with qvsdmResultFree, whatever the
 * status; it is NULL only when memory ran out before it could be made
 * (status QVSDM_CONVERT_OUT_OF_MEMORY).  A file output appears under its
 * name only when the conversion succeeded (written beside it under a
 * temporary name, then renamed); a memory or callback output may hold the
 * start of a document after a failure.
 *
 * Link with -lqvsdm_convert (CMake: qvsdm::conversion, pkg-config:
 * qvsdm_convert).  The library finds the default font map relative to its
 * own file (beside it, then ../share/qvsdm/), so a moved install works.
 */
#ifndef QVSDM_CONVERT_H
#define QVSDM_CONVERT_H

#include <stddef.h>
#include <stdint.h>

#include "qvsdm_pass.h"

#if defined(QVSDM_BUILDING_CONVERSION_LIBRARY)
#define QVSDM_CONVERT_API __attribute__((visibility("default")))
#else
#define QVSDM_CONVERT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses, as the C++ interface's Status. */
enum {
    QVSDM_CONVERT_OK = 0,
    QVSDM_CONVERT_INVALID_ARGUMENT = 1,   /* an option or argument that cannot be used */
    QVSDM_CONVERT_CANNOT_OPEN_INPUT = 2,  /* the input file cannot be opened */
    QVSDM_CONVERT_READ_FAILED = 3,        /* reading the input failed */
    QVSDM_CONVERT_UNSUPPORTED_INPUT = 4,  /* not a kind of document the converter reads */
    QVSDM_CONVERT_WRITE_FAILED = 5,       /* the output cannot be made or written */
    QVSDM_CONVERT_FONT_MAP_FAILED = 6,    /* the font map named does not load */
    QVSDM_CONVERT_ENGINE_FAILED = 7,      /* the engine stopped it: qvsdmResultEngineStatus */
    QVSDM_CONVERT_READER_FAILED = 8,      /* the reader gave up on the document */
    QVSDM_CONVERT_OUT_OF_MEMORY = 9
};

/* Output kinds. */
enum { QVSDM_OUTPUT_HTML = 0, QVSDM_OUTPUT_TEXT = 1, QVSDM_OUTPUT_RECORDS = 2 };
/* Input kinds: told from the first bytes, RTF (plain or gzip-compressed) or
 * DOCX (a WordprocessingML package). */
enum { QVSDM_INPUT_AUTO = 0, QVSDM_INPUT_RTF = 1, QVSDM_INPUT_DOCX = 2 };

typedef struct QvsdmConvertOptions {
    int output;              /* QVSDM_OUTPUT_... (default HTML) */
    int input;               /* QVSDM_INPUT_... (default AUTO) */
    const char *fontMapPath; /* NULL or "": the default map (a missing one is a warning);
                                a map named must load */
    const char *imageDir;    /* HTML: NULL or "": pictures inline as data URIs; else
                                written into this folder as files */
    const char *imageHref;   /* how the page refers to imageDir (NULL: imageDir, relative
                                to a file output's folder) */
    const char *title;       /* the page title when the document has none */
    uint64_t maxPictureBytes;  /* larger pictures are left out (default 64 MiB) */
    uint64_t maxExpandedBytes; /* gzip input is not expanded beyond (default 4 GiB) */
    size_t maxWarnings;      /* warnings kept in the result (default 1000) */
    SdmPass *pass;           /* a pass object (not open) to run on; NULL: one of its own */
} QvsdmConvertOptions;

/* Fills options with the defaults. */
QVSDM_CONVERT_API void qvsdmConvertOptionsInit(QvsdmConvertOptions *options);

/* Reads up to size bytes into buffer: the count, 0 at the end, -1 on error. */
typedef ptrdiff_t (*QvsdmReadProc)(void *userData, uint8_t *buffer, size_t size);
/* Writes all of the bytes: 0, or non-zero when the output failed. */
typedef int (*QvsdmWriteProc)(void *userData, const char *bytes, size_t length);

enum { QVSDM_FROM_PATH = 0, QVSDM_FROM_MEMORY = 1, QVSDM_FROM_CALLBACK = 2 };
enum { QVSDM_TO_PATH = 0, QVSDM_TO_MEMORY = 1, QVSDM_TO_CALLBACK = 2 };

typedef struct QvsdmInput {
    int kind;            /* QVSDM_FROM_... */
    const char *path;    /* FROM_PATH */
    const void *bytes;   /* FROM_MEMORY: kept alive by the caller during the call */
    size_t length;
    QvsdmReadProc read;  /* FROM_CALLBACK */
    void *userData;
} QvsdmInput;

typedef struct QvsdmOutput {
    int kind;            /* QVSDM_TO_...; TO_MEMORY: the result holds the output */
    const char *path;    /* TO_PATH */
    QvsdmWriteProc write; /* TO_CALLBACK */
    void *userData;
} QvsdmOutput;

typedef struct QvsdmConvertResult QvsdmConvertResult;

/* Converts; returns the status, and the result in *result (always to be
 * freed; NULL only when memory ran out first).  result may be NULL when
 * the caller wants the status alone. */
QVSDM_CONVERT_API int qvsdmConvert(const QvsdmInput *input, const QvsdmOutput *output,
                                   const QvsdmConvertOptions *options,
                                   QvsdmConvertResult **result);

QVSDM_CONVERT_API int qvsdmResultStatus(const QvsdmConvertResult *result);
/* "ok", "unsupported-input", ... */
QVSDM_CONVERT_API const char *qvsdmStatusName(int status);
/* One line saying what failed; "" when the status is OK. */
QVSDM_CONVERT_API const char *qvsdmResultMessage(const QvsdmConvertResult *result);
/* The input's byte offset where the failure was found. */
QVSDM_CONVERT_API uint64_t qvsdmResultOffset(const QvsdmConvertResult *result);
/* The engine's status (sdErr...) behind a failure, or 0. */
QVSDM_CONVERT_API int qvsdmResultEngineStatus(const QvsdmConvertResult *result);
/* The output of QVSDM_TO_MEMORY (NUL-terminated too), held by the result. */
QVSDM_CONVERT_API const char *qvsdmResultOutput(const QvsdmConvertResult *result, size_t *length);
/* The warnings kept (at most maxWarnings), and whether any lost content. */
QVSDM_CONVERT_API size_t qvsdmResultWarningCount(const QvsdmConvertResult *result);
QVSDM_CONVERT_API int qvsdmResultLostContent(const QvsdmConvertResult *result);
/* Warning index: its message, offset and lost-content flag (either
 * pointer may be NULL); NULL past the end. */
QVSDM_CONVERT_API const char *qvsdmResultWarning(const QvsdmConvertResult *result, size_t index,
                                                 uint64_t *offset, int *lostContent);
QVSDM_CONVERT_API void qvsdmResultFree(QvsdmConvertResult *result);

/* The name qvsdm-convert's batch mode gives the output of inputPath
 * ("letters/memo.rtf.gz" and HTML give "memo.html"), copied into buffer
 * with its NUL.  Returns the name's length; when that is size or more, the
 * buffer was too small and holds "" (as it does for a null path). */
QVSDM_CONVERT_API size_t qvsdmBatchOutputName(const char *inputPath, int output, char *buffer,
                                              size_t size);

/* The default font map a conversion without fontMapPath uses, found
 * relative to the library's own file (beside it, then ../share/qvsdm/),
 * then where the build configured the install; copied into buffer with its
 * NUL.  Returns the path's length (0: none found); when that is size or
 * more, the buffer was too small and holds "". */
QVSDM_CONVERT_API size_t qvsdmDefaultFontMap(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QVSDM_CONVERT_H */
