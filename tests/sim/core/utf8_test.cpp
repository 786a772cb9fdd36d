// The shared UTF-8 and UTF-16 conversions: which byte sequences are text, and
// how UTF-16 units become code points.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  size_t length;  // 0: not well formed
  // Compared when length is nonzero; the refused rows hold 0 here as filler.
  uint32_t cp;
};

TEST(Utf8Decode, TakesWellFormedSequencesAndRefusesTheRest) {
  const DecodeCase cases[] = {
      {"ascii", "A", 1, 0x41},
      {"two bytes", "\xC3\xA9", 2, 0xE9},
      {"three bytes", "\xE3\x81\x82", 3, 0x3042},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
      {"only the first of several", "ab", 1, 0x61},
      {"overlong two", "\xC0\xAF", 0, 0},
      {"overlong three", "\xE0\x80\xAF", 0, 0},
      {"encoded surrogate", "\xED\xA0\x80", 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead byte F5", "\xF5\x80\x80\x80", 0, 0},
      {"stray continuation", "\x80", 0, 0},
      {"missing continuation", "\xE3\x41\x82", 0, 0},
      {"cut short", "\xE3\x81", 0, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t cp = 0;
    EXPECT_EQ(sim::utf8Decode(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                              c.bytes.size(), &cp),
              c.length);
    // After a refusal nothing is asserted about cp, so callers must not rely on what utf8Decode
    // leaves there.
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
  uint32_t cp = 0;
  EXPECT_EQ(sim::utf8Decode(nullptr, 0, &cp), 0u);
}

TEST(Utf8Append, EncodesWhatDecodeTakes) {
  // The values sit on both sides of the length steps: 0x7F/0x80, 0x7FF/0x800 and 0xFFFF/0x10000,
  // ending at the last code point, 0x10FFFF.
  for (uint32_t cp : {0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0x3042u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    SCOPED_TRACE(cp);
    std::string out;
    sim::utf8Append(out, cp);
    uint32_t back = 0;
    EXPECT_EQ(
        sim::utf8Decode(reinterpret_cast<const unsigned char*>(out.data()), out.size(), &back),
        out.size());
    EXPECT_EQ(back, cp);
  }
}

TEST(Utf16Append, EncodesWhatNextJoins) {
  for (uint32_t cp : {0x41u, 0x3042u, 0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    SCOPED_TRACE(cp);
    std::u16string out;
    sim::utf16Append(out, cp);
    EXPECT_EQ(out.size(), cp > 0xFFFF ? 2u : 1u);
    size_t i = 0;
    EXPECT_EQ(sim::utf16Next(out.data(), out.size(), &i), cp);
    EXPECT_EQ(i, out.size());
  }
}

TEST(Utf16Next, JoinsPairsAndReplacesLoneSurrogates) {
  // The literal is split because b and c are hex digits: in one piece, \xDE00b would be read as a
  // single escape.
  const std::u16string text =
      u"a\xD83D\xDE00"
      u"b\xD83D"
      u"c\xDE00";
  std::vector<uint32_t> got;
  // The loop has no step of its own. utf16Next must advance i even over a lone surrogate, or this
  // would not end.
  for (size_t i = 0; i < text.size();) got.push_back(sim::utf16Next(text.data(), text.size(), &i));
  // 0xD83D gives 0x3D << 10 = 0xF400 and 0xDE00 gives 0x200; with 0x10000 added they make 0x1F600.
  EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0x1F600, 'b', 0xFFFD, 'c', 0xFFFD}));
  // A high surrogate that ends the units is alone too.
  const uint16_t high[] = {0xD83D, 0xDE00};
  size_t i = 0;
  // The low half is in the array but outside the count of 1; reading it would give 0x1F600
  // instead.
  EXPECT_EQ(sim::utf16Next(high, 1, &i), 0xFFFDu);
  EXPECT_EQ(i, 1u);
}

}  // namespace
