// Loading and starting an app's module, and doing it again: the first start,
// F5 and the window's Start button, and each reload of --watch.
#pragma once

#include <string>

#include "aee_types.h"

namespace sim {

class App;

class Launcher {
 public:
  // kCrashed: the module crashed or hung loading or starting (App::crash() says how).
  enum class Outcome { kNotYet, kStarted, kDeclined, kLoadFailed, kCrashed };

  Launcher(App& app, std::string path, AEECLSID cls);

  // Stops and unloads the app when one is loaded (what was posted before is
  // delivered first, and what is due after the stop runs before the new
  // module comes), then loads the module file anew and starts the applet.
  // A failure is said on the app's console and kept in why().
  Outcome launch();

  Outcome outcome() const { return outcome_; }
  // After kDeclined, kLoadFailed or kCrashed: one line saying why the app is not running.
  const std::string& why() const { return why_; }
  // The load failed only because an allocation was made to fail meanwhile.
  bool allocationFailed() const { return allocationFailed_; }
  const std::string& path() const { return path_; }
  AEECLSID cls() const { return cls_; }
  int launches() const { return launches_; }

 private:
  App& app_;
  std::string path_;
  AEECLSID cls_;
  Outcome outcome_ = Outcome::kNotYet;
  std::string why_;
  bool allocationFailed_ = false;
  int launches_ = 0;
};

// Delivers what was posted to the app before now, then stops and unloads it,
// then runs what is left queued (tasks that now find no applet), so that
// nothing meant for this module reaches the next one.
void stopAfterPending(App& app);

}  // namespace sim
