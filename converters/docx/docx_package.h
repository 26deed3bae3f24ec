// The package of a DOCX document: a zip archive (read with libzip, from a
// file in place or a spooled copy of a stream), its content types and its
// relationships.  Parts are found through relationships, never by fixed
// names, and zip entry names are only ever looked up in the archive, never
// used as file-system paths.  Every inflation is bounded: a part may not
// grow beyond its limit nor inflate beyond a ratio of its stored size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct zip;
struct zip_file;

namespace qvsdm::docx {

// What the first bytes of the input say it is.
enum class InputKind { Zip, Encrypted, LegacyWord, OtherCompound, Rtf, Empty, Unknown };
InputKind classifyInput(std::FILE *file);

struct Relationship {
    std::string id;
    std::string type;   // the type URI's last segment: "officeDocument", "styles", ...
    std::string target; // a part name without the leading slash, or the URL when external
    bool external = false;
};

class Relationships {
public:
    const Relationship *byId(std::string_view id) const;
    const Relationship *firstOfType(std::string_view type) const;
    std::vector<const Relationship *> allOfType(std::string_view type) const;
    void add(Relationship r) { list_.push_back(std::move(r)); }
    bool empty() const { return list_.empty(); }

private:
    std::vector<Relationship> list_;
};

class Package;

// An entry being inflated, chunk by chunk.
class PartStream {
public:
    ~PartStream();
    PartStream(const PartStream &) = delete;
    PartStream &operator=(const PartStream &) = delete;
    // Bytes read (> 0), 0 at the end, -1 on an error (error() says which).
    std::ptrdiff_t read(std::span<uint8_t> buffer);
    const std::string &error() const { return error_; }
    uint64_t size() const { return size_; }

private:
    friend class Package;
    PartStream() = default;
    zip_file *file_ = nullptr;
    uint64_t limit_ = 0;
    uint64_t size_ = 0;
    uint64_t storedSize_ = 0; // compressed bytes in the archive
    uint64_t done_ = 0;
    std::string error_;
};

class Package {
public:
    Package();
    ~Package();
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    // Takes ownership of file (a seekable file positioned anywhere).
    bool open(std::FILE *file, std::string &error);

    // A part's zip entry exists.
    bool has(std::string_view partName) const;
    // Reads a whole part of at most cap bytes; false with why set when it
    // is missing, too large, a bomb or corrupt.
    bool read(std::string_view partName, size_t cap, std::string &bytes, std::string &why) const;
    // Opens a part for inflating in chunks, with limit as its inflated cap.
    std::unique_ptr<PartStream> stream(std::string_view partName, uint64_t limit,
                                       std::string &why) const;
    uint64_t inflatedSize(std::string_view partName) const;

    // The content type of a part ([Content_Types].xml, Override then Default).
    std::string contentType(std::string_view partName) const;
    // The relationships of a part ("" for the package's own).
    Relationships relationships(std::string_view sourcePart, std::vector<std::string> &warnings) const;

    void loadContentTypes(std::vector<std::string> &warnings);

private:
    int64_t locate(std::string_view partName) const;
    bool checkBomb(int64_t index, uint64_t limit, std::string &why) const;

    zip *archive_ = nullptr;
    std::unordered_map<std::string, std::string> defaults_;  // extension (lower case) -> type
    std::unordered_map<std::string, std::string> overrides_; // part name (lower case) -> type
};

// A relationship target resolved against its source part's folder: "..",
// "." and percent escapes resolved, no leading slash.
std::string resolveTarget(std::string_view sourcePart, std::string_view target);

} // namespace qvsdm::docx
