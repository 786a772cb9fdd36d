/* The display: text and rectangles drawn into the handset's framebuffer. */
#ifndef AEE_DISPLAY_H
#define AEE_DISPLAY_H

#include "aee_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IDF_RECT_FRAME 0x01u       /* DrawRect: draw the frame colour around the edge */
#define IDF_RECT_FILL 0x02u        /* DrawRect: fill with the fill colour */
#define IDF_TEXT_TRANSPARENT 0x10u /* DrawText: leave the background as it is */

typedef struct IDisplay IDisplay;
typedef struct IDisplayVtbl {
  uint32_t (*AddRef)(IDisplay *po);
  uint32_t (*Release)(IDisplay *po);
  /* Line height of font in pixels; ascent and descent stored where given (may be NULL). */
  int (*GetFontMetrics)(IDisplay *po, AEEFont font, int *ascent, int *descent);
  /* Sets *fits to how many of the first count characters (-1: up to the terminator)
   * fit in maxWidth pixels; returns their width. */
  int (*MeasureTextEx)(IDisplay *po, AEEFont font, const AECHAR *text, int count, int maxWidth,
                       int *fits);
  /* Draws count characters (-1: up to the terminator) with the top-left corner at
   * x, y; bg, when given, is filled first unless IDF_TEXT_TRANSPARENT. SUCCESS. */
  int (*DrawText)(IDisplay *po, AEEFont font, const AECHAR *text, int count, int x, int y,
                  const AEERect *bg, uint32_t flags);
  /* Fills and/or frames rc as flags say; RGB_NONE skips that colour. */
  void (*DrawRect)(IDisplay *po, const AEERect *rc, RGBVAL frame, RGBVAL fill, uint32_t flags);
  /* Makes what was drawn visible: the frame is complete. */
  void (*UpdateEx)(IDisplay *po, boolean deferred);
} IDisplayVtbl;
struct IDisplay {
  const IDisplayVtbl *pvt;
};

AEE_LAYOUT(sizeof(IDisplayVtbl) == 7 * AEE_PTR, "IDisplay: seven operations");

#define IDISPLAY_AddRef(p) ((p)->pvt->AddRef(p))
#define IDISPLAY_Release(p) ((p)->pvt->Release(p))
#define IDISPLAY_GetFontMetrics(p, f, a, d) ((p)->pvt->GetFontMetrics((p), (f), (a), (d)))
#define IDISPLAY_MeasureTextEx(p, f, t, n, w, pf) \
  ((p)->pvt->MeasureTextEx((p), (f), (t), (n), (w), (pf)))
#define IDISPLAY_DrawText(p, f, t, n, x, y, bg, fl) \
  ((p)->pvt->DrawText((p), (f), (t), (n), (x), (y), (bg), (fl)))
#define IDISPLAY_DrawRect(p, rc, fr, fi, fl) ((p)->pvt->DrawRect((p), (rc), (fr), (fi), (fl)))
#define IDISPLAY_UpdateEx(p, d) ((p)->pvt->UpdateEx((p), (d)))

#ifdef __cplusplus
}
#endif

#endif
