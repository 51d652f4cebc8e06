// Entry point of the quirecut command-line tool: hands the arguments to
// quirecut::cli::run and turns a failed write of standard output, an
// allocation failure or any other exception into exit status 1 with a
// message, so that the tool never ends by abort.
#include <exception>
#include <iostream>
#include <new>

#include "commands.hpp"

int main(int argc, char **argv) {
    int status;
    // The process's end gives the document's memory back; freeing its
    // objects one by one first would only cost time.
    quirecut::cli::leave_documents_at_exit(true);
    try {
        status = quirecut::cli::run(argc, argv, std::cout, std::cerr);
    } catch (const std::bad_alloc &) {
        std::cerr << "quirecut: out of memory\n";
        return quirecut::cli::kExitFailure;
    } catch (const std::exception &e) {
        std::cerr << "quirecut: internal error: " << e.what() << "\n";
        return quirecut::cli::kExitFailure;
    } catch (...) {
        std::cerr << "quirecut: internal error\n";
        return quirecut::cli::kExitFailure;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "quirecut: cannot write to standard output\n";
        return quirecut::cli::kExitFailure;
    }
    return status;
}
