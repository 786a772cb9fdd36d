// A module that calls the C library's strlen instead of STRLEN: the link
// (--no-undefined) would only say "undefined reference"; the build must say
// which helper replaces it.
#include "aeemodgen.h"

extern "C" __SIZE_TYPE__ strlen(const char *s);

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  (void)shell;
  (void)module;
  // The length of a caller's string: nothing the compiler can fold away.
  return strlen((const char *)ppobj) == cls ? EFAILED : ECLASSNOTSUPPORT;
}
