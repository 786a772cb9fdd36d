// The simulator's console: what an app and the platform did, a line each
// (debug prints, lifecycle, fetches, the heap at each stop), as the app
// output carries them, kept for the window's pane across reloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace sim {

class Console {
 public:
  // The pane shows the newest lines; older ones are dropped past this many.
  static constexpr size_t kKept = 1000;

  // Listens to the app output from now on, and notes each fetch the web
  // client ends on it (the newest console takes the fetches over).
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // A lifecycle line (one per line break in text) into the app output, and so
  // to every listener: this console, standard error with --console.
  void add(const std::string& text);

  // The newest lines, formatted "[app +s.mmm] text", oldest first.
  const std::deque<std::string>& lines() const { return lines_; }
  // Lines taken so far, kept or not: a front end redraws when it changes.
  uint64_t count() const { return count_; }

 private:
  class Fetches;
  void fetch(const std::string& line);

  std::deque<std::string> lines_;
  uint64_t count_ = 0;
  uint64_t listener_ = 0;
  std::unique_ptr<Fetches> fetches_;
};

}  // namespace sim
