// The helpers' terminator searches: each variant against the plain loop, and
// STRLEN, WSTRLEN and WSTRLCAT through the helper table, at several lengths.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/heap.h"
#include "core/scan.h"

namespace {

const AEEHelperFuncs* helpers() { return sim::Heap::instance().helpers(); }

size_t plainWide(const uint16_t* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

std::vector<uint16_t> wideText(size_t length) {
  std::vector<uint16_t> s(length + 1, u'x');
  s[length] = 0;
  return s;
}

void lengths(benchmark::internal::Benchmark* b) {
  for (int64_t n : {16, 256, 4096, 32768, 65536}) b->Arg(n);
}

void BM_WideScanPlainLoop(benchmark::State& state) {
  const std::vector<uint16_t> s = wideText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plainWide(s.data(), SIZE_MAX));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_WideScanPlainLoop)->Apply(lengths);

// Every variant this machine runs, by name.
void BM_WideScan(benchmark::State& state, const sim::ScanKernels* k) {
  const std::vector<uint16_t> s = wideText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(k->wide(s.data(), SIZE_MAX));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

void BM_NarrowScan(benchmark::State& state, const sim::ScanKernels* k) {
  std::string s(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(k->narrow(s.c_str()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

const bool kRegistered = [] {
  for (const sim::ScanKernels* const* k = sim::scanVariants(); *k != nullptr; ++k) {
    benchmark::RegisterBenchmark((std::string("BM_WideScan/") + (*k)->name).c_str(), BM_WideScan,
                                 *k)
        ->Apply(lengths);
    benchmark::RegisterBenchmark((std::string("BM_NarrowScan/") + (*k)->name).c_str(),
                                 BM_NarrowScan, *k)
        ->Apply(lengths);
  }
  return true;
}();

void BM_HelperStrlen(benchmark::State& state) {
  std::string s(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(helpers()->strlen(s.c_str()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HelperStrlen)->Apply(lengths);

void BM_HelperWstrlen(benchmark::State& state) {
  const std::vector<uint16_t> s = wideText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(helpers()->wstrlen(s.data()));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_HelperWstrlen)->Apply(lengths);

// One character appended to a text of the given length in a buffer with room
// to spare, and taken off again: the search for the end is the cost.
void BM_HelperWstrlcat(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  std::vector<uint16_t> dst = wideText(length);
  dst.resize(length + 16, 0);
  const uint16_t one[] = {u'y', 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        helpers()->wstrlcat(dst.data(), one, static_cast<uint32_t>(dst.size())));
    dst[length] = 0;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_HelperWstrlcat)->Apply(lengths);

// What every appended line costs around its scans: a working copy allocated,
// tagged with its source line, and freed.
void BM_HelperMallocTagFree(benchmark::State& state) {
  const AEEHelperFuncs* h = helpers();
  for (auto _ : state) {
    void* block = h->heapTag(h->malloc(162), "shared/common.cpp", 52);
    benchmark::DoNotOptimize(block);
    h->free(block);
  }
}
BENCHMARK(BM_HelperMallocTagFree);

}  // namespace

BENCHMARK_MAIN();
