// The window front end with the real modules loaded in-process: desktop keys,
// typed text and keypad clicks reach the applet through the loop.
#include "window/window.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "e2e_support.h"
#include "test_httpd.h"
#include "window_driver.h"

namespace {

using namespace std::chrono_literals;

constexpr int kScale = 2;
const std::string kPrompt = "Push Select Key";
const std::string kEditorTitle = "テキスト入力";

// One app loaded and started in a window on the offscreen driver.
class WindowTest : public window_test::WindowDriver {
 protected:
  void openApp(const std::string& name, const char* moduleVar, AEECLSID cls, int scale = kScale,
               const sim::Config& config = {}) {
    app_ = std::make_unique<sim::App>(config);
    std::string why;
    ASSERT_TRUE(app_->ready(&why)) << why;
    sim::WindowOptions options;
    options.appName = name;
    options.scale = scale;
    window_ = std::make_unique<sim::Window>(*app_, options);
    ASSERT_TRUE(window_->open(&why)) << why;
    sim::App::LoadError error;
    ASSERT_TRUE(app_->load(e2e::requiredEnv(moduleVar), cls, &error)) << error.message;
    ASSERT_TRUE(app_->start());
  }
  void openQuillet() { openApp("quillet", "QUILLET_MODULE", 0x5005); }
  void openPellmoor() { openApp("pellmoor", "PELLMOOR_MODULE", 0x5017); }

  // The window's pixel at x, y, read back from what it draws.
  uint32_t pixel(int x, int y) {
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    std::string why;
    EXPECT_TRUE(window_->capture(&pixels, &w, &h, &why)) << why;
    if (x < 0 || y < 0 || x >= w || y >= h) {
      ADD_FAILURE() << x << "," << y << " is outside the " << w << "x" << h << " window";
      return 0;
    }
    return pixels[static_cast<size_t>(y) * w + x];
  }
};

TEST_F(WindowTest, TypedTextGoesToTheOpenEditorAndIntoTheLog) {
  ASSERT_NO_FATAL_FAILURE(openQuillet());
  ASSERT_TRUE(waitDrawn(kPrompt));
  // Without an editor a typed letter is no key at all, and typed digits are keypad keys.
  text("x");
  settle();
  EXPECT_FALSE(shows(kEditorTitle));

  key(SDLK_RETURN, true);
  ASSERT_TRUE(waitDrawn(kEditorTitle));
  EXPECT_EQ(window_->pressedButton(), "select");
  key(SDLK_RETURN, false);
  settle();
  EXPECT_EQ(window_->pressedButton(), "");

  // An input method commits whole strings; digits are characters for the editor.
  text("日本");
  text("42");
  tap(SDLK_BACKSPACE);
  tap(SDLK_RETURN);
  ASSERT_TRUE(stepUntil([&] { return !shows(kEditorTitle); }));
  settle();
  EXPECT_TRUE(shows(kPrompt + "日本4")) << "the log shows what was typed after the prompt";
  EXPECT_FALSE(shows(kPrompt + "日本42"));
}

TEST_F(WindowTest, KeypadClicksSendTheirKeys) {
  ASSERT_NO_FATAL_FAILURE(openQuillet());
  ASSERT_TRUE(waitDrawn(kPrompt));
  click("select");
  ASSERT_TRUE(waitDrawn(kEditorTitle));
  // Both taps are handled in one step, well inside the multi-tap pause.
  click("2");
  click("2");
  click("select");
  ASSERT_TRUE(stepUntil([&] { return !shows(kEditorTitle); }));
  settle();
  EXPECT_TRUE(shows(kPrompt + "b"));
}

TEST_F(WindowTest, APressedButtonShowsPressedAndSlidingOffCancelsIt) {
  ASSERT_NO_FATAL_FAILURE(openQuillet());
  ASSERT_TRUE(waitDrawn(kPrompt));
  int x = 0, y = 0;
  ASSERT_TRUE(window_->buttonCentre("select", &x, &y));
  // Beside the label, inside the button.
  const int px = x - 20 * kScale, py = y;
  settle();
  const uint32_t up = pixel(px, py);

  mouse(x, y, true);
  settle();
  EXPECT_EQ(window_->pressedButton(), "select");
  const uint32_t down = pixel(px, py);
  EXPECT_NE(down, up);

  int ox = 0, oy = 0;
  ASSERT_TRUE(window_->buttonCentre("2", &ox, &oy));
  mouse(ox, oy, false);
  settle();
  EXPECT_EQ(window_->pressedButton(), "");
  EXPECT_EQ(pixel(px, py), up);
  EXPECT_FALSE(shows(kEditorTitle)) << "a press released on another button sends nothing";
}

TEST_F(WindowTest, TheScreenShowsTheLastFrameScaled) {
  constexpr int kBig = 3;
  ASSERT_NO_FATAL_FAILURE(openApp("quillet", "QUILLET_MODULE", 0x5005, kBig));
  ASSERT_TRUE(waitDrawn(kPrompt));
  tap(SDLK_RETURN);
  ASSERT_TRUE(waitDrawn(kEditorTitle));
  settle();

  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  std::string why;
  ASSERT_TRUE(window_->capture(&pixels, &w, &h, &why)) << why;
  const sim::Frame& frame = app_->screen().lastFrame();
  ASSERT_GT(frame.serial, 0u);
  ASSERT_GT(w, frame.width * kBig) << "the keypad is beside the screen";
  ASSERT_GE(h, frame.height * kBig);
  int wrong = 0;
  for (int y = 0; y < frame.height * kBig; ++y)
    for (int x = 0; x < frame.width * kBig; ++x)
      if (pixels[static_cast<size_t>(y) * w + x] !=
          frame.pixels[static_cast<size_t>(y / kBig) * frame.width + x / kBig])
        ++wrong;
  EXPECT_EQ(wrong, 0);
}

// A name from a file name may be any bytes: the desktop is given UTF-8 (a
// malformed title once left libX11's conversion of it leaking), with the
// bytes that are no text shown as \xNN.
TEST_F(WindowTest, ATitleFromANameThatIsNoUtf8IsGivenAsUtf8) {
  ASSERT_NO_FATAL_FAILURE(openApp("caf\xe9\xff\x1b[0m\xC3\xA9", "QUILLET_MODULE", 0x5005));
  ASSERT_TRUE(waitDrawn(kPrompt));
  settle();
  const std::string expected = "handset: caf\\xe9\\xff\\x1b[0m\xC3\xA9 (running)";
  EXPECT_EQ(window_->title(), expected);
  SDL_Window* shown = SDL_GetKeyboardFocus();
  if (shown == nullptr) shown = SDL_GetWindowFromID(1);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(shown)), expected);
}

TEST_F(WindowTest, SuspendAndResumeShowInTheTitleAndReachTheApplet) {
  ASSERT_NO_FATAL_FAILURE(openPellmoor());
  ASSERT_TRUE(waitDrawn("Push Select Key"));
  settle();
  EXPECT_EQ(window_->title(), "handset: pellmoor (running)");
  tap(SDLK_F3);
  settle();
  EXPECT_EQ(window_->state(), sim::Window::State::Suspended);
  EXPECT_EQ(window_->title(), "handset: pellmoor (suspended)");
  tap(SDLK_F4);
  ASSERT_TRUE(waitDrawn("*** resumed!"));
  EXPECT_TRUE(shows("*** suspended!"));
  EXPECT_EQ(window_->title(), "handset: pellmoor (running)");

  click("suspend");
  settle();
  EXPECT_EQ(window_->title(), "handset: pellmoor (suspended)");
  click("resume");
  settle();
  EXPECT_EQ(window_->title(), "handset: pellmoor (running)");

  tap(SDLK_ESCAPE);
  settle();
  EXPECT_EQ(window_->title(), "handset: pellmoor (stopped)");
  EXPECT_FALSE(app_->loaded());
  EXPECT_TRUE(app_->report().clean()) << app_->report().text();
}

TEST_F(WindowTest, KeysWaitForResumeWhileSuspended) {
  ASSERT_NO_FATAL_FAILURE(openQuillet());
  ASSERT_TRUE(waitDrawn(kPrompt));
  tap(SDLK_F3);
  // One select only: a second one would close an editor the first had opened.
  tap(SDLK_RETURN);
  settle();
  EXPECT_FALSE(shows(kEditorTitle)) << "a suspended applet hears no keys";
  click("select");
  settle();
  EXPECT_FALSE(shows(kEditorTitle)) << "nor clicks";
  tap(SDLK_F4);
  tap(SDLK_RETURN);
  EXPECT_TRUE(waitDrawn(kEditorTitle));
}

TEST_F(WindowTest, ClosingTheWindowStopsAndUnloadsTheApplet) {
  ASSERT_NO_FATAL_FAILURE(openQuillet());
  ASSERT_TRUE(waitDrawn(kPrompt));
  // The key pushed just before the close still arrives: the editor opens and
  // the stop then finds a text control to release.
  tap(SDLK_RETURN);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (window_->step(5ms)) ASSERT_LT(std::chrono::steady_clock::now(), end);
  EXPECT_TRUE(shows(kEditorTitle));
  EXPECT_EQ(window_->state(), sim::Window::State::Stopped);
  EXPECT_FALSE(app_->loaded());
  EXPECT_FALSE(window_->step(0ms)) << "a closed window stays closed";
  sim::HeapReport report = app_->report();
  EXPECT_TRUE(report.clean()) << report.text();
  EXPECT_EQ(report.stats.liveBlocks, 0u);
}

// A module that stops with a fetch waiting on a record it freed (or one in
// its own data) and releases nothing: the window keeps running the loop after
// the stop, and the answer that arrives then finds nothing of the module.
TEST_F(WindowTest, WhatAStoppedModuleLeftWaitingIsWithdrawnBeforeItGoes) {
  testhttpd::Response late = testhttpd::Response::http(200, "late\n");
  late.chunks.insert(late.chunks.begin(), "");
  late.delayMs = 2000;
  testhttpd::Server server({{"/", late}});
  sim::Config config;
  config.connectTo = {"stray.test:80:127.0.0.1:" + std::to_string(server.port())};
  for (const char* start : {"select", "1"}) {  // the record in a heap block, in the module's data
    SCOPED_TRACE(start);
    const size_t served = server.requests().size();
    const size_t leakedBefore = sim::Object::live().size();  // objects are the process's
    ASSERT_NO_FATAL_FAILURE(openApp("strayapplet", "STRAYAPPLET_MODULE", 0x7002, kScale, config));
    ASSERT_TRUE(waitDrawn("Stray ready"));
    click(start);
    ASSERT_TRUE(waitDrawn("Fetching"));
    ASSERT_TRUE(server.waitRequests(served + 1, 10s));
    tap(SDLK_ESCAPE);
    ASSERT_TRUE(stepUntil([&] { return !app_->loaded(); }));
    // Past the answer's time, the window still stepping.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) ASSERT_TRUE(window_->step(5ms));
    EXPECT_FALSE(shows("Answered"));
    sim::HeapReport report = app_->report();
    EXPECT_EQ(report.withdrawnCallbacks, 1u) << report.text();
    ASSERT_EQ(report.objects.size(), leakedBefore + 1) << report.text();
    EXPECT_EQ(report.objects.back().iface, "IWeb");
    EXPECT_FALSE(report.clean());
    window_.reset();
    app_.reset();
  }
}

// The handset program with no display: one line that says so and how to run
// headless, and status 2, before any module is loaded.
// An idle window sleeps in SDL's wait: given half a second a step, it wakes
// at most ten times in five seconds (a busy machine only makes that fewer),
// each time because the time was up, not spinning on a poll.
TEST_F(WindowTest, AnIdleWindowWakesAtMostTwiceASecond) {
  ASSERT_NO_FATAL_FAILURE(openQuillet());
  ASSERT_TRUE(waitDrawn(kPrompt));
  settle();
  ASSERT_TRUE(app_->loop().idle()) << "Quillet at its prompt has nothing to do";
  const sim::Window::Wakes before = window_->wakes();
  const auto end = std::chrono::steady_clock::now() + 5s;
  uint64_t steps = 0;
  uint64_t within = 0;  // wake-ups that came inside the five seconds
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(window_->step(500ms));
    ++steps;
    if (std::chrono::steady_clock::now() <= end) ++within;
  }
  const sim::Window::Wakes after = window_->wakes();
  EXPECT_LE(within, 10u);
  EXPECT_EQ(after.total - before.total, steps) << "every step slept";
  EXPECT_EQ(after.byTime - before.byTime, steps) << "and woke only when its time was up";
}

// What the loop waits for ends the window's sleep: its next timer, and a
// watched file made ready by another thread (which sends the window an SDL
// event). Each step may sleep an hour: a wake that did not come would hang
// the test until its time-out.
TEST_F(WindowTest, TheNextTimerOrAReadyFileWakesASleepingWindow) {
  ASSERT_NO_FATAL_FAILURE(openQuillet());
  ASSERT_TRUE(waitDrawn(kPrompt));
  settle();
  sim::Loop& loop = app_->loop();
  bool fired = false;
  loop.addTimer(50, [&] { fired = true; });
  sim::Window::Wakes before = window_->wakes();
  while (!fired) ASSERT_TRUE(window_->step(std::chrono::hours(1)));
  EXPECT_GE(window_->wakes().byTime, before.byTime + 1);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  char got = 0;
  const uint64_t id =
      loop.watch(fds[0], sim::Loop::kRead, [&](int) { ASSERT_EQ(::read(fds[0], &got, 1), 1); });
  before = window_->wakes();
  std::thread writer([&] { ASSERT_EQ(::write(fds[1], "x", 1), 1); });
  while (got == 0) ASSERT_TRUE(window_->step(std::chrono::hours(1)));
  writer.join();
  EXPECT_EQ(got, 'x');
  EXPECT_EQ(window_->wakes().byFile, before.byFile + 1);
  EXPECT_EQ(window_->wakes().byTime, before.byTime) << "the file woke it, not the time";
  loop.unwatch(id);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(HandsetWithoutDisplay, SaysHowToRunHeadless) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* mentions;
  };
  const std::string noDesktop[] = {"DISPLAY=", "WAYLAND_DISPLAY="};
  const std::vector<Case> cases = {
      {"no driver named", {"run", "quillet"}, {"SDL_VIDEODRIVER="}, "--headless"},
      {"x11 without a server", {"run", "quillet"}, {"SDL_VIDEODRIVER=x11"}, "--headless"},
      {"an unknown driver", {"run", "pellmoor"}, {"SDL_VIDEODRIVER=nonesuch"}, "--headless"},
      {"a bad scale", {"run", "quillet", "--scale", "0"}, {}, "--scale"},
      // Which display, and why: not the window library's "x11 not available".
      {"a display no server answers",
       {"run", "quillet"},
       {"SDL_VIDEODRIVER=", "DISPLAY=:9871"},
       "cannot open X display ':9871' (DISPLAY): no X server at /tmp/.X11-unix/X9871 (no such "
       "file or directory); run headless"},
      {"a display name that is none",
       {"run", "quillet"},
       {"SDL_VIDEODRIVER=", "DISPLAY=nonsense"},
       "cannot open X display 'nonsense' (DISPLAY): not a display name (:N or HOST:N)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {e2e::handsetPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("--heap-report");
    // The case's own settings first: the first of two of a name is the one read.
    std::vector<std::string> env = c.env;
    env.insert(env.end(), std::begin(noDesktop), std::end(noDesktop));
    e2e::RunResult r = e2e::runProgram(argv, {}, std::chrono::seconds(60), env);
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    EXPECT_EQ(r.out, "") << r.describe();
    std::vector<std::string> lines = e2e::lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.describe();
    EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << lines[0];
  }
}

// Ctrl+C in the window's run ends it as in a headless one: the app stopped
// and unloaded, the heap reported, status 130.
TEST(HandsetInAWindow, CtrlCEndsTheRunWith130) {
  if (!e2e::programEmulator().empty()) GTEST_SKIP() << "signals the handset process directly";
  e2e::RunResult r =
      e2e::interruptHandsetOnceSaid({"run", "quillet", "--console", "--heap-report"}, "s] started ",
                                    "", false, {"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(r.exitStatus, 130) << r.describe();
  EXPECT_NE(r.err.find("handset: interrupted; stopping the app"), std::string::npos)
      << r.describe();
  std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
  ASSERT_TRUE(heap) << r.describe();
  EXPECT_EQ(heap->liveBlocks, 0u);
}

}  // namespace

// A recording made in the window says how to replay it with the options that
// shaped the run, and ends expecting the last frame: replayed so it passes;
// replayed without the option that shaped it, it ends elsewhere and fails.
TEST(HandsetInAWindow, ARecordingKeepsItsOptionsAndExpectsItsLastFrame) {
  e2e::TempDir dir;
  const std::string recording = dir.file("s.scenario");
  if (!e2e::programEmulator().empty()) GTEST_SKIP() << "signals the handset process directly";
  // Ended by Ctrl+C once the app has started (and drawn its prompt).
  e2e::RunResult recorded = e2e::interruptHandsetOnceSaid(
      {"run", "quillet", "--screen", "240x320", "--scale", "1", "--console", "--record", recording},
      "s] started ", "", false, {"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(recorded.exitStatus, 130) << recorded.describe();
  const std::string text = e2e::readFile(recording);
  EXPECT_NE(
      text.find("\n# replay: handset run quillet --screen 240x320 --script " + recording + "\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\nexpect frame \"s.png\"\n"), std::string::npos) << text;
  e2e::Image golden;
  std::string why;
  ASSERT_TRUE(e2e::decodePng(dir.file("s.png"), &golden, &why)) << why;
  EXPECT_EQ(golden.width, 240);

  e2e::RunResult replay =
      e2e::runHandset({"run", "quillet", "--screen", "240x320", "--script", recording});
  EXPECT_EQ(replay.exitStatus, 0) << replay.describe();
  e2e::RunResult elsewhere = e2e::runHandset({"run", "quillet", "--script", recording});
  EXPECT_EQ(elsewhere.exitStatus, 1) << elsewhere.describe();
  EXPECT_NE(elsewhere.err.find(": expect frame: "), std::string::npos) << elsewhere.describe();
}

// A windowed run ended by --timeout reports, screenshots and traces as a
// headless run does: the same last frame, a clean heap, one JSON object a line.
TEST(HandsetInAWindow, ReportsScreenshotAndTraceAsAHeadlessRunDoes) {
  e2e::TempDir dir;
  const std::vector<std::string> env = {"DISPLAY=", "WAYLAND_DISPLAY="};
  auto run = [&](const std::string& mode, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {e2e::handsetPath(), "run",
                                     "quillet",          "--heap-report",
                                     "--screenshot",     dir.file(mode + ".png"),
                                     "--trace",          dir.file(mode + ".json")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return e2e::runProgram(argv, {}, std::chrono::seconds(120), env);
  };
  e2e::RunResult windowed = run("window", {"--scale", "1", "--timeout", "2"});
  EXPECT_EQ(windowed.exitStatus, 1) << windowed.describe();
  EXPECT_NE(windowed.err.find("timed out"), std::string::npos) << windowed.describe();
  std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(windowed.err);
  ASSERT_TRUE(heap) << windowed.describe();
  EXPECT_GT(heap->allocations, 0u);
  EXPECT_EQ(heap->liveBlocks, 0u);

  e2e::RunResult headless = run("headless", {"--headless"});
  ASSERT_EQ(headless.exitStatus, 0) << headless.describe();

  e2e::Image shown, expected;
  std::string why;
  ASSERT_TRUE(e2e::decodePng(dir.file("window.png"), &shown, &why)) << why;
  ASSERT_TRUE(e2e::decodePng(dir.file("headless.png"), &expected, &why)) << why;
  EXPECT_EQ(shown.width, 176);
  EXPECT_EQ(shown.height, 220);
  EXPECT_TRUE(shown.pixels == expected.pixels) << "the window's last frame is the prompt";

  std::vector<std::string> trace = e2e::lines(e2e::readFile(dir.file("window.json")));
  EXPECT_FALSE(trace.empty());
  for (const std::string& line : trace) EXPECT_TRUE(e2e::isJsonObject(line, &why)) << why;
}
