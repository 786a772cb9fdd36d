// The desktop front end: the handset screen, scaled, beside a clickable keypad.
// It only feeds events into the app's loop and shows its last frame.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace sim {

class App;

struct WindowOptions {
  std::string appName;  // shown in the title
  int scale = 2;        // screen and keypad pixels are drawn this many times larger
  std::string fontFile;
  int fontSize = 12;
};

class Window {
 public:
  enum class State { Running, Suspended, Stopped };

  Window(App& app, const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Opens the window. False, with the reason, when there is no display.
  bool open(std::string* error);
  // Handles the desktop's events, runs the app's loop for at most wait, and
  // redraws when a new frame is there. False once the window was closed.
  bool step(std::chrono::milliseconds wait);
  // Steps until the window is closed; the app is stopped by then.
  void run();

  State state() const { return state_; }
  std::string title() const;
  // Where a keypad button's centre is, in window coordinates (for tests and
  // scripted clicks); false when no button has that name.
  bool buttonCentre(const std::string& name, int* x, int* y) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  App& app_;
  State state_ = State::Running;
};

}  // namespace sim
