// The tool's descriptor helpers (cli/posix_io.hpp): an Fd closes exactly
// the descriptor it owns, once, and whole writes and reads move every byte
// through a pipe many times larger than its buffer.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "posix_io.hpp"

namespace {

using quirecut::cli::Fd;

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(PosixIo, FdClosesWhatItOwnsOnce) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    {
        Fd a(p[0]), b(p[1]);
        Fd c(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(c.get(), p[0]);
        b = std::move(c);  // closes p[1], owns p[0]
        EXPECT_FALSE(is_open(p[1]));
        EXPECT_TRUE(is_open(p[0]));
        EXPECT_EQ(b.get(), p[0]);
        EXPECT_EQ(b.release(), p[0]);
        EXPECT_FALSE(b.valid());
    }
    EXPECT_TRUE(is_open(p[0])) << "a released descriptor was closed";
    {
        Fd d(p[0]);
        d.reset(p[0]);  // the same descriptor again: kept open
        EXPECT_TRUE(is_open(p[0]));
    }
    EXPECT_FALSE(is_open(p[0]));
}

TEST(PosixIo, WholeWritesAndReadsThroughAPipe) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Fd in(p[0]), out(p[1]);
    std::string sent(4 << 20, '\0');
    for (size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<char>(i * 131 + i / 4099);
    bool wrote = false;
    std::thread writer([&] {
        wrote = quirecut::cli::write_all(out.get(), sent);
        out.reset();  // the end of the pipe ends read_all
    });
    std::string got = "kept:";
    const bool read = quirecut::cli::read_all(in.get(), &got);
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(read);
    EXPECT_EQ(got, "kept:" + sent);
    char byte;
    EXPECT_EQ(quirecut::cli::read_some(in.get(), &byte, 1), 0);

    // An empty non-blocking pipe, and a pipe nobody reads.
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    in.reset(p[0]);
    out.reset(p[1]);
    errno = 0;
    EXPECT_EQ(quirecut::cli::read_some(in.get(), &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    in.reset();
    struct sigaction ignore = {}, old;
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    errno = 0;
    EXPECT_FALSE(quirecut::cli::write_all(out.get(), "lost"));
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
