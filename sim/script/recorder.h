// Recording what is done in the window as a scenario: keys, typed text,
// suspend, resume and stop, with the pauses between them as `sleep`, so that
// `handset run APP --script FILE` replays it headless to the same screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/files.h"

namespace sim {

class Recorder {
 public:
  using Clock = std::chrono::steady_clock;
  // Characters typed closer together than this make one `type` line; the
  // pause they spanned goes into the next `sleep`, so the times add up.
  static constexpr std::chrono::milliseconds kTypeRun{100};

  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Creates or truncates path and writes the header comment; pauses count
  // from start. False, with the reason, when the file cannot be written.
  bool open(const std::string& path, const std::string& header, Clock::time_point start,
            std::string* error);
  bool isOpen() const { return out_.is_open(); }
  const std::string& path() const { return path_; }

  // A keypad key, written by its scenario name (select, 2, star...), or as
  // its code for a key without one.
  void key(uint16_t code, Clock::time_point at);
  // One UTF-16 unit typed into an editor (EVT_CHAR).
  void typed(char16_t unit, Clock::time_point at);
  void suspend(Clock::time_point at) { line("suspend", at); }
  void resume(Clock::time_point at) { line("resume", at); }
  // The app was stopped: written with its pause, and the recording ends there,
  // since a scenario cannot go on after its stop.
  void stop(Clock::time_point at);
  // Writes the pause up to at (the last screen needs its time too) and closes.
  void finish(Clock::time_point at);
  bool finished() const { return finished_; }

 private:
  void line(const std::string& text, Clock::time_point at);
  void pause(Clock::time_point at);
  void flushTyped();

  OutputStream out_;
  std::string path_;
  Clock::time_point last_{};
  std::u16string typed_;           // a run of typed characters not yet written
  Clock::time_point typedAt_{};    // when the run began
  Clock::time_point typedLast_{};  // its latest character
  bool finished_ = false;
};

}  // namespace sim
