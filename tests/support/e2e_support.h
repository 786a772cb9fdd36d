// End-to-end test support: runs programs (the handset) with a time bound,
// reads their reports and screenshots, and walks every allocation failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exitStatus = -1;    // -1 when killed by a signal
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed by runProgram after the time bound
  std::string out;
  std::string err;
  std::string describe() const;  // status and both outputs, for failure messages
};

// Runs argv[0] (a path) with its arguments, feeding stdinText on standard input.
// Output is read while the program runs, so neither pipe can fill up and stall
// it; after timeout the program's process group is killed. env entries
// (NAME=value) are added to the environment, replacing variables of that name.
// In a cross-built form the program runs under the emulator (programEmulator()).
RunResult runProgram(const std::vector<std::string>& argv, const std::string& stdinText = {},
                     std::chrono::seconds timeout = std::chrono::seconds(300),
                     const std::vector<std::string>& env = {});

// The words put in front of a program of this form's own machine (the
// handset, a copy of it; not /bin/bash) that runProgram starts: $HANDSET_EMULATOR
// when set, else the form's emulator (empty for a native build). Under
// qemu-user a program of the host's machine runs as it is.
std::vector<std::string> programEmulator();
bool builtForThisForm(const std::string& program);

// A variable from the test's environment (set by CMake); fails the test when missing.
std::string requiredEnv(const char* name);
// The handset program ($HANDSET).
std::string handsetPath();
// runProgram(handset + args, stdinText).
RunResult runHandset(const std::vector<std::string>& args, const std::string& stdinText = {});

std::vector<std::string> lines(const std::string& text);
// A report of AddressSanitizer, UBSan or LeakSanitizer in a program's stderr.
bool hasSanitizerReport(const std::string& err);

// The unload report's first line:
//   heap: allocations N, failed F, peak P bytes, live L blocks (B bytes)
struct HeapLine {
  uint64_t allocations, failed, peakBytes, liveBlocks, liveBytes;
};
std::optional<HeapLine> parseHeapLine(const std::string& err);

// A decoded PNG, pixels 0x00RRGGBB row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
bool decodePng(const std::string& path, Image* image, std::string* error);

// True when text is exactly one JSON object (and nothing else); *why says what is wrong.
bool isJsonObject(const std::string& text, std::string* why);

// A fresh directory, removed with what it holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
// Writes text to path; fails the test when it cannot.
void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);

// Exit 0, no sanitizer report, and a heap report with no live block or object.
void expectCleanExit(const RunResult& r);

// The allocation-failure sweep. Runs handset with args, --script - (script on
// standard input) and --heap-report once to learn the allocation count N, then
// once per i in 1..N with --fail-alloc i, and fails the test for any run that
// is killed, reports a sanitizer error, leaves a live block or object, or exits
// with 2 or 3. Status 1 is allowed: a failed allocation may fail an expectation.
// Returns N (0 when the first run already failed).
uint64_t sweepAllocationFailures(const std::vector<std::string>& args, const std::string& script);

// What every run of a sweep must show, whatever failed in it: it ended by
// itself (no signal, no time-out), with a status in allowed, nothing from a
// sanitizer, and a heap report with no live block, object or shell reference.
void expectDefinedEnd(const RunResult& r, const std::vector<int>& allowed);

// The heap-limit sweep: runs the scenario (as sweepAllocationFailures does)
// with --heap-limit just below its peak, then just below the peak of that run,
// and so on down to nothing, so that every step by which the heap grows to its
// peak is the one refused once. Statuses 0 and 1 are allowed. Returns the
// number of limits tried.
size_t sweepHeapLimits(const std::vector<std::string>& args, const std::string& script);

// Runs the scenario once with each class denied (--deny-class); every run must
// end as expectDefinedEnd says with status 0 or 1, or 2 (the applet could
// not be made without the class) with a message that names a class. Returns
// how many classes were denied.
size_t sweepDeniedClasses(const std::vector<std::string>& args, const std::string& script,
                          const std::vector<uint32_t>& classes);

}  // namespace e2e
