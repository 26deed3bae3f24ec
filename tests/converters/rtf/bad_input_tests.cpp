// Input that is broken, hostile or merely unusual: the conversion ends with
// a clear status, warns where content may be lost, and never crashes,
// hangs or grows without bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "reader_harness.h"

namespace qvsdm::rtf::testing {
namespace {

bool anyWarningHas(const RunResult &result, std::string_view part) {
    return std::any_of(result.warnings.begin(), result.warnings.end(),
                       [&](const Diagnostic &d) { return d.message.find(part) != std::string::npos; });
}

std::string repeated(std::string_view piece, size_t times) {
    std::string all;
    all.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) all += piece;
    return all;
}

struct BadInputCase {
    const char *name;
    std::function<std::string()> input;
    int status;              // what the conversion ends with
    const char *warning;     // a part of some warning, or nullptr for none expected
    const char *text;        // text that must come through, or nullptr
};

std::string garbage() {
    std::string bytes = "{\\rtf1 ";
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(seed >> 24));
    }
    return bytes;
}

const BadInputCase kBadInputs[] = {
    {"ExtraClosingBrace", [] { return std::string("{\\rtf1 a}} b}"); }, 0, "after the document's closing brace",
     "a"},
    {"ExtraClosingBraceInAFragment", [] { return std::string("{\\pard a}} b}"); }, 0, "without its", "a b"},
    {"MissingClosingBraces", [] { return std::string("{\\rtf1 {\\b {\\i a"); }, 0, "unclosed", "a"},
    {"BinaryGarbage", garbage, 0, nullptr, nullptr},
    {"HugeNumbers",
     [] {
         return std::string("{\\rtf1 \\fs99999999999999999999999 a\\li-9999999999999999 "
                            "\\u99999999999 b\\cf99999999999 c\\uc99999999999 d\\par}");
     },
     0, nullptr, "a"},
    {"BinBeyondTheEnd", [] { return std::string("{\\rtf1 a\\bin1000000 xyz"); }, 0, "\\bin runs past", "a"},
    {"PictureBinBeyondTheEnd", [] { return std::string("{\\rtf1 {\\pict\\pngblip\\bin900 abc"); }, 0,
     "\\bin runs past", nullptr},
    {"MillionNestedGroups",
     [] { return "{\\rtf1 " + repeated("{", 1000000) + "deep" + repeated("}", 1000000) + "}"; }, 0,
     nullptr, "deep"},
    {"MillionNestedGroupsUnclosed", [] { return "{\\rtf1 " + repeated("{", 1000000) + "deep"; }, 0,
     "unclosed", "deep"},
    {"NestedFormattingBeyondTheSavedLimit",
     [] { return "{\\rtf1 " + repeated("{\\b", 150000) + " x" + repeated("}", 150000) + "}"; }, 0,
     "nested groups change formatting", "x"},
    {"NotRtf", [] { return std::string("hello, world"); }, RtfReader::kNotRtf, nullptr, nullptr},
    {"Empty", [] { return std::string(); }, RtfReader::kNotRtf, nullptr, nullptr},
    {"TooShortForTheSignature", [] { return std::string("{\\rt"); }, RtfReader::kNotRtf, nullptr, nullptr},
    {"BraceAndTextIsNoRtf", [] { return std::string("{hello} \\par"); }, RtfReader::kNotRtf, nullptr, nullptr},
    {"ControlWordCutOffAtTheEnd", [] { return std::string("{\\pard"); }, RtfReader::kNotRtf, nullptr,
     nullptr},
    // A fragment without the header, as programs emit parts of documents:
    // read on through its groups, one after another.
    {"FragmentWithoutHeader", [] { return std::string("{\\pard \\b x\\par}\n{\\pard y\\par}"); }, 0,
     nullptr, "y"},
    {"ByteOrderMarkAndWhitespace", [] { return std::string("\xEF\xBB\xBF \r\n\t{\\rtf1 ok}"); }, 0,
     nullptr, "ok"},
    {"BadHexEscapes", [] { return std::string("{\\rtf1 a\\'zzb\\'4"); }, 0, "hex", "a"},
    {"BackslashAtTheEnd", [] { return std::string("{\\rtf1 a\\"); }, 0, nullptr, "a"},
    {"NotesNestedBeyondTheEngine",
     [] { return "{\\rtf1 x" + repeated("{\\footnote y", 20) + repeated("}", 20) + "}"; }, 0,
     "too deep", "x"},
    {"NotesNestedAMillionDeep",
     [] { return "{\\rtf1 x" + repeated("{\\footnote y", 1000000) + repeated("}", 1000000) + "}"; }, 0,
     "nested more than 1000 deep", "x"},
    {"CellsBeyondTheLimit",
     [] { return "{\\rtf1 \\trowd" + repeated("\\cellx100", 80) + "\\intbl a\\cell\\row}"; }, 0,
     "66 cells", "a"},
    {"TablesNestedBeyondTheLimit", [] { return std::string("{\\rtf1 \\intbl\\itap40 a\\nestcell\\par}"); },
     0, "nest deeper", "a"},
    {"LoneSurrogates", [] { return std::string("{\\rtf1\\uc0 \\u-8704 a\\u-10179 b}"); }, 0, nullptr,
     "\xEF\xBF\xBD" "a\xEF\xBF\xBD" "b"},
};

// A document ends with its root group; a headerless fragment reads on.
TEST(DocumentEnd, InputAfterTheRootGroupIsNoContent) {
    struct Case {
        const char *name;
        std::string input;
        const char *kept;
        const char *dropped; // nullptr: nothing is
        bool warned;
    };
    const Case cases[] = {
        {"a second document", "{\\rtf1 first}\r\nText2:\r\n{\\rtf1 second}", "first", "second", true},
        {"padding", "{\\rtf1 first}\r\n" + std::string(2, '\0') + " ", "first", nullptr, false},
        {"a fragment's groups", "{\\pard first\\par}\n{\\pard second\\par}", "second", nullptr, false},
    };
    for (const Case &c : cases) {
        const RunResult result = runReader(c.input);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_NE(result.text.find("first"), std::string::npos) << c.name;
        EXPECT_NE(result.text.find(c.kept), std::string::npos) << c.name;
        if (c.dropped != nullptr) {
            EXPECT_EQ(result.text.find(c.dropped), std::string::npos) << c.name;
        }
        EXPECT_EQ(anyWarningHas(result, "after the document's closing brace"), c.warned) << c.name;
    }
}

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const BadInputCase &c, std::ostream *out) { *out << c.name; }

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, EndsCleanly) {
    const BadInputCase &c = GetParam();
    const RunResult result = runReader(c.input());
    EXPECT_EQ(result.status, c.status) << result.error.message;
    if (c.status != 0) {
        EXPECT_FALSE(result.error.message.empty());
    }
    if (c.warning != nullptr) {
        EXPECT_TRUE(anyWarningHas(result, c.warning)) << c.warning;
    }
    if (c.text != nullptr) {
        EXPECT_NE(result.text.find(c.text), std::string::npos) << result.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInputCase> &param) {
                             return std::string(param.param.name);
                         });

// A fixture cut off at every offset still converts: whatever came before
// the cut comes through, and nothing crashes or fails.
class CutOff : public ::testing::TestWithParam<const char *> {};

TEST_P(CutOff, EveryPrefixConverts) {
    const std::string rtf =
        readFile((std::filesystem::path(QVSDM_RTF_FIXTURES) / GetParam()).string());
    ASSERT_FALSE(rtf.empty());
    for (size_t length = 0; length <= rtf.size(); ++length) {
        RunOptions options;
        options.keepLines = false;
        const RunResult result = runReader(std::string_view(rtf).substr(0, length), options);
        const int expected = length < 5 ? RtfReader::kNotRtf : 0;
        ASSERT_EQ(result.status, expected) << "cut at " << length << ": " << result.error.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutOff,
                         ::testing::Values("tables.rtf", "notes.rtf", "pictures.rtf", "fields.rtf",
                                           "styles.rtf", "lists.rtf", "text-boxes.rtf"),
                         [](const ::testing::TestParamInfo<const char *> &param) {
                             std::string name = param.param;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

class FailingSource final : public io::ByteSource {
public:
    explicit FailingSource(std::string start) : start_(std::move(start)) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        if (given_ || start_.empty()) return -1;
        given_ = true;
        const size_t n = std::min(buffer.size(), start_.size());
        std::copy_n(start_.begin(), n, buffer.begin());
        return static_cast<std::ptrdiff_t>(n);
    }
private:
    std::string start_;
    bool given_ = false;
};

TEST(ReadErrors, FailAtOnceAndMidway) {
    for (const char *start : {"", "{\\rtf1 some text\\par more"}) {
        FailingSource source(start);
        RunOptions options;
        options.source = &source;
        const RunResult result = runReader({}, options);
        EXPECT_EQ(result.status, RtfReader::kReadFailed) << start;
        EXPECT_NE(result.error.message.find("read"), std::string::npos) << result.error.message;
    }
}

// Whatever the refill budget, the same records come out: paragraphs are
// never split across refills, so their final formats stay at their start.
TEST(RefillBudget, OutputDoesNotDependOnIt) {
    for (const auto &entry : std::filesystem::directory_iterator(QVSDM_RTF_FIXTURES)) {
        if (entry.path().extension() != ".rtf") continue;
        const std::string rtf = readFile(entry.path().string());
        const RunResult whole = runReader(rtf);
        for (size_t budget : {size_t{1}, size_t{300}}) {
            RunOptions options;
            options.refillBudget = budget;
            const RunResult pieces = runReader(rtf, options);
            EXPECT_EQ(pieces.status, whole.status) << entry.path() << " with budget " << budget;
            EXPECT_EQ(joinLines(whole.lines), joinLines(pieces.lines))
                << entry.path() << " with budget " << budget;
            if (budget == 1) {
                EXPECT_GT(pieces.refills, whole.refills) << entry.path();
            }
        }
    }
}

// A paragraph without a space to cut at goes on in a second one a little
// past 1 MiB, with its format, joined to the first by the event.
TEST(LongParagraphs, AreCutIntoPartsWithTheirFormat) {
    const std::string rtf = "{\\rtf1\\qc\\b " + repeated("0123456789abcdef", 100000) + "\\par}";
    RunOptions options;
    const RunResult result = runReader(rtf, options);
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.text.size(), 1600000u);
    size_t paragraphs = 0, centred = 0, joins = 0;
    for (const std::string &line : result.lines) {
        if (line.rfind("1 GroupBegin kind=1", 0) == 0) ++paragraphs;
        if (line.rfind("200 ParaFormat", 0) == 0 && line.find("word211=1") != std::string::npos) ++centred;
        if (line.find("event=ParagraphContinues") != std::string::npos) ++joins;
    }
    EXPECT_EQ(paragraphs, 2u);
    EXPECT_EQ(centred, 2u);
    EXPECT_EQ(joins, 1u);
}

struct PictureLimitCase {
    const char *name;
    std::string rtf;
    bool begun;      // a picture begin was put before the limit showed
};

// The limit lies above one object record's worth of data, so hex data
// overruns it only after a first chunk was put.
constexpr size_t kPictureLimit = 40000;

TEST(PictureLimit, LargePicturesAreDropped) {
    const PictureLimitCase cases[] = {
        {"hex", "{\\rtf1 {\\pict\\pngblip " + repeated("ab", 50000) + "}after}", true},
        {"bin", "{\\rtf1 {\\pict\\pngblip\\bin50000 " + std::string(50000, 'x') + "}after}", false},
    };
    for (const PictureLimitCase &c : cases) {
        RunOptions options;
        options.maxPictureBytes = kPictureLimit;
        const RunResult result = runReader(c.rtf, options);
        ASSERT_EQ(result.status, 0) << c.name;
        EXPECT_TRUE(anyWarningHas(result, "dropped")) << c.name;
        EXPECT_TRUE(std::any_of(result.warnings.begin(), result.warnings.end(),
                                [](const Diagnostic &d) { return d.lostContent; }))
            << c.name;
        EXPECT_LE(result.pictureBytes, kPictureLimit) << c.name;
        EXPECT_NE(result.text.find("after"), std::string::npos) << c.name;
        const std::string all = joinLines(result.lines);
        EXPECT_EQ(all.find("PictureBegin") != std::string::npos, c.begun) << c.name;
        if (c.begun) {
            EXPECT_NE(all.find("event=PictureEnd depth=0 a=32000 b=1"), std::string::npos) << c.name;
        }
    }
}

} // namespace
} // namespace qvsdm::rtf::testing

namespace qvsdm::rtf::testing {
namespace {

// Hands out at most `step` bytes per read, so every token, \bin run and
// signature straddles the reader's buffer refills somewhere.
class TrickleSource final : public io::ByteSource {
public:
    TrickleSource(std::string_view bytes, size_t step) : bytes_(bytes), step_(step) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        size_t n = std::min({step_, buffer.size(), bytes_.size() - position_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
        position_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
private:
    std::string_view bytes_;
    size_t step_;
    size_t position_ = 0;
};

TEST(SourceChunking, ReadsOfAnySizeGiveTheSameRecords) {
    for (const auto &entry : std::filesystem::directory_iterator(QVSDM_RTF_FIXTURES)) {
        if (entry.path().extension() != ".rtf") continue;
        const std::string rtf = "\xEF\xBB\xBF " + readFile(entry.path().string());
        const RunResult whole = runReader(rtf);
        for (size_t step : {size_t{1}, size_t{3}, size_t{7}}) {
            TrickleSource source(rtf, step);
            RunOptions options;
            options.source = &source;
            const RunResult pieces = runReader({}, options);
            EXPECT_EQ(pieces.status, whole.status) << entry.path() << " in reads of " << step;
            EXPECT_EQ(joinLines(whole.lines), joinLines(pieces.lines))
                << entry.path() << " in reads of " << step;
        }
    }
}

} // namespace
} // namespace qvsdm::rtf::testing
