/* The shell, the module and the applet interfaces: how the platform loads a
 * module, asks it for applets, and drives them with events. */
#ifndef AEE_SHELL_H
#define AEE_SHELL_H

#include "aee_helpers.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IShell IShell;
typedef struct IModule IModule;
typedef struct IApplet IApplet;

typedef struct IShellVtbl {
  /* Adds a reference; returns the new count. */
  uint32_t (*AddRef)(IShell *po);
  /* Drops a reference; returns the remaining count. */
  uint32_t (*Release)(IShell *po);
  /* Creates an object of class cls holding one reference into *ppobj and returns
   * SUCCESS; on failure *ppobj is left as it was and a failure code is returned. */
  int (*CreateInstance)(IShell *po, AEECLSID cls, void **ppobj);
  /* Fills the device information: screen width and height first. */
  void (*GetDeviceInfo)(IShell *po, AEEDeviceInfo *pdi);
} IShellVtbl;
struct IShell {
  const IShellVtbl *pvt;
};

typedef struct IModuleVtbl {
  uint32_t (*AddRef)(IModule *po);
  uint32_t (*Release)(IModule *po);
  /* Builds the applet of class cls into *ppobj with one reference; a result code. */
  int (*CreateInstance)(IModule *po, IShell *shell, AEECLSID cls, void **ppobj);
  /* Lets the module drop caches; arguments are the platform's and may be ignored. */
  void (*FreeResources)(IModule *po, void *heap, void *files);
} IModuleVtbl;
struct IModule {
  const IModuleVtbl *pvt;
};

typedef struct IAppletVtbl {
  uint32_t (*AddRef)(IApplet *po);
  uint32_t (*Release)(IApplet *po);
  /* Handles one event; TRUE when the applet handled it. */
  boolean (*HandleEvent)(IApplet *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);
} IAppletVtbl;
struct IApplet {
  const IAppletVtbl *pvt;
};

AEE_LAYOUT(sizeof(IShellVtbl) == 4 * AEE_PTR, "IShell: four operations");
AEE_LAYOUT(sizeof(IModuleVtbl) == 4 * AEE_PTR, "IModule: four operations");
AEE_LAYOUT(sizeof(IAppletVtbl) == 3 * AEE_PTR, "IApplet: three operations");

/* The one export of a module: builds the module object into *ppMod. */
typedef int (*PFNMODLOAD)(IShell *shell, void *helpers, IModule **ppMod);
#define AEEMOD_LOAD_NAME "AEEMod_Load"

#define ISHELL_AddRef(p) ((p)->pvt->AddRef(p))
#define ISHELL_Release(p) ((p)->pvt->Release(p))
#define ISHELL_CreateInstance(p, cls, pp) ((p)->pvt->CreateInstance((p), (cls), (void **)(pp)))
#define ISHELL_GetDeviceInfo(p, pdi) ((p)->pvt->GetDeviceInfo((p), (pdi)))

#define IMODULE_AddRef(p) ((p)->pvt->AddRef(p))
#define IMODULE_Release(p) ((p)->pvt->Release(p))
#define IMODULE_CreateInstance(p, sh, cls, pp) \
  ((p)->pvt->CreateInstance((p), (sh), (cls), (void **)(pp)))

#define IAPPLET_AddRef(p) ((p)->pvt->AddRef(p))
#define IAPPLET_Release(p) ((p)->pvt->Release(p))
#define IAPPLET_HandleEvent(p, e, w, dw) ((p)->pvt->HandleEvent((p), (e), (w), (dw)))

#ifdef __cplusplus
}
#endif

#endif
