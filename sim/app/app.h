// One app running in the platform stand-in: the loop, screen and shell with the
// platform classes, and the module loaded into it from start to unload.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aee_shell.h"
#include "app/console.h"
#include "app/crash.h"
#include "core/config.h"
#include "core/heap.h"
#include "core/loop.h"
#include "core/object.h"
#include "core/shell.h"
#include "display/screen.h"

namespace sim {

// What was left behind once the module was unloaded.
struct HeapReport {
  Heap::Stats stats{};
  std::vector<Heap::Block> blocks;    // live module blocks, oldest first
  std::vector<Object::Live> objects;  // live platform objects
  std::vector<Heap::BadFree> badFrees;
  uint32_t shellRefs = 1;           // 1: only the runner's own
  uint32_t shellOverReleases = 0;   // Releases of the shell beyond those taken
  size_t withdrawnCallbacks = 0;    // records left waiting: freed, or at unload
  std::vector<std::string> faults;  // the module's misuses, each said when it happened

  bool clean() const {
    return blocks.empty() && objects.empty() && badFrees.empty() && shellRefs == 1 &&
           shellOverReleases == 0 && withdrawnCallbacks == 0 && faults.empty();
  }
  // The report as lines ending in '\n':
  //   heap: allocations N, failed F, peak P bytes, live L blocks (B bytes)
  //   heap: live B bytes at FILE:LINE (allocation S)      one per live block
  //   heap: bad free of ADDRESS at FILE:LINE (why)          one per bad free
  //   objects: live IFACE (R references)                  one per live object
  //   loop: N callbacks left waiting, withdrawn           when any
  //   shell: R references held                            when not back to 1
  //   shell: N releases beyond the references taken       when any
  //   the line of each module fault, as said when it happened
  std::string text() const;
};

// The heap's figures as the report's first line says them (no line end):
// "heap: allocations A, failed F, peak P bytes, live N blocks (B bytes)",
// and with withLimit, ", limit L bytes" when a limit is set.
std::string heapSummary(const Heap::Stats& stats, bool withLimit);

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
    bool crashed = false;   // the module crashed or hung while loading (crash() says how)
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

  // Queues an event for the applet; it is delivered from the loop. The app's
  // lifecycle is the simulator's alone: a start, stop, suspend or resume code
  // is refused here (false, nothing queued); use start(), stop(), suspend()
  // and resume().
  bool post(AEEEvent evt, uint16_t wParam, uint32_t dwParam);
  static bool lifecycleEvent(AEEEvent evt) { return evt <= EVT_APP_RESUME; }
  // Queue EVT_APP_SUSPEND / EVT_APP_RESUME, delivered from the loop; each is
  // noted on the console.
  void suspend();
  void resume();

  // EVT_APP_STOP, then the one way out for every front end: the applet and
  // the module are released; every callback record still waiting and every
  // transfer of an object the module never released is withdrawn (and
  // counted in the report); then the module file is unloaded. Nothing
  // happens when nothing is loaded.
  void stop();

  // Whether the module holds a text control: desktop typing then goes to it as
  // characters rather than as keypad keys.
  bool editorOpen() const;
  // The crash or hang of the module loaded last, from the fault until the
  // next load; nullptr when it did not crash. A crash stops the app at once
  // (from the loop): nothing of the module runs again, nothing of the module
  // is asked to stop or release, and what it left is withdrawn and freed.
  const CrashReport* crash() const { return crash_ ? &*crash_ : nullptr; }

  // What is left of the module heap, platform objects and shell references.
  HeapReport report() const;

 private:
  struct DlClose {
    void operator()(void* handle) const;
  };
  void unload();
  void noteStopped();
  void crashed(const GuardFault& fault);
  void freeLeftovers();

  Console console_;
  Loop loop_;
  Screen screen_;
  Shell shell_;
  std::unique_ptr<void, DlClose> handle_;
  bool moduleCopy_ = false;
  std::string copyDir_;  // holds the copy loaded, while it is loaded
  IModule* module_ = nullptr;
  IApplet* applet_ = nullptr;
  std::string modulePath_;    // the module file loaded last, for reload()
  uint64_t firstSerial_ = 0;  // the first allocation made for the module loaded last
  uint64_t firstObject_ = 0;  // the first object made for it
  AEECLSID lastCls_ = 0;      // of the last load(), for reload()
  size_t withdrawn_ = 0;
  uint64_t releaseObserver_ = 0;
  ModuleMap map_;
  std::optional<CrashReport> crash_;
  std::string freedNote_;  // what a crash's stop freed, for its heap line
};

}  // namespace sim
