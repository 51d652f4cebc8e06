// Loads zbar on first use (see zbar_loader.hpp).
#include "analysis/zbar_loader.hpp"

#ifdef QUIRECUT_HAVE_ZBAR
#include <dlfcn.h>

namespace quirecut::analysis {

namespace {

// Fills one static table of function pointers from a shared library opened at run time.
// zbar_library runs load on its first call and keeps the result, a null one included, so a failed
// load is not tried again in the same process. load calls take for each entry and stops at the
// first name that is absent; callers therefore get a complete table or nullptr.
template <typename F>
bool take(void *lib, const char *name, F *fn) {
    *fn = reinterpret_cast<F>(::dlsym(lib, name));
    return *fn != nullptr;
}

const Zbar *load() {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving those of libraries loaded afterwards.
    void *lib = ::dlopen("libzbar.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static Zbar z;
    const bool ok = take(lib, "zbar_image_scanner_create", &z.image_scanner_create) &&
                    take(lib, "zbar_image_scanner_destroy", &z.image_scanner_destroy) &&
                    take(lib, "zbar_image_scanner_set_config", &z.image_scanner_set_config) &&
                    take(lib, "zbar_image_create", &z.image_create) &&
                    take(lib, "zbar_image_destroy", &z.image_destroy) &&
                    take(lib, "zbar_image_set_format", &z.image_set_format) &&
                    take(lib, "zbar_image_set_size", &z.image_set_size) &&
                    take(lib, "zbar_image_set_data", &z.image_set_data) &&
                    take(lib, "zbar_scan_image", &z.scan_image) &&
                    take(lib, "zbar_image_first_symbol", &z.image_first_symbol) &&
                    take(lib, "zbar_symbol_next", &z.symbol_next) &&
                    take(lib, "zbar_symbol_get_data", &z.symbol_get_data) &&
                    take(lib, "zbar_symbol_get_data_length", &z.symbol_get_data_length) &&
                    take(lib, "zbar_symbol_get_type", &z.symbol_get_type) &&
                    take(lib, "zbar_get_symbol_name", &z.get_symbol_name);
    // Entries already filled would point into the closed library, so the table is not handed out.
    if (!ok) {
        ::dlclose(lib);
        return nullptr;
    }
    return &z;  // the library stays loaded for the process's life
}

}  // namespace

const Zbar *zbar_library() {
    static const Zbar *const z = load();
    return z;
}

}  // namespace quirecut::analysis
#endif  // QUIRECUT_HAVE_ZBAR
