// Scenario scripts, played against a running app: every event delivered from
// the loop, every expectation checked against the last frame.
#pragma once

#include <iosfwd>

#include "core/loop.h"
#include "script/parse.h"

namespace sim {

class App;

struct ScriptResult {
  int failures = 0;          // failed expectations and waits, or steps that could not be done
  bool timedOut = false;     // the run's deadline passed; the app is still loaded
  bool interrupted = false;  // likewise, for the interruption flag
};

// How a script is played, besides its bounds.
struct PlayOptions {
  bool updateGolden = false;  // expect frame writes its PNG instead of comparing
  // Pauses (sleep, the waits) on the wall clock even when only timers are
  // due; otherwise the loop's clock jumps to each timer (see Loop::virtualTime).
  bool realTime = false;
};

// Plays script against app (started already). Frames go to out, failures to err,
// one line each. Does not stop the app when the script ends without `stop`.
ScriptResult runScript(App& app, const Script& script, const RunLimits& limits, std::ostream& out,
                       std::ostream& err, const PlayOptions& options = {});

}  // namespace sim
