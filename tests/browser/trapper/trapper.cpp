// Trapper: starts like any applet and traps on the select key (in
// WebAssembly, "unreachable"), for the page's test of an applet that ends the
// program: the page must say the app crashed and how to start it again.
#include "aeeappgen.h"
#include "aeemodgen.h"

#define TRAPPER_CLSID 0x5102u

static boolean Trapper_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  if (ppobj == NULL) return EFAILED;
  *ppobj = NULL;
  if (cls != TRAPPER_CLSID) return EFAILED;
  if (!AEEApplet_New((int16_t)sizeof(AEEApplet), cls, shell, module, (IApplet **)ppobj,
                     Trapper_HandleEvent, NULL))
    return EFAILED;
  return SUCCESS;
}

static boolean Trapper_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  (void)po;
  (void)dwParam;
  switch (evt) {
    case EVT_APP_START:
    case EVT_APP_STOP:
      return TRUE;
    case EVT_KEY:
      if (wParam == AVK_SELECT) __builtin_trap();
      return TRUE;
    default:
      return FALSE;
  }
}
