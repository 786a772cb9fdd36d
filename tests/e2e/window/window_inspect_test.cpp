// The window's inspectors and controls for an applet's developer: the key
// help, the soft keys' labels, the inspector pane (heap gauge, network,
// clock, events), the network keys with Pellmoor fetching from a server on
// 127.0.0.1, and the loop's clock paused and stepped. On SDL's offscreen
// driver, and once on a real X server (Xvfb).
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aee_web.h"
#include "app/app.h"
#include "core/names.h"
#include "core/trace.h"
#include "display/png.h"
#include "e2e_support.h"
#include "script/parse.h"
#include "script/recorder.h"
#include "test_httpd.h"
#include "window/inspector.h"
#include "window/window.h"
#include "window_driver.h"
#include "xvfb.h"

namespace {

constexpr int kScale = 2;
constexpr AEECLSID kQuillet = 0x5005;
constexpr AEECLSID kPellmoor = 0x5017;

class WindowInspect : public window_test::WindowDriver {
 protected:
  void openApp(const char* moduleVar, AEECLSID cls, const sim::Config& config = {},
               sim::Recorder* recorder = nullptr) {
    app_ = std::make_unique<sim::App>(config);
    std::string why;
    ASSERT_TRUE(app_->ready(&why)) << why;
    sim::WindowOptions options;
    options.appName = "app";
    options.scale = kScale;
    options.recorder = recorder;
    window_ = std::make_unique<sim::Window>(*app_, options);
    ASSERT_TRUE(window_->open(&why)) << why;
    sim::App::LoadError error;
    ASSERT_TRUE(app_->load(e2e::requiredEnv(moduleVar), cls, &error)) << error.message;
    ASSERT_TRUE(app_->start());
  }
  static void shiftTap(SDL_Keycode sym) {
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.state = SDL_PRESSED;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = KMOD_LSHIFT;
    push(ev);
    ev.type = SDL_KEYUP;
    ev.key.state = SDL_RELEASED;
    push(ev);
  }
  bool consoleHas(const std::string& part) const {
    for (const std::string& l : app_->console().lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string consoleText() const {
    std::string out;
    for (const std::string& l : app_->console().lines()) out += l + "\n";
    return out;
  }
  bool viewHas(const std::string& part) const {
    return window_->inspectorView().find(part) != std::string::npos;
  }
  // With WINDOW_SCREENSHOTS=DIR the window as it is now goes to DIR/NAME
  // (how the screenshots in docs/ are made).
  void saveShot(const std::string& name) {
    const char* dir = std::getenv("WINDOW_SCREENSHOTS");
    if (dir == nullptr || *dir == '\0') return;
    sim::Image image;
    image.pixels = capture(&image.width, &image.height);
    std::string why;
    EXPECT_TRUE(sim::writePngImage(std::string(dir) + "/" + name, image, &why)) << why;
  }
  std::vector<uint32_t> capture(int* w, int* h) {
    std::vector<uint32_t> pixels;
    std::string why;
    EXPECT_TRUE(window_->capture(&pixels, w, h, &why)) << why;
    return pixels;
  }

  // The inspector over a Pellmoor fetch, and the network keys: shared by the
  // offscreen test and the one on a real X server.
  void inspectAFetch() {
    testhttpd::Server server(
        {{"/", testhttpd::Response::http(200, "one\r\ntwo\r\n", "Content-Type: text/plain\r\n")}});
    sim::Config config;
    config.connectTo.push_back("www.example.com:80:127.0.0.1:" + std::to_string(server.port()));
    config.softKey1 = "Menu";
    config.softKey2 = "Back";
    ASSERT_NO_FATAL_FAILURE(openApp("PELLMOOR_MODULE", kPellmoor, config));
    ASSERT_TRUE(waitDrawn("Push Select Key"));
    settle();

    // Hidden, the pane takes nothing and the calls are not formatted at all.
    EXPECT_FALSE(window_->inspectorShown());
    EXPECT_FALSE(sim::Trace::on());
    int w = 0, h = 0;
    capture(&w, &h);
    tap(SDLK_F8);
    settle();
    ASSERT_TRUE(window_->inspectorShown());
    EXPECT_TRUE(sim::Trace::on());
    int w2 = 0, h2 = 0;
    capture(&w2, &h2);
    EXPECT_EQ(w2, w);
    EXPECT_GT(h2, h) << "the pane adds to the window's height";
    EXPECT_EQ(window_->eventsTaken(), 0u);
    EXPECT_TRUE(viewHas("heap: live ")) << window_->inspectorView();
    EXPECT_TRUE(viewHas("network: online, no rate cap")) << window_->inspectorView();
    EXPECT_TRUE(viewHas("clock: runs")) << window_->inspectorView();
    EXPECT_TRUE(viewHas("events: all")) << window_->inspectorView();

    // A fetch: its calls show as they happen.
    tap(SDLK_RETURN);
    ASSERT_TRUE(waitDrawn("** end"));
    ASSERT_TRUE(stepUntil([&] { return viewHas("IWebResp.Release"); })) << window_->inspectorView();
    EXPECT_TRUE(viewHas("IDisplay.DrawText {")) << window_->inspectorView();
    saveShot("window-inspector.png");
    EXPECT_GT(window_->eventsTaken(), 0u);
    EXPECT_EQ(server.requests().size(), 1u);

    // Tab: only HandleEvent, then one interface at a time.
    tap(SDLK_TAB);
    settle();
    ASSERT_TRUE(viewHas("events: HandleEvent")) << window_->inspectorView();
    const std::vector<std::string> rows = e2e::lines(window_->inspectorView());
    ASSERT_GT(rows.size(), 4u) << window_->inspectorView();
    for (size_t i = 4; i < rows.size(); ++i)
      EXPECT_NE(rows[i].find(".HandleEvent"), std::string::npos) << rows[i];
    while (!viewHas("events: IWeb\n")) {
      const std::string before = window_->inspectorView();
      tap(SDLK_TAB);
      settle();
      ASSERT_NE(window_->inspectorView(), before) << "the filter came back round without IWeb";
      ASSERT_FALSE(viewHas("events: all")) << "the filter came back round without IWeb";
    }
    EXPECT_TRUE(viewHas("IWeb.ResponseCallback")) << window_->inspectorView();
    const std::vector<std::string> web = e2e::lines(window_->inspectorView());
    for (size_t i = 4; i < web.size(); ++i) EXPECT_EQ(web[i].rfind("IWeb.", 0), 0u) << web[i];

    // Shift+F8: paused, nothing more is taken, and the trace is off again.
    shiftTap(SDLK_F8);
    settle();
    EXPECT_TRUE(viewHas("(paused")) << window_->inspectorView();
    EXPECT_FALSE(sim::Trace::on());
    const size_t taken = window_->eventsTaken();
    tap(SDLK_DOWN);
    settle();
    EXPECT_EQ(window_->eventsTaken(), taken);
    shiftTap(SDLK_F8);
    settle();
    tap(SDLK_UP);
    settle();
    EXPECT_GT(window_->eventsTaken(), taken);

    // F10: offline; a fetch fails at its lookup and reaches no server.
    tap(SDLK_F10);
    settle();
    EXPECT_TRUE(app_->shell().net().offline);
    EXPECT_TRUE(viewHas("network: offline")) << window_->inspectorView();
    tap(SDLK_RETURN);
    ASSERT_TRUE(stepUntil([&] { return consoleHas("code -1"); })) << consoleText();
    EXPECT_EQ(server.requests().size(), 1u);
    tap(SDLK_F10);
    // F11: the next request fails with 503, without reaching the server.
    tap(SDLK_F11);
    settle();
    EXPECT_EQ(app_->shell().net().failNext, 503);
    EXPECT_TRUE(viewHas("next request fails 503")) << window_->inspectorView();
    tap(SDLK_RETURN);
    ASSERT_TRUE(stepUntil([&] { return consoleHas("code 503"); })) << consoleText();
    EXPECT_EQ(app_->shell().net().failNext, 0);
    EXPECT_EQ(server.requests().size(), 1u);
    // Shift+F10 and Shift+F11: a rate cap and a latency, for the next fetch.
    shiftTap(SDLK_F10);
    shiftTap(SDLK_F11);
    settle();
    EXPECT_EQ(app_->shell().net().rate, 100000);
    EXPECT_EQ(app_->shell().net().latencyMs, 200);
    EXPECT_TRUE(viewHas("network: online, 100000 B/s, latency 200 ms")) << window_->inspectorView();
    const auto started = std::chrono::steady_clock::now();
    tap(SDLK_RETURN);
    ASSERT_TRUE(stepUntil([&] { return server.requests().size() == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    ASSERT_TRUE(stepUntil([&] { return consoleHas("code 200, 10 bytes") && app_->loop().idle(); }));

    tap(SDLK_F8);
    settle();
    EXPECT_FALSE(window_->inspectorShown());
    EXPECT_FALSE(sim::Trace::on());
    EXPECT_EQ(window_->inspectorView(), "");
  }
};

TEST_F(WindowInspect, F1OrAQuestionMarkShowsTheKeyHelp) {
  ASSERT_NO_FATAL_FAILURE(openApp("QUILLET_MODULE", kQuillet));
  ASSERT_TRUE(waitDrawn("Push Select Key"));
  settle();
  int w = 0, h = 0;
  const std::vector<uint32_t> before = capture(&w, &h);
  EXPECT_FALSE(window_->helpShown());
  tap(SDLK_F1);
  settle();
  EXPECT_TRUE(window_->helpShown());
  const std::vector<uint32_t> shown = capture(&w, &h);
  EXPECT_NE(shown, before) << "the help is drawn over the window";
  saveShot("window-help.png");
  const std::string help = window_->helpView();
  for (const char* row :
       {"F1, ?: show or hide this help", "F3: suspend", "F4: resume",
        "F6: pause or run the loop's clock", "F7: paused: step to the next timer",
        "F8: show or hide heap, network, events", "F10: network offline or online",
        "F11: next request fails", "Tab: events of all"})
    EXPECT_NE(help.find(row), std::string::npos) << row << " in\n" << help;
  text("?");
  settle();
  EXPECT_FALSE(window_->helpShown());
  EXPECT_EQ(capture(&w, &h), before);
  // Suspend is F3 now: F1 shows the help and leaves the app running.
  tap(SDLK_F1);
  settle();
  EXPECT_EQ(window_->state(), sim::Window::State::Running);
}

// A device's soft-key labels show under the screen; without them nothing does.
TEST_F(WindowInspect, TheSoftKeysLabelsShowUnderTheScreen) {
  sim::Config config;
  config.softKey1 = "Menu";
  config.softKey2 = "Back";
  ASSERT_NO_FATAL_FAILURE(openApp("QUILLET_MODULE", kQuillet, config));
  ASSERT_TRUE(waitDrawn("Push Select Key"));
  settle();
  EXPECT_EQ(window_->softKeysView(), "Menu | Back");
  int w = 0, h = 0;
  const std::vector<uint32_t> px = capture(&w, &h);
  const int y = app_->screen().height() * kScale + 2;  // the band's top rows are its background
  ASSERT_LT(y, h);
  EXPECT_EQ(px[static_cast<size_t>(y) * w + 1], 0x20242Au);
  // Text in the band: at its middle row some pixels differ from the background.
  const int mid = app_->screen().height() * kScale + 10;
  int lit = 0;
  for (int x = 0; x < app_->screen().width() * kScale; ++x)
    lit += px[static_cast<size_t>(mid) * w + x] != 0x20242Au;
  EXPECT_GT(lit, 0);

  window_.reset();
  app_.reset();
  ASSERT_NO_FATAL_FAILURE(openApp("QUILLET_MODULE", kQuillet));
  EXPECT_EQ(window_->softKeysView(), "");
}

// A device's keypad rows are the keypad drawn: its keys where it puts them,
// none it leaves out, and the window's own buttons under them.
TEST_F(WindowInspect, ADevicesKeypadIsTheOneDrawn) {
  sim::Config config;
  for (const std::vector<const char*>& row :
       std::vector<std::vector<const char*>>{{"soft1", "select", "soft2", "clr"}, {"1", "2"}}) {
    config.keypad.emplace_back();
    for (const char* name : row) {
      uint16_t code = 0;
      ASSERT_TRUE(sim::keyByName(name, &code)) << name;
      config.keypad.back().push_back(code);
    }
  }
  config.softKey1 = "Opt";
  ASSERT_NO_FATAL_FAILURE(openApp("QUILLET_MODULE", kQuillet, config));
  ASSERT_TRUE(waitDrawn("Push Select Key"));
  settle();
  int x = 0, y = 0, x2 = 0, y2 = 0;
  for (const char* absent : {"up", "3", "star"})
    EXPECT_FALSE(window_->buttonCentre(absent, &x, &y)) << absent;
  ASSERT_TRUE(window_->buttonCentre("soft1", &x, &y));
  ASSERT_TRUE(window_->buttonCentre("clr", &x2, &y2));
  EXPECT_EQ(y2, y) << "clr is in the first row, four to it";
  EXPECT_GT(x2, x);
  ASSERT_TRUE(window_->buttonCentre("2", &x2, &y2));
  EXPECT_GT(y2, y);
  EXPECT_TRUE(window_->buttonCentre("suspend", &x, &y));
  EXPECT_TRUE(window_->buttonCentre("screenshot", &x, &y));
  // The device's select opens Quillet's editor as the default keypad's does.
  click("select");
  ASSERT_TRUE(waitDrawn("テキスト入力"));
}

TEST_F(WindowInspect, ThePaneShowsAFetchAndTheNetworkKeysChangeWhatItMeets) { inspectAFetch(); }

// F6 holds the loop's clock: a timer set meanwhile does not run however long
// the window runs; F7 steps to it and it runs; F6 lets the clock run again.
TEST_F(WindowInspect, F6PausesTheClockAndF7StepsToTheNextTimer) {
  ASSERT_NO_FATAL_FAILURE(openApp("QUILLET_MODULE", kQuillet));
  ASSERT_TRUE(waitDrawn("Push Select Key"));
  settle();
  sim::Loop& loop = app_->loop();
  tap(SDLK_F7);
  settle();
  EXPECT_TRUE(consoleHas("step: the clock runs (F6 pauses it)")) << consoleText();
  tap(SDLK_F6);
  settle();
  ASSERT_TRUE(loop.paused());
  EXPECT_TRUE(consoleHas("clock: paused")) << consoleText();
  int first = 0, second = 0;
  loop.addTimer(50, [&] { ++first; });
  loop.addTimer(80, [&] { ++second; });
  // Well past both on the wall clock: the paused window sleeps on, no timer runs.
  const sim::Window::Wakes before = window_->wakes();
  stepFor(std::chrono::milliseconds(300));
  EXPECT_EQ(first + second, 0);
  EXPECT_LE(window_->wakes().total - before.total, 70u) << "a paused window does not spin";
  tap(SDLK_F7);
  ASSERT_TRUE(stepUntil([&] { return first == 1; }));
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(consoleHas("clock: stepped 50 ms to the next timer")) << consoleText();
  tap(SDLK_F7);
  ASSERT_TRUE(stepUntil([&] { return second == 1; }));
  EXPECT_TRUE(consoleHas("clock: stepped 30 ms to the next timer")) << consoleText();
  tap(SDLK_F7);
  settle();
  EXPECT_TRUE(consoleHas("step: no timer is waiting")) << consoleText();
  tap(SDLK_F6);
  settle();
  EXPECT_FALSE(loop.paused());
  bool ran = false;
  loop.addTimer(20, [&] { ran = true; });
  EXPECT_TRUE(stepUntil([&] { return ran; }));
}

// What the clock and network keys do is written to a recording as the
// scenario commands that do the same, which a replay reads.
TEST_F(WindowInspect, TheClockAndNetworkKeysAreRecordedAsScenarioCommands) {
  e2e::TempDir dir;
  const std::string file = dir.file("session.scenario");
  sim::Recorder recorder;
  std::string why;
  ASSERT_TRUE(recorder.open(file, "recorded by a test", sim::Recorder::Clock::now(), &why)) << why;
  ASSERT_NO_FATAL_FAILURE(openApp("QUILLET_MODULE", kQuillet, {}, &recorder));
  ASSERT_TRUE(waitDrawn("Push Select Key"));
  settle();
  bool ran = false;
  app_->loop().addTimer(60000, [&] { ran = true; });
  tap(SDLK_F6);
  tap(SDLK_F7);
  tap(SDLK_F6);
  tap(SDLK_F10);
  tap(SDLK_F10);
  tap(SDLK_F11);
  shiftTap(SDLK_F10);
  shiftTap(SDLK_F11);
  settle();
  EXPECT_TRUE(ran);
  window_->close();
  recorder.finish(sim::Recorder::Clock::now(), app_->screen().lastFrame());
  const std::string recorded = e2e::readFile(file);
  size_t at = 0;
  for (const char* line :
       {"\npause\n", "\nstep\n", "\npause off\n", "\nnet offline\n", "\nnet online\n",
        "\nnet fail-next 503\n", "\nnet rate 100000\n", "\nnet latency 200\n"}) {
    const size_t found = recorded.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in order in\n" << recorded;
    at = found + 1;
  }
  sim::Script script;
  EXPECT_TRUE(sim::parseScript(file, recorded, &script, &why)) << why;
}

// The handset window on a real X server: the same inspector and network
// keys, the events drawn in a real window.
TEST_F(WindowInspect, UnderXvfbThePaneAndTheNetworkKeysWork) {
  if (!e2e::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  e2e::Xvfb x("1024x900x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(x.takesConnections()) << "Xvfb takes no connection";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  inspectAFetch();
  window_.reset();  // closed before its X server goes
}

// The event pane's store: bounded, oldest lines first to go, a filter by
// interface or by operation, and the heap gauge's samples a few times a second.
TEST(Inspector, KeepsABoundedNumberOfLinesFilteredByInterfaceOrOperation) {
  sim::Inspector in;
  auto line = [](const std::string& iface, const std::string& op, int n) {
    return "{\"seq\":" + std::to_string(n) + ",\"iface\":\"" + iface + "\",\"op\":\"" + op +
           "\",\"args\":{\"n\":" + std::to_string(n) + "},\"result\":0}\n";
  };
  const size_t total = sim::Inspector::kMaxEvents + 50;
  for (size_t i = 0; i < total; ++i)
    in.add(i % 3 == 0   ? line("IApplet", "HandleEvent", static_cast<int>(i))
           : i % 3 == 1 ? line("IWeb", "GetResponse", static_cast<int>(i))
                        : line("IDisplay", "DrawText", static_cast<int>(i)));
  EXPECT_EQ(in.received(), total);
  const auto all = in.shown(total);
  ASSERT_EQ(all.size(), sim::Inspector::kMaxEvents);
  EXPECT_EQ(all.front()->text, "IDisplay.DrawText {\"n\":50} = 0");
  EXPECT_EQ(all.back()->text, "IDisplay.DrawText {\"n\":" + std::to_string(total - 1) + "} = 0");

  std::vector<std::string> filters;
  for (int i = 0; i < 5; ++i) {
    in.nextFilter();
    filters.push_back(in.filter());
  }
  // HandleEvent, then the interfaces in the order they were first seen, then all again.
  EXPECT_EQ(filters, (std::vector<std::string>{"HandleEvent", "IApplet", "IWeb", "IDisplay", ""}));
  in.nextFilter();
  in.nextFilter();
  in.nextFilter();
  ASSERT_EQ(in.filter(), "IWeb");
  const auto web = in.shown(4);
  ASSERT_EQ(web.size(), 4u);
  for (const auto* e : web) EXPECT_EQ(e->iface, "IWeb");

  const sim::Heap::Stats stats{10, 1, 2, 300, 400, 0};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(in.sample(stats, t0));
  EXPECT_FALSE(in.sample(stats, t0 + std::chrono::milliseconds(100)));
  for (size_t i = 1; i <= sim::Inspector::kHistory + 5; ++i)
    EXPECT_TRUE(in.sample(stats, t0 + i * sim::Inspector::kSampleEvery));
  EXPECT_EQ(in.history().size(), sim::Inspector::kHistory);
  EXPECT_EQ(sim::Inspector::heapLine(stats), "heap: live 300 B in 2 blocks, peak 400 B, 1 failed");
}

}  // namespace
