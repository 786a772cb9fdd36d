// Pellmoor: fetches a fixed web page on the select key and logs its statuses,
// headers, response code and body line by line, keeping the fetch orderly across suspend.
#include "pellmoor.h"

#include "aeemodgen.h"

static_assert(sizeof(FetchApp) <= 0x7FFF, "the record size is passed as a signed 16-bit count");

static const char kPrompt[] = "Push Select Key...\n";
static const char kSuspended[] = "*** suspended!\n";
static const char kResumed[] = "*** resumed!\n";
static const char kExtraHeader[] = "X-Method: GET\r\n";
static const char kResponseFormat[] = "** got response...\n** info code: %d\n";
static const char kNoResponse[] = "** no response\n";
static const char kEnd[] = "\n** end\n";
static const char kError[] = "\n** error\n";

// Indexed by the web client's status code; 0 has no text. Texts in place, not
// pointers: the bare handset image then holds no address a loader must fix up.
static const char kStatusTexts[][20] = {
    "",
    "** cancelled...\n",
    "** finding host...\n",
    "** connecting...\n",
    "** sending...\n",
    "** receiving...\n",
    "** redirect...\n",
    "** cache hit...\n",
};

static boolean FetchApp_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);
static void FetchApp_OnResponse(void *po);
static void FetchApp_ReadLines(void *po);

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  if (ppobj == NULL) return EFAILED;
  *ppobj = NULL;
  if (cls != PELLMOOR_CLSID) return EFAILED;
  if (!AEEApplet_New((int16_t)sizeof(FetchApp), cls, shell, module, (IApplet **)ppobj,
                     FetchApp_HandleEvent, NULL)) {
    return EFAILED;
  }
  return SUCCESS;
}

// Texts handed over by the platform may be absent; they are logged as empty.
static void FetchApp_AppendText(FetchApp *app, const char *text) {
  if (text != NULL) TextLog_Append(&app->log, text);
}

// Every client gets the connect time-out, also the ones made after a resume:
// otherwise a fetch after suspend could wait on a dead host indefinitely.
static void FetchApp_ObtainWeb(FetchApp *app) {
  WebOpt opts[2];

  app->web = NULL;
  ISHELL_CreateInstance(app->head.shell, AEECLSID_WEB, &app->web);
  if (app->web == NULL) return;
  opts[0].nId = WEBOPT_CONNECTTIMEOUT;
  opts[0].pVal = (void *)(intptr_t)PELLMOOR_CONNECT_TIMEOUT_MS;
  opts[1].nId = WEBOPT_END;
  opts[1].pVal = NULL;
  IWEB_AddOpt(app->web, opts);
}

static void FetchApp_ReleaseWeb(FetchApp *app) {
  if (app->web != NULL) {
    IWEB_Release(app->web);
    app->web = NULL;
  }
}

// Safe on an idle record: nothing waits, and nothing is held.
static void FetchApp_EndFetch(FetchApp *app) {
  CALLBACK_Cancel(&app->callback);
  if (app->lineReader != NULL) {
    IGETLINE_Release(app->lineReader);
    app->lineReader = NULL;
  }
  if (app->response != NULL) {
    IWEBRESP_Release(app->response);
    app->response = NULL;
  }
}

static void FetchApp_OnStatus(void *po, int status, void *unused) {
  FetchApp *app = (FetchApp *)po;
  (void)unused;

  if (status < 1 || status > WEBS_CACHEHIT) return;
  TextLog_Append(&app->log, kStatusTexts[status]);
  TextLog_Paint(&app->log);
}

// The value is logged exactly as the client gives it, with no space after the colon.
static void FetchApp_OnHeader(void *po, const char *name, GetLine *value) {
  FetchApp *app = (FetchApp *)po;

  if (name != NULL) {
    TextLog_Append(&app->log, name);
    TextLog_Append(&app->log, ":");
  }
  if (value != NULL) FetchApp_AppendText(app, value->psz);
  TextLog_Append(&app->log, "\n");
  TextLog_Paint(&app->log);
}

static void FetchApp_StartFetch(FetchApp *app, const char *url) {
  app->callback.pfnNotify = FetchApp_OnResponse;
  app->callback.pNotifyData = app;
  IWEB_GetResponse(
      app->web, (app->web, &app->response, &app->callback, url, (int)WEBOPT_HANDLERDATA,
                 (void *)app, (int)WEBOPT_HEADER, (void *)kExtraHeader, (int)WEBOPT_HEADERHANDLER,
                 reinterpret_cast<void *>(FetchApp_OnHeader), (int)WEBOPT_STATUSHANDLER,
                 reinterpret_cast<void *>(FetchApp_OnStatus), 0));
}

// The body is read whatever the code says; a response without information is
// shown as code 0 with no body.
static void FetchApp_OnResponse(void *po) {
  FetchApp *app = (FetchApp *)po;
  WebRespInfo *info = NULL;
  ISourceUtil *util;
  char message[PELLMOOR_MESSAGE_SIZE];

  if (app->response != NULL) info = IWEBRESP_GetInfo(app->response);
  SPRINTF(message, kResponseFormat, info != NULL ? info->nCode : 0);
  TextLog_Append(&app->log, message);
  TextLog_Paint(&app->log);

  if (info != NULL && info->pisMessage != NULL) {
    util = NULL;
    ISHELL_CreateInstance(app->head.shell, AEECLSID_SOURCEUTIL, &util);
    if (util != NULL) {
      ISOURCEUTIL_GetLineFromSource(util, info->pisMessage, PELLMOOR_LINE_BUFFER, &app->lineReader);
      ISOURCEUTIL_Release(util);
    }
  }

  if (app->lineReader != NULL) {
    FetchApp_ReadLines(app);
    return;
  }
  TextLog_Append(&app->log, kNoResponse);
  TextLog_Paint(&app->log);
  FetchApp_EndFetch(app);
}

// One line per run: between lines the callback goes back to the reader, so a
// long body never holds the platform's loop.
static void FetchApp_ReadLines(void *po) {
  FetchApp *app = (FetchApp *)po;
  GetLine line;
  int32_t result;

  line.psz = NULL;
  line.nLen = 0;
  line.bTruncated = FALSE;
  result = IGETLINE_GetLine(app->lineReader, &line, IGETLINE_CRLF);
  if (result == IGETLINE_WAIT) {
    app->callback.pfnNotify = FetchApp_ReadLines;
    app->callback.pNotifyData = app;
    IGETLINE_Peekable(app->lineReader, &app->callback);
    return;
  }

  FetchApp_AppendText(app, line.psz);
  TextLog_Append(&app->log, "\n");
  if (result != IGETLINE_END && result != IGETLINE_ERROR) {
    app->callback.pfnNotify = FetchApp_ReadLines;
    app->callback.pNotifyData = app;
    IGETLINE_Readable(app->lineReader, &app->callback);
    return;
  }

  TextLog_Append(&app->log, result == IGETLINE_ERROR ? kError : kEnd);
  TextLog_Paint(&app->log);
  FetchApp_EndFetch(app);
}

// Without the log's buffer there is nothing to show a fetch in, so the client
// is given back and the start fails.
static boolean FetchApp_Start(FetchApp *app) {
  FetchApp_ObtainWeb(app);
  if (app->web == NULL) return FALSE;
  TextLog_Init(&app->log, app->head.display, app->head.shell, PELLMOOR_LOG_CAPACITY);
  if (app->log.buffer == NULL) {
    FetchApp_ReleaseWeb(app);
    return FALSE;
  }
  TextLog_Append(&app->log, kPrompt);
  TextLog_Paint(&app->log);
  return TRUE;
}

// A fetch still running is ended first, so the client is released last of what
// the fetch used and nothing it held is left behind.
static boolean FetchApp_Stop(FetchApp *app) {
  FetchApp_EndFetch(app);
  FetchApp_ReleaseWeb(app);
  TextLog_Free(&app->log);
  return TRUE;
}

// The cut-off fetch writes no end note; the suspend note shows at the next paint.
static boolean FetchApp_Suspend(FetchApp *app) {
  TextLog_Append(&app->log, kSuspended);
  FetchApp_EndFetch(app);
  FetchApp_ReleaseWeb(app);
  return TRUE;
}

// A resume that finds a client still held (no suspend came before it) keeps
// that client and any fetch it carries, so no reference is overwritten.
static boolean FetchApp_Resume(FetchApp *app) {
  TextLog_Append(&app->log, kResumed);
  if (app->web == NULL) FetchApp_ObtainWeb(app);
  if (app->web == NULL) return FALSE;
  TextLog_Paint(&app->log);
  return TRUE;
}

// Select restarts: a fetch under way is ended before the new request, so no
// response or reader is overwritten. With no client to be had, select does nothing.
static boolean FetchApp_HandleKey(FetchApp *app, uint16_t key) {
  switch (key) {
    case AVK_UP:
      TextLog_ScrollUp(&app->log);
      TextLog_Paint(&app->log);
      return TRUE;
    case AVK_DOWN:
      TextLog_ScrollDown(&app->log);
      TextLog_Paint(&app->log);
      return TRUE;
    case AVK_SELECT:
      if (app->web == NULL) FetchApp_ObtainWeb(app);
      if (app->web == NULL) return TRUE;
      FetchApp_EndFetch(app);
      FetchApp_StartFetch(app, PELLMOOR_URL);
      return TRUE;
    default:
      return FALSE;
  }
}

// Until a start has set up the log, only stop is taken: the log may not be
// used before it is set up, and stop then finds nothing to give back.
static boolean FetchApp_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  FetchApp *app = (FetchApp *)po;
  (void)dwParam;

  switch (evt) {
    case EVT_APP_START:
      return FetchApp_Start(app);
    case EVT_APP_STOP:
      FetchApp_Stop(app);
      return TRUE;
    default:
      break;
  }
  if (app->log.buffer == NULL) return FALSE;
  switch (evt) {
    case EVT_APP_SUSPEND:
      FetchApp_Suspend(app);
      return TRUE;
    case EVT_APP_RESUME:
      return FetchApp_Resume(app);
    case EVT_KEY:
      return FetchApp_HandleKey(app, wParam);
    default:
      return FALSE;
  }
}
