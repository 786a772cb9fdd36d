// The exit statuses of handset, and which of two wins when both apply: a run
// that failed an expectation and leaked says it failed, since that is what
// its caller acts on first. And how a failure is said.
#pragma once

#include <string>

namespace sim::cli {

enum Status : int {
  kOk = 0,                     // every expectation held
  kFailed = 1,                 // an expectation failed, a wait ran out, the run timed out
  kBadArgs = 2,                // bad arguments, or a module that cannot be loaded
  kLeaks = 3,                  // leaks or bad frees reported
  kCrashed = 4,                // the applet crashed or hung
  kInterruptedBySigint = 130,  // Ctrl+C (SIGINT) ended the run, in any mode
};

// The status of a run that ended with both a and b: bad arguments over an
// interrupted run over a crash over a failure over leaks over success.
int worse(int a, int b);

// One line on standard error, as every failure is said: "handset: LINE".
void say(const std::string& line);

}  // namespace sim::cli
