// One traced platform call as a body line costs it (a WSTRLCAT of an 80-
// character line: the call's name, a pointer, a wide text, a number and a
// pointer result), formatted and written to /dev/null so that only the
// trace's own work is measured; and the same call with the trace off.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace

BENCHMARK_MAIN();
