// The terminator searches. Each kernel reads whole aligned blocks: a block that
// holds one byte of the string lies in that byte's page, so the bytes it reads
// past the terminator can never fault, however close the page end is.
#include "core/scan.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define SIM_SCAN_X86 1
#include <immintrin.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// Reading past the terminator inside an aligned block is sound but looks like
// an overflow to AddressSanitizer, so the kernels are not instrumented; the
// public entry points check the bytes the string really spans instead.
#if defined(__GNUC__)
#define SIM_SCAN_KERNEL __attribute__((no_sanitize_address))
#else
#define SIM_SCAN_KERNEL
#endif

namespace sim {

namespace {

// A word at a time, in the machine's own word, for any target. A word is read
// only when its first character is one the search may reach.
using Word = uintptr_t;
constexpr size_t kWordBytes = sizeof(Word);

constexpr Word repeat(Word byteValue) { return byteValue * (~Word{0} / 0xFF); }
constexpr Word kOnes8 = repeat(0x01);
constexpr Word kHigh8 = repeat(0x80);
constexpr Word kOnes16 = ~Word{0} / 0xFFFF;
constexpr Word kHigh16 = kOnes16 << 15;

SIM_SCAN_KERNEL Word loadWord(const void* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

SIM_SCAN_KERNEL size_t narrowPortable(const char* s) {
  size_t n = 0;
  while ((reinterpret_cast<uintptr_t>(s + n) & (kWordBytes - 1)) != 0) {
    if (s[n] == 0) return n;
    ++n;
  }
  for (;; n += kWordBytes) {
    Word w = loadWord(s + n);
    if (((w - kOnes8) & ~w & kHigh8) != 0) break;
  }
  while (s[n] != 0) ++n;
  return n;
}

// A character read as two bytes: a string at an odd address (which only a
// faulty module hands over) is searched as the plain loop would, not misread.
SIM_SCAN_KERNEL inline uint16_t charAt(const uint16_t* s, size_t n) {
  uint16_t c;
  std::memcpy(&c, reinterpret_cast<const unsigned char*>(s) + n * sizeof c, sizeof c);
  return c;
}

SIM_SCAN_KERNEL size_t widePortable(const uint16_t* s, size_t max) {
  constexpr size_t kLanes = kWordBytes / sizeof(uint16_t);
  size_t n = 0;
  // An odd address never aligns: such a string is searched a character at a time.
  const bool even = (reinterpret_cast<uintptr_t>(s) & 1) == 0;
  while (n < max && (!even || (reinterpret_cast<uintptr_t>(s + n) & (kWordBytes - 1)) != 0)) {
    if (charAt(s, n) == 0) return n;
    ++n;
  }
  for (; n < max; n += kLanes) {
    Word w = loadWord(s + n);
    if (((w - kOnes16) & ~w & kHigh16) != 0) break;
  }
  while (n < max && charAt(s, n) != 0) ++n;
  return n < max ? n : max;
}

#if defined(SIM_SCAN_X86)

inline unsigned lowestBit(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }

// The loads live in functions of their own, each left uninstrumented: at -O0
// nothing is inlined, and a lambda would not inherit its caller's attribute.
SIM_SCAN_KERNEL inline unsigned zeroBytes16(const char* p) {
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

// Two mask bits per zero character.
SIM_SCAN_KERNEL inline unsigned zeroChars16(const char* p) {
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())));
}

SIM_SCAN_KERNEL size_t narrowSse2(const char* s) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(s);
  const char* block = reinterpret_cast<const char*>(address & ~uintptr_t{15});
  unsigned mask = zeroBytes16(block) >> (address & 15);
  if (mask != 0) return lowestBit(mask);
  for (;;) {
    block += 16;
    mask = zeroBytes16(block);
    if (mask != 0) return static_cast<size_t>(block - s) + lowestBit(mask);
  }
}

SIM_SCAN_KERNEL size_t wideSse2(const uint16_t* s, size_t max) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(s);
  if (max == 0) return 0;
  if ((address & 1) != 0) return widePortable(s, max);
  const char* block = reinterpret_cast<const char*>(address & ~uintptr_t{15});
  const unsigned skip = static_cast<unsigned>(address & 15);
  unsigned mask = zeroChars16(block) >> skip;
  if (mask != 0) {
    size_t at = lowestBit(mask) / 2;
    return at < max ? at : max;
  }
  // Characters of s covered so far; each further block is read only while its
  // first character is below max.
  size_t seen = (16 - skip) / 2;
  while (seen < max) {
    block += 16;
    mask = zeroChars16(block);
    if (mask != 0) {
      size_t at = seen + lowestBit(mask) / 2;
      return at < max ? at : max;
    }
    seen += 8;
  }
  return max;
}

#define SIM_AVX2 __attribute__((target("avx2"))) SIM_SCAN_KERNEL

SIM_AVX2 inline __m256i load32(const char* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
SIM_AVX2 inline unsigned zeroBytes32(const char* p) {
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(p), _mm256_setzero_si256())));
}
SIM_AVX2 inline unsigned zeroChars32(const char* p) {
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi16(load32(p), _mm256_setzero_si256())));
}
// Whether an aligned 256-byte span holds a zero byte / a zero character: the
// smallest of its eight blocks, lane by lane, compared once.
SIM_AVX2 inline bool spanHasZeroByte(const char* p) {
  const __m256i m =
      _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(load32(p), load32(p + 32)),
                                      _mm256_min_epu8(load32(p + 64), load32(p + 96))),
                      _mm256_min_epu8(_mm256_min_epu8(load32(p + 128), load32(p + 160)),
                                      _mm256_min_epu8(load32(p + 192), load32(p + 224))));
  const __m256i z = _mm256_cmpeq_epi8(m, _mm256_setzero_si256());
  return !_mm256_testz_si256(z, z);
}
SIM_AVX2 inline bool spanHasZeroChar(const char* p) {
  const __m256i m =
      _mm256_min_epu16(_mm256_min_epu16(_mm256_min_epu16(load32(p), load32(p + 32)),
                                        _mm256_min_epu16(load32(p + 64), load32(p + 96))),
                       _mm256_min_epu16(_mm256_min_epu16(load32(p + 128), load32(p + 160)),
                                        _mm256_min_epu16(load32(p + 192), load32(p + 224))));
  const __m256i z = _mm256_cmpeq_epi16(m, _mm256_setzero_si256());
  return !_mm256_testz_si256(z, z);
}

// Single blocks up to a 256-byte boundary, then a span a round: a span lies in
// one page, so its blocks past the terminator are safe to read with the first.
SIM_AVX2 size_t narrowAvx2(const char* s) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(s);
  const char* block = reinterpret_cast<const char*>(address & ~uintptr_t{31});
  unsigned mask = zeroBytes32(block) >> (address & 31);
  if (mask != 0) return lowestBit(mask);
  for (block += 32; (reinterpret_cast<uintptr_t>(block) & 255) != 0; block += 32) {
    mask = zeroBytes32(block);
    if (mask != 0) return static_cast<size_t>(block - s) + lowestBit(mask);
  }
  for (;; block += 256) {
    if (!spanHasZeroByte(block)) continue;
    for (const char* b = block;; b += 32) {
      mask = zeroBytes32(b);
      if (mask != 0) return static_cast<size_t>(b - s) + lowestBit(mask);
    }
  }
}

SIM_AVX2 size_t wideAvx2(const uint16_t* s, size_t max) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(s);
  if (max == 0) return 0;
  if ((address & 1) != 0) return widePortable(s, max);
  auto found = [max](size_t at) { return at < max ? at : max; };
  const char* block = reinterpret_cast<const char*>(address & ~uintptr_t{31});
  const unsigned skip = static_cast<unsigned>(address & 31);
  unsigned mask = zeroChars32(block) >> skip;
  if (mask != 0) return found(lowestBit(mask) / 2);
  // From here block is the next block to read and seen the characters of s
  // before it; a block or span is read only while that character is below max.
  size_t seen = (32 - skip) / 2;
  for (block += 32; seen < max && (reinterpret_cast<uintptr_t>(block) & 255) != 0;
       block += 32, seen += 16) {
    mask = zeroChars32(block);
    if (mask != 0) return found(seen + lowestBit(mask) / 2);
  }
  for (; seen < max; block += 256, seen += 128) {
    if (!spanHasZeroChar(block)) continue;
    for (size_t i = 0;; ++i) {
      mask = zeroChars32(block + 32 * i);
      if (mask != 0) return found(seen + 16 * i + lowestBit(mask) / 2);
    }
  }
  return max;
}

const ScanKernels kSse2 = {"sse2", narrowSse2, wideSse2};
const ScanKernels kAvx2 = {"avx2", narrowAvx2, wideAvx2};

#endif  // SIM_SCAN_X86

const ScanKernels kPortable = {"portable", narrowPortable, widePortable};

struct Variants {
  const ScanKernels* list[4] = {};
  Variants() {
    size_t n = 0;
#if defined(SIM_SCAN_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) list[n++] = &kAvx2;
    list[n++] = &kSse2;
#endif
    list[n++] = &kPortable;
  }
};

const Variants& variants() {
  static const Variants v;
  return v;
}

const ScanKernels& chosen() {
  static const ScanKernels& k = *variants().list[0];
  return k;
}

// What AddressSanitizer would have said of a plain loop over the same bytes:
// one checked read of the first poisoned byte the string spans reports it.
inline void checkSpan(const void* s, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  if (void* bad = __asan_region_is_poisoned(const_cast<void*>(s), bytes))
    (void)*static_cast<volatile const char*>(bad);
#else
  (void)s;
  (void)bytes;
#endif
}

}  // namespace

size_t scanNarrow(const char* s) {
  size_t n = chosen().narrow(s);
  checkSpan(s, n + 1);
  return n;
}

size_t scanWide(const uint16_t* s, size_t max) {
  size_t n = chosen().wide(s, max);
  checkSpan(s, (n < max ? n + 1 : n) * sizeof(uint16_t));
  return n;
}

const ScanKernels* const* scanVariants() { return variants().list; }

size_t widenString(const char* src, size_t room, uint16_t* dst) {
  const auto* from = reinterpret_cast<const unsigned char*>(src);
  const uintptr_t a = reinterpret_cast<uintptr_t>(src);
  const uintptr_t b = reinterpret_cast<uintptr_t>(dst);
  size_t n = 0;
  if (!(b + 2 * room <= a || a + room <= b)) {
    for (; n < room && from[n] != 0; ++n) dst[n] = from[n];
    return n;
  }
  const void* end = std::memchr(src, 0, room);
  const size_t count =
      end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - src) : room;
#if defined(SIM_SCAN_X86)
  const __m128i zero = _mm_setzero_si128();
  for (; n + 16 <= count; n += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n + 8), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; n < count; ++n) dst[n] = from[n];
  return count;
}

}  // namespace sim
