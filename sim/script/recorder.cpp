// The recorder writes each line as it happens (flushed), so a simulator that
// is killed still leaves what was done up to then.
#include "script/recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "aee_types.h"
#include "core/names.h"
#include "core/utf8.h"

namespace sim {

namespace {

bool isSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Quotes, backslashes and line breaks are escaped, so typed text with a newline in it still fills
// a single script line.
std::string quotedUnits(const std::u16string& units) {
  std::string out = "\"";
  for (char16_t u : units) {
    if (u == u'"' || u == u'\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u == u'\n') {
      out += "\\n";
    } else {
      utf8Append(out, u);
    }
  }
  return out + "\"";
}

}  // namespace

Recorder::~Recorder() {
  if (!finished_ && out_.is_open()) finish(Clock::now());
}

bool Recorder::open(const std::string& path, const std::string& header, Clock::time_point start,
                    std::string* error) {
  std::string why;
  if (!out_.open(path, &why)) {
    *error = "cannot write " + path + ": " + why;
    return false;
  }
  path_ = path;
  last_ = start;
  size_t pos = 0;
  // Each header line gets its own "# ". A final newline adds no blank comment line, and an empty
  // header writes nothing.
  while (pos < header.size()) {
    size_t end = header.find('\n', pos);
    if (end == std::string::npos) end = header.size();
    out_ << "# " << header.substr(pos, end - pos) << "\n";
    pos = end + 1;
  }
  out_.flush();
  return true;
}

void Recorder::pause(Clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - last_).count();
  if (ms >= 1) {
    out_ << "sleep " << ms << "\n";
    // Advances by the milliseconds written, not to `at`, so the fraction carries over: 2.7 ms
    // writes `sleep 2` and leaves 0.7 ms for the next pause. Setting it to `at` would lose a
    // little time at every line.
    last_ += std::chrono::milliseconds(ms);
  }
}

void Recorder::flushTyped() {
  if (typed_.empty()) return;
  // Leaves last_ near the run's first character, so the next pause also covers the time spent
  // typing.
  pause(typedAt_);
  // A scenario types only the basic plane; a surrogate half goes as its raw event.
  std::u16string plain;
  auto writePlain = [&] {
    if (!plain.empty()) out_ << "type " << quotedUnits(plain) << "\n";
    plain.clear();
  };
  for (char16_t u : typed_) {
    if (!isSurrogate(u)) {
      plain += u;
      continue;
    }
    // Text before the surrogate goes out first, to keep the typed order.
    writePlain();
    char buf[48];
    std::snprintf(buf, sizeof buf, "event 0x%04X 0x%04X\n", EVT_CHAR, static_cast<unsigned>(u));
    out_ << buf;
  }
  writePlain();
  typed_.clear();
}

void Recorder::line(const std::string& text, Clock::time_point at) {
  if (finished_ || !out_.is_open()) return;
  // The pending run began earlier, so it must be written before pause() moves last_ on to `at`.
  flushTyped();
  pause(at);
  out_ << text << "\n";
  out_.flush();
}

void Recorder::key(uint16_t code, Clock::time_point at) {
  if (const char* name = keyScenarioName(code)) return line(std::string("key ") + name, at);
  char buf[16];
  std::snprintf(buf, sizeof buf, "key 0x%04X", static_cast<unsigned>(code));
  line(buf, at);
}

void Recorder::typed(char16_t unit, Clock::time_point at) {
  if (finished_ || !out_.is_open()) return;
  // The gap is measured from the latest character, not the run's start: characters at 0, 90 and
  // 180 ms share a line, and one at 280 ms starts another.
  if (!typed_.empty() && at - typedLast_ >= kTypeRun) flushTyped();
  if (typed_.empty()) typedAt_ = at;
  typed_ += unit;
  typedLast_ = at;
}

void Recorder::stop(Clock::time_point at) {
  // Must precede setting finished_, since line() drops everything after that.
  line("stop", at);
  if (out_.is_open() && !finished_) {
    out_.close();
    finished_ = true;
  }
}

void Recorder::finish(Clock::time_point at) {
  if (finished_ || !out_.is_open()) return;
  flushTyped();
  pause(at);
  out_.close();
  finished_ = true;
}

}  // namespace sim
