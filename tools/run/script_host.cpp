#include "run/script_host.h"

#include "qvsdm.h"

#include <cstring>
#include <set>
#include <vector>

namespace qvsdm::tools {
namespace {

// What the refill callback answers once the script has no cycle left; any
// non-zero value ends the SDMGET loop and comes back unchanged.
constexpr int16_t kScriptDone = 32767;

// Every buffer handed to the engine is at least this large and zero behind
// the script's bytes, so a payload shorter than the record's layout (or a
// length field larger than the data given) is read as zeros, never beyond
// the buffer.  Nothing the engine accepts is longer than 32767 bytes.
constexpr size_t kBufferSize = 65536;

// memcpy must not see the null data() of an empty vector.
void copyInto(uint8_t *destination, const ByteImage &bytes) {
    if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
}

class Host {
public:
    Host(const Script &script, EventPrinter &printer)
        : script_(script), printer_(printer), payload_(kBufferSize), extra_(kBufferSize),
          data_(kBufferSize) {}

    int run(const std::string &fontMapPath, int16_t *openStatusOut) {
        SdOpenRecord open{};
        const OpenSettings settings = script_.open.value_or(OpenSettings{});
        open.optionFlags = settings.optionFlags;
        open.fontResolverValue = settings.fontResolverValue;
        std::memcpy(open.fontMapPath, fontMapPath.data(),
                    std::min(fontMapPath.size(), sizeof open.fontMapPath - 1));
        const int16_t openStatus = SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr);
        printer_.open(openStatus);
        if (openStatusOut) *openStatusOut = openStatus;
        if (openStatus < 0) failed_ = true;

        active_ = this;
        std::vector<uint8_t> buffer(32768);
        while (true) {
            int16_t length = 32767;
            int16_t type = 0;
            refilled_ = false;
            const int16_t status = SDMGET(buffer.data(), &length, &type, &Host::refill);
            if (status == 0) {
                const size_t size = length < 0 ? 0 : static_cast<size_t>(length);
                printer_.record(
                    type, std::span<const uint8_t>(buffer.data(), std::min(size, buffer.size())));
                ++records_;
                continue;
            }
            if (status == kScriptDone && refilled_ && nextCycle_ > script_.cycles.size()) break;
            if (status == sdErrDrained && refilled_ && cycleRan_) {
                // The cycle put nothing that reaches the stream.
                printer_.get(status, "the cycle gave no records");
                continue;
            }
            printer_.get(status, nullptr);
            failed_ = true;
            break;
        }
        active_ = nullptr;

        const size_t notRun = linesNotRun();
        if (notRun) printer_.notRun(notRun);
        SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
        const int exitCode = failed_ ? 1 : 0;
        printer_.end(cyclesRun_, records_, exitCode);
        return exitCode;
    }

private:
    static int QVSDM_CALL refill(int a, int b, int c) {
        return active_ ? active_->onRefill(a, b, c) : kScriptDone;
    }

    int onRefill(int a, int b, int c) {
        if (a != 6 || b != 0 || c != 0) printer_.refillArguments(a, b, c);
        refilled_ = true;
        cycleRan_ = false;
        if (nextCycle_ >= script_.cycles.size()) {
            nextCycle_ = script_.cycles.size() + 1;
            return kScriptDone;
        }
        const auto &steps = script_.cycles[nextCycle_++];
        ++cyclesRun_;
        cycleRan_ = true;
        printer_.cycle(cyclesRun_);
        for (const Step &step : steps) {
            if (step.kind == Step::Kind::Put)
                runPut(step);
            else
                runQuery(step);
        }
        return 0;
    }

    void runPut(const Step &step) {
        const PutStep &put = step.put;
        void *extra = nullptr;
        if (put.type == sdInData601) {
            copyInto(data_.data(), put.payload);
            SdDataDescriptor descriptor{};
            descriptor.length = static_cast<int16_t>(put.dataLength);
            descriptor.data = data_.data();
            std::memcpy(payload_.data(), &descriptor, sizeof descriptor);
            dirtyData_ = std::max(dirtyData_, put.payload.size());
            dirtyPayload_ = std::max(dirtyPayload_, sizeof descriptor);
        } else {
            copyInto(payload_.data(), put.payload);
            dirtyPayload_ = std::max(dirtyPayload_, put.payload.size());
        }
        if (put.extra) {
            copyInto(extra_.data(), *put.extra);
            dirtyExtra_ = std::max(dirtyExtra_, put.extra->size());
            extra = extra_.data();
        }
        const int16_t status = SDMPUT(put.type, payload_.data(), extra);
        // Records the engine resolves answer with a value worth seeing.
        if (status != 0 || put.type == sdInFontResolve) printer_.put(script_, step, status);
        if (status < 0) failed_ = true;
        clearBuffers();
    }

    // The engine may write into a payload (a declared font is normalised in
    // place), so the buffers are cleared after each put for the next one.
    void clearBuffers() {
        constexpr size_t kLargestRecordLayout = 1024;
        std::memset(payload_.data(), 0,
                    std::min(kBufferSize, std::max(dirtyPayload_, kLargestRecordLayout)));
        std::memset(extra_.data(), 0,
                    std::min(kBufferSize, std::max(dirtyExtra_, kLargestRecordLayout)));
        std::memset(data_.data(), 0, std::min(kBufferSize, dirtyData_));
        dirtyPayload_ = dirtyExtra_ = dirtyData_ = 0;
    }

    static std::vector<uint8_t> padded(const ByteImage &bytes) {
        std::vector<uint8_t> out(std::max<size_t>(bytes.size() + 1024, 2048), 0);
        copyInto(out.data(), bytes);
        return out;
    }

    void runQuery(const Step &step) {
        const QueryStep &query = step.query;
        std::vector<uint8_t> first = padded(query.first);
        std::vector<uint8_t> second = padded(query.second);
        std::vector<uint8_t> third = padded(query.third);
        void *a1 = nullptr, *a2 = nullptr, *a3 = nullptr;
        switch (query.shape) {
        case QueryShape::None:
            break;
        case QueryShape::TwoFormats:
        case QueryShape::Record:
        case QueryShape::StyleOnFormats:
            a1 = first.data();
            a2 = second.data();
            a3 = third.data();
            break;
        case QueryShape::Colour:
            a1 = first.data();
            a2 = query.hasPalette ? second.data() : nullptr;
            break;
        case QueryShape::StyleId:
            a1 = first.data();
            a2 = query.second.empty() ? nullptr : second.data();
            break;
        case QueryShape::FontId:
            a1 = first.data();
            a2 = second.data();
            break;
        case QueryShape::FontBody:
            a1 = first.data();
            break;
        }
        QueryAnswer answer;
        answer.result = SDMQUERY(query.code, a1, a2, a3);
        answer.first = std::span<const uint8_t>(first.data(), query.first.size());
        answer.second = std::span<const uint8_t>(second.data(), query.second.size());
        answer.third = std::span<const uint8_t>(third.data(), query.third.size());
        printer_.query(script_, step, answer);
    }

    size_t linesNotRun() const {
        std::set<int> lines;
        for (size_t i = std::min(nextCycle_, script_.cycles.size()); i < script_.cycles.size(); ++i)
            for (const Step &step : script_.cycles[i])
                lines.insert(step.line);
        return lines.size();
    }

    static Host *active_;

    const Script &script_;
    EventPrinter &printer_;
    std::vector<uint8_t> payload_, extra_, data_;
    size_t dirtyPayload_ = 0, dirtyExtra_ = 0, dirtyData_ = 0;
    size_t nextCycle_ = 0;
    int cyclesRun_ = 0;
    long records_ = 0;
    bool failed_ = false;
    bool refilled_ = false;
    bool cycleRan_ = false;
};

Host *Host::active_ = nullptr;

} // namespace

int runScript(const Script &script, const std::string &fontMapPath, EventPrinter &printer,
              int16_t *openStatus) {
    return Host(script, printer).run(fontMapPath, openStatus);
}

} // namespace qvsdm::tools
