// The pass interface: pass objects the host makes, each a pass of its own
// beside the library's one, with the refill callback's user data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "qvsdm_pass.h"
#include "support/engine_harness.h"

namespace sdtest {
namespace {

class PassObjects : public ::testing::Test {
protected:
    void SetUp() override {
        closePass();
        sdFaultReset();
        emptyFontMapPath();
        baselineBlocks_ = sdFaultLiveBlocks();
    }
    void TearDown() override {
        closePass();
        sdFaultReset();
        EXPECT_EQ(sdFaultLiveBlocks(), baselineBlocks_) << "blocks left behind";
    }
    int32_t baselineBlocks_ = 0;
};

// What a refill puts: `paragraphs` paragraphs of `letters` letters, the
// letter naming the document, in the first call; 1 ("done") afterwards.
struct Document {
    SdmPass *pass = nullptr;
    char letter = 'a';
    int paragraphs = 1;
    int letters = 3;
    int calls = 0;
    std::vector<int> arguments; // a, b, c of every call
};

int QVSDM_CALL putDocument(void *userData, int a, int b, int c) {
    auto &document = *static_cast<Document *>(userData);
    document.arguments.insert(document.arguments.end(), {a, b, c});
    if (document.calls++ > 0) return 1;
    char byte[2] = {document.letter, 0};
    for (int p = 0; p < document.paragraphs; ++p) {
        if (sdmPassPut(document.pass, sdInParaBegin, nullptr, nullptr) != 0) return -2;
        for (int i = 0; i < document.letters; ++i)
            if (sdmPassPut(document.pass, sdInText, byte, nullptr) != 0) return -2;
        if (sdmPassPut(document.pass, sdInParaEnd, nullptr, nullptr) != 0) return -2;
    }
    return 0;
}

// Every text byte a pass hands out until the refill says it is done (1).
std::string textOf(SdmPass *pass, Document &document) {
    std::string text;
    std::vector<uint8_t> buffer(32767);
    for (;;) {
        int16_t length = 32767;
        int16_t type = 0;
        const int16_t status = sdmPassGet(pass, buffer.data(), &length, &type, putDocument, &document);
        if (status != 0) {
            EXPECT_EQ(status, 1);
            return text;
        }
        if (type == sdOutText) text.append(reinterpret_cast<const char *>(buffer.data()), length);
    }
}

TEST_F(PassObjects, APassOpensGetsPutsQueriesAndClosesOnItsOwn) {
    SdmPass *pass = sdmPassCreate();
    ASSERT_NE(pass, nullptr);
    const SdOpenRecord record = openRecord(emptyFontMapPath(), 3);
    ASSERT_EQ(sdmPassOpen(pass, &record), 0);
    EXPECT_EQ(sdmPassOpen(pass, &record), sdErrAlreadyOpen);
    EXPECT_EQ(sdmPassQuery(pass, sdQueryOptionFlag, nullptr, nullptr, nullptr), 2);

    Document document{.pass = pass, .letter = 'x', .paragraphs = 2, .letters = 3, .calls = 0, .arguments = {}};
    EXPECT_EQ(textOf(pass, document), "xxxxxx");
    EXPECT_EQ(document.arguments, (std::vector<int>{6, 0, 0, 6, 0, 0}));
    // The library's one pass was never opened.
    EXPECT_EQ(SDMQUERY(sdQueryOptionFlag, nullptr, nullptr, nullptr), sdErrNotOpen);

    EXPECT_EQ(sdmPassClose(pass), 0);
    EXPECT_EQ(sdmPassClose(pass), 0);
    EXPECT_EQ(sdmPassPut(pass, sdInParaBegin, nullptr, nullptr), sdErrNotOpen);
    EXPECT_EQ(sdmPassQuery(pass, sdQueryOptionFlag, nullptr, nullptr, nullptr), sdErrNotOpen);
    int16_t length = 0, type = 0;
    EXPECT_EQ(sdmPassGet(pass, nullptr, &length, &type, nullptr, nullptr), sdErrNotOpen);
    // Opened again, it starts from nothing.
    ASSERT_EQ(sdmPassOpen(pass, &record), 0);
    EXPECT_EQ(sdmPassGet(pass, nullptr, &length, &type, nullptr, nullptr), sdErrDrained);
    sdmPassDestroy(pass);
}

TEST_F(PassObjects, PassesAndTheOnePassKeepTheirOwnRecordsAndErrors) {
    SdmPass *first = sdmPassCreate();
    SdmPass *second = sdmPassCreate();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const SdOpenRecord record = openRecord(emptyFontMapPath());
    ASSERT_EQ(sdmPassOpen(first, &record), 0);
    ASSERT_EQ(sdmPassOpen(second, &record), 0);
    ASSERT_EQ(openPass(), 0);

    // A sticky error in one pass is that pass's alone.
    EXPECT_EQ(sdmPassPut(second, 9999, nullptr, nullptr), sdErrUnknownRecord);
    int16_t length = 0, type = 0;
    EXPECT_EQ(sdmPassGet(second, nullptr, &length, &type, nullptr, nullptr), sdErrUnknownRecord);

    // The refill of one pass reads another and puts into the library's pass.
    Document inner{.pass = first, .letter = 'f', .paragraphs = 1, .letters = 2, .calls = 0, .arguments = {}};
    struct Outer {
        SdmPass *first;
        Document *inner;
        std::string innerText;
    } outer{first, &inner, {}};
    const auto refill = [](void *userData, int, int, int) -> int {
        auto &o = *static_cast<Outer *>(userData);
        if (!o.innerText.empty()) return 1;
        o.innerText = textOf(o.first, *o.inner);
        put(sdInParaBegin);
        putText("one");
        put(sdInParaEnd);
        return 0;
    };
    SdmPass *third = sdmPassCreate();
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(sdmPassOpen(third, &record), 0);
    // The refill put nothing into the pass being read: drained.
    std::vector<uint8_t> buffer(32767);
    length = 32767;
    EXPECT_EQ(sdmPassGet(third, buffer.data(), &length, &type, refill, &outer), sdErrDrained);
    EXPECT_EQ(outer.innerText, "ff");
    std::string oneText;
    for (const Record &r : drain())
        if (r.type == sdOutText) oneText.append(r.payload.begin(), r.payload.end());
    EXPECT_EQ(oneText, "one");

    sdmPassDestroy(first);
    sdmPassDestroy(second);
    sdmPassDestroy(third);
    EXPECT_EQ(closePass(), 0);
}

#ifndef _WIN32
// The spool goes where TMPDIR says (POSIX), so its files can be counted.
TEST_F(PassObjects, DestroyClosesAnOpenPassAndDeletesItsSpool) {
    const std::string directory = scratchDirectory() + "/spool-here";
    std::filesystem::create_directories(directory);
    const char *saved = std::getenv("TMPDIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("TMPDIR", directory.c_str(), 1);

    SdmPass *pass = sdmPassCreate();
    ASSERT_NE(pass, nullptr);
    const SdOpenRecord record = openRecord(emptyFontMapPath());
    ASSERT_EQ(sdmPassOpen(pass, &record), 0);
    // One cycle of some 80 kB: more than the window holds.
    Document document{.pass = pass, .letter = 's', .paragraphs = 400, .letters = 200, .calls = 0, .arguments = {}};
    std::vector<uint8_t> buffer(32767);
    int16_t length = 32767, type = 0;
    ASSERT_EQ(sdmPassGet(pass, buffer.data(), &length, &type, putDocument, &document), 0);
    const auto spoolFiles = [&directory] {
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(directory))
            count += entry.path().filename().string().rfind("$QV", 0) == 0 ? 1 : 0;
        return count;
    };
    EXPECT_EQ(spoolFiles(), 1);
    sdmPassDestroy(pass); // open, mid-cycle
    EXPECT_EQ(spoolFiles(), 0);

    if (saved != nullptr)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
}
#endif

TEST_F(PassObjects, NoPassIsRefused) {
    const SdOpenRecord record = openRecord(emptyFontMapPath());
    int16_t length = 0, type = 0;
    EXPECT_EQ(sdmPassOpen(nullptr, &record), sdErrParam);
    EXPECT_EQ(sdmPassClose(nullptr), sdErrParam);
    EXPECT_EQ(sdmPassPut(nullptr, sdInParaBegin, nullptr, nullptr), sdErrParam);
    EXPECT_EQ(sdmPassGet(nullptr, nullptr, &length, &type, nullptr, nullptr), sdErrParam);
    EXPECT_EQ(sdmPassQuery(nullptr, sdQueryOptionFlag, nullptr, nullptr, nullptr), sdErrParam);
    sdmPassDestroy(nullptr);
    // A pass given no open record opens nothing, as SDMMAIN.
    SdmPass *pass = sdmPassCreate();
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(sdmPassOpen(pass, nullptr), sdErrParam);
    EXPECT_EQ(sdmPassQuery(pass, sdQueryOptionFlag, nullptr, nullptr, nullptr), sdErrNotOpen);
    sdmPassDestroy(pass);
}

} // namespace
} // namespace sdtest
