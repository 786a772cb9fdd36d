// What the handset says to someone finding their way: a file that is not
// there, a mistyped name with the nearest known one, the short usage, the
// trace's summary by default, and Ctrl+C ending with 130 in every mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::RunResult;

// Each message whole, as the user sees it: the one line on standard error,
// and the status.
TEST(HandsetMessages, EachSaysWhatIsWrongAndTheNearestKnownName) {
  e2e::TempDir dir;
  const std::string missing = dir.file("nonexist.so");
  struct Case {
    std::vector<std::string> args;
    std::string script;  // on standard input
    std::string said;    // the whole of standard error
  };
  const std::vector<Case> cases = {
      {{"run", missing}, "", "handset: " + missing + ": no such file\n"},
      {{"run", missing, "--class", "0x7001"}, "", "handset: " + missing + ": no such file\n"},
      {{"run", dir.path()}, "", "handset: " + dir.path() + ": a folder, not a module file\n"},
      {{"run", "quilet", "--script", "-"}, "", ""},  // checked below: it names the folders
      {{"run", "quillet", "--headles"},
       "",
       "handset: unknown option '--headles' (did you mean '--headless'?)\n"},
      {{"rn", "quillet"}, "", "handset: unknown command 'rn' (did you mean 'run'?)\n"},
      {{"--versoin"}, "", "handset: unknown option '--versoin' (did you mean '--version'?)\n"},
      {{"--bogus", "x"},
       "",
       "handset: unknown option '--bogus' (handset --help, or handset run APP [options])\n"},
      {{"trace", dir.path()},
       "",
       "handset: trace: " + dir.path() + ": a folder, not a trace file\n"},
      {{"trace", dir.file("none.jsonl")},
       "",
       "handset: trace: " + dir.file("none.jsonl") + ": no such file\n"},
      {{"trace", "t.jsonl", "--sumary"},
       "",
       "handset: trace: unknown option '--sumary' (did you mean '--summary'?)\n"},
      {{"run", "quillet", "--script", "-"},
       "kye select\n",
       "-:1: unknown command 'kye' (did you mean 'key'?)\n"},
      {{"run", "quillet", "--script", "-"},
       "key selcet\n",
       "-:1: key: unknown key 'selcet' (did you mean 'select'?)\n"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(joined);
    RunResult r = e2e::runHandset(c.args, c.script);
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    EXPECT_EQ(r.out, "");
    if (c.args.size() > 1 && c.args[1] == "quilet") {
      ASSERT_EQ(e2e::lines(r.err).size(), 1u) << r.describe();
      EXPECT_EQ(
          r.err.rfind("handset: unknown app 'quilet' (did you mean 'quillet'?): no quilet.app in ",
                      0),
          0u)
          << r.describe();
    } else {
      EXPECT_EQ(r.err, c.said);
    }
  }
}

TEST(HandsetMessages, NoArgumentsPrintAShortUsageAndTheWayToTheHelp) {
  RunResult r = e2e::runHandset({});
  EXPECT_EQ(r.exitStatus, 2) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_LE(e2e::lines(r.err).size(), 6u) << r.err;
  EXPECT_NE(r.err.find("usage: handset run APP"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Try 'handset --help'"), std::string::npos) << r.err;
}

// The summary is what trace makes of a file, asked for or not.
TEST(HandsetMessages, TraceSummarisesByDefault) {
  e2e::TempDir dir;
  const std::string trace = dir.file("t.jsonl");
  RunResult run = e2e::runHandset({"run", e2e::requiredEnv("TESTAPPLET"), "--class", "0x7001",
                                   "--trace", trace, "--script", "-"},
                                  "key select\n");
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  RunResult plain = e2e::runHandset({"trace", trace});
  EXPECT_EQ(plain.exitStatus, 0) << plain.describe();
  EXPECT_EQ(plain.err, "");
  EXPECT_NE(plain.out.find("calls: "), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("\nheap: allocations "), std::string::npos) << plain.out;
  RunResult asked = e2e::runHandset({"trace", trace, "--summary"});
  EXPECT_EQ(asked.exitStatus, 0) << asked.describe();
  EXPECT_EQ(asked.out, plain.out);
}

// Ctrl+C ends the run with 130 wherever it finds it: while the scenario is
// being read, in a call into the applet that does not return, and between
// builds with --watch (the window's case is in the window's tests).
TEST(HandsetMessages, CtrlCEndsWith130InEveryHeadlessMode) {
  if (!e2e::programEmulator().empty()) GTEST_SKIP() << "signals the handset process directly";
  const std::string module = e2e::requiredEnv("TESTAPPLET");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string marker;
    std::string script;
    bool holdInput;
  };
  const std::vector<Case> cases = {
      {"reading the scenario",
       {"run", module, "--class", "0x7001", "--console", "--script", "-"},
       "",  // nothing to wait for: it is reading before it says anything
       "key select\n",
       true},
      {"in a call that does not return",
       {"run", module, "--class", "0x7001", "--script", "-", "--watchdog", "0"},
       "looping forever",
       "event 0x7006 5 0\n",
       false},
      {"waiting for a new build with --watch",
       {"run", module, "--class", "0x7001", "--headless", "--watch", "--console"},
       "s] started ",
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = e2e::interruptHandsetOnceSaid(c.args, c.marker, c.script, c.holdInput);
    EXPECT_EQ(r.exitStatus, 130) << r.describe();
    EXPECT_FALSE(e2e::hasSanitizerReport(r.err)) << r.describe();
  }
}

}  // namespace
