// The simulator's console: one line for each thing an app and the platform
// did that a developer wants to see (lifecycle, fetches, heap at stop, debug
// prints), kept for the window's pane and handed to listeners (--console).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sim {

class Console {
 public:
  using Listener = std::function<void(const std::string& line)>;
  // The pane shows the newest lines; older ones are dropped past this many.
  static constexpr size_t kKept = 1000;

  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Adds text as one line per line break in it (a trailing break adds none);
  // every listener hears each line at once, in order. O(listeners) a line.
  void add(const std::string& text);
  // Returns an id for unsubscribe.
  uint64_t subscribe(Listener listener);
  void unsubscribe(uint64_t id);

  // The newest lines kept, oldest first.
  const std::deque<std::string>& lines() const { return lines_; }
  // Lines added so far, kept or not: a front end redraws when it changes.
  uint64_t count() const { return count_; }

  // While this console lives, it writes one line per fetch the web client
  // ends (URL, statuses, code, bytes); the newest console takes over.
  void observeFetches();

 private:
  class Fetches;
  std::deque<std::string> lines_;
  uint64_t count_ = 0;
  std::map<uint64_t, Listener> listeners_;
  uint64_t nextId_ = 1;
  std::unique_ptr<Fetches> fetches_;
};

}  // namespace sim
