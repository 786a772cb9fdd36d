// Console lines: kept for the pane, handed to listeners, and one line per
// fetch built from what the web client tells its observer.
#include "app/console.h"

#include <unordered_map>
#include <vector>

#include "aee_web.h"
#include "web/observer.h"

namespace sim {

namespace {

const char* codeName(int code) {
  switch (code) {
    case WEBCODE_HOSTNOTFOUND:
      return "host not found";
    case WEBCODE_REFUSED:
      return "refused";
    case WEBCODE_TIMEOUT:
      return "time-out";
    case WEBCODE_RESET:
      return "reset";
    case WEBCODE_MALFORMED:
      return "malformed answer";
    case WEBCODE_FAILED:
      return "failed";
    default:
      return nullptr;
  }
}

}  // namespace

// Collects a fetch's statuses, code and bytes until it ends, then writes its
// one line: "fetch URL: statuses 2 3 4 5, code 200, 187 bytes".
class Console::Fetches : public WebObserver {
 public:
  explicit Fetches(Console& console) : console_(console) {}
  ~Fetches() override {
    if (webObserver() == this) setWebObserver(nullptr);
  }

  void fetchStarted(const void* request, const std::string& url) override {
    running_[request] = Fetch{url, {}, 0, false, 0};
  }
  void fetchStatus(const void* request, int status) override {
    if (Fetch* f = find(request)) f->statuses.push_back(status);
  }
  void fetchCode(const void* request, int code) override {
    if (Fetch* f = find(request)) {
      f->code = code;
      f->hasCode = true;
    }
  }
  void fetchBytes(const void* request, size_t bytes) override {
    if (Fetch* f = find(request)) f->bytes += bytes;
  }
  void fetchEnded(const void* request, bool complete) override {
    auto it = running_.find(request);
    if (it == running_.end()) return;
    const Fetch f = std::move(it->second);
    running_.erase(it);
    std::string line = "fetch " + f.url + ": ";
    if (!complete) line += "cancelled after ";
    line += "statuses";
    if (f.statuses.empty()) line += " none";
    for (int s : f.statuses) line += " " + std::to_string(s);
    if (f.hasCode) {
      line += ", code " + std::to_string(f.code);
      if (const char* name = codeName(f.code)) line += std::string(" (") + name + ")";
    }
    line += ", " + std::to_string(f.bytes) + " bytes";
    console_.add(line);
  }

 private:
  struct Fetch {
    std::string url;
    std::vector<int> statuses;
    int code;
    bool hasCode;
    size_t bytes;
  };
  Fetch* find(const void* request) {
    auto it = running_.find(request);
    return it == running_.end() ? nullptr : &it->second;
  }

  Console& console_;
  std::unordered_map<const void*, Fetch> running_;
};

Console::Console() = default;
Console::~Console() = default;

void Console::add(const std::string& text) {
  std::vector<std::string> added;
  size_t pos = 0;
  do {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    added.push_back(std::move(line));
    pos = end + 1;
  } while (pos < text.size());
  for (const std::string& line : added) {
    lines_.push_back(line);
    if (lines_.size() > kKept) lines_.pop_front();
    ++count_;
    // A listener may subscribe or unsubscribe others: walk a copy of the ids.
    std::vector<uint64_t> ids;
    for (const auto& entry : listeners_) ids.push_back(entry.first);
    for (uint64_t id : ids) {
      auto it = listeners_.find(id);
      if (it != listeners_.end()) it->second(line);
    }
  }
}

uint64_t Console::subscribe(Listener listener) {
  uint64_t id = nextId_++;
  listeners_[id] = std::move(listener);
  return id;
}

void Console::unsubscribe(uint64_t id) { listeners_.erase(id); }

void Console::observeFetches() {
  if (!fetches_) fetches_ = std::make_unique<Fetches>(*this);
  setWebObserver(fetches_.get());
}

}  // namespace sim
