// A strict little JSON reader for the trace tests: objects, strings (escapes
// decoded, UTF-8 checked), numbers, true/false/null. Rejects anything else.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace jsonlite {

// The kind tells which of b, number, text and object was filled in; the others keep their
// defaults.
struct Value {
  enum Kind { kNull, kBool, kNumber, kString, kObject } kind = kNull;
  bool b = false;
  double number = 0;
  std::string text;
  std::map<std::string, Value> object;
  // A missing key gives a shared null value, and so does any key on a value that is not an object,
  // as its map is empty. Lookups can thus be chained: v["a"]["b"] is null if "a" is absent.
  const Value& operator[](const std::string& key) const {
    static const Value none;
    auto it = object.find(key);
    return it == object.end() ? none : it->second;
  }
  bool has(const std::string& key) const { return object.count(key) != 0; }
};

class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}
  // Text left after the one top-level value and its trailing space fails the whole parse, so "{}
  // x" is refused.
  std::optional<Value> document() {
    Value v;
    if (!value(v)) return std::nullopt;
    space();
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  // Moves on only if the whole word matches, so a failed try leaves the position for the next one.
  // i_ may equal the size here but must not exceed it, or compare throws.
  bool literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  bool value(Value& v) {
    space();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') return object(v);
    if (c == '"') {
      v.kind = Value::kString;
      return string(v.text);
    }
    if (literal("null")) return v.kind = Value::kNull, true;
    if (literal("true")) return v.kind = Value::kBool, v.b = true, true;
    if (literal("false")) return v.kind = Value::kBool, v.b = false, true;
    // Whatever matched nothing above ends here, so an array's '[' fails for want of a digit.
    return number(v);
  }
  // Takes an optional minus and decimal digits only. For 1.5 it stops at the point, and the ".5"
  // left over then fails the parse.
  bool number(Value& v) {
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == digits) return false;
    v.kind = Value::kNumber;
    v.number = std::stod(s_.substr(start, i_ - start));
    return true;
  }
  bool object(Value& v) {
    v.kind = Value::kObject;
    ++i_;
    space();
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    for (;;) {
      space();
      std::string key;
      // Also reached after a comma, so {"a":1,} fails here: another key must follow.
      if (i_ >= s_.size() || s_[i_] != '"' || !string(key)) return false;
      space();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      Value item;
      if (!value(item)) return false;
      if (v.object.count(key)) return false;
      v.object.emplace(key, std::move(item));
      space();
      if (i_ >= s_.size()) return false;
      char c = s_[i_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }
  static void utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // U+3042, for one, becomes E3 81 82.
      out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)),
          out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F)),
          out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }
  // Called with i_ on the opening quote, which it skips unchecked. Appends to out, so callers pass
  // an empty string; on success i_ is just past the closing quote.
  bool string(std::string& out) {
    ++i_;
    while (i_ < s_.size()) {
      // Unsigned, or bytes from 0x80 up would pass for control characters where char is signed.
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        char e = s_[i_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            uint32_t cp;
            if (!hex4(cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              uint32_t lo;
              if (!literal("\\u") || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
              // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return false;
            }
            utf8(out, cp);
            break;
          }
          default:
            return false;
        }
        continue;
      }
      // Raw UTF-8 must be well formed.
      size_t len = c < 0x80                   ? 1
                   : (c >= 0xC2 && c <= 0xDF) ? 2
                   : (c >= 0xE0 && c <= 0xEF) ? 3
                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                              : 0;
      // Zero marks a byte that cannot begin a character, such as a stray 0x80. The second test
      // refuses a sequence cut off by the end of the input before the loop reads it.
      if (len == 0 || i_ + len > s_.size()) return false;
      for (size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80) return false;
      out.append(s_, i_, len);
      i_ += len;
    }
    return false;
  }

  // Held by reference, so the string must outlive the parser.
  const std::string& s_;
  size_t i_ = 0;
};

inline std::optional<Value> parse(const std::string& s) { return Parser(s).document(); }

}  // namespace jsonlite
