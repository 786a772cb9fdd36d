// The desktop front end: the handset screen, scaled, beside a clickable keypad.
// It only feeds events into the app's loop and shows its last frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "window/frontend.h"

namespace sim {

class App;

// The window drives the app's loop itself, from step(): desktop events are
// turned into App::post calls and delivered by the loop like a script's, and
// the applet is never called from anywhere else but stop.
class Window {
 public:
  enum class State { Running, Suspended, Stopped };

  Window(App& app, const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Opens the window. False, with the reason in one line, when there is no
  // display (or it cannot be drawn on).
  bool open(std::string* error);
  // Handles the desktop's events, sleeps until the next desktop event, the
  // loop's next due timer or a watched file (at most wait; not at all when
  // work is due), runs what is due, and redraws what changed. False once the
  // window was closed; the app is stopped and unloaded by then.
  bool step(std::chrono::milliseconds wait);

  // The sleeps step() took, and what ended each: a desktop event, a file
  // ready (another thread's SDL event), or the time (a timer due, or wait).
  struct Wakes {
    uint64_t total = 0;
    uint64_t byEvent = 0;
    uint64_t byFile = 0;
    uint64_t byTime = 0;
  };
  Wakes wakes() const;
  // Stops and unloads the app (after what is due now has run) and closes the
  // window, as the desktop's close button does.
  void close();

  State state() const;
  std::string title() const;  // "handset: APP (running|suspended|stopped)"
  // Where a keypad button's centre is, in window coordinates (for tests and
  // scripted clicks); false when no button has that name or the window is not open.
  bool buttonCentre(const std::string& name, int* x, int* y) const;
  // What the note over the screen says (why the app stopped and how to start
  // it again, or that it is suspended), lines split by '\n'; "" while it runs.
  std::string note() const;
  bool consoleShown() const;
  // The console lines the pane shows, one a line (a note of the newer lines
  // last while the wheel has scrolled it back).
  std::string consoleView() const;
  // The button shown pressed now ("" when none).
  std::string pressedButton() const;
  // What the window shows, read back from the renderer: 0x00RRGGBB row by row.
  bool capture(std::vector<uint32_t>* pixels, int* width, int* height, std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
