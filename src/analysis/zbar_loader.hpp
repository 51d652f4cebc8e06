// zbar, the barcode reader, loaded on first use (dlopen of libzbar.so.0):
// linking it would load X11, D-Bus and video libraries at every start of
// every program built on the document library, for the few calls that read
// barcodes. Relies on zbar.h for the types only.
#pragma once

#if __has_include(<zbar.h>)
#include <zbar.h>
#define QUIRECUT_HAVE_ZBAR 1
#endif

namespace quirecut::analysis {

#ifdef QUIRECUT_HAVE_ZBAR
// The zbar functions the analysis calls.
struct Zbar {
    decltype(&zbar::zbar_image_scanner_create) image_scanner_create;
    decltype(&zbar::zbar_image_scanner_destroy) image_scanner_destroy;
    decltype(&zbar::zbar_image_scanner_set_config) image_scanner_set_config;
    decltype(&zbar::zbar_image_create) image_create;
    decltype(&zbar::zbar_image_destroy) image_destroy;
    decltype(&zbar::zbar_image_set_format) image_set_format;
    decltype(&zbar::zbar_image_set_size) image_set_size;
    decltype(&zbar::zbar_image_set_data) image_set_data;
    decltype(&zbar::zbar_scan_image) scan_image;
    decltype(&zbar::zbar_image_first_symbol) image_first_symbol;
    decltype(&zbar::zbar_symbol_next) symbol_next;
    decltype(&zbar::zbar_symbol_get_data) symbol_get_data;
    decltype(&zbar::zbar_symbol_get_data_length) symbol_get_data_length;
    decltype(&zbar::zbar_symbol_get_type) symbol_get_type;
    decltype(&zbar::zbar_get_symbol_name) get_symbol_name;
};

// The loaded library's functions, or nullptr when libzbar.so.0 (Debian's
// libzbar0) is not installed or lacks one of them. Loaded once; safe from
// any thread.
const Zbar *zbar_library();
#else
struct Zbar;  // a build without zbar's header reads no barcodes
inline const Zbar *zbar_library() { return nullptr; }
#endif

}  // namespace quirecut::analysis
