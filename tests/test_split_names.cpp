// Output directory text, directory creation and output file names of the
// multi-file operations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pdf_builder.hpp"
#include "quirecut_doc.h"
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

// {title} file names through the document library: titles carry invisible
// format characters (a right-to-left override turning "fdp.exe" into what
// reads as "exe.pdf", zero-width spaces, tags) and leading '-' or '.'
// (an option to the next command, a hidden file); each part's title is
// written as its file name by "{title}.pdf" and by the outline default.
TEST(SplitNames, TitlesLoseFormatCharactersAndLeadingDashesAndDots) {
    struct Case {
        const char *title, *name;  // UTF-8; name without ".pdf"
    } cases[] = {
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"\u202Bembedded\u202C \u2067isolate\u2069 \u200Emarks\u200F \u061C", "embedded isolate marks "},
        {"zero\u200Bwidth\u200C\u200Djoin", "zerowidthjoin"},
        {"word\u2060joiner\u2062\u2064 bom\uFEFF soft\u00ADhyphen \u180Emongolian", "wordjoiner bom softhyphen mongolian"},
        {"anno\uFFF9tation\uFFFA\uFFFB", "annotation"},
        {"tag\U000E0001\U000E0041\U000E007F", "tag"},
        {"-rf", "rf"},
        {"--help", "help"},
        {".hidden", "hidden"},
        {"..", "untitled"},
        {"-.-.x", "x"},
        {"\u200B-x", "x"},  // a leading '-' behind an invisible character
        {"\u202E\u200B\u2066\uFEFF", "untitled"},
        {"---", "untitled"},
        {"a - b.c", "a - b.c"},
        {"line\u2028break\u0085next", "line_break_next"},
        {"R\u00e9sum\u00e9 \u05e2\u05d1\u05e8\u05d9\u05ea", "R\u00e9sum\u00e9 \u05e2\u05d1\u05e8\u05d9\u05ea"},
        {"x/y\tz", "x_y_z"},
    };
    const std::string pdf = qtest::simple_pdf(static_cast<int>(std::size(cases)));
    quirecut_doc *doc = quirecut_doc_new();
    ASSERT_EQ(quirecut_doc_open_memory(doc, pdf.data(), pdf.size(), "titles.pdf", nullptr), QUIRECUT_OK);
    std::vector<int32_t> pages(std::size(cases));
    std::vector<quirecut_part> parts(std::size(cases));
    for (size_t k = 0; k < std::size(cases); k++) {
        pages[k] = static_cast<int32_t>(k + 1);
        parts[k] = quirecut_part{&pages[k], 1, cases[k].title};
    }
    for (const char *tmpl : {"{title}.pdf", "{index}-{title}.pdf"}) {
        SCOPED_TRACE(tmpl);
        quirecut_write_options opts;
        quirecut_write_options_init(&opts);
        opts.name_template = tmpl;
        quirecut_file_list *list = nullptr;
        // Two titles give "untitled": numbered names only.
        const bool numbered = std::string(tmpl).find("{index}") != std::string::npos;
        const quirecut_status st = quirecut_doc_split_parts(doc, parts.data(), parts.size(), nullptr, &opts, &list);
        if (!numbered) {
            EXPECT_EQ(st, QUIRECUT_E_BAD_ARGUMENT);
            EXPECT_NE(std::string(quirecut_doc_error(doc)).find("to two files"), std::string::npos)
                << quirecut_doc_error(doc);
            quirecut_file_list_free(list);
            continue;
        }
        ASSERT_EQ(st, QUIRECUT_OK) << quirecut_doc_error(doc);
        ASSERT_EQ(list->count, std::size(cases));
        for (size_t k = 0; k < std::size(cases); k++) {
            const std::string index = std::to_string(k + 1);
            const std::string want = (index.size() < 2 ? "0" : "") + index + "-" + cases[k].name + ".pdf";
            EXPECT_EQ(list->files[k].name, want) << cases[k].title;
        }
        quirecut_file_list_free(list);
    }
    // Alone, each title is its file's whole name: never "-..." or ".".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        quirecut_write_options opts;
        quirecut_write_options_init(&opts);
        opts.name_template = "{title}";
        const int32_t page = 1;
        const quirecut_part part{&page, 1, c.title};
        quirecut_file_list *list = nullptr;
        ASSERT_EQ(quirecut_doc_split_parts(doc, &part, 1, nullptr, &opts, &list), QUIRECUT_OK) << quirecut_doc_error(doc);
        EXPECT_EQ(list->files[0].name, std::string(c.name));
        quirecut_file_list_free(list);
    }
    quirecut_doc_free(doc);
}

}  // namespace
