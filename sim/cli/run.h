// handset run: the app resolved from its name or path, and the run modes
// (window, scenario, exerciser, until idle) with the --watch loop around the
// headless ones. Each mode is a function of its own, so a test can call one
// in the process.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "core/loop.h"

namespace sim {
class App;
struct AppInfo;
struct ExerciseStep;
struct Script;
}  // namespace sim

namespace sim::cli {

struct RunOptions;

// The whole run: resolves APP, reads the script, opens what the options ask
// for, runs the mode they choose and reports; returns the exit status
// (cli/status.h). Every failure is said on standard error.
int run(const RunOptions& options);

// The module file, class and app file settings for options.app: an app name,
// or a module path (its class from --class or the app file beside it); false
// after saying what is wrong.
bool resolveApp(const RunOptions& options, AppInfo* app);

// SIGINT and SIGTERM end the run between two turns of the loop; a second one
// ends the program at once. interrupted() says whether one came.
void catchInterrupts();
bool interrupted();

// What one headless pass ended with: its status (cli/status.h) and whether
// the run's own bounds ended it.
struct ModeEnd {
  int status = 0;
  bool timedOut = false;
  bool interrupted = false;
};

// The headless modes, each against app already started, within limits; none
// stops the app. The scenario's frames go to out, its failures to err.
ModeEnd scenarioMode(App& app, const Script& script, const RunLimits& limits, bool updateGolden,
                     std::ostream& out, std::ostream& err, bool realTime = false);
// Sends the plan; its scenario goes to replay when given (nullptr: nowhere).
ModeEnd exerciserMode(App& app, const std::vector<ExerciseStep>& plan, const RunLimits& limits,
                      std::ostream* replay);
// Runs the loop until nothing is pending: the app's own work and transfers.
ModeEnd untilIdleMode(App& app, const RunLimits& limits);

}  // namespace sim::cli
