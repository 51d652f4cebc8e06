// Internals of the document library (quirecut_doc.h) shared by its files:
// the handle, option records read by their size, output files written
// through a temporary name, output name templates, and the multi-file
// pipeline that cuts many outputs from one loaded document.
//
// Relies on the product's Document (product/product.hpp), whose const
// members are thread-safe, and on POSIX file calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "product/on_demand.hpp"
#include "product/product.hpp"
#include "product/writer.hpp"
#include "quirecut_doc.h"

// The handle: one open document (or none) and the record of the last
// failing call.
struct quirecut_doc {
    // An input read through the caller's function (quirecut_doc_open_reader)
    // and, once read whole, its bytes, which doc borrows (declared first:
    // doc goes before them).
    quirecut_read_fn reader = nullptr;
    void *reader_ctx = nullptr;
    int64_t reader_size = 0;
    std::unique_ptr<uint8_t[]> reader_bytes;
    std::unique_ptr<quirecut::product::Document> doc;
    // A file read on demand (quirecut_open_options.on_demand), until it is
    // loaded whole into doc; then null.
    std::unique_ptr<quirecut::product::OnDemandFile> on_demand_file;
    quirecut::product::OpenOptions on_demand_opts;  // the options of its whole load
    // The caller's bytes of a memory input opened borrowed (null for a
    // file or a copy): a document read from them on demand is loaded whole
    // from them too.
    const uint8_t *borrowed_data = nullptr;
    size_t borrowed_size = 0;
    std::string name;         // the input's path, or the name given for a memory input
    std::string stem;         // {stem}: the input's file name without ".pdf", made safe
    bool has_id = false;      // the input is a file whose identity is known
    dev_t dev = 0;            // st_dev of the input file
    ino_t ino = 0;            // st_ino of the input file
    quirecut::product::Error error;  // last failing call; cleared by each call
    // Repairs known beyond those of doc: what a file read on demand showed
    // before it was loaded whole, what quirecut_doc_count_file read, what
    // refused a strict open (QUIRECUT_REPAIR_* bits).
    uint32_t repairs = 0;
};

namespace quirecut::docapi {

using product::Error;
using product::Status;

// Loads a file the handle reads on demand whole, so that h->doc holds it.
// False with err set when that load fails; true when h->doc holds a
// document (or none is open: h->doc is null then).
bool load_whole(quirecut_doc *h, Error *err);
// An input of quirecut_doc_open_reader read whole through its function
// into h->reader_bytes and loaded from there into h->doc with o. False
// with err set (and nothing held) when a read fails or the load does.
bool open_read_whole(quirecut_doc *h, const product::OpenOptions &o, Error *err);
// Drops the document and the reader of h (the document first).
void drop_reader(quirecut_doc *h);

// The write options of a call: the caller's record read up to its
// struct_size, the rest at their defaults. False with err set for a
// malformed record or out-of-range values.
struct Options {
    product::WriteOptions write;
    std::string name_template;  // empty: the operation's default
    bool has_template = false;
    bool replace = true;         // QUIRECUT_OVERWRITE_REPLACE
    bool clean_stale = false;
    int earlier_split = QUIRECUT_EARLIER_SPLIT_REFUSE;
    quirecut_progress_fn progress = nullptr;
    void *progress_user = nullptr;
    int threads = 0;             // 0: the hardware's concurrency
    bool flat_outline = false;   // QUIRECUT_OUTLINE_FLAT
    int32_t info_from = 0;       // 1-based item, 0: the first
};
bool read_options(const quirecut_write_options *opts, Options *out, Error *err);

// ---- files.cpp -----------------------------------------------------------

// The identity of the opened input, to refuse writing over it.
struct InputId {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The status of an errno value met while creating or writing an output.
Status output_status(int e);

// Creates dir and its missing parents (mode 0777 & ~umask). False with err
// set ("Cannot create output directory 'd': reason") when it is missing in
// the end or is not a directory.
bool make_dirs(const std::string &dir, Error *err);

// Checks, before any work, that path may be written: not a directory, not
// the input itself (QUIRECUT_E_EXISTS), and, when replacing is not allowed,
// not existing (a symbolic link to nothing counts as existing).
bool check_output_path(const std::string &path, const InputId &input, bool replace, Error *err);

// Where the bytes of an output named by a path go.
struct OutputDest {
    // Opened by path and written in order, with no temporary file: a FIFO,
    // a device, any other file that is not a regular one, or whatever a
    // link of /proc (/dev/stdout, /proc/self/fd/N) stands for.
    bool in_place = false;
    // The path written: for a regular file or a new one the end of the
    // chain of symbolic links starting at the given path (the path itself
    // when it is no link), where the file is made and renamed; else the
    // given path.
    std::string path;
};

// check_output_path, then where path leads, in *dest.
bool prepare_output(const std::string &path, const InputId &input, bool replace, OutputDest *dest, Error *err);

// Writes data where prepare_output said: in place (write_in_place), or
// whole under a new name (write_temp) given dest.path (place_temp).
bool write_output(const OutputDest &dest, std::span<const uint8_t> data, bool replace, const InputId &input,
                  Error *err);

// Opens the existing file at path for writing (waiting, as the shell does,
// for a FIFO's reader) and writes every byte in order, after checking what
// was opened: not the input, not a terminal (QUIRECUT_E_WRITE); a regular
// file is emptied first.
bool write_in_place(const std::string &path, std::span<const uint8_t> data, const InputId &input, Error *err);

// prepare_output and write_output for one path: a regular file is written
// through a temporary file in its directory (created O_EXCL with mode 0666
// & ~umask, or 0600 and then the mode, owner and group of the file it
// replaces), renamed into place when every byte was written and closed; an
// existing file is replaced only when replace is set. On failure the
// temporary file is removed and an existing file at path is untouched.
bool write_file_atomic(const std::string &path, std::span<const uint8_t> data, bool replace, const InputId &input,
                       Error *err);

// Checks, before any work, that the descriptor fd is open and is not the
// input file (QUIRECUT_E_EXISTS, naming input_name).
bool check_output_fd(int fd, const InputId &input, const std::string &input_name, Error *err);

// A written output not yet at its name: an unnamed file (O_TMPFILE) in the
// target's directory, held open, or a temporary file beside the target.
// Dropped unplaced, it leaves nothing behind (closed, or removed).
class TempFile {
public:
    TempFile() = default;
    ~TempFile() { release(); }
    TempFile(TempFile &&o) noexcept
        : fd(o.fd), name(std::move(o.name)), keep(o.keep), uid(o.uid), gid(o.gid), mode(o.mode) {
        o.fd = -1;
        o.name.clear();
    }
    TempFile &operator=(TempFile &&o) noexcept;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    bool empty() const { return fd < 0 && name.empty(); }
    void release();

    int fd = -1;       // the unnamed file (or, while it is written, the named one), or -1
    std::string name;  // the named temporary file, or empty
    // The regular file it replaces, whose mode, owner and group it takes.
    bool keep = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

// The two steps of write_file_atomic, for writers that make the file on
// one thread and place it on another: write_temp writes data to a new
// file for path: an unnamed file in its directory when the file is not to
// replace another and the system has them, else a temporary name beside
// it. place_temp repeats the checks of check_output_path and gives the file
// its name: an unnamed file is linked to path (which fails when a file
// appeared there meanwhile), a named one renamed over it or, not replacing,
// renamed without replacing. On failure nothing of the new file remains.
bool write_temp(const std::string &path, std::span<const uint8_t> data, bool replace, TempFile *temp, Error *err);
bool place_temp(TempFile temp, const std::string &path, bool replace, const InputId &input, Error *err);

// write_temp in three steps, for a file written while it is made:
// open_temp creates the new file for path (left open in temp->fd);
// write_temp_bytes writes head and then tail to it (on failure the file
// goes, with write_temp's message); close_temp gives it the mode, owner
// and group of the file it replaces and closes a named one, after which
// place_temp takes it.
bool open_temp(const std::string &path, bool replace, TempFile *temp, Error *err);
bool write_temp_bytes(TempFile *temp, const std::string &path, std::span<const uint8_t> head,
                      std::span<const uint8_t> tail, Error *err);
bool close_temp(TempFile *temp, const std::string &path, Error *err);

// write_in_place in three steps: open_in_place opens path and makes
// write_in_place's checks (*fd: the descriptor, for the caller to close);
// write_in_place_bytes writes head and then tail; close_in_place closes
// it, reporting a deferred write error.
bool open_in_place(const std::string &path, const InputId &input, int *fd, Error *err);
bool write_in_place_bytes(int fd, const std::string &path, std::span<const uint8_t> head,
                          std::span<const uint8_t> tail, Error *err);
bool close_in_place(int fd, const std::string &path, Error *err);

// Writes every byte at fd's current position (EINTR and short writes
// handled); fd is not closed.
bool write_fd(int fd, std::span<const uint8_t> data, Error *err);
// Writes head and then tail the same way, in one writev(2) where it can.
bool write_fd_pair(int fd, std::span<const uint8_t> head, std::span<const uint8_t> tail, Error *err);

// The threads that compress one output's streams: those asked for, by
// default as many as the keyword walk takes (a few, as many as the machine
// has processors).
int output_threads(const Options &opts);

// Hands a single output's bytes to its target: a path (prepared as dest,
// its file system asked for room first), a descriptor, or a buffer of the
// library's that the caller frees; target->size is set. False with *err.
bool deliver_output(quirecut_target *target, const OutputDest &dest, const std::vector<uint8_t> &bytes, bool replace,
                    const InputId &input, Error *err);

// A single output written while the product makes it: to a path prepared
// as dest (a new file of its directory, or in place: write_output's
// rules) or to a descriptor, through the product's bounded buffer (see
// product::OutputSink), so that the output never stands whole in memory.
// The file is opened when the first bytes come; before that, a path's file
// system is asked for room (deliver_output's check): for the exact size
// when the whole output comes at once (the output fits in the buffer),
// else for the floor the writer gives, a write that the disk then cannot
// take failing as any write does. finish() closes and places the file once
// the writer is done; destroyed before, the new file goes.
class TargetSink final : public product::OutputSink {
public:
    TargetSink(const quirecut_target &target, const OutputDest &dest, bool replace, const InputId &input);
    ~TargetSink() override;
    TargetSink(const TargetSink &) = delete;
    TargetSink &operator=(const TargetSink &) = delete;
    void expect(uint64_t floor) override { floor_ = floor; }
    bool write(std::span<const uint8_t> head, std::span<const uint8_t> tail, bool last, Error *err) override;
    // After the writer succeeded: the file is closed and given its name.
    bool finish(Error *err);
    uint64_t size() const { return size_; }

private:
    const quirecut_target_kind kind_;
    const int target_fd_;
    const std::string target_path_;  // the path as given
    const OutputDest dest_;
    const bool replace_;
    const InputId input_;
    bool opened_ = false;
    int in_place_fd_ = -1;
    TempFile temp_;
    uint64_t floor_ = 0;
    uint64_t size_ = 0;
};

// dir joined with name by one '/'.
std::string join_path(const std::string &dir, const std::string &name);

// The names in dir, or false with err set when it cannot be read.
bool list_dir(const std::string &dir, std::vector<std::string> *names, Error *err);

// ---- space.cpp -----------------------------------------------------------

// Where the free space of a file system comes from: the bytes free at path
// (a file or directory on it) for an unprivileged writer, or false when it
// cannot be told.
using FreeSpaceSource = bool (*)(const std::string &path, uint64_t *bytes);
// Replaces the source (statvfs: f_bavail * f_frsize); null restores it. For
// tests, which cannot fill a real disk.
void set_free_space_source(FreeSpaceSource source);

// dir itself when it exists, else its nearest existing ancestor ("." for
// a relative path none of whose components exist).
std::string existing_ancestor(const std::string &dir);

// The bytes free on the file system of dir (or of its nearest existing
// ancestor), from the source above; false when it cannot be told.
bool free_space(const std::string &dir, uint64_t *bytes);

// Before writing about need bytes below dir (which may not exist yet: its
// nearest existing ancestor's file system is asked): false with err set
// (write_failed, ENOSPC, "Not enough space: <what> would write about N MB,
// the file system of 'dir' has M MB free") when that file system has less
// free. A file system that does not tell its free space passes.
bool check_free_space(const std::string &dir, uint64_t need, const char *what, Error *err);

// ---- names.cpp -----------------------------------------------------------

// What one part of a multi-file operation offers to its name.
struct PartInfo {
    int64_t number = 0;  // %d, %0Nd and {index}: 1-based part number, or the page number in per-page splits
    int32_t first = 0;   // {first}
    int32_t last = 0;    // {last}
    std::string title;   // {title}, unsafe as given
    // {match} (item 0) and {match1}, {match2}, ... of a text split: the
    // match and its groups, unsafe as given; empty for a part without one.
    std::vector<std::string> match;
};

// Which default a multi-file operation uses when no template is given.
enum class DefaultName {
    pages,    // page_NNN.pdf, as quirecut_all names them
    chunks,   // split_NNN.pdf, as quirecut_every_n names them
    outline,  // {index}-{title}.pdf
};

// A text made safe as one file name component: '/' and control characters
// become '_', a leading '.' becomes '_', cut to at most max_bytes bytes at
// a UTF-8 character boundary; an empty result reads "untitled".
std::string safe_component(std::string_view text, size_t max_bytes = 120);

// {stem}: the file name of path without its directory and a final ".pdf"
// (any case), made safe as safe_component makes it.
std::string input_stem(const std::string &path);

// A title ({title}) made safe as a file name: format characters (Unicode
// category Cf: bidirectional controls such as U+202E, zero-width spaces and
// joiners, U+FEFF, U+00AD, tags) are dropped, C1 controls and U+2028 and
// U+2029 become '_', leading '-' and '.' are left out, and the rest is made
// safe as safe_component does; a title with nothing left reads "untitled".
std::string safe_title(std::string_view text, size_t max_bytes = 120);

// The file names of the parts: from tmpl, or from the default when tmpl is
// null. False with err (bad_argument) for a malformed template, a name with
// a path separator, an empty, "." or ".." name, one longer than 255 bytes,
// or two parts given the same name.
bool make_names(const std::string *tmpl, DefaultName dflt, const std::string &stem, std::span<const PartInfo> parts,
                std::vector<std::string> *names, Error *err);

// Whether a split named by tmpl (or dflt) can clean stale files: its names
// must carry a part number. Checked before anything is written.
bool stale_template_ok(const std::string *tmpl, DefaultName dflt, int64_t count, Error *err);

// The names of dir's entries that this split's naming would give to a part
// numbered past count (and are not among the names just written): the
// files clean_stale removes. False with err when the template has no
// single number placeholder.
bool stale_names(const std::string *tmpl, DefaultName dflt, const std::string &stem, int64_t count,
                 const std::vector<std::string> &entries, const std::vector<std::string> &written,
                 std::vector<std::string> *stale, Error *err);

// The names of dir's entries that this split's naming gives to some part,
// whatever its number (for a template without a part number, any name it
// gives), in byte order: the files of an earlier split that
// QUIRECUT_EARLIER_SPLIT_REFUSE refuses. False with err for a malformed
// template.
bool earlier_split_names(const std::string *tmpl, DefaultName dflt, const std::string &stem, int64_t count,
                         const std::vector<std::string> &entries, std::vector<std::string> *found, Error *err);

// Whether the split's names carry a part number (%d, %0Nd or {index}), in
// *yes; false with err for a malformed template.
bool has_part_number(const std::string *tmpl, DefaultName dflt, int64_t count, Error *err, bool *yes);

// ---- split.cpp -----------------------------------------------------------

struct Part {
    std::vector<int32_t> pages;
    PartInfo info;
    bool titled = false;  // info.title is the part's title (listed in quirecut_file.title)
};

// quirecut_doc_split_parts for parts made inside the library, whose names
// may draw on more than a title ({match1}): the same checks, the default
// names of a split by parts.
quirecut_status split_own_parts(quirecut_doc *h, std::vector<Part> parts, const char *out_dir,
                                const quirecut_write_options *opts, quirecut_file_list **written);

// Writes the parts of a multi-file operation (names from opts/dflt) into
// out_dir, or into memory with out_dir null, filling *written as they are
// done; the outputs are made on a pool of threads from the one loaded
// document and written in order from the calling thread, which also calls
// the progress callback.
quirecut_status run_parts(quirecut_doc *h, std::vector<Part> parts, DefaultName dflt, const char *out_dir,
                          const Options &opts, quirecut_file_list **written);

// Records err on the handle and returns its status.
quirecut_status fail(quirecut_doc *h, const Error &err);
quirecut_status fail(quirecut_doc *h, Status s, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Runs an export's body on handle h (emptying its error record first);
// nothing escapes: out of memory and any other exception become failures
// of the handle.
template <class F>
quirecut_status guarded(quirecut_doc *h, F body) {
    if (h == nullptr) return QUIRECUT_E_BAD_ARGUMENT;
    h->error.clear();
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return fail(h, Status::out_of_memory, "Out of memory");
    } catch (...) {
        return fail(h, Status::internal, "Internal error");
    }
}

}  // namespace quirecut::docapi
