// The event loop: FIFO order, the callback record rules, timers and file
// watches. Waits are bounded generously; no test depends on speed.
#include "core/loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {
namespace {

using std::chrono::milliseconds;

// A record whose notify function logs its name and what pfnCancel was when it ran.
struct Probe {
  AEECallback cb{};
  std::string name;
  std::vector<std::string>* log = nullptr;
  bool cancelSetWhenRun = false;
  int runs = 0;

  Probe(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {
    cb.pfnNotify = &Probe::notify;
    cb.pNotifyData = this;
  }
  static void notify(void* data) {
    auto* p = static_cast<Probe*>(data);
    p->cancelSetWhenRun = p->cb.pfnCancel != nullptr;
    ++p->runs;
    if (p->log) p->log->push_back(p->name);
  }
};

// Runs the loop until done() or a generous bound passes.
template <class F>
bool runUntil(Loop& loop, F done) {
  const auto end = Loop::Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Loop::Clock::now() > end) return false;
    loop.runOnce(milliseconds(50));
  }
  return true;
}

TEST(Loop, TasksAndDueRecordsRunInFifoOrder) {
  Loop loop;
  std::vector<std::string> log;
  Probe r("record", &log);
  loop.post([&] { log.push_back("a"); });
  loop.post([&] { log.push_back("b"); });
  loop.schedule(&r.cb);
  loop.post([&] { log.push_back("c"); });
  EXPECT_TRUE(log.empty()) << "nothing runs before the loop does";
  EXPECT_TRUE(loop.ready());
  loop.runReady();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "record", "c"}));
  EXPECT_FALSE(r.cancelSetWhenRun);
  EXPECT_EQ(r.cb.pfnCancel, nullptr);
  EXPECT_EQ(r.cb.pCancelData, nullptr);
  EXPECT_TRUE(loop.idle());
}

TEST(Loop, WorkPostedFromATaskWaitsForALaterPass) {
  Loop loop;
  std::vector<std::string> log;
  loop.post([&] {
    log.push_back("a");
    loop.post([&] { log.push_back("posted by a"); });
    EXPECT_FALSE(loop.runOnce(milliseconds(0))) << "the loop must not run inside a task";
    log.push_back("a done");
  });
  loop.post([&] { log.push_back("b"); });
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(loop.runOnce(milliseconds(0)));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a done", "b"}));
  EXPECT_TRUE(loop.ready());
  loop.runReady();
  EXPECT_EQ(log.back(), "posted by a");
}

TEST(Loop, AWaitingRecordRunsOnlyOnceScheduled) {
  Loop loop;
  Probe r("r", nullptr);
  int cancels = 0;
  loop.wait(&r.cb, [&] { ++cancels; });
  EXPECT_NE(r.cb.pfnCancel, nullptr);
  EXPECT_NE(r.cb.pCancelData, nullptr);
  EXPECT_TRUE(loop.waiting(&r.cb));
  EXPECT_FALSE(loop.idle());
  EXPECT_FALSE(loop.ready());
  loop.runReady();
  EXPECT_EQ(r.runs, 0);
  loop.schedule(&r.cb);
  loop.runReady();
  EXPECT_EQ(r.runs, 1);
  EXPECT_FALSE(r.cancelSetWhenRun);
  EXPECT_EQ(cancels, 0) << "running is not cancelling";
  EXPECT_FALSE(loop.waiting(&r.cb));
  EXPECT_TRUE(loop.idle());
}

TEST(Loop, CancelRules) {
  struct Case {
    const char* name;
    bool schedule;  // due in the queue rather than waiting
    bool runFirst;  // let it run before cancelling
  };
  const Case cases[] = {{"waiting", false, false}, {"due", true, false}, {"after run", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    Probe r("r", nullptr);
    int cancels = 0;
    if (c.schedule) {
      loop.schedule(&r.cb, [&] { ++cancels; });
    } else {
      loop.wait(&r.cb, [&] { ++cancels; });
    }
    if (c.runFirst) loop.runReady();
    CALLBACK_Cancel(&r.cb);
    CALLBACK_Cancel(&r.cb);  // twice does nothing more
    loop.cancel(&r.cb);
    EXPECT_EQ(r.cb.pfnCancel, nullptr);
    EXPECT_EQ(r.cb.pCancelData, nullptr);
    EXPECT_EQ(cancels, c.runFirst ? 0 : 1);
    loop.schedule(nullptr);  // null records are ignored
    loop.wait(nullptr);
    loop.runReady();
    EXPECT_EQ(r.runs, c.runFirst ? 1 : 0);
    EXPECT_TRUE(loop.idle());
  }
}

TEST(Loop, CancellingARecordThatWaitsNowhereDoesNothing) {
  Loop loop;
  Probe r("r", nullptr);
  AEECallback before = r.cb;
  CALLBACK_Cancel(&r.cb);
  loop.cancel(&r.cb);
  EXPECT_EQ(std::memcmp(&before, &r.cb, sizeof before), 0);
  EXPECT_TRUE(loop.idle());
}

TEST(Loop, HandingOverAWaitingRecordAgainWithdrawsTheEarlierWait) {
  Loop loop;
  std::vector<std::string> log;
  Probe r("r", &log);
  int firstCancels = 0, secondCancels = 0;
  loop.wait(&r.cb, [&] { ++firstCancels; });
  loop.wait(&r.cb, [&] { ++secondCancels; });
  EXPECT_EQ(firstCancels, 1);
  EXPECT_EQ(secondCancels, 0);
  // Handing a due record over again moves it behind what was posted since.
  loop.schedule(&r.cb);
  loop.post([&] { log.push_back("x"); });
  loop.schedule(&r.cb);
  EXPECT_EQ(secondCancels, 1);
  loop.runReady();
  EXPECT_EQ(log, (std::vector<std::string>{"x", "r"}));
  EXPECT_EQ(r.runs, 1);
}

TEST(Loop, ARecordWaitingElsewhereIsWithdrawnThroughItsOwnCancel) {
  Loop loop;
  Probe r("r", nullptr);
  static int foreignCancels;
  foreignCancels = 0;
  r.cb.pfnCancel = [](AEECallback* cb) {
    ++foreignCancels;
    cb->pfnCancel = nullptr;
  };
  loop.schedule(&r.cb);
  EXPECT_EQ(foreignCancels, 1);
  loop.runReady();
  EXPECT_EQ(r.runs, 1);
}

TEST(Loop, ARecordIsNeverTouchedAfterItRanOrWasCancelled) {
  // The records live on the heap and are freed by their owner at once; the
  // sanitizer build catches any later read or write by the loop.
  Loop loop;
  int runs = 0;
  auto* ran = new AEECallback{};
  ran->pfnNotify = [](void* d) { ++*static_cast<int*>(d); };
  ran->pNotifyData = &runs;
  auto* cancelled = new AEECallback{};
  cancelled->pfnNotify = ran->pfnNotify;
  cancelled->pNotifyData = &runs;
  loop.schedule(cancelled);
  loop.schedule(ran);
  loop.post([&] { delete ran; });
  CALLBACK_Cancel(cancelled);
  delete cancelled;
  loop.runReady();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(loop.idle());
}

TEST(Loop, ANotifyFunctionMayHandItsRecordBackForTheNextPass) {
  Loop loop;
  struct Reader {
    AEECallback cb{};
    Loop* loop;
    int lines = 0;
    static void step(void* d) {
      auto* r = static_cast<Reader*>(d);
      if (++r->lines < 3) r->loop->schedule(&r->cb);
    }
  } reader;
  reader.loop = &loop;
  reader.cb.pfnNotify = &Reader::step;
  reader.cb.pNotifyData = &reader;
  loop.schedule(&reader.cb);
  EXPECT_TRUE(loop.runOnce(milliseconds(0)));
  EXPECT_EQ(reader.lines, 1) << "a record handed back runs on a later pass";
  loop.runReady();
  EXPECT_EQ(reader.lines, 3);
  EXPECT_TRUE(loop.idle());
}

TEST(Loop, ALoopGoneLeavesWaitingRecordsCancellable) {
  Probe r("r", nullptr);
  {
    Loop loop;
    loop.wait(&r.cb);
  }
  EXPECT_EQ(r.cb.pfnCancel, nullptr);
  CALLBACK_Cancel(&r.cb);
  EXPECT_EQ(r.runs, 0);
}

// What a tag follows: the task posted under it, what that posts and makes
// due in turn; not what a timer brings, nor what was posted without it.
TEST(Loop, ATagFollowsTheWorkItsTaskQueuesAndNothingElse) {
  Loop loop;
  std::vector<std::string> log;
  Probe record("record", &log);
  loop.post([&] { log.push_back("before"); });
  const uint64_t tag = loop.openTag();
  loop.post([&] {
    log.push_back("task");
    loop.post([&] { log.push_back("posted"); });
    loop.schedule(&record.cb);
    loop.addTimer(200, [&] { loop.post([&] { log.push_back("from the timer"); }); });
  });
  loop.closeTag();
  loop.post([&] { log.push_back("after"); });
  EXPECT_TRUE(loop.pending(tag));
  while (loop.pending(tag)) loop.runOnce(milliseconds(0));
  EXPECT_EQ(log, (std::vector<std::string>{"before", "task", "after", "posted", "record"}));
  EXPECT_FALSE(loop.pending(tag));
  EXPECT_TRUE(runUntil(loop, [&] { return log.size() == 6; }));
  EXPECT_EQ(log.back(), "from the timer");
  EXPECT_FALSE(loop.pending(0));
}

// Memory about to go takes the records inside it out of the loop (their
// onCancel runs, nothing is written after); code about to go takes all.
TEST(Loop, WithdrawTakesTheRecordsInARangeOrAll) {
  Loop loop;
  struct Block {
    AEECallback first{};
    AEECallback second{};
  } block, other;
  int cancelled = 0;
  loop.wait(&block.first, [&] { ++cancelled; });
  loop.schedule(&block.second);
  loop.wait(&other.first, [&] { ++cancelled; });
  EXPECT_EQ(loop.withdraw(&block, sizeof block), 2u);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(block.first.pfnCancel, nullptr);
  EXPECT_EQ(block.second.pfnCancel, nullptr);
  EXPECT_TRUE(loop.waiting(&other.first));
  EXPECT_EQ(loop.withdraw(&block, sizeof block), 0u);
  EXPECT_EQ(loop.withdraw(nullptr, 0), 1u);
  EXPECT_EQ(cancelled, 2);
  EXPECT_TRUE(loop.idle());
}

// Timer order through the loop's own clock, held: deadlines are its time at
// addTimer plus the delay, so no gap between the calls counts (a slow machine
// may well take longer than the delays to add them).
TEST(Loop, TimersRunInDeadlineOrderAndNotBefore) {
  Loop loop;
  loop.holdClock(true);
  std::vector<int> fired;
  loop.addTimer(30, [&] { fired.push_back(30); });
  loop.addTimer(0, [&] { fired.push_back(0); });
  loop.addTimer(10, [&] { fired.push_back(10); });
  uint64_t never = loop.addTimer(20, [&] { fired.push_back(20); });
  loop.addTimer(60 * 1000, [&] { fired.push_back(-1); });
  loop.cancelTimer(never);
  loop.cancelTimer(never);
  loop.cancelTimer(987654);
  EXPECT_FALSE(loop.idle());
  struct Step {
    int advanceMs;
    std::vector<int> fired;  // all that ran so far
  };
  const Step steps[] = {{0, {0}},      {9, {0}},         {1, {0, 10}},
                        {19, {0, 10}}, {1, {0, 10, 30}}, {30 * 1000, {0, 10, 30}}};
  for (const Step& step : steps) {
    loop.advance(milliseconds(step.advanceMs));
    loop.runReady();
    EXPECT_EQ(fired, step.fired) << "after " << step.advanceMs << " ms more";
  }
  EXPECT_FALSE(loop.idle()) << "a timer a minute away has not run";
}

TEST(Loop, ATimerCancelledByAnEarlierOneInTheSamePassDoesNotRun) {
  Loop loop;
  int second = 0;
  uint64_t id = 0;
  loop.addTimer(0, [&] { loop.cancelTimer(id); });
  id = loop.addTimer(0, [&] { ++second; });
  ASSERT_TRUE(runUntil(loop, [&] { return loop.idle(); }));
  EXPECT_EQ(second, 0);
}

TEST(Loop, RunOnceWaitsForTheNextTimer) {
  Loop loop;
  bool fired = false;
  loop.addTimer(20, [&] { fired = true; });
  EXPECT_FALSE(loop.ready());
  bool ran = false;
  for (int i = 0; i < 100 && !ran; ++i) ran = loop.runOnce(std::chrono::seconds(5));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(fired);
}

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void closeWriter() {
    ::close(fd[1]);
    fd[1] = -1;
  }
};

TEST(Loop, AWatchFiresWhenItsPipeIsReady) {
  Loop loop;
  Pipe p;
  std::vector<int> seen;
  uint64_t id = loop.watch(p.fd[0], Loop::kRead, [&](int ev) {
    seen.push_back(ev);
    char c;
    EXPECT_EQ(::read(p.fd[0], &c, 1), 1);
  });
  EXPECT_FALSE(loop.idle());
  EXPECT_FALSE(loop.runOnce(milliseconds(0)));
  ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
  ASSERT_TRUE(runUntil(loop, [&] { return !seen.empty(); }));
  EXPECT_EQ(seen, (std::vector<int>{Loop::kRead}));

  loop.modify(id, 0);  // paused: data waits, nothing fires
  ASSERT_EQ(::write(p.fd[1], "y", 1), 1);
  EXPECT_FALSE(loop.runOnce(milliseconds(20)));
  loop.modify(id, Loop::kRead);
  ASSERT_TRUE(runUntil(loop, [&] { return seen.size() == 2; }));
  loop.unwatch(id);
  EXPECT_TRUE(loop.idle());
}

TEST(Loop, AWriteWatchAndAHangUpAreReported) {
  Loop loop;
  Pipe p;
  int writable = 0, readable = 0;
  uint64_t w = loop.watch(p.fd[1], Loop::kWrite | Loop::kRead, [&](int ev) {
    EXPECT_EQ(ev, Loop::kWrite);
    ++writable;
  });
  ASSERT_TRUE(runUntil(loop, [&] { return writable > 0; }));
  loop.unwatch(w);
  loop.watch(p.fd[0], Loop::kRead, [&](int ev) {
    EXPECT_EQ(ev, Loop::kRead);
    ++readable;
  });
  p.closeWriter();
  ASSERT_TRUE(runUntil(loop, [&] { return readable > 0; }));
}

TEST(Loop, AWatchRemovedByAnotherWatchsCallbackDoesNotFire) {
  Loop loop;
  Pipe a, b;
  ASSERT_EQ(::write(a.fd[1], "a", 1), 1);
  ASSERT_EQ(::write(b.fd[1], "b", 1), 1);
  int fired = 0;
  uint64_t wa = 0, wb = 0;
  wa = loop.watch(a.fd[0], Loop::kRead, [&](int) {
    ++fired;
    loop.unwatch(wb);
    loop.unwatch(wa);  // and itself, while it runs
  });
  wb = loop.watch(b.fd[0], Loop::kRead, [&](int) {
    ++fired;
    loop.unwatch(wa);
    loop.unwatch(wb);
  });
  ASSERT_TRUE(runUntil(loop, [&] { return fired > 0; }));
  loop.runOnce(milliseconds(20));
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(loop.idle());
}

// The held clock: time stands still but for advance(), timers fall due by
// it alone and in deadline order, and released it runs on from where it stood.
// A source without a file: the loop sleeps through the sleep it is given
// (never longer than its next timer), then drains each source once; what a
// drain delivers runs, and a source removed by another's drain is not drained.
TEST(Loop, SourcesAreDrainedAfterTheSleep) {
  Loop loop;
  std::vector<int> slept;
  std::vector<std::string> log;
  loop.setSleep([&](int ms) { slept.push_back(ms); });
  bool has = false;
  uint64_t second = 0;
  loop.addSource([&] {
    log.push_back("first");
    if (!has) return false;
    has = false;
    loop.post([&] { log.push_back("delivered"); });
    loop.removeSource(second);
    return true;
  });
  second = loop.addSource([&] {
    log.push_back("second");
    return false;
  });
  loop.addTimer(60000, [] {});

  EXPECT_FALSE(loop.runOnce(milliseconds(250)));
  ASSERT_EQ(slept.size(), 1u);
  EXPECT_EQ(slept[0], 250);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));

  has = true;
  log.clear();
  EXPECT_TRUE(loop.runOnce(milliseconds(250)));
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
  loop.runReady();  // each pass drains again
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "delivered");

  // Due work: no sleep at all, the sources still drained.
  slept.clear();
  log.clear();
  loop.post([] {});
  loop.runOnce(milliseconds(250));
  EXPECT_TRUE(slept.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

TEST(LoopClock, HeldClockMovesOnlyByAdvance) {
  Loop loop;
  loop.holdClock(true);
  const Loop::Clock::time_point t0 = loop.now();
  std::vector<std::string> ran;
  loop.addTimer(30, [&] { ran.push_back("30"); });
  loop.addTimer(10, [&] { ran.push_back("10"); });
  ::usleep(20000);
  EXPECT_EQ(loop.now(), t0);
  EXPECT_FALSE(loop.ready());
  EXPECT_EQ(loop.nextTimer(), t0 + milliseconds(10));

  loop.advance(milliseconds(9));
  EXPECT_FALSE(loop.ready());
  loop.advance(milliseconds(21));
  EXPECT_EQ(loop.now(), t0 + milliseconds(30));
  loop.runReady();
  EXPECT_EQ(ran, (std::vector<std::string>{"10", "30"}));
  EXPECT_EQ(loop.nextTimer(), Loop::Clock::time_point::max());

  loop.holdClock(false);
  EXPECT_GE(loop.now(), t0 + milliseconds(30));
  EXPECT_LT(loop.now(), t0 + milliseconds(30) + std::chrono::seconds(5));
}

TEST(LoopClock, WaitsOutsideForWatchesAndWaitingRecords) {
  Loop loop;
  EXPECT_FALSE(loop.waitsOutside());
  std::vector<std::string> log;
  Probe waiting("waiting", &log);
  loop.wait(&waiting.cb);
  EXPECT_TRUE(loop.waitsOutside());
  loop.schedule(&waiting.cb);
  EXPECT_FALSE(loop.waitsOutside()) << "a due record runs from the loop alone";
  loop.runReady();
  EXPECT_EQ(log, (std::vector<std::string>{"waiting"}));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  uint64_t id = loop.watch(fds[0], Loop::kRead, [](int) {});
  EXPECT_TRUE(loop.waitsOutside());
  loop.unwatch(id);
  EXPECT_FALSE(loop.waitsOutside());
  ::close(fds[0]);
  ::close(fds[1]);
}

// Virtual time: with nothing outside awaited the clock is held, and where the
// loop would wait it moves on to the next due timer, so the timers run in
// deadline order each at exactly its deadline, a pause ends at exactly its end,
// and a timer set by a timer counts from the loop's time then.
TEST(LoopClock, VirtualTimeMovesTheClockToEachTimerInTurn) {
  Loop loop;
  loop.virtualTime(true);
  const Loop::Clock::time_point t0 = loop.now();
  std::vector<std::pair<std::string, Loop::Clock::duration>> ran;
  auto note = [&](const char* name) { ran.emplace_back(name, loop.now() - t0); };
  loop.addTimer(3000, [&] { note("3000"); });
  loop.addTimer(10, [&] {
    note("10");
    loop.addTimer(15, [&] { note("10+15"); });
  });
  loop.addTimer(60 * 60 * 1000, [&] { note("an hour"); });
  // Up to a minute of the loop's time, with a wall bound that would end it
  // first if the pause were on the wall clock.
  RunLimits limits;
  limits.deadline = Loop::Clock::now() + std::chrono::seconds(60);
  EXPECT_EQ(runLoopUntil(loop, {}, limits, t0 + std::chrono::seconds(60)), LoopEnd::kDeadline);
  EXPECT_LT(Loop::Clock::now(), limits.deadline) << "the pause took its time on the wall clock";
  const std::vector<std::pair<std::string, Loop::Clock::duration>> want = {
      {"10", milliseconds(10)}, {"10+15", milliseconds(25)}, {"3000", milliseconds(3000)}};
  EXPECT_EQ(ran, want);
  EXPECT_EQ(loop.now(), t0 + std::chrono::seconds(60));
  EXPECT_TRUE(loop.clockHeld());
  loop.virtualTime(false);
  EXPECT_FALSE(loop.clockHeld());
  EXPECT_GE(loop.now(), t0 + std::chrono::seconds(60)) << "the loop's time never goes back";
}

// While something outside is awaited (a watch, a record waiting, a transfer
// marked with awaitOutside) the clock is the real one, moved on by what was
// skipped; once nothing is, it is held again.
TEST(LoopClock, VirtualTimeRunsOnTheRealClockWhileSomethingOutsideIsAwaited) {
  Loop loop;
  loop.virtualTime(true);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> log;
  Probe waiting("waiting", &log);
  struct Case {
    const char* what;
    std::function<void()> begin, end;
  };
  uint64_t watch = 0;
  const Case cases[] = {
      {"a transfer", [&] { loop.awaitOutside(+1); }, [&] { loop.awaitOutside(-1); }},
      {"a watch", [&] { watch = loop.watch(fds[0], Loop::kRead, [](int) {}); },
       [&] { loop.unwatch(watch); }},
      {"a waiting record", [&] { loop.wait(&waiting.cb); }, [&] { loop.cancel(&waiting.cb); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loop.runOnce(milliseconds(0));
    ASSERT_TRUE(loop.clockHeld());
    c.begin();
    loop.runOnce(milliseconds(0));
    EXPECT_FALSE(loop.clockHeld());
    const Loop::Clock::time_point before = loop.now();
    ::usleep(2000);
    EXPECT_GT(loop.now(), before) << "the clock runs";
    c.end();
    loop.runOnce(milliseconds(0));
    EXPECT_TRUE(loop.clockHeld());
    const Loop::Clock::time_point held = loop.now();
    EXPECT_GE(held, before);
    ::usleep(2000);
    EXPECT_EQ(loop.now(), held);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// Work that never lets the loop wait cannot hold virtual time for ever: a
// timer of 0 ms set again each time it runs still lets a pause end.
TEST(LoopClock, APauseEndsInVirtualTimeUnderAFloodOfTimers) {
  Loop loop;
  loop.virtualTime(true);
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    loop.addTimer(0, again);
  };
  loop.addTimer(0, again);
  const Loop::Clock::time_point until = loop.now() + milliseconds(300);
  RunLimits limits;
  limits.deadline = Loop::Clock::now() + std::chrono::seconds(120);
  EXPECT_EQ(runLoopUntil(loop, {}, limits, until), LoopEnd::kDeadline);
  EXPECT_GE(loop.now(), until);
  EXPECT_LT(Loop::Clock::now(), limits.deadline) << "the wall bound ended it, not the pause";
  EXPECT_GT(runs, 1);
}

// Paused, the clock stands still whatever virtual time would do and whatever
// is awaited outside: tasks run, no timer becomes due, only advance() moves
// it; unpaused, virtual time takes it up from where it stood.
TEST(LoopClock, APauseHoldsTheClockInVirtualTimeAndWhileATransferRuns) {
  Loop loop;
  loop.virtualTime(true);
  int timerRuns = 0, taskRuns = 0;
  loop.addTimer(50, [&] { ++timerRuns; });
  loop.pause(true);
  const Loop::Clock::time_point held = loop.now();
  for (int i = 0; i < 3; ++i) {
    loop.post([&] { ++taskRuns; });
    loop.runOnce(milliseconds(5));
  }
  loop.awaitOutside(+1);  // a transfer: real time but for the pause
  loop.runOnce(milliseconds(5));
  ::usleep(2000);
  EXPECT_EQ(loop.now(), held);
  EXPECT_TRUE(loop.clockHeld());
  loop.awaitOutside(-1);
  EXPECT_EQ(taskRuns, 3);
  EXPECT_EQ(timerRuns, 0);

  // A flood of work does not move a paused clock either.
  RunLimits limits;
  limits.deadline = Loop::Clock::now() + milliseconds(150);
  EXPECT_EQ(runLoopUntil(loop, {}, limits, held + milliseconds(50)), LoopEnd::kDeadline);
  EXPECT_EQ(loop.now(), held);
  EXPECT_EQ(timerRuns, 0);

  loop.advance(loop.nextTimer() - loop.now());
  loop.runOnce(milliseconds(0));
  EXPECT_EQ(timerRuns, 1);
  EXPECT_EQ(loop.now(), held + milliseconds(50));

  loop.addTimer(1000, [&] { ++timerRuns; });
  loop.pause(false);
  EXPECT_TRUE(loop.clockHeld()) << "virtual time holds it again";
  loop.runOnce(milliseconds(2000));
  EXPECT_EQ(timerRuns, 2);
  EXPECT_EQ(loop.now(), held + milliseconds(1050));
}

}  // namespace
}  // namespace sim
