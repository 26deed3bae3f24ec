// The structure layer fed records directly (no engine): the decoding a
// writer relies on where the record stream is awkward.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "structure/dump_handler.h"
#include "structure/structure.h"

namespace {

namespace cv = qvsdm::convention;
namespace st = qvsdm::structure;

class StringSink final : public qvsdm::io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

// Output records, as the engine hands them out.
class Stream {
public:
    Stream &group(int16_t type, int16_t kind) { return raw(type, &kind, sizeof kind); }
    Stream &paragraphBegin() {
        group(sdOutGroupBegin, sdGroupParagraph);
        SdParaFormat format{};
        format.word206 = 1000;
        raw(sdOutPreStyleParaFormat, &format, sizeof format);
        return raw(sdOutParaFormat, &format, sizeof format);
    }
    Stream &paragraphEnd() { return group(sdOutGroupEnd, sdGroupParagraph); }
    Stream &text(std::string_view bytes) { return raw(sdOutText, bytes.data(), bytes.size()); }
    Stream &charFormat(uint32_t bits) {
        SdCharFormat format{};
        format.word103 = 240;
        format.attributeBits = bits;
        format.colour113 = cv::kNoBackground;
        return raw(sdOutCharFormat, &format, sizeof format);
    }
    Stream &event(int16_t kind, int16_t depth = 0) {
        cv::StructureEvent e{};
        e.kind = kind;
        e.depth = depth;
        return raw(sdOutPass1200, &e, sizeof e);
    }
    Stream &raw(int16_t type, const void *data, size_t size) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        records_.push_back({type, std::vector<uint8_t>(bytes, bytes + size)});
        return *this;
    }

    // The events, one a line, without the document's begin and end.
    std::string decode() const {
        StringSink sink;
        st::DumpHandler dump(sink);
        st::StructureReader reader(dump, false);
        for (const auto &[type, payload] : records_) reader.consume(type, payload);
        reader.finish();
        std::string out;
        size_t at = sink.text.find('\n') + 1; // the document-begin line
        while (at < sink.text.size()) {
            const size_t end = sink.text.find('\n', at);
            std::string line = sink.text.substr(at, end - at);
            at = end + 1;
            if (line == "document-end") break;
            out += line.substr(line.find_first_not_of(' ')) + '\n';
        }
        return out;
    }

private:
    std::vector<std::pair<int16_t, std::vector<uint8_t>>> records_;
};

// A text record may end inside a character: the run comes whole.
TEST(StructureReader, TextSplitInsideACharacterIsJoined) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"; // a é € 😀 z
    for (size_t split = 1; split < text.size(); ++split) {
        Stream stream;
        stream.paragraphBegin().text(text.substr(0, split)).text(text.substr(split)).paragraphEnd();
        EXPECT_EQ(stream.decode(), "paragraph\ntext \"" + text + "\" [font 0 size 240]\nparagraph-end\n")
            << "split after byte " << split;
    }
}

// Runs part where the format changes; tabs and line breaks come on their own.
TEST(StructureReader, RunsPartAtFormatChangesAndControls) {
    Stream stream;
    stream.paragraphBegin().text("one ").charFormat(cv::kBold).text("two\tthree\x0B" "four").paragraphEnd();
    EXPECT_EQ(stream.decode(),
              "paragraph\n"
              "text \"one \" [font 0 size 240]\n"
              "text \"two\" [bold font 0 size 240]\n"
              "tab\n"
              "text \"three\" [bold font 0 size 240]\n"
              "line-break\n"
              "text \"four\" [bold font 0 size 240]\n"
              "paragraph-end\n");
}

// The engine re-writes nothing at a group end: the layer restores the
// format the group began with.
TEST(StructureReader, GroupEndRestoresTheCharacterFormat) {
    Stream stream;
    stream.paragraphBegin().charFormat(cv::kItalic).text("a");
    stream.group(sdOutGroupBegin, cv::kGroupNote).charFormat(cv::kBold).text("b");
    stream.group(sdOutGroupEnd, cv::kGroupNote).text("c").paragraphEnd();
    EXPECT_EQ(stream.decode(),
              "paragraph\n"
              "text \"a\" [italic font 0 size 240]\n"
              "text \"b\" [bold font 0 size 240]\n"
              "text \"c\" [italic font 0 size 240]\n"
              "paragraph-end\n");
}

// Tables whose events are missing still come balanced.
TEST(StructureReader, UnbalancedTablesAreClosed) {
    struct Case {
        const char *name;
        void (*build)(Stream &);
        const char *expected;
    };
    const Case cases[] = {
        {"an empty cell and no row end",
         [](Stream &s) { s.event(cv::kEventTableBegin, 1).event(cv::kEventCellEnd, 1).event(cv::kEventTableEnd, 1); },
         "table-begin 1\nrow-begin cells 0\ncell 0 width 0\ncell-end\nrow-end cells 0\ntable-end 1\n"},
        {"no table end before a body paragraph",
         [](Stream &s) {
             s.event(cv::kEventTableBegin, 1).event(cv::kEventCellEnd, 1);
             s.paragraphBegin().text("after").paragraphEnd();
         },
         "table-begin 1\nrow-begin cells 0\ncell 0 width 0\ncell-end\nrow-end cells 0\ntable-end 1\n"
         "paragraph\ntext \"after\" [font 0 size 240]\nparagraph-end\n"},
        {"the document ends inside a table",
         [](Stream &s) { s.event(cv::kEventTableBegin, 1).event(cv::kEventTableBegin, 2); },
         "table-begin 1\nrow-begin cells 0\ncell 0 width 0\ntable-begin 2\ntable-end 2\ncell-end\n"
         "row-end cells 0\ntable-end 1\n"},
    };
    for (const Case &c : cases) {
        Stream stream;
        c.build(stream);
        EXPECT_EQ(stream.decode(), c.expected) << c.name;
    }
}

} // namespace
