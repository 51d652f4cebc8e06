// The batch report: one JSON object per line for each input (its path,
// status, error code and message, page count, files and bytes written,
// seconds), a summary line at the end, and the reading of an earlier report
// that --resume relies on.
//
// Strings are written as UTF-8. A byte of a path or file name that is not
// part of a valid UTF-8 sequence (0x80 to 0xFF) is written as the escaped
// lone low surrogate \udc80..\udcff, the byte plus 0xDC00, as Python's
// "surrogateescape" error handler decodes such bytes: json.loads gives the
// str that os.fsdecode gives for the name, and os.fsencode its bytes. The
// reader turns those escapes back into the bytes, so that every name
// round-trips exactly and two names that differ in such bytes stay
// different to any reader. Reports of version 1 wrote such bytes as
// \u0080..\u00ff, which JSON readers take for the characters U+0080 to
// U+00FF; read_report reads them as bytes in a report whose header says
// version 1.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "posix_io.hpp"

namespace quirecut::cli::batch {

// One output file, by its path relative to the output root.
struct OutputFile {
    std::string name;
    uint64_t bytes = 0;
};

// The outcome of one input.
struct Record {
    std::string input;        // the input's path as enumerated
    std::string status;       // "ok", "failed" or "skipped"
    std::string code;         // why it failed or was skipped ("" when ok)
    std::string message;      // the reason in words ("" when ok)
    int64_t pages = -1;       // the input's page count, -1 when unknown
    std::vector<std::string> repaired;  // what reading the input mended (quirecut_repair_name words)
    std::vector<OutputFile> files;
    uint64_t bytes = 0;       // total of files[].bytes
    double seconds = 0;       // wall-clock time the input took
};

// Totals of a run, for the summary line.
struct Summary {
    int64_t inputs = 0, ok = 0, failed = 0, skipped = 0;
    int64_t pages = 0, files = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    bool interrupted = false;
};

// The JSON text of a record or of the summary, without the newline.
std::string record_json(const Record &r);
std::string summary_json(const Summary &s);

// The first line of a report: its version and the command and options of
// the run, so that --resume can refuse a report written for other work.
inline constexpr int kReportVersion = 2;
std::string header_json(std::string_view settings);

// Appends s to out as a JSON string literal (with the quotes).
void append_json_string(std::string *out, std::string_view s);

// Parses one report line. Returns true and fills *r for a record line;
// false for the summary, a blank or a truncated line (a run killed while
// writing its last line), or anything else that is not a record.
bool parse_record(std::string_view line, Record *r);

// Reads the report at path: the last record of each input, in file order of
// first appearance, and the settings of its header ("" when it has none).
// A missing file is an empty report; *error is set (and false returned)
// only when the file exists but cannot be read.
bool read_report(const std::string &path, std::vector<Record> *records, std::string *settings,
                 std::string *error);

// Why path may not be written as a run's report, or "" when it may: it is
// one of the files inputs names by (st_dev, st_ino) (the shell's "--report
// scans/*.pdf" makes the first input the report), a PDF file by its
// header, or named *.pdf. Checked before anything is written.
std::string report_path_problem(const std::string &path, const std::set<std::pair<dev_t, ino_t>> &inputs);

// The report of a run, appended to as inputs finish.
class ReportWriter {
public:
    // Opens path for appending (truncating it first unless keep); an empty
    // path is no report, and every line() then succeeds.
    bool open(const std::string &path, bool keep, std::string *error);
    // Appends json and a newline with one write, so a reader sees whole
    // records only (a killed run may leave a last line cut short, which
    // read_report skips). False with errno set when the write fails.
    bool line(const std::string &json);

private:
    Fd fd_;
};

// Writes a report of the header with settings and records to path,
// through a temporary file beside it that is synced and renamed into
// place, so that path holds the old report or the new one whole.
bool rewrite_report(const std::string &path, std::string_view settings, const std::vector<Record> &records,
                    std::string *error);

}  // namespace quirecut::cli::batch
