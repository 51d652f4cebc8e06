// The work of one batch input, done in a child process: resource limits,
// the document library's call into a private staging directory, and the
// result handed to the parent over a pipe.
//
// The parent forks one child per input. The child limits its address space
// (RLIMIT_AS) and CPU time (RLIMIT_CPU, a backstop behind the parent's
// wall-clock limit), asks to be killed when the parent dies, opens the
// input, writes the outputs into the staging directory and sends an encoded
// WorkResult; the parent moves the files into place. A child that crashes,
// hangs or is killed sends nothing complete, and the parent reports the
// input from its wait status instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch_inputs.hpp"
#include "batch_report.hpp"
#include "pages.hpp"

namespace quirecut::cli::batch {

enum class Op { split, extract, remove };

// The command and options every input is handled with.
struct Settings {
    Op op = Op::split;
    // split: exactly one of every (pages per file), outline_level (> 0) or
    // max_size (> 0) is in effect.
    int32_t every = 1;
    int32_t outline_level = 0;
    uint64_t max_size = 0;
    // extract and remove
    std::string pages_text;  // checked for syntax; resolved per input
    // outputs
    std::string name_template;   // see place_outputs
    bool force = false;          // replace existing outputs
    int object_streams = 0;      // QUIRECUT_OBJSTM_*
    bool document_data = true;
    bool full = false;
    bool have_password = false;
    std::string password;
    // limits
    uint64_t memory_limit = 0;   // bytes of address space, 0: none
    double timeout = 0;          // seconds of wall-clock time, 0: none
};

// What a child reports.
struct WorkResult {
    int status = 0;               // quirecut_status; 0 success
    std::string code, message;    // set on failure
    int64_t pages = -1;
    std::vector<OutputFile> files;  // names relative to the staging directory
};

// A stable code word for a library status ("damaged", "password_required",
// ...), used in the report.
std::string status_code(int status);

// Runs in the child after fork: does the input's work and writes the
// encoded result to fd. Never returns.
[[noreturn]] void run_worker(const Settings &settings, const Input &input, const Placement &place,
                             const std::string &staging, int fd);

// Encoding of a WorkResult on the pipe, and its bounds-checked decoding
// (false for a truncated or malformed message).
std::string encode_result(const WorkResult &r);
bool decode_result(std::string_view bytes, WorkResult *r);

// Whether this build can limit the address space: a sanitizer's shadow
// memory needs far more address space than any sensible limit.
bool memory_limit_supported();

}  // namespace quirecut::cli::batch
