// The window's live inspectors, apart from their drawing: the heap gauge's
// history and the event pane's lines, read from the trace as it is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/heap.h"

namespace sim {

class Inspector {
 public:
  static constexpr size_t kMaxEvents = 400;  // lines kept; the oldest go first
  static constexpr size_t kHistory = 48;     // heap samples the gauge shows
  static constexpr std::chrono::milliseconds kSampleEvery{250};

  struct Event {
    std::string iface, op;
    std::string text;  // "IFACE.OP ARGS = RESULT", cut to a line
  };

  Inspector() = default;
  ~Inspector();
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // The event pane reads the trace only while it listens (shown and not
  // paused): otherwise the calls are formatted for no one, and with no trace
  // file they are not formatted at all.
  void listen(bool on);
  bool listening() const { return listening_; }

  // The filter: "" for every line, else an interface ("IWeb") or an
  // operation ("HandleEvent"). next() goes through all, HandleEvent, then the
  // interfaces in the order they were first seen.
  void nextFilter();
  const std::string& filter() const { return filter_; }
  // The newest rows lines that pass the filter, oldest first.
  std::vector<const Event*> shown(size_t rows) const;
  uint64_t received() const { return received_; }  // lines taken, all told
  void add(std::string_view traceLine);

  // A heap sample once every kSampleEvery; returns whether one was taken.
  bool sample(const Heap::Stats& stats, std::chrono::steady_clock::time_point now);
  const std::deque<size_t>& history() const { return history_; }

  // The gauge's and the network's lines, as the pane shows them.
  static std::string heapLine(const Heap::Stats& stats);
  static std::string netLine(const NetConditions& net);

 private:
  static void onLine(void* self, std::string_view line);

  bool listening_ = false;
  std::deque<Event> events_;
  std::vector<std::string> ifaces_;  // seen, in order
  std::string filter_;
  uint64_t received_ = 0;
  std::deque<size_t> history_;
  std::chrono::steady_clock::time_point lastSample_{};
};

}  // namespace sim
