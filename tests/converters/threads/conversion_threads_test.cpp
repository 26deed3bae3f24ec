// The converter halves on pass objects: many conversions at once, one
// thread and one pass each, write exactly what the same conversions write
// one after another on the library's one pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_io.h"
#include "convert/engine_pass.h"
#include "convert_api/conversion_api.h"
#include "html/html_writer.h"
#include "markdown/markdown_writer.h"
#include "qvsdm_pass.h"
#include "rtf/rtf_reader.h"
#include "text/text_writer.h"

namespace {

namespace fs = std::filesystem;
using qvsdm::conversion::RecordConsumer;

class StringSink final : public qvsdm::io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

template <class Writer>
class Consumer final : public RecordConsumer {
public:
    template <class... Arguments>
    explicit Consumer(Arguments &&...arguments) : writer(std::forward<Arguments>(arguments)...) {}
    bool consume(int16_t type, std::span<const uint8_t> payload) override {
        return writer.consume(type, payload);
    }
    bool finish() override { return writer.finish(); }
    Writer writer;
};

enum class Output { Html, Text, Markdown };

struct Converted {
    int status = 0;
    uint64_t warnings = 0;
    std::string page;
};

// One document through the reader and a writer, on the given pass (null:
// the library's one pass).
Converted convert(const std::string &document, Output output, SdmPass *pass) {
    qvsdm::io::MemorySource source(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t *>(document.data()), document.size()));
    qvsdm::rtf::ReaderOptions readerOptions;
    readerOptions.engine.pass = pass;
    qvsdm::rtf::RtfReader reader(source, std::move(readerOptions));
    StringSink sink;
    std::unique_ptr<RecordConsumer> writer;
    if (output == Output::Html) {
        qvsdm::html::HtmlOptions options;
        options.title = "page";
        options.engine.pass = pass;
        writer = std::make_unique<Consumer<qvsdm::html::HtmlWriter>>(sink, options);
    } else if (output == Output::Markdown) {
        qvsdm::markdown::MarkdownOptions options;
        options.engine.pass = pass;
        writer = std::make_unique<Consumer<qvsdm::markdown::MarkdownWriter>>(sink, options);
    } else {
        writer = std::make_unique<Consumer<qvsdm::text::TextWriter>>(sink);
    }
    qvsdm::conversion::PassOptions passOptions;
    passOptions.fontMapPath = QVSDM_TEST_FONTMAP;
    passOptions.pass = pass;
    const auto result =
        qvsdm::conversion::runPass(passOptions, [&reader] { return reader.putNext(); }, *writer);
    return {result.status, reader.warningCount(), sink.text};
}

std::vector<std::string> fixtureDocuments() {
    std::vector<fs::path> paths;
    for (const auto &entry : fs::directory_iterator(QVSDM_RTF_FIXTURES))
        if (entry.path().extension() == ".rtf") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> documents;
    for (const auto &path : paths) {
        std::ifstream in(path, std::ios::binary);
        documents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return documents;
}

TEST(ConversionThreads, PassesSideBySideWriteWhatTheOnePassWrites) {
    const std::vector<std::string> documents = fixtureDocuments();
    ASSERT_GE(documents.size(), 10u);
    struct Job {
        size_t document;
        Output output;
    };
    std::vector<Job> jobs;
    for (size_t i = 0; i < documents.size(); ++i)
        for (Output output : {Output::Html, Output::Text, Output::Markdown}) jobs.push_back({i, output});

    std::vector<Converted> expected;
    for (const Job &job : jobs) expected.push_back(convert(documents[job.document], job.output, nullptr));

    // Each thread takes every fourth job, twice over, on one pass object it
    // opens and closes for each document.
    constexpr size_t kThreads = 4;
    std::vector<Converted> got(jobs.size() * 2);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::unique_ptr<SdmPass, void (*)(SdmPass *)> pass(sdmPassCreate(), &sdmPassDestroy);
            for (size_t i = t; i < got.size(); i += kThreads) {
                const Job &job = jobs[i % jobs.size()];
                got[i] = convert(documents[job.document], job.output, pass.get());
            }
        });
    }
    for (auto &thread : threads) thread.join();

    for (size_t i = 0; i < got.size(); ++i) {
        const Converted &want = expected[i % jobs.size()];
        SCOPED_TRACE("job " + std::to_string(i % jobs.size()));
        EXPECT_EQ(want.status, 0);
        EXPECT_EQ(got[i].status, want.status);
        EXPECT_EQ(got[i].warnings, want.warnings);
        EXPECT_FALSE(want.page.empty());
        EXPECT_EQ(got[i].page, want.page);
    }
}

// A pass object that is already open refuses the loop's open: the loop
// reports that it opened no pass (and its close ends the pass before, as
// after any refused open), and the object serves the next document.
TEST(ConversionThreads, AnOpenPassObjectIsRefused) {
    std::unique_ptr<SdmPass, void (*)(SdmPass *)> pass(sdmPassCreate(), &sdmPassDestroy);
    SdOpenRecord record{};
    record.optionFlags = 1;
    std::strncpy(record.fontMapPath, QVSDM_TEST_FONTMAP, sizeof record.fontMapPath - 1);
    ASSERT_EQ(sdmPassOpen(pass.get(), &record), 0);
    const Converted refused = convert("{\\rtf1 Hello}", Output::Text, pass.get());
    EXPECT_EQ(refused.status, qvsdm::conversion::kNoPass);
    const Converted after = convert("{\\rtf1 Hello}", Output::Text, pass.get());
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.page, "Hello\n");
}

// The conversion library, as the Python package drives it from many
// threads: each call on a pass object of its own.
TEST(ConversionThreads, TheConversionLibraryOnThreads) {
    const std::vector<std::string> documents = fixtureDocuments();
    auto convertOne = [&](size_t i) {
        qvsdm::api::Options options;
        options.output = i % 2 ? qvsdm::api::OutputKind::Text : qvsdm::api::OutputKind::Html;
        options.fontMapPath = QVSDM_TEST_FONTMAP;
        const std::string &document = documents[i / 2];
        std::string output;
        const auto result = qvsdm::api::convertMemory(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(document.data()),
                                     document.size()),
            output, options);
        return std::make_pair(result.status == qvsdm::api::Status::Ok, output);
    };
    std::vector<std::pair<bool, std::string>> expected;
    for (size_t i = 0; i < documents.size() * 2; ++i) expected.push_back(convertOne(i));
    std::vector<std::pair<bool, std::string>> got(expected.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < got.size(); i += 4) got[i] = convertOne(i);
        });
    for (auto &thread : threads) thread.join();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(expected[i].first) << i;
        EXPECT_EQ(got[i], expected[i]) << i;
    }
}

} // namespace
