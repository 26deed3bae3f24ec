#include "convert/batch.h"

#include "convert/output_file.h"
#include "convert/shown_name.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvsdm::convert {
namespace {

using Clock = std::chrono::steady_clock;

// Writes all of text to fd, whatever the system splits it into.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

// A diagnostic is one line (names in it are shown escaped already): a
// newline in a message must not split the workers' protocol either.
std::string oneLine(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\n', '?');
    return out;
}

char outcomeCode(Outcome outcome) {
    switch (outcome) {
    case Outcome::Converted:
        return 'C';
    case Outcome::LostContent:
        return 'L';
    case Outcome::Failed:
        break;
    }
    return 'F';
}

std::string clockText(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// The progress bar on standard error; diagnostics are printed above it.
class Progress {
public:
    Progress(bool shown, size_t total) : shown_(shown), total_(total), started_(Clock::now()) {}

    void line(std::string_view text) {
        clear();
        writeAll(STDERR_FILENO, std::string(text) + "\n");
        draw();
    }
    void advance() {
        ++done_;
        draw();
    }
    void close() { clear(); }

private:
    void clear() {
        if (shown_ && drawn_) writeAll(STDERR_FILENO, "\r\033[K");
        drawn_ = false;
    }
    void draw() {
        if (!shown_) return;
        constexpr size_t kWidth = 30;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
        std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') +
                          "] " + std::to_string(done_) + "/" + std::to_string(total_) + " files";
        if (done_ > 0 && elapsed > 0) {
            char rate[64];
            std::snprintf(rate, sizeof rate, "  %.1f files/s", static_cast<double>(done_) / elapsed);
            bar += rate;
            const double left = elapsed / static_cast<double>(done_) *
                                static_cast<double>(total_ - done_);
            bar += "  " + clockText(left) + " left";
        }
        writeAll(STDERR_FILENO, bar + "\033[K");
        drawn_ = true;
    }

    bool shown_;
    size_t total_;
    size_t done_ = 0;
    bool drawn_ = false;
    Clock::time_point started_;
};

void add(BatchResult &result, const Statistics &file) {
    Statistics &sum = result.totals;
    sum.seconds += file.seconds;
    sum.records += file.records;
    sum.bytesSpilled += file.bytesSpilled;
    sum.inputBytes += file.inputBytes;
    sum.peakKilobytes = std::max(sum.peakKilobytes, file.peakKilobytes);
    ++result.measured;
}

// A file's statistics as a worker sends them: "S seconds input records
// spilled peak".
std::string statisticsLine(const Statistics &file) {
    char line[160];
    std::snprintf(line, sizeof line, "S %.6f %llu %llu %llu %ld\n", file.seconds,
                  static_cast<unsigned long long>(file.inputBytes),
                  static_cast<unsigned long long>(file.records),
                  static_cast<unsigned long long>(file.bytesSpilled), file.peakKilobytes);
    return line;
}

std::optional<Statistics> parseStatistics(std::string_view line) {
    Statistics file;
    unsigned long long input = 0, records = 0, spilled = 0;
    if (std::sscanf(std::string(line).c_str(), "S %lf %llu %llu %llu %ld", &file.seconds, &input,
                    &records, &spilled, &file.peakKilobytes) != 5)
        return std::nullopt;
    file.inputBytes = input;
    file.records = records;
    file.bytesSpilled = spilled;
    return file;
}

void record(BatchResult &result, const Job &job, Outcome outcome) {
    switch (outcome) {
    case Outcome::Converted:
        ++result.converted;
        break;
    case Outcome::LostContent:
        ++result.converted;
        ++result.lostContent;
        break;
    case Outcome::Failed:
        result.failed.push_back(job.input);
        break;
    }
}

// A worker: reads job numbers, one a line, converts each and answers with
// its diagnostics ("L text") and its outcome ("R number code").
[[noreturn]] void workerMain(const std::vector<Job> &jobs, const Settings &settings, int tasks,
                             int answers) {
    std::FILE *in = fdopen(tasks, "r");
    char request[64];
    while (in && std::fgets(request, sizeof request, in)) {
        const size_t index = std::strtoul(request, nullptr, 10);
        if (index >= jobs.size()) break;
        Statistics measured;
        measured.seconds = -1;
        const Outcome outcome = convertFile(
            jobs[index].input, jobs[index].output, settings,
            [&](std::string_view line) { writeAll(answers, "L " + oneLine(line) + "\n"); },
            &measured);
        std::string answer;
        if (measured.seconds >= 0) answer = statisticsLine(measured);
        answer += "R " + std::to_string(index) + " " + outcomeCode(outcome) + "\n";
        if (!writeAll(answers, answer)) break;
    }
    std::fflush(stderr);
    _exit(0);
}

struct Worker {
    pid_t pid = -1;
    int tasks = -1;   // the parent writes job numbers here
    int answers = -1; // and reads the worker's lines here
    std::string pending;
    std::optional<size_t> current;
};

void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

BatchResult runHere(const std::vector<Job> &jobs, const Settings &settings, Progress &progress) {
    BatchResult result;
    for (const Job &job : jobs) {
        Statistics measured;
        measured.seconds = -1;
        const Outcome outcome = convertFile(job.input, job.output, settings,
                                            [&](std::string_view line) { progress.line(line); },
                                            &measured);
        if (measured.seconds >= 0) add(result, measured);
        record(result, job, outcome);
        progress.advance();
    }
    return result;
}

BatchResult runWorkers(const std::vector<Job> &jobs, const Settings &settings, unsigned count,
                       Progress &progress) {
    std::vector<Outcome> outcomes(jobs.size(), Outcome::Failed);
    std::vector<bool> answered(jobs.size(), false);
    std::vector<Worker> workers;
    size_t next = 0;
    BatchResult result;

    auto assign = [&](Worker &worker) {
        if (worker.tasks < 0) return;
        if (next >= jobs.size()) {
            closeFd(worker.tasks); // end of input: the worker exits
            return;
        }
        worker.current = next;
        if (!writeAll(worker.tasks, std::to_string(next) + "\n")) {
            closeFd(worker.tasks);
            return;
        }
        ++next;
    };

    for (unsigned i = 0; i < count; ++i) {
        int toWorker[2], fromWorker[2];
        if (pipe(toWorker) != 0) break;
        if (pipe(fromWorker) != 0) {
            ::close(toWorker[0]);
            ::close(toWorker[1]);
            break;
        }
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            for (int fd : {toWorker[0], toWorker[1], fromWorker[0], fromWorker[1]})
                ::close(fd);
            break;
        }
        if (pid == 0) {
            // The other workers' pipes stay with the parent: a worker that
            // kept them would hide their ends of input.
            for (Worker &other : workers) {
                closeFd(other.tasks);
                closeFd(other.answers);
            }
            ::close(toWorker[1]);
            ::close(fromWorker[0]);
            workerMain(jobs, settings, toWorker[0], fromWorker[1]);
        }
        ::close(toWorker[0]);
        ::close(fromWorker[1]);
        Worker worker;
        worker.pid = pid;
        worker.tasks = toWorker[1];
        worker.answers = fromWorker[0];
        workers.push_back(std::move(worker));
    }
    if (workers.empty()) return runHere(jobs, settings, progress); // no process to spare

    for (Worker &worker : workers)
        assign(worker);

    auto handleLine = [&](Worker &worker, std::string_view line) {
        if (line.starts_with("L ")) {
            progress.line(line.substr(2));
        } else if (line.starts_with("S ")) {
            if (const auto measured = parseStatistics(line)) add(result, *measured);
        } else if (line.starts_with("R ")) {
            const size_t index = std::strtoul(std::string(line.substr(2)).c_str(), nullptr, 10);
            const char code = line.back();
            if (index < jobs.size()) {
                outcomes[index] = code == 'C'   ? Outcome::Converted
                                  : code == 'L' ? Outcome::LostContent
                                                : Outcome::Failed;
                answered[index] = true;
            }
            worker.current.reset();
            progress.advance();
            assign(worker);
        }
    };

    size_t open = workers.size();
    std::vector<pollfd> polled;
    while (open > 0) {
        polled.clear();
        for (const Worker &worker : workers)
            polled.push_back({worker.answers, POLLIN, 0});
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < workers.size(); ++i) {
            Worker &worker = workers[i];
            if (worker.answers < 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[4096];
            const ssize_t got = ::read(worker.answers, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                closeFd(worker.answers);
                closeFd(worker.tasks);
                --open;
                continue;
            }
            worker.pending.append(chunk, static_cast<size_t>(got));
            size_t end;
            while ((end = worker.pending.find('\n')) != std::string::npos) {
                const std::string line = worker.pending.substr(0, end);
                worker.pending.erase(0, end + 1);
                handleLine(worker, line);
            }
        }
    }

    for (Worker &worker : workers) {
        int status = 0;
        while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (worker.current && !answered[*worker.current]) {
            const std::string reason =
                WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status));
            removeTemporaryFilesOf(jobs[*worker.current].output);
            progress.line(shownName(jobs[*worker.current].input) +
                          ": error: the worker converting it stopped (" + reason + ")");
            progress.advance();
        }
    }
    // Jobs never handed out (every worker gone): converted here.
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!answered[i] && i >= next) {
            Statistics measured;
            measured.seconds = -1;
            outcomes[i] = convertFile(jobs[i].input, jobs[i].output, settings,
                                      [&](std::string_view line) { progress.line(line); },
                                      &measured);
            if (measured.seconds >= 0) add(result, measured);
            progress.advance();
        }
        record(result, jobs[i], outcomes[i]);
    }
    return result;
}

} // namespace

BatchResult runBatch(const std::vector<Job> &jobs, const Settings &settings, unsigned workers,
                     bool progress, bool summary) {
    Progress bar(progress, jobs.size());
    const auto started = Clock::now();
    const unsigned count = std::min<size_t>(workers, jobs.size()) > 1
                               ? static_cast<unsigned>(std::min<size_t>(workers, jobs.size()))
                               : 1;
    BatchResult result = count > 1 ? runWorkers(jobs, settings, count, bar)
                                   : runHere(jobs, settings, bar);
    bar.close();
    if (summary) {
        std::string text = std::to_string(result.converted) + " of " + std::to_string(jobs.size()) +
                           " files converted";
        if (result.lostContent)
            text += ", " + std::to_string(result.lostContent) + " with content left out";
        if (!result.failed.empty())
            text += "; " + std::to_string(result.failed.size()) + " failed:";
        text += "\n";
        for (const std::string &input : result.failed)
            text += "  " + shownName(input) + "\n";
        if (settings.stats) {
            const Statistics &sum = result.totals;
            char line[320];
            std::snprintf(line, sizeof line,
                          "qvsdm-convert: stats: %zu files, %.3f s elapsed, %.3f s converting, "
                          "%llu input bytes, %llu records, %llu bytes spilled, "
                          "peak memory %ld KiB\n",
                          result.measured,
                          std::chrono::duration<double>(Clock::now() - started).count(),
                          sum.seconds, static_cast<unsigned long long>(sum.inputBytes),
                          static_cast<unsigned long long>(sum.records),
                          static_cast<unsigned long long>(sum.bytesSpilled), sum.peakKilobytes);
            text += line;
        }
        writeAll(STDERR_FILENO, "qvsdm-convert: " + text);
    }
    return result;
}

} // namespace qvsdm::convert
