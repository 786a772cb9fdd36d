// The call trace file. Calls nest (an event handler draws), so finished lines
// wait until every call opened before them has finished: the file is in call order.
#include "core/trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "core/files.h"
#include "core/utf8.h"

namespace sim {

namespace {

struct TraceState {
  OutFile file;
  std::string path;
  uint64_t seq = 0;
  std::set<uint64_t> open;               // calls begun and not yet finished
  std::map<uint64_t, std::string> done;  // finished lines held back by an open earlier call
};

TraceState& traceState() {
  static TraceState state;
  return state;
}

void traceFlush(TraceState& s) {
  while (!s.done.empty() && (s.open.empty() || s.done.begin()->first < *s.open.begin())) {
    if (s.file) std::fputs(s.done.begin()->second.c_str(), s.file.get());
    s.done.erase(s.done.begin());
  }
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
  s.path = path;
  active_ = true;
  return true;
}

bool Trace::close(std::string* error) {
  TraceState& s = traceState();
  if (!s.file) return true;
  // Lines held back by calls that never finished are still worth having.
  for (const auto& [seq, line] : s.done) std::fputs(line.c_str(), s.file.get());
  s.done.clear();
  s.open.clear();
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

void TraceCall::begin(const char* iface, const char* op) {
  TraceState& s = traceState();
  seq_ = ++s.seq;
  s.open.insert(seq_);
  line_ = "{\"seq\":" + std::to_string(seq_) +
          ",\"iface\":" + traceQuoteBytes(iface, std::strlen(iface)) +
          ",\"op\":" + traceQuoteBytes(op, std::strlen(op)) + ",\"args\":{";
}

void TraceCall::end() {
  TraceState& s = traceState();
  // The trace may have been closed (or reopened) while this call ran.
  if (s.open.erase(seq_) == 0) return;
  line_ += "},\"result\":";
  line_ += result_.empty() ? "null" : result_;
  if (!resultName_.empty()) {
    line_ += ",\"resultName\":";
    line_ += resultName_;
  }
  line_ += "}\n";
  s.done.emplace(seq_, std::move(line_));
  traceFlush(s);
}

TraceCall& TraceCall::argRaw(const char* name, const std::string& json) {
  if (!on_) return *this;
  if (hasArgs_) line_ += ',';
  hasArgs_ = true;
  line_ += traceQuoteBytes(name, std::strlen(name));
  line_ += ':';
  line_ += json;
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
  result_ = std::to_string(value);
  return *this;
}

TraceCall& TraceCall::resultNamedOn(int64_t value, const char* label) {
  result_ = std::to_string(value);
  if (label != nullptr) resultName_ = traceQuoteBytes(label, std::strlen(label));
  return *this;
}

TraceCall& TraceCall::resultPtrOn(const void* p) {
  result_ = tracePointer(p);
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
