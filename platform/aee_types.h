/* Basic platform types and codes shared by applet modules and the simulator.
 * Plain C declarations: this header is the contract between the two sides. */
#ifndef AEE_TYPES_H
#define AEE_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t boolean;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint16_t AECHAR;   /* wide character; wide strings end with 0 */
typedef uint32_t AEECLSID; /* class identifier */
typedef uint16_t AEEEvent; /* event code */
typedef uint32_t AEEFont;  /* font identifier */
typedef uint32_t RGBVAL;   /* colour: 0xRRGGBB00; a non-zero low byte means "no colour" */

#define RGB_WHITE 0xFFFFFF00u
#define RGB_BLACK 0x00000000u
#define RGB_NONE 0xFFFFFFFFu
#define MAKE_RGB(r, g, b) \
  ((RGBVAL)(((uint32_t)(r) << 24) | ((uint32_t)(g) << 16) | ((uint32_t)(b) << 8)))

typedef struct AEERect {
  int16_t x;
  int16_t y;
  int16_t dx; /* width */
  int16_t dy; /* height */
} AEERect;

/* Filled by IShell GetDeviceInfo. Callers read only the first two fields. */
typedef struct AEEDeviceInfo {
  uint16_t cxScreen;    /* screen width in pixels */
  uint16_t cyScreen;    /* screen height in pixels */
  uint16_t nColorDepth; /* bits per pixel of the framebuffer */
  uint16_t wReserved;
  uint32_t dwRAM; /* heap available to applets, 0 when unlimited */
} AEEDeviceInfo;

/* Layouts the platform fixes, checked wherever this header is compiled: both
 * sides of the contract, on every form (4- and 8-byte pointers alike). */
#ifdef __cplusplus
#define AEE_LAYOUT(cond, what) static_assert(cond, what)
#else
#define AEE_LAYOUT(cond, what) _Static_assert(cond, what)
#endif
#define AEE_PTR ((size_t)sizeof(void *))

AEE_LAYOUT(sizeof(AEERect) == 8 && offsetof(AEERect, dx) == 4 && offsetof(AEERect, dy) == 6,
           "AEERect: four 16-bit fields");
AEE_LAYOUT(sizeof(AEEDeviceInfo) == 12 && offsetof(AEEDeviceInfo, cyScreen) == 2 &&
               offsetof(AEEDeviceInfo, nColorDepth) == 4 && offsetof(AEEDeviceInfo, dwRAM) == 8,
           "AEEDeviceInfo: width, height, depth, reserved, RAM");

/* Result codes of module-level functions. */
#define SUCCESS 0
#define EFAILED 1
#define ENOMEMORY 2
#define ECLASSNOTSUPPORT 3
#define EBADPARM 14

/* Event codes. */
#define EVT_APP_START 0x0000
#define EVT_APP_STOP 0x0001
#define EVT_APP_SUSPEND 0x0002
#define EVT_APP_RESUME 0x0003
#define EVT_KEY 0x0100
#define EVT_CHAR 0x0101 /* one typed character: wParam is the AECHAR */
#define EVT_CTL_TAB 0x0201

/* Key codes, carried in wParam of EVT_KEY. */
#define AVK_CLR 0xE030
#define AVK_UP 0xE031
#define AVK_DOWN 0xE032
#define AVK_LEFT 0xE033
#define AVK_RIGHT 0xE034
#define AVK_SELECT 0xE035
#define AVK_SOFT1 0xE036
#define AVK_SOFT2 0xE037
#define AVK_0 0xE021 /* AVK_0 .. AVK_9 are consecutive */
#define AVK_9 0xE02A
#define AVK_STAR 0xE02B
#define AVK_POUND 0xE02C

/* Platform classes. */
#define AEECLSID_DISPLAY 0x01001001u
#define AEECLSID_SOURCEUTIL 0x01001011u
#define AEECLSID_TEXTCTL 0x01003009u
#define AEECLSID_WEB 0x01005000u

#define AEE_FONT_NORMAL 0x8000u

/* Callback record. The caller owns pfnNotify and pNotifyData; the platform owns
 * the rest. While the record waits in a platform queue pfnCancel withdraws it;
 * at all other times pfnCancel is NULL. */
typedef void (*PFNNOTIFY)(void *pData);
typedef struct AEECallback AEECallback;
typedef void (*PFNCBCANCEL)(AEECallback *pcb);
struct AEECallback {
  AEECallback *pNext;
  void *pmc;
  PFNCBCANCEL pfnCancel;
  void *pCancelData;
  PFNNOTIFY pfnNotify;
  void *pNotifyData;
  void *pReserved;
};

AEE_LAYOUT(sizeof(AEECallback) == 7 * AEE_PTR && offsetof(AEECallback, pfnCancel) == 2 * AEE_PTR &&
               offsetof(AEECallback, pfnNotify) == 4 * AEE_PTR &&
               offsetof(AEECallback, pNotifyData) == 5 * AEE_PTR,
           "AEECallback: seven pointer-size fields");

/* Withdraws a waiting record; does nothing for a record that waits nowhere. */
#define CALLBACK_Cancel(pcb)                             \
  do {                                                   \
    if ((pcb)->pfnCancel != NULL) (pcb)->pfnCancel(pcb); \
  } while (0)

#ifdef __cplusplus
}
#endif

#endif
