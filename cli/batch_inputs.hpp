// The inputs of the batch command and where their outputs go.
//
// Each INPUT argument is a PDF file, a directory (searched recursively for
// files named *.pdf, in any letter case, in sorted order; symbolic links to
// directories are not followed) or @LISTFILE (one path a line, @- for
// standard input). Every input gets a relative path without ".pdf", its
// {relpath}: for a file found in a directory, its path below that
// directory; for a file named directly or in a list, its path as given,
// with a leading "/" dropped and ".." components written as "__", so that
// the outputs mirror the input tree under the output root.
//
// A FIFO, socket or device and a symbolic link whose target is missing are
// never opened: found in a directory (named *.pdf) or named, each is an
// input to skip, with its reason ("not_regular", "dangling_link").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quirecut::cli::batch {

struct Input {
    std::string path;     // as enumerated; the report's "input"
    std::string relpath;  // see above
    std::string problem;  // non-empty: the input cannot be used (a missing file, a duplicate)
    std::string problem_code;
    bool skip = false;    // the problem is a reason to pass the input over, not a failure
};

// The directory below the output root where a batch (this command's or
// quirecut.batch's) stages its outputs; a directory of that name is never
// searched for inputs.
inline constexpr const char *staging_dir_name = ".quirecut-batch";

// Expands the INPUT arguments. Paths below skip_dir (the output root, when
// it lies inside an input directory) are left out; a path named twice is
// one input. Inputs with the same
// relpath as an earlier one are kept with a problem ("duplicate"), so that
// the report names them. On an unreadable list file returns false with
// *error set.
bool collect_inputs(const std::vector<std::string> &args, const std::string &skip_dir, std::vector<Input> *inputs,
                    std::string *error);

// The relpath of a path named directly (see above).
std::string relpath_of_named(const std::string &path);

// Where an input's outputs go: the directory (relative to the output root,
// "" for the root itself) and the file name template handed to the
// library (empty: the library's default names).
struct Placement {
    std::string dir;
    std::string name;  // for split: the library's name template ("" for its default)
    std::string file;  // for extract and remove: the file name, as written
};

// The longest {stem} in bytes, as the document library bounds its own
// {stem} of an input's file name.
inline constexpr size_t stem_max_bytes = 120;

// The last component of a relpath made safe as the library makes its
// {stem}: control characters (and '/') become '_', a leading '.' (a hidden
// file, "." or "..") becomes '_', the text is cut to stem_max_bytes at a
// UTF-8 boundary, and nothing left reads "untitled". ".hidden" gives
// "_hidden".
std::string safe_stem(const std::string &name);

// Expands {relpath}, {reldir} (the directory part of relpath, "" at the
// top) and {stem} (the last component of relpath, see safe_stem) in tmpl; everything else
// is left for the library ({first}, {last}, {title}, %d ...), with "%" in
// the substituted text doubled so the library reads it literally. The text
// up to the last "/" is the directory, the rest the name. A template
// without {relpath}, {reldir} and {stem} names the files inside each
// input's own folder: "{relpath}/" is put in front of it. The name without
// that doubling is the file name of extract and remove. Returns false
// with *error for a template that leaves the output root (an absolute path
// or a ".." component).
bool place_outputs(const std::string &tmpl, const Input &in, Placement *out, std::string *error);

}  // namespace quirecut::cli::batch
