// Raw bytes as a server would send them, read the way the client reads an
// answer's header block: cut into lines as curl hands them over, each through
// the client's own header-line reading. What the applet would be given, put
// back together, is what was sent (a folded line's leading blanks aside); no
// line end reaches it. The same bytes as
// an applet's extra request headers give only well-formed lines.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "web/request.h"

namespace {

std::string withoutLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void checkAnswerLine(const std::string& raw) {
  const sim::WebHeaderLine h = sim::webParseHeaderLine(raw);
  const std::string sent = withoutLineEnd(raw);
  switch (h.kind) {
    case sim::WebHeaderLine::kEnd:
      FUZZ_CHECK(sent.empty(), "a line with text taken for the end of the headers");
      break;
    case sim::WebHeaderLine::kFold: {
      // Goes on the header before it: its text, the leading blanks dropped.
      const size_t first = sent.find_first_not_of(" \t");
      FUZZ_CHECK(!sent.empty() && (sent[0] == ' ' || sent[0] == '\t') &&
                     h.value == (first == std::string::npos ? "" : sent.substr(first)),
                 "a folded line changed: " + sent);
      break;
    }
    case sim::WebHeaderLine::kStatus:
      FUZZ_CHECK(h.value == sent && sent.rfind("HTTP/", 0) == 0, "status line changed");
      break;
    case sim::WebHeaderLine::kField: {
      FUZZ_CHECK(sent[0] != ' ' && sent[0] != '\t', "a folded line taken for a field");
      FUZZ_CHECK(!h.name.empty() && h.name.find(':') == std::string::npos, "bad name: " + h.name);
      FUZZ_CHECK(h.value.empty() || (h.value[0] != ' ' && h.value[0] != '\t'),
                 "leading blank kept");
      FUZZ_CHECK(h.value.empty() || (h.value.back() != '\r' && h.value.back() != '\n'),
                 "a line end reaches the applet");
      // Name, colon, the blanks dropped, value: exactly the line sent.
      const size_t blanks = sent.size() - h.name.size() - 1 - h.value.size();
      FUZZ_CHECK(sent.size() >= h.name.size() + 1 + h.value.size() &&
                     sent.compare(0, h.name.size(), h.name) == 0 && sent[h.name.size()] == ':' &&
                     sent.compare(sent.size() - h.value.size(), h.value.size(), h.value) == 0 &&
                     sent.find_first_not_of(" \t", h.name.size() + 1) >= h.name.size() + 1 + blanks,
                 "name and value are not the line sent: " + sent);
      break;
    }
    case sim::WebHeaderLine::kOther:
      FUZZ_CHECK(!sent.empty() && sent[0] != ' ' && sent[0] != '\t' &&
                     sent.rfind("HTTP/", 0) != 0 &&
                     (sent.find(':') == std::string::npos || sent[0] == ':'),
                 "a field dropped: " + sent);
      break;
  }
}

bool isToken(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::strchr("!#$%&'*+-.^_`|~", u) != nullptr;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);

  // curl hands over the header block one line at a time, each with its LF.
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t lf = raw.find('\n', pos);
    size_t end = lf == std::string::npos ? raw.size() : lf + 1;
    std::string line = raw.substr(pos, end - pos);
    pos = end;
    checkAnswerLine(line);
    if (withoutLineEnd(line).empty()) break;  // the body follows
  }

  // The same bytes given as WEBOPT_HEADER text (up to a NUL, as a C string).
  std::vector<std::string> lines = sim::webHeaderLines(raw.c_str());
  for (const std::string& l : lines) {
    size_t cut = l.find_first_of(":;");
    FUZZ_CHECK(cut != std::string::npos && isToken(l.substr(0, cut)), "bad request line: " + l);
    FUZZ_CHECK(
        l[cut] == ';' ? cut + 1 == l.size() : l.compare(cut, 2, ": ") == 0 && l.size() > cut + 2,
        "bad request line: " + l);
    for (unsigned char c : l)
      FUZZ_CHECK(c == '\t' || (c >= 0x20 && c != 0x7F), "a control byte in a request line");
  }
  return 0;
}
