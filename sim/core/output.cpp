// The app output registry: a clock, the kept lines and the listeners. A line
// costs one string per listener call; with nobody listening, only the copy kept.
#include "core/output.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>

#include "core/utf8.h"

namespace sim {

namespace {

// Cuts an app's text into lines, then numbers, stamps, cleans and keeps each one before handing it
// to the listeners. emit does the cutting and outputLine the rest, on one shared state without a
// lock, so calls must come from one thread. start resets the clock, the numbering and the kept
// lines but leaves listeners registered.
struct OutputState {
  std::chrono::steady_clock::time_point zero = std::chrono::steady_clock::now();
  std::string app;
  uint64_t seq = 0;
  uint64_t nextId = 0;
  std::map<uint64_t, AppOutput::Listener> listeners;
  std::deque<OutputLine> kept;
};

OutputState& outputState() {
  static OutputState state;
  return state;
}

std::string outputClean(const char* text, size_t n) {
  std::string out;
  out.reserve(n);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    uint32_t cp = 0;
    size_t len = utf8Decode(p + i, n - i, &cp);
    // A bad byte is replaced alone and decoding resumes at the next one, so valid text after it
    // survives.
    if (len == 0) cp = 0xFFFD, len = 1;
    if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp < 0xA0)) cp = 0xFFFD;
    utf8Append(out, cp);
    i += len;
  }
  return out;
}

void outputLine(OutputKind kind, const char* text, size_t n) {
  OutputState& s = outputState();
  OutputLine line{kind, ++s.seq,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - s.zero).count(),
                  s.app, outputClean(text, n)};
  s.kept.push_back(line);
  if (s.kept.size() > kAppOutputKept) s.kept.pop_front();
  // A listener may add or remove listeners: walk by id, not by iterator.
  for (auto it = s.listeners.begin(); it != s.listeners.end();) {
    const uint64_t id = it->first;
    // Called through a copy, since a listener that unlistens itself destroys the stored function
    // while it runs.
    AppOutput::Listener fn = it->second;
    fn(line);
    // Finds the next higher id even if this one was erased: with ids 1, 2 and 3, if 1 removes 2,
    // the walk goes on to 3. A listener added meanwhile has a higher id and gets this line too.
    it = s.listeners.upper_bound(id);
  }
}

}  // namespace

uint64_t AppOutput::listen(Listener fn) {
  OutputState& s = outputState();
  const uint64_t id = ++s.nextId;
  s.listeners.emplace(id, std::move(fn));
  return id;
}

void AppOutput::unlisten(uint64_t id) { outputState().listeners.erase(id); }

void AppOutput::start(const std::string& app) {
  OutputState& s = outputState();
  s.zero = std::chrono::steady_clock::now();
  s.app = app;
  s.seq = 0;
  s.kept.clear();
}

void AppOutput::emit(OutputKind kind, const char* text, size_t n) {
  if (text == nullptr) return;
  size_t begin = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '\n') continue;
    // For "a\r\nb" the break is at i = 2 and end = 1, giving "a", then "b" after the loop. The i >
    // begin test keeps an empty line from looking at the byte before it.
    size_t end = i > begin && text[i - 1] == '\r' ? i - 1 : i;
    outputLine(kind, text + begin, end - begin);
    begin = i + 1;
  }
  if (begin < n) outputLine(kind, text + begin, n - begin);
}

std::vector<OutputLine> AppOutput::kept() {
  const OutputState& s = outputState();
  return {s.kept.begin(), s.kept.end()};
}

std::string AppOutput::format(const OutputLine& line) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, " +%.3fs] ", line.seconds);
  return "[" + (line.app.empty() ? std::string("app") : line.app) + stamp + line.text;
}

}  // namespace sim
