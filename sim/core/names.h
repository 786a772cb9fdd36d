// The platform's names for its numbers (events, keys, classes, result codes,
// web options, statuses and codes), so a trace can be read and filtered by name.
#pragma once

#include <cstdint>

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

// evt, wParam and dwParam with their names: the event's, and the key's for EVT_KEY.
void traceEventArgs(TraceCall& t, uint32_t evt, uint32_t wParam, uint32_t dwParam);

}  // namespace sim
