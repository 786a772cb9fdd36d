// The module object behind AEEMod_Load: keeps the helper table, counts
// references, and hands class requests to the applet's class factory.
#ifndef AEEMODGEN_H
#define AEEMODGEN_H

#include "aee_helpers.h"
#include "aee_shell.h"

typedef struct AEEMod AEEMod;

// Replaces the class factory when set: (class, shell, module, out pointer) -> result code.
typedef int (*PFNMODCREATEINST)(AEECLSID cls, IShell *shell, IModule *module, void **ppobj);
// Optional clean-up, run once when the module's count reaches zero.
typedef void (*PFNFREEMODDATA)(IModule *module);

struct AEEMod {
  const IModuleVtbl *pvt;
  uint32_t refs;
  IShell *shell;
  PFNMODCREATEINST createHook;
  PFNFREEMODDATA freeHook;
};

// Builds a module record of size bytes (at least AEEMod; smaller sizes are
// raised by the size of AEEMod) with its operation table in the same block.
int AEEMod_New(int16_t size, IShell *shell, void *helpers, IModule **ppMod,
               PFNMODCREATEINST createHook, PFNFREEMODDATA freeHook);

uint32_t AEEMod_AddRef(IModule *po);
uint32_t AEEMod_Release(IModule *po);
int AEEMod_CreateInstance(IModule *po, IShell *shell, AEECLSID cls, void **ppobj);
void AEEMod_FreeResources(IModule *po, void *heap, void *files);

// The applet's class factory, one per module.
int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj);

// The module's only export, called by the platform after loading it.
extern "C" __attribute__((visibility("default"))) int AEEMod_Load(IShell *shell, void *helpers,
                                                                  IModule **ppMod);

#endif
