// What an app says to its developer, as lines stamped with the time since the
// app started; front ends listen (standard error, the window's console).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

enum class OutputKind {
  kDebug,      // the module's debug print (DBGPRINTF)
  kLifecycle,  // the simulator's notes on the app: loaded, started, suspended, stopped
  kFetch,      // the simulator's notes on a web request
};

struct OutputLine {
  OutputKind kind;
  uint64_t seq;      // 1 for the first line since AppOutput::start
  double seconds;    // since AppOutput::start
  std::string app;   // the app's name ("quillet"); empty before any start
  std::string text;  // one line: valid UTF-8, no control character but tab
};

// One per process, as the helper table that feeds it. Every line goes to each
// listener in the order they came, at once, from the thread that printed it
// (the loop's), and the newest kAppOutputKept lines are kept for a listener
// that comes late (a console opened mid-run).
class AppOutput {
 public:
  using Listener = std::function<void(const OutputLine&)>;

  // Returns an id for unlisten. A listener may unlisten itself or others while it runs.
  static uint64_t listen(Listener fn);
  static void unlisten(uint64_t id);

  // A new app: the clock's zero and the name of the lines that follow; the
  // kept lines are forgotten.
  static void start(const std::string& app);
  // n bytes of text cut into lines at each '\n' (a last line without one
  // counts); CR LF is one break. Bytes that are not UTF-8 and control
  // characters become U+FFFD, so a module cannot drive the terminal.
  static void emit(OutputKind kind, const char* text, size_t n);

  static std::vector<OutputLine> kept();  // oldest first
  // "[quillet +12.345s] text"
  static std::string format(const OutputLine& line);
};

constexpr size_t kAppOutputKept = 1000;

}  // namespace sim
