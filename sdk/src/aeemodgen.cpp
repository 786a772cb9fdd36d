// The module object and the module's one export: keeps the platform's helper
// table for all module code, counts references, and routes class requests.
#include "aeemodgen.h"

extern "C" {
const AEEHelperFuncs *g_helpers = NULL;
}

// The operation table sits in the record's own block, after the record's bytes
// rounded up to pointer alignment so that its entries are read aligned.
static uint32_t AEEMod_TableOffset(uint32_t size) {
  return (size + (uint32_t)alignof(IModuleVtbl) - 1u) & ~((uint32_t)alignof(IModuleVtbl) - 1u);
}

int AEEMod_New(int16_t size, IShell *shell, void *helpers, IModule **ppMod,
               PFNMODCREATEINST createHook, PFNFREEMODDATA freeHook) {
  if (ppMod == NULL || shell == NULL) return EFAILED;
  if (size < 0) return EBADPARM;
  *ppMod = NULL;
  if (helpers == NULL) return EFAILED;
  g_helpers = (const AEEHelperFuncs *)helpers;

  uint32_t recordSize = (uint32_t)size;
  // Raised by, not to, the record's size: callers that pass a short size get
  // that many bytes of their own behind a whole record.
  if (recordSize < sizeof(AEEMod)) recordSize += sizeof(AEEMod);
  uint32_t tableOffset = AEEMod_TableOffset(recordSize);

  char *block = (char *)MALLOC(tableOffset + sizeof(IModuleVtbl));
  if (block == NULL) return ENOMEMORY;

  IModuleVtbl *table = (IModuleVtbl *)(block + tableOffset);
  table->AddRef = AEEMod_AddRef;
  table->Release = AEEMod_Release;
  table->CreateInstance = AEEMod_CreateInstance;
  table->FreeResources = AEEMod_FreeResources;

  AEEMod *mod = (AEEMod *)block;
  mod->pvt = table;
  mod->createHook = createHook;
  mod->freeHook = freeHook;
  mod->refs = 1;
  mod->shell = shell;
  ISHELL_AddRef(shell);

  *ppMod = (IModule *)mod;
  return SUCCESS;
}

uint32_t AEEMod_AddRef(IModule *po) { return ++((AEEMod *)po)->refs; }

uint32_t AEEMod_Release(IModule *po) {
  AEEMod *mod = (AEEMod *)po;
  if (--mod->refs != 0) return mod->refs;

  // The hook still finds the shell held.
  if (mod->freeHook != NULL) mod->freeHook(po);
  if (mod->shell != NULL) {
    ISHELL_Release(mod->shell);
    mod->shell = NULL;
  }
  // g_helpers stays set: an applet that held the last reference frees its own
  // record through it right after this returns.
  FREE(mod);
  return 0;
}

// The shell passed on is the caller's, not the one kept in the record.
int AEEMod_CreateInstance(IModule *po, IShell *shell, AEECLSID cls, void **ppobj) {
  AEEMod *mod = (AEEMod *)po;
  if (mod->createHook != NULL) return mod->createHook(cls, shell, po, ppobj);
  return AppClass_CreateInstance(cls, shell, po, ppobj);
}

void AEEMod_FreeResources(IModule *po, void *heap, void *files) {
  (void)po;
  (void)heap;
  (void)files;
}

extern "C" int AEEMod_Load(IShell *shell, void *helpers, IModule **ppMod) {
  return AEEMod_New((int16_t)sizeof(AEEMod), shell, helpers, ppMod, NULL, NULL);
}
