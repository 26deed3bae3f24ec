// Damaged and hostile input: each either fails with a clear message naming
// the problem or converts what it can with warnings; never a crash, a hang
// or unbounded memory (the sanitizer and fuzzer builds watch the rest).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "docx_harness.h"

namespace qvsdm::docx::testing {
namespace {
namespace fs = std::filesystem;

std::string fixture(const std::string &name) {
    return (fs::path(QVSDM_DOCX_FIXTURES) / (name + ".docx")).string();
}

bool anyWarning(const RunResult &r, std::string_view words) {
    for (const Diagnostic &d : r.warnings)
        if (d.message.find(words) != std::string::npos) return true;
    return false;
}

struct FailingCase {
    const char *name;
    std::string bytes;
    int status;
    const char *words; // part of the message
};

TEST(BadInput, InputsThatAreNoPackageFailWithAReason) {
    std::string ole(8, '\0');
    const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i) ole[static_cast<size_t>(i)] = static_cast<char>(signature[i]);
    std::string encrypted = ole + std::string(504, '\0');
    for (char c : std::string("EncryptedPackage")) {
        encrypted += c;
        encrypted += '\0';
    }
    // The directory after the streams, and a name across a read block's end.
    std::string encryptedLate = ole + std::string(5u << 20, '\0');
    std::string encryptedAcross = ole + std::string((1u << 16) + 54 - 8, '\0'); // the first block ends 10 bytes in
    for (char c : std::string("EncryptedPackage")) {
        encryptedLate += c;
        encryptedLate += '\0';
        encryptedAcross += c;
        encryptedAcross += '\0';
    }
    std::string legacy = ole + std::string(504, '\0');
    for (char c : std::string("WordDocument")) {
        legacy += c;
        legacy += '\0';
    }
    const FailingCase cases[] = {
        {"empty", "", DocxReader::kNotDocx, "empty"},
        {"text", "just some text", DocxReader::kNotDocx, "not a DOCX"},
        {"rtf", "{\\rtf1 hello}", DocxReader::kNotDocx, "RTF"},
        {"encrypted", encrypted, DocxReader::kEncrypted, "password-protected"},
        {"encrypted, directory at the end", encryptedLate, DocxReader::kEncrypted, "password-protected"},
        {"encrypted, name across a block", encryptedAcross, DocxReader::kEncrypted, "password-protected"},
        {"compound file of another kind", ole + std::string(600, '\0'), DocxReader::kNotDocx, "OLE"},
        {"legacy", legacy, DocxReader::kUnsupported, "not supported"},
        {"zip signature only", std::string("PK\x03\x04", 4) + std::string(40, 'x'), DocxReader::kDamaged,
         "damaged"},
    };
    for (const FailingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runBytes(c.bytes);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.error.message.find(c.words), std::string::npos) << r.error.message;
    }
}

TEST(BadInput, DamagedArchives) {
    {
        const RunResult r = runFile(fixture("bad-truncated"));
        EXPECT_EQ(r.status, DocxReader::kDamaged);
        EXPECT_NE(r.error.message.find("zip"), std::string::npos) << r.error.message;
    }
    {
        // The text inflates, then the checksum disagrees: kept, with a warning.
        const RunResult r = runFile(fixture("bad-crc"));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(anyWarning(r, "CRC")) << dump(r);
    }
    {
        const RunResult r = runFile(fixture("bad-zip-bomb"), {48 * 1024, false, false, false});
        EXPECT_EQ(r.status, DocxReader::kDamaged);
        EXPECT_NE(r.error.message.find("zip bomb"), std::string::npos) << r.error.message;
    }
    {
        // Sizes that lie: the ratio is watched as the part inflates.
        const RunResult r = runFile(fixture("bad-zip-bomb-lying"), {48 * 1024, false, false, false});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(anyWarning(r, "zip bomb")) << dump(r);
    }
}

TEST(BadInput, BrokenPartsKeepWhatWasRead) {
    // Malformed XML in the main part: the paragraphs before it come through.
    const RunResult r = runFile(fixture("bad-xml"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.text.find("before the damage"), std::string::npos);
    EXPECT_TRUE(anyWarning(r, "malformed")) << dump(r);
    bool positioned = false;
    for (const Diagnostic &d : r.warnings) positioned |= d.part == "word/document.xml" && d.line > 0;
    EXPECT_TRUE(positioned);
}

TEST(BadInput, DoctypeAndEntitiesAreRefused) {
    const RunResult r = runFile(fixture("bad-doctype"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text.find("lol"), std::string::npos);
    EXPECT_TRUE(anyWarning(r, "DOCTYPE")) << dump(r);
}

TEST(BadInput, MissingPartsAndRelationships) {
    const RunResult r = runFile(fixture("bad-missing-parts"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.text.find("still here"), std::string::npos);
    EXPECT_TRUE(anyWarning(r, "styles part is missing")) << dump(r);
    EXPECT_TRUE(anyWarning(r, "not there")) << dump(r);
}

TEST(BadInput, DeepNestingIsBounded) {
    // Tables 2000 deep around one paragraph, then one after them.
    const RunResult r = runFile(fixture("deep-nesting"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.text.find("after"), std::string::npos);
    EXPECT_TRUE(anyWarning(r, "nest deeper than 256")) << dump(r);
}

TEST(BadInput, NonSeekableStreamIsSpooled) {
    const std::string bytes = readFile(fixture("basic-text"));
    ASSERT_FALSE(bytes.empty());
    const RunResult fromStream = runBytes(bytes);
    const RunResult fromFile = runFile(fixture("basic-text"));
    EXPECT_EQ(fromStream.status, 0);
    EXPECT_EQ(fromStream.lines, fromFile.lines);
}

} // namespace
} // namespace qvsdm::docx::testing
