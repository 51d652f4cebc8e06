// Entry point of the quirecut command-line tool: hands the arguments to
// quirecut::cli::run and turns a failed write of the output or an
// allocation failure into exit status 1.
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "commands.hpp"
#include "batch.hpp"

int main(int argc, char **argv) {
    if (argc >= 2 && std::string(argv[1]) == "batch") return quirecut::cli::run_batch(argc - 2, argv + 2);
    int status;
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        status = quirecut::cli::run(args, std::cout, std::cerr);
    } catch (const std::bad_alloc &) {
        std::cerr << "quirecut: Out of memory\n";
        return quirecut::cli::kExitFailure;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "quirecut: cannot write to standard output\n";
        return quirecut::cli::kExitFailure;
    }
    return status;
}
