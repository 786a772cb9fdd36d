// Every terminator search this build has agrees with the plain loop on every
// length and alignment, up to a terminator in the last character of a page.
#include "core/scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace sim {
namespace {

size_t plainNarrow(const char* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

size_t plainWide(const uint16_t* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

std::vector<const ScanKernels*> kernels() {
  std::vector<const ScanKernels*> all;
  for (const ScanKernels* const* k = scanVariants(); *k != nullptr; ++k) all.push_back(*k);
  return all;
}

// Two pages, the second inaccessible: a string ending at the first page's end
// is read by each variant with nothing after it to lean on.
class GuardedPage {
 public:
  GuardedPage() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<char*>(p);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
      munmap(base_, 2 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  char* end() const { return base_ + page_; }
  size_t size() const { return page_; }
  bool ok() const { return base_ != nullptr; }

 private:
  char* base_ = nullptr;
  size_t page_ = 0;
};

TEST(ScanTest, ThisBuildHasItsVariants) {
  std::vector<std::string> names;
  for (const ScanKernels* k : kernels()) names.push_back(k->name);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "portable");
#if defined(__x86_64__)
  EXPECT_NE(std::find(names.begin(), names.end(), "sse2"), names.end());
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(names.front(), "avx2");
  }
#endif
}

// Lengths across several 64-byte rounds at every offset into a 64-byte line;
// the bytes around the string are non-zero so only its terminator can stop a scan.
TEST(ScanTest, NarrowAgreesAtEveryLengthAndAlignment) {
  std::vector<char> buffer(1024, 'x');
  char* line = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64);
  for (const ScanKernels* k : kernels())
    for (size_t offset = 0; offset < 64; ++offset)
      for (size_t length = 0; length < 700; ++length) {
        char* s = line + offset;
        s[length] = 0;
        ASSERT_EQ(k->narrow(s), plainNarrow(s)) << k->name << " offset " << offset;
        s[length] = 'x';
      }
}

TEST(ScanTest, WideAgreesAtEveryLengthAlignmentAndBound) {
  std::vector<uint16_t> buffer(1024, 0x4100);
  uint16_t* line = buffer.data() + (32 - reinterpret_cast<uintptr_t>(buffer.data()) % 64 / 2);
  const size_t bounds[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 64, 65, 100, SIZE_MAX};
  for (const ScanKernels* k : kernels())
    for (size_t offset = 0; offset < 32; ++offset)
      for (size_t length = 0; length < 300; ++length)
        for (size_t max : bounds) {
          uint16_t* s = line + offset;
          s[length] = 0;
          ASSERT_EQ(k->wide(s, max), plainWide(s, max))
              << k->name << " offset " << offset << " length " << length << " max " << max;
          s[length] = 0x4100;
        }
}

// A character with a zero byte in either half is no terminator.
TEST(ScanTest, WideTakesOnlyAWholeZeroCharacter) {
  alignas(64) uint16_t s[80];
  for (size_t i = 0; i < 80; ++i) s[i] = i % 2 ? 0x0100 : 0x0001;
  s[70] = 0;
  for (const ScanKernels* k : kernels()) EXPECT_EQ(k->wide(s, SIZE_MAX), 70u) << k->name;
}

// Odd addresses cannot align a character to a block; they are still searched right.
TEST(ScanTest, WideAtAnOddAddress) {
  alignas(64) unsigned char bytes[256];
  std::memset(bytes, 0x41, sizeof bytes);
  uint16_t* s = reinterpret_cast<uint16_t*>(bytes + 1);
  const uint16_t zero = 0;
  std::memcpy(bytes + 1 + 2 * 90, &zero, 2);
  for (const ScanKernels* k : kernels()) {
    EXPECT_EQ(k->wide(s, SIZE_MAX), 90u) << k->name;
    EXPECT_EQ(k->wide(s, 50), 50u) << k->name;
  }
}

TEST(ScanTest, TerminatorInTheLastCharacterOfAPage) {
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  std::memset(page.end() - page.size(), 'x', page.size());
  for (const ScanKernels* k : kernels())
    for (size_t length = 0; length < 700; ++length) {
      char* s = page.end() - length - 1;
      s[length] = 0;
      EXPECT_EQ(k->narrow(s), length) << k->name;
      s[length] = 'x';
    }
  uint16_t* wideEnd = reinterpret_cast<uint16_t*>(page.end());
  for (size_t i = 1; i <= page.size() / 2; ++i) wideEnd[-static_cast<ptrdiff_t>(i)] = 0x3042;
  for (const ScanKernels* k : kernels())
    for (size_t length = 0; length < 700; ++length) {
      uint16_t* s = wideEnd - length - 1;
      s[length] = 0;
      EXPECT_EQ(k->wide(s, SIZE_MAX), length) << k->name;
      EXPECT_EQ(k->wide(s, length + 1), length) << k->name;
      s[length] = 0x3042;
      // No terminator at all: the bound is the buffer, which ends at the page.
      EXPECT_EQ(k->wide(s, length + 1), length + 1) << k->name;
    }
}

// The entry points the helpers use give the plain loop's answers as well.
TEST(ScanTest, EntryPointsAgree) {
  const std::string narrow(1000, 'a');
  EXPECT_EQ(scanNarrow(narrow.c_str()), 1000u);
  EXPECT_EQ(scanNarrow(""), 0u);
  std::u16string wide(5000, u'あ');
  const auto* w = reinterpret_cast<const uint16_t*>(wide.c_str());
  EXPECT_EQ(scanWide(w, SIZE_MAX), 5000u);
  EXPECT_EQ(scanWide(w, 4999), 4999u);
  EXPECT_EQ(scanWide(w, 0), 0u);
}

// The plain loop the helper STRTOWSTR had: a byte read, then its character written.
size_t plainWiden(const char* src, size_t room, uint16_t* dst) {
  const auto* from = reinterpret_cast<const unsigned char*>(src);
  size_t n = 0;
  for (; n < room && from[n] != 0; ++n) dst[n] = from[n];
  return n;
}

// Every length around the 16-byte rounds, bounded by the room or by the
// terminator, bytes above 0x7F included; nothing past the count is written.
TEST(ScanTest, WidenAgreesWithThePlainLoop) {
  std::string src(100, '\0');
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<char>(0x20 + i * 37 % 0xDF);
  for (size_t length = 0; length < 70; ++length)
    for (size_t room : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33},
                        length, length + 1, size_t{99}}) {
      std::string s = src.substr(0, length);
      std::vector<uint16_t> got(120, 0xBEEF), want(120, 0xBEEF);
      ASSERT_EQ(widenString(s.c_str(), room, got.data()), plainWiden(s.c_str(), room, want.data()))
          << "length " << length << " room " << room;
      ASSERT_EQ(got, want) << "length " << length << " room " << room;
    }
}

// Overlapping ranges: each byte is read after the characters before it were
// written, as in the plain loop, however the two lie.
TEST(ScanTest, WidenOverlappingRangesAsThePlainLoop) {
  for (ptrdiff_t shift : {-40, -18, -2, 0, 2, 16, 30, 40}) {
    alignas(16) unsigned char got[256], want[256];
    for (size_t i = 0; i < sizeof got; ++i)
      got[i] = want[i] = static_cast<unsigned char>(1 + i % 200);
    got[140] = want[140] = 0;
    char* src = reinterpret_cast<char*>(got + 80);
    auto* dst = reinterpret_cast<uint16_t*>(got + 80 + shift);
    const size_t n = widenString(src, 60, dst);
    const size_t m = plainWiden(reinterpret_cast<char*>(want + 80), 60,
                                reinterpret_cast<uint16_t*>(want + 80 + shift));
    EXPECT_EQ(n, m) << "shift " << shift;
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "shift " << shift;
  }
}

}  // namespace
}  // namespace sim
