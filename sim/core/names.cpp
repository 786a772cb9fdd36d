// Name tables taken from the platform headers. Lookups are switches: a trace
// line pays a jump, and a number the platform does not name gets no name.
#include "core/names.h"

#include "aee_web.h"

namespace sim {

#define NAME_CASE(x) \
  case x:            \
    return #x

const char* eventName(uint32_t evt) {
  switch (evt) {
    NAME_CASE(EVT_APP_START);
    NAME_CASE(EVT_APP_STOP);
    NAME_CASE(EVT_APP_SUSPEND);
    NAME_CASE(EVT_APP_RESUME);
    NAME_CASE(EVT_KEY);
    NAME_CASE(EVT_CHAR);
    NAME_CASE(EVT_CTL_TAB);
    default:
      return nullptr;
  }
}

const char* keyName(uint32_t key) {
  static const char* const kDigits[] = {"AVK_0", "AVK_1", "AVK_2", "AVK_3", "AVK_4",
                                        "AVK_5", "AVK_6", "AVK_7", "AVK_8", "AVK_9"};
  if (key >= AVK_0 && key <= AVK_9) return kDigits[key - AVK_0];
  switch (key) {
    NAME_CASE(AVK_CLR);
    NAME_CASE(AVK_UP);
    NAME_CASE(AVK_DOWN);
    NAME_CASE(AVK_LEFT);
    NAME_CASE(AVK_RIGHT);
    NAME_CASE(AVK_SELECT);
    NAME_CASE(AVK_SOFT1);
    NAME_CASE(AVK_SOFT2);
    NAME_CASE(AVK_STAR);
    NAME_CASE(AVK_POUND);
    default:
      return nullptr;
  }
}

const char* classIdName(uint32_t cls) {
  switch (cls) {
    NAME_CASE(AEECLSID_DISPLAY);
    NAME_CASE(AEECLSID_SOURCEUTIL);
    NAME_CASE(AEECLSID_TEXTCTL);
    NAME_CASE(AEECLSID_WEB);
    default:
      return nullptr;
  }
}

const char* resultName(int64_t code) {
  switch (code) {
    NAME_CASE(SUCCESS);
    NAME_CASE(EFAILED);
    NAME_CASE(ENOMEMORY);
    NAME_CASE(ECLASSNOTSUPPORT);
    NAME_CASE(EBADPARM);
    default:
      return nullptr;
  }
}

const char* fontName(uint32_t font) {
  return font == AEE_FONT_NORMAL ? "AEE_FONT_NORMAL" : nullptr;
}

const char* webOptName(int64_t id) {
  switch (id) {
    NAME_CASE(WEBOPT_END);
    NAME_CASE(WEBOPT_HEADER);
    NAME_CASE(WEBOPT_HANDLERDATA);
    NAME_CASE(WEBOPT_STATUSHANDLER);
    NAME_CASE(WEBOPT_HEADERHANDLER);
    NAME_CASE(WEBOPT_CONNECTTIMEOUT);
    default:
      return nullptr;
  }
}

const char* webStatusName(int64_t status) {
  switch (status) {
    NAME_CASE(WEBS_CANCELLED);
    NAME_CASE(WEBS_GETHOSTBYNAME);
    NAME_CASE(WEBS_CONNECT);
    NAME_CASE(WEBS_SENDREQUEST);
    NAME_CASE(WEBS_READRESPONSE);
    NAME_CASE(WEBS_GOTREDIR);
    NAME_CASE(WEBS_CACHEHIT);
    default:
      return nullptr;
  }
}

const char* webCodeName(int64_t code) {
  switch (code) {
    NAME_CASE(WEBCODE_HOSTNOTFOUND);
    NAME_CASE(WEBCODE_REFUSED);
    NAME_CASE(WEBCODE_TIMEOUT);
    NAME_CASE(WEBCODE_RESET);
    NAME_CASE(WEBCODE_MALFORMED);
    NAME_CASE(WEBCODE_FAILED);
    default:
      return nullptr;
  }
}

const char* getLineName(int64_t result) {
  switch (result) {
    NAME_CASE(IGETLINE_WAIT);
    NAME_CASE(IGETLINE_ERROR);
    NAME_CASE(IGETLINE_END);
    NAME_CASE(IGETLINE_LINE);
    NAME_CASE(IGETLINE_PIECE);
    default:
      return nullptr;
  }
}

const char* sourceReadName(int64_t result) {
  switch (result) {
    NAME_CASE(ISOURCE_END);
    NAME_CASE(ISOURCE_WAIT);
    NAME_CASE(ISOURCE_ERROR);
    default:
      return nullptr;
  }
}

#undef NAME_CASE

void traceEventArgs(TraceCall& t, uint32_t evt, uint32_t wParam, uint32_t dwParam) {
  if (!t.on()) return;
  t.argNamed("evt", evt, eventName(evt))
      .argNamed("wParam", wParam, evt == EVT_KEY ? keyName(wParam) : nullptr)
      .arg("dwParam", dwParam);
}

}  // namespace sim
