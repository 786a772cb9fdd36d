// A misbehaving third-party applet for the simulator's tests: it leaves a
// fetch waiting when it stops, frees the record the fetch would notify, and
// releases nothing, so the unload must withdraw what it left behind.
#include "aee_web.h"
#include "aeeappgen.h"
#include "aeemodgen.h"

#define STRAYAPPLET_CLSID 0x7002u
#define STRAYAPPLET_URL "http://stray.test/"

typedef struct StrayApp {
  AEEApplet head;
  AEECallback *heapRecord;  // a MALLOC'd record, freed at stop while it still waits
  IWebResp *resp;
} StrayApp;

// In the module's own data: it goes when the module is unloaded.
static AEECallback g_staticRecord;

static boolean StrayApp_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  if (ppobj == NULL) return EFAILED;
  *ppobj = NULL;
  if (cls != STRAYAPPLET_CLSID) return EFAILED;
  if (!AEEApplet_New((int16_t)sizeof(StrayApp), cls, shell, module, (IApplet **)ppobj,
                     StrayApp_HandleEvent, NULL)) {
    return EFAILED;
  }
  return SUCCESS;
}

static void StrayApp_Show(StrayApp *app, const char *text) {
  IDisplay *display = app->head.display;
  uint32_t n = STRLEN(text);
  AECHAR *wide = (AECHAR *)MALLOC(2 * n + 2);
  AEERect all = {0, 0, 176, 40};
  if (wide == NULL) return;
  STRTOWSTR(text, wide, (int)(2 * n + 2));
  IDISPLAY_DrawRect(display, &all, RGB_NONE, RGB_WHITE, IDF_RECT_FILL);
  IDISPLAY_DrawText(display, AEE_FONT_NORMAL, wide, -1, 0, 0, NULL, IDF_TEXT_TRANSPARENT);
  IDISPLAY_UpdateEx(display, TRUE);
  FREE(wide);
}

// Must never run once the applet has stopped.
static void StrayApp_Answered(void *po) { StrayApp_Show((StrayApp *)po, "Answered"); }

// A fetch on a web client that is never released, its record in cb.
static void StrayApp_Fetch(StrayApp *app, AEECallback *cb) {
  IWeb *web = NULL;
  ISHELL_CreateInstance(app->head.shell, AEECLSID_WEB, &web);
  if (web == NULL) return;
  cb->pfnNotify = StrayApp_Answered;
  cb->pNotifyData = app;
  IWEB_GetResponse(web, (web, &app->resp, cb, STRAYAPPLET_URL, WEBOPT_END));
  StrayApp_Show(app, "Fetching");
}

static boolean StrayApp_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  StrayApp *app = (StrayApp *)po;
  (void)dwParam;
  switch (evt) {
    case EVT_APP_START:
      StrayApp_Show(app, "Stray ready");
      return TRUE;
    case EVT_APP_STOP:
      // The fault on purpose: the record goes while the fetch still waits on it.
      FREE(app->heapRecord);
      app->heapRecord = NULL;
      return TRUE;
    case EVT_KEY:
      if (wParam == AVK_SELECT && app->heapRecord == NULL) {
        app->heapRecord = (AEECallback *)MALLOC(sizeof(AEECallback));
        if (app->heapRecord != NULL) StrayApp_Fetch(app, app->heapRecord);
        return TRUE;
      }
      if (wParam == AVK_0 + 1) {
        StrayApp_Fetch(app, &g_staticRecord);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}
