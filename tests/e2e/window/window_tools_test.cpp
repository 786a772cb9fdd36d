// The window's tools for an applet's developer: stop and start again, the
// notes over the screen, the console pane, screenshots, reloading a new build
// of the module, and a recorded session replayed headless to the same frame.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/launcher.h"
#include "app/watcher.h"
#include "core/guard.h"
#include "core/heap.h"
#include "core/output.h"
#include "e2e_support.h"
#include "script/recorder.h"
#include "test_httpd.h"
#include "window/window.h"
#include "window_driver.h"
#include "wm_close.h"
#include "xvfb.h"

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "Push Select Key";
const std::string kEditorTitle = "テキスト入力";
constexpr AEECLSID kQuillet = 0x5005;
constexpr AEECLSID kPellmoor = 0x5017;

class WindowTools : public window_test::WindowDriver {
 protected:
  void TearDown() override {
    window_.reset();
    app_.reset();
    sim::Heap::instance().limit(0);
  }

  // A window over an app with a launcher for module, not yet launched.
  void openWindow(const std::string& module, AEECLSID cls, sim::Config config = {}) {
    app_ = std::make_unique<sim::App>(config);
    std::string why;
    ASSERT_TRUE(app_->ready(&why)) << why;
    launcher_ = std::make_unique<sim::Launcher>(*app_, module, cls);
    sim::WindowOptions options;
    options.appName = std::filesystem::path(module).stem().string();
    options.launcher = launcher_.get();
    options.watcher = watcher_.get();
    options.recorder = recorder_.get();
    window_ = std::make_unique<sim::Window>(*app_, options);
    ASSERT_TRUE(window_->open(&why)) << why;
  }
  void launchQuillet() {
    ASSERT_NO_FATAL_FAILURE(openWindow(e2e::requiredEnv("QUILLET_MODULE"), kQuillet));
    ASSERT_EQ(launcher_->launch(), sim::Launcher::Outcome::kStarted);
    ASSERT_TRUE(waitDrawn(kPrompt));
  }

  bool consoleHas(const std::string& part) const {
    for (const std::string& l : app_->console().lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string consoleText() const {
    std::string all;
    for (const std::string& l : app_->console().lines()) all += l + "\n";
    return all;
  }

  struct Capture {
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }
  };
  Capture capture() {
    Capture c;
    std::string why;
    EXPECT_TRUE(window_->capture(&c.pixels, &c.w, &c.h, &why)) << why;
    return c;
  }
  // Pixels of the screen area (scale 2) that differ from the app's last frame.
  int differingFromFrame(const Capture& c) const {
    const sim::Frame& f = app_->screen().lastFrame();
    int wrong = 0;
    for (int y = 0; y < f.height * 2; ++y)
      for (int x = 0; x < f.width * 2; ++x)
        if (c.at(x, y) != f.pixels[static_cast<size_t>(y / 2) * f.width + x / 2]) ++wrong;
    return wrong;
  }

  std::unique_ptr<sim::ModuleWatcher> watcher_;
  std::unique_ptr<sim::Recorder> recorder_;
  std::unique_ptr<sim::Launcher> launcher_;
};

// The window outlives an applet that crashes or hangs: the app stops with a
// note saying where, the console has the report, and F5 starts it afresh.
TEST_F(WindowTools, ACrashOrHangStopsTheAppWithANoteAndF5StartsItAgain) {
  struct Case {
    uint16_t fault;  // the test applet's TESTAPPLET_FAULT_*
    const char* said;
  };
  const Case cases[] = {{1, "SIGSEGV"}, {5, "has not returned from HandleEvent(0x7006, 5)"}};
  sim::Guard::setWatchdog(0.5);
  ASSERT_NO_FATAL_FAILURE(openWindow(e2e::requiredEnv("TESTAPPLET_MODULE"), 0x7001));
  ASSERT_EQ(launcher_->launch(), sim::Launcher::Outcome::kStarted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    ASSERT_TRUE(waitDrawn("Test applet ready"));
    ASSERT_TRUE(app_->post(0x7006, c.fault, 0));
    settle();
    EXPECT_FALSE(app_->loaded());
    EXPECT_EQ(window_->state(), sim::Window::State::Stopped);
    EXPECT_NE(window_->note().find("Crashed\n"), std::string::npos) << window_->note();
    EXPECT_NE(window_->note().find(c.said), std::string::npos) << window_->note();
    EXPECT_NE(window_->note().find("TestApp_Misbehave"), std::string::npos) << window_->note();
    EXPECT_TRUE(consoleHas(c.said)) << consoleText();
    EXPECT_TRUE(consoleHas("stopped: ")) << consoleText();
    EXPECT_TRUE(consoleHas("freed what it left")) << consoleText();
    EXPECT_TRUE(app_->report().blocks.empty());
    EXPECT_TRUE(app_->report().objects.empty());

    tap(SDLK_F5);
    settle();
    EXPECT_EQ(window_->state(), sim::Window::State::Running);
    EXPECT_TRUE(waitDrawn("Test applet ready"));
    EXPECT_EQ(window_->note(), "");
    EXPECT_EQ(app_->crash(), nullptr);
  }
  sim::Guard::setWatchdog(5);
}

TEST_F(WindowTools, EscStopsWithANoteAndF5StartsTheModuleAgain) {
  ASSERT_NO_FATAL_FAILURE(launchQuillet());
  settle();
  EXPECT_EQ(window_->note(), "");
  EXPECT_EQ(differingFromFrame(capture()), 0) << "nothing over a running app's screen";

  tap(SDLK_ESCAPE);
  settle();
  EXPECT_EQ(window_->state(), sim::Window::State::Stopped);
  EXPECT_NE(window_->note().find("Stopped\nstopped with Esc"), std::string::npos)
      << window_->note();
  EXPECT_NE(window_->note().find("F5"), std::string::npos);
  EXPECT_GT(differingFromFrame(capture()), 1000) << "the note lies over the frozen frame";
  EXPECT_TRUE(consoleHas("stopped"));
  EXPECT_TRUE(consoleHas("heap: allocations ")) << consoleText();
  EXPECT_TRUE(consoleHas("live 0 blocks (0 bytes)")) << consoleText();

  tap(SDLK_F5);
  settle();
  EXPECT_EQ(window_->state(), sim::Window::State::Running);
  EXPECT_TRUE(waitDrawn(kPrompt));
  EXPECT_EQ(window_->note(), "");
  EXPECT_EQ(launcher_->launches(), 2);
  EXPECT_TRUE(consoleHas("restart: F5"));

  // The keypad's Start button restarts a running app as well.
  click("start");
  settle();
  EXPECT_EQ(launcher_->launches(), 3);
  EXPECT_TRUE(waitDrawn(kPrompt));
  tap(SDLK_RETURN);
  EXPECT_TRUE(waitDrawn(kEditorTitle)) << "keys reach the new applet";
}

TEST_F(WindowTools, ADeclinedStartSaysSoAndTheStartButtonTriesAgain) {
  ASSERT_NO_FATAL_FAILURE(openWindow(e2e::requiredEnv("QUILLET_MODULE"), kQuillet));
  // The module and applet records fit; the log's buffer does not, so the
  // applet declines its start.
  sim::Heap::instance().limit(4096);
  ASSERT_EQ(launcher_->launch(), sim::Launcher::Outcome::kDeclined);
  sim::Heap::instance().limit(0);
  settle();
  EXPECT_EQ(window_->state(), sim::Window::State::Stopped);
  EXPECT_NE(window_->note().find("Declined\nthe applet declined to start"), std::string::npos)
      << window_->note();
  EXPECT_TRUE(consoleHas("declined")) << consoleText();

  click("start");
  settle();
  EXPECT_EQ(window_->state(), sim::Window::State::Running);
  EXPECT_TRUE(waitDrawn(kPrompt));
  EXPECT_EQ(window_->note(), "");
}

TEST_F(WindowTools, SuspendedShowsOnTheScreenAndOnTheSuspendButton) {
  ASSERT_NO_FATAL_FAILURE(launchQuillet());
  settle();
  int bx = 0, by = 0;
  ASSERT_TRUE(window_->buttonCentre("suspend", &bx, &by));
  const int px = bx - 24, py = by;  // inside the button, left of its label
  const Capture running = capture();

  tap(SDLK_F3);
  settle();
  EXPECT_EQ(window_->state(), sim::Window::State::Suspended);
  EXPECT_EQ(window_->note().rfind("Suspended", 0), 0u) << window_->note();
  const Capture suspended = capture();
  EXPECT_NE(suspended.at(px, py), running.at(px, py)) << "the suspend button is lit";
  EXPECT_NE(suspended.at(4, 4), running.at(4, 4)) << "a band over the top of the screen";
  EXPECT_EQ(suspended.at(4, suspended.h / 2), running.at(4, running.h / 2)) << "only a band";

  tap(SDLK_F4);
  settle();
  const Capture resumed = capture();
  EXPECT_EQ(resumed.at(px, py), running.at(px, py));
  EXPECT_EQ(window_->note(), "");
  EXPECT_TRUE(consoleHas("suspended"));
  EXPECT_TRUE(consoleHas("resumed"));
}

TEST_F(WindowTools, TheConsolePaneShowsWhatHappenedAndF9HidesIt) {
  testhttpd::Server server(
      {{"/", testhttpd::Response::http(200, "one\r\ntwo\r\n", "Content-Type: text/plain\r\n")}});
  sim::Config config;
  config.connectTo.push_back("www.example.com:80:127.0.0.1:" + std::to_string(server.port()));
  ASSERT_NO_FATAL_FAILURE(openWindow(e2e::requiredEnv("PELLMOOR_MODULE"), kPellmoor, config));
  ASSERT_EQ(launcher_->launch(), sim::Launcher::Outcome::kStarted);
  ASSERT_TRUE(waitDrawn("Push Select Key"));
  tap(SDLK_RETURN);
  ASSERT_TRUE(stepUntil([&] { return consoleHas("fetch http://www.example.com"); }))
      << consoleText();
  EXPECT_TRUE(consoleHas("fetch http://www.example.com: statuses 2 3 4 5, code 200, 10 bytes"))
      << consoleText();
  EXPECT_TRUE(consoleHas("started "));
  // A module's debug print reaches the pane as it reaches standard error.
  const std::string print = "a debug print";
  sim::AppOutput::emit(sim::OutputKind::kDebug, print.data(), print.size());
  EXPECT_TRUE(consoleHas("s] a debug print")) << consoleText();
  settle();

  ASSERT_TRUE(window_->consoleShown());
  const Capture shown = capture();
  const int base = 220 * 2;
  ASSERT_GT(shown.h, base) << "the pane lies under the screen";
  int lit = 0;  // text in the pane: pixels much brighter than its dark ground
  for (int y = base; y < shown.h; ++y)
    for (int x = 0; x < shown.w; ++x)
      if ((shown.at(x, y) & 0xFF) > 0x80) ++lit;
  EXPECT_GT(lit, 200);

  tap(SDLK_F9);
  settle();
  EXPECT_FALSE(window_->consoleShown());
  EXPECT_EQ(capture().h, base);
  click("console");
  settle();
  EXPECT_TRUE(window_->consoleShown());
  EXPECT_EQ(capture().h, shown.h);
}

// The wheel scrolls the pane back; it stays on the same lines as new ones come
// and says how many are below; scrolled down it follows the newest again.
TEST_F(WindowTools, TheMouseWheelScrollsTheConsoleBack) {
  ASSERT_NO_FATAL_FAILURE(launchQuillet());
  for (int i = 1; i <= 20; ++i) app_->console().add("line " + std::to_string(i));
  settle();
  auto shows = [&](const std::string& line) {
    return window_->consoleView().find(line + "\n") != std::string::npos;
  };
  EXPECT_TRUE(shows("line 20")) << window_->consoleView();
  EXPECT_FALSE(shows("line 12")) << "eight lines show";

  wheel(1);
  settle();
  EXPECT_TRUE(shows("line 10") && shows("line 17")) << window_->consoleView();
  EXPECT_FALSE(shows("line 9") || shows("line 18")) << window_->consoleView();
  EXPECT_TRUE(shows("(3 newer below: scroll down)")) << window_->consoleView();

  app_->console().add("line 21");
  settle();
  EXPECT_TRUE(shows("line 17") && !shows("line 21")) << window_->consoleView();
  EXPECT_TRUE(shows("(4 newer below: scroll down)")) << window_->consoleView();

  wheel(1000);
  settle();
  EXPECT_NE(window_->consoleView().find("started "), std::string::npos)
      << "the oldest line is as far as it goes\n"
      << window_->consoleView();
  wheel(-1000);
  settle();
  EXPECT_TRUE(shows("line 21")) << window_->consoleView();
  EXPECT_EQ(window_->consoleView().find("newer below"), std::string::npos);
}

TEST_F(WindowTools, F12WritesNumberedScreenshotsOfTheScreenAt1x) {
  e2e::TempDir dir;
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{was};
  e2e::writeFile(dir.file("screenshot-1.png"), "taken");

  ASSERT_NO_FATAL_FAILURE(launchQuillet());
  tap(SDLK_F12);
  settle();
  click("screenshot");
  settle();
  EXPECT_EQ(e2e::readFile(dir.file("screenshot-1.png")), "taken") << "a file there stays";
  for (const char* name : {"screenshot-2.png", "screenshot-3.png"}) {
    SCOPED_TRACE(name);
    e2e::Image shot;
    std::string why;
    ASSERT_TRUE(e2e::decodePng(dir.file(name), &shot, &why)) << why;
    EXPECT_EQ(shot.width, 176);
    EXPECT_EQ(shot.height, 220);
    EXPECT_TRUE(shot.pixels == app_->screen().lastFrame().pixels);
    EXPECT_TRUE(consoleHas(std::string("screenshot: ") + name + " (176x220)")) << consoleText();
  }
}

// A new build replaced by a rename is loaded and started; a broken one keeps
// the window up with the error on the screen, and the next good one loads.
// A new build may replace the module file or be written into it while the
// module runs: with a watcher the module runs from a copy of the file.
TEST_F(WindowTools, AWatchedModuleIsReloadedAndABrokenBuildIsShown) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written in place" : "replaced by a rename");
    e2e::TempDir dir;
    const std::string module = dir.file("quillet.so");
    const std::string built = e2e::requiredEnv("QUILLET_MODULE");
    auto write = [&](const std::string& from) {
      if (inPlace) {
        e2e::writeFile(module, e2e::readFile(from));
        return;
      }
      const std::string part = dir.file("quillet.so.part");
      std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::rename(part, module);
    };
    std::filesystem::copy_file(built, module);
    watcher_ = std::make_unique<sim::ModuleWatcher>();
    std::string why;
    ASSERT_TRUE(watcher_->open(module, &why)) << why;
    sim::Config config;
    config.moduleCopy = true;
    ASSERT_NO_FATAL_FAILURE(openWindow(module, kQuillet, config));
    ASSERT_EQ(launcher_->launch(), sim::Launcher::Outcome::kStarted);
    ASSERT_TRUE(waitDrawn(kPrompt));
    tap(SDLK_RETURN);
    ASSERT_TRUE(waitDrawn(kEditorTitle));

    write(built);
    ASSERT_TRUE(stepUntil([&] { return launcher_->launches() == 2; }, 10s));
    EXPECT_EQ(window_->state(), sim::Window::State::Running);
    EXPECT_TRUE(waitDrawn(kPrompt));
    EXPECT_FALSE(shows(kEditorTitle)) << "a fresh applet";
    EXPECT_TRUE(consoleHas("reload: " + module + " changed")) << consoleText();

    // Written in place, this is what the running module's code would become.
    e2e::writeFile(dir.file("broken"), "not a module");
    write(dir.file("broken"));
    ASSERT_TRUE(stepUntil([&] { return launcher_->launches() == 3; }, 10s));
    settle();
    EXPECT_EQ(window_->state(), sim::Window::State::Stopped);
    EXPECT_NE(window_->note().find("Not loaded\ncannot load " + module + ": not a loadable module"),
              std::string::npos)
        << window_->note();
    EXPECT_TRUE(consoleHas("load failed: cannot load " + module)) << consoleText();

    write(built);
    ASSERT_TRUE(stepUntil([&] { return launcher_->launches() == 4; }, 10s));
    EXPECT_EQ(window_->state(), sim::Window::State::Running);
    EXPECT_TRUE(waitDrawn(kPrompt));
    window_.reset();
    app_.reset();
    launcher_.reset();
    watcher_.reset();
  }
}

// What is done in the window, written as a scenario and replayed headless,
// reaches the same last frame.
TEST_F(WindowTools, ARecordedSessionReplaysHeadlessToTheSameFrame) {
  e2e::TempDir dir;
  const std::string file = dir.file("session.scenario");
  recorder_ = std::make_unique<sim::Recorder>();
  std::string why;
  ASSERT_TRUE(recorder_->open(file, "recorded by a test", sim::Recorder::Clock::now(), &why))
      << why;
  ASSERT_NO_FATAL_FAILURE(launchQuillet());
  tap(SDLK_RETURN);
  ASSERT_TRUE(waitDrawn(kEditorTitle));
  for (int i = 0; i < 15; ++i) tap(SDLK_BACKSPACE);
  text("Hi \"you\" ");
  text("日本");
  settle();
  // Multi-tap on the keypad: 4 4 is h once the pause commits it.
  click("4");
  click("4");
  stepFor(1300ms);
  tap(SDLK_F3);
  tap(SDLK_RETURN);  // heard by nobody: the app is suspended
  settle();
  tap(SDLK_F4);
  tap(SDLK_RETURN);
  ASSERT_TRUE(stepUntil([&] { return !shows(kEditorTitle); }));
  ASSERT_TRUE(waitDrawn("Hi \"you\" 日本h"));
  stepFor(200ms);
  window_->close();
  recorder_->finish(sim::Recorder::Clock::now(), app_->screen().lastFrame());
  EXPECT_EQ(recorder_->error(), "");
  const std::vector<uint32_t> shown = app_->screen().lastFrame().pixels;

  const std::string recorded = e2e::readFile(file);
  for (const char* line : {"# recorded by a test\n", "key select\n", "key clr\n",
                           "type \"Hi \\\"you\\\" 日本\"\n", "key 4\n", "suspend\n", "resume\n"})
    EXPECT_NE(recorded.find(line), std::string::npos) << line << " in\n" << recorded;
  EXPECT_NE(recorded.find("\nsleep 1"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("stop"), std::string::npos) << "closing the window is no stop";
  // It ends expecting the frame shown last, written beside it.
  const std::string expectation = "expect frame \"session.png\"\n";
  ASSERT_GE(recorded.size(), expectation.size());
  EXPECT_EQ(recorded.substr(recorded.size() - expectation.size()), expectation) << recorded;
  e2e::Image golden;
  ASSERT_TRUE(e2e::decodePng(dir.file("session.png"), &golden, &why)) << why;
  EXPECT_TRUE(golden.pixels == shown);

  // In virtual time (the recording's pauses skipped) and on the wall clock alike.
  for (const bool realTime : {false, true}) {
    SCOPED_TRACE(realTime ? "--real-time" : "virtual time");
    std::vector<std::string> args = {"run",          "quillet",      "--script",
                                     file,           "--screenshot", dir.file("replayed.png"),
                                     "--heap-report"};
    if (realTime) args.push_back("--real-time");
    e2e::RunResult replay = e2e::runHandset(args);
    e2e::expectCleanExit(replay);
    e2e::Image replayed;
    ASSERT_TRUE(e2e::decodePng(dir.file("replayed.png"), &replayed, &why)) << why;
    EXPECT_TRUE(replayed.pixels == shown) << recorded;
  }

  // A replay that ends elsewhere (here, without the typed text) fails, saying where.
  std::string elsewhere = recorded;
  const size_t typed = elsewhere.find("type \"Hi");
  ASSERT_NE(typed, std::string::npos);
  elsewhere.erase(typed, elsewhere.find('\n', typed) + 1 - typed);
  e2e::writeFile(dir.file("elsewhere.scenario"), elsewhere);
  e2e::RunResult wrong =
      e2e::runHandset({"run", "quillet", "--script", dir.file("elsewhere.scenario")});
  EXPECT_EQ(wrong.exitStatus, 1) << wrong.describe();
  EXPECT_NE(wrong.err.find("elsewhere.scenario:"), std::string::npos) << wrong.describe();
  EXPECT_NE(wrong.err.find(": expect frame: "), std::string::npos) << wrong.describe();
}

// A screen too large to be drawn in a window at its scale is refused with the
// window's size and the limit, not an error from deep inside the renderer.
TEST(HandsetWindowSize, AWindowTooLargeIsRefusedSayingTheLimit) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--screen", "4096x4096"}, "a 4096x4096 screen at scale 2 makes a window of "},
      {{"--screen", "1000x1000", "--scale", "8"},
       "a 1000x1000 screen at scale 8 makes a window of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"run", "quillet", "--timeout", "20"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::RunResult r = e2e::runHandset(args);
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.describe();
    EXPECT_NE(r.err.find("more than the 4096 a side a window can have"), std::string::npos)
        << r.describe();
    EXPECT_EQ(r.err.find("Texture"), std::string::npos) << r.describe();
  }
}

// A server that writes its number, waits until it has been read, then writes
// the newline, as Xvfb may on a busy machine: the newline still has a reader.
TEST(XvfbDisplayNumber, IsReadToTheNewlineWhateverTheWritesAre) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::signal(SIGPIPE, SIG_IGN);
  bool wroteAll = false;
  std::thread server([&] {
    bool ok = ::write(fds[1], "12", 2) == 2;
    // Until the reader has taken the number.
    for (int held = 1; ok && held > 0; std::this_thread::yield())
      ok = ::ioctl(fds[1], FIONREAD, &held) == 0;
    // A reader that stopped at the number has closed its end by now or soon
    // after; give it the chance before the newline goes.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    wroteAll = ok && ::write(fds[1], "\n", 1) == 1;
    ::close(fds[1]);
  });
  const std::string number = e2e::readDisplayNumber(fds[0]);
  ::close(fds[0]);
  server.join();
  EXPECT_EQ(number, "12");
  EXPECT_TRUE(wroteAll) << "the newline found the pipe closed";
}

// The handset program on a real X server: Xvfb when it is installed (the
// tests above use SDL's offscreen driver). The window opens with its console,
// the console's lines reach standard error, and the recording is written.
TEST(HandsetUnderXvfb, OpensTheWindowWithItsConsoleAndRecords) {
  if (!e2e::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  e2e::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  e2e::TempDir dir;
  e2e::RunResult r =
      e2e::runProgram({e2e::handsetPath(), "run", "quillet", "--console", "--timeout", "2",
                       "--record", dir.file("x.scenario")},
                      {}, 120s, {"DISPLAY=" + x.display(), "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="});
  EXPECT_EQ(r.exitStatus, 1) << "the run timed out\n" << r.describe();
  EXPECT_NE(r.err.find("s] started "), std::string::npos) << r.describe();
  EXPECT_NE(r.err.find("s] stopped"), std::string::npos) << r.describe();
  EXPECT_EQ(e2e::readFile(dir.file("x.scenario")).rfind("# recorded in the window", 0), 0u);
}

// The real handset in a real X window, as a user runs it: the desktop's own
// video driver, renderer and session services chosen by the window itself
// (none of the test's offscreen settings), and, under the sanitizers, an exit
// with nothing left behind.
TEST(HandsetUnderXvfb, OpensAndClosesEachAppWithNothingLeft) {
  if (!e2e::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  e2e::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(x.takesConnections()) << "Xvfb takes no connection";
  for (const char* app : {"quillet", "pellmoor"}) {
    SCOPED_TRACE(app);
    e2e::RunResult r =
        e2e::runProgram({"/usr/bin/env", "-u", "SDL_VIDEODRIVER", "-u", "SDL_RENDER_DRIVER", "-u",
                         "SDL_FRAMEBUFFER_ACCELERATION", "-u", "WAYLAND_DISPLAY", "-u",
                         "DBUS_SESSION_BUS_ADDRESS", "DISPLAY=" + x.display(), e2e::handsetPath(),
                         "run", app, "--timeout", "2", "--heap-report"},
                        {}, std::chrono::seconds(120));
    EXPECT_EQ(r.exitStatus, 1) << r.describe();
    EXPECT_NE(r.err.find("timed out after 2 s"), std::string::npos) << r.describe();
    std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
    ASSERT_TRUE(heap) << r.describe();
    EXPECT_EQ(heap->liveBlocks, 0u);
    EXPECT_FALSE(e2e::hasSanitizerReport(r.err)) << r.describe();
    EXPECT_EQ(e2e::lines(r.err).size(), 2u) << r.describe();
  }
}

// Closing the window as a window manager does (WM_DELETE_WINDOW) ends the
// run with status 0 and no X error. The watched folder keeps changing, so the
// thread that waits on files wakes the window's wait again and again: a wake
// sent just as the window closes must not reach a window already gone.
TEST(HandsetUnderXvfb, ClosingAsAWindowManagerDoesEndsCleanly) {
  if (!e2e::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  e2e::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  e2e::TempDir dir;
  const std::string module = dir.file("quillet.so");
  std::filesystem::copy_file(e2e::requiredEnv("QUILLET_MODULE"), module);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("close " + std::to_string(round + 1));
    std::atomic<bool> ended{false};
    e2e::RunResult r;
    std::thread run([&] {
      r = e2e::runProgram({e2e::handsetPath(), "run", module, "--class", "0x5005", "--watch",
                           "--timeout", "120", "--heap-report"},
                          {}, 180s,
                          {"DISPLAY=" + x.display(), "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="});
      ended = true;
    });
    // Another file of the folder, written without a pause until the run ends.
    std::thread churn([&] {
      for (int n = 0; !ended; ++n) e2e::writeFile(dir.file("noise"), std::to_string(n));
    });
    // Once the window is up with the app running in it (the run's own bound
    // ends the wait if it never is).
    const bool sent = wmclose::closeWindowNamed(x.display(), "(running)", 120s);
    run.join();
    churn.join();
    ASSERT_TRUE(sent) << "the window was never shown\n" << r.describe();
    EXPECT_EQ(r.exitStatus, 0) << r.describe();
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.describe();
    EXPECT_FALSE(e2e::hasSanitizerReport(r.err)) << r.describe();
  }
}

}  // namespace
