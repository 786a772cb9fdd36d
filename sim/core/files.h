// Files the simulator writes (traces, screenshots, golden frames, recorded and
// exercised scenarios), opened so that a FIFO no one reads fails at once: a
// plain open would wait for a reader, beyond any bound the run was given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <memory>
#include <ostream>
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

// A text stream to a file opened as openOutput opens it.
class OutputStream : public std::ostream {
 public:
  OutputStream() : std::ostream(nullptr) {}
  bool open(const std::string& path, std::string* error);
  bool is_open() const { return buf_ != nullptr && buf_->is_open(); }
  // Writes what is buffered and closes; false when anything written was lost.
  bool close();

 private:
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buf_;
};

}  // namespace sim
