// A module that exports a second function beside AEEMod_Load: the platform
// knows only the one entry, so the build must fail.
#include "aeemodgen.h"

extern "C" __attribute__((visibility("default"))) int ExtraEntry(void) { return 1; }

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  (void)shell;
  (void)module;
  (void)ppobj;
  return cls == 0 ? ExtraEntry() : ECLASSNOTSUPPORT;
}
