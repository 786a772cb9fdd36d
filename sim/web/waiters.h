// The callback records an applet hands to a web object (a source or a line
// reader) to hear when it can read again, and how they run from the loop.
#pragma once

#include <cstdint>
#include <vector>

#include "aee_types.h"
#include "core/loop.h"

namespace sim {

// Callback records an applet handed to one of our objects. Each waits in the
// loop (so its pfnCancel withdraws it) until wake() makes it run from a posted
// task; the record is cancelled just before its notify function is called, so
// nothing else can run between the two. A record handed over again from its
// own notify function, to run at once (a line reader with the next line
// ready), runs in the same task after the notify returns, up to kBurst in a
// row, rather than from a task of its own: a burst of lines costs one pass of
// the loop. Destroying the set cancels every record still waiting.
class WebWaiters {
 public:
  explicit WebWaiters(Loop& loop);
  ~WebWaiters();
  WebWaiters(const WebWaiters&) = delete;
  WebWaiters& operator=(const WebWaiters&) = delete;

  // Hands cb over; with now it alone runs from the loop at once, else it runs
  // at the next wake().
  void add(AEECallback* cb, bool now);
  // Every record waiting runs from the loop.
  void wake();
  void cancelAll();
  bool empty() const { return waiting_.empty(); }
  // How many records run in a row from one task.
  static constexpr int kBurst = 16;

 private:
  struct Entry {
    AEECallback* cb;
    uint64_t gen;
    bool posted;
  };
  void post(Entry& e);
  void runFromLoop(uint64_t gen);
  bool bursting_ = false;   // inside a notify that may hand its record over again
  uint64_t burstNext_ = 0;  // the record it handed over, to run next; 0: none
  void forget(uint64_t gen);

  Loop& loop_;
  std::vector<Entry> waiting_;
  uint64_t nextGen_ = 1;
  // Tasks and cancel hooks name the set by this number, looked up among the
  // live sets when they run, so they outlive it safely; two numbers fit
  // std::function's own storage, so handing a record over allocates nothing.
  static WebWaiters* find(uint64_t id);
  const uint64_t id_;
};

}  // namespace sim
