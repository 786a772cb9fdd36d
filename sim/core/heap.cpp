// The module heap: zero-filled blocks from the C heap, each one listed with its
// size, allocation site and serial so leaks and bad frees can be named.
#include "core/heap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string_view>

namespace sim {

namespace {

struct HeapEntry {
  size_t size;
  const std::string* file;  // interned, nullptr until tagged
  int line;
  uint64_t serial;  // attempt number, as reported to users
  uint64_t order;   // never reset, so live() stays oldest first across reset()
};

// Ordered by address so a pointer into a block can be found: O(log n) for
// every operation; live() is O(n log n) and meant for reports.
struct HeapSite {
  const std::string* file;  // interned, nullptr when not named
  int line;
};

struct HeapState {
  std::map<const char*, HeapEntry> blocks;
  // Every tag names one of a few source files: each name is kept once, copied
  // (the module holding the literal may be unloaded before the report), so a
  // tag costs a lookup and no allocation.
  std::set<std::string, std::less<>> files;
  // Addresses given back, with where, so a second free can say it is one.
  // Forgotten when the C heap hands the address out again, and all at once
  // past kFreedKept entries: a double free that long after says less.
  std::map<const char*, HeapSite> freed;
  // The nodes of the block freed last and of the freed address the C heap
  // handed out again, kept for the next use: a module that allocates and
  // frees per line then costs the C heap one block, not three.
  std::map<const char*, HeapEntry>::node_type spare;
  std::map<const char*, HeapSite>::node_type freedSpare;
  // A module tags the block it just got, with the file it tagged the last one
  // with: both are tried before a search.
  std::map<const char*, HeapEntry>::iterator newest = blocks.end();
  const std::string* lastFile = nullptr;
  std::vector<Heap::BadFree> badFrees;
  std::vector<std::pair<uint64_t, std::function<void(const void*, size_t)>>> onRelease;
  uint64_t nextObserver = 0;
  uint64_t allocations = 0;
  uint64_t failed = 0;
  size_t liveBytes = 0;
  size_t peakBytes = 0;
  uint64_t failAt = 0;
  size_t limit = 0;
  uint64_t order = 0;
};

HeapState& heapState() {
  static HeapState* state = new HeapState;  // never destroyed: modules may free during exit
  return *state;
}

constexpr size_t kFreedKept = 1 << 16;

const std::string* intern(HeapState& s, const char* file) {
  if (s.lastFile != nullptr && file != nullptr && std::strcmp(file, s.lastFile->c_str()) == 0)
    return s.lastFile;
  const std::string_view name = file != nullptr ? file : "";
  auto known = s.files.find(name);
  if (known == s.files.end()) known = s.files.emplace(name).first;
  s.lastFile = &*known;
  return s.lastFile;
}

// Blocks up to this size are cleared here rather than by calloc (see alloc).
constexpr size_t kClearedHere = 4096;

// Out of line, or the compiler folds malloc and this back into calloc.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void clearBlock(void* block, size_t bytes) {
  std::memset(block, 0, bytes);
}

}  // namespace

Heap& Heap::instance() {
  static Heap heap;
  return heap;
}

void* Heap::alloc(uint32_t size) {
  HeapState& s = heapState();
  const uint64_t serial = ++s.allocations;
  const bool injected = s.failAt != 0 && serial == s.failAt;
  const bool overLimit = s.limit != 0 && (size > s.limit || s.liveBytes > s.limit - size);
  void* block = nullptr;
  // A zero-size request still gets a distinct block the module can free.
  if (!injected && !overLimit) {
    const size_t bytes = size == 0 ? 1 : size;
    // glibc's calloc skips the per-thread cache malloc takes from, so a small
    // block is cleared here. A large one keeps calloc, which leaves the fresh
    // pages it maps untouched, so they cost no resident memory until used.
    if (bytes <= kClearedHere) {
      block = std::malloc(bytes);
      if (block != nullptr) clearBlock(block, bytes);
    } else {
      block = std::calloc(1, bytes);
    }
  }
  if (block == nullptr) {
    ++s.failed;
    return nullptr;
  }
  const char* address = static_cast<const char*>(block);
  const HeapEntry entry{size, nullptr, 0, serial, ++s.order};
  if (s.spare) {
    s.spare.key() = address;
    s.spare.mapped() = entry;
    s.newest = s.blocks.insert(std::move(s.spare)).position;
    s.spare = {};
  } else {
    s.newest = s.blocks.emplace(address, entry).first;
  }
  if (auto was = s.freed.find(address); was != s.freed.end()) s.freedSpare = s.freed.extract(was);
  s.liveBytes += size;
  s.peakBytes = std::max(s.peakBytes, s.liveBytes);
  return block;
}

void* Heap::tag(void* block, const char* file, int line) {
  if (block == nullptr) return nullptr;
  HeapState& s = heapState();
  auto it = s.newest != s.blocks.end() && s.newest->first == static_cast<const char*>(block)
                ? s.newest
                : s.blocks.find(static_cast<const char*>(block));
  if (it == s.blocks.end()) {
    std::fprintf(stderr, "heap: tag of %p (%s:%d), a block this heap did not give or has freed\n",
                 block, file != nullptr ? file : "?", line);
    return block;
  }
  it->second.file = intern(s, file);
  it->second.line = line;
  return block;
}

bool Heap::free(void* block, const char* file, int line) {
  if (block == nullptr) return true;
  HeapState& s = heapState();
  const char* address = static_cast<const char*>(block);
  auto it = s.blocks.find(address);
  if (it == s.blocks.end()) {
    // Releasing it anyway would corrupt the C heap; refusing keeps the run going.
    BadFree bad{block, file != nullptr ? file : "", line, std::string(), 0, false};
    if (auto was = s.freed.find(address); was != s.freed.end()) {
      bad.freedBefore = true;
      bad.freedAtFile = was->second.file != nullptr ? *was->second.file : std::string();
      bad.freedAtLine = was->second.line;
    }
    const std::string where =
        bad.file.empty() ? std::string() : " at " + bad.file + ":" + std::to_string(line);
    if (bad.freedBefore) {
      const std::string before = bad.freedAtFile.empty() ? std::string()
                                                         : " at " + bad.freedAtFile + ":" +
                                                               std::to_string(bad.freedAtLine);
      std::fprintf(stderr, "heap: free of %p%s, a block freed already%s\n", block, where.c_str(),
                   before.c_str());
    } else {
      std::fprintf(stderr, "heap: free of %p%s, a block this heap did not give\n", block,
                   where.c_str());
    }
    s.badFrees.push_back(std::move(bad));
    return false;
  }
  const size_t size = it->second.size;
  for (auto it = s.onRelease.rbegin(); it != s.onRelease.rend(); ++it)
    it->second(block, std::max<size_t>(size, 1));
  // The observer may not touch the heap, but look the block up again all the same.
  it = s.blocks.find(address);
  if (it == s.blocks.end()) return true;
  s.liveBytes -= it->second.size;
  if (it == s.newest) s.newest = s.blocks.end();
  s.spare = s.blocks.extract(it);
  if (s.freed.size() >= kFreedKept) s.freed.clear();
  const HeapSite site{file != nullptr ? intern(s, file) : nullptr, line};
  auto at = s.freed.lower_bound(address);
  if (at != s.freed.end() && at->first == address) {
    at->second = site;
  } else if (s.freedSpare) {
    s.freedSpare.key() = address;
    s.freedSpare.mapped() = site;
    s.freed.insert(at, std::move(s.freedSpare));
    s.freedSpare = {};
  } else {
    s.freed.emplace_hint(at, address, site);
  }
  std::free(block);
  return true;
}

uint64_t Heap::onRelease(std::function<void(const void* block, size_t size)> observer) {
  HeapState& s = heapState();
  s.onRelease.emplace_back(++s.nextObserver, std::move(observer));
  return s.nextObserver;
}

void Heap::noRelease(uint64_t id) {
  std::erase_if(heapState().onRelease, [id](const auto& o) { return o.first == id; });
}

std::vector<Heap::BadFree> Heap::badFrees() const { return heapState().badFrees; }

Heap::Stats Heap::stats() const {
  const HeapState& s = heapState();
  return Stats{s.allocations, s.failed, s.blocks.size(), s.liveBytes, s.peakBytes, s.limit};
}

std::vector<Heap::Block> Heap::live() const {
  const HeapState& s = heapState();
  std::vector<std::pair<uint64_t, Block>> sorted;
  sorted.reserve(s.blocks.size());
  for (const auto& [address, e] : s.blocks)
    sorted.push_back({e.order, Block{address, e.size, e.file != nullptr ? *e.file : std::string(),
                                     e.line, e.serial}});
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Block> out;
  out.reserve(sorted.size());
  for (auto& [order, b] : sorted) out.push_back(std::move(b));
  return out;
}

bool Heap::room(const void* p, size_t* bytes) const {
  const HeapState& s = heapState();
  const char* c = static_cast<const char*>(p);
  auto it = s.blocks.upper_bound(c);
  if (p == nullptr || it == s.blocks.begin()) return false;
  --it;
  // A zero-size block still owns the one byte it was given.
  const size_t capacity = std::max<size_t>(it->second.size, 1);
  if (!std::less<const char*>()(c, it->first + capacity)) return false;
  if (bytes != nullptr) *bytes = static_cast<size_t>(it->first + capacity - c);
  return true;
}

void Heap::failAt(uint64_t n) { heapState().failAt = n; }

void Heap::limit(size_t bytes) { heapState().limit = bytes; }

void Heap::restartPeak() {
  HeapState& s = heapState();
  s.peakBytes = s.liveBytes;
}

void Heap::reset() {
  HeapState& s = heapState();
  if (!s.blocks.empty())
    std::fprintf(stderr, "heap: reset with %zu blocks still live; they stay listed\n",
                 s.blocks.size());
  s.allocations = 0;
  s.failed = 0;
  s.peakBytes = s.liveBytes;
  s.failAt = 0;
  s.limit = 0;
  s.badFrees.clear();
}

}  // namespace sim
