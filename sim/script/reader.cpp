// The script reader polls in short slices rather than blocking in read(), so
// that the run's deadline and an interruption are seen while nothing comes.
#include "script/reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

ReadEnd readScript(const std::string& file, const RunLimits& limits, std::string* text,
                   std::string* why) {
  // O_NONBLOCK: opening a FIFO without a writer does not wait.
  const int fd =
      file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot read '" + file + "': " + std::strerror(errno);
    return ReadEnd::kFailed;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *why = "cannot read '" + file +
           "': " + (S_ISDIR(st.st_mode) ? std::string("it is a directory") : std::strerror(errno));
    return ReadEnd::kFailed;
  }
  auto tooLarge = [&] {
    *why = "'" + file + "' is larger than " + std::to_string(kScriptLimit >> 20) +
           " MiB, the limit for a script";
    return ReadEnd::kFailed;
  };
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kScriptLimit) return tooLarge();
  text->clear();
  char buf[65536];
  for (;;) {
    if (limits.interrupted && limits.interrupted()) return ReadEnd::kInterrupted;
    const auto now = Loop::Clock::now();
    if (now >= limits.deadline) return ReadEnd::kDeadline;
    // Short slices, so the interruption flag is looked at while waiting.
    int waitMs = 100;
    if (limits.deadline != Loop::Clock::time_point::max())
      waitMs = static_cast<int>(std::min<int64_t>(
          waitMs, std::chrono::ceil<std::chrono::milliseconds>(limits.deadline - now).count()));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno != EINTR) {
      *why = "cannot read '" + file + "': " + std::strerror(errno);
      return ReadEnd::kFailed;
    }
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A FIFO no writer has opened yet polls as not ready (not as ended), so
    // the script is whatever a writer sends until it closes.
    if (n == 0) return ReadEnd::kRead;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      *why = "cannot read '" + file + "': " + std::strerror(errno);
      return ReadEnd::kFailed;
    }
    if (text->size() + static_cast<size_t>(n) > kScriptLimit) return tooLarge();
    text->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace sim
