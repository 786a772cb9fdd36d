// Crasher: starts like any applet and writes through a null pointer on the
// select key, from a function of its own the crash report should name.
#include "aeeappgen.h"
#include "aeemodgen.h"

#define CRASHER_CLSID 0x5101u

static boolean Crasher_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  if (ppobj == NULL) return EFAILED;
  *ppobj = NULL;
  if (cls != CRASHER_CLSID) return EFAILED;
  if (!AEEApplet_New((int16_t)sizeof(AEEApplet), cls, shell, module, (IApplet **)ppobj,
                     Crasher_HandleEvent, NULL))
    return EFAILED;
  return SUCCESS;
}

// Not inlined, so the frame is its own.
__attribute__((noinline)) static void Crasher_WriteThroughNull(uint32_t value) {
  volatile uint32_t *volatile target = nullptr;
  *target = value;
}

static boolean Crasher_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  (void)po;
  (void)dwParam;
  switch (evt) {
    case EVT_APP_START:
    case EVT_APP_STOP:
      return TRUE;
    case EVT_KEY:
      if (wParam == AVK_SELECT) Crasher_WriteThroughNull(wParam);
      return TRUE;
    default:
      return FALSE;
  }
}
