/* Drives one pass through an installed qvsdm: opens it with the installed
 * default font map, puts a paragraph from the refill callback and expects
 * its seven records back.  Exits 0 on success. */
#include <qvsdm.h>

#include <stdio.h>
#include <string.h>

#ifndef QVSDM_FONTMAP
#error "QVSDM_FONTMAP names the default font map"
#endif

static int refills = 0;

static int QVSDM_CALL refill(int a, int b, int c) {
    (void)a;
    (void)b;
    (void)c;
    if (refills++ > 0) return 1; /* ends the loop */
    SDMPUT(sdInParaBegin, NULL, NULL);
    unsigned char text[2] = {'H', 0};
    SDMPUT(sdInText, text, NULL);
    text[0] = 'i';
    SDMPUT(sdInText, text, NULL);
    SDMPUT(sdInParaEnd, NULL, NULL);
    return 0;
}

int main(void) {
    static const int16_t expected[] = {sdOutGroupBegin,     sdOutPreStyleParaFormat,
                                       sdOutParaFormat,     sdOutBaseCharFormat,
                                       sdOutCharFormat,     sdOutText,
                                       sdOutGroupEnd};
    SdOpenRecord open;
    memset(&open, 0, sizeof open);
    open.optionFlags = 1;
    if (strlen(QVSDM_FONTMAP) >= sizeof open.fontMapPath) {
        fprintf(stderr, "font-map path too long: %s\n", QVSDM_FONTMAP);
        return 1;
    }
    strcpy(open.fontMapPath, QVSDM_FONTMAP);
    int16_t status = SDMMAIN(sdCmdOpen, &open, NULL, NULL, NULL);
    if (status != 0) {
        fprintf(stderr, "open: %d (font map %s)\n", status, QVSDM_FONTMAP);
        return 1;
    }
    unsigned char buffer[32767];
    size_t count = 0;
    for (;;) {
        int16_t length = (int16_t)sizeof buffer;
        int16_t type = 0;
        status = SDMGET(buffer, &length, &type, refill);
        if (status != 0) break;
        if (count >= sizeof expected / sizeof expected[0] || type != expected[count]) {
            fprintf(stderr, "record %u has type %d\n", (unsigned)count, type);
            return 1;
        }
        ++count;
    }
    SDMMAIN(sdCmdClose, NULL, NULL, NULL, NULL);
    if (status != 1 || count != sizeof expected / sizeof expected[0]) {
        fprintf(stderr, "loop ended with %d after %u records\n", status, (unsigned)count);
        return 1;
    }
    return 0;
}
