// The work of batch inputs, done in worker processes: resource limits, the
// document library's calls into a private staging directory per input, and
// the results handed to the parent over a pipe.
//
// The parent forks up to N workers and hands each one input at a time
// over a pipe. A worker limits its address space (RLIMIT_AS) and, per
// input, its CPU time (RLIMIT_CPU, a backstop behind the parent's
// wall-clock limit), asks to be killed when the parent dies, opens the
// input, writes the outputs into the staging directory and sends an
// encoded WorkResult; the parent moves the files into place. A worker that
// crashes, hangs or is killed sends nothing complete for its input, and
// the parent reports that input from the wait status and starts a new
// worker for the next one. Workers are replaced after a number of inputs
// and after running out of memory, so that no state of one input lasts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch_inputs.hpp"
#include "batch_report.hpp"
#include "parse_text.hpp"

namespace quirecut::cli::batch {

enum class Op { split, extract, remove };

// The command and options every input is handled with.
struct Settings {
    Op op = Op::split;
    // split: exactly one of every (pages per file), outline_level (> 0),
    // max_size (> 0) or the modes (modes.any(): the page analysis's, the
    // text's or the parts given) is in effect.
    int32_t every = 1;
    int32_t outline_level = 0;
    uint64_t max_size = 0;
    SplitModes modes;
    // extract and remove
    std::string pages_text;  // checked for syntax; resolved per input
    std::vector<RotateOption> rotates;  // extract --rotate, over each output's pages
    // outputs
    std::string name_template;   // see place_outputs
    bool force = false;          // replace existing outputs
    int object_streams = 0;      // QUIRECUT_OBJSTM_*
    bool document_data = true;
    bool full = false;
    bool have_password = false;
    std::string password;
    bool strict = false;         // refuse damaged inputs instead of repairing them
    // limits
    uint64_t memory_limit = 0;   // bytes of address space, 0: none
    double timeout = 0;          // seconds of wall-clock time, 0: none
};

// What a worker reports for one input.
struct WorkResult {
    int status = 0;               // quirecut_status; 0 success
    std::string code, message;    // set on failure
    int64_t pages = -1;
    std::vector<OutputFile> files;  // names relative to the staging directory
    std::vector<std::string> repaired;  // what reading the input mended, as quirecut_repair_name words
};

// A stable code word for a library status ("damaged", "password_required",
// ...), used in the report.
std::string status_code(int status);

// One input for a worker: the input's path, where its outputs go and the
// private staging directory they are written into.
struct Job {
    std::string input;
    Placement place;
    std::string staging;
};

// Runs in a worker process after fork: reads jobs from job_fd and writes
// each one's result to result_fd, both as frames, until job_fd ends. Never
// returns.
[[noreturn]] void run_worker(const Settings &settings, int job_fd, int result_fd);

// Frames on the pipes: a 4-byte little-endian length and the payload.
// take_frame moves the first whole frame's payload out of *buffer (false
// while it is incomplete).
std::string frame(std::string_view payload);
bool take_frame(std::string *buffer, std::string *payload);

// Encoding of a Job, and its bounds-checked decoding.
std::string encode_job(const Job &j);
bool decode_job(std::string_view bytes, Job *j);

// Encoding of a WorkResult on the pipe, and its bounds-checked decoding
// (false for a truncated or malformed message).
std::string encode_result(const WorkResult &r);
bool decode_result(std::string_view bytes, WorkResult *r);

// What the library's earlier_split does to final_dir for a split input
// whose files.size() outputs go there (QUIRECUT_EARLIER_SPLIT_REFUSE before
// they are moved: a directory holding files named like this split's fails
// with the library's message; _REPLACE after: those numbered past the new
// count are removed). True when nothing is refused; else *code and
// *message are set.
bool earlier_split(const Settings &s, const Placement &place, const std::string &input, const std::string &final_dir,
                   size_t files, int mode, std::string *code, std::string *message);

// Whether this build can limit the address space: a sanitizer's shadow
// memory needs far more address space than any sensible limit.
bool memory_limit_supported();

}  // namespace quirecut::cli::batch
