// UTF-8 and UTF-16 conversions shared by the trace, the screen's text and the
// script parser, so that all of them accept and refuse the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// Length of the well-formed UTF-8 sequence at p (at most n bytes), with its
// code point in *cp; 0 when there is none (a stray or missing continuation
// byte, an overlong form, an encoded surrogate, a value past U+10FFFF).
inline size_t utf8Decode(const unsigned char* p, size_t n, uint32_t* cp) {
  if (n == 0) return 0;
  const unsigned char c = p[0];
  size_t len;
  uint32_t v, min;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// cp (at most U+10FFFF, no surrogate) appended as UTF-8.
inline void utf8Append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// cp (at most U+10FFFF, no surrogate) appended as UTF-16: beyond U+FFFF, a
// surrogate pair.
inline void utf16Append(std::u16string& out, uint32_t cp) {
  if (cp > 0xFFFF) {
    out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// The code point at s[*i] of n UTF-16 units, *i moved past it: a surrogate
// pair is one code point, a lone surrogate is U+FFFD (it has no UTF-8 form).
template <class Unit>
uint32_t utf16Next(const Unit* s, size_t n, size_t* i) {
  const uint32_t c = static_cast<uint16_t>(s[(*i)++]);
  if (c >= 0xD800 && c <= 0xDBFF && *i < n) {
    const uint32_t low = static_cast<uint16_t>(s[*i]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++*i;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c;
}

// s as text a terminal or a window title can show as it is: well-formed
// characters but the control ones (C0, DEL, C1) are kept; each other byte
// (a control character's, a malformed sequence's) becomes \xNN. A name from
// a file name, or a line read from a file, is printed through it.
inline std::string printableUtf8(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = utf8Decode(p + i, s.size() - i, &cp);
    const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (len != 0 && !control) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    if (len == 0) len = 1;
    for (size_t k = 0; k < len; ++k, ++i) {
      out += "\\x";
      out += kHex[p[i] >> 4];
      out += kHex[p[i] & 0xF];
    }
  }
  return out;
}

}  // namespace sim
