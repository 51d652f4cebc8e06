// Free space on the file system an output goes to, checked before a write
// that the file system cannot hold: a split that would fill the disk fails
// at once with what it needs and what there is, instead of writing files
// until the disk is full.
//
// The free space is what an unprivileged writer may use (f_bavail blocks of
// f_frsize bytes, from statvfs); a test can replace its source.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "docapi/docapi.hpp"

namespace quirecut::docapi {

namespace {

bool statvfs_free(const std::string &path, uint64_t *bytes) {
    struct statvfs fs;
    // A file system of no blocks (/proc, /sys and their like) tells nothing
    // of the space a file takes there.
    if (::statvfs(path.c_str(), &fs) != 0 || fs.f_blocks == 0) return false;
    const uint64_t blocks = static_cast<uint64_t>(fs.f_bavail), unit = static_cast<uint64_t>(fs.f_frsize);
    *bytes = unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
    return true;
}

std::atomic<FreeSpaceSource> g_source{nullptr};

// Bytes for messages: whole megabytes (10^6 bytes) from one up, whatever
// the size, so that two figures compare at a glance; kilobytes or bytes
// below.
std::string megabytes(uint64_t bytes) {
    char buf[48];
    const double b = static_cast<double>(bytes);
    if (bytes >= 1000000) std::snprintf(buf, sizeof buf, "%.0f MB", std::round(b / 1e6));
    else if (bytes >= 1000) std::snprintf(buf, sizeof buf, "%.0f kB", std::round(b / 1e3));
    else std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    return buf;
}

}  // namespace

void set_free_space_source(FreeSpaceSource source) { g_source.store(source); }

std::string existing_ancestor(const std::string &dir) {
    std::string at = dir.empty() ? std::string(".") : dir;
    struct stat st;
    while (::stat(at.c_str(), &st) != 0) {
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        const size_t slash = at.find_last_of('/');
        if (slash == std::string::npos) return ".";
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    return at;
}

bool free_space(const std::string &dir, uint64_t *bytes) {
    const FreeSpaceSource source = g_source.load();
    const std::string where = existing_ancestor(dir);
    return source != nullptr ? source(where, bytes) : statvfs_free(where, bytes);
}

bool check_free_space(const std::string &dir, uint64_t need, const char *what, Error *err) {
    uint64_t free = 0;
    // A file system that does not tell is not refused.
    if (need == 0 || !free_space(dir, &free) || need <= free) return true;
    err->fail(Status::write_failed, "Not enough space: %s would write about %s, the file system of '%s' has %s free",
              what, megabytes(need).c_str(), dir.empty() ? "." : dir.c_str(), megabytes(free).c_str());
    err->sys_errno = ENOSPC;
    return false;
}

}  // namespace quirecut::docapi
