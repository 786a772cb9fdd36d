// The applet object both applets are built on: one block holding the applet's
// record and its operation table, a display, and references to shell and module.
#ifndef AEEAPPGEN_H
#define AEEAPPGEN_H

#include "aee_display.h"
#include "aee_helpers.h"
#include "aee_shell.h"

// The applet's own event handler; receives the applet record itself.
typedef boolean (*AEEHANDLER)(void *app, AEEEvent evt, uint16_t wParam, uint32_t dwParam);
// Optional clean-up, run once with the record when the count reaches zero.
typedef void (*PFNFREEAPPDATA)(void *app);

// The head of every applet record.
typedef struct AEEApplet {
  const IAppletVtbl *pvt;
  AEECLSID clsID;
  uint32_t refs;
  IShell *shell;
  IModule *module;
  IDisplay *display;
  AEEHANDLER handler;
  PFNFREEAPPDATA freeHook;
} AEEApplet;

// Allocates an applet record of size bytes (raised by the head's size when
// smaller than the head), writes its head and obtains its display.
boolean AEEApplet_New(int16_t size, AEECLSID cls, IShell *shell, IModule *module,
                      IApplet **ppApplet, AEEHANDLER handler, PFNFREEAPPDATA freeHook);

uint32_t AEEApplet_AddRef(IApplet *po);
uint32_t AEEApplet_Release(IApplet *po);
boolean AEEApplet_HandleEvent(IApplet *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);

#endif
