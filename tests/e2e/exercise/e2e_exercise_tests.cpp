// The random-event exerciser end to end: the same seed sends the same events
// (the same trace, addresses aside), runs end clean on both applets, and a
// failure names its seed and leaves a scenario that replays it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "test_httpd.h"

namespace {

using testhttpd::Response;
using testhttpd::Server;

std::string quillet() { return e2e::requiredEnv("QUILLET_MODULE"); }
std::string pellmoor() { return e2e::requiredEnv("PELLMOOR_MODULE"); }

// The pattern takes lowercase hex only. Every address collapses to the same "0x", so traces
// compare by the order and content of calls, not by which object was used.
std::string withoutAddresses(const std::string& trace) {
  static const std::regex address("0x[0-9a-f]+");
  return std::regex_replace(trace, address, "0x");
}

// Exit 0, nothing from a sanitizer, a clean heap report.
void expectClean(const e2e::RunResult& r) {
  // The run must have been started with --heap-report, or there is no heap line to parse and the
  // check below fails.
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_FALSE(r.timedOut) << r.describe();
  EXPECT_FALSE(e2e::hasSanitizerReport(r.err)) << r.describe();
  std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
  // ASSERT guards the dereference that follows. It returns from this helper only, so the calling
  // test carries on after a failure.
  ASSERT_TRUE(heap.has_value()) << r.describe();
  EXPECT_EQ(heap->liveBlocks, 0u) << r.describe();
}

TEST(Exercise, QuilletOneSeedOneTrace) {
  for (const char* seed : {"1", "2", "20261222"}) {
    SCOPED_TRACE(std::string("--seed ") + seed);
    e2e::TempDir dir;
    std::string traces[2];
    for (int run = 0; run < 2; ++run) {
      const std::string trace = dir.file("trace" + std::to_string(run));
      // Each run writes its own trace file, so the second cannot overwrite the first before they
      // are compared.
      e2e::RunResult r = e2e::runHandset({"run", quillet(), "--exercise", "400", "--seed", seed,
                                          "--heap-report", "--trace", trace});
      expectClean(r);
      EXPECT_NE(r.err.find("exercise: 400 events, --seed " + std::string(seed)), std::string::npos)
          << r.describe();
      traces[run] = withoutAddresses(e2e::readFile(trace));
    }
    // The events reached the applet: keys, characters and the editor.
    EXPECT_NE(traces[0].find("\"op\":\"HandleEvent\""), std::string::npos);
    EXPECT_NE(traces[0].find("\"iface\":\"ITextCtl\""), std::string::npos);
    // Two empty or very short traces would also be equal; this bound makes the comparison below
    // mean something.
    EXPECT_GT(std::count(traces[0].begin(), traces[0].end(), '\n'), 1000);
    // Compared as a bool so that a mismatch prints the message and not two traces of over a
    // thousand lines.
    EXPECT_TRUE(traces[0] == traces[1]) << "two runs with one seed traced differently";
  }
  // Another seed sends other events.
  e2e::TempDir dir;
  e2e::RunResult a = e2e::runHandset(
      {"run", quillet(), "--exercise", "50", "--seed", "1", "--exercise-out", dir.file("a")});
  e2e::RunResult b = e2e::runHandset(
      {"run", quillet(), "--exercise", "50", "--seed", "3", "--exercise-out", dir.file("b")});
  EXPECT_NE(e2e::readFile(dir.file("a")), e2e::readFile(dir.file("b")));
}

// Pellmoor fetches against a server that misbehaves in a different way per seed.
struct Mode {
  const char* name;
  Response response;
};

// Builds all the modes on each call and returns a copy of one. The index must lie within the list,
// 0 to 7, as nothing checks it.
Mode hostileMode(int i) {
  // Promises 100 body bytes but delivers 14: "first\r\npart" is 11 and the later "ial" is 3. The
  // connection is then reset in the middle of a line.
  Response reset = Response::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst\r\npart");
  reset.chunks.push_back("ial");
  reset.delayMs = 30;
  reset.reset = true;
  std::string flood = "HTTP/1.1 200 OK\r\n";
  for (int k = 0; k < 300; ++k) flood += "X-" + std::to_string(k) + ": v\r\n";
  flood += "\r\nbody\n";
  // The first chunk is empty, so the client has a connection but no bytes until the real response
  // follows after the 5000 ms delay.
  Response silent = Response::raw("");
  silent.chunks.push_back("HTTP/1.1 200 OK\r\n\r\nlate\n");
  silent.delayMs = 5000;
  std::vector<std::string> drip;
  // Line ends alternate: even lines end in a line feed, odd ones in a bare carriage return.
  for (int k = 0; k < 30; ++k) drip.push_back("line " + std::to_string(k) + (k % 2 ? "\r" : "\n"));
  // About 20 GB, as fast as the loopback takes it: the body never ends while
  // the exerciser runs.
  Response endless = Response::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  // One chunk is 8191 + 1 = 8192 bytes; repeated 2,500,000 times it gives about 20.5 GB without
  // the body ever being held in memory.
  endless.chunks.push_back(std::string(8191, 'x') + "\n");
  endless.repeatLast = 2'500'000;
  // The order is a contract: the tests below pick modes by position, and the position also sets
  // the seed, so insert new modes at the end. The chunked body splits words and lines across
  // chunks and holds a NUL byte, which is why that string is given its length of 6.
  const std::vector<Mode> modes = {
      {"slow lines", Response::slowLines(drip, 15)},
      {"reset mid-body", reset},
      {"chunked", Response::chunked({"fir", "st\r\nsec", std::string("o\0nd\r\n", 6)})},
      {"not found with a body", Response::http(404, "missing\r\n")},
      {"header flood", Response::raw(flood)},
      {"silent after accepting", silent},
      {"garbage", Response::raw("HTTP/9 abc\r\n\x01\x02\r\n:\r\n\r\n\xff\xfe")},
      {"a body that never ends", endless},
  };
  return modes[static_cast<size_t>(i)];
}

void exercisePellmoor(int mode) {
  const Mode m = hostileMode(mode);
  SCOPED_TRACE(m.name);
  // The handler refers to m by reference, so m has to be declared before the server in order to
  // outlive it.
  Server server([&](const testhttpd::Request&) { return m.response; });
  // The host name is routed to the local server's port, so no real network is needed. The seed is
  // 100 + mode, for example 104 for the header flood, which keeps each test repeatable.
  e2e::RunResult r = e2e::runHandset(
      {"run", pellmoor(), "--exercise", "60", "--seed", std::to_string(100 + mode), "--heap-report",
       "--connect-to", "www.example.com:80:127.0.0.1:" + std::to_string(server.port())});
  expectClean(r);
  // Without a request the misbehaving response would never have been met, and a clean exit would
  // prove nothing about it.
  EXPECT_FALSE(server.requests().empty()) << "the exerciser never fetched";
}

TEST(Exercise, PellmoorSlowLines) { exercisePellmoor(0); }
TEST(Exercise, PellmoorResetMidBody) { exercisePellmoor(1); }
TEST(Exercise, PellmoorChunked) { exercisePellmoor(2); }
TEST(Exercise, PellmoorNotFound) { exercisePellmoor(3); }
TEST(Exercise, PellmoorHeaderFlood) { exercisePellmoor(4); }
TEST(Exercise, PellmoorSilent) { exercisePellmoor(5); }
TEST(Exercise, PellmoorGarbage) { exercisePellmoor(6); }
TEST(Exercise, PellmoorEndlessBody) { exercisePellmoor(7); }

// A failed fresh start (its allocation made to fail) is a failure: the seed is
// printed and the scenario written replays it.
TEST(Exercise, ReplayOfAFailure) {
  e2e::TempDir dir;
  const std::string scenario = dir.file("failure.scenario");
  std::optional<e2e::RunResult> failed;
  std::string failAt;
  // The allocation that a fresh start needs: some count lands on one.
  for (int n = 1; n <= 200 && !failed; ++n) {
    e2e::RunResult r =
        e2e::runHandset({"run", quillet(), "--exercise", "30", "--seed", "7", "--fail-alloc",
                         std::to_string(n), "--heap-report", "--exercise-out", scenario});
    // A count may land on some other allocation, so the exit status is not judged here. Whatever
    // was hit, the run must not crash or trip a sanitizer.
    EXPECT_FALSE(e2e::hasSanitizerReport(r.err)) << r.describe();
    EXPECT_EQ(r.signal, 0) << r.describe();
    if (r.err.find("declined a fresh start") != std::string::npos) {
      failed = r;
      failAt = std::to_string(n);
    }
  }
  ASSERT_TRUE(failed.has_value()) << "no allocation made a fresh start fail";
  EXPECT_EQ(failed->exitStatus, 1) << failed->describe();
  EXPECT_NE(failed->err.find("exercise failed with --seed 7; " + scenario + " replays it"),
            std::string::npos)
      << failed->describe();

  const std::string text = e2e::readFile(scenario);
  EXPECT_EQ(text.rfind("# handset run ", 0), 0u) << text;
  // A fresh start is recorded as a stop followed by a start; the replay needs that pair to reach
  // the start that was declined.
  EXPECT_NE(text.find("\nstop\nstart\n"), std::string::npos) << text;
  // The scenario holds the events but the allocation failure is passed again as an option. The
  // same count hits the same allocation only if the replay allocates in the same order as the
  // exercised run.
  e2e::RunResult replay = e2e::runHandset(
      {"run", quillet(), "--script", scenario, "--fail-alloc", failAt, "--heap-report"});
  EXPECT_EQ(replay.exitStatus, 1) << replay.describe();
  // The wording differs from the one searched for in the loop, because here the script's own start
  // command reports the refusal.
  EXPECT_NE(replay.err.find("start: the applet declined to start"), std::string::npos)
      << replay.describe();
  EXPECT_FALSE(e2e::hasSanitizerReport(replay.err)) << replay.describe();
}

// A passing run's scenario replays as a passing script with the same trace.
TEST(Exercise, ReplayTracesTheSame) {
  e2e::TempDir dir;
  e2e::RunResult r = e2e::runHandset({"run", quillet(), "--exercise", "25", "--seed", "11",
                                      "--exercise-out", dir.file("s"), "--trace", dir.file("t1")});
  // Replays the file the first run wrote, so the two runs cannot be swapped. Only this run asks
  // for a heap report, so the first one is judged by its exit status alone.
  expectClean(e2e::runHandset(
      {"run", quillet(), "--script", dir.file("s"), "--heap-report", "--trace", dir.file("t2")}));
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_TRUE(withoutAddresses(e2e::readFile(dir.file("t1"))) ==
              withoutAddresses(e2e::readFile(dir.file("t2"))));
}

TEST(Exercise, OptionsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The two --needs cases leave out --exercise on purpose. The last case pairs a valid count with
  // an unwritable path, so that the path alone is the reason for refusal.
  const std::vector<Case> cases = {
      {{"--exercise", "0"}, "--exercise: '0' is not a number from 1"},
      {{"--exercise", "x"}, "--exercise: 'x' is not a number"},
      {{"--seed", "5"}, "--seed: needs --exercise"},
      {{"--exercise-out", "f"}, "--exercise-out: needs --exercise"},
      {{"--exercise", "3", "--script", "-"}, "--exercise: cannot be combined with --script"},
      {{"--exercise", "3", "--seed", "-1"}, "--seed: '-1' is not a number"},
      {{"--exercise", "3", "--exercise-out", "/nonexistent/dir/f"}, "--exercise-out: cannot write"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", quillet()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::RunResult r = e2e::runHandset(args);
    // Status 2 marks a refused command line, as opposed to the 1 that a failed exercise or replay
    // returns above.
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.describe();
  }
}

}  // namespace
