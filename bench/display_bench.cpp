// The display as the applets use it: MeasureTextEx on a long line, the text
// log painted full at its top and at its bottom, an append into a full log,
// Pellmoor's down key at the bottom of a full log, and what a body line of a
// long fetch costs besides the log's terminator searches, all in process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "aee_display.h"
#include "aee_shell.h"
#include "app/app.h"
#include "common.h"
#include "core/heap.h"
#include "core/scan.h"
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

// A page of lines on a server on 127.0.0.1, and the simulator, ready, with
// Pellmoor's host routed to it.
struct PellmoorPage {
  testhttpd::Server server;
  sim::App app;
  explicit PellmoorPage(size_t lines) : server(page(lines)), app(routedTo(server)) {
    std::string why;
    if (!app.ready(&why)) fail(why);
  }
  void start() {
    sim::App::LoadError error;
    if (!app.load(PELLMOOR_MODULE, kAppletClass, &error)) fail(error.message);
    if (!app.start()) fail("Pellmoor declined to start");
  }
  static std::map<std::string, testhttpd::Response> page(size_t lines) {
    std::string text;
    for (size_t n = 0; n < lines; ++n) text += pageLine(n) + "\n";
    return {{"/", testhttpd::Response::http(200, text)}};
  }
  static sim::Config routedTo(const testhttpd::Server& server) {
    sim::Config config;
    config.connectTo.push_back("www.example.com:80:127.0.0.1:" + std::to_string(server.port()));
    return config;
  }
};

// Pellmoor itself, fetching a page of 1,000 lines from a server on 127.0.0.1,
// scrolled to the bottom; each iteration is one down key, delivered from the
// loop, up to the frame it paints.
void BM_PellmoorDownKeyAtBottom(benchmark::State& state) {
  PellmoorPage p(1000);
  p.start();
  sim::App& app = p.app;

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

// Pellmoor fetching a page of 20,000 80-byte lines from a server on 127.0.0.1,
// from select until nothing is left to do (the load, start and stop are not
// timed). Past its first few hundred lines the log is full, and each line's two
// appends each search the whole log for its end: that search is measured on
// its own here and taken out, so "beyond the search" is the work of the line
// itself (the line reader, the heap, the helpers, the loop's hand-back).
void BM_PellmoorFetchPerLine(benchmark::State& state) {
  constexpr size_t kLines = 20000;
  PellmoorPage p(kLines);
  sim::App& app = p.app;
  std::chrono::steady_clock::duration fetching{};
  for (auto _ : state) {
    state.PauseTiming();
    p.start();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    app.post(EVT_KEY, AVK_SELECT, 0);
    do {
      if (std::chrono::steady_clock::now() > deadline) fail("the fetch did not end in 60 s");
      app.loop().runOnce(std::chrono::milliseconds(10));
    } while (!app.loop().idle());
    fetching += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    app.stop();
    state.ResumeTiming();
  }
  // The search as the log's appends make it: the full log, 0x7FFF characters.
  std::vector<uint16_t> full(kLogCapacity, 'x');
  full.back() = 0;
  constexpr int kSearches = 2000;
  const auto s0 = std::chrono::steady_clock::now();
  size_t found = 0;
  for (int i = 0; i < kSearches; ++i) {
    benchmark::DoNotOptimize(full.data());
    found += sim::scanWide(full.data(), SIZE_MAX);
  }
  benchmark::DoNotOptimize(found);
  const double searchNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - s0).count() /
      kSearches;
  const double lineNs = std::chrono::duration<double, std::nano>(fetching).count() /
                        static_cast<double>(state.iterations() * kLines);
  state.counters["ns a line"] = lineNs;
  state.counters["ns a search"] = searchNs;
  state.counters["ns beyond the search"] = lineNs - 2 * searchNs;
}
BENCHMARK(BM_PellmoorFetchPerLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
