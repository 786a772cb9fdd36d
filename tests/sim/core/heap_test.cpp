// The module heap: zero fill, tags, counts, fault injection and bad frees, as
// modules reach it through the helper table.
#include "core/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/faults.h"

namespace sim {
namespace {

// Exercises the process-wide heap through the same helper table modules call, so the checks see
// what a module would see, and reads the heap object directly for counts, live blocks, bad frees
// and block bounds. The fixture demands that nothing is live before each test and resets the heap
// on both sides of it, because the tests share one instance and its serials, limits and injected
// failures. Tests that need the place of a free call the heap's own free with a file and line.
// Overruns and writes after free arrive as text in the shared ModuleFaults list, which those tests
// empty first.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before the reset, while the count still shows what earlier tests left behind. A
    // failed ASSERT here also keeps the test body from running.
    ASSERT_EQ(heap.stats().liveBlocks, 0u) << "an earlier test leaked";
    heap.reset();
  }
  // Drops a limit or an injected failure the test set, which would otherwise make allocations of
  // the next test fail.
  void TearDown() override { heap.reset(); }

  Heap& heap = Heap::instance();
  const AEEHelperFuncs* h = Heap::instance().helpers();
};

TEST_F(HeapTest, BlocksAreZeroFilledEvenWhenTheMemoryWasUsedBefore) {
  for (int round = 0; round < 3; ++round) {
    auto* p = static_cast<unsigned char*>(h->malloc(256));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i], 0) << "byte " << i << " round " << round;
    // Leaves the block dirty, so that a later round given the same memory would read 0xAA unless
    // the heap clears it.
    std::memset(p, 0xAA, 256);
    h->free(p);
  }
}

TEST_F(HeapTest, ZeroSizeGivesADistinctFreeableBlock) {
  void* a = h->malloc(0);
  void* b = h->malloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // An empty block counts as live although it adds no bytes, so forgetting to free one still shows
  // as a leak.
  EXPECT_EQ(heap.stats().liveBlocks, 2u);
  EXPECT_EQ(heap.stats().liveBytes, 0u);
  h->free(a);
  h->free(b);
  EXPECT_EQ(heap.stats().liveBlocks, 0u);
}

TEST_F(HeapTest, TagRecordsFileAndLineAndLiveListsOldestFirst) {
  void* a = h->heapTag(h->malloc(10), "quillet/a.c", 11);
  void* b = h->heapTag(h->malloc(20), "quillet/b.c", 22);
  void* c = h->malloc(30);  // never tagged
  h->free(b);
  std::vector<Heap::Block> live = heap.live();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].address, a);
  EXPECT_EQ(live[0].size, 10u);
  EXPECT_EQ(live[0].file, "quillet/a.c");
  EXPECT_EQ(live[0].line, 11);
  EXPECT_EQ(live[0].serial, 1u);
  EXPECT_EQ(live[1].address, c);
  EXPECT_EQ(live[1].file, "");
  // Serials number the allocations, not the live blocks: b took 2 and is gone, so c keeps 3.
  EXPECT_EQ(live[1].serial, 3u);
  // A null passes through the tag unchanged, so a failed malloc nested in heapTag still reads as
  // null to its caller.
  EXPECT_EQ(h->heapTag(nullptr, "x.c", 1), nullptr);
  h->free(a);
  h->free(c);
}

TEST_F(HeapTest, CountsAttemptsLiveBytesAndPeak) {
  void* a = h->malloc(100);
  void* b = h->malloc(200);
  h->free(a);
  void* c = h->malloc(50);
  Heap::Stats s = heap.stats();
  EXPECT_EQ(s.allocations, 3u);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(s.liveBlocks, 2u);
  EXPECT_EQ(s.liveBytes, 250u);
  // The peak is 100 + 200 = 300. Freeing a leaves 200 and c brings it to 250, which does not lower
  // the peak.
  EXPECT_EQ(s.peakBytes, 300u);
  h->free(b);
  h->free(c);
  EXPECT_EQ(heap.stats().liveBytes, 0u);
  EXPECT_EQ(heap.stats().peakBytes, 300u);
}

TEST_F(HeapTest, TheNthAllocationFailsAndOnlyThatOne) {
  for (uint64_t n : {1u, 2u, 4u}) {
    heap.reset();
    // The count starts at the reset just above: with n = 2 the second of the five calls gives null
    // and the third succeeds again.
    heap.failAt(n);
    std::vector<void*> got;
    for (int i = 1; i <= 5; ++i) got.push_back(h->malloc(8));
    for (int i = 1; i <= 5; ++i)
      EXPECT_EQ(got[i - 1] == nullptr, static_cast<uint64_t>(i) == n) << "n=" << n << " i=" << i;
    EXPECT_EQ(heap.stats().allocations, 5u);
    EXPECT_EQ(heap.stats().failed, 1u);
    EXPECT_EQ(heap.stats().liveBlocks, 4u);
    // One of the five entries is null, which free accepts.
    for (void* p : got) h->free(p);
  }
}

TEST_F(HeapTest, AllocationsBeyondTheLimitFail) {
  heap.limit(100);
  void* a = h->malloc(60);
  EXPECT_NE(a, nullptr);
  // 60 + 50 = 110 is over the limit of 100. The refused request takes up no room, so the 40 after
  // it still fits.
  EXPECT_EQ(h->malloc(50), nullptr);
  void* b = h->malloc(40);  // exactly at the limit
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(h->malloc(1), nullptr);
  // The largest 32-bit size: added to the 100 live bytes in 32 bits it would wrap round to 99 and
  // seem to fit.
  EXPECT_EQ(h->malloc(0xFFFFFFFFu), nullptr);
  h->free(a);
  void* c = h->malloc(50);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(heap.stats().failed, 3u);
  // Refused calls count as attempts too: three succeeded (60, 40, 50) and three failed (50, 1,
  // 0xFFFFFFFF).
  EXPECT_EQ(heap.stats().allocations, 6u);
  h->free(b);
  h->free(c);
}

TEST_F(HeapTest, FreeOfNullDoesNothing) {
  ::testing::internal::CaptureStderr();
  h->free(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(heap.stats().liveBlocks, 0u);
}

TEST_F(HeapTest, ForeignAndDoubleFreesAreReportedAndChangeNothing) {
  void* keep = h->malloc(16);
  void* gone = h->malloc(16);
  h->free(gone);
  int onStack = 0;
  char* inside = static_cast<char*>(keep) + 4;
  // Three kinds of bad pointer: one the heap never gave, one already freed, and one four bytes
  // into a live block.
  for (void* bad : {static_cast<void*>(&onStack), gone, static_cast<void*>(inside)}) {
    ::testing::internal::CaptureStderr();
    h->free(bad);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("free of"), std::string::npos) << err;
  }
  Heap::Stats s = heap.stats();
  EXPECT_EQ(s.liveBlocks, 1u);
  EXPECT_EQ(s.liveBytes, 16u);
  // The surviving block is still whole and still ours to free.
  std::memset(keep, 1, 16);
  h->free(keep);
  EXPECT_EQ(heap.stats().liveBlocks, 0u);
}

// A release observer that uses the heap itself: the block being freed is
// freed once, whatever the observer gave or freed meanwhile.
TEST_F(HeapTest, AReleaseObserverThatUsesTheHeapLeavesEachBlockFreedOnce) {
  struct Case {
    const char* what;
    bool freesTheBlock;
    bool givesAnother;
  };
  for (const Case& c :
       {Case{"frees the block", true, false}, Case{"gives and frees another", false, true},
        Case{"does both", true, true}}) {
    SCOPED_TRACE(c.what);
    void* block = h->heapTag(h->malloc(24), "quillet/observed.c", 5);
    ASSERT_NE(block, nullptr);
    void* other = nullptr;
    bool inside = false;
    const size_t badBefore = heap.badFrees().size();
    // The observer frees blocks itself, so it may be entered again; the inside flag and the
    // address test limit its work to the first release of this block.
    const uint64_t id = heap.onRelease([&](const void* released, size_t) {
      if (inside || released != block) return;
      inside = true;
      if (c.givesAnother) other = h->malloc(40);
      if (c.freesTheBlock) EXPECT_TRUE(heap.free(block, "quillet/observed.c", 7));
      if (other != nullptr) heap.free(other, "quillet/observed.c", 8);
      inside = false;
    });
    // Succeeds even when the observer has freed the block already, and the nested free is not
    // recorded as a bad one.
    EXPECT_TRUE(heap.free(block, "quillet/observed.c", 9));
    // The observer captures locals of this round by reference, so it must be gone before they go
    // out of scope.
    heap.noRelease(id);
    EXPECT_EQ(heap.stats().liveBlocks, 0u);
    EXPECT_EQ(heap.stats().liveBytes, 0u);
    EXPECT_EQ(heap.badFrees().size(), badBefore);
    // Freed exactly once: a further free is the double free it is.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(heap.free(block, "quillet/observed.c", 10));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("a block freed already"), std::string::npos) << err;
    ASSERT_EQ(heap.badFrees().size(), badBefore + 1);
    EXPECT_TRUE(heap.badFrees().back().freedBefore);
  }
}

// A second free says where the first one was, wherever the heap holds it: in
// the quarantine, emptied from it by check(), or passed on from it to the
// table of freed addresses by the frees after it.
TEST_F(HeapTest, ADoubleFreeSaysWhereTheBlockWasFreedBefore) {
  enum class After { kNothing, kCheck, kQuarantinePassed };
  for (After after : {After::kNothing, After::kCheck, After::kQuarantinePassed}) {
    SCOPED_TRACE(static_cast<int>(after));
    ModuleFaults::clear();
    heap.reset();
    void* p = h->heapTag(h->malloc(24), "mod.c", 3);
    heap.free(p, "mod.c", 5);
    if (after == After::kCheck) heap.check();
    if (after == After::kQuarantinePassed) {
      // Blocks of their own mapping, past the quarantine's bytes in all.
      for (int i = 0; i < 20; ++i) heap.free(h->malloc(300 * 1024), "mod.c", 7);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(heap.free(p, "mod.c", 9));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("a block freed already at mod.c:5"), std::string::npos) << err;
    const std::vector<Heap::BadFree> bad = heap.badFrees();
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_TRUE(bad[0].freedBefore);
    EXPECT_EQ(bad[0].freedAtFile, "mod.c");
    EXPECT_EQ(bad[0].freedAtLine, 5);
  }
  heap.check();
}

TEST_F(HeapTest, RoomMeasuresFromAPointerToItsBlocksEnd) {
  auto* p = static_cast<char*>(h->malloc(10));
  size_t room = 0;
  EXPECT_TRUE(heap.room(p, &room));
  EXPECT_EQ(room, 10u);
  EXPECT_TRUE(heap.room(p + 9, &room));
  EXPECT_EQ(room, 1u);
  // The address just past the end belongs to no block, so it is refused rather than given a room
  // of 0.
  EXPECT_FALSE(heap.room(p + 10, &room));
  int local = 0;
  EXPECT_FALSE(heap.room(&local, &room));
  EXPECT_FALSE(heap.room(nullptr, &room));
  h->free(p);
  EXPECT_FALSE(heap.room(p, &room));
}

// The module writes where it likes; this stands in for its uninstrumented code.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
void moduleWrites(void* at, size_t from, size_t to) {
  // Volatile keeps the compiler from dropping or merging the writes. The range is half open: from
  // 8 to 9 is a single byte.
  volatile unsigned char* c = static_cast<unsigned char*>(at);
  for (size_t i = from; i < to; ++i) c[i] = 0x5A;
}

// Takes the messages and empties the list, so each call returns just those added since the last
// one.
std::vector<std::string> faultsSaid() {
  std::vector<std::string> all = ModuleFaults::all();
  ModuleFaults::clear();
  return all;
}

TEST_F(HeapTest, AWritePastABlockIsSaidOnceAtFreeOrCheckNamingItsSite) {
  ModuleFaults::clear();
  struct Case {
    size_t size, past;
    bool freed;  // else found by check() while still live
  };
  // From one byte past the end to a whole 4096, on small blocks and a large one; the single byte
  // is the case looked for while the block is live.
  const Case cases[] = {{16, 48, true}, {32, 4096, true}, {16, 1, false}, {300000, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " + " + std::to_string(c.past));
    void* p = h->heapTag(h->malloc(static_cast<uint32_t>(c.size)), "mod.c", 7);
    ASSERT_NE(p, nullptr);
    moduleWrites(p, 0, c.size + c.past);
    if (!c.freed) heap.check();
    heap.check();  // said once however often it is looked at
    h->free(p);
    heap.check();
    const std::vector<std::string> said = faultsSaid();
    ASSERT_GE(said.size(), 1u);
    EXPECT_EQ(said[0], "heap: written past the end of a block allocated at mod.c:7 (" +
                           std::to_string(c.size) + " bytes, allocation 1)");
    // Restarts the serials, since each round expects its block to be named as allocation 1.
    heap.reset();
  }
  // Within the block is no fault.
  void* p = h->malloc(16);
  moduleWrites(p, 0, 16);
  h->free(p);
  heap.check();
  EXPECT_TRUE(faultsSaid().empty());
}

TEST_F(HeapTest, AFreedBlockIsHeldBackAndAWriteIntoItIsSaid) {
  ModuleFaults::clear();
  void* p = h->heapTag(h->malloc(24), "mod.c", 3);
  heap.free(p, "mod.c", 5);
  void* q = h->malloc(24);
  EXPECT_NE(q, p) << "a freed block's room is not given again at once";
  moduleWrites(p, 8, 9);
  // The write itself goes unnoticed; it is found when check() looks at the held block.
  EXPECT_TRUE(faultsSaid().empty());
  heap.check();
  EXPECT_EQ(faultsSaid(), std::vector<std::string>{"heap: written after free: a block of 24 "
                                                   "bytes allocated at mod.c:3, freed at mod.c:5"});
  h->free(q);
  heap.check();
  EXPECT_TRUE(faultsSaid().empty());
}

// The quarantine is bounded: freeing far more than it holds gives the room
// back, checked, and the module's blocks are zero-filled when reused.
TEST_F(HeapTest, TheQuarantineIsBoundedAndReusedRoomIsZeroFilled) {
  ModuleFaults::clear();
  std::set<void*> seen;
  for (int i = 0; i < 100000; ++i) {
    auto* p = static_cast<unsigned char*>(h->malloc(100));
    ASSERT_NE(p, nullptr);
    seen.insert(p);
    for (int b = 0; b < 100; ++b) ASSERT_EQ(p[b], 0);
    std::memset(p, 0xAA, 100);
    h->free(p);
  }
  // Each round frees its block before the next, so fewer than 50000 addresses in 100000 rounds
  // means room came back into use.
  EXPECT_LT(seen.size(), 50000u) << "freed room was never used again";
  heap.check();
  EXPECT_TRUE(faultsSaid().empty());
}

}  // namespace
}  // namespace sim
