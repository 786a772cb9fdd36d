// A small applet for exercising the simulator end to end: it draws a ready
// line, names each key and character it gets, and can leak on request.
#include "aee_textctl.h"
#include "aeeappgen.h"
#include "aeemodgen.h"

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
// Hostile uses of the platform, one per event: calls through released
// objects, and helpers told of more room than the block has.
#define TESTAPPLET_EVT_DISPLAY_RELEASED 0x7006u
#define TESTAPPLET_EVT_TEXTCTL_RELEASED 0x7007u
#define TESTAPPLET_EVT_STRTOWSTR_OVERSTATED 0x7008u
#define TESTAPPLET_EVT_WSTRLCAT_OVERSTATED 0x7009u
#define TESTAPPLET_EVT_STREXPAND_OVERSTATED 0x700Au

#define TESTAPPLET_SCRATCH_SIZE 64
#define TESTAPPLET_LEAK_SIZE 24

typedef struct TestApp {
  AEEApplet head;
  int16_t screenWidth;
  int16_t screenHeight;
  char *scratch;  // held from start to stop
  uint32_t keys;  // keys seen
} TestApp;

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
    case TESTAPPLET_EVT_DISPLAY_RELEASED: {
      IDisplay *extra = NULL;
      ISHELL_CreateInstance(app->head.shell, AEECLSID_DISPLAY, (void **)&extra);
      if (extra == NULL) return FALSE;
      IDISPLAY_Release(extra);
      IDISPLAY_Release(extra);
      IDISPLAY_UpdateEx(extra, TRUE);
      return TRUE;
    }
    case TESTAPPLET_EVT_TEXTCTL_RELEASED: {
      static const AECHAR text[] = {'h', 'i', 0};
      ITextCtl *ctl = NULL;
      ISHELL_CreateInstance(app->head.shell, AEECLSID_TEXTCTL, (void **)&ctl);
      if (ctl == NULL) return FALSE;
      ITEXTCTL_Release(ctl);
      ITEXTCTL_SetText(ctl, text, -1);
      return TRUE;
    }
    case TESTAPPLET_EVT_STRTOWSTR_OVERSTATED: {
      AECHAR *small = (AECHAR *)MALLOC(8);
      if (small == NULL) return FALSE;
      STRTOWSTR("a line far longer than four wide characters", small, 4096);
      FREE(small);
      return TRUE;
    }
    case TESTAPPLET_EVT_WSTRLCAT_OVERSTATED: {
      static const AECHAR more[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 0};
      AECHAR *small = (AECHAR *)MALLOC(16);
      if (small == NULL) return FALSE;
      WSTRLCAT(small, more, 10000);
      FREE(small);
      return TRUE;
    }
    case TESTAPPLET_EVT_STREXPAND_OVERSTATED: {
      static const uint8_t sjis[] = "plain bytes longer than the block";
      AECHAR *small = (AECHAR *)MALLOC(8);
      if (small == NULL) return FALSE;
      STREXPAND(sjis, (int)sizeof sjis - 1, small, 4096);
      FREE(small);
      return TRUE;
    }
    default:
      return FALSE;
  }
}
