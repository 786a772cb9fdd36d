// A module with a static constructor: no loader runs it, so the value would
// silently stay zero; its build must fail in every form.
#include "aeemodgen.h"

namespace {
// Not a constant expression: the compiler has to emit code run before AEEMod_Load.
uint32_t Seed() { return g_helpers != NULL ? 7u : 3u; }
uint32_t g_seed = Seed();
}  // namespace

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  (void)shell;
  (void)module;
  (void)ppobj;
  return cls == g_seed ? EFAILED : ECLASSNOTSUPPORT;
}
