// The engine's fault sweep.
//
// Each record script is run once without faults, through the same host as
// qvsdm-run, to count its platform calls by kind.  Then, for every kind of
// failure and every call N of that kind, it is run again with the Nth call
// failing once, and with every call from the Nth on failing (memory or
// disk gone for good); reads and writes are also cut to half of what they
// ask, once and from the Nth on.  Every faulty run must:
//
//   - end without a crash (a sanitizer build also stops on any report);
//   - hand the host exactly what the fault-free run handed it (records,
//     answers and statuses, byte for byte) up to the first difference, and
//     that difference must be a negative status from the documented list:
//     a different record, a missing record or a wrong answer under success
//     is a failure reported as success.  A run with no difference at all is
//     a failure the engine may ignore;
//   - leave no live block after close, no spool file in its temporary
//     folder and no file descriptor open;
//   - let the next pass open and run the script exactly as without faults.
//
// Usage: qvsdm_fault_sweep [--fontmap MAP] [--known FILE] [--stride S] [--only CASE] [--list]
//                          SCRIPT...
//   --fontmap MAP  the map of scripts whose open line names none
//   --known FILE   sites where a kind of failure is known to be reported as
//                  success and left open (known-open.txt); their runs are
//                  counted apart instead of failing
//   --stride S     a sample: of each kind's calls, the first and last four
//                  and every Sth (offset per script), instead of all
//   --only CASE    one case, KIND:N:once or KIND:N:from-on (as printed), to
//                  reproduce it (break on sweepFaultFired in a debugger)
//   --list         print every run, not only failures
#include "faults/sweep_injector.h"
#include "qvsdm.h"
#include "run/event_printer.h"
#include "run/font_map_location.h"
#include "run/record_names.h"
#include "run/script.h"
#include "run/script_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SWEEP_HAS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWEEP_HAS_SANITIZER 1
#endif
#endif
#ifdef SWEEP_HAS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using qvsdm::tools::Script;

struct Kind {
    const char *name;
    SdFaultOp op;
    bool shortTransfer;
};

constexpr std::array<Kind, 12> kKinds = {{
    {"alloc", sdFaultAlloc, false},
    {"resize", sdFaultResize, false},
    {"lock", sdFaultLock, false},
    {"open", sdFaultOpen, false},
    {"create", sdFaultCreate, false},
    {"read", sdFaultRead, false},
    {"write", sdFaultWrite, false},
    {"seek", sdFaultSeek, false},
    {"close", sdFaultClose, false},
    {"delete", sdFaultDelete, false},
    {"short-read", sdFaultRead, true},
    {"short-write", sdFaultWrite, true},
}};

// The negative statuses a host may be handed (qvsdm.h).  -1 is left out:
// a get that answers it after a cycle of records says "no records", which
// is success with records missing, not a failure reported.
constexpr std::array<int, 24> kDocumentedStatuses = {
    -34,   -39,   -43,   -50,   -54,   -108,  -1000, -1001, -1004, -1005, -1006, -1007,
    -1008, -1009, -1011, -1012, -1013, -1014, -1015, -1016, -2001, -2003, -2004, -2005};

bool documented(long status) {
    return std::find(kDocumentedStatuses.begin(), kDocumentedStatuses.end(), status) !=
           kDocumentedStatuses.end();
}

// ------------------------------------------------------------ what a crash names

char gCurrentCase[512] = "the fault-free run";

void sayCurrentCase() {
    const char prefix[] = "\nfault sweep: crashed in ";
    ssize_t ignored = write(2, prefix, sizeof prefix - 1);
    ignored = write(2, gCurrentCase, std::strlen(gCurrentCase));
    ignored = write(2, "\n", 1);
    (void)ignored;
}

void onFatalSignal(int number) {
    sayCurrentCase();
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void installCrashReports() {
#ifdef SWEEP_HAS_SANITIZER
    __sanitizer_set_death_callback(&sayCurrentCase);
    // The sweep counts the engine's live blocks after every run itself, and
    // a lock that fails for good keeps blocks on purpose (counted apart):
    // the leak check at exit would report those, so it is left to the runs.
    __lsan_disable();
#endif
    for (int number : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        std::signal(number, &onFatalSignal);
}

// ------------------------------------------------------------ the process's files

std::string gTempDir;

std::vector<std::string> entriesOf(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The listing's own descriptor is closed by the time the set is returned:
// only descriptors still open count.
std::set<int> openDescriptors() {
    std::set<int> fds;
    for (const std::string &name : entriesOf("/proc/self/fd")) {
        const int fd = std::atoi(name.c_str());
        if (fcntl(fd, F_GETFD) != -1)
            fds.insert(fd);
    }
    return fds;
}

std::set<int> gBaselineDescriptors;

// Descriptors a run left open, closed so the next run starts clean.
size_t closeLeakedDescriptors() {
    size_t leaked = 0;
    for (int fd : openDescriptors()) {
        if (gBaselineDescriptors.count(fd) == 0) {
            close(fd);
            ++leaked;
        }
    }
    return leaked;
}

size_t removeSpoolFiles() {
    const std::vector<std::string> left = entriesOf(gTempDir);
    for (const std::string &name : left)
        unlink((gTempDir + "/" + name).c_str());
    return left.size();
}

// ------------------------------------------------------------ close

// The host's calls of SDMMAIN come here first (the program is linked with
// --wrap=SDMMAIN): the call counts at the start of the last close tell
// whether an injected failure hit the close itself.
std::array<int32_t, sdFaultOpCount> gCallsAtClose{};

} // namespace

extern "C" int16_t __real_SDMMAIN(int32_t command, void *arg2, void *arg3, void *arg4, void *arg5);
extern "C" int16_t __wrap_SDMMAIN(int32_t command, void *arg2, void *arg3, void *arg4, void *arg5) {
    if (static_cast<int16_t>(command) == sdCmdClose) {
        for (int op = 0; op < sdFaultOpCount; ++op)
            gCallsAtClose[static_cast<size_t>(op)] = sdFaultCallCount(static_cast<SdFaultOp>(op));
    }
    return __real_SDMMAIN(command, arg2, arg3, arg4, arg5);
}

namespace {

// ------------------------------------------------------------ one run

struct Run {
    std::vector<std::string> lines;
    int32_t blocksLeft = 0;
};

Run runScript(const Script &script, const std::string &fontMap) {
    std::ostringstream out;
    qvsdm::tools::PrintOptions options;
    options.json = true;
    qvsdm::tools::EventPrinter printer(out, options);
    const int32_t blocksBefore = sdFaultLiveBlocks();
    qvsdm::tools::runScript(script, fontMap, printer);
    Run run;
    run.blocksLeft = sdFaultLiveBlocks() - blocksBefore;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
        run.lines.push_back(line);
    return run;
}

std::string eventOf(const std::string &line) {
    const std::string key = "\"event\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
}

std::optional<long> numberOf(const std::string &line, const char *member) {
    const std::string key = std::string("\"") + member + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtol(line.c_str() + at + key.size(), nullptr, 10);
}

// The negative status a line reports, if it reports one.
std::optional<long> failureReported(const std::string &line) {
    const std::string event = eventOf(line);
    std::optional<long> status;
    if (event == "open" || event == "put" || event == "get")
        status = numberOf(line, "status");
    else if (event == "query")
        status = numberOf(line, "result");
    if (status && *status < -1)
        return status;
    return std::nullopt;
}

struct Verdict {
    enum class Is { sound, reportedAsSuccess, undocumentedStatus, cutShort } is = Is::sound;
    std::string text;
};

// Whether the faulty run's output is sound against the fault-free one.
Verdict judgeOutput(const Run &expected, const Run &actual) {
    size_t i = 0;
    while (i < expected.lines.size() && i < actual.lines.size() &&
           expected.lines[i] == actual.lines[i])
        ++i;
    if (i == expected.lines.size() && i == actual.lines.size())
        return {};
    if (i >= actual.lines.size())
        return {Verdict::Is::cutShort,
                "the output stops without a status after line " + std::to_string(i)};
    const std::string &line = actual.lines[i];
    const std::string shown = "\n      expected: " +
                              (i < expected.lines.size() ? expected.lines[i] : "(nothing)") +
                              "\n      got:      " + line;
    const std::optional<long> status = failureReported(line);
    if (!status)
        return {Verdict::Is::reportedAsSuccess,
                "a failure reported as success at line " + std::to_string(i + 1) + shown};
    if (!documented(*status))
        return {Verdict::Is::undocumentedStatus,
                "an undocumented status " + std::to_string(*status) + shown};
    return {};
}

// ------------------------------------------------------------ where a failure hit

struct Site {
    std::string function; // without namespaces' noise and arguments
    std::string file;     // the source file's name
    std::string where;    // file:line, for people
};

std::string simplified(std::string function) {
    for (const std::string noise : {"(anonymous namespace)::", "qvsdm::tools::"}) {
        for (size_t at; (at = function.find(noise)) != std::string::npos;)
            function.erase(at, noise.size());
    }
    if (const size_t paren = function.find('('); paren != std::string::npos)
        function.erase(paren);
    return function;
}

// The innermost frame of the engine above the platform layer, found by
// addr2line on this program (inlined frames included).
Site siteOf(const sweep::FirstHit &hit) {
    static std::map<std::vector<void *>, Site> cache;
    const std::vector<void *> frames(hit.frames, hit.frames + hit.count);
    if (auto found = cache.find(frames); found != cache.end())
        return found->second;

    std::string command = "addr2line -a -f -C -i -e /proc/" + std::to_string(getpid()) + "/exe";
    for (void *frame : frames) {
        Dl_info info{};
        if (dladdr(frame, &info) == 0 || info.dli_fbase == nullptr)
            continue;
        // A return address points behind its call.
        const auto offset = reinterpret_cast<uintptr_t>(frame) -
                            reinterpret_cast<uintptr_t>(info.dli_fbase) - 1;
        char text[32];
        std::snprintf(text, sizeof text, " 0x%zx", static_cast<size_t>(offset));
        command += text;
    }
    Site site{"?", "?", "?"};
    if (FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        std::vector<std::string> lines;
        char line[4096];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            lines.push_back(text);
        }
        pclose(pipe);
        // Groups of "0xADDRESS" then pairs of function and file:line.
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].rfind("0x", 0) == 0)
                continue;
            const std::string &function = lines[i];
            const std::string &place = lines[i + 1];
            ++i;
            const bool engine = place.find("/src/") != std::string::npos &&
                                place.find("/src/platform/") == std::string::npos;
            if (!engine)
                continue;
            std::string where = place.substr(place.find("/src/") + 1);
            if (const size_t blank = where.find(' '); blank != std::string::npos)
                where.erase(blank);
            std::string file = where.substr(0, where.find(':'));
            file = file.substr(file.rfind('/') + 1);
            site = {simplified(function), file, where};
            break;
        }
    }
    cache.emplace(frames, site);
    return site;
}

// Sites where a kind of failure is known to be reported as success and is
// left open for now: "KIND FUNCTION FILE" a line, "#" comments.
struct KnownOpen {
    std::set<std::string> keys; // "KIND FUNCTION FILE"
    std::map<std::string, long> seen;

    static std::string keyOf(const std::string &kind, const Site &site) {
        return kind + " " + site.function + " " + site.file;
    }
    bool load(const std::string &path) {
        std::ifstream in(path);
        if (!in)
            return false;
        for (std::string line; std::getline(in, line);) {
            line = line.substr(0, line.find('#'));
            std::istringstream words(line);
            std::string kind, function, file;
            if (words >> kind >> function >> file)
                keys.insert(kind + " " + function + " " + file);
        }
        return true;
    }
};

// ------------------------------------------------------------ the sweep

struct Options {
    std::optional<std::string> fontMap;
    std::optional<std::string> only;
    std::optional<std::string> known;
    int stride = 1;
    bool list = false;
    std::vector<std::string> scripts;
};

struct Totals {
    long runs = 0;
    long failures = 0;
    long keptByFailures = 0; // blocks, files, descriptors a refusing system kept
    std::map<std::string, long> asSuccessBySite;
};

bool sampled(int32_t nth, int32_t calls, int stride, int offset) {
    if (stride <= 1 || nth <= 4 || nth > calls - 4)
        return true;
    return (nth + offset) % stride == 0;
}

bool isLasting(sweep::Shape shape) {
    return shape == sweep::Shape::failFromOn || shape == sweep::Shape::shortFromOn;
}

const char *shapeName(sweep::Shape shape) {
    switch (shape) {
    case sweep::Shape::failOnce: return "once";
    case sweep::Shape::failFromOn: return "from-on";
    case sweep::Shape::shortOnce: return "once";
    case sweep::Shape::shortFromOn: return "from-on";
    }
    return "?";
}

class Sweep {
public:
    Sweep(const Options &options, Totals &totals, KnownOpen &known)
        : options_(options), totals_(totals), known_(known) {}

    bool script(const std::string &path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::cerr << path << ": cannot read the script\n";
            return false;
        }
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        file.close();
        const qvsdm::tools::ScriptParse parsed = qvsdm::tools::parseScript(text);
        if (!parsed.errors.empty()) {
            for (const auto &error : parsed.errors)
                std::cerr << path << ":" << error.line << ":" << error.column << ": " << error.message
                          << "\n";
            return false;
        }
        std::optional<std::string> scriptMap;
        if (parsed.script.open)
            scriptMap = parsed.script.open->fontMapPath;
        const auto map = qvsdm::tools::chooseFontMap(path, scriptMap, options_.fontMap, "");
        if (!map.error.empty()) {
            std::cerr << path << ": " << map.error << "\n";
            return false;
        }
        path_ = path;
        script_ = &parsed.script;
        map_ = map.path;

        sdFaultReset();
        std::snprintf(gCurrentCase, sizeof gCurrentCase, "%s, the fault-free run", path.c_str());
        baseline_ = runScript(*script_, map_);
        std::array<int32_t, sdFaultOpCount> calls{};
        for (int op = 0; op < sdFaultOpCount; ++op)
            calls[static_cast<size_t>(op)] = sdFaultCallCount(static_cast<SdFaultOp>(op));
        const size_t files = removeSpoolFiles();
        const size_t fds = closeLeakedDescriptors();
        if (baseline_.blocksLeft != 0 || files != 0 || fds != 0) {
            std::cerr << path << ": the fault-free run leaves " << baseline_.blocksLeft
                      << " blocks, " << files << " files and " << fds << " descriptors behind\n";
            return false;
        }

        std::cout << path << ":";
        for (const Kind &kind : kKinds) {
            if (!kind.shortTransfer)
                std::cout << " " << kind.name << "=" << calls[static_cast<size_t>(kind.op)];
        }
        std::cout << std::endl;

        const int offset = static_cast<int>(path.size());
        for (const Kind &kind : kKinds) {
            const int32_t count = calls[static_cast<size_t>(kind.op)];
            const std::array<sweep::Shape, 2> shapes =
                kind.shortTransfer
                    ? std::array<sweep::Shape, 2>{sweep::Shape::shortOnce, sweep::Shape::shortFromOn}
                    : std::array<sweep::Shape, 2>{sweep::Shape::failOnce, sweep::Shape::failFromOn};
            for (int32_t nth = 1; nth <= count; ++nth) {
                if (!options_.only && !sampled(nth, count, options_.stride, offset))
                    continue;
                for (sweep::Shape shape : shapes) {
                    const std::string label = std::string(kind.name) + ":" + std::to_string(nth) +
                                              ":" + shapeName(shape);
                    if (!options_.only || *options_.only == label)
                        faultyRun(kind, nth, shape);
                }
            }
        }
        return true;
    }

private:
    void faultyRun(const Kind &kind, int32_t nth, sweep::Shape shape) {
        std::snprintf(gCurrentCase, sizeof gCurrentCase, "%s, %s call %d failing %s", path_.c_str(),
                      kind.name, nth, shapeName(shape));
        ++totals_.runs;
        sdFaultReset();
        sweep::arm(kind.op, nth, shape);
        const Run run = runScript(*script_, map_);
        sdFaultReset();

        std::vector<std::string> problems;
        const Verdict verdict = judgeOutput(baseline_, run);
        if (verdict.is == Verdict::Is::reportedAsSuccess) {
            const Site site = siteOf(sweep::firstHit());
            std::string key = KnownOpen::keyOf(kind.name, site);
            ++totals_.asSuccessBySite[key + " (" + site.where + ")"];
            // A failure that lasts goes on to hit other places: it is known
            // when one of the first it hit is.  A failure once hits one place
            // alone, so a new site still shows in those runs.
            if (known_.keys.count(key) == 0 && isLasting(shape)) {
                for (int i = 1; i < sweep::hitsKept(); ++i) {
                    const std::string later = KnownOpen::keyOf(kind.name, siteOf(sweep::hitAt(i)));
                    if (known_.keys.count(later) != 0) {
                        key = later;
                        break;
                    }
                }
            }
            if (known_.keys.count(key) != 0)
                ++known_.seen[key];
            else
                problems.push_back(verdict.text + "\n      where: " + site.function + " at " +
                                   site.where);
        } else if (verdict.is != Verdict::Is::sound) {
            problems.push_back(verdict.text);
        }

        // What a failure may keep because the system refused to give it back:
        // a failed close keeps its descriptor with the backend (the injected
        // failure comes before the system's close), a failed delete keeps its
        // file, a file record that cannot be locked cannot be closed or
        // deleted, and a block that cannot be locked during close (a lock
        // failing for good reaches the close too) cannot be read for the
        // handles it holds.  Those are the failures asked for,
        // counted apart; anything else left is a leak.
        const bool inClose = nth > gCallsAtClose[static_cast<size_t>(kind.op)];
        const bool isFailure = !kind.shortTransfer;
        const bool lockFailure = isFailure && kind.op == sdFaultLock;
        const bool mayKeepBlocks =
            lockFailure && (inClose || shape == sweep::Shape::failFromOn);
        const bool mayKeepFiles = (isFailure && kind.op == sdFaultDelete) || lockFailure;
        const bool mayKeepDescriptors = (isFailure && kind.op == sdFaultClose) || lockFailure;
        const auto account = [&](long left, bool excused, const char *what) {
            if (left == 0)
                return;
            if (excused)
                totals_.keptByFailures += left;
            else
                problems.push_back(std::to_string(left) + " " + what);
        };
        account(run.blocksLeft, mayKeepBlocks, "live blocks after close");
        account(static_cast<long>(removeSpoolFiles()), mayKeepFiles,
                "files left in the temporary folder");
        account(static_cast<long>(closeLeakedDescriptors()), mayKeepDescriptors,
                "file descriptors left open");

        std::snprintf(gCurrentCase, sizeof gCurrentCase, "%s, the pass after %s call %d failing %s",
                      path_.c_str(), kind.name, nth, shapeName(shape));
        const Run after = runScript(*script_, map_);
        if (after.lines != baseline_.lines)
            problems.push_back("the next pass does not run the script as without faults");
        if (after.blocksLeft != 0 || removeSpoolFiles() != 0 || closeLeakedDescriptors() != 0)
            problems.push_back("the next pass leaves blocks, files or descriptors behind");

        if (options_.list || !problems.empty()) {
            std::cout << "  " << kind.name << " call " << nth << " failing " << shapeName(shape)
                      << (problems.empty() ? ": ok" : ": FAILED") << "\n";
            for (const std::string &problem : problems)
                std::cout << "    " << problem << "\n";
        }
        if (!problems.empty())
            ++totals_.failures;
    }

    const Options &options_;
    Totals &totals_;
    KnownOpen &known_;
    std::string path_;
    const Script *script_ = nullptr;
    std::string map_;
    Run baseline_;
};

// Copies a font map with its directory's seven entries in reverse order and
// every other byte unchanged: it loads the same tables, but the tables no
// longer follow each other in the order they are read, so a table read that
// skipped its seek would read another table's bytes and show.
bool copyWithDirectoryReversed(const std::string &from, const std::string &to) {
    constexpr size_t kHeader = 12, kEntry = 12, kEntries = 7;
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail())
        return false;
    if (bytes.size() >= kHeader + kEntry * kEntries) {
        std::string reversed;
        for (size_t i = kEntries; i-- > 0;)
            reversed += bytes.substr(kHeader + i * kEntry, kEntry);
        bytes.replace(kHeader, reversed.size(), reversed);
    }
    std::ofstream out(to, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out.flush());
}

int usage() {
    std::cerr << "usage: qvsdm_fault_sweep [--fontmap MAP] [--known FILE] [--stride S] [--only CASE] "
                 "[--list] SCRIPT...\n";
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--fontmap" && i + 1 < argc) {
            options.fontMap = argv[++i];
        } else if (argument == "--stride" && i + 1 < argc) {
            options.stride = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--known" && i + 1 < argc) {
            options.known = argv[++i];
        } else if (argument == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else if (argument == "--list") {
            options.list = true;
        } else if (!argument.empty() && argument[0] == '-') {
            return usage();
        } else {
            options.scripts.emplace_back(argument);
        }
    }
    if (options.scripts.empty())
        return usage();

    installCrashReports();
    char pattern[] = "/tmp/qvsdm-fault-sweep-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    gTempDir = pattern;
    setenv("TMPDIR", gTempDir.c_str(), 1);
    // A copy of the default map of this process's own: the engine opens its
    // map exclusively, and sweeps of other scripts may run side by side.
    char mapPattern[] = "/tmp/qvsdm-fault-sweep-map-XXXXXX";
    std::string mapCopy;
    if (options.fontMap) {
        if (mkdtemp(mapPattern) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        mapCopy = std::string(mapPattern) + "/default.fontmap";
        if (!copyWithDirectoryReversed(*options.fontMap, mapCopy)) {
            std::cerr << *options.fontMap << ": cannot copy the font map\n";
            return 2;
        }
        options.fontMap = mapCopy;
    }
    gBaselineDescriptors = openDescriptors();

    KnownOpen known;
    if (options.known && !known.load(*options.known)) {
        std::cerr << *options.known << ": cannot read the list of known open cases\n";
        return 2;
    }
    Totals totals;
    bool usable = true;
    for (const std::string &script : options.scripts) {
        Sweep sweep(options, totals, known);
        usable = sweep.script(script) && usable;
    }
    removeSpoolFiles();
    rmdir(gTempDir.c_str());
    if (!mapCopy.empty()) {
        unlink(mapCopy.c_str());
        rmdir(mapPattern);
    }

    if (!totals.asSuccessBySite.empty()) {
        std::cout << "failures reported as success, by the engine function that met the failure:\n";
        for (const auto &[site, runs] : totals.asSuccessBySite)
            std::cout << "  " << runs << " runs: " << site << "\n";
    }
    long knownRuns = 0;
    for (const auto &[key, runs] : known.seen)
        knownRuns += runs;
    if (options.known)
        std::cout << knownRuns << " runs at " << known.seen.size() << " of " << known.keys.size()
                  << " sites known to be open (" << *options.known << ")\n";
    std::cout << "fault sweep: " << options.scripts.size() << " scripts, " << totals.runs
              << " faulty runs, " << totals.failures << " failed";
    if (options.stride > 1)
        std::cout << " (a sample: every " << options.stride << "th call)";
    std::cout << "; " << totals.keptByFailures
              << " blocks, files or descriptors kept by failed closes, deletes or locks in close\n";
    if (!usable)
        return 2;
    return totals.failures == 0 ? 0 : 1;
}
