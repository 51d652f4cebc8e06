// Threads lent to the loader's keyword walk and to the writer: see threads.hpp.
#include "product/threads.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quirecut::product {

int32_t scan_threads() {
    const unsigned n = std::thread::hardware_concurrency();  // 0 when unknown
    if (n == 0) return 1;
    return static_cast<int32_t>(std::min<unsigned>(n, scan_threads_max));
}

void run_chunks(int32_t threads, int32_t count, const std::function<void(int32_t)> &task) {
    std::atomic<int32_t> next{0};
    std::mutex lock;
    std::exception_ptr thrown;
    auto work = [&]() {
        try {
            for (int32_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) task(k);
        } catch (...) {
            next.store(count);  // nothing more is handed out
            std::lock_guard<std::mutex> hold(lock);
            if (!thrown) thrown = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    const int32_t extra = std::max(0, std::min(threads, count) - 1);
    try {
        workers.reserve(static_cast<size_t>(extra));
        for (int32_t t = 0; t < extra; t++) workers.emplace_back(work);
    } catch (...) {
        // No thread (or no memory for one): those started and this one share
        // the chunks.
    }
    work();
    for (std::thread &w : workers) w.join();
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace quirecut::product
