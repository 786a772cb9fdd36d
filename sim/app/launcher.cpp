// Launching through App's public steps only (stop, load, start), so that a
// reload is exactly what a fresh run of the simulator would do.
#include "app/launcher.h"

#include <chrono>
#include <memory>

#include "app/app.h"

namespace sim {

namespace {

// Runs the loop's tasks up to a marker posted now: what was queued before it,
// and nothing that is only waiting.
void runQueued(Loop& loop) {
  auto reached = std::make_shared<bool>(false);
  loop.post([reached] { *reached = true; });
  while (!*reached && loop.runOnce(std::chrono::milliseconds(0))) {
  }
}

}  // namespace

void stopAfterPending(App& app) {
  if (app.loaded()) {
    runQueued(app.loop());
    app.stop();
  }
  runQueued(app.loop());
}

Launcher::Launcher(App& app, std::string path, AEECLSID cls)
    : app_(app), path_(std::move(path)), cls_(cls) {}

Launcher::Outcome Launcher::launch() {
  ++launches_;
  stopAfterPending(app_);
  why_.clear();
  allocationFailed_ = false;
  App::LoadError error;
  if (!app_.load(path_, cls_, &error)) {
    why_ = error.message + (error.allocationFailed ? " (after an allocation failed)" : "");
    allocationFailed_ = error.allocationFailed;
    app_.console().add("load failed: " + why_);
    return outcome_ = error.crashed ? Outcome::kCrashed : Outcome::kLoadFailed;
  }
  if (!app_.start()) {
    if (app_.crash() != nullptr) {
      why_ = app_.crash()->headline;
      return outcome_ = Outcome::kCrashed;
    }
    why_ = "the applet declined to start (EVT_APP_START returned FALSE)";
    return outcome_ = Outcome::kDeclined;
  }
  return outcome_ = Outcome::kStarted;
}

}  // namespace sim
