// Name tables taken from the platform headers. Lookups are switches (a trace
// line pays a jump), but for the keys, a table that scenarios share; a number
// the platform does not name gets no name.
#include "core/names.h"

#include "aee_web.h"
#include "core/config.h"

namespace sim {

// Gives platform numbers their names for trace lines, and reads key names and web failure codes
// back from text. The number-to-name functions return a constant string for a value they list and
// nullptr for the rest. Keys go through kKeys in both directions, and netFailCodeByName searches
// by calling webCodeName, so each name is spelled once. In the macro, #x takes the argument as
// written, before expansion, so the text is the name and not its value.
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

// Needs exactly kKeyCount rows: a missing one would be zero-filled, and keyByName would compare
// against a null name. The digit rows count up from AVK_0.
const KeyName kKeys[kKeyCount] = {
    {AVK_SELECT, "select", "AVK_SELECT"},
    {AVK_UP, "up", "AVK_UP"},
    {AVK_DOWN, "down", "AVK_DOWN"},
    {AVK_LEFT, "left", "AVK_LEFT"},
    {AVK_RIGHT, "right", "AVK_RIGHT"},
    {AVK_CLR, "clr", "AVK_CLR"},
    {AVK_STAR, "star", "AVK_STAR"},
    {AVK_POUND, "pound", "AVK_POUND"},
    {AVK_SOFT1, "soft1", "AVK_SOFT1"},
    {AVK_SOFT2, "soft2", "AVK_SOFT2"},
    {AVK_0, "0", "AVK_0"},
    {AVK_0 + 1, "1", "AVK_1"},
    {AVK_0 + 2, "2", "AVK_2"},
    {AVK_0 + 3, "3", "AVK_3"},
    {AVK_0 + 4, "4", "AVK_4"},
    {AVK_0 + 5, "5", "AVK_5"},
    {AVK_0 + 6, "6", "AVK_6"},
    {AVK_0 + 7, "7", "AVK_7"},
    {AVK_0 + 8, "8", "AVK_8"},
    {AVK_0 + 9, "9", "AVK_9"},
};

namespace {

// Compares all 32 bits, so 0x10000 plus a key's code matches no row.
const KeyName* keyByCode(uint32_t code) {
  for (const KeyName& k : kKeys)
    if (k.code == code) return &k;
  return nullptr;
}

}  // namespace

// Twenty compares per traced EVT_KEY: small beside formatting the line.
const char* keyName(uint32_t key) {
  const KeyName* k = keyByCode(key);
  return k != nullptr ? k->avkName : nullptr;
}

// The match is exact: "up" is found, "UP" and "AVK_UP" are not. On false *code is left as it was.
bool keyByName(std::string_view name, uint16_t* code) {
  for (const KeyName& k : kKeys)
    if (name == k.name) {
      *code = k.code;
      return true;
    }
  return false;
}

const char* keyScenarioName(uint32_t code) {
  const KeyName* k = keyByCode(code);
  return k != nullptr ? k->name : nullptr;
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

// Accepts "WEBCODE_TIMEOUT", "TIMEOUT" or a decimal number, and writes *code only on success.
bool netFailCodeByName(std::string_view text, int* code) {
  // Each code from -1 to -6 needs a name in webCodeName, as a string_view must not be built from
  // nullptr.
  for (int c = -1; c >= -6; --c) {
    std::string_view name = webCodeName(c);
    if (text == name || text == name.substr(sizeof "WEBCODE_" - 1)) {
      *code = c;
      return true;
    }
  }
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  // At most three digits keep v within 999, so the sum below cannot overflow. A lone "-" leaves no
  // digits and is refused.
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != digits.npos)
    return false;
  int v = 0;
  for (char d : digits) v = v * 10 + (d - '0');
  if (negative) v = -v;
  // "-12" arrives here as -12; netFailCodeValid decides whether such a number counts.
  if (!netFailCodeValid(v)) return false;
  *code = v;
  return true;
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
  // wParam gets a key name only for EVT_KEY; with another event the same number need not be a key.
  t.argNamed("evt", evt, eventName(evt))
      .argNamed("wParam", wParam, evt == EVT_KEY ? keyName(wParam) : nullptr)
      .arg("dwParam", dwParam);
}

}  // namespace sim
