// The demo scenarios in virtual time and on the wall clock: the same frames,
// the same screenshots, the same trace and the same result either way, and a
// pause on the wall clock lasts as long as it says. A pause while a transfer
// is awaited takes its time in virtual time too, so a server's pace is seen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "test_httpd.h"

namespace {

using Clock = std::chrono::steady_clock;
using testhttpd::Response;

std::string demoDir() { return e2e::requiredEnv("DEMO_DIR"); }

// The font the golden frames are drawn in; empty when fontconfig has none.
std::string goldenFont() {
  std::string file;
  FILE* p = ::popen("fc-match -f '%{family}\\n%{file}' 'IPAGothic:style=Regular' 2>/dev/null", "r");
  if (p == nullptr) return file;
  char buf[4096];
  std::string text;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  ::pclose(p);
  const size_t nl = text.find('\n');
  if (nl == std::string::npos || text.substr(0, nl).find("IPAGothic") == std::string::npos)
    return file;
  return text.substr(nl + 1);
}

// Addresses differ from run to run, and so does which freed block the
// system's allocator hands out again: each becomes "0x_", so two traces
// compare by what was called with what, in which order, with what result.
std::string sameAddresses(const std::string& trace) {
  static const std::regex kAddress("0x[0-9a-f]+");
  return std::regex_replace(trace, kAddress, "0x_");
}

std::vector<std::string> screenshotsOf(const std::string& scenario) {
  std::vector<std::string> files;
  for (const std::string& line : e2e::lines(scenario))
    if (line.rfind("screenshot ", 0) == 0) files.push_back(line.substr(11));
  return files;
}

struct Played {
  e2e::RunResult run;
  std::string trace;
  std::map<std::string, std::string> screenshots;  // file name: PNG bytes
  Clock::duration took{};
};

// Plays the demo scenario from a copy in a fresh folder (its screenshots land
// there; golden/ beside it is the tree's).
Played play(const std::string& app, const std::vector<std::string>& more) {
  e2e::TempDir dir;
  const std::string scenario = e2e::readFile(demoDir() + "/" + app + ".scenario");
  e2e::writeFile(dir.file(app + ".scenario"), scenario);
  EXPECT_EQ(::symlink((demoDir() + "/golden").c_str(), dir.file("golden").c_str()), 0);
  std::vector<std::string> args = {"run",
                                   app,
                                   "--heap-report",
                                   "--font",
                                   goldenFont(),
                                   "--timeout",
                                   "120",
                                   "--trace",
                                   dir.file("trace"),
                                   "--script",
                                   dir.file(app + ".scenario")};
  args.insert(args.end(), more.begin(), more.end());
  Played p;
  const auto start = Clock::now();
  p.run = e2e::runHandset(args);
  p.took = Clock::now() - start;
  p.trace = sameAddresses(e2e::readFile(dir.file("trace")));
  for (const std::string& file : screenshotsOf(scenario))
    p.screenshots[file] = e2e::readFile(dir.file(file));
  return p;
}

// The demo's page, as the demo's server sends it.
Response demoPage(const testhttpd::Request& req) {
  if (req.path() != "/") return Response::http(404, "not found\n");
  return Response::http(200, e2e::readFile(demoDir() + "/site/index.html"),
                        "Content-Type: text/html\r\n");
}

TEST(DemoScenarios, RunTheSameInVirtualTimeAsOnTheWallClock) {
  if (goldenFont().empty()) GTEST_SKIP() << "the golden frames need the font IPAGothic";
  testhttpd::Server server(demoPage);
  const std::vector<std::string> route = {
      "--connect-to", "www.example.com:80:127.0.0.1:" + std::to_string(server.port())};
  struct Case {
    std::string app;
    std::vector<std::string> args;
    std::chrono::milliseconds paused;  // what its sleeps add up to
  };
  for (const Case& c : {Case{"quillet", {}, std::chrono::milliseconds(2400)},
                        Case{"pellmoor", route, std::chrono::milliseconds(0)}}) {
    SCOPED_TRACE(c.app);
    const Played virt = play(c.app, c.args);
    std::vector<std::string> wall = c.args;
    wall.push_back("--real-time");
    const Played real = play(c.app, wall);
    e2e::expectCleanExit(virt.run);
    e2e::expectCleanExit(real.run);
    EXPECT_FALSE(virt.run.out.empty());
    EXPECT_EQ(virt.run.out, real.run.out);
    EXPECT_EQ(virt.run.err, real.run.err);
    EXPECT_FALSE(virt.trace.empty());
    EXPECT_TRUE(virt.trace == real.trace) << "the traces differ";
    ASSERT_FALSE(virt.screenshots.empty());
    for (const auto& [file, png] : virt.screenshots) {
      EXPECT_FALSE(png.empty()) << file;
      EXPECT_TRUE(png == real.screenshots.at(file)) << file << " differs";
    }
    // The wall clock's pauses take their time: a bound from below, which no
    // load can break.
    EXPECT_GE(real.took, c.paused);
  }
}

// A pause while a transfer is awaited is on the wall clock: the server sends
// the head and the body's first line and holds the second for a minute; the
// simulator, once the response is in, sleeps, so it runs on at least that
// long after the server answered (a bound from below: load only lengthens it).
TEST(DemoScenarios, APauseDuringASlowTransferLasts) {
  constexpr int kPauseMs = 1500;
  std::mutex mu;
  Clock::time_point sent{};
  testhttpd::Server server([&](const testhttpd::Request&) {
    std::lock_guard<std::mutex> lock(mu);
    sent = Clock::now();
    return Response::slowLines({"first line\r\n", "second line\r\n"}, 60 * 1000);
  });
  const std::string script =
      "wait drawn \"Push Select Key\"\n"
      "key select\n"
      "wait drawn \"** info code: 200\" 60\n"
      "sleep " +
      std::to_string(kPauseMs) +
      "\n"
      "print frame\n"
      "stop\n";
  const auto start = Clock::now();
  e2e::RunResult r = e2e::runHandset(
      {"run", e2e::requiredEnv("PELLMOOR_MODULE"), "--script", "-", "--heap-report", "--screen",
       "480x3000", "--connect-to", "www.example.com:80:127.0.0.1:" + std::to_string(server.port())},
      script);
  const auto end = Clock::now();
  e2e::expectCleanExit(r);
  EXPECT_EQ(r.out.find("second line"), std::string::npos) << r.describe();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GT(sent, start) << "the server was asked nothing";
  EXPECT_GE(end - sent, std::chrono::milliseconds(kPauseMs));
}

}  // namespace
