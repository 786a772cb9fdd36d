// Hello: draws a greeting and how many keys it has seen, and says each key
// in a debug print. A small applet to start a new one from.
#include "aeeappgen.h"
#include "aeemodgen.h"

#define HELLO_CLSID 0x5100u
#define HELLO_LINE_HEIGHT 16

typedef struct Hello {
  AEEApplet head;
  int16_t width;
  int16_t height;
  uint32_t keys;
} Hello;

static boolean Hello_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  if (ppobj == NULL) return EFAILED;
  *ppobj = NULL;
  if (cls != HELLO_CLSID) return EFAILED;
  if (!AEEApplet_New((int16_t)sizeof(Hello), cls, shell, module, (IApplet **)ppobj,
                     Hello_HandleEvent, NULL))
    return EFAILED;
  return SUCCESS;
}

// One narrow line at row y, widened into a block that lives for the call.
static void Hello_Line(Hello *app, const char *text, int y) {
  uint32_t n = STRLEN(text);
  AECHAR *wide = (AECHAR *)MALLOC(2 * n + 2);
  if (wide == NULL) return;
  STRTOWSTR(text, wide, (int)(2 * n + 2));
  IDISPLAY_DrawText(app->head.display, AEE_FONT_NORMAL, wide, -1, 0, y, NULL, IDF_TEXT_TRANSPARENT);
  FREE(wide);
}

static void Hello_Paint(Hello *app) {
  AEERect all = {0, 0, app->width, app->height};
  char count[32];
  IDISPLAY_DrawRect(app->head.display, &all, RGB_NONE, RGB_WHITE, IDF_RECT_FILL);
  Hello_Line(app, "Hello, handset!", 0);
  SPRINTF(count, "keys: %u", (unsigned)app->keys);
  Hello_Line(app, count, HELLO_LINE_HEIGHT);
  IDISPLAY_UpdateEx(app->head.display, TRUE);
}

static boolean Hello_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  Hello *app = (Hello *)po;
  AEEDeviceInfo info;
  (void)dwParam;
  switch (evt) {
    case EVT_APP_START:
      ISHELL_GetDeviceInfo(app->head.shell, &info);
      app->width = (int16_t)info.cxScreen;
      app->height = (int16_t)info.cyScreen;
      DBGPRINTF("hello: started on a %dx%d screen", app->width, app->height);
      Hello_Paint(app);
      return TRUE;
    case EVT_APP_STOP:
      DBGPRINTF("hello: stopped after %u keys", (unsigned)app->keys);
      return TRUE;
    case EVT_KEY:
      app->keys++;
      DBGPRINTF("hello: key 0x%04X, %u so far", (unsigned)wParam, (unsigned)app->keys);
      Hello_Paint(app);
      return TRUE;
    default:
      return FALSE;
  }
}
