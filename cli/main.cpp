// Entry point of the quirecut command-line tool: hands the arguments to
// quirecut::cli::run and turns a failed write of standard output, an
// allocation failure or any other exception into exit status 1 with a
// message, so that the tool never ends by abort.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include "commands.hpp"

namespace {

// Throwing std::bad_alloc needs memory too: the runtime takes the exception
// object from the heap, and where even that fails it ends the process. So
// the tool holds a reserve of heap, below the size malloc maps on its own
// so that freeing it leaves it to the heap, and gives it back at the first
// allocation that fails: the exception, its message and the cleanup after
// it then find room. A later failure throws as usual.
constexpr size_t kReserveBytes = 64 * 1024;
void *reserve = nullptr;

void release_reserve() {
    std::free(reserve);
    reserve = nullptr;
    std::set_new_handler(nullptr);  // the allocation is tried again, then throws
}

}  // namespace

int main(int argc, char **argv) {
    reserve = std::malloc(kReserveBytes);
    if (reserve == nullptr) {
        static const char message[] = "quirecut: out of memory\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        return quirecut::cli::kExitFailure;
    }
    std::set_new_handler(release_reserve);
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
