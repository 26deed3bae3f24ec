// The engine loop the tool and the harnesses share: what it reports when
// the reader, the writer or the font map fails, and that it always leaves
// the engine closed.
#include "convert/engine_pass.h"
#include "qvsdm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvsdm::conversion {
namespace {

// Puts one paragraph of text per refill, for as many refills as given.
struct Paragraphs {
    int left;
    std::string text = "Hello";
    int operator()() {
        if (left-- <= 0) return 1;
        SDMPUT(sdInParaBegin, nullptr, nullptr);
        for (char c : text) {
            const char byte[2] = {c, 0};
            SDMPUT(sdInText, const_cast<char *>(byte), nullptr);
        }
        SDMPUT(sdInParaEnd, nullptr, nullptr);
        return 0;
    }
};

class Recorder final : public RecordConsumer {
public:
    explicit Recorder(size_t failAt = SIZE_MAX, bool finishes = true)
        : failAt_(failAt), finishes_(finishes) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        if (types.size() == failAt_) return false;
        types.push_back(type);
        if (type == sdOutText) text.append(payload.begin(), payload.end());
        return true;
    }
    bool finish() override {
        ++finishCalls;
        return finishes_;
    }
    std::vector<int16_t> types;
    std::string text;
    int finishCalls = 0;

private:
    size_t failAt_;
    bool finishes_;
};

PassOptions withMap() {
    PassOptions options;
    options.fontMapPath = QVSDM_TEST_FONTMAP;
    return options;
}

// The engine is closed after a pass, however it ended: a new open succeeds.
void expectClosed() {
    SdOpenRecord open{};
    open.optionFlags = 1;
    EXPECT_NE(SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr), sdErrAlreadyOpen);
    SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
}

TEST(EnginePass, CompleteDocumentReachesTheWriterAndIsFinished) {
    Recorder writer;
    const PassResult result = runPass(withMap(), Paragraphs{3}, writer);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.openStatus, 0);
    EXPECT_EQ(result.endStatus, 1);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(writer.finishCalls, 1);
    EXPECT_EQ(writer.text, "HelloHelloHello");
    EXPECT_EQ(result.records, writer.types.size());
    EXPECT_EQ(result.refills, 4u);
    EXPECT_EQ(result.bytesSpilled, 0u);
    expectClosed();
}

TEST(EnginePass, FailuresAreReportedAsTheirOwnStatuses) {
    struct Case {
        const char *name;
        size_t failAt;
        bool finishes;
        int status;
        bool writerFailed;
        int finishCalls;
    };
    const Case cases[] = {
        {"the writer refuses a record", 2, true, kWriterFailed, true, 0},
        {"the writer cannot finish", SIZE_MAX, false, kFinishFailed, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder writer(c.failAt, c.finishes);
        const PassResult result = runPass(withMap(), Paragraphs{3}, writer);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.writerFailed, c.writerFailed);
        EXPECT_EQ(writer.finishCalls, c.finishCalls);
        EXPECT_FALSE(result.finished);
        expectClosed();
    }
}

TEST(EnginePass, ReaderFailureAndExceptionEndTheLoop) {
    Recorder failing;
    const PassResult failed = runPass(withMap(), [] { return -30002; }, failing);
    EXPECT_EQ(failed.status, -30002);
    EXPECT_EQ(failing.finishCalls, 0) << "a failed document is not finished unless asked";
    expectClosed();

    Recorder thrown;
    const PassResult threw =
        runPass(withMap(), []() -> int { throw std::runtime_error("no memory left"); }, thrown);
    EXPECT_EQ(threw.status, kReaderThrew);
    EXPECT_EQ(threw.thrown, "no memory left");
    expectClosed();

    PassOptions finishing = withMap();
    finishing.finishAfterFailure = true;
    Recorder asked;
    const PassResult finished = runPass(finishing, [] { return -30002; }, asked);
    EXPECT_EQ(finished.status, -30002) << "finishing does not hide the failure";
    EXPECT_EQ(asked.finishCalls, 1);
}

TEST(EnginePass, FontMapThatDoesNotLoad) {
    PassOptions required;
    required.fontMapPath = "/nonexistent/qvsdm/no.fontmap";
    Recorder unused;
    const PassResult refused = runPass(required, Paragraphs{1}, unused);
    EXPECT_EQ(refused.status, kFontMapFailed);
    EXPECT_EQ(refused.openStatus, sdErrFileNotFound);
    EXPECT_TRUE(unused.types.empty());
    expectClosed();

    // Optional: the pass runs (it does not end with the engine's "not
    // open", as a pass closed after the refusal would).
    PassOptions optional = required;
    optional.fontMap = FontMapUse::Optional;
    Recorder writer;
    const PassResult converted = runPass(optional, Paragraphs{1}, writer);
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.openStatus, sdErrFileNotFound);
    EXPECT_EQ(writer.text, "Hello");
    EXPECT_TRUE(isFontMapStatus(sdErrFontMapFormat));
    EXPECT_FALSE(isFontMapStatus(sdErrNoMemory));
}

TEST(EnginePass, SpilledBytesAreThoseBeyondTheWindowInTheirCycle) {
    // One paragraph (one cycle) of 200 000 characters: what does not fit
    // the window is counted as spilled, headers included; nothing of a
    // small cycle is.
    constexpr uint64_t kText = 200000;
    Paragraphs oneLong{1, std::string(kText, 'x')};
    Recorder writer;
    const PassResult result = runPass(withMap(), oneLong, writer);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(writer.text.size(), kText);
    EXPECT_GE(result.bytesSpilled, kText - kEngineWindowBytes);
    EXPECT_LE(result.bytesSpilled, kText + 4 * result.records);
}

} // namespace
} // namespace qvsdm::conversion
