// Test harness: open a pass through the exports, put records, read back
// what the engine hands out, and compare it with the expected records.
//
//   EnginePass pass;                       // opens with an empty font map
//   put(sdInParaBegin); putText("AB"); put(sdInParaEnd);
//   EXPECT_EQ(drain(), (Records{kindRecord(1, 1), ..., kindRecord(2, 1)}));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qvsdm.h"

namespace sdtest {

using Bytes = std::vector<uint8_t>;

struct Record {
    int16_t type = 0;
    Bytes payload;
    bool operator==(const Record &other) const = default;
};
using Records = std::vector<Record>;

// Readable form for failure messages: "type(len: hex bytes)".
std::string describe(const Record &record);
void PrintTo(const Record &record, std::ostream *os);

// Builders of expected records.
Record rec(int16_t type, Bytes payload = {});
Record kindRecord(int16_t type, int16_t kind);      // 1 / 2 with a 2-byte kind
Record idRecord(int16_t type, int16_t id);          // 201 / 202 with a 2-byte id
Record textRecord(std::string_view text);           // 100
Record charRecord(int16_t type, const SdCharFormat &format);  // 101 / 104
Record paraRecord(int16_t type, const SdParaFormat &format);  // 200 / 203
Record settingsRecord(const SdDocSettings &settings);        // 300

template <typename T> Bytes bytesOf(const T &value) {
    Bytes out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}
template <typename T> T as(const Record &record) {
    T value{};
    EXPECT_EQ(record.payload.size(), sizeof(T)) << describe(record);
    std::memcpy(&value, record.payload.data(), std::min(sizeof(T), record.payload.size()));
    return value;
}

// The defaults a fresh level 0 holds.
SdCharFormat defaultChar();
SdParaFormat defaultPara();

// Puts through SDMPUT.
int16_t put(int16_t type, const void *payload = nullptr, const void *extra = nullptr);
int16_t putValue(int16_t type, int32_t value);     // 4-byte value payload
void putText(std::string_view text);               // one put 100 per byte, each must give 0

// Reads every record up to the end of the stream with a null refill, and
// expects the closing status -1.
Records drain();
// One SDMGET with the given capacity.
int16_t getOne(Record &out, int16_t capacity = 32767, SdRefillProc refill = nullptr);

// A valid font-map file with seven empty tables, made once per test program.
const std::string &emptyFontMapPath();
// A fresh, private directory under the temporary directory, removed at exit.
std::string scratchDirectory();

SdOpenRecord openRecord(const std::string &fontMapPath, int16_t flags = 1,
                        int16_t resolverValue = 0);
int16_t openPass(const SdOpenRecord &record);
int16_t openPass(); // flags 1, the empty font map
int16_t closePass();

// A test fixture whose pass is open for the whole test and closed after it.
class EnginePass : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace sdtest
