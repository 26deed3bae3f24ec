/* An outside program of the installed conversion library: converts the RTF
 * file named to text on standard output with the default font map (which
 * the library finds beside itself in the installed tree). */
#include <stdio.h>

#include "convert_api/qvsdm_convert.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: conversion_host DOCUMENT.rtf\n");
        return 2;
    }
    QvsdmConvertOptions options;
    qvsdmConvertOptionsInit(&options);
    options.output = QVSDM_OUTPUT_TEXT;
    QvsdmInput input = {0};
    input.kind = QVSDM_FROM_PATH;
    input.path = argv[1];
    QvsdmOutput output = {0};
    output.kind = QVSDM_TO_MEMORY;
    QvsdmConvertResult *result = NULL;
    const int status = qvsdmConvert(&input, &output, &options, &result);
    for (size_t i = 0; i < qvsdmResultWarningCount(result); ++i)
        fprintf(stderr, "warning: %s\n", qvsdmResultWarning(result, i, NULL, NULL));
    if (status != QVSDM_CONVERT_OK) {
        fprintf(stderr, "%s: %s\n", qvsdmStatusName(status), qvsdmResultMessage(result));
        qvsdmResultFree(result);
        return 1;
    }
    size_t length = 0;
    const char *text = qvsdmResultOutput(result, &length);
    fwrite(text, 1, length, stdout);
    qvsdmResultFree(result);
    return 0;
}
