// The library's limits in one place: every bound on what a file may make the
// loader, the writers or the product do, with the value, what it bounds and
// why it is what it is. Hostile input must not crash, hang or allocate
// without bound; these are the numbers that make it so.
//
// Each limit is a hard bound, not a tuning knob: changing one changes what
// the library accepts or produces (the nine exports' outputs among them), so
// tests pin most of them. Sizes are in bytes unless said otherwise.
// Constants that only tune speed (first buffer sizes, when a table is
// presized) stay beside the code they tune; constants of the formats
// themselves (Deflate code lengths, LZW code widths) stay in their decoders.
//
// Relies on nothing but <cstddef> and <cstdint>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quirecut {

// ---------------------------------------------------------------------------
// Messages

// Size of the process-wide error text, terminating NUL included: a longer
// message (a long path in it) is cut at 1023 bytes. A fixed buffer, so that
// an error can be reported when memory has run out.
inline constexpr std::size_t error_capacity = 1024;

// ---------------------------------------------------------------------------
// Object numbers and generations

// Highest object number held in a table indexed by number: the consolidated
// object table and its index, cross-reference sections and streams, and the
// scan's lookup array for /Length references (numbers above it go to a
// sorted list there). 2^23 - 1, the limit PDF viewers have long imposed on
// object numbers; an int32_t per number keeps any such index below 32 MiB.
// Entries numbered higher are dropped at consolidation, and cross-reference
// data naming one is not used.
inline constexpr int64_t max_indexed_object = 8388607;

// Bound of the range check after consolidation: the load fails when the
// highest object number exceeds it or the file's length in bytes (an object
// needs at least a byte). One above max_indexed_object, so that in practice
// the file's length is what the check compares with.
inline constexpr int64_t max_object_number = max_indexed_object + 1;

// Highest generation number an object entry records: generations are five
// decimal digits in a cross-reference table and PDF caps them at 65535, so
// they fit the 16 bits the entry keeps for them.
inline constexpr int64_t max_generation = 65535;

// ---------------------------------------------------------------------------
// Trailers and cross-reference data

// "startxref" must start within the last 2048 bytes of the file. Writers put
// it in the last few dozen; the window also bounds the backward search.
inline constexpr int64_t startxref_window = 2048;

// A cross-reference stream's dictionary is searched for /XRef, /Root,
// /Encrypt and /Prev within 512 bytes of its header, which holds any such
// dictionary writers make, so the search does not run on through the
// stream's data.
inline constexpr int64_t xref_stream_window = 512;

// An encryption dictionary found among the objects of a damaged file (its
// trailers lost) is read when it closes within 4096 bytes of its "<<":
// the largest a writer makes, revision 6 with crypt filters and every
// string in hex, is under 1 KiB. The bound keeps the reading of many
// crafted candidates linear in the file size.
inline constexpr int64_t encrypt_dict_window = 4096;

// Cross-reference sections followed along /Prev in one walk, the first
// included. Incremental updates rarely number more than a handful; the cap
// also ends a /Prev chain that loops back into itself.
inline constexpr int max_xref_sections = 64;

// Cross-reference sections a scanned load reads for their free entries
// (the document library's record of the objects updates freed), the
// newest in the file first. Each is read whole, so the cap bounds the work
// a file of many small "trailer" keywords could ask for; a file updated
// this often is rare.
inline constexpr int max_scanned_xref_sections = 1024;

// Integers read from a cross-reference stream's /Index: 65536 pairs of
// first number and count, far more subsections than any writer makes, so a
// forged array cannot make the reader hold one integer per byte.
inline constexpr int64_t xref_max_index_pairs = 65536;

// Room a read of part of the file leaves past the end of what it parses
// (64 bytes): more than any look-ahead of the readers of a cross-reference
// section, an object header or "endstream", so that an item cut by the end
// of the part is read again over a longer one instead of being misread.
// The cross-reference chain and the quick count read their parts with it.
inline constexpr int64_t read_span_slack = 64;

// Widest field of a cross-reference stream's /W, in bytes: 8 bytes hold any
// int64_t offset, and wider fields could not be read without overflow.
inline constexpr int xref_max_field_width = 8;

// Most /Columns a cross-reference stream's PNG predictor may declare: rows of
// a cross-reference stream are a few bytes wide (the sum of /W), so a wider
// row is taken for damage rather than decoded.
inline constexpr int64_t xref_max_predictor_columns = 4096;

// ---------------------------------------------------------------------------
// Object streams

// Deflate decodes into one buffer of fixed capacity (back-references read the
// output), so an object stream's text is decoded by trying capacities: first
// ten times the compressed length plus objstm_capacity_slack, and at least
// objstm_min_capacity; each failed attempt quadruples it while the capacity
// just tried is at most objstm_last_retry_below, and never beyond
// objstm_decoder_limit. The sequence is part of what the loader accepts: a
// stream that fits no capacity tried is passed over.
inline constexpr uint64_t objstm_min_capacity = 262144;
inline constexpr uint64_t objstm_capacity_slack = 65536;
inline constexpr uint64_t objstm_last_retry_below = 0xfffffff;

// The largest destination capacity the Deflate decoder accepts (1 GiB). A
// larger capacity is refused before any input is read, so one stream cannot
// ask for more memory than that.
inline constexpr uint64_t inflate_max_capacity = 0x40000000;

// The largest capacity an object stream is decoded with: the decoder's.
inline constexpr uint64_t objstm_decoder_limit = inflate_max_capacity;

// Total expanded object-stream text one document may hold (1 GiB). A stream
// whose text would take the total beyond it is passed over like one that
// cannot be decoded, so a small file of highly compressible streams cannot
// make the library hold tens of GiB.
inline constexpr uint64_t objstm_max_total_expanded = uint64_t{1} << 30;

// ---------------------------------------------------------------------------
// Page tree

// References read from one /Kids array: one per page_kids_bytes_per_slot
// bytes of the node's object plus page_kids_min_slots. A reference ("1 0 R"
// and a separator) takes at least two bytes, so only an unusually dense array
// reaches the bound, and a node's child list stays proportional to the size
// of its object.
inline constexpr int64_t page_kids_min_slots = 4096;
inline constexpr int64_t page_kids_bytes_per_slot = 4;

// ---------------------------------------------------------------------------
// The product: objects, streams and content

// Deepest nesting of arrays and dictionaries the object parser follows. The
// parser recurses, so the bound keeps a file of "[[[[..." from exhausting the
// call stack; real objects nest a few levels.
inline constexpr int max_parse_depth = 256;

// References followed in a chain (one object naming another by reference
// only) before the product takes the value as null: real files chain one
// or two, and a loop of references ends.
inline constexpr int max_ref_chain = 16;

// Page tree levels climbed up /Parent from a page of a file read on demand
// to find its number; a deeper tree is read whole.
inline constexpr int on_demand_max_climb = 256;

// Page tree levels the quick count steps down from the root to the first
// page to confirm the tree holds one; a deeper tree is counted by the walk.
inline constexpr int quick_count_max_depth = 64;

// Subsections of a classic cross-reference table the quick count finds
// rows in by position; a table cut in more pieces is read whole.
inline constexpr int quick_count_max_subsections = 1024;

// The most bytes the quick count reads for one object it finds by a
// classic table's row (16 MiB): a catalog or a page tree node with a
// million kids is smaller; a larger one is read whole.
inline constexpr int64_t quick_count_max_object = int64_t{1} << 24;

// The most one stream may decode to, at any stage of its filter chain
// (256 MiB): a page's content or a form is far smaller, and a bomb of a few
// bytes cannot make the product allocate more.
inline constexpr uint64_t filter_max_stream_output = uint64_t{256} << 20;

// Bytes a DecodeBudget lets all the decoding it is shared by produce, unless
// its owner sets less (1 GiB).
inline constexpr uint64_t filter_default_budget = uint64_t{1} << 30;

// The longest filter chain decoded; longer chains are refused as
// unsupported. Writers use one or two filters.
inline constexpr int filter_max_chain = 8;

// The largest /Columns, /Colors and /BitsPerComponent product of a predictor
// row, in bytes (16 MiB); wider rows are refused as unsupported, so a forged
// row width cannot make the decoder allocate it.
inline constexpr uint64_t filter_max_predictor_row = uint64_t{1} << 24;

// The most operands a content stream's scan keeps for one operator; a
// resource operator with more marks its category wholly used (nothing is
// pruned that might be named). Operators take at most a dozen.
inline constexpr int content_max_operands = 64;

// The deepest nesting of arrays and dictionaries a content stream's scan
// follows; deeper content leaves the scan undecided, and the page keeps its
// resources.
inline constexpr int content_max_nesting = 256;

// Entries of an inline image's dictionary (between "BI" and "ID") the
// content scan reads; an image with more leaves the scan undecided, and the
// page keeps its resources. Real ones have a handful.
inline constexpr int content_max_inline_image_entries = 256;

// Widest and highest inline image whose data length is computed from its
// dimensions (without /L), in samples: rows then stay below 8e6 bytes and
// the length below 2^43, far from overflow. A larger image's length is not
// computed from them.
inline constexpr int64_t content_max_image_side = 1000000;

// Resource pruning, per page: forms drawing forms are followed at most
// prune_max_depth deep; at most prune_max_streams streams are decoded and
// prune_max_visits nested contents followed (a form reached along several
// paths is followed along each, since what its names resolve to depends on
// the resources of the path, so a lattice of forms drawing forms could
// otherwise take exponential time); all the filters together may produce
// prune_decode_budget bytes (512 MiB). A page beyond any of them keeps its
// resources as they are. The same bounds hold for the forms and tiling
// patterns of one output pruned together (FormPruner): those met once
// they are spent keep their resources.
inline constexpr int prune_max_depth = 32;
inline constexpr int prune_max_streams = 16384;
inline constexpr int prune_max_visits = 50000;
inline constexpr uint64_t prune_decode_budget = uint64_t{512} << 20;

// Document data (outlines, form fields, structure, name and number trees):
// walks go at most docdata_max_depth levels down an outline, field or
// structure tree and docdata_max_tree_depth levels down a name or number
// tree, and read at most docdata_max_entries items of one tree, so that a
// hostile file cannot make them run without bound.
inline constexpr int docdata_max_depth = 64;
inline constexpr int docdata_max_tree_depth = 32;
inline constexpr std::size_t docdata_max_entries = 1000000;

// Page label texts (quirecut_doc_page_labels): a roman numeral writes one M
// per thousand and a letter label repeats its letter once per 26, up to
// page_label_max_repeat times; a number that needs more is written in
// decimal. A prefix is cut to page_label_max_prefix_bytes of UTF-8 (at a
// character's start), so that labels stay small on every page of a large
// document.
inline constexpr int64_t page_label_max_repeat = 1000;
inline constexpr std::size_t page_label_max_prefix_bytes = 4096;

// Revisions 5 and 6 of the standard security handler use at most the first
// 127 bytes of the UTF-8 password (as PDF 2.0 prescribes).
inline constexpr std::size_t crypt_max_utf8_password = 127;

// ---------------------------------------------------------------------------
// Splitting into files

// Most worker threads one split call starts, whatever it asks for: beyond
// the machine's cores more threads only add memory (each holds an output
// being built).
inline constexpr int split_max_threads = 64;

// Longest output file name: most file systems take 255 bytes (NAME_MAX).
inline constexpr std::size_t split_max_name_bytes = 255;

// Widest zero padding a file name template may ask for ("%020d"); an
// int64_t page number has at most 19 digits.
inline constexpr int split_max_pad = 20;

// Steps spent matching one directory entry against a file name template
// when stale outputs are looked for; an entry not decided within them is
// kept, so that a template of many parts cannot make the match exponential.
inline constexpr int64_t split_name_match_budget = 100000;

// Pieces handed to one writev(2) when an output file is written: below every
// system's IOV_MAX (1024 on Linux, at least 16 by POSIX but 1024 in practice).
inline constexpr std::size_t write_max_iovecs = 512;

// A single output written to a file or a descriptor goes out through a
// buffer of this many bytes, written each time it fills: the output's size
// never stands in memory whole. 1 MiB is past the point where larger writes
// stop saving system-call time, and small enough that an output whose bytes
// fit (most of a split's files) is checked for free space with its exact
// size and written in one write, as an output built in memory is.
inline constexpr std::size_t output_buffer_bytes = std::size_t{1} << 20;

// Stream data of at least this many bytes is written from where it lies
// (the input's bytes, a compressed form), after what the buffer holds, in
// one writev(2), instead of being copied into the buffer.
inline constexpr std::size_t output_direct_bytes = std::size_t{64} << 10;

// Symbolic links followed from an output path to the file written: the
// kernel's own bound on one path lookup (MAXSYMLINKS is 40 on Linux), so a
// chain the kernel would refuse with ELOOP is refused here too, and a loop
// of links ends.
inline constexpr int output_max_symlinks = 40;

// ---------------------------------------------------------------------------
// Page selections and sizes typed by users (page_text.cpp, size_text.cpp)

// The longest page selection accepted, in pages (repeats counted): 2^24, far
// above any real document, so that "1-z,1-z,..." cannot ask for gigabytes.
inline constexpr int64_t selection_max_pages = int64_t{1} << 24;

// Exclusions ("x3") filter the pages selected so far; this bounds the total
// of those passes, so that thousands of exclusions over a large selection
// fail instead of running for minutes.
inline constexpr int64_t selection_max_exclusion_work = int64_t{1} << 28;

// Page numbers typed in a selection saturate at 2^40 while they are read:
// any larger value is past the last page of every document, and the
// saturation keeps the reading free of overflow.
inline constexpr int64_t selection_saturated_page = int64_t{1} << 40;

// The longest page selection or size text read, in bytes.
inline constexpr std::size_t selection_max_text_bytes = std::size_t{1} << 20;

// Page analysis (src/analysis/), per page: the decoded samples of all its
// images (64 Mi pixels: a letter page scanned at 600 dpi in colour is 34 Mi)
// and the bytes all its streams and image codecs may produce (512 MiB).
// An image past either budget is not judged, so the page counts as marked.
inline constexpr uint64_t analysis_max_page_pixels = uint64_t{64} << 20;
inline constexpr uint64_t analysis_max_page_bytes = uint64_t{512} << 20;
// The widest or highest image decoded for analysis, in samples.
inline constexpr int64_t analysis_max_image_side = 65536;
// Forms drawing forms (and patterns, appearance streams) followed at most
// this deep, and at most this many nested contents per page.
inline constexpr int analysis_max_depth = 24;
inline constexpr int analysis_max_visits = 4096;
// Saved graphics states (q) kept; deeper nesting reuses the innermost.
inline constexpr int analysis_max_saved_states = 256;
// Barcodes kept per page, and the longest text kept of each (bytes).
inline constexpr int analysis_max_barcodes = 64;
inline constexpr std::size_t analysis_max_barcode_text = 4096;
// Barcodes are looked for on every this-many-th row and column of an image.
inline constexpr int analysis_barcode_scan_density = 2;
// Percent of an ink cell's pixels dark for it to be taken as part of a
// barcode: bars and QR modules are about half dark in every cell they
// cover somewhere, lines of text seldom a third. Only the cells past it (and a
// margin around them) are scanned for symbols.
inline constexpr uint64_t analysis_barcode_cell_share = 40;
// When only the judgement is wanted, a decoder asks every this many rows
// whether the page's ink is already past the threshold.
inline constexpr int analysis_stop_check_rows = 64;

// Text extraction (src/analysis/page_text.cpp), per page: the bytes its
// content streams, forms and fonts' CMaps may decode to (64 MiB: images are
// not decoded, and the CMaps read from them are held in memory), and the
// longest text kept (16 MiB of UTF-8; the rest of the page is not read).
inline constexpr uint64_t text_max_page_bytes = uint64_t{64} << 20;
inline constexpr std::size_t text_max_page_text = std::size_t{16} << 20;
// Forms drawing forms followed at most this deep, at most this many
// contents per page; saved graphics states (q) kept; fonts read per page
// (a font past this shows nothing).
inline constexpr int text_max_depth = 24;
inline constexpr int text_max_visits = 4096;
inline constexpr int text_max_saved_states = 256;
inline constexpr int text_max_fonts = 1024;
// Entries read from one CMap (code space ranges, bfchar and bfrange
// entries, the strings of bfrange arrays) and from one font's /W array.
inline constexpr std::size_t text_max_cmap_entries = std::size_t{1} << 20;
// Code space ranges kept from one CMap: real ones have a few; every code
// of every string is tried against each.
inline constexpr std::size_t text_max_code_spaces = 256;
inline constexpr std::size_t text_max_width_entries = std::size_t{1} << 20;
// A text split matches its pattern line by line, and a line longer than
// this (bytes) is matched in pieces of this length: the regular
// expression engine recurses once or more per character it reads (some
// hundred bytes of stack each), so a piece stays within a thread's stack.
inline constexpr std::size_t text_max_match_line = 1024;

}  // namespace quirecut
