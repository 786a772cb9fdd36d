// The run modes in the process, against the real test applet: a scenario's
// frames and failures, the loop run until idle, and a whole run whose leak
// gives exit status 3.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/app.h"
#include "app/launcher.h"
#include "cli/options.h"
#include "cli/run.h"
#include "cli/status.h"
#include "e2e_support.h"
#include "script/script.h"

namespace {

// Calls the run modes directly, so that a test sees the returned end state and the texts written
// to both streams. The fixture launches the applet before each of its tests and stops the app
// after it. Its teardown then demands a clean report, so a leak fails even a test whose own checks
// held. The CliRun tests use no fixture: they fill RunOptions, let run() do everything from the
// options to the exit status, and capture the real standard streams around it.
constexpr AEECLSID kTestApplet = 0x7001;

// The test applet loaded and started in an app of the default configuration.
class StartedTestApplet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(app.ready(&why)) << why;
    ASSERT_EQ(launcher.launch(), sim::Launcher::Outcome::kStarted) << launcher.why();
  }
  // The report is read after the stop, so it also covers what the applet does while it ends.
  void TearDown() override {
    app.stop();
    EXPECT_TRUE(app.report().clean()) << app.report().text();
  }
  // EXPECT, because gtest's fatal ASSERT cannot be used in a function that returns a value; a bad
  // script is recorded as a failure and the test goes on.
  sim::Script script(const std::string& text) {
    sim::Script s;
    std::string why;
    EXPECT_TRUE(sim::parseScript("t.scenario", text, &s, &why)) << why;
    return s;
  }

  // Declared before the launcher, which is built from it: members are constructed in this order
  // and destroyed in reverse.
  sim::App app{sim::Config{}};
  sim::Launcher launcher{app, e2e::requiredEnv("TESTAPPLET"), kTestApplet};
  sim::RunLimits limits;
};

TEST_F(StartedTestApplet, TheScenarioModePlaysAndHolds) {
  std::ostringstream out, err;
  const sim::cli::ModeEnd end = sim::cli::scenarioMode(
      app, script("key select\nexpect drawn Key 0xE035\necho done\n"), limits, false, out, err);
  EXPECT_EQ(end.status, sim::cli::kOk) << err.str();
  EXPECT_FALSE(end.timedOut);
  EXPECT_FALSE(end.interrupted);
  EXPECT_EQ(out.str(), "done\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(StartedTestApplet, AFailedExpectationFailsTheScenarioModeAndSaysWhere) {
  std::ostringstream out, err;
  const sim::cli::ModeEnd end = sim::cli::scenarioMode(
      app, script("key up\nexpect drawn Key 0xE035\n"), limits, false, out, err);
  EXPECT_EQ(end.status, sim::cli::kFailed);
  EXPECT_EQ(
      err.str().rfind("t.scenario:2: expected \"Key 0xE035\" to be drawn; the frame shows", 0), 0u)
      << err.str();
}

TEST_F(StartedTestApplet, ThePassedDeadlineEndsAModeAsTimedOut) {
  // A deadline of now has passed by the time the mode looks at it, so even a script that waits for
  // nothing must not get to its echo.
  limits.deadline = sim::Loop::Clock::now();
  std::ostringstream out, err;
  const sim::cli::ModeEnd end =
      sim::cli::scenarioMode(app, script("echo never\n"), limits, false, out, err);
  EXPECT_TRUE(end.timedOut);
  EXPECT_EQ(out.str(), "");
}

TEST_F(StartedTestApplet, TheIdleModeEndsWhenNothingIsPending) {
  const sim::cli::ModeEnd end = sim::cli::untilIdleMode(app, limits);
  EXPECT_EQ(end.status, sim::cli::kOk);
  EXPECT_FALSE(end.timedOut);
  EXPECT_TRUE(app.loop().idle());
}

TEST(CliRun, AWholeRunInTheProcessReportsALeakWithStatusThree) {
  e2e::TempDir dir;
  const std::string file = dir.file("leak.scenario");
  e2e::writeFile(file, "event 0x7000\necho leaked\n");
  sim::cli::RunOptions o;
  o.app = e2e::requiredEnv("TESTAPPLET");
  o.cls = kTestApplet;
  o.script = file;
  o.heapReport = true;
  o.timeout = 60;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = sim::cli::run(o);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The script itself succeeds, as the echo shows, so the status comes from the leak alone.
  EXPECT_EQ(status, sim::cli::kLeaks) << err;
  EXPECT_EQ(out, "leaked\n");
  // The text stops before the line number, so that edits to the applet's source do not break the
  // test.
  EXPECT_NE(err.find("heap: live 24 bytes at tests/fixtures/testapplet/testapplet.cpp:"),
            std::string::npos)
      << err;
}

TEST(CliRun, AModuleWithoutClassOrAppFileIsABadArgument) {
  e2e::TempDir dir;
  const std::string module = dir.file("lonely.so");
  // The file exists but could not be loaded; the complaint is still about --class, so the class is
  // asked for before any loading.
  e2e::writeFile(module, "not a module");
  sim::cli::RunOptions o;
  o.app = module;
  o.headless = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sim::cli::run(o), sim::cli::kBadArgs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "handset: --class: needed for " + module +
                                                        ", a module without an app file (" +
                                                        dir.file("lonely.app") + ")\n");
}

}  // namespace
