// The call trace: one JSON object per line for every platform call a module
// makes, in call order. Off unless a file was opened; then each call costs one
// line formatted into a buffer kept from call to call (no allocation).
#pragma once

#include <cstdint>
#include <string>

#include "aee_types.h"

namespace sim {

class Trace {
 public:
  // Starts writing to path (truncated). False, with a reason in *error, when it cannot.
  static bool open(const std::string& path, std::string* error);
  // Writes what is held back and closes the file. False, with the reason in
  // *error, when any of the trace could not be written (a full disk).
  static bool close(std::string* error = nullptr);
  // Read by every platform call, so it is a plain flag kept beside the file.
  static bool on() { return active_; }

  // Writes what the file holds back, when no call is open: the loop calls it
  // before it waits, so a trace read meanwhile is whole up to the last call.
  static void flushIdle();
  // Calls begun and not finished now.
  static size_t depth();
  // Writes the calls opened above depth as unfinished ("result":null,
  // "unfinished":true), innermost first, forgets them and flushes the file:
  // after a fault their frames are gone without running their ends.
  static void cutOpen(size_t depth);
  // One record of the simulator's own, written and flushed at once:
  // {"seq":N,"iface":IFACE,"op":OP,"args":ARGS,"result":null}. ARGS is a JSON object.
  static void note(const char* iface, const char* op, const std::string& args);

 private:
  static inline bool active_ = false;
};

// One traced call, written when the object goes out of scope (so a call's
// line follows the lines of the calls it made; seq gives the call order):
//   {"seq":12,"iface":"IDisplay","op":"DrawText","args":{"x":0,"y":16,"text":"Push"},"result":0}
// Argument and result values are JSON-escaped. With the trace off every
// method returns at once: nothing is formatted and nothing allocated, so a
// call site that must build a value first asks on().
class TraceCall {
 public:
  // Everything below is inline down to the one test of on_: a call without a
  // trace costs that test per method, not a call into the trace file's code.
  TraceCall(const char* iface, const char* op) : on_(Trace::on()) {
    if (on_) begin(iface, op);
  }
  ~TraceCall() {
    if (on_) end();
  }
  TraceCall(const TraceCall&) = delete;
  TraceCall& operator=(const TraceCall&) = delete;

  bool on() const { return on_; }

  TraceCall& arg(const char* name, int64_t value) { return on_ ? argOn(name, value) : *this; }
  // value, and beside it "<name>Name":label when the platform names it (label not null).
  TraceCall& argNamed(const char* name, int64_t value, const char* label) {
    return on_ ? argNamedOn(name, value, label) : *this;
  }
  TraceCall& argJson(const char* name, const std::string& json) {  // json written as it is
    return on_ ? argRaw(name, json) : *this;
  }
  TraceCall& arg(const char* name, const char* text) {  // NULL is written as null
    return on_ ? argOn(name, text) : *this;
  }
  TraceCall& argText(const char* name, const char* bytes, size_t n) {
    return on_ ? argTextOn(name, bytes, n) : *this;
  }
  TraceCall& argWide(const char* name, const AECHAR* text, int count = -1) {  // as UTF-8
    return on_ ? argWideOn(name, text, count) : *this;
  }
  TraceCall& argPtr(const char* name, const void* p) {  // "0x..." or null
    return on_ ? argPtrOn(name, p) : *this;
  }
  TraceCall& result(int64_t value) { return on_ ? resultOn(value) : *this; }
  // value, and "resultName":label beside the result when label is not null.
  TraceCall& resultNamed(int64_t value, const char* label) {
    return on_ ? resultNamedOn(value, label) : *this;
  }
  TraceCall& resultPtr(const void* p) { return on_ ? resultPtrOn(p) : *this; }

 private:
  // The same with the trace on: each formats its value.
  void begin(const char* iface, const char* op);
  void end();
  TraceCall& argOn(const char* name, int64_t value);
  TraceCall& argNamedOn(const char* name, int64_t value, const char* label);
  TraceCall& argOn(const char* name, const char* text);
  TraceCall& argTextOn(const char* name, const char* bytes, size_t n);
  TraceCall& argWideOn(const char* name, const AECHAR* text, int count);
  TraceCall& argPtrOn(const char* name, const void* p);
  TraceCall& resultOn(int64_t value);
  TraceCall& resultNamedOn(int64_t value, const char* label);
  TraceCall& resultPtrOn(const void* p);
  TraceCall& argRaw(const char* name, const std::string& json);

  // The line being built is kept by the trace, not here: a call that a fault
  // cuts short (its frame never unwound) is still written, and leaves nothing.
  bool on_;
  uint64_t seq_ = 0;
  size_t slot_ = 0;
  uint64_t generation_ = 0;
};

// Text as a JSON string, for values built with argJson: UTF-8 passes, any other byte is U+FFFD.
std::string traceQuote(const char* text);
// A pointer as JSON: "0x..." or null.
std::string tracePointer(const void* p);

}  // namespace sim
