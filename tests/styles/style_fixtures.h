// Helpers for the style tests: building style definitions, putting whole
// style definition groups, and the records a style comes out as.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fault_injection.h"
#include "support/engine_harness.h"

namespace sdtest {

// One input record with its payload.
struct Put {
    int16_t type;
    Bytes payload;
};

inline Put valuePut(int16_t type, int32_t value) { return Put{type, bytesOf(value)}; }
inline Put barePut(int16_t type) { return Put{type, {}}; }
inline Put tabPut(int16_t position, int16_t word = 0, int8_t a = 0, int8_t b = 0) {
    return Put{sdInTabSet, bytesOf(SdTabStop{position, word, a, b})};
}
inline Put bytes218Put(std::array<uint8_t, 8> bytes) {
    return Put{sdInParaBytes218, Bytes(bytes.begin(), bytes.end())};
}

inline int16_t putRecord(const Put &p) {
    return put(p.type, p.payload.empty() ? nullptr : p.payload.data());
}

// A definition whose carried bytes are a recognisable pattern, so their
// pass-through is checked wherever the definition comes out.
inline SdStyleDefinition styleDefinition(int16_t id, int16_t type, uint16_t flags = 0,
                                         int16_t basedOn = 0) {
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = type;
    d.basedOn = basedOn;
    d.styleFlags = flags;
    for (size_t i = 0; i < sizeof d.carried; ++i) {
        d.carried[i] = static_cast<uint8_t>(id * 7 + static_cast<int>(i));
    }
    return d;
}

constexpr int16_t kCharacterStyleType = 1;
constexpr int16_t kParagraphStyleType = 2;

// Puts a whole style definition group: 1 (10), the records before the
// definition, 1100, the records after it, 2 (10).  Every put must give 0.
inline void putStyle(const SdStyleDefinition &definition, const std::vector<Put> &records,
                     const std::vector<Put> &beforeDefinition = {}) {
    ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    for (const Put &p : beforeDefinition) ASSERT_EQ(putRecord(p), 0) << "put " << p.type;
    ASSERT_EQ(put(sdInStyleDefine, &definition), 0);
    for (const Put &p : records) ASSERT_EQ(putRecord(p), 0) << "put " << p.type;
    ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
}

// A record 1101: the listed record's type, then its payload.
inline Record styleRecord(const Put &p) {
    Bytes payload = bytesOf(p.type);
    payload.insert(payload.end(), p.payload.begin(), p.payload.end());
    return rec(sdOutStyleRecord, payload);
}

// The same records as a style's record list holds them (query 1103).
inline Bytes listBytes(const std::vector<Put> &records) {
    Bytes out;
    for (const Put &p : records) {
        const Bytes header = bytesOf(p.type);
        const Bytes length = bytesOf(static_cast<int16_t>(p.payload.size()));
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), length.begin(), length.end());
        out.insert(out.end(), p.payload.begin(), p.payload.end());
    }
    return out;
}

// Query 1105 on formats of the caller's own.
inline int16_t applyByQuery(int16_t id, SdParaFormat &para, SdCharFormat &chr) {
    return SDMQUERY(sdQueryApplyStyle, &id, &para, &chr);
}
inline int16_t styleQuery(int16_t code, int16_t id, void *buffer = nullptr) {
    return SDMQUERY(code, &id, buffer, nullptr);
}

// A pass open for the test, with the fault injector reset around it.
class StylePass : public EnginePass {
protected:
    void SetUp() override {
        sdFaultReset();
        EnginePass::SetUp();
    }
    void TearDown() override {
        EnginePass::TearDown();
        sdFaultReset();
    }
};

} // namespace sdtest
