// The version macros of both public headers: each agrees with the project's
// version (QUIRECUT_PROJECT_VERSION, from the top-level CMakeLists.txt), its
// parts and VERNUM agree with its text, and the document library reports the
// same version at run time.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "quirecut.h"
#include "quirecut_doc.h"

namespace {

std::string dotted(int major, int minor, int patch) {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d", major, minor, patch);
    return text;
}

// The parts are plain integer constants, usable in #if.
#if QUIRECUT_VERNUM != ((QUIRECUT_VERSION_MAJOR << 16) | (QUIRECUT_VERSION_MINOR << 8) | QUIRECUT_VERSION_PATCH)
#error "QUIRECUT_VERNUM does not match the version parts"
#endif
#if QUIRECUT_DOC_VERNUM != \
    ((QUIRECUT_DOC_VERSION_MAJOR << 16) | (QUIRECUT_DOC_VERSION_MINOR << 8) | QUIRECUT_DOC_VERSION_PATCH)
#error "QUIRECUT_DOC_VERNUM does not match the version parts"
#endif

TEST(Version, HeadersCarryTheProjectVersion) {
    EXPECT_STREQ(QUIRECUT_VERSION, QUIRECUT_PROJECT_VERSION);
    EXPECT_STREQ(QUIRECUT_DOC_VERSION, QUIRECUT_PROJECT_VERSION);
    EXPECT_EQ(dotted(QUIRECUT_VERSION_MAJOR, QUIRECUT_VERSION_MINOR, QUIRECUT_VERSION_PATCH), QUIRECUT_VERSION);
    EXPECT_EQ(dotted(QUIRECUT_DOC_VERSION_MAJOR, QUIRECUT_DOC_VERSION_MINOR, QUIRECUT_DOC_VERSION_PATCH),
              QUIRECUT_DOC_VERSION);
    // Each part fits its byte of VERNUM.
    for (int part : {QUIRECUT_VERSION_MINOR, QUIRECUT_VERSION_PATCH, QUIRECUT_DOC_VERSION_MINOR,
                     QUIRECUT_DOC_VERSION_PATCH}) {
        EXPECT_GE(part, 0);
        EXPECT_LE(part, 255);
    }
    EXPECT_STREQ(quirecut_doc_version(), QUIRECUT_DOC_VERSION);
}

}  // namespace
