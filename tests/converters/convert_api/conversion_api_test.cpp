// The conversion interface: its inputs and outputs, options, warnings and
// failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert_api/conversion_api.h"

// Defined in the C test, so it needs C linkage here or the linker would look for a C++ name. It
// returns NULL on success, else a description of the first failure.
extern "C" const char *qvsdmCInterfaceCheck(const char *fixtures, const char *work);

namespace {

namespace fs = std::filesystem;
namespace api = qvsdm::api;

// Opened as binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string and no error, so a test comparing two files should also know that one of them has
// content.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only a view: the string must outlive the span. A temporary made from a literal lasts until the
// end of the full expression, which is enough for a call of convertMemory but not for a source
// kept in a variable.
std::span<const uint8_t> bytesOf(const std::string &text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// Collects the output in memory and never refuses a write, so a failed conversion into it has its
// cause elsewhere.
class StringSink final : public qvsdm::io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

// A source that hands out a few bytes at a time, as a pipe would.
class TrickleSource final : public qvsdm::io::ByteSource {
public:
    explicit TrickleSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        // The smallest of the buffer, what is left and 7. A source of 17 bytes gives 7, 7, 3 and
        // then 0, the end of the input; position_ never passes the size, so the subtraction cannot
        // wrap.
        const size_t n = std::min({buffer.size(), bytes_.size() - position_, size_t{7}});
        std::copy_n(bytes_.data() + position_, n, buffer.data());
        position_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    std::string bytes_;
    size_t position_ = 0;
};

// Gives each test an empty folder of its own, removed afterwards.
class ConversionApi : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, and the test's name
        // keeps tests within one program apart.
        work = fs::path(::testing::TempDir()) /
               ("qvsdm-conversion-api-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that was killed may have left a folder of the same name, and its files
        // would upset tests that count the entries.
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override { fs::remove_all(work); }
    fs::path work;
};

TEST_F(ConversionApi, TextOfASmallDocument) {
    std::string text;
    api::Options options;
    options.output = api::OutputKind::Text;
    const api::Result result = api::convertMemory(bytesOf("{\\rtf1 Hello}"), text, options);
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ(text, "Hello\n");
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_FALSE(result.lostContent);
    // The record count is filled in for text output as well, not only when records are what is
    // asked for.
    EXPECT_GT(result.records, 0u);
}

// A path, bytes in memory and a trickling source give the same page, for
// every output kind.
TEST_F(ConversionApi, EveryInputGivesTheSameOutput) {
    const fs::path document = fs::path(QVSDM_RTF_FIXTURES) / "styles.rtf";
    const std::string bytes = readFile(document);
    for (api::OutputKind kind : {api::OutputKind::Html, api::OutputKind::Text, api::OutputKind::Records}) {
        api::Options options;
        options.output = kind;
        options.title = "styles"; // a file's page gets its name by itself
        std::string fromMemory;
        ASSERT_TRUE(api::convertMemory(bytesOf(bytes), fromMemory, options));
        StringSink fromPath;
        ASSERT_TRUE(api::convert(document.string(), fromPath, options));
        TrickleSource trickle(bytes);
        StringSink fromSource;
        ASSERT_TRUE(api::convert(trickle, fromSource, options));
        // The same path is used for each kind, so from the second round on convertFile replaces an
        // existing file.
        const fs::path output = work / "out";
        ASSERT_TRUE(api::convertFile(document.string(), output.string(), options));
        // Without this, four empty outputs would agree with each other and the comparisons would
        // pass.
        EXPECT_FALSE(fromMemory.empty());
        EXPECT_EQ(fromPath.text, fromMemory);
        EXPECT_EQ(fromSource.text, fromMemory);
        EXPECT_EQ(readFile(output), fromMemory);
        // With no title given, the page made from a path is titled after the file without its
        // extension. For styles.rtf that is "styles", the title set above, so the output must not
        // change.
        options.title.clear();
        StringSink untitled;
        ASSERT_TRUE(api::convert(document.string(), untitled, options));
        EXPECT_EQ(untitled.text, fromMemory);
    }
}

TEST_F(ConversionApi, RecordsAsLinesAndThroughTheCallback) {
    const std::string bytes = readFile(fs::path(QVSDM_RTF_FIXTURES) / "basic-text.rtf");
    api::Options options;
    options.output = api::OutputKind::Records;
    std::string lines;
    // The printed form is the reference: the callback below rebuilds the same lines from the raw
    // records.
    const api::Result printed = api::convertMemory(bytesOf(bytes), lines, options);
    ASSERT_TRUE(printed);

    // Keeps only a view of bytes, which is a named string and so lives as long as the source.
    qvsdm::io::MemorySource source(bytesOf(bytes));
    std::string rebuilt;
    uint64_t seen = 0;
    const api::Result called = api::convertToRecords(
        source,
        [&](int16_t type, std::span<const uint8_t> payload) {
            ++seen;
            const api::DescribedRecord record = api::describeRecord(type, payload);
            EXPECT_EQ(record.json.front(), '{');
            // Enough for any int16_t: "%5d " gives at most six characters and a space, as for
            // -32768, and then the terminator.
            char number[16];
            std::snprintf(number, sizeof number, "%5d ", type);
            // One line is the type right-aligned in five columns, the name, and the text after a
            // space if there is one. Type 100 gives "  100 Text " and then its text; a record
            // without text must not leave a trailing space.
            rebuilt += number + record.name + (record.text.empty() ? "" : " " + record.text) + "\n";
            return true;
        },
        options);
    ASSERT_TRUE(called);
    // The callback runs once for each record counted in the result, and the count is the same as
    // when the records are printed.
    EXPECT_EQ(seen, called.records);
    EXPECT_EQ(called.records, printed.records);
    EXPECT_EQ(rebuilt, lines);
    EXPECT_NE(lines.find("  100 Text \""), std::string::npos);

    // A callback that refuses stops the conversion.
    qvsdm::io::MemorySource again(bytesOf(bytes));
    // Takes a fresh source, as the first one has been read to its end. The callback stands in the
    // place of an output, so its refusal is reported as a failed write.
    const api::Result stopped = api::convertToRecords(
        again, [](int16_t, std::span<const uint8_t>) { return false; }, options);
    EXPECT_EQ(stopped.status, api::Status::WriteFailed);
}

// One failing conversion: message is a part of the expected text, not the whole of it, and
// engineStatus is 0 where the input is refused by its content and negative where the font map
// fails.
struct FailureCase {
    const char *name;
    std::string input;
    std::string fontMap;
    api::Status status;
    const char *message;
    int engineStatus;
};

TEST_F(ConversionApi, FailuresSayWhatAndWhere) {
    const std::vector<FailureCase> cases = {
        {"plain text", "just some words\n", "", api::Status::UnsupportedInput,
         "the input is neither RTF nor DOCX: it is plain text", 0},
        {"empty", "", "", api::Status::UnsupportedInput, "the input is neither RTF nor DOCX: it is empty", 0},
        {"a brace but no rtf", "{hello}", "", api::Status::UnsupportedInput, "", 0},
        {"missing font map", "{\\rtf1 Hello}", (work / "missing.fontmap").string(),
         api::Status::FontMapFailed, "cannot be opened", -43},
        {"not a font map", "{\\rtf1 Hello}", QVSDM_RTF_FIXTURES "/basic-text.rtf",
         api::Status::FontMapFailed, "not a font map", -1012},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        api::Options options;
        options.fontMapPath = c.fontMap;
        std::string output;
        const api::Result result = api::convertMemory(bytesOf(c.input), output, options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(result.message.empty());
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        // Compared in each case, so a refusal by content must leave it at 0 and not carry a stray
        // engine code.
        EXPECT_EQ(result.engineStatus, c.engineStatus);
    }
    api::Options options;
    StringSink sink;
    // The folder is new and nothing has written none.rtf, so opening fails before any content is
    // looked at; the message carries the system's own reason.
    const api::Result missing = api::convert((work / "none.rtf").string(), sink, options);
    EXPECT_EQ(missing.status, api::Status::CannotOpenInput);
    EXPECT_NE(missing.message.find("No such file"), std::string::npos) << missing.message;
}

TEST_F(ConversionApi, AFailedFileOutputLeavesTheOldOneAndNoTemporaryFile) {
    const fs::path output = work / "page.html";
    { std::ofstream(output) << "old page"; }
    const fs::path input = fs::path(QVSDM_CONVERT_INPUTS) / "not_rtf.txt";
    const api::Result result = api::convertFile(input.string(), output.string());
    EXPECT_EQ(result.status, api::Status::UnsupportedInput);
    EXPECT_EQ(readFile(output), "old page");
    // Counts the entries of the work folder: only page.html may be there. A temporary file left by
    // the failed conversion would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
    // The input itself is never the output.
    const api::Result same = api::convertFile(output.string(), output.string());
    // The status shows that the paths were the reason: page.html holds "old page", which as mere
    // content would have been refused as UnsupportedInput.
    EXPECT_EQ(same.status, api::Status::InvalidArgument);
}

TEST_F(ConversionApi, GzipInputIsExpanded) {
    api::Options options;
    options.output = api::OutputKind::Text;
    StringSink plain, compressed;
    ASSERT_TRUE(api::convert(QVSDM_CONVERT_INPUTS "/good.rtf", plain, options));
    ASSERT_TRUE(api::convert(QVSDM_CONVERT_INPUTS "/good.rtf.gz", compressed, options));
    EXPECT_EQ(compressed.text, plain.text);
    StringSink cut;
    // A compressed stream that stops too soon must come out as a read failure and not pass as a
    // shorter document.
    EXPECT_EQ(api::convert(QVSDM_CONVERT_INPUTS "/cut.rtf.gz", cut, options).status,
              api::Status::ReadFailed);
    StringSink text;
    // The kind is judged from the expanded bytes, and the message names both the compression and
    // what was found inside.
    const api::Result notRtf = api::convert(QVSDM_CONVERT_INPUTS "/text.txt.gz", text, options);
    EXPECT_EQ(notRtf.status, api::Status::UnsupportedInput);
    EXPECT_NE(notRtf.message.find("gzip-compressed plain text"), std::string::npos) << notRtf.message;
}

TEST_F(ConversionApi, PicturesInlineInAFolderOrLeftOutOverTheLimit) {
    const std::string document = QVSDM_CONVERT_INPUTS "/picture.rtf";
    StringSink inlined;
    // Without options the output is an HTML page, and with no image folder the picture is written
    // into the page itself as base64.
    ASSERT_TRUE(api::convert(document, inlined));
    EXPECT_NE(inlined.text.find("src=\"data:image/png;base64,"), std::string::npos);

    api::Options options;
    options.imageDir = (work / "images").string();
    const fs::path page = work / "page.html";
    ASSERT_TRUE(api::convertFile(document, page.string(), options));
    std::vector<fs::path> pictures;
    for (const auto &entry : fs::directory_iterator(work / "images")) pictures.push_back(entry.path());
    // ASSERT and not EXPECT, because pictures[0] is read next and must exist.
    ASSERT_EQ(pictures.size(), 1u);
    // The link is relative to the page: the images folder lies beside page.html, so src begins
    // with "images/" and not with the absolute path given in the options.
    EXPECT_NE(readFile(page).find("src=\"images/" + pictures[0].filename().string() + "\""),
              std::string::npos);

    api::Options limited;
    limited.maxPictureBytes = 10;
    StringSink without;
    const api::Result result = api::convert(document, without, limited);
    // Leaving a picture out is no failure: the conversion succeeds, and lostContent and the
    // warning tell of the loss.
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.lostContent);
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_TRUE(result.warnings[0].lostContent);
    EXPECT_GT(result.warnings[0].offset, 0u);
    EXPECT_EQ(without.text.find("<img"), std::string::npos);
}

TEST_F(ConversionApi, WarningsBeyondTheLimitAreCounted) {
    std::string document = "{\\rtf1 ";
    // Each picture is 16 hex digits, so 8 bytes, well over the limit of 2 set below. Each of the
    // twenty is left out and gives one warning.
    for (int i = 0; i < 20; ++i) document += "{\\pict\\pngblip 89504e470d0a1a0a}";
    document += "}";
    api::Options options;
    options.maxPictureBytes = 2;
    options.maxWarnings = 3;
    std::string page;
    const api::Result result = api::convertMemory(bytesOf(document), page, options);
    ASSERT_TRUE(result);
    // maxWarnings limits only the list that is kept. The count goes on, so a caller can tell that
    // 17 more warnings were raised than it can read.
    EXPECT_EQ(result.warnings.size(), 3u);
    EXPECT_EQ(result.warningCount, 20u);
}

TEST_F(ConversionApi, BatchNamesAreTheToolsNames) {
    EXPECT_EQ(api::batchOutputName("letters/memo.rtf", api::OutputKind::Html), "memo.html");
    EXPECT_EQ(api::batchOutputName("letters/memo.rtf.gz", api::OutputKind::Text), "memo.txt");
    // The extensions are matched without regard to case, and only the known ones go: .GZ, then
    // .RTF, which leaves b.c and its inner dot.
    EXPECT_EQ(api::batchOutputName("/a/b.c.RTF.GZ", api::OutputKind::Records), "b.c.records");
}

TEST_F(ConversionApi, TheDefaultFontMapIsFoundBesideTheLibrary) {
    const std::string found = api::defaultFontMapPath();
    ASSERT_FALSE(found.empty());
    // Compares the contents and not the paths, as the map beside the library may be a copy of the
    // one the tests know.
    EXPECT_EQ(readFile(found), readFile(QVSDM_TEST_FONTMAP));
}

#ifdef QVSDM_DOCX_FIXTURES
// A DOCX package is told from its content, from a file, from memory and
// from a stream that cannot seek, and gives the same page each way.
TEST_F(ConversionApi, DocxIsReadFromAFileMemoryOrAStream) {
    const std::string path = QVSDM_DOCX_FIXTURES "/basic-text.docx";
    const std::string bytes = readFile(path);
    ASSERT_FALSE(bytes.empty());
    for (const api::OutputKind output : {api::OutputKind::Text, api::OutputKind::Html}) {
        api::Options options;
        options.output = output;
        StringSink fromFile;
        const api::Result file = api::convert(path, fromFile, options);
        ASSERT_TRUE(file) << file.message;
        EXPECT_GT(file.records, 0u);
        // The input size is that of the whole package. The trickling source must give the same
        // number below, though its length is not known beforehand.
        EXPECT_EQ(file.inputBytes, bytes.size());
        std::string fromMemory;
        const api::Result memory = api::convertMemory(bytesOf(bytes), fromMemory, options);
        ASSERT_TRUE(memory) << memory.message;
        TrickleSource trickle(bytes);
        StringSink fromStream;
        const api::Result stream = api::convert(trickle, fromStream, options);
        ASSERT_TRUE(stream) << stream.message;
        EXPECT_EQ(stream.inputBytes, bytes.size());
        if (output == api::OutputKind::Text) {
            EXPECT_NE(fromFile.text.find("Hello, bold and italic double"), std::string::npos)
                << fromFile.text;
            // Plain text carries no title, so the file's output can be compared whole here. For
            // HTML only a fragment is looked for, as the titles differ.
            EXPECT_EQ(fromMemory, fromFile.text);
        } else {
            // The file's page is titled after the file; the others are not.
            EXPECT_NE(fromFile.text.find("font-weight:bold\">bold</span>"), std::string::npos) << fromFile.text;
            EXPECT_NE(fromMemory.find("font-weight:bold\">bold</span>"), std::string::npos);
        }
        // Neither memory nor a stream has a file name to make a title of, so these two agree in
        // full for both kinds.
        EXPECT_EQ(fromStream.text, fromMemory);
    }
    // On a pass the caller gives, and to a file.
    SdmPass *pass = sdmPassCreate();
    ASSERT_NE(pass, nullptr);
    api::Options onPass;
    onPass.output = api::OutputKind::Text;
    onPass.pass = pass;
    const api::Result written = api::convertFile(path, (work / "out.txt").string(), onPass);
    sdmPassDestroy(pass);
    ASSERT_TRUE(written) << written.message;
    EXPECT_NE(readFile(work / "out.txt").find("after page"), std::string::npos);
}

// GIF and SVG pictures of a DOCX go into the image folder as files of
// their kind: the GIF as it is, the SVG cleaned.
TEST_F(ConversionApi, DocxPicturesIntoAFolder) {
    api::Options options;
    options.imageDir = (work / "pictures").string();
    const api::Result result =
        api::convertFile(QVSDM_DOCX_FIXTURES "/picture-kinds.docx", (work / "page.html").string(), options);
    ASSERT_TRUE(result) << result.message;
    std::vector<std::string> gifs, svgs;
    for (const auto &entry : fs::directory_iterator(work / "pictures")) {
        // Sorted by extension because the order of a directory listing is not specified.
        if (entry.path().extension() == ".gif") gifs.push_back(readFile(entry.path()));
        if (entry.path().extension() == ".svg") svgs.push_back(readFile(entry.path()));
    }
    ASSERT_EQ(gifs.size(), 1u);
    EXPECT_EQ(gifs[0].substr(0, 6), "GIF89a");
    ASSERT_EQ(svgs.size(), 2u);
    // Looks for the bare word, so an element, its closing tag or a script link in an attribute
    // would each be caught.
    for (const std::string &svg : svgs) EXPECT_EQ(svg.find("script"), std::string::npos) << svg;
    const std::string page = readFile(work / "page.html");
    EXPECT_NE(page.find("src=\"pictures/img-"), std::string::npos) << page;
}

// One conversion with a forced or detected reader; a row with status Ok looks for its words in the
// warnings, any other row in the failure message.
struct DocxCase {
    const char *name;
    std::string path;
    api::InputKind input;
    api::Status status;
    const char *message; // in the failure's message, or in a warning's
};

// The reader a conversion takes can be forced; the DOCX reader's warnings
// name the part, line and column, and its failures map to the statuses.
TEST_F(ConversionApi, DocxForcingWarningsAndFailures) {
    const std::string fixtures = QVSDM_DOCX_FIXTURES;
    const std::vector<DocxCase> cases = {
        {"an RTF file read as DOCX", QVSDM_CONVERT_INPUTS "/good.rtf", api::InputKind::Docx,
         api::Status::UnsupportedInput, ""},
        {"a DOCX read as RTF", fixtures + "/basic-text.docx", api::InputKind::Rtf,
         api::Status::UnsupportedInput, ""},
        {"a DOCX named as one", fixtures + "/basic-text.docx", api::InputKind::Docx,
         api::Status::Ok, ""},
        {"malformed XML", fixtures + "/bad-xml.docx", api::InputKind::Auto, api::Status::Ok,
         "word/document.xml:4:24: the main part's XML is malformed"},
        {"a missing part", fixtures + "/bad-missing-parts.docx", api::InputKind::Auto,
         api::Status::Ok, "word/styles.xml:0:0: the styles part is missing"},
        {"a damaged archive", fixtures + "/bad-truncated.docx", api::InputKind::Docx,
         api::Status::ReaderFailed, "damaged"},
        {"a zip bomb", fixtures + "/bad-zip-bomb.docx", api::InputKind::Auto,
         api::Status::ReaderFailed, "word/document.xml: the main part cannot be read"},
    };
    for (const DocxCase &c : cases) {
        SCOPED_TRACE(c.name);
        api::Options options;
        options.output = api::OutputKind::Text;
        // Auto lets the content decide. With Docx or Rtf forced, content of the other kind is
        // refused and not handed to the reader that would fit.
        options.input = c.input;
        StringSink sink;
        const api::Result result = api::convert(c.path, sink, options);
        EXPECT_EQ(result.status, c.status) << result.message;
        // Damage inside a part, or a missing part, still counts as success: the message stays
        // empty and the trouble is told in the warnings. A package that cannot be read at all ends
        // in ReaderFailed.
        if (c.status == api::Status::Ok) {
            EXPECT_TRUE(result.message.empty());
            if (*c.message) {
                // Searches the whole list, as other warnings may come before the expected one.
                bool found = false;
                for (const api::Warning &warning : result.warnings)
                    if (warning.message.find(c.message) != std::string::npos) found = true;
                EXPECT_TRUE(found) << c.message;
                EXPECT_GT(result.warningCount, 0u);
            }
        } else {
            EXPECT_FALSE(result.message.empty());
            EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        }
    }
}
#endif

TEST_F(ConversionApi, TheCInterface) {
    // The C test writes its picture.html into this fixture's work folder, so TearDown removes it
    // as well.
    const char *failure = qvsdmCInterfaceCheck(QVSDM_CONVERT_INPUTS, work.c_str());
    // The streamed message is evaluated only when the check fails, so a null pointer is never
    // printed.
    EXPECT_EQ(failure, nullptr) << failure;
}

} // namespace
