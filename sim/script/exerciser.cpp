// The random-event exerciser: the plan from a seed, its scenario text, and
// the player that sends it from the loop on the loop's clock.
#include "script/exerciser.h"

#include <algorithm>
#include <ostream>

#include "app/app.h"
#include "core/names.h"

namespace sim {

namespace {

using Kind = ExerciseStep::Kind;

// What typing may bring: letters, digits, blanks, a line break, the quote and
// backslash scenarios escape, and Japanese from three scripts.
constexpr char16_t kChars[] = u"aZq09 .,!?-\"\\#\nあいうアイウ日本語漢字";

int pause(SplitMix64& rng) {
  const uint32_t r = rng.below(100);
  if (r < 35) return 0;
  if (r < 65) return 1 + static_cast<int>(rng.below(20));
  if (r < 88) return 21 + static_cast<int>(rng.below(280));
  return 301 + static_cast<int>(rng.below(1200));
}

std::string keyText(uint16_t code) {
  if (const char* name = keyScenarioName(code)) return name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(code));
  return buf;
}

std::string charText(char16_t u) {
  std::string s = "type \"";
  if (u == '"' || u == '\\') {
    s += '\\';
    s += static_cast<char>(u);
  } else if (u == '\n') {
    s += "\\n";
  } else if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s + "\"";
}

}  // namespace

uint64_t SplitMix64::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<ExerciseStep> exercisePlan(uint64_t seed, uint64_t count) {
  SplitMix64 rng(seed);
  std::vector<ExerciseStep> plan;
  plan.reserve(static_cast<size_t>(std::min<uint64_t>(count, 1u << 20)));
  bool suspended = false;
  while (plan.size() < count) {
    ExerciseStep s{Kind::kKey};
    const uint32_t r = rng.below(100);
    if (suspended) {
      // A suspended app gets no keys: it is resumed, or stopped and started afresh.
      s.kind = r < 80 ? Kind::kResume : Kind::kRestart;
    } else if (r < 40) {
      s.code = kKeys[rng.below(kKeyCount)].code;
    } else if (r < 48) {
      // A select, and soon another: the second lands while the first one's
      // work (a fetch) is still under way.
      s.code = AVK_SELECT;
      s.pauseMs = static_cast<int>(rng.below(40));
      plan.push_back(s);
      if (plan.size() == count) break;
    } else if (r < 50) {
      s.code = static_cast<uint16_t>(rng.next());  // any code at all
    } else if (r < 75) {
      s.kind = Kind::kChar;
      s.code = kChars[rng.below(sizeof kChars / sizeof kChars[0] - 1)];
    } else if (r < 90) {
      s.kind = Kind::kSuspend;
    } else if (r < 95) {
      s.kind = Kind::kRestart;
    } else {
      s.code = AVK_SELECT;
    }
    if (s.kind == Kind::kSuspend) suspended = true;
    if (s.kind == Kind::kResume || s.kind == Kind::kRestart) suspended = false;
    s.pauseMs = pause(rng);
    plan.push_back(s);
  }
  return plan;
}

std::string exerciseScenario(const ExerciseStep& step) {
  std::string s;
  switch (step.kind) {
    case Kind::kKey:
      s = "key " + keyText(step.code);
      break;
    case Kind::kChar:
      s = charText(static_cast<char16_t>(step.code));
      break;
    case Kind::kSuspend:
      s = "suspend";
      break;
    case Kind::kResume:
      s = "resume";
      break;
    case Kind::kRestart:
      s = "stop\nstart";
      break;
  }
  s += "\n";
  if (step.pauseMs > 0) s += "sleep " + std::to_string(step.pauseMs) + "\n";
  return s;
}

ExerciseResult runExercise(App& app, const std::vector<ExerciseStep>& plan, const RunLimits& limits,
                           std::ostream* scenario) {
  ExerciseResult result;
  Loop& loop = app.loop();
  auto limited = [&] {
    if (limits.interrupted && limits.interrupted()) result.interrupted = true;
    if (Loop::Clock::now() >= limits.deadline) result.timedOut = true;
    return result.interrupted || result.timedOut;
  };
  // Held, the clock only moves by advance(), and all that is due runs first.
  // With work outside the loop the clock is the real one: what is due runs
  // until the pause is over, however much keeps coming.
  auto pauseFor = [&](int ms) {
    const Loop::Clock::time_point end = loop.now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (limited()) return;
      // Work outside (a fetch) makes time real, also while work is due.
      if (loop.waitsOutside()) loop.holdClock(false);
      if (loop.ready() && (loop.now() < end || !loop.waitsOutside())) {
        loop.runOnce(std::chrono::milliseconds(0));
        continue;
      }
      if (loop.now() >= end) return;
      if (!loop.waitsOutside()) {
        // Nothing but timers can make work due: jump to the next one.
        loop.holdClock(true);
        loop.advance(std::min(loop.nextTimer(), end) - loop.now());
      } else {
        loop.holdClock(false);
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - loop.now());
        loop.runOnce(std::min(left, std::chrono::milliseconds(20)));
      }
    }
  };

  loop.holdClock(!loop.waitsOutside());
  for (const ExerciseStep& step : plan) {
    if (limited()) break;
    if (scenario != nullptr) {
      *scenario << exerciseScenario(step);
      scenario->flush();
    }
    ++result.sent;
    const uint64_t tag = loop.openTag();
    switch (step.kind) {
      case Kind::kKey:
        app.post(EVT_KEY, step.code, 0);
        break;
      case Kind::kChar:
        app.post(EVT_CHAR, step.code, 0);
        break;
      case Kind::kSuspend:
        app.suspend();
        break;
      case Kind::kResume:
        app.resume();
        break;
      case Kind::kRestart: {
        loop.closeTag();
        app.stop();
        HeapReport report = app.report();
        if (!report.clean()) {
          result.leaked = true;
          result.failure =
              "the stop of step " + std::to_string(result.sent) + " left:\n" + report.text();
          loop.holdClock(false);
          return result;
        }
        App::LoadError error;
        if (!app.reload(&error)) {
          result.declined = true;
          result.failure = "step " + std::to_string(result.sent) + ": " + error.message;
        } else if (!app.start()) {
          result.declined = true;
          result.failure =
              "step " + std::to_string(result.sent) + ": the applet declined a fresh start";
        }
        if (result.declined) {
          loop.holdClock(false);
          return result;
        }
        break;
      }
    }
    loop.closeTag();
    // What the step's event brought about, and no more: a body that streams
    // on from outside keeps the loop busy for as long as it flows.
    runLoopTagged(loop, tag, limits);
    pauseFor(step.pauseMs);
  }
  loop.holdClock(false);
  return result;
}

}  // namespace sim
