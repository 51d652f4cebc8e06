// Output directory text, directory creation and output file names of the
// multi-file operations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pdf_builder.hpp"
#include "split_names.hpp"

using namespace quirecut;

namespace {

bool is_dir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(SplitNames, DirectoryTextAndNames) {
    struct Case {
        const char *dir;
        const char *first_name;
    } cases[] = {
        {"out", "out/page_001.pdf"},
        {"out/", "out/page_001.pdf"},
        {"out\\", "out/page_001.pdf"},
        {"out//", "out//page_001.pdf"},  // one trailing separator only
        {"/", "/page_001.pdf"},
        {"\\", "/page_001.pdf"},
        // Names come from the separator-rewritten text the directories are
        // made from, so they land in a/b.
        {"a\\b", "a/b/page_001.pdf"},
        {"a\\b\\", "a/b/page_001.pdf"},
        {"/tmp\\x/y", "/tmp/x/y/page_001.pdf"},
        // A leading backslash is part of the first name, never a separator.
        {"\\a", "\\a/page_001.pdf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(output_file_name(output_dir_text(c.dir), "page_", 3, 1), c.first_name) << c.dir;

    EXPECT_EQ(output_file_name("d", "page_", 3, 999), "d/page_999.pdf");
    EXPECT_EQ(output_file_name("d", "page_", 4, 1), "d/page_0001.pdf");
    EXPECT_EQ(output_file_name("d", "page_", 5, 10000), "d/page_10000.pdf");
    EXPECT_EQ(output_file_name("d", "split_", 3, 1000), "d/split_1000.pdf");
    EXPECT_EQ(output_file_name("d", "split_", 4, 12345), "d/split_12345.pdf");

    // Long texts are never cut.
    std::string long_dir(3000, 'd');
    EXPECT_EQ(output_file_name(output_dir_text(long_dir.c_str()), "page_", 5, 42), long_dir + "/page_00042.pdf");
}

TEST(SplitNames, MakeDirRecursive) {
    qtest::TempDir tmp;
    const std::string base = tmp.path().string();

    // Both separators divide directories.
    make_dir_recursive(output_dir_text((base + "/a\\b").c_str()));
    EXPECT_TRUE(is_dir(base + "/a"));
    EXPECT_TRUE(is_dir(base + "/a/b"));
    make_dir_recursive(output_dir_text((base + "/x/y/z/").c_str()));
    EXPECT_TRUE(is_dir(base + "/x/y/z"));
    make_dir_recursive(output_dir_text((base + "/x/y/z").c_str()));  // exists: no harm
    EXPECT_TRUE(is_dir(base + "/x/y/z"));
    make_dir_recursive("");

    // A path longer than 1279 characters is made whole, not cut short.
    std::string deep = base;
    for (int i = 0; i < 15; i++) deep += "/" + std::string(100, static_cast<char>('a' + i));
    ASSERT_GT(deep.size(), 1500u);
    make_dir_recursive(output_dir_text(deep.c_str()));
    EXPECT_TRUE(is_dir(deep));
    // A copy cut after 1023 characters would have made this stray directory.
    EXPECT_FALSE(is_dir(deep.substr(0, 1023)));
}

}  // namespace
