// One walk over the file bytes that finds every keyword and name the load
// phases look for in the whole file (trailers, object scan, stream extents,
// object ends, object streams, consolidation, page tree), so that those
// phases read position lists instead of searching the file again and again.
//
// What is collected, each list in increasing offset order:
// - object headers: every "obj" that read_object_header accepts as the end of
//   "N G obj", with its number, header offset and generation (the bytes
//   inside stream data, strings and comments included, as the scan reads
//   them), and the count of "obj" words the table's size guess counts;
// - the keywords "endobj", "endstream", "trailer" and "startxref" at every
//   offset where find_kw would accept them (no word byte before or after);
// - the names /Root, /Encrypt, /ObjStm, /Catalog, /MediaBox, /CropBox,
//   /Rotate, /Resources and /Kids at every offset where find_name with the
//   whole file as limit would accept them.
// Every match is tested against the whole buffer, exactly as the searches
// test it, so a list holds the same positions whatever part of the file a
// search would have started from.
//
// The walk may be split into chunks run at once. Each match has one byte
// that the walk looks for (its anchor: the 'j' of "obj", the 'm' of
// "endstream", ...) and belongs to the chunk that holds that byte; its other
// bytes may lie in the neighbouring chunks, which every chunk reads, so a
// keyword across a chunk edge is found exactly once. The chunks' lists are
// joined in chunk order.
//
// Relies on lex.hpp's byte classes and on read_object_header of the scan.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quirecut {

// An object header as the scan reads it: "obj" at `at`, the object number's
// first digit at hdr_off.
struct ScannedHeader {
    int64_t at = 0;
    int64_t num = 0;
    int64_t hdr_off = 0;
    int32_t gen = 0;
};

struct KeywordIndex {
    std::vector<ScannedHeader> headers;
    // The "obj" words the object table's size guess counts (see
    // load_scan_objects).
    int64_t obj_words = 0;
    std::vector<int64_t> endobj, endstream, trailer, startxref;
    // Offsets of the '/' of names: /Root and /Encrypt for the trailers,
    // /ObjStm for object streams, /Catalog and the page attributes for the
    // page tree.
    std::vector<int64_t> root_names, encrypt_names, objstm_names, catalog_names;
    std::vector<int64_t> media_names, crop_names, rotate_names, resources_names, kids_names;
};

// Runs task(0) .. task(count - 1) and returns once all have returned; the
// tasks may run at once on other threads. Empty: one after another here.
using ChunkRunner = std::function<void(int32_t count, const std::function<void(int32_t)> &task)>;

// How the bytes are compared: the widest vectors the processor has, SSE2
// (x86-64) or byte by byte; all give the same lists (tests run each).
enum class ScanWidth { widest, sse2, bytes };

// Fills *index from buf[0..len). chunk_bytes: the size of the chunks the walk
// is split into (0 or len and above: one chunk); run runs the chunks.
// Returns false, with *index emptied, when memory runs out.
bool scan_keywords(const uint8_t *buf, int64_t len, int64_t chunk_bytes, const ChunkRunner &run,
                   KeywordIndex *index, ScanWidth width = ScanWidth::widest);

// The first position at or after p in a list made by scan_keywords, or -1.
int64_t next_position(const std::vector<int64_t> &list, int64_t p);

}  // namespace quirecut
