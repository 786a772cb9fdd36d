/* The handset form, run: a freestanding program for an emulated Cortex-M3
 * (qemu-system-arm -M mps2-an385) that plays the platform for one applet
 * image. It loads the image as docs/forms-handset.md says a loader does,
 * calls its entry, hands it the helper table and the platform's objects as
 * the same records of function pointers the platform headers define, drives
 * the applet's main paths and checks what it drew, logged and gave back.
 * Every scenario runs with the image at several load addresses, one of them
 * only 4-byte aligned. Output and the exit status go through semihosting. */
#include <stdarg.h>

#include "aee_display.h"
#include "aee_helpers.h"
#include "aee_shell.h"
#include "aee_textctl.h"
#include "aee_web.h"

#if !defined(HARNESS_QUILLET) && !defined(HARNESS_PELLMOOR)
#error "build for one applet: HARNESS_QUILLET or HARNESS_PELLMOOR"
#endif

/* The image file itself, as the build made it, read as a loader reads a file. */
__asm__(
    ".section .rodata.image,\"a\"\n"
    ".balign 4\n"
    "image_file:\n"
    ".incbin \"" HANDSET_IMAGE
    "\"\n"
    "image_file_end:\n"
    ".balign 4\n"
    ".text\n");
/* The assembly above defines both symbols, and their difference is the file's length in bytes. The
   closing .balign comes after image_file_end, so its padding is not counted. */
extern const uint8_t image_file[], image_file_end[];

/* ---- the freestanding basics: semihosting, memory, text ---- */

#define SYS_WRITE0 0x04
#define SYS_EXIT 0x18
#define ADP_APPLICATION_EXIT 0x20026
#define ADP_RUNTIME_ERROR 0x20023

/* Puts the operation in r0 and its argument in r1, as a semihosting call wants them, and traps to
   the host with bkpt 0xAB; the result comes back in r0. The memory clobber has the compiler finish
   its writes to a string before the host reads it. */
static int semihost(int op, const void *arg) {
  register int r0 __asm__("r0") = op;
  register const void *r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

static void put(const char *s) { semihost(SYS_WRITE0, s); }

/* qemu exits 0 for an application exit and 1 for any other reason. */
static void __attribute__((noreturn)) finish(int ok) {
  semihost(SYS_EXIT, (const void *)(uintptr_t)(ok ? ADP_APPLICATION_EXIT : ADP_RUNTIME_ERROR));
  for (;;) {
  }
}

/* GCC may call these for structure copies and clears even here. */
void *memset(void *dst, int c, size_t n) {
  /* Without volatile the compiler may recognise the loop and turn it into a call to memset, which
     would then call itself without end. */
  volatile uint8_t *d = (volatile uint8_t *)dst;
  while (n--) *d++ = (uint8_t)c;
  return dst;
}
void *memcpy(void *dst, const void *src, size_t n) {
  /* Volatile for the same reason as in memset. The copy goes byte by byte, so neither pointer
     needs any alignment. */
  volatile uint8_t *d = (volatile uint8_t *)dst;
  const uint8_t *s = (const uint8_t *)src;
  while (n--) *d++ = *s++;
  return dst;
}

static uint32_t nstrlen(const char *s) {
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}
static uint32_t wlen(const AECHAR *s) {
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}
static int nstreq(const char *a, const char *b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  /* The loop stopped at the first difference or at the end of a, so the strings are equal only if
     both ended here: "ab" against "abc" stops at 0 and 'c'. */
  return *a == *b;
}

/* A bounded writer: formats %s %d %u %x %c %% (with l ignored) and %S, a wide
 * string shown in ASCII with \uXXXX for the rest. Never writes past the end. */
typedef struct Out {
  char *buf;
  /* len counts the characters asked for, not those stored, so it may pass size. vformat places the
     terminator by it and returns it. */
  uint32_t size, len;
} Out;
static void out_c(Out *o, char c) {
  /* One place stays free for the terminator: with size 4, only indexes 0 to 2 are written. */
  if (o->len + 1 < o->size) o->buf[o->len] = c;
  o->len++;
}
static void out_s(Out *o, const char *s) {
  while (*s) out_c(o, *s++);
}
/* The digits are found lowest first and put out in reverse. The loop body runs at least once, so 0
   gives "0", and 12 places are enough for the 10 decimal digits of the largest value. */
static void out_u(Out *o, uint32_t v, uint32_t radix) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v % radix];
    v /= radix;
  } while (v != 0);
  while (n > 0) out_c(o, digits[--n]);
}
static void out_w(Out *o, const AECHAR *w) {
  for (; *w != 0; ++w) {
    if (*w >= 0x20 && *w < 0x7F) {
      out_c(o, (char)*w);
    } else {
      out_s(o, "\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out_c(o, "0123456789ABCDEF"[(*w >> shift) & 15]);
    }
  }
}
static uint32_t vformat(char *buf, uint32_t size, const char *fmt, va_list ap) {
  Out o = {buf, size, 0};
  for (; *fmt != 0; ++fmt) {
    if (*fmt != '%') {
      out_c(&o, *fmt);
      continue;
    }
    ++fmt;
    while (*fmt == 'l') ++fmt;
    /* Dropping the l loses nothing, because int and long are both 32 bits on this target. */
    switch (*fmt) {
      case 's': {
        const char *s = va_arg(ap, const char *);
        out_s(&o, s != NULL ? s : "(null)");
        break;
      }
      case 'S': {
        const AECHAR *w = va_arg(ap, const AECHAR *);
        if (w != NULL)
          out_w(&o, w);
        else
          out_s(&o, "(null)");
        break;
      }
      case 'd': {
        int v = va_arg(ap, int);
        if (v < 0) out_c(&o, '-');
        /* The magnitude is taken in unsigned arithmetic, since negating the lowest int,
           -2147483648, would overflow as an int. */
        out_u(&o, v < 0 ? 0u - (uint32_t)v : (uint32_t)v, 10);
        break;
      }
      case 'u':
        out_u(&o, va_arg(ap, uint32_t), 10);
        break;
      case 'x':
        out_u(&o, va_arg(ap, uint32_t), 16);
        break;
      case 'c':
        out_c(&o, (char)va_arg(ap, int));
        break;
      case '%':
        out_c(&o, '%');
        break;
      case 0:
        /* The format ended right after a '%'. Stepping back lets the loop's ++fmt land on the
           terminator instead of going beyond it. */
        --fmt;
        break;
      default:
        out_c(&o, '%');
        out_c(&o, *fmt);
        break;
    }
  }
  /* The terminator follows the text or, when the text was cut, takes the last byte: size 4 and len
     10 give buf[3]. */
  if (size > 0) buf[o.len < size ? o.len : size - 1] = 0;
  return o.len;
}
static void say(const char *fmt, ...) {
  /* A longer line is cut at 399 characters but still terminated, which SYS_WRITE0 needs to find
     its end. */
  char line[400];
  va_list ap;
  va_start(ap, fmt);
  vformat(line, sizeof line, fmt, ap);
  va_end(ap);
  put(line);
}

/* ---- checks ---- */

static int g_failures;
/* harness_main sets this and g_base before a scenario runs, and check_at and harness_fault_report
   print them. loader_refusals sets the name alone, so its failures show base 0x0. */
static const char *g_scenario = "";
static uint32_t g_base;

/* Counts a failure and carries on, so a caller that cannot continue after a failed check needs a
   return of its own. */
static void check_at(int ok, int line, const char *fmt, ...) {
  char what[300];
  va_list ap;
  if (ok) return;
  va_start(ap, fmt);
  vformat(what, sizeof what, fmt, ap);
  va_end(ap);
  g_failures++;
  say("FAIL harness.c:%d: %s, image at 0x%x: %s\n", line, g_scenario, g_base, what);
}
/* The message arguments are evaluated when the check passes too, and in no fixed order with cond,
   so they must not depend on anything cond does. */
#define CHECK(cond, ...) check_at((cond) ? 1 : 0, __LINE__, __VA_ARGS__)

/* ---- the loader ---- */

/* Loads an image by the contract of docs/forms-handset.md: a 32-bit ARM ELF
 * executable with one loadable segment linked at 0; its file bytes are copied
 * to base, the rest of its memory size zero-filled; e_entry is the entry's
 * offset, Thumb bit set. Returns the entry, or NULL with why filled in. */
typedef struct LoadResult {
  PFNMODLOAD entry;
  /* Filled in together with entry; stays 0 after a refusal. */
  uint32_t memSize;
  const char *why;
} LoadResult;

/* Puts the value together from single little-endian bytes, so p needs no alignment, which counts
   here because harness_reset makes unaligned word loads trap. The bytes 7F 45 4C 46 give
   0x464C457F. */
static uint32_t rd32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint32_t rd16(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

static LoadResult load_image(const uint8_t *file, uint32_t fileSize, uint8_t *base, uint32_t room) {
  LoadResult r = {NULL, 0, NULL};
  const uint8_t *load = NULL;
  /* A refusal sets why and returns r through the comma operator, with entry still NULL. Nothing is
     written to base until the last check has passed. */
  if (((uintptr_t)base & 3u) != 0) return r.why = "the load address is not word-aligned", r;
  /* A 32-bit ELF header has 52 bytes, so after this test the header fields read below, up to
     offset 45, lie inside the file. */
  if (fileSize < 52 || rd32(file) != 0x464C457Fu) return r.why = "not an ELF file", r;
  if (file[4] != 1 || file[5] != 1) return r.why = "not a 32-bit little-endian ELF file", r;
  /* In ELF, type 2 is an executable and machine 40 is ARM. */
  if (rd16(file + 16) != 2 || rd16(file + 18) != 40) return r.why = "not an ARM executable", r;
  uint32_t phoff = rd32(file + 28), phentsize = rd16(file + 42), phnum = rd16(file + 44);
  /* Subtracting and dividing, rather than adding up phoff and the table's size, keeps the test
     from wrapping. With fileSize 1000, phoff 52 and phentsize 32, at most 948 / 32 = 29 headers
     pass. The lower limit on phentsize also rules out a division by zero. */
  if (phentsize < 32 || phoff > fileSize || phnum > (fileSize - phoff) / phentsize)
    return r.why = "the program headers lie outside the file", r;
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint8_t *ph = file + phoff + i * phentsize;
    if (rd32(ph) != 1) continue; /* PT_LOAD */
    if (load != NULL) return r.why = "more than one loadable segment", r;
    load = ph;
  }
  if (load == NULL) return r.why = "no loadable segment", r;
  uint32_t offset = rd32(load + 4), vaddr = rd32(load + 8), filesz = rd32(load + 16),
           memsz = rd32(load + 20), entry = rd32(file + 24);
  /* Linked at 0, an address in the image is its offset from base, which is why e_entry can simply
     be added to base below. */
  if (vaddr != 0) return r.why = "the segment is not linked at 0", r;
  /* offset is tested first, so that fileSize - offset cannot wrap. */
  if (offset > fileSize || filesz > fileSize - offset)
    return r.why = "the segment runs past the file", r;
  if (memsz < filesz) return r.why = "the memory size is below the file size", r;
  if (memsz > room) return r.why = "the image needs more memory than there is", r;
  /* A Cortex-M3 runs Thumb code only, and a call to an address with bit 0 clear would fault. */
  if ((entry & 1u) == 0 || entry >= memsz)
    return r.why = "the entry is no Thumb code inside the image", r;
  memcpy(base, file + offset, filesz);
  /* With filesz 0x100 and memsz 0x180, this clears the 0x80 bytes from base + 0x100 on. These hold
     the image's zero-initialised data, which is not in the file. */
  memset(base + filesz, 0, memsz - filesz);
  /* base is a multiple of 4, so the sum keeps the Thumb bit: base 0x20010004 and entry 0x21 give
     0x20010025. */
  r.entry = (PFNMODLOAD)(uintptr_t)((uintptr_t)base + entry);
  r.memSize = memsz;
  return r;
}

/* ---- the heap and the helper table ---- */

#define HEAP_SIZE (1024u * 1024u)
#define BLOCK_MAGIC 0x48454150u
/* The header in front of every block handed out. pad brings it to 24 bytes, a multiple of 8, so
   the memory behind it is 8-byte aligned like g_heap itself. */
typedef struct Block {
  uint32_t magic;
  uint32_t size;
  uint32_t live;
  int line;
  const char *file;
  uint32_t pad;
} Block;
static uint8_t __attribute__((aligned(8))) g_heap[HEAP_SIZE];
/* g_heapUsed only grows until heap_reset: space is handed out upwards and a freed block is not
   used again. */
static uint32_t g_heapUsed, g_liveBlocks, g_allocations;

static void heap_reset(void) { g_heapUsed = 0, g_liveBlocks = 0, g_allocations = 0; }

static void *h_malloc(uint32_t size) {
  /* Rounded up to a multiple of 8: a size of 13 takes 16 bytes and the header 24, together 40. */
  uint32_t need = sizeof(Block) + ((size + 7u) & ~7u);
  /* size is tested by itself because the rounding can wrap: 0xFFFFFFFF + 7 is 6, which rounds down
     to 0 and would seem to fit. */
  if (size > HEAP_SIZE || need > HEAP_SIZE - g_heapUsed) return NULL;
  Block *b = (Block *)(g_heap + g_heapUsed);
  g_heapUsed += need;
  b->magic = BLOCK_MAGIC, b->size = size, b->live = 1, b->line = 0, b->file = NULL;
  /* heap_reset leaves the old bytes in g_heap, so without this a block could show what an earlier
     run wrote. */
  memset(b + 1, 0, size);
  g_liveBlocks++, g_allocations++;
  return b + 1;
}
/* The block behind p, or NULL when the heap never gave p. */
static Block *block_of(void *p) {
  uint8_t *q = (uint8_t *)p;
  if (q < g_heap + sizeof(Block) || q >= g_heap + g_heapUsed) return NULL;
  Block *b = (Block *)q - 1;
  /* A freed block keeps its magic word and is still found here, so callers that care must look at
     live as well. */
  return b->magic == BLOCK_MAGIC ? b : NULL;
}
/* Notes where a block was allocated, for the list of live blocks that end prints. The pointer
   comes back unchanged, NULL included, so the call can wrap an allocation. */
static void *h_heapTag(void *block, const char *file, int line) {
  Block *b = block != NULL ? block_of(block) : NULL;
  if (b != NULL) b->file = file, b->line = line;
  return block;
}
/* Freeing only marks the header. As the space is not handed out again, a second free of the same
   block finds live at 0 and is reported, and g_liveBlocks is lowered once per block. */
static void h_heapFree(void *block, const char *file, int line) {
  if (block == NULL) return;
  Block *b = block_of(block);
  CHECK(b != NULL && b->live, "free at %s:%d of a block the heap %s", file, line,
        b == NULL ? "never gave" : "already took back");
  if (b == NULL || !b->live) return;
  b->live = 0;
  g_liveBlocks--;
}
static void h_free(void *block) { h_heapFree(block, "(no tag)", 0); }
static uint32_t h_strlen(const char *s) { return nstrlen(s); }
static uint32_t h_wstrlen(const AECHAR *s) { return wlen(s); }
static AECHAR *h_strtowstr(const char *src, AECHAR *dst, int dstBytes) {
  /* dstBytes counts bytes, two to a wide character: 10 bytes hold four characters and the
     terminator. With no room even for the terminator, dst is left untouched. */
  int room = dstBytes / 2, i = 0;
  if (room <= 0) return dst;
  /* The cast to uint8_t makes the byte 0xE9 U+00E9 whether char is signed or not. */
  for (; i < room - 1 && src[i] != 0; ++i) dst[i] = (AECHAR)(uint8_t)src[i];
  dst[i] = 0;
  return dst;
}
/* Shift-JIS as far as these applets use it: ASCII, half-width katakana, the
 * full-width katakana row, and the kanji of Quillet's title; the rest is
 * U+FFFD, which a check comparing the title would show at once. */
static AECHAR sjis(uint32_t lead, uint32_t trail) {
  /* The trail byte 0x40 is U+30A1. 0x7F is not used as a trail byte, so those after it move down
     by one: 0x65 gives U+30C6, and 0x80 gives U+30E0. */
  if (lead == 0x83 && trail >= 0x40 && trail <= 0x96 && trail != 0x7F)
    return (AECHAR)(0x30A1 + trail - 0x40 - (trail > 0x7F ? 1 : 0));
  if (lead == 0x93 && trail == 0xFC) return 0x5165; /* 入 */
  if (lead == 0x97 && trail == 0xCD) return 0x529B; /* 力 */
  return 0xFFFD;
}
static AECHAR *h_strexpand(const uint8_t *src, int srcLen, AECHAR *dst, int dstBytes) {
  int room = dstBytes / 2, n = 0;
  if (room <= 0) return dst;
  /* srcLen counts bytes, so a two-byte character uses up two of them for one place in dst. A
     srcLen of 0 or less gives an empty string. */
  for (int i = 0; i < srcLen && n < room - 1; ++i) {
    uint32_t c = src[i];
    if (c < 0x80) {
      dst[n++] = (AECHAR)c;
    } else if (c >= 0xA1 && c <= 0xDF) {
      /* Half-width katakana take a single byte: 0xB1 gives U+FF71. */
      dst[n++] = (AECHAR)(0xFF61 + c - 0xA1);
    } else if (i + 1 < srcLen) {
      /* The ++i here takes the trail byte, so the loop goes on after the pair. */
      dst[n++] = sjis(c, src[++i]);
    } else {
      /* A lead byte that ends the source has no trail byte to read. */
      dst[n++] = 0xFFFD;
    }
  }
  dst[n] = 0;
  return dst;
}
/* dstSize counts wide characters, not bytes as in h_strtowstr. The result is the length the whole
   text would have, so dstSize or more means it was cut: "ab" with "cdef" in a size of 5 leaves
   "abcd" and returns 6. */
static uint32_t h_wstrlcat(AECHAR *dst, const AECHAR *src, uint32_t dstSize) {
  uint32_t d = 0, s = wlen(src);
  while (d < dstSize && dst[d] != 0) ++d;
  /* There is no terminator within dstSize, so there is no place to append at and dst stays as it
     is. */
  if (d == dstSize) return d + s;
  uint32_t i = 0;
  for (; i < s && d + i + 1 < dstSize; ++i) dst[d + i] = src[i];
  dst[d + i] = 0;
  return d + s;
}
static int h_sprintf(char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  /* The caller passes no size for buf and must have made it large enough; 0x10000 is merely the
     bound that vformat asks for. The returned length leaves out the terminator. */
  uint32_t n = vformat(buf, 0x10000u, fmt, ap);
  va_end(ap);
  return (int)n;
}
static void h_dbgprintf(const char *fmt, ...) {
  char line[300];
  va_list ap;
  va_start(ap, fmt);
  vformat(line, sizeof line, fmt, ap);
  va_end(ap);
  say("  dbg: %s\n", line);
}

/* The entries go by position, so they must stay in the order of the fields of AEEHelperFuncs.
   begin passes this table to the image's entry. */
static const AEEHelperFuncs g_helperTable = {
    h_malloc,    h_heapTag,  h_free,    h_strlen,    h_wstrlen,  h_strtowstr,
    h_strexpand, h_wstrlcat, h_sprintf, h_dbgprintf, h_heapFree,
};

/* ---- the loop: callbacks run one at a time, never inside an applet's call ---- */

#define QUEUE_MAX 8
/* The oldest callback is at index 0. One that waits here has queue_cancel as its pfnCancel, which
   is how its owner can take it out again. */
static AEECallback *g_queue[QUEUE_MAX];
static int g_queued;

static void queue_cancel(AEECallback *cb) {
  for (int i = 0; i < g_queued; ++i) {
    if (g_queue[i] != cb) continue;
    /* Closes the gap so that the others keep their order. */
    for (int j = i + 1; j < g_queued; ++j) g_queue[j - 1] = g_queue[j];
    g_queued--;
    break;
  }
  /* NULL marks the callback as not waiting, and is set even when the queue did not hold it. */
  cb->pfnCancel = NULL;
}
static void queue_add(AEECallback *cb) {
  /* Any earlier wait must be cancelled first, because pfnCancel is overwritten below and that wait
     could not be undone afterwards. */
  CALLBACK_Cancel(cb);
  CHECK(g_queued < QUEUE_MAX, "more callbacks wait than the queue holds");
  if (g_queued >= QUEUE_MAX) return;
  cb->pfnCancel = queue_cancel;
  g_queue[g_queued++] = cb;
}
/* Runs what waits, and what that queues, up to limit callbacks. */
static __attribute__((unused)) int run_loop(int limit) {
  int ran = 0;
  while (g_queued > 0 && ran < limit) {
    AEECallback *cb = g_queue[0];
    /* Taken off the queue before it is called, so the callback may queue itself again from inside.
       It then goes to the end and counts towards limit once more, which stops a callback that
       waits for ever. */
    queue_cancel(cb);
    cb->pfnNotify(cb->pNotifyData);
    ran++;
  }
  return ran;
}

/* ---- the display: records every string drawn ---- */

#define CHAR_WIDTH 4
#define LINE_HEIGHT 16
#define SCREEN_W 176
/* Tall enough for a whole fetch's log: the log draws from its top line down. */
#define SCREEN_H 480

typedef struct Display {
  /* iface must stay the first field: the applet holds a pointer to it, and the methods cast that
     pointer back to the whole object. The same goes for the other platform objects below. */
  IDisplay iface;
  uint32_t refs;
  AECHAR drawn[16384]; /* every string drawn since the last clear, each followed by '|' */
  uint32_t len;
  /* Set when a string was cut for lack of room. end checks it, since drawn_has cannot find text
     that was dropped. */
  int overflow;
  uint32_t updates;
} Display;
static Display g_display;

static uint32_t d_addRef(IDisplay *po) { return ++((Display *)po)->refs; }
static uint32_t d_release(IDisplay *po) { return --((Display *)po)->refs; }
static int d_fontMetrics(IDisplay *po, AEEFont font, int *ascent, int *descent) {
  (void)po, (void)font;
  /* Ascent and descent add up to LINE_HEIGHT, 13 + 3 = 16. */
  if (ascent != NULL) *ascent = 13;
  if (descent != NULL) *descent = 3;
  return LINE_HEIGHT;
}
static int d_measure(IDisplay *po, AEEFont font, const AECHAR *text, int count, int maxWidth,
                     int *fits) {
  (void)po, (void)font;
  int n = count < 0 ? (int)wlen(text) : count;
  /* Every character is equally wide: in 50 pixels, 50 / 4 = 12 of 20 characters fit, and the width
     returned is 48. */
  int most = maxWidth / CHAR_WIDTH;
  if (n > most) n = most;
  /* A negative maxWidth would otherwise give a negative count. */
  if (n < 0) n = 0;
  if (fits != NULL) *fits = n;
  return n * CHAR_WIDTH;
}
static int d_drawText(IDisplay *po, AEEFont font, const AECHAR *text, int count, int x, int y,
                      const AEERect *bg, uint32_t flags) {
  Display *d = (Display *)po;
  (void)font, (void)x, (void)y, (void)bg, (void)flags;
  int n = count < 0 ? (int)wlen(text) : count;
  for (int i = 0; i < n && text[i] != 0; ++i) {
    /* Keeps two places free for the '|' and the terminator: of 16384 places, text goes up to index
       16381, the '|' to 16382 and the 0 to 16383. */
    if (d->len + 2 >= sizeof d->drawn / sizeof d->drawn[0]) {
      d->overflow = 1;
      break;
    }
    d->drawn[d->len++] = text[i];
  }
  if (d->len + 1 < sizeof d->drawn / sizeof d->drawn[0]) d->drawn[d->len++] = '|';
  d->drawn[d->len] = 0;
  return SUCCESS;
}
static void d_drawRect(IDisplay *po, const AEERect *rc, RGBVAL frame, RGBVAL fill, uint32_t flags) {
  (void)po, (void)rc, (void)frame, (void)fill, (void)flags;
}
static void d_update(IDisplay *po, boolean deferred) {
  (void)deferred;
  ((Display *)po)->updates++;
}
static const IDisplayVtbl g_displayOps = {d_addRef,   d_release,  d_fontMetrics, d_measure,
                                          d_drawText, d_drawRect, d_update};

static void clear_drawn(void) {
  /* From here on drawn_has sees only what is drawn later. overflow is kept, so that end still
     reports an earlier cut. */
  g_display.len = 0;
  g_display.drawn[0] = 0;
}
/* needle in Latin-1: each byte one character. */
static int drawn_has(const char *needle) {
  uint32_t n = nstrlen(needle);
  /* The bound keeps at + n inside the recorded text. The '|' after each string stops a needle
     without one from matching across two strings. */
  for (uint32_t at = 0; at + n <= g_display.len; ++at) {
    uint32_t i = 0;
    while (i < n && g_display.drawn[at + i] == (AECHAR)(uint8_t)needle[i]) ++i;
    if (i == n) return 1;
  }
  return 0;
}
#define CHECK_DRAWN(text) CHECK(drawn_has(text), "'%s' not drawn; drawn: %S", text, g_display.drawn)

/* ---- the text control ---- */

typedef struct TextCtl {
  ITextCtl iface;
  uint32_t refs;
  int made;
  uint16_t maxSize;
  AEERect rect;
  AECHAR title[32];
  /* Counts the calls of t_setTitle, as texts does those of t_setText; quillet_edit wants exactly
     one of each. */
  int titles;
  AECHAR text[128];
  int texts;
  uint32_t props;
  boolean active;
} TextCtl;
/* With room for two, a second editor opened by mistake is still made and so shows in
   g_controlsMade. */
#define CONTROLS 2
static TextCtl g_controls[CONTROLS];
static int g_controlsMade;

/* room counts characters with the terminator and must be at least 1, as the terminator is always
   written. A negative count copies up to the end of src. */
static void wcopy(AECHAR *dst, uint32_t room, const AECHAR *src, int count) {
  uint32_t i = 0;
  for (; i + 1 < room && (count < 0 || (int)i < count) && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
}
static uint32_t t_addRef(ITextCtl *po) { return ++((TextCtl *)po)->refs; }
static uint32_t t_release(ITextCtl *po) {
  TextCtl *t = (TextCtl *)po;
  CHECK(t->refs > 0, "a text control released more often than held");
  /* A release at 0 is reported and leaves refs at 0, so it does not wrap and upset the later
     checks. */
  return t->refs > 0 ? --t->refs : 0;
}
static boolean t_handleEvent(ITextCtl *po, AEEEvent evt, uint16_t w, uint32_t dw) {
  (void)po, (void)evt, (void)w, (void)dw;
  return FALSE;
}
static void t_setMaxSize(ITextCtl *po, uint16_t max) { ((TextCtl *)po)->maxSize = max; }
static void t_setRect(ITextCtl *po, const AEERect *rc) { ((TextCtl *)po)->rect = *rc; }
static boolean t_setTitle(ITextCtl *po, const char *resFile, uint16_t resId, const AECHAR *title) {
  TextCtl *t = (TextCtl *)po;
  (void)resId;
  CHECK(resFile == NULL && title != NULL, "the title comes from a resource");
  if (title != NULL) wcopy(t->title, 32, title, -1);
  t->titles++;
  return TRUE;
}
static boolean t_setText(ITextCtl *po, const AECHAR *text, int count) {
  TextCtl *t = (TextCtl *)po;
  wcopy(t->text, 128, text, count);
  t->texts++;
  return TRUE;
}
static void t_setProperties(ITextCtl *po, uint32_t props) { ((TextCtl *)po)->props = props; }
static void t_setActive(ITextCtl *po, boolean active) { ((TextCtl *)po)->active = active; }
/* Gives the control's own buffer, not a copy, so the text read through it is whatever the buffer
   holds at that moment. */
static AECHAR *t_getTextPtr(ITextCtl *po) { return ((TextCtl *)po)->text; }
static const ITextCtlVtbl g_textCtlOps = {t_addRef,    t_release,   t_handleEvent, t_setMaxSize,
                                          t_setRect,   t_setTitle,  t_setText,     t_setProperties,
                                          t_setActive, t_getTextPtr};

/* ---- the web client, its response, body and line reader ---- */

typedef struct Request {
  IWebResp **ppResp;
  AEECallback *cb;
  char url[64];
  void *data;
  /* The applet's own string, not a copy like url, so it must still exist when start_fetch compares
     it. */
  const char *header;
  PFNWEBSTATUS status;
  PFNWEBHEADER onHeader;
  int cancelled;
} Request;
typedef struct Web {
  IWeb iface;
  uint32_t refs;
  int made;
  WebOpt opts[4];
  int optCount;
  Request req;
  int requests;
} Web;
#define CLIENTS 3
static Web g_webs[CLIENTS];
static int g_websMade;

typedef struct Resp {
  IWebResp iface;
  uint32_t refs;
  WebRespInfo info;
} Resp;
static Resp g_resp;
typedef struct Body {
  ISource iface;
  uint32_t refs;
} Body;
static Body g_body;

typedef struct Line {
  int32_t result;
  const char *text;
} Line;
typedef struct Reader {
  IGetLine iface;
  uint32_t refs;
  int made;
  /* A scenario sets this after begin, whose platform_reset clears the reader, and before the lines
     are read. */
  const Line *script;
  int next, count;
  char buf[64];
} Reader;
static Reader g_reader;
typedef struct Util {
  ISourceUtil iface;
  uint32_t refs;
  ISource *src;
  int bufSize;
} Util;
static Util g_util;

static uint32_t w_addRef(IWeb *po) { return ++((Web *)po)->refs; }
static uint32_t w_release(IWeb *po) {
  Web *w = (Web *)po;
  CHECK(w->refs > 0, "a web client released more often than held");
  /* Nothing is freed at 0. The clients are static, so a scenario can still read refs and req after
     the last release. */
  if (w->refs > 0 && --w->refs == 0) {
    /* A request not yet delivered is aborted with its client. */
    if (w->req.cb != NULL && w->req.cb->pfnCancel != NULL) w->req.cb->pfnCancel(w->req.cb);
  }
  return w->refs;
}
static int w_addOpt(IWeb *po, WebOpt *opts) {
  Web *w = (Web *)po;
  /* Stops at the end mark, which is not stored, or once four options are kept. */
  for (; opts->nId != WEBOPT_END && w->optCount < 4; ++opts) w->opts[w->optCount++] = *opts;
  return SUCCESS;
}
static Web *web_of_request(AEECallback *cb) {
  /* A cancel function gets nothing but the callback, so its client has to be found by searching. */
  for (int i = 0; i < CLIENTS; ++i)
    if (g_webs[i].req.cb == cb) return &g_webs[i];
  return NULL;
}
static void request_cancel(AEECallback *cb) {
  Web *w = web_of_request(cb);
  /* The rest of the request stays as it was, so the scenarios can look at cancelled afterwards. */
  if (w != NULL) w->req.cancelled = 1;
  cb->pfnCancel = NULL;
}
static void w_getResponse(IWeb *po, IWebResp **ppResp, AEECallback *cb, const char *url, ...) {
  Web *w = (Web *)po;
  Request *r = &w->req;
  va_list ap;
  memset(r, 0, sizeof *r);
  r->ppResp = ppResp, r->cb = cb;
  uint32_t i = 0;
  for (; url[i] != 0 && i + 1 < sizeof r->url; ++i) r->url[i] = url[i];
  r->url[i] = 0;
  va_start(ap, url);
  /* The options are pairs of id and value, ended by an id of 0. The limit of 16 stops a list that
     lacks its end. */
  for (int n = 0; n < 16; ++n) {
    int id = va_arg(ap, int);
    if (id == 0) break;
    /* Read for ids that are not recorded too, or the next id would be taken from the wrong place. */
    void *value = va_arg(ap, void *);
    if (id == WEBOPT_HANDLERDATA) r->data = value;
    if (id == WEBOPT_HEADER) r->header = (const char *)value;
    if (id == WEBOPT_STATUSHANDLER) r->status = (PFNWEBSTATUS)(uintptr_t)value;
    if (id == WEBOPT_HEADERHANDLER) r->onHeader = (PFNWEBHEADER)(uintptr_t)value;
  }
  va_end(ap);
  CALLBACK_Cancel(cb);
  /* From here the request counts as waiting, until deliver answers it or this function ends it.
     Nothing is answered from inside this call. */
  cb->pfnCancel = request_cancel;
  w->requests++;
}
static const IWebVtbl g_webOps = {w_addRef, w_release, w_addOpt, w_getResponse};

static uint32_t r_addRef(IWebResp *po) { return ++((Resp *)po)->refs; }
static uint32_t r_release(IWebResp *po) {
  Resp *r = (Resp *)po;
  CHECK(r->refs > 0, "a response released more often than held");
  return r->refs > 0 ? --r->refs : 0;
}
static WebRespInfo *r_getInfo(IWebResp *po) { return &((Resp *)po)->info; }
static const IWebRespVtbl g_respOps = {r_addRef, r_release, r_getInfo};

static uint32_t b_addRef(ISource *po) { return ++((Body *)po)->refs; }
static uint32_t b_release(ISource *po) { return --((Body *)po)->refs; }
static int32_t b_read(ISource *po, char *buf, int32_t len) {
  (void)po, (void)buf, (void)len;
  /* The body itself holds no bytes: its lines come from the script in g_reader. */
  return ISOURCE_END;
}
static void b_readable(ISource *po, AEECallback *cb) { (void)po, queue_add(cb); }
static const ISourceVtbl g_bodyOps = {b_addRef, b_release, b_read, b_readable};

static uint32_t l_addRef(IGetLine *po) { return ++((Reader *)po)->refs; }
static uint32_t l_release(IGetLine *po) {
  Reader *r = (Reader *)po;
  CHECK(r->refs > 0, "a line reader released more often than held");
  return r->refs > 0 ? --r->refs : 0;
}
/* The script's lines in order; after its end, IGETLINE_END with an empty line. */
static int32_t l_getLine(IGetLine *po, GetLine *line, int mode) {
  Reader *r = (Reader *)po;
  CHECK(mode == IGETLINE_CRLF, "line mode %d asked for", mode);
  Line l = r->next < r->count ? r->script[r->next++] : (Line){IGETLINE_END, ""};
  uint32_t i = 0;
  for (; l.text[i] != 0 && i + 1 < sizeof r->buf; ++i) r->buf[i] = l.text[i];
  r->buf[i] = 0;
  /* psz points into the reader's one buffer, so a line is good only until the next call. */
  line->psz = r->buf, line->nLen = (int32_t)i, line->bTruncated = l.result == IGETLINE_PIECE;
  return l.result;
}
/* The callback is queued at once, as if more had already come in, and called when run_loop gets to
   it. */
static void l_wait(IGetLine *po, AEECallback *cb) { (void)po, queue_add(cb); }
static const IGetLineVtbl g_readerOps = {l_addRef, l_release, l_getLine, l_wait, l_wait};

static uint32_t u_addRef(ISourceUtil *po) { return ++((Util *)po)->refs; }
static uint32_t u_release(ISourceUtil *po) { return --((Util *)po)->refs; }
static int u_lineReader(ISourceUtil *po, ISource *src, int bufSize, IGetLine **pp) {
  Util *u = (Util *)po;
  /* The source and the size are only noted for pellmoor_fetch to check; no reference to src is
     taken. */
  u->src = src, u->bufSize = bufSize;
  g_reader.refs = 1, g_reader.made++;
  *pp = &g_reader.iface;
  return SUCCESS;
}
static const ISourceUtilVtbl g_utilOps = {u_addRef, u_release, u_lineReader};

/* ---- the shell ---- */

typedef struct Shell {
  IShell iface;
  uint32_t refs;
} Shell;
static Shell g_shell;

static uint32_t s_addRef(IShell *po) { return ++((Shell *)po)->refs; }
static uint32_t s_release(IShell *po) {
  Shell *s = (Shell *)po;
  /* One reference belongs to the platform, so the applet may release only down to 1. */
  CHECK(s->refs > 1, "the shell released below the platform's own reference");
  return s->refs > 0 ? --s->refs : 0;
}
static int s_createInstance(IShell *po, AEECLSID cls, void **ppobj) {
  (void)po;
  /* The display and the source utilities are single objects with a shared count. Text controls and
     web clients are taken from their arrays in order and not used again in the same run, so an
     index tells which was made first, second and so on. */
  switch (cls) {
    case AEECLSID_DISPLAY:
      g_display.refs++;
      *ppobj = &g_display.iface;
      return SUCCESS;
    case AEECLSID_TEXTCTL:
      if (g_controlsMade >= CONTROLS) return ENOMEMORY;
      g_controls[g_controlsMade].refs = 1, g_controls[g_controlsMade].made = 1;
      *ppobj = &g_controls[g_controlsMade++].iface;
      return SUCCESS;
    case AEECLSID_WEB:
      if (g_websMade >= CLIENTS) return ENOMEMORY;
      g_webs[g_websMade].refs = 1, g_webs[g_websMade].made = 1;
      *ppobj = &g_webs[g_websMade++].iface;
      return SUCCESS;
    case AEECLSID_SOURCEUTIL:
      g_util.refs++;
      *ppobj = &g_util.iface;
      return SUCCESS;
    default:
      return ECLASSNOTSUPPORT;
  }
}
static void s_deviceInfo(IShell *po, AEEDeviceInfo *pdi) {
  (void)po;
  pdi->cxScreen = SCREEN_W, pdi->cyScreen = SCREEN_H, pdi->nColorDepth = 16, pdi->wReserved = 0,
  pdi->dwRAM = 0;
}
static const IShellVtbl g_shellOps = {s_addRef, s_release, s_createInstance, s_deviceInfo};

/* Every platform object as new, the platform holding its one shell reference. */
static void platform_reset(void) {
  heap_reset();
  /* Clearing an object also clears its function table pointer, so pvt must be set again
     afterwards. */
  memset(&g_display, 0, sizeof g_display);
  g_display.iface.pvt = &g_displayOps;
  memset(g_controls, 0, sizeof g_controls);
  for (int i = 0; i < CONTROLS; ++i) g_controls[i].iface.pvt = &g_textCtlOps;
  g_controlsMade = 0;
  memset(g_webs, 0, sizeof g_webs);
  for (int i = 0; i < CLIENTS; ++i) g_webs[i].iface.pvt = &g_webOps;
  g_websMade = 0;
  memset(&g_resp, 0, sizeof g_resp);
  g_resp.iface.pvt = &g_respOps;
  memset(&g_body, 0, sizeof g_body);
  g_body.iface.pvt = &g_bodyOps;
  memset(&g_reader, 0, sizeof g_reader);
  g_reader.iface.pvt = &g_readerOps;
  memset(&g_util, 0, sizeof g_util);
  g_util.iface.pvt = &g_utilOps;
  g_shell.iface.pvt = &g_shellOps;
  g_shell.refs = 1;
  /* Callbacks left by a failed run are dropped, not called, as their code may be overwritten by
     the next image. */
  g_queued = 0;
}

/* ---- one run: the image loaded, its applet made, driven, stopped and given back ---- */

/* Where the images go: the second SRAM, with room for any of the bases below. */
#define IMAGE_WINDOW ((uint8_t *)0x20000000)
#define IMAGE_ROOM (3u * 1024u * 1024u)

static IModule *g_module;
static IApplet *g_applet;

static int send(AEEEvent evt, uint16_t w) { return IAPPLET_HandleEvent(g_applet, evt, w, 0); }

/* Loads the image at base over memory filled with a pattern, so a zero the
 * loader failed to write shows, then makes the applet of cls. */
static int begin(uint32_t base, AEECLSID cls) {
  platform_reset();
  memset((uint8_t *)base, 0xA5, 0x10000u);
  /* The room shrinks by the distance of base from the window's start: base 0x20010004 leaves
     0x300000 - 0x10004 = 0x2EFFFC bytes. */
  LoadResult r = load_image(image_file, (uint32_t)(image_file_end - image_file), (uint8_t *)base,
                            IMAGE_ROOM - (base - (uint32_t)(uintptr_t)IMAGE_WINDOW));
  CHECK(r.entry != NULL, "the image does not load: %s", r.why);
  if (r.entry == NULL) return 0;
  g_module = NULL, g_applet = NULL;
  int result = r.entry(&g_shell.iface, (void *)&g_helperTable, &g_module);
  CHECK(result == SUCCESS && g_module != NULL, "AEEMod_Load gave %d", result);
  if (g_module == NULL) return 0;
  /* The wrong class is tried before the right one, which also shows that a refused request leaves
     the module able to make its applet. */
  CHECK(IMODULE_CreateInstance(g_module, &g_shell.iface, cls + 1, (void **)&g_applet) != SUCCESS &&
            g_applet == NULL,
        "an applet of a class the module does not have");
  result = IMODULE_CreateInstance(g_module, &g_shell.iface, cls, (void **)&g_applet);
  CHECK(result == SUCCESS && g_applet != NULL, "CreateInstance(0x%x) gave %d", cls, result);
  if (g_applet == NULL) {
    /* The caller does not run end after a 0, so the module has to be given back here. */
    IMODULE_Release(g_module);
    return 0;
  }
  return 1;
}

/* Stop, the platform's references given back: nothing may be left. */
static void end(void) {
  /* The order counts: stop reaches a living applet, the applet goes before its module, and the
     reference counts are looked at only after both are gone. */
  CHECK(send(EVT_APP_STOP, 0), "stop not handled");
  CHECK(IAPPLET_Release(g_applet) == 0, "the applet outlives its last release");
  CHECK(IMODULE_Release(g_module) == 0, "the module outlives its last release");
  CHECK(g_liveBlocks == 0, "%u of %u blocks left live", g_liveBlocks, g_allocations);
  for (uint8_t *p = g_heap; p < g_heap + g_heapUsed;) {
    Block *b = (Block *)p;
    if (b->live) say("  live: %u bytes from %s:%d\n", b->size, b->file ? b->file : "?", b->line);
    /* The same step as in h_malloc, so the walk goes from header to header; any change to the
       rounding has to be made in both places. */
    p += sizeof(Block) + ((b->size + 7u) & ~7u);
  }
  /* platform_reset starts the shell at 1 and the other objects at 0, so these are the counts to
     come back to. */
  CHECK(g_shell.refs == 1, "shell references %u, not the platform's one", g_shell.refs);
  CHECK(g_display.refs == 0, "display references left: %u", g_display.refs);
  for (int i = 0; i < g_controlsMade; ++i)
    CHECK(g_controls[i].refs == 0, "text control %d held", i);
  for (int i = 0; i < g_websMade; ++i) CHECK(g_webs[i].refs == 0, "web client %d held", i);
  CHECK(g_resp.refs == 0 && g_reader.refs == 0 && g_util.refs == 0,
        "response, reader or utilities held (%u, %u, %u)", g_resp.refs, g_reader.refs, g_util.refs);
  CHECK(g_queued == 0, "%d callbacks still wait", g_queued);
  CHECK(!g_display.overflow, "more drawn than the display double keeps");
}

#ifdef HARNESS_QUILLET
#define APPLET_NAME "quillet"
#define APPLET_CLASS 0x5005u

static const AECHAR kTitle[] = {0x30C6, 0x30AD, 0x30B9, 0x30C8,
                                0x5165, 0x529B, 0}; /* テキスト入力 */

static int wequal(const AECHAR *a, const AECHAR *b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

/* Prompt, editor, text taken: the applet's one path. */
static void quillet_edit(uint32_t base) {
  if (!begin(base, APPLET_CLASS)) return;
  CHECK(send(EVT_APP_START, 0), "start not handled");
  CHECK_DRAWN("Push Select Key");
  /* Without the check of g_controlsMade, a key reported as not handled could still have opened an
     editor. */
  CHECK(!send(EVT_KEY, AVK_UP) && g_controlsMade == 0, "a key other than select opens an editor");
  CHECK(send(EVT_KEY, AVK_SELECT), "select not handled");
  CHECK(g_controlsMade == 1, "select made %d text controls", g_controlsMade);
  TextCtl *ctl = &g_controls[0];
  CHECK(ctl->maxSize == 25535, "maximum size %u", ctl->maxSize);
  /* The editor is set in by 20 on either side, so its width is 176 - 40 = 136. */
  CHECK(ctl->rect.x == 20 && ctl->rect.y == 20 && ctl->rect.dx == SCREEN_W - 40 &&
            ctl->rect.dy == 100,
        "editor rectangle %d,%d %dx%d", ctl->rect.x, ctl->rect.y, ctl->rect.dx, ctl->rect.dy);
  CHECK(ctl->titles == 1 && wequal(ctl->title, kTitle), "title '%S'", ctl->title);
  static const AECHAR prompt[] = {'P', 'u', 's', 'h', ' ', 'S', 'e', 'l',
                                  'e', 'c', 't', ' ', 'K', 'e', 'y', 0};
  CHECK(ctl->texts == 1 && wequal(ctl->text, prompt), "the editor starts with '%S'", ctl->text);
  CHECK(ctl->props == 0x80030000u, "properties 0x%x", ctl->props);
  CHECK(ctl->active, "the editor is not active");
  CHECK(send(EVT_KEY, AVK_SELECT) && g_controlsMade == 1, "a second select opens a second editor");

  static const AECHAR typed[] = {'t', 'y', 'p', 'e', 'd', ' ', 0xE9, 0};
  /* Plays the user's typing by changing the control's buffer directly, so the applet has to read
     the text anew to draw it. */
  wcopy(ctl->text, 128, typed, -1);
  /* The prompt was drawn at the start; unless that is cleared, the check below that it is gone
     could not pass. */
  clear_drawn();
  CHECK(send(EVT_CTL_TAB, 0), "the editor's tab not handled");
  CHECK(ctl->refs == 0, "the editor is held after its text was taken");
  CHECK_DRAWN("typed \xe9");
  CHECK(!drawn_has("Push Select Key"), "the prompt is still drawn: %S", g_display.drawn);
  end();
}

/* Stop with the editor open gives the editor back. */
static void quillet_stop_editing(uint32_t base) {
  if (!begin(base, APPLET_CLASS)) return;
  CHECK(send(EVT_APP_START, 0), "start not handled");
  CHECK(send(EVT_KEY, AVK_SELECT) && g_controlsMade == 1, "select opens no editor");
  end();
}

/* Both applets' parts define a table of this name and shape, so harness_main runs either one
   unchanged. */
static const struct {
  const char *name;
  void (*run)(uint32_t base);
} kScenarios[] = {{"prompt, editor, text taken", quillet_edit},
                  {"stop while editing", quillet_stop_editing}};
#endif

#ifdef HARNESS_PELLMOOR
#define APPLET_NAME "pellmoor"
#define APPLET_CLASS 0x5017u

/* The client made i-th in this run, counted from 0, or NULL when there are fewer. After a resume,
   client(1) is the new one. */
static Web *client(int i) { return i < g_websMade ? &g_webs[i] : NULL; }

/* Start, select: the one client asked for with the time-out, the request made. */
static Web *start_fetch(void) {
  CHECK(send(EVT_APP_START, 0), "start not handled");
  CHECK_DRAWN("Push Select Key...");
  /* The client must exist from the start event on; the request is made only at select. */
  Web *w = client(0);
  CHECK(w != NULL, "start makes no web client");
  if (w == NULL) return NULL;
  CHECK(w->optCount == 1 && w->opts[0].nId == WEBOPT_CONNECTTIMEOUT &&
            (intptr_t)w->opts[0].pVal == 10000,
        "client options: %d, the first %d", w->optCount, w->optCount > 0 ? (int)w->opts[0].nId : 0);
  CHECK(send(EVT_KEY, AVK_SELECT), "select not handled");
  CHECK(w->requests == 1, "select made %d requests", w->requests);
  Request *r = &w->req;
  CHECK(nstreq(r->url, PELLMOOR_URL), "url '%s'", r->url);
  CHECK(r->header != NULL && nstreq(r->header, "X-Method: GET\r\n"), "extra header '%s'",
        r->header);
  CHECK(r->status != NULL && r->onHeader != NULL && r->data != NULL && r->cb != NULL &&
            r->cb->pfnCancel != NULL,
        "the request lacks its handlers or its waiting callback");
  return w;
}

/* Pellmoor started at base and fetching; NULL (and the run ended) when it
 * did not get that far. */
static Web *begin_fetch(uint32_t base) {
  if (!begin(base, APPLET_CLASS)) return NULL;
  Web *w = start_fetch();
  /* The applet runs but has no client, so it is stopped here. When begin itself fails there is
     nothing left to end. */
  if (w == NULL) end();
  return w;
}

/* The response delivered from the loop: stored, then the callback run. */
static void deliver(Web *w, int code, int withBody) {
  /* The one reference goes to the applet along with the pointer, and the applet has to release it. */
  g_resp.refs = 1;
  g_resp.info.nCode = code;
  g_resp.info.pisMessage = withBody ? &g_body.iface : NULL;
  g_resp.info.lContentLength = -1;
  Request *r = &w->req;
  CHECK(!r->cancelled && r->cb->pfnCancel == request_cancel, "the request no longer waits");
  /* Cleared before the call, so the applet may use the callback again from inside it, and so
     w_release does not treat the answered request as one to abort. */
  r->cb->pfnCancel = NULL;
  *r->ppResp = &g_resp.iface;
  r->cb->pfnNotify(r->cb->pNotifyData);
}

/* The wait comes first, so the applet must ask to be called back before it sees a line. After it
   come bytes above 0x7F, a line in two pieces, and an end that carries text itself. */
static const Line kBody[] = {{IGETLINE_WAIT, ""},
                             {IGETLINE_LINE, "caf\xe9 \xff"},
                             {IGETLINE_PIECE, "a piece "},
                             {IGETLINE_LINE, "and its rest"},
                             {IGETLINE_END, "last"}};

/* Statuses, headers, code and every body line drawn. */
static void pellmoor_fetch(uint32_t base) {
  Web *w = begin_fetch(base);
  if (w == NULL) return;
  for (int s = WEBS_GETHOSTBYNAME; s <= WEBS_CACHEHIT; ++s) w->req.status(w->req.data, s, NULL);
  char status[] = "HTTP/1.1 200 OK", type[] = "text/html";
  /* The lengths leave out the terminator: 15 for the status line and 9 for the type. */
  GetLine v1 = {status, 15, FALSE}, v2 = {type, 9, FALSE};
  w->req.onHeader(w->req.data, NULL, &v1);
  w->req.onHeader(w->req.data, "Content-Type", &v2);
  /* The script must be in place before deliver, because the applet gets its reader inside that
     call. */
  g_reader.script = kBody, g_reader.count = sizeof kBody / sizeof kBody[0];
  deliver(w, 200, 1);
  CHECK(g_util.src == &g_body.iface && g_util.bufSize == 1100, "line reader over %x, %d bytes",
        (uint32_t)(uintptr_t)g_util.src, g_util.bufSize);
  /* The limit ends the run of an applet that waits again and again, and the check after it then
     tells how far it read. */
  int ran = run_loop(20);
  CHECK(g_reader.next == g_reader.count, "%d of %d lines read (%d callbacks ran)", g_reader.next,
        g_reader.count, ran);
  static const char *const kDrawn[] = {"** finding host...",
                                       "** connecting...",
                                       "** sending...",
                                       "** receiving...",
                                       "** redirect...",
                                       "** cache hit...",
                                       "HTTP/1.1 200 OK",
                                       "Content-Type:text/html",
                                       "** got response...",
                                       "** info code: 200",
                                       "caf\xe9 \xff",
                                       "a piece ",
                                       "and its rest",
                                       "last",
                                       "** end"};
  for (uint32_t i = 0; i < sizeof kDrawn / sizeof kDrawn[0]; ++i) CHECK_DRAWN(kDrawn[i]);
  /* Looked at before end, so the applet must give both back when the body ends and not merely when
     it is stopped. */
  CHECK(g_reader.refs == 0 && g_resp.refs == 0, "reader or response held after the end");
  end();
}

/* A code without a body, a failure's negative code among them. */
static void pellmoor_codes(uint32_t base) {
  static const struct {
    int code;
    const char *drawn;
  } kCodes[] = {{204, "** info code: 204"}, {WEBCODE_TIMEOUT, "** info code: -3"}};
  for (uint32_t i = 0; i < sizeof kCodes / sizeof kCodes[0]; ++i) {
    /* A new applet on a reset platform for each code, so nothing drawn for the first can satisfy
       the checks of the second. */
    Web *w = begin_fetch(base);
    if (w == NULL) return;
    deliver(w, kCodes[i].code, 0);
    CHECK_DRAWN(kCodes[i].drawn);
    CHECK_DRAWN("** no response");
    CHECK(g_resp.refs == 0 && g_reader.made == 0, "a response without body is read or held");
    end();
  }
}

/* Suspend during a fetch ends it and gives the client back; resume takes a
 * new client with the time-out, and a fetch on it works. */
static void pellmoor_suspend(uint32_t base) {
  Web *w = begin_fetch(base);
  if (w == NULL) return;
  w->req.status(w->req.data, WEBS_CONNECT, NULL);
  CHECK(send(EVT_APP_SUSPEND, 0), "suspend not handled");
  CHECK(w->req.cancelled && w->refs == 0, "suspend leaves the request (%d) or its client (%u)",
        w->req.cancelled, w->refs);
  /* "*** suspended!" therefore has to be drawn during the resume, which shows that the applet kept
     its log and draws it again. */
  clear_drawn();
  CHECK(send(EVT_APP_RESUME, 0), "resume not handled");
  CHECK_DRAWN("*** suspended!");
  CHECK_DRAWN("*** resumed!");
  Web *again = client(1);
  CHECK(again != NULL && again->refs == 1 && again->optCount == 1 &&
            again->opts[0].nId == WEBOPT_CONNECTTIMEOUT,
        "resume takes no new client with the time-out");
  if (again == NULL) {
    end();
    return;
  }
  /* Suspended again while the body's next line is awaited: the reader and
   * the response are given back, and nothing waits. */
  static const Line kWaiting[] = {{IGETLINE_LINE, "first"}, {IGETLINE_WAIT, ""}};
  g_reader.script = kWaiting, g_reader.count = 2;
  CHECK(send(EVT_KEY, AVK_SELECT) && again->requests == 1, "select after resume makes no request");
  deliver(again, 200, 1);
  CHECK_DRAWN("** info code: 200");
  /* One callback only: a further one could read past the script's two lines, where l_getLine
     reports the end, and nothing would be left waiting for the suspend to cancel. */
  run_loop(1);
  CHECK(g_reader.next == 2 && g_queued == 1, "the reader is not waited on");
  CHECK(send(EVT_APP_SUSPEND, 0), "suspend not handled");
  CHECK(g_queued == 0 && g_reader.refs == 0 && g_resp.refs == 0 && again->refs == 0,
        "suspend while reading leaves %d callbacks waiting, reader %u, response %u, client %u",
        g_queued, g_reader.refs, g_resp.refs, again->refs);
  /* The applet is stopped while still suspended, so a second release of what the suspend gave back
     would show here. */
  end();
}

/* Stop while the request waits, and stop while the body's next line does. */
static void pellmoor_stop(uint32_t base) {
  Web *w = begin_fetch(base);
  if (w == NULL) return;
  w->req.status(w->req.data, WEBS_GETHOSTBYNAME, NULL);
  end();
  /* w points into g_webs, which stays as it is until the next platform_reset, so it can still be
     read after end. */
  CHECK(w->req.cancelled, "stop leaves the request waiting");

  static const Line kWaiting[] = {{IGETLINE_LINE, "first"}, {IGETLINE_WAIT, ""}};
  w = begin_fetch(base);
  if (w == NULL) return;
  g_reader.script = kWaiting, g_reader.count = 2;
  deliver(w, 200, 1);
  run_loop(1);
  CHECK(g_reader.next == 2 && g_queued == 1, "the reader is not waited on (%d lines, %d waiting)",
        g_reader.next, g_queued);
  end();
}

static const struct {
  const char *name;
  void (*run)(uint32_t base);
} kScenarios[] = {{"statuses, headers, code, body lines", pellmoor_fetch},
                  {"codes without a body", pellmoor_codes},
                  {"suspend and resume during a fetch", pellmoor_suspend},
                  {"stop during a fetch", pellmoor_stop}};
#endif

/* The loader refuses what does not keep its contract, saying why. */
static uint8_t g_scratch[32 * 1024];
static void loader_refusals(void) {
  /* Each value replaces the four bytes at offset. The first turns the magic's 0x7F into 0x7E, the
     second keeps type 2 and changes the machine, and the third is an even entry. */
  static const struct {
    uint32_t offset, value;
    const char *why;
  } kBad[] = {{0, 0x464C457Eu, "not an ELF file"},
              {16, 0x00030002u, "not an ARM executable"}, /* e_machine 3: x86 */
              {24, 0x00000010u, "the entry is no Thumb code inside the image"}};
  uint32_t n = (uint32_t)(image_file_end - image_file);
  g_scenario = "loader refusals";
  CHECK(n <= sizeof g_scratch, "the image file (%u bytes) exceeds the scratch copy", n);
  /* The copy below would run past g_scratch. */
  if (n > sizeof g_scratch) return;
  for (uint32_t i = 0; i < sizeof kBad / sizeof kBad[0]; ++i) {
    memcpy(g_scratch, image_file, n);
    /* Lowest byte first, as rd32 puts it together again. */
    for (int b = 0; b < 4; ++b) g_scratch[kBad[i].offset + b] = (uint8_t)(kBad[i].value >> (8 * b));
    LoadResult r = load_image(g_scratch, n, IMAGE_WINDOW, IMAGE_ROOM);
    /* The reason is compared as well, so a file refused for something else does not pass. */
    CHECK(r.entry == NULL && r.why != NULL && nstreq(r.why, kBad[i].why), "wanted '%s', got '%s'",
          kBad[i].why, r.why != NULL ? r.why : "(loaded)");
  }
  /* The file is unchanged here, so its size against the 4 bytes of room is the one thing to
     refuse. */
  LoadResult r = load_image(image_file, n, IMAGE_WINDOW, 4);
  CHECK(r.entry == NULL && r.why != NULL &&
            nstreq(r.why, "the image needs more memory than there is"),
        "an image larger than its room loads");
  r = load_image(image_file, n, IMAGE_WINDOW + 2, IMAGE_ROOM);
  CHECK(r.entry == NULL, "an image loads at an address that is not word-aligned");
}

/* Page aligned, only 4-byte aligned (not 8), and an odd word near the top. */
static const uint32_t kBases[] = {0x20000000u, 0x20010004u, 0x2013A5DCu};

static void harness_main(void) {
  /* Loaded only to report its memory size, not run. If the loader refuses the image, 0 is printed
     and the CHECK in begin reports the reason. */
  LoadResult probe =
      load_image(image_file, (uint32_t)(image_file_end - image_file), IMAGE_WINDOW, IMAGE_ROOM);
  say("harness: " APPLET_NAME " image, %u bytes of file, %u bytes of memory\n",
      (uint32_t)(image_file_end - image_file), probe.memSize);
  loader_refusals();
  for (uint32_t b = 0; b < sizeof kBases / sizeof kBases[0]; ++b) {
    for (uint32_t s = 0; s < sizeof kScenarios / sizeof kScenarios[0]; ++s) {
      /* g_failures runs on over all scenarios, so ok or FAILED is told by whether it grew during
         this one. */
      int before = g_failures;
      g_scenario = kScenarios[s].name, g_base = kBases[b];
      kScenarios[s].run(kBases[b]);
      say("%s " APPLET_NAME ": %s, image at 0x%x\n", g_failures == before ? "ok" : "FAILED",
          kScenarios[s].name, kBases[b]);
    }
  }
  say("harness: %d failed checks\n", g_failures);
  finish(g_failures == 0);
}

/* ---- the board: reset, faults ---- */

extern uint32_t __bss_start[], __bss_end[], __stack_top[];

void harness_reset(void) {
  /* Static variables such as g_failures must start at 0, and on the bare board no start-up code
     has run before this handler. */
  for (uint32_t *p = __bss_start; p < __bss_end; ++p) *p = 0;
  /* Unaligned word and halfword accesses trap, as on cores that have no
   * unaligned access, and so does a division by zero. */
  *(volatile uint32_t *)0xE000ED14u |= (1u << 3) | (1u << 4);
  /* MemManage, bus and usage faults reported as themselves. */
  *(volatile uint32_t *)0xE000ED24u |= (1u << 16) | (1u << 17) | (1u << 18);
  harness_main();
}

/* A fault in module code (or here): where it happened, then a failed exit. */
void harness_fault_report(const uint32_t *frame) {
  /* The core pushed r0 to r3, r12, lr, pc and xPSR in this order, so lr is word 5 and pc word 6. */
  uint32_t pc = frame[6], cfsr = *(volatile uint32_t *)0xE000ED28u;
  uint32_t icsr = *(volatile uint32_t *)0xE000ED04u;
  say("FAULT (exception %u, CFSR 0x%x) at pc 0x%x, lr 0x%x, in %s, image at 0x%x", icsr & 0x1FFu,
      cfsr, pc, frame[5], g_scenario, g_base);
  /* The image is linked at 0, so the offset is also the address in its own listing: pc 0x20010124
     with base 0x20010004 gives 0x120. */
  if (pc >= g_base && pc < g_base + 0x10000u) say(" (image offset 0x%x)", pc - g_base);
  say("\n");
  finish(0);
}
/* Bit 2 of the return value in lr tells which stack holds the frame: clear for the main one, set
   for the process one. The function must stay naked, since a prologue could move the main stack
   pointer away from the frame. */
__attribute__((naked)) void harness_fault(void) {
  __asm__ volatile(
      "tst lr, #4\n ite eq\n mrseq r0, msp\n mrsne r0, psp\n b harness_fault_report\n");
}

typedef void (*Vector)(void);
/* The core loads its stack pointer from entry 0 and starts at entry 1. The other entries lead to
   harness_fault, so an unexpected exception ends the run with a failed exit instead of a hang. */
__attribute__((section(".vectors"), used)) static const Vector kVectors[16] = {
    (Vector)(uintptr_t)__stack_top,
    harness_reset,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault,
    harness_fault};
