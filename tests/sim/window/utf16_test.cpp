// Desktop text to AECHARs: whole characters out, or U+FFFD for what is not one.
#include "window/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* what;
  // Built from a C literal, so a row's text ends at its first NUL.
  std::string in;
  std::u16string out;
};

TEST(WindowUtf16, DecodesWholeCharactersAndReplacesBadOnes) {
  // The rows also fix how many U+FFFD come out: one for the whole of C0 AF, ED A0 80 or F4 90 80
  // 80, but one each for FF and FE.
  const Case cases[] = {
      {"empty", "", u""},
      {"ascii", "ok 42*#", u"ok 42*#"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "日本語", u"日本語"},
      {"four bytes as a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"cut at the end", "a\xE6\x97", u"a\uFFFD"},
      {"stray continuation", "\x80z", u"\uFFFDz"},
      {"cut by a new character", "\xE6\x97z", u"\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"invalid lead", "\xFF\xFEx", u"\uFFFD\uFFFDx"},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::windowUtf16(c.in), c.out) << c.what;
}

}  // namespace
