// A module with a table of string pointers in data: fine where a dynamic
// loader relocates it (the desktop), refused for the handset image, which no
// loader patches.
#include "aeemodgen.h"

namespace {
const char *const kNames[] = {"quill", "pell", "moor"};
}  // namespace

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  (void)shell;
  (void)module;
  if (ppobj == NULL) return EFAILED;
  *ppobj = (void *)kNames[cls % 3];
  return ECLASSNOTSUPPORT;
}
