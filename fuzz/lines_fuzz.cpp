// The line reader over a body cut into random chunks, with random "wait"
// answers between them: its lines must be a plain split of the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aee_web.h"
#include "core/loop.h"
#include "core/object.h"
#include "fuzz_input.h"
#include "web/lines.h"

namespace {

// A body source that hands out its bytes in chunks of the plan's sizes and
// answers ISOURCE_WAIT where the plan says so; Readable runs from the loop.
struct ChunkedSource {
  ISource iface;
  sim::Loop* loop;
  std::string body;
  size_t at = 0;
  uint64_t plan;  // xorshift state: chunk sizes and waits
  int32_t endCode;
  int refs = 1;

  uint32_t next() {
    plan ^= plan << 13;
    plan ^= plan >> 7;
    plan ^= plan << 17;
    return static_cast<uint32_t>(plan >> 32);
  }
  static ChunkedSource* self(ISource* p) { return reinterpret_cast<ChunkedSource*>(p); }
  static uint32_t addRef(ISource* p) { return ++self(p)->refs; }
  static uint32_t release(ISource* p) { return --self(p)->refs; }
  static int32_t read(ISource* p, char* buf, int32_t len) {
    ChunkedSource* s = self(p);
    FUZZ_CHECK(buf != nullptr && len > 0, "a read into no room");
    if (s->next() % 3 == 0) return ISOURCE_WAIT;
    if (s->at == s->body.size()) return s->endCode;
    size_t n = 1 + s->next() % 97;
    n = std::min({n, static_cast<size_t>(len), s->body.size() - s->at});
    std::memcpy(buf, s->body.data() + s->at, n);
    s->at += n;
    return static_cast<int32_t>(n);
  }
  static void readable(ISource* p, AEECallback* cb) { self(p)->loop->schedule(cb); }
};

const ISourceVtbl kSourceVtbl = {ChunkedSource::addRef, ChunkedSource::release, ChunkedSource::read,
                                 ChunkedSource::readable};

struct Line {
  int32_t result;
  std::string text;
  bool operator==(const Line&) const = default;
};

// Each line ended by LF, one CR before the LF removed; a line longer than
// maxText comes in pieces of maxText bytes, then the rest; the bytes after the
// last LF (possibly none) come with the end result.
std::vector<Line> referenceSplit(const std::string& body, size_t maxText, int32_t endResult) {
  std::vector<Line> out;
  auto emit = [&](std::string text, int32_t last) {
    while (text.size() > maxText) {
      out.push_back({IGETLINE_PIECE, text.substr(0, maxText)});
      text.erase(0, maxText);
    }
    out.push_back({last, text});
  };
  size_t pos = 0;
  for (size_t lf; (lf = body.find('\n', pos)) != std::string::npos; pos = lf + 1) {
    std::string text = body.substr(pos, lf - pos);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    emit(text, IGETLINE_LINE);
  }
  emit(body.substr(pos), endResult);
  return out;
}

std::string show(const std::vector<Line>& lines) {
  std::string s;
  for (const Line& l : lines) {
    s += std::to_string(l.result) + ":";
    for (unsigned char c : l.text) {
      char hex[5];
      std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
      s += hex;
    }
    s += " ";
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sizeChoice = in.byte();
  // Mostly small buffers, where pieces and split line ends happen; now and
  // then one larger than any chunk.
  const int bufSize = sizeChoice < 240 ? 2 + sizeChoice % 40 : 2 + sizeChoice * 8;
  const int32_t endCode = in.byte() & 1 ? ISOURCE_ERROR : ISOURCE_END;
  uint64_t plan = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 4; ++i) plan = plan * 131 + in.byte();

  sim::Loop loop;
  ChunkedSource src{{&kSourceVtbl}, &loop, in.rest(), 0, plan, endCode};
  ISourceUtil* util = sim::webNewSourceUtil(loop);
  IGetLine* reader = nullptr;
  FUZZ_CHECK(util->pvt->GetLineFromSource(util, &src.iface, bufSize, &reader) == SUCCESS,
             "bufSize " + std::to_string(bufSize));
  util->pvt->Release(util);

  std::vector<Line> got;
  bool woken = false;
  AEECallback cb{};
  cb.pfnNotify = [](void* flag) { *static_cast<bool*>(flag) = true; };
  cb.pNotifyData = &woken;
  // Every byte is taken at least once per call that returns something, and a
  // WAIT at most every other read: this bound is never reached by a sound reader.
  const size_t bound = 8 * (src.body.size() + 16);
  for (size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls < bound, "the reader never ends: " + show(got));
    GetLine line{};
    int32_t r = IGETLINE_GetLine(reader, &line, IGETLINE_CRLF);
    if (r == IGETLINE_WAIT) {
      woken = false;
      IGETLINE_Readable(reader, &cb);
      for (int i = 0; i < 64 && !woken; ++i) loop.runOnce(std::chrono::milliseconds(0));
      FUZZ_CHECK(woken, "a WAIT whose Readable never ran");
      continue;
    }
    FUZZ_CHECK(line.psz != nullptr && line.nLen >= 0 && line.nLen < bufSize,
               "line of " + std::to_string(line.nLen) + " bytes");
    FUZZ_CHECK(line.psz[line.nLen] == '\0', "a line without its terminator");
    FUZZ_CHECK((line.bTruncated != FALSE) == (r == IGETLINE_PIECE), "bTruncated disagrees");
    got.push_back({r, std::string(line.psz, static_cast<size_t>(line.nLen))});
    if (r == IGETLINE_END || r == IGETLINE_ERROR) break;
  }
  // After the end the reader stays ended, with nothing more.
  GetLine after{};
  int32_t again = IGETLINE_GetLine(reader, &after, IGETLINE_CRLF);
  FUZZ_CHECK(again == got.back().result && after.nLen == 0, "more after the end");
  IGETLINE_Release(reader);

  const std::vector<Line> want =
      referenceSplit(src.body, static_cast<size_t>(bufSize) - 1,
                     endCode == ISOURCE_END ? IGETLINE_END : IGETLINE_ERROR);
  FUZZ_CHECK(got == want, "bufSize " + std::to_string(bufSize) + "\n got: " + show(got) +
                              "\nwant: " + show(want));
  FUZZ_CHECK(src.refs == 1, "the reader kept a reference to its source");
  FUZZ_CHECK(sim::Object::live().empty(), "a platform object outlived its release");
  return 0;
}
