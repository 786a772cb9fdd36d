/* The text input control: an editor placed over an applet's screen. */
#ifndef AEE_TEXTCTL_H
#define AEE_TEXTCTL_H

#include "aee_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Property bits for SetProperties. */
#define TP_MULTILINE 0x00010000u /* wrap the text over as many rows as the rectangle has */
#define TP_FRAME 0x00020000u     /* draw a frame around the rectangle */
#define TP_TITLE 0x80000000u     /* show the title in a band at the top of the rectangle */
/* TP_TITLE | TP_FRAME | TP_MULTILINE (0x80030000): a framed multi-line editor with a title. */

typedef struct ITextCtl ITextCtl;
typedef struct ITextCtlVtbl {
  uint32_t (*AddRef)(ITextCtl *po);
  uint32_t (*Release)(ITextCtl *po);
  /* Offers an event; TRUE when the control consumed it. */
  boolean (*HandleEvent)(ITextCtl *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);
  /* The control never holds more than max characters. */
  void (*SetMaxSize)(ITextCtl *po, uint16_t max);
  /* The control occupies rc (copied). */
  void (*SetRect)(ITextCtl *po, const AEERect *rc);
  /* Title from a resource, or, with resFile NULL, from title (copied). TRUE on success. */
  boolean (*SetTitle)(ITextCtl *po, const char *resFile, uint16_t resId, const AECHAR *title);
  /* Replaces the text with count characters of text (-1: up to the terminator), copied. */
  boolean (*SetText)(ITextCtl *po, const AECHAR *text, int count);
  /* Sets the TP_ property bits. */
  void (*SetProperties)(ITextCtl *po, uint32_t props);
  /* Active: takes input and draws itself in its rectangle. */
  void (*SetActive)(ITextCtl *po, boolean active);
  /* The current text, terminated, readable until the control is released. */
  AECHAR *(*GetTextPtr)(ITextCtl *po);
} ITextCtlVtbl;
struct ITextCtl {
  const ITextCtlVtbl *pvt;
};

AEE_LAYOUT(sizeof(ITextCtlVtbl) == 10 * AEE_PTR, "ITextCtl: ten operations");

#define ITEXTCTL_AddRef(p) ((p)->pvt->AddRef(p))
#define ITEXTCTL_Release(p) ((p)->pvt->Release(p))
#define ITEXTCTL_HandleEvent(p, e, w, dw) ((p)->pvt->HandleEvent((p), (e), (w), (dw)))
#define ITEXTCTL_SetMaxSize(p, n) ((p)->pvt->SetMaxSize((p), (n)))
#define ITEXTCTL_SetRect(p, rc) ((p)->pvt->SetRect((p), (rc)))
#define ITEXTCTL_SetTitle(p, f, id, t) ((p)->pvt->SetTitle((p), (f), (id), (t)))
#define ITEXTCTL_SetText(p, t, n) ((p)->pvt->SetText((p), (t), (n)))
#define ITEXTCTL_SetProperties(p, v) ((p)->pvt->SetProperties((p), (v)))
#define ITEXTCTL_SetActive(p, a) ((p)->pvt->SetActive((p), (a)))
#define ITEXTCTL_GetTextPtr(p) ((p)->pvt->GetTextPtr(p))

#ifdef __cplusplus
}
#endif

#endif
