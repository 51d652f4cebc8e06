// quirecut batch (see batch.hpp): the scheduler that keeps up to N worker
// processes busy, one input each, the move of each input's finished
// outputs from its staging directory into place, the report's records,
// --resume and interrupts. Relies on batch_options (the command line),
// batch_worker (the workers' side), batch_inputs, batch_report (the report
// file) and POSIX; the document library is only called from the workers.
//
// Outputs are never visible half-written: each input is written into its
// own directory under ROOT/.quirecut-batch/, and the parent renames the
// files into place only after the worker reported success, then appends
// the input's record to the report. A run that is killed leaves at most
// complete files without a record (done again by --resume) and staging
// directories, which the next run removes.
#include "batch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch_inputs.hpp"
#include "batch_options.hpp"
#include "batch_report.hpp"
#include "batch_worker.hpp"
#include "password.hpp"
#include "posix_io.hpp"
#include "quirecut_doc.h"

namespace fs = std::filesystem;

namespace quirecut::cli {
namespace {

using batch::Input;
using batch::Op;
using batch::Options;
using batch::OutputFile;
using batch::Placement;
using batch::Record;
using batch::Summary;
using batch::WorkResult;

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;
constexpr const char *kStagingName = ".quirecut-batch";

int usage(const std::string &message) {
    std::cerr << "quirecut batch: " << message << "\n" << batch::kUsage << "(see quirecut batch --help)\n";
    return kExitUsage;
}

// Reads the monotonic clock, so a change of the system time can neither expire nor extend an
// input's time limit. The values only have meaning as differences.
double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- Signals --------------------------------------------------------------

int g_signal_pipe[2] = {-1, -1};
// Zero until a stop signal arrives, then its number. The type and volatile are what the language
// asks of a variable shared between a handler and the interrupted code.
volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int sig) {
    const int saved = errno;
    g_stop_signal = sig;
    const char byte = static_cast<char>(sig);
    (void)write_all(g_signal_pipe[1], std::string_view(&byte, 1));
    errno = saved;
}

bool install_signals(std::string *error) {
    // Non-blocking at both ends: a full pipe must not hang the signal handler, and the loop in
    // Batch::run() that drains the pipe has to stop once it is empty.
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    // No flags are set, SA_RESTART in particular, so interrupted system calls can fail with EINTR.
    // That is why the read, write and waitpid loops in this code test for it.
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Without this, writing a job to a worker that has just died would kill the parent. Now
    // write() fails instead, and the loss is noticed at the end of the worker's result pipe.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// ---- The run ---------------------------------------------------------------

// A worker process and the input it is working on.
struct Worker {
    pid_t pid = -1;
    Fd job_fd;     // jobs to the worker
    Fd result_fd;  // results from it
    // Bytes read from the result pipe that do not yet form a whole frame. They stay here between
    // turns of the loop, since a result may arrive in pieces.
    std::string received;
    int jobs = 0;        // inputs handed to it so far
    // True from hand_out() until finish(). An idle worker keeps its process and its pipes, and the
    // fields below are then left over from its last input.
    bool busy = false;
    // The current input.
    size_t index = 0;
    // The input's own directory in the staging area, removed by finish() unless commit() renamed
    // it into place.
    std::string staging;
    Placement place;
    double start = 0;
    // Set when the parent kills the worker for exceeding the time limit. From then on its results
    // are ignored, and finish() reports a timeout rather than a crash.
    bool timed_out = false;
};

// A worker is replaced after this many inputs.
constexpr int kJobsPerWorker = 256;

const char *signal_name(int sig) {
    // sigdescr_np returns null for a number it does not know, and a null pointer must not be
    // appended to the message that finish() builds.
    const char *d = sigdescr_np(sig);
    return d != nullptr ? d : "unknown signal";
}

class Batch {
public:
    explicit Batch(Options o) : o_(std::move(o)) {}

    int run();

private:
    Options o_;
    std::string root_, staging_root_;
    std::vector<Input> inputs_;
    std::vector<size_t> todo_;
    batch::ReportWriter report_;
    Summary summary_;
    std::set<std::string> placed_;  // output names (below the root) written by this run
    std::set<std::pair<dev_t, ino_t>> input_ids_;  // the inputs and list files, which nothing overwrites
    std::vector<Worker> workers_;
    std::vector<pid_t> exiting_;  // retired workers, not reaped yet
    Fd lock_fd_;  // held, locked, for the whole run
    uint64_t staging_seq_ = 0;
    bool progress_ = false;
    double started_ = 0, last_progress_ = 0;
    int64_t done_ = 0, pages_done_ = 0;

    bool prepare_root(std::string *error);
    void note_inputs();
    bool apply_resume(std::string *error);
    bool prepare_job(size_t index, Worker *w);
    bool spawn_worker(std::string *error);
    bool hand_out(size_t index);
    void finish(Worker &w, const WorkResult *result, int wait_status);
    void retire(size_t k);
    bool commit(const Worker &c, const WorkResult &w, Record *rec);
    void record(Record rec);
    void kill_all();
    void reap(bool wait);
    void show_progress(bool force);
    void clear_progress();
    std::string staged_path(const Worker &c, const std::string &name) const { return c.staging + "/" + name; }
};

// Creates the root and its staging area, takes the lock that keeps a
// second batch out of the same root, and removes what a killed run left
// in the staging area.
bool Batch::prepare_root(std::string *error) {
    std::error_code ec;
    fs::create_directories(o_.out_root, ec);
    if (ec || !fs::is_directory(o_.out_root)) {
        *error = "cannot create the output root " + o_.out_root + (ec ? ": " + ec.message() : "");
        return false;
    }
    root_ = o_.out_root;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    staging_root_ = root_ + "/" + kStagingName;
    fs::create_directories(staging_root_, ec);
    if (ec) {
        *error = "cannot create " + staging_root_ + ": " + ec.message();
        return false;
    }
    const std::string lock = staging_root_ + "/lock";
    lock_fd_.reset(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock_fd_.valid()) {
        *error = "cannot create " + lock + ": " + std::strerror(errno);
        return false;
    }
    if (flock(lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        *error = "another batch is writing into " + root_;
        return false;
    }
    for (const fs::directory_entry &e : fs::directory_iterator(staging_root_, ec)) {
        if (e.path().filename() == "lock") continue;
        std::error_code ec2;
        fs::remove_all(e.path(), ec2);
    }
    return true;
}

// The identities (st_dev, st_ino) of the inputs and of the list files
// named with @: no output and no report is written over them.
void Batch::note_inputs() {
    struct stat st;
    for (const Input &in : inputs_)
        if (::stat(in.path.c_str(), &st) == 0) input_ids_.emplace(st.st_dev, st.st_ino);
    for (const std::string &a : o_.inputs)
        if (a.size() > 1 && a[0] == '@' && a != "@-" && ::stat(a.c_str() + 1, &st) == 0)
            input_ids_.emplace(st.st_dev, st.st_ino);
}

// True when a file a report lists for an input is one this run would have
// written for it and is still there: a relative path of plain components
// (none empty, "." or ".."), outside the staging area, in the input's own
// place (its folder for split, its file for extract and remove), and a
// regular file of the recorded size reached from the root through
// directories only, never through a symbolic link. So an edited or foreign
// report can make --resume neither trust nor even look at a file elsewhere
// (a NUL in a name would cut the path the system is given short).
bool output_in_place(const std::string &root, const Placement &place, bool split, const OutputFile &f) {
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t slash = f.name.find('/', at);
        parts.push_back(f.name.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    for (const std::string &c : parts)
        if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string::npos) return false;
    if (parts.front() == kStagingName) return false;
    const size_t slash = f.name.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : f.name.substr(0, slash);
    if (dir != place.dir || (!split && f.name.substr(slash + 1) != place.file)) return false;
    std::string path = root;
    for (size_t k = 0; k < parts.size(); k++) {
        path += "/" + parts[k];
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return false;
        if (k + 1 < parts.size() ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
        if (k + 1 == parts.size() && static_cast<uint64_t>(st.st_size) != f.bytes) return false;
    }
    return true;
}

// --resume: inputs that an earlier run finished, with their files still in
// place, become "skipped" records of this run; the report is rewritten with
// those records only, and the rest are done again.
bool Batch::apply_resume(std::string *error) {
    std::vector<Record> old;
    std::string settings;
    if (!batch::read_report(o_.report_path, &old, &settings, error)) return false;
    if (!settings.empty() && settings != batch::settings_text(o_)) {
        *error = "the report " + o_.report_path + " is of another batch (" + settings +
                 "); resume it with the same command and options, or start anew without --resume";
        return false;
    }
    std::map<std::string, const Record *> done;
    for (const Record &r : old) {
        const bool finished = r.status == "ok" || (r.status == "skipped" && r.code == "done");
        if (finished) done.emplace(r.input, &r);
    }
    // An input is done when its record lists files, each one it would
    // write now and still in place, and none claimed by another input.
    auto still_done = [&](const Input &in, const Record &r) {
        Placement place;
        std::string why;
        if (r.files.empty() || !in.problem.empty() || !batch::place_outputs(o_.settings.name_template, in, &place, &why))
            return false;
        std::set<std::string> names;
        for (const OutputFile &f : r.files)
            if (!output_in_place(root_, place, o_.settings.op == Op::split, f) || placed_.count(f.name) > 0 ||
                !names.insert(f.name).second)
                return false;
        return true;
    };
    std::vector<Record> kept;
    std::vector<size_t> todo;
    for (size_t i : todo_) {
        auto it = done.find(inputs_[i].path);
        if (it == done.end() || !still_done(inputs_[i], *it->second)) {
            todo.push_back(i);
            continue;
        }
        Record r = *it->second;
        r.status = "skipped";
        r.code = "done";
        r.message = "done in an earlier run";
        r.seconds = 0;
        for (const OutputFile &f : r.files) placed_.insert(f.name);
        kept.push_back(std::move(r));
    }
    if (!batch::rewrite_report(o_.report_path, batch::settings_text(o_), kept, error)) return false;
    for (const Record &r : kept) {
        summary_.skipped++;
        summary_.pages += r.pages;
        summary_.files += static_cast<int64_t>(r.files.size());
        summary_.bytes += r.bytes;
        done_++;
    }
    todo_ = std::move(todo);
    return true;
}

void Batch::record(Record rec) {
    if (rec.status == "ok") summary_.ok++;
    else if (rec.status == "failed") summary_.failed++;
    else summary_.skipped++;
    if (rec.pages > 0) summary_.pages += rec.pages, pages_done_ += rec.pages;
    summary_.files += static_cast<int64_t>(rec.files.size());
    summary_.bytes += rec.bytes;
    done_++;
    if (rec.status == "failed" || rec.status == "skipped") {
        clear_progress();
        std::cerr << "quirecut batch: " << rec.input << ": " << (rec.status == "skipped" ? "skipped: " : "")
                  << rec.message << "\n";
    }
    if (!report_.line(batch::record_json(rec))) {
        clear_progress();
        std::cerr << "quirecut batch: cannot write the report " << o_.report_path << ": " << std::strerror(errno)
                  << "\n";
    }
    show_progress(false);
}

// Settles where an input's outputs go, into *w; an input that cannot be
// handed out (a problem found while listing, a bad template) is recorded
// as failed here and false returned.
bool Batch::prepare_job(size_t index, Worker *w) {
    const Input &in = inputs_[index];
    Record rec;
    rec.input = in.path;
    rec.status = "failed";
    std::string why;
    if (!in.problem.empty()) {
        if (in.skip) rec.status = "skipped";
        rec.code = in.problem_code;
        rec.message = in.problem;
    } else if (!batch::place_outputs(o_.settings.name_template, in, &w->place, &why)) {
        rec.code = "bad_argument";
        rec.message = why;
    } else if (o_.settings.op != Op::split && w->place.file.empty()) {
        rec.code = "bad_argument";
        rec.message = "the name template '" + o_.settings.name_template + "' gives no file name";
    } else {
        w->index = index;
        w->staging = staging_root_ + "/" + std::to_string(getpid()) + "-" + std::to_string(++staging_seq_);
        return true;
    }
    record(std::move(rec));
    return false;
}

bool Batch::spawn_worker(std::string *error) {
    // [0] the read end, [1] the write end.
    Fd jobs[2], results[2];
    for (Fd *ends : {jobs, results}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            *error = std::string("cannot create a pipe: ") + std::strerror(errno);
            return false;
        }
        ends[0].reset(fds[0]);
        ends[1].reset(fds[1]);
    }
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start a worker: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // The worker keeps standard input, output and error and its two
        // pipe ends, as 3 and 4; the report, the lock, the signal pipe and
        // the other workers' pipes are the parent's.
        const int in = fcntl(jobs[0].get(), F_DUPFD_CLOEXEC, 10), out = fcntl(results[1].get(), F_DUPFD_CLOEXEC, 10);
        if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0) _exit(6);
        close_range(5, ~0U, 0);
        batch::run_worker(o_.settings, 3, 4);
    }
    jobs[0].reset();
    results[1].reset();
    fcntl(results[0].get(), F_SETFL, O_NONBLOCK);
    Worker w;
    w.pid = pid;
    w.job_fd = std::move(jobs[1]);
    w.result_fd = std::move(results[0]);
    workers_.push_back(std::move(w));
    return true;
}

// Hands the input to an idle worker, starting one when fewer than -j run.
// False when every worker is busy.
bool Batch::hand_out(size_t index) {
    Worker *w = nullptr;
    for (Worker &k : workers_)
        if (!k.busy) {
            w = &k;
            break;
        }
    if (w == nullptr) {
        if (workers_.size() >= static_cast<size_t>(o_.jobs)) return false;
        std::string error;
        if (!spawn_worker(&error)) {
            Record rec;
            rec.input = inputs_[index].path;
            rec.status = "failed";
            rec.code = "internal";
            rec.message = error;
            record(std::move(rec));
            return true;
        }
        w = &workers_.back();
    }
    if (!prepare_job(index, w)) return true;
    batch::Job job;
    job.input = inputs_[index].path;
    job.place = w->place;
    job.staging = w->staging;
    const std::string bytes = batch::frame(batch::encode_job(job));
    w->busy = true;
    w->timed_out = false;
    w->received.clear();
    w->jobs++;
    w->start = now_seconds();
    // An idle worker waits in read(): the job fits the pipe's buffer. A
    // worker that died meanwhile shows as a failed write (SIGPIPE is
    // ignored) and then as the end of its result pipe.
    (void)write_all(w->job_fd.get(), bytes);
    return true;
}

// Moves the staged files of a successful input into place. All checks come
// before the first rename, so a refused input leaves nothing behind. When
// the input's folder does not exist yet (a fresh run), the staging
// directory itself is renamed into place: one rename for all its files.
bool Batch::commit(const Worker &c, const WorkResult &w, Record *rec) {
    const bool replace = o_.settings.force || o_.resume;
    const std::string final_dir = c.place.dir.empty() ? root_ : root_ + "/" + c.place.dir;
    struct stat st;
    const bool dir_absent = !c.place.dir.empty() && ::lstat(final_dir.c_str(), &st) != 0 && errno == ENOENT;
    // A split's folder that holds an earlier split is refused, as the
    // library refuses it; replacing, the files past the new count go.
    const bool split = o_.settings.op == Op::split;
    const std::string &input = inputs_[c.index].path;
    if (split && !dir_absent && !replace &&
        !earlier_split(o_.settings, c.place, input, final_dir, w.files.size(), QUIRECUT_EARLIER_SPLIT_REFUSE,
                       &rec->code, &rec->message))
        return false;
    std::vector<std::string> finals;
    std::set<std::string> mine;
    for (const OutputFile &f : w.files) {
        if (f.name.empty() || f.name.find('/') != std::string::npos || f.name == "." || f.name == "..") {
            rec->code = "internal";
            rec->message = "the library named an output '" + f.name + "'";
            return false;
        }
        const std::string rel = c.place.dir.empty() ? f.name : c.place.dir + "/" + f.name;
        if (placed_.count(rel) > 0 || !mine.insert(rel).second) {
            rec->code = "duplicate";
            rec->message = "its output " + rel + " is also an output of another input of this run";
            return false;
        }
        const std::string final_path = root_ + "/" + rel;
        if (!dir_absent && ::lstat(final_path.c_str(), &st) == 0) {
            struct stat target;
            if (::stat(final_path.c_str(), &target) == 0 && input_ids_.count({target.st_dev, target.st_ino}) > 0) {
                rec->code = "exists";
                rec->message = "its output " + final_path + " is an input of this run; it is left untouched";
                return false;
            }
            if (S_ISDIR(st.st_mode)) {
                rec->code = "exists";
                rec->message = "the output " + final_path + " is a directory";
                return false;
            }
            if (!replace) {
                rec->code = "exists";
                rec->message = "the output " + final_path + " exists (force replaces it: --force, force=True)";
                return false;
            }
        }
        finals.push_back(rel);
    }
    auto placed = [&]() {
        if (split && !dir_absent && o_.settings.force &&
            !earlier_split(o_.settings, c.place, input, final_dir, w.files.size(), QUIRECUT_EARLIER_SPLIT_REPLACE,
                           &rec->code, &rec->message))
            return false;
        for (size_t i = 0; i < w.files.size(); i++) {
            placed_.insert(finals[i]);
            rec->files.push_back({finals[i], w.files[i].bytes});
            rec->bytes += w.files[i].bytes;
        }
        return true;
    };
    std::error_code ec;
    if (dir_absent) {
        const size_t slash = final_dir.rfind('/');
        fs::create_directories(final_dir.substr(0, slash), ec);
        if (!ec && ::rename(c.staging.c_str(), final_dir.c_str()) == 0) return placed();
        // The folder appeared meanwhile: move the files one by one.
    }
    fs::create_directories(final_dir, ec);
    if (ec) {
        rec->code = "write";
        rec->message = "cannot create " + final_dir + ": " + ec.message();
        return false;
    }
    for (size_t i = 0; i < w.files.size(); i++) {
        const std::string from = staged_path(c, w.files[i].name), to = root_ + "/" + finals[i];
        if (::rename(from.c_str(), to.c_str()) != 0) {
            rec->code = "write";
            rec->message = "cannot move the output into place as " + to + ": " + std::strerror(errno);
            return false;
        }
    }
    return placed();
}

// Ends the worker's current input: with its result, or (result null) with
// the wait status of the worker that died on it.
void Batch::finish(Worker &c, const WorkResult *result, int ws) {
    c.busy = false;
    const double seconds = now_seconds() - c.start;
    std::error_code ec;
    if (g_stop_signal != 0) {
        fs::remove_all(c.staging, ec);
        return;  // not done: --resume does it again
    }
    const Input &in = inputs_[c.index];
    Record rec;
    rec.input = in.path;
    rec.seconds = seconds;
    rec.status = "failed";
    if (c.timed_out) {
        rec.code = "timeout";
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", o_.settings.timeout);
        rec.message = std::string("stopped after the time limit of ") + buf + " s";
    } else if (result != nullptr) {
        const WorkResult &w = *result;
        rec.pages = w.pages;
        rec.repaired = w.repaired;
        if (w.status == 0) {
            if (commit(c, w, &rec)) {
                rec.status = "ok";
            } else {
                rec.files.clear();
                rec.bytes = 0;
            }
        } else {
            rec.code = w.code;
            rec.message = w.message;
        }
    } else if (WIFSIGNALED(ws)) {
        const int sig = WTERMSIG(ws);
        if (sig == SIGXCPU) {
            rec.code = "timeout";
            rec.message = "stopped by the CPU time limit";
        } else {
            rec.code = "crashed";
            rec.message = std::string("the worker died of signal ") + std::to_string(sig) + " (" + signal_name(sig) + ")";
        }
    } else {
        rec.code = "crashed";
        rec.message = "the worker ended with status " + std::to_string(WIFEXITED(ws) ? WEXITSTATUS(ws) : -1) +
                      " without a result";
    }
    fs::remove_all(c.staging, ec);
    record(std::move(rec));
}

// Lets worker k go: the end of its job pipe ends its loop; it is reaped
// later.
void Batch::retire(size_t k) {
    Worker &w = workers_[k];
    w.job_fd.reset();
    w.result_fd.reset();
    exiting_.push_back(w.pid);
    workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(k));
}

// Only sends the signal. The workers' result pipes then end, and the loop in run() reaps the
// processes and clears their entries in the usual way.
void Batch::kill_all() {
    for (Worker &w : workers_) kill(w.pid, SIGKILL);
}

// Collects exited workers and packs the others to the front of the list. If 11 is the only one
// still running among 10, 11 and 12, the list becomes just 11. Without wait it never blocks; with
// it, the list ends up empty.
void Batch::reap(bool wait) {
    size_t kept = 0;
    for (pid_t pid : exiting_) {
        int ws;
        pid_t got;
        while ((got = waitpid(pid, &ws, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
        }
        if (got == 0) exiting_[kept++] = pid;
    }
    exiting_.resize(kept);
}

void Batch::clear_progress() {
    // The sequence returns to the start of the line and erases to its end, which is only useful on
    // a terminal.
    if (progress_) std::cerr << "\r\033[K" << std::flush;
}

void Batch::show_progress(bool force) {
    if (!progress_) return;
    const double t = now_seconds();
    // At most about five updates a second, because this is called for each record as well as on
    // each turn of the main loop.
    if (!force && t - last_progress_ < 0.2) return;
    last_progress_ = t;
    const double elapsed = t - started_;
    char buf[160];
    std::snprintf(buf, sizeof buf, "\r\033[Kbatch: %lld/%lld inputs, %.0f pages/s, %lld failed",
                  static_cast<long long>(done_), static_cast<long long>(summary_.inputs),
                  elapsed > 0 ? static_cast<double>(pages_done_) / elapsed : 0.0,
                  static_cast<long long>(summary_.failed));
    std::cerr << buf << std::flush;
}

int Batch::run() {
    std::string error;
    if (!install_signals(&error)) {
        std::cerr << "quirecut batch: " << error << "\n";
        return kExitFailed;
    }
    // The inputs are known, and the report checked against them, before the
    // root is made: a refused run writes nothing.
    root_ = o_.out_root;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // Inputs inside the root would be outputs of earlier runs.
    std::error_code ec;
    const fs::path root_canon = fs::weakly_canonical(root_, ec);
    for (const std::string &a : o_.inputs) {
        if (a.empty() || a[0] == '@' || !fs::is_directory(a, ec)) continue;
        fs::path dir = fs::weakly_canonical(a, ec);
        auto r = root_canon.begin(), d = dir.begin();
        for (; r != root_canon.end() && d != dir.end() && *r == *d; ++r, ++d) {
        }
        if (r == root_canon.end()) return usage("the input directory " + a + " lies inside the output root " + root_);
    }
    if (!batch::collect_inputs(o_.inputs, root_, &inputs_, &error)) {
        std::cerr << "quirecut batch: " << error << "\n";
        return kExitFailed;
    }
    note_inputs();
    if (const std::string why = batch::report_path_problem(o_.report_path, input_ids_); !why.empty())
        return usage(why);
    if (!prepare_root(&error)) {
        std::cerr << "quirecut batch: " << error << "\n";
        return kExitFailed;
    }
    for (size_t i = 0; i < inputs_.size(); i++) todo_.push_back(i);
    summary_.inputs = static_cast<int64_t>(inputs_.size());
    if (o_.resume && !apply_resume(&error)) {
        std::cerr << "quirecut batch: " << error << "\n";
        return kExitFailed;
    }
    // Largest inputs first: a long input started last would leave the other
    // workers idle at the end of the run.
    {
        std::vector<std::pair<int64_t, size_t>> sized;
        sized.reserve(todo_.size());
        for (size_t i : todo_) {
            struct stat st;
            const int64_t size = ::stat(inputs_[i].path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
            sized.emplace_back(-size, i);
        }
        std::stable_sort(sized.begin(), sized.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (size_t k = 0; k < sized.size(); k++) todo_[k] = sized[k].second;
    }
    if (!report_.open(o_.report_path, o_.resume, &error) ||
        (!o_.resume && !report_.line(batch::header_json(batch::settings_text(o_))))) {
        if (error.empty()) error = "cannot write the report " + o_.report_path + ": " + std::strerror(errno);
        std::cerr << "quirecut batch: " << error << "\n";
        return kExitFailed;
    }
    progress_ = isatty(STDERR_FILENO) == 1;
    started_ = now_seconds();

    size_t next = 0;
    std::vector<struct pollfd> polls;
    while (true) {
        while (g_stop_signal == 0 && next < todo_.size() && hand_out(todo_[next])) next++;
        bool busy = false;
        for (const Worker &w : workers_) busy = busy || w.busy;
        if (!busy && (next == todo_.size() || g_stop_signal != 0)) break;

        double wait = progress_ ? 0.25 : 3600;
        const double t = now_seconds();
        for (const Worker &w : workers_)
            if (w.busy && o_.settings.timeout > 0 && !w.timed_out)
                wait = std::min(wait, w.start + o_.settings.timeout - t);
        polls.clear();
        polls.push_back({g_signal_pipe[0], POLLIN, 0});
        for (const Worker &w : workers_) polls.push_back({w.result_fd.get(), POLLIN, 0});
        const int ms = wait <= 0 ? 0 : static_cast<int>(std::ceil(wait * 1000));
        int n = poll(polls.data(), polls.size(), ms);
        if (n < 0 && errno != EINTR) {
            std::cerr << "quirecut batch: poll: " << std::strerror(errno) << "\n";
            kill_all();
        }
        if (n > 0 && (polls[0].revents & POLLIN)) {
            char drain[16];
            while (read_some(g_signal_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (g_stop_signal != 0) kill_all();

        // Read what the workers sent: whole results end their inputs; the
        // end of a pipe is a worker that died, on its input if it had one.
        std::vector<size_t> dead, spent;
        for (size_t k = 0; k < workers_.size(); k++) {
            if (n <= 0 || polls[k + 1].revents == 0) continue;
            Worker &w = workers_[k];
            char buf[65536];
            bool ended = false;
            for (;;) {
                const ssize_t got = read_some(w.result_fd.get(), buf, sizeof buf);
                if (got > 0) {
                    w.received.append(buf, static_cast<size_t>(got));
                    continue;
                }
                ended = got == 0;
                break;  // EAGAIN: more later
            }
            std::string payload;
            while (w.busy && !w.timed_out && batch::take_frame(&w.received, &payload)) {
                WorkResult result;
                if (!batch::decode_result(payload, &result)) {
                    result = WorkResult{};
                    result.status = QUIRECUT_E_INTERNAL;
                    result.code = "internal";
                    result.message = "the worker sent a malformed result";
                }
                finish(w, &result, 0);
                if (w.jobs >= kJobsPerWorker || result.status == QUIRECUT_E_NO_MEMORY) spent.push_back(k);
            }
            if (ended) dead.push_back(k);
        }
        // A worker past its time limit is killed; the end of its pipe
        // finishes its input on a later turn.
        const double after = now_seconds();
        for (Worker &w : workers_)
            if (w.busy && o_.settings.timeout > 0 && !w.timed_out && after - w.start >= o_.settings.timeout) {
                kill(w.pid, SIGKILL);
                w.timed_out = true;
            }
        std::vector<size_t> gone;  // dead or spent, each once, in ascending order
        for (size_t k = 0; k < workers_.size(); k++)
            if (std::find(dead.begin(), dead.end(), k) != dead.end() ||
                std::find(spent.begin(), spent.end(), k) != spent.end())
                gone.push_back(k);
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            Worker &w = workers_[*it];
            if (std::find(dead.begin(), dead.end(), *it) != dead.end()) {
                int ws = 0;
                while (waitpid(w.pid, &ws, 0) < 0 && errno == EINTR) {
                }
                if (w.busy) finish(w, nullptr, ws);
                workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(*it));
            } else {
                retire(*it);
            }
        }
        reap(false);
        show_progress(false);
    }
    while (!workers_.empty()) {
        if (g_stop_signal != 0) kill(workers_.back().pid, SIGKILL);
        retire(workers_.size() - 1);
    }
    reap(true);

    clear_progress();
    summary_.seconds = now_seconds() - started_;
    summary_.interrupted = g_stop_signal != 0;
    report_.line(batch::summary_json(summary_));
    char line[256];
    std::snprintf(line, sizeof line,
                  "quirecut batch: %lld inputs: %lld ok, %lld failed, %lld skipped; %lld pages, %lld files, %llu bytes "
                  "in %.1f s%s\n",
                  static_cast<long long>(summary_.inputs), static_cast<long long>(summary_.ok),
                  static_cast<long long>(summary_.failed), static_cast<long long>(summary_.skipped),
                  static_cast<long long>(summary_.pages), static_cast<long long>(summary_.files),
                  static_cast<unsigned long long>(summary_.bytes), summary_.seconds,
                  summary_.interrupted ? " (interrupted)" : "");
    std::cerr << line << std::flush;
    if (g_stop_signal != 0) return 128 + g_stop_signal;
    return summary_.failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace

int run_batch(int argc, char **argv) {
    Options o;
    std::string why = batch::parse_options(argc, argv, &o);
    if (o.help) {
        batch::print_help(std::cout);
        return kExitOk;
    }
    if (!why.empty()) return usage(why);
    // The password is read once, here: the workers are forked from this
    // process and find it in their copy of its memory, never on a command
    // line or in the environment.
    if (!o.password_file.empty()) {
        if (!read_password_file(o.password_file, &o.settings.password, &why)) {
            std::cerr << "quirecut batch: " << why << "\n";
            return kExitFailed;
        }
        o.settings.have_password = true;
    }
    try {
        Batch b(std::move(o));
        return b.run();
    } catch (const std::bad_alloc &) {
        std::cerr << "quirecut batch: Out of memory\n";
        return kExitFailed;
    } catch (const std::exception &e) {
        std::cerr << "quirecut batch: " << e.what() << "\n";
        return kExitFailed;
    }
}

}  // namespace quirecut::cli
