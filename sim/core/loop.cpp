// The event loop: a FIFO of tasks and due callback records, timers ordered by
// deadline, and file watches polled with poll(2). One thread, no locks.
#include "core/loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/guard.h"
#include "core/trace.h"

namespace sim {

namespace {

void loopCancelRecord(AEECallback* cb);

// The loop's own view of the records that wait; a record itself is never read
// after it ran or was cancelled. pCancelData of a waiting record points here.
struct LoopRecords {
  struct Record {
    uint64_t token;  // of the hand-over; queue entries of older ones are stale
    bool due;
    Loop::Task onCancel;
  };
  std::unordered_map<AEECallback*, Record> records;
  // The node of the record released last, for the next one: a record handed
  // over again and again (a reader's, once a line) then allocates nothing.
  std::unordered_map<AEECallback*, Record>::node_type spare;
  uint64_t nextToken = 0;
  size_t due = 0;

  bool has(const AEECallback* cb) const { return records.count(const_cast<AEECallback*>(cb)) != 0; }

  uint64_t adopt(AEECallback* cb, bool isDue, Loop::Task onCancel) {
    const uint64_t token = ++nextToken;
    Record r{token, isDue, std::move(onCancel)};
    auto it = records.find(cb);
    if (it != records.end()) {
      it->second = std::move(r);
    } else if (spare) {
      spare.key() = cb;
      spare.mapped() = std::move(r);
      records.insert(std::move(spare));
      spare = {};
    } else {
      records.emplace(cb, std::move(r));
    }
    if (isDue) ++due;
    cb->pfnCancel = loopCancelRecord;
    cb->pCancelData = this;
    return token;
  }

  // Forgets cb and clears its platform fields; true when it waited here.
  bool release(AEECallback* cb, Loop::Task* onCancel) {
    auto it = records.find(cb);
    if (it == records.end()) return false;
    if (onCancel != nullptr) *onCancel = std::move(it->second.onCancel);
    if (it->second.due) --due;
    spare = records.extract(it);
    spare.mapped().onCancel = nullptr;  // what it holds goes now, as with an erase
    cb->pfnCancel = nullptr;
    cb->pCancelData = nullptr;
    return true;
  }

  void cancel(AEECallback* cb) {
    Loop::Task onCancel;
    if (release(cb, &onCancel) && onCancel) onCancel();
  }
};

void loopCancelRecord(AEECallback* cb) {
  auto* recs = static_cast<LoopRecords*>(cb->pCancelData);
  if (recs != nullptr) {
    recs->cancel(cb);
  } else {
    cb->pfnCancel = nullptr;
  }
}

}  // namespace

struct Loop::Impl {
  // A queued entry is a task, or a record with the token of the hand-over that
  // queued it; an entry whose record was cancelled (or handed over again) is
  // stale and skipped, so cancelling is O(1).
  struct Entry {
    Task task;
    AEECallback* cb = nullptr;
    uint64_t token = 0;
    uint64_t tag = 0;
  };
  struct Watch {
    int fd;
    int events;
    std::shared_ptr<std::function<void(int)>> fn;  // shared: a callback may unwatch itself
  };

  std::deque<Entry> queue;
  size_t tasksQueued = 0;
  LoopRecords recs;
  std::map<std::pair<Clock::time_point, uint64_t>, Task> timers;
  std::unordered_map<uint64_t, Clock::time_point> timerWhen;
  std::map<uint64_t, Watch> watches;
  std::map<uint64_t, std::shared_ptr<std::function<bool()>>> sources;
  std::function<void(int)> sleep;
  uint64_t nextId = 0;
  bool running = false;
  bool held = false;
  bool virtualTime = false;
  bool paused = false;
  int outside = 0;  // awaitOutside's count
  Clock::time_point heldAt{};
  Clock::duration offset{};  // what advance() added while the clock ran

  Clock::time_point now() const { return held ? heldAt : Clock::now() + offset; }

  bool waitsOutside() const {
    return outside > 0 || !watches.empty() || recs.records.size() > recs.due;
  }
  void hold(bool on) {
    if (on == held) return;
    if (on) {
      heldAt = now();
    } else {
      // Runs on from where it stood, so the loop's time never goes back.
      offset = heldAt - Clock::now();
    }
    held = on;
  }
  uint64_t nextTag = 0;
  uint64_t openTag = 0;                         // given to posts from outside the loop
  uint64_t runningTag = 0;                      // of the task or record running now
  std::unordered_map<uint64_t, size_t> tagged;  // queued entries per tag

  size_t liveQueued() const { return tasksQueued + recs.due; }

  void push(Entry e) {
    e.tag = running ? runningTag : openTag;
    if (e.tag != 0) ++tagged[e.tag];
    queue.push_back(std::move(e));
  }
  void untag(uint64_t tag) {
    if (tag == 0) return;
    auto it = tagged.find(tag);
    if (it != tagged.end() && --it->second == 0) tagged.erase(it);
  }

  // A record waiting anywhere is withdrawn before it is handed over again.
  void withdrawEarlier(AEECallback* cb) {
    if (recs.has(cb)) {
      recs.cancel(cb);
    } else if (cb->pfnCancel != nullptr) {
      cb->pfnCancel(cb);
    }
  }

  void handOver(AEECallback* cb, bool due, Task onCancel) {
    withdrawEarlier(cb);
    const uint64_t token = recs.adopt(cb, due, std::move(onCancel));
    if (due) push(Entry{Task(), cb, token});
  }

  bool expiredTimer(Clock::time_point now) const {
    return !timers.empty() && timers.begin()->first.first <= now;
  }

  // Runs the entries queued before this call; later posts wait for the next pass.
  bool runQueued() {
    bool ran = false;
    for (size_t n = queue.size(); n > 0 && !queue.empty(); --n) {
      Entry e = std::move(queue.front());
      queue.pop_front();
      untag(e.tag);
      struct Tagged {
        uint64_t& now;
        ~Tagged() { now = 0; }
      } restore{runningTag};
      runningTag = e.tag;
      if (e.cb == nullptr) {
        --tasksQueued;
        ran = true;
        if (e.task) e.task();
        continue;
      }
      auto it = recs.records.find(e.cb);
      if (it == recs.records.end() || it->second.token != e.token || !it->second.due) continue;
      AEECallback* cb = e.cb;
      recs.release(cb, nullptr);  // clears pfnCancel before the notify function runs
      ran = true;
      if (cb->pfnNotify != nullptr)
        Guard::run({"a callback", reinterpret_cast<const void*>(cb->pfnNotify)},
                   [cb] { cb->pfnNotify(cb->pNotifyData); });
    }
    return ran;
  }

  // Runs the timers expired now, in deadline order; one cancelled by an
  // earlier one in the same pass does not run.
  bool runTimers() {
    if (timers.empty()) return false;  // no clock read for a loop with no timer
    const Clock::time_point now = this->now();
    std::vector<std::pair<Clock::time_point, uint64_t>> due;
    for (auto it = timers.begin(); it != timers.end() && it->first.first <= now; ++it)
      due.push_back(it->first);
    bool ran = false;
    for (const auto& key : due) {
      auto it = timers.find(key);
      if (it == timers.end()) continue;
      Task t = std::move(it->second);
      timers.erase(it);
      timerWhen.erase(key.second);
      ran = true;
      if (t) t();
    }
    return ran;
  }

  // Each source's drain, once; a source removed by an earlier one's is not drained.
  bool drainSources() {
    if (sources.empty()) return false;
    std::vector<std::pair<uint64_t, std::shared_ptr<std::function<bool()>>>> now(sources.begin(),
                                                                                 sources.end());
    bool ran = false;
    for (auto& [id, fn] : now)
      if (sources.count(id) != 0) ran |= (*fn)();
    return ran;
  }

  // Waits up to timeoutMs for the watched files; runs the callbacks of those ready.
  bool pollWatches(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (const auto& [id, w] : watches) {
      if (w.events == 0) continue;
      short want = 0;
      if (w.events & kRead) want |= POLLIN;
      if (w.events & kWrite) want |= POLLOUT;
      fds.push_back(pollfd{w.fd, want, 0});
      ids.push_back(id);
    }
    if (fds.empty() && timeoutMs <= 0) return drainSources();
    if (fds.empty() && sleep) {
      sleep(timeoutMs);
      return drainSources();
    }
    int n = ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), timeoutMs);
    bool ran = drainSources();
    if (n <= 0) return ran;  // time-out, or EINTR: no file is ready
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // A watch removed or changed by an earlier callback of this pass no longer fires.
      auto it = watches.find(ids[i]);
      if (it == watches.end() || it->second.fd != fds[i].fd) continue;
      int ready = 0;
      if (fds[i].revents & (POLLIN | POLLPRI)) ready |= kRead;
      if (fds[i].revents & POLLOUT) ready |= kWrite;
      // Errors and hang-ups show as whatever the watch waits for, so its reader finds out.
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= it->second.events;
      ready &= it->second.events;
      if (ready == 0) continue;
      std::shared_ptr<std::function<void(int)>> fn = it->second.fn;
      ran = true;
      (*fn)(ready);
    }
    return ran;
  }
};

Loop::Loop() : impl_(std::make_unique<Impl>()) {}

Loop::~Loop() {
  // Records still waiting belong to live modules; their cancel must not reach a dead loop.
  for (auto& [cb, r] : impl_->recs.records) {
    cb->pfnCancel = nullptr;
    cb->pCancelData = nullptr;
  }
}

// O(1).
void Loop::post(Task t) {
  impl_->push(Impl::Entry{std::move(t), nullptr, 0});
  ++impl_->tasksQueued;
}

uint64_t Loop::openTag() {
  impl_->openTag = ++impl_->nextTag;
  return impl_->openTag;
}

void Loop::closeTag() { impl_->openTag = 0; }

bool Loop::pending(uint64_t tag) const { return tag != 0 && impl_->tagged.count(tag) != 0; }

// O(1) on average, plus the earlier wait's onCancel when the record waited.
void Loop::wait(AEECallback* cb, Task onCancel) {
  if (cb == nullptr) return;
  impl_->handOver(cb, false, std::move(onCancel));
}

// O(1) on average. A record waiting here becomes due in place; one already due
// or waiting elsewhere is handed over anew.
void Loop::schedule(AEECallback* cb, Task onCancel) {
  if (cb == nullptr) return;
  auto it = impl_->recs.records.find(cb);
  if (it != impl_->recs.records.end() && !it->second.due) {
    it->second.due = true;
    ++impl_->recs.due;
    if (onCancel) it->second.onCancel = std::move(onCancel);
    impl_->push(Impl::Entry{Task(), cb, it->second.token});
    return;
  }
  impl_->handOver(cb, true, std::move(onCancel));
}

bool Loop::waiting(const AEECallback* cb) const { return cb != nullptr && impl_->recs.has(cb); }

// O(1) on average; the queue entry of a due record is left behind, stale.
void Loop::cancel(AEECallback* cb) {
  if (cb != nullptr) impl_->recs.cancel(cb);
}

size_t Loop::withdraw(const void* begin, size_t size) {
  const auto* lo = static_cast<const char*>(begin);
  std::vector<AEECallback*> inside;
  for (const auto& [cb, r] : impl_->recs.records) {
    const auto* p = reinterpret_cast<const char*>(cb);
    const bool all = begin == nullptr && size == 0;
    if (all || (std::less<const char*>()(p, lo + size) &&
                !std::less<const char*>()(p + sizeof(AEECallback), lo + 1)))
      inside.push_back(cb);
  }
  // An onCancel may withdraw others of the list: each is looked up again.
  for (AEECallback* cb : inside) impl_->recs.cancel(cb);
  return inside.size();
}

// O(log n) in the number of timers.
uint64_t Loop::addTimer(int ms, Task t) {
  const uint64_t id = ++impl_->nextId;
  const Clock::time_point when = impl_->now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  impl_->timers.emplace(std::make_pair(when, id), std::move(t));
  impl_->timerWhen.emplace(id, when);
  return id;
}

// O(log n).
void Loop::cancelTimer(uint64_t id) {
  auto it = impl_->timerWhen.find(id);
  if (it == impl_->timerWhen.end()) return;
  impl_->timers.erase(std::make_pair(it->second, id));
  impl_->timerWhen.erase(it);
}

// O(log n) here; every pass costs O(n) in the number of watches, as poll(2) does.
uint64_t Loop::watch(int fd, int events, std::function<void(int events)> fn) {
  const uint64_t id = ++impl_->nextId;
  impl_->watches.emplace(id,
                         Impl::Watch{fd, events & (kRead | kWrite),
                                     std::make_shared<std::function<void(int)>>(std::move(fn))});
  return id;
}

// O(log n), as is unwatch.
void Loop::modify(uint64_t id, int events) {
  auto it = impl_->watches.find(id);
  if (it != impl_->watches.end()) it->second.events = events & (kRead | kWrite);
}

void Loop::unwatch(uint64_t id) { impl_->watches.erase(id); }

uint64_t Loop::addSource(std::function<bool()> drain) {
  const uint64_t id = ++impl_->nextId;
  impl_->sources.emplace(id, std::make_shared<std::function<bool()>>(std::move(drain)));
  return id;
}

void Loop::removeSource(uint64_t id) { impl_->sources.erase(id); }

void Loop::setSleep(std::function<void(int ms)> sleep) { impl_->sleep = std::move(sleep); }

void Loop::watchedFiles(std::vector<std::pair<int, int>>* out) const {
  out->clear();
  for (const auto& [id, w] : impl_->watches)
    if (w.events != 0) out->emplace_back(w.fd, w.events);
}

bool Loop::runOnce(std::chrono::milliseconds maxWait) {
  if (impl_->running) {
    // Running the loop from inside a task would run work inside another's call.
    std::fprintf(stderr, "loop: runOnce from inside a task is refused\n");
    return false;
  }
  impl_->running = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{impl_->running};

  Impl& m = *impl_;
  const bool virtualTime = m.virtualTime && !m.paused;
  if (virtualTime) m.hold(!m.waitsOutside());
  bool ran = m.runQueued();
  if (virtualTime && m.waitsOutside()) m.hold(false);  // a transfer started: real time from here
  ran |= m.runTimers();
  int timeoutMs = 0;
  if (!ran && m.liveQueued() == 0 && virtualTime && !m.waitsOutside()) {
    // Only a timer can make work due: no wait, the clock jumps to it.
    m.hold(true);
    const Clock::time_point target =
        std::min(m.timers.empty() ? Clock::time_point::max() : m.timers.begin()->first.first,
                 m.heldAt + std::max(maxWait, std::chrono::milliseconds(0)));
    if (target > m.heldAt) m.heldAt = target;
    return m.runTimers();
  }
  if (!ran && impl_->liveQueued() == 0) {
    auto wait = std::max(maxWait, std::chrono::milliseconds(0));
    if (!impl_->timers.empty()) {
      // Rounded up, so a timer a fraction of a millisecond away is not spun on.
      auto untilTimer = std::chrono::ceil<std::chrono::milliseconds>(
          impl_->timers.begin()->first.first - impl_->now());
      wait = std::min(wait, std::max(untilTimer, std::chrono::milliseconds(0)));
    }
    timeoutMs = static_cast<int>(std::min<int64_t>(wait.count(), 1 << 30));
    // What the trace holds back is written before the loop sleeps.
    if (timeoutMs > 0) Trace::flushIdle();
  }
  ran |= impl_->pollWatches(timeoutMs);
  if (!ran) ran |= impl_->runTimers();
  return ran;
}

void Loop::runReady() {
  while (ready() && !impl_->running) runOnce(std::chrono::milliseconds(0));
}

bool Loop::idle() const {
  return impl_->liveQueued() == 0 && impl_->recs.records.empty() && impl_->timers.empty() &&
         impl_->watches.empty();
}

bool Loop::ready() const { return impl_->liveQueued() != 0 || impl_->expiredTimer(impl_->now()); }

Loop::Clock::time_point Loop::now() const { return impl_->now(); }

void Loop::holdClock(bool hold) { impl_->hold(hold); }

bool Loop::clockHeld() const { return impl_->held; }

void Loop::advance(Clock::duration d) {
  if (d <= Clock::duration::zero()) return;
  if (impl_->held) {
    impl_->heldAt += d;
  } else {
    impl_->offset += d;
  }
}

Loop::Clock::time_point Loop::nextTimer() const {
  return impl_->timers.empty() ? Clock::time_point::max() : impl_->timers.begin()->first.first;
}

bool Loop::waitsOutside() const { return impl_->waitsOutside(); }

void Loop::awaitOutside(int delta) { impl_->outside = std::max(0, impl_->outside + delta); }

void Loop::virtualTime(bool on) {
  impl_->virtualTime = on;
  // Held from here when nothing outside is awaited, so what is set next
  // counts from one time.
  impl_->hold(impl_->paused || (on && !impl_->waitsOutside()));
}

bool Loop::virtualTime() const { return impl_->virtualTime; }

void Loop::pause(bool on) {
  impl_->paused = on;
  impl_->hold(on || (impl_->virtualTime && !impl_->waitsOutside()));
}

bool Loop::paused() const { return impl_->paused; }

LoopEnd runLoopUntil(Loop& loop, const std::function<bool()>& done, const RunLimits& limits,
                     Loop::Clock::time_point until) {
  using namespace std::chrono;
  // Short slices keep the deadline and the interruption flag checked while waiting.
  constexpr milliseconds kSlice{20};
  // Virtual time stands still while work runs, so work that never lets the
  // loop wait (a timer of 0 ms set again each time it runs, a callback that
  // hands itself back) would hold it for ever: after this long on the wall
  // clock at one loop time, the clock moves on by the wall time spent, as the
  // wall clock would have.
  constexpr milliseconds kBusy{100};
  auto stuckAt = loop.now();
  auto stuckSince = Loop::Clock::now();
  for (;;) {
    if (done && done()) return LoopEnd::kDone;
    if (limits.interrupted && limits.interrupted()) return LoopEnd::kInterrupted;
    const auto wall = Loop::Clock::now();
    if (wall >= limits.deadline) return LoopEnd::kDeadline;
    // until is the loop's time, which runs ahead of the wall clock by what
    // virtual time skipped; each bound is measured on its own clock.
    auto now = loop.now();
    if (loop.virtualTime() && !loop.paused()) {
      if (now != stuckAt) {
        stuckAt = now;
        stuckSince = wall;
      } else if (wall - stuckSince >= kBusy) {
        loop.advance(wall - stuckSince);
        now = stuckAt = loop.now();
        stuckSince = wall;
      }
    }
    // What is due at until itself has run: the turn that moved the clock
    // there ran the timers due by then, as the wall clock's last slice does.
    if (now >= until) return LoopEnd::kDeadline;
    auto left = std::min(limits.deadline - wall, until - now);
    // On the wall clock a millisecond over, so the last slice ends past the
    // bound; virtual time lands on it.
    milliseconds wait{0};
    if (left > Loop::Clock::duration::zero())
      wait = loop.virtualTime() ? ceil<milliseconds>(left)
                                : duration_cast<milliseconds>(left) + milliseconds(1);
    loop.runOnce(std::min(wait, kSlice));
  }
}

LoopEnd runLoopReady(Loop& loop, const RunLimits& limits) {
  for (;;) {
    if (limits.interrupted && limits.interrupted()) return LoopEnd::kInterrupted;
    if (Loop::Clock::now() >= limits.deadline) return LoopEnd::kDeadline;
    if (!loop.ready()) return LoopEnd::kDone;
    loop.runOnce(std::chrono::milliseconds(0));
  }
}

LoopEnd runLoopTagged(Loop& loop, uint64_t tag, const RunLimits& limits) {
  for (;;) {
    if (limits.interrupted && limits.interrupted()) return LoopEnd::kInterrupted;
    if (Loop::Clock::now() >= limits.deadline) return LoopEnd::kDeadline;
    if (!loop.pending(tag)) return LoopEnd::kDone;
    loop.runOnce(std::chrono::milliseconds(0));
  }
}

}  // namespace sim
