/*
 * Tells from an input's bytes what it is, then serves the parts of a zip package by name and
 * within size limits. Lookups go through locate, which turns a part name into a zip index. stream
 * checks the sizes that entry declares and hands out a PartStream, which checks again what really
 * inflates; read is a loop over such a stream, and content types and relationships are parsed from
 * what read returns. open must succeed before a part can be found, and loadContentTypes must run
 * before contentType has answers. A PartStream reads from the package's archive, so it must be
 * closed before the Package goes.
 */
#include "docx/docx_package.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

#include "docx/docx_xml.h"

namespace qvsdm::docx {
namespace {

// A part that inflates more than this many times its stored size, once past
// the size below, is taken for a zip bomb.
constexpr uint64_t kMaxRatio = 1000;
// 4 MiB. Short repetitive XML compresses very well, so the ratio says little before this much has
// inflated: 2 MiB stored in 1 KiB passes, although its ratio is 2048.
constexpr uint64_t kRatioFloor = 4u * 1024u * 1024u;
constexpr size_t kMaxContentTypesBytes = 4u * 1024u * 1024u;
constexpr size_t kMaxRelationshipsBytes = 8u * 1024u * 1024u;

// Changes A to Z only, whatever the locale; UTF-8 bytes above 0x7F stay. The content type maps are
// filled and searched through this, so both sides must keep using it.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string withoutSlash(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return std::string(name);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes once, from left to right: "a%20b" becomes "a b", and "%2541" becomes "%41", not "A". A
// cut or non-hex escape such as "%4" or "%zz" is copied as it stands.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexDigit(text[i + 1]);
            const int lo = hexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string lastSegment(std::string_view uri) {
    const size_t slash = uri.rfind('/');
    return std::string(slash == std::string_view::npos ? uri : uri.substr(slash + 1));
}

} // namespace

// Leaves the file rewound on each way out, so the caller can hand it straight to Package::open. An
// input that yields no byte, through a read error too, counts as Empty.
InputKind classifyInput(std::FILE *file) {
    uint8_t head[8] = {};
    std::rewind(file);
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    if (got == 0) return InputKind::Empty;
    if (got >= 4 && head[0] == 'P' && head[1] == 'K' && (head[2] == 3 || head[2] == 5 || head[2] == 7))
        return InputKind::Zip;
    static constexpr uint8_t kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (got == 8 && std::memcmp(head, kCompound, 8) == 0) {
        // The directory names its streams in UTF-16: an encrypted package
        // holds "EncryptedPackage", a Word 97-2003 file "WordDocument".  The
        // directory may lie anywhere, after the streams too: the whole file
        // is searched, in blocks that overlap by a name's length.
        static const char16_t *kNames[] = {u"EncryptedPackage", u"WordDocument"};
        std::vector<std::vector<uint8_t>> patterns;
        for (const char16_t *name : kNames) {
            std::vector<uint8_t> pattern;
            // Each character is written low byte first, as the file stores it, so the search does
            // not depend on the host's byte order.
            for (const char16_t *c = name; *c != 0; ++c) {
                pattern.push_back(static_cast<uint8_t>(*c & 0xFF));
                pattern.push_back(static_cast<uint8_t>(*c >> 8));
            }
            patterns.push_back(std::move(pattern));
        }
        // Must be at least the longest pattern, 16 characters or 32 bytes: a name split by the end
        // of a block is then found whole in the next one.
        constexpr size_t kOverlap = 64;
        std::vector<uint8_t> block(kOverlap + (1u << 16));
        size_t kept = 0;
        InputKind kind = InputKind::OtherCompound;
        bool legacy = false;
        for (;;) {
            const size_t n = std::fread(block.data() + kept, 1, block.size() - kept, file);
            if (n == 0) break;
            const auto end = block.begin() + static_cast<std::ptrdiff_t>(kept + n);
            // Encrypted ends the search at once, while a WordDocument hit is only noted, because
            // an EncryptedPackage name further on still has to win.
            if (std::search(block.begin(), end, patterns[0].begin(), patterns[0].end()) != end) {
                kind = InputKind::Encrypted;
                break;
            }
            if (std::search(block.begin(), end, patterns[1].begin(), patterns[1].end()) != end) legacy = true;
            kept = std::min(kOverlap, kept + n);
            std::copy(end - static_cast<std::ptrdiff_t>(kept), end, block.begin());
        }
        if (kind != InputKind::Encrypted && legacy) kind = InputKind::LegacyWord;
        std::rewind(file);
        return kind;
    }
    size_t at = 0;
    // The eight bytes read hold a byte order mark and the five-byte RTF opening exactly (3 + 5),
    // or up to three blanks and the opening.
    if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) at = 3;
    while (at < got && (head[at] == ' ' || head[at] == '\r' || head[at] == '\n' || head[at] == '\t')) ++at;
    if (at + 5 <= got && std::memcmp(head + at, "{\\rtf", 5) == 0) return InputKind::Rtf;
    return InputKind::Unknown;
}

// ---------------------------------------------------------------- relationships

const Relationship *Relationships::byId(std::string_view id) const {
    // The first match wins if ids repeat. The pointer goes into list_, so a later add may
    // invalidate it.
    for (const Relationship &r : list_)
        if (r.id == id) return &r;
    return nullptr;
}

const Relationship *Relationships::firstOfType(std::string_view type) const {
    for (const Relationship &r : list_)
        if (r.type == type) return &r;
    return nullptr;
}

std::vector<const Relationship *> Relationships::allOfType(std::string_view type) const {
    std::vector<const Relationship *> found;
    for (const Relationship &r : list_)
        if (r.type == type) found.push_back(&r);
    return found;
}

// From "word/document.xml" the target "../customXml/item1.xml" first gives
// "word/../customXml/item1.xml"; ".." then pops "word", which leaves "customXml/item1.xml". A
// target with a leading slash ignores the source part, and an empty source part, the package
// itself, has no folder to add.
std::string resolveTarget(std::string_view sourcePart, std::string_view target) {
    std::string path;
    if (!target.empty() && target.front() == '/') {
        path = std::string(target.substr(1));
    } else {
        const size_t slash = sourcePart.rfind('/');
        if (slash != std::string_view::npos) path = std::string(sourcePart.substr(0, slash + 1));
        path += target;
    }
    // Decoded before the split, so escaped dots and slashes act like plain ones: "%2E%2E/a" goes
    // up one folder.
    path = percentDecoded(path);
    // Resolve "." and ".." segments; never above the package root.
    std::vector<std::string> segments;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(at, end - at);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string &s : segments) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// ---------------------------------------------------------------- streams

PartStream::~PartStream() {
    if (file_ != nullptr) zip_fclose(file_);
}

// The buffer must not be empty, since 0 means the end. After an error the entry is closed and
// file_ is null, so each later call returns -1 again; the bytes of the call that broke a limit are
// not handed out.
std::ptrdiff_t PartStream::read(std::span<uint8_t> buffer) {
    if (file_ == nullptr) return error_.empty() ? 0 : -1;
    const zip_int64_t got = zip_fread(file_, buffer.data(), buffer.size());
    if (got < 0) {
        // The message belongs to file_, so it is copied before the close.
        error_ = zip_error_strerror(zip_file_get_error(file_));
        zip_fclose(file_);
        file_ = nullptr;
        return -1;
    }
    // With 5000 bytes stored, the quotient reaches 1001 at 5,005,000 inflated bytes and the
    // reading stops. A stored size of 0, which also stands for an unknown one, counts as 1, so
    // such a part cannot go past 4 MiB.
    done_ += static_cast<uint64_t>(got);
    // The sizes an entry declares may lie: the ratio is checked on what
    // actually inflates too.
    if (done_ > kRatioFloor && done_ / std::max<uint64_t>(storedSize_, 1) > kMaxRatio) {
        error_ = "the part inflates more than " + std::to_string(kMaxRatio) +
                 " times its stored size (a zip bomb)";
        zip_fclose(file_);
        file_ = nullptr;
        return -1;
    }
    if (done_ > limit_) {
        error_ = "the part inflates beyond its limit of " + std::to_string(limit_) + " bytes";
        zip_fclose(file_);
        file_ = nullptr;
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

// ---------------------------------------------------------------- package

Package::Package() = default;

Package::~Package() {
    if (archive_ != nullptr) zip_discard(archive_);
}

// The file is no longer the caller's, whatever this returns. Until the source exists the file is
// closed by hand; then the source owns it, and once the archive is open the archive owns the
// source.
bool Package::open(std::FILE *file, std::string &error) {
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t *source = zip_source_filep_create(file, 0, -1, &zipError);
    if (source == nullptr) {
        std::fclose(file);
        error = zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        return false;
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &zipError);
    if (archive_ == nullptr) {
        zip_source_free(source);
        error = std::string("the zip archive is damaged: ") + zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        return false;
    }
    zip_error_fini(&zipError);
    return true;
}

int64_t Package::locate(std::string_view partName) const {
    if (archive_ == nullptr) return -1;
    const std::string name = withoutSlash(partName);
    if (name.empty()) return -1;
    // The exact spelling is tried first, so of two entries that differ only in case the one named
    // exactly is taken.
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0) index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    return index;
}

bool Package::has(std::string_view partName) const { return locate(partName) >= 0; }

// The size the entry declares, not a measured one. 0 stands for missing and unknown as well as
// empty, so it is only a hint.
uint64_t Package::inflatedSize(std::string_view partName) const {
    const int64_t index = locate(partName);
    if (index < 0) return 0;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) return 0;
    return (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
}

// Looks at the zip directory alone, before anything inflates. A size the entry does not state is
// passed over here and left to PartStream::read.
bool Package::checkBomb(int64_t index, uint64_t limit, std::string &why) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        why = "its zip entry cannot be read";
        return false;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        why = "its zip entry is encrypted";
        return false;
    }
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) {
        why = "it inflates to " + std::to_string(st.size) + " bytes, beyond the limit of " +
              std::to_string(limit);
        return false;
    }
    if ((st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && st.size > kRatioFloor &&
        st.size / std::max<uint64_t>(st.comp_size, 1) > kMaxRatio) {
        why = "it inflates more than " + std::to_string(kMaxRatio) +
              " times its stored size (a zip bomb)";
        return false;
    }
    return true;
}

std::unique_ptr<PartStream> Package::stream(std::string_view partName, uint64_t limit,
                                            std::string &why) const {
    const int64_t index = locate(partName);
    if (index < 0) {
        why = "the part is missing";
        return nullptr;
    }
    if (!checkBomb(index, limit, why)) return nullptr;
    zip_file_t *file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        why = std::string("the part cannot be opened: ") + zip_strerror(archive_);
        return nullptr;
    }
    // PartStream's constructor is private and std::make_unique is not its friend, hence the plain
    // new. Once file_ is set, the stream's destructor closes the entry.
    std::unique_ptr<PartStream> s(new PartStream());
    s->file_ = file;
    s->limit_ = limit;
    s->size_ = inflatedSize(partName);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE))
        s->storedSize_ = st.comp_size;
    return s;
}

bool Package::read(std::string_view partName, size_t cap, std::string &bytes,
                   std::string &why) const {
    bytes.clear();
    auto s = stream(partName, cap, why);
    if (!s) return false;
    // checkBomb has already held the declared size to cap, so a false one cannot cause a huge
    // reservation.
    if (s->size() > 0) bytes.reserve(static_cast<size_t>(s->size()));
    uint8_t chunk[16384];
    for (;;) {
        const std::ptrdiff_t got = s->read(chunk);
        if (got == 0) return true;
        if (got < 0) {
            why = s->error();
            return false;
        }
        bytes.append(reinterpret_cast<const char *>(chunk), static_cast<size_t>(got));
    }
}

void Package::loadContentTypes(std::vector<std::string> &warnings) {
    std::string bytes, why;
    if (!read("[Content_Types].xml", kMaxContentTypesBytes, bytes, why)) {
        warnings.push_back("[Content_Types].xml: " + why);
        return;
    }
    XmlNode root;
    XmlError error;
    // Malformed XML is only reported; the entries parsed before the error still count.
    if (!parseTree(bytes, root, error))
        warnings.push_back("[Content_Types].xml:" + std::to_string(error.line) + ":" +
                           std::to_string(error.column) + ": " + error.message);
    for (const XmlNode &types : root.children)
        for (const XmlNode &entry : types.children) {
            if (entry.local == "Default")
                defaults_[lower(entry.attr("Extension"))] = lower(entry.attr("ContentType"));
            else if (entry.local == "Override")
                overrides_[lower(withoutSlash(entry.attr("PartName")))] =
                    lower(entry.attr("ContentType"));
        }
}

// "/word/Document.xml" is looked up as "word/document.xml" among the overrides, then as "xml"
// among the defaults. The answer is in lower case and must be compared with lower-case text; it is
// empty if neither map has an entry.
std::string Package::contentType(std::string_view partName) const {
    const std::string key = lower(withoutSlash(partName));
    if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
    const size_t dot = key.rfind('.');
    if (dot != std::string::npos)
        if (auto it = defaults_.find(key.substr(dot + 1)); it != defaults_.end()) return it->second;
    return {};
}

Relationships Package::relationships(std::string_view sourcePart,
                                     std::vector<std::string> &warnings) const {
    Relationships rels;
    std::string relsName;
    const std::string source = withoutSlash(sourcePart);
    // "document.xml" gives "_rels/document.xml.rels", and "word/document.xml" gives
    // "word/_rels/document.xml.rels". If that part does not exist, the set is empty and nothing is
    // warned.
    const size_t slash = source.rfind('/');
    if (source.empty())
        relsName = "_rels/.rels";
    else if (slash == std::string::npos)
        relsName = "_rels/" + source + ".rels";
    else
        relsName = source.substr(0, slash + 1) + "_rels/" + source.substr(slash + 1) + ".rels";
    if (!has(relsName)) return rels;
    std::string bytes, why;
    if (!read(relsName, kMaxRelationshipsBytes, bytes, why)) {
        warnings.push_back(relsName + ": " + why);
        return rels;
    }
    XmlNode root;
    XmlError error;
    if (!parseTree(bytes, root, error))
        warnings.push_back(relsName + ":" + std::to_string(error.line) + ":" +
                           std::to_string(error.column) + ": " + error.message);
    for (const XmlNode &list : root.children)
        for (const XmlNode &entry : list.children) {
            if (entry.local != "Relationship") continue;
            Relationship r;
            r.id = entry.attr("Id");
            // Type URIs that differ only before the last slash thus count as the same type.
            r.type = lastSegment(entry.attr("Type"));
            r.external = entry.attr("TargetMode") == "External";
            const std::string_view target = entry.attr("Target");
            // An external target is a URL and must not be resolved like a part name.
            r.target = r.external ? std::string(target) : resolveTarget(source, target);
            rels.add(std::move(r));
        }
    return rels;
}

} // namespace qvsdm::docx
