// The handle of the document library: creating and releasing it, opening a
// document from a file or from memory, what the handle reports (page
// count, status, message, encryption), option records and the library's
// memory.
//
// Every export catches everything: a std::bad_alloc becomes
// QUIRECUT_E_NO_MEMORY with "Out of memory" on the handle.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "docapi/docapi.hpp"
#include "load/chain.hpp"
#include "product/file_window.hpp"
#include "product/quick_count.hpp"

using quirecut::docapi::Error;
using quirecut::docapi::Status;
namespace product = quirecut::product;

namespace quirecut::docapi {

// Copies err onto the handle and returns its status for the export to pass on. An err still marked
// ok becomes internal, so a failing call cannot report success to its caller.
quirecut_status fail(quirecut_doc *h, const Error &err) {
    h->error = err;
    if (h->error.status == Status::ok) h->error.status = Status::internal;
    return static_cast<quirecut_status>(h->error.status);
}

// The text is formatted into buf before anything on the handle changes, so an argument may still
// point into the old message. sys_errno is cleared, so no system error number of an earlier
// failure stays beside this message.
quirecut_status fail(quirecut_doc *h, Status s, const char *format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    h->error.status = s;
    h->error.sys_errno = 0;
    // vsnprintf returns the length the whole text would have had, not what fitted: for a text of
    // 3000 bytes n is 3000, but buf holds 2047 and the terminator, hence the min. A negative n, a
    // formatting error, gives an empty message.
    h->error.message.assign(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
    return static_cast<quirecut_status>(s);
}

// Starts from the defaults, lays the caller's record over them and checks each value before the
// first write to *out, so a refused record leaves *out as it was. NULL opts means the defaults
// throughout.
bool read_options(const quirecut_write_options *opts, Options *out, Error *err) {
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    if (opts != nullptr) {
        // A record of an earlier, shorter version is read up to its size;
        // a larger one comes from a newer header whose fields this library
        // cannot honour.
        if (opts->struct_size < sizeof(size_t) || opts->struct_size > sizeof o)
            return err->fail(Status::bad_argument, "Write options with struct_size %zu (this library knows %zu): call quirecut_write_options_init",
                             opts->struct_size, sizeof o);
        // Copies only as many bytes as the caller's record has. Fields past its end keep the value
        // quirecut_write_options_init gave them, for instance document_data stays 1 for a record
        // that ends before it.
        std::memcpy(&o, opts, opts->struct_size);
    }
    // A range test, so it relies on PRESERVE being the lowest of the object stream values and
    // DISABLE the highest. A value added outside that range would be refused here, and one added
    // inside it would fall into the preserve branch below.
    if (o.object_streams < QUIRECUT_OBJSTM_PRESERVE || o.object_streams > QUIRECUT_OBJSTM_DISABLE)
        return err->fail(Status::bad_argument, "Unknown object_streams value %d", o.object_streams);
    if (o.overwrite != QUIRECUT_OVERWRITE_REPLACE && o.overwrite != QUIRECUT_OVERWRITE_REFUSE)
        return err->fail(Status::bad_argument, "Unknown overwrite value %d", o.overwrite);
    if (o.earlier_split != QUIRECUT_EARLIER_SPLIT_REFUSE && o.earlier_split != QUIRECUT_EARLIER_SPLIT_REPLACE &&
        o.earlier_split != QUIRECUT_EARLIER_SPLIT_IGNORE)
        return err->fail(Status::bad_argument, "Unknown earlier_split value %d", o.earlier_split);
    if (o.threads < 0) return err->fail(Status::bad_argument, "Negative thread count %d", o.threads);
    if (o.outline != QUIRECUT_OUTLINE_NESTED && o.outline != QUIRECUT_OUTLINE_FLAT)
        return err->fail(Status::bad_argument, "Unknown outline value %d", o.outline);
    if (o.info_from < 0) return err->fail(Status::bad_argument, "Negative info_from %d", o.info_from);
    out->write.full = o.full != 0;
    out->write.object_streams = o.object_streams == QUIRECUT_OBJSTM_GENERATE  ? product::ObjectStreams::generate
                                : o.object_streams == QUIRECUT_OBJSTM_DISABLE ? product::ObjectStreams::disable
                                                                              : product::ObjectStreams::preserve;
    out->write.document_data = o.document_data != 0;
    // Only a NULL pointer means that no template was given. An empty string still counts as one,
    // and is left to the name code, which refuses it with its own message.
    out->has_template = o.name_template != nullptr;
    if (out->has_template) out->name_template = o.name_template;
    out->replace = o.overwrite == QUIRECUT_OVERWRITE_REPLACE;
    out->clean_stale = o.clean_stale != 0;
    out->progress = o.progress;
    out->progress_user = o.progress_user;
    out->threads = o.threads;
    out->earlier_split = o.earlier_split;
    out->flat_outline = o.outline == QUIRECUT_OUTLINE_FLAT;
    out->info_from = o.info_from;
    return true;
}

}  // namespace quirecut::docapi

namespace {

using quirecut::docapi::fail;

using quirecut::docapi::guarded;

// The file name of path without its directory and a final ".pdf" (any
// case), made safe for {stem}.
std::string stem_of(const std::string &path) { return quirecut::docapi::input_stem(path); }

// Reads each field only if struct_size says the caller's record reaches past its end, as a program
// built with a shorter record has other memory there. A field that is not covered keeps the
// default of OpenOptions. Callers run bad_open_options first, which bounds struct_size from above.
product::OpenOptions open_options(const quirecut_open_options *opts) {
    product::OpenOptions o;
    if (opts != nullptr && opts->struct_size >= offsetof(quirecut_open_options, password) + sizeof(const char *) &&
        opts->password != nullptr)
        o.password = opts->password;
    if (opts != nullptr && opts->struct_size >= offsetof(quirecut_open_options, force_scan) + sizeof(int))
        o.force_scan = opts->force_scan != 0;
    return o;
}

// A forced scan wins over on_demand: with both set this returns false and the input is loaded
// whole.
bool on_demand(const quirecut_open_options *opts) {
    return opts != nullptr && opts->struct_size >= offsetof(quirecut_open_options, on_demand) + sizeof(int) &&
           opts->on_demand != 0 && !(opts->force_scan != 0);
}

// A record too short to hold the field counts as not strict, so callers with an older record keep
// the tolerant behaviour.
bool strict_of(const quirecut_open_options *opts) {
    return opts != nullptr && opts->struct_size >= offsetof(quirecut_open_options, strict) + sizeof(int) &&
           opts->strict != 0;
}

// The loader's bits are handed out by quirecut_doc_repairs and passed to quirecut_repair_text
// without translation, which is right only while both sets of constants agree. A change on one
// side stops the build here.
static_assert(QUIRECUT_REPAIR_XREF == quirecut::repair_xref &&
                  QUIRECUT_REPAIR_OBJECT_STREAMS == quirecut::repair_object_streams &&
                  QUIRECUT_REPAIR_STREAM_LENGTH == quirecut::repair_stream_length &&
                  QUIRECUT_REPAIR_TRUNCATED == quirecut::repair_truncated &&
                  QUIRECUT_REPAIR_CATALOG == quirecut::repair_catalog,
              "the header's repair bits are the loader's");

// The phrases of the repairs in bits, joined by "; ".
std::string repair_phrases(uint32_t bits) {
    std::string out;
    // Walks the bits from lowest to highest, so the phrases come in a fixed order. The test for 0
    // ends the loop if repair_all ever includes the top bit: shifting 0x80000000 left gives 0,
    // which would otherwise pass the <= test forever.
    for (uint32_t bit = 1; bit != 0 && bit <= quirecut::repair_all; bit <<= 1) {
        if ((bits & bit) == 0) continue;
        if (!out.empty()) out += "; ";
        // A new repair bit needs its case in quirecut_repair_text too: that function returns
        // nullptr for a bit it does not know, and nullptr must not be appended to a string.
        out += quirecut_repair_text(bit);
    }
    return out;
}

// Under the strict option: reads every object of d, and refuses it when
// reading it mended anything (the repairs stay on the handle).
bool refuse_damaged(quirecut_doc *h, const product::Document &d, const char *name) {
    // Must come before repairs(): damage inside an object shows only once the object is read, so
    // asking first could miss it.
    d.measure_all();
    const uint32_t found = d.repairs();
    if (found == 0) return false;
    // The caller destroys the refused document, so its repairs are copied here.
    // quirecut_doc_repairs can then still tell why the open failed.
    h->repairs = found;
    fail(h, Status::damaged, "'%s' is damaged (%s); refused by the strict option", name,
         repair_phrases(found).c_str());
    return true;
}

// NULL is accepted and stands for the defaults. A record must at least hold struct_size itself and
// must not be larger than the one this library knows.
bool bad_open_options(const quirecut_open_options *opts) {
    return opts != nullptr && (opts->struct_size < sizeof(size_t) || opts->struct_size > sizeof(quirecut_open_options));
}

}  // namespace

// Closes whatever is open, not just a reader's input, which is why the other opens call it as
// well. The order matters: the document may borrow reader_bytes and the on-demand file reads
// through the reader function, so both go before what they use. Name, error, repairs and
// borrowed_data are left alone.
void quirecut::docapi::drop_reader(quirecut_doc *h) {
    h->doc.reset();
    h->on_demand_file.reset();
    h->reader_bytes.reset();
    h->reader = nullptr;
    h->reader_ctx = nullptr;
    h->reader_size = 0;
}

// Needs reader, reader_ctx, reader_size and name set on the handle, with a size that is not
// negative. On success h->doc is set and h->reader_bytes holds its data; on failure the buffer is
// released, but the reader stays set for the caller to drop.
bool quirecut::docapi::open_read_whole(quirecut_doc *h, const product::OpenOptions &o, Error *err) {
    // Every byte through the caller's function, into memory the document
    // then borrows.
    const int64_t size = h->reader_size;
    // Matters where size_t is narrower than 64 bits: the cast below would cut the size and
    // allocate too little. The exception ends as the out-of-memory status of the export.
    if (static_cast<uint64_t>(size) > SIZE_MAX) throw std::bad_alloc();
    // An empty input still gets one byte, so the pointer is a real allocation for every size.
    h->reader_bytes.reset(new uint8_t[size > 0 ? static_cast<size_t>(size) : 1]);
    uint8_t *b = h->reader_bytes.get();
    for (int64_t at = 0; at < size;) {
        // The function may return less than asked. For a size of 10 and a first answer of 6, the
        // next round asks for 4 bytes at offset 6.
        const int64_t got = h->reader(h->reader_ctx, at, b + at, static_cast<size_t>(size - at));
        // 0 has to count as failure, or the loop would ask for the same offset forever. More than
        // was asked for cannot be right either, and would carry `at` past the end of the buffer.
        if (got <= 0 || got > size - at) {
            h->reader_bytes.reset();
            // A call at offset size with no buffer and length 0 reads nothing: it asks whether the
            // input is still the one that was opened, and any answer but 0 means it changed. Here
            // it picks the more exact of two messages.
            if (h->reader(h->reader_ctx, size, nullptr, 0) != 0)
                return err->fail(Status::read_failed, "Input file '%s' changed while being read", h->name.c_str());
            return err->fail(Status::read_failed, "Cannot read input file '%s'", h->name.c_str());
        }
        at += got;
    }
    static const uint8_t empty = 0;
    // The final true makes the document borrow the bytes instead of copying them, so
    // h->reader_bytes has to live as long as the document does.
    std::unique_ptr<product::Document> d =
        product::Document::open_bytes(size > 0 ? b : &empty, static_cast<size_t>(size), o, err, true);
    // The bytes are one version of the input only if it did not change
    // while they were read.
    if (d && h->reader(h->reader_ctx, size, nullptr, 0) != 0) {
        // The document goes first, as it still points into reader_bytes. With d empty the block
        // below then releases the buffer, the same path as for a failed load.
        d.reset();
        err->fail(Status::read_failed, "Input file '%s' changed while being read", h->name.c_str());
    }
    if (!d) {
        h->reader_bytes.reset();
        // The loader names a memory input "<memory>"; the caller's name
        // stands for it in the message.
        size_t at = err->message.find("<memory>");
        // 8 is the length of "<memory>". Only the first occurrence is replaced.
        if (at != std::string::npos) err->message.replace(at, 8, h->name);
        return false;
    }
    h->doc = std::move(d);
    return true;
}

// Turns an input opened on demand into a fully loaded document, for work that needs all of it. The
// kind of input is told by what is set on the handle: reader first, then borrowed_data, else the
// file at name. That is why each open clears the fields of the other kinds.
bool quirecut::docapi::load_whole(quirecut_doc *h, Error *err) {
    // Nothing is being read on demand: either the document is already loaded whole or none is
    // open. The caller has to check h->doc if it needs one.
    if (!h->on_demand_file) return true;
    // What the parts read so far showed stays known; the whole load must
    // read the very file, unchanged, that they came from.
    h->repairs |= h->on_demand_file->repairs();
    // Copied before the reset in the next line destroys the object it comes from. From that reset
    // on, a failure leaves the handle with no document open, and quirecut_doc_page_count gives -1.
    const quirecut::FileIdentity expect = h->on_demand_file->identity();
    h->on_demand_file.reset();
    if (h->reader != nullptr) return open_read_whole(h, h->on_demand_opts, err);
    if (h->borrowed_data != nullptr) {
        std::unique_ptr<product::Document> d =
            product::Document::open_bytes(h->borrowed_data, h->borrowed_size, h->on_demand_opts, err, true);
        if (!d) {
            // The loader names a memory input "<memory>"; the caller's name
            // stands for it in the message.
            size_t at = err->message.find("<memory>");
            if (at != std::string::npos) err->message.replace(at, 8, h->name);
            return false;
        }
        h->doc = std::move(d);
        return true;
    }
    // The name must still be the file opened on demand, whose identity
    // keeps outputs off it; the load then checks that its bytes did not
    // change either.
    struct stat st;
    // Compares device and inode of what the path names now with those noted at the open. If
    // another file was renamed over the path meanwhile, its inode differs and the load is refused.
    // Without a known identity this check is skipped.
    if (h->has_id && (::stat(h->name.c_str(), &st) != 0 || st.st_dev != h->dev || st.st_ino != h->ino))
        return err->fail(Status::read_failed, "Input file '%s' was replaced while it was open", h->name.c_str());
    // A copy, because expect_identity points to a local variable of this function. Stored in
    // h->on_demand_opts, that pointer would dangle after the return.
    product::OpenOptions o = h->on_demand_opts;
    o.expect_identity = &expect;
    std::unique_ptr<product::Document> d = product::Document::open_file(h->name.c_str(), o, err);
    if (!d) return false;
    h->doc = std::move(d);
    return true;
}

extern "C" {

// Gives a printable text for every value, so callers need no check of their own.
const char *quirecut_status_name(quirecut_status status) {
    // Compared as an int: a C caller may pass any value.
    int value;
    static_assert(sizeof value == sizeof status);
    // Copies the bytes instead of comparing the enum directly, so a value outside its enumerators
    // is looked at as a plain int. The range test then relies on QUIRECUT_OK being the lowest
    // status and QUIRECUT_E_INTERNAL the highest.
    std::memcpy(&value, &status, sizeof value);
    if (value < QUIRECUT_OK || value > QUIRECUT_E_INTERNAL) return "unknown status";
    return product::status_name(static_cast<Status>(value));
}

// As quirecut_status_name, but an unknown value gives "internal", a code that also exists for a
// real status.
const char *quirecut_status_code(quirecut_status status) {
    int value;
    static_assert(sizeof value == sizeof status);
    std::memcpy(&value, &status, sizeof value);
    if (value < QUIRECUT_OK || value > QUIRECUT_E_INTERNAL) return "internal";
    return product::status_code(static_cast<Status>(value));
}

const char *quirecut_doc_version(void) { return QUIRECUT_DOC_VERSION; }

// Zeroing gives no password and every flag off. struct_size records how long the caller's record
// is, which is how the functions above know which fields they may read.
void quirecut_open_options_init(quirecut_open_options *opts) {
    if (opts == nullptr) return;
    std::memset(opts, 0, sizeof *opts);
    opts->struct_size = sizeof *opts;
}

// document_data is the one option that is on by default, so a record that was merely zeroed
// differs from one initialised here. read_options starts from this function too, so NULL options
// behave the same.
void quirecut_write_options_init(quirecut_write_options *opts) {
    if (opts == nullptr) return;
    std::memset(opts, 0, sizeof *opts);
    opts->struct_size = sizeof *opts;
    opts->document_data = 1;
}

// Returns 1 if a split with this template could have written file_name, 0 if not, and -1 if that
// cannot be told: a NULL or empty template, a malformed one, or an exception. With "part_%d.pdf",
// "part_7.pdf" gives 1 and "part_x.pdf" gives 0.
int quirecut_split_name_matches(const char *name_template, const char *input_name, const char *file_name) {
    if (name_template == nullptr || file_name == nullptr) return -1;
    try {
        const std::string tmpl = name_template;
        if (tmpl.empty()) return -1;
        std::vector<std::string> found;
        quirecut::docapi::Error err;
        // Runs the search for earlier splits over a directory listing of one entry. The default
        // name and the count of 1 have no effect, as they only shape the names used without a
        // template. Without an input name the stem is "document", the same as for an unnamed
        // memory input.
        if (!quirecut::docapi::earlier_split_names(&tmpl, quirecut::docapi::DefaultName::chunks,
                                                   input_name != nullptr ? stem_of(input_name) : "document", 1,
                                                   {std::string(file_name)}, &found, &err))
            return -1;
        return found.empty() ? 0 : 1;
    } catch (...) {
        return -1;
    }
}

// No exception may leave a C function, and there is no handle yet to carry a message, so NULL is
// the only sign of failure.
quirecut_doc *quirecut_doc_new(void) {
    try {
        return new quirecut_doc();
    } catch (...) {
        return nullptr;
    }
}

// NULL is allowed, as delete ignores it. A text obtained from quirecut_doc_error belongs to the
// handle and is gone after this call.
void quirecut_doc_free(quirecut_doc *doc) { delete doc; }

// The previous input is dropped before the arguments are looked at, so a failed open leaves
// nothing open. Afterwards exactly one of doc and on_demand_file is set. Name and stem change only
// on success.
quirecut_status quirecut_doc_open_file(quirecut_doc *doc, const char *path, const quirecut_open_options *opts) {
    return guarded(doc, [&]() -> quirecut_status {
        doc->doc.reset();
        // load_whole tests borrowed_data before it turns to the path. A pointer left from an
        // earlier memory input would make it load those bytes instead of this file.
        doc->borrowed_data = nullptr;
        doc->borrowed_size = 0;
        quirecut::docapi::drop_reader(doc);
        doc->has_id = false;
        doc->repairs = 0;
        if (path == nullptr) return fail(doc, Status::bad_argument, "NULL input path");
        if (bad_open_options(opts))
            return fail(doc, Status::bad_argument, "Open options with struct_size %zu: call quirecut_open_options_init",
                        opts->struct_size);
        doc->on_demand_file.reset();
        const bool strict = strict_of(opts);
        // A strict open reads every object, which a file read on demand
        // would not.
        if (on_demand(opts) && !strict) doc->on_demand_file = product::OnDemandFile::open(path);
        std::unique_ptr<product::Document> d;
        if (doc->on_demand_file) {
            // Kept for load_whole, which may have to open the same file again later with the same
            // password.
            doc->on_demand_opts = open_options(opts);
        } else {
            Error err;
            d = product::Document::open_file(path, open_options(opts), &err);
            if (!d) return fail(doc, err);
            // The document has not been moved onto the handle yet, so returning here destroys it,
            // while the status, message and repairs stay.
            if (strict && refuse_damaged(doc, *d, path)) return static_cast<quirecut_status>(doc->error.status);
        }
        // The identity of the file read, else of the file at path now.
        const quirecut::FileIdentity &id = d ? d->identity() : doc->on_demand_file->identity();
        struct stat st;
        // The identity taken while reading is preferred, because the path may name another file by
        // now. If neither it nor stat gives one, has_id stays false.
        if (id.known) {
            doc->has_id = true;
            doc->dev = static_cast<dev_t>(id.dev);
            doc->ino = static_cast<ino_t>(id.ino);
        } else if (::stat(path, &st) == 0) {
            doc->has_id = true;
            doc->dev = st.st_dev;
            doc->ino = st.st_ino;
        }
        doc->name = path;
        doc->stem = stem_of(doc->name);
        // For a file read on demand d is empty here, so doc->doc stays empty as well.
        doc->doc = std::move(d);
        return QUIRECUT_OK;
    });
}

// Counts pages without leaving a document open: the handle keeps only the error and the repairs.
// It still closes whatever the handle had open before.
quirecut_status quirecut_doc_count_file(quirecut_doc *doc, const char *path, const quirecut_open_options *opts,
                                        int32_t *count) {
    // Set ahead of everything else, so each failure, an exception included, leaves -1 in *count.
    if (count != nullptr) *count = -1;
    return guarded(doc, [&]() -> quirecut_status {
        doc->doc.reset();
        doc->on_demand_file.reset();
        quirecut::docapi::drop_reader(doc);
        doc->has_id = false;
        doc->repairs = 0;
        if (path == nullptr) return fail(doc, Status::bad_argument, "NULL input path");
        if (count == nullptr) return fail(doc, Status::bad_argument, "NULL count");
        if (bad_open_options(opts))
            return fail(doc, Status::bad_argument, "Open options with struct_size %zu: call quirecut_open_options_init",
                        opts->struct_size);
        const product::OpenOptions o = open_options(opts);
        const bool strict = strict_of(opts);
        // The quick count looks at only part of the file. A strict call must see every object and
        // a forced scan must not rely on the file's own tables, so both go straight to the full
        // load.
        if (!o.force_scan && !strict) {
            product::FileWindow window;
            // A file that cannot be opened or counted this way gives no error yet. Anything but a
            // positive count, 0 included, falls through to the full load, whose answer or message
            // is the one reported.
            const int64_t n = window.open(path) ? product::quick_page_count(&window) : -1;
            if (n > 0) {
                // The blocks read are of one version of the file only if
                // it did not change meanwhile.
                if (!window.unchanged())
                    return fail(doc, Status::read_failed, "Input file '%s' changed while being read", path);
                // The chain was read from the end of the file, so that
                // much is known of it.
                if (!quirecut::has_eof_marker(window.data(), window.size())) doc->repairs = quirecut::repair_truncated;
                *count = static_cast<int32_t>(n);
                return QUIRECUT_OK;
            }
        }
        // No quick count: the document is loaded and its page tree walked.
        Error err;
        std::unique_ptr<product::Document> d = product::Document::open_file(path, o, &err);
        if (!d) return fail(doc, err);
        if (strict && refuse_damaged(doc, *d, path)) return static_cast<quirecut_status>(doc->error.status);
        // Copied because d is destroyed when this function returns.
        doc->repairs = d->repairs();
        *count = d->page_count();
        return QUIRECUT_OK;
    });
}

namespace {

// quirecut_doc_open_memory and _memory_borrowed: borrow, the bytes are read
// where they are instead of copied.
quirecut_status open_memory(quirecut_doc *doc, const void *data, size_t size, const char *name,
                            const quirecut_open_options *opts, bool borrow) {
    return guarded(doc, [&]() -> quirecut_status {
        doc->doc.reset();
        doc->on_demand_file.reset();
        doc->borrowed_data = nullptr;
        doc->borrowed_size = 0;
        quirecut::docapi::drop_reader(doc);
        doc->has_id = false;
        doc->repairs = 0;
        // NULL with size 0 is let through as an empty input; the loader then decides what to say
        // about it.
        if (data == nullptr && size > 0) return fail(doc, Status::bad_argument, "NULL input data");
        if (bad_open_options(opts))
            return fail(doc, Status::bad_argument, "Open options with struct_size %zu: call quirecut_open_options_init",
                        opts->struct_size);
        // Borrowed bytes can be read on demand as a file is: they stay
        // while the document is open. A strict open reads every object.
        if (borrow && on_demand(opts) && !strict_of(opts) && size <= static_cast<size_t>(INT64_MAX))
            doc->on_demand_file = product::OnDemandFile::open_memory(static_cast<const uint8_t *>(data),
                                                                    static_cast<int64_t>(size));
        // The pointer and size stay on the handle so that load_whole can later open the same bytes
        // as a whole document.
        if (doc->on_demand_file) {
            doc->on_demand_opts = open_options(opts);
            doc->borrowed_data = static_cast<const uint8_t *>(data);
            doc->borrowed_size = size;
            doc->name = name != nullptr ? name : "<memory>";
            doc->stem = name != nullptr ? stem_of(doc->name) : "document";
            return QUIRECUT_OK;
        }
        // Static because a borrowing document may keep the pointer after this function returns; a
        // local variable would be gone by then.
        static const uint8_t empty = 0;
        Error err;
        std::unique_ptr<product::Document> d = product::Document::open_bytes(
            data != nullptr ? static_cast<const uint8_t *>(data) : &empty, size, open_options(opts), &err, borrow);
        if (!d) {
            // The loader names a memory input "<memory>"; the caller's name
            // stands for it in the message.
            if (name != nullptr) {
                size_t at = err.message.find("<memory>");
                if (at != std::string::npos) err.message.replace(at, 8, name);
            }
            return fail(doc, err);
        }
        if (strict_of(opts) && refuse_damaged(doc, *d, name != nullptr ? name : "<memory>"))
            return static_cast<quirecut_status>(doc->error.status);
        doc->name = name != nullptr ? name : "<memory>";
        doc->stem = name != nullptr ? stem_of(doc->name) : "document";
        doc->doc = std::move(d);
        return QUIRECUT_OK;
    });
}

}  // namespace

quirecut_status quirecut_doc_open_memory(quirecut_doc *doc, const void *data, size_t size, const char *name,
                                         const quirecut_open_options *opts) {
    return open_memory(doc, data, size, name, opts, false);
}

// The caller must keep the bytes alive and unchanged until the handle is freed or opens something
// else, since later calls may read them again.
quirecut_status quirecut_doc_open_memory_borrowed(quirecut_doc *doc, const void *data, size_t size, const char *name,
                                                  const quirecut_open_options *opts) {
    return open_memory(doc, data, size, name, opts, true);
}

// read(ctx, offset, buffer, length) returns the number of bytes delivered. Called with offset
// size, no buffer and length 0, it must return 0 as long as the input is unchanged. Function and
// ctx stay in use after this call, so both must outlive the open document.
quirecut_status quirecut_doc_open_reader(quirecut_doc *doc, quirecut_read_fn read, void *ctx, int64_t size,
                                         const char *name, const quirecut_open_options *opts) {
    return guarded(doc, [&]() -> quirecut_status {
        doc->borrowed_data = nullptr;
        doc->borrowed_size = 0;
        quirecut::docapi::drop_reader(doc);
        doc->has_id = false;
        doc->repairs = 0;
        if (read == nullptr) return fail(doc, Status::bad_argument, "NULL read function");
        if (size < 0) return fail(doc, Status::bad_argument, "Negative input size %lld", static_cast<long long>(size));
        if (bad_open_options(opts))
            return fail(doc, Status::bad_argument, "Open options with struct_size %zu: call quirecut_open_options_init",
                        opts->struct_size);
        // Set before any reading, because open_read_whole takes the function, size and name from
        // the handle, now or later through load_whole.
        doc->reader = read;
        doc->reader_ctx = ctx;
        doc->reader_size = size;
        doc->name = name != nullptr ? name : "<memory>";
        doc->stem = name != nullptr ? stem_of(doc->name) : "document";
        doc->on_demand_opts = open_options(opts);
        // As a file: on demand where the chain allows it, else (a damaged
        // input, a strict open) read whole through the same function.
        if (on_demand(opts) && !strict_of(opts))
            doc->on_demand_file = product::OnDemandFile::open_reader(read, ctx, size, doc->name.c_str());
        if (doc->on_demand_file) {
            // The blocks of the open are of one version only if the input
            // did not change while they were read.
            if (read(ctx, size, nullptr, 0) != 0) {
                const std::string n = doc->name;
                quirecut::docapi::drop_reader(doc);
                return fail(doc, Status::read_failed, "Input file '%s' changed while being read", n.c_str());
            }
            return QUIRECUT_OK;
        }
        Error err;
        // On failure the reader is dropped as well, so the handle never calls the function again.
        // drop_reader leaves the error and the repairs in place, so the reason can still be asked
        // for.
        if (!quirecut::docapi::open_read_whole(doc, doc->on_demand_opts, &err)) {
            quirecut::docapi::drop_reader(doc);
            return fail(doc, err);
        }
        if (strict_of(opts) && refuse_damaged(doc, *doc->doc, doc->name.c_str())) {
            const quirecut_status st = static_cast<quirecut_status>(doc->error.status);
            quirecut::docapi::drop_reader(doc);
            return st;
        }
        return QUIRECUT_OK;
    });
}

// Joins three sources: what was saved on the handle by a refused open, a count or a switch to the
// whole load, what the loaded document found, and what the parts read on demand have shown so far.
uint32_t quirecut_doc_repairs(const quirecut_doc *doc) {
    if (doc == nullptr) return 0;
    return doc->repairs | (doc->doc ? doc->doc->repairs() : 0u) | (doc->on_demand_file ? doc->on_demand_file->repairs() : 0u);
}

// Takes a single bit. 0, a combination of bits or an unknown bit gives nullptr, so a caller with a
// full mask has to test its bits one by one.
const char *quirecut_repair_name(uint32_t repair) {
    switch (repair) {
        case QUIRECUT_REPAIR_XREF: return "xref";
        case QUIRECUT_REPAIR_OBJECT_STREAMS: return "object_streams";
        case QUIRECUT_REPAIR_STREAM_LENGTH: return "stream_length";
        case QUIRECUT_REPAIR_TRUNCATED: return "truncated";
        case QUIRECUT_REPAIR_CATALOG: return "catalog";
        default: return nullptr;
    }
}

// The phrase refuse_damaged puts in its message, by the same single-bit rule as
// quirecut_repair_name. The strings are constants and are not to be freed.
const char *quirecut_repair_text(uint32_t repair) {
    switch (repair) {
        case QUIRECUT_REPAIR_XREF: return "no valid cross-reference table";
        case QUIRECUT_REPAIR_OBJECT_STREAMS: return "unreadable object streams skipped";
        case QUIRECUT_REPAIR_STREAM_LENGTH: return "stream lengths recovered";
        case QUIRECUT_REPAIR_TRUNCATED: return "truncated file without %%EOF";
        case QUIRECUT_REPAIR_CATALOG: return "catalog not named by the trailer";
        default: return nullptr;
    }
}

// Either of the two ways of being open can answer. -1 stands for a NULL handle as well as for one
// with nothing open.
int32_t quirecut_doc_page_count(const quirecut_doc *doc) {
    if (doc != nullptr && doc->on_demand_file) return doc->on_demand_file->page_count();
    if (doc == nullptr || !doc->doc) return -1;
    return doc->doc->page_count();
}

quirecut_status quirecut_doc_status(const quirecut_doc *doc) {
    if (doc == nullptr) return QUIRECUT_E_BAD_ARGUMENT;
    return static_cast<quirecut_status>(doc->error.status);
}

// Points into the handle's own string: valid until the message is next changed or the handle is
// freed, so a caller that needs it longer must copy it.
const char *quirecut_doc_error(const quirecut_doc *doc) {
    if (doc == nullptr) return "NULL document handle";
    return doc->error.message.c_str();
}

// The number has a meaning only together with a failure, so with an ok status the answer is 0
// whatever the field holds.
int quirecut_doc_sys_errno(const quirecut_doc *doc) {
    if (doc == nullptr || doc->error.status == Status::ok) return 0;
    return doc->error.sys_errno;
}

// Each of the three result pointers may be NULL if that answer is not wanted. With no document
// open, none of them is written.
quirecut_status quirecut_doc_encryption(const quirecut_doc *doc, int *encrypted, int *owner, uint32_t *permissions) {
    if (doc == nullptr) return QUIRECUT_E_BAD_ARGUMENT;
    quirecut_doc *h = const_cast<quirecut_doc *>(doc);  // the error record is the handle's own
    return guarded(h, [&]() -> quirecut_status {
        // A file read on demand is not encrypted.
        const product::EncryptionInfo none;
        if (!doc->doc && !doc->on_demand_file) return fail(h, Status::bad_argument, "No document is open");
        const product::EncryptionInfo &e = doc->doc ? doc->doc->encryption() : none;
        if (encrypted != nullptr) *encrypted = e.encrypted ? 1 : 0;
        if (owner != nullptr) *owner = e.owner ? 1 : 0;
        if (permissions != nullptr) *permissions = e.permissions;
        return QUIRECUT_OK;
    });
}

// Memory handed out by the library has to be released by the C runtime that allocated it, which
// need not be the caller's own; hence this wrapper. NULL does nothing.
void quirecut_free(void *data) { std::free(data); }

// Frees what each entry owns, then the array, then the list, as each level is reached through the
// next. Members that are NULL are fine, since free ignores them, but count must not exceed the
// entries that were set up.
void quirecut_file_list_free(quirecut_file_list *list) {
    if (list == nullptr) return;
    for (size_t i = 0; i < list->count; i++) {
        std::free(list->files[i].name);
        std::free(list->files[i].path);
        std::free(list->files[i].data);
        std::free(list->files[i].title);
    }
    std::free(list->files);
    std::free(list);
}

}  // extern "C"
