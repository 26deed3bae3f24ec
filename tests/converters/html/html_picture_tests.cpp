// Pictures made by converters the writer does not control (metafiles to
// SVG) and pictures the reader could not give whole: what reaches the page
// or the image folder must be inert and well formed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "html/html_picture.h"
#include "html_harness.h"

using namespace htmltest;

namespace {

// For scripts the engine must accept in full and whose page must pass the checker. The
// expectations do not stop the test, so the caller still gets the result to look at.
Result runChecked(const Script &script, qvsdm::html::HtmlOptions options = {}) {
    Result result = run(script, std::move(options));
    EXPECT_EQ(result.putFailures, 0);
    EXPECT_EQ(check(result.html), "") << result.html;
    return result;
}

conv::StructureEvent pictureEvent(int16_t kind, int32_t width, int32_t height) {
    conv::StructureEvent e{};
    e.kind = conv::kEventPictureBegin;
    e.picture.kind = kind;
    e.picture.widthTwips = width;
    e.picture.heightTwips = height;
    return e;
}

// Gathers six bits per character and emits a byte whenever eight are there. "TWE" holds 19, 22 and
// 4: after W the top eight of 12 bits give 'M', after E the next eight give 'a', and two bits are
// left over and dropped. Decoding ends at the first character outside the alphabet, so '=' padding
// needs no handling of its own.
std::string base64Decoded(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
                  : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (value < 0) break;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The SVG of the first picture the page embeds ("" when there is none).
std::string firstSvg(const std::string &html) {
    constexpr std::string_view kStart = "src=\"data:image/svg+xml;base64,";
    // Looks for an embedded SVG only; a picture written to the image folder or shown as a bare
    // place yields the empty string.
    size_t at = html.find(kStart);
    if (at == std::string::npos) return {};
    at += kStart.size();
    return base64Decoded(std::string_view(html).substr(at, html.find('"', at) - at));
}

// Low byte first, whatever the host's order; bits above the sixteenth are dropped.
void putLe16(std::string &out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void putLe32(std::string &out, uint32_t value) {
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}

// A Windows metafile that writes one line of text.
std::string wmfWithText(std::string_view text) {
    std::string records;
    // A record starts with its size, counted in 16-bit words, and its function. The 3 stands for
    // these two fields, so the window origin with its 4 bytes of parameters has size 3 + 2 = 5.
    // The parameters must have an even length for the division to be exact.
    auto record = [&records](uint16_t function, const std::string &parameters) {
        putLe32(records, static_cast<uint32_t>(3 + parameters.size() / 2));
        putLe16(records, function);
        records += parameters;
    };
    std::string window;
    putLe16(window, 0);
    putLe16(window, 0);
    record(0x020B, window); // SetWindowOrg
    // Metafile parameters put y before x: this extent is 200 high and 400 wide, and the text below
    // is placed at y 100, x 10.
    std::string extent;
    putLe16(extent, 200);
    putLe16(extent, 400);
    record(0x020C, extent); // SetWindowExt
    std::string textOut;
    putLe16(textOut, static_cast<uint32_t>(text.size()));
    textOut += text;
    // Pads the string to whole words; the count written before it stays the unpadded length.
    if (text.size() % 2) textOut += '\0';
    putLe16(textOut, 100);
    putLe16(textOut, 10);
    record(0x0521, textOut); // TextOut
    record(0x0000, {});      // end
    std::string wmf;
    // The 18-byte file header: type, header size in words (9), version, file size in words, object
    // count, largest record in words, and an unused field. The file size is computed, but the
    // largest record is a fixed 64 words, enough for a text of up to 116 bytes. That field lies at
    // bytes 12 to 15, where a test below overwrites it.
    putLe16(wmf, 1);
    putLe16(wmf, 9);
    putLe16(wmf, 0x0300);
    putLe32(wmf, static_cast<uint32_t>((18 + records.size()) / 2));
    putLe16(wmf, 0);
    putLe32(wmf, 64);
    putLe16(wmf, 0);
    return wmf + records;
}

// An enhanced metafile that writes one line of text (UTF-16).
std::string emfWithText(std::string_view text) {
    std::string header;
    putLe32(header, 1);   // EMR_HEADER
    putLe32(header, 88);
    // Two rectangles: the bounds in device units, then the frame in hundredths of a millimetre,
    // here 100 by 50 mm.
    for (uint32_t v : {0u, 0u, 400u, 200u, 0u, 0u, 10000u, 5000u}) putLe32(header, v);
    putLe32(header, 0x464D4520); // " EMF"
    putLe32(header, 0x10000);
    putLe32(header, 0); // total bytes, filled in below
    putLe32(header, 3); // records
    putLe16(header, 1);
    putLe16(header, 0);
    for (uint32_t v : {0u, 0u, 0u, 1024u, 768u, 320u, 240u}) putLe32(header, v);
    std::string textRecord;
    const uint32_t chars = static_cast<uint32_t>(text.size());
    // Two bytes per character, rounded up to a multiple of four so that the advances after the
    // string are aligned. Nine characters take 18 bytes and are stored in 20.
    const uint32_t stringBytes = (chars * 2 + 3) / 4 * 4;
    putLe32(textRecord, 84); // EMR_EXTTEXTOUTW
    // 76 bytes of fixed fields, the padded string, then a 4-byte advance per character. For nine
    // characters that is 76 + 20 + 36 = 132, and the loops below must write exactly this much.
    putLe32(textRecord, 76 + stringBytes + chars * 4);
    for (uint32_t v : {0u, 0u, 400u, 200u}) putLe32(textRecord, v);
    putLe32(textRecord, 1);          // graphics mode
    putLe32(textRecord, 0x3F800000); // scales 1.0
    putLe32(textRecord, 0x3F800000);
    putLe32(textRecord, 10); // reference point
    putLe32(textRecord, 100);
    putLe32(textRecord, chars);
    putLe32(textRecord, 76); // the string's offset
    putLe32(textRecord, 0);
    for (uint32_t v : {0u, 0u, 0u, 0u}) putLe32(textRecord, v);
    putLe32(textRecord, 76 + stringBytes); // the advances' offset
    // Each input byte becomes one UTF-16 unit, so the text should be plain ASCII.
    for (char c : text) putLe16(textRecord, static_cast<uint8_t>(c));
    while (textRecord.size() < 76 + stringBytes) textRecord += '\0';
    // Every character advances by the same 8 units.
    for (uint32_t i = 0; i < chars; ++i) putLe32(textRecord, 8);
    std::string end;
    putLe32(end, 14); // EMR_EOF
    putLe32(end, 20);
    putLe32(end, 0);
    putLe32(end, 16);
    // The end record repeats its own size in its last field.
    putLe32(end, 20);
    std::string emf = header + textRecord + end;
    std::string total;
    putLe32(total, static_cast<uint32_t>(emf.size()));
    // The total size is known only now. Its field lies at 48, after type and size (8 bytes), two
    // rectangles (32), signature (4) and version (4). The replacement has the same length, so no
    // offset moves.
    emf.replace(48, 4, total);
    return emf;
}

// One paragraph that holds nothing but the picture, with all data in a single object, so the data
// must fit the 16-bit length of an object. The picture is closed without the incomplete mark.
std::string pictureAlone(int16_t kind, const std::string &data) {
    Script s;
    s.put(sdInParaBegin).event(pictureEvent(kind, 3000, 1500));
    s.object(0, data).event(conv::kEventPictureEnd).put(sdInParaEnd);
    return runChecked(s).html;
}

// What no cleaned picture may hold, however it was hidden.
void expectInert(const std::string &svg) {
    // Lowering the ASCII letters first means that a spelling in mixed case is found as well.
    std::string lowered;
    for (char c : svg) lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // The two namespace declarations contain an address and would trip the search for one below.
    // Only the first occurrence of each is removed, so a repeated declaration still fails.
    for (std::string_view ns : {"xmlns=\"http://www.w3.org/2000/svg\"",
                                "xmlns:xlink=\"http://www.w3.org/1999/xlink\""})
        if (size_t at = lowered.find(ns); at != std::string::npos) lowered.erase(at, ns.size());
    for (std::string_view active : {"<script", "<foreignobject", "<style", "<iframe", "<a ",
                                    "<!doctype", "<!entity", "javascript:", "http:", "https:",
                                    "file:", "<animate", "<set", "<use", "<feimage"})
        EXPECT_EQ(lowered.find(active), std::string::npos) << active << " in " << svg;
    // Attribute values are quoted: what is inside a value is no attribute.
    std::string names = std::regex_replace(lowered, std::regex("\"[^\"]*\""), "\"\"");
    // Searches with the contents of quoted values blanked out. A font-family value that merely
    // contains the text onload= passes, while an attribute whose name starts with "on" fails.
    EXPECT_FALSE(std::regex_search(names, std::regex("<[^>]*\\son[a-z]+\\s*=")))
        << "a handler in " << svg;
}

} // namespace

#ifdef QVSDM_HAVE_EXPAT
struct HostileSvg {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char *name;
    const char *svg;
    const char *kept; // what of the drawing survives ("" when the file is refused)
};

class CleanSvg : public testing::TestWithParam<HostileSvg> {};

// A refused file must give the empty string; a cleaned one must contain the expected fragment and
// come out unchanged when cleaned again.
TEST_P(CleanSvg, KeepsOnlyAStaticDrawing) {
    const HostileSvg &c = GetParam();
    std::string cleaned = qvsdm::html::cleanSvg(c.svg);
    expectInert(cleaned);
    if (*c.kept == '\0') {
        EXPECT_EQ(cleaned, "");
    } else {
        EXPECT_NE(cleaned.find(c.kept), std::string::npos) << cleaned;
        // The second pass parses the first one's output, so this also fails when that output is
        // not well formed or when an escape is escaped twice, such as an ampersand entity growing
        // with each pass.
        EXPECT_EQ(qvsdm::html::cleanSvg(cleaned), cleaned) << "not stable";
    }
}

constexpr std::string_view kOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                   "xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

// The kept fragments are chosen so that their neighbours prove a removal: in ScriptElement the
// rect is directly followed by the end of the root, so both scripts behind it are gone. In
// ScriptOutOfCdata the section ends at its first "]]>", and the second one stands in plain text,
// where XML forbids it, so the whole file is refused. In StyleSheetsAndHiddenUrls the first rect
// spells the r of url as a CSS escape and loses its style, while the reference to a fragment in
// the second stays.
INSTANTIATE_TEST_SUITE_P(
    Pictures, CleanSvg,
    testing::Values(
        HostileSvg{"ScriptElement",
                   "<svg xmlns='http://www.w3.org/2000/svg'><rect width='1'/>"
                   "<script>alert(1)</script><script href='http://x/y.js'/></svg>",
                   "<rect width=\"1\"/></svg>"},
        HostileSvg{"ScriptOutOfCdata",
                   "<svg xmlns='http://www.w3.org/2000/svg'><text><![CDATA[a]]><script>"
                   "alert(1)</script>]]></text></svg>",
                   ""},
        HostileSvg{"EventHandlers",
                   "<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'>"
                   "<rect ONCLICK='x' onmouseover='y' fill='red'/></svg>",
                   "<rect fill=\"red\"/>"},
        HostileSvg{"ForeignObjectAndItsContent",
                   "<svg xmlns='http://www.w3.org/2000/svg'><foreignObject><body "
                   "xmlns='http://www.w3.org/1999/xhtml'><img src='http://x/'/>text</body>"
                   "</foreignObject><circle r='2'/></svg>",
                   "<circle r=\"2\"/>"},
        HostileSvg{"ExternalReferences",
                   "<svg xmlns='http://www.w3.org/2000/svg' "
                   "xmlns:xlink='http://www.w3.org/1999/xlink'><image xlink:href='http://x/a.png'/>"
                   "<image href='file:///etc/passwd'/><textPath href='#p'>t</textPath>"
                   "<rect fill='url(http://x/#g)' stroke='url(#g)'/></svg>",
                   "<textPath href=\"#p\">t</textPath><rect stroke=\"url(#g)\"/>"},
        HostileSvg{"EmbeddedBitmapsStay",
                   "<svg xmlns='http://www.w3.org/2000/svg' "
                   "xmlns:xlink='http://www.w3.org/1999/xlink'><image width='1' "
                   "xlink:href='data:image/png;base64,iVBORw0KGgo='/>"
                   "<image xlink:href='data:image/svg+xml;base64,PHN2Zz4='/></svg>",
                   "<image width=\"1\" xlink:href=\"data:image/png;base64,iVBORw0KGgo=\"/><image/>"},
        HostileSvg{"StyleSheetsAndHiddenUrls",
                   "<svg xmlns='http://www.w3.org/2000/svg'><style>@import url(http://x/);</style>"
                   "<rect style='fill:u\\72l(http://x/)'/><rect style='fill: URL( \"#a\" )'/>"
                   "<rect style='background:url(javascript:alert(1))'/></svg>",
                   "<rect/><rect style=\"fill: URL( &quot;#a&quot; )\"/><rect/>"},
        HostileSvg{"LinksAndAnimation",
                   "<svg xmlns='http://www.w3.org/2000/svg'><a href='javascript:alert(1)'>"
                   "<rect/></a><set attributeName='href' to='javascript:x'/><g id='k'/></svg>",
                   "<g id=\"k\"/>"},
        HostileSvg{"EntitiesAreRefused",
                   "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'aaaaaaaaaa'>"
                   "<!ENTITY b '&a;&a;&a;&a;&a;'>]><svg xmlns='http://www.w3.org/2000/svg'>"
                   "<text>&b;</text></svg>",
                   ""},
        HostileSvg{"ADoctypeWithoutEntitiesIsDropped",
                   "<?xml version=\"1.0\" standalone=\"no\"?><!DOCTYPE svg PUBLIC \"-//W3C//DTD "
                   "SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">"
                   "<svg xmlns='http://www.w3.org/2000/svg'><text>a &lt; b &amp; c</text></svg>",
                   "<text>a &lt; b &amp; c</text>"},
        HostileSvg{"PrefixedNamesBecomePlain",
                   "<svg:svg xmlns:svg='http://www.w3.org/2000/svg'><svg:g><svg:path d='M0 0'/>"
                   "</svg:g></svg:svg>",
                   "<g><path d=\"M0 0\"/></g></svg>"},
        HostileSvg{"NotAnSvg", "<html><script>alert(1)</script></html>", ""},
        HostileSvg{"AnSvgOutsideItsNamespace", "<svg><rect/></svg>", ""},
        HostileSvg{"NotWellFormed", "<svg xmlns='http://www.w3.org/2000/svg'><text>a < b</text></svg>",
                   ""},
        HostileSvg{"AttributeBreakingOut",
                   "<svg xmlns='http://www.w3.org/2000/svg'><text font-family='a&quot; "
                   "onload=&quot;alert(1)'>x</text></svg>",
                   "font-family=\"a&quot; onload=&quot;alert(1)\""}),
    [](const testing::TestParamInfo<HostileSvg> &param) { return std::string(param.param.name); });

TEST(Pictures, ACleanedSvgIsOneRootWithTheNamespaces) {
    std::string cleaned = qvsdm::html::cleanSvg(
        "<svg xmlns='http://www.w3.org/2000/svg' width='10'><rect/></svg>");
    // Compares the whole output: the XML declaration is added, and xlink is declared although the
    // input does not name it.
    EXPECT_EQ(cleaned, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                           std::string(kOpen) + " width=\"10\"><rect/></svg>");
}
#endif

#ifdef QVSDM_HAVE_LIBWMF
TEST(Pictures, MetafileTextIsTextInTheSvg) {
    // The three texts try what markup would notice: special characters, a closing tag with a new
    // element, and a quote followed by an attribute.
    for (std::string_view text : {"a < b & c", "</text><script>alert(1)</script>", "x\" onload=\"y"}) {
        std::string svg = firstSvg(pictureAlone(conv::kPictureWmf, wmfWithText(text)));
        ASSERT_NE(svg, "") << text;
        expectInert(svg);
        // The SVG in the page must already be in its cleaned form, so cleaning it once more
        // changes nothing.
        EXPECT_EQ(qvsdm::html::cleanSvg(svg), svg) << "not well formed: " << svg;
    }
    std::string svg = firstSvg(pictureAlone(conv::kPictureWmf, wmfWithText("a < b & c")));
    // Being inert is not enough, as dropping the text would pass that too: the characters must be
    // there, escaped.
    EXPECT_NE(svg.find("a &lt; b &amp; c"), std::string::npos) << svg;
    // Eight-bit text as the ANSI code page has it, in the SVG's UTF-8.
    svg = firstSvg(pictureAlone(conv::kPictureWmf, wmfWithText("caf\xE9 \x80")));
    // In Windows-1252 byte E9 is U+00E9, in UTF-8 C3 A9, and byte 80 is the euro sign U+20AC, in
    // UTF-8 E2 82 AC.
    EXPECT_NE(svg.find(">caf\xC3\xA9 \xE2\x82\xAC</text>"), std::string::npos) << svg;
}
#endif

#ifdef QVSDM_HAVE_LIBWMF
TEST(Pictures, AMetafileClaimingAHugeRecordIsNotPlayed) {
    // The converter would allocate what the header's largest record says.
    std::string wmf = wmfWithText("x");
    // Overwrites the header's largest record with 0x50000000 words, which is 1,342,177,280 words
    // or twice as many bytes. The explicit length 4 is needed because the value starts with zero
    // bytes, at which a plain C string would end.
    wmf.replace(12, 4, std::string("\x00\x00\x00\x50", 4)); // 2.5 GB
    Script s;
    s.put(sdInParaBegin).event(pictureEvent(conv::kPictureWmf, 300, 300));
    s.object(0, wmf).event(conv::kEventPictureEnd).put(sdInParaEnd);
    Result r = runChecked(s);
    // The page keeps a labelled place for the picture and the writer counts exactly one warning.
    EXPECT_EQ(firstSvg(r.html), "");
    EXPECT_NE(r.html.find("aria-label=\"WMF picture\""), std::string::npos);
    EXPECT_EQ(r.warnings, 1u);
}
#endif

#ifdef QVSDM_HAVE_EMF2SVG
TEST(Pictures, EnhancedMetafileTextCannotLeaveItsText) {
    // The converter puts text in CDATA sections as it is: "]]>" ends one
    // early, and what follows is no longer well formed.  Such a picture is
    // refused whole.
    std::string html =
        pictureAlone(conv::kPictureEmf, emfWithText("]]></text><script>alert(1)</script>"));
    EXPECT_EQ(firstSvg(html), "");
    EXPECT_NE(html.find("aria-label=\"EMF picture\""), std::string::npos) << html;
    // The counterpart with harmless text: the refusal above comes from what the text does to the
    // markup, as an enhanced metafile as such is converted.
    std::string svg = firstSvg(pictureAlone(conv::kPictureEmf, emfWithText("a < b & c")));
    expectInert(svg);
    EXPECT_NE(svg.find(">a &lt; b &amp; c</text>"), std::string::npos) << svg;
}
#endif

// ------------------------------------------------------- incomplete data

namespace {

// Sorted because the order in which a directory is listed is unspecified, and the tests compare
// the whole list.
std::vector<std::string> filesIn(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileBytes(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A folder under the test temporary directory that exists as long as this object. Leftovers of an
// earlier run that broke off are removed first, so a test starts with an empty folder. The name is
// fixed, so tests that may run at the same time need different names.
struct ImageFolder {
    std::filesystem::path path;
    explicit ImageFolder(const char *name) : path(testing::TempDir() + name) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ImageFolder() { std::filesystem::remove_all(path); }
};

} // namespace

TEST(Pictures, AnIncompletePictureLeavesOnlyItsPlace) {
    // A 1x1 bitmap, so that each kind would be shown were it whole.
    std::string dib(44, '\0');
    // A 40-byte header followed by one pixel: three bytes, padded to a row of four, make the 44.
    // The offsets set are header size at 0, width at 4, height at 8, planes at 12 and bits per
    // pixel at 14; each value fits in its lowest byte.
    dib[0] = 40;
    dib[4] = 1;
    dib[8] = 1;
    dib[12] = 1;
    dib[14] = 24;
    struct Case {
        int16_t kind;
        std::string data;
        const char *label;
    };
    // PNG and JPEG data consist of no more than the signature that identifies the format.
    for (const Case &c : {Case{conv::kPicturePng, "\x89PNG\r\n\x1a\n", "PNG picture"},
                          Case{conv::kPictureJpeg, "\xFF\xD8\xFF", "JPEG picture"},
                          Case{conv::kPictureBmp, dib, "Bitmap picture"}}) {
        // Runs each kind both ways, embedded in the page and written to a folder, since either way
        // could let a partial picture out.
        for (bool folder : {false, true}) {
            ImageFolder images("qvsdm-html-incomplete");
            qvsdm::html::HtmlOptions options;
            if (folder) options.imageDir = images.path.string();
            Script s;
            s.put(sdInParaBegin).event(pictureEvent(c.kind, 300, 150)).object(0, c.data);
            // The last argument, 1, marks the picture as incomplete; the one before it is the
            // number of bytes that did arrive.
            s.event(conv::kEventPictureEnd, {}, static_cast<int32_t>(c.data.size()), 1);
            s.text("after").put(sdInParaEnd);
            Result r = runChecked(s, options);
            EXPECT_EQ(r.html.find("<img"), std::string::npos) << r.html;
            // The place keeps the picture's size at 15 twips to a pixel, so 300 by 150 twips
            // become 20 by 10 pixels. The text right behind the span shows that the paragraph goes
            // on.
            EXPECT_NE(r.html.find("<span class=\"picture\" role=\"img\" aria-label=\"" +
                                  std::string(c.label) +
                                  "\" style=\"display:inline-block;border:1px dashed "
                                  "#808080;width:20px;height:10px\"></span>after"),
                      std::string::npos) << r.html;
            EXPECT_EQ(r.warnings, 0u) << "the reader has warned already";
            // With the folder in use this shows that no partial file was left behind.
            EXPECT_TRUE(filesIn(images.path).empty()) << c.label;
        }
    }
}

// ------------------------------------------------------- the image folder

TEST(Pictures, TheFolderIsAReferenceThatReadsAsAPath) {
    struct Case {
        const char *folder;
        const char *reference;
    };
    // A colon is escaped so that the start of a folder name cannot be read as a URL scheme.
    // Slashes, dots and underscores stay, which keeps relative and absolute paths working. The
    // percent sign is escaped itself, so a name that contains %d does not turn into an escape, and
    // non-ASCII text is escaped byte by byte.
    for (const Case &c : {Case{"http:127.0.0.1:8765", "http%3A127.0.0.1%3A8765"},
                          Case{"javascript:alert(1)", "javascript%3Aalert%281%29"},
                          Case{"a#b?c%d/e f", "a%23b%3Fc%25d/e%20f"},
                          Case{"../pictures/doc_1.files", "../pictures/doc_1.files"},
                          Case{"/srv/www/x\"y", "/srv/www/x%22y"},
                          Case{"caf\xC3\xA9", "caf%C3%A9"}})
        EXPECT_EQ(qvsdm::html::folderReference(c.folder), c.reference) << c.folder;
}

// Three pages are written to one folder: equal pictures must share a file and different ones must
// not. Then the file of the first picture is swapped for foreign content, and a fourth page has to
// leave that content alone.
TEST(Pictures, PagesSharingAFolderKeepEachOthersPictures) {
    ImageFolder images("qvsdm-html-shared");
    qvsdm::html::HtmlOptions options;
    options.imageDir = images.path.string();
    // Files are stored under imageDir, but the page refers to them by imageHref, escaped; the
    // prefix that sourceOf looks for is this escaped form.
    options.imageHref = "http:127.0.0.1:8765";
    // Every call is a conversion of its own with a new writer, so only the folder connects one
    // page with the next.
    auto page = [&options](std::string_view jpeg) {
        Script s;
        s.put(sdInParaBegin).event(pictureEvent(conv::kPictureJpeg, 300, 300));
        s.object(0, jpeg).event(conv::kEventPictureEnd).put(sdInParaEnd);
        return runChecked(s, options).html;
    };
    auto sourceOf = [](const std::string &html) {
        return between(html, "src=\"http%3A127.0.0.1%3A8765/", "\"");
    };
    std::string first = sourceOf(page("\xFF\xD8\xFF first"));
    std::string second = sourceOf(page("\xFF\xD8\xFF second"));
    std::string again = sourceOf(page("\xFF\xD8\xFF first"));
    // An empty name would make the paths built below point at the folder itself, so the test stops
    // here.
    ASSERT_NE(first, "");
    EXPECT_NE(first, second);
    EXPECT_EQ(again, first) << "the same picture is one file";
    // Exactly two files after three pages. The smaller name goes first to match the sorted list.
    EXPECT_EQ(filesIn(images.path), (std::vector<std::string>{std::min(first, second),
                                                               std::max(first, second)}))
        << "no temporary file is left";
    EXPECT_EQ(fileBytes(images.path / first), "\xFF\xD8\xFF first");
    EXPECT_EQ(fileBytes(images.path / second), "\xFF\xD8\xFF second");

    // A different file that has the name this picture would take stays as
    // it is: the picture takes another name.
    std::filesystem::rename(images.path / first, images.path / "moved");
    {
        // The enclosing block closes the stream, so the content is on disk before the next page is
        // converted.
        std::ofstream taken(images.path / first, std::ios::binary);
        taken << "another page's picture";
    }
    std::string third = sourceOf(page("\xFF\xD8\xFF first"));
    EXPECT_NE(third, first);
    EXPECT_EQ(fileBytes(images.path / first), "another page's picture");
    EXPECT_EQ(fileBytes(images.path / third), "\xFF\xD8\xFF first");
}

TEST(Pictures, ALargePictureWaitsOnDiskAndComesOutWhole) {
    // Beyond what waits in memory: the data URI still carries every byte,
    // and an incomplete one still leaves only its place.
    std::string data;
    // One byte is added per step, so the size ends at exactly twice the limit plus 7, which is not
    // a round number. The bytes vary with their position and include zeros.
    for (size_t i = 0; data.size() < qvsdm::html::PictureWriter::kMaxWaitingInMemory * 2 + 7; ++i)
        data += static_cast<char>((i * 7919) >> 3);
    for (bool incomplete : {false, true}) {
        Script s;
        s.put(sdInParaBegin).event(pictureEvent(conv::kPicturePng, 300, 300));
        // The chunks are numbered from 0 in the order they are sent; the last one is shorter when
        // the size is no multiple of the chunk, as substr stops at the end.
        uint32_t index = 0;
        for (size_t at = 0; at < data.size(); at += conv::kPictureChunk)
            s.object(index++, std::string_view(data).substr(at, conv::kPictureChunk));
        s.event(conv::kEventPictureEnd, {}, 0, incomplete ? 1 : 0).put(sdInParaEnd);
        // Calls run() directly, so this page does not go through the external checker, and the
        // refused puts have to be tested here.
        Result r = run(s);
        EXPECT_EQ(r.putFailures, 0);
        const std::string source = between(r.html, "src=\"data:image/png;base64,", "\"");
        if (incomplete) {
            EXPECT_EQ(source, "");
            EXPECT_NE(r.html.find("aria-label=\"PNG picture\""), std::string::npos);
        } else {
            // Compares inside EXPECT_TRUE so that a mismatch prints the short message and not both
            // pictures in full.
            EXPECT_TRUE(base64Decoded(source) == data) << "the picture's bytes differ";
        }
    }
}
