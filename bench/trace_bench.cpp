// One traced platform call as a body line costs it (a WSTRLCAT of an 80-
// character line: the call's name, a pointer, a wide text, a number and a
// pointer result), formatted and written to /dev/null so that only the
// trace's own work is measured; the same call with the trace off; and with
// the window's event pane shown (a tap) and hidden.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/trace.h"

namespace {

const AECHAR* line80() {
  static AECHAR text[81];
  static const char kLine[] =
      "line 1234 fghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw";
  for (int i = 0; i < 80; ++i) text[i] = static_cast<AECHAR>(kLine[i]);
  return text;
}

[[gnu::noinline]] void oneCall(const AECHAR* text, void* dst) {
  sim::TraceCall t("helpers", "WSTRLCAT");
  t.argPtr("dst", dst).argWide("src", text).arg("size", 32768);
  t.resultPtr(dst);
}

void BM_TracedCall(benchmark::State& state) {
  std::string why;
  if (!sim::Trace::open("/dev/null", &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const AECHAR* text = line80();
  int dst = 0;
  for (auto _ : state) oneCall(text, &dst);
  sim::Trace::close();
}
BENCHMARK(BM_TracedCall);

void BM_UntracedCall(benchmark::State& state) {
  sim::Trace::close();
  const AECHAR* text = line80();
  int dst = 0;
  for (auto _ : state) oneCall(text, &dst);
}
BENCHMARK(BM_UntracedCall);

// The window's event pane reads the trace through a tap while it is shown;
// hidden, it takes the tap away again, and a call costs what it does untraced.
void countLine(void* n, std::string_view) { ++*static_cast<size_t*>(n); }

void BM_CallWithTheEventPaneShown(benchmark::State& state) {
  sim::Trace::close();
  size_t lines = 0;
  sim::Trace::tap(countLine, &lines);
  const AECHAR* text = line80();
  int dst = 0;
  for (auto _ : state) oneCall(text, &dst);
  sim::Trace::tap(nullptr, nullptr);
  if (lines == 0) state.SkipWithError("the tap took no line");
}
BENCHMARK(BM_CallWithTheEventPaneShown);

void BM_CallWithTheEventPaneHidden(benchmark::State& state) {
  sim::Trace::close();
  size_t lines = 0;
  sim::Trace::tap(countLine, &lines);
  sim::Trace::tap(nullptr, nullptr);  // hidden
  const AECHAR* text = line80();
  int dst = 0;
  for (auto _ : state) oneCall(text, &dst);
  if (lines != 0) state.SkipWithError("a hidden pane took lines");
}
BENCHMARK(BM_CallWithTheEventPaneHidden);

}  // namespace

BENCHMARK_MAIN();
