// The chain of cross-reference sections of a file, read from the offset
// after the last "startxref" in the last 2048 bytes back through /Prev:
// classic "xref" tables with their trailers (and the cross-reference stream
// a hybrid file's /XRefStm names), and cross-reference streams (/Type /XRef,
// /W, /Index, /Size, stored plain or FlateDecode with the PNG predictors).
// The newest in-use definition of each number wins. A free entry decides
// no definition (an object an update freed is still found, as the scan
// finds it), but it is noted: the numbers whose newest entry is free are
// listed apart (XrefTable::freed), with the cross-reference stream that a
// hybrid file's /XRefStm names read as part of its classic section.
//
// The reader works on the whole file in memory, or on a file read on
// demand: then a ByteWindow is asked for the bytes of each section before
// they are read, and a section is read again over a wider span whenever its
// reading came near the end of the bytes present, so that the outcome is
// the one the whole file gives.
//
// Also here: the small readers of dictionary values the chain needs, shared
// with the on-demand readers of single objects.
#pragma once

#include <cstdint>
#include <vector>

#include "load/phases.hpp"

namespace quirecut {

// Bytes of a file made present on request.
class ByteWindow {
public:
    // Makes [off, off + n) of the file, clamped to the file, present;
    // false when they cannot be read.
    virtual bool need(int64_t off, int64_t n) = 0;
    // The inflater tried first on a cross-reference stream's data, or null
    // for the library's own.
    virtual WholeInflater inflater() const { return nullptr; }

protected:
    ~ByteWindow() = default;
};

// What the sections' dictionaries say besides their entries.
struct ChainFacts {
    std::vector<int64_t> roots;  // per section, newest first: the number of its /Root reference, 0 without one
    bool encrypted = false;      // a section names /Encrypt

    // The catalog every section that names one names, or 0 when none does
    // or two differ.
    int64_t root() const {
        int64_t root = 0;
        for (int64_t r : roots) {
            if (r <= 0) continue;
            if (root != 0 && r != root) return 0;
            root = r;
        }
        return root;
    }
};

// Reads the chain of buf (the file, len bytes; with a window, only the
// bytes it made present are read) into *table and *facts (either may be
// left partly filled). False when there is no "startxref", or at the first
// section that cannot be read or that is visited twice.
bool read_xref_chain(const uint8_t *buf, int64_t len, ByteWindow *window, XrefTable *table, ChainFacts *facts);

// Whether "%%EOF" stands in the last startxref_window bytes of buf (the
// span where readers look for the end of a file): a file without it was
// cut short. With a file read on demand, those bytes must be present
// (read_xref_chain makes them so).
bool has_eof_marker(const uint8_t *buf, int64_t len);

// Reads the one section at x (a classic table with the cross-reference
// stream its /XRefStm names, or a cross-reference stream) into *table, as
// read_xref_chain reads each section of a chain, without following /Prev.
// False when it cannot be read.
bool read_xref_section(const uint8_t *buf, int64_t len, int64_t x, XrefTable *table);

// The definition of num in a table read by read_xref_chain, or null.
const XrefEntry *find_xref_entry(const XrefTable &table, int64_t num);

// A classic table row in its fixed layout at p: ten digits of offset, a
// space, five digits of generation, a space and 'n' or 'f' (the end of line
// after it, two bytes in a well-made table, is not examined). False, with
// nothing set, for a row laid out otherwise, which is then read token by
// token; the values are those that reading gives.
bool classic_row_at(const uint8_t *b, int64_t len, int64_t p, int64_t *off, int64_t *gen);

// The integers of the direct array whose "[" is at v into *out (at most
// max_items); false for anything else in it or an array not closed before
// close.
bool int_array(const uint8_t *b, int64_t len, int64_t v, int64_t close, size_t max_items, std::vector<int64_t> *out);
// Reverses the PNG predictors on rows of `columns` bytes each preceded by a
// filter-type byte (one byte per pixel); false on an unknown type.
bool undo_png(const std::vector<uint8_t> &in, int64_t columns, std::vector<uint8_t> *out);

// Readers of one dictionary whose "<<" is at open and whose ">>" is at
// close. dict_value: the start of the value of /key at the top level, or -1.
int64_t dict_value(const uint8_t *b, int64_t open, int64_t close, const char *key);
// A direct integer value at v (not followed by "G R"), or -1.
int64_t direct_int(const uint8_t *b, int64_t len, int64_t v, int64_t close);
// The number of the reference "N G R" at v, or -1.
int64_t ref_value(const uint8_t *b, int64_t v, int64_t close);
// Whether the name /name stands at v, ending at a boundary.
bool name_at(const uint8_t *b, int64_t v, int64_t close, const char *name);
// The stream's /Filter: 1 for FlateDecode (alone or as a one-element array),
// 0 for none, -1 for any other.
int flate_filter(const uint8_t *b, int64_t open, int64_t close);
// The first byte of the data of the stream whose dictionary's ">>" is at
// close: after "stream" and its end of line, read below lim; -1 when
// "stream" does not follow.
int64_t stream_data_at(const uint8_t *b, int64_t close, int64_t lim);
// The "obj" of the header "num gen obj" whose first digit is at x, checked
// with the scan's header reader (which reads the byte before x); -1 when
// there is none there.
int64_t header_obj_at(const uint8_t *b, int64_t len, int64_t x, int64_t *num, int32_t *gen);

}  // namespace quirecut
