// UTF-8 to UTF-16 for the window: strict, because whatever comes out is sent
// to the applet as characters and must never be half a character.
#include "window/utf16.h"

#include "core/utf8.h"

namespace sim {

namespace {

// How many continuation bytes a lead byte claims, well-formed or not.
size_t claimedContinuations(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF7) return 3;
  return 0;
}

}  // namespace

std::u16string windowUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    uint32_t cp;
    size_t len = utf8Decode(p + i, n - i, &cp);
    if (len == 0) {
      // One U+FFFD for the bad sequence: its lead and the continuation bytes it has.
      size_t j = i + 1;
      for (size_t k = claimedContinuations(p[i]); k > 0 && j < n && (p[j] & 0xC0) == 0x80; --k) ++j;
      out.push_back(u'\uFFFD');
      i = j;
      continue;
    }
    i += len;
    utf16Append(out, cp);
  }
  return out;
}

}  // namespace sim
