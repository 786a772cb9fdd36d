// The applet object: one block with the applet's record and operation table,
// holding a display, the shell and the module, and passing every event through.
#include "aeeappgen.h"

// As for the module: the table follows the record, aligned for its pointers.
static uint32_t AEEApplet_TableOffset(uint32_t size) {
  return (size + (uint32_t)alignof(IAppletVtbl) - 1u) & ~((uint32_t)alignof(IAppletVtbl) - 1u);
}

boolean AEEApplet_New(int16_t size, AEECLSID cls, IShell *shell, IModule *module,
                      IApplet **ppApplet, AEEHANDLER handler, PFNFREEAPPDATA freeHook) {
  if (size < 0) return FALSE;
  if (ppApplet == NULL) return FALSE;
  *ppApplet = NULL;
  if (shell == NULL || module == NULL) return FALSE;

  uint32_t recordSize = (uint32_t)size;
  if (recordSize < sizeof(AEEApplet)) recordSize += sizeof(AEEApplet);
  uint32_t tableOffset = AEEApplet_TableOffset(recordSize);

  char *block = (char *)MALLOC(tableOffset + sizeof(IAppletVtbl));
  if (block == NULL) return FALSE;

  IAppletVtbl *table = (IAppletVtbl *)(block + tableOffset);
  table->AddRef = AEEApplet_AddRef;
  table->Release = AEEApplet_Release;
  table->HandleEvent = AEEApplet_HandleEvent;

  // Only the head is written; the rest of the record keeps MALLOC's zeros.
  AEEApplet *app = (AEEApplet *)block;
  app->pvt = table;
  app->refs = 1;
  app->shell = shell;
  app->module = module;
  app->display = NULL;
  app->clsID = cls;
  app->handler = handler;
  app->freeHook = freeHook;

  ISHELL_CreateInstance(shell, AEECLSID_DISPLAY, &app->display);
  if (app->display == NULL) {
    FREE(block);
    return FALSE;
  }
  ISHELL_AddRef(shell);
  IMODULE_AddRef(module);

  *ppApplet = (IApplet *)app;
  return TRUE;
}

uint32_t AEEApplet_AddRef(IApplet *po) { return ++((AEEApplet *)po)->refs; }

uint32_t AEEApplet_Release(IApplet *po) {
  AEEApplet *app = (AEEApplet *)po;
  if (--app->refs != 0) return app->refs;

  if (app->freeHook != NULL) app->freeHook(app);
  if (app->display != NULL) IDISPLAY_Release(app->display);
  // This may destroy the module; g_helpers outlives it, so FREE below still works.
  IMODULE_Release(app->module);
  IShell *shell = app->shell;
  app->shell = NULL;
  FREE(app);
  // Last, so the platform's shell stays valid for everything above.
  ISHELL_Release(shell);
  return 0;
}

boolean AEEApplet_HandleEvent(IApplet *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  AEEApplet *app = (AEEApplet *)po;
  return app->handler(app, evt, wParam, dwParam);
}
