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

namespace {
constexpr size_t kDescriptorBufSize = 64 * 1024;
}  // namespace

DescriptorBuf::DescriptorBuf(int fd) : fd_(fd), buf_(new char[kDescriptorBufSize]) {
  setp(buf_.get(), buf_.get() + kDescriptorBufSize);
}

DescriptorBuf::~DescriptorBuf() { close(); }

bool DescriptorBuf::writeAll(const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    s += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool DescriptorBuf::drain() {
  const size_t n = static_cast<size_t>(pptr() - pbase());
  setp(buf_.get(), buf_.get() + kDescriptorBufSize);
  if (n == 0 || failed_ || fd_ < 0) return !failed_ && fd_ >= 0;
  if (!writeAll(buf_.get(), n)) failed_ = true;
  return !failed_;
}

DescriptorBuf::int_type DescriptorBuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize DescriptorBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= epptr() - pptr()) {
    traits_type::copy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // More than the room left: what is buffered, then these bytes, straight out.
  if (!drain() || !writeAll(s, static_cast<size_t>(n))) {
    failed_ = true;
    return 0;
  }
  return n;
}

int DescriptorBuf::sync() { return drain() ? 0 : -1; }

bool DescriptorBuf::close() {
  if (fd_ < 0) return false;
  drain();
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

bool OutputStream::open(const std::string& path, std::string* error) {
  if (is_open()) close();
  const int fd = openOutputFd(path, error);
  if (fd < 0) {
    setstate(std::ios::failbit);
    return false;
  }
  buf_ = std::make_unique<DescriptorBuf>(fd);
  rdbuf(buf_.get());
  clear();
  return true;
}

bool OutputStream::close() {
  if (!is_open()) return !fail();
  if (!buf_->close()) setstate(std::ios::failbit);
  return !fail();
}

}  // namespace sim
