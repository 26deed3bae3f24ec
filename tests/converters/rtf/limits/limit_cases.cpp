#include "limits/limit_cases.h"

#include <array>

namespace qvsdm::rtf::limits {
namespace {

constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0"
    "{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}}"
    "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n";

std::string begin(size_t reserve) {
    std::string rtf;
    rtf.reserve(reserve + 256);
    rtf += kHeader;
    return rtf;
}

void appendNumber(std::string &out, size_t value) { out += std::to_string(value); }

// Words of five letters and a space, "abcde " and on, as plain text.
void appendWords(std::string &out, size_t bytes) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
    for (size_t i = 0; i < bytes; ++i)
        out += (i % 6 == 5) ? ' ' : kLetters[(i / 6 + i % 6) % kLetters.size()];
}

constexpr std::array<std::string_view, kRunFormatCount> kRunFormats = {
    "\\b", "\\i\\cf1", "\\ul\\fs30", "\\f1\\cf2", "\\strike\\super", "\\b\\i\\highlight1",
};

std::string runChanges(size_t n) {
    std::string rtf = begin(n * 24);
    rtf += "\\pard ";
    for (size_t i = 0; i < n; ++i) {
        rtf += '{';
        rtf += kRunFormats[i % kRunFormats.size()];
        rtf += " w";
        appendNumber(rtf, i);
        rtf += "}";
        rtf += i % 2 == 0 ? " " : "";
    }
    rtf += "\\par}";
    return rtf;
}

std::string boldWords(size_t n) {
    std::string rtf = begin(n * 14);
    rtf += "\\pard ";
    for (size_t i = 0; i < n; ++i) {
        rtf += "{\\b word";
        appendNumber(rtf, i);
        rtf += "} ";
    }
    rtf += "\\par}";
    return rtf;
}

std::string footnotes(size_t n) {
    std::string rtf = begin(n * 60);
    rtf += "\\pard ";
    for (size_t i = 0; i < n; ++i) {
        rtf += "text";
        appendNumber(rtf, i);
        rtf += "{\\super ";
        appendNumber(rtf, i + 1);
        rtf += "}{\\footnote \\pard {\\super ";
        appendNumber(rtf, i + 1);
        rtf += "} note ";
        appendNumber(rtf, i);
        rtf += "} ";
    }
    rtf += "\\par}";
    return rtf;
}

std::string longUrl(size_t n) {
    std::string url = "https://example.com/";
    while (url.size() < n) url += url.size() % 7 == 0 ? '/' : static_cast<char>('a' + url.size() % 26);
    url.resize(n);
    std::string rtf = begin(2 * n);
    rtf += "{\\field{\\*\\fldinst HYPERLINK \"" + url + "\"}{\\fldrslt the link}}\\par "
           "{\\*\\bkmkstart " + url.substr(8) + "}after\\par}";
    return rtf;
}

std::string longTitle(size_t n) {
    std::string rtf = begin(n + 64);
    rtf += "{\\info{\\title ";
    for (size_t i = 0; i < n; ++i) rtf += static_cast<char>('a' + i % 26);
    rtf += "}}\\pard text\\par}";
    return rtf;
}

std::string longParagraph(size_t n) {
    std::string rtf = begin(n + 64);
    rtf += "\\pard\\qc ";
    appendWords(rtf, n);
    rtf += "\\par}";
    return rtf;
}

std::string longListItem(size_t n) {
    std::string rtf = begin(n + 512);
    rtf += "{\\*\\listtable{\\list\\listid7{\\listlevel\\levelnfc0\\levelstartat1\\li720}}}"
           "{\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}}"
           "\\pard\\ls1\\ilvl0 {\\listtext 1.\\tab}";
    appendWords(rtf, n);
    rtf += "\\par\\pard\\ls1\\ilvl0 {\\listtext 2.\\tab}second\\par}";
    return rtf;
}

std::string longCell(size_t n) {
    std::string rtf = begin(n + 256);
    rtf += "\\trowd\\cellx3000\\cellx6000\\pard\\intbl ";
    appendWords(rtf, n);
    rtf += "\\cell short\\cell\\row\\pard after\\par}";
    return rtf;
}

// A list item whose number text, as the document wrote it, is n letters long.
std::string longListText(size_t n) {
    std::string rtf = begin(n + 512);
    rtf += "{\\*\\listtable{\\list\\listid7{\\listlevel\\levelnfc0\\levelstartat1\\li720}}}"
           "{\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}}"
           "\\pard\\ls1\\ilvl0 {\\listtext ";
    for (size_t i = 0; i < n; ++i) rtf += static_cast<char>('a' + i % 26);
    rtf += "\\tab}item\\par}";
    return rtf;
}

// One row of n cells, 100 twips each, cell i holding "cI".
std::string rowCells(size_t n) {
    std::string rtf = begin(n * 24);
    rtf += "\\trowd";
    for (size_t cell = 1; cell <= n; ++cell) {
        rtf += "\\cellx";
        appendNumber(rtf, cell * 100);
    }
    rtf += "\\pard\\intbl ";
    for (size_t cell = 1; cell <= n; ++cell) {
        rtf += "c";
        appendNumber(rtf, cell);
        rtf += "\\cell ";
    }
    rtf += "\\row\\pard after\\par}";
    return rtf;
}

std::string colourTable(size_t n) {
    std::string rtf;
    rtf.reserve(n * 32 + 256);
    rtf += "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;";
    for (size_t i = 1; i < n; ++i) {
        rtf += "\\red";
        appendNumber(rtf, i % 256);
        rtf += "\\green";
        appendNumber(rtf, (i / 256) % 256);
        rtf += "\\blue7;";
    }
    rtf += "}\\pard {\\cf";
    appendNumber(rtf, n - 1);
    rtf += " last colour}\\par}";
    return rtf;
}

// A page, a table and a list numbering of n twips or from n.
std::string bigPage(size_t n) {
    std::string rtf = begin(1024);
    rtf += "{\\*\\listtable{\\list\\listid7{\\listlevel\\levelnfc0\\levelstartat";
    appendNumber(rtf, n);
    rtf += "\\li";
    appendNumber(rtf, n / 10);
    rtf += "}}}{\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}}";
    rtf += "\\paperw";
    appendNumber(rtf, n * 7 / 10);
    rtf += "\\paperh";
    appendNumber(rtf, n);
    rtf += "\\margl1440\\margr1440\\pard\\ls1\\ilvl0 item\\par\\trowd";
    for (size_t cell = 1; cell <= 10; ++cell) {
        rtf += "\\cellx";
        appendNumber(rtf, n * cell / 10);
    }
    rtf += "\\pard\\intbl ";
    for (size_t cell = 1; cell <= 10; ++cell) {
        rtf += "c";
        appendNumber(rtf, cell);
        rtf += "\\cell ";
    }
    rtf += "\\row\\pard after\\par}";
    return rtf;
}

// A contents line: n left stops, then the right-aligned dotted one last.
std::string tabStops(size_t n) {
    std::string rtf = begin(n * 16 + 256);
    rtf += "\\pard";
    for (size_t i = 1; i <= n; ++i) {
        rtf += "\\tx";
        appendNumber(rtf, i * 200);
    }
    rtf += "\\tqr\\tldot\\tx";
    appendNumber(rtf, (n + 1) * 200 + 1000);
    rtf += " Chapter one\\tab 12\\par}";
    return rtf;
}

std::string styleSheet(size_t n, size_t firstNumber) {
    std::string rtf;
    rtf.reserve(n * 48 + 256);
    rtf += "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\stylesheet";
    for (size_t i = 0; i < n; ++i) {
        rtf += "{\\s";
        appendNumber(rtf, firstNumber + i);
        rtf += i % 2 ? "\\qc" : "\\qr";
        rtf += "\\li";
        appendNumber(rtf, i % 1000);
        rtf += " Style ";
        appendNumber(rtf, i);
        rtf += ";}";
    }
    rtf += "}\\pard\\s";
    appendNumber(rtf, firstNumber + n - 1);
    rtf += " last style\\par\\pard\\s";
    appendNumber(rtf, firstNumber + n - 2);
    rtf += " the one before\\par}";
    return rtf;
}

std::string fontTable(size_t n, size_t firstNumber) {
    std::string rtf;
    rtf.reserve(n * 40 + 256);
    rtf += "{\\rtf1\\ansi\\deff";
    appendNumber(rtf, firstNumber);
    rtf += "{\\fonttbl";
    for (size_t i = 0; i < n; ++i) {
        rtf += "{\\f";
        appendNumber(rtf, firstNumber + i);
        rtf += i % 2 ? "\\fswiss" : "\\fmodern\\fprq1";
        rtf += " Font";
        appendNumber(rtf, i);
        rtf += ";}";
    }
    rtf += "}\\pard {\\f";
    appendNumber(rtf, firstNumber + n - 1);
    rtf += " last font} {\\f";
    appendNumber(rtf, firstNumber + n - 2);
    rtf += " the one before} default\\par}";
    return rtf;
}

std::string nonAscii(size_t n) {
    std::string rtf = begin(n * 2 + 64);
    rtf += "\\pard ";
    for (size_t i = 0; i < n; ++i) {
        if (i % 3 == 0) rtf += "\\'e9";
        else if (i % 3 == 1) rtf += "\xe8";
        else rtf += "a";
    }
    rtf += "\\par}";
    return rtf;
}

const std::array kCases = {
    LimitCase{"run-changes", "formatting changes in one paragraph", 100'000, runChanges},
    LimitCase{"bold-words", "words, each in its own {\\b ...} group, in one paragraph", 500, boldWords},
    LimitCase{"footnotes", "footnotes in one paragraph, each mark a {\\super N} run", 20'000, footnotes},
    LimitCase{"long-url", "characters of a link's target", 100'000, longUrl},
    LimitCase{"long-title", "bytes of the document's title", 100'000, longTitle},
    LimitCase{"long-list-text", "letters of a list item's number text", 100'000, longListText},
    LimitCase{"long-paragraph", "bytes of plain words in one paragraph", 50'000'000, longParagraph},
    LimitCase{"long-list-item", "bytes of plain words in one list item", 5'000'000, longListItem},
    LimitCase{"long-cell", "bytes of plain words in one table cell", 5'000'000, longCell},
    LimitCase{"row-cells", "cells in one table row", 1'000, rowCells},
    LimitCase{"colour-table", "entries of the colour table", 100'000, colourTable},
    LimitCase{"big-page", "twips of page height, table width and list start", 47'679, bigPage},
    LimitCase{"tab-stops", "tab stops before the right-aligned one", 40, tabStops},
    LimitCase{"styles", "paragraph styles", 20'000, [](size_t n) { return styleSheet(n, 1); }},
    LimitCase{"style-ids", "paragraph styles numbered from 40000", 5'000,
              [](size_t n) { return styleSheet(n, 40'000); }},
    LimitCase{"fonts", "fonts", 20'000, [](size_t n) { return fontTable(n, 0); }},
    LimitCase{"font-ids", "fonts numbered from 40000", 5'000, [](size_t n) { return fontTable(n, 40'000); }},
    LimitCase{"non-ascii", "characters of text, two in three of them beyond ASCII", 10'000'000, nonAscii},
};

} // namespace

std::span<const LimitCase> limitCases() { return kCases; }

const LimitCase *findLimitCase(std::string_view name) {
    for (const LimitCase &c : kCases)
        if (c.name == name) return &c;
    return nullptr;
}

std::string_view runFormatControlWords(size_t formatIndex) {
    return kRunFormats[formatIndex % kRunFormats.size()];
}

} // namespace qvsdm::rtf::limits
