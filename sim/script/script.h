// Scenario scripts, for callers that read and play them: the parser and its
// command table, the reader, and the player, in one include.
#pragma once

#include "script/parse.h"
#include "script/play.h"
#include "script/reader.h"
