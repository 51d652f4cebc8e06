// Work done once per flag, from any number of threads: the parts of a
// document made when first needed (the writer's cache, the index of
// document-level data, each page's annotations and structure, each
// stream's compressed bytes).
//
// The contract is std::call_once's: the first caller runs the work while
// the others wait; a run that throws leaves the flag unset, its exception
// reaches that caller, and the next call runs the work again. The
// implementation is not: glibc's std::call_once runs the work inside
// pthread_once, a C function, and an exception unwinding out of it needs
// the unwinder of libgcc_s.so.1, which glibc loads with dlopen when one
// first does. Out of memory that load fails, and glibc aborts the process
// ("libgcc_s.so.1 must be installed for unwinding to work"); a program
// linked with a static libgcc aborts on any exception there. Here the work
// runs in the caller's own frame, so std::bad_alloc, NeedsWholeFile and
// every other exception unwind through C++ frames only, whatever the link.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace quirecut::product {

// For tests: when set, called with the name of the site before each run of
// a piece of work; an exception it throws stands for a failure of that
// work. Set and cleared while no work runs.
inline std::atomic<void (*)(const char *site)> once_test_fault{nullptr};

class Once {
public:
    // Runs work() unless a run of it has completed, on this thread or
    // another; waits while another thread runs it. site names the work for
    // once_test_fault.
    template <class Work>
    void call(const char *site, Work &&work) {
        if (state_.load(std::memory_order_acquire) == done) return;
        if (!claim()) return;
        try {
            if (void (*fault)(const char *) = once_test_fault.load(std::memory_order_relaxed)) fault(site);
            std::forward<Work>(work)();
        } catch (...) {
            finish(idle);
            throw;
        }
        finish(done);
    }

private:
    enum : int { idle, running, done };

    // The lock and condition every waiting thread of every flag shares:
    // waits are rare (two threads reaching one object's work at once), and
    // std::atomic::wait is not used because libstdc++ 12 can lose its
    // wake-up (a thread waited on a flag already done until a signal woke
    // it).
    struct Waits {
        std::mutex lock;
        std::condition_variable changed;
    };
    static Waits &waits() {
        static Waits w;
        return w;
    }

    // True when this thread is to run the work (the state is now running),
    // false when a run completed meanwhile.
    bool claim() {
        int s = state_.load(std::memory_order_acquire);
        for (;;) {
            if (s == done) return false;
            if (s == idle) {
                if (state_.compare_exchange_weak(s, running, std::memory_order_acquire)) return true;
                continue;  // s holds the state found
            }
            Waits &w = waits();
            std::unique_lock<std::mutex> hold(w.lock);
            w.changed.wait(hold, [this] { return state_.load(std::memory_order_acquire) != running; });
            s = state_.load(std::memory_order_acquire);
        }
    }

    // Ends a run: done, or idle again after a failure, so that a waiting
    // thread (woken here) or a later call runs the work. The state changes
    // under the lock, so that no waiter tests it between the change and
    // the wake-up.
    void finish(int to) {
        Waits &w = waits();
        {
            const std::lock_guard<std::mutex> hold(w.lock);
            state_.store(to, std::memory_order_release);
        }
        w.changed.notify_all();
    }

    std::atomic<int> state_{idle};
};

}  // namespace quirecut::product
