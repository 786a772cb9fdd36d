// Quillet: shows a prompt in a full-screen text log; the select key opens an
// editor over it, and the editor's tab notification takes its text into the log.
#include "quillet.h"

#include "aeemodgen.h"

static_assert(QUILLET_EDITOR_PROPERTIES == 0x80030000u, "editor properties");
static_assert(sizeof(EntryApp) <= 0x7FFF, "the record size is passed as a signed 16-bit count");

static const char kPrompt[] = "Push Select Key";
// "テキスト入力" in Shift-JIS; the handset keeps its strings in its own encoding.
static const char kTitle[] = "\x83\x65\x83\x4C\x83\x58\x83\x67\x93\xFC\x97\xCD";

static boolean EntryApp_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  if (ppobj == NULL) return EFAILED;
  *ppobj = NULL;
  if (cls != QUILLET_CLSID) return EFAILED;
  if (!AEEApplet_New((int16_t)sizeof(EntryApp), cls, shell, module, (IApplet **)ppobj,
                     EntryApp_HandleEvent, NULL)) {
    return EFAILED;
  }
  return SUCCESS;
}

// A start without the log's buffer fails: there would be nothing to show or edit.
static boolean EntryApp_Start(EntryApp *app) {
  AEEDeviceInfo info;

  app->textCtl = NULL;
  ISHELL_GetDeviceInfo(app->head.shell, &info);
  // No clamp: a screen narrower than both margins gives a negative width.
  app->editRect.x = QUILLET_EDITOR_MARGIN;
  app->editRect.y = QUILLET_EDITOR_MARGIN;
  app->editRect.dx = (int16_t)((int)info.cxScreen - 2 * QUILLET_EDITOR_MARGIN);
  app->editRect.dy = QUILLET_EDITOR_HEIGHT;

  TextLog_Init(&app->log, app->head.display, app->head.shell, QUILLET_LOG_CAPACITY);
  if (app->log.buffer == NULL) return FALSE;
  TextLog_Append(&app->log, kPrompt);
  TextLog_Paint(&app->log);
  return TRUE;
}

static boolean EntryApp_Stop(EntryApp *app) {
  if (app->textCtl != NULL) {
    ITEXTCTL_Release(app->textCtl);
    app->textCtl = NULL;
  }
  TextLog_Free(&app->log);
  return TRUE;
}

// The control keeps its own copies of title and text, so the wide title lives
// only for the SetTitle call. Without a block for it the editor opens untitled.
static void EntryApp_OpenEditor(EntryApp *app) {
  ITextCtl *ctl;
  AECHAR *title;
  uint32_t n;

  // Without the log's buffer there is no text to hand the editor.
  if (app->log.buffer == NULL) return;

  app->textCtl = NULL;
  ISHELL_CreateInstance(app->head.shell, AEECLSID_TEXTCTL, &app->textCtl);
  ctl = app->textCtl;
  if (ctl == NULL) return;

  ITEXTCTL_SetMaxSize(ctl, (uint16_t)QUILLET_EDITOR_MAX);
  ITEXTCTL_SetRect(ctl, &app->editRect);

  n = STRLEN(kTitle);
  title = (AECHAR *)MALLOC(2 * n + 2);
  if (title != NULL) {
    STREXPAND((const uint8_t *)kTitle, (int)n, title, (int)(2 * n + 2));
    ITEXTCTL_SetTitle(ctl, NULL, 0, title);
    FREE(title);
  }

  ITEXTCTL_SetText(ctl, app->log.buffer, -1);
  ITEXTCTL_SetProperties(ctl, QUILLET_EDITOR_PROPERTIES);
  ITEXTCTL_SetActive(ctl, TRUE);
}

// Select is always taken, also while an editor is open: one editor at a time.
static boolean EntryApp_HandleKey(EntryApp *app, uint16_t key) {
  if (key != AVK_SELECT) return FALSE;
  if (app->textCtl == NULL) EntryApp_OpenEditor(app);
  return TRUE;
}

// The editor is done: its text replaces the log's, and the full repaint
// covers whatever the editor drew.
static boolean EntryApp_HandleCtlTab(EntryApp *app) {
  const AECHAR *text;

  if (app->textCtl == NULL) return TRUE;
  TextLog_Clear(&app->log);
  text = ITEXTCTL_GetTextPtr(app->textCtl);
  if (text != NULL) TextLog_AppendWide(&app->log, text);
  ITEXTCTL_Release(app->textCtl);
  app->textCtl = NULL;
  TextLog_Paint(&app->log);
  return TRUE;
}

// Start comes before any look at textCtl, which the start step itself sets.
// Afterwards an open editor sees every event first.
static boolean EntryApp_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  EntryApp *app = (EntryApp *)po;

  if (evt == EVT_APP_START) return EntryApp_Start(app);
  if (app->textCtl != NULL && ITEXTCTL_HandleEvent(app->textCtl, evt, wParam, dwParam)) {
    return TRUE;
  }
  switch (evt) {
    case EVT_APP_STOP:
      return EntryApp_Stop(app);
    case EVT_KEY:
      return EntryApp_HandleKey(app, wParam);
    case EVT_CTL_TAB:
      return EntryApp_HandleCtlTab(app);
    default:
      return FALSE;
  }
}
