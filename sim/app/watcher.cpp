// inotify on the module's folder: close-after-write and moved-to mark a
// complete file; any write after that starts the settle time over.
#include "app/watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace sim {

ModuleWatcher::~ModuleWatcher() {
  if (fd_ >= 0) ::close(fd_);
}

bool ModuleWatcher::open(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
  if (ec) file = std::filesystem::absolute(path);
  std::filesystem::path folder = file.parent_path();
  name_ = file.filename().string();
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("cannot watch files: ") + std::strerror(errno);
    return false;
  }
  if (::inotify_add_watch(fd_, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE) < 0) {
    *error = "cannot watch " + folder.string() + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void ModuleWatcher::read() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return;  // EAGAIN: nothing more for now
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->len == 0 || name_ != ev->name) continue;
      if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        complete_ = true;
      } else if (ev->mask & (IN_MODIFY | IN_CREATE)) {
        // Written again: whole only at its next close.
        complete_ = false;
      }
      last_ = std::chrono::steady_clock::now();
    }
  }
}

bool ModuleWatcher::changed() {
  read();
  if (!complete_ || std::chrono::steady_clock::now() - last_ < kSettle) return false;
  complete_ = false;
  last_ = {};
  return true;
}

std::chrono::milliseconds ModuleWatcher::settleLeft() const {
  if (!complete_) return std::chrono::milliseconds::max();
  const auto left = kSettle - (std::chrono::steady_clock::now() - last_);
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

}  // namespace sim
