// The web form's module watcher: there is no file watch in WebAssembly (no
// inotify, and a page has no build folder to watch), so --watch is refused.
#include "app/watcher.h"

namespace sim {

ModuleWatcher::~ModuleWatcher() = default;

bool ModuleWatcher::open(const std::string&, std::string* error) {
  *error =
      "the web form has no file watch; run the desktop handset (cmake --preset release) to "
      "reload a module as it is rebuilt";
  return false;
}

bool ModuleWatcher::changed() { return false; }

std::chrono::milliseconds ModuleWatcher::settleLeft() const {
  return std::chrono::milliseconds::max();
}

}  // namespace sim
