// The web objects' waiting callback records: a record handed over again from
// its own notify function runs in the same loop pass, a bounded number of
// times, and a set released from inside a notify is left at once.
#include "web/waiters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/loop.h"

namespace {

using namespace std::chrono_literals;

struct Rearming {
  sim::Loop* loop = nullptr;
  std::unique_ptr<sim::WebWaiters> set;
  AEECallback cb{};
  int runs = 0;
  int wanted = 0;          // runs before it stops handing itself over
  int releaseAt = 0;       // the run that releases the set; 0: none
  int postAt = 0;          // the run that posts a task of the loop's; 0: none
  int otherRanAfter = -1;  // how many runs the posted task came after
};

void notify(void* data) {
  auto* r = static_cast<Rearming*>(data);
  ++r->runs;
  if (r->postAt == r->runs) r->loop->post([r] { r->otherRanAfter = r->runs; });
  if (r->releaseAt == r->runs) {
    r->set.reset();
    return;
  }
  if (r->runs < r->wanted) r->set->add(&r->cb, true);
}

class WebWaitersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.loop = &loop;
    r.set = std::make_unique<sim::WebWaiters>(loop);
    r.cb.pfnNotify = &notify;
    r.cb.pNotifyData = &r;
  }
  int passesUntilIdle() {
    int passes = 0;
    while (!loop.idle() && passes < 1000) {
      loop.runOnce(0ms);
      ++passes;
    }
    return passes;
  }
  sim::Loop loop;
  Rearming r;
};

// Forty lines ready one after another: sixteen a pass, and a task the loop
// was given meanwhile runs after the burst it came in, not after all forty.
TEST_F(WebWaitersTest, ARecordHandedOverAgainFromItsNotifyRunsInTheSamePass) {
  r.wanted = 40;
  r.postAt = 3;
  r.set->add(&r.cb, true);
  loop.runOnce(0ms);
  EXPECT_EQ(r.runs, sim::WebWaiters::kBurst);
  EXPECT_LE(passesUntilIdle(), 4);
  EXPECT_EQ(r.runs, 40);
  EXPECT_EQ(r.otherRanAfter, sim::WebWaiters::kBurst);
  EXPECT_TRUE(r.set->empty());
}

// Released from inside its notify, in the middle of a burst: nothing more runs
// and nothing touches the set (the sanitizer build sees a use after free).
TEST_F(WebWaitersTest, ASetReleasedFromInsideANotifyEndsTheBurst) {
  r.wanted = 40;
  r.releaseAt = 5;
  r.set->add(&r.cb, true);
  passesUntilIdle();
  EXPECT_EQ(r.runs, 5);
  EXPECT_EQ(r.set, nullptr);
  EXPECT_TRUE(loop.idle());
}

}  // namespace
