// quirecut batch: the report's JSON lines, the input enumeration and output
// placement called directly, and the built tool run over mixed directories
// (damaged, encrypted, non-PDF, hanging, crashing and memory-hungry inputs),
// killed midway and resumed, and interrupted by SIGTERM. Outputs are judged
// with qpdf; report lines are also read with Python's json module.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch_inputs.hpp"
#include "batch_report.hpp"
#include "batch_worker.hpp"
#include "crypt_fixtures.hpp"
#include "oracles.hpp"
#include "damaged_fixtures.hpp"
#include "pdf_builder.hpp"
#include "scan_fixtures.hpp"

namespace fs = std::filesystem;
namespace qb = quirecut::cli::batch;

namespace {

// ---------------------------------------------------------------------------
// Report lines

TEST(BatchReport, RecordsRoundTripThroughTheirJson) {
    qb::Record r;
    // The name mixes what JSON must escape (quote, backslash, tab, newline, 0x01) with valid two-
    // and four-byte UTF-8, bytes that cannot start a character, and a lead byte cut off by ".pdf".
    // The dashes also matter to the C++ literal: a hex escape swallows as many hex digits as
    // follow it, so a letter from a to f or a digit put there would change the byte.
    r.input = "in/odd \"name\"\\with\ttab\nnewline\x01\x7f-\xc3\xa9-\xf0\x9f\x98\x80-\xff\xfe-\xc3.pdf";
    r.status = "ok";
    r.code = "";
    r.message = "";
    r.pages = 1234;
    r.repaired = {"xref", "stream_length"};
    // The second name holds a valid three-byte character and then the bytes ed a0 80, which look
    // like UTF-8 but spell a surrogate, so they must travel as three escaped bytes. Its size is
    // 2^53, the point after which a double can no longer hold each whole number.
    r.files = {{"odd/page_001.pdf", 0}, {"odd/\xe2\x82\xac \xed\xa0\x80.pdf", 9007199254740992ull}};
    r.bytes = 9007199254740992ull;
    // 1.25 has an exact binary form, so the comparison after the trip through decimal text does
    // not depend on how many digits are printed beyond two.
    r.seconds = 1.25;
    const std::string line = qb::record_json(r);
    // The report is read line by line, so the raw newline in the input's name has to leave
    // record_json as an escape; a real one would cut the record in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    qb::Record back;
    ASSERT_TRUE(qb::parse_record(line, &back)) << line;
    EXPECT_EQ(back.input, r.input);
    EXPECT_EQ(back.status, r.status);
    EXPECT_EQ(back.pages, r.pages);
    EXPECT_EQ(back.repaired, r.repaired);
    // The leading and trailing commas pin the field's place between others as well as its
    // spelling.
    EXPECT_NE(line.find(",\"repaired\":[\"xref\",\"stream_length\"],"), std::string::npos) << line;
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[1].name, r.files[1].name);
    EXPECT_EQ(back.files[1].bytes, r.files[1].bytes);
    EXPECT_EQ(back.bytes, r.bytes);
    EXPECT_DOUBLE_EQ(back.seconds, 1.25);

    // A run killed while writing leaves a line cut short: no prefix of a
    // record is read as one.
    for (size_t n = 0; n < line.size(); n++) EXPECT_FALSE(qb::parse_record(line.substr(0, n), &back)) << n;
}

// A byte that is not UTF-8 is written as Python's surrogateescape writes it
// (\udcXX), so that names differing only in such bytes, or in such a byte
// and the character of the same value, stay apart for every JSON reader:
// Python's json and os.fsencode give back each name's bytes. A report of
// version 1 (such bytes as \u00XX) is still read as it meant them.
TEST(BatchReport, NamesThatAreNotUtf8RoundTripExactly) {
    const std::vector<std::string> names = {"caf\xe9.pdf", "caf\xe8.pdf", "caf\xc3\xa9.pdf", "\xff\xfe\x80.pdf",
                                            "\xed\xa0\x80-\xc3.pdf"};
    qtest::TempDir dir;
    const std::string path = dir.file("report.jsonl");
    std::string text = qb::header_json("split") + "\n";
    for (const std::string &n : names) {
        qb::Record r;
        r.input = "in/" + n;
        r.status = "ok";
        r.files = {{"out/" + n, 7}};
        text += qb::record_json(r) + "\n";
    }
    qtest::write_file(path, text);
    EXPECT_NE(text.find("\"in/caf\\udce9.pdf\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"in/caf\xc3\xa9.pdf\""), std::string::npos) << text;
    std::vector<qb::Record> records;
    std::string settings, error;
    ASSERT_TRUE(qb::read_report(path, &records, &settings, &error)) << error;
    // The header line is taken into settings and gives no record, so five names give five records,
    // in the order they were written.
    ASSERT_EQ(records.size(), names.size());
    for (size_t k = 0; k < names.size(); k++) {
        EXPECT_EQ(records[k].input, "in/" + names[k]);
        EXPECT_EQ(records[k].files.at(0).name, "out/" + names[k]);
    }
    // Python's reading: each name's bytes, in hex, one a line.
    std::string out;
    // Python opens the file as strict UTF-8, so a stray byte left raw in the report would stop the
    // script with an error and a nonzero status. The header has no 'input' key and is passed over.
    // Hex output keeps the odd bytes clear of any decoding on the way back.
    ASSERT_EQ(qtest::run_command("/usr/bin/python3 -c " +
                                     qtest::shell_quote("import json,os,sys\n"
                                                        "for l in open(sys.argv[1],encoding='utf-8'):\n"
                                                        "  o=json.loads(l)\n"
                                                        "  if 'input' in o: print(os.fsencode(o['input']).hex(),"
                                                        " os.fsencode(o['files'][0]['name']).hex())\n") +
                                     " " + qtest::shell_quote(path),
                                 &out),
              0)
        << out;
    std::string want;
    // The loop variable has to be unsigned char. As a signed char, byte e9 would become a negative
    // int, print as ffffffe9 and be cut by the three-byte buffer to "ff".
    auto hex = [](const std::string &b) {
        std::string h;
        char buf[3];
        for (unsigned char c : b) std::snprintf(buf, sizeof buf, "%02x", c), h += buf;
        return h;
    };
    // The layout copies the script's print: the two hex strings parted by one space, then a
    // newline.
    for (const std::string &n : names) want += hex("in/" + n) + " " + hex("out/" + n) + "\n";
    EXPECT_EQ(out, want);

    // Version 1.
    qtest::write_file(path, "{\"batch\":{\"version\":1,\"settings\":\"split --name=\\u00e9\"}}\n"
                            "{\"input\":\"caf\\u00e9.pdf\",\"status\":\"ok\",\"files\":[]}\n");
    ASSERT_TRUE(qb::read_report(path, &records, &settings, &error)) << error;
    // The vector still held the five records of the first reading, so a size of 1 also shows that
    // read_report replaces what it is given instead of adding to it.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].input, "caf\xe9.pdf");
    EXPECT_EQ(settings, "split --name=\xe9");
    qb::Record r;
    ASSERT_TRUE(qb::parse_record("{\"input\":\"caf\\u00e9\",\"status\":\"ok\",\"files\":[]}", &r));
    EXPECT_EQ(r.input, "caf\xc3\xa9");
}

// Each rejected line is wrong in one way, so a reader that grew more lenient would show which rule
// it lost. The line with 1e999 is a full record but for a number beyond a double's range. In the
// second nested line the required keys are all present, so its depth under an unknown key is what
// refuses it; shallow values under an unknown key are accepted further down.
TEST(BatchReport, OnlyRecordsAreRead) {
    qb::Record r;
    const char *not_records[] = {
        "",
        "{}",
        "{\"summary\":{\"inputs\":3}}",
        "{\"batch\":{\"version\":1,\"settings\":\"split\"}}",
        "{\"input\":\"a.pdf\",\"status\":\"ok\"}",                        // no files
        "{\"input\":\"a.pdf\",\"status\":\"ok\",\"files\":[{\"name\":\"x\"}]}",  // a file without bytes
        "{\"input\":\"a.pdf\",\"status\":\"ok\",\"files\":[]} trailing",
        "{\"input\":\"a\\q.pdf\",\"status\":\"ok\",\"files\":[]}",         // bad escape
        "{\"input\":\"\\ud800\",\"status\":\"ok\",\"files\":[]}",          // lone surrogate
        "{\"input\":\"\\udc7f\",\"status\":\"ok\",\"files\":[]}",          // not an escaped byte
        "{\"input\":\"a.pdf\",\"status\":\"ok\",\"files\":[],\"pages\":1e999}",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]",
        "{\"input\":\"a.pdf\",\"status\":\"ok\",\"files\":[],\"x\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
        "not json",
    };
    for (const char *line : not_records) EXPECT_FALSE(qb::parse_record(line, &r)) << line;
    // Unknown keys are passed over whatever their value holds, here an object with an array of a
    // number, a literal, a null and escapes, including a surrogate pair. That lets a report carry
    // fields this reader does not know.
    ASSERT_TRUE(qb::parse_record("{\"input\":\"a.pdf\",\"status\":\"failed\",\"code\":\"damaged\",\"files\":[],"
                                 "\"extra\":{\"k\":[1,true,null,\"\\u00e9\\ud83d\\ude00\"]}}",
                                 &r));
    EXPECT_EQ(r.code, "damaged");
    // A line without a page count reads as -1, which a reader can tell from a recorded 0.
    EXPECT_EQ(r.pages, -1);
    EXPECT_TRUE(r.repaired.empty());  // a report of an earlier version
    // An empty list of repairs is written as [] and not left out, so readers of new reports can
    // count on the key.
    EXPECT_NE(qb::record_json(qb::Record{}).find(",\"pages\":0,\"repaired\":[],"), std::string::npos);
}

TEST(BatchReport, ReadKeepsTheLastRecordOfEachInput) {
    qtest::TempDir dir;
    const std::string path = dir.file("report.jsonl");
    // The text holds what a resumed and then killed run can leave: a second record for a.pdf, a
    // summary in the middle, and a last line that ends inside a file's name.
    qtest::write_file(path,
                      "{\"batch\":{\"version\":1,\"settings\":\"split --every=1\"}}\n"
                      "{\"input\":\"a.pdf\",\"status\":\"failed\",\"code\":\"timeout\",\"files\":[]}\n"
                      "{\"input\":\"b.pdf\",\"status\":\"ok\",\"files\":[{\"name\":\"b/p.pdf\",\"bytes\":7}]}\n"
                      "{\"input\":\"a.pdf\",\"status\":\"ok\",\"files\":[]}\n"
                      "{\"summary\":{\"inputs\":2}}\n"
                      "{\"input\":\"c.pdf\",\"status\":\"ok\",\"files\":[{\"na");
    std::vector<qb::Record> records;
    std::string settings, error;
    ASSERT_TRUE(qb::read_report(path, &records, &settings, &error)) << error;
    EXPECT_EQ(settings, "split --every=1");
    // Two inputs remain. The later "ok" for a.pdf replaces its "failed" but keeps the earlier
    // place, so a.pdf still comes before b.pdf. The cut line of c.pdf is dropped without making
    // the reading fail, which means a resumed run sees c.pdf as not done.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].input, "a.pdf");
    EXPECT_EQ(records[0].status, "ok");
    EXPECT_EQ(records[1].input, "b.pdf");
    ASSERT_EQ(records[1].files.size(), 1u);
    EXPECT_EQ(records[1].files[0].bytes, 7u);

    // A report that does not exist counts as an empty one, not as an error, and the records of the
    // previous reading are cleared.
    ASSERT_TRUE(qb::read_report(dir.file("absent.jsonl"), &records, &settings, &error));
    EXPECT_TRUE(records.empty());
}

TEST(BatchWorker, ResultsDecodeOnlyWhole) {
    // The fields are given values that differ from one another, so two of them swapped in encoding
    // or decoding would show.
    qb::WorkResult w;
    w.status = 5;
    w.code = "damaged";
    w.message = "no catalog";
    w.pages = 12;
    w.files = {{"page_01.pdf", 100}, {"page_02.pdf", 200}};
    w.repaired = {"truncated", "catalog"};
    const std::string bytes = qb::encode_result(w);
    qb::WorkResult back;
    ASSERT_TRUE(qb::decode_result(bytes, &back));
    EXPECT_EQ(back.status, 5);
    EXPECT_EQ(back.message, "no catalog");
    EXPECT_EQ(back.pages, 12);
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[1].name, "page_02.pdf");
    EXPECT_EQ(back.files[1].bytes, 200u);
    EXPECT_EQ(back.repaired, w.repaired);
    // A worker can die while writing, so each shorter prefix has to be refused, and not filled up
    // with defaults. The line after it adds one byte too many: the decoder must use up exactly
    // what it is given.
    for (size_t n = 0; n < bytes.size(); n++) EXPECT_FALSE(qb::decode_result(bytes.substr(0, n), &back)) << n;
    EXPECT_FALSE(qb::decode_result(bytes + "x", &back));
}

TEST(BatchWorker, JobsAndFramesDecodeOnlyWhole) {
    // place.name and place.file differ on purpose: name is the pattern handed to the library,
    // where %d is replaced, and file is the plain file name. Both have to cross to the worker
    // unmixed.
    qb::Job job;
    job.input = "in/a b.pdf";
    job.place.dir = "a";
    job.place.name = "x_%d.pdf";
    job.place.file = "x.pdf";
    job.staging = "out/.quirecut-batch/1-2";
    const std::string bytes = qb::encode_job(job);
    qb::Job back;
    ASSERT_TRUE(qb::decode_job(bytes, &back));
    EXPECT_EQ(back.input, job.input);
    EXPECT_EQ(back.place.dir, job.place.dir);
    EXPECT_EQ(back.place.name, job.place.name);
    EXPECT_EQ(back.place.file, job.place.file);
    EXPECT_EQ(back.staging, job.staging);
    for (size_t n = 0; n < bytes.size(); n++) EXPECT_FALSE(qb::decode_job(bytes.substr(0, n), &back)) << n;
    // A result is not a job.
    EXPECT_FALSE(qb::decode_job(qb::encode_result(qb::WorkResult{}), &back));

    // Two frames arriving in pieces come out whole, in order.
    const std::string stream = qb::frame("first") + qb::frame("") + qb::frame(bytes);
    std::string buffer, payload;
    std::vector<std::string> got;
    // Adding one byte at a time stops at each possible place inside a frame. take_frame has to
    // return false there and leave the buffer as it is until the rest arrives.
    for (char c : stream) {
        buffer += c;
        while (qb::take_frame(&buffer, &payload)) got.push_back(payload);
    }
    // The empty payload counts as a frame of its own: take_frame reports it by returning true, not
    // by the payload's length. An empty buffer at the end shows that the three frames account for
    // each byte of the stream.
    EXPECT_EQ(got, (std::vector<std::string>{"first", "", bytes}));
    EXPECT_TRUE(buffer.empty());
}

// ---------------------------------------------------------------------------
// Inputs and placement

TEST(BatchInputs, PlacesOutputs) {
    // dir and name are what place_outputs should give: the filled-in template cut at its last
    // slash, so "{relpath}.pdf" with a/b/c becomes a/b/c.pdf, then a/b and c.pdf. A template
    // ending in a slash gives an empty name and leaves naming to the library. "part_%02d.pdf" has
    // no placeholder for the input, so the input's relpath becomes the folder and inputs do not
    // collide. {first} and {last} are not known yet and pass through unchanged.
    struct Case {
        const char *tmpl, *relpath, *dir, *name;
    } cases[] = {
        {"{relpath}/", "a/b/c", "a/b/c", ""},
        {"{relpath}.pdf", "a/b/c", "a/b", "c.pdf"},
        {"{relpath}.pdf", "top", "", "top.pdf"},
        {"part_%02d.pdf", "a/b", "a/b", "part_%02d.pdf"},
        {"{reldir}/{stem}-%d.pdf", "x/y/z", "x/y", "z-%d.pdf"},
        {"{reldir}/{stem}-%d.pdf", "z", "", "z-%d.pdf"},
        {"flat/{stem}_{first}-{last}.pdf", "q/r", "flat", "r_{first}-{last}.pdf"},
        // '%' in a file name reaches the library doubled.
        {"{relpath}_%d.pdf", "d/100%", "d", "100%%_%d.pdf"},
        {"{relpath}/{stem}.pdf", "50%/off", "50%/off", "off.pdf"},
        {"out//{relpath}/./", "s/t", "out/s/t", ""},
    };
    // Doubling '%' applies to the file name and not to the folder: 50%/off keeps its single sign
    // in dir, while 100% becomes 100%% in name, where the library would otherwise read "%_" as the
    // start of a page number.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tmpl) + " " + c.relpath);
        qb::Input in;
        in.relpath = c.relpath;
        qb::Placement p;
        std::string error;
        ASSERT_TRUE(qb::place_outputs(c.tmpl, in, &p, &error)) << error;
        EXPECT_EQ(p.dir, c.dir);
        EXPECT_EQ(p.name, c.name);
        std::string file;  // the name with each doubled '%' single again
        // From "100%%_%d.pdf" the loop copies "100%", skips the second sign and goes on to
        // "_%d.pdf". The lone '%' of %d has no second sign after it and is kept, so file is
        // "100%_%d.pdf".
        for (const char *q = c.name; *q != '\0'; q++) {
            file.push_back(*q);
            if (q[0] == '%' && q[1] == '%') q++;
        }
        EXPECT_EQ(p.file, file);
    }
    // These would lead out of the output root: an absolute path, a leading "..", and
    // "a/../../x.pdf", which climbs above the root only after the relpath has been filled in. The
    // check thus has to look at the finished path.
    for (const char *bad : {"/abs/{relpath}.pdf", "../{relpath}.pdf", "{relpath}/../../x.pdf"}) {
        qb::Input in;
        in.relpath = "a";
        qb::Placement p;
        std::string error;
        EXPECT_FALSE(qb::place_outputs(bad, in, &p, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(BatchInputs, NamedPathsMirrorTheirTree) {
    // The result becomes a path below the output root, so nothing in it may climb or start at "/":
    // a leading slash and "./" go, and ".." turns into "__". One .pdf ending is removed in either
    // case of letters, so x.pdf.pdf gives x.pdf. A file named just ".pdf" keeps its name, as
    // nothing would be left.
    const std::pair<const char *, const char *> cases[] = {
        {"a.pdf", "a"},         {"dir/sub/b.PDF", "dir/sub/b"}, {"./c.pdf", "c"},
        {"/srv/x/y.pdf", "srv/x/y"}, {"../up/z.pdf", "__/up/z"}, {"noext", "noext"},
        {"x.pdf.pdf", "x.pdf"}, {".pdf", ".pdf"},
    };
    for (const auto &[path, rel] : cases) EXPECT_EQ(qb::relpath_of_named(path), rel) << path;
}

TEST(BatchInputs, WalksDirectoriesListsAndFlagsCollisions) {
    qtest::TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "sub" / "deep");
    // The output root of this test lies inside the input directory, as when a batch writes into
    // the folder it reads. Its old/x.pdf must not come back as an input.
    fs::create_directories(in / "out" / "old");
    for (const char *f : {"b.pdf", "A.PDF", "sub/c.pdf", "sub/deep/d.Pdf", "sub/notes.txt", "out/old/x.pdf"})
        qtest::write_file((in / f).string(), "%PDF-1.4\n");
    // The link points back at its own ancestor; a walk that followed it would find the same files
    // again under longer and longer names.
    fs::create_directory_symlink(in, in / "sub" / "loop");  // not followed
    const std::string list = dir.file("list.txt");
    // A blank line, a CRLF line, a path given again and one whose
    // relpath is the same as a file found in the directory walk.
    qtest::write_file(list, (in / "b.pdf").string() + "\n\n" + (in / "b.pdf").string() + "\r\nsub/c.pdf\n");
    std::vector<qb::Input> inputs;
    std::string error;
    // Both "." and the list's "sub/c.pdf" are relative to the working directory, so the test moves
    // there. The old directory is restored before the ASSERT on the result, because a failing
    // ASSERT leaves the function at once and would strand the tests that follow.
    const std::string cwd = fs::current_path().string();
    fs::current_path(in);
    const bool ok = qb::collect_inputs({".", "@" + list}, (in / "out").string(), &inputs, &error);
    fs::current_path(cwd);
    ASSERT_TRUE(ok) << error;
    std::vector<std::pair<std::string, std::string>> got;
    for (const qb::Input &i : inputs) got.emplace_back(i.relpath, i.problem_code);
    // The list names b.pdf by its absolute path, so its relpath is that whole path without the
    // leading slash and differs from the walk's plain "b".
    const std::string abs_b = qb::relpath_of_named((in / "b.pdf").string());
    // The walk comes out sorted by bytes, hence "A" before "b", without notes.txt and the out
    // folder. b.pdf appears twice because its two spellings give two output places; its repeat on
    // the CRLF line is the same path again and is dropped silently. sub/c.pdf is spelled
    // differently from the walk's path but would write to the same place, so it is kept and marked
    // "duplicate".
    const std::vector<std::pair<std::string, std::string>> want = {
        {"A", ""}, {"b", ""}, {"sub/c", ""}, {"sub/deep/d", ""}, {abs_b, ""}, {"sub/c", "duplicate"}};
    EXPECT_EQ(got, want);

    // A list that cannot be read fails the whole collection, where a bad single input is marked
    // and the others go on.
    EXPECT_FALSE(qb::collect_inputs({"@" + dir.file("missing.txt")}, "", &inputs, &error));
    EXPECT_NE(error.find("missing.txt"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The tool

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Starts the tool with args and extra environment entries; its standard
// output and error go to files in dir.
pid_t start_tool(const std::vector<std::string> &args, const std::vector<std::string> &env,
                 const std::string &out_file, const std::string &err_file, const std::string &in_file = "/dev/null") {
    // The caller gets the pid at once and must reap it with wait_status. Tests use the gap to
    // watch the report, look into /proc or send signals.
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = open(in_file.c_str(), O_RDONLY);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        // putenv stores the pointer itself and makes no copy. That works here because the strings
        // live in the child's own memory until execv replaces it, and the parent's environment is
        // not touched.
        for (const std::string &kv : env) putenv(const_cast<char *>(kv.c_str()));
        std::vector<char *> argv;
        std::string tool = QUIRECUT_TOOL;
        argv.push_back(tool.data());
        // execv wants pointers to writable characters and a null pointer at the end. The pointers
        // lead into this copy, so it must neither change nor go out of scope before the call.
        std::vector<std::string> copy = args;
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and the output buffers
        // copied from the test process, which exit would run and flush a second time. 127 is the
        // shell's status for a command that could not be started, and no test here expects it.
        _exit(127);
    }
    return pid;
}

// Death by a signal and an exit with the matching number look alike here: SIGTERM is 15, so both
// give 143. Tests of interrupted runs accept either way of ending.
int wait_status(pid_t pid) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// Blocks until the tool ends. The two output files have fixed names in dir and are truncated by
// the next run, so their text is copied into the result before returning.
ToolRun run_tool(const qtest::TempDir &dir, const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    const std::string o = dir.file("tool.out"), e = dir.file("tool.err");
    ToolRun r;
    r.status = wait_status(start_tool(args, env, o, e));
    r.out = qtest::read_file(o);
    r.err = qtest::read_file(e);
    return r;
}

// Gives the settings string exactly as the header holds it, so that a test can write an edited
// report that --resume still takes for the same batch.
std::string settings_of(const std::string &report) {
    std::vector<qb::Record> records;
    std::string settings, error;
    EXPECT_TRUE(qb::read_report(report, &records, &settings, &error)) << error;
    return settings;
}

// Uses the tool's own reader, so an input with several lines shows up once with its last record,
// and a line still being written is ignored. EXPECT is used because ASSERT can only appear in
// functions returning void.
std::vector<qb::Record> report_records(const std::string &path) {
    std::vector<qb::Record> records;
    std::string settings, error;
    EXPECT_TRUE(qb::read_report(path, &records, &settings, &error)) << error;
    return records;
}

// Every line of the report is JSON to Python's reader, and the last one is
// the summary; returns Python's reading of the summary, "key=value ...".
std::string python_summary(const std::string &report) {
    // Reads the report independently of the tool's own parser. The script demands the header first
    // and the summary last, the full set of keys in each record, and bytes equal to the sum of the
    // file sizes; a failed assert ends Python with a nonzero status, and its output is shown by
    // the EXPECT below.
    std::string out;
    const std::string script =
        "import json,sys\n"
        "lines=open(sys.argv[1],encoding='utf-8').read().splitlines()\n"
        "objs=[json.loads(l) for l in lines]\n"
        "assert 'batch' in objs[0], objs[0]\n"
        "s=objs[-1]['summary']\n"
        "recs=[o for o in objs if 'input' in o]\n"
        "assert all(set(r)>= {'input','status','code','message','pages','files','bytes','seconds'} for r in recs)\n"
        "assert all(r['bytes']==sum(f['bytes'] for f in r['files']) for r in recs)\n"
        "print(' '.join('%s=%s'%(k,s[k]) for k in ('inputs','ok','failed','skipped','interrupted')))\n";
    const int rc = qtest::run_command("/usr/bin/python3 -c " + qtest::shell_quote(script) + " " +
                                          qtest::shell_quote(report),
                                      &out);
    EXPECT_EQ(rc, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // The trailing newline is gone by now, so callers can compare the line as one string, such as
    // "inputs=25 ok=0 failed=0 skipped=25 interrupted=False".
    return out;
}

// Every regular file below root, by relative path, with its bytes; the
// staging area is left out.
std::map<std::string, std::string> tree(const fs::path &root) {
    std::map<std::string, std::string> files;
    // A root that was not created gives an empty map, so tests can ask for the outputs of a run
    // that wrote none.
    if (!fs::exists(root)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".quirecut-batch") {
            // The flag must be set before the loop advances: the increment is what steps into the
            // directory, and skipping the entry alone would still list the files in it.
            it.disable_recursion_pending();
            continue;
        }
        // This check follows links, so a link to a regular file is listed with the bytes of its
        // target. A test that has to tell a link from a file looks at symlink_status itself.
        if (it->is_regular_file())
            files[it->path().lexically_relative(root).string()] = qtest::read_file(it->path().string());
    }
    return files;
}

std::vector<std::string> staging_leftovers(const fs::path &root) {
    std::vector<std::string> left;
    std::error_code ec;
    // With an error_code, a staging directory that does not exist gives an empty loop instead of
    // an exception, and so counts as clean. The lock file may stay behind; anything else is
    // reported by name.
    for (const auto &e : fs::directory_iterator(root / ".quirecut-batch", ec))
        if (e.path().filename() != "lock") left.push_back(e.path().filename().string());
    return left;
}

int show_npages(const std::string &path) {
    std::string out;
    // -1 matches no page count, so a file that is missing or that qpdf cannot read fails the
    // caller's comparison.
    if (qtest::run_command("qpdf --show-npages " + qtest::shell_quote(path), &out) != 0) return -1;
    return std::atoi(out.c_str());
}

// A directory of good inputs of different shapes: plain, nested page
// trees, rewritten with object streams by qpdf.
void write_good_inputs(const fs::path &in, int count) {
    fs::create_directories(in / "sub" / "deeper");
    for (int i = 0; i < count; i++) {
        // The folder goes by i % 3 and the page count by i % 5 or i % 7, so a run is repeatable.
        // With a count of 7, good0, good3 and good6 land at the top, good1 and good4 in sub, good2
        // and good5 in sub/deeper; good3 is a page tree of 2 + 3 = 5 pages.
        const std::string sub = i % 3 == 0 ? "" : i % 3 == 1 ? "sub/" : "sub/deeper/";
        const std::string name = (in / (sub + "good" + std::to_string(i) + ".pdf")).string();
        qtest::write_file(name, i % 2 == 0 ? qtest::simple_pdf(1 + i % 5) : qtest::tree_pdf(2 + i % 7));
    }
}

// Holds the paths a tool test works with. gtest builds a new object for each test, so each has its
// own temporary directory and no outputs or reports pass from one to the next.
class BatchTool : public ::testing::Test {
protected:
    void SetUp() override { QC_NEED_TOOL("qpdf"); }
    // dir has to stay the first member: members are initialised in the order they are declared,
    // and the three below are built from it. The paths are only named here; tests create in
    // themselves, and several check that out was not created.
    qtest::TempDir dir;
    fs::path in = dir.path() / "in";
    fs::path out = dir.path() / "out";
    std::string report = dir.file("report.jsonl");
};

TEST_F(BatchTool, BadInputsFailAloneWithTheirReasons) {
    write_good_inputs(in, 7);
    // A catalog whose page tree is missing.
    qtest::PdfBuilder damaged;
    // Object 9 is never written, so the file has a valid header, xref and trailer and fails only
    // when the pages are looked for.
    damaged.obj(1, "<< /Type /Catalog /Pages 9 0 R >>");
    damaged.xref_trailer("/Root 1 0 R");
    fs::create_directories(in / "bad");
    qtest::write_file((in / "bad" / "damaged.pdf").string(), damaged.str());
    qtest::write_file((in / "bad" / "notpdf.pdf").string(), "GIF89a this is an image, not a document\n");
    qtest::write_file((in / "bad" / "plain.pdf").string(), qtest::simple_pdf(3));
    // Damaged but readable: split, and reported as repaired.
    qtest::write_file((in / "repaired.pdf").string(), qtest::damaged_pdf(qtest::Damage::stream_length));
    // qpdf needs an unencrypted source, so plain.pdf is written, encrypted under another name and
    // removed below. Left in place, it would be one more input and upset the counts.
    ASSERT_EQ(qtest::run_command("qpdf --encrypt user owner 256 -- " + qtest::shell_quote((in / "bad/plain.pdf").string()) +
                                 " " + qtest::shell_quote((in / "bad/encrypted.pdf").string())),
              0);
    fs::remove(in / "bad" / "plain.pdf");
    // These three are sound PDFs. They fail because the hook variable given to the tool names
    // them, so the outcome depends on the worker's behaviour and not on the file.
    for (const char *f : {"hang.pdf", "crash.pdf", "hog.pdf"})
        qtest::write_file((in / "bad" / f).string(), qtest::simple_pdf(2));

    // The two-second timeout is what ends hang.pdf. With three workers, a hanging or crashing one
    // has others beside it whose inputs must still succeed.
    std::vector<std::string> args = {"batch", "split", "--out", out.string(), "--report", report, "-j", "3",
                                     "--timeout", "2", in.string()};
    // The insertion point is one before the end, which keeps the input directory as the last
    // argument.
    if (quirecut::cli::batch::memory_limit_supported()) args.insert(args.end() - 1, {"--memory-limit", "256M"});
    const ToolRun r = run_tool(dir, args, {"QUIRECUT_BATCH_TEST_HOOK=hang:hang.pdf,crash:crash.pdf,alloc:hog.pdf"});
    EXPECT_EQ(r.status, 1) << r.err;

    // An encrypted input needs its password; a library without decryption
    // refuses it as unsupported.
    std::map<std::string, std::string> want_codes = {
        {"bad/damaged", "damaged"}, {"bad/notpdf", "not_pdf"},   {"bad/encrypted", "password_required|unsupported"},
        {"bad/hang", "timeout"},    {"bad/crash", "crashed"},
    };
    // Where no limit can be set, the hog's allocation is not expected to fail. The map then lacks
    // the entry, and the totals at the end count the input as done.
    if (quirecut::cli::batch::memory_limit_supported()) want_codes["bad/hog"] = "no_memory";
    const std::vector<qb::Record> records = report_records(report);
    // Seven good inputs, six in bad (damaged, notpdf, encrypted, hang, crash, hog) and
    // repaired.pdf: 14 in all, one record each whatever became of them.
    EXPECT_EQ(records.size(), 7u + 6u + 1u);
    int ok = 0;
    std::vector<std::string> outputs;
    for (const qb::Record &rec : records) {
        // From the input's path to the form used as keys here: in/bad/hang.pdf becomes "bad/hang".
        // It is also the folder a split writes to by default, which the checks on out / rel rely
        // on.
        const std::string rel = fs::path(rec.input).lexically_relative(in).replace_extension("").string();
        SCOPED_TRACE(rec.input);
        if (rel.rfind("good", 0) == 0 || rel.rfind("sub/", 0) == 0) {
            ASSERT_EQ(rec.status, "ok") << rec.message;
            EXPECT_TRUE(rec.repaired.empty());
            ok++;
            // One file per page, each with one page, in the input's folder.
            EXPECT_EQ(static_cast<int64_t>(rec.files.size()), rec.pages);
            EXPECT_EQ(rec.pages, show_npages(rec.input));
            uint64_t total = 0;
            for (const qb::OutputFile &f : rec.files) {
                // With no --name, a split gives each input a folder called after its relpath, so
                // inputs of the same base name in different folders stay apart.
                EXPECT_EQ(fs::path(f.name).parent_path().string(), rel);
                const std::string p = (out / f.name).string();
                EXPECT_EQ(fs::file_size(p), f.bytes);
                EXPECT_EQ(show_npages(p), 1);
                outputs.push_back(p);
                total += f.bytes;
            }
            EXPECT_EQ(rec.bytes, total);
        } else if (want_codes.count(rel) > 0) {
            EXPECT_EQ(rec.status, "failed");
            const std::string &want = want_codes[rel];
            // The expected value may list two codes parted by '|'. For
            // "password_required|unsupported", the code unsupported is found as "|unsupported",
            // and password_required as the start followed by '|'.
            EXPECT_TRUE(rec.code == want || want.find(rec.code + "|") == 0 || want.find("|" + rec.code) != std::string::npos)
                << rec.code << ": " << rec.message;
            EXPECT_FALSE(rec.message.empty());
            EXPECT_TRUE(rec.files.empty());
            // Outputs are expected in place only for inputs that succeeded, so even the inputs
            // that died part way leave no folder of their own.
            EXPECT_FALSE(fs::exists(out / rel)) << "a failed input left outputs";
            EXPECT_NE(r.err.find(rec.input), std::string::npos) << "failure not named on stderr";
        } else if (rel == "repaired") {
            EXPECT_EQ(rec.status, "ok") << rec.message;
            // A repair does not turn success into failure: the input is done, its three pages are
            // written, and the record names what was mended.
            EXPECT_EQ(rec.repaired, std::vector<std::string>{"stream_length"});
            EXPECT_EQ(rec.files.size(), 3u);
        }
    }
    EXPECT_EQ(ok, 7);
    EXPECT_EQ(qtest::qpdf_check_files(outputs), "");
    EXPECT_TRUE(staging_leftovers(out).empty());
    // Seven good inputs and the repaired one make 8. Under a memory limit the hog fails and the
    // line says ok=8 failed=6; without one it succeeds and gives ok=9 failed=5. Both add up to 14.
    EXPECT_EQ(python_summary(report), "inputs=14 ok=" + std::to_string(8 + (want_codes.count("bad/hog") ? 0 : 1)) +
                                          " failed=" + std::to_string(want_codes.size()) +
                                          " skipped=0 interrupted=False");
}

// The address-space limit on a real input: the library cannot hold a
// 96 MiB input in 64 MiB and fails that input alone.
TEST_F(BatchTool, MemoryLimitFailsAnInputTooLargeForIt) {
    if (!quirecut::cli::batch::memory_limit_supported()) GTEST_SKIP() << "no address-space limit under a sanitizer";
    fs::create_directories(in);
    qtest::PdfBuilder big;
    big.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    big.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    big.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    std::string content;
    // Reserving the full size first spares the test process the repeated copying and the doubled
    // memory of a string growing to 96 MiB.
    content.reserve(size_t{96} << 20);
    while (content.size() < (size_t{96} << 20)) content += "0 0 m 1 1 l S\n";
    big.stream(4, "", content);
    big.xref_trailer("/Root 1 0 R");
    qtest::write_file((in / "big.pdf").string(), big.str());
    qtest::write_file((in / "small.pdf").string(), qtest::simple_pdf(2));
    const ToolRun r = run_tool(dir, {"batch", "extract", "1", "--out", out.string(), "--report", report, "--memory-limit",
                                 "64M", in.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<qb::Record> records = report_records(report);
    ASSERT_EQ(records.size(), 2u);
    for (const qb::Record &rec : records) {
        if (rec.input.find("big") != std::string::npos) {
            EXPECT_EQ(rec.status, "failed");
            // Which code is given depends on where the shortage struck, so the test asks for some
            // code and some message instead of one fixed pair.
            EXPECT_FALSE(rec.code.empty());
            EXPECT_FALSE(rec.message.empty());
        } else {
            EXPECT_EQ(rec.status, "ok") << rec.message;
            // The small input shares the run and the limit with the big one, and an extract
            // without --name puts it at the root under its own name.
            EXPECT_EQ(show_npages((out / "small.pdf").string()), 1);
        }
    }
}

// A worker that runs out of memory within its limit, at whatever point of
// the open or the split, reports the input as out of memory: never as a
// crash (running out inside work a document does once used to end the
// worker by SIGABRT). The limits run from below what the open needs to
// plenty, so that both outcomes occur.
TEST_F(BatchTool, WorkerOutOfMemoryIsReportedAsSuch) {
    if (!quirecut::cli::batch::memory_limit_supported()) GTEST_SKIP() << "no address-space limit under a sanitizer";
    fs::create_directories(in);
    // The page tree has to be large enough that opening it takes memory in the range of the limits
    // below, while the file is still quick to write.
    qtest::write_file((in / "big.pdf").string(), qtest::simple_pdf(20000));
    int ran_out = 0, succeeded = 0;
    for (int mib : {16, 20, 24, 28, 32, 36, 40, 44, 48, 56, 64, 128}) {
        // Each limit starts from nothing. Outputs left by a limit that sufficed would be refused
        // as already existing, and the record would then tell of that and not of memory.
        fs::remove_all(out);
        fs::remove(report);
        const std::string where = std::to_string(mib) + "M";
        // The exit status is ignored on purpose, since a failure and a success are both allowed
        // here; the record decides which one it was.
        run_tool(dir, {"batch", "split", "--every", "1000", "--out", out.string(), "--report", report,
                       "--memory-limit", where, in.string()});
        const std::vector<qb::Record> records = report_records(report);
        ASSERT_EQ(records.size(), 1u) << where;
        const qb::Record &rec = records[0];
        if (rec.status == "ok") {
            succeeded++;
            // 20000 pages in parts of 1000 give 20 files.
            EXPECT_EQ(rec.files.size(), 20u) << where;
            continue;
        }
        ran_out++;
        EXPECT_EQ(rec.code, "no_memory") << where << ": " << rec.message;
        EXPECT_EQ(rec.message, "Out of memory") << where;
    }
    // Both counts must be above zero or the loop has proved nothing. If the tool's memory use
    // changes so that all limits fall on one side, the list of limits has to be moved, not these
    // checks dropped.
    EXPECT_GT(ran_out, 0);
    EXPECT_GT(succeeded, 0);
    // out was cleared at the start of each round, so this is the file written under the largest
    // limit, 128M.
    EXPECT_EQ(qtest::qpdf_check_files({(out / "big" / "split_001.pdf").string()}), "");
}

// Polls the report until it holds at least n records.
bool wait_for_records(const std::string &report, size_t n, double seconds) {
    // The steady clock does not jump when the system time is set, so the wait has its full length.
    // Polling a report that is being written is fine, because a line not yet complete is not
    // counted.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(report) && report_records(report).size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(BatchTool, KilledRunResumesToTheSameOutputs) {
    write_good_inputs(in, 24);
    qtest::write_file((in / "stall.pdf").string(), qtest::tree_pdf(5));
    const fs::path ref = dir.path() / "ref";
    // The reference run has no hook, so stall.pdf is split like the others. Its tree is what an
    // undisturbed run gives for all 25 inputs.
    const ToolRun whole = run_tool(dir, {"batch", "split", "--every", "2", "--out", ref.string(), "-j", "2", in.string()});
    ASSERT_EQ(whole.status, 0) << whole.err;

    // The first run stalls on one input with one worker while the other
    // works through the rest, and is killed midway.
    const std::vector<std::string> args = {"batch", "split", "--every", "2", "--out", out.string(), "--report", report,
                                           "-j", "2", in.string()};
    const pid_t pid = start_tool(args, {"QUIRECUT_BATCH_TEST_HOOK=hang:stall.pdf"}, dir.file("1.out"),
                                 dir.file("1.err"));
    // Eight of 25 records make sure that there is something to skip and something left to do.
    // Without this wait the kill could come before the first input was finished.
    ASSERT_TRUE(wait_for_records(report, 8, 60));
    kill(pid, SIGKILL);
    EXPECT_EQ(wait_status(pid), 128 + SIGKILL);
    // Counted after the process has been reaped, when it can add no more lines. The number differs
    // from run to run, so the checks below are written in terms of it.
    const size_t done_before = report_records(report).size();
    // stall.pdf cannot have finished, so at most 24 of the 25 inputs have a record.
    EXPECT_LT(done_before, 25u);
    // What a kill during a write leaves: a last line cut short and a
    // half-written file in a staging directory.
    {
        // The cut line names good0.pdf, which may or may not have a whole record above. The reader
        // must drop the fragment and must neither take it as a success nor let it hide the earlier
        // record.
        std::ofstream f(report, std::ios::app);
        f << "{\"input\":\"" << (in / "good0.pdf").string() << "\",\"status\":\"ok\",\"files\":[{\"na";
    }
    fs::create_directories(out / ".quirecut-batch" / "1-999");
    qtest::write_file((out / ".quirecut-batch" / "1-999" / "split_001.pdf").string(), "%PDF-1.7\n1 0 obj");

    // The same arguments plus --resume, now without the hook, so the input that stalled can
    // finish.
    const ToolRun resumed = run_tool(dir, {"batch", "split", "--every", "2", "--out", out.string(), "--report", report,
                                       "-j", "2", "--resume", in.string()});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    // Names and bytes are compared, so the outputs kept from the killed run and those made by the
    // second one must together equal the reference. This needs the tool to write the same bytes
    // for the same input.
    EXPECT_EQ(tree(out), tree(ref));
    EXPECT_FALSE(tree(ref).empty());
    EXPECT_TRUE(staging_leftovers(out).empty());

    const std::vector<qb::Record> records = report_records(report);
    ASSERT_EQ(records.size(), 25u);
    std::set<std::string> inputs, listed;
    size_t skipped = 0;
    for (const qb::Record &rec : records) {
        inputs.insert(rec.input);
        EXPECT_TRUE(rec.status == "ok" || rec.status == "skipped") << rec.input << " " << rec.status;
        // The comparison adds 1 or 0.
        skipped += rec.status == "skipped";
        for (const qb::OutputFile &f : rec.files) listed.insert(f.name);
    }
    EXPECT_EQ(inputs.size(), 25u);
    // What was finished before the kill is skipped, neither more nor less: a lower count would
    // mean work done twice, a higher one an input taken as done that was not.
    EXPECT_EQ(skipped, done_before);
    std::set<std::string> present;
    for (const auto &[name, bytes] : tree(out)) present.insert(name);
    // Skipped records list their files too, so the final report accounts for each file below the
    // root, including those made by the killed run.
    EXPECT_EQ(listed, present);
    // For example, with 9 inputs done before the kill, the line reads ok=16 and skipped=9.
    EXPECT_EQ(python_summary(report), "inputs=25 ok=" + std::to_string(25 - done_before) +
                                          " failed=0 skipped=" + std::to_string(done_before) + " interrupted=False");

    // Nothing left to do.
    const ToolRun again = run_tool(dir, {"batch", "split", "--every", "2", "--out", out.string(), "--report", report,
                                     "--resume", in.string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(python_summary(report), "inputs=25 ok=0 failed=0 skipped=25 interrupted=False");
    // A report of other work is not resumed.
    const ToolRun other = run_tool(dir, {"batch", "split", "--every", "3", "--out", out.string(), "--report", report,
                                     "--resume", in.string()});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("another batch"), std::string::npos) << other.err;
}

// --resume rewrites its report: a report that is a link is rewritten where
// the link leads and stays a link; a device is written in place and stays
// a device (it was renamed over).
TEST_F(BatchTool, ResumeRewritesAReportThroughLinksAndDevices) {
    write_good_inputs(in, 2);
    const fs::path real = dir.path() / "real.jsonl", link = dir.path() / "link.jsonl";
    const ToolRun first = run_tool(dir, {"batch", "split", "--out", out.string(), "--report", real.string(), in.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    fs::create_symlink(real, link);
    // The report was written under its real name and is now given by the link; the records read
    // through it must make both inputs count as done.
    const ToolRun resumed = run_tool(dir, {"batch", "split", "--out", out.string(), "--report", link.string(), "--resume",
                                           in.string()});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(fs::is_symlink(link));
    // Reading the real file, not the link, shows where the new report went. A link replaced by a
    // file would have left the "ok" records of the first run here.
    EXPECT_EQ(report_records(real.string()).size(), 2u);
    for (const qb::Record &rec : report_records(real.string())) EXPECT_EQ(rec.status, "skipped") << rec.input;

    if (::geteuid() != 0) GTEST_SKIP() << "mknod needs the superuser: a device report not checked";
    const fs::path dev = dir.path() / "null.jsonl";
    if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod refused here (" << std::strerror(errno) << "): a device report not checked";
    // The null device reads as empty, so the resumed run finds nothing done and starts over.
    // --force is then needed because the outputs of the first run are still in place.
    const ToolRun on_device = run_tool(dir, {"batch", "split", "--out", out.string(), "--report", dev.string(),
                                             "--resume", "--force", in.string()});
    EXPECT_EQ(on_device.status, 0) << on_device.err;
    struct stat st;
    // lstat describes the entry itself and does not follow it, so a link put in the device's place
    // would be noticed as well.
    ASSERT_EQ(::lstat(dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device report was replaced";
}

TEST_F(BatchTool, InterruptedRunLeavesWholeFilesAndAUsableReport) {
    write_good_inputs(in, 10);
    qtest::write_file((in / "stall.pdf").string(), qtest::simple_pdf(3));
    // Each signal has its own output root and report, so the second round does not find the
    // outputs of the first.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        const fs::path root = dir.path() / (std::string("out-") + sigabbrev_np(sig));
        const std::string rep = dir.file(std::string("report-") + sigabbrev_np(sig));
        // "1-" takes the pages from the first to the last, which makes one output file per input.
        // The counts at the end rely on it: 10 good inputs and stall.pdf give 11 records and 11
        // files.
        const std::vector<std::string> args = {"batch", "extract", "1-", "--out", root.string(), "--report", rep,
                                               "-j", "2", in.string()};
        const pid_t pid = start_tool(args, {"QUIRECUT_BATCH_TEST_HOOK=hang:stall.pdf"}, dir.file("1.out"),
                                     dir.file("1.err"));
        ASSERT_TRUE(wait_for_records(rep, 4, 60));
        kill(pid, sig);
        EXPECT_EQ(wait_status(pid), 128 + sig);
        // After SIGKILL in the test above, leftovers are allowed and cleared by the next run. Here
        // the tool has time to tidy up, so nothing but the lock may remain.
        EXPECT_TRUE(staging_leftovers(root).empty());
        EXPECT_NE(python_summary(rep).find("interrupted=True"), std::string::npos);
        // Every output present is a whole file its record lists.
        std::set<std::string> listed, present;
        for (const qb::Record &rec : report_records(rep))
            for (const qb::OutputFile &f : rec.files) listed.insert(f.name);
        for (const auto &[name, bytes] : tree(root)) present.insert(name);
        // Equality covers both directions: a file without a record would be missed by --resume,
        // and a record without its file would claim work that is not there.
        EXPECT_EQ(listed, present);
        std::vector<std::string> paths;
        for (const std::string &name : present) paths.push_back((root / name).string());
        EXPECT_EQ(qtest::qpdf_check_files(paths), "");

        // The same report serves for resuming, now without the hook, and the stalled input is
        // finished.
        const ToolRun resumed = run_tool(dir, {"batch", "extract", "1-", "--out", root.string(), "--report", rep,
                                               "-j", "2", "--resume", in.string()});
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(report_records(rep).size(), 11u);
        EXPECT_EQ(tree(root).size(), 11u);
    }
}

TEST_F(BatchTool, ExistingOutputsAreRefusedUnlessForced) {
    fs::create_directories(in);
    qtest::write_file((in / "a.pdf").string(), qtest::simple_pdf(4));
    const std::vector<std::string> base = {"batch", "remove", "1,3", "--out", out.string(), "--report", report};
    // The input directory goes last, after any extra options, so all the runs differ in nothing
    // but those options.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(in.string());
        return a;
    };
    ASSERT_EQ(run_tool(dir, with({})).status, 0);
    const std::string first = qtest::read_file((out / "a.pdf").string());
    EXPECT_EQ(show_npages((out / "a.pdf").string()), 2);
    // The text is not a PDF, so it can be told at once whether a later run left the file or
    // replaced it.
    qtest::write_file((out / "a.pdf").string(), "stale");
    // The refusal belongs to the input and not to the run: the exit status is 1, and the report
    // gets a record with the code "exists".
    const ToolRun refused = run_tool(dir, with({}));
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(report_records(report).size(), 1u);
    EXPECT_EQ(report_records(report)[0].code, "exists");
    EXPECT_EQ(qtest::read_file((out / "a.pdf").string()), "stale");
    EXPECT_EQ(run_tool(dir, with({"--force"})).status, 0);
    // The forced run gives the very bytes of the first one, not merely another valid file.
    EXPECT_EQ(qtest::read_file((out / "a.pdf").string()), first);
}

// A --report path that is an input or looks like one (the shell turns
// "--report scans/*.pdf" into the first PDF) is a usage error found before
// anything is written: every file keeps its bytes and no output root is
// made.
TEST_F(BatchTool, AReportPathThatIsAnInputIsRefused) {
    fs::create_directories(in);
    const std::string a = (in / "a.pdf").string(), b = (in / "b.pdf").string(), notes = (in / "notes").string();
    const std::string hard = dir.file("hard-notes"), list = dir.file("list.txt");
    qtest::write_file(a, qtest::simple_pdf(2));
    qtest::write_file(b, qtest::simple_pdf(3));
    qtest::write_file(notes, "plain text, named as an input");
    // A hard link is the same file under another path. Comparing path names would miss it, so the
    // tool has to recognise the file itself.
    ASSERT_EQ(::link(notes.c_str(), hard.c_str()), 0);
    qtest::write_file(list, b + "\n");
    // Three grounds for refusal are covered: the path holds a PDF though it is not among the
    // inputs (a), it is one of the inputs or the list naming them (notes, hard, list), or it is
    // only named like a PDF and does not exist yet (r.pdf, R.PDF). The messages are compared as
    // beginnings, so some stop before the end of the sentence.
    struct Case {
        std::string report;
        std::vector<std::string> inputs;
        std::string message;
    } cases[] = {
        {a, {b}, "the report " + a + " is a PDF file; it is left untouched"},
        {notes, {notes, b}, "the report " + notes + " is an input of this batch; it is left untouched"},
        {hard, {notes}, "the report " + hard + " is an input of this batch"},
        {list, {"@" + list}, "the report " + list + " is an input of this batch"},
        {dir.file("r.pdf"), {b}, "the report " + dir.file("r.pdf") + " is named like a PDF file"},
        {dir.file("R.PDF"), {in.string()}, "the report " + dir.file("R.PDF") + " is named like a PDF file"},
    };
    // Taken before the first case and compared after each, so the case that did the damage is the
    // one reported.
    const std::map<std::string, std::string> before = tree(in);
    const std::string list_before = qtest::read_file(list);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        std::vector<std::string> args = {"batch", "split", "--out", out.string(), "--report", c.report};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const ToolRun r = run_tool(dir, args);
        // 2 is the status for usage errors, while 1 stands for a batch that could not do its work;
        // the usage text on stderr goes with it.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("quirecut batch: " + c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
        EXPECT_EQ(tree(in), before);
        EXPECT_EQ(qtest::read_file(list), list_before);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(dir.file("r.pdf")));
    }
}

// An output that would be renamed over an input of the run (the output
// root holds the inputs, the names lead onto another input, --force) fails
// its input and leaves the file; the other input is done.
TEST_F(BatchTool, AnOutputThatIsAnInputIsRefused) {
    fs::create_directories(in);
    const std::string a = (in / "a.pdf").string(), ax = (in / "ax.pdf").string();
    qtest::write_file(a, qtest::simple_pdf(4));
    qtest::write_file(ax, qtest::simple_pdf(3));
    const std::string a_before = qtest::read_file(a), ax_before = qtest::read_file(ax);
    // a's output is in/ax.pdf, an input; ax's is in/axx.pdf.
    const ToolRun r = run_tool(dir, {"batch", "extract", "1", "--out", in.string(), "--name", "{stem}x.pdf", "--force",
                                     "--report", report, "-j", "1", a, ax});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(qtest::read_file(a), a_before);
    EXPECT_EQ(qtest::read_file(ax), ax_before);
    std::map<std::string, qb::Record> by_input;
    for (const qb::Record &rec : report_records(report)) by_input[rec.input] = rec;
    ASSERT_EQ(by_input.size(), 2u);
    EXPECT_EQ(by_input[a].status, "failed");
    EXPECT_EQ(by_input[a].code, "exists");
    // The message gives the output's path and the reason, as the code "exists" alone would suggest
    // that --force helps.
    EXPECT_EQ(by_input[a].message, "its output " + in.string() + "/ax.pdf is an input of this run; it is left untouched");
    EXPECT_EQ(by_input[ax].status, "ok");
    EXPECT_EQ(show_npages((in / "axx.pdf").string()), 1);
}

TEST_F(BatchTool, NameTemplatesAndListsPlaceOutputs) {
    fs::create_directories(in / "x");
    qtest::write_file((in / "x" / "doc.pdf").string(), qtest::simple_pdf(3));
    qtest::write_file((in / "top.pdf").string(), qtest::simple_pdf(2));
    qtest::write_file((in / "50%off.pdf").string(), qtest::simple_pdf(1));
    const std::string list = dir.file("list.txt");
    // The list uses relative paths, which keeps the relpaths short: x/doc, top and 50%off. The
    // test has to change into in for the tool to find them.
    qtest::write_file(list, "x/doc.pdf\ntop.pdf\n50%off.pdf\n");
    const std::string cwd = fs::current_path().string();
    fs::current_path(in);
    const ToolRun r = run_tool(dir, {"batch", "split", "--name", "{reldir}/{stem}-%d.pdf", "--out", out.string(),
                                 "@" + list});
    // Restored before the ASSERT, which would otherwise leave the other tests in a directory that
    // is about to be deleted.
    fs::current_path(cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    for (const auto &[name, bytes] : tree(out)) names.insert(name);
    // Three, two and one pages give six files. {reldir} is empty for the inputs at the top, and
    // their names must then not begin with a slash.
    const std::set<std::string> want = {"x/doc-1.pdf", "x/doc-2.pdf", "x/doc-3.pdf", "top-1.pdf", "top-2.pdf",
                                        "50%off-1.pdf"};
    EXPECT_EQ(names, want);
    // A '%' of an input's name is only text, in templates and file names.
    const fs::path single = dir.path() / "single";
    fs::current_path(in);
    // This is an extract without a template, so the name comes straight from the input. Here "%o"
    // must not be read as a directive.
    const ToolRun one = run_tool(dir, {"batch", "extract", "1", "--out", single.string(), "50%off.pdf"});
    fs::current_path(cwd);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(show_npages((single / "50%off.pdf").string()), 1);
    // Two inputs that would write the same file: the second fails, the
    // first file stays.
    fs::create_directories(in / "y");
    qtest::write_file((in / "y" / "doc.pdf").string(), qtest::simple_pdf(5));
    const fs::path out2 = dir.path() / "out2";
    // One worker and two named inputs fix the order of the records, so records[0] is x/doc.pdf and
    // records[1] is y/doc.pdf. Both stems are doc, so both lead to flat/doc.pdf.
    const ToolRun clash = run_tool(dir, {"batch", "extract", "1-2", "--name", "flat/{stem}.pdf", "--out", out2.string(),
                                         "--report", report, "-j", "1", (in / "x" / "doc.pdf").string(),
                                         (in / "y" / "doc.pdf").string()});
    EXPECT_EQ(clash.status, 1) << clash.err;
    const std::vector<qb::Record> records = report_records(report);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].status, "ok");
    EXPECT_EQ(records[1].status, "failed");
    EXPECT_EQ(records[1].code, "duplicate");
    EXPECT_EQ(show_npages((out2 / "flat" / "doc.pdf").string()), 2);
    // The page count cannot tell the two inputs apart, since pages 1-2 of either give two pages.
    // The size recorded for the first input shows that its file is the one kept.
    EXPECT_EQ(qtest::read_file((out2 / "flat" / "doc.pdf").string()).size(), records[0].bytes);
}

// @- reads the inputs from standard input; --password opens encrypted ones.
TEST_F(BatchTool, StandardInputListAndPassword) {
    fs::create_directories(in);
    qtest::write_file((in / "plain.pdf").string(), qtest::simple_pdf(3));
    ASSERT_EQ(qtest::run_command("qpdf --encrypt user owner 256 -- " + qtest::shell_quote((in / "plain.pdf").string()) +
                                 " " + qtest::shell_quote((in / "locked.pdf").string())),
              0);
    const std::string list = dir.file("stdin.txt");
    qtest::write_file(list, (in / "locked.pdf").string() + "\n" + (in / "plain.pdf").string() + "\n");
    // start_tool is called directly because run_tool gives the tool an empty standard input. The
    // password applies to the whole batch, and the unencrypted input must pass with it as well.
    const int status = wait_status(start_tool({"batch", "remove", "2", "--password", "user", "--out", out.string(),
                                               "--name", "{stem}.pdf", "--report", report, "@-"},
                                              {}, dir.file("o"), dir.file("e"), list));
    EXPECT_EQ(status, 0) << qtest::read_file(dir.file("e"));
    const std::vector<qb::Record> records = report_records(report);
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> inputs = {records[0].input, records[1].input};  // records come in finishing order
    EXPECT_EQ(inputs, (std::set<std::string>{(in / "locked.pdf").string(), (in / "plain.pdf").string()}));
    for (const char *name : {"locked.pdf", "plain.pdf"}) {
        // Three pages less page 2 leave two, for the encrypted input as for the plain one.
        EXPECT_EQ(show_npages((out / name).string()), 2) << name;
        EXPECT_TRUE(qtest::qpdf_check((out / name).string()).ok()) << name;
        // qpdf --is-encrypted: 0 encrypted, 2 not encrypted.
        EXPECT_EQ(qtest::run_command("qpdf --is-encrypted " + qtest::shell_quote((out / name).string())), 2) << name;
    }
}

// --strict refuses damaged inputs with code damaged and the repairs that
// refused them; without it they are done and their repairs listed.
TEST_F(BatchTool, StrictRefusesDamagedInputs) {
    fs::create_directories(in);
    qtest::write_file((in / "plain.pdf").string(), qtest::simple_pdf(3));
    qtest::write_file((in / "cut.pdf").string(), qtest::damaged_pdf(qtest::Damage::no_eof));
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "repairing");
        // Both go before each round: the outputs of the first would otherwise be refused as
        // existing in the second, and the report must tell of one run.
        fs::remove_all(out);
        fs::remove(report);
        std::vector<std::string> args = {"batch", "extract", "1", "--out", out.string(), "--report", report, in.string()};
        // Position 3 is just after "batch", "extract" and "1", among the options and ahead of the
        // input.
        if (strict) args.insert(args.begin() + 3, "--strict");
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
        const std::vector<qb::Record> records = report_records(report);
        ASSERT_EQ(records.size(), 2u);
        for (const qb::Record &rec : records) {
            if (fs::path(rec.input).filename() == "plain.pdf") {
                EXPECT_EQ(rec.status, "ok");
                EXPECT_TRUE(rec.repaired.empty());
                continue;
            }
            // The repair is listed in both rounds. Under --strict it explains the refusal,
            // otherwise it tells what was mended in a file that was done.
            EXPECT_EQ(rec.repaired, std::vector<std::string>{"truncated"});
            EXPECT_EQ(rec.status, strict ? "failed" : "ok");
            if (strict) {
                EXPECT_EQ(rec.code, "damaged");
                EXPECT_NE(rec.message.find("refused by the strict option"), std::string::npos) << rec.message;
                EXPECT_FALSE(fs::exists(out / "cut.pdf"));
            } else {
                EXPECT_EQ(show_npages((out / "cut.pdf").string()), 1);
            }
        }
    }
}

// One worker takes inputs until it is replaced; the replacement goes on
// where it stopped.
TEST_F(BatchTool, WorkersAreReplacedAlongTheWay) {
    fs::create_directories(in);
    // One document serves for all 300 inputs, so any two outputs should be equal and a difference
    // would come from the worker that made them.
    const std::string pdf = qtest::simple_pdf(2);
    for (int i = 0; i < 300; i++) {
        // Appended, not "literal" + std::string: GCC 12 warns falsely (-Wrestrict).
        std::string name = "d";
        name += std::to_string(i);
        name += ".pdf";
        qtest::write_file((in / name).string(), pdf);
    }
    const ToolRun r = run_tool(dir, {"batch", "extract", "2", "-j", "1", "--out", out.string(), "--report", report,
                                     in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<qb::Record> records = report_records(report);
    // An input lost or done twice when one worker hands over to the next would show in this count
    // or in the statuses below.
    ASSERT_EQ(records.size(), 300u);
    for (const qb::Record &rec : records) EXPECT_EQ(rec.status, "ok") << rec.input << " " << rec.message;
    const auto files = tree(out);
    EXPECT_EQ(files.size(), 300u);
    // The first and the last input are far apart in the run, so this compares an output of a fresh
    // worker with one made late, after replacements.
    EXPECT_EQ(files.at("d0.pdf"), files.at("d299.pdf"));
    EXPECT_EQ(show_npages((out / "d299.pdf").string()), 1);
}

TEST_F(BatchTool, ProgressOnlyOnATerminal) {
    write_good_inputs(in, 3);
    const ToolRun plain = run_tool(dir, {"batch", "split", "--out", out.string(), in.string()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The progress line is redrawn with a carriage return, so a single one in a redirected stderr
    // means that progress leaked into a log. The closing count is still expected there.
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("3 inputs: 3 ok, 0 failed"), std::string::npos) << plain.err;
    if (!qtest::have_tool("script")) GTEST_SKIP() << "script (util-linux) missing: no terminal to test on";
    std::string tty;
    // script runs the command on a pseudo-terminal and, with -e, passes on its exit status.
    // --force is needed because the run above has already filled the output root.
    const std::string cmd = std::string(QUIRECUT_TOOL) + " batch split --force --out " + qtest::shell_quote(out.string()) +
                            " " + qtest::shell_quote(in.string());
    ASSERT_EQ(qtest::run_command("script -qec " + qtest::shell_quote(cmd) + " /dev/null", &tty), 0) << tty;
    // A carriage return and the sequence that clears to the end of the line come first, so a
    // shorter line leaves nothing of a longer one behind.
    EXPECT_NE(tty.find("\r\033[Kbatch: "), std::string::npos) << tty;
    EXPECT_NE(tty.find(" inputs, "), std::string::npos) << tty;
    EXPECT_NE(tty.find(" pages/s, 0 failed"), std::string::npos) << tty;
}

// Inputs that are no regular files are passed over, never opened, each a
// "skipped" record with its reason, on standard error and in the summary:
// a FIFO (whose writer a worker would wait for, or whose bytes are meant
// for another reader), a socket, a link to nothing and a loop of links,
// found in a directory or named.
TEST_F(BatchTool, SpecialFilesAndDanglingLinksAreSkippedWithTheirReason) {
    fs::create_directories(in / "sub");
    qtest::write_file((in / "a.pdf").string(), qtest::simple_pdf(2));
    ASSERT_EQ(mkfifo((in / "fifo.pdf").c_str(), 0600), 0);
    // This FIFO lies outside the directory and is named on the command line, which shows that the
    // rule holds for named inputs as well as for those found by the walk.
    ASSERT_EQ(mkfifo(dir.file("named.pdf").c_str(), 0600), 0);
    fs::create_symlink("missing.pdf", in / "sub" / "dangling.pdf");
    // The two links point at each other, so following either ends in ELOOP and not in a missing
    // file. The message differs from the dangling link's accordingly, though the code is the same.
    fs::create_symlink("loop2.pdf", in / "loop1.pdf");
    fs::create_symlink("loop1.pdf", in / "loop2.pdf");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (in / "sock.pdf").string();
    // sun_path is a short fixed array, about a hundred bytes, and the copy below includes the
    // terminating zero. A long temporary directory stops the test here and not by writing past the
    // array.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    // Binding is what creates the socket's entry in the directory. It stays there until the
    // temporary directory is removed, even after the descriptor is closed.
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    // The timeout bounds the test in case a worker does open a FIFO and waits for a writer: that
    // input would then fail and the expectations below would show it.
    const ToolRun r = run_tool(dir, {"batch", "split", "--out", out.string(), "--report", report, "--timeout", "30",
                                     in.string(), dir.file("named.pdf")});
    ::close(sock);
    // Skipped inputs are not failures, so the run still ends with 0.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::map<std::string, std::pair<std::string, std::string>> want = {
        {(in / "fifo.pdf").string(), {"not_regular", "a FIFO, not a regular file"}},
        {dir.file("named.pdf"), {"not_regular", "a FIFO, not a regular file"}},
        {sock_path, {"not_regular", "a socket, not a regular file"}},
        {(in / "sub" / "dangling.pdf").string(), {"dangling_link", "a symbolic link to missing.pdf, which does not exist"}},
        {(in / "loop1.pdf").string(),
         {"dangling_link", std::string("a symbolic link to loop2.pdf that cannot be followed: ") + std::strerror(ELOOP)}},
        {(in / "loop2.pdf").string(),
         {"dangling_link", std::string("a symbolic link to loop1.pdf that cannot be followed: ") + std::strerror(ELOOP)}},
    };
    const std::vector<qb::Record> records = report_records(report);
    // Six special inputs and a.pdf, the one real document.
    ASSERT_EQ(records.size(), want.size() + 1);
    for (const qb::Record &rec : records) {
        SCOPED_TRACE(rec.input);
        if (rec.input == (in / "a.pdf").string()) {
            EXPECT_EQ(rec.status, "ok") << rec.message;
            continue;
        }
        ASSERT_EQ(want.count(rec.input), 1u);
        EXPECT_EQ(rec.status, "skipped");
        EXPECT_EQ(rec.code, want.at(rec.input).first);
        EXPECT_EQ(rec.message, want.at(rec.input).second);
        EXPECT_TRUE(rec.files.empty());
        // The line on stderr ends with the very message of the record, newline included, so log
        // and report agree word for word.
        EXPECT_NE(r.err.find(rec.input + ": skipped: " + rec.message + "\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(python_summary(report), "inputs=7 ok=1 failed=0 skipped=6 interrupted=False");
    EXPECT_NE(r.err.find("7 inputs: 1 ok, 0 failed, 6 skipped"), std::string::npos) << r.err;
    // a.pdf has two pages and gives two files. The special inputs add nothing, not even under
    // another name.
    EXPECT_EQ(tree(out).size(), 2u);
    EXPECT_EQ(show_npages((out / "a" / "page_002.pdf").string()), 1);
}

// Names that are not UTF-8 (in ISO 8859-1, say): two inputs whose names
// differ only in such bytes, and one spelling the same text in UTF-8, stay
// three inputs to Python's reading of the report (json, then os.fsencode
// gives names that are there) and to --resume, which finds each one done.
TEST_F(BatchTool, NamesThatAreNotUtf8SurviveTheReportAndResume) {
    fs::create_directories(in);
    const std::vector<std::string> names = {"x\xe9.pdf", "x\xe8.pdf", "x\xc3\xa9.pdf"};
    // The inputs get 1, 2 and 3 pages, so a split gives 1 + 2 + 3 = 6 files, the number the Python
    // script asks for. If two of the names fell together, files would be overwritten or refused
    // and the number would not come out.
    for (size_t k = 0; k < names.size(); k++)
        qtest::write_file((in / names[k]).string(), qtest::simple_pdf(static_cast<int>(k) + 1));
    const std::vector<std::string> args = {"batch", "split", "--out", out.string(), "--report", report, in.string()};
    ToolRun r = run_tool(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string py;
    // The script turns the names back into bytes and looks them up on disk, so it fails if a name
    // is readable JSON but leads to no file. It counts distinct names, which would drop below 3 or
    // 6 if two became one.
    ASSERT_EQ(qtest::run_command(
                  "/usr/bin/python3 -c " +
                      qtest::shell_quote("import json,os,sys\n"
                                         "recs=[json.loads(l) for l in open(sys.argv[1],encoding='utf-8')]\n"
                                         "recs=[r for r in recs if 'input' in r]\n"
                                         "ins=sorted(os.fsencode(r['input']) for r in recs)\n"
                                         "assert len(set(ins))==3 and all(os.path.isfile(i) for i in ins), ins\n"
                                         "outs=[os.path.join(os.fsencode(sys.argv[2]),os.fsencode(f['name']))"
                                         " for r in recs for f in r['files']]\n"
                                         "assert len(set(outs))==6 and all(os.path.getsize(o)>0 for o in outs), outs\n"
                                         "print(len(ins), len(outs))\n") +
                      " " + qtest::shell_quote(report) + " " + qtest::shell_quote(out.string()),
                  &py),
              0)
        << py;
    EXPECT_EQ(py, "3 6\n");
    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    r = run_tool(dir, resume);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<qb::Record> records = report_records(report);
    ASSERT_EQ(records.size(), 3u);
    std::set<std::string> inputs;
    for (const qb::Record &rec : records) {
        EXPECT_EQ(rec.status, "skipped") << rec.input;
        // "done" is the code of an input skipped because its work was finished earlier, as opposed
        // to not_regular or dangling_link for those that cannot be done.
        EXPECT_EQ(rec.code, "done") << rec.input;
        inputs.insert(fs::path(rec.input).filename().string());
    }
    // The base names are compared as raw bytes, so the tool's own reader has to restore them as
    // exactly as Python does.
    EXPECT_EQ(inputs, std::set<std::string>(names.begin(), names.end()));
}

// --resume trusts a report only for files it would write for the input,
// still in place below --out: an edited report whose record lists a file
// outside the root, none at all, another input's file or an absolute path,
// or whose file was replaced by a link to a file elsewhere, has that input
// done again (and the file elsewhere left alone).
TEST_F(BatchTool, ResumeTrustsOnlyFilesInTheirPlaceBelowTheRoot) {
    fs::create_directories(in);
    // Each stem names the edit made to its record or file below; "kept" is left alone and shows
    // that an honest record is still skipped.
    const std::vector<std::string> stems = {"up", "none", "link", "other", "abs", "kept"};
    for (const std::string &stem : stems) qtest::write_file((in / (stem + ".pdf")).string(), qtest::simple_pdf(3));
    const std::vector<std::string> args = {"batch", "extract", "1", "--out", out.string(), "--report", report,
                                           in.string()};
    ToolRun r = run_tool(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // All the inputs are the same document, so this size fits the others' outputs too. The edited
    // records therefore carry a plausible size, and it is the place of the file that has to give
    // them away.
    const uint64_t size = fs::file_size(out / "kept.pdf");
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::rename(out / "link.pdf", elsewhere / "link.pdf");
    // The record for link.pdf stays as it was. Looking through the link finds a regular file of
    // the right size, so the tool has to look at the entry itself.
    fs::create_symlink(elsewhere / "link.pdf", out / "link.pdf");
    const std::string outside = (elsewhere / "up.pdf").string();
    qtest::write_file(outside, std::string(size, 'u'));  // the recorded size, outside the root
    std::vector<qb::Record> records = report_records(report);
    std::string settings, error;
    ASSERT_TRUE(qb::read_report(report, &records, &settings, &error));
    // The settings are copied from the real header. With any others the whole report would be
    // refused as that of another batch, and the records would not be examined.
    std::string text = qb::header_json(settings) + "\n";
    for (qb::Record rec : records) {
        const std::string stem = fs::path(rec.input).stem().string();
        if (stem == "up") rec.files = {{"../elsewhere/up.pdf", size}};
        if (stem == "none") rec.files.clear();
        // kept.pdf exists and has the right size, but it belongs to another input: an extract of
        // other.pdf would write other.pdf.
        if (stem == "other") rec.files = {{"kept.pdf", size}};
        // The path is absolute yet leads to the input's true output. It is refused for its form,
        // as names in a report are relative to the output root.
        if (stem == "abs") rec.files = {{(out / "abs.pdf").string(), size}};
        text += qb::record_json(rec) + "\n";
    }
    qtest::write_file(report, text);
    std::vector<std::string> resume = args;
    // There is no --force, yet inputs such as abs, whose output is still in place from the first
    // run, are expected to be done again and not refused as existing.
    resume.push_back("--resume");
    r = run_tool(dir, resume);
    ASSERT_EQ(r.status, 0) << r.err;
    records = report_records(report);
    ASSERT_EQ(records.size(), stems.size());
    for (const qb::Record &rec : records) {
        const std::string stem = fs::path(rec.input).stem().string();
        SCOPED_TRACE(stem);
        EXPECT_EQ(rec.status, stem == "kept" ? "skipped" : "ok");
        ASSERT_EQ(rec.files.size(), 1u);
        EXPECT_EQ(rec.files[0].name, stem + ".pdf");
        // symlink_status does not follow links, so link.pdf passes only if the link itself was
        // replaced by a new file. Writing through it would have changed the file elsewhere.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / (stem + ".pdf"))));
        EXPECT_EQ(show_npages((out / (stem + ".pdf")).string()), 1);
    }
    EXPECT_EQ(qtest::read_file(outside), std::string(size, 'u'));
    EXPECT_EQ(show_npages((elsewhere / "link.pdf").string()), 1);  // the file the link pointed at, as it was

    // A split's files may have any name in the input's folder; a NUL in
    // one would make the system look at a shorter name, another file.
    const fs::path root = dir.path() / "split";
    const std::string rep = dir.file("split.jsonl");
    const std::vector<std::string> split = {"batch", "split", "--out", root.string(), "--report", rep,
                                            (in / "kept.pdf").string()};
    ASSERT_EQ(run_tool(dir, split).status, 0);
    records = report_records(rep);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].files.size(), 3u);
    // The third name becomes the first one plus a NUL, with the first file's size. Passed to the
    // system as a C string, it would end at the NUL and find the first file, size and all. The NUL
    // is added as a string of length 1 because the literal "\0" would append nothing.
    records[0].files[2] = {records[0].files[0].name + std::string(1, '\0'), records[0].files[0].bytes};
    // settings_of reads the old report while the arguments are being built, so it is done before
    // write_file truncates the file.
    qtest::write_file(rep, qb::header_json(settings_of(rep)) + "\n" + qb::record_json(records[0]) + "\n");
    std::vector<std::string> again = split;
    again.push_back("--resume");
    ASSERT_EQ(run_tool(dir, again).status, 0);
    records = report_records(rep);
    ASSERT_EQ(records.size(), 1u);
    // "ok" and not "skipped": the record was not believed and the split was made again, with its
    // three proper files.
    EXPECT_EQ(records[0].status, "ok");
    EXPECT_EQ(records[0].files.size(), 3u);
}

// The processes of /proc whose parent is pid.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> kids;
    std::error_code ec;
    // Processes may come and go during the walk. An error on opening /proc gives an empty list and
    // not an exception, and the caller's count then fails.
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = qtest::read_file("/proc/" + name + "/stat");
        // The command name stands in parentheses and may itself hold spaces or a ')', so the last
        // one in the line is searched for. In "12 (a) b) S 7 1" it is the one after b.
        const size_t close = stat.rfind(')');  // "pid (comm) state ppid ..."
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // From the closing parenthesis the parent's pid is four characters on: a space, the
        // one-letter state, another space, then the number. In ") S 7" that is the 7.
        if (std::atoi(stat.c_str() + close + 4) == pid) kids.push_back(std::atoi(name.c_str()));
    }
    return kids;
}

// --password-file opens encrypted inputs; the password reaches the workers
// in the memory they are forked with, so no command line shows it: not
// theirs, not the batch's (a --password value is overwritten once read).
TEST_F(BatchTool, PasswordsReachWorkersOffTheirCommandLines) {
    fs::create_directories(in);
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    for (const qtest::CryptMethod &m : qtest::crypt_methods()) {
        // Two of the methods are enough, and the test counts on two: with stall.pdf they make
        // three inputs for three workers, and the wait below is for two records.
        if (std::string(m.tag) != "aes_256" && std::string(m.tag) != "rc4_128") continue;
        ASSERT_EQ(qtest::qpdf_encrypt(plain, (in / (std::string(m.tag) + ".pdf")).string(), "Sesame-user",
                                      "Sesame-owner", m, true),
                  "");
    }
    // This input keeps the batch running after the encrypted ones are done, so that its processes
    // can still be looked at in /proc.
    qtest::write_file((in / "stall.pdf").string(), qtest::simple_pdf(1));
    qtest::write_file(dir.file("pw"), "Sesame-user\n");
    const std::vector<std::vector<std::string>> ways = {{"--password-file", dir.file("pw")},
                                                        {"--password", "Sesame-user"},
                                                        {"--password=Sesame-user"}};
    int run = 0;
    for (const auto &way : ways) {
        SCOPED_TRACE(way[0]);
        const fs::path root = dir.path() / ("out" + std::to_string(run));
        // The number goes up here, after root has used it, so the output root and the report of
        // one round carry the same number and the next round starts clean.
        const std::string rep = dir.file("report" + std::to_string(run++));
        std::vector<std::string> args = {"batch", "extract", "2-3", "--out", root.string(), "--report", rep, "-j", "3",
                                         in.string()};
        // The password options go in after "batch", "extract" and "2-3", ahead of the other
        // options.
        args.insert(args.begin() + 3, way.begin(), way.end());
        const pid_t pid = start_tool(args, {"QUIRECUT_BATCH_TEST_HOOK=hang:stall.pdf"}, dir.file("1.out"),
                                     dir.file("1.err"));
        // Two records mean that both encrypted inputs are finished, so the password has been read
        // and used by the time the command lines are examined.
        ASSERT_TRUE(wait_for_records(rep, 2, 60)) << qtest::read_file(dir.file("1.err"));
        std::vector<pid_t> workers = children_of(pid);
        EXPECT_EQ(workers.size(), 3u);
        // The batch process joins the list, as it is the one that was started with the password
        // among its arguments.
        workers.push_back(pid);
        for (pid_t p : workers) {
            const std::string cmdline = qtest::read_file("/proc/" + std::to_string(p) + "/cmdline");
            // Guards the check after it: an empty text, from a process already gone, would also be
            // free of the password. The workers are forked without a new program, so they show the
            // batch's own arguments.
            EXPECT_NE(cmdline.find("extract"), std::string::npos) << p;
            EXPECT_EQ(cmdline.find("Sesame"), std::string::npos) << p << ": " << cmdline;
            const std::string environ = qtest::read_file("/proc/" + std::to_string(p) + "/environ");
            EXPECT_EQ(environ.find("Sesame"), std::string::npos) << p;
        }
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_status(pid), 128 + SIGTERM);
        // The stalled input was cut off by the signal and must have left no record, or its status
        // would fail here.
        for (const qb::Record &rec : report_records(rep)) {
            SCOPED_TRACE(rec.input);
            ASSERT_EQ(rec.status, "ok") << rec.message;
            const std::string o = (root / rec.files.at(0).name).string();
            // Pages 2-3 make two. The checks by qpdf run without a password, so the outputs have
            // to open without one.
            EXPECT_EQ(show_npages(o), 2);
            EXPECT_TRUE(qtest::qpdf_check(o).ok());
            EXPECT_EQ(qtest::run_command("qpdf --is-encrypted " + qtest::shell_quote(o)), 2);
        }
    }
    // The password file read as --password-file is everywhere: the first
    // line, at most 4096 bytes of it.
    ToolRun r = run_tool(dir, {"batch", "extract", "1", "--password-file", "/dev/zero", "--out", out.string(),
                               in.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quirecut batch: the first line of password file '/dev/zero' is longer than 4096 bytes\n");
    r = run_tool(dir, {"batch", "extract", "1", "--password-file", dir.file("missing"), "--out", out.string(),
                       in.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quirecut batch: cannot read password file '" + dir.file("missing") + "': " +
                         std::strerror(ENOENT) + "\n");
    // A password that cannot be read ends the run before the output root is made. The status is 1
    // and not 2, because the command line itself was well formed.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(BatchTool, UsageErrorsExitWithTwo) {
    // Neither o nor a.pdf exists, and none is needed: the errors must be found from the arguments
    // alone. Among them are --resume without a report to resume from, two ways of cutting at once,
    // a password given twice over, and a password file and input list that would both have to be
    // read from standard input. The last case puts --password-file at the end, where its value is
    // missing.
    const std::vector<std::vector<std::string>> cases = {
        {"batch"},
        {"batch", "count", "--out", "o", "a.pdf"},
        {"batch", "split", "a.pdf"},
        {"batch", "split", "--out", "o"},
        {"batch", "split", "--out", "o", "--resume", "a.pdf"},
        {"batch", "split", "--out", "o", "-j", "0", "a.pdf"},
        {"batch", "split", "--out", "o", "--every", "2", "--by-outline", "a.pdf"},
        {"batch", "split", "--out", "o", "--max-size", "10Q", "a.pdf"},
        {"batch", "split", "--out", "o", "--memory-limit", "lots", "a.pdf"},
        {"batch", "split", "--out", "o", "--timeout", "-1", "a.pdf"},
        {"batch", "split", "--out", "o", "--object-streams", "maybe", "a.pdf"},
        {"batch", "extract", "--out", "o"},
        {"batch", "extract", "1-x", "--out", "o", "a.pdf"},
        {"batch", "remove", "1", "--out", "o", "--bogus", "a.pdf"},
        {"batch", "split", "--out", "o", "--password", "p", "--password-file", "f", "a.pdf"},
        {"batch", "split", "--out", "o", "--password-file", "-", "@-"},
        {"batch", "split", "--out", "o", "a.pdf", "--password-file"},
    };
    for (const auto &args : cases) {
        const ToolRun r = run_tool(dir, args);
        std::string joined;
        for (const std::string &a : args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << joined;
    }
    // Help that was asked for is a success and goes to standard output, while usage shown after an
    // error goes to standard error.
    const ToolRun help = run_tool(dir, {"batch", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--resume"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Split modes over scanned batches

// A scanned sheet: a letter page (its recognised text under the image, in
// rendering mode 3, as scanners lay it), a blank sheet, or a QR separator
// sheet carrying code.
struct Sheet {
    // Tells scanned_batch which raster to draw. A letter alone gets a text layer, so for pdftotext
    // a blank and a QR sheet are both pages without words.
    enum Kind { letter, blank, qr } kind;
    std::string text;  // the letter's text, or the QR code's
};

// A document of A4 pages, each an 8-bit gray scan of 400 x 566 pixels
// (Flate-coded) over the whole page.
std::string scanned_batch(const std::vector<Sheet> &sheets) {
    const int W = 400, H = 566;
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Objects 1 to 3 are the catalog, the page tree and the font. Sheet i then takes three numbers
    // from 4 + 3i: the page, its content and its image. Sheet 1 has 7, 8 and 9. The page objects
    // below must keep to the same rule.
    for (size_t i = 0; i < sheets.size(); i++) kids += std::to_string(4 + 3 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Count " + std::to_string(sheets.size()) + " /Kids [" + kids + "] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < sheets.size(); i++) {
        const Sheet &sh = sheets[i];
        // The seed comes from the sheet's place, so the sheets differ from one another as scans
        // do, while the same list of sheets gives the same file on each run.
        const uint32_t seed = static_cast<uint32_t>(i + 1);
        qtest::Raster r = sh.kind == Sheet::letter ? qtest::letter_raster(W, H, 20, seed, 245)
                          : sh.kind == Sheet::blank ? qtest::blank_raster(W, H, seed, true)
                                                    : qtest::Raster(W, H, 250);
        if (sh.kind == Sheet::qr) {
            // The code is drawn onto the raster, not added as text, so the tool has to read it
            // from the picture. A code that could not be drawn is reported here, before it shows
            // up as a puzzling split.
            EXPECT_TRUE(qtest::draw_qr(&r, sh.text, 140, 180, 4)) << sh.text;
        }
        const int64_t page = static_cast<int64_t>(4 + 3 * i);
        b.obj(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 " +
                        std::to_string(page + 2) + " 0 R >> /Font << /F1 3 0 R >> >> /Contents " +
                        std::to_string(page + 1) + " 0 R >>");
        // The matrix stretches the image's unit square over the whole 595 by 842 page.
        std::string content = "q 595 0 0 842 0 0 cm /Im0 Do Q";
        // The text goes into a PDF string without escaping, so a letter's text must hold no
        // parentheses or backslashes.
        if (sh.kind == Sheet::letter) content += " BT 3 Tr /F1 12 Tf 40 800 Td (" + sh.text + ") Tj ET";
        b.stream(page + 1, "", content);
        // One byte per gray pixel: 400 x 566 makes 226400 bytes before compression, which has to
        // agree with the width, height and bit depth given in the image's dictionary.
        const std::string px(r.px.begin(), r.px.end());
        b.stream(page + 2,
                 "/Type /XObject /Subtype /Image /Width " + std::to_string(W) + " /Height " + std::to_string(H) +
                     " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                 qtest::zlib_compress(px));
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// The words of each page's text of a file by pdftotext, pages joined by
// "|" ("" for a page without text): "A1|A2".
std::string texts_by_page(const std::string &path) {
    // pdftotext ends each page with a form feed. "A1", feed, "A2", feed becomes "A1|A2|", and the
    // last bar is dropped. Page breaks therefore count one less than pages, also where pages are
    // empty.
    std::string out;
    qtest::run_command("pdftotext -q " + qtest::shell_quote(path) + " -", &out);
    std::string pages, word;
    bool first_word = true;
    auto flush = [&] {
        // The comma keeps both steps under the if, in order: the space is chosen by the old value
        // of first_word, which is cleared only afterwards. An empty word, as between two blanks,
        // adds nothing.
        if (!word.empty()) pages += (first_word ? "" : " ") + word, first_word = false;
        word.clear();
    };
    for (char ch : out) {
        if (ch == '\f') {
            flush();
            pages += '|';
            first_word = true;
        } else if (ch == ' ' || ch == '\n') {
            flush();
        } else {
            word += ch;
        }
    }
    // Catches a word not followed by a space, newline or form feed.
    flush();
    // Just one bar goes, the one that closes the last page. A letter followed by two blank sheets
    // reads "A3|||" here and becomes "A3||", still three pages.
    if (!pages.empty() && pages.back() == '|') pages.pop_back();
    return pages;
}

// The files below root (without the staging area), each with its pages'
// texts ("a/split_001.pdf=A1|A2"), one a line, after each passed
// qpdf --check and pdfinfo counted the pages pdftotext read.
std::string outputs_by_page(const fs::path &root) {
    std::string listing;
    std::vector<std::string> paths;
    // tree returns a sorted map, so the listing has a fixed order and can be compared as one
    // string whatever order the workers finished in.
    for (const auto &[rel, bytes] : tree(root)) {
        const std::string path = (root / rel).string();
        paths.push_back(path);
        const std::string texts = texts_by_page(path);
        std::string info;
        qtest::run_command("pdfinfo " + qtest::shell_quote(path) + " | sed -n 's/^Pages: *//p'", &info);
        // One more page than bars: "|C1|C2||C3" has four bars and five pages, and an empty text is
        // one page. If pdfinfo printed nothing, the count is 0, which cannot match. This guards
        // the listing against pages lost in pdftotext's reading.
        EXPECT_EQ(std::stoi(info.empty() ? "0" : info), static_cast<int>(std::count(texts.begin(), texts.end(), '|')) + 1)
            << rel;
        listing += rel + "=" + texts + "\n";
    }
    EXPECT_EQ(qtest::qpdf_check_files(paths), "");
    return listing;
}

// Batch split by each mode over a few generated scanned inputs: blank
// separator sheets, QR separator sheets with blank backs, letters told
// apart by their text, and parts by lengths and page selections. Each
// input's files hold the pages the mode gives (pdftotext, pdfinfo,
// qpdf --check); an input the mode cannot cut fails alone with the tool's
// message, and the tool splitting the same input gives the same files.
TEST(BatchSplitModes, CutEachScannedInputByTheMode) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    QC_NEED_TOOL("pdfinfo");
    QC_NEED_TOOL("qrencode");
    qtest::TempDir dir;
    // B, L and Q let the inputs below be read as a row of sheets, in the order they would lie in
    // the scanner.
    const Sheet B{Sheet::blank, ""};
    auto L = [](const std::string &t) { return Sheet{Sheet::letter, t}; };
    auto Q = [](const std::string &t) { return Sheet{Sheet::qr, t}; };
    fs::create_directories(dir.file("blanks"));
    fs::create_directories(dir.file("qr"));
    // Seven pages, with one blank sheet after A2 and two in a row after A3; the double one must
    // not give an empty document. b.pdf has four pages, which the case by lengths depends on.
    qtest::write_file(dir.file("blanks/a.pdf"), scanned_batch({L("A1"), L("A2"), B, L("A3"), B, B, L("A4")}));
    qtest::write_file(dir.file("blanks/b.pdf"), scanned_batch({L("B1"), B, L("B2"), L("B3")}));
    qtest::write_file(dir.file("qr/c.pdf"),
                      scanned_batch({Q("DOC-0001"), B, L("C1"), L("C2"), Q("DOC-0002"), B, L("C3"), B}));
    qtest::write_file(dir.file("qr/d.pdf"), scanned_batch({Q("DOC-0003"), B, L("D1")}));
    // Two sheets of one code: two parts of the input would share a name.
    qtest::write_file(dir.file("qr/e.pdf"), scanned_batch({Q("DOC-0004"), L("E1"), Q("DOC-0004"), L("E2")}));

    // One run of the batch. want and failed are compared in full, so a file too many, a message
    // changed or a failure in the wrong input all show.
    struct Case {
        const char *what;
        std::vector<std::string> args;  // after "batch split"
        const char *input;
        std::string want;           // outputs_by_page of the root
        std::string failed;         // "input: message" of the failed inputs, one a line
    };
    // Lengths 1,3 make 4 pages: b.pdf fits and gives B1 and then blank, B2, B3, while a.pdf with 7
    // is refused. Parts may overlap: for c.pdf, "3" is C1, "1-2" the QR sheet and its back, and
    // "nonblank" pages 1, 3, 4, 5 and 7. The QR sheets count as not blank but have no text, hence
    // the empty places in "|C1|C2||C3".
    const std::vector<Case> cases = {
        {"at blank sheets", {"--at-blank"}, "blanks",
         "a/split_001.pdf=A1|A2\na/split_002.pdf=A3\na/split_003.pdf=A4\nb/split_001.pdf=B1\nb/split_002.pdf=B2|B3\n",
         ""},
        {"at blank sheets, kept", {"--at-blank", "--keep-separators", "--name", "{stem}-%d.pdf"}, "blanks",
         // A blank sheet after a blank one stays with the document before
         // them: no page is lost, and no document is a separator alone.
         "a-1.pdf=A1|A2|\na-2.pdf=A3||\na-3.pdf=A4\nb-1.pdf=B1|\nb-2.pdf=B2|B3\n", ""},
        {"at QR sheets, backs dropped, named by code",
         {"--at-barcode=DOC-\\d+", "--drop-blank", "--name", "{reldir}/{stem}-{barcode}.pdf"}, "qr",
         "c-DOC-0001.pdf=C1|C2\nc-DOC-0002.pdf=C3\nd-DOC-0003.pdf=D1\n",
         "qr/e.pdf: Name template 'e-{barcode}.pdf' gives the name 'e-DOC-0004.pdf' to two files\n"},
        {"at text, named by its group", {"--at-text", "^[AB]([0-9])$", "--name", "{stem}-{match1}.pdf"}, "blanks",
         "a-1.pdf=A1\na-2.pdf=A2|\na-3.pdf=A3||\na-4.pdf=A4\nb-1.pdf=B1|\nb-2.pdf=B2\nb-3.pdf=B3\n", ""},
        {"by lengths", {"--lengths", "1,3"}, "blanks", "b/split_001.pdf=B1\nb/split_002.pdf=|B2|B3\n",
         "blanks/a.pdf: the --lengths add up to 4 pages, but the document has 7 pages\n"},
        {"by parts", {"--parts", "3;1-2;nonblank"}, "qr",
         "c/split_001.pdf=C1\nc/split_002.pdf=|\nc/split_003.pdf=|C1|C2||C3\nd/split_001.pdf=D1\nd/split_002.pdf=|\n"
         "d/split_003.pdf=|D1\ne/split_001.pdf=\ne/split_002.pdf=|E1\ne/split_003.pdf=|E1||E2\n",
         ""},
    };
    // k numbers the output roots and reports. Later checks use out2 (the QR case) and out4 (the
    // lengths case) by name, so a case added or moved before them means changing those names too.
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = dir.file("out" + std::to_string(k)), report = dir.file("r" + std::to_string(k) + ".jsonl");
        k++;
        std::vector<std::string> args = {"batch", "split"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--out", root, "--report", report, "-j2", dir.file(c.input)});
        const ToolRun r = run_tool(dir, args);
        // One failed input is enough for status 1, even when the others were split as wanted.
        EXPECT_EQ(r.status, c.failed.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(outputs_by_page(root), c.want);
        std::string failed;
        for (const qb::Record &rec : report_records(report))
            if (rec.status == "failed")
                failed += fs::relative(rec.input, dir.path()).string() + ": " + rec.message + "\n";
        EXPECT_EQ(failed, c.failed);
        // The report's settings name the mode: a run by another mode does
        // not resume from it.
        const std::string settings = settings_of(report);
        // Only the option's name is looked for: "--at-barcode=DOC-\d+" is cut at its '=' to
        // "--at-barcode", and an option without one is taken whole.
        EXPECT_NE(settings.find(c.args[0].substr(0, c.args[0].find('='))), std::string::npos) << settings;
        // The output root, report and input are the same, and the mode alone differs. The run must
        // refuse the report before it touches the files, which later checks still use.
        std::vector<std::string> other = {"batch", "split", "--every", "2", "--out", root, "--report", report,
                                          "--resume", dir.file(c.input)};
        const ToolRun again = run_tool(dir, other);
        EXPECT_EQ(again.status, 1) << again.err;
        EXPECT_NE(again.err.find("is of another batch"), std::string::npos) << again.err;
    }

    // A folder holding an earlier split by lengths is refused as the tool
    // refuses it, by the names these modes give (split_NNN.pdf).
    const ToolRun rerun = run_tool(dir, {"batch", "split", "--lengths", "1,1,2", "--out", dir.file("out4"),
                                         dir.file("blanks")});
    EXPECT_EQ(rerun.status, 1);
    EXPECT_NE(rerun.err.find("/out4/b' already holds 2 files named like this split's ('split_001.pdf')"),
              std::string::npos)
        << rerun.err;

    // The tool gives one input the same files as the batch did.
    const ToolRun t = run_tool(dir, {"split", dir.file("qr/c.pdf"), dir.file("tool"), "--at-barcode=DOC-\\d+",
                                     "--drop-blank", "--name", "{barcode}.pdf"});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(outputs_by_page(dir.file("tool")), "DOC-0001.pdf=C1|C2\nDOC-0002.pdf=C3\n");
    // Compared inside EXPECT_TRUE so that a difference does not print two whole PDFs; the file's
    // name is enough.
    for (const std::string f : {"DOC-0001.pdf", "DOC-0002.pdf"})
        EXPECT_TRUE(qtest::read_file(dir.file("tool/" + f)) == qtest::read_file(dir.file("out2/c-" + f))) << f;
}

// The split modes' options in batch: the tool's messages for their values
// and combinations, refused before any input is read.
TEST(BatchSplitModes, OptionsAreReadAsTheToolReadsThem) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), qtest::simple_pdf(3));
    // The cases cover bad values (a zero or empty length, an empty or unreadable part, a threshold
    // above 100), a value given to an option that takes none, options without the mode they belong
    // to, and two modes at once. The last one lacks its value.
    const std::vector<std::vector<std::string>> bad = {
        {"--lengths", "2,0"}, {"--lengths", "2,,1"}, {"--parts", "1;;2"}, {"--parts", "1;q"},
        {"--blank-threshold", "101", "--at-blank"}, {"--at-blank=1"}, {"--keep-separators"},
        {"--drop-blank", "--at-text", "x"}, {"--every", "2", "--at-blank"}, {"--lengths", "1,2", "--parts", "1;2"},
        {"--at-text", "x", "--at-barcode"}, {"--max-size", "1M", "--at-text", "x"}, {"--at-text"},
    };
    for (const std::vector<std::string> &opts : bad) {
        std::vector<std::string> split = {"split", dir.file("in.pdf"), dir.file("t")};
        split.insert(split.end(), opts.begin(), opts.end());
        std::vector<std::string> batch = {"batch", "split", "--out", dir.file("b"), dir.file("in.pdf")};
        // The options go last in both commands. That is what leaves the final "--at-text" without
        // a value; anything after it would be taken as its expression.
        batch.insert(batch.end(), opts.begin(), opts.end());
        const ToolRun t = run_tool(dir, split), b = run_tool(dir, batch);
        SCOPED_TRACE(t.err);
        EXPECT_EQ(t.status, 2);
        EXPECT_EQ(b.status, 2);
        // Only the first line is compared, as the usage text that follows is each command's own.
        const std::string message = t.err.substr(0, t.err.find('\n'));
        // The prefix "quirecut: " is 10 characters long, which is the number cut off below before
        // the batch's prefix is put in its place. The ASSERT makes sure that there is such a
        // prefix to cut.
        ASSERT_EQ(message.rfind("quirecut: ", 0), 0u);
        EXPECT_EQ(b.err.substr(0, b.err.find('\n')), "quirecut batch: " + message.substr(10));
        // b/in is the folder that a split of in.pdf would fill.
        EXPECT_FALSE(fs::exists(dir.file("b/in")));
    }
    // The help lists them with the tool's words.
    const ToolRun h = run_tool(dir, {"batch", "--help"});
    EXPECT_NE(h.out.find("a page whose text has a line matching REGEX"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("--at-barcode[=REGEX]"), std::string::npos) << h.out;
}

}  // namespace
