// What handset asks of the window module: the front end as an interface, and
// the one entry the module exports to make it.
#pragma once

#include <chrono>
#include <string>

namespace sim {

class App;
class Launcher;
class ModuleWatcher;
class Recorder;

struct WindowOptions {
  std::string appName;  // shown in the title
  int scale = 2;        // screen and keypad pixels are drawn this many times larger
  std::string fontFile;
  int fontSize = 12;
  // Each may be nullptr. launcher: F5 and the Start button load the module
  // again and start it. watcher: a changed module file does the same.
  // recorder: what is done in the window is written to it as a scenario.
  Launcher* launcher = nullptr;
  ModuleWatcher* watcher = nullptr;
  Recorder* recorder = nullptr;
  bool consoleShown = true;  // the console pane under the screen, at first (F9 toggles)
};

class WindowFrontEnd {
 public:
  virtual ~WindowFrontEnd() = default;
  // False, with the reason in one line, when there is no display.
  virtual bool open(std::string* error) = 0;
  // Handles the desktop's events and runs the app's loop for at most wait.
  // False once the window was closed; the app is stopped and unloaded by then.
  virtual bool step(std::chrono::milliseconds wait) = 0;
  // Stops and unloads the app and closes the window.
  virtual void close() = 0;
};

}  // namespace sim

// The module's one entry: a front end over app, not yet open.
extern "C" sim::WindowFrontEnd* handsetWindowCreate(sim::App& app,
                                                    const sim::WindowOptions& options);
using HandsetWindowCreateFn = decltype(&handsetWindowCreate);
