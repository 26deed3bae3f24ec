// The plain-text writer's notes when they are many: megabytes of them pass
// through the spilling store and come back whole and in order, and a store
// that cannot spill fails the output instead of cutting the notes.
#include "common/record_convention.h"
#include "text/text_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace qvsdm::text {
namespace {

namespace cv = qvsdm::convention;

// Accepts every write, so a false result in these tests comes from the writer and not from its
// output.
class StringSink final : public io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

class Feeder {
public:
    explicit Feeder(TextWriter &writer) : writer_(writer) {}
    template <typename T> void record(int16_t type, const T &value) {
        // The &= still calls consume after a refusal and keeps ok_ false from then on, so one
        // check at the end covers the whole feed.
        ok_ &= writer_.consume(type, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(&value),
                                                              sizeof value));
    }
    void text(std::string_view bytes) {
        // Cuts the text into records of at most 256 bytes: a note's 2001 bytes become seven full
        // records and one of 209.
        for (size_t at = 0; at < bytes.size(); at += 256) {
            std::string_view piece = bytes.substr(at, 256);
            ok_ &= writer_.consume(sdOutText, std::span<const uint8_t>(
                                                  reinterpret_cast<const uint8_t *>(piece.data()), piece.size()));
        }
    }
    void event(int16_t kind, int32_t a = 0, std::string_view text = {}) {
        cv::StructureEvent e{};
        e.kind = kind;
        e.a = a;
        // The copy stops one byte short of the field, and the zeroed event supplies the
        // terminator.
        if (!text.empty()) std::memcpy(e.text, text.data(), std::min(text.size(), sizeof e.text - 1));
        record(sdOutPass1200, e);
    }
    void group(int16_t type, int16_t kind) { record(type, kind); }
    void paragraph(std::string_view content) {
        group(sdOutGroupBegin, sdGroupParagraph);
        SdParaFormat format{};
        format.word206 = 1000;
        record(sdOutParaFormat, format);
        text(content);
        group(sdOutGroupEnd, sdGroupParagraph);
    }
    // A body paragraph "tN" with note N of the given text; the note's text
    // ends in a link whose target the text writer adds to the line.
    void withNote(int n, std::string_view noteText) {
        group(sdOutGroupBegin, sdGroupParagraph);
        text("t");
        event(cv::kEventNoteBegin, 1);
        group(sdOutGroupBegin, cv::kGroupNote);
        group(sdOutGroupBegin, sdGroupParagraph);
        // The number leads the note's own text, so two notes that changed places would show in the
        // comparison.
        text(std::to_string(n) + std::string(noteText));
        event(cv::kEventLinkBegin, 0, "http://x.test/");
        text("link ");
        event(cv::kEventLinkEnd);
        group(sdOutGroupEnd, sdGroupParagraph);
        group(sdOutGroupEnd, cv::kGroupNote);
        event(cv::kEventNoteEnd);
        group(sdOutGroupEnd, sdGroupParagraph);
    }
    bool ok() const { return ok_; }

private:
    TextWriter &writer_;
    bool ok_ = true;
};

TEST(TextNotes, MegabytesOfNotesComeBackWholeAndInOrder) {
    constexpr int kNotes = 4000;
    // Each note comes to about 2030 bytes with its mark and link, so 4000 of them make some 8 MB.
    const std::string noteText(2000, 'n');
    StringSink sink;
    TextWriter writer(sink);
    Feeder feed(writer);
    std::string expectedBody, expectedNotes;
    for (int i = 1; i <= kNotes; ++i) {
        feed.withNote(i, noteText);
        expectedBody += "t[" + std::to_string(i) + "]\n";
        expectedNotes += "[" + std::to_string(i) + "] " + std::to_string(i) + noteText +
                         "link <http://x.test/>\n";
    }
    ASSERT_TRUE(feed.ok());
    ASSERT_TRUE(writer.finish());
    // The extra 1 is the empty line between body and notes. Comparing sizes first gives a short
    // message when something was cut.
    ASSERT_EQ(sink.text.size(), expectedBody.size() + 1 + expectedNotes.size());
    // A plain equality inside EXPECT_TRUE keeps a failure from printing both texts, megabytes
    // each.
    EXPECT_TRUE(sink.text == expectedBody + "\n" + expectedNotes);
}

TEST(TextNotes, NoRoomForTheNotesFailsTheOutput) {
    const char *old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer getenv returned; afterwards the old
    // pointer is only tested for null.
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/nonexistent/qvsdm-no-such-folder", 1);
    StringSink sink;
    bool ok;
    {
        // The writer lives in its own scope, so it is created, used and destroyed while TMPDIR
        // names the missing folder.
        TextWriter writer(sink);
        Feeder feed(writer);
        for (int i = 1; i <= 3000; ++i) feed.withNote(i, std::string(2000, 'n'));
        // The failure may surface while the notes are fed or only in finish; either one makes ok
        // false.
        ok = feed.ok() && writer.finish();
    }
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_FALSE(ok);
}

} // namespace
} // namespace qvsdm::text
