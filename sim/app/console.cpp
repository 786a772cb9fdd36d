// Console lines: the app output kept for the pane, and one line per fetch
// built from what the web client tells its observer.
#include "app/console.h"

#include <unordered_map>
#include <vector>

#include "aee_web.h"
#include "core/output.h"
#include "web/observer.h"

namespace sim {

namespace {

// Keeps the newest app output lines and turns the web client's fetch events into one line per
// fetch. The observer gathers events in running_, keyed by request, until fetchEnded formats the
// record. Console::fetch then emits that line into the app output instead of storing it, so it
// comes back through the console's own listener, just as lines from add do.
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
    // Unregisters only itself: a newer console may have taken the observer's place, and that one
    // must stay.
    if (webObserver() == this) setWebObserver(nullptr);
  }

  void fetchStarted(const void* request, const std::string& url) override {
    // Assigning replaces a record left under the same pointer, so a reused request address starts
    // from zero.
    running_[request] = Fetch{url, {}, 0, false, 0};
  }
  void fetchStatus(const void* request, int status) override {
    if (Fetch* f = find(request)) f->statuses.push_back(status);
  }
  void fetchCode(const void* request, int code) override {
    if (Fetch* f = find(request)) {
      f->code = code;
      // A separate flag, so that a code of 0 still differs from no code at all.
      f->hasCode = true;
    }
  }
  void fetchBytes(const void* request, size_t bytes) override {
    if (Fetch* f = find(request)) f->bytes += bytes;
  }
  void fetchBodyFailed(const void* request, int code) override {
    if (Fetch* f = find(request)) f->bodyCode = code;
  }
  void fetchEnded(const void* request, bool complete) override {
    auto it = running_.find(request);
    if (it == running_.end()) return;
    // The record is moved out and erased before the line goes out, so listeners run with the
    // request already forgotten.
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
    if (f.bodyCode != 0) {
      line += ", then the body failed with code " + std::to_string(f.bodyCode);
      if (const char* name = codeName(f.bodyCode)) line += std::string(" (") + name + ")";
    }
    console_.fetch(line);
  }

 private:
  struct Fetch {
    std::string url;
    std::vector<int> statuses;
    int code;
    bool hasCode;
    size_t bytes;
    int bodyCode = 0;  // a WEBCODE_ when the body ended in an error
  };
  Fetch* find(const void* request) {
    auto it = running_.find(request);
    return it == running_.end() ? nullptr : &it->second;
  }

  Console& console_;
  std::unordered_map<const void*, Fetch> running_;
};

Console::Console() : fetches_(std::make_unique<Fetches>(*this)) {
  listener_ = AppOutput::listen([this](const OutputLine& line) {
    lines_.push_back(AppOutput::format(line));
    // The 1001st line pushes out the oldest. The size then stays at 1000, so only count_ shows
    // that something new came.
    if (lines_.size() > kKept) lines_.pop_front();
    ++count_;
  });
  setWebObserver(fetches_.get());
}

// The listener captures this, so it goes first, while lines_ still exists; destroying fetches_
// afterwards clears the observer.
Console::~Console() { AppOutput::unlisten(listener_); }

void Console::add(const std::string& text) {
  AppOutput::emit(OutputKind::kLifecycle, text.data(), text.size());
}

void Console::fetch(const std::string& line) {
  AppOutput::emit(OutputKind::kFetch, line.data(), line.size());
}

}  // namespace sim
