// The event pane takes each trace line as it is finished and keeps a short
// form of it; the heap gauge keeps a sample of the live bytes a few times a second.
#include "window/inspector.h"

#include <algorithm>

#include "core/trace.h"

namespace sim {

namespace {

// Turns trace lines and heap statistics into what the window's inspector panes show. While
// listening, each trace line goes through onLine() to add(), which keeps a short event in a
// bounded queue and notes new interfaces; nextFilter() steps through those and shown() picks the
// events that match. Heap samples go separately into a bounded history of their own.
constexpr size_t kMaxText = 160;

// The string value after "key": in a trace line (no unescaping: interface
// and operation names are plain), or "" when there is none.
std::string_view jsonName(std::string_view line, std::string_view key) {
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  const size_t from = at + key.size();
  const size_t end = line.find('"', from);
  return end == std::string_view::npos ? std::string_view{} : line.substr(from, end - from);
}

// Exact below 10240 bytes, then rounded to the nearest KB: 10751 gives "10 KB", 10752 gives "11
// KB".
std::string kilobytes(size_t bytes) {
  if (bytes < 10 * 1024) return std::to_string(bytes) + " B";
  return std::to_string((bytes + 512) / 1024) + " KB";
}

}  // namespace

// The trace holds a bare pointer to this object while it listens, so the tap must come off first.
Inspector::~Inspector() { listen(false); }

void Inspector::listen(bool on) {
  if (on == listening_) return;
  listening_ = on;
  Trace::tap(on ? &Inspector::onLine : nullptr, on ? this : nullptr);
}

void Inspector::onLine(void* self, std::string_view line) {
  static_cast<Inspector*>(self)->add(line);
}

void Inspector::add(std::string_view line) {
  Event e;
  e.iface = jsonName(line, "\"iface\":\"");
  e.op = jsonName(line, "\"op\":\"");
  e.text = e.iface + "." + e.op;
  const size_t args = line.find("\"args\":");
  // Searched from the end, so the same text inside the arguments is not taken for the result.
  const size_t result = line.rfind(",\"result\":");
  if (args != std::string_view::npos && result != std::string_view::npos && result > args) {
    std::string_view a = line.substr(args + 7, result - args - 7);
    if (a != "{}") e.text += " " + std::string(a);
    std::string_view r = line.substr(result + 10);
    while (!r.empty() && (r.back() == '\n' || r.back() == '}')) r.remove_suffix(1);
    if (r != "null") e.text += " = " + std::string(r);
  }
  // Keeps 157 bytes and three dots, 160 in all.
  if (e.text.size() > kMaxText) e.text = e.text.substr(0, kMaxText - 3) + "...";
  if (!e.iface.empty() && std::find(ifaces_.begin(), ifaces_.end(), e.iface) == ifaces_.end())
    ifaces_.push_back(e.iface);
  events_.push_back(std::move(e));
  if (events_.size() > kMaxEvents) events_.pop_front();
  ++received_;
}

void Inspector::nextFilter() {
  std::vector<std::string> order{"", "HandleEvent"};
  order.insert(order.end(), ifaces_.begin(), ifaces_.end());
  auto it = std::find(order.begin(), order.end(), filter_);
  // After the last interface it wraps to no filter: with IWeb alone seen, "" goes to HandleEvent,
  // IWeb, then "".
  filter_ = (it == order.end() || it + 1 == order.end()) ? std::string() : *(it + 1);
}

std::vector<const Inspector::Event*> Inspector::shown(size_t rows) const {
  std::vector<const Event*> out;
  // Walks back from the newest and stops once rows have matched. The pointers lead into events_,
  // so each is good only until add() drops its event.
  for (auto it = events_.rbegin(); it != events_.rend() && out.size() < rows; ++it)
    if (filter_.empty() || it->iface == filter_ || it->op == filter_) out.push_back(&*it);
  std::reverse(out.begin(), out.end());
  return out;
}

bool Inspector::sample(const Heap::Stats& stats, std::chrono::steady_clock::time_point now) {
  // The first call has an empty history and is not held back. Calls at 0, 200 and 260 ms sample at
  // 0 and 260; the next is due from 510.
  if (!history_.empty() && now - lastSample_ < kSampleEvery) return false;
  lastSample_ = now;
  history_.push_back(stats.liveBytes);
  if (history_.size() > kHistory) history_.pop_front();
  return true;
}

std::string Inspector::heapLine(const Heap::Stats& stats) {
  std::string out = "heap: live " + kilobytes(stats.liveBytes) + " in " +
                    std::to_string(stats.liveBlocks) + " blocks, peak " +
                    kilobytes(stats.peakBytes);
  if (stats.limitBytes != 0) out += ", limit " + kilobytes(stats.limitBytes);
  if (stats.failed != 0) out += ", " + std::to_string(stats.failed) + " failed";
  return out;
}

std::string Inspector::netLine(const NetConditions& net) {
  std::string out = net.offline ? "network: offline" : "network: online";
  out += net.rate > 0 ? ", " + std::to_string(net.rate) + " B/s" : ", no rate cap";
  if (net.latencyMs > 0) out += ", latency " + std::to_string(net.latencyMs) + " ms";
  if (net.failNext != 0) out += ", next request fails " + std::to_string(net.failNext);
  return out;
}

}  // namespace sim
