// The byte layout of the records of quirecut_doc.h on wasm32, as the
// JavaScript package (js/lib/core.js) reads and writes them in the
// module's memory. Compiled into the WebAssembly build only: a change of a
// record that moves a field fails the build here before it could make the
// package write options into the wrong place.
#include <cstddef>

#include "quirecut_doc.h"

static_assert(sizeof(void *) == 4 && sizeof(size_t) == 4, "wasm32 layout");

static_assert(sizeof(quirecut_open_options) == 20);
static_assert(offsetof(quirecut_open_options, password) == 4);
static_assert(offsetof(quirecut_open_options, force_scan) == 8);
static_assert(offsetof(quirecut_open_options, on_demand) == 12);
static_assert(offsetof(quirecut_open_options, strict) == 16);

static_assert(sizeof(quirecut_write_options) == 52);
static_assert(offsetof(quirecut_write_options, full) == 4);
static_assert(offsetof(quirecut_write_options, object_streams) == 8);
static_assert(offsetof(quirecut_write_options, document_data) == 12);
static_assert(offsetof(quirecut_write_options, name_template) == 16);
static_assert(offsetof(quirecut_write_options, overwrite) == 20);
static_assert(offsetof(quirecut_write_options, clean_stale) == 24);
static_assert(offsetof(quirecut_write_options, progress) == 28);
static_assert(offsetof(quirecut_write_options, progress_user) == 32);
static_assert(offsetof(quirecut_write_options, threads) == 36);
static_assert(offsetof(quirecut_write_options, earlier_split) == 40);
static_assert(offsetof(quirecut_write_options, outline) == 44);
static_assert(offsetof(quirecut_write_options, info_from) == 48);

static_assert(sizeof(quirecut_target) == 20);
static_assert(offsetof(quirecut_target, kind) == 0);
static_assert(offsetof(quirecut_target, data) == 12);
static_assert(offsetof(quirecut_target, size) == 16);

static_assert(sizeof(quirecut_file) == 40);
static_assert(offsetof(quirecut_file, name) == 0);
static_assert(offsetof(quirecut_file, data) == 8);
static_assert(offsetof(quirecut_file, size) == 16);
static_assert(offsetof(quirecut_file, first) == 24);
static_assert(offsetof(quirecut_file, last) == 28);
static_assert(offsetof(quirecut_file, pages) == 32);
static_assert(offsetof(quirecut_file, title) == 36);

static_assert(sizeof(quirecut_file_list) == 8);
static_assert(offsetof(quirecut_file_list, files) == 4);

static_assert(sizeof(quirecut_part) == 12);
static_assert(offsetof(quirecut_part, count) == 4);
static_assert(offsetof(quirecut_part, title) == 8);

static_assert(sizeof(quirecut_outline_item) == 12);
static_assert(offsetof(quirecut_outline_item, title) == 4);
static_assert(offsetof(quirecut_outline_item, page) == 8);
