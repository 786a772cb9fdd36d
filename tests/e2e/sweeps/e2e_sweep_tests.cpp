// Every failure in every scenario: the demo scenarios and the lifecycle
// scenarios of both applets, each with every allocation failed in turn, the
// heap limited at every step of its peak, and each platform class it uses
// denied. Every run ends by itself with a defined status, no sanitizer report
// and nothing left live.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "aee_types.h"
#include "e2e_support.h"
#include "test_httpd.h"

namespace {

using testhttpd::Response;
using testhttpd::Server;

// A scenario: the handset's arguments (the server, when it needs one, lives
// as long as the scenario) and its script.
struct Scenario {
  std::unique_ptr<Server> server;
  std::unique_ptr<e2e::TempDir> dir;
  std::vector<std::string> args;
  std::string script;
  std::vector<uint32_t> classes;  // every platform class the applet asks for
};

// A demo scenario whose screenshots land in a folder of the test's own, and
// whose waits give up after 3 s instead of 10: a run whose failed allocation
// keeps the awaited text from ever being drawn then costs 3 s, not 10. Its
// golden frames are left out: they hold for the demo's font and web server,
// and the demo test checks them; a mismatch here would write beside them.
std::string demoScript(const std::string& name, const e2e::TempDir& dir) {
  std::string text = e2e::readFile(e2e::requiredEnv("DEMO_DIR") + "/" + name);
  static const std::regex golden("^expect frame .*$", std::regex::multiline);
  text = std::regex_replace(text, golden, "# (golden frame left out)");
  static const std::regex shot("^screenshot (.*)$", std::regex::multiline);
  static const std::regex drawn("^wait drawn (\"[^\"]*\")$", std::regex::multiline);
  static const std::regex idle("^wait idle 10$", std::regex::multiline);
  text = std::regex_replace(text, shot, "screenshot " + dir.path() + "/$1");
  text = std::regex_replace(text, drawn, "wait drawn $1 3");
  return std::regex_replace(text, idle, "wait idle 3");
}

const std::vector<uint32_t> kQuilletClasses = {AEECLSID_DISPLAY, AEECLSID_TEXTCTL};
const std::vector<uint32_t> kPellmoorClasses = {AEECLSID_DISPLAY, AEECLSID_WEB,
                                                AEECLSID_SOURCEUTIL};

Scenario quillet(std::string script) {
  Scenario s;
  s.args = {"run", e2e::requiredEnv("QUILLET_MODULE")};
  s.script = std::move(script);
  s.classes = kQuilletClasses;
  return s;
}

Scenario pellmoor(Response response, std::string script) {
  Scenario s;
  s.server = std::make_unique<Server>([response](const testhttpd::Request&) { return response; });
  s.args = {"run", e2e::requiredEnv("PELLMOOR_MODULE"), "--connect-to",
            "www.example.com:80:127.0.0.1:" + std::to_string(s.server->port())};
  s.script = std::move(script);
  s.classes = kPellmoorClasses;
  return s;
}

// Ten body lines, 20 ms apart: long enough to act in the middle of the body.
Response slowBody() {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back("line " + std::to_string(i) + "\r\n");
  return Response::slowLines(lines, 20);
}

Scenario QuilletDemo() {
  auto dir = std::make_unique<e2e::TempDir>();
  Scenario s = quillet(demoScript("quillet.scenario", *dir));
  s.dir = std::move(dir);
  return s;
}

// The editor open, text typed and a multi-tap letter still pending.
Scenario QuilletStopWhileEditing() {
  return quillet(
      "key select\n"
      "expect drawn \"テキスト入力\"\n"
      "type \"ab日本\"\n"
      "key 2\n"
      "stop\n");
}

Scenario PellmoorDemo() {
  auto dir = std::make_unique<e2e::TempDir>();
  const std::string page = e2e::readFile(e2e::requiredEnv("DEMO_DIR") + "/site/index.html");
  Scenario s = pellmoor(Response::http(200, page, "Content-Type: text/html\r\n"),
                        demoScript("pellmoor.scenario", *dir));
  s.dir = std::move(dir);
  return s;
}

Scenario PellmoorSuspendResumeMidFetch() {
  return pellmoor(slowBody(),
                  "key select\n"
                  "wait drawn \"line 2\" 5\n"
                  "suspend\n"
                  "resume\n"
                  "key select\n"
                  "wait idle 10\n"
                  "stop\n");
}

Scenario PellmoorStopMidBody() {
  return pellmoor(slowBody(),
                  "key select\n"
                  "wait drawn \"line 2\" 5\n"
                  "stop\n");
}

void allocationFailures(const Scenario& s) {
  EXPECT_GT(e2e::sweepAllocationFailures(s.args, s.script), 0u);
}
void heapLimits(const Scenario& s) { EXPECT_GT(e2e::sweepHeapLimits(s.args, s.script), 0u); }
void deniedClasses(const Scenario& s) {
  EXPECT_EQ(e2e::sweepDeniedClasses(s.args, s.script, s.classes), s.classes.size());
}

#define SWEEPS(SCENARIO)                                                        \
  TEST(Sweep, SCENARIO##AllocationFailures) { allocationFailures(SCENARIO()); } \
  TEST(Sweep, SCENARIO##HeapLimits) { heapLimits(SCENARIO()); }                 \
  TEST(Sweep, SCENARIO##DeniedClasses) { deniedClasses(SCENARIO()); }

SWEEPS(QuilletDemo)
SWEEPS(QuilletStopWhileEditing)
SWEEPS(PellmoorDemo)
SWEEPS(PellmoorSuspendResumeMidFetch)
SWEEPS(PellmoorStopMidBody)

}  // namespace
