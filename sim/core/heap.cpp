// The module heap: zero-filled blocks from an arena of their own, each one
// listed with its size, allocation site and serial so leaks and bad frees can
// be named, and each followed by guard bytes that show an overrun.
#include "core/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "core/faults.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(p, n) __asan_poison_memory_region((p), (n))
#define HEAP_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(p, n) __asan_poison_memory_region((p), (n))
#define HEAP_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#endif
#endif
#ifndef HEAP_POISON
#define HEAP_POISON(p, n) ((void)(p), (void)(n))
#define HEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace sim {

namespace {

struct HeapEntry {
  size_t size;
  const std::string* file;  // interned, nullptr until tagged
  int line;
  uint64_t serial;  // attempt number, as reported to users
  uint64_t order;   // never reset, so live() stays oldest first across reset()
  size_t capacity;  // the arena's room for it, guard included
  bool overrunSaid;
};

// The module's blocks come from an arena apart from the C heap the simulator
// uses, and the arena keeps nothing of its own inside it: a module writing
// past a block or into a freed one spoils only module memory, never the
// simulator's objects or the C heap's bookkeeping. Blocks are carved from
// slabs, one size class per slab, each slab followed by an inaccessible page;
// a large block is a mapping of its own.
//
// After each block come guard bytes (at least kGuard, more where the size
// class leaves room, at most kGuardFilled of them), and a freed block is
// filled and held back (the quarantine, bounded by kQuarantineBytes and
// kQuarantineBlocks) before its room is used again. Both are checked when the
// block is freed, when it leaves the quarantine and at unload. The cost: kGuard
// bytes a block and the rounding up to its size class (at most a quarter of
// the block past 128 bytes), the quarantine's few MiB, and slabs that, once
// mapped, stay for the next blocks of their size.
constexpr size_t kGuard = 16;
constexpr size_t kGuardFilled = 256;
constexpr unsigned char kGuardByte = 0xFD;
constexpr unsigned char kFreedByte = 0xDF;
constexpr size_t kFreedFilled = 64 * 1024;  // of a larger freed block only its start is watched
constexpr size_t kQuarantineBytes = 4 * 1024 * 1024;
constexpr size_t kQuarantineBlocks = 16384;
constexpr size_t kLargestClass = 256 * 1024;
constexpr size_t kSlabBytes = 1024 * 1024;
constexpr size_t kPrefetchBytes = 512;

size_t pageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// 16-byte steps to 128, then four classes to each doubling.
size_t sizeClass(size_t n) {
  if (n <= 128) return roundUp(n, 16);
  const int k = std::bit_width(n - 1) - 1;  // 2^k < n <= 2^(k+1)
  return roundUp(n, size_t{1} << (k - 2));
}

// The index of a class size (as sizeClass gives it): 0 to 7 for 16 to 128,
// then four a doubling, to kClasses - 1 for kLargestClass.
size_t classIndex(size_t c) {
  if (c <= 128) return c / 16 - 1;
  const int k = std::bit_width(c - 1) - 1;  // 2^k < c <= 2^(k+1), c a multiple of 2^(k-2)
  return 8 + static_cast<size_t>(k - 7) * 4 + (c >> (k - 2)) - 5;
}
constexpr size_t kClasses = 52;  // classIndex(kLargestClass) + 1

struct SizeClass {
  std::vector<char*> free;
  char* next = nullptr;  // the unused rest of the newest slab
  char* end = nullptr;
  char* slab = nullptr;       // the newest slab
  char* populated = nullptr;  // its pages are mapped in up to here
};

struct Quarantined {
  char* address;
  size_t size;
  size_t capacity;
  const std::string* file;  // where it was allocated
  int line;
  const std::string* freedFile;
  int freedLine;
};

// Ordered by address so a pointer into a block can be found: O(log n) for
// every operation; live() is O(n log n) and meant for reports.
struct HeapSite {
  const std::string* file;  // interned, nullptr when not named
  int line;
};

struct FreedEntry {
  const char* address;  // nullptr: none
  HeapSite site;
};
constexpr size_t kFreedSlots = 1 << 16;

// Blocks carved one after another from a slab pick entries one after another;
// the higher bits keep slabs a mebibyte apart from picking the same ones.
size_t freedSlot(const char* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  return ((a >> 4) ^ (a >> 20)) & (kFreedSlots - 1);
}

struct HeapState {
  std::map<const char*, HeapEntry> blocks;
  // Every tag names one of a few source files: each name is kept once, copied
  // (the module holding the literal may be unloaded before the report), so a
  // tag costs a lookup and no allocation.
  std::set<std::string, std::less<>> files;
  // Addresses given back, with where, so a second free can say it is one:
  // a block still in the quarantine says it there; one that has left it, in
  // the entry its address picks (freedSlot), written as it leaves, which a
  // later one picking the same entry takes over, so a double free long after
  // may say less. Asked only for an address that is no live block, so an entry
  // stays when its address is handed out again (its next free overwrites it).
  // Zero-filled pages, in memory only where freed addresses fall: a run whose
  // blocks all fit the quarantine touches none of them.
  FreedEntry* freed = nullptr;
  // What check() emptied from the quarantine, in the order freed: written to
  // the table before anything after it, so the run's end costs no pages.
  std::deque<Quarantined> unrecorded;
  // The node of the block freed last, kept for the next block: a module that
  // allocates and frees per line then costs the C heap nothing for its list.
  std::map<const char*, HeapEntry>::node_type spare;
  // A module tags the block it just got, with the file it tagged the last one
  // with: both are tried before a search.
  std::map<const char*, HeapEntry>::iterator newest = blocks.end();
  // Counts the blocks given and freed: a block found before a call that
  // gives or frees none is where it was.
  uint64_t changes = 0;
  const std::string* lastFile = nullptr;
  // The name as the module passed it when lastFile was found for it: the same
  // pointer again is the same name while the module that holds it is loaded
  // (forgotten at check(), which comes before each unload).
  const char* lastFileAsPassed = nullptr;
  std::vector<Heap::BadFree> badFrees;
  std::vector<std::pair<uint64_t, std::function<void(const void*, size_t)>>> onRelease;
  uint64_t nextObserver = 0;
  uint64_t allocations = 0;
  uint64_t failed = 0;
  size_t liveBytes = 0;
  size_t objectBytes = 0;  // held by platform objects for the module
  size_t peakBytes = 0;
  uint64_t failAt = 0;
  size_t limit = 0;
  uint64_t order = 0;
  std::array<SizeClass, kClasses> classes;  // by classIndex
  std::deque<Quarantined> quarantine;
  size_t quarantineBytes = 0;
};

HeapState& heapState() {
  static HeapState* state = new HeapState;  // never destroyed: modules may free during exit
  return *state;
}

const std::string* intern(HeapState& s, const char* file) {
  if (file != nullptr && file == s.lastFileAsPassed) return s.lastFile;
  s.lastFileAsPassed = file;
  if (s.lastFile != nullptr && file != nullptr && std::strcmp(file, s.lastFile->c_str()) == 0)
    return s.lastFile;
  const std::string_view name = file != nullptr ? file : "";
  auto known = s.files.find(name);
  if (known == s.files.end()) known = s.files.emplace(name).first;
  s.lastFile = &*known;
  return s.lastFile;
}

void clearBlock(void* block, size_t bytes) { std::memset(block, 0, bytes); }

// An anonymous mapping of bytes followed by an inaccessible page (an overrun
// that long stops there rather than in whatever is mapped next).
char* mapWithGuardPage(size_t bytes) {
  void* p = ::mmap(nullptr, bytes + pageSize(), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* c = static_cast<char*>(p);
  ::mprotect(c + bytes, pageSize(), PROT_NONE);
  return c;
}

size_t guardLength(size_t size, size_t capacity) {
  return std::min(capacity - std::max<size_t>(size, 1), kGuardFilled);
}

void fillGuard(char* block, size_t size, size_t capacity) {
  const size_t used = std::max<size_t>(size, 1);
  const size_t n = guardLength(size, capacity);
  std::memset(block + used, kGuardByte, n);
  HEAP_POISON(block + used, n);
}

// Whether n bytes at p are all the byte of filled, a block of kFilledRun
// bytes of it: compared a run at a time.
constexpr size_t kFilledRun = 4096;
bool allOf(const char* p, size_t n, const std::array<unsigned char, kFilledRun>& filled) {
  for (size_t at = 0; at < n; at += kFilledRun)
    if (std::memcmp(p + at, filled.data(), std::min(n - at, kFilledRun)) != 0) return false;
  return true;
}
constexpr std::array<unsigned char, kFilledRun> filledWith(unsigned char byte) {
  std::array<unsigned char, kFilledRun> a{};
  a.fill(byte);
  return a;
}
constexpr std::array<unsigned char, kFilledRun> kGuardRun = filledWith(kGuardByte);
constexpr std::array<unsigned char, kFilledRun> kFreedRun = filledWith(kFreedByte);

bool guardIntact(const char* block, size_t size, size_t capacity) {
  const char* g = block + std::max<size_t>(size, 1);
  const size_t n = guardLength(size, capacity);
  HEAP_UNPOISON(g, n);
  const bool intact = allOf(g, n, kGuardRun);
  HEAP_POISON(g, n);
  return intact;
}

// A slab's pages mapped in ahead of its blocks, as many as its blocks have
// used so far and at most kPopulateBytes: one system call for them, where
// touching each would fault it in alone (microseconds a page in a virtual
// machine), and a size class used little maps in little. Where the kernel
// cannot, the pages fault in as they are touched (the web form's memory is
// all there already).
void populateTo(SizeClass& cls, const char* upTo) {
#ifdef MADV_POPULATE_WRITE
  constexpr size_t kPopulateBytes = 64 * 1024;
  if (upTo <= cls.populated) return;
  const size_t ahead =
      std::clamp(static_cast<size_t>(cls.populated - cls.slab), pageSize(), kPopulateBytes);
  const size_t bytes = std::min(roundUp(static_cast<size_t>(upTo - cls.populated), ahead),
                                static_cast<size_t>(cls.end - cls.populated));
  ::madvise(cls.populated, roundUp(bytes, pageSize()), MADV_POPULATE_WRITE);
  cls.populated += bytes;
#else
  (void)cls;
  (void)upTo;
#endif
}

// A zero-filled block of at least bytes; *capacity is the room it has.
char* arenaTake(HeapState& s, size_t size, size_t* capacity) {
  const size_t want = std::max<size_t>(size, 1) + kGuard;
  if (want > kLargestClass) {
    const size_t bytes = roundUp(want, pageSize());
    char* block = mapWithGuardPage(bytes);  // fresh pages read as zero and cost nothing until used
    if (block == nullptr) return nullptr;
    *capacity = bytes;
    fillGuard(block, size, bytes);
    return block;
  }
  const size_t c = sizeClass(want);
  SizeClass& cls = s.classes[classIndex(c)];
  char* block = nullptr;
  if (!cls.free.empty()) {
    block = cls.free.back();
    cls.free.pop_back();
    HEAP_UNPOISON(block, c);
    clearBlock(block, std::max<size_t>(size, 1));
  } else {
    if (cls.next == nullptr || static_cast<size_t>(cls.end - cls.next) < c) {
      const size_t bytes = roundUp(std::max(kSlabBytes, 8 * c), pageSize());
      char* slab = mapWithGuardPage(bytes);
      if (slab == nullptr) return nullptr;
      cls.next = slab;
      cls.end = slab + bytes / c * c;
      cls.slab = slab;
      cls.populated = slab;
    }
    block = cls.next;  // never used: still zero
    cls.next += c;
    populateTo(cls, cls.next);
  }
  *capacity = c;
  fillGuard(block, size, c);
  return block;
}

void arenaGive(HeapState& s, char* block, size_t capacity) {
  if (capacity > kLargestClass) {
    // Its guard bytes' poison would outlive the mapping and spoil the next one
    // made at the same address.
    HEAP_UNPOISON(block, capacity);
    ::munmap(block, capacity + pageSize());
    return;
  }
  HEAP_POISON(block, capacity);
  s.classes[classIndex(capacity)].free.push_back(block);
}

std::string siteText(const std::string* file, int line) {
  return file != nullptr && !file->empty() ? *file + ":" + std::to_string(line)
                                           : std::string("an untagged site");
}

// Whether the freed block is as the quarantine filled it.
bool freedIntact(const Quarantined& q) {
  const size_t used = std::max<size_t>(q.size, 1);
  const size_t fill = std::min(used, kFreedFilled);
  HEAP_UNPOISON(q.address, q.capacity);
  return allOf(q.address, fill, kFreedRun) && guardIntact(q.address, q.size, q.capacity);
}

void record(HeapState& s, const Quarantined& q) {
  if (s.freed == nullptr)
    s.freed = static_cast<FreedEntry*>(std::calloc(kFreedSlots, sizeof(FreedEntry)));
  if (s.freed != nullptr)
    s.freed[freedSlot(q.address)] = {q.address, HeapSite{q.freedFile, q.freedLine}};
}

void recordUnrecorded(HeapState& s) {
  for (const Quarantined& q : s.unrecorded) record(s, q);
  s.unrecorded.clear();
}

// The block leaves the quarantine: checked, and its room used again; its
// free recorded in the table unless the caller keeps it for later.
void release(HeapState& s, const Quarantined& q, bool recordNow = true) {
  if (!freedIntact(q))
    ModuleFaults::note("heap: written after free: a block of " + std::to_string(q.size) +
                       " bytes allocated at " + siteText(q.file, q.line) + ", freed at " +
                       siteText(q.freedFile, q.freedLine));
  if (recordNow) {
    if (!s.unrecorded.empty()) recordUnrecorded(s);
    record(s, q);
  }
  arenaGive(s, q.address, q.capacity);
}

// Where address was last freed, if the heap still knows: the quarantine
// holds the newest frees (an address is there at most once: it is handed out
// again only after leaving it), then those check() left unrecorded, then the
// table, each newest first.
bool freedSite(const HeapState& s, const char* address, HeapSite* site) {
  for (const auto* list : {&s.quarantine, &s.unrecorded}) {
    for (auto q = list->rbegin(); q != list->rend(); ++q) {
      if (q->address != address) continue;
      *site = HeapSite{q->freedFile, q->freedLine};
      return true;
    }
  }
  if (s.freed == nullptr || s.freed[freedSlot(address)].address != address) return false;
  *site = s.freed[freedSlot(address)].site;
  return true;
}

void quarantine(HeapState& s, Quarantined q) {
  const size_t fill = std::min(std::max<size_t>(q.size, 1), kFreedFilled);
  std::memset(q.address, kFreedByte, fill);
  HEAP_POISON(q.address, std::max<size_t>(q.size, 1));
  s.quarantineBytes += q.capacity;
  s.quarantine.push_back(q);
  while (!s.quarantine.empty() &&
         (s.quarantineBytes > kQuarantineBytes || s.quarantine.size() > kQuarantineBlocks)) {
    const Quarantined oldest = s.quarantine.front();
    s.quarantine.pop_front();
    s.quarantineBytes -= oldest.capacity;
    release(s, oldest);
  }
  // The next to leave was freed thousands of frees ago, long gone from the
  // near caches: its first bytes and guard, which its release compares, are
  // asked for now rather than waited for then.
  if (s.quarantine.size() == kQuarantineBlocks || s.quarantineBytes > kQuarantineBytes / 2) {
    const Quarantined& next = s.quarantine.front();
    const size_t span = std::min(next.capacity, kPrefetchBytes);
    for (size_t at = 0; at < span; at += 64) __builtin_prefetch(next.address + at);
  }
}

void sayOverrun(HeapEntry& e) {
  if (e.overrunSaid) return;
  e.overrunSaid = true;
  ModuleFaults::note("heap: written past the end of a block allocated at " +
                     siteText(e.file, e.line) + " (" + std::to_string(e.size) +
                     " bytes, allocation " + std::to_string(e.serial) + ")");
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
  const size_t held = s.liveBytes + s.objectBytes;
  const bool overLimit = s.limit != 0 && (size > s.limit || held > s.limit - size);
  char* block = nullptr;
  size_t capacity = 0;
  // A zero-size request still gets a distinct block the module can free.
  if (!injected && !overLimit) block = arenaTake(s, size, &capacity);
  if (block == nullptr) {
    ++s.failed;
    return nullptr;
  }
  const char* address = block;
  const uint64_t order = ++s.order;
  ++s.changes;
  if (s.spare) {
    // Written in place, field by field: an entry built beside it and copied
    // in whole is read back before its parts have been stored.
    s.spare.key() = address;
    HeapEntry& e = s.spare.mapped();
    e.size = size;
    e.file = nullptr;
    e.line = 0;
    e.serial = serial;
    e.order = order;
    e.capacity = capacity;
    e.overrunSaid = false;
    s.newest = s.blocks.insert(std::move(s.spare)).position;
    s.spare = {};
  } else {
    s.newest =
        s.blocks.emplace(address, HeapEntry{size, nullptr, 0, serial, order, capacity, false})
            .first;
  }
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
  // A module that allocates and frees per line frees the block it got last.
  auto it =
      s.newest != s.blocks.end() && s.newest->first == address ? s.newest : s.blocks.find(address);
  if (it == s.blocks.end()) {
    // Releasing it anyway would corrupt the C heap; refusing keeps the run going.
    BadFree bad{block, file != nullptr ? file : "", line, std::string(), 0, false};
    if (HeapSite was{}; freedSite(s, address, &was)) {
      bad.freedBefore = true;
      bad.freedAtFile = was.file != nullptr ? *was.file : std::string();
      bad.freedAtLine = was.line;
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
  const uint64_t changes = s.changes;
  for (auto it = s.onRelease.rbegin(); it != s.onRelease.rend(); ++it)
    it->second(block, std::max<size_t>(size, 1));
  // The observer may not touch the heap, but look the block up again if one did.
  if (s.changes != changes) {
    it = s.blocks.find(address);
    if (it == s.blocks.end()) return true;
  }
  if (!guardIntact(it->first, it->second.size, it->second.capacity)) sayOverrun(it->second);
  const std::string* freedFile = file != nullptr ? intern(s, file) : nullptr;
  const Quarantined held{const_cast<char*>(it->first),
                         it->second.size,
                         it->second.capacity,
                         it->second.file,
                         it->second.line,
                         freedFile,
                         line};
  s.liveBytes -= it->second.size;
  if (it == s.newest) s.newest = s.blocks.end();
  ++s.changes;
  s.spare = s.blocks.extract(it);
  quarantine(s, held);
  return true;
}

void Heap::check() {
  HeapState& s = heapState();
  s.lastFileAsPassed = nullptr;  // the module may go next, and its names with it
  for (auto& [address, e] : s.blocks)
    if (!guardIntact(address, e.size, e.capacity)) sayOverrun(e);
  if (s.quarantine.empty()) return;
  recordUnrecorded(s);
  for (const Quarantined& q : s.quarantine) release(s, q, false);
  s.quarantineBytes = 0;
  s.unrecorded.swap(s.quarantine);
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

bool Heap::chargeObject(size_t bytes) {
  HeapState& s = heapState();
  const size_t held = s.liveBytes + s.objectBytes;
  if (s.limit != 0 && (bytes > s.limit || held > s.limit - bytes)) return false;
  s.objectBytes += bytes;
  return true;
}

void Heap::releaseObject(size_t bytes) {
  HeapState& s = heapState();
  s.objectBytes -= std::min(bytes, s.objectBytes);
}

size_t Heap::objectBytes() const { return heapState().objectBytes; }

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
