// The random-event exerciser: a plan of random events and pauses drawn from a
// seed, sent to a running app from the loop, written as a scenario that replays it.
//
// The plan depends on the seed and the count alone (its own PRNG, the same on
// every platform) and keeps the app's lifecycle sound: keys and characters
// only while running, resume only after suspend, a stop always followed by a
// fresh start. Pauses are the loop's time: while nothing outside the loop is
// awaited the loop's clock is held and moved on by the pause, so such a run
// takes no real time and is the same every time; while a transfer or another
// outside wait is pending the pause passes in real time, since the network
// answers in its own time: the events and pauses are the same, what arrives
// between them may not be.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/loop.h"

namespace sim {

class App;

// splitmix64: a small PRNG whose sequence is fixed by its seed alone.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // From 0 to n - 1; n > 0.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

 private:
  uint64_t state_;
};

struct ExerciseStep {
  enum class Kind { kKey, kChar, kSuspend, kResume, kRestart };
  Kind kind;
  uint16_t code = 0;  // key code (kKey) or UTF-16 unit (kChar)
  int pauseMs = 0;    // of the loop's time, after the event was handled
};

std::vector<ExerciseStep> exercisePlan(uint64_t seed, uint64_t count);

// The step as scenario commands ("key select\nsleep 12\n"); restart is "stop" then "start".
std::string exerciseScenario(const ExerciseStep& step);

struct ExerciseResult {
  uint64_t sent = 0;      // steps whose event was sent
  bool declined = false;  // a fresh start was declined or the module did not load again
  bool leaked = false;    // a stop left module blocks or platform objects behind
  bool timedOut = false;  // the run's deadline passed
  bool interrupted = false;
  std::string failure;  // what went wrong, for the report
};

// Sends the plan's events to app (started already), each from the loop,
// running what it made due before the pause. When scenario is given, each
// step is written (and flushed) there before it is sent, so a crash leaves
// the events that led to it. Stops at the first failure; the app is left
// running (or stopped) for the caller to stop and report.
ExerciseResult runExercise(App& app, const std::vector<ExerciseStep>& plan, const RunLimits& limits,
                           std::ostream* scenario);

}  // namespace sim
