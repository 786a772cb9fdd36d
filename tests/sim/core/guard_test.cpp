// The module call guard on its own: a fault or a hang inside a guarded call
// comes back as a failed call with what happened, and one outside is not hidden.
#include "core/guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace sim {
namespace {

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Guard::install();
    Guard::allow();
    Guard::onFault([this](const GuardFault& f) { fault_ = f; });
  }
  void TearDown() override {
    Guard::onFault(nullptr);
    Guard::allow();
    Guard::setWatchdog(5);
  }
  std::optional<GuardFault> fault_;
};

int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;
volatile unsigned g_spin = 0;

// Uninstrumented, as module code is: in the sanitizer build the fault itself
// reaches the guard, not a sanitizer's check before it.
__attribute__((no_sanitize("address", "undefined"))) void writeNowhere() { *g_nowhere = 1; }
__attribute__((no_sanitize("address", "undefined"))) void divideByZero() { g_spin = 7 / g_zero; }

TEST_F(GuardTest, AFaultInAGuardedCallComesBackAsAFailedCall) {
  struct Case {
    const char* name;
    void (*fault)();
    int signal;
  };
  const Case cases[] = {
    {"null write", writeNowhere, SIGSEGV},
    {"abort", [] { std::raise(SIGABRT); }, SIGABRT},
#if defined(__x86_64__) || defined(__i386__)
    {"divide", divideByZero, SIGFPE},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault_.reset();
    Guard::allow();
    bool after = false;
    const GuardSite site{"HandleEvent", nullptr, 0x100, 0xE035, 0};
    EXPECT_FALSE(Guard::run(site, [&] {
      c.fault();
      after = true;
    }));
    EXPECT_FALSE(after);
    ASSERT_TRUE(fault_);
    EXPECT_EQ(fault_->kind, GuardFault::Kind::kSignal);
    EXPECT_EQ(fault_->signal, c.signal);
    EXPECT_EQ(fault_->site.evt, 0x100);
    EXPECT_GT(fault_->frameCount, 0);
    EXPECT_FALSE(Guard::inModule());
    // Nothing of a module that faulted runs again until the next load.
    bool ran = false;
    EXPECT_FALSE(Guard::run(site, [&] { ran = true; }));
    EXPECT_FALSE(ran);
  }
  Guard::allow();
  bool ran = false;
  EXPECT_TRUE(Guard::run({"a callback", nullptr}, [&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST_F(GuardTest, ACallThatDoesNotReturnIsStoppedByTheWatchdog) {
  Guard::setModule(0, 0);  // no module range: stopped wherever it runs
  Guard::setWatchdog(0.2);
  EXPECT_FALSE(Guard::run({"a callback", nullptr}, [] {
    for (;;) g_spin = g_spin + 1;
  }));
  ASSERT_TRUE(fault_);
  EXPECT_EQ(fault_->kind, GuardFault::Kind::kHang);
  EXPECT_GE(fault_->seconds, 0.2);
}

TEST_F(GuardTest, AFaultOutsideAnyGuardedCallIsNotHidden) {
  // A sanitizer's handler, when there is one, ends the run its own way.
  EXPECT_EXIT(
      {
        Guard::install();
        std::raise(SIGSEGV);
      },
      [](int status) {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
               (WIFEXITED(status) && WEXITSTATUS(status) != 0);
      },
      "");
}

}  // namespace
}  // namespace sim
