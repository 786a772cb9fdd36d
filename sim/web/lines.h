// The source utilities (ISourceUtil), which make line readers (IGetLine)
// over any ISource.
#pragma once

#include "aee_web.h"

namespace sim {

class Loop;

// A new ISourceUtil (one reference).
ISourceUtil* webNewSourceUtil(Loop& loop);

}  // namespace sim
