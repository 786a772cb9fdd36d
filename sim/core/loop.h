// The event loop: one thread, every task, callback record, timer and file
// watch run one at a time and each to completion. Nothing runs from inside
// another task; work made due during a task waits for the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "aee_types.h"

namespace sim {

class Loop {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Runs t from the loop after the tasks already queued. O(1).
  void post(Task t);

  // Tags follow work from its cause, so a caller can wait for what one event
  // brought about and no more: while a tag is open, what is posted from outside
  // the loop carries it, and so does whatever a task or record carrying it
  // posts or makes due, and so on. Work that comes from a file watch or a
  // timer carries none. One tag is open at a time; O(1) each.
  uint64_t openTag();
  void closeTag();
  bool pending(uint64_t tag) const;  // work carrying tag is queued

  // Callback records handed to a platform operation. A record that waits has
  // pfnCancel set to a function that withdraws it (and then runs onCancel);
  // running or cancelling it clears pfnCancel first. Handing over a record that
  // already waits cancels its earlier wait first.
  //
  // wait: the record waits for something outside the loop (a response, data);
  // it does not run until schedule() makes it due.
  void wait(AEECallback* cb, Task onCancel = {});
  // schedule: the record becomes due and runs from the loop, in order with the
  // posted tasks. A record that waits keeps its onCancel until it runs.
  void schedule(AEECallback* cb, Task onCancel = {});
  bool waiting(const AEECallback* cb) const;
  // Withdraws cb as its pfnCancel would; nothing when it waits nowhere.
  void cancel(AEECallback* cb);
  // Withdraws, as cancel does, every record that lies wholly or partly inside
  // [begin, begin + size) (memory about to go), or every record when size is
  // 0 and begin nullptr (code about to go); returns how many. O(records).
  size_t withdraw(const void* begin, size_t size);

  // Timers run once, from the loop, no earlier than ms from now.
  uint64_t addTimer(int ms, Task t);
  void cancelTimer(uint64_t id);  // unknown or finished ids are ignored

  // File watches for sockets: fn(events) runs from the loop when fd is ready.
  enum : int { kRead = 1, kWrite = 2 };
  uint64_t watch(int fd, int events, std::function<void(int events)> fn);
  void modify(uint64_t id, int events);
  void unwatch(uint64_t id);
  // The files watched now, each with the events it waits for (kRead, kWrite),
  // for a caller that waits on them itself (the window, beside its desktop).
  void watchedFiles(std::vector<std::pair<int, int>>* out) const;

  // Work from outside that no file brings (in a web page: the browser's
  // fetch, the page's input). A source's drain() delivers what has come
  // (posting, scheduling, calling its own) and says whether anything did; the
  // loop drains every source once a pass, after its wait. The sleep, when
  // set, is how the loop waits while it watches no file: up to ms, or until
  // a source has something (the sleep's own business to know). Without one,
  // such a wait is poll(2) on nothing, a plain sleep.
  uint64_t addSource(std::function<bool()> drain);
  void removeSource(uint64_t id);
  void setSleep(std::function<void(int ms)> sleep);

  // The loop's time, by which timers are due: the steady clock, moved on by
  // advance(). While held it stands still but for advance(), so that work
  // with nothing outside the loop to wait for (no watch, no record waiting)
  // runs on timers alone, the same every run. While held, run only what is
  // due (runOnce(0)): a wait for a timer would wait for a time that never comes.
  Clock::time_point now() const;
  void holdClock(bool hold);
  bool clockHeld() const;
  void advance(Clock::duration d);
  // The deadline of the earliest timer, or time_point::max() without one.
  Clock::time_point nextTimer() const;
  // Something outside the loop may make work due: a watch, a record that
  // waits, or work marked with awaitOutside (a transfer under way).
  bool waitsOutside() const;
  // Marks work outside the loop that holds no watch or record all the while
  // (a transfer paused to a rate): begin with +1, end with -1.
  void awaitOutside(int delta);

  // Virtual time: runOnce holds the clock whenever nothing outside is
  // awaited, and where it would wait it moves the clock on to the next due
  // timer (at most maxWait) instead, so a pause with only timers to run costs
  // no wall time and timers run in the same order at the same loop times.
  // Whenever something outside is awaited the clock is the real one again,
  // moved on by what was skipped. Off: the clock is the wall clock. On, the
  // clock is held from the call on (when nothing outside is awaited); see
  // runLoopUntil for work that never lets the loop wait.
  void virtualTime(bool on);
  bool virtualTime() const;
  // Paused, the clock is held whatever virtual time would do and whatever is
  // awaited outside: tasks, records and watches run, and only advance() moves
  // the clock (a timer already due runs). Unpaused, it runs on from where it
  // stood, or virtual time takes it up again.
  void pause(bool on);
  bool paused() const;

  // Runs what is due now: queued tasks and records, expired timers, ready
  // watches. When nothing is due it waits up to maxWait for a timer or a watch.
  // Returns whether anything ran.
  bool runOnce(std::chrono::milliseconds maxWait);
  // Runs until nothing is due right now (does not wait for timers or watches).
  void runReady();
  // Nothing queued, no record waiting, no timer, no watch.
  bool idle() const;
  // Something is due now (a queued task or record, or an expired timer).
  bool ready() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The loop's drivers: what runs it for a caller until something holds, within
// the run's bounds. Each checks the bounds between two turns of the loop, so
// an applet call that never returns is not theirs to end.

// Bounds on driving the loop: the whole run's deadline and an interruption flag.
struct RunLimits {
  Loop::Clock::time_point deadline = Loop::Clock::time_point::max();
  std::function<bool()> interrupted;  // may be empty
};

enum class LoopEnd { kDone, kDeadline, kInterrupted };

// Runs the loop until done() holds, the limits end it, or until (when given,
// in the loop's time: see Loop::now) ends it (then kDeadline too; the caller
// tells which deadline passed by the clocks: limits.deadline is wall time).
// In virtual time, a loop that stays busy at one loop time for 100 ms of wall
// time has its clock moved on by the wall time spent, so a pause still ends.
LoopEnd runLoopUntil(Loop& loop, const std::function<bool()>& done, const RunLimits& limits,
                     Loop::Clock::time_point until = Loop::Clock::time_point::max());
// Runs whatever is due now, again and again, until nothing is (bounded by the limits).
LoopEnd runLoopReady(Loop& loop, const RunLimits& limits);
// Runs the loop until no work carrying tag is queued (see Loop::openTag):
// what was posted with it and what that posted in turn has run.
LoopEnd runLoopTagged(Loop& loop, uint64_t tag, const RunLimits& limits);

}  // namespace sim
