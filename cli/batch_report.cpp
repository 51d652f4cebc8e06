// JSON Lines report records of the batch command (see batch_report.hpp):
// a writer for the records, a small bounds-checked reader for the subset
// of JSON the writer produces (objects, arrays, strings, numbers, true,
// false, null), used by --resume, and the report file's checks, appending
// and rewriting.
#include "batch_report.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace quirecut::cli::batch {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// are not valid).
size_t utf8_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms of ASCII characters, so leaving them out here
    // means two-byte sequences need no overlong test at the end.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Written as a subtraction from the size so that a sequence cut off by the end of the text is
    // refused before its missing bytes are read.
    if (s.size() - i < n) return 0;
    for (size_t k = 1; k < n; k++) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The lead byte alone does not settle these cases: E0 80 80 is overlong, ED A0 80 is a
    // surrogate and F4 90 80 80 lies past U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Four hex digits, the two leading characters and the terminator take 7 of the 8 bytes. The
// callers pass control characters, 0x7F or 0xDC80 to 0xDCFF, all of which fit in four digits.
void append_u_escape(std::string *out, unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v);
    out->append(buf);
}

std::string number_text(double v) {
    // JSON has no notation for infinity or NaN, and printing one would make the whole record
    // unreadable to Reader.
    if (!std::isfinite(v)) return "0";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// A parsed JSON value; only what records need is kept.
struct Value {
    // Tells which of the fields below holds the value; the others keep their defaults.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;                                     // kString
    std::vector<Value> items;                             // kArray
    // keys[i] belongs to values[i], so the two vectors must grow together, as Reader::object makes
    // them do.
    std::vector<std::string> keys;                        // kObject: member names,
    std::vector<Value> values;                            // and their values

    const Value *get(std::string_view key) const;
};

// Defined here, where Value is complete.
const Value *Value::get(std::string_view key) const {
    for (size_t i = 0; i < keys.size(); i++)
        if (keys[i] == key) return &values[i];
    return nullptr;
}

// Recursive-descent reader over one line. Nesting is limited so that a
// hostile report cannot exhaust the stack.
class Reader {
public:
    // legacy: a report of version 1, which wrote a byte that was not valid
    // UTF-8 as \u0080..\u00ff (see batch_report.hpp).
    explicit Reader(std::string_view s, bool legacy = false) : s_(s), legacy_(legacy) {}

    // Anything but white space after the value is an error, so two objects run together on one
    // line are refused. pos_ is not reset, so each Reader serves for one call.
    bool document(Value *v) {
        if (!value(v, 0)) return false;
        skip_space();
        return pos_ == s_.size();
    }

private:
    // The outermost value has depth 0, and a value at depth 17 is refused. A record needs just 3:
    // the record, its files array, one file object and that object's name.
    static constexpr int kMaxDepth = 16;
    std::string_view s_;
    size_t pos_ = 0;
    bool legacy_ = false;

    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            pos_++;
    }
    // Moves pos_ only on a match. Near the end of the text substr returns a shorter piece, which
    // then fails the comparison.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    // The first character decides the kind. Whatever matches no other case goes to number(), which
    // fails without consuming anything if the character cannot be part of a number.
    bool value(Value *v, int depth) {
        if (depth > kMaxDepth) return false;
        skip_space();
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v->kind = Value::kString;
            return string(&v->text);
        }
        if (c == 't' || c == 'f') {
            v->kind = Value::kBool;
            v->boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v->kind = Value::kNull;
            return literal("null");
        }
        return number(v);
    }
    // Gathers the characters a number may contain and leaves the verdict to strtod, so "1-2" is
    // collected whole and then refused because strtod stops at the "-". The '\0' test is needed
    // because strchr also finds the string's terminator.
    bool number(Value *v) {
        size_t start = pos_;
        while (pos_ < s_.size() && std::strchr("+-0123456789.eE", s_[pos_]) != nullptr && s_[pos_] != '\0') pos_++;
        // The length cap bounds the copy made below; numbers the writer produces for sizes and
        // counts have at most 20 characters.
        if (pos_ == start || pos_ - start > 40) return false;
        std::string text(s_.substr(start, pos_ - start));
        char *end = nullptr;
        // Cleared so that a value too large for a double, such as 1e999, can be recognized by the
        // range error that strtod leaves here.
        errno = 0;
        v->number = std::strtod(text.c_str(), &end);
        v->kind = Value::kNumber;
        return end == text.c_str() + text.size() && errno == 0;
    }
    // pos_ may have moved when this fails, which is harmless because each failure ends the whole
    // parse.
    bool hex4(unsigned *out) {
        if (s_.size() - pos_ < 4) return false;
        unsigned v = 0;
        for (int k = 0; k < 4; k++) {
            const char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        *out = v;
        return true;
    }
    // The caller has already dealt with surrogates. U+00E9, for example, becomes the bytes C3 A9:
    // 0xC0 | 3 and 0x80 | 0x29.
    static void append_utf8(std::string *out, uint32_t cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Called with pos_ on the opening quote, and leaves it after the closing one. A line cut off
    // inside a string runs out of characters and fails at the end, so a half-written record is not
    // mistaken for a whole one.
    bool string(std::string *out) {
        pos_++;  // the opening quote
        out->clear();
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return true;
            // The writer escapes control characters, so a raw one cannot come from it. Bytes from
            // 0x80 up are copied without a UTF-8 check.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned v;
                if (!hex4(&v)) return false;
                if (v >= 0xDC80 && v <= 0xDCFF) {
                    // A byte that was not valid UTF-8 in the name (see the header).
                    *out += static_cast<char>(v - 0xDC00);
                } else if (legacy_ && v >= 0x80 && v <= 0xFF) {
                    *out += static_cast<char>(v);
                } else if (v >= 0xD800 && v <= 0xDBFF) {
                    unsigned lo;
                    if (!literal("\\u") || !hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                    append_utf8(out, 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00));
                } else if (v >= 0xDC00 && v <= 0xDFFF) {
                    return false;
                } else {
                    append_utf8(out, v);
                }
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool array(Value *v, int depth) {
        v->kind = Value::kArray;
        pos_++;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            pos_++;
            return true;
        }
        for (;;) {
            // The element is created first and parsed in place, which avoids copying nested
            // values. A comma before "]" fails, because value() finds no value there.
            v->items.emplace_back();
            if (!value(&v->items.back(), depth + 1)) return false;
            skip_space();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ']') {
                pos_++;
                return true;
            }
            if (s_[pos_++] != ',') return false;
        }
    }
    bool object(Value *v, int depth) {
        v->kind = Value::kObject;
        pos_++;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            pos_++;
            return true;
        }
        for (;;) {
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '"') return false;
            std::string key;
            if (!string(&key)) return false;
            skip_space();
            if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
            // The name and an empty value are added together before the value is parsed, which
            // keeps both vectors the same length. Repeated names are kept, and get() returns the
            // first.
            v->keys.push_back(std::move(key));
            v->values.emplace_back();
            if (!value(&v->values.back(), depth + 1)) return false;
            skip_space();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == '}') {
                pos_++;
                return true;
            }
            if (s_[pos_++] != ',') return false;
        }
    }
};

// A whole number in 0..2^53 (exact in a double).
bool whole(const Value *v, double *out) {
    if (v == nullptr || v->kind != Value::kNumber) return false;
    if (!(v->number >= 0 && v->number <= 9007199254740992.0) || std::floor(v->number) != v->number) return false;
    *out = v->number;
    return true;
}

// Returns nullptr both for a missing member and for one that is not a string. The pointer leads
// into obj, which must outlive its use.
const std::string *text_of(const Value &obj, std::string_view key) {
    const Value *v = obj.get(key);
    return v != nullptr && v->kind == Value::kString ? &v->text : nullptr;
}

}  // namespace

void append_json_string(std::string *out, std::string_view s) {
    *out += '"';
    // i advances inside the branches, because a valid UTF-8 sequence takes several bytes in one
    // step.
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
            i++;
        } else if (c == '\n') {
            // Escaping the line break is what keeps a record on one line, which read_report
            // depends on since it splits the report at newlines.
            out->append("\\n");
            i++;
        } else if (c == '\t') {
            out->append("\\t");
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            append_u_escape(out, c);
            i++;
        } else if (c < 0x80) {
            *out += static_cast<char>(c);
            i++;
        } else if (size_t n = utf8_length(s, i); n > 0) {
            out->append(s.substr(i, n));
            i += n;
        } else {
            append_u_escape(out, 0xDC00 + c);  // a lone low surrogate: the byte c, as surrogateescape writes it
            i++;
        }
    }
    *out += '"';
}

// Returns the record without a line end, which the callers add. parse_record_as looks the members
// up by name, so their order is free but their names must match on both sides.
std::string record_json(const Record &r) {
    std::string j = "{\"input\":";
    append_json_string(&j, r.input);
    j += ",\"status\":";
    append_json_string(&j, r.status);
    j += ",\"code\":";
    append_json_string(&j, r.code);
    j += ",\"message\":";
    append_json_string(&j, r.message);
    // A negative count is written as 0, since whole() does not accept negative numbers when the
    // record is read back.
    j += ",\"pages\":" + std::to_string(r.pages < 0 ? 0 : r.pages);
    j += ",\"repaired\":[";
    for (size_t i = 0; i < r.repaired.size(); i++) {
        if (i > 0) j += ',';
        append_json_string(&j, r.repaired[i]);
    }
    j += ']';
    j += ",\"files\":[";
    for (size_t i = 0; i < r.files.size(); i++) {
        if (i > 0) j += ',';
        j += "{\"name\":";
        append_json_string(&j, r.files[i].name);
        j += ",\"bytes\":" + std::to_string(r.files[i].bytes) + "}";
    }
    j += "],\"bytes\":" + std::to_string(r.bytes);
    j += ",\"seconds\":" + number_text(r.seconds) + "}";
    return j;
}

std::string summary_json(const Summary &s) {
    // Everything sits inside "summary", so the line has no "input" or "status" of its own and
    // read_report passes over it instead of taking it for a record.
    std::string j = "{\"summary\":{\"inputs\":" + std::to_string(s.inputs);
    j += ",\"ok\":" + std::to_string(s.ok);
    j += ",\"failed\":" + std::to_string(s.failed);
    j += ",\"skipped\":" + std::to_string(s.skipped);
    j += ",\"pages\":" + std::to_string(s.pages);
    j += ",\"files\":" + std::to_string(s.files);
    j += ",\"bytes\":" + std::to_string(s.bytes);
    j += ",\"seconds\":" + number_text(s.seconds);
    j += s.interrupted ? ",\"interrupted\":true}}" : ",\"interrupted\":false}}";
    return j;
}

std::string header_json(std::string_view settings) {
    // read_report uses the version to choose how the escapes of the records after this line are
    // decoded, so the header has to precede them.
    std::string j = "{\"batch\":{\"version\":" + std::to_string(kReportVersion) + ",\"settings\":";
    append_json_string(&j, settings);
    return j + "}}";
}

namespace {

// Input, status and files with their sizes are required; the other members may be missing and then
// keep Record's defaults. The result is built in a local and moved at the end, so *r is unchanged
// on failure.
bool parse_record_as(std::string_view line, bool legacy, Record *r) {
    Value v;
    if (!Reader(line, legacy).document(&v) || v.kind != Value::kObject) return false;
    const std::string *input = text_of(v, "input"), *status = text_of(v, "status");
    if (input == nullptr || status == nullptr) return false;
    Record out;
    out.input = *input;
    out.status = *status;
    if (const std::string *t = text_of(v, "code")) out.code = *t;
    if (const std::string *t = text_of(v, "message")) out.message = *t;
    double d;
    if (whole(v.get("pages"), &d)) out.pages = static_cast<int64_t>(d);
    if (whole(v.get("bytes"), &d)) out.bytes = static_cast<uint64_t>(d);
    if (const Value *sec = v.get("seconds"); sec != nullptr && sec->kind == Value::kNumber) out.seconds = sec->number;
    // Reports of earlier versions have no "repaired".
    if (const Value *rep = v.get("repaired"); rep != nullptr && rep->kind == Value::kArray)
        for (const Value &item : rep->items)
            if (item.kind == Value::kString) out.repaired.push_back(item.text);
    const Value *files = v.get("files");
    if (files == nullptr || files->kind != Value::kArray) return false;
    for (const Value &f : files->items) {
        if (f.kind != Value::kObject) return false;
        const std::string *name = text_of(f, "name");
        // One bad entry fails the whole record, so a record that is accepted has a name and an
        // exact size for each file it lists.
        if (name == nullptr || !whole(f.get("bytes"), &d)) return false;
        out.files.push_back({*name, static_cast<uint64_t>(d)});
    }
    *r = std::move(out);
    return true;
}

}  // namespace

bool parse_record(std::string_view line, Record *r) { return parse_record_as(line, false, r); }

// Leaves one record per input, the last one written for it. Lines that are neither a record nor a
// header are skipped without an error.
bool read_report(const std::string &path, std::vector<Record> *records, std::string *settings,
                 std::string *error) {
    records->clear();
    settings->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A report that does not exist yet is no failure: the caller gets no records and empty
        // settings.
        if (errno == ENOENT) return true;
        *error = "cannot read the report " + path + ": " + std::strerror(errno);
        return false;
    }
    // Maps an input to its place in *records. For the lines a, b, a the result holds two records,
    // with the second a in the first place.
    std::map<std::string, size_t> index;
    std::string line;
    bool legacy = false;  // the header says version 1
    while (std::getline(in, line)) {
        Record r;
        // Tried before the header because most formats of line are records; a header fails here
        // for lack of "input" and "status", then goes through the checks below.
        if (!parse_record_as(line, legacy, &r)) {
            Value v;
            const Value *b, *t;
            // Read with the current rules first, because the version that decides between the
            // rules is inside the line itself.
            if (!Reader(line).document(&v) || v.kind != Value::kObject || (b = v.get("batch")) == nullptr ||
                b->kind != Value::kObject)
                continue;
            const Value *version = b->get("version");
            legacy = version != nullptr && version->kind == Value::kNumber && version->number == 1;
            // The settings as that version wrote them.
            Value as_written;
            if (legacy && !Reader(line, true).document(&as_written)) continue;
            const Value &h = legacy ? as_written : v;
            // With several headers the last settings text wins, and one without a settings string
            // leaves the earlier text in place.
            if ((b = h.get("batch")) != nullptr && (t = b->get("settings")) != nullptr && t->kind == Value::kString)
                *settings = t->text;
            continue;
        }
        // emplace copies r.input as the key before r is moved from below. If the input is already
        // known, the map stays as it is and it->second is the place of the earlier record.
        auto [it, fresh] = index.emplace(r.input, records->size());
        if (fresh) records->push_back(std::move(r));
        else (*records)[it->second] = std::move(r);
    }
    // The loop ends both at the end of the file and on a read error; bad() singles out the error,
    // so a partly read report is not returned as complete.
    if (in.bad()) {
        *error = "cannot read the report " + path;
        return false;
    }
    return true;
}

// Returns "" when the path may be used. It is meant to run before ReportWriter::open, which may
// truncate the file.
std::string report_path_problem(const std::string &path, const std::set<std::pair<dev_t, ino_t>> &inputs) {
    if (path.empty()) return "";
    struct stat st;
    // stat follows links, and the device and inode pair identifies the file itself, so an input is
    // recognized through a symbolic link, a hard link or another spelling of its path.
    if (::stat(path.c_str(), &st) == 0) {
        if (inputs.count({st.st_dev, st.st_ino}) > 0)
            return "the report " + path + " is an input of this batch; it is left untouched (--report takes the "
                   "report's file name, such as report.jsonl)";
        if (S_ISREG(st.st_mode)) {
            // A PDF file's header lies within its first 1024 bytes.
            char head[1024];
            // Stays -1 if the file cannot be opened, in which case the content test is skipped and
            // the name test below still applies.
            ssize_t n = -1;
            const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (fd.valid()) n = read_some(fd.get(), head, sizeof head);
            if (n > 0 && memmem(head, static_cast<size_t>(n), "%PDF-", 5) != nullptr)
                return "the report " + path + " is a PDF file; it is left untouched (--report takes the report's "
                       "file name, such as report.jsonl)";
        }
    }
    // The name is tested even if the file does not exist yet. The comparison ignores case, so
    // "out/Report.PDF" is refused as well.
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() >= 4 && strcasecmp(base.c_str() + base.size() - 4, ".pdf") == 0)
        return "the report " + path + " is named like a PDF file; the report is JSON Lines: give it another name, "
               "such as report.jsonl";
    return "";
}

// An empty path means no report was asked for: fd_ stays invalid and line() then succeeds without
// writing. With keep the new lines follow the old ones; otherwise the file is emptied first.
bool ReportWriter::open(const std::string &path, bool keep, std::string *error) {
    if (path.empty()) return true;
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (keep ? 0 : O_TRUNC), 0666));
    if (!fd_.valid()) {
        *error = "cannot write the report " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The record and its newline go out in one call, so that the line end is not left to a separate
// step.
bool ReportWriter::line(const std::string &json) { return !fd_.valid() || write_all(fd_.get(), json + "\n"); }

// Writes a header and the given records, without a summary line. The old content is replaced, so
// the caller must pass all the records it wants to keep.
bool rewrite_report(const std::string &path, std::string_view settings, const std::vector<Record> &records,
                    std::string *error) {
    // The header carries the current version and record_json uses the current escapes, so records
    // read from a version 1 report are converted consistently.
    std::string text = header_json(settings) + "\n";
    for (const Record &r : records) text += record_json(r) + "\n";
    // A report that is a link is rewritten where the link leads (the link
    // stays); one that is no regular file (a device, a FIFO) is written in
    // place, never renamed over, as outputs are.
    std::string target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // realpath allocates the string with malloc, hence free as the deleter.
        std::unique_ptr<char, void (*)(void *)> real(::realpath(path.c_str(), nullptr), std::free);
        if (real) target = real.get();
    }
    // Refills st with the data of the target, whose type and mode are used below; after the lstat
    // above it may describe the link.
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        const Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd.valid() || !write_all(fd.get(), text)) {
            *error = "cannot write the report " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // The temporary file lies in the target's own directory because rename cannot cross file
    // systems; the process id keeps two running processes from sharing a name.
    const std::string tmp = target + ".tmp-" + std::to_string(getpid());
    // When a report exists, the new file starts out readable by its owner alone, so its content is
    // not exposed more widely than the old one before the mode is copied.
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, exists ? 0600 : 0666));
    if (!fd.valid()) {
        *error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // The rewritten report keeps the old one's mode.
    if (exists) (void)::fchmod(fd.get(), st.st_mode & 07777);
    // The data is forced to disk before the rename; otherwise a crash could leave the report's
    // name on a file whose content had not arrived.
    const bool ok = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    fd.reset();
    // rename swaps the new file in as one step, so a reader sees either the old report or the new
    // one. After a failure the old report is still in place and the temporary file is removed.
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        *error = "cannot write the report " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace quirecut::cli::batch
