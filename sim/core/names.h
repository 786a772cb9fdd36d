// The platform's names for its numbers (events, keys, classes, result codes,
// web options, statuses and codes), so a trace can be read and filtered by name;
// and the one key table that scenarios, the exerciser, the keypad and the
// recorder share, so a key has one name everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/trace.h"

namespace sim {

// Each gives the platform header's name, or nullptr for a number it does not name.
const char* eventName(uint32_t evt);
const char* keyName(uint32_t key);
const char* classIdName(uint32_t cls);
const char* resultName(int64_t code);  // SUCCESS, EFAILED, ...
const char* fontName(uint32_t font);
const char* webOptName(int64_t id);
const char* webStatusName(int64_t status);
const char* webCodeName(int64_t code);  // WEBCODE_*: the negative codes only
const char* getLineName(int64_t result);
const char* sourceReadName(int64_t result);  // ISOURCE_*: zero and below only

// The handset's keys, in the fixed order the exerciser draws from (a seed
// replays the same keys only while this order stays).
struct KeyName {
  uint16_t code;
  const char* name;     // as scenarios, the keypad and recordings write it: "select", "2"
  const char* avkName;  // the platform header's: "AVK_SELECT"
};
constexpr size_t kKeyCount = 20;
extern const KeyName kKeys[kKeyCount];

// The code of the key named name ("select", "2"), or false. O(keys).
bool keyByName(std::string_view name, uint16_t* code);
// The scenario name of key code, or nullptr for a code no key has.
const char* keyScenarioName(uint32_t code);

// evt, wParam and dwParam with their names: the event's, and the key's for EVT_KEY.
void traceEventArgs(TraceCall& t, uint32_t evt, uint32_t wParam, uint32_t dwParam);

}  // namespace sim
