// quirecut batch: one command (split, extract PAGES or remove PAGES) over
// many inputs in worker processes (a crash, hang or runaway input fails
// alone), with a JSON Lines report and resumable runs.
//
//   quirecut batch COMMAND [ARGS] --out ROOT [-j N] [--report FILE] [--resume]
//                  [--timeout SECONDS] [--memory-limit SIZE] INPUT...
//
// Exit status: 0 every input succeeded (or was done in an earlier run),
// 1 at least one failed, 2 usage error, 128 + the signal number when
// SIGINT or SIGTERM stopped the run.
#pragma once

namespace quirecut::cli {

// argv holds the arguments after the word "batch" (argc of them).
int run_batch(int argc, char **argv);

}  // namespace quirecut::cli
