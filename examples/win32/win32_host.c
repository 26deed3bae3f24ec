/*
 * win32_host.c -- a Windows host that finds the engine at run time.
 *
 * It loads qvsdm.dll by name, looks up the four entry points, writes a tiny
 * font map of its own, opens a pass, and then plays both halves of a
 * converter: its refill callback is the reader, putting one paragraph with
 * text, and its main loop is the writer, taking every output record back
 * with SDMGET and printing it.  The second refill ends the loop.
 *
 * Exits 0 when the pass opens, the records come back as the engine promises
 * for one paragraph, the loop ends on the host's own status and the pass
 * closes; 1 otherwise.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "qvsdm.h"

typedef int16_t(QVSDM_CALL *MainEntry)(int32_t, void *, void *, void *, void *);
typedef int16_t(QVSDM_CALL *PutEntry)(int32_t, void *, void *);
typedef int16_t(QVSDM_CALL *GetEntry)(void *, int16_t *, int16_t *, SdRefillProc);
typedef int16_t(QVSDM_CALL *QueryEntry)(int32_t, void *, void *, void *);

static MainEntry sdmMain;
static PutEntry sdmPut;
static GetEntry sdmGet;
static QueryEntry sdmQuery;

static const char kText[] = "Hello from Windows";
/* What the refill returns once the document is done; SDMGET hands it back. */
enum { kEndOfDocument = 1 };

/* ------------------------------------------------------------------ the DLL */

/* GetProcAddress answers a generic function pointer; going through void (*)(void)
 * keeps the conversion to the real type explicit. */
typedef void (*AnyFunction)(void);

static AnyFunction entryPoint(HMODULE library, const char *name) {
    FARPROC found = GetProcAddress(library, name);
    if (found == NULL) fprintf(stderr, "qvsdm.dll has no entry point %s\n", name);
    return (AnyFunction)found;
}

static int resolveEntryPoints(HMODULE library) {
    sdmMain = (MainEntry)entryPoint(library, "SDMMAIN");
    sdmPut = (PutEntry)entryPoint(library, "SDMPUT");
    sdmGet = (GetEntry)entryPoint(library, "SDMGET");
    sdmQuery = (QueryEntry)entryPoint(library, "SDMQUERY");
    return sdmMain != NULL && sdmPut != NULL && sdmGet != NULL && sdmQuery != NULL;
}

/* ------------------------------------------------------------------ font map */

/* The smallest valid font map: a 12-byte header announcing seven tables and
 * an 84-byte directory, then seven 12-byte directory entries, indexes 0 to 6,
 * each with offset and size 0 (little-endian). */
static int writeFontMap(char (*path)[MAX_PATH]) {
    unsigned char bytes[12 + 7 * 12];
    char directory[MAX_PATH];
    DWORD length;
    HANDLE file;
    DWORD written = 0;
    BOOL ok;
    int table;

    memset(bytes, 0, sizeof bytes);
    bytes[0] = 7;  /* table count */
    bytes[4] = 84; /* directory size */
    for (table = 0; table < 7; ++table) bytes[12 + 12 * table] = (unsigned char)table;

    length = GetTempPathA(MAX_PATH, directory);
    if (length == 0 || length >= MAX_PATH) return 0;
    /* The name service creates the file new, so no one else's file is
     * written; it is then filled in place. */
    if (GetTempFileNameA(directory, "qvh", 0, *path) == 0) return 0;
    if (strlen(*path) >= sizeof(((SdOpenRecord *)0)->fontMapPath)) {
        fprintf(stderr, "font map path too long for the open record: %s\n", *path);
        DeleteFileA(*path);
        return 0;
    }
    file = CreateFileA(*path, GENERIC_WRITE, 0, NULL, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       NULL);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(*path);
        return 0;
    }
    ok = WriteFile(file, bytes, (DWORD)sizeof bytes, &written, NULL);
    if (!CloseHandle(file) || !ok || written != sizeof bytes) {
        DeleteFileA(*path);
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------ reader */

static int refillCalls;
static int16_t readerStatus;

static int put(int16_t type, void *payload) {
    int16_t status = sdmPut(type, payload, NULL);
    if (status < 0 && readerStatus == 0) readerStatus = status;
    return status >= 0;
}

static int QVSDM_CALL refill(int a, int b, int c) {
    size_t i;
    ++refillCalls;
    if (a != 6 || b != 0 || c != 0) fprintf(stderr, "refill called with %d, %d, %d\n", a, b, c);
    if (refillCalls > 1) return kEndOfDocument;

    put(sdInParaBegin, NULL);
    for (i = 0; i + 1 < sizeof kText; ++i) {
        unsigned char byte[2];
        byte[0] = (unsigned char)kText[i];
        byte[1] = 0;
        put(sdInText, byte);
    }
    put(sdInParaEnd, NULL);
    return readerStatus;
}

/* ------------------------------------------------------------------ writer */

#define MAX_RECORDS 64

static void printRecord(int16_t type, const unsigned char *payload, int16_t length) {
    int16_t i;
    printf("record %5d, %3d bytes:", (int)type, (int)length);
    for (i = 0; i < length && i < 24; ++i) printf(" %02X", payload[i]);
    if (length > 24) printf(" ...");
    if (type == sdOutText) printf("  \"%.*s\"", (int)length, (const char *)payload);
    printf("\n");
}

static int16_t kindOf(const unsigned char *payload, int16_t length) {
    return length == 2 ? (int16_t)(payload[0] | (payload[1] << 8)) : (int16_t)-1;
}

int main(void) {
    static const int16_t expected[] = {sdOutGroupBegin,     sdOutPreStyleParaFormat,
                                       sdOutParaFormat,     sdOutBaseCharFormat,
                                       sdOutCharFormat,     sdOutText,
                                       sdOutGroupEnd};
    static unsigned char buffer[32767];
    int16_t types[MAX_RECORDS];
    int records = 0;
    int good = 1;
    int16_t status;
    SdOpenRecord open;
    char fontMap[MAX_PATH];
    HMODULE library;
    int i;

    library = LoadLibraryA("qvsdm.dll");
    if (library == NULL) {
        fprintf(stderr, "cannot load qvsdm.dll (error %lu)\n", GetLastError());
        return 1;
    }
    if (!resolveEntryPoints(library)) {
        FreeLibrary(library);
        return 1;
    }
    if (!writeFontMap(&fontMap)) {
        fprintf(stderr, "cannot write a font map (error %lu)\n", GetLastError());
        FreeLibrary(library);
        return 1;
    }

    memset(&open, 0, sizeof open);
    open.optionFlags = 1;
    memcpy(open.fontMapPath, fontMap, strlen(fontMap) + 1);
    status = sdmMain(sdCmdOpen, &open, NULL, NULL, NULL);
    printf("open: %d (font map %s)\n", (int)status, fontMap);
    if (status != 0) good = 0;
    status = sdmQuery(sdQueryOptionFlag, NULL, NULL, NULL);
    printf("option flag: %d\n", (int)status);
    if (status != 0) good = 0;

    for (;;) {
        int16_t length = (int16_t)sizeof buffer;
        int16_t type = 0;
        status = sdmGet(buffer, &length, &type, refill);
        if (status != 0) break;
        printRecord(type, buffer, length);
        if (records < MAX_RECORDS) types[records] = type;
        ++records;
        if (type == sdOutText &&
            (length != (int16_t)strlen(kText) || memcmp(buffer, kText, strlen(kText)) != 0)) {
            printf("  text differs from \"%s\"\n", kText);
            good = 0;
        }
        if ((type == sdOutGroupBegin || type == sdOutGroupEnd) &&
            kindOf(buffer, length) != sdGroupParagraph) {
            printf("  not a paragraph group\n");
            good = 0;
        }
    }
    printf("get loop ended: %d after %d refills\n", (int)status, refillCalls);
    if (status != kEndOfDocument || readerStatus != 0) good = 0;

    if (records != (int)(sizeof expected / sizeof expected[0])) {
        good = 0;
    } else {
        for (i = 0; i < records; ++i)
            if (types[i] != expected[i]) good = 0;
    }
    if (!good) {
        printf("expected the records:");
        for (i = 0; i < (int)(sizeof expected / sizeof expected[0]); ++i)
            printf(" %d", (int)expected[i]);
        printf("\n");
    }

    status = sdmMain(sdCmdClose, NULL, NULL, NULL, NULL);
    printf("close: %d\n", (int)status);
    if (status != 0) good = 0;

    if (!FreeLibrary(library)) good = 0;
    DeleteFileA(fontMap);
    printf("%s\n", good ? "host run complete" : "host run FAILED");
    return good ? 0 : 1;
}
