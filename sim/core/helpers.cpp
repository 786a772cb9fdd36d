// The helper-function table modules get at load: the heap and the string
// services, each bounded by the sizes it is given and traced.
#include <iconv.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/faults.h"
#include "core/heap.h"
#include "core/output.h"
#include "core/scan.h"
#include "core/trace.h"

namespace sim {

namespace {

constexpr AECHAR kReplacement = 0xFFFD;

void* helperMalloc(uint32_t size) {
  TraceCall t("helpers", "MALLOC");
  t.arg("size", size);
  void* block = Heap::instance().alloc(size);
  t.resultPtr(block);
  return block;
}

void* helperHeapTag(void* block, const char* file, int line) {
  TraceCall t("helpers", "heapTag");
  t.argPtr("address", block).arg("file", file).arg("line", line);
  void* r = Heap::instance().tag(block, file, line);
  t.resultPtr(r);
  return r;
}

// A bad free shows in the trace as a line of its own right after its FREE.
void traceBadFree(void* block, const char* file, int line) {
  if (!Trace::on()) return;
  const std::vector<Heap::BadFree> bad = Heap::instance().badFrees();
  TraceCall t("heap", "badFree");
  t.argPtr("address", block).arg("file", file).arg("line", line);
  t.arg("reason",
        !bad.empty() && bad.back().freedBefore ? "freed already" : "not a block of this heap");
}

void helperFree(void* block) {
  TraceCall t("helpers", "FREE");
  t.argPtr("address", block);
  if (!Heap::instance().free(block)) traceBadFree(block, nullptr, 0);
}

void helperHeapFree(void* block, const char* file, int line) {
  TraceCall t("helpers", "FREE");
  t.argPtr("address", block).arg("file", file).arg("line", line);
  if (!Heap::instance().free(block, file, line)) traceBadFree(block, file, line);
}

uint32_t helperStrlen(const char* s) {
  TraceCall t("helpers", "STRLEN");
  t.argPtr("s", s);
  uint32_t n = s != nullptr ? static_cast<uint32_t>(scanNarrow(s)) : 0;
  t.result(n);
  return n;
}

uint32_t wideLength(const AECHAR* s) {
  return s != nullptr ? static_cast<uint32_t>(scanWide(s, SIZE_MAX)) : 0;
}

uint32_t helperWstrlen(const AECHAR* s) {
  TraceCall t("helpers", "WSTRLEN");
  t.argPtr("s", s);
  uint32_t n = wideLength(s);
  t.result(n);
  return n;
}

AECHAR* helperStrtowstr(const char* src, AECHAR* dst, int dstBytes) {
  TraceCall t("helpers", "STRTOWSTR");
  if (dst != nullptr && dstBytes > 0)
    dstBytes =
        static_cast<int>(roomForWrite(dst, static_cast<size_t>(dstBytes), "helpers: STRTOWSTR"));
  // Room for fewer than one AECHAR holds not even the terminator: nothing is written.
  const bool fits = dst != nullptr && dstBytes >= static_cast<int>(sizeof(AECHAR));
  const size_t room = fits ? static_cast<size_t>(dstBytes) / sizeof(AECHAR) - 1 : 0;
  // The trace shows src as far as the conversion reads it, no further.
  if (t.on()) t.argText("src", src, src != nullptr ? strnlen(src, room) : 0);
  t.argPtr("dst", dst).arg("dstBytes", dstBytes);
  t.resultPtr(dst);
  if (!fits) return dst;
  size_t n = 0;
  if (src != nullptr) n = widenString(src, room, dst);
  dst[n] = 0;
  return dst;
}

// The Shift-JIS decoder. CP932 is preferred: it is what handsets speak (ASCII
// at 0x5C and 0x7E, vendor rows); plain SHIFT_JIS is the fallback.
class SjisDecoder {
 public:
  SjisDecoder() {
    for (const char* name : {"CP932", "SHIFT_JIS"}) {
      cd_ = iconv_open("UTF-32LE", name);
      if (cd_ != reinterpret_cast<iconv_t>(-1)) return;
    }
    std::fprintf(stderr, "helpers: no Shift-JIS decoder in iconv; STREXPAND keeps ASCII only\n");
  }
  ~SjisDecoder() {
    if (ok()) iconv_close(cd_);
  }
  SjisDecoder(const SjisDecoder&) = delete;
  SjisDecoder& operator=(const SjisDecoder&) = delete;

  // Decodes up to room characters of src[0, len) into dst; returns how many.
  // Each bad byte and a truncated tail become one U+FFFD.
  size_t decode(const uint8_t* src, size_t len, AECHAR* dst, size_t room) {
    size_t n = 0;
    size_t pos = 0;
    if (ok()) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (pos < len && n < room) {
      if (!ok()) {
        dst[n++] = src[pos] < 0x80 ? src[pos] : kReplacement;
        ++pos;
        continue;
      }
      // One character per call: the output has room for exactly one code point.
      char* in = const_cast<char*>(reinterpret_cast<const char*>(src + pos));
      size_t inLeft = len - pos;
      unsigned char out[4];
      char* outPtr = reinterpret_cast<char*>(out);
      size_t outLeft = sizeof out;
      size_t r = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      const int err = errno;
      pos = len - inLeft;
      if (outLeft == 0) {
        uint32_t cp =
            out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
        dst[n++] = cp <= 0xFFFF ? static_cast<AECHAR>(cp) : kReplacement;
        continue;
      }
      if (r != static_cast<size_t>(-1)) break;  // all input taken, nothing more to give
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      dst[n++] = kReplacement;
      if (err == EILSEQ) {
        ++pos;  // skip the offending byte and go on from the next
      } else {
        break;  // EINVAL: the input ends inside a character
      }
    }
    return n;
  }

 private:
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Shift-JIS bytes are not UTF-8; the trace shows them as hex beside the decoded text.
std::string traceHex(const uint8_t* bytes, size_t n) {
  if (!Trace::on()) return std::string();
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

AECHAR* helperStrexpand(const uint8_t* src, int srcLen, AECHAR* dst, int dstBytes) {
  TraceCall t("helpers", "STREXPAND");
  if (t.on())
    t.arg("src", src != nullptr && srcLen > 0 ? traceHex(src, static_cast<size_t>(srcLen)).c_str()
                                              : nullptr);
  t.arg("srcLen", srcLen).argPtr("dst", dst).arg("dstBytes", dstBytes);
  t.resultPtr(dst);
  if (dst != nullptr && dstBytes > 0)
    dstBytes =
        static_cast<int>(roomForWrite(dst, static_cast<size_t>(dstBytes), "helpers: STREXPAND"));
  if (dst == nullptr || dstBytes < static_cast<int>(sizeof(AECHAR))) return dst;
  const size_t room = static_cast<size_t>(dstBytes) / sizeof(AECHAR) - 1;
  size_t n = 0;
  if (src != nullptr && srcLen > 0) {
    static SjisDecoder decoder;
    n = decoder.decode(src, static_cast<size_t>(srcLen), dst, room);
  }
  dst[n] = 0;
  t.argWide("text", dst);
  return dst;
}

uint32_t helperWstrlcat(AECHAR* dst, const AECHAR* src, uint32_t dstSize) {
  TraceCall t("helpers", "WSTRLCAT");
  t.argPtr("dst", dst).argWide("src", src).arg("dstSize", dstSize);
  const uint32_t srcLen = wideLength(src);
  if (dst == nullptr) {
    t.result(srcLen);
    return srcLen;
  }
  // The stated size holds only as far as the block goes; past it the text
  // is as untrusted as one without a terminator.
  dstSize = static_cast<uint32_t>(
      roomForWrite(dst, static_cast<size_t>(dstSize) * sizeof(AECHAR), "helpers: WSTRLCAT") /
      sizeof(AECHAR));
  // The whole log is searched on every append: this scan is what appends cost.
  const uint32_t dstLen = static_cast<uint32_t>(scanWide(dst, dstSize));
  // No terminator inside the buffer: the text cannot be trusted, so nothing is written.
  if (dstLen == dstSize) {
    t.result(static_cast<int64_t>(dstSize) + srcLen);
    return dstSize + srcLen;
  }
  uint32_t copy = srcLen;
  if (copy > dstSize - dstLen - 1) copy = dstSize - dstLen - 1;
  if (copy > 0) std::memcpy(dst + dstLen, src, copy * sizeof(AECHAR));
  dst[dstLen + copy] = 0;
  t.result(static_cast<int64_t>(dstLen) + srcLen);
  return dstLen + srcLen;
}

// The contract gives no size. A buffer inside a heap block is held to that
// block; any other buffer is trusted to be large enough, as vsprintf does.
int helperSprintf(char* buf, const char* fmt, ...) {
  TraceCall t("helpers", "SPRINTF");
  t.argPtr("buf", buf).arg("fmt", fmt);
  if (buf == nullptr || fmt == nullptr) {
    t.result(0);
    return 0;
  }
  va_list ap;
  va_start(ap, fmt);
  va_list measure;
  va_copy(measure, ap);
  const int want = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (want < 0) {
    va_end(ap);
    buf[0] = 0;
    t.result(0);
    return 0;
  }
  size_t room = 0;
  int written;
  if (Heap::instance().room(buf, &room)) {
    std::vsnprintf(buf, room, fmt, ap);
    written = want < static_cast<int>(room) ? want : static_cast<int>(room) - 1;
    if (written < want)
      ModuleFaults::note("helpers: SPRINTF of " + std::to_string(want + 1) +
                         " bytes into a block with room for " + std::to_string(room) +
                         "; cut short");
  } else {
    written = std::vsprintf(buf, fmt, ap);
  }
  va_end(ap);
  t.argText("text", buf, static_cast<size_t>(written)).result(written);
  return written;
}

// A print longer than this is cut there: a runaway format must not take the
// simulator's memory with it.
constexpr size_t kDbgPrintMax = 16 * 1024;

// The text SPRINTF would have written; the lines go to the app's output.
void helperDbgprintf(const char* fmt, ...) {
  TraceCall t("helpers", "DBGPRINTF");
  t.arg("fmt", fmt);
  if (fmt == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  char small[512];
  va_list measure;
  va_copy(measure, ap);
  const int want = std::vsnprintf(small, sizeof small, fmt, measure);
  va_end(measure);
  if (want < 0) {
    va_end(ap);
    return;
  }
  std::string big;
  const char* text = small;
  size_t n = static_cast<size_t>(want);
  if (n >= sizeof small) {
    n = n < kDbgPrintMax ? n : kDbgPrintMax;
    big.resize(n + 1);
    std::vsnprintf(big.data(), n + 1, fmt, ap);
    text = big.data();
  }
  va_end(ap);
  t.argText("text", text, n);
  AppOutput::emit(OutputKind::kDebug, text, n);
  if (static_cast<size_t>(want) > n) {
    const std::string note =
        "(cut short: " + std::to_string(want) + " bytes, at most " + std::to_string(n) + ")";
    AppOutput::emit(OutputKind::kDebug, note.data(), note.size());
  }
}

const AEEHelperFuncs kHelpers = {
    helperMalloc,  helperHeapTag,   helperFree,      helperStrlen,
    helperWstrlen, helperStrtowstr, helperStrexpand, helperWstrlcat,
    helperSprintf, helperDbgprintf, helperHeapFree,
};

}  // namespace

const AEEHelperFuncs* Heap::helpers() const { return &kHelpers; }

}  // namespace sim
