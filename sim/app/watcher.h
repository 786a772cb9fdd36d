// Watching a module file for a new build: inotify on the file's folder, so a
// file replaced by a rename is seen as well as one written in place.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace sim {

class ModuleWatcher {
 public:
  // A change counts once the file was closed after writing, or renamed into
  // place, and nothing more happened to it for this long: a linker writing in
  // several passes, or a copy followed by a touch, makes one reload.
  static constexpr std::chrono::milliseconds kSettle{200};

  ModuleWatcher() = default;
  ~ModuleWatcher();
  ModuleWatcher(const ModuleWatcher&) = delete;
  ModuleWatcher& operator=(const ModuleWatcher&) = delete;

  // Watches the folder of path (symbolic links followed first). False, with
  // the reason, when the folder cannot be watched.
  bool open(const std::string& path, std::string* error);
  // Reads what the folder reported, without waiting. True once per completed
  // change, after the settle time; a file still being written is not one.
  bool changed();
  // The inotify descriptor to wait on (-1 when not open), and how long until
  // a change seen may count (max() when none is settling), for a caller that
  // sleeps between looks.
  int fd() const { return fd_; }
  std::chrono::milliseconds settleLeft() const;
  // Told when the folder went (a clean rebuild removes it) and when it is
  // watched again; one line each, without the program's name.
  std::function<void(const std::string&)> onNote;

 private:
  void read();
  void note(const std::string& line) const;
  bool watchFolder();  // false while the folder is not there
  void watchParent();  // where the folder comes back; -1 when that is gone too
  void folderBack();

  int fd_ = -1;
  int folderWd_ = -1;  // -1 while the folder is gone
  int parentWd_ = -1;
  std::string folder_;      // the module file's folder
  std::string parent_;      // the folder's own folder
  std::string folderName_;  // the folder's name in parent_
  std::string name_;        // the file's name in its folder
  bool complete_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace sim
