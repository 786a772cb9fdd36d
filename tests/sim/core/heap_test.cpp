// The module heap: zero fill, tags, counts, fault injection and bad frees, as
// modules reach it through the helper table.
#include "core/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace sim {
namespace {

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(heap.stats().liveBlocks, 0u) << "an earlier test leaked";
    heap.reset();
  }
  void TearDown() override { heap.reset(); }

  Heap& heap = Heap::instance();
  const AEEHelperFuncs* h = Heap::instance().helpers();
};

TEST_F(HeapTest, BlocksAreZeroFilledEvenWhenTheMemoryWasUsedBefore) {
  for (int round = 0; round < 3; ++round) {
    auto* p = static_cast<unsigned char*>(h->malloc(256));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i], 0) << "byte " << i << " round " << round;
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
  EXPECT_EQ(live[1].serial, 3u);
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
  EXPECT_EQ(s.peakBytes, 300u);
  h->free(b);
  h->free(c);
  EXPECT_EQ(heap.stats().liveBytes, 0u);
  EXPECT_EQ(heap.stats().peakBytes, 300u);
}

TEST_F(HeapTest, TheNthAllocationFailsAndOnlyThatOne) {
  for (uint64_t n : {1u, 2u, 4u}) {
    heap.reset();
    heap.failAt(n);
    std::vector<void*> got;
    for (int i = 1; i <= 5; ++i) got.push_back(h->malloc(8));
    for (int i = 1; i <= 5; ++i)
      EXPECT_EQ(got[i - 1] == nullptr, static_cast<uint64_t>(i) == n) << "n=" << n << " i=" << i;
    EXPECT_EQ(heap.stats().allocations, 5u);
    EXPECT_EQ(heap.stats().failed, 1u);
    EXPECT_EQ(heap.stats().liveBlocks, 4u);
    for (void* p : got) h->free(p);
  }
}

TEST_F(HeapTest, AllocationsBeyondTheLimitFail) {
  heap.limit(100);
  void* a = h->malloc(60);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(h->malloc(50), nullptr);
  void* b = h->malloc(40);  // exactly at the limit
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(h->malloc(1), nullptr);
  EXPECT_EQ(h->malloc(0xFFFFFFFFu), nullptr);
  h->free(a);
  void* c = h->malloc(50);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(heap.stats().failed, 3u);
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

TEST_F(HeapTest, RoomMeasuresFromAPointerToItsBlocksEnd) {
  auto* p = static_cast<char*>(h->malloc(10));
  size_t room = 0;
  EXPECT_TRUE(heap.room(p, &room));
  EXPECT_EQ(room, 10u);
  EXPECT_TRUE(heap.room(p + 9, &room));
  EXPECT_EQ(room, 1u);
  EXPECT_FALSE(heap.room(p + 10, &room));
  int local = 0;
  EXPECT_FALSE(heap.room(&local, &room));
  EXPECT_FALSE(heap.room(nullptr, &room));
  h->free(p);
  EXPECT_FALSE(heap.room(p, &room));
}

}  // namespace
}  // namespace sim
