/*
 * Maps the bare name of an RTF control word to its Keyword through a table of names and a perfect
 * hash built from it while compiling. A lookup hashes the name, takes the displacement of its
 * bucket, reads one slot and confirms the candidate, first by the stored 64-bit hash and then by
 * its bytes. The builder and the lookup share hashName, bucketOf and slotOf, so a change to one of
 * these moves both sides together. Static assertions check the order of the names, the room in the
 * slot table and that each keyword is found again, so a bad table stops the build instead of
 * failing at run time.
 */
#include "rtf/rtf_keywords.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qvsdm::rtf {
namespace {
// The position of an entry in kKeywords is its identity in the hash tables: slots hold that index,
// and the stored hashes are in the same order.
struct Entry {
    std::string_view name;
    Keyword keyword;
};
// Sorted by name, which shows a name given twice next to itself.
constexpr std::array kKeywords = std::to_array<Entry>({
    {"additive", Keyword::kAdditive},
    {"af", Keyword::kAf},
    {"aftncn", Keyword::kAftncn},
    {"aftnsep", Keyword::kAftnsep},
    {"aftnsepc", Keyword::kAftnsepc},
    {"annotation", Keyword::kAnnotation},
    {"ansi", Keyword::kAnsi},
    {"ansicpg", Keyword::kAnsicpg},
    {"atnauthor", Keyword::kAtnauthor},
    {"atndate", Keyword::kAtndate},
    {"atnid", Keyword::kAtnid},
    {"atnref", Keyword::kAtnref},
    {"atrfend", Keyword::kAtrfend},
    {"atrfstart", Keyword::kAtrfstart},
    {"author", Keyword::kAuthor},
    {"b", Keyword::kB},
    {"background", Keyword::kBackground},
    {"bin", Keyword::kBin},
    {"bkmkend", Keyword::kBkmkend},
    {"bkmkstart", Keyword::kBkmkstart},
    {"blipuid", Keyword::kBlipuid},
    {"blue", Keyword::kBlue},
    {"box", Keyword::kBox},
    {"brdrb", Keyword::kBrdrb},
    {"brdrcf", Keyword::kBrdrcf},
    {"brdrdash", Keyword::kBrdrdash},
    {"brdrdashsm", Keyword::kBrdrdashsm},
    {"brdrdb", Keyword::kBrdrdb},
    {"brdrdot", Keyword::kBrdrdot},
    {"brdrhair", Keyword::kBrdrhair},
    {"brdrl", Keyword::kBrdrl},
    {"brdrnone", Keyword::kBrdrnone},
    {"brdrr", Keyword::kBrdrr},
    {"brdrs", Keyword::kBrdrs},
    {"brdrt", Keyword::kBrdrt},
    {"brdrth", Keyword::kBrdrth},
    {"brdrtriple", Keyword::kBrdrtriple},
    {"brdrw", Keyword::kBrdrw},
    {"brsp", Keyword::kBrsp},
    {"bullet", Keyword::kBullet},
    {"buptim", Keyword::kBuptim},
    {"caps", Keyword::kCaps},
    {"category", Keyword::kCategory},
    {"cb", Keyword::kCb},
    {"cbpat", Keyword::kCbpat},
    {"cell", Keyword::kCell},
    {"cellx", Keyword::kCellx},
    {"cf", Keyword::kCf},
    {"cfpat", Keyword::kCfpat},
    {"chcbpat", Keyword::kChcbpat},
    {"chdate", Keyword::kChdate},
    {"chftn", Keyword::kChftn},
    {"chpgn", Keyword::kChpgn},
    {"chtime", Keyword::kChtime},
    {"clbrdrb", Keyword::kClbrdrb},
    {"clbrdrl", Keyword::kClbrdrl},
    {"clbrdrr", Keyword::kClbrdrr},
    {"clbrdrt", Keyword::kClbrdrt},
    {"clcbpat", Keyword::kClcbpat},
    {"clmgf", Keyword::kClmgf},
    {"clmrg", Keyword::kClmrg},
    {"clshdng", Keyword::kClshdng},
    {"clvertalb", Keyword::kClvertalb},
    {"clvertalc", Keyword::kClvertalc},
    {"clvertalt", Keyword::kClvertalt},
    {"clvmgf", Keyword::kClvmgf},
    {"clvmrg", Keyword::kClvmrg},
    {"colorschememapping", Keyword::kColorschememapping},
    {"colortbl", Keyword::kColortbl},
    {"cols", Keyword::kCols},
    {"column", Keyword::kColumn},
    {"comment", Keyword::kComment},
    {"company", Keyword::kCompany},
    {"cpg", Keyword::kCpg},
    {"creatim", Keyword::kCreatim},
    {"cs", Keyword::kCs},
    {"datastore", Keyword::kDatastore},
    {"dbch", Keyword::kDbch},
    {"deff", Keyword::kDeff},
    {"deflang", Keyword::kDeflang},
    {"deftab", Keyword::kDeftab},
    {"dibitmap", Keyword::kDibitmap},
    {"dn", Keyword::kDn},
    {"do", Keyword::kDo},
    {"doccomm", Keyword::kDoccomm},
    {"docvar", Keyword::kDocvar},
    {"dpendgroup", Keyword::kDpendgroup},
    {"dpgroup", Keyword::kDpgroup},
    {"dptxbx", Keyword::kDptxbx},
    {"dptxbxtext", Keyword::kDptxbxtext},
    {"dpx", Keyword::kDpx},
    {"dpxsize", Keyword::kDpxsize},
    {"dpy", Keyword::kDpy},
    {"dpysize", Keyword::kDpysize},
    {"dy", Keyword::kDy},
    {"embo", Keyword::kEmbo},
    {"emdash", Keyword::kEmdash},
    {"emfblip", Keyword::kEmfblip},
    {"emspace", Keyword::kEmspace},
    {"endash", Keyword::kEndash},
    {"enspace", Keyword::kEnspace},
    {"expandedcolortbl", Keyword::kExpandedcolortbl},
    {"f", Keyword::kF},
    {"facingp", Keyword::kFacingp},
    {"falt", Keyword::kFalt},
    {"fbidi", Keyword::kFbidi},
    {"fbimajor", Keyword::kFbimajor},
    {"fbiminor", Keyword::kFbiminor},
    {"fchars", Keyword::kFchars},
    {"fcharset", Keyword::kFcharset},
    {"fdbmajor", Keyword::kFdbmajor},
    {"fdbminor", Keyword::kFdbminor},
    {"fdecor", Keyword::kFdecor},
    {"fhimajor", Keyword::kFhimajor},
    {"fhiminor", Keyword::kFhiminor},
    {"fi", Keyword::kFi},
    {"field", Keyword::kField},
    {"filetbl", Keyword::kFiletbl},
    {"fldinst", Keyword::kFldinst},
    {"fldlock", Keyword::kFldlock},
    {"fldrslt", Keyword::kFldrslt},
    {"fldtype", Keyword::kFldtype},
    {"flomajor", Keyword::kFlomajor},
    {"flominor", Keyword::kFlominor},
    {"fmodern", Keyword::kFmodern},
    {"fname", Keyword::kFname},
    {"fnil", Keyword::kFnil},
    {"fonttbl", Keyword::kFonttbl},
    {"footer", Keyword::kFooter},
    {"footerf", Keyword::kFooterf},
    {"footerl", Keyword::kFooterl},
    {"footerr", Keyword::kFooterr},
    {"footnote", Keyword::kFootnote},
    {"formfield", Keyword::kFormfield},
    {"fprq", Keyword::kFprq},
    {"froman", Keyword::kFroman},
    {"fs", Keyword::kFs},
    {"fscript", Keyword::kFscript},
    {"fswiss", Keyword::kFswiss},
    {"ftech", Keyword::kFtech},
    {"ftnalt", Keyword::kFtnalt},
    {"ftncn", Keyword::kFtncn},
    {"ftnsep", Keyword::kFtnsep},
    {"ftnsepc", Keyword::kFtnsepc},
    {"generator", Keyword::kGenerator},
    {"green", Keyword::kGreen},
    {"header", Keyword::kHeader},
    {"headerf", Keyword::kHeaderf},
    {"headerl", Keyword::kHeaderl},
    {"headerr", Keyword::kHeaderr},
    {"hich", Keyword::kHich},
    {"highlight", Keyword::kHighlight},
    {"hlinkbase", Keyword::kHlinkbase},
    {"hr", Keyword::kHr},
    {"i", Keyword::kI},
    {"ilvl", Keyword::kIlvl},
    {"impr", Keyword::kImpr},
    {"info", Keyword::kInfo},
    {"intbl", Keyword::kIntbl},
    {"itap", Keyword::kItap},
    {"jpegblip", Keyword::kJpegblip},
    {"keep", Keyword::kKeep},
    {"keepn", Keyword::kKeepn},
    {"keywords", Keyword::kKeywords},
    {"landscape", Keyword::kLandscape},
    {"latentstyles", Keyword::kLatentstyles},
    {"lchars", Keyword::kLchars},
    {"ldblquote", Keyword::kLdblquote},
    {"levelnfc", Keyword::kLevelnfc},
    {"levelnfcn", Keyword::kLevelnfcn},
    {"levelnumbers", Keyword::kLevelnumbers},
    {"levelstartat", Keyword::kLevelstartat},
    {"leveltext", Keyword::kLeveltext},
    {"li", Keyword::kLi},
    {"lin", Keyword::kLin},
    {"line", Keyword::kLine},
    {"list", Keyword::kList},
    {"listid", Keyword::kListid},
    {"listlevel", Keyword::kListlevel},
    {"listname", Keyword::kListname},
    {"listoverride", Keyword::kListoverride},
    {"listoverridetable", Keyword::kListoverridetable},
    {"listpicture", Keyword::kListpicture},
    {"listtable", Keyword::kListtable},
    {"listtemplateid", Keyword::kListtemplateid},
    {"listtext", Keyword::kListtext},
    {"loch", Keyword::kLoch},
    {"lquote", Keyword::kLquote},
    {"ls", Keyword::kLs},
    {"ltrch", Keyword::kLtrch},
    {"ltrmark", Keyword::kLtrmark},
    {"ltrpar", Keyword::kLtrpar},
    {"mac", Keyword::kMac},
    {"macpict", Keyword::kMacpict},
    {"manager", Keyword::kManager},
    {"margb", Keyword::kMargb},
    {"margl", Keyword::kMargl},
    {"margr", Keyword::kMargr},
    {"margt", Keyword::kMargt},
    {"min", Keyword::kMin},
    {"mmathPr", Keyword::kMmathPr},
    {"mo", Keyword::kMo},
    {"nestcell", Keyword::kNestcell},
    {"nestrow", Keyword::kNestrow},
    {"nesttableprops", Keyword::kNesttableprops},
    {"nofchars", Keyword::kNofchars},
    {"nofcharsws", Keyword::kNofcharsws},
    {"nofpages", Keyword::kNofpages},
    {"nofwords", Keyword::kNofwords},
    {"nonesttables", Keyword::kNonesttables},
    {"nonshppict", Keyword::kNonshppict},
    {"nosupersub", Keyword::kNosupersub},
    {"objdata", Keyword::kObjdata},
    {"object", Keyword::kObject},
    {"operator", Keyword::kOperator},
    {"outl", Keyword::kOutl},
    {"outlinelevel", Keyword::kOutlinelevel},
    {"page", Keyword::kPage},
    {"pagebb", Keyword::kPagebb},
    {"panose", Keyword::kPanose},
    {"paperh", Keyword::kPaperh},
    {"paperw", Keyword::kPaperw},
    {"par", Keyword::kPar},
    {"pard", Keyword::kPard},
    {"password", Keyword::kPassword},
    {"passwordhash", Keyword::kPasswordhash},
    {"pc", Keyword::kPc},
    {"pca", Keyword::kPca},
    {"pgdsctbl", Keyword::kPgdsctbl},
    {"pich", Keyword::kPich},
    {"pichgoal", Keyword::kPichgoal},
    {"picprop", Keyword::kPicprop},
    {"picscalex", Keyword::kPicscalex},
    {"picscaley", Keyword::kPicscaley},
    {"pict", Keyword::kPict},
    {"picw", Keyword::kPicw},
    {"picwgoal", Keyword::kPicwgoal},
    {"plain", Keyword::kPlain},
    {"pmmetafile", Keyword::kPmmetafile},
    {"pn", Keyword::kPn},
    {"pncard", Keyword::kPncard},
    {"pndec", Keyword::kPndec},
    {"pngblip", Keyword::kPngblip},
    {"pnindent", Keyword::kPnindent},
    {"pnlcltr", Keyword::kPnlcltr},
    {"pnlcrm", Keyword::kPnlcrm},
    {"pnlvl", Keyword::kPnlvl},
    {"pnlvlblt", Keyword::kPnlvlblt},
    {"pnlvlbody", Keyword::kPnlvlbody},
    {"pnlvlcont", Keyword::kPnlvlcont},
    {"pnord", Keyword::kPnord},
    {"pnstart", Keyword::kPnstart},
    {"pntext", Keyword::kPntext},
    {"pntxta", Keyword::kPntxta},
    {"pntxtb", Keyword::kPntxtb},
    {"pnucltr", Keyword::kPnucltr},
    {"pnucrm", Keyword::kPnucrm},
    {"printim", Keyword::kPrintim},
    {"protusertbl", Keyword::kProtusertbl},
    {"qc", Keyword::kQc},
    {"qd", Keyword::kQd},
    {"qj", Keyword::kQj},
    {"ql", Keyword::kQl},
    {"qmspace", Keyword::kQmspace},
    {"qr", Keyword::kQr},
    {"rdblquote", Keyword::kRdblquote},
    {"red", Keyword::kRed},
    {"result", Keyword::kResult},
    {"revtbl", Keyword::kRevtbl},
    {"revtim", Keyword::kRevtim},
    {"ri", Keyword::kRi},
    {"rin", Keyword::kRin},
    {"row", Keyword::kRow},
    {"rquote", Keyword::kRquote},
    {"rsidtbl", Keyword::kRsidtbl},
    {"rtf", Keyword::kRtf},
    {"rtlch", Keyword::kRtlch},
    {"rtlmark", Keyword::kRtlmark},
    {"rtlpar", Keyword::kRtlpar},
    {"s", Keyword::kS},
    {"sa", Keyword::kSa},
    {"sb", Keyword::kSb},
    {"sbasedon", Keyword::kSbasedon},
    {"sbkcol", Keyword::kSbkcol},
    {"sbkeven", Keyword::kSbkeven},
    {"sbknone", Keyword::kSbknone},
    {"sbkodd", Keyword::kSbkodd},
    {"sbkpage", Keyword::kSbkpage},
    {"scaps", Keyword::kScaps},
    {"sect", Keyword::kSect},
    {"sectd", Keyword::kSectd},
    {"shad", Keyword::kShad},
    {"shading", Keyword::kShading},
    {"shidden", Keyword::kShidden},
    {"shp", Keyword::kShp},
    {"shpbottom", Keyword::kShpbottom},
    {"shpgrp", Keyword::kShpgrp},
    {"shpinst", Keyword::kShpinst},
    {"shpleft", Keyword::kShpleft},
    {"shppict", Keyword::kShppict},
    {"shpright", Keyword::kShpright},
    {"shprslt", Keyword::kShprslt},
    {"shptop", Keyword::kShptop},
    {"shptxt", Keyword::kShptxt},
    {"sl", Keyword::kSl},
    {"slmult", Keyword::kSlmult},
    {"snext", Keyword::kSnext},
    {"strike", Keyword::kStrike},
    {"striked", Keyword::kStriked},
    {"stshfbi", Keyword::kStshfbi},
    {"stshfdbch", Keyword::kStshfdbch},
    {"stshfhich", Keyword::kStshfhich},
    {"stshfloch", Keyword::kStshfloch},
    {"stylesheet", Keyword::kStylesheet},
    {"sub", Keyword::kSub},
    {"subject", Keyword::kSubject},
    {"super", Keyword::kSuper},
    {"tab", Keyword::kTab},
    {"tb", Keyword::kTb},
    {"tc", Keyword::kTc},
    {"template", Keyword::kTemplate},
    {"themedata", Keyword::kThemedata},
    {"title", Keyword::kTitle},
    {"titlepg", Keyword::kTitlepg},
    {"tldot", Keyword::kTldot},
    {"tleq", Keyword::kTleq},
    {"tlhyph", Keyword::kTlhyph},
    {"tlmdot", Keyword::kTlmdot},
    {"tlth", Keyword::kTlth},
    {"tlul", Keyword::kTlul},
    {"tqc", Keyword::kTqc},
    {"tqdec", Keyword::kTqdec},
    {"tqr", Keyword::kTqr},
    {"trgaph", Keyword::kTrgaph},
    {"trhdr", Keyword::kTrhdr},
    {"trkeep", Keyword::kTrkeep},
    {"trleft", Keyword::kTrleft},
    {"trowd", Keyword::kTrowd},
    {"trqc", Keyword::kTrqc},
    {"trql", Keyword::kTrql},
    {"trqr", Keyword::kTrqr},
    {"trrh", Keyword::kTrrh},
    {"ts", Keyword::kTs},
    {"tx", Keyword::kTx},
    {"txe", Keyword::kTxe},
    {"u", Keyword::kU},
    {"uc", Keyword::kUc},
    {"ud", Keyword::kUd},
    {"ul", Keyword::kUl},
    {"uld", Keyword::kUld},
    {"uldash", Keyword::kUldash},
    {"uldashd", Keyword::kUldashd},
    {"uldashdd", Keyword::kUldashdd},
    {"uldb", Keyword::kUldb},
    {"uldbwave", Keyword::kUldbwave},
    {"ulhwave", Keyword::kUlhwave},
    {"ulldash", Keyword::kUlldash},
    {"ulnone", Keyword::kUlnone},
    {"ulth", Keyword::kUlth},
    {"ulthd", Keyword::kUlthd},
    {"ulthdash", Keyword::kUlthdash},
    {"ulthdashd", Keyword::kUlthdashd},
    {"ulthdashdd", Keyword::kUlthdashdd},
    {"ulthldash", Keyword::kUlthldash},
    {"ululdbwave", Keyword::kUluldbwave},
    {"ulw", Keyword::kUlw},
    {"ulwave", Keyword::kUlwave},
    {"up", Keyword::kUp},
    {"upr", Keyword::kUpr},
    {"userprops", Keyword::kUserprops},
    {"v", Keyword::kV},
    {"wbitmap", Keyword::kWbitmap},
    {"wgrffmtfilter", Keyword::kWgrffmtfilter},
    {"wmetafile", Keyword::kWmetafile},
    {"xe", Keyword::kXe},
    {"xmlnstbl", Keyword::kXmlnstbl},
    {"yr", Keyword::kYr},
    {"zwj", Keyword::kZwj},
    {"zwnj", Keyword::kZwnj},
});
// The comparison is strict, so two equal neighbours fail as well as two in the wrong order. The
// lookup itself does not rely on the order. A name given twice would also defeat the hash, since
// equal hashes always share a slot, but that assertion would not point at the name.
constexpr bool sortedByName() {
    for (size_t i = 1; i < kKeywords.size(); ++i)
        if (!(kKeywords[i - 1].name < kKeywords[i].name)) return false;
    return true;
}
static_assert(sortedByName(), "the keyword table must be sorted");

// ------------------------------------------------------------ perfect hash
//
// Control words are looked up once each, and a document has millions of
// them: a perfect hash finds a name's only candidate with one hash and two
// table reads.  The hash picks a bucket; each bucket has a displacement,
// chosen when compiling, that sends its names to slots no other name takes.
// The 64-bit hashes of the names are kept, so a word that is no keyword is
// almost always told apart without comparing bytes.

constexpr size_t kBucketBits = 8;
// Ten bits give 1024 slots. The shift in slotOf derives from this value, so the table size and the
// slot range change together.
constexpr size_t kSlotBits = 10;
// A power of two, which lets bucketOf take the low bits with a mask instead of dividing.
constexpr size_t kBuckets = size_t{1} << kBucketBits;
constexpr size_t kSlots = size_t{1} << kSlotBits;
// Marks a free slot. It cannot be a real index, because the assertion below keeps the number of
// names under half of the slots, that is under 512.
constexpr uint16_t kNoKeyword = 0xFFFF;
// Free slots are what the search for displacements lives on: the fuller the table, the more
// displacements must be tried and the likelier a bucket finds none.
static_assert(kKeywords.size() < kSlots / 2, "the slot table must stay sparse");

// Runs both while compiling, for the table, and at run time, for the words of a document; the two
// must agree bit for bit. The product wraps modulo 2^64, which is well defined for unsigned
// values. An empty name gives the starting value unchanged.
constexpr uint64_t hashName(std::string_view name) {
    uint64_t hash = 0xCBF29CE484222325u; // FNV-1a
    for (char c : name) {
        // Without the cast a byte from 0x80 up would be sign-extended where char is signed, and
        // the hash would differ between platforms.
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001B3u;
    }
    return hash;
}

// Keeps the low 8 bits. For "b" the low byte goes 0x25 ^ 0x62 = 0x47, times 0xB3 is 0x31A5, so the
// bucket is 0xA5, or 165.
constexpr size_t bucketOf(uint64_t hash) { return static_cast<size_t>(hash & (kBuckets - 1)); }

// Names of one bucket share their low bits, so the slot comes from the top bits of a product,
// which the rest of the hash also reaches. A different displacement changes the value being
// multiplied and so scatters the same names anew; displacement 0 leaves the hash as it is.
constexpr size_t slotOf(uint64_t hash, uint16_t displacement) {
    const uint64_t mixed = (hash ^ (displacement * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u;
    // Shifting by 54 leaves the top 10 bits, a slot from 0 to 1023, so the result needs no bounds
    // check.
    return static_cast<size_t>(mixed >> (64 - kSlotBits));
}

// Filled by buildPerfectHash while compiling and constant afterwards; lookups only read it.
struct PerfectHash {
    // Indexed by bucket. A bucket without names keeps 0, which still leads to a valid slot; the
    // hash comparison in the lookup then turns the word away.
    std::array<uint16_t, kBuckets> displacement{};
    std::array<uint16_t, kSlots> slot{}; // index into kKeywords, or kNoKeyword
    // Indexed like kKeywords, not by slot.
    std::array<uint64_t, kKeywords.size()> hash{};
    bool complete = false; // every bucket found its displacement
};

// Groups the names by bucket, then searches for each bucket the smallest displacement that sends
// its names to free and distinct slots. If a bucket has none, the table comes back with complete
// still false, which the assertion after it turns into a build error.
constexpr PerfectHash buildPerfectHash() {
    PerfectHash table;
    // Has to happen before any placing: the zeros from initialization would read as index 0, and
    // no slot would look free.
    for (uint16_t &entry : table.slot) entry = kNoKeyword;
    // The names of each bucket, bucket by bucket (a counting sort).
    std::array<uint16_t, kBuckets + 1> bucketStart{};
    for (size_t i = 0; i < kKeywords.size(); ++i) {
        table.hash[i] = hashName(kKeywords[i].name);
        // Counted one place further on, so that the running sum below turns counts into starts.
        ++bucketStart[bucketOf(table.hash[i]) + 1];
    }
    // Afterwards bucketStart[bucket] is where the bucket begins in members and the next entry is
    // where it ends. Counts of 2, 0 and 3 are held as 0, 2, 0, 3 and become 0, 2, 2, 5, so the
    // third bucket has places 2 to 4.
    for (size_t bucket = 0; bucket < kBuckets; ++bucket) bucketStart[bucket + 1] += bucketStart[bucket];
    std::array<uint16_t, kKeywords.size()> members{};
    std::array<uint16_t, kBuckets> filled{};
    for (size_t i = 0; i < kKeywords.size(); ++i) {
        const size_t bucket = bucketOf(table.hash[i]);
        // filled serves as the write position within the bucket and ends up as the bucket's size,
        // which the search below relies on.
        members[bucketStart[bucket] + filled[bucket]++] = static_cast<uint16_t>(i);
    }
    size_t largest = 0;
    // Gives the first size to try; no pass is spent on sizes that do not occur.
    for (uint16_t size : filled) largest = size > largest ? size : largest;
    // The fullest buckets first, while most slots are free.
    for (size_t size = largest; size > 0; --size) {
        // One pass over the buckets for each size stands in for sorting them. Size 0 is never
        // reached, so empty buckets are left alone.
        for (size_t bucket = 0; bucket < kBuckets; ++bucket) {
            if (filled[bucket] != size) continue;
            const size_t first = bucketStart[bucket];
            bool placed = false;
            // The counter is wider than the stored 16 bits on purpose: a uint16_t would wrap from
            // 0xFFFF to 0 and never reach the limit, so a bucket that cannot be placed would loop
            // forever.
            for (uint32_t displacement = 0; displacement < 0x10000 && !placed; ++displacement) {
                std::array<size_t, 16> taken{};
                // A bucket of more than 16 names would overrun taken. It never fits instead, and
                // so ends in an incomplete table.
                bool fits = size <= taken.size();
                for (size_t k = 0; k < size && fits; ++k) {
                    taken[k] = slotOf(table.hash[members[first + k]],
                                      static_cast<uint16_t>(displacement));
                    // Taken by a bucket placed earlier.
                    if (table.slot[taken[k]] != kNoKeyword) fits = false;
                    // The bucket's own names are not in the slot table yet, so a clash between two
                    // of them shows only by comparing their slots here.
                    for (size_t other = 0; other < k && fits; ++other)
                        if (taken[other] == taken[k]) fits = false;
                }
                // Nothing has been written for this displacement, so there is nothing to undo
                // before trying the next.
                if (!fits) continue;
                // Written only once the whole bucket fits, so the table never holds a bucket in
                // part.
                for (size_t k = 0; k < size; ++k) table.slot[taken[k]] = members[first + k];
                table.displacement[bucket] = static_cast<uint16_t>(displacement);
                placed = true;
            }
            // Gives up at the first bucket without a place, leaving complete false.
            if (!placed) return table;
        }
    }
    table.complete = true;
    return table;
}

// Being constexpr, the whole search runs in the compiler, and a document costs no set-up time.
constexpr PerfectHash kPerfectHash = buildPerfectHash();
// Can fire after names are added, when a bucket grows past 16 names or its slots always clash.
// More slots or more buckets make placing easier.
static_assert(kPerfectHash.complete, "no displacement places some bucket of keywords");

// Repeats the lookup's path from hash to slot for the names in the table. It catches a builder and
// a lookup that disagree, for example over which displacement belongs to a bucket, which complete
// alone would not show.
constexpr bool everyKeywordFindsItself() {
    for (size_t i = 0; i < kKeywords.size(); ++i) {
        const uint64_t hash = kPerfectHash.hash[i];
        const size_t slot = slotOf(hash, kPerfectHash.displacement[bucketOf(hash)]);
        if (kPerfectHash.slot[slot] != i) return false;
    }
    return true;
}
static_assert(everyKeywordFindsItself());

} // namespace

// Expects the name without its backslash and number: "fs" is found, "fs24" is not. Case counts, so
// "mmathPr" is known and "mmathpr" is not. Any other word, an empty one included, gives kUnknown.
Keyword lookUpKeyword(std::string_view name) {
    const uint64_t hash = hashName(name);
    // Needs no check on the name: the bucket is below 256 and the slot below 1024 whatever the
    // hash, so both reads stay inside their tables.
    const uint16_t index = kPerfectHash.slot[slotOf(hash, kPerfectHash.displacement[bucketOf(hash)])];
    // The test for a free slot must come first, since 0xFFFF is no index into the stored hashes.
    // An unknown word may well land on a keyword's slot; its different hash rejects it here.
    if (index == kNoKeyword || kPerfectHash.hash[index] != hash) return Keyword::kUnknown;
    const Entry &entry = kKeywords[index];
    // Equal hashes do not prove equal names, so the bytes decide. The sizes are compared first
    // because this form of std::equal takes no end for the second range and would read past a
    // shorter entry.
    if (entry.name.size() != name.size() ||
        !std::equal(name.begin(), name.end(), entry.name.begin()))
        return Keyword::kUnknown;
    return entry.keyword;
}

} // namespace qvsdm::rtf
