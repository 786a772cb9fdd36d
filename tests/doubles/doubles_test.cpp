// The helper table double itself: the string helpers honour every size they
// are given, and the allocator tracks, tags and fails blocks as tests ask.
#include "doubles.h"

#include <gtest/gtest.h>

namespace {

// Each case gives wstrlcat a buffer of size AECHARs. The return value is the length the joined
// text would have had, so a result of size or more means truncation: "ab" + "cdef" in 5 cells
// leaves "abcd" and returns 6.
TEST(HelperDouble, WstrlcatNeverWritesPastTheBufferAndTerminates) {
  struct Case {
    const char *dst;
    const char *src;
    uint32_t size;
    const char *expected;
    uint32_t result;
  };
  const Case cases[] = {
      {"", "abc", 8, "abc", 3},    {"ab", "cd", 5, "abcd", 4}, {"ab", "cdef", 5, "abcd", 6},
      {"abcd", "e", 5, "abcd", 5}, {"", "abc", 1, "", 3},
  };
  dbl::HelperDouble h;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.dst) + "+" + c.src);
    // The two extra cells hold 0x7777, so a write at or beyond index size shows up in the checks
    // below.
    std::vector<AECHAR> buf(c.size + 2, 0x7777);  // guard cells after the buffer
    std::u16string d = dbl::Wide(c.dst), s = dbl::Wide(c.src);
    std::copy(d.begin(), d.end(), buf.begin());
    // The fill leaves no zero in the buffer, so the terminator is set by hand; wstrlcat needs it
    // to find where dst ends.
    buf[d.size()] = 0;
    EXPECT_EQ(h.Table()->wstrlcat(buf.data(), reinterpret_cast<const AECHAR *>(s.c_str()), c.size),
              c.result);
    EXPECT_EQ(dbl::Wide(buf.data()), dbl::Wide(c.expected));
    EXPECT_EQ(buf[c.size], 0x7777);
    EXPECT_EQ(buf[c.size + 1], 0x7777);
  }
}

TEST(HelperDouble, StrtowstrWidensBytesWithinTheByteCount) {
  dbl::HelperDouble h;
  AECHAR buf[6];
  std::fill(std::begin(buf), std::end(buf), 0x7777);
  // The limit is in bytes: 8 bytes are four AECHARs, so the trailing z's are dropped and buf[4]
  // stays untouched. The byte 0xFF must widen to 0x00FF, without sign extension.
  h.Table()->strtowstr("ab\xFFzzz", buf, 8);  // room for three AECHARs and the terminator
  EXPECT_EQ(dbl::Wide(buf), (std::u16string{u'a', u'b', 0xFF}));
  EXPECT_EQ(buf[4], 0x7777);
}

TEST(HelperDouble, StrexpandDecodesShiftJisWithinTheByteCount) {
  dbl::HelperDouble h;
  const uint8_t title[] = "\x83\x65\x83\x4C\x83\x58\x83\x67\x93\xFC\x97\xCD";  // テキスト入力
  AECHAR buf[16];
  h.Table()->strexpand(title, 12, buf, sizeof(buf));
  EXPECT_EQ(dbl::Wide(buf), u"テキスト入力");
  // Refilling wipes the first decode, so buf[3] can prove that the 6-byte call stopped after three
  // cells.
  std::fill(std::begin(buf), std::end(buf), 0x7777);
  h.Table()->strexpand(title, 12, buf, 6);  // two characters and the terminator
  EXPECT_EQ(dbl::Wide(buf), u"テキ");
  EXPECT_EQ(buf[3], 0x7777);
  const uint8_t bad[] = {'a', 0x81, 'b', 0xA0};
  // Only the leading 'a' and the presence of a U+FFFD are pinned, not where or how often the
  // replacement appears.
  h.Table()->strexpand(bad, 4, buf, sizeof(buf));
  EXPECT_EQ(dbl::Wide(buf).substr(0, 1), u"a");
  EXPECT_NE(dbl::Wide(buf).find(u'\xFFFD'), std::u16string::npos);
}

TEST(HelperDouble, AllocatorTracksTagsAndFailsTheNthBlock) {
  dbl::HelperDouble h;
  const AEEHelperFuncs *t = h.Table();
  void *a = t->heapTag(t->malloc(10), "here.cpp", 7);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<char *>(a)[9], 0);
  ASSERT_NE(h.Find(a), nullptr);
  EXPECT_EQ(h.Find(a)->file, "here.cpp");
  EXPECT_EQ(h.Find(a)->line, 7);

  // Counting starts at the next call: b succeeds, the tagged malloc after it fails, and c succeeds
  // again because the failure is used up. That makes four attempts and three blocks, 10 + 4 + 4 =
  // 18 live bytes.
  h.FailNthAllocation(2);
  void *b = t->malloc(4);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(t->heapTag(t->malloc(4), "here.cpp", 9), nullptr);
  void *c = t->malloc(4);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(h.MallocCalls(), 4);
  EXPECT_EQ(h.Allocations(), 3);
  EXPECT_EQ(h.LiveBlocks(), 3u);
  EXPECT_EQ(h.LiveBytes(), 18u);

  t->free(nullptr);
  t->free(b);
  t->free(a);
  t->free(c);
  EXPECT_EQ(h.Frees(), 3);
  EXPECT_EQ(h.LiveBlocks(), 0u);
  // FREE(NULL) is logged but not counted in Frees(), hence 4 here against 3 above. The count
  // relies on the shared log holding no earlier helpers.FREE entry.
  EXPECT_EQ(dbl::Log().Count("helpers.FREE"), 4);
}

TEST(ShellDouble, CreateInstanceServesFactoriesAndLeavesPointerOnDenial) {
  dbl::Platform p;
  // A non-null marker, so that a denied call which wrote NULL would be noticed.
  void *obj = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(ISHELL_CreateInstance(p.shell.Iface(), AEECLSID_DISPLAY, &obj), SUCCESS);
  EXPECT_EQ(obj, p.display.Iface());
  EXPECT_EQ(p.display.Refs(), 1u);
  p.shell.Deny(AEECLSID_DISPLAY);
  obj = reinterpret_cast<void *>(0x1);
  EXPECT_NE(ISHELL_CreateInstance(p.shell.Iface(), AEECLSID_DISPLAY, &obj), SUCCESS);
  EXPECT_EQ(obj, reinterpret_cast<void *>(0x1));
  EXPECT_NE(ISHELL_CreateInstance(p.shell.Iface(), AEECLSID_WEB, &obj), SUCCESS);
  EXPECT_EQ(p.shell.Requested(),
            (std::vector<AEECLSID>{AEECLSID_DISPLAY, AEECLSID_DISPLAY, AEECLSID_WEB}));
  EXPECT_EQ(IDISPLAY_Release(p.display.Iface()), 0u);
}

TEST(DisplayDouble, MeasureHonoursCountAndWidth) {
  dbl::Platform p;
  p.display.SetCharWidth(8);
  const AECHAR text[] = {'a', 'b', 'c', 'd', 0};
  struct Case {
    int count, maxWidth, fits;
  };
  for (const Case &c : {Case{-1, 100, 4}, Case{2, 100, 2}, Case{-1, 23, 2}, Case{3, 7, 0}}) {
    // Starts at a value no case expects, so a fits of 0 must really have been written. With
    // 8-pixel characters, a width of 23 holds 23 / 8 = 2 and a width of 7 holds none.
    int fits = -5;
    int width = IDISPLAY_MeasureTextEx(p.display.Iface(), AEE_FONT_NORMAL, text, c.count,
                                       c.maxWidth, &fits);
    EXPECT_EQ(fits, c.fits);
    EXPECT_EQ(width, c.fits * 8);
  }
}

}  // namespace
