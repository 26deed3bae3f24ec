/* A C host of the shared pass library: two passes read side by side, each
 * refilled through its own user data.  Exit status 0 when both documents
 * come back whole and the library's one-pass exports are not needed. */
#include <stdio.h>
#include <string.h>

#include "qvsdm_pass.h"

typedef struct Document {
    SdmPass *pass;
    const char *text;
    int refills;
} Document;

static int QVSDM_CALL refill(void *userData, int a, int b, int c) {
    Document *document = (Document *)userData;
    size_t i;
    if (a != 6 || b != 0 || c != 0) return -2;
    if (document->refills++ > 0) return 1;
    sdmPassPut(document->pass, sdInParaBegin, NULL, NULL);
    for (i = 0; document->text[i] != '\0'; ++i) {
        char byte[2] = {document->text[i], 0};
        sdmPassPut(document->pass, sdInText, byte, NULL);
    }
    sdmPassPut(document->pass, sdInParaEnd, NULL, NULL);
    return 0;
}

/* One get; appends a text record's bytes.  Returns the get's status. */
static int16_t step(Document *document, char *out, size_t size) {
    unsigned char buffer[512];
    int16_t length = (int16_t)sizeof buffer;
    int16_t type = 0;
    int16_t status = sdmPassGet(document->pass, buffer, &length, &type, refill, document);
    if (status == 0 && type == sdOutText && strlen(out) + (size_t)length < size)
        strncat(out, (const char *)buffer, (size_t)length);
    return status;
}

int main(int argc, char **argv) {
    SdOpenRecord open;
    Document first = {NULL, "first document", 0};
    Document second = {NULL, "the second", 0};
    char firstText[64] = "", secondText[64] = "";
    int16_t firstStatus = 0, secondStatus = 0;
    if (argc != 2 || strlen(argv[1]) >= sizeof open.fontMapPath) return 2;
    memset(&open, 0, sizeof open);
    open.optionFlags = 1;
    strcpy(open.fontMapPath, argv[1]);

    first.pass = sdmPassCreate();
    second.pass = sdmPassCreate();
    if (first.pass == NULL || second.pass == NULL) return 3;
    if (sdmPassOpen(first.pass, &open) != 0 || sdmPassOpen(second.pass, &open) != 0) return 4;
    while (firstStatus == 0 || secondStatus == 0) {
        if (firstStatus == 0) firstStatus = step(&first, firstText, sizeof firstText);
        if (secondStatus == 0) secondStatus = step(&second, secondText, sizeof secondText);
    }
    sdmPassClose(first.pass);
    sdmPassDestroy(first.pass);
    sdmPassDestroy(second.pass); /* still open: destroy closes it */
    printf("%s | %s\n", firstText, secondText);
    return firstStatus == 1 && secondStatus == 1 && strcmp(firstText, first.text) == 0 &&
                   strcmp(secondText, second.text) == 0
               ? 0
               : 1;
}
