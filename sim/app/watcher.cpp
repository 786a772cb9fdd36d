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

namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE;
// A folder made again, or moved back into place.
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
// With both folders gone nothing wakes a sleeper: it looks this often.
constexpr std::chrono::milliseconds kLookAgain{250};

}  // namespace

bool ModuleWatcher::open(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
  if (ec) file = std::filesystem::absolute(path);
  std::filesystem::path folder = file.parent_path();
  name_ = file.filename().string();
  folder_ = folder.string();
  parent_ = folder.parent_path().string();
  folderName_ = folder.filename().string();
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("cannot watch files: ") + std::strerror(errno);
    return false;
  }
  if (!watchFolder()) {
    *error = "cannot watch " + folder_ + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  watchParent();
  return true;
}

void ModuleWatcher::note(const std::string& line) const {
  if (onNote) onNote(line);
}

bool ModuleWatcher::watchFolder() {
  folderWd_ = ::inotify_add_watch(fd_, folder_.c_str(), kFolderEvents);
  return folderWd_ >= 0;
}

void ModuleWatcher::watchParent() {
  if (parentWd_ < 0 && !folderName_.empty())
    parentWd_ = ::inotify_add_watch(fd_, parent_.c_str(), kParentEvents);
}

// The folder is there again: watched anew, and a module file already in it
// (the rebuild was quicker than this) counts as a change once it settles.
void ModuleWatcher::folderBack() {
  if (folderWd_ >= 0 || !watchFolder()) return;
  note("--watch: watching " + folder_ + " again (it was removed and made again)");
  std::error_code ec;
  if (std::filesystem::is_regular_file(folder_ + "/" + name_, ec)) {
    complete_ = true;
    last_ = std::chrono::steady_clock::now();
  }
}

void ModuleWatcher::read() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more for now
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        // Events were dropped: the file may have changed among them.
        complete_ = true;
        last_ = std::chrono::steady_clock::now();
        continue;
      }
      if (ev->mask & IN_IGNORED) {
        // A watch ended: its folder was removed or moved away.
        if (ev->wd == folderWd_) {
          folderWd_ = -1;
          complete_ = false;
          note("--watch: " + folder_ + " was removed; watching for it to come back");
        } else if (ev->wd == parentWd_) {
          parentWd_ = -1;
        }
        continue;
      }
      if (ev->wd == parentWd_) {
        if (ev->len != 0 && folderName_ == ev->name) folderBack();
        continue;
      }
      if (ev->wd != folderWd_ || ev->len == 0 || name_ != ev->name) continue;
      if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        complete_ = true;
      } else if (ev->mask & (IN_MODIFY | IN_CREATE)) {
        // Written again: whole only at its next close.
        complete_ = false;
      }
      last_ = std::chrono::steady_clock::now();
    }
  }
  // Both gone (the whole build tree removed): looked for at each read.
  if (folderWd_ < 0) {
    watchParent();
    folderBack();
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
  if (folderWd_ < 0 && parentWd_ < 0) return kLookAgain;
  if (!complete_) return std::chrono::milliseconds::max();
  const auto left = kSettle - (std::chrono::steady_clock::now() - last_);
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

}  // namespace sim
