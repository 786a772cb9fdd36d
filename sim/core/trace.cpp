// The call trace file. Each line is written when its call ends, so what is
// held is one line per call still open, however many calls a call makes; the
// file is flushed when the loop is about to wait with no call open, after a
// fault, and at its close.
#include "core/trace.h"

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/files.h"
#include "core/utf8.h"

namespace sim {

namespace {

// A call begun and not finished. The entries are kept from call to call, so
// their strings keep their room: a traced call allocates nothing once the
// lines have been as long before.
struct TraceOpen {
  uint64_t seq = 0;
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
  // The calls begun and not finished are open[0, depth), outermost first;
  // the entries above depth wait to be used again.
  std::vector<TraceOpen> open;
  size_t depth = 0;
  bool unflushed = false;
};

TraceState& traceState() {
  static TraceState state;
  return state;
}

// The file's own buffer: lines are written in large pieces, and flushed when
// the loop is about to wait, after a fault and at the end (see flushIdle).
constexpr size_t kTraceBuffer = 1 << 16;

// Ends o's line with its result and tail and writes it; o is left empty.
void traceFinish(TraceState& s, TraceOpen& o, const char* tail) {
  std::string& line = o.line;
  line += "},\"result\":";
  if (o.result.empty())
    line += "null";
  else
    line += o.result;
  if (!o.resultName.empty()) {
    line += ",\"resultName\":";
    line += o.resultName;
  }
  line += tail;
  if (s.file) {
    std::fwrite(line.data(), 1, line.size(), s.file.get());
    s.unflushed = true;
  }
  line.clear();
  o.result.clear();
  o.resultName.clear();
  o.hasArgs = false;
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendPointer(std::string& out, const void* p) {
  if (p == nullptr) {
    out += "null";
    return;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, reinterpret_cast<uintptr_t>(p), 16);
  out += "\"0x";
  out.append(buf, r.ptr);
  out += '"';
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
    static const char kHex[] = "0123456789abcdef";
    const char esc[6] = {'\\', 'u', '0', '0', kHex[(cp >> 4) & 0xF], kHex[cp & 0xF]};
    out.append(esc, sizeof esc);
    return;
  }
  utf8Append(out, cp);
}

// The bytes that go into a JSON string as they are, by byte.
constexpr struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\';
  }
} kPlainBytes;

inline bool tracePlain(unsigned char c) { return kPlainBytes.plain[c]; }

// Narrow bytes as a JSON string: UTF-8 passes, any other byte becomes U+FFFD.
// Runs of plain ASCII and whole valid sequences are copied as they are.
void appendQuoted(std::string& out, const char* bytes, size_t n) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && tracePlain(p[run])) ++run;
    if (run > i) {
      out.append(bytes + i, run - i);
      i = run;
      if (i == n) break;
    }
    uint32_t cp = p[i];
    size_t len = 1;
    if (cp >= 0x80) {
      len = utf8Decode(p + i, n - i, &cp);
      if (len == 0) {
        cp = 0xFFFD;
        len = 1;
      } else {
        out.append(bytes + i, len);  // valid: its own bytes
        i += len;
        continue;
      }
    }
    traceEscape(out, cp);
    i += len;
  }
  out += '"';
}

void appendQuoted(std::string& out, const char* text) { appendQuoted(out, text, std::strlen(text)); }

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
  std::setvbuf(f.get(), nullptr, _IOFBF, kTraceBuffer);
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
  s.unflushed = false;
  if (!ok && error != nullptr)
    *error = "cannot write the trace to " + s.path + ": " +
             std::strerror(flushErrno != 0 ? flushErrno
                           : errno != 0    ? errno
                                           : EIO);
  return ok;
}

void Trace::flushIdle() {
  TraceState& s = traceState();
  if (!s.unflushed || s.depth != 0 || !s.file) return;
  std::fflush(s.file.get());
  s.unflushed = false;
}

size_t Trace::depth() { return traceState().depth; }

void Trace::cutOpen(size_t depth) {
  TraceState& s = traceState();
  while (s.depth > depth) traceFinish(s, s.open[--s.depth], ",\"unfinished\":true}\n");
  if (s.file) std::fflush(s.file.get());
  s.unflushed = false;
}

void Trace::note(const char* iface, const char* op, const std::string& args) {
  TraceState& s = traceState();
  if (!s.file) return;
  std::string line = "{\"seq\":";
  appendInt(line, static_cast<int64_t>(++s.seq));
  line += ",\"iface\":";
  appendQuoted(line, iface);
  line += ",\"op\":";
  appendQuoted(line, op);
  line += ",\"args\":";
  line += args;
  line += ",\"result\":null}\n";
  std::fwrite(line.data(), 1, line.size(), s.file.get());
  std::fflush(s.file.get());
  s.unflushed = false;
}

void TraceCall::begin(const char* iface, const char* op) {
  TraceState& s = traceState();
  seq_ = ++s.seq;
  generation_ = s.generation;
  slot_ = s.depth;
  if (s.depth == s.open.size()) s.open.emplace_back();
  TraceOpen& o = s.open[s.depth++];
  o.seq = seq_;
  std::string& line = o.line;
  line += "{\"seq\":";
  appendInt(line, static_cast<int64_t>(seq_));
  line += ",\"iface\":";
  appendQuoted(line, iface);
  line += ",\"op\":";
  appendQuoted(line, op);
  line += ",\"args\":{";
}

namespace {

// This call's open line; nullptr when the trace was closed or reopened (or
// the call cut short) since it began.
TraceOpen* traceMine(uint64_t generation, size_t slot, uint64_t seq) {
  TraceState& s = traceState();
  if (generation != s.generation || slot >= s.depth || s.open[slot].seq != seq) return nullptr;
  return &s.open[slot];
}

// Starts the argument name in o's line and returns the line for its value.
std::string& traceArg(TraceOpen& o, const char* name) {
  std::string& line = o.line;
  if (o.hasArgs) line += ',';
  o.hasArgs = true;
  appendQuoted(line, name);
  line += ':';
  return line;
}

}  // namespace

void TraceCall::end() {
  TraceState& s = traceState();
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return;
  // Calls end innermost first; any still above this one were cut short.
  while (s.depth > slot_ + 1) traceFinish(s, s.open[--s.depth], ",\"unfinished\":true}\n");
  traceFinish(s, s.open[--s.depth], "}\n");
}

TraceCall& TraceCall::argRaw(const char* name, const std::string& json) {
  TraceOpen* o = on_ ? traceMine(generation_, slot_, seq_) : nullptr;
  if (o != nullptr) traceArg(*o, name) += json;
  return *this;
}

TraceCall& TraceCall::argOn(const char* name, int64_t value) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) appendInt(traceArg(*o, name), value);
  return *this;
}

TraceCall& TraceCall::argNamedOn(const char* name, int64_t value, const char* label) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  appendInt(traceArg(*o, name), value);
  if (label == nullptr) return *this;
  std::string& line = o->line;
  line += ",\"";
  const size_t at = line.size();
  appendQuoted(line, name);
  // The quoted name without its quotes, then "Name".
  line.erase(at, 1);
  line.pop_back();
  line += "Name\":";
  appendQuoted(line, label);
  return *this;
}

TraceCall& TraceCall::argOn(const char* name, const char* text) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  std::string& line = traceArg(*o, name);
  if (text == nullptr)
    line += "null";
  else
    appendQuoted(line, text);
  return *this;
}

TraceCall& TraceCall::argTextOn(const char* name, const char* bytes, size_t n) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  std::string& line = traceArg(*o, name);
  if (bytes == nullptr)
    line += "null";
  else
    appendQuoted(line, bytes, n);
  return *this;
}

TraceCall& TraceCall::argWideOn(const char* name, const AECHAR* text, int count) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  std::string& line = traceArg(*o, name);
  if (text == nullptr) {
    line += "null";
    return *this;
  }
  // A count never takes the reading past a terminator.
  size_t n = 0;
  while ((count < 0 || n < static_cast<size_t>(count)) && text[n] != 0) ++n;
  line += '"';
  for (size_t i = 0; i < n;) {
    // A run of plain ASCII narrowed in one go, then what needs more.
    size_t run = i;
    while (run < n && text[run] < 0x80 && tracePlain(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      const size_t at = line.size();
      line.resize(at + (run - i));
      char* out = line.data() + at;
      for (size_t k = i; k < run; ++k) *out++ = static_cast<char>(text[k]);
      i = run;
      if (i == n) break;
    }
    traceEscape(line, utf16Next(text, n, &i));
  }
  line += '"';
  return *this;
}

TraceCall& TraceCall::argPtrOn(const char* name, const void* p) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) appendPointer(traceArg(*o, name), p);
  return *this;
}

TraceCall& TraceCall::resultOn(int64_t value) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) {
    o->result.clear();
    appendInt(o->result, value);
  }
  return *this;
}

TraceCall& TraceCall::resultNamedOn(int64_t value, const char* label) {
  TraceOpen* o = traceMine(generation_, slot_, seq_);
  if (o == nullptr) return *this;
  o->result.clear();
  appendInt(o->result, value);
  o->resultName.clear();
  if (label != nullptr) appendQuoted(o->resultName, label);
  return *this;
}

TraceCall& TraceCall::resultPtrOn(const void* p) {
  if (TraceOpen* o = traceMine(generation_, slot_, seq_)) {
    o->result.clear();
    appendPointer(o->result, p);
  }
  return *this;
}

std::string traceQuote(const char* text) {
  if (text == nullptr) return "null";
  std::string out;
  appendQuoted(out, text);
  return out;
}

std::string tracePointer(const void* p) {
  std::string out;
  appendPointer(out, p);
  return out;
}

}  // namespace sim
