// The threads the product lends the loader's keyword walk (LoadOptions::
// scan_run): the chunks of the work are shared out among a few threads.
// The writer compresses an output's streams on as many (writer.cpp).
//
// Relies on std::thread; the core, and with it the nine exported functions,
// never starts a thread.
#pragma once

#include <cstdint>
#include <functional>

namespace quirecut::product {

// Threads the product asks for: the walk runs at memory speed, and more than
// a few threads only compete for the same memory bandwidth.
inline constexpr int32_t scan_threads_max = 4;

// The threads to ask for on this machine: scan_threads_max, or fewer when
// the machine has fewer processors.
int32_t scan_threads();

// Runs task(0) .. task(count - 1) on up to `threads` threads, this one
// included, each taking the next chunk not yet taken; returns once all have
// run. A thread that cannot be started leaves its share to the others.
// A task that throws ends the handing out of chunks; once every thread
// has stopped, the first exception thrown is thrown again here, on the
// calling thread (one escaping a thread's function would end the process).
void run_chunks(int32_t threads, int32_t count, const std::function<void(int32_t)> &task);

}  // namespace quirecut::product
