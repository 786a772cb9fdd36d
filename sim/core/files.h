// Files the simulator writes (traces, screenshots, golden frames, recorded and
// exercised scenarios), opened so that a FIFO no one reads fails at once: a
// plain open would wait for a reader, beyond any bound the run was given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace sim {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using OutFile = std::unique_ptr<std::FILE, FileCloser>;

// Files the simulator reads whole (modules, fonts, app files, golden frames)
// are regular files: a FIFO would wait for a writer, a device need not end.
// Empty when path (after links) is one, its size in *size when given; else
// why not: the system's reason, or "not a regular file".
std::string notRegularFile(const std::string& path, uint64_t* size = nullptr);

// Opens path for writing, created or emptied; null with *error ("a FIFO that
// no one reads", or the system's reason) when it cannot be. With emptied
// false an existing file keeps its bytes, for the caller to cut (emptying a
// large file costs the kernel its cached pages, which the trace does off its
// calls' thread).
OutFile openOutput(const std::string& path, std::string* error, bool emptied = true);

// An output buffer over a file descriptor it owns: what is written is kept
// in a buffer and written with write(2) when the buffer is full, on a flush
// and on close. A failed write loses what was buffered and makes the stream
// bad; close() then says so.
class DescriptorBuf : public std::streambuf {
 public:
  explicit DescriptorBuf(int fd);
  ~DescriptorBuf() override;  // closes, as close() does
  DescriptorBuf(const DescriptorBuf&) = delete;
  DescriptorBuf& operator=(const DescriptorBuf&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Writes what is buffered and closes the descriptor; false when a write
  // failed at any time, or the close did.
  bool close();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes what is buffered; false (the buffer emptied all the same) when a
  // write fails.
  bool drain();
  bool writeAll(const char* s, size_t n);

  int fd_;
  bool failed_ = false;
  std::unique_ptr<char[]> buf_;
};

// A text stream to a file opened as openOutput opens it.
class OutputStream : public std::ostream {
 public:
  OutputStream() : std::ostream(nullptr) {}
  bool open(const std::string& path, std::string* error);
  bool is_open() const { return buf_ != nullptr && buf_->is_open(); }
  // Writes what is buffered and closes; false when anything written was lost.
  bool close();

 private:
  std::unique_ptr<DescriptorBuf> buf_;
};

}  // namespace sim
