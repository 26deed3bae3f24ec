/*
 * Turns a DOCX input into engine records, one refill for each call of putNext. The first call runs
 * start, which opens the input, loads the parts the text depends on, puts the records that come
 * before the text and opens the main part. bodyStep then feeds the main part in chunks through
 * XmlParser to BodyReader, which puts into the same EngineOutput and can suspend the parser; a
 * later step resumes it. DocxReader only forwards to State, which holds all that the calls share.
 * fail ends the reading, while warn only counts and reports.
 */
#include "docx/docx_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/record_convention.h"
#include "docx/docx_body.h"
#include "docx/docx_numbering.h"
#include "docx/docx_output.h"
#include "docx/docx_package.h"
#include "docx/docx_styles.h"
#include "docx/docx_xml.h"

namespace qvsdm::docx {
namespace cv = qvsdm::convention;
namespace {

// Caps on the inflated bytes of parts that are read whole into memory. The main part is streamed
// instead and takes its limit from the options.
constexpr size_t kMaxStylesBytes = 32u << 20;
constexpr size_t kMaxNumberingBytes = 16u << 20;
constexpr size_t kMaxNotesBytes = 32u << 20;
constexpr size_t kMaxHeaderBytes = 16u << 20;
constexpr size_t kMaxThemeBytes = 8u << 20;
constexpr size_t kMaxFontTableBytes = 4u << 20;
constexpr size_t kMaxSettingsBytes = 8u << 20;
constexpr size_t kMaxCoreBytes = 1u << 20;
constexpr uint64_t kMaxSpoolBytes = 4ull << 30;
constexpr size_t kChunkBytes = 64 * 1024;
constexpr uint64_t kMaxWarnings = 10000;

} // namespace

// Members are destroyed in reverse order, so stream goes before the package whose archive it
// reads, and parser before the body it was built on. The object must not move, because body and
// its callbacks hold pointers into it; DocxReader therefore keeps it behind a pointer.
struct DocxReader::State {
    ReaderOptions options;
    io::ByteSource *source = nullptr;
    std::FILE *callerFile = nullptr;
    std::string path;

    int failure = 0;
    Diagnostic error;
    uint64_t warnings = 0, lost = 0;
    enum class Phase { Start, Body, Done } phase = Phase::Start;

    Package package;
    EngineOutput out;
    Theme theme;
    FontRegistry fonts;
    StyleSheet styles;
    Numbering numbering;
    // byId in each set points into that set's own tree, so the tree must not change once the notes
    // are loaded.
    NoteSet footnotes, endnotes;
    std::vector<SectionInfo> sections;
    Relationships packageRels, mainRels;
    std::string mainPart;
    int16_t defaultTab = 0;
    bool evenAndOdd = false;

    std::unique_ptr<BodyReader> body;
    std::unique_ptr<XmlParser> parser;
    std::unique_ptr<PartStream> stream;
    std::vector<uint8_t> chunk;
    // suspended means the parser stopped part way and must be resumed before it is fed again;
    // lastFed means the final, empty chunk has gone in.
    bool suspended = false;
    bool lastFed = false;

    // The counts go on past the limit, so warningCount and lostContentCount stay exact; only the
    // callback falls silent after 10000 warnings. Line and column are 0 where no position is
    // known.
    void warn(std::string_view part, uint64_t line, uint64_t column, bool lostContent, std::string message) {
        ++warnings;
        if (lostContent) ++lost;
        if (!options.onWarning || warnings > kMaxWarnings) return;
        Diagnostic d;
        d.part = part;
        d.line = line;
        d.column = column;
        d.offset = line;
        d.lostContent = lostContent;
        d.message = std::move(message);
        options.onWarning(d);
    }

    // The first failure is kept, and its code is returned even if a later call passes another.
    // Codes must be negative, because putNext knows a failed start by its sign.
    int fail(int code, std::string part, std::string message) {
        if (failure == 0) {
            failure = code;
            error.part = std::move(part);
            error.lostContent = true;
            error.message = std::move(message);
        }
        phase = Phase::Done;
        return failure;
    }

    // ------------------------------------------------------------ opening

    std::FILE *spool(io::ByteSource &from) {
        // tmpfile: created safely and gone when closed, whatever happens.
        std::FILE *file = std::tmpfile();
        if (file == nullptr) return nullptr;
        std::vector<uint8_t> buffer(kChunkBytes);
        uint64_t total = 0;
        for (;;) {
            const std::ptrdiff_t got = from.read(buffer);
            if (got == 0) break;
            // The sign is tested first, so the sum and the cast see positive counts only. A read
            // error, more than 4 GiB or a short write gives up the copy, and closing the temporary
            // file removes it.
            if (got < 0 || (total += static_cast<uint64_t>(got)) > kMaxSpoolBytes ||
                std::fwrite(buffer.data(), 1, static_cast<size_t>(got), file) != static_cast<size_t>(got)) {
                std::fclose(file);
                return nullptr;
            }
        }
        std::fflush(file);
        std::rewind(file);
        return file;
    }

    // Gives a file that Package may close, never the caller's own.
    std::FILE *openInput() {
        if (!path.empty()) return std::fopen(path.c_str(), "rb");
        if (callerFile != nullptr) {
            struct stat st {};
            // A regular file is read in place through a duplicate descriptor, whose closing leaves
            // the caller's open. Both share one file offset, so the caller must not use its file
            // in the meantime. A pipe cannot seek, which reading a zip needs, so it is copied.
            if (fstat(fileno(callerFile), &st) == 0 && S_ISREG(st.st_mode)) {
                const int fd = dup(fileno(callerFile));
                if (fd >= 0) {
                    std::FILE *own = fdopen(fd, "rb");
                    if (own != nullptr) return own;
                    close(fd);
                }
            }
            io::FileSource from(callerFile);
            return spool(from);
        }
        return spool(*source);
    }

    // Also true for malformed XML: the tree then holds what was parsed before the error. Only a
    // part that cannot be read gives false.
    bool readTree(const std::string &part, size_t cap, XmlNode &tree) {
        std::string bytes, why;
        if (!package.read(part, cap, bytes, why)) {
            warn(part, 0, 0, true, "the part cannot be read: " + why);
            return false;
        }
        XmlError xmlError;
        if (!parseTree(bytes, tree, xmlError)) {
            warn(part, xmlError.line, xmlError.column, true,
                 "the part's XML is malformed (" + xmlError.message + "): what came before is kept");
        }
        return true;
    }

    // The font of the document defaults' run properties: its own name or
    // the theme's, else the theme's minor font, else Times New Roman.
    std::string defaultFontName(const XmlNode &stylesTree) {
        // Reading run properties registers the font they name. The scratch registry takes that
        // entry, so the real one stays untouched until start asks it for font 0.
        FontRegistry scratch;
        ReadContext context{&theme, &scratch};
        for (const XmlNode &root : stylesTree.children)
            if (const XmlNode *defaults = root.child(Ns::W, "docDefaults"))
                if (const XmlNode *rd = defaults->child(Ns::W, "rPrDefault"))
                    if (const XmlNode *rPr = rd->child(Ns::W, "rPr")) {
                        RunProps props;
                        readRunProperties(context, *rPr, props);
                        if (props.set & kRunFont) return std::string(scratch.nameOf(props.font));
                    }
        if (!theme.minorLatin.empty()) return theme.minorLatin;
        return "Times New Roman";
    }

    void loadNotes(std::string_view type, NoteSet &set) {
        const Relationship *rel = mainRels.firstOfType(type);
        if (rel == nullptr || rel->external) return;
        set.part = rel->target;
        if (!package.has(set.part)) {
            warn(set.part, 0, 0, true, "the notes part is missing");
            return;
        }
        if (!readTree(set.part, kMaxNotesBytes, set.tree)) return;
        std::vector<std::string> relWarnings;
        set.rels = package.relationships(set.part, relWarnings);
        for (auto &w : relWarnings) warn(set.part, 0, 0, false, w);
        for (const XmlNode &root : set.tree.children)
            for (const XmlNode &n : root.children) {
                if (n.ns != Ns::W || (n.local != "footnote" && n.local != "endnote")) continue;
                const std::string_view kind = n.attr("type");
                if (kind == "separator" || kind == "continuationSeparator" || kind == "continuationNotice")
                    continue;
                set.byId.emplace(std::string(n.attr("id")), &n);
            }
    }

    void loadProperties() {
        for (std::string_view type : {"core-properties", "extended-properties"}) {
            const Relationship *rel = packageRels.firstOfType(type);
            if (rel == nullptr || rel->external || !package.has(rel->target)) continue;
            XmlNode tree;
            if (readTree(rel->target, kMaxCoreBytes, tree)) putProperties(tree);
        }
    }

    void putProperties(const XmlNode &tree) {
        for (const XmlNode &root : tree.children)
            for (const XmlNode &p : root.children) {
                std::string key;
                std::string value = p.text;
                if (p.ns == Ns::DC && p.local == "title") key = "title";
                else if (p.ns == Ns::DC && p.local == "subject") key = "subject";
                else if (p.ns == Ns::DC && p.local == "creator") key = "author";
                else if (p.ns == Ns::DC && p.local == "description") key = "comment";
                else if (p.local == "keywords") key = "keywords";
                else if (p.local == "category") key = "category";
                else if (p.local == "lastModifiedBy") key = "operator";
                else if (p.ns == Ns::ExtProps && p.local == "Company") key = "company";
                else if (p.ns == Ns::ExtProps && p.local == "Manager") key = "manager";
                else if (p.ns == Ns::DCTerms && (p.local == "created" || p.local == "modified")) {
                    key = p.local == "created" ? "created" : "revised";
                    // The first 16 characters are YYYY-MM-DDThh:mm (10 + 1 + 5). Seconds and zone
                    // are cut off, and a shorter value is skipped.
                    if (value.size() < 16) continue;
                    value = value.substr(0, 16);
                }
                // Trim white space; nothing empty is put.
                while (!value.empty() && (value.back() == ' ' || value.back() == '\n' || value.back() == '\r' || value.back() == '\t'))
                    value.pop_back();
                size_t start = 0;
                while (start < value.size() && (value[start] == ' ' || value[start] == '\n' || value[start] == '\r' || value[start] == '\t'))
                    ++start;
                value.erase(0, start);
                if (key.empty() || value.empty()) continue;
                // Control characters inside the value become blanks. Without the cast, UTF-8 bytes
                // from 0x80 up would be negative where char is signed and would be blanked too.
                for (char &c : value)
                    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
                cv::StructureEvent event{};
                event.kind = cv::kEventDocumentInfo;
                // event.text holds key and value one after the other, each with its NUL. For
                // "title" keyBytes is 6, so the value starts at text[6] and is cut to what is left
                // of the field.
                const size_t keyBytes = key.size() + 1;
                std::memcpy(event.text, key.c_str(), keyBytes);
                copyUtf8(value, event.text + keyBytes, sizeof event.text - keyBytes);
                out.putStructure(event);
            }
    }

    void loadSettings() {
        const Relationship *rel = mainRels.firstOfType("settings");
        if (rel == nullptr || rel->external || !package.has(rel->target)) return;
        XmlNode tree;
        if (!readTree(rel->target, kMaxSettingsBytes, tree)) return;
        for (const XmlNode &root : tree.children)
            for (const XmlNode &s : root.children) {
                if (s.ns != Ns::W) continue;
                // Clamped because defaultTab has 16 bits: 40000 is kept as 32767 and a negative
                // value as 0, which putSettings does not put.
                if (s.local == "defaultTabStop")
                    defaultTab = static_cast<int16_t>(std::clamp<int64_t>(parseTwips(s.attr("val"), 0), 0, 32767));
                else if (s.local == "evenAndOddHeaders")
                    evenAndOdd = s.attr("val") != "0" && s.attr("val") != "false";
            }
    }

    // A first pass over the main part for its sections alone. Page sizes and header references are
    // needed before the text, but WordprocessingML writes a section's properties at its end.
    // Nothing is warned here, since the second pass reads the same part and reports the same
    // trouble; sections found before an error are kept.
    void scanSections() {
        std::string why;
        auto s = package.stream(mainPart, options.maxMainPartBytes, why);
        if (!s) return;
        SectionScanner scanner;
        XmlParser scan(scanner);
        std::vector<uint8_t> buffer(kChunkBytes);
        for (;;) {
            const std::ptrdiff_t got = s->read(buffer);
            if (got < 0) break;
            if (scan.feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)), got == 0) !=
                XmlParser::Status::Ok)
                break;
            if (got == 0) break;
        }
        sections = std::move(scanner.sections);
    }

    void putSettings() {
        if (sections.empty()) return;
        // The page settings put here are those of the first section. Values of zero or less are
        // not put, and larger ones are held to 32767.
        const SectionInfo &s = sections.front();
        auto word = [&](int32_t type, int32_t value) {
            if (value > 0) out.putValue(type, std::min(value, 32767));
        };
        word(sdInSetWord301, s.pageWidth);
        word(sdInSetWord302, s.pageHeight);
        word(sdInSetWord303, s.marginLeft);
        word(sdInSetWord304, s.marginRight);
        word(sdInSetWord305, s.marginTop);
        word(sdInSetWord306, s.marginBottom);
        word(sdInSetWord307, defaultTab);
        if (s.landscape) out.putEmpty(sdInSetFlag0);
        if (evenAndOdd) out.putEmpty(sdInSetFlag1);
    }

    // A section's own headers and footers (a section without them keeps
    // the previous one's).
    void putHeadersFooters(size_t index) {
        if (index >= sections.size()) return;
        const SectionInfo &s = sections[index];
        for (const HeaderReference &h : s.headers) {
            int kind = 0;
            // With even and odd pages apart, "default" serves the right-hand pages and "even" the
            // left-hand ones; otherwise "default" serves all pages and "even" is passed over. kind
            // 0 puts nothing.
            if (h.type == "default") kind = evenAndOdd ? cv::kHeaderRight : cv::kHeaderAll;
            else if (h.type == "first") kind = cv::kHeaderFirst;
            else if (h.type == "even") kind = evenAndOdd ? cv::kHeaderLeft : 0;
            if (kind == 0) continue;
            // Turns a header kind into its footer twin by a fixed distance, so the footer
            // constants must keep the same order and spacing as the header ones.
            if (h.footer) kind += cv::kFooterAll - cv::kHeaderAll;
            const Relationship *rel = mainRels.byId(h.relId);
            if (rel == nullptr || rel->external || !package.has(rel->target)) {
                warn(mainPart, 0, 0, true, "a header or footer refers to a part that is not there");
                continue;
            }
            // tree and rels live for this round of the loop only, so the body must not keep
            // pointers to them.
            XmlNode tree;
            if (!readTree(rel->target, kMaxHeaderBytes, tree)) continue;
            std::vector<std::string> relWarnings;
            const Relationships rels = package.relationships(rel->target, relWarnings);
            for (auto &w : relWarnings) warn(rel->target, 0, 0, false, w);
            for (const XmlNode &root : tree.children)
                body->putHeaderFooter(root, rels, rel->target, kind, s.titlePage);
        }
        // A first section whose first page is set apart but names no header
        // (or footer) for it shows none there: an empty one says so.
        if (index == 0 && s.titlePage) {
            for (const bool footer : {false, true}) {
                bool named = false;
                for (const HeaderReference &h : s.headers)
                    if (h.footer == footer && h.type == "first") named = true;
                if (!named) body->putEmptyHeaderFooter(footer ? cv::kFooterFirst : cv::kHeaderFirst);
            }
        }
    }

    // The order of steps matters: the theme is loaded before the fonts that refer to it, font 0 is
    // taken before the other fonts, and settings and sections are known before the headers that
    // depend on them. Returns 0 with the phase at Body, or a negative code.
    int start() {
        std::FILE *file = openInput();
        if (file == nullptr) return fail(kReadFailed, "", "the input could not be read");
        // Until package.open is called, each early return has to close the file itself; from that
        // call on it belongs to the package, even if opening fails.
        switch (classifyInput(file)) {
        case InputKind::Zip: break;
        case InputKind::Encrypted:
            std::fclose(file);
            return fail(kEncrypted, "", "the document is password-protected (an encrypted package)");
        case InputKind::LegacyWord:
            std::fclose(file);
            return fail(kUnsupported, "", "a Word 97-2003 document (.doc) is not supported");
        case InputKind::OtherCompound:
            std::fclose(file);
            return fail(kNotDocx, "", "the input is an OLE compound file, not a DOCX package");
        case InputKind::Rtf:
            std::fclose(file);
            return fail(kNotDocx, "", "the input is RTF, not a DOCX package");
        case InputKind::Empty:
            std::fclose(file);
            return fail(kNotDocx, "", "the input is empty");
        case InputKind::Unknown:
            std::fclose(file);
            return fail(kNotDocx, "", "the input is not a DOCX package (no zip signature)");
        }
        std::string why;
        if (!package.open(file, why)) return fail(kDamaged, "", why);
        std::vector<std::string> packageWarnings;
        package.loadContentTypes(packageWarnings);
        packageRels = package.relationships("", packageWarnings);
        for (auto &w : packageWarnings) warn("", 0, 0, false, w);
        if (const Relationship *main = packageRels.firstOfType("officeDocument");
            main != nullptr && !main->external && package.has(main->target))
            mainPart = main->target;
        // Also reached when the relationship is external or its target is not in the archive,
        // since mainPart is still empty then.
        if (mainPart.empty() && package.has("word/document.xml")) {
            warn("_rels/.rels", 0, 0, false, "no relationship names the main part: word/document.xml is read");
            mainPart = "word/document.xml";
        }
        if (mainPart.empty()) return fail(kNotDocx, "_rels/.rels", "the package has no main document part");
        // Spreadsheets and presentations are zip packages with a main part too, so only the
        // content type tells them apart. contentType answers in lower case; an empty or unfamiliar
        // type is let through.
        const std::string type = package.contentType(mainPart);
        if (type.find("spreadsheetml") != std::string::npos || type.find("presentationml") != std::string::npos)
            return fail(kNotDocx, mainPart, "the package is not a word-processing document (" + type + ")");
        std::vector<std::string> relWarnings;
        mainRels = package.relationships(mainPart, relWarnings);
        for (auto &w : relWarnings) warn(mainPart, 0, 0, false, w);

        // Styles and lists register their fonts through this context, so their ids come from the
        // same registry the body uses.
        ReadContext context{&theme, &fonts};
        if (const Relationship *rel = mainRels.firstOfType("theme"); rel != nullptr && package.has(rel->target)) {
            XmlNode tree;
            if (readTree(rel->target, kMaxThemeBytes, tree)) theme.load(tree);
        }
        XmlNode stylesTree;
        // Empty means no usable styles: styles.load is skipped below, and the default font comes
        // from the theme or the fixed fallback.
        std::string stylesPart;
        if (const Relationship *rel = mainRels.firstOfType("styles"); rel != nullptr) {
            stylesPart = rel->target;
            if (!package.has(rel->target)) {
                warn(rel->target, 0, 0, true, "the styles part is missing");
                stylesPart.clear();
            } else if (!readTree(rel->target, kMaxStylesBytes, stylesTree)) {
                stylesPart.clear();
            }
        }
        // The document's default font is font 0, the font writers take for
        // text that names none.
        fonts.idFor(defaultFontName(stylesTree));
        if (const Relationship *rel = mainRels.firstOfType("fontTable"); rel != nullptr && package.has(rel->target)) {
            XmlNode tree;
            if (readTree(rel->target, kMaxFontTableBytes, tree)) fonts.loadTable(tree);
        }
        if (!stylesPart.empty()) {
            std::vector<std::string> styleWarnings;
            styles.load(stylesTree, context, styleWarnings);
            for (auto &w : styleWarnings) warn(stylesPart, 0, 0, false, w);
        }
        // Frees the tree before the text is read, so styles must not keep pointers into it.
        stylesTree = XmlNode{};
        styles.setDefaultFont(0);
        if (const Relationship *rel = mainRels.firstOfType("numbering"); rel != nullptr && package.has(rel->target)) {
            std::string bytes, readWhy;
            XmlError xmlError;
            if (!package.read(rel->target, kMaxNumberingBytes, bytes, readWhy))
                warn(rel->target, 0, 0, true, "the part cannot be read: " + readWhy);
            else if (!numbering.load(bytes, context, xmlError))
                warn(rel->target, xmlError.line, xmlError.column, true,
                     "the part's XML is malformed (" + xmlError.message + "): what came before is kept");
        }
        loadSettings();
        loadNotes("footnotes", footnotes);
        loadNotes("endnotes", endnotes);
        scanSections();

        BodyEnvironment env;
        env.out = &out;
        env.package = &package;
        env.styles = &styles;
        env.numbering = &numbering;
        env.fonts = &fonts;
        env.theme = &theme;
        env.footnotes = footnotes.byId.empty() ? nullptr : &footnotes;
        env.endnotes = endnotes.byId.empty() ? nullptr : &endnotes;
        env.sections = &sections;
        env.refillBudget = options.refillBudget;
        env.maxPictureBytes = options.maxPictureBytes;
        env.warn = [this](std::string_view part, uint64_t line, uint64_t column, bool lostContent, std::string m) {
            warn(part, line, column, lostContent, std::move(m));
        };
        env.position = [this]() -> std::pair<uint64_t, uint64_t> {
            // The body is built before the parser, which needs it; a warning raised in between has
            // position 0, 0.
            if (!parser) return {0, 0};
            return {parser->line(), parser->column()};
        };
        env.sectionStarts = [this](size_t index) { putHeadersFooters(index); };
        body = std::make_unique<BodyReader>(std::move(env), mainPart, &mainRels);
        parser = std::make_unique<XmlParser>(*body);
        // Set only now because the parser is constructed from the body and cannot exist earlier.
        body->setSuspender([this] { parser->suspend(); });

        // The document's header: fonts, styles, lists, properties, settings,
        // then the first section's headers and footers.
        fonts.declarePending(out);
        styles.put(out);
        numbering.putDefinitions(out);
        loadProperties();
        putSettings();
        putHeadersFooters(0);
        // A second round, for fonts that came in with the headers and footers after the first one.
        fonts.declarePending(out);

        // Starts again at the first byte of the part that scanSections went through; that stream
        // is closed by now.
        stream = package.stream(mainPart, options.maxMainPartBytes, why);
        if (!stream) return fail(kDamaged, mainPart, "the main part cannot be read: " + why);
        chunk.resize(kChunkBytes);
        phase = Phase::Body;
        return 0;
    }

    // Runs after an error in the main part as well as at its regular end, so the body is finished
    // either way. It drops the stream, so stream->error() must be read before this is called.
    void endBody() {
        body->finish();
        if (parser->deepSkipped() > 0)
            warn(mainPart, 0, 0, true,
                 "elements nest deeper than 256 levels: " + std::to_string(parser->deepSkipped()) +
                     " of them are left out with their content");
        phase = Phase::Done;
        stream.reset();
    }

    // Runs until the parser suspends, the document ends or a put fails. Each round resumes a
    // suspended parse, ends the body, or reads and feeds one chunk. A part of 100,000 bytes that
    // is never suspended may go in as 65,536 bytes, 34,464 bytes and an empty last chunk; the
    // fourth round then calls endBody.
    void bodyStep() {
        while (phase == Phase::Body && !out.failed()) {
            XmlParser::Status status;
            if (suspended) {
                suspended = false;
                status = parser->resume();
            } else if (lastFed) {
                endBody();
                return;
            } else {
                const std::ptrdiff_t got = stream->read(chunk);
                if (got < 0) {
                    warn(mainPart, parser->line(), parser->column(), true,
                         "the main part stops early: " + stream->error());
                    endBody();
                    return;
                }
                // The empty read at the end is still fed, marked as last. If that feed suspends,
                // the next round resumes it, and endBody comes only after that.
                lastFed = got == 0;
                status = parser->feed(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(got)), lastFed);
            }
            if (status == XmlParser::Status::Suspended) {
                suspended = true;
                body->clearBudget();
                return;
            }
            if (status == XmlParser::Status::Error) {
                // Not a failure: what was put before the error stands, and the document ends
                // there.
                const XmlError &e = parser->error();
                warn(mainPart, e.line, e.column, true,
                     "the main part's XML is malformed (" + e.message + "): the rest is left out");
                endBody();
                return;
            }
        }
    }

    // Returns 0 when output was put, 1 at the end and a negative code on failure. If the call that
    // finishes the body has put output, it still returns 0, and the next one finds the phase at
    // Done and returns 1. After a failure, later calls return a negative code again.
    int putNext() {
        if (failure != 0) return failure;
        if (out.failed()) return out.status();
        if (phase == Phase::Done) return 1;
        out.resetBudget();
        out.resetPutCount();
        if (phase == Phase::Start) {
            if (start() < 0) return failure;
        }
        // start may have used up the budget already; the body then waits, unless nothing put so
        // far reaches the writer.
        if (phase == Phase::Body && out.bytesPut() < options.refillBudget) bodyStep();
        if (out.failed()) {
            fail(out.status(), mainPart, "the engine refused a record (status " + std::to_string(out.status()) + ")");
            return out.status();
        }
        if (out.outputPut()) return 0;
        if (phase == Phase::Body) {
            // Nothing that reaches the writer yet: go on until something does.
            for (int i = 0; i < 1000000 && phase == Phase::Body && !out.outputPut() && !out.failed(); ++i) bodyStep();
            if (out.failed()) return out.status();
            if (out.outputPut()) return 0;
        }
        return 1;
    }
};

// Nothing is opened until the first putNext, which also reports an input that cannot be read. Only
// the address of source is kept, so it must still exist then. The engine handle is read from
// state_->options because the parameter has been moved from.
DocxReader::DocxReader(io::ByteSource &source, ReaderOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->out.setEngine(state_->options.engine);
    state_->source = &source;
}

// The file stays the caller's: openInput works on a duplicate descriptor or on a copy.
DocxReader::DocxReader(std::FILE *file, ReaderOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->out.setEngine(state_->options.engine);
    state_->callerFile = file;
}

DocxReader::DocxReader(const std::string &path, ReaderOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->out.setEngine(state_->options.engine);
    state_->path = path;
}

// Defined here because deleting State needs its complete type.
DocxReader::~DocxReader() = default;

int DocxReader::putNext() { return state_->putNext(); }
// Stays at its initial value until fail has recorded something.
const Diagnostic &DocxReader::error() const { return state_->error; }
uint64_t DocxReader::warningCount() const { return state_->warnings; }
uint64_t DocxReader::lostContentCount() const { return state_->lost; }

} // namespace qvsdm::docx
