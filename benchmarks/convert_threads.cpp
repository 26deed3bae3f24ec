// Conversions on threads: converts every RTF file of a corpus folder (read
// into memory first) to HTML, once on one thread and once on N threads in
// the same process, each conversion on a pass object of its own, and
// prints the time of each and their ratio.
//
//   qvsdm_convert_threads CORPUS_FOLDER... [--threads N] [--rounds R]
//
// Each round converts the corpus as many times over as makes the one-thread
// round last half a second or more; the best round of each kind counts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "convert_api/conversion_api.h"

namespace {

namespace fs = std::filesystem;

class CountingSink final : public qvsdm::io::ByteSink {
public:
    bool write(std::string_view bytes) override {
        count += bytes.size();
        return true;
    }
    uint64_t count = 0;
};

struct Round {
    double seconds = 0;
    uint64_t converted = 0;
    uint64_t outputBytes = 0;
};

Round convertAll(const std::vector<std::string> &corpus, unsigned threads, size_t times = 1) {
    std::vector<const std::string *> documents;
    for (size_t t = 0; t < times; ++t)
        for (const std::string &document : corpus) documents.push_back(&document);
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> converted{0}, outputBytes{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < documents.size(); i = next++) {
                qvsdm::io::MemorySource source(std::span<const uint8_t>(
                    reinterpret_cast<const uint8_t *>(documents[i]->data()), documents[i]->size()));
                CountingSink sink;
                if (qvsdm::api::convert(source, sink)) ++converted;
                outputBytes += sink.count;
            }
        });
    }
    for (auto &worker : workers) worker.join();
    Round round;
    round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    round.converted = converted;
    round.outputBytes = outputBytes;
    return round;
}

} // namespace

int main(int argc, char **argv) {
    unsigned threads = 4;
    int rounds = 3;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--threads" && i + 1 < argc) threads = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (argument == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else folders.push_back(argument);
    }
    if (folders.empty() || threads == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER... [--threads N] [--rounds R]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> documents;
    uint64_t inputBytes = 0;
    for (const std::string &folder : folders) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(
                 folder, fs::directory_options::follow_directory_symlink, error);
             !error && it != fs::end(it); it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!it->is_regular_file() || !(name.ends_with(".rtf") || name.ends_with(".rtf.gz")))
                continue;
            std::ifstream in(it->path(), std::ios::binary);
            documents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            inputBytes += documents.back().size();
        }
    }
    if (documents.empty()) {
        std::fprintf(stderr, "%s: no .rtf or .rtf.gz files in the folders given\n", argv[0]);
        return 2;
    }
    // Largest first, so no long document is left for the end of a round.
    std::sort(documents.begin(), documents.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    // The first round warms the caches and the allocator, and says how
    // many times over a round converts the corpus.
    const double once = convertAll(documents, 1).seconds;
    const size_t times = std::max<size_t>(1, static_cast<size_t>(0.5 / std::max(once, 1e-6)) + 1);

    Round one, many;
    one.seconds = many.seconds = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const Round a = convertAll(documents, 1, times);
        const Round b = convertAll(documents, threads, times);
        if (a.seconds < one.seconds) one = a;
        if (b.seconds < many.seconds) many = b;
    }
    if (one.outputBytes != many.outputBytes || one.converted != many.converted) {
        std::fprintf(stderr, "the rounds disagree: %llu/%llu files, %llu/%llu bytes\n",
                     static_cast<unsigned long long>(one.converted),
                     static_cast<unsigned long long>(many.converted),
                     static_cast<unsigned long long>(one.outputBytes),
                     static_cast<unsigned long long>(many.outputBytes));
        return 1;
    }
    std::printf("%zu documents, %.1f MB, converted %zu times a round (%llu without a failure), "
                "best of %d rounds\n",
                documents.size(), static_cast<double>(inputBytes) / 1e6, times,
                static_cast<unsigned long long>(one.converted), rounds);
    std::printf("1 thread:  %.3f s\n", one.seconds);
    std::printf("%u threads: %.3f s\n", threads, many.seconds);
    std::printf("speed-up with %u threads: %.2fx (hardware threads: %u)\n", threads,
                one.seconds / many.seconds, std::thread::hardware_concurrency());
    return 0;
}
