// A small applet for exercising the simulator end to end: it draws a ready
// line, names each key and character it gets, and can leak, fault or hang on
// request.
#include "aeeappgen.h"
#include "aeemodgen.h"
#include "aee_web.h"

#define TESTAPPLET_CLSID 0x7001u
// Private events that make the applet leak, so the unload report can be checked.
#define TESTAPPLET_EVT_LEAK_BLOCK 0x7000u
#define TESTAPPLET_EVT_LEAK_OBJECT 0x7001u
// Prints a debug line with the keys seen so far and the event's word.
#define TESTAPPLET_EVT_PRINT 0x7002u
// Faults on purpose: a free of a pointer the heap never gave, a double free,
// and a shell Release the applet never took a reference for.
#define TESTAPPLET_EVT_FREE_FOREIGN 0x7003u
#define TESTAPPLET_EVT_FREE_TWICE 0x7004u
#define TESTAPPLET_EVT_RELEASE_SHELL 0x7005u
// Misbehaves as wParam says (TESTAPPLET_FAULT_*): on the event itself when
// dwParam is 0, else in the response callback of a fetch it starts (to a
// port nothing listens on: the callback comes with the refusal). Before it
// does, it takes a block and an object and leaves a callback waiting, so the
// simulator has something to free.
#define TESTAPPLET_EVT_MISBEHAVE 0x7006u
#define TESTAPPLET_FAULT_NULL_WRITE 1u
#define TESTAPPLET_FAULT_DIVIDE 2u
#define TESTAPPLET_FAULT_WILD_HELPER 3u
#define TESTAPPLET_FAULT_TRAP 4u
#define TESTAPPLET_FAULT_LOOP 5u
#define TESTAPPLET_FETCH_URL "http://127.0.0.1:1/"

#define TESTAPPLET_SCRATCH_SIZE 64
#define TESTAPPLET_LEAK_SIZE 24

typedef struct TestApp {
  AEEApplet head;
  int16_t screenWidth;
  int16_t screenHeight;
  char *scratch;  // held from start to stop
  uint32_t keys;  // keys seen
  uint32_t fault;  // TESTAPPLET_FAULT_* for the response callback
  IWeb *web;
  IWebResp *response;
  AEECallback callback;
} TestApp;

// volatile: each fault must happen as written, never be folded away.
static volatile int g_zero = 0;
static volatile int g_thousand = 1000;
static int *volatile g_null = NULL;
static volatile uint32_t g_spins = 0;

// Kept out of line, so the report has a frame of its own to name.
static __attribute__((noinline)) void TestApp_Misbehave(uint32_t fault) {
  switch (fault) {
    case TESTAPPLET_FAULT_NULL_WRITE:
      *g_null = 42;
      break;
    case TESTAPPLET_FAULT_DIVIDE:
      g_spins = (uint32_t)(g_thousand / g_zero);
      break;
    case TESTAPPLET_FAULT_WILD_HELPER:
      g_spins = STRLEN((const char *)16);
      break;
    case TESTAPPLET_FAULT_TRAP:
      __builtin_trap();
    case TESTAPPLET_FAULT_LOOP:
      DBGPRINTF("looping forever");  // a test waits for this before it signals
      for (;;) g_spins = g_spins + 1;
    default:
      break;
  }
}

static void TestApp_OnResponse(void *po) {
  TestApp *app = (TestApp *)po;
  TestApp_Misbehave(app->fault);
}

static boolean TestApp_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  if (ppobj == NULL) return EFAILED;
  *ppobj = NULL;
  if (cls != TESTAPPLET_CLSID) return EFAILED;
  if (!AEEApplet_New((int16_t)sizeof(TestApp), cls, shell, module, (IApplet **)ppobj,
                     TestApp_HandleEvent, NULL)) {
    return EFAILED;
  }
  return SUCCESS;
}

// Clears the screen and shows one line; the wide copy lives for the one call.
// Without a block for it the screen stays as it was.
static void TestApp_Show(TestApp *app, const char *text) {
  IDisplay *display = app->head.display;
  AEERect all;
  AECHAR *wide;
  uint32_t n = STRLEN(text);

  wide = (AECHAR *)MALLOC(2 * n + 2);
  if (wide == NULL) return;
  STRTOWSTR(text, wide, (int)(2 * n + 2));

  all.x = 0;
  all.y = 0;
  all.dx = app->screenWidth;
  all.dy = app->screenHeight;
  IDISPLAY_DrawRect(display, &all, RGB_NONE, RGB_WHITE, IDF_RECT_FILL);
  IDISPLAY_DrawText(display, AEE_FONT_NORMAL, wide, -1, 0, 0, NULL, IDF_TEXT_TRANSPARENT);
  IDISPLAY_UpdateEx(display, TRUE);
  FREE(wide);
}

static void TestApp_ShowCode(TestApp *app, const char *format, uint32_t code) {
  char line[32];
  SPRINTF(line, format, (unsigned)code);
  TestApp_Show(app, line);
}

static boolean TestApp_Start(TestApp *app) {
  AEEDeviceInfo info;

  ISHELL_GetDeviceInfo(app->head.shell, &info);
  app->screenWidth = (int16_t)info.cxScreen;
  app->screenHeight = (int16_t)info.cyScreen;
  app->scratch = (char *)MALLOC(TESTAPPLET_SCRATCH_SIZE);
  if (app->scratch == NULL) return FALSE;
  TestApp_Show(app, "Test applet ready");
  return TRUE;
}

static boolean TestApp_Stop(TestApp *app) {
  FREE(app->scratch);
  app->scratch = NULL;
  if (app->callback.pfnCancel != NULL) app->callback.pfnCancel(&app->callback);
  if (app->response != NULL) IWEBRESP_Release(app->response);
  app->response = NULL;
  if (app->web != NULL) IWEB_Release(app->web);
  app->web = NULL;
  return TRUE;
}

static boolean TestApp_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  TestApp *app = (TestApp *)po;
  (void)dwParam;

  switch (evt) {
    case EVT_APP_START:
      return TestApp_Start(app);
    case EVT_APP_STOP:
      return TestApp_Stop(app);
    case EVT_APP_SUSPEND:
      TestApp_Show(app, "Suspended");
      return TRUE;
    case EVT_APP_RESUME:
      TestApp_Show(app, "Resumed");
      return TRUE;
    case EVT_KEY:
      app->keys++;
      TestApp_ShowCode(app, "Key 0x%04X", wParam);
      return TRUE;
    case EVT_CHAR:
      TestApp_ShowCode(app, "Char 0x%04X", wParam);
      return TRUE;
    case TESTAPPLET_EVT_PRINT:
      DBGPRINTF("keys %u, word %d\nsecond line", (unsigned)app->keys, (int)wParam);
      return TRUE;
    case TESTAPPLET_EVT_LEAK_BLOCK:
      // Forgotten on purpose: the unload report must name this line.
      (void)MALLOC(TESTAPPLET_LEAK_SIZE);
      return TRUE;
    case TESTAPPLET_EVT_LEAK_OBJECT: {
      IDisplay *extra = NULL;
      ISHELL_CreateInstance(app->head.shell, AEECLSID_DISPLAY, &extra);
      return extra != NULL;
    }
    case TESTAPPLET_EVT_FREE_FOREIGN:
      FREE(&app->keys);  // inside the applet's block, not a block of its own
      return TRUE;
    case TESTAPPLET_EVT_FREE_TWICE: {
      void *block = MALLOC(TESTAPPLET_LEAK_SIZE);
      FREE(block);
      FREE(block);
      return TRUE;
    }
    case TESTAPPLET_EVT_RELEASE_SHELL:
      ISHELL_Release(app->head.shell);
      return TRUE;
    case TESTAPPLET_EVT_MISBEHAVE:
      (void)MALLOC(TESTAPPLET_LEAK_SIZE);
      if (app->web == NULL) ISHELL_CreateInstance(app->head.shell, AEECLSID_WEB, &app->web);
      if (app->web == NULL) return FALSE;
      // On the event, the fetch is still under way when the fault comes: its
      // transfer and its waiting callback are the simulator's to withdraw.
      app->fault = dwParam == 0 ? 0 : wParam;
      app->callback.pfnNotify = TestApp_OnResponse;
      app->callback.pNotifyData = app;
      IWEB_GetResponse(app->web, (app->web, &app->response, &app->callback,
                                  TESTAPPLET_FETCH_URL, 0));
      if (dwParam == 0) TestApp_Misbehave(wParam);
      return TRUE;
    default:
      return FALSE;
  }
}
