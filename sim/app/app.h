// One app running in the platform stand-in: the loop, screen and shell with the
// platform classes, and the module loaded into it from start to unload.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "aee_shell.h"
#include "app/console.h"
#include "core/config.h"
#include "display/screen.h"
#include "core/heap.h"
#include "core/loop.h"
#include "core/object.h"
#include "core/shell.h"

namespace sim {

// What was left behind once the module was unloaded.
struct HeapReport {
  Heap::Stats stats{};
  std::vector<Heap::Block> blocks;    // live module blocks, oldest first
  std::vector<Object::Live> objects;  // live platform objects
  uint32_t shellRefs = 1;             // 1: only the runner's own

  bool clean() const { return blocks.empty() && objects.empty() && shellRefs == 1; }
  // The report as lines ending in '\n':
  //   heap: allocations N, failed F, peak P bytes, live L blocks (B bytes)
  //   heap: live B bytes at FILE:LINE (allocation S)      one per live block
  //   objects: live IFACE (R references)                  one per live object
  //   shell: R references held                            when not back to 1
  std::string text() const;
};

// Knows nothing of command lines or scripts: a front end creates it, loads and
// starts the app, posts events and drives loop(), then stops it.
class App {
 public:
  explicit App(const Config& config);
  ~App();  // stops and unloads an app still loaded
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // False, with the reason, when the screen cannot draw (font not found).
  bool ready(std::string* error) const;

  Loop& loop() { return loop_; }
  Screen& screen() { return screen_; }
  Shell& shell() { return shell_; }
  // Lifecycle (started, suspended, resumed, stopped, declined), the heap at
  // each stop, and every fetch, one line each.
  Console& console() { return console_; }

  struct LoadError {
    std::string message;    // names the file or class and the reason
    bool allocationFailed;  // a module allocation failed meanwhile (fault injection or limit)
  };
  // Loads the module file and creates the applet of class cls. On failure
  // everything taken so far is given back and *error says why.
  bool load(const std::string& path, AEECLSID cls, LoadError* error);

  // Loads the module file and class of the last load() again, for a fresh
  // start after a stop; false when nothing was loaded before.
  bool reload(LoadError* error);

  // Sends EVT_APP_START. When the applet declines, it is stopped and unloaded
  // at once and false is returned.
  bool start();
  bool running() const { return applet_ != nullptr; }
  bool loaded() const { return handle_ != nullptr; }

  // Queues an event for the applet; it is delivered from the loop. Suspend
  // and resume are noted on the console.
  void post(AEEEvent evt, uint16_t wParam, uint32_t dwParam);

  // EVT_APP_STOP, then releases the applet and the module and unloads the
  // module file. Nothing happens when nothing is loaded.
  void stop();

  // What is left of the module heap, platform objects and shell references.
  HeapReport report() const;
  // The module file loaded last (also after it was unloaded).
  const std::string& modulePath() const { return modulePath_; }

 private:
  struct DlClose {
    void operator()(void* handle) const;
  };
  void unload();
  void noteStopped();

  Console console_;
  Loop loop_;
  Screen screen_;
  Shell shell_;
  std::unique_ptr<void, DlClose> handle_;
  IModule* module_ = nullptr;
  IApplet* applet_ = nullptr;
  std::string modulePath_;
  uint64_t firstSerial_ = 0;  // the first allocation made for the module loaded last
  AEECLSID lastCls_ = 0;  // of the last load(), for reload()
};

}  // namespace sim
