// The display as the applets use it: MeasureTextEx on a long line, the text
// log painted full at its top and at its bottom, an append into a full log,
// and Pellmoor's down key at the bottom of a full log, all in process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aee_display.h"
#include "aee_shell.h"
#include "app/app.h"
#include "common.h"
#include "core/heap.h"
#include "test_httpd.h"

// g_helpers lives beside the module object, which names the deliverable's
// factory; the log's benchmarks build no applet of their own.
int AppClass_CreateInstance(AEECLSID, IShell*, IModule*, void** ppobj) {
  *ppobj = nullptr;
  return EFAILED;
}

namespace {

constexpr uint32_t kLogCapacity = 0x8000;  // Pellmoor's log, terminator included
constexpr uint16_t kAppletClass = 0x5017;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "display_bench: %s\n", why.c_str());
  std::exit(1);
}

// One line of a page of 80-byte lines, as the comparison's server sends them.
std::string pageLine(size_t n) {
  std::string line = "line " + std::to_string(n) + " ";
  while (line.size() < 79) line += static_cast<char>('a' + line.size() % 26);
  return line;
}

// The simulator's screen, display and shell, with the text log's helper table.
struct Platform {
  sim::App app{sim::Config{}};
  IDisplay* display = nullptr;
  Platform() {
    std::string why;
    if (!app.ready(&why)) fail(why);
    g_helpers = sim::Heap::instance().helpers();
    display = sim::makeDisplay(app.screen());
  }
  ~Platform() { IDISPLAY_Release(display); }
};

// A log filled as a long fetch leaves it: 80-byte lines until no more fit.
struct FullLog {
  Platform platform;
  TextLog log{};
  FullLog() {
    TextLog_Init(&log, platform.display, platform.app.shell().iface(), kLogCapacity);
    if (log.buffer == nullptr) fail("no buffer for the log");
    for (size_t n = 0; WSTRLEN(log.buffer) < kLogCapacity - 1; ++n)
      TextLog_Append(&log, (pageLine(n) + "\n").c_str());
  }
  ~FullLog() { TextLog_Free(&log); }
  void scrollToBottom() {
    TextLog_Paint(&log);
    while (log.moreBelow) {
      TextLog_ScrollDown(&log);
      TextLog_Paint(&log);
    }
  }
};

void BM_MeasureTextExLongLine(benchmark::State& state) {
  Platform p;
  std::u16string text;
  while (text.size() < kLogCapacity - 1) text += u"The quick brown fox jumps over the lazy dog. ";
  text.resize(kLogCapacity - 1);
  const auto* t = reinterpret_cast<const AECHAR*>(text.c_str());
  const int maxWidth = state.range(0) == 0 ? p.app.screen().width() : INT_MAX;
  int fits = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(IDISPLAY_MeasureTextEx(
        p.display, AEE_FONT_NORMAL, t, static_cast<int>(text.size()), maxWidth, &fits));
  state.counters["fits"] = fits;
}
// 0: the screen's width (one line of the text); 1: no bound (all 32,767 characters).
BENCHMARK(BM_MeasureTextExLongLine)->Arg(0)->Arg(1);

void BM_PaintFullLogAtTop(benchmark::State& state) {
  FullLog f;
  for (auto _ : state) TextLog_Paint(&f.log);
  state.counters["lines"] = f.log.lineCount;
}
BENCHMARK(BM_PaintFullLogAtTop);

void BM_PaintFullLogAtBottom(benchmark::State& state) {
  FullLog f;
  f.scrollToBottom();
  for (auto _ : state) TextLog_Paint(&f.log);
  state.counters["lines"] = f.log.lineCount;
}
BENCHMARK(BM_PaintFullLogAtBottom);

// What each further line of a long fetch costs once the log is full.
void BM_AppendIntoFullLog(benchmark::State& state) {
  FullLog f;
  const std::string line = pageLine(0) + "\n";
  for (auto _ : state) TextLog_Append(&f.log, line.c_str());
}
BENCHMARK(BM_AppendIntoFullLog);

// Pellmoor itself, fetching a page of 1,000 lines from a server on 127.0.0.1,
// scrolled to the bottom; each iteration is one down key, delivered from the
// loop, up to the frame it paints.
void BM_PellmoorDownKeyAtBottom(benchmark::State& state) {
  std::string page;
  for (size_t n = 0; n < 1000; ++n) page += pageLine(n) + "\n";
  testhttpd::Server server({{"/", testhttpd::Response::http(200, page)}});
  sim::Config config;
  config.connectTo.push_back("www.example.com:80:127.0.0.1:" + std::to_string(server.port()));
  sim::App app(config);
  std::string why;
  if (!app.ready(&why)) fail(why);
  sim::App::LoadError error;
  if (!app.load(PELLMOOR_MODULE, kAppletClass, &error)) fail(error.message);
  if (!app.start()) fail("Pellmoor declined to start");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto runUntil = [&](auto done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) fail("Pellmoor did not get there in 60 s");
      app.loop().runOnce(std::chrono::milliseconds(10));
    }
  };
  auto press = [&](uint16_t key) {
    const uint64_t before = app.screen().lastFrame().serial;
    app.post(EVT_KEY, key, 0);
    runUntil([&] { return app.screen().lastFrame().serial > before; });
  };
  press(AVK_SELECT);
  runUntil([&] { return app.loop().idle(); });
  // At the bottom a down key paints the same frame again.
  auto texts = [&] {
    std::vector<std::u16string> all;
    for (const sim::DrawnString& s : app.screen().lastFrame().strings) all.push_back(s.text);
    return all;
  };
  for (;;) {
    auto before = texts();
    press(AVK_DOWN);
    if (texts() == before) break;
  }
  for (auto _ : state) press(AVK_DOWN);
  app.stop();
}
BENCHMARK(BM_PellmoorDownKeyAtBottom)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
