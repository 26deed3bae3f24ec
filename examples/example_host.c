/*
 * example_host.c -- a minimal host of the qvsdm engine.
 *
 * It plays both halves of a converter: its refill callback is the reader,
 * putting a few records per call, and its main loop is the writer, taking
 * every output record back with SDMGET and printing it.  Two refills put
 * records; the third returns 1, which ends the loop.
 *
 * Usage: example_host [font-map-file]
 * Without an argument it writes a valid font map with seven empty tables
 * into a private temporary directory and removes it again at the end.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "qvsdm.h"

/* ------------------------------------------------------------------ font map */

static char fontMapDirectory[256];
static char fontMapFile[300];

/* Makes a directory no one else can have made, so nothing can be slipped in
 * at the font map's path. */
static int makePrivateDirectory(void) {
#ifdef _WIN32
    const char *base = getenv("TEMP");
    int attempt;
    if (base == NULL || base[0] == '\0') base = ".";
    for (attempt = 0; attempt < 100; ++attempt) {
        snprintf(fontMapDirectory, sizeof fontMapDirectory, "%s\\qvsdm-example-%d-%d", base,
                 _getpid(), attempt);
        if (_mkdir(fontMapDirectory) == 0) return 1;
    }
    return 0;
#else
    const char *base = getenv("TMPDIR");
    if (base == NULL || base[0] == '\0') base = "/tmp";
    snprintf(fontMapDirectory, sizeof fontMapDirectory, "%s/qvsdm-example-XXXXXX", base);
    return mkdtemp(fontMapDirectory) != NULL;
#endif
}

/* The smallest valid font map: a 12-byte header announcing seven tables and
 * an 84-byte directory, then seven directory entries (table index, offset,
 * size; little-endian 32-bit each) naming empty tables. */
static int writeEmptyFontMap(void) {
    unsigned char bytes[12 + 7 * 12];
    FILE *file;
    size_t written;
    int table;

    if (!makePrivateDirectory()) return 0;
    snprintf(fontMapFile, sizeof fontMapFile, "%s/empty.map", fontMapDirectory);

    memset(bytes, 0, sizeof bytes);
    bytes[0] = 7;  /* table count */
    bytes[4] = 84; /* directory size */
    for (table = 0; table < 7; ++table) bytes[12 + 12 * table] = (unsigned char)table;

    file = fopen(fontMapFile, "wb");
    if (file == NULL) return 0;
    written = fwrite(bytes, 1, sizeof bytes, file);
    if (fclose(file) != 0 || written != sizeof bytes) return 0;
    return 1;
}

static void removeEmptyFontMap(void) {
    if (fontMapFile[0] != '\0') remove(fontMapFile);
#ifdef _WIN32
    if (fontMapDirectory[0] != '\0') _rmdir(fontMapDirectory);
#else
    if (fontMapDirectory[0] != '\0') rmdir(fontMapDirectory);
#endif
}

/* ------------------------------------------------------------------ reader */

static int failures = 0;

static void put(int16_t type, const void *payload) {
    const int16_t status = SDMPUT(type, (void *)payload, NULL);
    if (status < 0) {
        printf("  put %d failed: %d\n", type, status);
        ++failures;
    }
}

static void putValue(int16_t type, int32_t value) {
    unsigned char payload[4];
    payload[0] = (unsigned char)(value & 0xFF);
    payload[1] = (unsigned char)((value >> 8) & 0xFF);
    payload[2] = (unsigned char)((value >> 16) & 0xFF);
    payload[3] = (unsigned char)((value >> 24) & 0xFF);
    put(type, payload);
}

static void putText(const char *text) {
    for (; *text != '\0'; ++text) {
        const unsigned char payload[2] = {(unsigned char)*text, 0};
        put(sdInText, payload);
    }
}

/* One paragraph: begin, a character value, its text, a paragraph value,
 * end.  The paragraph value comes after the text, yet the writer finds it
 * in the paragraph formats (203, 200) at the paragraph's start: begin and
 * end stay within one refill, and the end rewrites them in place. */
static void putParagraph(int32_t word102, const char *text, int32_t word201) {
    put(sdInParaBegin, NULL);
    putValue(sdInCharWord102, word102);
    putText(text);
    putValue(sdInParaWord201, word201);
    put(sdInParaEnd, NULL);
}

static int refills = 0;

/* SDMGET calls this with (6, 0, 0) whenever the stream is drained. */
static int QVSDM_CALL refill(int a, int b, int c) {
    ++refills;
    printf("-- refill %d (%d, %d, %d)\n", refills, a, b, c);
    if (refills == 1) {
        /* Record 400: an int16 count n, then 14 + 2n more bytes. */
        unsigned char pass400[16 + 2] = {1, 0};
        const unsigned char pass500[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        pass400[16] = 0x34;
        pass400[17] = 0x12;
        put(sdInPass400, pass400);
        put(sdInPass500, pass500);
        put(sdInMarker1201, NULL);
        putParagraph(12, "Hello", 720);
        return 0;
    }
    if (refills == 2) {
        const unsigned char pass401[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        put(sdInPass401, pass401);
        putParagraph(14, "again", 360);
        put(sdInMarker1202, NULL);
        return 0;
    }
    return 1; /* the document is done */
}

/* ------------------------------------------------------------------ writer */

static void printRecord(int16_t type, int16_t length, const unsigned char *payload) {
    int i;
    printf("record %5d  length %3d", type, length);
    for (i = 0; i < length; ++i) {
        if (i % 24 == 0) printf("\n   ");
        printf(" %02X", payload[i]);
    }
    printf("\n");
}

int main(int argc, char **argv) {
    static unsigned char buffer[32767];
    SdOpenRecord openRecord;
    const char *path;
    int16_t status;
    int records = 0;

    if (argc > 1) {
        path = argv[1];
    } else if (writeEmptyFontMap()) {
        path = fontMapFile;
    } else {
        path = "";
        printf("note: could not write a font map; open will report the missing file\n");
    }
    if (strlen(path) >= sizeof openRecord.fontMapPath) {
        fprintf(stderr, "font-map path too long (at most 127 characters)\n");
        return 2;
    }

    memset(&openRecord, 0, sizeof openRecord);
    openRecord.optionFlags = 1;
    memcpy(openRecord.fontMapPath, path, strlen(path) + 1);
    openRecord.fontResolverValue = 0;

    status = SDMMAIN(sdCmdOpen, &openRecord, NULL, NULL, NULL);
    printf("open: %d\n", status);
    if (status == sdErrFileNotFound || status == sdErrFontMapRead ||
        status == sdErrFontMapFormat) {
        printf("note: the font map did not load; the pass goes on without it\n");
    } else if (status != 0) {
        removeEmptyFontMap();
        SDMMAIN(sdCmdClose, NULL, NULL, NULL, NULL);
        return 1;
    }

    for (;;) {
        int16_t length = (int16_t)sizeof buffer;
        int16_t type = 0;
        status = SDMGET(buffer, &length, &type, refill);
        if (status != 0) break;
        printRecord(type, length, buffer);
        ++records;
    }
    printf("get ended: %d after %d records\n", status, records);

    printf("close: %d\n", SDMMAIN(sdCmdClose, NULL, NULL, NULL, NULL));
    removeEmptyFontMap();

    /* The third refill's 1 is the expected end; anything else is a fault. */
    if (status != 1 || failures != 0 || records == 0) return 1;
    return 0;
}
