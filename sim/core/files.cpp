// Opening the files the simulator writes so that a FIFO no one reads fails at
// once, and checking that a file to read is a regular one.
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// The descriptor, blocking again once open; -1 with *error.
int openOutputFd(const std::string& path, std::string* error, bool emptied = true) {
  // O_NONBLOCK: a FIFO that no one reads fails with ENXIO instead of waiting.
  const int fd = ::open(
      path.c_str(), O_WRONLY | O_CREAT | (emptied ? O_TRUNC : 0) | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno == ENXIO ? "a FIFO that no one reads" : std::strerror(errno);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string notRegularFile(const std::string& path, uint64_t* size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return {};
}

OutFile openOutput(const std::string& path, std::string* error, bool emptied) {
  const int fd = openOutputFd(path, error, emptied);
  if (fd < 0) return nullptr;
  OutFile f(::fdopen(fd, "w"));
  if (!f) {
    *error = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

bool OutputStream::open(const std::string& path, std::string* error) {
  if (is_open()) close();
  const int fd = openOutputFd(path, error);
  if (fd < 0) {
    setstate(std::ios::failbit);
    return false;
  }
  buf_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::binary);
  rdbuf(buf_.get());
  clear();
  return true;
}

bool OutputStream::close() {
  if (!is_open()) return !fail();
  if (buf_->close() == nullptr) setstate(std::ios::failbit);
  return !fail();
}

}  // namespace sim
