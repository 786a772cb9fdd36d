/* The helper-function table: every C library service a module uses, handed
 * to AEEMod_Load by the platform. Module code reaches it through g_helpers. */
#ifndef AEE_HELPERS_H
#define AEE_HELPERS_H

#include "aee_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AEEHelperFuncs {
  /* A zero-filled block of size bytes, or NULL. */
  void *(*malloc)(uint32_t size);
  /* Records file and line as the allocation site of block; returns block (NULL stays NULL). */
  void *(*heapTag)(void *block, const char *file, int line);
  /* Releases block; NULL releases nothing. */
  void (*free)(void *block);
  /* Length of a narrow string in bytes. */
  uint32_t (*strlen)(const char *s);
  /* Length of a wide string in AECHARs. */
  uint32_t (*wstrlen)(const AECHAR *s);
  /* Widens src one byte to one AECHAR into dst of dstBytes bytes, terminated; returns dst. */
  AECHAR *(*strtowstr)(const char *src, AECHAR *dst, int dstBytes);
  /* Expands srcLen bytes of Shift-JIS into dst of dstBytes bytes, one AECHAR per
   * character, terminated; a bad sequence becomes U+FFFD. Returns dst. */
  AECHAR *(*strexpand)(const uint8_t *src, int srcLen, AECHAR *dst, int dstBytes);
  /* Appends src to dst, a buffer of dstSize AECHARs, never past it, terminated.
   * Returns the length the whole text would have had. */
  uint32_t (*wstrlcat)(AECHAR *dst, const AECHAR *src, uint32_t dstSize);
  /* printf-style formatting into buf; returns the length written. */
  int (*sprintf)(char *buf, const char *fmt, ...);
  /* printf-style debug output, formatted as sprintf formats; a line at each
   * '\n', a trailing line without one too. Goes to the developer, never to
   * the handset's user. Added last: the entries above keep their places. */
  void (*dbgprintf)(const char *fmt, ...);
  /* free, with the caller's source file path and line, so that a free of a
   * block the heap never gave (or gave and took back) names where it was made.
   * Added after dbgprintf, for the same reason. */
  void (*heapFree)(void *block, const char *file, int line);
} AEEHelperFuncs;

/* Entries are only ever added at the end: the ones before keep their places. */
AEE_LAYOUT(sizeof(AEEHelperFuncs) == 11 * AEE_PTR &&
               offsetof(AEEHelperFuncs, free) == 2 * AEE_PTR &&
               offsetof(AEEHelperFuncs, sprintf) == 8 * AEE_PTR &&
               offsetof(AEEHelperFuncs, dbgprintf) == 9 * AEE_PTR &&
               offsetof(AEEHelperFuncs, heapFree) == 10 * AEE_PTR,
           "the helper table: eleven entries in order");

#ifdef __cplusplus
}
#endif

/* Module code only: the table stored by AEEMod_New, never cleared. */
#ifdef AEE_MODULE_CODE
#ifdef __cplusplus
extern "C" {
#endif
extern const AEEHelperFuncs *g_helpers;
#ifdef __cplusplus
}
#endif

#define MALLOC(size) (g_helpers->heapTag(g_helpers->malloc(size), __FILE__, __LINE__))
#define FREE(p) (g_helpers->heapFree((p), __FILE__, __LINE__))
#define STRLEN(s) (g_helpers->strlen(s))
#define WSTRLEN(s) (g_helpers->wstrlen(s))
#define STRTOWSTR(src, dst, bytes) (g_helpers->strtowstr((src), (dst), (bytes)))
#define STREXPAND(src, len, dst, bytes) (g_helpers->strexpand((src), (len), (dst), (bytes)))
#define WSTRLCAT(dst, src, size) (g_helpers->wstrlcat((dst), (src), (size)))
#define SPRINTF g_helpers->sprintf
#define DBGPRINTF g_helpers->dbgprintf
#endif

#endif
