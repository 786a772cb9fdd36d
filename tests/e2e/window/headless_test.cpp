// The handset program without a window: --console on standard error, golden
// frames (expect frame, --update-golden), and --watch with a scenario that is
// run again at each reload.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "test_httpd.h"

namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(HandsetConsole, LifecycleFetchesAndHeapGoToStandardErrorHeadless) {
  testhttpd::Server server(
      {{"/", testhttpd::Response::http(200, "a line\r\n", "Content-Type: text/plain\r\n")}});
  const std::string route = "www.example.com:80:127.0.0.1:" + std::to_string(server.port());
  e2e::RunResult r =
      e2e::runHandset({"run", "pellmoor", "--console", "--connect-to", route, "--script", "-"},
                      "key select\nwait idle 10\nsuspend\nresume\nstop\n");
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  const std::vector<std::string> want = {
      "started ",  "fetch http://www.example.com: statuses 2 3 4 5, code 200, 8 bytes",
      "suspended", "resumed",
      "stopped",   "heap: allocations ",
  };
  // Each line as the app output writes it: "[pellmoor +0.012s] started ...".
  const std::string& err = r.err;
  size_t from = 0;
  for (const std::string& w : want) {
    size_t at = err.find("s] " + w, from);
    ASSERT_NE(at, std::string::npos) << "'" << w << "' after the lines before it in\n" << r.err;
    from = at + 1;
  }
  EXPECT_NE(r.err.find(" bytes, live 0 blocks (0 bytes)\n"), std::string::npos) << r.err;

  EXPECT_NE(r.err.find("[pellmoor +"), std::string::npos) << r.err;
  // Without --console nothing of it.
  e2e::RunResult quiet = e2e::runHandset({"run", "quillet", "--script", "-"}, "stop\n");
  EXPECT_EQ(quiet.exitStatus, 0) << quiet.describe();
  EXPECT_EQ(quiet.err, "");
}

TEST(HandsetConsole, AFetchThatFailsSaysItsCode) {
  // A port that nothing listens on: refused.
  testhttpd::RefusedPort refused;
  e2e::RunResult r = e2e::runHandset(
      {"run", "pellmoor", "--console", "--connect-to",
       "www.example.com:80:127.0.0.1:" + std::to_string(refused.port()), "--script", "-"},
      "key select\nwait idle 10\nstop\n");
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_NE(r.err.find("fetch http://www.example.com: statuses 2 3, code -2 (refused), 0 bytes"),
            std::string::npos)
      << r.err;

  // The code came, then the server went before the body it promised.
  testhttpd::Response cut =
      testhttpd::Response::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst\r\n");
  cut.reset = true;
  testhttpd::Server server({{"/", cut}});
  e2e::RunResult body = e2e::runHandset(
      {"run", "pellmoor", "--console", "--connect-to",
       "www.example.com:80:127.0.0.1:" + std::to_string(server.port()), "--script", "-"},
      "key select\nwait idle 10\nstop\n");
  ASSERT_EQ(body.exitStatus, 0) << body.describe();
  EXPECT_NE(body.err.find(
                "statuses 2 3 4 5, code 200, 7 bytes, then the body failed with code -4 (reset)"),
            std::string::npos)
      << body.err;
}

// Each stop lists what that load of the module left, and only that: a fresh
// start that leaks nothing says so, though the first load's leaks remain.
TEST(HandsetConsole, AStopListsWhatTheModuleLeft) {
  e2e::RunResult r = e2e::runHandset(
      {"run", e2e::requiredEnv("TESTAPPLET"), "--class", "0x7001", "--console", "--script", "-"},
      "event 0x7000\nevent 0x7001\nstop\nstart\nstop\n");
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  const size_t second = r.err.find("s] stopped", r.err.find("s] stopped") + 1);
  ASSERT_NE(second, std::string::npos) << r.err;
  const std::string first = r.err.substr(0, second), last = r.err.substr(second);
  // The lines --heap-report says, for this load's blocks and objects.
  EXPECT_NE(first.find(" bytes, live 1 blocks (24 bytes)\n"), std::string::npos) << r.err;
  EXPECT_NE(first.find("s] heap: live 24 bytes at tests/fixtures/testapplet/testapplet.cpp:"),
            std::string::npos)
      << r.err;
  EXPECT_NE(first.find("s] objects: live IDisplay (1 references)"), std::string::npos) << r.err;
  EXPECT_NE(last.find(" bytes, live 0 blocks (0 bytes)\n"), std::string::npos) << r.err;
  EXPECT_EQ(last.find("heap: live "), std::string::npos) << r.err;
  EXPECT_EQ(last.find("objects: live "), std::string::npos) << r.err;
}

class GoldenFrames : public ::testing::Test {
 protected:
  // A scenario in a folder of its own, so its relative paths are its folder's.
  std::string scenario(const std::string& text) {
    std::filesystem::create_directories(dir_.file("s"));
    const std::string file = dir_.file("s/frames.scenario");
    e2e::writeFile(file, text);
    return file;
  }
  e2e::RunResult run(const std::string& file, bool update = false) {
    std::vector<std::string> args = {"run", "quillet", "--script", file};
    if (update) args.push_back("--update-golden");
    return e2e::runHandset(args);
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.file(name)); }
  e2e::TempDir dir_;
};

TEST_F(GoldenFrames, UpdateWritesThemAndTheSameFramesMatch) {
  const std::string file =
      scenario("expect frame prompt.png\nkey select\nexpect frame \"editor.png\" 0\nstop\n");
  e2e::RunResult update = run(file, true);
  ASSERT_EQ(update.exitStatus, 0) << update.describe();
  ASSERT_TRUE(exists("s/prompt.png") && exists("s/editor.png"));
  e2e::Image prompt;
  std::string why;
  ASSERT_TRUE(e2e::decodePng(dir_.file("s/prompt.png"), &prompt, &why)) << why;
  EXPECT_EQ(prompt.width, 176);
  EXPECT_EQ(prompt.height, 220);

  e2e::RunResult check = run(file);
  EXPECT_EQ(check.exitStatus, 0) << check.describe();
  EXPECT_EQ(check.err, "");
  EXPECT_FALSE(exists("s/prompt.actual.png") || exists("s/prompt.diff.png"));
}

TEST_F(GoldenFrames, AMismatchFailsAndLeavesTheActualFrameAndADiff) {
  ASSERT_EQ(run(scenario("expect frame prompt.png\n"), true).exitStatus, 0);
  // The editor's frame against the prompt's golden.
  const std::string file = scenario("key select\nexpect frame prompt.png\nstop\n");
  e2e::RunResult r = run(file);
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  EXPECT_NE(r.err.find(file + ":2: expect frame: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pixels differ from " + dir_.file("s/prompt.png") + " (tolerance 0)"),
            std::string::npos)
      << r.err;
  e2e::Image actual, diff;
  std::string why;
  ASSERT_TRUE(e2e::decodePng(dir_.file("s/prompt.actual.png"), &actual, &why)) << why;
  ASSERT_TRUE(e2e::decodePng(dir_.file("s/prompt.diff.png"), &diff, &why)) << why;
  ASSERT_EQ(diff.pixels.size(), actual.pixels.size());
  int red = 0;
  for (uint32_t p : diff.pixels) red += p == 0xFF0000;
  EXPECT_GT(red, 100) << "the differing pixels are marked";
  EXPECT_LT(red, static_cast<int>(diff.pixels.size()) / 2) << "and only they";

  // A tolerance of as many pixels as differ lets it pass.
  e2e::RunResult loose =
      run(scenario("key select\nexpect frame prompt.png " + std::to_string(red) + "\nstop\n"));
  EXPECT_EQ(loose.exitStatus, 0) << loose.describe();
  e2e::RunResult tight =
      run(scenario("key select\nexpect frame prompt.png " + std::to_string(red - 1) + "\nstop\n"));
  EXPECT_EQ(tight.exitStatus, 1) << tight.describe();
}

TEST_F(GoldenFrames, AMissingGoldenOrABadLineIsSaid) {
  e2e::RunResult missing = run(scenario("expect frame none.png\n"));
  EXPECT_EQ(missing.exitStatus, 1) << missing.describe();
  EXPECT_NE(missing.err.find("none.png"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("--update-golden"), std::string::npos) << missing.err;

  struct Case {
    const char* line;
    const char* says;
  };
  const Case cases[] = {
      {"expect frame", "missing FILE.png"},
      {"expect frame a.png many", "'many' is not a TOLERANCE"},
      {"expect frame a.png -1", "'-1' is not a TOLERANCE"},
      {"expect frame \"a.png", "missing closing quote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    e2e::RunResult r = run(scenario(std::string("stop\n") + c.line + "\n"));
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    EXPECT_NE(r.err.find("frames.scenario:2: expect frame: " + std::string(c.says)),
              std::string::npos)
        << r.err;
  }
}

// A golden or screenshot that no PNG of a screen could be is said at once:
// nothing waits for a FIFO's other end or allocates what a header claims.
TEST_F(GoldenFrames, AFifoOrAnOversizedPngIsSaidAtOnce) {
  scenario("");
  ASSERT_EQ(::mkfifo(dir_.file("s/fifo.png").c_str(), 0600), 0);
  // A PNG of 65 bytes whose header says 16000x16000.
  std::string huge;
  const char* hex =
      "89504e470d0a1a0a0000000d4948445200003e8000003e800802000000ce1c48890000000849444154789c0300"
      "00000001480689d20000000049454e44ae426082";
  for (const char* p = hex; p[0] != 0 && p[1] != 0; p += 2)
    huge.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  e2e::writeFile(dir_.file("s/huge.png"), huge);
  struct Case {
    const char* line;
    bool update;
    const char* says;
  };
  const Case cases[] = {
      {"expect frame fifo.png", false, "s/fifo.png: not a regular file"},
      {"expect frame huge.png", false, "s/huge.png is 16000x16000, larger than any screen"},
      {"expect frame fifo.png", true, "s/fifo.png for writing: a FIFO that no one reads"},
      {"screenshot fifo.png", false, "s/fifo.png for writing: a FIFO that no one reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    e2e::RunResult r =
        run(scenario(std::string("wait drawn \"Push Select Key\"\n") + c.line + "\n"), c.update);
    EXPECT_EQ(r.exitStatus, 1) << r.describe();
    EXPECT_NE(r.err.find("frames.scenario:2: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// Headless with a script, each new build of the module runs the scenario again;
// a broken build is said on standard error and the next good one runs. Each
// build runs from a copy of the file, which is gone once it is unloaded.
TEST(HandsetWatch, EachReloadRunsTheScenarioAgain) {
  e2e::TempDir dir;
  const std::string module = dir.file("quillet.so");
  const std::string built = e2e::requiredEnv("QUILLET_MODULE");
  auto replace = [&](const std::string& from) {
    std::filesystem::copy_file(from, dir.file("part"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(dir.file("part"), module);
  };
  replace(built);
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  const std::string mark = dir.file("ran.png");
  e2e::writeFile(dir.file("s.scenario"),
                 "wait drawn \"Push Select Key\"\necho ran\nscreenshot " + mark + "\n");
  // The mark is written at the end of each run; the test waits for it anew.
  auto waitMark = [&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(mark)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    std::filesystem::remove(mark);
    return true;
  };
  // The session is ended by Ctrl+C once the third run is seen, not by a time
  // guessed long enough for three runs.
  std::promise<pid_t> started;
  auto handset = std::async(std::launch::async, [&] {
    return e2e::runProgram({e2e::handsetPath(), "run", module, "--class", "0x5005", "--watch",
                            "--headless", "--script", dir.file("s.scenario"), "--console"},
                           {}, 300s, {"TMPDIR=" + tmp}, [&](pid_t pid) { started.set_value(pid); });
  });
  // A failed step below ends the session at once, not at runProgram's bound.
  struct Interrupt {
    pid_t pid;
    ~Interrupt() {
      if (pid > 0) ::kill(pid, SIGINT);
    }
  } session{started.get_future().get()};
  ASSERT_TRUE(waitMark()) << "the first run";
  replace(built);
  ASSERT_TRUE(waitMark()) << "the run after a reload";
  // Cut short, as an interrupted build leaves it: refused before it is mapped.
  // The next good build only once the broken one was taken up (its copy made
  // under TMPDIR), or the two would settle into one change.
  const int copies = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(copies, 0);
  ASSERT_GE(::inotify_add_watch(copies, tmp.c_str(), IN_CREATE), 0);
  const std::string whole = e2e::readFile(built);
  ASSERT_GT(e2e::loadableEnd(whole), 0u);
  e2e::writeFile(dir.file("broken"), whole.substr(0, e2e::loadableEnd(whole) - 1));
  replace(dir.file("broken"));
  pollfd made{copies, POLLIN, 0};
  const int seen = ::poll(&made, 1, 60 * 1000);
  ::close(copies);
  ASSERT_EQ(seen, 1) << "the broken build was never taken up";
  replace(built);
  ASSERT_TRUE(waitMark()) << "the run after the broken build";
  ::kill(session.pid, SIGINT);
  session.pid = 0;

  e2e::RunResult r = handset.get();
  EXPECT_EQ(r.exitStatus, 130) << "Ctrl+C ends the session\n" << r.describe();
  EXPECT_EQ(count(r.out, "ran\n"), 3u) << r.describe();
  EXPECT_EQ(count(r.err, "handset: reloading " + module), 3u) << r.err;
  EXPECT_EQ(count(r.err, "cannot load " + module + ": not a loadable module (cut short"), 2u)
      << "once from the console, once as the error, naming the file and not its copy\n"
      << r.err;
  EXPECT_EQ(count(r.err, "s] started " + module), 3u) << r.err;
  EXPECT_FALSE(e2e::hasSanitizerReport(r.err)) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a copy left behind";
}

TEST(HandsetWindowOptions, AreRefusedWhereTheyCannotWork) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"run", "quillet", "--headless", "--record", "x.scenario"}, "--record: "},
      {{"run", "quillet", "--script", "-", "--record", "x.scenario"}, "--record: "},
      {{"run", "quillet", "--script", "-", "--watch"}, "--watch: "},
      {{"run", "/nonexistent-folder-for-watch/quillet.so", "--class", "0x5005", "--watch",
        "--headless"},
       "--watch: cannot watch /nonexistent-folder-for-watch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    e2e::RunResult r = e2e::runHandset(c.args, "stop\n");
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
