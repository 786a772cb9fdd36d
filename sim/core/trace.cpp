// The call trace file. Each line is written when its call ends, so what is
// held is one line per call still open, however many calls a call makes; the
// file is flushed whenever no call is open, and after a fault.
#include "core/trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/files.h"
#include "core/utf8.h"

namespace sim {

namespace {

struct TraceOpen {
  uint64_t seq;
  std::string line;
  std::string result;
  std::string resultName;
  bool hasArgs = false;
};

struct TraceState {
  OutFile file;
  std::string path;
  uint64_t seq = 0;
  uint64_t generation = 0;  // one per open: a call begun before a reopen is not written
  std::vector<TraceOpen> open;  // the calls begun and not finished, outermost first
};

TraceState& traceState() {
  static TraceState state;
  return state;
}

void traceWrite(TraceState& s, const std::string& line) {
  if (s.file) std::fputs(line.c_str(), s.file.get());
}

std::string traceFinish(TraceOpen& o, const char* tail) {
  std::string line = std::move(o.line);
  line += "},\"result\":";
  line += o.result.empty() ? "null" : o.result;
  if (!o.resultName.empty()) {
    line += ",\"resultName\":";
    line += o.resultName;
  }
  line += tail;
  return line;
}

// One code point, JSON-escaped, as UTF-8.
void traceEscape(std::string& out, uint32_t cp) {
  switch (cp) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    out += buf;
    return;
  }
  utf8Append(out, cp);
}

// Narrow bytes as a JSON string: UTF-8 passes, any other byte becomes U+FFFD.
std::string traceQuoteBytes(const char* bytes, size_t n) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n;) {
    uint32_t cp = p[i];
    size_t len = 1;
    if (cp >= 0x80) {
      len = utf8Decode(p + i, n - i, &cp);
      if (len == 0) cp = 0xFFFD, len = 1;
    }
    traceEscape(out, cp);
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

bool Trace::open(const std::string& path, std::string* error) {
  TraceState& s = traceState();
  std::string why;
  OutFile f = openOutput(path, &why);
  if (!f) {
    if (error != nullptr) *error = "cannot write the trace to " + path + ": " + why;
    return false;
  }
  close();
  s.file = std::move(f);
  ++s.generation;
  s.path = path;
  active_ = true;
  return true;
}

bool Trace::close(std::string* error) {
  TraceState& s = traceState();
  if (!s.file) return true;
  // Calls that never finished are still worth having.
  cutOpen(0);
  errno = 0;
  // A write error sticks to the stream; the buffer's last part shows at fclose.
  bool ok = std::fflush(s.file.get()) == 0 && !std::ferror(s.file.get());
  const int flushErrno = errno;
  ok = std::fclose(s.file.release()) == 0 && ok;
  active_ = false;
  if (!ok && error != nullptr)
    *error = "cannot write the trace to " + s.path + ": " +
             std::strerror(flushErrno != 0 ? flushErrno
                           : errno != 0    ? errno
                                           : EIO);
  return ok;
}

size_t Trace::depth() { return traceState().open.size(); }

void Trace::cutOpen(size_t depth) {
  TraceState& s = traceState();
  while (s.open.size() > depth) {
    traceWrite(s, traceFinish(s.open.back(), ",\"unfinished\":true}\n"));
    s.open.pop_back();
  }
  if (s.file) std::fflush(s.file.get());
}

void Trace::note(const char* iface, const char* op, const std::string& args) {
  TraceState& s = traceState();
  if (!s.file) return;
  traceWrite(s, "{\"seq\":" + std::to_string(++s.seq) +
                    ",\"iface\":" + traceQuoteBytes(iface, std::strlen(iface)) +
                    ",\"op\":" + traceQuoteBytes(op, std::strlen(op)) + ",\"args\":" + args +
                    ",\"result\":null}\n");
  std::fflush(s.file.get());
}

void TraceCall::begin(const char* iface, const char* op) {
  TraceState& s = traceState();
  seq_ = ++s.seq;
  generation_ = s.generation;
  slot_ = s.open.size();
  TraceOpen& o = s.open.emplace_back();
  o.seq = seq_;
  o.line = "{\"seq\":" + std::to_string(seq_) +
           ",\"iface\":" + traceQuoteBytes(iface, std::strlen(iface)) +
           ",\"op\":" + traceQuoteBytes(op, std::strlen(op)) + ",\"args\":{";
}

namespace {

// This call's open line; nullptr when the trace was closed or reopened (or
// the call cut short) since it began.
TraceOpen* traceMine(uint64_t generation, size_t slot, uint64_t seq) {
  TraceState& s = traceState();
  if (generation != s.generation || slot >= s.open.size() || s.open[slot].seq != seq)
    return nullptr;
  return &s.open[slot];
}

}  // namespace

void TraceCall::end() {
  TraceState& s = traceState();
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return;
  // Calls end innermost first; any still above this one were cut short.
  while (s.open.size() > slot_ + 1) {
    traceWrite(s, traceFinish(s.open.back(), ",\"unfinished\":true}\n"));
    s.open.pop_back();
  }
  traceWrite(s, traceFinish(s.open.back(), "}\n"));
  s.open.pop_back();
  if (s.open.empty() && s.file) std::fflush(s.file.get());
}

TraceCall& TraceCall::argRaw(const char* name, const std::string& json) {
  TraceOpen* o = on_ ? traceMine(generation_, slot_, seq_) : nullptr;
  if (o == nullptr) return *this;
  if (o->hasArgs) o->line += ',';
  o->hasArgs = true;
  o->line += traceQuoteBytes(name, std::strlen(name));
  o->line += ':';
  o->line += json;
  return *this;
}

TraceCall& TraceCall::argOn(const char* name, int64_t value) {
  return argRaw(name, std::to_string(value));
}

TraceCall& TraceCall::argNamedOn(const char* name, int64_t value, const char* label) {
  argRaw(name, std::to_string(value));
  if (label == nullptr) return *this;
  return argRaw((std::string(name) + "Name").c_str(), traceQuoteBytes(label, std::strlen(label)));
}

TraceCall& TraceCall::argOn(const char* name, const char* text) {
  return argRaw(name, text == nullptr ? "null" : traceQuoteBytes(text, std::strlen(text)));
}

TraceCall& TraceCall::argTextOn(const char* name, const char* bytes, size_t n) {
  return argRaw(name, bytes == nullptr ? "null" : traceQuoteBytes(bytes, n));
}

TraceCall& TraceCall::argWideOn(const char* name, const AECHAR* text, int count) {
  if (text == nullptr) return argRaw(name, "null");
  // A count never takes the reading past a terminator.
  size_t n = 0;
  while ((count < 0 || n < static_cast<size_t>(count)) && text[n] != 0) ++n;
  std::string out = "\"";
  for (size_t i = 0; i < n;) traceEscape(out, utf16Next(text, n, &i));
  out += '"';
  return argRaw(name, out);
}

TraceCall& TraceCall::argPtrOn(const char* name, const void* p) {
  return argRaw(name, tracePointer(p));
}

TraceCall& TraceCall::resultOn(int64_t value) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) o->result = std::to_string(value);
  return *this;
}

TraceCall& TraceCall::resultNamedOn(int64_t value, const char* label) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  o->result = std::to_string(value);
  if (label != nullptr) o->resultName = traceQuoteBytes(label, std::strlen(label));
  return *this;
}

TraceCall& TraceCall::resultPtrOn(const void* p) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) o->result = tracePointer(p);
  return *this;
}

std::string traceQuote(const char* text) {
  return text == nullptr ? "null" : traceQuoteBytes(text, std::strlen(text));
}

std::string tracePointer(const void* p) {
  if (p == nullptr) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "\"0x%" PRIxPTR "\"", reinterpret_cast<uintptr_t>(p));
  return buf;
}

}  // namespace sim
