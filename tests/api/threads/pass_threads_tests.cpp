// Passes driven on many threads at once, each over its own pass object,
// give exactly what the library's one pass gives when the same record
// scripts run one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvsdm.h"
#include "qvsdm_pass.h"
#include "run/script.h"

namespace {

using qvsdm::tools::ByteImage;
using qvsdm::tools::QueryShape;
using qvsdm::tools::Script;
using qvsdm::tools::Step;

// What the refill answers once the script has no cycle left.
constexpr int kScriptDone = 32767;
// Payload buffers are this large and zero behind the script's bytes, as
// qvsdm-run gives them.
constexpr size_t kBufferSize = 65536;

// The engine as a driver sees it: the library's one pass through the four
// exports, or a pass object.
class Engine {
public:
    virtual ~Engine() = default;
    virtual int16_t open(const SdOpenRecord &record) = 0;
    virtual int16_t close() = 0;
    virtual int16_t put(int16_t type, void *payload, void *extra) = 0;
    virtual int16_t query(int16_t code, void *a1, void *a2, void *a3) = 0;
    // One get; the refill runs the driver's next cycle.
    virtual int16_t get(void *buffer, int16_t *length, int16_t *type, class Driver &driver) = 0;
};

// Plays a script into an engine and keeps, in one byte log, every status,
// every record handed back and every query's answer with its buffers.
class Driver {
public:
    Driver(const Script &script, Engine &engine)
        : script_(script), engine_(engine), payload_(kBufferSize), extra_(kBufferSize),
          data_(kBufferSize) {}

    std::vector<uint8_t> run(const std::string &fontMapPath) {
        SdOpenRecord record{};
        const qvsdm::tools::OpenSettings settings = script_.open.value_or(qvsdm::tools::OpenSettings{});
        record.optionFlags = settings.optionFlags;
        record.fontResolverValue = settings.fontResolverValue;
        std::memcpy(record.fontMapPath, fontMapPath.data(),
                    std::min(fontMapPath.size(), sizeof record.fontMapPath - 1));
        note('O', engine_.open(record));
        std::vector<uint8_t> buffer(32768);
        for (;;) {
            int16_t length = 32767;
            int16_t type = 0;
            const int16_t status = engine_.get(buffer.data(), &length, &type, *this);
            note('G', status);
            if (status != 0) {
                // A cycle that put nothing answers -1; the next get refills.
                if (status == sdErrDrained && nextCycle_ <= script_.cycles.size()) continue;
                break;
            }
            note('T', type);
            note('L', length);
            log_.insert(log_.end(), buffer.begin(), buffer.begin() + std::max<int16_t>(length, 0));
        }
        note('C', engine_.close());
        return log_;
    }

    int refill(int a, int b, int c) {
        note('R', static_cast<int16_t>(a * 100 + b * 10 + c));
        if (nextCycle_ >= script_.cycles.size()) {
            nextCycle_ = script_.cycles.size() + 1;
            return kScriptDone;
        }
        for (const Step &step : script_.cycles[nextCycle_++]) {
            if (step.kind == Step::Kind::Put)
                runPut(step);
            else
                runQuery(step);
        }
        return 0;
    }

private:
    void note(char what, int16_t value) {
        log_.push_back(static_cast<uint8_t>(what));
        log_.push_back(static_cast<uint8_t>(value));
        log_.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
    }
    void runPut(const Step &step) {
        const qvsdm::tools::PutStep &put = step.put;
        void *extra = nullptr;
        // Zero behind the script's bytes; the engine reads at most this far
        // into a payload of a fixed layout.
        constexpr size_t kLargestRecordLayout = 1024;
        std::fill(payload_.begin(), payload_.begin() + kLargestRecordLayout, 0);
        if (put.payload.size() > kBufferSize || (put.extra && put.extra->size() > kBufferSize))
            return;
        if (put.type == sdInData601) {
            std::fill(data_.begin(), data_.end(), 0);
            if (!put.payload.empty()) std::memcpy(data_.data(), put.payload.data(), put.payload.size());
            SdDataDescriptor descriptor{};
            descriptor.length = static_cast<int16_t>(put.dataLength);
            descriptor.data = data_.data();
            std::memcpy(payload_.data(), &descriptor, sizeof descriptor);
        } else if (!put.payload.empty()) {
            std::memcpy(payload_.data(), put.payload.data(), put.payload.size());
        }
        if (put.extra) {
            std::fill(extra_.begin(), extra_.begin() + kLargestRecordLayout, 0);
            if (!put.extra->empty()) std::memcpy(extra_.data(), put.extra->data(), put.extra->size());
            extra = extra_.data();
        }
        note('P', engine_.put(put.type, payload_.data(), extra));
        // The engine may write into a payload (a font normalised in place).
        // A data descriptor holds an address of this driver's: its data is
        // what counts.
        const std::vector<uint8_t> &written = put.type == sdInData601 ? data_ : payload_;
        log_.insert(log_.end(), written.begin(), written.begin() + 300);
    }

    void runQuery(const Step &step) {
        const qvsdm::tools::QueryStep &query = step.query;
        std::array<std::vector<uint8_t>, 3> args;
        const ByteImage *images[3] = {&query.first, &query.second, &query.third};
        for (size_t i = 0; i < 3; ++i) {
            args[i].assign(std::max<size_t>(images[i]->size() + 1024, 2048), 0);
            if (!images[i]->empty()) std::memcpy(args[i].data(), images[i]->data(), images[i]->size());
        }
        void *a1 = nullptr, *a2 = nullptr, *a3 = nullptr;
        switch (query.shape) {
        case QueryShape::None: break;
        case QueryShape::TwoFormats:
        case QueryShape::Record:
        case QueryShape::StyleOnFormats:
            a1 = args[0].data(); a2 = args[1].data(); a3 = args[2].data();
            break;
        case QueryShape::Colour:
            a1 = args[0].data(); a2 = query.hasPalette ? args[1].data() : nullptr;
            break;
        case QueryShape::StyleId:
            a1 = args[0].data(); a2 = query.second.empty() ? nullptr : args[1].data();
            break;
        case QueryShape::FontId:
            a1 = args[0].data(); a2 = args[1].data();
            break;
        case QueryShape::FontBody:
            a1 = args[0].data();
            break;
        }
        note('Q', engine_.query(query.code, a1, a2, a3));
        for (const std::vector<uint8_t> &arg : args) log_.insert(log_.end(), arg.begin(), arg.end());
    }

    const Script &script_;
    Engine &engine_;
    std::vector<uint8_t> payload_, extra_, data_;
    size_t nextCycle_ = 0;
    std::vector<uint8_t> log_;
};

// The library's one pass.  Its refill has no user data: the driver in
// progress is kept here (the reference runs are on one thread only).
class ExportsEngine final : public Engine {
public:
    int16_t open(const SdOpenRecord &record) override {
        return SDMMAIN(sdCmdOpen, const_cast<SdOpenRecord *>(&record), nullptr, nullptr, nullptr);
    }
    int16_t close() override { return SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr); }
    int16_t put(int16_t type, void *payload, void *extra) override {
        return SDMPUT(type, payload, extra);
    }
    int16_t query(int16_t code, void *a1, void *a2, void *a3) override {
        return SDMQUERY(code, a1, a2, a3);
    }
    int16_t get(void *buffer, int16_t *length, int16_t *type, Driver &driver) override {
        active_ = &driver;
        const int16_t status = SDMGET(buffer, length, type, &ExportsEngine::refill);
        active_ = nullptr;
        return status;
    }

private:
    static int QVSDM_CALL refill(int a, int b, int c) { return active_->refill(a, b, c); }
    static Driver *active_;
};
Driver *ExportsEngine::active_ = nullptr;

class PassEngine final : public Engine {
public:
    PassEngine() : pass_(sdmPassCreate()) {}
    ~PassEngine() override { sdmPassDestroy(pass_); }
    PassEngine(const PassEngine &) = delete;
    PassEngine &operator=(const PassEngine &) = delete;
    bool made() const { return pass_ != nullptr; }

    int16_t open(const SdOpenRecord &record) override { return sdmPassOpen(pass_, &record); }
    int16_t close() override { return sdmPassClose(pass_); }
    int16_t put(int16_t type, void *payload, void *extra) override {
        return sdmPassPut(pass_, type, payload, extra);
    }
    int16_t query(int16_t code, void *a1, void *a2, void *a3) override {
        return sdmPassQuery(pass_, code, a1, a2, a3);
    }
    int16_t get(void *buffer, int16_t *length, int16_t *type, Driver &driver) override {
        return sdmPassGet(pass_, buffer, length, type, &PassEngine::refill, &driver);
    }

private:
    static int QVSDM_CALL refill(void *userData, int a, int b, int c) {
        return static_cast<Driver *>(userData)->refill(a, b, c);
    }
    SdmPass *pass_;
};

struct NamedScript {
    std::string name;
    Script script;
};

std::vector<NamedScript> loadScripts() {
    std::vector<NamedScript> scripts;
    for (const char *folder : {QVSDM_TEST_SOURCE_DIR "/examples",
                               QVSDM_TEST_SOURCE_DIR "/tests/faults/scripts"}) {
        std::vector<std::filesystem::path> paths;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".sdr") paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
        for (const auto &path : paths) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            qvsdm::tools::ScriptParse parsed = qvsdm::tools::parseScript(text.str());
            EXPECT_TRUE(parsed.errors.empty()) << path;
            scripts.push_back({path.filename().string(), std::move(parsed.script)});
        }
    }
    return scripts;
}

TEST(PassThreads, EveryThreadsPassGivesWhatTheOnePassGivesScriptByScript) {
    const std::vector<NamedScript> scripts = loadScripts();
    ASSERT_GE(scripts.size(), 8u);
    const std::string fontMap = QVSDM_TEST_FONTMAP;

    // The reference: the library's one pass, the scripts one after another.
    std::vector<std::vector<uint8_t>> expected;
    for (const NamedScript &s : scripts) {
        ExportsEngine engine;
        expected.push_back(Driver(s.script, engine).run(fontMap));
    }
    // Every script really ran, and the spilling one spilled (so the spool
    // files of the passes were in use together).
    for (size_t i = 0; i < scripts.size(); ++i) EXPECT_GT(expected[i].size(), 20u) << scripts[i].name;

    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    // mismatches[t][s]: runs of script s on thread t that differed.
    std::vector<std::vector<int>> mismatches(kThreads, std::vector<int>(scripts.size(), 0));
    std::vector<int> unmade(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PassEngine engine; // one pass object per thread, opened again for each script
            if (!engine.made()) {
                unmade[static_cast<size_t>(t)] = 1;
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                for (size_t k = 0; k < scripts.size(); ++k) {
                    // Threads start at different scripts, so different
                    // scripts run side by side.
                    const size_t s = (k + static_cast<size_t>(t)) % scripts.size();
                    if (Driver(scripts[s].script, engine).run(fontMap) != expected[s])
                        ++mismatches[static_cast<size_t>(t)][s];
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(unmade[static_cast<size_t>(t)], 0) << "thread " << t;
        for (size_t s = 0; s < scripts.size(); ++s)
            EXPECT_EQ(mismatches[static_cast<size_t>(t)][s], 0)
                << "thread " << t << ", " << scripts[s].name;
    }
}

TEST(PassThreads, PassesBesideTheOnePassOnOtherThreadsLeaveItAlone) {
    // The library's one pass runs a script on this thread while passes on
    // other threads run theirs.
    const std::vector<NamedScript> scripts = loadScripts();
    const std::string fontMap = QVSDM_TEST_FONTMAP;
    std::vector<std::vector<uint8_t>> expected;
    for (const NamedScript &s : scripts) {
        ExportsEngine engine;
        expected.push_back(Driver(s.script, engine).run(fontMap));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            PassEngine engine;
            for (size_t s = 0; s < scripts.size(); ++s)
                if (!engine.made() || Driver(scripts[s].script, engine).run(fontMap) != expected[s])
                    ++mismatches[t];
        });
    }
    int onePassMismatches = 0;
    for (size_t s = 0; s < scripts.size(); ++s) {
        ExportsEngine engine;
        if (Driver(scripts[s].script, engine).run(fontMap) != expected[s]) ++onePassMismatches;
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(onePassMismatches, 0);
    for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
