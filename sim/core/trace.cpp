// The call trace file. Each line is written when its call ends, so what is
// held is one line per call still open, however many calls a call makes; the
// file is flushed when the loop is about to wait with no call open, after a
// fault, and at its close.
#include "core/trace.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/scan.h"
#include "core/utf8.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define SIM_TRACE_SSE2 1
#include <emmintrin.h>
#endif

namespace sim {

namespace {

// Bytes formatted in place: a caller asks for room for the most a value can
// take, writes there through a pointer and sets the end, so a value costs one
// capacity test rather than one per byte. Room grows by doubling and is kept,
// so a line that was as long before costs no allocation.
class TraceText {
 public:
  char* room(size_t n) {
    if (cap_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void setEnd(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  void append(const char* bytes, size_t n) {
    std::memcpy(room(n), bytes, n);
    size_ += n;
  }
  template <size_t N>
  void append(const char (&literal)[N]) {
    append(literal, N - 1);
  }
  void append(const TraceText& t) { append(t.data(), t.size()); }
  void push(char c) {
    *room(1) = c;
    ++size_;
  }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

 private:
  void grow(size_t n) {
    size_t cap = cap_ < 256 ? 256 : cap_;
    while (cap - size_ < n) cap *= 2;
    std::unique_ptr<char[]> data(new char[cap]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    cap_ = cap;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// A call begun and not finished. The entries are kept from call to call, so
// their buffers keep their room.
struct TraceOpen {
  uint64_t seq = 0;
  TraceText line;
  TraceText result;
  TraceText resultName;
  bool hasArgs = false;
};

// Lines are gathered in pieces this large, each one write to the file (the
// stream itself is unbuffered). Pieces are made while the file lags behind
// the calls (emptying the last run's trace of 100 MB takes the kernel about
// 30 ms), up to the most held at once, 8 MiB, and kept.
constexpr size_t kTraceBuffer = 1 << 18;
constexpr size_t kTracePieces = 32;

#ifdef __EMSCRIPTEN__
// The web form has no threads: the trace is written as it is put, through
// the file's own buffer, and a flush flushes that.
class TraceWriter {
 public:
  ~TraceWriter() { stop(); }

  // Writes to f from now until stop; a regular file is emptied first.
  void start(std::FILE* f) {
    file_ = f;
    error_ = 0;
    const int fd = ::fileno(file_);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      error_ = errno;
    } else if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      error_ = errno;
    }
  }

  void put(const char* bytes, size_t n) {
    errno = 0;
    if (std::fwrite(bytes, 1, n, file_) != n && error_ == 0) error_ = errno != 0 ? errno : EIO;
  }

  void flush() {
    if (file_ != nullptr && std::fflush(file_) != 0 && error_ == 0)
      error_ = errno != 0 ? errno : EIO;
  }

  // Flushes and returns the first write's errno since start (0 when all was written).
  int stop() {
    if (file_ == nullptr) return error_;
    flush();
    file_ = nullptr;
    return error_;
  }

 private:
  std::FILE* file_ = nullptr;
  int error_ = 0;
};
#else
// Full pieces are written by a thread of the trace's own, so that the
// kernel's work on the file (for a large trace, as much as the formatting)
// is not in the calls' way. A flush returns once all that was put is
// written; once as many pieces were made as a run needs, none is allocated.
class TraceWriter {
 public:
  ~TraceWriter() { stop(); }

  // Writes to f from now until stop; a regular file is emptied first.
  void start(std::FILE* f) {
    file_ = f;
    error_ = 0;
    empty_ = true;
    if (made_ == 0) pieces_[made_++].reset(new char[kTraceBuffer]);
    for (size_t i = 1; i < made_; ++i) free_[i - 1] = i;
    freeCount_ = made_ - 1;
    current_ = 0;
    currentSize_ = 0;
    queueHead_ = queueCount_ = 0;
    quit_ = false;
    // The thread takes no signal: the faults and the watchdog are the calling thread's.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::thread([this] { run(); });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void put(const char* bytes, size_t n) {
    if (kTraceBuffer - currentSize_ < n) {
      handOver();
      if (n > kTraceBuffer) {
        waitWritten();
        recordError(writeAll(bytes, n));
        return;
      }
    }
    std::memcpy(pieces_[current_].get() + currentSize_, bytes, n);
    currentSize_ += n;
  }

  void flush() {
    handOver();
    waitWritten();
  }

  // Flushes, ends the thread and returns the first write's errno since
  // start (0 when all was written).
  int stop() {
    if (!thread_.joinable()) return error_;
    flush();
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    work_.notify_one();
    thread_.join();
    file_ = nullptr;
    return error_;
  }

 private:
  struct Piece {
    size_t index;
    size_t size;
  };

  int emptyFile() {
    const int fd = ::fileno(file_);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return 0;
    return ::ftruncate(fd, 0) == 0 ? 0 : errno;
  }

  int writeAll(const char* bytes, size_t n) {
    errno = 0;
    if (std::fwrite(bytes, 1, n, file_) == n) return 0;
    return errno != 0 ? errno : EIO;
  }

  void recordError(int err) {
    std::lock_guard<std::mutex> lock(mu_);
    if (err != 0 && error_ == 0) error_ = err;
  }

  // Queues the current piece and takes a free one: a new one while fewer
  // than the most were made, else waiting for one to be written.
  void handOver() {
    if (currentSize_ == 0) return;
    std::unique_lock<std::mutex> lock(mu_);
    queue_[(queueHead_ + queueCount_++) % kTracePieces] = Piece{current_, currentSize_};
    work_.notify_one();
    currentSize_ = 0;
    if (freeCount_ == 0 && made_ < kTracePieces) {
      pieces_[made_].reset(new char[kTraceBuffer]);
      current_ = made_++;
      return;
    }
    done_.wait(lock, [this] { return freeCount_ != 0; });
    current_ = free_[--freeCount_];
  }

  void waitWritten() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return queueCount_ == 0 && !busy_; });
  }

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    if (empty_) {
      // Before any piece, so nothing written is cut.
      empty_ = false;
      const int err = emptyFile();
      if (err != 0 && error_ == 0) error_ = err;
    }
    for (;;) {
      work_.wait(lock, [this] { return quit_ || queueCount_ != 0; });
      if (queueCount_ == 0) return;
      const Piece piece = queue_[queueHead_];
      queueHead_ = (queueHead_ + 1) % kTracePieces;
      --queueCount_;
      busy_ = true;
      lock.unlock();
      const int err = writeAll(pieces_[piece.index].get(), piece.size);
      lock.lock();
      if (err != 0 && error_ == 0) error_ = err;
      busy_ = false;
      free_[freeCount_++] = piece.index;
      done_.notify_all();
    }
  }

  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> pieces_[kTracePieces];
  size_t made_ = 0;     // pieces_[0, made_) are allocated
  size_t current_ = 0;  // the piece being filled, by the calling thread alone
  size_t currentSize_ = 0;
  std::mutex mu_;  // guards what follows
  std::condition_variable work_;
  std::condition_variable done_;
  Piece queue_[kTracePieces] = {};
  size_t queueHead_ = 0;
  size_t queueCount_ = 0;
  size_t free_[kTracePieces] = {};
  size_t freeCount_ = 0;
  bool busy_ = false;
  bool quit_ = false;
  bool empty_ = false;  // the file is still to be emptied
  int error_ = 0;
  std::thread thread_;
};
#endif

struct TraceState {
  OutFile file;
  std::string path;
  uint64_t seq = 0;
  uint64_t generation = 0;  // one per open: a call begun before a reopen is not written
  // The calls begun and not finished are open[0, depth), outermost first;
  // the entries above depth wait to be used again.
  std::vector<TraceOpen> open;
  size_t depth = 0;
  TraceWriter writer;
  TraceText note;  // Trace::note's line
  Trace::Tap tap = nullptr;
  void* tapContext = nullptr;
  // A run that ends without closing the trace (exit from deep inside) still
  // writes what it gathered.
  ~TraceState() { Trace::close(); }
};

// Constructed before main and never in a call's way: no guard on each use.
TraceState g_trace;

void traceWrite(TraceState& s, const char* bytes, size_t n) {
  if (s.file) s.writer.put(bytes, n);
}

void traceFlush(TraceState& s) {
  if (s.file) s.writer.flush();
}

// Ends o's line with its result and tail and writes it; o is left empty.
template <size_t N>
void traceFinish(TraceState& s, TraceOpen& o, const char (&tail)[N]) {
  TraceText& line = o.line;
  line.append("},\"result\":");
  if (o.result.empty())
    line.append("null");
  else
    line.append(o.result);
  if (!o.resultName.empty()) {
    line.append(",\"resultName\":");
    line.append(o.resultName);
  }
  line.append(tail);
  traceWrite(s, line.data(), line.size());
  if (s.tap != nullptr) s.tap(s.tapContext, std::string_view(line.data(), line.size()));
  line.clear();
  o.result.clear();
  o.resultName.clear();
  o.hasArgs = false;
}

constexpr size_t kIntRoom = 20;      // -9223372036854775808
constexpr size_t kPointerRoom = 20;  // "0x" sixteen digits "

// The decimal digits of 0 to 99, two by two.
constexpr struct DigitPairs {
  char digits[200];
  constexpr DigitPairs() : digits() {
    for (int i = 0; i < 100; ++i) {
      digits[2 * i] = static_cast<char>('0' + i / 10);
      digits[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kDigitPairs;

// Two digits a division, written from the end.
char* putInt(char* p, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    *p++ = '-';
    u = 0 - u;
  }
  char digits[20];
  char* q = digits + sizeof digits;
  while (u >= 100) {
    q -= 2;
    std::memcpy(q, kDigitPairs.digits + (u % 100) * 2, 2);
    u /= 100;
  }
  if (u >= 10) {
    q -= 2;
    std::memcpy(q, kDigitPairs.digits + u * 2, 2);
  } else {
    *--q = static_cast<char>('0' + u);
  }
  const size_t n = static_cast<size_t>(digits + sizeof digits - q);
  std::memcpy(p, q, n);
  return p + n;
}

void appendInt(TraceText& out, int64_t v) { out.setEnd(putInt(out.room(kIntRoom), v)); }

void appendPointer(TraceText& out, const void* p) {
  if (p == nullptr) {
    out.append("null");
    return;
  }
  const uint64_t v = reinterpret_cast<uintptr_t>(p);
  const int digits = (64 - __builtin_clzll(v) + 3) / 4;
  char* at = out.room(kPointerRoom);
  *at++ = '"';
  *at++ = '0';
  *at++ = 'x';
#if defined(SIM_TRACE_SSE2) && defined(__x86_64__)
  // All sixteen digits at once, most significant first; the leading zeros are dropped.
  const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(v)));
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i nibbles =
      _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), low4), _mm_and_si128(bytes, low4));
  const __m128i letters =
      _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
  alignas(16) char hex[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(hex),
                  _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters));
  std::memcpy(at, hex + 16 - digits, static_cast<size_t>(digits));
#else
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < digits; ++i) at[i] = kHex[(v >> (4 * (digits - 1 - i))) & 0xF];
#endif
  at += digits;
  *at++ = '"';
  out.setEnd(at);
}

// The most bytes one unit of text (a byte or a UTF-16 unit) can become:
// a control character's \u00XX. (Invalid bytes become U+FFFD, three; a
// surrogate pair, two units, four.)
constexpr size_t kUnitRoom = 6;

// One code point, JSON-escaped, as UTF-8 at p; returns the end.
char* putEscaped(char* p, uint32_t cp) {
  switch (cp) {
    case '"':
      *p++ = '\\', *p++ = '"';
      return p;
    case '\\':
      *p++ = '\\', *p++ = '\\';
      return p;
    case '\n':
      *p++ = '\\', *p++ = 'n';
      return p;
    case '\r':
      *p++ = '\\', *p++ = 'r';
      return p;
    case '\t':
      *p++ = '\\', *p++ = 't';
      return p;
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    static const char kHex[] = "0123456789abcdef";
    *p++ = '\\', *p++ = 'u', *p++ = '0', *p++ = '0';
    *p++ = kHex[(cp >> 4) & 0xF], *p++ = kHex[cp & 0xF];
    return p;
  }
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | (cp >> 6));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (cp >> 12));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (cp >> 18));
    *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}

// The bytes that go into a JSON string as they are, by byte.
constexpr struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\';
  }
} kPlainBytes;

inline bool tracePlain(unsigned char c) { return kPlainBytes.plain[c]; }

#if defined(SIM_TRACE_SSE2)
// One bit for each of the 16 bytes that is not plain.
inline unsigned notPlain16(__m128i v) {
  const __m128i bad = _mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),  // signed: 0x80 and up too
                   _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(bad));
}
#endif

// Copies the run of plain bytes that begins src[0, n) to out (which has room
// for n bytes); returns its length.
size_t copyPlain(char* out, const unsigned char* src, size_t n) {
  size_t i = 0;
#if defined(SIM_TRACE_SSE2)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    if (const unsigned bad = notPlain16(v)) return i + static_cast<size_t>(__builtin_ctz(bad));
  }
  if (i < n && n >= 16) {
    // The last 16 bytes, over some already copied (plain, so written again the same).
    const size_t at = n - 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
    const unsigned bad = notPlain16(v) >> (i - at);
    return bad != 0 ? i + static_cast<size_t>(__builtin_ctz(bad)) : n;
  }
#endif
  for (; i < n && tracePlain(src[i]); ++i) out[i] = static_cast<char>(src[i]);
  return i;
}

// The same for UTF-16 units, each narrowed to its byte.
size_t copyPlainWide(char* out, const AECHAR* src, size_t n) {
  size_t i = 0;
#if defined(SIM_TRACE_SSE2)
  if ((reinterpret_cast<uintptr_t>(src) & 1) == 0) {
    for (; i + 16 <= n; i += 16) {
      // Units past 0xFF saturate to 0xFF or 0 (past 0x7FFF), neither plain.
      const __m128i v =
          _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
      if (const unsigned bad = notPlain16(v)) return i + static_cast<size_t>(__builtin_ctz(bad));
    }
    if (i < n && n >= 16) {
      // The last 16 units, as copyPlain takes its last bytes.
      const size_t at = n - 16;
      const __m128i v =
          _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
      const unsigned bad = notPlain16(v) >> (i - at);
      return bad != 0 ? i + static_cast<size_t>(__builtin_ctz(bad)) : n;
    }
  }
#endif
  for (; i < n; ++i) {
    AECHAR c;
    std::memcpy(&c, reinterpret_cast<const unsigned char*>(src) + i * sizeof c, sizeof c);
    if (c >= 0x80 || !tracePlain(static_cast<unsigned char>(c))) break;
    out[i] = static_cast<char>(c);
  }
  return i;
}

// Narrow bytes as a JSON string: UTF-8 passes, any other byte becomes U+FFFD.
// Runs of plain ASCII and whole valid sequences are copied as they are.
void appendQuoted(TraceText& text, const char* bytes, size_t n) {
  char* out = text.room(n * kUnitRoom + 2);
  *out++ = '"';
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < n) {
    const size_t run = copyPlain(out, p + i, n - i);
    out += run;
    i += run;
    if (i == n) break;
    uint32_t cp = p[i];
    if (cp >= 0x80) {
      const size_t len = utf8Decode(p + i, n - i, &cp);
      if (len != 0) {
        std::memcpy(out, p + i, len);  // valid: its own bytes
        out += len;
        i += len;
        continue;
      }
      cp = 0xFFFD;
    }
    out = putEscaped(out, cp);
    ++i;
  }
  *out++ = '"';
  text.setEnd(out);
}

void appendQuoted(TraceText& out, const char* text) { appendQuoted(out, text, scanNarrow(text)); }

#if defined(SIM_TRACE_SSE2)
// The 16 bytes at p, read only when they lie in p's page (so never a fault):
// bytes past a name's terminator are read but not used, which is sound and
// looks like an overflow to AddressSanitizer, so this load is not instrumented.
#if defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
inline bool
load16InPage(const char* p, __m128i* v) {
  if ((reinterpret_cast<uintptr_t>(p) & 4095) > 4096 - 16) return false;
  *v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return true;
}
#endif

// A name written by the simulator's code: most often shorter than 16 bytes
// and plain, so copied with one vector; else quoted as any text.
void appendName(TraceText& out, const char* name) {
#if defined(SIM_TRACE_SSE2)
  __m128i v;
  if (load16InPage(name, &v)) {
    const unsigned end =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    if (end != 0) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(end));
      if ((notPlain16(v) & ((1u << n) - 1)) == 0) {
        char* at = out.room(18);
        at[0] = '"';
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1), v);
        at[n + 1] = '"';
        out.setEnd(at + n + 2);
        return;
      }
    }
  }
#endif
  appendQuoted(out, name);
}

}  // namespace

bool Trace::open(const std::string& path, std::string* error) {
  TraceState& s = g_trace;
  std::string why;
  // Emptied by the writer (see TraceWriter::start).
  OutFile f = openOutput(path, &why, false);
  if (!f) {
    if (error != nullptr) *error = "cannot write the trace to " + path + ": " + why;
    return false;
  }
  close();
  // The trace gathers its own pieces (see kTraceBuffer).
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  s.file = std::move(f);
  s.writer.start(s.file.get());
  ++s.generation;
  s.path = path;
  active_ = true;
  return true;
}

bool Trace::close(std::string* error) {
  TraceState& s = g_trace;
  if (!s.file) return true;
  // Calls that never finished are still worth having.
  cutOpen(0);
  int why = s.writer.stop();
  bool ok = why == 0 && !std::ferror(s.file.get());
  errno = 0;
  if (std::fclose(s.file.release()) != 0) {
    ok = false;
    if (why == 0) why = errno;
  }
  active_ = s.tap != nullptr;
  if (why == 0) why = EIO;
  if (!ok && error != nullptr)
    *error = "cannot write the trace to " + s.path + ": " + std::strerror(why);
  return ok;
}

void Trace::flushIdle() {
  TraceState& s = g_trace;
  if (s.depth != 0) return;
  traceFlush(s);
}

size_t Trace::depth() { return g_trace.depth; }

void Trace::cutOpen(size_t depth) {
  TraceState& s = g_trace;
  while (s.depth > depth) traceFinish(s, s.open[--s.depth], ",\"unfinished\":true}\n");
  traceFlush(s);
}

void Trace::tap(Tap fn, void* context) {
  TraceState& s = g_trace;
  s.tap = fn;
  s.tapContext = context;
  active_ = s.file || fn != nullptr;
}

void Trace::note(const char* iface, const char* op, const std::string& args) {
  TraceState& s = g_trace;
  if (!s.file && s.tap == nullptr) return;
  TraceText& line = s.note;
  line.clear();
  line.append("{\"seq\":");
  appendInt(line, static_cast<int64_t>(++s.seq));
  line.append(",\"iface\":");
  appendQuoted(line, iface);
  line.append(",\"op\":");
  appendQuoted(line, op);
  line.append(",\"args\":");
  line.append(args.data(), args.size());
  line.append(",\"result\":null}\n");
  if (s.tap != nullptr) s.tap(s.tapContext, std::string_view(line.data(), line.size()));
  traceWrite(s, line.data(), line.size());
  traceFlush(s);
}

void TraceCall::begin(const char* iface, const char* op) {
  TraceState& s = g_trace;
  seq_ = ++s.seq;
  generation_ = s.generation;
  slot_ = s.depth;
  if (s.depth == s.open.size()) s.open.emplace_back();
  TraceOpen& o = s.open[s.depth++];
  o.seq = seq_;
  TraceText& line = o.line;
  line.append("{\"seq\":");
  appendInt(line, static_cast<int64_t>(seq_));
  line.append(",\"iface\":");
  appendName(line, iface);
  line.append(",\"op\":");
  appendName(line, op);
  line.append(",\"args\":{");
}

namespace {

// This call's open line; nullptr when the trace was closed or reopened (or
// the call cut short) since it began.
inline TraceOpen* traceMine(uint64_t generation, size_t slot, uint64_t seq) {
  TraceState& s = g_trace;
  if (generation != s.generation || slot >= s.depth || s.open[slot].seq != seq) return nullptr;
  return &s.open[slot];
}

// Starts the argument name in o's line and returns the line for its value.
TraceText& traceArg(TraceOpen& o, const char* name) {
  TraceText& line = o.line;
  if (o.hasArgs) line.push(',');
  o.hasArgs = true;
  appendName(line, name);
  line.push(':');
  return line;
}

}  // namespace

void TraceCall::end() {
  TraceState& s = g_trace;
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return;
  // Calls end innermost first; any still above this one were cut short.
  while (s.depth > slot_ + 1) traceFinish(s, s.open[--s.depth], ",\"unfinished\":true}\n");
  traceFinish(s, s.open[--s.depth], "}\n");
}

TraceCall& TraceCall::argRaw(const char* name, const std::string& json) {
  TraceOpen* o = on_ ? traceMine(generation_, slot_, seq_) : nullptr;
  if (o != nullptr) traceArg(*o, name).append(json.data(), json.size());
  return *this;
}

TraceCall& TraceCall::argOn(const char* name, int64_t value) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) appendInt(traceArg(*o, name), value);
  return *this;
}

TraceCall& TraceCall::argNamedOn(const char* name, int64_t value, const char* label) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  appendInt(traceArg(*o, name), value);
  if (label == nullptr) return *this;
  TraceText& line = o->line;
  line.push(',');
  // The quoted name, its closing quote taken back for "Name".
  appendName(line, name);
  line.setEnd(line.data() + line.size() - 1);
  line.append("Name\":");
  appendQuoted(line, label);
  return *this;
}

TraceCall& TraceCall::argOn(const char* name, const char* text) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  TraceText& line = traceArg(*o, name);
  if (text == nullptr)
    line.append("null");
  else
    appendQuoted(line, text);
  return *this;
}

TraceCall& TraceCall::argTextOn(const char* name, const char* bytes, size_t n) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  TraceText& line = traceArg(*o, name);
  if (bytes == nullptr)
    line.append("null");
  else
    appendQuoted(line, bytes, n);
  return *this;
}

TraceCall& TraceCall::argWideOn(const char* name, const AECHAR* text, int count) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  TraceText& line = traceArg(*o, name);
  if (text == nullptr) {
    line.append("null");
    return *this;
  }
  // A count never takes the reading past a terminator.
  const size_t n = scanWide(text, count < 0 ? SIZE_MAX : static_cast<size_t>(count));
  char* out = line.room(n * kUnitRoom + 2);
  *out++ = '"';
  for (size_t i = 0; i < n;) {
    const size_t run = copyPlainWide(out, text + i, n - i);
    out += run;
    i += run;
    if (i == n) break;
    out = putEscaped(out, utf16Next(text, n, &i));
  }
  *out++ = '"';
  line.setEnd(out);
  return *this;
}

TraceCall& TraceCall::argPtrOn(const char* name, const void* p) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) appendPointer(traceArg(*o, name), p);
  return *this;
}

TraceCall& TraceCall::resultOn(int64_t value) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) {
    o->result.clear();
    appendInt(o->result, value);
  }
  return *this;
}

TraceCall& TraceCall::resultNamedOn(int64_t value, const char* label) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  o->result.clear();
  appendInt(o->result, value);
  o->resultName.clear();
  if (label != nullptr) appendQuoted(o->resultName, label);
  return *this;
}

TraceCall& TraceCall::resultPtrOn(const void* p) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) {
    o->result.clear();
    appendPointer(o->result, p);
  }
  return *this;
}

std::string traceQuote(const char* text) {
  if (text == nullptr) return "null";
  TraceText out;
  appendQuoted(out, text);
  return std::string(out.data(), out.size());
}

std::string tracePointer(const void* p) {
  TraceText out;
  appendPointer(out, p);
  return std::string(out.data(), out.size());
}

}  // namespace sim
