// The handset program with an applet that crashes or hangs: each fault, on an
// event and in a callback, gives status 4, a report that names the signal or
// the hang, what was called and the module's function, and leaves nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::RunResult;

struct Fault {
  int mode;  // the test applet's TESTAPPLET_FAULT_*
  const char* name;
  const char* said;   // in the report's first line
  const char* frame;  // a frame the report shows
};

const Fault kFaults[] = {
    {1, "null write", "crashed: SIGSEGV (address not mapped) at address 0x0", "TestApp_Misbehave"},
    {2, "divide by zero", "crashed: SIGFPE (integer divide by zero)", "TestApp_Misbehave"},
    {3, "helper with a wild pointer", "crashed: SIGSEGV", "helperStrlen"},
    {4, "trap", "crashed: SIGILL", "TestApp_Misbehave"},
    {5, "endless loop", "hung: has not returned from", "TestApp_Misbehave"},
};

struct Place {
  int dw;  // the event's dwParam: 0 on the event, 1 in the response callback
  const char* during;
};
const Place kPlaces[] = {
    {0, "HandleEvent(0x7006, "},
    {1, "the web response callback to testapplet.so+0x"},
};

RunResult runFault(const Fault& f, const Place& p, const std::string& trace,
                   std::vector<std::string> more = {}) {
  std::vector<std::string> args{"run",
                                e2e::requiredEnv("TESTAPPLET"),
                                "--class",
                                "0x7001",
                                "--script",
                                "-",
                                "--heap-report",
                                "--watchdog",
                                "1",
                                "--trace",
                                trace};
  args.insert(args.end(), more.begin(), more.end());
  // The commands after the fault are never reached: the run ends with it.
  return e2e::runHandset(args, "event 0x7006 " + std::to_string(f.mode) + " " +
                                   std::to_string(p.dw) + "\nwait idle\necho not reached\n");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the handset of this build is instrumented as this test is
#else
constexpr bool kSanitized = false;
#endif

bool divisionTraps() {
#if defined(__x86_64__) || defined(__i386__)
  return true;
#else
  return false;  // ARM's integer division by zero gives 0 without a signal
#endif
}

// On 32-bit ARM (run here under qemu-arm) the backtrace taken in the signal
// handler ends at the signal's own frame: a report names the faulting
// instruction alone.
bool unwindsThroughTheSignal() {
#if defined(__arm__)
  return false;
#else
  return true;
#endif
}

TEST(HandsetCrash, EachFaultOnAnEventAndInACallbackIsReportedAndFreed) {
  e2e::TempDir dir;
  for (const Fault& f : kFaults) {
    if (f.mode == 2 && !divisionTraps()) continue;
    for (const Place& p : kPlaces) {
      SCOPED_TRACE(std::string(f.name) + (p.dw == 0 ? " on the event" : " in the callback"));
      const std::string trace = dir.file("trace.jsonl");
      RunResult r = runFault(f, p, trace);
      if (f.mode == 3 && kSanitized) {
        // The helper is instrumented: the sanitizer's report of the bad
        // pointer comes first, and ends the run as the sanitizer ends it.
        EXPECT_TRUE(e2e::hasSanitizerReport(r.err)) << r.describe();
        EXPECT_NE(r.exitStatus, 0) << r.describe();
        EXPECT_EQ(r.err.find("handset: crashed"), std::string::npos) << r.describe();
        continue;
      }
      EXPECT_EQ(r.exitStatus, 4) << r.describe();
      EXPECT_NE(r.err.find(std::string("handset: ") + f.said), std::string::npos) << r.describe();
      EXPECT_NE(r.err.find(p.during), std::string::npos) << r.describe();
      if (p.dw == 1) {
        EXPECT_NE(r.err.find("TestApp_OnResponse"), std::string::npos) << r.err;
      }
      if (f.mode == 3 && !unwindsThroughTheSignal()) {
        // Only the faulting instruction is known: it is the simulator's.
        EXPECT_NE(r.err.find("  #0 handset 0x"), std::string::npos) << r.describe();
        EXPECT_NE(r.err.find(" (the simulator) "), std::string::npos) << r.describe();
      } else {
        EXPECT_NE(r.err.find(f.frame), std::string::npos) << r.describe();
      }
      EXPECT_NE(r.err.find("  #0 "), std::string::npos) << r.describe();
      EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.describe();
      // Everything the module held was freed: blocks, objects, shell references.
      std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
      ASSERT_TRUE(heap) << r.describe();
      EXPECT_EQ(heap->liveBlocks, 0u) << r.describe();
      EXPECT_EQ(r.err.find("objects: live"), std::string::npos) << r.describe();
      EXPECT_EQ(r.err.find("shell: "), std::string::npos) << r.describe();
      EXPECT_FALSE(e2e::hasSanitizerReport(r.err)) << r.describe();

      // The trace holds the crash and every call up to it, and is summarised.
      const std::string text = e2e::readFile(trace);
      EXPECT_NE(text.find(R"("iface":"handset","op":")"), std::string::npos) << text;
      EXPECT_NE(text.find(R"("evtName":"EVT_APP_START")"), std::string::npos);
      RunResult summary = e2e::runHandset({"trace", trace, "--summary"});
      EXPECT_EQ(summary.exitStatus, 0) << summary.describe();
      // The helper the fault stopped never finished; the module's own call
      // came back (as failed) to the simulator and is written as it ended.
      if (f.mode == 3) {
        EXPECT_NE(summary.out.find("unfinished: 1 calls"), std::string::npos) << summary.out;
      }
    }
  }
}

TEST(HandsetCrash, TimeoutAndOneSigtermEndARunStuckInTheApplet) {
  e2e::TempDir dir;
  const std::string module = e2e::requiredEnv("TESTAPPLET");
  RunResult timedOut = e2e::runHandset(
      {"run", module, "--class", "0x7001", "--script", "-", "--watchdog", "0", "--timeout", "1"},
      "event 0x7006 5 0\n");
  EXPECT_EQ(timedOut.exitStatus, 4) << timedOut.describe();
  EXPECT_NE(timedOut.err.find("when the run's time ran out (--timeout)"), std::string::npos)
      << timedOut.describe();
  EXPECT_NE(timedOut.err.find("TestApp_Misbehave"), std::string::npos) << timedOut.describe();

  // One SIGTERM, sent once the applet said it loops (timeout(1) sends two,
  // and a second signal ends the simulator at once, as it always did).
  if (!e2e::programEmulator().empty()) GTEST_SKIP() << "signals the handset process directly";
  const std::string err = dir.file("err");
  RunResult termed = e2e::runProgram(
      {"/bin/sh", "-c",
       "printf 'event 0x7006 5 0\\n' | \"$0\" run \"$1\" --class 0x7001 --script - --watchdog 0 "
       "2>\"$2\" & p=$!; until grep -q 'looping forever' \"$2\"; do sleep 0.05; done; "
       "kill -TERM $p; wait $p; s=$?; cat \"$2\" >&2; exit $s",
       e2e::handsetPath(), module, err});
  EXPECT_EQ(termed.exitStatus, 4) << termed.describe();
  EXPECT_NE(termed.err.find("stopped by SIGTERM in HandleEvent(0x7006, 5)"), std::string::npos)
      << termed.describe();
}

TEST(HandsetTraceSummary, ATraceWhoseLastLineWasCutIsSummarisedAndSaysSo) {
  e2e::TempDir dir;
  const std::string trace = dir.file("cut.jsonl");
  e2e::writeFile(
      trace,
      "{\"seq\":1,\"iface\":\"IShell\",\"op\":\"GetDeviceInfo\",\"args\":{},\"result\":null}\n"
      "{\"seq\":2,\"iface\":\"IDisplay\",\"op\":\"Dra");
  RunResult r = e2e::runHandset({"trace", trace, "--summary"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_NE(r.out.find("cut: the last line (" + trace + ":2) ends mid-record"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("calls: 1"), std::string::npos) << r.out;

  // A bad line with a line break after it is no cut: the file is refused.
  e2e::writeFile(trace, "{\"seq\":1,\"iface\n{}\n");
  RunResult bad = e2e::runHandset({"trace", trace, "--summary"});
  EXPECT_EQ(bad.exitStatus, 2) << bad.describe();
}

}  // namespace
