// The text path allocates nothing per record once its buffers have grown:
// counted by replacing the global allocation functions in this test program.
#include "common/record_convention.h"
#include "text/text_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

} // namespace

// The replacements pair malloc with free themselves; GCC sees only the
// new-expressions elsewhere and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }

namespace qvsdm::text {
namespace {

class CountingSink final : public io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        written += bytes.size();
        return true;
    }
    size_t written = 0;
};

template <typename T> std::vector<uint8_t> bytesOf(const T &value) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

TEST(TextWriterAllocations, NoneForTextRecords) {
    CountingSink sink;
    TextWriter writer(sink);
    const int16_t paragraph = sdGroupParagraph;
    SdParaFormat format{};
    format.word206 = 1000;
    ASSERT_TRUE(writer.consume(sdOutGroupBegin, bytesOf(paragraph)));
    ASSERT_TRUE(writer.consume(sdOutParaFormat, bytesOf(format)));
    // Plain text, a soft hyphen, a control, a sequence split between records.
    const std::vector<std::string> records = {
        "Some words of a long paragraph, ", "with a soft\xC2\xAD" "hyphen ", "and a bell\x07 ",
        "split \xC2", "\xA9 sign "};
    auto feed = [&](int rounds) {
        for (int round = 0; round < rounds; ++round)
            for (const std::string &record : records)
                ASSERT_TRUE(writer.consume(
                    sdOutText, {reinterpret_cast<const uint8_t *>(record.data()), record.size()}));
    };
    feed(2000); // the buffers reach their working size
    counting = true;
    feed(2000);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(sink.written, 0u);
}

} // namespace
} // namespace qvsdm::text
