// Conformance of the pass lifecycle, the record stream with its window and
// overflow spool, the format records and the record vocabulary, checked
// through the four exported entry points alone.
//
// Expected payloads are written as literal bytes at literal offsets where the
// layout itself is under test, so that a wrong field order in the public
// structures cannot agree with a wrong engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qvsdm.h"
#include "support/engine_harness.h"
#include "support/font_map_builder.h"

namespace sdtest {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ helpers

struct Put {
    int16_t type;
    Bytes payload;
};
Put V(int16_t type, int64_t value) {
    const auto v = static_cast<uint32_t>(value);
    return Put{type, Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}};
}
Put N(int16_t type) { return Put{type, {}}; }

int16_t doPut(const Put &p) { return put(p.type, p.payload.empty() ? nullptr : p.payload.data()); }

Bytes le16(int v) {
    return Bytes{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
}

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((seed * 31u + i * 7u + 1u) & 0xFF);
    return b;
}

// The default formats as literal bytes.
Bytes defaultCharBytes() {
    Bytes b(22, 0);
    b[2] = 0xF0;
    b[16] = b[17] = b[18] = 0xFF;
    return b;
}
Bytes defaultParaBytes() {
    Bytes b(174, 0);
    b[18] = 0xE8;
    b[19] = 0x03;
    return b;
}
struct Patch {
    size_t at;
    Bytes bytes;
};
Bytes patched(Bytes base, const std::vector<Patch> &patches) {
    for (const auto &p : patches) std::copy(p.bytes.begin(), p.bytes.end(), base.begin() + static_cast<std::ptrdiff_t>(p.at));
    return base;
}

Record text1(char c) { return textRecord(std::string(1, c)); }
Record paraOpen() { return kindRecord(sdOutGroupBegin, sdGroupParagraph); }
Record paraClose() { return kindRecord(sdOutGroupEnd, sdGroupParagraph); }

// Compares two record sequences and names the first difference only, so a
// long spilled cycle does not flood the output.
::testing::AssertionResult sameRecords(const Records &got, const Records &want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        if (!(got[i] == want[i])) {
            std::string g = describe(got[i]), w = describe(want[i]);
            if (g.size() > 200) g = g.substr(0, 200) + "...";
            if (w.size() > 200) w = w.substr(0, 200) + "...";
            return ::testing::AssertionFailure()
                   << "record " << i << " differs: got " << g << ", want " << w;
        }
    }
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << "got " << got.size() << " records, want " << want.size();
    return ::testing::AssertionSuccess();
}

// One SDMGET that keeps what the engine leaves in the caller's type and
// length, whatever the status.
struct GetResult {
    int16_t status;
    int16_t type;
    int16_t length;
    Bytes payload;
};
GetResult rawGet(int16_t capacity, SdRefillProc refill = nullptr, int16_t typeIn = 0x7777,
                 uint8_t fill = 0xAA) {
    GetResult r{};
    Bytes buffer(static_cast<size_t>(capacity) + 16, fill);
    r.type = typeIn;
    r.length = capacity;
    r.status = SDMGET(buffer.data(), &r.length, &r.type, refill);
    if (r.status == 0 && r.length >= 0) r.payload.assign(buffer.begin(), buffer.begin() + r.length);
    // Nothing behind the delivered payload is touched (a failed read-back of
    // a spilled payload may have read part of it into the buffer).
    const size_t used = r.status == 0 && r.length >= 0 ? static_cast<size_t>(r.length) : 0;
    for (size_t i = used; r.status != sdErrSpoolRead && i < buffer.size(); ++i) {
        if (buffer[i] != fill) {
            ADD_FAILURE() << "SDMGET wrote buffer byte " << i << " beyond the payload";
            break;
        }
    }
    return r;
}

// A scripted refill callback: counts its calls, records its arguments and
// runs the current body.
struct RefillScript {
    int calls = 0;
    std::vector<std::array<int, 3>> args;
    std::function<int(int call)> body;
};
RefillScript *gRefill = nullptr;

int QVSDM_CALL scriptedRefill(int a, int b, int c) {
    if (!gRefill) return 12345;
    gRefill->args.push_back({a, b, c});
    ++gRefill->calls;
    return gRefill->body ? gRefill->body(gRefill->calls) : 0;
}

class RefillScope {
public:
    explicit RefillScope(std::function<int(int)> body) {
        script_.body = std::move(body);
        gRefill = &script_;
    }
    ~RefillScope() { gRefill = nullptr; }
    RefillScript &operator*() { return script_; }
    RefillScript *operator->() { return &script_; }
    RefillScope(const RefillScope &) = delete;
    RefillScope &operator=(const RefillScope &) = delete;

private:
    RefillScript script_;
};

void *asArg(SdRefillProc proc) {
    void *p = nullptr;
    static_assert(sizeof(p) == sizeof(proc));
    std::memcpy(&p, &proc, sizeof p);
    return p;
}

// Closes whatever pass is open when a test ends, even on a failed assertion.
struct CloseAtEnd {
    ~CloseAtEnd() { closePass(); }
};

int16_t openWith(int16_t flags, const std::string &mapPath, int16_t resolver = 0) {
    return openPass(openRecord(mapPath, flags, resolver));
}

// A font map with one entry of group 3, number 7, named Courier.
const std::string &courierMapPath() {
    static const std::string path = writeFontMap(
        {{.table = 1, .name = "Courier", .mapTable = 1, .fontClass = 0, .fontGroup = 3, .fontNumber = 7}});
    return path;
}

// Whether the pass's font map holds the Courier entry: fills the used list
// from the map and asks for the first sequential id.
int16_t usedFontOneNameLength() {
    int16_t target = 2;
    int16_t kind = 3;
    EXPECT_EQ(put(sdInFontFill, &target, &kind), 0);
    SdFontBody body{};
    int16_t id = 1;
    return SDMQUERY(sdQueryUsedFont, &body, &id, nullptr);
}

int16_t queryOption() { return SDMQUERY(sdQueryOptionFlag, nullptr, nullptr, nullptr); }

// Points the system's temporary directory elsewhere for one scope.
class TempDirScope {
public:
    explicit TempDirScope(const std::string &dir) {
        for (const char *name : names()) {
            const char *old = std::getenv(name);
            saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
            set(name, dir.c_str());
        }
    }
    ~TempDirScope() {
        size_t i = 0;
        for (const char *name : names()) {
            const auto &old = saved_[i++];
            set(name, old ? old->c_str() : nullptr);
        }
    }
    TempDirScope(const TempDirScope &) = delete;
    TempDirScope &operator=(const TempDirScope &) = delete;

private:
    static std::vector<const char *> names() {
#ifdef _WIN32
        return {"TMP", "TEMP", "TMPDIR"};
#else
        return {"TMPDIR"};
#endif
    }
    static void set(const char *name, const char *value) {
#ifdef _WIN32
        _putenv_s(name, value ? value : "");
#else
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
#endif
    }
    std::vector<std::optional<std::string>> saved_;
};

// "$QV", four upper-case hexadecimal digits, ".TMP".
bool isSpoolName(const std::string &name) {
    if (name.size() != 11 || name.compare(0, 3, "$QV") != 0 || name.compare(7, 4, ".TMP") != 0) return false;
    return std::all_of(name.begin() + 3, name.begin() + 7,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Names of the spool files in a directory.
std::vector<std::string> spoolFilesIn(const fs::path &dir) {
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("$QV", 0) == 0) files.push_back(name);
    }
    return files;
}

// Puts records and keeps the records the stream must give back for them,
// with the bytes each takes in the window.
class Feed {
public:
    Records want;
    long windowBytes = 0;

    void p1302(unsigned tag) { pass(sdInPass1302, tagged(258, tag), sdOutPass1302); }
    void p1300(unsigned tag) { pass(sdInPass1300, tagged(544, tag), sdOutPass1300); }
    void p400(int16_t n, unsigned seed) {
        Bytes payload = pattern(16 + 2 * static_cast<size_t>(n), seed);
        const Bytes count = le16(n);
        payload[0] = count[0];
        payload[1] = count[1];
        pass(sdInPass400, payload, sdOutPass400);
    }
    void p601(int16_t n, unsigned seed) {
        Bytes data = pattern(static_cast<size_t>(n), seed);
        SdDataDescriptor d{};
        d.length = n;
        d.data = data.data();
        EXPECT_EQ(put(sdInData601, &d), 0);
        account(rec(sdOutData601, data));
    }
    void p1201() {
        EXPECT_EQ(put(sdInMarker1201), 0);
        account(rec(sdOutMarker1201));
    }
    void p1302s(unsigned count, unsigned firstTag) {
        for (unsigned i = 0; i < count; ++i) p1302(firstTag + i);
    }

private:
    static Bytes tagged(size_t n, unsigned tag) {
        Bytes b = pattern(n, tag);
        b[0] = static_cast<uint8_t>(tag);
        b[1] = static_cast<uint8_t>(tag >> 8);
        return b;
    }
    void pass(int16_t inType, const Bytes &payload, int16_t outType) {
        EXPECT_EQ(put(inType, payload.data()), 0) << "put " << inType;
        account(rec(outType, payload));
    }
    void account(Record r) {
        windowBytes += 4 + static_cast<long>(r.payload.size()) + static_cast<long>(r.payload.size() & 1);
        want.push_back(std::move(r));
    }
};

// A pass whose temporary directory is a fresh, empty directory of its own.
class ConformanceSpool : public ::testing::Test {
protected:
    void SetUp() override {
        (void)emptyFontMapPath(); // made before the temporary directory moves
        dir_ = fs::path(scratchDirectory());
        scope_.emplace(dir_.string());
        ASSERT_EQ(openPass(), 0);
    }
    void TearDown() override {
        closePass();
        EXPECT_TRUE(spoolFilesIn(dir_).empty()) << "a spool file is left after close";
        scope_.reset();
    }
    std::vector<std::string> spools() const { return spoolFilesIn(dir_); }
    // The spool file's bytes, when the platform lets another opener read it.
    std::optional<Bytes> spoolBytes() const {
        const auto files = spools();
        if (files.size() != 1) return std::nullopt;
        std::ifstream in(dir_ / files[0], std::ios::binary);
        if (!in) return std::nullopt;
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path dir_;
    std::optional<TempDirScope> scope_;
};

// ================================================================ pass lifecycle

TEST(ConformancePass, SecondOpenIsRefusedAndTheFirstPassGoesOn) {
    CloseAtEnd guard;
    ASSERT_EQ(openWith(3, courierMapPath()), 0);
    ASSERT_EQ(putValue(sdInSetWord301, 7), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 5), 0);
    Bytes p500 = pattern(4, 1);
    ASSERT_EQ(put(sdInPass500, p500.data()), 0);

    EXPECT_EQ(openWith(1, "/no/such/dir/font.map"), sdErrAlreadyOpen);
    EXPECT_EQ(queryOption(), 2);

    ASSERT_EQ(put(sdInMarker108), 0);
    ASSERT_EQ(put(sdInParaBegin), 0);
    putText("A");
    ASSERT_EQ(put(sdInParaEnd), 0);
    Bytes settings(16, 0);
    settings[2] = 7;
    settings[15] = 0x80;
    const Bytes fmt = patched(defaultCharBytes(), {{0, {5, 0}}});
    EXPECT_TRUE(sameRecords(drain(), {rec(sdOutPass500, p500), rec(sdOutDocSettings, settings),
                                      rec(sdOutMarker108), paraOpen(),
                                      rec(sdOutPreStyleParaFormat, defaultParaBytes()),
                                      rec(sdOutParaFormat, defaultParaBytes()),
                                      rec(sdOutBaseCharFormat, fmt), rec(sdOutCharFormat, fmt),
                                      text1('A'), paraClose()}));
    EXPECT_EQ(usedFontOneNameLength(), 7) << "the first pass's font map is still loaded";

    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(openWith(1, emptyFontMapPath()), 0);
}

TEST(ConformancePass, CloseAlwaysSucceedsAndLeavesTheLibraryClosed) {
    CloseAtEnd guard;
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(closePass(), 0);
    ASSERT_EQ(openPass(), 0);
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(put(sdInMarker1201), sdErrNotOpen);
    // Close takes no arguments; whatever it is handed does not matter.
    int junk = 0;
    ASSERT_EQ(openPass(), 0);
    EXPECT_EQ(SDMMAIN(sdCmdClose, &junk, &junk, &junk, &junk), 0);
    EXPECT_EQ(put(sdInMarker1201), sdErrNotOpen);
    EXPECT_EQ(openPass(), 0);
}

TEST(ConformancePass, OpenWithoutFlagBit0IsRefusedButThePassIsOpen) {
    for (int16_t flags : {int16_t{0}, int16_t{2}, int16_t{-2}, int16_t{0x7FFE}}) {
        SCOPED_TRACE(flags);
        CloseAtEnd guard;
        // A previous pass leaves the kept option flag at 2.
        ASSERT_EQ(openWith(3, emptyFontMapPath()), 0);
        ASSERT_EQ(closePass(), 0);

        EXPECT_EQ(openWith(flags, courierMapPath()), sdErrBadOpen);
        EXPECT_EQ(openWith(1, courierMapPath()), sdErrAlreadyOpen) << "the refused open holds the pass";
        EXPECT_EQ(queryOption(), 2) << "the kept option flag is left as it was";
        Bytes p500 = pattern(4, 9);
        EXPECT_EQ(put(sdInPass500, p500.data()), 0);
        ASSERT_EQ(put(sdInParaBegin), 0);
        putText("A");
        ASSERT_EQ(put(sdInParaEnd), 0);
        EXPECT_TRUE(sameRecords(drain(), {rec(sdOutPass500, p500), paraOpen(),
                                          rec(sdOutPreStyleParaFormat, defaultParaBytes()),
                                          rec(sdOutParaFormat, defaultParaBytes()),
                                          rec(sdOutBaseCharFormat, defaultCharBytes()),
                                          rec(sdOutCharFormat, defaultCharBytes()), text1('A'),
                                          paraClose()}));
        EXPECT_EQ(usedFontOneNameLength(), 0) << "the refused open loads no font map";

        EXPECT_EQ(closePass(), 0);
        EXPECT_EQ(openWith(1, courierMapPath()), 0);
        EXPECT_EQ(queryOption(), 0);
        EXPECT_EQ(usedFontOneNameLength(), 7);
    }
}

TEST(ConformancePass, KeptOptionFlagIsBit1OfTheFlags) {
    struct Case {
        int16_t flags;
        int16_t kept;
    };
    const Case cases[] = {{1, 0}, {3, 2}, {5, 0}, {7, 2}, {0x7FFF, 2}, {-1, 2},
                          {static_cast<int16_t>(0x8001), 0}, {static_cast<int16_t>(0x8003), 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        CloseAtEnd guard;
        ASSERT_EQ(openWith(c.flags, emptyFontMapPath()), 0);
        EXPECT_EQ(queryOption(), c.kept);
        int16_t code = sdQueryOptionFlag;
        EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, nullptr, nullptr, nullptr), c.kept);
    }
}

TEST(ConformancePass, OpenIgnoresItsOtherArguments) {
    CloseAtEnd guard;
    SdOpenRecord r = openRecord(courierMapPath(), 3);
    int junk[4] = {-1, -1, -1, -1};
    ASSERT_EQ(SDMMAIN(sdCmdOpen, &r, &junk[0], &junk[1], &junk[2]), 0);
    EXPECT_EQ(queryOption(), 2);
    EXPECT_EQ(usedFontOneNameLength(), 7);
    // The open record's first four bytes are not read either.
    ASSERT_EQ(closePass(), 0);
    std::memset(r.unused, 0xEE, sizeof r.unused);
    ASSERT_EQ(openPass(r), 0);
    EXPECT_EQ(queryOption(), 2);
}

TEST(ConformancePass, MissingFontMapFailsTheOpenButLeavesAUsablePass) {
    CloseAtEnd guard;
    const std::string missing = scratchDirectory() + "/absent.map";
    EXPECT_EQ(openWith(3, missing), sdErrFileNotFound);
    EXPECT_EQ(openWith(1, emptyFontMapPath()), sdErrAlreadyOpen);
    EXPECT_EQ(queryOption(), 2) << "the option flag is kept before the map is loaded";
    ASSERT_EQ(put(sdInParaBegin), 0);
    putText("A");
    ASSERT_EQ(put(sdInParaEnd), 0);
    EXPECT_TRUE(sameRecords(drain(), {paraOpen(), rec(sdOutPreStyleParaFormat, defaultParaBytes()),
                                      rec(sdOutParaFormat, defaultParaBytes()),
                                      rec(sdOutBaseCharFormat, defaultCharBytes()),
                                      rec(sdOutCharFormat, defaultCharBytes()), text1('A'),
                                      paraClose()}));
    EXPECT_EQ(closePass(), 0);
}

// A declared font whose name no used font carries falls back on what font 0
// resolves to, unless the open record's resolver value is non-zero; the
// value is kept also when the font map did not load.
TEST(ConformancePass, FontResolverValueIsKeptFromTheOpenRecord) {
    struct Case {
        bool mapLoads;
        int16_t resolver;
        int16_t resolved;
    };
    const Case cases[] = {{true, 0, 9}, {true, 1, 0}, {false, 0, 9}, {false, 1, 0}};
    const std::string missing = scratchDirectory() + "/absent.map";
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "map " << c.mapLoads << " resolver " << c.resolver);
        CloseAtEnd guard;
        EXPECT_EQ(openWith(1, c.mapLoads ? emptyFontMapPath() : missing, c.resolver),
                  c.mapLoads ? 0 : sdErrFileNotFound);
        SdFontRecord zero = fontRecord(0, "Arial");
        SdFontRecord used = fontRecord(9, "Arial");
        SdFontRecord other = fontRecord(5, "Zzyzx");
        ASSERT_EQ(put(sdInFontDeclare, &zero), 0);
        ASSERT_EQ(put(sdInFontUse, &used), 0);
        ASSERT_EQ(put(sdInFontDeclare, &other), 0);
        int16_t id = 5;
        EXPECT_EQ(put(sdInFontResolve, &id), c.resolved);
    }
}

// An open refused for its flags leaves the resolver value of the pass before.
TEST(ConformancePass, RefusedOpenKeepsTheEarlierResolverValue) {
    struct Case {
        int16_t earlier;
        int16_t refused;
        int16_t resolved;
    };
    const Case cases[] = {{0, 1, 9}, {1, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "earlier " << c.earlier << " refused " << c.refused);
        CloseAtEnd guard;
        ASSERT_EQ(openWith(1, emptyFontMapPath(), c.earlier), 0);
        ASSERT_EQ(closePass(), 0);
        ASSERT_EQ(openWith(0, emptyFontMapPath(), c.refused), sdErrBadOpen);
        SdFontRecord zero = fontRecord(0, "Arial");
        SdFontRecord used = fontRecord(9, "Arial");
        SdFontRecord other = fontRecord(5, "Zzyzx");
        ASSERT_EQ(put(sdInFontDeclare, &zero), 0);
        ASSERT_EQ(put(sdInFontUse, &used), 0);
        ASSERT_EQ(put(sdInFontDeclare, &other), 0);
        int16_t id = 5;
        EXPECT_EQ(put(sdInFontResolve, &id), c.resolved);
    }
}

TEST(ConformancePass, FirstGetAfterOpenCallsTheRefillAtOnce) {
    CloseAtEnd guard;
    ASSERT_EQ(openPass(), 0);
    Bytes p500 = pattern(4, 3);
    RefillScope refill([&](int call) {
        if (call == 1) {
            EXPECT_EQ(queryOption(), 0) << "queries are answered from inside the refill";
            EXPECT_EQ(put(sdInPass500, p500.data()), 0);
        }
        return call == 1 ? 0 : 77;
    });
    GetResult r = rawGet(100, scriptedRefill);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.type, sdOutPass500);
    EXPECT_EQ(r.payload, p500);
    ASSERT_EQ(refill->calls, 1);
    EXPECT_EQ(refill->args[0], (std::array<int, 3>{6, 0, 0}));
    EXPECT_EQ(rawGet(100, scriptedRefill).status, 77);
    EXPECT_EQ(refill->calls, 2);
}

TEST(ConformancePass, ServicesAreRefusedWhileNoPassIsOpen) {
    closePass();
    RefillScope refill([](int) { return 0; });
    Bytes p500 = pattern(4, 4);
    EXPECT_EQ(put(sdInPass500, p500.data()), sdErrNotOpen);
    EXPECT_EQ(rawGet(100, scriptedRefill).status, sdErrNotOpen);
    EXPECT_EQ(queryOption(), sdErrNotOpen);
    int16_t type = sdInPass500;
    EXPECT_EQ(SDMMAIN(sdCmdPut, &type, p500.data(), nullptr, nullptr), sdErrNotOpen);
    int16_t code = sdQueryOptionFlag;
    EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, nullptr, nullptr, nullptr), sdErrNotOpen);
    Bytes buffer(100);
    int16_t length = 100, outType = 0;
    EXPECT_EQ(SDMMAIN(sdCmdGet, buffer.data(), &length, &outType, asArg(scriptedRefill)), sdErrNotOpen);
    EXPECT_EQ(refill->calls, 0);
    int16_t maskType = 102, mask = 0;
    EXPECT_EQ(SDMMAIN(sdCmdTypeMask, &maskType, &mask, nullptr, nullptr), 0);
    EXPECT_EQ(SDMMAIN(0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(SDMMAIN(7, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(closePass(), 0);

    // Nothing of the refused calls reaches the next pass.
    CloseAtEnd guard;
    ASSERT_EQ(openPass(), 0);
    EXPECT_EQ(rawGet(100, scriptedRefill).status, -1);
    EXPECT_EQ(refill->calls, 1);
}

TEST(ConformancePass, OtherCommandsDoNothing) {
    CloseAtEnd guard;
    ASSERT_EQ(openWith(3, emptyFontMapPath()), 0);
    Bytes p500 = pattern(4, 5);
    ASSERT_EQ(put(sdInPass500, p500.data()), 0);
    ASSERT_EQ(putValue(sdInSetWord301, 1), 0);
    int junk[2] = {0, 0};
    for (int32_t command : {0, 7, 8, -1, 100, 0x7FFF, -32768}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(SDMMAIN(command, &junk[0], &junk[1], nullptr, nullptr), 0);
        EXPECT_EQ(SDMMAIN(command, nullptr, nullptr, nullptr, nullptr), 0);
    }
    EXPECT_EQ(queryOption(), 2);
    ASSERT_EQ(put(sdInMarker109), 0);
    Bytes settings(16, 0);
    settings[2] = 1;
    settings[15] = 0x80;
    EXPECT_TRUE(sameRecords(drain(), {rec(sdOutPass500, p500), rec(sdOutDocSettings, settings),
                                      rec(sdOutMarker109)}));
}

// Command 5 answers 0 whatever it is given, and nothing later depends on it.
TEST(ConformancePass, TypeMaskCommandChangesNothing) {
    auto script = [](bool withMasks) {
        auto masks = [&] {
            if (!withMasks) return;
            for (int16_t t : {int16_t{102}, int16_t{202}, int16_t{999}}) {
                for (int16_t m : {int16_t{0}, int16_t{-1}, int16_t{1}}) {
                    int16_t type = t, mask = m;
                    EXPECT_EQ(SDMMAIN(sdCmdTypeMask, &type, &mask, nullptr, nullptr), 0);
                }
            }
            EXPECT_EQ(SDMMAIN(sdCmdTypeMask, nullptr, nullptr, nullptr, nullptr), 0);
        };
        masks();
        EXPECT_EQ(put(sdInParaBegin), 0);
        masks();
        EXPECT_EQ(putValue(sdInCharWord102, 5), 0);
        EXPECT_EQ(putValue(sdInParaWord202, 6), 0);
        putText("A");
        masks();
        EXPECT_EQ(put(sdInParaEnd), 0);
        return drain();
    };
    CloseAtEnd guard;
    ASSERT_EQ(openPass(), 0);
    const Records plain = script(false);
    ASSERT_EQ(closePass(), 0);
    ASSERT_EQ(openPass(), 0);
    EXPECT_TRUE(sameRecords(script(true), plain));
    ASSERT_EQ(closePass(), 0);
    int16_t type = 102, mask = 0;
    EXPECT_EQ(SDMMAIN(sdCmdTypeMask, &type, &mask, nullptr, nullptr), 0) << "no pass open";
}

// The control entry's command, the put's type and the query's code are the
// low 16 bits of their first argument.
TEST(ConformancePass, CodesAreTheLow16BitsOfTheFirstArgument) {
    CloseAtEnd guard;
    SdOpenRecord r = openRecord(emptyFontMapPath(), 3);
    ASSERT_EQ(SDMMAIN(0x10000 + sdCmdOpen, &r, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(SDMQUERY(0x10000 + sdQueryOptionFlag, nullptr, nullptr, nullptr), 2);
    Bytes p500 = pattern(4, 6);
    EXPECT_EQ(SDMPUT(0x10000 + sdInPass500, p500.data(), nullptr), 0);
    EXPECT_EQ(SDMPUT(0x7FFF0000 + sdInMarker1201, nullptr, nullptr), 0);
    EXPECT_TRUE(sameRecords(drain(), {rec(sdOutPass500, p500), rec(sdOutMarker1201)}));
    EXPECT_EQ(SDMMAIN(0x10000, nullptr, nullptr, nullptr, nullptr), 0) << "command 0";
    EXPECT_EQ(put(sdInMarker1201), 0) << "the pass is still open";
    EXPECT_EQ(SDMMAIN(0x20000 + sdCmdClose, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(put(sdInMarker1201), sdErrNotOpen) << "the pass was closed";
    ASSERT_EQ(openPass(), 0);
    EXPECT_EQ(SDMPUT(0x10000 + 101, nullptr, nullptr), sdErrUnknownRecord);
}

// Commands 3, 4 and 6 give the same results and stream as SDMGET, SDMPUT
// and SDMQUERY.
TEST(ConformancePass, ControlEntryCommandsActAsTheExports) {
    struct Api {
        std::function<int16_t(int16_t, void *, void *)> putFn;
        std::function<int16_t(void *, int16_t *, int16_t *, SdRefillProc)> getFn;
        std::function<int16_t(int16_t, void *, void *, void *)> queryFn;
    };
    const Api direct{
        [](int16_t t, void *p, void *e) { return SDMPUT(t, p, e); },
        [](void *b, int16_t *l, int16_t *t, SdRefillProc r) { return SDMGET(b, l, t, r); },
        [](int16_t c, void *a, void *b, void *d) { return SDMQUERY(c, a, b, d); }};
    const Api control{
        [](int16_t t, void *p, void *e) {
            int16_t type = t;
            return SDMMAIN(sdCmdPut, &type, p, e, nullptr);
        },
        [](void *b, int16_t *l, int16_t *t, SdRefillProc r) { return SDMMAIN(sdCmdGet, b, l, t, asArg(r)); },
        [](int16_t c, void *a, void *b, void *d) {
            int16_t code = c;
            return SDMMAIN(sdCmdQuery, &code, a, b, d);
        }};

    struct Trace {
        std::vector<int> statuses;
        Records records;
    };
    auto run = [](const Api &api) {
        Trace t;
        EXPECT_EQ(openWith(3, emptyFontMapPath()), 0);
        auto putV = [&](int16_t type, int32_t v) { t.statuses.push_back(api.putFn(type, &v, nullptr)); };
        auto get = [&](int16_t capacity, SdRefillProc refill) {
            Bytes buffer(static_cast<size_t>(capacity) + 1);
            int16_t length = capacity, type = 0;
            const int16_t s = api.getFn(buffer.data(), &length, &type, refill);
            t.statuses.push_back(s);
            t.statuses.push_back(type);
            t.statuses.push_back(length);
            if (s == 0) t.records.push_back(rec(type, Bytes(buffer.begin(), buffer.begin() + length)));
        };
        uint8_t a[2] = {'A', 0};
        t.statuses.push_back(api.putFn(sdInParaBegin, nullptr, nullptr));
        putV(sdInCharWord102, 5);
        t.statuses.push_back(api.putFn(sdInText, a, nullptr));
        putV(sdInParaWord201, 360);
        t.statuses.push_back(api.putFn(sdInParaEnd, nullptr, nullptr));
        t.statuses.push_back(api.queryFn(sdQueryOptionFlag, nullptr, nullptr, nullptr));
        SdCharFormat x = defaultChar(), y = defaultChar(), diff{};
        y.word102 = 3;
        t.statuses.push_back(api.queryFn(sdQueryDiffCharFormat, &x, &y, &diff));
        t.records.push_back(rec(0, bytesOf(diff)));
        get(10, nullptr); // 1 (kind 1)
        get(100, nullptr); // 203 too long
        for (int i = 0; i < 6; ++i) get(200, nullptr);
        get(200, nullptr); // drained
        RefillScope refill([&](int call) {
            if (call == 1) {
                int32_t v = 4;
                EXPECT_EQ(api.putFn(sdInMarker1201, nullptr, nullptr), 0);
                EXPECT_EQ(api.putFn(sdInPass500, &v, nullptr), 0);
                return 0;
            }
            return 0x10029; // low 16 bits: 41
        });
        get(20, scriptedRefill);
        get(20, scriptedRefill);
        get(20, scriptedRefill);
        t.statuses.push_back(refill->calls);
        t.statuses.push_back(api.putFn(101, nullptr, nullptr));
        get(20, scriptedRefill);
        t.statuses.push_back(refill->calls);
        EXPECT_EQ(closePass(), 0);
        return t;
    };
    CloseAtEnd guard;
    const Trace a = run(direct);
    const Trace b = run(control);
    EXPECT_EQ(a.statuses, b.statuses);
    EXPECT_TRUE(sameRecords(b.records, a.records));
    // And the direct run is what the exports promise.
    ASSERT_GE(a.records.size(), 3u);
    EXPECT_EQ(a.records.back().type, sdOutPass500);
    EXPECT_EQ(a.statuses.back(), 2) << "the sticky error does not call the refill";
}

// Open starts from a clean state: nothing a previous pass left pending, in
// any level, reaches the next pass.
TEST(ConformancePass, NothingOfAnEarlierPassReachesTheNext) {
    const Bytes a1302 = pattern(258, 1), b1302 = pattern(258, 2);
    struct Case {
        const char *name;
        std::function<void()> residue;
        std::function<void()> second;
        Records want;
    };
    const Bytes zeroChar(22, 0);
    Bytes settings302(16, 0);
    settings302[0] = 1;
    settings302[15] = 0x80;
    const Case cases[] = {
        {"pending settings",
         [] { putValue(sdInSetWord301, 7); put(sdInSetFlag0); put(sdInSetFlag1); },
         [] { EXPECT_EQ(putValue(sdInSetWord302, 1), 0); EXPECT_EQ(put(sdInMarker108), 0); },
         {rec(sdOutDocSettings, settings302), rec(sdOutMarker108)}},
        {"pending settings never written",
         [] { putValue(sdInSetWord301, 7); },
         [] { EXPECT_EQ(put(sdInParaBegin), 0); EXPECT_EQ(put(sdInParaEnd), 0); },
         {paraOpen(), rec(sdOutPreStyleParaFormat, defaultParaBytes()),
          rec(sdOutParaFormat, defaultParaBytes()), paraClose()}},
        {"forced format write at level 0",
         [] { put(sdInParaBegin); },
         [] { putText("A"); EXPECT_EQ(put(sdInMarker1201), 0); },
         {text1('A'), rec(sdOutMarker1201)}},
        {"forced format write at level 1",
         [] { putValue(sdInGroupBegin, 5); put(sdInParaBegin); },
         [] { EXPECT_EQ(putValue(sdInGroupBegin, 5), 0); putText("A"); EXPECT_EQ(put(sdInMarker1201), 0); },
         {kindRecord(sdOutGroupBegin, 5), text1('A'), rec(sdOutMarker1201)}},
        {"pending character style end",
         [] { putValue(sdInCharStyleEnd, 7); },
         [] { putText("A"); EXPECT_EQ(put(sdInMarker1201), 0); },
         {text1('A'), rec(sdOutMarker1201)}},
        {"buffered text",
         [] { putText("ZY"); },
         [] { putText("A"); EXPECT_EQ(put(sdInMarker1201), 0); },
         {text1('A'), rec(sdOutMarker1201)}},
        {"open paragraph",
         [] { put(sdInParaBegin); },
         [&] { EXPECT_EQ(put(sdInPass1302, a1302.data()), 0); EXPECT_EQ(put(sdInPass1302, b1302.data()), 0);
               EXPECT_EQ(put(sdInParaEnd), 0); },
         {rec(sdOutPass1302, a1302), rec(sdOutPass1302, b1302), paraClose()}},
        {"level counter beyond the last level",
         [] { for (int i = 0; i < 12; ++i) putValue(sdInGroupBegin, 5); },
         [] { EXPECT_EQ(putValue(sdInGroupBegin, 5), 0); EXPECT_EQ(putValue(sdInGroupEnd, 5), 0);
              EXPECT_EQ(put(sdInMarker1201), 0); },
         {kindRecord(sdOutGroupBegin, 5), kindRecord(sdOutGroupEnd, 5), rec(sdOutMarker1201)}},
        {"level counter below level 0",
         [] { putValue(sdInGroupEnd, 5); },
         [] { EXPECT_EQ(put(sdInMarker1201), 0); },
         {rec(sdOutMarker1201)}},
        {"records not yet read",
         [] { putValue(sdInPass500, 1); putValue(sdInPass500, 2); Record r; getOne(r); },
         [] { EXPECT_EQ(put(sdInMarker1201), 0); },
         {rec(sdOutMarker1201)}},
        {"open style definition group",
         [] {
             SdStyleDefinition def{};
             def.styleId = 5;
             def.styleType = 2;
             putValue(sdInGroupBegin, sdGroupStyleDefinition);
             put(sdInStyleDefine, &def);
             putValue(sdInParaWord201, 1);
         },
         [] {
             int16_t id = 5;
             SdParaFormat f{};
             EXPECT_EQ(SDMQUERY(sdQueryStyleParaFormat, &id, &f, nullptr), sdErrNoSuchStyle);
             EXPECT_EQ(putValue(sdInCharWord102, 3), 0);
             putText("A");
             EXPECT_EQ(put(sdInMarker1201), 0);
         },
         {rec(sdOutBaseCharFormat, patched(defaultCharBytes(), {{0, {3, 0}}})),
          rec(sdOutCharFormat, patched(defaultCharBytes(), {{0, {3, 0}}})), text1('A'),
          rec(sdOutMarker1201)}},
        {"sticky error",
         [] { put(101); },
         [] { EXPECT_EQ(put(sdInMarker1201), 0); },
         {rec(sdOutMarker1201)}},
        // Level 0's paragraph-start character format is not among what open
        // sets, so it is cleared to zero bytes; a style end outside any
        // paragraph rebuilds the current format from it.
        {"paragraph-start character format",
         [] { putValue(sdInCharWord102, 5); put(sdInParaBegin); },
         [] { EXPECT_EQ(putValue(sdInCharStyleEnd, 7), 0); putText("A"); EXPECT_EQ(put(sdInMarker1201), 0); },
         {rec(sdOutBaseCharFormat, defaultCharBytes()), idRecord(sdOutCharStyleEnd, 7),
          rec(sdOutCharFormat, zeroChar), text1('A'), rec(sdOutMarker1201)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CloseAtEnd guard;
        ASSERT_EQ(openPass(), 0);
        c.residue();
        ASSERT_EQ(closePass(), 0);
        ASSERT_EQ(openPass(), 0);
        c.second();
        EXPECT_TRUE(sameRecords(drain(), c.want));
    }
}

// ================================================================ record stream

using ConformanceStream = EnginePass;

TEST_F(ConformanceStream, EmptyPayloadIsDeliveredWithLengthZero) {
    for (int16_t capacity : {int16_t{0}, int16_t{1}, int16_t{40}}) {
        SCOPED_TRACE(capacity);
        ASSERT_EQ(put(sdInMarker1202), 0);
        GetResult r = rawGet(capacity);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.type, sdOutMarker1202);
        EXPECT_EQ(r.length, 0);
        EXPECT_EQ(rawGet(capacity).status, -1);
    }
}

TEST_F(ConformanceStream, CapacityOneByteShortReportsTheRecordAndKeepsIt) {
    struct Case {
        Put in;
        int16_t outType;
        size_t length;
    };
    Bytes data3 = pattern(3, 7);
    SdDataDescriptor d3{};
    d3.length = 3;
    d3.data = data3.data();
    Bytes descriptor(sizeof d3);
    std::memcpy(descriptor.data(), &d3, sizeof d3);
    Bytes big400 = pattern(16 + 2 * 16375, 8);
    big400[0] = 0xF7; // 16375
    big400[1] = 0x3F;
    const Case cases[] = {
        {{sdInData601, descriptor}, sdOutData601, 3},
        {V(sdInGroupBegin, 5), sdOutGroupBegin, 2},
        {{sdInPass1301, pattern(34, 1)}, sdOutPass1301, 34},
        {{sdInPass1302, pattern(258, 2)}, sdOutPass1302, 258},
        {{sdInPass1300, pattern(544, 3)}, sdOutPass1300, 544},
        {{sdInPass400, big400}, sdOutPass400, 32766},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outType);
        ASSERT_EQ(doPut(c.in), 0);
        const auto len = static_cast<int16_t>(c.length);
        for (int attempt = 0; attempt < 2; ++attempt) {
            GetResult shortGet = rawGet(static_cast<int16_t>(len - 1));
            EXPECT_EQ(shortGet.status, sdErrBufferTooSmall);
            EXPECT_EQ(shortGet.type, c.outType);
            EXPECT_EQ(shortGet.length, len);
        }
        GetResult exact = rawGet(len);
        ASSERT_EQ(exact.status, 0);
        EXPECT_EQ(exact.type, c.outType);
        EXPECT_EQ(exact.length, len);
        EXPECT_EQ(exact.payload.size(), c.length);
        EXPECT_EQ(rawGet(len).status, -1);
    }
    EXPECT_EQ(putValue(sdInGroupEnd, 5), 0);
}

TEST_F(ConformanceStream, StickyErrorIsReturnedWithoutCallingTheRefill) {
    struct Step {
        Put in;
        int16_t status;
    };
    // Each put's negative status replaces the one before.
    const Step steps[] = {
        {V(sdInTabRemove, 720), -1},          // no tab stop there
        {N(sdInMarker1201), 0},               // puts go on being handled
        {N(101), sdErrUnknownRecord},
        {V(sdInGroupEnd, 5), sdErrUnbalanced},
    };
    Bytes p500 = pattern(4, 1);
    ASSERT_EQ(put(sdInPass500, p500.data()), 0);
    RefillScope refill([](int) { return 0; });
    int16_t sticky = 0;
    for (const auto &s : steps) {
        EXPECT_EQ(doPut(s.in), s.status) << s.in.type;
        if (s.status < 0) sticky = s.status;
        for (int i = 0; i < 2; ++i) {
            GetResult r = rawGet(100, scriptedRefill);
            EXPECT_EQ(r.status, sticky);
        }
    }
    EXPECT_EQ(refill->calls, 0);
    EXPECT_EQ(queryOption(), 0) << "queries go on";
}

TEST_F(ConformanceStream, QueryFailuresDoNotStick) {
    Bytes p500 = pattern(4, 2);
    ASSERT_EQ(put(sdInPass500, p500.data()), 0);
    int16_t id = 99;
    SdParaFormat buffer{};
    EXPECT_EQ(SDMQUERY(sdQueryStyleParaFormat, &id, &buffer, nullptr), sdErrNoSuchStyle);
    int16_t negative = -3;
    SdFontBody body{};
    EXPECT_EQ(SDMQUERY(sdQueryDeclaredFont, &body, &negative, nullptr), sdErrBadFontId);
    EXPECT_TRUE(sameRecords(drain(), {rec(sdOutPass500, p500)}));
}

TEST_F(ConformanceStream, RefillResultIsItsLow16Bits) {
    struct Case {
        int result;
        bool putsRecord;
        int16_t status; // of the SDMGET that called the refill
    };
    const Case cases[] = {
        {7, false, 7},           {-3, false, -3},         {0x12345, false, 0x2345},
        {0x18000, false, -32768}, {0x10000, true, 0},      {0x10000, false, -1},
        {0, false, -1},          {9, true, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.result << " puts " << c.putsRecord);
        RefillScope refill([&](int) {
            if (c.putsRecord) {
                EXPECT_EQ(put(sdInMarker1201), 0);
            }
            return c.result;
        });
        GetResult r = rawGet(10, scriptedRefill);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(refill->calls, 1);
        if (c.status == 0) {
            EXPECT_EQ(r.type, sdOutMarker1201);
        }
        // A record put by a refill that ended the loop is still handed out.
        if (c.putsRecord && c.status != 0) {
            GetResult next = rawGet(10);
            EXPECT_EQ(next.status, 0);
            EXPECT_EQ(next.type, sdOutMarker1201);
        }
        EXPECT_EQ(rawGet(10).status, -1);
        EXPECT_EQ(refill->calls, 1);
    }
}

// A refill whose puts append nothing leaves the stream empty: the get
// reports it drained, and the buffered text goes out with the next cycle.
TEST_F(ConformanceStream, RefillThatOnlyBuffersTextGivesDrained) {
    RefillScope refill([](int call) {
        if (call == 1) {
            putText("A");
        } else {
            EXPECT_EQ(put(sdInMarker1201), 0);
        }
        return 0;
    });
    EXPECT_EQ(rawGet(10, scriptedRefill).status, -1);
    GetResult text = rawGet(10, scriptedRefill);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.type, sdOutText);
    EXPECT_EQ(text.payload, (Bytes{'A'}));
    EXPECT_EQ(rawGet(10, scriptedRefill).type, sdOutMarker1201);
    EXPECT_EQ(refill->calls, 2);
}

// Text gathers in a 256-byte buffer: the 256th byte writes the record at
// once, and only the first byte of a text put's payload is text.
TEST_F(ConformanceStream, TextRecordsHoldAtMost256Bytes) {
    Bytes all;
    for (int i = 0; i < 300; ++i) {
        const uint8_t payload[2] = {static_cast<uint8_t>(i), 0xEE};
        all.push_back(payload[0]);
        ASSERT_EQ(put(sdInText, payload), 0);
        if (i == 254) {
            EXPECT_EQ(rawGet(300).status, -1) << "255 bytes are still buffered";
        }
        if (i == 255) {
            GetResult full = rawGet(300);
            EXPECT_EQ(full.status, 0);
            EXPECT_EQ(full.type, sdOutText);
            EXPECT_EQ(full.payload, Bytes(all.begin(), all.begin() + 256));
        }
    }
    ASSERT_EQ(put(sdInMarker1201), 0);
    EXPECT_TRUE(sameRecords(drain(), {rec(sdOutText, Bytes(all.begin() + 256, all.end())),
                                      rec(sdOutMarker1201)}));
}

TEST_F(ConformanceStream, EachRefillStartsANewCycle) {
    RefillScope refill([](int call) {
        if (call > 2) return 99;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(putValue(sdInPass500, call * 10 + i), 0);
        return 0;
    });
    std::vector<int> seen;
    for (;;) {
        GetResult r = rawGet(10, scriptedRefill);
        if (r.status != 0) {
            EXPECT_EQ(r.status, 99);
            break;
        }
        ASSERT_EQ(r.type, sdOutPass500);
        ASSERT_EQ(r.payload.size(), 4u);
        seen.push_back(r.payload[0]);
    }
    EXPECT_EQ(seen, (std::vector<int>{10, 11, 12, 20, 21, 22}));
    EXPECT_EQ(refill->calls, 3);
    EXPECT_EQ(rawGet(10).status, -1);
}

// A put that fails inside the refill sets the sticky error; the get in
// progress still hands out the cycle's first record.
TEST_F(ConformanceStream, FailedPutInsideTheRefillStopsTheNextGet) {
    RefillScope refill([](int) {
        EXPECT_EQ(putValue(sdInPass500, 1), 0);
        EXPECT_EQ(put(101), sdErrUnknownRecord);
        EXPECT_EQ(putValue(sdInPass500, 2), 0);
        return 0;
    });
    GetResult first = rawGet(10, scriptedRefill);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.type, sdOutPass500);
    EXPECT_EQ(rawGet(10, scriptedRefill).status, sdErrUnknownRecord);
    EXPECT_EQ(refill->calls, 1);
}

TEST_F(ConformanceStream, PutsBetweenGetsJoinTheCurrentCycle) {
    ASSERT_EQ(putValue(sdInPass500, 1), 0);
    EXPECT_EQ(rawGet(10).payload, V(0, 1).payload);
    ASSERT_EQ(putValue(sdInPass500, 2), 0);
    ASSERT_EQ(putValue(sdInPass500, 3), 0);
    EXPECT_EQ(rawGet(10).payload, V(0, 2).payload);
    ASSERT_EQ(putValue(sdInPass500, 4), 0);
    EXPECT_EQ(rawGet(10).payload, V(0, 3).payload);
    EXPECT_EQ(rawGet(10).payload, V(0, 4).payload);
    EXPECT_EQ(rawGet(10).status, -1);
    ASSERT_EQ(putValue(sdInPass500, 5), 0);
    EXPECT_EQ(rawGet(10).payload, V(0, 5).payload);
}

// The writer may read a paragraph's placeholders before the paragraph ends;
// the rewrite at its end does not move what is read next.
TEST_F(ConformanceStream, PlaceholdersReadEarlyKeepTheirContentsAndTheReadPosition) {
    ASSERT_EQ(put(sdInParaBegin), 0);
    GetResult open = rawGet(200);
    EXPECT_EQ(open.type, sdOutGroupBegin);
    EXPECT_EQ(open.payload, (Bytes{1, 0}));
    GetResult pre = rawGet(200), cur = rawGet(200);
    EXPECT_EQ(pre.type, sdOutPreStyleParaFormat);
    EXPECT_EQ(pre.payload, defaultParaBytes());
    EXPECT_EQ(cur.type, sdOutParaFormat);
    EXPECT_EQ(cur.payload, defaultParaBytes());
    ASSERT_EQ(putValue(sdInParaWord201, 360), 0);
    putText("A");
    ASSERT_EQ(put(sdInParaEnd), 0);
    EXPECT_TRUE(sameRecords(drain(), {rec(sdOutBaseCharFormat, defaultCharBytes()),
                                      rec(sdOutCharFormat, defaultCharBytes()), text1('A'),
                                      paraClose()}));
}

// The in-place rewrite changes the two placeholders and nothing around them,
// odd-length neighbours included.
TEST_F(ConformanceStream, RewriteTouchesOnlyThePlaceholders) {
    Feed feed;
    feed.p601(3, 1);
    ASSERT_EQ(put(sdInParaBegin), 0);
    feed.p601(5, 2);
    feed.p1302(3);
    ASSERT_EQ(putValue(sdInParaWord201, 360), 0);
    ASSERT_EQ(put(sdInParaEnd), 0);
    feed.p601(1, 4);
    const Bytes para = patched(defaultParaBytes(), {{4, {0x68, 0x01}}});
    Records want = {feed.want[0], paraOpen(), rec(sdOutPreStyleParaFormat, para),
                    rec(sdOutParaFormat, para), feed.want[1], feed.want[2], paraClose(), feed.want[3]};
    EXPECT_TRUE(sameRecords(drain(), want));
}

// ================================================================ window limit and spool

TEST_F(ConformanceSpool, SpoolFileAppearsAtTheFirstSpillAndGoesAtClose) {
    Feed feed;
    feed.p1302s(250, 0);
    EXPECT_TRUE(spools().empty());
    feed.p1302(250); // 65762 > 65530: spills
    const auto files = spools();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(isSpoolName(files[0])) << files[0];
    EXPECT_TRUE(sameRecords(drain(), feed.want));
    EXPECT_EQ(spools(), files) << "the spool stays open between cycles";
    feed.want.clear();
    feed.p1302s(260, 1000);
    EXPECT_TRUE(sameRecords(drain(), feed.want));
    EXPECT_EQ(spools(), files) << "one spool file per pass";
    EXPECT_EQ(closePass(), 0);
    EXPECT_TRUE(spools().empty());
    // The next pass makes a spool of its own when it needs one.
    ASSERT_EQ(openPass(), 0);
    EXPECT_TRUE(spools().empty());
    feed.want.clear();
    feed.p1302s(251, 2000);
    EXPECT_EQ(spools().size(), 1u);
    EXPECT_TRUE(sameRecords(drain(), feed.want));
}

// The padded size of every record decides where the window ends: records
// whose padded sizes add up to 65530 fit, the next one spills.
TEST_F(ConformanceSpool, WindowLimitFollowsThePaddedSizes) {
    struct Filler {
        const char *name;
        std::function<void(Feed &)> fill; // exactly fills the window
    };
    const Filler fillers[] = {
        {"1302 x250, 400 n=5", [](Feed &f) { f.p1302s(250, 0); f.p400(5, 1); }},
        {"1302 x250, 601 n=3, 400 n=1", [](Feed &f) { f.p1302s(250, 0); f.p601(3, 1); f.p400(1, 2); }},
        {"601 n=1 x5, 1302 x250", [](Feed &f) {
             for (unsigned i = 0; i < 5; ++i) f.p601(1, i);
             f.p1302s(250, 10);
         }},
        {"1300 x119, 1302, 601 n=51", [](Feed &f) {
             for (unsigned i = 0; i < 119; ++i) f.p1300(i);
             f.p1302(500);
             f.p601(51, 3);
         }},
        {"400 n=16375, 400 n=16370", [](Feed &f) { f.p400(16375, 1); f.p400(16370, 2); }},
        {"601 n=32767, 601 n=32754", [](Feed &f) { f.p601(32767, 1); f.p601(32754, 2); }},
    };
    for (const auto &filler : fillers) {
        SCOPED_TRACE(filler.name);
        Feed feed;
        filler.fill(feed);
        ASSERT_EQ(feed.windowBytes, 65530);
        EXPECT_TRUE(spools().empty()) << "an exactly full window has not spilled";
        feed.p1201();
        EXPECT_EQ(spools().size(), 1u) << "the next record spills";
        EXPECT_TRUE(sameRecords(drain(), feed.want));
        // Close and reopen so that each filler starts without a spool.
        ASSERT_EQ(closePass(), 0);
        ASSERT_EQ(openPass(), 0);
    }
}

TEST_F(ConformanceSpool, RecordLargerThanTheRoomLeftSpills) {
    Feed feed;
    feed.p1302s(250, 0);
    feed.p601(1, 1); // 65506 bytes, 24 left
    EXPECT_TRUE(spools().empty());
    feed.p400(3, 2); // needs 26 + 4
    EXPECT_EQ(spools().size(), 1u);
    feed.p601(1, 3);
    EXPECT_TRUE(sameRecords(drain(), feed.want));
}

// Once a record of the cycle has spilled, every later record goes to the
// spool behind it, even one that would still fit in the window.
TEST_F(ConformanceSpool, RecordsAfterTheFirstSpillFollowItInTheSpool) {
    // The second cycle finds the spool made; its first spill sets the
    // window's end all the same.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        Feed feed;
        feed.p1302s(250, 0); // 65500, 30 left
        feed.p1300(1);       // 548: spills
        feed.p400(5, 2);     // 30: would fit exactly
        feed.p1201();
        feed.p601(1, 3);
        EXPECT_TRUE(sameRecords(drain(), feed.want));
    }
}

// Open gives the window back whole, whatever the pass before left.
TEST_F(ConformanceSpool, OpenStartsWithAnEmptyWindow) {
    Feed spilled;
    spilled.p1302s(255, 0);
    Record r;
    ASSERT_EQ(getOne(r), 0);
    ASSERT_EQ(closePass(), 0);
    ASSERT_EQ(openPass(), 0);
    Feed feed;
    feed.p1302s(250, 100);
    feed.p400(5, 1);
    EXPECT_TRUE(spools().empty()) << "the new pass's window is empty and 65530 bytes long";
    EXPECT_TRUE(sameRecords(drain(), feed.want));
}

#ifndef _WIN32
TEST_F(ConformanceSpool, SpoolFileIsPrivateToItsOwner) {
    Feed feed;
    feed.p1302s(251, 0);
    const auto files = spools();
    ASSERT_EQ(files.size(), 1u);
    const auto perms = fs::status(dir_ / files[0]).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(sameRecords(drain(), feed.want));
}
#endif

TEST_F(ConformanceSpool, OddLengthsInTheSpool) {
    Feed feed;
    feed.p1302s(251, 0);
    feed.p601(5, 1);
    feed.p601(3, 2);
    feed.p601(0, 3);
    feed.p400(0, 4);
    feed.p601(1, 5);
    feed.p1302(999);
    EXPECT_TRUE(sameRecords(drain(), feed.want));
}

// The spool file holds the spilled records end to end, unpadded, from byte 0.
TEST_F(ConformanceSpool, SpoolFileLayout) {
    Feed feed;
    feed.p1302s(250, 0);
    feed.p601(5, 1); // 65500 + 10: still in the window
    feed.p1302(7);   // spills: spool byte 0
    feed.p601(5, 2); // byte 262
    feed.p601(3, 3); // byte 271
    feed.p1201();    // byte 278
    // The layout the engine reads back: the file is looked at once the
    // cycle has been read.
    EXPECT_TRUE(sameRecords(drain(), feed.want));
    auto bytes = spoolBytes();
    if (!bytes) GTEST_SKIP() << "the spool file cannot be read while the pass holds it";
    Bytes want;
    for (size_t i = 251; i < feed.want.size(); ++i) {
        const Record &r = feed.want[i];
        const Bytes h = le16(r.type), l = le16(static_cast<int>(r.payload.size()));
        want.insert(want.end(), h.begin(), h.end());
        want.insert(want.end(), l.begin(), l.end());
        want.insert(want.end(), r.payload.begin(), r.payload.end());
    }
    ASSERT_EQ(want.size(), 282u);
    ASSERT_GE(bytes->size(), want.size());
    EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 282), want);
}

// Every cycle writes the spool again from byte 0; what an earlier, longer
// cycle left behind is never read, and a cycle that fits in the window
// leaves the spool alone.
TEST_F(ConformanceSpool, LaterCyclesReuseTheSpoolFromItsStart) {
    const unsigned sizes[] = {300, 260, 250, 255};
    std::vector<std::optional<Bytes>> snapshots;
    std::vector<Records> cycles;
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Feed feed;
        feed.p1302s(sizes[i], (i + 1) * 1000);
        // Looked at once the cycle has been read, as the engine reads it.
        EXPECT_TRUE(sameRecords(drain(), feed.want));
        snapshots.push_back(spoolBytes());
        cycles.push_back(feed.want);
    }
    for (const auto &snapshot : snapshots)
        if (!snapshot) GTEST_SKIP() << "the spool file cannot be read while the pass holds it";
    auto spooled = [](const Record &r) {
        Bytes b = {static_cast<uint8_t>(r.type & 0xFF), static_cast<uint8_t>(r.type >> 8), 0x02, 0x01};
        b.insert(b.end(), r.payload.begin(), r.payload.end());
        return b;
    };
    const Bytes &first = *snapshots[0], &second = *snapshots[1], &third = *snapshots[2];
    ASSERT_GE(first.size(), 50u * 262);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 262), spooled(cycles[0][250]));
    // The second cycle wrote its ten spilled records from byte 0 and left
    // the rest of the first cycle's in place.
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 262), spooled(cycles[1][250]));
    EXPECT_EQ(Bytes(second.begin() + 9 * 262, second.begin() + 10 * 262), spooled(cycles[1][259]));
    EXPECT_EQ(Bytes(second.begin() + 10 * 262, second.end()), Bytes(first.begin() + 10 * 262, first.end()));
    // The third cycle fitted in the window and left the spool alone.
    EXPECT_EQ(third, second);
}

TEST_F(ConformanceSpool, CyclesPutByTheRefillReadBackWhole) {
    std::vector<Records> expected;
    RefillScope refill([&](int call) {
        if (call > 3) return 1;
        Feed feed;
        feed.p1302s(static_cast<unsigned>(240 + 30 * call), static_cast<unsigned>(call) * 1000);
        feed.p601(static_cast<int16_t>(call), static_cast<unsigned>(call));
        expected.push_back(feed.want);
        return 0;
    });
    Records got;
    for (;;) {
        Record r;
        const int16_t status = getOne(r, 300, scriptedRefill);
        if (status != 0) {
            EXPECT_EQ(status, 1);
            break;
        }
        got.push_back(r);
    }
    Records want;
    for (const auto &cycle : expected) want.insert(want.end(), cycle.begin(), cycle.end());
    EXPECT_TRUE(sameRecords(got, want));
    EXPECT_EQ(refill->calls, 4);
}

TEST_F(ConformanceSpool, ReadsAndSpilledWritesInterleave) {
    Feed feed;
    feed.p1302s(255, 0);
    Records got;
    for (int i = 0; i < 252; ++i) {
        Record r;
        ASSERT_EQ(getOne(r), 0);
        got.push_back(r);
    }
    feed.p1302s(3, 500);
    feed.p601(5, 9);
    for (int i = 0; i < 2; ++i) {
        Record r;
        ASSERT_EQ(getOne(r), 0);
        got.push_back(r);
    }
    feed.p1302(600);
    Records rest = drain();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(sameRecords(got, feed.want));
}

TEST_F(ConformanceSpool, BufferTooSmallForASpilledRecordLeavesTypeAndLength) {
    Feed feed;
    feed.p1302s(250, 0);
    feed.p601(5, 1);
    feed.p1302(77); // spilled
    for (size_t i = 0; i < 251; ++i) {
        Record r;
        ASSERT_EQ(getOne(r), 0);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        GetResult r = rawGet(257, nullptr, 0x1234);
        EXPECT_EQ(r.status, sdErrBufferTooSmall);
        EXPECT_EQ(r.type, 0x1234);
        EXPECT_EQ(r.length, 257);
    }
    GetResult exact = rawGet(258);
    ASSERT_EQ(exact.status, 0);
    EXPECT_EQ(exact.type, sdOutPass1302);
    EXPECT_EQ(exact.payload, feed.want.back().payload);
    feed.p601(3, 2);
    GetResult odd = rawGet(2, nullptr, 0x1234);
    EXPECT_EQ(odd.status, sdErrBufferTooSmall);
    EXPECT_EQ(odd.type, 0x1234);
    EXPECT_EQ(odd.length, 2);
    odd = rawGet(3);
    EXPECT_EQ(odd.status, 0);
    EXPECT_EQ(odd.payload, feed.want.back().payload);
    EXPECT_EQ(rawGet(300).status, -1);
}

// A spilled record that cannot be read back fails that get alone: nothing
// sticks, the read position stays, and once the file is whole again the
// record is delivered. The file is cut short from outside the engine.
TEST_F(ConformanceSpool, SpoolReadFailureIsNotSticky) {
    Feed feed;
    feed.p1302s(250, 0);
    feed.p1302(500); // spool bytes 0 to 261: the cycle's first spill, in the file at once
    for (int i = 0; i < 250; ++i) {
        Record r;
        ASSERT_EQ(getOne(r), 0);
    }
    const auto whole = spoolBytes();
    if (!whole) GTEST_SKIP() << "the spool file cannot be read while the pass holds it";
    ASSERT_EQ(whole->size(), 262u);
    const fs::path file = dir_ / spools()[0];
    struct Case {
        const char *name;
        uintmax_t keep;
        int16_t capacity;
        int16_t status;
        bool headerRead; // the caller's type and length then hold the header's
    };
    const Case cases[] = {
        {"header cut short", 2, 300, sdErrSpoolRead, false},
        {"nothing at all", 0, 300, sdErrSpoolRead, false},
        {"payload cut short", 100, 300, sdErrSpoolRead, true},
        {"payload cut short, buffer too small", 100, 257, sdErrBufferTooSmall, false},
    };
    RefillScope refill([](int) { return 0; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::resize_file(file, c.keep, ec);
        if (ec) GTEST_SKIP() << "the spool file cannot be cut short: " << ec.message();
        for (int attempt = 0; attempt < 2; ++attempt) {
            GetResult r = rawGet(c.capacity, scriptedRefill, 0x1234);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.type, c.headerRead ? sdOutPass1302 : 0x1234);
            EXPECT_EQ(r.length, c.headerRead ? 258 : c.capacity);
        }
        {
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(out.good());
            out.write(reinterpret_cast<const char *>(whole->data()), static_cast<std::streamsize>(whole->size()));
        }
    }
    EXPECT_EQ(refill->calls, 0);
    feed.p601(5, 1); // spilled behind it after the failures
    Records rest = drain();
    EXPECT_TRUE(sameRecords(rest, Records(feed.want.end() - 2, feed.want.end())));
}

// A paragraph's placeholders are rewritten where they lie: in the window, in
// the spool, or one in each.
TEST_F(ConformanceSpool, PlaceholdersAreRewrittenWhereTheyLie) {
    struct Case {
        const char *name;
        std::function<void(Feed &)> before;
        bool spillsAfter; // records of the paragraph spill behind it
    };
    const Case cases[] = {
        {"both in the window, the paragraph spills", [](Feed &f) { f.p1302s(240, 0); }, true},
        {"pre-style in the window, current the first to spill", [](Feed &f) { f.p1302s(249, 0); }, false},
        {"both the first to spill", [](Feed &f) { f.p1302s(250, 0); }, false},
        {"record 1 the first to spill", [](Feed &f) { f.p1302s(250, 0); f.p400(5, 1); }, false},
        {"behind other spilled records", [](Feed &f) { f.p1302s(251, 0); f.p601(5, 1); }, false},
        {"odd record before them in the window", [](Feed &f) { f.p601(3, 3); f.p1302s(249, 0); }, false},
    };
    const Bytes para = patched(defaultParaBytes(), {{4, {0x68, 0x01}}, {14, {0x0A, 0x00}}});
    // First each in a pass of its own, then all in later cycles of one pass.
    for (int round = 0; round < 2; ++round) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(round == 0 ? "first spill of the pass" : "spool already made");
        Feed feed;
        c.before(feed);
        ASSERT_EQ(put(sdInParaBegin), 0);
        putText("A");
        if (c.spillsAfter) feed.p1302s(30, 100);
        ASSERT_EQ(putValue(sdInParaWord201, 360), 0);
        putText("B");
        ASSERT_EQ(putValue(sdInParaWord210, 10), 0);
        ASSERT_EQ(put(sdInParaEnd), 0);
        Records want = feed.want;
        Records paraRecords = {paraOpen(), rec(sdOutPreStyleParaFormat, para),
                               rec(sdOutParaFormat, para), rec(sdOutBaseCharFormat, defaultCharBytes()),
                               rec(sdOutCharFormat, defaultCharBytes())};
        const size_t before = c.spillsAfter ? want.size() - 30 : want.size();
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(before), paraRecords.begin(), paraRecords.end());
        // Pass-through records flush no text: "AB" goes out at the end.
        want.push_back(textRecord("AB"));
        want.push_back(paraClose());
        Feed tail;
        tail.p601(1, 9);
        tail.p1302(9);
        want.insert(want.end(), tail.want.begin(), tail.want.end());
        EXPECT_FALSE(spools().empty());
        EXPECT_TRUE(sameRecords(drain(), want));
        if (round == 0) {
            ASSERT_EQ(closePass(), 0);
            ASSERT_EQ(openPass(), 0);
        }
    }
    }
}

// Spilled placeholders read before the paragraph ends keep what the writer
// got; the rewrite in the spool does not move the read position.
TEST_F(ConformanceSpool, SpilledPlaceholdersReadEarly) {
    Feed feed;
    feed.p1302s(250, 0);
    ASSERT_EQ(put(sdInParaBegin), 0);
    for (int i = 0; i < 250; ++i) {
        Record r;
        ASSERT_EQ(getOne(r), 0);
    }
    Record open, pre, cur;
    ASSERT_EQ(getOne(open), 0);
    ASSERT_EQ(getOne(pre), 0);
    ASSERT_EQ(getOne(cur), 0);
    EXPECT_EQ(open, paraOpen());
    EXPECT_EQ(pre, rec(sdOutPreStyleParaFormat, defaultParaBytes()));
    EXPECT_EQ(cur, rec(sdOutParaFormat, defaultParaBytes()));
    putText("A");
    ASSERT_EQ(putValue(sdInParaWord201, 360), 0);
    ASSERT_EQ(put(sdInParaEnd), 0);
    feed.want.clear();
    feed.p1302(7);
    EXPECT_TRUE(sameRecords(drain(), {rec(sdOutBaseCharFormat, defaultCharBytes()),
                                      rec(sdOutCharFormat, defaultCharBytes()), text1('A'), paraClose(),
                                      feed.want[0]}));
}

TEST_F(ConformanceSpool, LongestRecordsSpillWhole) {
    Feed feed;
    feed.p400(16375, 1);
    feed.p400(16375, 2);
    EXPECT_EQ(spools().size(), 1u);
    feed.p601(32767, 3);
    SdObjectHeader h{0x11223344, 32761};
    Bytes data = pattern(32761, 4);
    ASSERT_EQ(put(sdInObject, &h, data.data()), 0);
    Bytes object = bytesOf(h);
    object.insert(object.end(), data.begin(), data.end());
    feed.want.push_back(rec(sdOutObject, object));
    EXPECT_TRUE(sameRecords(drain(), feed.want));
}

// With a temporary directory where no file can be made, the first record
// that does not fit fails with the seek error, which then sticks.
TEST_F(ConformanceSpool, NoTemporaryFileMeansTheFirstSpillFails) {
    ASSERT_EQ(closePass(), 0);
    const fs::path missing = dir_ / "missing" / "deeper";
    {
        TempDirScope scope(missing.string());
        ASSERT_EQ(openPass(), 0);
        Feed feed;
        feed.p1302s(250, 0);
        Bytes p = pattern(258, 1);
        EXPECT_EQ(put(sdInPass1302, p.data()), sdErrSpoolSeek);
        RefillScope refill([](int) { return 0; });
        EXPECT_EQ(rawGet(300, scriptedRefill).status, sdErrSpoolSeek);
        EXPECT_EQ(rawGet(300, scriptedRefill).status, sdErrSpoolSeek);
        EXPECT_EQ(refill->calls, 0);
        EXPECT_EQ(put(sdInPass1302, p.data()), sdErrSpoolSeek) << "every spill fails the same way";
        EXPECT_EQ(closePass(), 0);
        EXPECT_FALSE(fs::exists(missing));
    }
    EXPECT_TRUE(spools().empty());
    // With a usable directory again the next pass spills normally.
    ASSERT_EQ(openPass(), 0);
    Feed feed;
    feed.p1302s(251, 0);
    EXPECT_EQ(spools().size(), 1u);
    EXPECT_TRUE(sameRecords(drain(), feed.want));
}

// ================================================================ format records

using ConformanceFormats = EnginePass;

TEST_F(ConformanceFormats, FreshLevelZeroHoldsTheDefaults) {
    ASSERT_EQ(put(sdInParaBegin), 0);
    putText("A");
    ASSERT_EQ(put(sdInParaEnd), 0);
    const Bytes charBytes = {0x00, 0x00, 0xF0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                             0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0x00, 0, 0};
    Bytes paraBytes(174, 0);
    paraBytes[18] = 0xE8;
    paraBytes[19] = 0x03;
    EXPECT_TRUE(sameRecords(drain(), {paraOpen(), rec(sdOutPreStyleParaFormat, paraBytes),
                                      rec(sdOutParaFormat, paraBytes),
                                      rec(sdOutBaseCharFormat, charBytes),
                                      rec(sdOutCharFormat, charBytes), text1('A'), paraClose()}));
}

TEST_F(ConformanceFormats, CharacterFormatFields) {
    struct Case {
        const char *name;
        std::vector<Put> puts;
        std::vector<Patch> patches;
    };
    const Case cases[] = {
        {"102 low 16 bits", {V(102, 0x12345678)}, {{0, {0x78, 0x56}}}},
        {"102 minus one", {V(102, -1)}, {{0, {0xFF, 0xFF}}}},
        {"103", {V(103, 0x0001FFFE)}, {{2, {0xFE, 0xFF}}}},
        {"104 ors", {V(104, 5), V(104, 0xC)}, {{4, {0x0D, 0, 0, 0}}}},
        {"105 clears", {V(104, 5), V(104, 0xC), V(105, 4)}, {{4, {0x09, 0, 0, 0}}}},
        {"104 all bits leaves reserved", {V(104, 0xFFFFFFFF)}, {{4, {0xFF, 0xFF, 0xFF, 0xFF}}}},
        {"104 high bits", {V(104, 0x80010000)}, {{4, {0, 0, 0x01, 0x80}}}},
        {"105 on nothing", {V(105, 0xFFFFFFFF)}, {}},
        {"106", {V(106, 0x00018000)}, {{10, {0x00, 0x80}}}},
        {"107 all 32 bits", {V(107, 0x12345678)}, {{12, {0x78, 0x56, 0x34, 0x12}}}},
        {"113 zero", {V(113, 0)}, {{16, {0, 0, 0, 0}}}},
        {"113 all 32 bits", {V(113, 0xFF123456)}, {{16, {0x56, 0x34, 0x12, 0xFF}}}},
        {"114 low byte", {V(114, 0x180)}, {{20, {0x80}}}},
        {"115 low byte", {V(115, 0x1FF)}, {{21, {0xFF}}}},
        {"last value wins", {V(102, 1), V(102, 2), V(107, 9), V(107, 3)}, {{0, {2, 0}}, {12, {3, 0, 0, 0}}}},
        {"every field",
         {V(102, 0x0101), V(103, 0x0202), V(104, 0x03030303), V(106, 0x0606), V(107, 0x07070707),
          V(113, 0x13131313), V(114, 0x14), V(115, 0x15)},
         {{0, {1, 1, 2, 2, 3, 3, 3, 3, 0, 0, 6, 6, 7, 7, 7, 7, 0x13, 0x13, 0x13, 0x13, 0x14, 0x15}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(put(sdInParaBegin), 0);
        for (const auto &p : c.puts) ASSERT_EQ(doPut(p), 0);
        putText("A");
        ASSERT_EQ(put(sdInParaEnd), 0);
        const Bytes fmt = patched(defaultCharBytes(), c.patches);
        EXPECT_TRUE(sameRecords(drain(), {paraOpen(), rec(sdOutPreStyleParaFormat, defaultParaBytes()),
                                          rec(sdOutParaFormat, defaultParaBytes()),
                                          rec(sdOutBaseCharFormat, fmt), rec(sdOutCharFormat, fmt),
                                          text1('A'), paraClose()}));
        // The next case starts from the defaults again.
        ASSERT_EQ(closePass(), 0);
        ASSERT_EQ(openPass(), 0);
    }
}

TEST_F(ConformanceFormats, ParagraphFormatFields) {
    SdTabStop stop{720, 3, 1, 2};
    const Bytes stopBytes = bytesOf(stop);
    const Bytes b218 = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char *name;
        std::vector<Put> puts;
        std::vector<Patch> patches;
    };
    const Case cases[] = {
        {"201", {V(201, 720)}, {{4, {0xD0, 0x02}}}},
        {"202", {V(202, 0x1FFFF)}, {{6, {0xFF, 0xFF}}}},
        {"203", {V(203, 3)}, {{8, {3, 0}}}},
        {"204", {V(204, 4)}, {{10, {4, 0}}}},
        {"205", {V(205, 5)}, {{12, {5, 0}}}},
        {"210 lies before 206", {V(210, 10)}, {{14, {10, 0}}}},
        {"211", {V(211, 11)}, {{16, {11, 0}}}},
        {"206 low 16 bits", {V(206, 0x10005)}, {{18, {5, 0}}}},
        {"206 zero", {V(206, 0)}, {{18, {0, 0}}}},
        {"214 adds to 202", {V(202, 100), V(214, 0xFFFF)}, {{6, {99, 0}}}},
        {"214 wraps", {V(202, 32767), V(214, 1)}, {{6, {0x00, 0x80}}}},
        {"214 on the default", {V(214, 5)}, {{6, {5, 0}}}},
        {"213 adds to 203", {V(203, 10), V(213, 0x00010002)}, {{8, {12, 0}}}},
        {"215 adds to 204", {V(204, -5), V(215, 7)}, {{10, {2, 0}}}},
        {"218 bytes 20 to 27", {Put{218, b218}}, {{20, b218}}},
        {"208 one stop", {Put{208, stopBytes}}, {{28, {1, 0}}, {30, stopBytes}}},
        {"207 keeps the slots", {Put{208, stopBytes}, N(207)}, {{28, {0, 0}}, {30, stopBytes}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool beforeParagraph : {false, true}) {
            SCOPED_TRACE(beforeParagraph ? "put before the paragraph" : "put inside the paragraph");
            if (beforeParagraph) {
                for (const auto &p : c.puts) ASSERT_EQ(doPut(p), 0);
            }
            ASSERT_EQ(put(sdInParaBegin), 0);
            if (!beforeParagraph) {
                for (const auto &p : c.puts) ASSERT_EQ(doPut(p), 0);
            }
            ASSERT_EQ(put(sdInParaEnd), 0);
            // Direct paragraph formatting carries over to the next paragraph.
            ASSERT_EQ(put(sdInParaBegin), 0);
            ASSERT_EQ(put(sdInParaEnd), 0);
            const Bytes fmt = patched(defaultParaBytes(), c.patches);
            const Record pre = rec(sdOutPreStyleParaFormat, fmt), cur = rec(sdOutParaFormat, fmt);
            EXPECT_TRUE(sameRecords(drain(), {paraOpen(), pre, cur, paraClose(), paraOpen(), pre, cur,
                                              paraClose()}));
            ASSERT_EQ(closePass(), 0);
            ASSERT_EQ(openPass(), 0);
        }
    }
}

TEST_F(ConformanceFormats, DocumentSettingsFields) {
    struct Case {
        const char *name;
        std::vector<Put> puts;
        std::vector<Patch> patches; // over 16 zero bytes
    };
    const Case cases[] = {
        {"301 lies second", {V(301, 0x1234ABCD)}, {{2, {0xCD, 0xAB}}, {14, {0x00, 0x80}}}},
        {"302 lies first", {V(302, 2)}, {{0, {2, 0}}, {14, {0x00, 0x80}}}},
        {"303", {V(303, 3)}, {{4, {3, 0}}, {14, {0x00, 0x80}}}},
        {"304 lies fifth", {V(304, 4)}, {{8, {4, 0}}, {14, {0x00, 0x80}}}},
        {"305 lies fourth", {V(305, 5)}, {{6, {5, 0}}, {14, {0x00, 0x80}}}},
        {"306", {V(306, 6)}, {{10, {6, 0}}, {14, {0x00, 0x80}}}},
        {"307", {V(307, -1)}, {{12, {0xFF, 0xFF}}, {14, {0x00, 0x80}}}},
        {"308", {N(308)}, {{14, {0x01, 0x80}}}},
        {"309", {N(309)}, {{14, {0x02, 0x80}}}},
        {"310", {N(310)}, {{14, {0x00, 0x80}}}},
        {"309 then 310", {N(309), N(310)}, {{14, {0x00, 0x80}}}},
        {"310 leaves bit 0", {N(308), N(309), N(310)}, {{14, {0x01, 0x80}}}},
        {"every value",
         {V(301, 1), V(302, 2), V(303, 3), V(304, 4), V(305, 5), V(306, 6), V(307, 7), N(308), N(309)},
         {{0, {2, 0, 1, 0, 3, 0, 5, 0, 4, 0, 6, 0, 7, 0, 0x03, 0x80}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &p : c.puts) ASSERT_EQ(doPut(p), 0);
        ASSERT_EQ(put(sdInMarker108), 0);
        EXPECT_TRUE(sameRecords(drain(), {rec(sdOutDocSettings, patched(Bytes(16, 0), c.patches)),
                                          rec(sdOutMarker108)}));
        ASSERT_EQ(closePass(), 0);
        ASSERT_EQ(openPass(), 0);
    }
}

// Record 300 is written once per change, always whole and with its pending
// bit set; bit 0 once set stays set.
TEST_F(ConformanceFormats, SettingsAreWrittenOncePerChange) {
    auto settings = [](std::vector<Patch> p) { return rec(sdOutDocSettings, patched(Bytes(16, 0), p)); };
    ASSERT_EQ(put(sdInSetFlag1), 0);
    ASSERT_EQ(put(sdInMarker108), 0);
    ASSERT_EQ(put(sdInMarker108), 0);
    ASSERT_EQ(put(sdInSetFlag0), 0);
    ASSERT_EQ(put(sdInClearFlag1), 0);
    ASSERT_EQ(put(sdInMarker109), 0);
    ASSERT_EQ(putValue(sdInSetWord301, 5), 0);
    putText("A");
    putText("B");
    ASSERT_EQ(put(sdInClearFlag1), 0);
    ASSERT_EQ(put(sdInMarker1201), 0); // flushes the text, not the settings
    ASSERT_EQ(put(sdInPass1200, pattern(450, 1).data()), 0);
    EXPECT_TRUE(sameRecords(drain(), {settings({{14, {0x02, 0x80}}}), rec(sdOutMarker108),
                                      rec(sdOutMarker108), settings({{14, {0x01, 0x80}}}),
                                      rec(sdOutMarker109), settings({{2, {5, 0}}, {14, {0x01, 0x80}}}),
                                      textRecord("AB"), rec(sdOutMarker1201),
                                      settings({{2, {5, 0}}, {14, {0x01, 0x80}}}),
                                      rec(sdOutPass1200, pattern(450, 1))}));
}

// A group's level starts from the formats of the level below, and the level
// below becomes current again at the group's end with what it had.
TEST_F(ConformanceFormats, GroupLevelsKeepTheirOwnFormats) {
    ASSERT_EQ(put(sdInParaBegin), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 5), 0);
    putText("A");
    ASSERT_EQ(putValue(sdInGroupBegin, 5), 0);
    ASSERT_EQ(putValue(sdInCharWord102, 9), 0);
    putText("B");
    ASSERT_EQ(putValue(sdInGroupEnd, 5), 0);
    putText("C");
    ASSERT_EQ(put(sdInParaEnd), 0);
    const Bytes f5 = patched(defaultCharBytes(), {{0, {5, 0}}});
    const Bytes f9 = patched(defaultCharBytes(), {{0, {9, 0}}});
    EXPECT_TRUE(sameRecords(drain(), {paraOpen(), rec(sdOutPreStyleParaFormat, defaultParaBytes()),
                                      rec(sdOutParaFormat, defaultParaBytes()),
                                      rec(sdOutBaseCharFormat, f5), rec(sdOutCharFormat, f5), text1('A'),
                                      kindRecord(sdOutGroupBegin, 5), rec(sdOutBaseCharFormat, f9),
                                      rec(sdOutCharFormat, f9), kindRecord(sdOutGroupEnd, 5),
                                      textRecord("BC"), paraClose()}));
}

// ================================================================ record vocabulary

using ConformanceVocabulary = EnginePass;

TEST(ConformanceVocabularyRefused, UnknownInputTypes) {
    const int32_t types[] = {0,    5,    99,   101,  112,  116,  200,  212,   217,    219,
                             300,  311,  399,  402,  501,  602,  1000, 1004,  1006,   1101,
                             1203, 1303, 1601, -1,   32767, -32768, 0x10000 + 101, 0x1FFFF};
    for (int32_t type : types) {
        SCOPED_TRACE(type);
        CloseAtEnd guard;
        ASSERT_EQ(openPass(), 0);
        uint8_t payload[600] = {};
        EXPECT_EQ(SDMPUT(type, payload, payload), sdErrUnknownRecord);
        RefillScope refill([](int) { return 0; });
        EXPECT_EQ(rawGet(100, scriptedRefill).status, sdErrUnknownRecord);
        EXPECT_EQ(refill->calls, 0);
    }
}

TEST_F(ConformanceVocabulary, PassThroughRecords) {
    struct Case {
        const char *name;
        int16_t type;
        Bytes payload;
        Bytes extra;
        Record want;
    };
    Bytes p400 = pattern(40, 1);
    p400[0] = 5;
    p400[1] = 0;
    Bytes p400zero = pattern(40, 2);
    p400zero[0] = 0;
    p400zero[1] = 0;
    Bytes seq26(40);
    for (size_t i = 0; i < seq26.size(); ++i) seq26[i] = static_cast<uint8_t>(i);
    static Bytes data601 = pattern(64, 3);
    auto descriptor = [](int16_t n) {
        SdDataDescriptor d{};
        d.length = n;
        d.data = data601.data();
        return bytesOf(d);
    };
    auto object = [](uint32_t value, int16_t n) {
        SdObjectHeader h{value, n};
        return bytesOf(h);
    };
    const Bytes objData = {'x', 'y', 'z', 'w'};
    Bytes obj3 = object(0x11223344, 3);
    obj3.insert(obj3.end(), objData.begin(), objData.begin() + 3);
    const Bytes big = pattern(600, 4);
    auto head = [](const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };
    const Case cases[] = {
        {"400 with 5", 400, p400, {}, rec(400, head(p400, 26))},
        {"400 with 0", 400, p400zero, {}, rec(400, head(p400zero, 16))},
        {"401", 401, big, {}, rec(401, head(big, 10))},
        {"500", 500, big, {}, rec(500, head(big, 4))},
        {"600 comes out as 601", 600, seq26, {}, rec(601, head(seq26, 26))},
        {"601 comes out as 600", 601, descriptor(3), {}, rec(600, head(data601, 3))},
        {"601 with no data", 601, descriptor(0), {}, rec(600)},
        {"1200", 1200, big, {}, rec(1200, head(big, 450))},
        {"1201", 1201, {}, {}, rec(1201)},
        {"1202", 1202, {}, {}, rec(1202)},
        {"1300", 1300, big, {}, rec(1300, head(big, 544))},
        {"1301", 1301, big, {}, rec(1301, head(big, 34))},
        {"1302", 1302, big, {}, rec(1302, head(big, 258))},
        {"108 comes out as 102", 108, {}, {}, rec(102)},
        {"109 comes out as 103", 109, {}, {}, rec(103)},
        {"1600 without data", 1600, object(0xA1B2C3D4, 0), {}, rec(1600, object(0xA1B2C3D4, 0))},
        {"1600 with 3 bytes", 1600, object(0x11223344, 3), objData, rec(1600, obj3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(put(c.type, c.payload.empty() ? nullptr : c.payload.data(),
                      c.extra.empty() ? nullptr : c.extra.data()),
                  0);
        EXPECT_TRUE(sameRecords(drain(), {c.want}));
    }
}

// Which records write the text still waiting, and which the pending
// settings, before their own output.
TEST_F(ConformanceVocabulary, WhatEachRecordFlushesFirst) {
    const Bytes big = pattern(600, 5);
    Bytes p400 = pattern(40, 6);
    p400[0] = 1;
    p400[1] = 0;
    static Bytes data601 = pattern(8, 7);
    SdDataDescriptor d{};
    d.length = 2;
    d.data = data601.data();
    SdObjectHeader h{7, 0};
    Bytes settings(16, 0);
    settings[2] = 7;
    settings[15] = 0x80;
    const Record s300 = rec(sdOutDocSettings, settings);
    const Record a = text1('A');
    auto head = [](const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };
    struct Case {
        const char *name;
        std::function<int16_t()> putIt;
        Records want; // after: text A, settings pending, this put, then 1201 and 108
    };
    const Case cases[] = {
        {"400", [&] { return put(400, p400.data()); }, {rec(400, head(p400, 18)), a, rec(1201), s300, rec(102)}},
        {"401", [&] { return put(401, big.data()); }, {rec(401, head(big, 10)), a, rec(1201), s300, rec(102)}},
        {"500", [&] { return put(500, big.data()); }, {rec(500, head(big, 4)), a, rec(1201), s300, rec(102)}},
        {"600", [&] { return put(600, big.data()); }, {rec(601, head(big, 26)), a, rec(1201), s300, rec(102)}},
        {"601", [&] { return put(601, &d); }, {rec(600, head(data601, 2)), a, rec(1201), s300, rec(102)}},
        {"1301", [&] { return put(1301, big.data()); }, {rec(1301, head(big, 34)), a, rec(1201), s300, rec(102)}},
        {"1302", [&] { return put(1302, big.data()); }, {rec(1302, head(big, 258)), a, rec(1201), s300, rec(102)}},
        {"1300", [&] { return put(1300, big.data()); }, {a, rec(1300, head(big, 544)), rec(1201), s300, rec(102)}},
        {"1201", [&] { return put(1201); }, {a, rec(1201), rec(1201), s300, rec(102)}},
        {"1202", [&] { return put(1202); }, {a, rec(1202), rec(1201), s300, rec(102)}},
        {"1600", [&] { return put(1600, &h); }, {a, rec(1600, bytesOf(h)), rec(1201), s300, rec(102)}},
        {"1200", [&] { return put(1200, big.data()); }, {a, s300, rec(1200, head(big, 450)), rec(1201), rec(102)}},
        {"108", [&] { return put(108); }, {a, s300, rec(102), rec(1201), rec(102)}},
        {"109", [&] { return put(109); }, {a, s300, rec(103), rec(1201), rec(102)}},
        {"group begin", [&] { return putValue(1, 5); }, {a, s300, kindRecord(1, 5), rec(1201), rec(102)}},
        {"paragraph begin", [&] { return put(3); },
         {a, s300, paraOpen(), rec(203, defaultParaBytes()), rec(200, defaultParaBytes()), rec(1201), rec(102)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        putText("A");
        ASSERT_EQ(putValue(sdInSetWord301, 7), 0);
        EXPECT_EQ(c.putIt(), 0);
        ASSERT_EQ(put(sdInMarker1201), 0);
        ASSERT_EQ(put(sdInMarker108), 0);
        EXPECT_TRUE(sameRecords(drain(), c.want));
        ASSERT_EQ(closePass(), 0);
        ASSERT_EQ(openPass(), 0);
    }
}

TEST_F(ConformanceVocabulary, GroupKindsAreTheLow16Bits) {
    EXPECT_EQ(putValue(sdInGroupBegin, 0x00030007), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, 0x00040006), 0); // the end record's own kind
    EXPECT_EQ(putValue(sdInGroupBegin, -3), 0);
    EXPECT_EQ(putValue(sdInGroupBegin, 0), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, 32767), 0);
    EXPECT_EQ(putValue(sdInGroupEnd, -3), 0);
    EXPECT_TRUE(sameRecords(drain(), {kindRecord(1, 7), kindRecord(2, 6), kindRecord(1, -3), kindRecord(1, 0),
                                      kindRecord(2, 32767), kindRecord(2, -3)}));
}

// Counts and lengths at the edges of the payload length: the largest are
// passed through, beyond them the put is refused and nothing is read.
TEST(ConformanceVocabularyLimits, CountsAndLengthsAtTheirEdges) {
    static Bytes data = pattern(32767, 9);
    struct Case {
        const char *name;
        int16_t type;
        int16_t n;
        int16_t status;
        size_t outLength;
    };
    const Case cases[] = {
        {"400 largest", 400, 16375, 0, 32766},       {"400 one more", 400, 16376, sdErrParam, 0},
        {"400 negative", 400, -1, sdErrParam, 0},    {"400 most negative", 400, -32768, sdErrParam, 0},
        {"601 largest", 601, 32767, 0, 32767},       {"601 negative", 601, -1, sdErrParam, 0},
        {"601 most negative", 601, -32768, sdErrParam, 0},
        {"1600 largest", 1600, 32761, 0, 32767},     {"1600 one more", 1600, 32762, sdErrParam, 0},
        {"1600 largest length", 1600, 32767, sdErrParam, 0},
        {"1600 negative", 1600, -1, sdErrParam, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CloseAtEnd guard;
        ASSERT_EQ(openPass(), 0);
        int16_t status = 0;
        Bytes want;
        if (c.type == 400) {
            Bytes payload = data; // 16 + 2n bytes never exceed it for accepted counts
            payload[0] = static_cast<uint8_t>(c.n & 0xFF);
            payload[1] = static_cast<uint8_t>((c.n >> 8) & 0xFF);
            status = put(400, payload.data());
            if (c.status == 0) want.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(c.outLength));
        } else if (c.type == 601) {
            SdDataDescriptor d{};
            d.length = c.n;
            d.data = data.data();
            status = put(601, &d);
            if (c.status == 0) want.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.outLength));
        } else {
            SdObjectHeader h{0x01020304, c.n};
            status = put(1600, &h, data.data());
            want = bytesOf(h);
            if (c.status == 0) want.insert(want.end(), data.begin(), data.begin() + c.n);
        }
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            GetResult r = rawGet(32767);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.payload.size(), c.outLength);
            EXPECT_EQ(r.payload, want);
            EXPECT_EQ(rawGet(10).status, -1);
        } else {
            EXPECT_EQ(rawGet(10).status, c.status);
        }
    }
}

// A style's listed records lie end to end in its list, type, length and
// payload each, with no padding; the list query hands back exactly that.
TEST_F(ConformanceVocabulary, RecordListLayout) {
    SdStyleDefinition def{};
    def.styleId = 5;
    def.styleType = 2;
    def.styleFlags = SD_STYLE_FLAG_LISTED;
    const Bytes b218 = {1, 2, 3, 4, 5, 6, 7, 8};
    SdTabStop stop{360, 1, 2, 3};
    ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    ASSERT_EQ(put(sdInStyleDefine, &def), 0);
    ASSERT_EQ(put(sdInTabsClear), 0);
    ASSERT_EQ(put(sdInParaBytes218, b218.data()), 0);
    ASSERT_EQ(put(sdInTabSet, &stop), 0);
    ASSERT_EQ(putValue(sdInParaWord201, 0x00020001), 0);
    ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);

    Bytes list = {0xCF, 0x00, 0x00, 0x00,                       // 207, no payload
                  0xDA, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, // 218 at byte 4
                  0xD0, 0x00, 0x06, 0x00};                      // 208 at byte 16
    const Bytes stopBytes = bytesOf(stop);
    list.insert(list.end(), stopBytes.begin(), stopBytes.end());
    const Bytes tail201 = {0xC9, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00}; // 201 at byte 26
    list.insert(list.end(), tail201.begin(), tail201.end());
    ASSERT_EQ(list.size(), 34u);

    Bytes got(64, 0xEE);
    int16_t id = 5;
    EXPECT_EQ(SDMQUERY(sdQueryStyleRecords, &id, got.data(), nullptr), 34);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 34), list);

    Bytes r218 = {0xDA, 0x00};
    r218.insert(r218.end(), b218.begin(), b218.end());
    Bytes r208 = {0xD0, 0x00};
    r208.insert(r208.end(), stopBytes.begin(), stopBytes.end());
    EXPECT_TRUE(sameRecords(drain(), {kindRecord(1, 10), rec(1100, bytesOf(def)), rec(1101, {0xCF, 0x00}),
                                      rec(1101, r218), rec(1101, r208),
                                      rec(1101, {0xC9, 0x00, 0x01, 0x00, 0x02, 0x00}), kindRecord(2, 10)}));
}

// A level's record list holds at most 32767 bytes: with 8 bytes per
// character-format put, the 4096th put is refused. A level without a list
// (a group entered without a paragraph, or level 0 after its paragraph
// ended) takes any number of puts.
TEST(ConformanceRecordLists, LevelListLimit) {
    struct Case {
        const char *name;
        std::function<void()> setUp;
        bool hasList;
    };
    const Case cases[] = {
        {"level 0 after open", [] {}, true},
        {"inside a paragraph", [] { EXPECT_EQ(put(sdInParaBegin), 0); }, true},
        {"level 0 after a paragraph", [] { EXPECT_EQ(put(sdInParaBegin), 0); EXPECT_EQ(put(sdInParaEnd), 0); }, false},
        {"group without a paragraph", [] { EXPECT_EQ(putValue(sdInGroupBegin, 5), 0); }, false},
    };
    auto listedStyleGroup = [] {
        SdStyleDefinition def{};
        def.styleId = 3;
        def.styleType = 2;
        def.styleFlags = SD_STYLE_FLAG_BASED_ON;
        EXPECT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
        EXPECT_EQ(put(sdInStyleDefine, &def), 0);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CloseAtEnd guard;
        ASSERT_EQ(openPass(), 0);
        c.setUp();
        for (int i = 1; i <= 4095; ++i) ASSERT_EQ(putValue(sdInCharWord102, i), 0) << i;
        if (c.hasList) {
            EXPECT_EQ(putValue(sdInCharWord102, 4096), sdErrNoMemory);
            EXPECT_EQ(rawGet(100).status, sdErrNoMemory);
        } else {
            EXPECT_EQ(putValue(sdInCharWord102, 4096), 0);
            EXPECT_EQ(putValue(sdInCharWord102, 4097), 0);
            (void)drain();
            putText("A");
            ASSERT_EQ(put(sdInMarker1201), 0);
            const Bytes fmt = patched(defaultCharBytes(), {{0, {0x01, 0x10}}});
            EXPECT_TRUE(sameRecords(drain(), {rec(sdOutBaseCharFormat, fmt), rec(sdOutCharFormat, fmt),
                                              text1('A'), rec(sdOutMarker1201)}));
        }
    }
    // A style's list is bounded the same way (paragraph puts go to it alone).
    {
        SCOPED_TRACE("listed style");
        CloseAtEnd guard;
        ASSERT_EQ(openPass(), 0);
        listedStyleGroup();
        for (int i = 1; i <= 4095; ++i) ASSERT_EQ(putValue(sdInParaWord201, i), 0) << i;
        EXPECT_EQ(putValue(sdInParaWord201, 4096), sdErrNoMemory);
    }
    {
        SCOPED_TRACE("listed style, list at its limit");
        CloseAtEnd guard;
        ASSERT_EQ(openPass(), 0);
        listedStyleGroup();
        for (int i = 1; i <= 4095; ++i) ASSERT_EQ(putValue(sdInParaWord201, i), 0) << i;
        // 32760 bytes: a 207 (4 bytes) still fits, a further one does not.
        EXPECT_EQ(put(sdInTabsClear), 0);
        EXPECT_EQ(put(sdInTabsClear), sdErrNoMemory);
    }
}

} // namespace
} // namespace sdtest
