// A file read on demand: its bytes stand at their offsets in one reserved
// range of memory, and only the blocks asked for are read into it, so that
// the readers of the whole-file load (which take a pointer and a length)
// read a large file by its few parts they need.
//
// The range is an anonymous private mapping made without reserving memory;
// a block takes memory once it is read. The file is read with pread, never
// mapped: a file another process truncates cannot kill the reader. With
// `guard`, the blocks not yet read cannot be accessed at all, so that a
// reader that forgets to ask for its bytes faults at once (the tests run
// this way); without it they read as zero bytes.
//
// Relies on mmap, mprotect and pread, or on a caller's read function
// (open_reader); one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doc.hpp"
#include "load/chain.hpp"

namespace quirecut::product {

class FileWindow final : public ByteWindow {
public:
    // Block size: the unit read and made accessible.
    static constexpr int64_t block = int64_t{1} << 16;

    FileWindow() = default;
    FileWindow(const FileWindow &) = delete;
    FileWindow &operator=(const FileWindow &) = delete;
    ~FileWindow();

    // Opens path for reading and reserves its size. False with errno set
    // when it cannot be opened, is not a regular file, or the range cannot
    // be reserved.
    bool open(const char *path, bool guard = false);
    // Stands for bytes already in memory, data[0..size), borrowed (they
    // must outlive the window): every block is present, nothing is read,
    // and the bytes never change. False when size is not positive.
    bool open_memory(const uint8_t *data, int64_t size);
    // Stands for an input of size bytes read through a caller's function
    // (quirecut_doc_open_reader): read(ctx, offset, buf, len) fills
    // buf[0..len) from offset and returns the bytes it gave, 0 past the
    // end, negative on failure; with len 0 it returns 0 while the input is
    // as it was when opened, negative once it is not. The range is taken
    // from the heap, zeroed, where no mapping can be reserved (WebAssembly).
    // name stands for the input in messages. False with errno set when
    // size is not positive or the range cannot be had.
    using ReadFn = int64_t (*)(void *ctx, int64_t offset, void *buf, size_t len);
    bool open_reader(ReadFn read, void *ctx, int64_t size, const char *name);

    bool need(int64_t off, int64_t n) override;
    // libdeflate's, for the chain's cross-reference streams.
    WholeInflater inflater() const override;

    // Whether the file is still the one opened, in the state it had then:
    // the descriptor's size and times, and the file its path leads to
    // (not another one renamed over it). Blocks read at different times
    // are of one version only while this holds.
    bool unchanged() const;
    // The identity and state of the file when it was opened.
    const FileIdentity &identity() const { return identity_; }
    const std::string &path() const { return path_; }

    const uint8_t *data() const { return base_; }
    int64_t size() const { return size_; }
    // Bytes read from the file so far.
    int64_t bytes_read() const { return read_; }

private:
    int fd_ = -1;
    uint8_t *base_ = nullptr;
    int64_t size_ = 0;
    int64_t read_ = 0;
    bool guard_ = false;
    bool borrowed_ = false;  // open_memory: base_ is the caller's bytes
    ReadFn reader_ = nullptr;  // open_reader: base_ is from calloc, read through reader_
    void *reader_ctx_ = nullptr;
    FileIdentity identity_;
    std::string path_;
    std::vector<uint8_t> present_;  // per block: 1 once read
};

}  // namespace quirecut::product
