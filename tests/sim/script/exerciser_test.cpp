// The exerciser's plan: fixed by its seed on every platform, sound in the
// app's lifecycle, and written as a scenario the parser reads back.
#include "script/exerciser.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "script/script.h"

namespace sim {
namespace {

using Kind = ExerciseStep::Kind;

// The first outputs of splitmix64 from seed 0, as its reference gives them:
// a plan must not depend on the platform's own generators.
TEST(Exerciser, SplitMixIsTheReferenceSequence) {
  SplitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(rng.next(), 0x06C45D188009454Full);
}

std::string planText(const std::vector<ExerciseStep>& plan) {
  std::string s;
  for (const ExerciseStep& step : plan) s += exerciseScenario(step);
  return s;
}

TEST(Exerciser, OneSeedOnePlanAndEveryKindOfEvent) {
  const std::vector<ExerciseStep> plan = exercisePlan(42, 2000);
  ASSERT_EQ(plan.size(), 2000u);
  EXPECT_EQ(planText(plan), planText(exercisePlan(42, 2000)));
  EXPECT_NE(planText(plan), planText(exercisePlan(43, 2000)));
  // A shorter plan is the start of a longer one with the same seed.
  EXPECT_EQ(planText(plan).rfind(planText(exercisePlan(42, 100)), 0), 0u);

  std::set<Kind> kinds;
  int quickSelects = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    kinds.insert(plan[i].kind);
    if (i > 0 && plan[i].kind == Kind::kKey && plan[i].code == AVK_SELECT &&
        plan[i - 1].kind == Kind::kKey && plan[i - 1].code == AVK_SELECT &&
        plan[i - 1].pauseMs < 40)
      ++quickSelects;
  }
  EXPECT_EQ(kinds.size(), 5u);
  EXPECT_GT(quickSelects, 10) << "selects that land during the first one's fetch";
}

// No key, character or second suspend while suspended; no resume without one.
TEST(Exerciser, PlansKeepTheLifecycleSound) {
  for (uint64_t seed = 0; seed < 50; ++seed) {
    bool suspended = false;
    for (const ExerciseStep& s : exercisePlan(seed, 300)) {
      switch (s.kind) {
        case Kind::kKey:
        case Kind::kChar:
        case Kind::kSuspend:
          EXPECT_FALSE(suspended) << "seed " << seed;
          suspended = s.kind == Kind::kSuspend;
          break;
        case Kind::kResume:
          EXPECT_TRUE(suspended) << "seed " << seed;
          suspended = false;
          break;
        case Kind::kRestart:
          suspended = false;
          break;
      }
      EXPECT_GE(s.pauseMs, 0);
      EXPECT_LE(s.pauseMs, 1500);
    }
  }
}

// The scenario reads back as the same events: keys by name or code, every
// character (quotes, backslashes and line breaks escaped), stop and start.
TEST(Exerciser, ScenarioReadsBackAsThePlan) {
  const std::vector<ExerciseStep> plan = exercisePlan(7, 1000);
  Script script;
  std::string error;
  ASSERT_TRUE(parseScript("plan", planText(plan), &script, &error)) << error;
  size_t at = 0;
  auto next = [&](ScriptCommand::Kind kind) -> const ScriptCommand* {
    if (at >= script.commands.size() || script.commands[at].kind != kind) return nullptr;
    return &script.commands[at++];
  };
  for (const ExerciseStep& s : plan) {
    const ScriptCommand* c = nullptr;
    switch (s.kind) {
      case Kind::kKey:
        c = next(ScriptCommand::Kind::kKey);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->code, s.code);
        break;
      case Kind::kChar:
        c = next(ScriptCommand::Kind::kType);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->units, std::u16string(1, static_cast<char16_t>(s.code)));
        break;
      case Kind::kSuspend:
        ASSERT_NE(next(ScriptCommand::Kind::kSuspend), nullptr);
        break;
      case Kind::kResume:
        ASSERT_NE(next(ScriptCommand::Kind::kResume), nullptr);
        break;
      case Kind::kRestart:
        ASSERT_NE(next(ScriptCommand::Kind::kStop), nullptr);
        ASSERT_NE(next(ScriptCommand::Kind::kStart), nullptr);
        break;
    }
    if (s.pauseMs > 0) {
      c = next(ScriptCommand::Kind::kSleep);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->ms, s.pauseMs);
    }
  }
  EXPECT_EQ(at, script.commands.size());
}

}  // namespace
}  // namespace sim
