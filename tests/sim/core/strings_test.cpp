// The string helpers at their size limits: what they write, what they return,
// and that nothing lands past the given sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/faults.h"
#include "core/heap.h"

namespace sim {
namespace {

// A nonzero value that none of the expected texts contains, so a cell that still holds it was not
// written.
constexpr AECHAR kGuard = 0xBEEF;
constexpr int kCells = 16;
const AEEHelperFuncs* h() { return Heap::instance().helpers(); }

// Reads up to the first zero cell with no bound, so it may be called only on terminated text. The
// tests that expect no write check the guard cells instead.
std::u16string wide(const AECHAR* p) {
  std::u16string s;
  while (*p != 0) s += static_cast<char16_t>(*p++);
  return s;
}

// A guarded destination: cells beyond the writable part must keep kGuard.
struct Dest {
  AECHAR cell[kCells];
  Dest() {
    for (AECHAR& c : cell) c = kGuard;
  }
  // Gives the index of the first changed cell at or after index, or -1 when none changed. An index
  // of kCells or more checks nothing: a size of 32 bytes covers all 16 cells.
  int untouchedFrom(int index) const {
    for (int i = index; i < kCells; ++i)
      if (cell[i] != kGuard) return i;
    return -1;
  }
};

struct StrToWStrCase {
  const char* src;
  int dstBytes;
  bool writes;
  std::u16string want;
};

// The size is in bytes and the terminator has to fit within it. With 8 bytes there are 4 cells, so
// "abcdef" is cut to "abc"; 7 bytes hold 3 whole cells and give "ab"; 2 bytes hold only the
// terminator. Below 2 nothing is written. A null source acts as an empty one, and bytes above 0x7F
// widen to the same value.
TEST(StrToWStr, WidensWithinTheDestinationSize) {
  const StrToWStrCase cases[] = {
      {"abc", 8, true, u"abc"}, {"abcdef", 8, true, u"abc"},
      {"abc", 7, true, u"ab"},  {"abc", 2, true, u""},
      {"abc", 1, false, u""},   {"abc", 0, false, u""},
      {"abc", -4, false, u""},  {"", 8, true, u""},
      {nullptr, 8, true, u""},  {"\xE9\xFF", 8, true, u"\u00E9\u00FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.src ? c.src : "(null)") + " in " + std::to_string(c.dstBytes));
    Dest d;
    // The destination comes back in every case, even when nothing was written, so the return value
    // does not signal failure.
    EXPECT_EQ(h()->strtowstr(c.src, d.cell, c.dstBytes), d.cell);
    if (c.writes) {
      EXPECT_EQ(wide(d.cell), c.want);
      // Halving rounds down, so for 7 bytes the check starts at cell 3 and an odd last byte must
      // stay untouched too.
      EXPECT_EQ(d.untouchedFrom(c.dstBytes / 2), -1);
    } else {
      EXPECT_EQ(d.untouchedFrom(0), -1);
    }
  }
  EXPECT_EQ(h()->strtowstr("abc", nullptr, 8), nullptr);
}

struct WStrLCatCase {
  std::u16string dst;  // initial text; unterminated when noTerminator
  const char16_t* src;
  uint32_t size;
  std::u16string want;
  // The length the joined text would have had with enough room, as strlcat reports it, so a result
  // of size or more means the text was cut. Appending "cdef" to "ab" in 5 cells writes "abcd" and
  // returns 6. When no terminator is found within size, the initial length counts as size: "abcd"
  // with size 2 and "xy" gives 2 + 2 = 4.
  uint32_t result;
  bool noTerminator = false;
};

TEST(WStrLCat, AppendsWithinTheSizeInAechars) {
  const WStrLCatCase cases[] = {
      {u"ab", u"cd", 8, u"abcd", 4}, {u"ab", u"cdef", 5, u"abcd", 6},
      {u"ab", u"cd", 3, u"ab", 4},   {u"", u"x", 1, u"", 1},
      {u"ab", u"cd", 0, u"ab", 2},   {u"ab", nullptr, 8, u"ab", 2},
      {u"", u"", 4, u"", 0},         {u"abcd", u"xy", 2, u"abcd", 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size));
    Dest d;
    for (size_t i = 0; i < c.dst.size(); ++i) d.cell[i] = c.dst[i];
    // Without this zero the cell after the text keeps kGuard, so the helper finds no terminator
    // within size.
    if (!c.noTerminator) d.cell[c.dst.size()] = 0;
    // For size 0 or unterminated text the whole array must be left as it was. A byte comparison is
    // needed there, since wide() could run past the end of unterminated cells.
    const Dest before = d;
    uint32_t r = h()->wstrlcat(d.cell, reinterpret_cast<const AECHAR*>(c.src), c.size);
    EXPECT_EQ(r, c.result);
    if (c.noTerminator || c.size == 0) {
      EXPECT_EQ(std::memcmp(d.cell, before.cell, sizeof d.cell), 0);
    } else {
      EXPECT_EQ(wide(d.cell), c.want);
      EXPECT_EQ(d.untouchedFrom(static_cast<int>(c.size)), -1);
    }
  }
  // A null destination counts as empty, leaving just the source length.
  EXPECT_EQ(h()->wstrlcat(nullptr, reinterpret_cast<const AECHAR*>(u"abc"), 4), 3u);
}

TEST(Lengths, CountBytesAndAechars) {
  EXPECT_EQ(h()->strlen("abc"), 3u);
  EXPECT_EQ(h()->strlen(""), 0u);
  // One double-byte character counts as 2, because strlen counts bytes and not characters.
  EXPECT_EQ(h()->strlen("\x83\x65"), 2u);
  EXPECT_EQ(h()->strlen(nullptr), 0u);
  EXPECT_EQ(h()->wstrlen(reinterpret_cast<const AECHAR*>(u"\u30C6xy")), 3u);
  EXPECT_EQ(h()->wstrlen(reinterpret_cast<const AECHAR*>(u"")), 0u);
  EXPECT_EQ(h()->wstrlen(nullptr), 0u);
}

TEST(Sprintf, FormatsLikeVsprintf) {
  char buf[64];
  std::memset(buf, 'Z', sizeof buf);
  // The text is 14 characters of prefix, 3 digits, a newline and "ok", 20 in all. The terminator
  // goes to buf[20], so buf[21] must still hold the fill.
  EXPECT_EQ(h()->sprintf(buf, "** info code: %d\n%s", 200, "ok"), 20);
  EXPECT_STREQ(buf, "** info code: 200\nok");
  EXPECT_EQ(buf[21], 'Z');
  EXPECT_EQ(h()->sprintf(nullptr, "%d", 1), 0);
  EXPECT_EQ(h()->sprintf(buf, nullptr), 0);
}

TEST(Sprintf, IsHeldToTheHeapBlockItWritesInto) {
  // Six bytes hold "12345" and the terminator, while the full text "12345-abc" needs ten. The
  // result is 5, the length really written, where vsnprintf would have reported 9.
  auto* block = static_cast<char*>(h()->malloc(6));
  ::testing::internal::CaptureStderr();
  int n = h()->sprintf(block, "%d-%s", 12345, "abc");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(block, "12345");
  EXPECT_NE(err.find("SPRINTF"), std::string::npos);
  h()->free(block);
}

// Source bytes in a block of exactly their size, so a read past it is caught.
std::unique_ptr<uint8_t[]> exact(const std::vector<uint8_t>& bytes) {
  // Empty input still gets one byte, so the empty case passes a valid pointer and exercises the
  // zero length alone.
  auto p = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
  if (!bytes.empty()) std::memcpy(p.get(), bytes.data(), bytes.size());
  return p;
}

// Six characters of two bytes each: 12 source bytes that decode to 6 cells plus a terminator.
const std::vector<uint8_t> kTitle = {0x83, 0x65, 0x83, 0x4C, 0x83, 0x58,
                                     0x83, 0x67, 0x93, 0xFC, 0x97, 0xCD};

struct ExpandCase {
  const char* name;
  std::vector<uint8_t> src;
  // Because -1 is taken as a marker here, the negative length case uses -5.
  int srcLen;  // -1: the whole of src
  int dstBytes;
  bool writes;
  std::u16string want;
};

// The source length and the destination size are both in bytes. The title needs 7 cells, so 14
// bytes are exact room, and 12 or 13 drop the last character. A bad or incomplete character
// becomes U+FFFD and decoding goes on: in 83 20 41 only the lead byte is replaced, and 20 is then
// read as a space. 5C and 7E decode to backslash and tilde.
TEST(StrExpand, DecodesShiftJisWithinBothSizes) {
  const ExpandCase cases[] = {
      {"title", kTitle, -1, 32, true, u"\u30C6\u30AD\u30B9\u30C8\u5165\u529B"},
      {"title, exact room", kTitle, -1, 14, true, u"\u30C6\u30AD\u30B9\u30C8\u5165\u529B"},
      {"title, one short", kTitle, -1, 12, true, u"\u30C6\u30AD\u30B9\u30C8\u5165"},
      {"title, odd size", kTitle, -1, 13, true, u"\u30C6\u30AD\u30B9\u30C8\u5165"},
      {"title, first 4 bytes", kTitle, 4, 32, true, u"\u30C6\u30AD"},
      {"length cuts a character", kTitle, 3, 32, true, u"\u30C6\uFFFD"},
      {"ascii and half-width kana", {'a', 'b', 0x5C, 0x7E, 0xB1}, -1, 32, true, u"ab\\~\uFF71"},
      {"bad lead byte", {0x41, 0xFF, 0x42}, -1, 32, true, u"A\uFFFDB"},
      {"bad trail byte", {0x83, 0x20, 0x41}, -1, 32, true, u"\uFFFD A"},
      {"undefined rows", {0x85, 0x40, 0x43}, -1, 32, true, u"\uFFFD@C"},
      {"truncated at the end", {0x41, 0x93}, -1, 32, true, u"A\uFFFD"},
      {"empty", {}, 0, 32, true, u""},
      {"negative length", kTitle, -5, 32, true, u""},
      {"room for the terminator only", kTitle, -1, 2, true, u""},
      {"room for the terminator only, odd", kTitle, -1, 3, true, u""},
      {"no room at all", kTitle, -1, 1, false, u""},
      {"zero size", kTitle, -1, 0, false, u""},
      {"negative size", kTitle, -1, -2, false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = exact(c.src);
    const int len = c.srcLen == -1 ? static_cast<int>(c.src.size()) : c.srcLen;
    Dest d;
    EXPECT_EQ(h()->strexpand(src.get(), len, d.cell, c.dstBytes), d.cell);
    if (c.writes) {
      EXPECT_EQ(wide(d.cell), c.want);
      EXPECT_EQ(d.untouchedFrom(c.dstBytes / 2), -1);
    } else {
      EXPECT_EQ(d.untouchedFrom(0), -1);
    }
  }
}

// The other end of the size arguments: the largest an int can say. The
// helpers trust it as room, and still write only the text and its terminator.
TEST(SizeLimits, TheLargestSizesWriteOnlyTheTextAndItsTerminator) {
  constexpr int kMax = std::numeric_limits<int>::max();
  {
    Dest d;
    EXPECT_EQ(h()->strtowstr("abc", d.cell, kMax), d.cell);
    EXPECT_EQ(wide(d.cell), u"abc");
    // Cells 0 to 3 hold the three letters and the terminator. A helper that padded the rest of its
    // claimed room would show here.
    EXPECT_EQ(d.untouchedFrom(4), -1);
  }
  {
    Dest d;
    EXPECT_EQ(h()->strexpand(kTitle.data(), static_cast<int>(kTitle.size()), d.cell, kMax), d.cell);
    EXPECT_EQ(wide(d.cell), u"\u30C6\u30AD\u30B9\u30C8\u5165\u529B");
    EXPECT_EQ(d.untouchedFrom(7), -1);
  }
}

// A size larger than the heap block written into is held to the block and
// reported as the module's fault; the text is cut to what fits.
TEST(SizeLimits, EachHelperIsHeldToTheHeapBlockItWritesInto) {
  // Both sources are longer than the blocks below can hold, so each call has to be cut.
  static const AECHAR kMore[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 0};
  static const uint8_t kAscii[] = "abcdefghijkl";
  struct Case {
    const char* op;
    uint32_t blockBytes;
    // A plain function pointer, so the lambdas can't capture. Each gets its block as a parameter
    // and takes its source from static data.
    void (*call)(AECHAR* block);
    std::u16string wrote;
  };
  // An 8-byte block has 4 cells and keeps "abc"; 16 bytes have 8 cells and keep "abcdefg". The
  // append starts from what the new block holds, so its expected text needs the block to read as
  // an empty string.
  const Case cases[] = {
      {"STRTOWSTR", 8, [](AECHAR* b) { h()->strtowstr("abcdefghijkl", b, 4096); }, u"abc"},
      {"STREXPAND", 8, [](AECHAR* b) { h()->strexpand(kAscii, 12, b, 4096); }, u"abc"},
      {"WSTRLCAT", 16, [](AECHAR* b) { h()->wstrlcat(b, kMore, 10000); }, u"abcdefg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Starts each case from an empty list, so the single fault expected below can only come from
    // this call.
    ModuleFaults::clear();
    auto* block = static_cast<AECHAR*>(h()->malloc(c.blockBytes));
    ::testing::internal::CaptureStderr();
    c.call(block);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(wide(block), c.wrote);
    const std::vector<std::string> faults = ModuleFaults::all();
    ASSERT_EQ(faults.size(), 1u) << err;
    // The message gives sizes in bytes. WSTRLCAT was told 10000 cells, reported as 20000, and it
    // is the only case with a 16-byte block, which is how the right number is picked.
    EXPECT_EQ(faults[0], std::string("helpers: ") + c.op + " told of " +
                             (c.blockBytes == 16 ? "20000" : "4096") +
                             " bytes at a block with room for " + std::to_string(c.blockBytes) +
                             "; held to the block");
    EXPECT_NE(err.find(faults[0]), std::string::npos);
    h()->free(block);
  }
  // Leaves no recorded faults behind for tests that run later in the same process.
  ModuleFaults::clear();
}

TEST(StrExpand, NullArgumentsDoNoHarm) {
  Dest d;
  // A null source wins over its stated length of 12: nothing is read and the destination becomes
  // an empty string.
  EXPECT_EQ(h()->strexpand(nullptr, 12, d.cell, 8), d.cell);
  EXPECT_EQ(wide(d.cell), u"");
  EXPECT_EQ(h()->strexpand(kTitle.data(), 12, nullptr, 8), nullptr);
}

TEST(StrExpand, ADecodeAfterABadOneStartsClean) {
  // A failed call must leave no shift state behind for the next caller.
  std::vector<uint8_t> truncated = {0x83};
  Dest d;
  // A lone lead byte ends the input in the middle of a character. If the decoder kept it, the
  // first byte of the next title would be taken as its trail byte.
  h()->strexpand(truncated.data(), 1, d.cell, 32);
  EXPECT_EQ(wide(d.cell), u"\uFFFD");
  h()->strexpand(kTitle.data(), 12, d.cell, 32);
  EXPECT_EQ(wide(d.cell), u"\u30C6\u30AD\u30B9\u30C8\u5165\u529B");
}

}  // namespace
}  // namespace sim
